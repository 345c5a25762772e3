// Frame arithmetic for screens locked to the display's refresh.
#include <gtest/gtest.h>

#include "run/frame_clock.h"

namespace {

TEST(FramesForDuration, NearestWholeFrameAtLeastOne) {
    struct Case {
        int32_t ms;
        double hz;
        int32_t frames;
    } cases[] = {
        {125, 60, 8},     // 7.5 frames: a half rounds up
        {1000, 60, 60},   {50, 60, 3},     {100, 60, 6},      {8, 60, 1},  // under half a frame: still 1
        {0, 60, 1},       {-5, 60, 1},     {1000, 59.94, 60}, {1001, 59.94, 60},
        {500, 59.94, 30}, {125, 75, 9},    {130, 100, 13},    {125, 100, 13},  // 12.5 at 100 Hz: up
        {124, 100, 12},   {125, 144, 18},  {1000, 144, 144},  {3, 144, 1},
        {4, 144, 1},      {5, 144, 1},     {2147483647, 144, 309237645},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FramesForDuration(c.ms, PeriodOfRateUs(c.hz)), c.frames) << c.ms << " ms at " << c.hz << " Hz";
    }
    // The integer period of a server that counts whole microseconds (16666 us at 60 fps).
    EXPECT_EQ(FramesForDuration(125, 16666), 8);
    EXPECT_EQ(FramesForDuration(1000, 16666), 60);
    EXPECT_EQ(FramesForDuration(100, 0), 1);  // no period known: one frame, never a division by 0
}

}  // namespace
