// Entry of rtpresenter-report, a console program: rtpresenter-report RESULT.csv. Reads the result
// file, the timing log and setup.txt beside it, prints the tables and writes the page beside it.
#include <algorithm>
#include <string>

#include "platform/console.h"
#include "platform/platform.h"
#include "report/report.h"
#include "results/csv_lines.h"
#include "results/journal.h"
#include "results/recovery.h"
#include "results/run_files.h"
#include "results/timing_log.h"
#include "setup/setup_reader.h"

namespace {

// Printed for --help and after each argument error.
constexpr const char* kUsage =
    "usage: rtpresenter-report RESULT.csv\n"
    "Reads a result file of rtpresenter (and the timing log, practice file and setup.txt beside it), prints its\n"
    "numbers per condition and writes the page report<date>_<time>.html beside it. Given the journal\n"
    "of a run that did not end (rtpresenter-journal-<date>_<time>.txt), a page of its trials, marked\n"
    "incomplete.\n"
    "On Windows: drop the result file on rtpresenter-report.exe.\n"
    "Exit code: 0 the page was written, 1 the file could not be read or the page not written.\n";

// The page's name: "report" and what follows "result" in the result file's name, or "report_"
// and the whole name for a renamed file; .html for its extension.
std::string PageStem(const std::string& resultName) {
    // Strips only the last extension, and a dot at position 0 is kept, so a name that is only an
    // extension stays whole. Example: "result20240315_0930_05.csv" becomes
    // "report20240315_0930_05", and "mydata.csv" becomes "report_mydata".
    std::string stem = resultName;
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0) stem.resize(dot);
    return stem.compare(0, 6, "result") == 0 ? "report" + stem.substr(6) : "report_" + stem;
}

// Creates the page under its name, or the name with _2, _3, ... when that is taken; never over an
// existing file. *name receives the name used.
bool WritePage(const std::string& stem, const std::string& page, std::string* name, std::string* error) {
    constexpr int kMostTries = 9999;
    for (int n = 1; n <= kMostTries; ++n) {
        *name = stem + (n == 1 ? std::string() : "_" + std::to_string(n)) + ".html";
        bool taken = false;
        // CreateNewFile sets taken when the name exists, so only that failure moves on to the next
        // number. Any other failure ends the search with the folder message.
        plat::FileHandle file = plat::CreateNewFile(name->c_str(), &taken);
        if (file == nullptr && taken) continue;
        if (file == nullptr) break;
        // FinishFile gets the write's result; false from it means the page on disk is incomplete.
        if (FinishFile(file, plat::WriteToFile(file, page.data(), page.size()))) return true;
        *error = "the page " + plat::SystemTextToUtf8(*name) + " could not be written completely (a full disk?)";
        return false;
    }
    *error = "the page cannot be created in this folder (read-only, or no free name)";
    return false;
}

std::string Joined(const std::string& folder, const std::string& name) {
    // A backslash anywhere in the folder selects '\\', otherwise '/'. No separator is added when
    // the folder already ends with one.
    const char separator = folder.find('\\') != std::string::npos ? '\\' : '/';
    if (!folder.empty() && folder.back() == separator) return folder + name;
    return folder + separator + name;
}

int Fail(const std::string& message) {
    plat::WriteConsoleText("rtpresenter-report: " + message + "\n");
    return 1;
}

int Run(int argc, char** argv) {
    std::string argument, extra;
    // Argument 1 is the result file; without it, the usage text is shown.
    if (!plat::CommandLineArgument(argc, argv, 1, &argument)) return Fail(std::string("no result file given\n") + kUsage);
    if (argument == "--help" || argument == "-h" || argument == "/?") {
        plat::WriteConsoleText(kUsage);
        return 0;
    }
    // A second argument is refused instead of being silently ignored.
    if (plat::CommandLineArgument(argc, argv, 2, &extra)) return Fail(std::string("one result file at a time\n") + kUsage);
    // The reads below use place.fileName and bare names such as setup.txt, so they depend on the
    // folder entered here.
    const plat::SetupPlace place = plat::EnterSetupFolder(&argument);
    if (place.kind == plat::SetupPlace::Kind::Missing) return Fail("there is no file " + argument);
    if (place.kind == plat::SetupPlace::Kind::NotEntered) return Fail("cannot enter the folder " + place.folder);
    if (!place.explicitFile) return Fail(argument + " is a folder: give a result file (result<date>_<time>.csv)");
    if (place.fileName.empty()) return Fail("the name " + argument + " cannot be opened on this system");

    report::ReportInput input;
    input.resultName = plat::SystemTextToUtf8(place.fileName);
    if (!ReadSetupBytes(place.fileName.c_str(), &input.resultBytes)) return Fail("cannot read " + argument);
    std::string stem = PageStem(place.fileName);
    // A journal becomes the result and timing texts that the recovery would write. BuildReport
    // then reads an ordinary result file and marks the run incomplete through input.journal.
    if (IsJournalName(place.fileName)) {
        // A run that did not end: its files as the recovery would write them, read from memory.
        JournalContent content;
        std::string error;
        if (!ReadJournal(input.resultBytes, &content, &error)) return Fail(input.resultName + ": " + error);
        const RecoveredRun run(content);
        input.journal = input.resultName;
        input.journalSays = DescribeJournal(content);
        // Turns newlines into spaces so the journal's description fits inside the single warning
        // sentence that BuildReport writes.
        std::replace(input.journalSays.begin(), input.journalSays.end(), '\n', ' ');
        // The recovered name replaces the journal's, so the timing log's name and the page's stem
        // follow the run.
        input.resultName = RecoveredResultName(content);
        input.resultBytes = run.ResultText();
        if (run.HasTiming()) {
            input.timingName = TimingLogName(input.resultName);
            input.timingBytes = run.TimingText();
        }
        stem = PageStem(input.resultName);
    } else {
        // A missing timing log or practice file is no error: its name stays empty and BuildReport
        // leaves that part out.
        const std::string timingName = TimingLogName(place.fileName);  // the program's own naming
        if (!timingName.empty() && ReadSetupBytes(timingName.c_str(), &input.timingBytes)) {
            input.timingName = plat::SystemTextToUtf8(timingName);
        }
        const std::string practiceName = PracticeFileName(place.fileName);
        if (!practiceName.empty() && ReadSetupBytes(practiceName.c_str(), &input.practiceBytes)) {
            input.practiceName = plat::SystemTextToUtf8(practiceName);
        }
    }
    // setup.txt is read for journals too, from the folder entered above.
    input.setup = report::ReadRunSetup("setup.txt");

    report::Report report;
    std::string error;
    if (!report::BuildReport(input, &report, &error)) return Fail(input.resultName + ": " + error);
    // The tables are printed before the page is written, so they appear even when writing fails.
    plat::WriteConsoleText(report::TextTables(report));
    std::string pageName;
    if (!WritePage(stem, report::HtmlPage(report), &pageName, &error)) return Fail(error);
    plat::WriteConsoleText("\nPage: " + Joined(place.folder, plat::SystemTextToUtf8(pageName)) + "\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Every return from Run comes back here, so FinishConsole runs on each path.
    plat::StartConsole();
    const int code = Run(argc, argv);
    plat::FinishConsole();
    return code;
}
