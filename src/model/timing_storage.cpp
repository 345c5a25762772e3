// The timing log's storage, apart from the records that hold images: the report and the recovery
// make one without any backend.
#include <climits>
#include <new>

#include "model/records.h"

bool MakeTimingLog(TimingLog& log, int32_t trialCount) {
    ReleaseTimingLog(log);
    const int64_t count = 2 + int64_t{3} * trialCount;
    if (trialCount < 0 || count > INT32_MAX) return false;
    log.screens = new (std::nothrow) ScreenTiming[static_cast<size_t>(count)];
    if (log.screens == nullptr) return false;
    log.screenCount = static_cast<int32_t>(count);
    log.flips = 0;
    log.awaitingOnset.store(-1, std::memory_order_relaxed);
    return true;
}

void ReleaseTimingLog(TimingLog& log) {
    delete[] log.screens;
    log.screens = nullptr;
    log.screenCount = 0;
}
