// rtpresenter services for Windows: performance counter, yield, threads and their priority and
// calendar time (KERNEL32 and the C runtime), for the Windows program and its tests
// (files: files.cpp).
//
// Supported:
//  [X] QueryPerformanceCounter and its frequency; Sleep(0) as the yield.
//  [X] Threads through _beginthreadex; a raised run: high priority class, time-critical thread; a
//      background thread at the lowest priority of its class (the run's yields never reach it).
//  [X] The processors of the process's affinity mask; the machine's memory; a job object's process
//      or job memory limit as the process's limit.
//  [X] Local time under the system's time-zone rules.
// Known limits:
//  [ ] Processor groups: the processors of the process's group only (at most 64).
//  [ ] Under Wine a job object's memory limit is neither reported nor enforced: no limit is seen.
#include <windows.h>

#include <process.h>

#include <bit>
#include <ctime>
#include <limits>
#include <new>

#include "platform/calendar.h"
#include "platform/platform.h"

namespace plat {

// The handle of a started thread; it also carries the entry to the new thread, and lives until
// JoinThread.
struct Thread {
    HANDLE handle;
    ThreadEntry entry;
    void* argument;
};

namespace {

unsigned __stdcall RunThread(void* raw) {
    const Thread* thread = static_cast<const Thread*>(raw);
    thread->entry(thread->argument);
    return 0;
}

// What the time-critical phase changed, so that its end restores exactly that.
thread_local bool t_raised = false;
thread_local int t_threadPriorityBefore = THREAD_PRIORITY_NORMAL;
// Process-wide, as the priority class is.
DWORD g_priorityClassBefore = 0;  // 0: the class was left alone

}  // namespace

int64_t CounterNow() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

int64_t CounterFrequency() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

void YieldThread() { Sleep(0); }

ThreadHandle StartThread(ThreadEntry entry, void* argument) {
    if (entry == nullptr) return nullptr;
    auto* thread = new (std::nothrow) Thread{nullptr, entry, argument};
    if (thread == nullptr) return nullptr;
    // The new thread reads only the entry and its argument, both set before it starts.
    uintptr_t handle = _beginthreadex(nullptr, 0, RunThread, thread, 0, nullptr);
    if (handle == 0) {
        delete thread;
        return nullptr;
    }
    thread->handle = reinterpret_cast<HANDLE>(handle);
    return thread;
}

void JoinThread(ThreadHandle thread) {
    if (thread == nullptr) return;
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    delete thread;
}

// A time-critical thread of a normal-class process already sits at the top of the dynamic
// range; raising the class as well lifts the main thread, which stamps paints and keys,
// above ordinary desktop work.
void SetCurrentThreadTimeCritical(bool on) {
    HANDLE process = GetCurrentProcess();
    HANDLE thread = GetCurrentThread();
    if (on) {
        if (t_raised) return;
        t_raised = true;
        t_threadPriorityBefore = GetThreadPriority(thread);
        DWORD before = GetPriorityClass(process);
        if (before != HIGH_PRIORITY_CLASS && before != REALTIME_PRIORITY_CLASS &&
            SetPriorityClass(process, HIGH_PRIORITY_CLASS))
            g_priorityClassBefore = before;
        SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
        return;
    }
    if (!t_raised) return;
    t_raised = false;
    SetThreadPriority(thread, t_threadPriorityBefore == THREAD_PRIORITY_ERROR_RETURN
                                  ? THREAD_PRIORITY_NORMAL
                                  : t_threadPriorityBefore);
    if (g_priorityClassBefore != 0) {
        SetPriorityClass(process, g_priorityClassBefore);
        g_priorityClassBefore = 0;
    }
}

void SetCurrentThreadBackground() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST); }

int32_t ProcessorCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return std::popcount(static_cast<uint64_t>(process));
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int32_t>(info.dwNumberOfProcessors) : 1;
}

int64_t PhysicalMemoryBytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return 0;
    return status.ullTotalPhys < static_cast<DWORDLONG>(std::numeric_limits<int64_t>::max())
               ? static_cast<int64_t>(status.ullTotalPhys)
               : 0;
}

int64_t ProcessMemoryLimitBytes() {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    // Null: the job the process is in, if any.
    if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr)) return 0;
    int64_t limit = 0;
    const DWORD flags = job.BasicLimitInformation.LimitFlags;
    if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0 && job.ProcessMemoryLimit > 0)
        limit = static_cast<int64_t>(job.ProcessMemoryLimit);
    if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0 && job.JobMemoryLimit > 0 &&
        (limit == 0 || static_cast<int64_t>(job.JobMemoryLimit) < limit))
        limit = static_cast<int64_t>(job.JobMemoryLimit);
    return limit;
}

// The event stands for the wake-up itself: no record of our own around it.
bool SystemLocalTime(int64_t calendarSeconds, std::tm* out) {
    __time64_t seconds = calendarSeconds;
    return _localtime64_s(out, &seconds) == 0;
}

}  // namespace plat
