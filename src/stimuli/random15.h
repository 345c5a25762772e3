// The 15-bit pseudo-random generator, with one state per thread that starts at 1.
#pragma once

#include <cstdint>
#include <vector>

void SeedRandom15(uint32_t seed);
// The calling thread's state, which SeedRandom15 puts back.
uint32_t Random15State();
// Next value, 0 to 32767, from the calling thread's state.
int32_t Random15();

// One fixation duration drawn with the calling thread's Random15; 0 when the list is empty.
int32_t ChooseFixationMs(const std::vector<int32_t>& fixMs);
