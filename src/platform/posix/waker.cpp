// A sleep that another thread ends, on Linux: the marker thread sleeps on a futex until a marker is
// due or another thread hands it one; the journal writer, until the worker hands it a trial.
//
// Supported:
//  [X] An absolute deadline on CLOCK_MONOTONIC (the program's counter), FUTEX_WAIT_BITSET; the
//      sleeping thread's timer slack is 1 ns, so the kernel does not add its default 50 us.
//  [X] Wake from any thread without a lock, and with no system call while the thread is not asleep.
// Not supported:
//  [ ] More than one thread sleeping on one waker.
#include <errno.h>
#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "platform/platform.h"

namespace plat {

// 0: nothing; 1: woken, not yet seen; 2: its thread sleeps.
struct Waker {
    std::atomic<uint32_t> state{0};
};

namespace {

constexpr uint32_t kIdle = 0;
constexpr uint32_t kWoken = 1;
constexpr uint32_t kAsleep = 2;

thread_local bool t_slackSet = false;

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* until) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, until, nullptr, FUTEX_BITSET_MATCH_ANY);
}

}  // namespace

WakerHandle CreateWaker() { return new (std::nothrow) Waker; }

void DeleteWaker(WakerHandle waker) { delete waker; }

void Wake(WakerHandle waker) {
    if (waker->state.exchange(kWoken, std::memory_order_acq_rel) == kAsleep) {
        Futex(&waker->state, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr);
    }
}

bool SleepUntilWoken(WakerHandle waker, int64_t deadline) {
    if (!t_slackSet) {
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        t_slackSet = true;
    }
    uint32_t expected = kIdle;
    if (!waker->state.compare_exchange_strong(expected, kAsleep, std::memory_order_acq_rel)) {
        // Woken meanwhile. Taken with an exchange, so that what a later Wake published is seen too.
        waker->state.exchange(kIdle, std::memory_order_acq_rel);
        return true;
    }
    const timespec until{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
    for (;;) {
        // The counter is CLOCK_MONOTONIC in nanoseconds, the clock FUTEX_WAIT_BITSET's time-out is on.
        Futex(&waker->state, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, kAsleep, deadline == kNoDeadline ? nullptr : &until);
        if (waker->state.load(std::memory_order_acquire) == kWoken) break;
        if (deadline != kNoDeadline && CounterNow() >= deadline) {
            expected = kAsleep;
            if (waker->state.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel)) return false;
            break;  // woken at the last moment
        }
    }
    waker->state.exchange(kIdle, std::memory_order_acq_rel);
    return true;
}

}  // namespace plat
