// The setup check: the program's own reader, keys, loading order and decoder, and a report in
// plain English of what the program will make of the setup.
#include "check/setup_check.h"

#include <cstdint>
#include <string>

#include "check/check.h"
#include "stimuli/stimuli.h"

// report must not be null; the text is appended to it and never cleared. A folder that is missing
// or cannot be entered ends the check with kCheckCannotRun before any setup is read.
int CheckSetup(const plat::SetupPlace& place, std::string* report) {
    std::string& out = *report;
    out += "rtpresenter-check: ";
    switch (place.kind) {
        case plat::SetupPlace::Kind::Missing:
            out += "there is no file or folder " + place.folder + "\n";
            return kCheckCannotRun;
        case plat::SetupPlace::Kind::NotEntered:
            out += "cannot open the folder " + place.folder + "\n";
            return kCheckCannotRun;
        case plat::SetupPlace::Kind::Entered:
            break;
    }
    setup_check::Check check(place, out);
    // An empty file name counts as unread, and the reader is then never called.
    const bool read = !place.fileName.empty() && ReadSetupBytes(place.fileName.c_str(), &check.content);
    out += setup_check::Shown(place.fileName) + " in " + place.folder + "\n";
    // An unreadable file is fatal only when it was named explicitly; otherwise the check goes on
    // as the program would, with no settings.
    if (!read && place.explicitFile) {
        out += "cannot read " + setup_check::Shown(place.fileName) + "\n";
        return kCheckCannotRun;
    }
    if (!place.programsName) {
        out += "note: the program reads only a file named setup.txt; rename this file before the run\n";
    }
    if (!read) {
        check.warnings++;
        out += "NO SETUP: there is no setup.txt here, or it cannot be read; the program then runs with no settings\n";
    }
    // The return value is how many bytes were taken in as lines. Fewer than the content size means
    // a Ctrl-Z stopped the reading at that byte.
    const size_t used = AppendSetupLines(check.content.data(), check.content.size(), check.lines, &check.lineNumbers);
    if (used < check.content.size()) {
        int64_t line = 1;
        for (size_t i = 0; i < used; ++i) line += check.content[i] == '\n';
        check.warnings++;
        out += "CTRL-Z: a Ctrl-Z byte on line " + setup_check::Num(line) + " ends the file for the program: the " +
               setup_check::Plural(static_cast<int64_t>(check.content.size() - used), "byte", "bytes") + " from there on are not read\n";
    }

    // The program's own interpretation, with what became of each line.
    check.accepted = ApplySetupLines(check.presenter, check.lines, &check.outcomes);
    // The loop walks from the last line up, so groupLines lists the applied imageGroup lines
    // bottom first.
    for (size_t i = check.lines.size(); i-- > 0;) {
        if (check.outcomes[i].applied && std::string(check.outcomes[i].key->name) == "imageGroup") check.groupLines.push_back(i);
    }
    check.ReportLines();
    check.ReportExperiment();
    check.ReportSession();

    // The decoder runs only around WalkImages and is stopped before the image report is written.
    const uintptr_t decoder = plat::StartImageDecoder();
    check.WalkImages();
    plat::StopImageDecoder(decoder);
    check.ReportImages();
    const int64_t count = TrialCountOf(check.presenter.setup);
    // A negative count is stored as 0 trials.
    check.trials = count < 0 ? 0 : count;
    check.ReportMemory();
    // ReportResultFile must run before ReportVerdict, because its result decides the verdict's
    // end-of-run message.
    const bool saveFails = check.ReportResultFile();
    check.ReportJournals();
    const int code = check.ReportVerdict(saveFails);
    // The setup's handles are released only after the verdict, since every report above reads
    // check.presenter.
    ReleaseSetup(check.presenter.setup);
    return code;
}
