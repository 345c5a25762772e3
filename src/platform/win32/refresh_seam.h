// The system calls behind the Windows program's screens locked to the refresh, as a table: the
// program fills it from the system (GetProcAddress), a test from a simulated display, so that the
// same code runs in both. A seam inside the Windows backend, not part of the program's interface:
// only refresh.cpp and its test include it, and nothing of it is declared in platform.h.
#pragma once

#include <windows.h>

#include <dwmapi.h>

namespace plat::win32 {

// gdi32's kernel display calls (D3DKMT*); MinGW-w64 ships no declarations for them.
using KernelHandle = UINT;
struct KernelOpenAdapter {
    HDC hdc;
    KernelHandle adapter;
    LUID adapterLuid;
    UINT sourceId;  // the adapter's output that shows the DC
};
struct KernelWaitVblank {
    KernelHandle adapter;
    KernelHandle device;  // none
    UINT sourceId;
};
struct KernelCloseAdapter {
    KernelHandle adapter;
};

struct RefreshCalls {
    // dwmapi.dll
    HRESULT(WINAPI* compositionTiming)(HWND, DWM_TIMING_INFO*) = nullptr;
    HRESULT(WINAPI* flush)() = nullptr;
    // gdi32.dll (NTSTATUS results: 0 is success)
    LONG(APIENTRY* openAdapter)(KernelOpenAdapter*) = nullptr;
    LONG(APIENTRY* waitVblank)(const KernelWaitVblank*) = nullptr;
    LONG(APIENTRY* closeAdapter)(const KernelCloseAdapter*) = nullptr;
    // Puts a screen into the window (BitBlt).
    BOOL(WINAPI* copy)(HDC, int, int, int, int, HDC, int, int, DWORD) = nullptr;
};

// The system's own, found with GetProcAddress: a call the system lacks stays null.
RefreshCalls SystemRefreshCalls();
// The calls the refresh path makes from now on (copied); null goes back to the system's. For a
// simulated display: the program never calls it, and the system's are in place until it is.
void UseRefreshCalls(const RefreshCalls* calls);

}  // namespace plat::win32
