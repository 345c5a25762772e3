// The 15-bit linear congruential generator, one state per thread.
#include "stimuli/random15.h"

#include <cstddef>

namespace {
thread_local uint32_t t_random15State = 1;
}

void SeedRandom15(uint32_t seed) { t_random15State = seed; }

uint32_t Random15State() { return t_random15State; }

int32_t Random15() {
    // Unsigned arithmetic wraps modulo 2^32; bits 16 to 30 of the new state give the 0 to 32767
    // result.
    t_random15State = t_random15State * 214013u + 2531011u;
    return static_cast<int32_t>((t_random15State >> 16) & 0x7FFFu);
}

int32_t ChooseFixationMs(const std::vector<int32_t>& fixMs) {
    // Drawn before the empty check, so every call advances the generator once, even for an empty
    // list.
    const int32_t r = Random15();
    if (fixMs.empty()) return 0;
    // r / 32768 lies in [0, 1), so the index stays below the size: r = 16384 with three entries
    // gives 1.5, index 1.
    const auto index = static_cast<size_t>(r * (1.0 / 32768) * static_cast<double>(fixMs.size()));
    return fixMs[index];
}
