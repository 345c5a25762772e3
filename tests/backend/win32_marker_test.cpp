// The Windows program's marker ports with the system's calls recorded (the table of marker_seam.h):
// how a COM port is opened and set, which library a parallel port loads and what it writes, and
// every refusal told apart, without the hardware.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/marker_seam.h"

namespace {

// Each test's fixture owns one Recorded, and the calls installed in SetUp write into it and read
// their failures from it. share starts at 99, not 0, so the check for a share mode of 0 proves
// that CreateFile was given 0.
struct Recorded {
    std::vector<std::string> calls;
    std::string path;
    DWORD access = 0, share = 99, disposition = 0;
    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    DWORD createError = 0;     // CreateFile fails with it
    DWORD setStateError = 0;   // SetCommState fails with it
    DWORD writeShort = 0;      // WriteFile takes this many bytes fewer
    std::vector<std::string> libraries;  // what LoadLibrary was asked for
    // With haveLibrary false, Load returns nullptr for every name. haveOut32 and haveDriverCall
    // make Find refuse those two names, and driverRuns is what DriverOpen answers.
    bool haveLibrary = true, haveOut32 = true, driverRuns = true, haveDriverCall = true;
    std::vector<std::pair<int, int>> out;  // Out32's address and value
};

// The WINAPI functions take no user pointer, so they reach the test's record through this; they
// may run only between a fixture's SetUp and TearDown.
Recorded* g_r = nullptr;
// Create returns this handle on success and Close compares against it, so closing any other handle
// is recorded as "CloseHandle ?" and fails the call-list checks.
HANDLE const kPort = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x5151));
HMODULE const kLibrary = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x6161));

// Arguments are recorded before the outcome is chosen, so a refused open can still be inspected.
// The error set with SetLastError is what the code under test reads back to pick the failure kind.
HANDLE WINAPI Create(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE) {
    g_r->calls.push_back("CreateFile");
    g_r->path = path;
    g_r->access = access;
    g_r->share = share;
    g_r->disposition = disposition;
    if (g_r->createError != 0) {
        SetLastError(g_r->createError);
        return INVALID_HANDLE_VALUE;
    }
    return kPort;
}
// Baud 9600, even parity and flow control are left here on purpose, so the 8N1 test proves that
// each one is overwritten rather than kept from GetCommState.
BOOL WINAPI GetState(HANDLE, LPDCB dcb) {
    g_r->calls.push_back("GetCommState");
    dcb->BaudRate = 9600;
    dcb->fOutxCtsFlow = TRUE;  // what a driver may have left: must be undone
    dcb->fOutX = TRUE;
    dcb->Parity = EVENPARITY;
    return TRUE;
}
// The DCB is copied before a possible failure, so the settings asked for are visible even when the
// baud is refused.
BOOL WINAPI SetState(HANDLE, LPDCB dcb) {
    g_r->calls.push_back("SetCommState");
    g_r->dcb = *dcb;
    if (g_r->setStateError != 0) {
        SetLastError(g_r->setStateError);
        return FALSE;
    }
    return TRUE;
}
BOOL WINAPI SetTimeouts(HANDLE, LPCOMMTIMEOUTS timeouts) {
    g_r->calls.push_back("SetCommTimeouts");
    g_r->timeouts = *timeouts;
    return TRUE;
}
// The byte count goes into the recorded name ("WriteFile 2"). The written count is count minus
// writeShort: 2 bytes with writeShort 1 reports 1, which the code under test turns into "took 1 of
// 2".
BOOL WINAPI Write(HANDLE, LPCVOID, DWORD count, LPDWORD written, LPOVERLAPPED) {
    g_r->calls.push_back("WriteFile " + std::to_string(count));
    *written = count - g_r->writeShort;
    return TRUE;
}
BOOL WINAPI Close(HANDLE handle) {
    g_r->calls.push_back(handle == kPort ? "CloseHandle" : "CloseHandle ?");
    return TRUE;
}
// Only "inpoutx64.dll" loads, and only while haveLibrary is set. A fallback to any other name is
// recorded but always gets nullptr.
HMODULE WINAPI Load(LPCSTR name) {
    g_r->libraries.push_back(name);
    return g_r->haveLibrary && std::string(name) == "inpoutx64.dll" ? kLibrary : nullptr;
}
// The address is masked to 16 bits. 0xD010 passed as a signed short is negative (-12272), and the
// mask records it as 0xD010 (53264), the value the parallel test compares with.
void WINAPI Out32(short address, short value) { g_r->out.emplace_back(address & 0xFFFF, value); }
BOOL WINAPI DriverOpen() { return g_r->driverRuns; }
// Only "Out32" and "IsInpOutDriverOpen" resolve, each behind its flag; any other name gets
// nullptr.
FARPROC WINAPI Find(HMODULE, LPCSTR name) {
    const std::string call = name;
    // Through a plain function pointer, as GetProcAddress's callers cast back.
    if (call == "Out32" && g_r->haveOut32) return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&Out32));
    if (call == "IsInpOutDriverOpen" && g_r->haveDriverCall) {
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&DriverOpen));
    }
    return nullptr;
}
BOOL WINAPI Free(HMODULE) {
    g_r->calls.push_back("FreeLibrary");
    return TRUE;
}

class Win32MarkerPort : public ::testing::Test {
protected:
    Recorded r;
    // g_r is set before the table is installed, so no recorded call can run without a record.
    void SetUp() override {
        g_r = &r;
        plat::win32::MarkerCalls calls;
        calls.createFile = &Create;
        calls.getCommState = &GetState;
        calls.setCommState = &SetState;
        calls.setCommTimeouts = &SetTimeouts;
        calls.writeFile = &Write;
        calls.closeHandle = &Close;
        calls.loadLibrary = &Load;
        calls.findCall = &Find;
        calls.freeLibrary = &Free;
        plat::win32::UseMarkerCalls(&calls);
    }
    // Undone in reverse order: the table first, so nothing reaches g_r once it is null.
    void TearDown() override {
        plat::win32::UseMarkerCalls(nullptr);
        g_r = nullptr;
    }
    // On top of OpenMarkerPort, every refusal must come with a non-empty detail text.
    plat::MarkerPortHandle Open(const std::string& name, int32_t baud, plat::MarkerPortFailure* failure) {
        std::string detail;
        plat::MarkerPortHandle port = plat::OpenMarkerPort(name, baud, failure, &detail);
        if (port == nullptr) {
            EXPECT_FALSE(detail.empty()) << name;
        }
        return port;
    }
};

// Serial: COM1 to COM255, in any case, with or without the "\\.\" prefix. Parallel: LPT1 to LPT3,
// or a hex address from 0x1 to 0xFFFF. Everything else is Unknown, including number 0, a bare
// prefix and trailing characters.
TEST(Win32MarkerPortKind, ComPortsAreSerialLptAndAddressesParallel) {
    const std::pair<const char*, plat::MarkerPortKind> names[] = {
        {"COM3", plat::MarkerPortKind::Serial},      {"com12", plat::MarkerPortKind::Serial},
        {"\\\\.\\COM255", plat::MarkerPortKind::Serial}, {"LPT1", plat::MarkerPortKind::Parallel},
        {"lpt3", plat::MarkerPortKind::Parallel},    {"0x378", plat::MarkerPortKind::Parallel},
        {"0XD010", plat::MarkerPortKind::Parallel},  {"COM0", plat::MarkerPortKind::Unknown},
        {"COM256", plat::MarkerPortKind::Unknown},   {"COM", plat::MarkerPortKind::Unknown},
        {"COM3x", plat::MarkerPortKind::Unknown},    {"LPT4", plat::MarkerPortKind::Unknown},
        {"0x", plat::MarkerPortKind::Unknown},       {"0x10000", plat::MarkerPortKind::Unknown},
        {"0x0", plat::MarkerPortKind::Unknown},      {"/dev/ttyUSB0", plat::MarkerPortKind::Unknown}};
    for (const auto& [name, kind] : names) EXPECT_EQ(plat::MarkerPortKindOf(name), kind) << name;
}

// A COM port for this program alone, at the baud asked for, 8N1, binary, with no flow control of any
// kind (what the driver had is undone), and writes that never wait more than 50 ms.
TEST_F(Win32MarkerPort, AComPortIsOpenedAloneAndSetRaw8N1) {
    plat::MarkerPortFailure failure;
    plat::MarkerPortHandle port = Open("com7", 115200, &failure);
    ASSERT_NE(port, nullptr);
    // "com7" reaches CreateFile upper-cased and with the device prefix.
    EXPECT_EQ(r.path, "\\\\.\\COM7");
    EXPECT_EQ(r.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
    // A share mode of 0 keeps every other program off the port while it is open.
    EXPECT_EQ(r.share, 0u);
    EXPECT_EQ(r.disposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(r.dcb.BaudRate, 115200u);
    EXPECT_EQ(r.dcb.ByteSize, 8);
    EXPECT_EQ(r.dcb.Parity, NOPARITY);
    EXPECT_EQ(r.dcb.StopBits, ONESTOPBIT);
    EXPECT_TRUE(r.dcb.fBinary);
    EXPECT_FALSE(r.dcb.fOutxCtsFlow || r.dcb.fOutxDsrFlow || r.dcb.fOutX || r.dcb.fInX);
    EXPECT_EQ(r.timeouts.WriteTotalTimeoutConstant, 50u);
    const uint8_t bytes[] = {0, 10};
    std::string why;
    EXPECT_TRUE(plat::WriteMarkerBytes(port, bytes, 2, &why));
    r.writeShort = 1;  // the port does not take them all: a device that does not read
    EXPECT_FALSE(plat::WriteMarkerBytes(port, bytes, 2, &why));
    EXPECT_NE(why.find("took 1 of 2"), std::string::npos) << why;
    plat::CloseMarkerPort(port);
    // GetCommState comes before SetCommState, so the settings start from the driver's DCB; the
    // timeouts follow. After the short write the handle is still closed exactly once, by
    // CloseMarkerPort.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"CreateFile", "GetCommState", "SetCommState", "SetCommTimeouts",
                                                 "WriteFile 2", "WriteFile 2", "CloseHandle"}));
}

TEST_F(Win32MarkerPort, EachRefusalOfAComPortIsToldApart) {
    struct Case {
        DWORD createError, setStateError;
        int32_t baud;
        plat::MarkerPortFailure why;
    };
    // From CreateFile, file not found is Missing, access denied and sharing violation are Busy,
    // and anything else is Failed. From SetCommState, invalid parameter is BadBaud. Baud 0 is
    // BadBaud even though every call succeeds, and the close check shows the port was opened
    // first.
    const Case cases[] = {{ERROR_FILE_NOT_FOUND, 0, 115200, plat::MarkerPortFailure::Missing},
                          {ERROR_ACCESS_DENIED, 0, 115200, plat::MarkerPortFailure::Busy},  // another program has it
                          {ERROR_SHARING_VIOLATION, 0, 115200, plat::MarkerPortFailure::Busy},
                          {ERROR_GEN_FAILURE, 0, 115200, plat::MarkerPortFailure::Failed},
                          {0, ERROR_INVALID_PARAMETER, 12345, plat::MarkerPortFailure::BadBaud},
                          {0, 0, 0, plat::MarkerPortFailure::BadBaud},
                          {0, ERROR_GEN_FAILURE, 115200, plat::MarkerPortFailure::Failed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.createError) + " " + std::to_string(c.setStateError));
        // The error fields persist between cases, so each case sets both. The call list is cleared
        // so the close check sees this case only.
        r.calls.clear();
        r.createError = c.createError;
        r.setStateError = c.setStateError;
        plat::MarkerPortFailure failure;
        EXPECT_EQ(Open("COM3", c.baud, &failure), nullptr);
        EXPECT_EQ(failure, c.why);
        // An opened handle is closed again.
        EXPECT_EQ(!r.calls.empty() && r.calls.back() == "CloseHandle", c.createError == 0);
    }
}

// LPT1 is 0x378; each code one Out32 at the port's address; the library is let go on close.
TEST_F(Win32MarkerPort, AParallelPortWritesEachCodeThroughTheInpoutLibrary) {
    // LPT1 to LPT3 map to their fixed addresses; a hex name is used as the address itself.
    const std::pair<const char*, int> ports[] = {{"LPT1", 0x378}, {"LPT2", 0x278}, {"LPT3", 0x3BC}, {"0xD010", 0xD010}};
    for (const auto& [name, address] : ports) {
        // Only the writes are cleared per port; libraries keeps the first open's request at the
        // front.
        r.out.clear();
        plat::MarkerPortFailure failure;
        plat::MarkerPortHandle port = Open(name, 115200, &failure);
        ASSERT_NE(port, nullptr) << name;
        const uint8_t bytes[] = {0, 200};
        std::string why;
        EXPECT_TRUE(plat::WriteMarkerBytes(port, bytes, 2, &why));
        // One Out32 per byte, in order, with the byte value unchanged.
        EXPECT_EQ(r.out, (std::vector<std::pair<int, int>>{{address, 0}, {address, 200}})) << name;
        plat::CloseMarkerPort(port);
    }
    EXPECT_EQ(r.libraries.front(), "inpoutx64.dll");
}

TEST_F(Win32MarkerPort, AMissingLibraryOrDriverIsSaidAsSuch) {
    struct Case {
        bool library, out32, driverRuns;
        plat::MarkerPortFailure why;
    };
    // No library at all gives NoLibrary after both names are tried. A library without Out32 also
    // gives NoLibrary, and a stopped driver gives NoDriver; in both of these the loaded library is
    // freed.
    for (const Case& c : {Case{false, true, true, plat::MarkerPortFailure::NoLibrary},
                          Case{true, false, true, plat::MarkerPortFailure::NoLibrary},
                          Case{true, true, false, plat::MarkerPortFailure::NoDriver}}) {
        // The flags persist between cases, so each case sets all three.
        r.libraries.clear();
        r.calls.clear();
        r.haveLibrary = c.library;
        r.haveOut32 = c.out32;
        r.driverRuns = c.driverRuns;
        plat::MarkerPortFailure failure;
        EXPECT_EQ(Open("LPT1", 115200, &failure), nullptr);
        EXPECT_EQ(failure, c.why);
        if (!c.library) {
            EXPECT_EQ(r.libraries, (std::vector<std::string>{"inpoutx64.dll", "inpout32.dll"}));
        } else {
            EXPECT_EQ(r.calls, (std::vector<std::string>{"FreeLibrary"}));  // not kept when it cannot serve
        }
    }
}

}  // namespace
