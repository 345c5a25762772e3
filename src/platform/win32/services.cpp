// rtpresenter services for Windows: performance counter, yield, threads and their priority,
// calendar time and files (KERNEL32 and the C runtime), for the Windows program and its tests.
//
// Supported:
//  [X] QueryPerformanceCounter and its frequency; Sleep(0) as the yield.
//  [X] Threads through _beginthreadex; a raised run: high priority class, time-critical thread.
//  [X] Local time under the system's time-zone rules.
//  [X] Files created new (never opening an existing one), readable by others meanwhile, flushed
//      to the device (FlushFileBuffers), cut back to a length; the working directory's names.
// Not supported:
//  [ ] Wide-character (UTF-16) file names: names are in the ANSI code page.
#include <windows.h>

#include <process.h>

#include <ctime>
#include <limits>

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

HANDLE AsWin(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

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
    auto* thread = new Thread{nullptr, entry, argument};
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

bool SystemLocalTime(int64_t calendarSeconds, std::tm* out) {
    __time64_t seconds = calendarSeconds;
    return _localtime64_s(out, &seconds) == 0;
}

FileHandle CreateNewFile(const char* name, bool* nameTaken) {
    if (nameTaken != nullptr) *nameTaken = false;
    if (name == nullptr) return nullptr;
    HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (nameTaken != nullptr)
            *nameTaken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return nullptr;
    }
    return reinterpret_cast<FileHandle>(file);
}

bool WriteToFile(FileHandle file, const void* bytes, size_t count) {
    if (file == nullptr || (bytes == nullptr && count != 0)) return false;
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        // WriteFile takes a 32-bit length; larger blocks go in pieces.
        DWORD piece = count > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max()
                                                                : static_cast<DWORD>(count);
        DWORD written = 0;
        if (!WriteFile(AsWin(file), next, piece, &written, nullptr) || written == 0) return false;
        next += written;
        count -= written;
    }
    return true;
}

bool TruncateFile(FileHandle file, uint64_t size) {
    if (file == nullptr || size > static_cast<uint64_t>(std::numeric_limits<LONGLONG>::max())) return false;
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(AsWin(file), position, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(AsWin(file)) != 0;
}

bool FlushFileToDisk(FileHandle file) {
    if (file == nullptr) return false;
    return FlushFileBuffers(AsWin(file)) != 0;
}

bool CloseFile(FileHandle file) {
    if (file == nullptr) return true;
    return CloseHandle(AsWin(file)) != 0;
}

bool ListWorkingFolder(std::vector<std::string>* names) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("*", &found);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    names->clear();
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names->push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return true;
}

}  // namespace plat
