// The system calls behind the Linux program's marker ports, as a table: the program fills it from
// the C library, a test from a recorder, so that the parallel port's code runs without the hardware.
#pragma once

#include <sys/types.h>
#include <termios.h>

namespace plat::posix {

struct MarkerCalls {
    int (*open)(const char* path, int flags) = nullptr;
    int (*close)(int fd) = nullptr;
    ssize_t (*write)(int fd, const void* bytes, size_t count) = nullptr;
    int (*ioctl)(int fd, unsigned long request, void* argument) = nullptr;
    int (*getAttributes)(int fd, termios* attributes) = nullptr;              // tcgetattr
    int (*setAttributes)(int fd, int when, const termios* attributes) = nullptr;  // tcsetattr
};

// The C library's.
MarkerCalls SystemMarkerCalls();
// The calls the marker ports make from now on (copied); null goes back to the system's. Tests only.
void UseMarkerCalls(const MarkerCalls* calls);

}  // namespace plat::posix
