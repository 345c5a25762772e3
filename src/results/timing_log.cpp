// Writes the timing log: when each screen reached the window, how long it stood, when the key came.
#include "results/timing_log.h"

#include <cmath>
#include <optional>

#include "results/csv_lines.h"
#include "results/marker_columns.h"
#include "results/run_files.h"
#include "platform/counter_time.h"

namespace {

constexpr const char* kHeader = "trial,screen,asked_ms,onset_us,shown_us,error_us,request_to_onset_us,key_us,answer,rt_ms";
// With syncToRefresh 1, at the end of every line: the screen's vblank, its frames, and the run's
// frame period and source of the onsets, and a note where the run stopped being locked.
constexpr const char* kRefreshHeader = ",vblank,frames_asked,frames_shown,frames_missed,period_ns,source,note";

const char* SourceName(plat::RefreshSource source) {
    switch (source) {
        case plat::RefreshSource::Present: return "present";
        case plat::RefreshSource::Dwm: return "dwm";
        case plat::RefreshSource::NoTiming: break;
    }
    return "none";
}

// The refresh columns of screen s. Its frame fields are empty where it was not locked: the run
// never was, or the display had stopped giving refresh timing by then (the note says why, once).
void AppendRefreshColumns(std::string& line, const Presenter& presenter, int32_t s) {
    const TimingLog& log = presenter.timing;
    const ScreenTiming& screen = log.screens[s];
    const bool runLocked = presenter.refreshSource != plat::RefreshSource::NoTiming;
    const bool unlockedHere = log.unlockedFrom >= 0 && s >= log.unlockedFrom;
    const bool locked = runLocked && !unlockedHere && screen.vblank != 0;
    line += ',';
    if (locked) AppendNumber(line, screen.vblank);
    line += ',';
    if (locked && screen.framesAsked > 0) AppendNumber(line, screen.framesAsked);
    line += ',';
    // Signed: a count that went back is no duration (such a display loses the lock anyway).
    const ScreenTiming* next = s + 1 < log.screenCount ? &log.screens[s + 1] : nullptr;
    const bool nextLocked = next != nullptr && next->vblank != 0 && !(log.unlockedFrom >= 0 && s + 1 >= log.unlockedFrom);
    if (locked && nextLocked) {
        const int64_t frames = static_cast<int64_t>(next->vblank - screen.vblank);
        if (frames > 0) AppendNumber(line, frames);
    }
    line += ',';
    if (locked) AppendNumber(line, screen.framesMissed);
    line += ',';
    if (runLocked && !unlockedHere) AppendNumber(line, std::llround(log.periodUs * 1000));
    line += ',';
    line += SourceName(runLocked && !unlockedHere ? presenter.refreshSource : plat::RefreshSource::NoTiming);
    line += ',';
    // The reason, where the run went unlocked: the first line, or the screen the display failed at.
    if ((!runLocked && s == 0) || (unlockedHere && s == log.unlockedFrom)) {
        // One field: the reason's own commas and line ends would make columns and lines.
        for (const char c : presenter.refreshWhy) line += c == ',' ? ';' : c == '\r' || c == '\n' ? ' ' : c;
    }
}

const char* NameOf(ScreenKind kind) {
    switch (kind) {
        case ScreenKind::Title: return "title";
        case ScreenKind::Blank: return "blank";
        case ScreenKind::Fixation: return "fixation";
        case ScreenKind::Stimulus: return "stimulus";
        case ScreenKind::End: return "end";
        case ScreenKind::Prompt: return "prompt";
        case ScreenKind::Confirm: return "confirm";
        case ScreenKind::Feedback: return "feedback";
        case ScreenKind::Again: return "again";
        case ScreenKind::Instructions: return "instructions";
        case ScreenKind::Break: return "break";
    }
    return "";
}

// The entries that are screens of the run: all of a log laid out before the run, else those the
// run noted.
int32_t ScreensOf(const TimingLog& log) { return log.laidOut ? log.screenCount : log.flips; }

// Microseconds from one reading to another as a field; empty when either was not taken.
void AppendSpan(std::string& line, const TimingLog& log, int64_t from, int64_t to) {
    if (from != 0 && to != 0) AppendNumber(line, plat::UsOfCounts(to - from, log.frequency));
}

// A screen's onset in microseconds from the origin, or nothing when a reading is missing. The
// durations are differences of these, so that the file adds up exactly.
std::optional<int64_t> OnsetUs(const TimingLog& log, int64_t origin, int64_t onset) {
    if (origin == 0 || onset == 0) return std::nullopt;
    return plat::UsOfCounts(onset - origin, log.frequency);
}

}  // namespace

std::string TimingLogName(const std::string& resultName) {
    const std::string prefix = "result";
    if (resultName.compare(0, prefix.size(), prefix) != 0) return std::string();
    return "timing" + resultName.substr(prefix.size());
}

bool WriteTimingLogLines(const Presenter& presenter, LineWriter& out, int32_t trials, bool practice) {
    const TimingLog& log = presenter.timing;
    // A run that ended early has no end screen: its log stops before the first screen of a main
    // trial that did not end.
    const bool endedEarly = !practice && trials < presenter.trialCount;
    const bool refresh = presenter.setup.syncToRefresh == 1;
    const bool marked = !presenter.setup.markerPort.empty();
    if (!out.Write(std::string(kHeader) + (refresh ? kRefreshHeader : "") + (marked ? kMarkerHeader : "") + "\r\n")) {
        return false;
    }
    const int32_t count = ScreensOf(log);
    // Onsets count from the file's trial 1's blank screen; a run without trials from its end.
    int64_t origin = 0;
    for (int32_t s = 0; s < count && origin == 0; ++s) {
        const ScreenTiming& screen = log.screens[s];
        const bool first = screen.kind == ScreenKind::Blank && screen.trial == 1 && screen.practice == practice;
        if (first || (!practice && screen.kind == ScreenKind::End)) origin = screen.onset;
    }
    std::string line;
    for (int32_t s = 0; s < count; ++s) {
        const ScreenTiming& screen = log.screens[s];
        if (screen.practice != practice) continue;
        const ScreenKind kind = screen.kind;
        const bool inTrial = kind == ScreenKind::Blank || kind == ScreenKind::Fixation || kind == ScreenKind::Stimulus ||
                             kind == ScreenKind::Feedback;
        const int32_t trial = inTrial ? screen.trial : 0;
        if (endedEarly && (kind == ScreenKind::End || (inTrial && trial > trials))) break;
        line.clear();
        AppendNumber(line, trial);
        line += ',';
        line += NameOf(kind);
        line += ',';
        if (inTrial) AppendNumber(line, screen.askedMs);
        line += ',';
        const std::optional<int64_t> onset = OnsetUs(log, origin, screen.onset);
        // How long it stood runs to the next screen shown, whichever file that one is in.
        const std::optional<int64_t> next =
            s + 1 < count ? OnsetUs(log, origin, log.screens[s + 1].onset) : std::nullopt;
        if (onset) AppendNumber(line, *onset);
        line += ',';
        if (onset && next) AppendNumber(line, *next - *onset);
        line += ',';
        if ((kind == ScreenKind::Blank || kind == ScreenKind::Fixation || kind == ScreenKind::Feedback) && onset && next) {
            AppendNumber(line, *next - *onset - int64_t{screen.askedMs} * 1000);
        }
        line += ',';
        AppendSpan(line, log, screen.requested, screen.onset);
        line += ',';
        const Trial* answered = nullptr;
        if (kind == ScreenKind::Stimulus) answered = practice ? &presenter.practiceTrials[trial - 1] : &presenter.trials[trial - 1];
        if (answered != nullptr) AppendSpan(line, log, screen.onset, screen.key);
        line += ',';
        if (answered != nullptr) AppendNumber(line, answered->answer);
        line += ',';
        if (answered != nullptr) AppendNumber(line, answered->rtMs);
        if (refresh) AppendRefreshColumns(line, presenter, s);
        if (marked) AppendMarkerColumns(line, presenter, s, origin);
        line += "\r\n";
        if (!out.Write(line)) return false;
    }
    return true;
}
