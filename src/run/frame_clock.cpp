// Frame arithmetic for screens locked to the display's refresh.
#include "run/frame_clock.h"

#include <cmath>

int32_t FramesForDuration(int32_t durationMs, double periodUs) {
    if (durationMs <= 0 || !(periodUs > 0)) return 1;
    // The small allowance keeps an exact half (125 ms at 60 Hz: 7.5 frames) from rounding down
    // through the period's own rounding error.
    const double frames = std::floor(durationMs * 1000.0 / periodUs + 0.5 + 1e-9);
    if (frames < 1) return 1;
    return frames > INT32_MAX ? INT32_MAX : static_cast<int32_t>(frames);
}
