// Marker ports on Windows: event codes for a recording system as raw bytes on a COM port or on the
// data lines of a parallel port.
//
// Supported:
//  [X] COM ports (COM1 to COM255, also written \\.\COMn): CreateFile for this program alone,
//      SetCommState at markerBaud, 8 data bits, no parity, 1 stop bit, binary, no flow control;
//      a write the port does not take within 50 ms counts as failed.
//  [X] Parallel ports through an inpout library the lab has installed (inpoutx64.dll, else a
//      64-bit inpout32.dll), loaded at run time: LPT1 0x378, LPT2 0x278, LPT3 0x3BC, or an address
//      in hexadecimal (a PCIe card's, 0xD010); each code one Out32 (or DlPortWritePortUchar). A
//      missing library, or its driver not running, is said as such.
//  [X] Every system call through a table (marker_seam.h), which the tests fill with a recorder.
// Not supported:
//  [ ] Knowing that a parallel port failed: Out32 reports nothing, so a card that is gone is not
//      noticed.
//  [ ] Knowing when a serial byte has left the wire: a write hands it to the driver.
#include "platform/win32/marker_seam.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace plat {

struct MarkerPort {
    MarkerPortKind kind;
    HANDLE serial;  // a COM port's handle
    HMODULE library;  // a parallel port's inpout library
    win32::InpOutWrite out32;
    win32::InpOutWriteUchar writeUchar;
    USHORT address;
};

namespace {

win32::MarkerCalls& Calls() {
    static win32::MarkerCalls calls = win32::SystemMarkerCalls();
    return calls;
}

// A write the port has not taken by then fails; the marker thread never waits longer.
constexpr DWORD kWriteTimeoutMs = 50;

std::string Upper(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The number after `prefix` (1 to `most`), or 0.
unsigned NumberAfter(const std::string& name, const char* prefix, unsigned most) {
    const std::string head = prefix;
    if (name.size() <= head.size() || name.compare(0, head.size(), head) != 0) return 0;
    unsigned value = 0;
    for (size_t i = head.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || value > most) return 0;
        value = value * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return value <= most ? value : 0;
}

// The COM port's number in COMn or \\.\COMn, or 0.
unsigned ComNumber(const std::string& name) {
    const std::string upper = Upper(name);
    const unsigned plain = NumberAfter(upper, "COM", 255);
    return plain != 0 ? plain : NumberAfter(upper, "\\\\.\\COM", 255);
}

// The parallel port's I/O address: LPT1 to LPT3 at their standard addresses, or hexadecimal; 0 for none.
USHORT ParallelAddress(const std::string& name) {
    const std::string upper = Upper(name);
    static const USHORT kLpt[] = {0x378, 0x278, 0x3BC};
    const unsigned lpt = NumberAfter(upper, "LPT", 3);
    if (lpt != 0) return kLpt[lpt - 1];
    if (upper.size() < 3 || upper.size() > 6 || upper.compare(0, 2, "0X") != 0) return 0;
    for (size_t i = 2; i < upper.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(upper[i]))) return 0;
    }
    const unsigned long value = std::strtoul(upper.c_str() + 2, nullptr, 16);
    return value > 0 && value <= 0xFFFF ? static_cast<USHORT>(value) : 0;
}

// The error in plain English where the system has its English texts, else its number alone: the
// words go into the timing log, which is ASCII.
std::string SystemWords(DWORD error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                        reinterpret_cast<char*>(&text), 0, nullptr);
    std::string words = "Windows error " + std::to_string(error);
    std::string english = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!english.empty() && (english.back() == '\n' || english.back() == '\r' || english.back() == ' ' || english.back() == '.'))
        english.pop_back();
    const bool ascii = std::all_of(english.begin(), english.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (!english.empty() && ascii) words += ": " + english;
    return words;
}

MarkerPortHandle Fail(MarkerPortFailure why, const std::string& words, MarkerPortFailure* failure, std::string* detail) {
    *failure = why;
    *detail = words;
    return nullptr;
}

MarkerPortHandle OpenSerial(unsigned number, int32_t baud, MarkerPortFailure* failure, std::string* detail) {
    const std::string path = "\\\\.\\COM" + std::to_string(number);
    // Not shared: no other program writes to the box during the run. Read access too: the port's
    // state is read and set through the handle (Wine refuses GetCommState on a handle only for writing).
    HANDLE port = Calls().createFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        const MarkerPortFailure why = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? MarkerPortFailure::Missing
                                      : error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? MarkerPortFailure::Busy
                                                                                                        : MarkerPortFailure::Failed;
        return Fail(why, SystemWords(error), failure, detail);
    }
    auto failed = [&](MarkerPortFailure why, DWORD error) {
        Calls().closeHandle(port);
        return Fail(why, SystemWords(error), failure, detail);
    };
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!Calls().getCommState(port, &dcb)) return failed(MarkerPortFailure::NotAPort, GetLastError());
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    if (baud <= 0 || !Calls().setCommState(port, &dcb)) {
        const DWORD error = baud <= 0 ? ERROR_INVALID_PARAMETER : GetLastError();
        return failed(error == ERROR_INVALID_PARAMETER ? MarkerPortFailure::BadBaud : MarkerPortFailure::Failed, error);
    }
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutConstant = kWriteTimeoutMs;
    if (!Calls().setCommTimeouts(port, &timeouts)) return failed(MarkerPortFailure::Failed, GetLastError());
    return new MarkerPort{MarkerPortKind::Serial, port, nullptr, nullptr, nullptr, 0};
}

MarkerPortHandle OpenParallel(USHORT address, MarkerPortFailure* failure, std::string* detail) {
    // A 64-bit program loads the library's 64-bit build, which is named either way.
    HMODULE library = nullptr;
    for (const char* name : {"inpoutx64.dll", "inpout32.dll"}) {
        library = Calls().loadLibrary(name);
        if (library != nullptr) break;
    }
    if (library == nullptr) {
        return Fail(MarkerPortFailure::NoLibrary, "neither inpoutx64.dll nor inpout32.dll was found beside the program or on the path",
                    failure, detail);
    }
    auto find = [&](const char* name) { return reinterpret_cast<void (*)()>(Calls().findCall(library, name)); };
    auto out32 = reinterpret_cast<win32::InpOutWrite>(find("Out32"));
    auto writeUchar = reinterpret_cast<win32::InpOutWriteUchar>(find("DlPortWritePortUchar"));
    auto driverOpen = reinterpret_cast<win32::InpOutDriverOpen>(find("IsInpOutDriverOpen"));
    if (out32 == nullptr && writeUchar == nullptr) {
        Calls().freeLibrary(library);
        return Fail(MarkerPortFailure::NoLibrary, "the inpout library has neither Out32 nor DlPortWritePortUchar", failure,
                    detail);
    }
    if (driverOpen != nullptr && !driverOpen()) {
        Calls().freeLibrary(library);
        return Fail(MarkerPortFailure::NoDriver, "the inpout library's driver is not running", failure, detail);
    }
    return new MarkerPort{MarkerPortKind::Parallel, INVALID_HANDLE_VALUE, library, out32, writeUchar, address};
}

}  // namespace

win32::MarkerCalls win32::SystemMarkerCalls() {
    MarkerCalls calls;
    calls.createFile = &CreateFileA;
    calls.getCommState = &GetCommState;
    calls.setCommState = &SetCommState;
    calls.setCommTimeouts = &SetCommTimeouts;
    calls.writeFile = &WriteFile;
    calls.closeHandle = &CloseHandle;
    calls.loadLibrary = &LoadLibraryA;
    calls.findCall = &GetProcAddress;
    calls.freeLibrary = &FreeLibrary;
    return calls;
}

void win32::UseMarkerCalls(const MarkerCalls* calls) { Calls() = calls != nullptr ? *calls : SystemMarkerCalls(); }

MarkerPortKind MarkerPortKindOf(const std::string& name) {
    if (ComNumber(name) != 0) return MarkerPortKind::Serial;
    if (ParallelAddress(name) != 0) return MarkerPortKind::Parallel;
    return MarkerPortKind::Unknown;
}

MarkerPortHandle OpenMarkerPort(const std::string& name, int32_t baud, MarkerPortFailure* failure, std::string* detail) {
    *failure = MarkerPortFailure::None;
    detail->clear();
    if (const unsigned number = ComNumber(name); number != 0) return OpenSerial(number, baud, failure, detail);
    if (const USHORT address = ParallelAddress(name); address != 0) return OpenParallel(address, failure, detail);
    return Fail(MarkerPortFailure::NotAPort, "a port on Windows is COM1 to COM255, LPT1 to LPT3 or an address such as 0x378",
                failure, detail);
}

bool WriteMarkerBytes(MarkerPortHandle port, const uint8_t* bytes, size_t count, std::string* detail) {
    if (port == nullptr) return false;
    if (port->kind == MarkerPortKind::Parallel) {
        for (size_t i = 0; i < count; ++i) {
            if (port->out32 != nullptr) port->out32(static_cast<short>(port->address), static_cast<short>(bytes[i]));
            else port->writeUchar(port->address, bytes[i]);
        }
        return true;
    }
    DWORD written = 0;
    if (!Calls().writeFile(port->serial, bytes, static_cast<DWORD>(count), &written, nullptr)) {
        *detail = SystemWords(GetLastError());
        return false;
    }
    if (written != count) {
        *detail = "the port took " + std::to_string(written) + " of " + std::to_string(count) + " bytes within " +
                  std::to_string(kWriteTimeoutMs) + " ms (the device does not read them)";
        return false;
    }
    return true;
}

void CloseMarkerPort(MarkerPortHandle port) {
    if (port == nullptr) return;
    if (port->serial != INVALID_HANDLE_VALUE && port->serial != nullptr) Calls().closeHandle(port->serial);
    if (port->library != nullptr) Calls().freeLibrary(port->library);
    delete port;
}

}  // namespace plat
