// The recovery of a run from its journal, through the program's own result and timing writers.
#include "results/recovery.h"

#include "platform/platform.h"
#include "results/csv_lines.h"
#include "results/results.h"
#include "results/timing_log.h"
#include "results/whole_file.h"
#include "run/clock.h"

namespace {

// The counter readings of the journal are in its run's counts: the writers read them so.
class RecordedFrequency {
public:
    explicit RecordedFrequency(int64_t frequency) : saved_(g_qpcFrequency) { g_qpcFrequency = frequency; }
    ~RecordedFrequency() { g_qpcFrequency = saved_; }
    RecordedFrequency(const RecordedFrequency&) = delete;
    RecordedFrequency& operator=(const RecordedFrequency&) = delete;

private:
    int64_t saved_;
};

std::string Count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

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
    presenter.setup.timingLog = content.timingLog;
    presenter.setup.syncToRefresh = content.syncToRefresh;
    presenter.refreshSource = content.refreshSource;
    presenter.trials = trials.data();
    presenter.trialCount = content.plannedTrials < static_cast<int32_t>(n) ? static_cast<int32_t>(n) : content.plannedTrials;
    // The screens of the trials that ended (the title's with the first); an end screen only when
    // every trial did, and then without readings.
    if (content.timingLog == 1 && !content.screens.empty() && MakeTimingLog(presenter.timing, static_cast<int32_t>(n))) {
        for (size_t s = 0; s < content.screens.size() && s < static_cast<size_t>(presenter.timing.screenCount); ++s) {
            presenter.timing.screens[s] = content.screens[s];
        }
        presenter.timing.periodUs = static_cast<double>(content.periodNs) / 1000.0;
    }
}

RecoveredRun::~RecoveredRun() {
    ReleaseTimingLog(presenter.timing);
    presenter.trials = nullptr;
}

std::string RecoveredRun::ResultText() const {
    std::string text;
    LineWriter out(&text);
    WriteResultLines(presenter, out, static_cast<int32_t>(trials.size()));
    return text;
}

std::string RecoveredRun::TimingText() const {
    std::string text;
    if (!HasTiming()) return text;
    const RecordedFrequency frequency(content.counterFrequency);
    LineWriter out(&text);
    WriteTimingLogLines(presenter, out, static_cast<int32_t>(trials.size()));
    return text;
}

std::string RecoveredResultName(const JournalContent& content) {
    const bool whole = static_cast<int32_t>(content.trials.size()) >= content.plannedTrials;
    return "result" + content.started + (whole ? "_recovered" : "_incomplete") + ".csv";
}

std::string DescribeJournal(const JournalContent& content) {
    const std::string& t = content.started;
    std::string when = t;
    if (t.size() == 16 && t[8] == '_' && t[13] == '_') {
        when = t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + " " + t.substr(9, 2) + ":" + t.substr(11, 2) +
               ":" + t.substr(14, 2);
    }
    std::string text = "a run started " + when + " that did not write its result file: " +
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
    if (content.ended.rfind("saved ", 0) == 0) {
        text += "its result file was saved later as " + content.ended.substr(6) + "; this journal could not be removed then\n";
    } else if (!content.ended.empty()) {
        text += "the run was " + content.ended + "\n";
    }
    return text;
}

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
