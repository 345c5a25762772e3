// A sleep that another thread ends, on Windows: the marker thread waits on an event (another thread
// hands it a marker) and a waitable timer (a marker falls due); the journal writer, on the same.
//
// Supported:
//  [X] A high-resolution waitable timer (Windows 10 1803 and later), else an ordinary one.
//  [X] Wake from any thread (SetEvent), which never blocks.
// Not supported:
//  [ ] A deadline finer than the system's timer: an ordinary timer may wake up to a tick (1 to
//      15.6 ms) late, and Wine's server wakes to about a millisecond. The marker thread wakes that
//      much early and spins the rest where a marker's time matters.
#include <windows.h>

#include <new>

#include "platform/platform.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace plat {

struct Waker {
    HANDLE event;
    HANDLE timer;
};

WakerHandle CreateWaker() {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer == nullptr) timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    auto* waker = event != nullptr && timer != nullptr ? new (std::nothrow) Waker{event, timer} : nullptr;
    if (waker == nullptr) {
        if (event != nullptr) CloseHandle(event);
        if (timer != nullptr) CloseHandle(timer);
    }
    return waker;
}

void DeleteWaker(WakerHandle waker) {
    if (waker == nullptr) return;
    CloseHandle(waker->event);
    CloseHandle(waker->timer);
    delete waker;
}

void Wake(WakerHandle waker) { SetEvent(waker->event); }

bool SleepUntilWoken(WakerHandle waker, int64_t deadline) {
    if (deadline == kNoDeadline) return WaitForSingleObject(waker->event, INFINITE) == WAIT_OBJECT_0;
    for (;;) {
        const int64_t left = deadline - CounterNow();
        if (left <= 0) return WaitForSingleObject(waker->event, 0) == WAIT_OBJECT_0;
        // Relative, in 100 ns units (negative); rounded up, so that it never wakes before the deadline.
        LARGE_INTEGER due;
        const int64_t frequency = CounterFrequency();
        due.QuadPart = -((left / frequency) * 10000000 + ((left % frequency) * 10000000 + frequency - 1) / frequency);
        if (!SetWaitableTimer(waker->timer, &due, 0, nullptr, nullptr, FALSE)) {
            return WaitForSingleObject(waker->event, 1) == WAIT_OBJECT_0;
        }
        const HANDLE handles[2] = {waker->event, waker->timer};
        const DWORD which = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (which == WAIT_OBJECT_0) {
            CancelWaitableTimer(waker->timer);
            return true;
        }
        // A timer that fired before the counter got there (they are different clocks): wait again.
    }
}

}  // namespace plat
