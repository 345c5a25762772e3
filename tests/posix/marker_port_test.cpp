// The Linux program's marker ports: a pseudo-terminal for the serial port (the bytes as a box would
// read them, the line set as the program asks), and the system calls recorded for what needs
// hardware or another user (a parallel port through ppdev, a port another driver holds).
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/marker_seam.h"
#include "support/test_support.h"

namespace {

// A pseudo-terminal: the program opens `path`; the test reads `master`.
struct Pty {
    int master = -1, slave = -1;
    std::string path;
    Pty() {
        char name[128];
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        path = name;
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    std::vector<uint8_t> Read() {
        std::vector<uint8_t> got;
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 100) > 0) {
            uint8_t buffer[256];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }
};

plat::MarkerPortHandle Open(const std::string& name, int32_t baud, plat::MarkerPortFailure* failure,
                            std::string* detail = nullptr) {
    std::string words;
    return plat::OpenMarkerPort(name, baud, failure, detail != nullptr ? detail : &words);
}

bool Write(plat::MarkerPortHandle port, std::vector<uint8_t> bytes) {
    std::string why;
    return plat::WriteMarkerBytes(port, bytes.data(), bytes.size(), &why);
}

TEST(MarkerPortKind, ParallelByPpdevsNameAnyOtherDevicePathSerial) {
    const std::pair<const char*, plat::MarkerPortKind> names[] = {
        {"/dev/parport0", plat::MarkerPortKind::Parallel}, {"/dev/ttyUSB0", plat::MarkerPortKind::Serial},
        {"/dev/pts/3", plat::MarkerPortKind::Serial},      {"COM3", plat::MarkerPortKind::Unknown},
        {"LPT1", plat::MarkerPortKind::Unknown},           {"0x378", plat::MarkerPortKind::Unknown},
        {"ttyUSB0", plat::MarkerPortKind::Unknown},        {"", plat::MarkerPortKind::Unknown}};
    for (const auto& [name, kind] : names) EXPECT_EQ(plat::MarkerPortKindOf(name), kind) << name;
}

// Raw bytes: 10 stays 10 and 13 stays 13 (a terminal's output processing would make them two bytes
// or another one), 0 and 255 pass, and the line is 8N1 at the baud asked for, without flow control.
TEST(SerialMarkerPort, APseudoTerminalGetsEachCodeAsOneRawByte) {
    Pty pty;
    plat::MarkerPortFailure failure;
    plat::MarkerPortHandle port = Open(pty.path, 115200, &failure);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(failure, plat::MarkerPortFailure::None);
    termios line{};
    ASSERT_EQ(tcgetattr(pty.slave, &line), 0);
    EXPECT_EQ(cfgetospeed(&line), B115200);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_TRUE(Write(port, {10, 13, 50}));
    EXPECT_TRUE(Write(port, {0, 255}));
    EXPECT_EQ(pty.Read(), (std::vector<uint8_t>{10, 13, 50, 0, 255}));
    // The program has it alone (root may open it all the same).
    if (geteuid() != 0) {
        EXPECT_LT(open(pty.path.c_str(), O_WRONLY | O_NOCTTY), 0);
    }
    plat::CloseMarkerPort(port);
}

// The box unplugged: its end of the line goes, and the next write fails instead of waiting.
TEST(SerialMarkerPort, AWriteAfterTheOtherEndIsGoneFails) {
    Pty pty;
    plat::MarkerPortFailure failure;
    plat::MarkerPortHandle port = Open(pty.path, 9600, &failure);
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(Write(port, {7}));
    close(pty.slave);
    pty.slave = -1;
    close(pty.master);
    pty.master = -1;
    std::string why;
    const uint8_t code = 8;
    EXPECT_FALSE(plat::WriteMarkerBytes(port, &code, 1, &why));
    EXPECT_FALSE(why.empty());
    plat::CloseMarkerPort(port);
}

TEST(SerialMarkerPort, WhatIsNotASerialPortOrABaudItTakesDoesNotOpen) {
    testing_support::ScratchDirectory scratch;
    testing_support::WriteBytes("file", "x");
    struct Case {
        std::string name;
        int32_t baud;
        plat::MarkerPortFailure why;
    };
    Pty pty;
    const Case cases[] = {{"/dev/rtp-no-such-port", 115200, plat::MarkerPortFailure::Missing},
                          {(scratch.path() / "file").string(), 115200, plat::MarkerPortFailure::NotAPort},
                          {"COM3", 115200, plat::MarkerPortFailure::NotAPort},
                          {pty.path, 12345, plat::MarkerPortFailure::BadBaud},
                          {pty.path, 0, plat::MarkerPortFailure::BadBaud}};
    for (const Case& c : cases) {
        plat::MarkerPortFailure failure;
        std::string detail;
        EXPECT_EQ(Open(c.name, c.baud, &failure, &detail), nullptr) << c.name;
        EXPECT_EQ(failure, c.why) << c.name;
        EXPECT_FALSE(detail.empty()) << c.name;
    }
}

// ---- Recorded system calls ----

struct Call {
    std::string what;
    unsigned long request;
    int value;
};

std::vector<Call> g_calls;
int g_openErrno = 0;      // the open fails with it
unsigned long g_failing = 0;  // this ioctl fails
int g_ioctlErrno = 0;

plat::posix::MarkerCalls Recorder() {
    g_calls.clear();
    plat::posix::MarkerCalls calls;
    calls.open = [](const char* path, int flags) {
        g_calls.push_back({std::string("open ") + path, 0, flags & O_ACCMODE});
        if (g_openErrno != 0) {
            errno = g_openErrno;
            return -1;
        }
        return 77;
    };
    calls.close = [](int) {
        g_calls.push_back({"close", 0, 0});
        return 0;
    };
    calls.write = [](int, const void*, size_t count) -> ssize_t {
        g_calls.push_back({"write", 0, static_cast<int>(count)});
        return static_cast<ssize_t>(count);
    };
    calls.ioctl = [](int, unsigned long request, void* argument) {
        // PPWDATA takes an unsigned char, PPDATADIR an int.
        const int value = request == PPWDATA    ? *static_cast<unsigned char*>(argument)
                          : request == PPDATADIR ? *static_cast<int*>(argument)
                                                 : 0;
        g_calls.push_back({"ioctl", request, value});
        if (request == g_failing) {
            errno = g_ioctlErrno;
            return -1;
        }
        return 0;
    };
    calls.getAttributes = [](int, termios*) { return 0; };
    calls.setAttributes = [](int, int, const termios*) { return 0; };
    return calls;
}

class RecordedPort : public ::testing::Test {
protected:
    void SetUp() override {
        g_openErrno = 0;
        g_failing = 0;
        const plat::posix::MarkerCalls calls = Recorder();
        plat::posix::UseMarkerCalls(&calls);
    }
    void TearDown() override { plat::posix::UseMarkerCalls(nullptr); }
};

// A parallel port is claimed for this program alone, set to drive its data lines, written one
// PPWDATA per code, and released on close: the lab's first run is not this code's first.
TEST_F(RecordedPort, AParallelPortIsClaimedAloneWrittenByteByByteAndReleased) {
    plat::MarkerPortFailure failure;
    plat::MarkerPortHandle port = Open("/dev/parport0", 115200, &failure);
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(Write(port, {0, 17}));
    plat::CloseMarkerPort(port);
    const std::vector<std::pair<std::string, unsigned long>> expected = {
        {"open /dev/parport0", 0}, {"ioctl", PPEXCL}, {"ioctl", PPCLAIM}, {"ioctl", PPDATADIR},
        {"ioctl", PPWDATA},        {"ioctl", PPWDATA}, {"ioctl", PPRELEASE}, {"close", 0}};
    ASSERT_EQ(g_calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(g_calls[i].what, expected[i].first) << i;
        EXPECT_EQ(g_calls[i].request, expected[i].second) << i;
    }
    EXPECT_EQ(g_calls[0].value, O_RDWR);
    EXPECT_EQ(g_calls[3].value, 0);   // forward: the port drives the lines
    EXPECT_EQ(g_calls[4].value, 0);
    EXPECT_EQ(g_calls[5].value, 17);
}

// Why a port did not open, from what the system said: the message names the likely cause.
TEST_F(RecordedPort, EachRefusalIsToldApart) {
    struct Case {
        const char* name;
        int openErrno;
        unsigned long failing;
        int ioctlErrno;
        plat::MarkerPortFailure why;
    };
    const Case cases[] = {
        {"/dev/parport0", ENOENT, 0, 0, plat::MarkerPortFailure::Missing},
        {"/dev/parport0", ENXIO, 0, 0, plat::MarkerPortFailure::Missing},  // no port behind the device file
        {"/dev/parport0", EACCES, 0, 0, plat::MarkerPortFailure::NoPermission},  // not in the lp group
        {"/dev/parport0", 0, PPCLAIM, ENXIO, plat::MarkerPortFailure::Busy},  // lp holds it
        {"/dev/parport0", 0, PPEXCL, ENOTTY, plat::MarkerPortFailure::NotAPort},
        {"/dev/ttyUSB0", EACCES, 0, 0, plat::MarkerPortFailure::NoPermission},  // not in dialout
        {"/dev/ttyUSB0", EBUSY, 0, 0, plat::MarkerPortFailure::Busy},
        {"/dev/ttyUSB0", ENODEV, 0, 0, plat::MarkerPortFailure::Missing},
        {"/dev/ttyUSB0", EIO, 0, 0, plat::MarkerPortFailure::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.openErrno) + " " + std::to_string(c.failing));
        g_openErrno = c.openErrno;
        g_failing = c.failing;
        g_ioctlErrno = c.ioctlErrno;
        g_calls.clear();
        plat::MarkerPortFailure failure;
        std::string detail;
        EXPECT_EQ(Open(c.name, 115200, &failure, &detail), nullptr);
        EXPECT_EQ(failure, c.why);
        EXPECT_FALSE(detail.empty());
        // A descriptor that was opened is closed again.
        const bool opened = c.openErrno == 0;
        EXPECT_EQ(!g_calls.empty() && g_calls.back().what == "close", opened);
    }
}

TEST_F(RecordedPort, AParallelWriteThatFailsSaysSo) {
    plat::MarkerPortFailure failure;
    plat::MarkerPortHandle port = Open("/dev/parport0", 115200, &failure);
    ASSERT_NE(port, nullptr);
    g_failing = PPWDATA;
    g_ioctlErrno = ENODEV;
    std::string why;
    const uint8_t code = 3;
    EXPECT_FALSE(plat::WriteMarkerBytes(port, &code, 1, &why));
    EXPECT_FALSE(why.empty());
    plat::CloseMarkerPort(port);
}

}  // namespace
