// The millisecond clock over the performance counter and the busy waits on it.
#include "run/clock.h"

int64_t g_qpcFrequency = 1;

namespace {
std::atomic<bool> g_stopRequested{false};
}

void InitClock() { g_qpcFrequency = plat::CounterFrequency(); }

uint32_t NowMs() { return MsOfCounter(plat::CounterNow()); }

uint32_t MsOfCounter(int64_t counter) {
    const double ms = static_cast<double>(counter) * 1000.0 / static_cast<double>(g_qpcFrequency);
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(ms)));
}

void RequestStop() { g_stopRequested.store(true, std::memory_order_release); }
bool StopRequested() { return g_stopRequested.load(std::memory_order_acquire); }
void ClearStopRequest() { g_stopRequested.store(false, std::memory_order_release); }

bool WaitUntilMs(int32_t n) {
    const uint32_t deadline = NowMs() + static_cast<uint32_t>(n);
    return SpinUntil([&] {
        const uint32_t now = NowMs();
        // A count of 0 or less is a deadline already reached. For the rest, a signed difference
        // stays right across the 2^32 wrap of the clock.
        return n <= 0 || static_cast<int32_t>(now - deadline) >= 0;
    });
}

bool WaitForResponse(Presenter& presenter, uint32_t limitMs, uint32_t onsetMs, int32_t* answer,
                     uint32_t* timeMs) {
    presenter.keyAnswer.store(kPending, std::memory_order_relaxed);
    int32_t key = kPending;
    uint32_t limitFoundAt = 0;
    // The slot is tested before the limit, so a key stored during the last yield still counts.
    const bool ended = SpinUntil([&] {
        key = presenter.keyAnswer.load(std::memory_order_acquire);
        if (key != kPending) return true;
        if (limitMs == 0) return false;
        limitFoundAt = NowMs();
        // Signed: an onset stamped a little ahead of the clock (a display stamps the end of its
        // vertical blank) is not a limit passed long ago.
        const auto elapsed = static_cast<int32_t>(limitFoundAt - onsetMs);
        return elapsed >= 0 && static_cast<uint32_t>(elapsed) >= limitMs;
    });
    if (!ended) return false;
    if (key == kPending) {
        // Disarmed: a key in the next blank or fixation is not taken for a trial already over.
        int32_t armed = kPending;
        presenter.keyAnswer.compare_exchange_strong(armed, -1, std::memory_order_acq_rel);
        *answer = -1;
        *timeMs = limitFoundAt;
    } else {
        *answer = key;
        *timeMs = presenter.keyTimeMs.load(std::memory_order_relaxed);
    }
    return true;
}
