// The recording marker port on Windows: the table of marker_seam.h filled with the recorder.
#include <windows.h>

#include <string>

#include "platform/win32/marker_seam.h"
#include "support/recording_port_seam.h"

namespace fake::recorder {

namespace {

// A made-up handle handed to the program; the replaced calls ignore their handle, so it only has
// to differ from INVALID_HANDLE_VALUE.
HANDLE const kPort = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x4242));

HANDLE WINAPI CreatePort(LPCSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    // The program opens COMn as \\.\COMn.
    if (std::string(path) == std::string("\\\\.\\") + Name() && Open(Name())) return kPort;
    // Reached for any other path, for example "\\.\COM6" or a bare "COM5", and whenever the
    // recorder is set not to open.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

// Serves both getting and setting the port's state; no DCB is kept, so a get leaves the caller's
// structure as it was.
BOOL WINAPI PortState(HANDLE, LPDCB) { return TRUE; }
BOOL WINAPI PortTimeouts(HANDLE, LPCOMMTIMEOUTS) { return TRUE; }

BOOL WINAPI WritePort(HANDLE, LPCVOID bytes, DWORD count, LPDWORD written, LPOVERLAPPED) {
    if (Write(bytes, count)) {
        *written = count;
        return TRUE;
    }
    *written = 0;
    // A failed write reports zero bytes written as well as an error, as the system's would.
    SetLastError(ERROR_NOT_READY);
    return FALSE;
}

BOOL WINAPI ClosePort(HANDLE) {
    Close();
    return TRUE;
}

}  // namespace

const char* Name() { return "COM5"; }

void Install() {
    // Starts from the system's table, so calls not replaced below still reach the real system.
    plat::win32::MarkerCalls calls = plat::win32::SystemMarkerCalls();
    calls.createFile = &CreatePort;
    calls.getCommState = &PortState;
    calls.setCommState = &PortState;
    calls.setCommTimeouts = &PortTimeouts;
    calls.writeFile = &WritePort;
    calls.closeHandle = &ClosePort;
    plat::win32::UseMarkerCalls(&calls);
}

void Uninstall() { plat::win32::UseMarkerCalls(nullptr); }

}  // namespace fake::recorder
