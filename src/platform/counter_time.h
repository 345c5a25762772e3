// Conversions between readings of the program's counter and microseconds: the one place they are
// made, for the program, its timing log and every platform's refresh path. Pure arithmetic.
#pragma once

#include <cstdint>

namespace plat {

// Microseconds of `counts` readings at `frequency` counts per second, rounded toward zero. Whole
// seconds and the rest apart, so that hours of counts times a million cannot overflow.
inline int64_t UsOfCounts(int64_t counts, int64_t frequency) {
    return counts / frequency * 1000000 + counts % frequency * 1000000 / frequency;
}

// Counter readings of a time in microseconds, for clocks that share their origin (the program's
// counter and the display's UST are both the monotonic clock, or both QPC on Windows).
inline int64_t CountsOfUs(int64_t us, int64_t frequency) {
    return us / 1000000 * frequency + us % 1000000 * frequency / 1000000;
}

}  // namespace plat
