// A display clock for tests of screens locked to the refresh: vblank m comes at
// origin + m x period, the period stretched by a drift, each vblank's reported time off by a
// repeatable jitter (an X server's timers fire on whole milliseconds). A screen handed over for
// a target vblank goes up at that vblank, or at the first one after the hand-over when it came
// too late, as X Present and a compositor do.
#pragma once

#include <cmath>
#include <cstdint>

#include "run/frame_clock.h"

struct SimulatedDisplay {
    double periodUs = 16666.67;
    double driftPpm = 0;    // the display's period runs this much longer than nominal
    int64_t originUs = 0;   // vblank 0
    double jitterUs = 0;    // each reported time within +-jitterUs of the true vblank
    int64_t latencyUs = 0;  // a hand-over must come this long before a vblank to make it

    double TruePeriodUs() const { return periodUs * (1 + driftPpm * 1e-6); }
    // When vblank `msc` really comes.
    int64_t TrueUstOf(uint64_t msc) const {
        return originUs + static_cast<int64_t>(std::llround(static_cast<double>(msc) * TruePeriodUs()));
    }
    // The time the display reports for vblank `msc`.
    int64_t ReportedUstOf(uint64_t msc) const {
        if (jitterUs <= 0) return TrueUstOf(msc);
        // A hash of the count: the same vblank always reports the same time.
        const uint64_t h = (msc + 1) * 0x9E3779B97F4A7C15ull;
        const double unit = static_cast<double>(h >> 11) / 9007199254740992.0;  // [0, 1)
        return TrueUstOf(msc) + static_cast<int64_t>(std::llround((unit * 2 - 1) * jitterUs));
    }
    // The first vblank that a hand-over at `ustUs` can still make.
    uint64_t FirstReachableMsc(int64_t ustUs) const {
        const double after = static_cast<double>(ustUs + latencyUs - originUs) / TruePeriodUs();
        if (after <= 0) return 0;
        uint64_t msc = static_cast<uint64_t>(std::ceil(after));
        while (msc > 0 && TrueUstOf(msc - 1) >= ustUs + latencyUs) --msc;
        return msc;
    }
    // A screen handed over at `handedUs` for `targetMsc`: the vblank it goes up at, as reported.
    VblankStamp Present(uint64_t targetMsc, int64_t handedUs) const {
        const uint64_t reachable = FirstReachableMsc(handedUs);
        const uint64_t msc = targetMsc > reachable ? targetMsc : reachable;
        return VblankStamp{msc, ReportedUstOf(msc)};
    }
};
