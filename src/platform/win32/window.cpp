// The Windows program's window: the borderless popup over the primary screen and its message loop,
// reporting to the program through the event table it was created with.
//
// Supported:
//  [X] One popup window over the primary screen, on top, cursor hidden, the input method's status
//      window closed while it runs; DPI-aware through the program's embedded manifest
//      (rtpresenter.rc).
//  [X] Start-up inside WM_CREATE; paints (the program's requests as posted messages, the system's
//      own as WM_PAINT, which pushes the whole window), key-downs (repeats included), typed
//      characters (WM_CHAR in the ANSI code page, as code points); Escape, Alt+F4 and every
//      other close request destroy the window and report it once.
//  [X] Each window's record (window_record.h) from its creation until ReleaseMainWindow, in the
//      process's list of its windows: the one process-wide table of the backend (with the system
//      calls of refresh.cpp, the console and the priority class, each process-wide by nature).
//  [X] A screen locked to the refresh that a paint covered is put back right after the paint.
// Not supported:
//  [ ] Screens other than the primary one.
//  [ ] Characters outside the ANSI code page (the window is an ANSI one), and text composed with
//      an input method: the program's typing (the participant's id) is ASCII.
#include <windows.h>

#include <imm.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/shown.h"
#include "platform/win32/window_record.h"

namespace plat {
namespace {

constexpr const char* kClassName = "Default Class Name";
constexpr int kSharedResourceId = 32512;  // IDI_APPLICATION and IDC_ARROW

WindowHandle AsPlat(HWND window) { return reinterpret_cast<WindowHandle>(window); }
HWND AsWin(WindowHandle window) { return reinterpret_cast<HWND>(window); }

void SetImeStatusWindow(HWND window, WPARAM command) {
    SendMessageA(ImmGetDefaultIMEWnd(window), WM_IME_CONTROL, command, 0);
}

// The window is an ANSI one, so WM_CHAR brings the ANSI code page's bytes, a double-byte
// character in two messages: the code point once it is whole, 0 before.
uint32_t TypedCodePoint(BYTE& lead, BYTE byte) {
    char bytes[2] = {static_cast<char>(lead != 0 ? lead : byte), static_cast<char>(byte)};
    int count = 1;
    if (lead != 0) {
        count = 2;
        lead = 0;
    } else if (IsDBCSLeadByte(byte)) {
        lead = byte;
        return 0;
    }
    wchar_t wide[2] = {};
    if (MultiByteToWideChar(CP_ACP, 0, bytes, count, wide, 2) != 1) return 0;
    return wide[0];
}

// The windows this process made, each until its release. Searched under g_windowsLock, which is
// taken before any record's own lock and never while one is held.
std::mutex g_windowsLock;
std::vector<win32::WindowRecord*> g_windows;

// Searches the windows for the first whose record `matches` (asked with that record's lock held),
// and returns it still locked.
template <typename Match>
win32::LockedRecord LockFirst(Match matches) {
    const std::lock_guard<std::mutex> list(g_windowsLock);
    for (win32::WindowRecord* record : g_windows) {
        std::unique_lock<std::mutex> held(record->lock);
        if (matches(*record)) return win32::LockedRecord(record, std::move(held));
    }
    return win32::LockedRecord();
}

// The record of a window of ours, from its own messages (the window thread: no lock needed to read
// the pointer, which is set before the first message and outlives the window).
win32::WindowRecord* RecordOf(HWND window) {
    return reinterpret_cast<win32::WindowRecord*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

// One paint reported; a screen locked to the refresh that it copied over goes back.
void Paint(HWND window, const WindowEvents& events) {
    events.paint(events.user);
    win32::ReapplyComposedScreen(window);
}

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        // The record comes with the creation; every later message finds it on the window.
        const auto* creation = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        auto* record = static_cast<win32::WindowRecord*>(creation->lpCreateParams);
        {
            const std::lock_guard<std::mutex> lock(record->lock);
            record->window = window;
        }
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(record));
        return DefWindowProcA(window, message, wParam, lParam);
    }
    win32::WindowRecord* record = RecordOf(window);
    const WindowEvents* events = record != nullptr ? record->events : nullptr;
    if (events == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
        case WM_CREATE:
            if (events->created != nullptr) events->created(events->user, AsPlat(window));
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            win32::ForgetWindow(window);
            SetImeStatusWindow(window, IMC_OPENSTATUSWINDOW);
            if (events->destroyed != nullptr) events->destroyed(events->user);
            return 0;
        case win32::kRepaintMessage:
            if (events->paint != nullptr) Paint(window, *events);
            return 0;
        case WM_PAINT:
            // Only the system asks this way (first showing, uncovered): all of the window goes.
            // Validated first: whatever the system invalidates during the paint comes again.
            if (events->paint == nullptr) break;
            win32::WindowContentsLost(window);
            ValidateRect(window, nullptr);
            Paint(window, *events);
            return 0;
        case WM_DISPLAYCHANGE:
            InvalidateRect(window, nullptr, FALSE);
            break;
        case WM_KEYDOWN:
            if (events->keyDown != nullptr) events->keyDown(events->user, static_cast<uint32_t>(wParam));
            return 0;
        case WM_CHAR: {
            const uint32_t point = TypedCodePoint(record->typedLead, static_cast<BYTE>(wParam));
            if (point >= 0x20 && point != 0x7F && events->textInput != nullptr) events->textInput(events->user, point);
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

bool RegisterMainClass(HINSTANCE instance) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWndProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = static_cast<HICON>(LoadImageA(nullptr, MAKEINTRESOURCEA(kSharedResourceId), IMAGE_ICON, 0, 0,
                                                      LR_SHARED | LR_DEFAULTSIZE));
    windowClass.hCursor = static_cast<HCURSOR>(LoadImageA(nullptr, MAKEINTRESOURCEA(kSharedResourceId),
                                                          IMAGE_CURSOR, 0, 0, LR_SHARED | LR_DEFAULTSIZE));
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = kClassName;
    windowClass.hIconSm = windowClass.hIcon;
    // A window made after an earlier one has ended (the tests' windows) finds the class there.
    return RegisterClassExA(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

win32::LockedRecord win32::LockRecordOfWindow(HWND window) {
    if (window == nullptr) return LockedRecord();
    return LockFirst([&](const WindowRecord& record) { return record.window == window; });
}

win32::LockedRecord win32::LockRecordOfSurface(HDC surface) {
    if (surface == nullptr) return LockedRecord();
    return LockFirst([&](const WindowRecord& record) {
        return std::find(record.surfaces.begin(), record.surfaces.end(), surface) != record.surfaces.end();
    });
}

win32::LockedRecord win32::LockRecordOfBitmap(HBITMAP bitmap) {
    if (bitmap == nullptr) return LockedRecord();
    return LockFirst([&](const WindowRecord& record) { return record.damage.Tracks(bitmap); });
}

bool StartWindowSystem() { return true; }

void StopWindowSystem() {}

WindowHandle CreateMainWindow(const char* title, const WindowEvents* events) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (!RegisterMainClass(instance)) return nullptr;

    HDC screen = GetDC(nullptr);
    const int32_t width = GetDeviceCaps(screen, HORZRES);
    const int32_t height = GetDeviceCaps(screen, VERTRES);
    ReleaseDC(nullptr, screen);

    // Hidden before the window exists, so start-up messages already show without it.
    ShowCursor(FALSE);

    // In the list before the window exists: its creation already runs the program's start-up.
    auto* record = new (std::nothrow) win32::WindowRecord;
    if (record == nullptr) return nullptr;
    record->events = events;
    {
        const std::lock_guard<std::mutex> list(g_windowsLock);
        g_windows.push_back(record);
    }
    HWND window = CreateWindowExA(0, kClassName, title, WS_POPUP, 0, 0, width, height, nullptr, nullptr, instance,
                                  record);
    if (window == nullptr) {
        const std::lock_guard<std::mutex> list(g_windowsLock);
        std::erase(g_windows, record);
        delete record;
        return nullptr;
    }
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetImeStatusWindow(window, IMC_CLOSESTATUSWINDOW);
    return AsPlat(window);
}

void RunEventLoop(WindowHandle window) {
    // The show command of the process is disregarded: the window is always shown plainly.
    ShowWindow(AsWin(window), SW_SHOW);
    UpdateWindow(AsWin(window));
    MSG message;
    for (;;) {
        const BOOL fetched = GetMessageA(&message, nullptr, 0, 0);
        if (fetched == 0 || fetched == -1) break;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// The window was destroyed before its loop ended; its record goes now, when no other thread uses it
// any more, with what it still holds.
void ReleaseMainWindow(WindowHandle window) {
    if (window == nullptr) return;
    StopRefreshTiming(window);
    win32::ForgetWindow(AsWin(window));
    const std::lock_guard<std::mutex> list(g_windowsLock);
    const auto found = std::find_if(g_windows.begin(), g_windows.end(),
                                    [&](const win32::WindowRecord* record) { return record->window == AsWin(window); });
    if (found == g_windows.end()) return;
    delete *found;
    g_windows.erase(found);
}

}  // namespace plat
