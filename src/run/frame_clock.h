// Frame arithmetic for screens locked to the display's refresh: durations in whole frames.
#pragma once

#include <cstdint>

// The frames a screen asked for `durationMs` stays up at a refresh of `periodUs` microseconds:
// the nearest whole number (a half rounds up), at least 1.
int32_t FramesForDuration(int32_t durationMs, double periodUs);

// The frame period of a display refreshing `hz` times per second, in microseconds.
inline double PeriodOfRateUs(double hz) { return 1000000.0 / hz; }
