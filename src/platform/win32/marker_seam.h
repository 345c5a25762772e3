// The system calls behind the Windows program's marker ports, as a table: the program fills it
// from the system, a test from a recorder, so that the serial port's set-up and the parallel port's
// library run without the hardware.
#pragma once

#include <windows.h>

namespace plat::win32 {

// The inpout library's calls (inpoutx64.dll, or inpout32.dll built for 64 bits).
using InpOutWrite = void(WINAPI*)(short address, short value);  // Out32
using InpOutDriverOpen = BOOL(WINAPI*)();                      // IsInpOutDriverOpen
using InpOutWriteUchar = void(WINAPI*)(USHORT address, UCHAR value);  // DlPortWritePortUchar

struct MarkerCalls {
    HANDLE(WINAPI* createFile)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) = nullptr;
    BOOL(WINAPI* getCommState)(HANDLE, LPDCB) = nullptr;
    BOOL(WINAPI* setCommState)(HANDLE, LPDCB) = nullptr;
    BOOL(WINAPI* setCommTimeouts)(HANDLE, LPCOMMTIMEOUTS) = nullptr;
    BOOL(WINAPI* writeFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = nullptr;
    BOOL(WINAPI* closeHandle)(HANDLE) = nullptr;
    HMODULE(WINAPI* loadLibrary)(LPCSTR) = nullptr;
    FARPROC(WINAPI* findCall)(HMODULE, LPCSTR) = nullptr;  // GetProcAddress
    BOOL(WINAPI* freeLibrary)(HMODULE) = nullptr;
};

// The system's own.
MarkerCalls SystemMarkerCalls();
// The calls the marker ports make from now on (copied); null goes back to the system's. Tests only.
void UseMarkerCalls(const MarkerCalls* calls);

}  // namespace plat::win32
