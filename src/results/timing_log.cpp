// Writes the timing log: when each screen reached the window, how long it stood, when the key came.
#include "results/timing_log.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "results/csv_lines.h"
#include "run/clock.h"

namespace {

constexpr const char* kHeader = "trial,screen,asked_ms,onset_us,shown_us,error_us,request_to_onset_us,key_us,answer,rt_ms";
// With syncToRefresh 1, at the end of every line: the screen's vblank, its frames, and the run's
// frame period and source of the onsets.
constexpr const char* kRefreshHeader = ",vblank,frames_asked,frames_shown,frames_missed,period_ns,source";

const char* SourceName(plat::RefreshSource source) {
    switch (source) {
        case plat::RefreshSource::Present: return "present";
        case plat::RefreshSource::Dwm: return "dwm";
        case plat::RefreshSource::NoTiming: break;
    }
    return "none";
}

// The refresh columns of screen s; the frame fields are empty where the run was not locked.
void AppendRefreshColumns(std::string& line, const Presenter& presenter, int32_t s) {
    const TimingLog& log = presenter.timing;
    const ScreenTiming& screen = log.screens[s];
    const bool locked = presenter.refreshSource != plat::RefreshSource::NoTiming && screen.vblank != 0;
    line += ',';
    if (locked) AppendNumber(line, screen.vblank);
    line += ',';
    if (locked && screen.framesAsked > 0) AppendNumber(line, screen.framesAsked);
    line += ',';
    if (locked && s + 1 < log.screenCount && log.screens[s + 1].vblank != 0) {
        AppendNumber(line, log.screens[s + 1].vblank - screen.vblank);
    }
    line += ',';
    if (locked) AppendNumber(line, screen.framesMissed);
    line += ',';
    if (presenter.refreshSource != plat::RefreshSource::NoTiming) AppendNumber(line, std::llround(log.periodUs * 1000));
    line += ',';
    line += SourceName(presenter.refreshSource);
}

// Screens of the log: the title, then blank, fixation and stimulus of each trial, then the end.
enum class Screen { Title, Blank, Fixation, Stimulus, End };

Screen ScreenOf(int32_t index, int32_t trials) {
    if (index == 0) return Screen::Title;
    if (index == 1 + 3 * trials) return Screen::End;
    return static_cast<Screen>(1 + (index - 1) % 3);
}

const char* NameOf(Screen screen) {
    switch (screen) {
        case Screen::Title: return "title";
        case Screen::Blank: return "blank";
        case Screen::Fixation: return "fixation";
        case Screen::Stimulus: return "stimulus";
        case Screen::End: return "end";
    }
    return "";
}

// Microseconds from one reading to another as a field; empty when either was not taken.
void AppendSpan(std::string& line, int64_t from, int64_t to) {
    if (from != 0 && to != 0) AppendNumber(line, MicrosecondsBetween(from, to));
}

// A screen's onset in microseconds from the origin, or nothing when a reading is missing. The
// durations are differences of these, so that the file adds up exactly.
std::optional<int64_t> OnsetUs(int64_t origin, int64_t onset) {
    if (origin == 0 || onset == 0) return std::nullopt;
    return MicrosecondsBetween(origin, onset);
}

}  // namespace

std::string TimingLogName(const std::string& resultName) {
    const std::string prefix = "result";
    if (resultName.compare(0, prefix.size(), prefix) != 0) return std::string();
    return "timing" + resultName.substr(prefix.size());
}

bool WriteTimingLogLines(const Presenter& presenter, LineWriter& out, int32_t trials) {
    const TimingLog& log = presenter.timing;
    // A run that ended early has no end screen: its log stops after the last trial that ended.
    const int32_t count = trials < presenter.trialCount ? std::min(log.screenCount, 1 + 3 * trials) : log.screenCount;
    const bool refresh = presenter.setup.syncToRefresh == 1;
    if (!out.Write(std::string(kHeader) + (refresh ? kRefreshHeader : "") + "\r\n")) return false;
    // Onsets count from trial 1's blank screen, the first screen after the title.
    const int64_t origin = log.screenCount > 1 ? log.screens[1].onset : 0;
    std::string line;
    for (int32_t s = 0; s < count; ++s) {
        const ScreenTiming& screen = log.screens[s];
        const Screen kind = ScreenOf(s, trials);
        const bool inTrial = kind == Screen::Blank || kind == Screen::Fixation || kind == Screen::Stimulus;
        const int32_t trial = inTrial ? (s - 1) / 3 + 1 : 0;
        line.clear();
        AppendNumber(line, trial);
        line += ',';
        line += NameOf(kind);
        line += ',';
        if (inTrial) AppendNumber(line, screen.askedMs);
        line += ',';
        const std::optional<int64_t> onset = OnsetUs(origin, screen.onset);
        const std::optional<int64_t> next =
            kind != Screen::End && s + 1 < log.screenCount ? OnsetUs(origin, log.screens[s + 1].onset) : std::nullopt;
        if (onset) AppendNumber(line, *onset);
        line += ',';
        if (onset && next) AppendNumber(line, *next - *onset);
        line += ',';
        if ((kind == Screen::Blank || kind == Screen::Fixation) && onset && next) {
            AppendNumber(line, *next - *onset - int64_t{screen.askedMs} * 1000);
        }
        line += ',';
        AppendSpan(line, screen.requested, screen.onset);
        line += ',';
        if (kind == Screen::Stimulus) AppendSpan(line, screen.onset, screen.key);
        line += ',';
        if (kind == Screen::Stimulus) AppendNumber(line, presenter.trials[trial - 1].answer);
        line += ',';
        if (kind == Screen::Stimulus) AppendNumber(line, presenter.trials[trial - 1].rtMs);
        if (refresh) AppendRefreshColumns(line, presenter, s);
        line += "\r\n";
        if (!out.Write(line)) return false;
    }
    return true;
}
