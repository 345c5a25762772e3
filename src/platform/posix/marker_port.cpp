// Marker ports on Linux: event codes for a recording system as raw bytes on a serial port or on the
// data lines of a parallel port.
//
// Supported:
//  [X] Serial ports (/dev/ttyUSB0, /dev/ttyACM0, /dev/ttyS0, a pseudo-terminal): termios raw 8N1 at
//      markerBaud, no flow control, nothing translated (code 10 is one byte 10); opened for this
//      program alone (TIOCEXCL); writes that never wait (O_NONBLOCK): a device that takes no more
//      bytes counts as failed.
//  [X] Parallel ports through ppdev (/dev/parportN): exclusive claim (PPEXCL, PPCLAIM), each code
//      one PPWDATA; released on close.
//  [X] Why a port did not open, from errno: missing, no permission (dialout, lp), held by another
//      program or by the lp driver, a baud rate the port refuses.
//  [X] Every system call through a table (marker_seam.h), which the tests fill with a recorder.
// Not supported:
//  [ ] Parallel ports by I/O address (0x378): Linux gives user programs the port through ppdev.
//  [ ] Knowing when a serial byte has left the wire: a write hands it to the driver.
#include "platform/posix/marker_seam.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/platform.h"

namespace plat {

struct MarkerPort {
    int fd;
    MarkerPortKind kind;
};

namespace {

posix::MarkerCalls& Calls() {
    static posix::MarkerCalls calls = posix::SystemMarkerCalls();
    return calls;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string SystemWords(int error) { return std::strerror(error); }

// Why an open or claim failed, from its errno.
MarkerPortFailure FailureOf(int error) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return MarkerPortFailure::Missing;
        case EACCES:
        case EPERM:
            return MarkerPortFailure::NoPermission;
        case EBUSY:
            return MarkerPortFailure::Busy;
        default:
            return MarkerPortFailure::Failed;
    }
}

// The termios speed of a baud rate; B0 for one the system has no constant for.
speed_t SpeedOf(int32_t baud) {
    static const struct {
        int32_t baud;
        speed_t speed;
    } kSpeeds[] = {{1200, B1200},       {2400, B2400},       {4800, B4800},       {9600, B9600},
                   {19200, B19200},     {38400, B38400},     {57600, B57600},     {115200, B115200},
                   {230400, B230400},   {460800, B460800},   {500000, B500000},   {576000, B576000},
                   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
                   {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
                   {4000000, B4000000}};
    for (const auto& entry : kSpeeds) {
        if (entry.baud == baud) return entry.speed;
    }
    return B0;
}

MarkerPortHandle Fail(MarkerPortFailure why, const std::string& words, int fd, MarkerPortFailure* failure,
                      std::string* detail) {
    if (fd >= 0) Calls().close(fd);
    *failure = why;
    *detail = words;
    return nullptr;
}

MarkerPortHandle OpenSerial(const std::string& name, int32_t baud, MarkerPortFailure* failure, std::string* detail) {
    const speed_t speed = SpeedOf(baud);
    if (speed == B0) {
        return Fail(MarkerPortFailure::BadBaud, "no serial port runs at " + std::to_string(baud) + " baud", -1,
                    failure, detail);
    }
    int fd;
    do {
        fd = Calls().open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        return Fail(FailureOf(error), SystemWords(error), -1, failure, detail);
    }
    termios attributes{};
    if (Calls().getAttributes(fd, &attributes) != 0) {
        const int error = errno;
        return Fail(error == ENOTTY ? MarkerPortFailure::NotAPort : MarkerPortFailure::Failed, SystemWords(error), fd,
                    failure, detail);
    }
    // No other program opens it while the run has it (root excepted).
    if (Calls().ioctl(fd, TIOCEXCL, nullptr) != 0) {
        const int error = errno;
        return Fail(MarkerPortFailure::Failed, SystemWords(error), fd, failure, detail);
    }
    cfmakeraw(&attributes);
    attributes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    attributes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    attributes.c_cflag |= CS8 | CLOCAL;
    cfsetispeed(&attributes, speed);
    cfsetospeed(&attributes, speed);
    if (Calls().setAttributes(fd, TCSANOW, &attributes) != 0) {
        const int error = errno;
        return Fail(error == EINVAL ? MarkerPortFailure::BadBaud : MarkerPortFailure::Failed, SystemWords(error), fd,
                    failure, detail);
    }
    // Some drivers take a speed they cannot run at without a word: read back what holds now.
    termios applied{};
    if (Calls().getAttributes(fd, &applied) != 0 || cfgetospeed(&applied) != speed) {
        return Fail(MarkerPortFailure::BadBaud, "the port does not run at " + std::to_string(baud) + " baud", fd,
                    failure, detail);
    }
    return new MarkerPort{fd, MarkerPortKind::Serial};
}

MarkerPortHandle OpenParallel(const std::string& name, MarkerPortFailure* failure, std::string* detail) {
    int fd;
    do {
        fd = Calls().open(name.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int error = errno;
        // The device file stands, but no port is behind it (ppdev has no parallel port to give).
        return Fail(FailureOf(error), SystemWords(error), -1, failure, detail);
    }
    // Exclusive: no other driver (lp) or program writes the lines while the run has them. ppdev
    // refuses the claim with ENXIO when another driver holds the port.
    if (Calls().ioctl(fd, PPEXCL, nullptr) != 0) {
        const int error = errno;
        return Fail(error == ENOTTY ? MarkerPortFailure::NotAPort : MarkerPortFailure::Failed, SystemWords(error), fd,
                    failure, detail);
    }
    if (Calls().ioctl(fd, PPCLAIM, nullptr) != 0) {
        const int error = errno;
        return Fail(error == ENXIO || error == EBUSY ? MarkerPortFailure::Busy : MarkerPortFailure::Failed,
                    SystemWords(error), fd, failure, detail);
    }
    // Data lines driven by the port (a bidirectional port may be set to read); a plain port has
    // only this direction and may refuse the call.
    int forward = 0;
    Calls().ioctl(fd, PPDATADIR, &forward);
    return new MarkerPort{fd, MarkerPortKind::Parallel};
}

}  // namespace

posix::MarkerCalls posix::SystemMarkerCalls() {
    MarkerCalls calls;
    calls.open = [](const char* path, int flags) { return ::open(path, flags); };
    calls.close = ::close;
    calls.write = ::write;
    calls.ioctl = [](int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); };
    calls.getAttributes = ::tcgetattr;
    calls.setAttributes = ::tcsetattr;
    return calls;
}

void posix::UseMarkerCalls(const MarkerCalls* calls) { Calls() = calls != nullptr ? *calls : SystemMarkerCalls(); }

MarkerPortKind MarkerPortKindOf(const std::string& name) {
    if (StartsWith(name, "/dev/parport")) return MarkerPortKind::Parallel;
    if (StartsWith(name, "/")) return MarkerPortKind::Serial;
    return MarkerPortKind::Unknown;
}

MarkerPortHandle OpenMarkerPort(const std::string& name, int32_t baud, MarkerPortFailure* failure, std::string* detail) {
    *failure = MarkerPortFailure::None;
    detail->clear();
    switch (MarkerPortKindOf(name)) {
        case MarkerPortKind::Serial: return OpenSerial(name, baud, failure, detail);
        case MarkerPortKind::Parallel: return OpenParallel(name, failure, detail);
        case MarkerPortKind::Unknown: break;
    }
    return Fail(MarkerPortFailure::NotAPort, "a port on Linux is a device path such as /dev/ttyUSB0 or /dev/parport0", -1,
                failure, detail);
}

bool WriteMarkerBytes(MarkerPortHandle port, const uint8_t* bytes, size_t count, std::string* detail) {
    if (port == nullptr) return false;
    if (port->kind == MarkerPortKind::Parallel) {
        for (size_t i = 0; i < count; ++i) {
            unsigned char value = bytes[i];
            if (Calls().ioctl(port->fd, PPWDATA, &value) != 0) {
                *detail = SystemWords(errno);
                return false;
            }
        }
        return true;
    }
    size_t done = 0;
    while (done < count) {
        const ssize_t written = Calls().write(port->fd, bytes + done, count - done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            *detail = "the port takes no more bytes (the device does not read them)";
            return false;
        }
        if (written <= 0) {
            *detail = written < 0 ? SystemWords(errno) : "the port took no byte";
            return false;
        }
        done += static_cast<size_t>(written);
    }
    return true;
}

void CloseMarkerPort(MarkerPortHandle port) {
    if (port == nullptr) return;
    if (port->kind == MarkerPortKind::Parallel) Calls().ioctl(port->fd, PPRELEASE, nullptr);
    Calls().close(port->fd);
    delete port;
}

}  // namespace plat
