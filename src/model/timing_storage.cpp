// The timing log's storage, apart from the records that hold images: the report and the recovery
// make one without any backend.
#include <climits>
#include <new>

#include "model/records.h"

bool MakeTimingLog(TimingLog& log, int32_t trialCount, int64_t sessionScreens) {
    ReleaseTimingLog(log);
    const int64_t count = 2 + int64_t{3} * trialCount + sessionScreens;
    if (trialCount < 0 || sessionScreens < 0 || count > INT32_MAX) return false;
    log.screens = new (std::nothrow) ScreenTiming[static_cast<size_t>(count)];
    if (log.screens == nullptr) return false;
    log.screenCount = static_cast<int32_t>(count);
    // A run without a session's screens shows them in this order.
    for (int32_t s = 1; sessionScreens == 0 && s + 1 < log.screenCount; ++s) {
        log.screens[s].kind = static_cast<ScreenKind>(static_cast<int>(ScreenKind::Blank) + (s - 1) % 3);
        log.screens[s].trial = (s - 1) / 3 + 1;
    }
    if (sessionScreens == 0) log.screens[log.screenCount - 1].kind = ScreenKind::End;
    log.laidOut = sessionScreens == 0;
    log.noted = false;
    log.frequency = plat::CounterFrequency();
    log.flips = 0;
    log.awaitingOnset.store(-1, std::memory_order_relaxed);
    log.unlockedFrom = -1;
    return true;
}

void ReleaseTimingLog(TimingLog& log) {
    delete[] log.screens;
    log.screens = nullptr;
    log.screenCount = 0;
}
