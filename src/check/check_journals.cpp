// The check's fifth part: journals that runs in this folder left behind (a crash, a kill, a power
// cut), what each holds and the command that turns it into a result file; and that command.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "check/check.h"
#include "check/setup_check.h"
#include "results/journal.h"
#include "results/recovery.h"
#include "setup/setup_reader.h"

namespace setup_check {

namespace {

// Names in the working directory that `wanted` picks, sorted.
std::vector<std::string> NamesHere(bool (*wanted)(const std::string&)) {
    // Lists the process's working directory, not place.folder. Iteration errors end the loop
    // quietly, keeping the names gathered so far; names are compared as their UTF-8 bytes and
    // sorted bytewise.
    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms of the constructor and increment report errors through error instead of
    // throwing.
    for (std::filesystem::directory_iterator entry(".", error), end; !error && entry != end; entry.increment(error)) {
        const std::u8string name = entry->path().filename().u8string();
        const std::string bytes(name.begin(), name.end());
        if (wanted(bytes)) names.push_back(bytes);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

void Check::ReportJournals() {
    const std::vector<std::string> journals = NamesHere([](const std::string& name) { return IsJournalName(name); });
    const std::vector<std::string> unsaved = NamesHere([](const std::string& name) {
        // Picks the leftovers of interrupted saves: names starting with "rtpresenter-saving-" and
        // ending in ".tmp".
        return name.rfind("rtpresenter-saving-", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp";
    });
    // With nothing found, the section and its heading are left out entirely.
    if (journals.empty() && unsaved.empty()) return;
    Heading("Journals of runs that did not end");
    for (const std::string& name : journals) {
        // Every journal counts as a warning, including one that cannot be read or parsed.
        ++warnings;
        std::string bytes;
        JournalContent journal;
        std::string error;
        if (!ReadSetupBytes(name.c_str(), &bytes)) {
            Say("JOURNAL " + Shown(name) + ": cannot be read");
            continue;
        }
        if (!ReadJournal(bytes, &journal, &error)) {
            Say("JOURNAL " + Shown(name) + ": " + error);
            continue;
        }
        Say("JOURNAL " + Shown(name) + ":");
        const std::string said = DescribeJournal(journal);
        // DescribeJournal's text is split at newlines and re-indented, so each of its lines lines
        // up under the journal's name.
        for (size_t at = 0; at < said.size();) {
            const size_t end = said.find('\n', at);
            Say(said.substr(at, end - at), 6);
            at = end + 1;
        }
        Say("to turn it into a result file here: rtpresenter-check " + Shown(name) + " (writes " +
                RecoveredResultName(journal) + (journal.screens.empty() ? "" : " and its timing log") + ")",
            6);
    }
    for (const std::string& name : unsaved) {
        ++warnings;
        Say("UNFINISHED SAVE " + Shown(name) + ": a file the program was saving when it stopped; the run's journal holds "
            "the same answers");
    }
}

}  // namespace setup_check

// Exit codes: kCheckCannotRun when the file cannot be read or is not a journal, kCheckMessages
// when recovery fails, and kCheckReady once the files are written. The journal is described before
// recovery is tried, so a failed recovery still reports what it held.
int RecoverJournalHere(const plat::SetupPlace& place, std::string* report) {
    std::string& out = *report;
    out += "rtpresenter-check: journal " + setup_check::Shown(place.fileName) + " in " + place.folder + "\n";
    std::string bytes;
    if (!ReadSetupBytes(place.fileName.c_str(), &bytes)) {
        out += "cannot read it\n";
        return kCheckCannotRun;
    }
    JournalContent content;
    std::string error;
    if (!ReadJournal(bytes, &content, &error)) {
        out += "not a journal that can be recovered: " + error + "\n";
        return kCheckCannotRun;
    }
    out += DescribeJournal(content);
    Recovery recovery;
    if (!RecoverJournal(bytes, place.fileName, &recovery)) {
        out += "NOT RECOVERED: " + recovery.error + "\n";
        return kCheckMessages;
    }
    out += "written: " + setup_check::Shown(recovery.resultName);
    if (!recovery.timingName.empty()) out += " and " + setup_check::Shown(recovery.timingName);
    out += "; the journal is removed\n";
    return kCheckReady;
}
