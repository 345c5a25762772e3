// Fuzz target: any bytes as a run's result file, timing log and setup.txt, through the report's
// readers, its numbers, its text tables and its page.
//
// The input is the result file, then optionally a line "--timing--" and the timing log, then
// optionally a line "--setup--" and setup.txt (the seeds in corpus/report/ read as such files).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "report/report.h"
#include "stimuli/stimuli.h"

namespace {

constexpr std::string_view kTimingMark = "\n--timing--\n";
constexpr std::string_view kSetupMark = "\n--setup--\n";

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_report: %s\n", what);
    std::abort();
}

void Check(bool holds, const char* what) {
    if (!holds) Fail(what);
}

// Cuts `bytes` at the first line `mark` (given with the line ends around it): what follows the
// mark's line, if there is one; `bytes` keep their last line end.
std::optional<std::string_view> CutAt(std::string_view& bytes, std::string_view mark) {
    const size_t at = bytes.find(mark);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view after = bytes.substr(at + mark.size());
    bytes = bytes.substr(0, at + 1);
    return after;
}

size_t Count(const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void CheckResultFile(const report::ResultFile& result) {
    size_t commas = 0;
    for (size_t i = 0; i < result.trials.size(); ++i) {
        const report::ResultTrial& trial = result.trials[i];
        Check(trial.number == static_cast<int64_t>(i) + 1, "trials not numbered 1, 2, 3, ...");
        Check(trial.answer >= -1 && trial.answer <= 1, "an answer other than -1, 0 or 1");
        if (trial.condition.find(',') != std::string::npos) ++commas;
    }
    Check(commas == result.commaTrials, "the trials with a comma miscounted");
}

void CheckDurations(const report::DurationStats& d) {
    Check(d.within1 <= d.within2 && d.within2 <= d.screens, "more screens within 1 ms than 2 ms, or than there are");
    Check(d.exact <= d.byFrames && d.byFrames <= d.screens, "more exact screens than judged by frames");
    Check(d.errorMs.n == d.screens && d.askedErrorMs.n == d.screens, "a duration summary of other screens");
}

void CheckReport(const report::Report& r) {
    const report::ConditionStats& total = r.conditions.back();
    Check(total.trials == r.result.trials.size(), "the run's total is not every trial");
    Check(r.conditionOf.size() == r.result.trials.size(), "a trial without its condition");
    size_t trials = 0;
    for (const report::ConditionStats& row : r.conditions) {
        Check(row.left + row.right + row.none == row.trials, "answers do not add up to the trials");
        Check(row.correct <= row.scoredTrials && row.scoredTrials <= row.trials, "more correct than scored trials");
        if (&row != &total) trials += row.trials;
    }
    Check(trials == total.trials, "the conditions' trials do not add up to the run's");
    for (const size_t c : r.conditionOf) Check(c + 1 < r.conditions.size(), "a trial in the total's row");

    if (r.hasTiming) {
        const report::TimingStats& t = r.timingStats;
        for (const report::DurationStats* d : {&t.blank, &t.fixation, &t.both}) CheckDurations(*d);
        Check(t.blank.screens + t.fixation.screens == t.both.screens, "blank and fixation screens miscounted");
        size_t requests = 0;
        for (const report::TimingScreen& screen : r.timing.screens) requests += screen.requestUs ? 1 : 0;
        Check(t.requestMs.n + t.requestLeftOut == requests, "a request to onset neither counted nor left out");
        Check(!t.lostLock || t.lockedScreens > 0, "a lock lost that was never had");
        Check(t.missedFrames >= 0, "a negative count of missed frames");
    }

    // Both outputs are UTF-8 whatever the files held, and every text of the files on the page is
    // escaped: the page's own markup is all the markup there is.
    const std::string text = report::TextTables(r), page = report::HtmlPage(r);
    Check(report::IsValidUtf8(text), "the text tables are not UTF-8");
    Check(report::IsValidUtf8(page), "the page is not UTF-8");
    Check(page.rfind("<!DOCTYPE html>", 0) == 0 && page.size() >= 8 && page.compare(page.size() - 8, 8, "</html>\n") == 0,
          "the page is not one whole HTML document");
    Check(Count(page, "<script") == 0, "a script on the page");
    Check(Count(page, "<svg") == Count(page, "</svg>"), "a plot left open");
    Check(Count(page, "<html") == 1 && Count(page, "<main>") == 1, "the page's frame came twice");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string_view> setup = CutAt(bytes, kSetupMark);
    const std::optional<std::string_view> timing = CutAt(bytes, kTimingMark);

    report::ResultFile result;
    std::string resultError;
    const bool readable = report::ReadResultFile(bytes, &result, &resultError);
    if (readable) CheckResultFile(result);
    else Check(!resultError.empty(), "a result file refused without a message");

    report::ReportInput input;
    input.resultName = "result20240315_0930_05.csv";
    input.resultBytes = std::string(bytes);
    if (timing) {
        report::TimingFile log;
        std::string timingError;
        if (!report::ReadTimingFile(*timing, &log, &timingError)) {
            Check(!timingError.empty(), "a timing log refused without a message");
        }
        input.timingName = "timing20240315_0930_05.csv";
        input.timingBytes = std::string(*timing);
    }
    if (setup) {
        input.setup = report::RunSetupOf(std::string(*setup));
        Check(input.setup.trials >= -1 && input.setup.trials <= kMaxTrials, "a setup's trials beyond the program's limits");
    }

    report::Report r;
    std::string error;
    const bool built = report::BuildReport(input, &r, &error);
    Check(built == readable, "the report and the result file's reader disagree");
    if (built) CheckReport(r);
    return 0;
}
