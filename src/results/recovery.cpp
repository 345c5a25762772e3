// The recovery of a run from its journal, through the program's own result and timing writers.
#include "results/recovery.h"

#include "platform/platform.h"
#include "results/csv_lines.h"
#include "results/results.h"
#include "results/timing_log.h"
#include "results/whole_file.h"

namespace {

std::string Count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Builds three parallel arrays with one entry per ended trial, then points each image at its
// condition and each trial at its image. The reserve before push_back keeps the conditions from
// moving, so the pointers taken inside the loop stay valid. `content` is held by reference, so the
// journal must outlive this object.
RecoveredRun::RecoveredRun(const JournalContent& journal) : content(journal) {
    const size_t n = content.trials.size();
    conditions.reserve(n);
    images.resize(n);
    trials.resize(n);
    for (size_t i = 0; i < n; ++i) {
        conditions.push_back(content.trials[i].condition);
        images[i].condition = &conditions[i];
        trials[i] = Trial{&images[i], content.trials[i].answer, content.trials[i].rtMs};
    }
    presenter.setup.label = content.label;
    presenter.participant = content.participant;
    presenter.setup.timingLog = content.timingLog;
    presenter.setup.syncToRefresh = content.syncToRefresh;
    presenter.refreshSource = content.refreshSource;
    presenter.trials = trials.data();
    // The count is the larger of the planned and the ended trials. For example, 40 planned and 12
    // ended gives 40, so the clamp in WriteResultLines still lets all 12 lines through.
    presenter.trialCount = content.plannedTrials < static_cast<int32_t>(n) ? static_cast<int32_t>(n) : content.plannedTrials;
    // The screens shown up to the last trial that ended, each as the run noted it; an end screen
    // only when every trial did, and then without readings.
    const int64_t shown = static_cast<int64_t>(content.screens.size());
    // The entries are the stored screens plus one end screen, but only when every planned trial
    // ended. For example, 5 screens with all trials ended gives 6 entries.
    const int64_t entries = shown + (static_cast<int32_t>(n) >= content.plannedTrials ? 1 : 0);
    if (content.timingLog == 1 && shown > 0 && MakeTimingLog(presenter.timing, 0, entries > 2 ? entries - 2 : 0)) {
        TimingLog& log = presenter.timing;
        // Slots past the stored screens become end screens that carry no readings.
        for (int32_t s = 0; s < log.screenCount; ++s) {
            log.screens[s] = s < shown ? content.screens[static_cast<size_t>(s)] : ScreenTiming{.kind = ScreenKind::End};
        }
        log.laidOut = false;
        log.flips = static_cast<int32_t>(entries < log.screenCount ? entries : log.screenCount);
        // The period in nanoseconds becomes microseconds: 16666667 ns gives 16666.667 us.
        log.periodUs = static_cast<double>(content.periodNs) / 1000.0;
        // The readings are in the counts of the run's counter, whatever this one's are.
        log.frequency = content.counterFrequency;
    }
}

// The trials pointer is cleared because it points into this object's own vector.
RecoveredRun::~RecoveredRun() {
    ReleaseTimingLog(presenter.timing);
    presenter.trials = nullptr;
}

std::string RecoveredRun::ResultText() const {
    std::string text;
    LineWriter out(&text);
    // Passes the ended count, which never exceeds trialCount, so every ended trial gets its line.
    WriteResultLines(presenter, out, static_cast<int32_t>(trials.size()));
    return text;
}

std::string RecoveredRun::TimingText() const {
    std::string text;
    if (!HasTiming()) return text;
    LineWriter out(&text);
    WriteTimingLogLines(presenter, out, static_cast<int32_t>(trials.size()));
    return text;
}

// The run is whole when the ended trials reach the planned count. With no participant there is no
// underscore before the stamp, as in "result<started>_incomplete.csv".
std::string RecoveredResultName(const JournalContent& content) {
    const bool whole = static_cast<int32_t>(content.trials.size()) >= content.plannedTrials;
    const std::string stem = content.participant.empty() ? "result" : "result_" + content.participant + "_";
    return stem + content.started + (whole ? "_recovered" : "_incomplete") + ".csv";
}

std::string DescribeJournal(const JournalContent& content) {
    const std::string& t = content.started;
    std::string when = t;
    // Only a 16-character stamp with underscores at positions 8 and 13 becomes "YYYY-MM-DD
    // HH:MM:SS". Any other text is shown as it stands.
    if (t.size() == 16 && t[8] == '_' && t[13] == '_') {
        when = t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + " " + t.substr(9, 2) + ":" + t.substr(11, 2) +
               ":" + t.substr(14, 2);
    }
    const std::string who = content.participant.empty() ? "" : " (participant " + content.participant + ")";
    std::string text = "a run started " + when + who + " that did not write its result file: " +
                       std::to_string(content.trials.size()) + " of " +
                       Count(static_cast<size_t>(content.plannedTrials), "trial", "trials") + " ended";
    if (content.timingLog == 1) {
        text += content.screens.empty() ? ", no screen timing" : ", with the timing of " + Count(content.screens.size(), "screen", "screens");
    }
    text += "\n";
    if (content.droppedBytes > 0) {
        text += "a torn or damaged end of " + Count(content.droppedBytes, "byte", "bytes") +
                " after the last whole line is left out (a trial that was being written as the run stopped)\n";
    }
    // The rfind at position 0 tests for the "saved " prefix, and substr(6) takes the name after
    // it.
    if (content.ended.rfind("saved ", 0) == 0) {
        text += "its result file was saved later as " + content.ended.substr(6) + "; this journal could not be removed then\n";
    } else if (!content.ended.empty()) {
        text += "the run was " + content.ended + "\n";
    }
    return text;
}

// The result file is written first, then the timing log under a name made from the result name
// actually chosen. The journal is removed only after both have been written, so any failure leaves
// it in place for another try.
bool RecoverJournal(std::string_view bytes, const std::string& journalName, Recovery* recovery) {
    JournalContent content;
    if (!ReadJournal(bytes, &content, &recovery->error)) return false;
    const RecoveredRun run(content);
    const SavePlace here{"", ""};
    if (!SaveFileWhole(here, RecoveredResultName(content), true, [&](LineWriter& out) {
            return out.Write(run.ResultText());
        }, &recovery->resultName)) {
        recovery->error = "the result file could not be written here (a read-only folder, or a full disk)";
        return false;
    }
    if (run.HasTiming() && !SaveFileWhole(here, TimingLogName(recovery->resultName), false, [&](LineWriter& out) {
            return out.Write(run.TimingText());
        }, &recovery->timingName)) {
        recovery->error = "the timing log could not be written here; the journal is kept";
        return false;
    }
    plat::RemoveFile(journalName.c_str());
    plat::FlushFolder("");
    return true;
}
