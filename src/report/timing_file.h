// Reads a run's timing log by its column names, so that columns added at the end are no trouble.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report {

enum class ScreenKind { Title, Blank, Fixation, Stimulus, End, Prompt, Confirm, Feedback, Again, Instructions, Break };

struct TimingScreen {
    int32_t trial = 0;  // 0 for screens outside a trial
    ScreenKind kind = ScreenKind::Title;
    std::optional<int64_t> askedMs, onsetUs, shownUs, errorUs, requestUs, keyUs;
    std::optional<int64_t> answer, rtMs;  // a stimulus screen's, as in the result file
    // Runs with syncToRefresh 1: the vblank it went up at, its frames, the run's frame period.
    std::optional<int64_t> vblank, framesAsked, framesShown, framesMissed, periodNs;
    // Where its onset was stamped: "present" or "dwm" (at a vblank), "none" (a paint stamp, as
    // without the key), empty in a log without the column. `note` says why a run lost its lock.
    std::string source, note;
};

// The screen went up at a vblank the system stamped: the run was locked to the refresh there.
bool LockedToRefresh(const TimingScreen& screen);

struct TimingFile {
    std::vector<TimingScreen> screens;
    bool hasRefresh = false;  // the refresh columns of syncToRefresh 1 (at least their source)
    bool hasMissed = false;   // a column of missed frames
    bool cutShort = false;
};

// False with a message when `bytes` are not a timing log.
bool ReadTimingFile(std::string_view bytes, TimingFile* out, std::string* error);


}  // namespace report
