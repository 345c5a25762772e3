// rtpresenter services for POSIX systems: counter, yield, threads and their priority, and calendar
// time, for the Linux program and its tests (files: files.cpp).
//
// Supported:
//  [X] CLOCK_MONOTONIC in nanoseconds; sched_yield as the yield.
//  [X] pthreads; a raised run: nice -10 for the calling thread when permitted (never real-time
//      scheduling, which would starve the X server on a small machine); a background thread:
//      SCHED_IDLE (nice 19 where that is refused), preempted by any other thread that wakes.
//  [X] The processors of the process's affinity; the machine's memory, or its cgroup's (v2 or
//      v1) when lower; the address-space and data limits (ulimit -v, prlimit --as) as its limit.
//  [X] Local time under the system's time-zone rules (localtime_r).
// Not supported:
//  [ ] Real-time scheduling of any thread.
// Known limits:
//  [ ] The memory limit is what the process may map, not what it may keep resident: an
//      overcommitting kernel may still end a process that takes more than the machine has.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <new>

#include "platform/calendar.h"
#include "platform/platform.h"

namespace plat {

struct Thread {
    pthread_t id;
    ThreadEntry entry;
    void* argument;
};

namespace {

void* RunThread(void* raw) {
    Thread* thread = static_cast<Thread*>(raw);
    thread->entry(thread->argument);
    return nullptr;
}

// The niceness of the program's threads during a run.
constexpr int kRaisedNice = -10;

// What the calling thread had before it was raised, so that "off" can put it back.
thread_local bool t_raised = false;
thread_local bool t_niceChanged = false;
thread_local int t_previousNice = 0;

// setpriority on a thread id affects that thread alone on Linux.
id_t CurrentThreadId() {
    return static_cast<id_t>(syscall(SYS_gettid));
}

}  // namespace

int64_t CounterNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + static_cast<int64_t>(now.tv_nsec);
}

int64_t CounterFrequency() {
    return 1000000000;
}

void YieldThread() {
    sched_yield();
}

ThreadHandle StartThread(ThreadEntry entry, void* argument) {
    if (entry == nullptr) {
        return nullptr;
    }
    Thread* thread = new (std::nothrow) Thread{};
    if (thread == nullptr) {
        return nullptr;
    }
    thread->entry = entry;
    thread->argument = argument;
    if (pthread_create(&thread->id, nullptr, RunThread, thread) != 0) {
        delete thread;
        return nullptr;
    }
    return thread;
}

void JoinThread(ThreadHandle thread) {
    if (thread == nullptr) {
        return;
    }
    pthread_join(thread->id, nullptr);
    delete thread;
}

void SetCurrentThreadTimeCritical(bool on) {
    if (on) {
        if (t_raised) {
            return;
        }
        t_raised = true;
        // A lower nice value, not real-time scheduling: the worker busy-waits, and a real-time
        // spinner leaves the X server and the window thread to share what remains of the
        // machine (measured: stalls of 50 ms to a second on two cores). Not permitted: nothing.
        errno = 0;
        const int previous = getpriority(PRIO_PROCESS, CurrentThreadId());
        if (previous == -1 && errno != 0) {
            return;
        }
        if (previous > kRaisedNice && setpriority(PRIO_PROCESS, CurrentThreadId(), kRaisedNice) == 0) {
            t_niceChanged = true;
            t_previousNice = previous;
        }
        return;
    }
    if (!t_raised) {
        return;
    }
    t_raised = false;
    if (t_niceChanged) {
        setpriority(PRIO_PROCESS, CurrentThreadId(), t_previousNice);
        t_niceChanged = false;
    }
}

void SetCurrentThreadBackground() {
    sched_param none{};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) != 0) {
        setpriority(PRIO_PROCESS, CurrentThreadId(), 19);
    }
}

int32_t ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return CPU_COUNT(&set);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 && online < INT32_MAX ? static_cast<int32_t>(online) : 1;
}

namespace {
// A number of bytes from the first line of a cgroup file; 0 for "max", a missing file or anything else.
int64_t CgroupBytes(const char* path) {
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return 0;
    }
    unsigned long long value = 0;
    const bool read = std::fscanf(file, "%llu", &value) == 1;
    std::fclose(file);
    return read && value < static_cast<unsigned long long>(INT64_MAX) ? static_cast<int64_t>(value) : 0;
}

int64_t LowerOf(int64_t a, int64_t b) {
    if (a <= 0) return b;
    if (b <= 0) return a;
    return a < b ? a : b;
}
}  // namespace

int64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    int64_t bytes = pages > 0 && pageSize > 0 ? static_cast<int64_t>(pages) * pageSize : 0;
    // A container's limit, where the process runs in one (v1 reports "no limit" as a huge number).
    bytes = LowerOf(bytes, CgroupBytes("/sys/fs/cgroup/memory.max"));
    const int64_t v1 = CgroupBytes("/sys/fs/cgroup/memory/memory.limit_in_bytes");
    if (v1 < (int64_t{1} << 50)) bytes = LowerOf(bytes, v1);
    return bytes;
}

int64_t ProcessMemoryLimitBytes() {
    int64_t limit = 0;
    for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit current{};
        if (getrlimit(resource, &current) == 0 && current.rlim_cur != RLIM_INFINITY &&
            current.rlim_cur < static_cast<rlim_t>(INT64_MAX)) {
            limit = LowerOf(limit, static_cast<int64_t>(current.rlim_cur));
        }
    }
    return limit;
}

bool SystemLocalTime(int64_t calendarSeconds, std::tm* out) {
    const time_t seconds = static_cast<time_t>(calendarSeconds);
    return localtime_r(&seconds, out) != nullptr;
}

}  // namespace plat
