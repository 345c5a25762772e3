// The check's report on syncToRefresh 1: whether this system's display gives refresh timing, and
// each blank and fixation duration in whole frames at the rates monitors commonly have.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "check/check.h"
#include "model/texts.h"
#include "run/frame_clock.h"

namespace setup_check {

// Each blank and fixation duration is shown for the nearest whole number of frames. (A stimulus
// ends on its key or its limit, and the next screen goes up at the first vblank after.)
void Check::ReportFrames() {
    std::string why;
    if (plat::ProbeRefreshTiming(&why) != plat::RefreshSource::NoTiming) {
        Say("on this system's display the program can: each screen goes up at a vertical blank and is stamped there", 4);
    } else {
        ++warnings;
        noRefreshWhy = why;
        Say("NO REFRESH TIMING on this system (" + why + "): the program shows " +
                Message(text::kNoRefreshTiming, text::kCaptionError) + " before the title and runs as without the key",
            4);
    }
    const Setup& setup = presenter.setup;
    static constexpr int kRates[] = {60, 75, 100, 120, 144};
    std::vector<std::pair<std::string, int32_t>> durations{{"blankms", setup.blankMs}};
    std::vector<int32_t> fixSeen;
    for (int32_t ms : setup.fixMs) {
        if (std::find(fixSeen.begin(), fixSeen.end(), ms) != fixSeen.end()) continue;
        fixSeen.push_back(ms);
        durations.emplace_back("fixms", ms);
    }
    Say("Durations in whole frames (syncToRefresh 1), at common refresh rates:");
    for (const auto& [key, ms] : durations) {
        std::string rates;
        for (int hz : kRates) {
            const int32_t frames = FramesForDuration(ms, PeriodOfRateUs(hz));
            char shown[32];
            std::snprintf(shown, sizeof shown, "%.1f", frames * 1000.0 / hz);
            rates += std::string(rates.empty() ? "" : "; ") + Num(hz) + " Hz " + Plural(frames, "frame", "frames") +
                     " = " + shown + " ms";
        }
        Say(key + " " + Num(ms) + " ms: " + rates, 4);
        if (ms > 0 && ms % 50 == 0) continue;  // every 50 ms is 3 whole frames at 60 Hz
        const double exact = ms * 60.0 / 1000.0;  // in floating point: an int32 ms times 60 overflows 32 bits
        const int32_t at60 = FramesForDuration(ms, PeriodOfRateUs(60));
        ++warnings;
        char shown[96];
        std::snprintf(shown, sizeof shown, "%.2f frames at 60 Hz; it becomes %d (%.1f ms)", exact, at60, at60 * 1000.0 / 60);
        Say("NOT WHOLE FRAMES: " + key + " " + Num(ms) + " ms is " + shown, 6);
    }
}

}  // namespace setup_check
