// The Windows program's record of each window it made: everything the backend keeps for one
// window (what it shows, its screens locked to the refresh), as the SDL backend keeps it in
// plat::Window. The window's handle stays the HWND; the record is found from it, from a surface
// of the window, or from a back buffer of the window, on any thread.
//
// Found through the process's list of its windows (window.cpp): GDI gives a bitmap or a device
// context no room for a pointer of ours, so that list is the one process-wide table here. A record
// lives from CreateMainWindow until ReleaseMainWindow, after the worker has ended, so a worker that
// outlives the native window (stopped after Escape) still finds it.
#pragma once

#include <windows.h>

#include <mutex>
#include <utility>
#include <vector>

#include "platform/damage.h"
#include "platform/platform.h"

namespace plat::win32 {

struct Presentation;  // refresh.cpp

struct WindowRecord {
    HWND window = nullptr;                  // set while the window is created; stays after its end
    const WindowEvents* events = nullptr;  // what the window's messages report to; may be null
    // The window thread's alone: the first byte of a double-byte character typed, until its second.
    BYTE typedLead = 0;

    // Drawings come from the worker, copies to the window from the window thread, screens locked to
    // the refresh go into the window from the worker: everything below is under this lock. Never
    // held while the list of windows is searched (the list's lock comes first).
    std::mutex lock;
    bool destroyed = false;  // the native window is gone: nothing is tracked any more

    // What the window shows (shown.cpp): the window surfaces handed out, the back buffers' stale
    // rectangles, and a copy of the window's pixels in memory (the shadow).
    std::vector<HDC> surfaces;
    damage::WindowDamage damage;
    HDC shadowDC = nullptr;
    HBITMAP shadow = nullptr;
    HGDIOBJ shadowInitial = nullptr;  // the memory surface's own bitmap, selected back before a delete

    // Its screens locked to the refresh (refresh.cpp), between StartRefreshTiming and
    // StopRefreshTiming; its timing state is the worker's alone, what is in the window is under `lock`.
    Presentation* presentation = nullptr;
};

// A record with its lock held, or none.
class LockedRecord {
public:
    LockedRecord() = default;
    LockedRecord(WindowRecord* record, std::unique_lock<std::mutex> held)
        : record_(record), held_(std::move(held)) {}
    explicit operator bool() const { return record_ != nullptr; }
    WindowRecord* operator->() const { return record_; }
    WindowRecord& operator*() const { return *record_; }

private:
    WindowRecord* record_ = nullptr;
    std::unique_lock<std::mutex> held_;
};

// The record of `window`, of the window surface `surface`, or of the window whose back buffer
// `bitmap` is; locked. Empty for anything not of a window the program made.
LockedRecord LockRecordOfWindow(HWND window);
LockedRecord LockRecordOfSurface(HDC surface);
LockedRecord LockRecordOfBitmap(HBITMAP bitmap);

// After any paint of the window (the program's or the system's), on the window's thread: a screen
// locked to the refresh that went into the window since is put back over what the paint copied
// (refresh.cpp).
void ReapplyComposedScreen(HWND window);

}  // namespace plat::win32
