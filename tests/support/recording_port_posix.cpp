// The recording marker port on Linux: the table of marker_seam.h filled with the recorder.
#include <errno.h>
#include <termios.h>

#include <mutex>

#include "platform/posix/marker_seam.h"
#include "support/recording_port_seam.h"

namespace fake::recorder {

namespace {

constexpr int kFd = 4242;
std::mutex g_mutex;
termios g_attributes{};  // what the program set, read back as a driver would

}  // namespace

const char* Name() { return "/dev/rtp-recorded-port"; }

void Install() {
    plat::posix::MarkerCalls calls;
    calls.open = [](const char* path, int) {
        if (Open(path)) return kFd;
        errno = ENOENT;
        return -1;
    };
    calls.close = [](int) {
        Close();
        return 0;
    };
    calls.write = [](int, const void* bytes, size_t count) -> ssize_t {
        if (Write(bytes, count)) return static_cast<ssize_t>(count);
        errno = EIO;
        return -1;
    };
    calls.ioctl = [](int, unsigned long, void*) { return 0; };
    calls.getAttributes = [](int, termios* out) {
        std::lock_guard lock(g_mutex);
        *out = g_attributes;
        return 0;
    };
    calls.setAttributes = [](int, int, const termios* in) {
        std::lock_guard lock(g_mutex);
        g_attributes = *in;
        return 0;
    };
    plat::posix::UseMarkerCalls(&calls);
}

void Uninstall() { plat::posix::UseMarkerCalls(nullptr); }

}  // namespace fake::recorder
