/* Benchmark shim (LD_PRELOAD): every fsync and fdatasync of the process takes RTP_SLOW_FSYNC_MS
 * longer (default 100 ms), as on a slow USB stick, and is noted in RTP_SLOW_FSYNC_LOG when given (the
 * process's name, the call, the descriptor, the delay), so that the benchmark can show the disk was
 * slow. Linux only; Wine's flushes come down to the same calls, made by the Wine server. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void slow_down(const char *what, int fd) {
    const char *ms = getenv("RTP_SLOW_FSYNC_MS");
    const long delay = ms != NULL ? atol(ms) : 100;
    struct timespec pause = {delay / 1000, (delay % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
    const char *log = getenv("RTP_SLOW_FSYNC_LOG");
    if (log != NULL && log[0] != '\0') {
        char name[32] = "";
        const int comm = open("/proc/self/comm", O_RDONLY | O_CLOEXEC);
        if (comm >= 0) {
            const ssize_t got = read(comm, name, sizeof name - 1);
            name[got > 0 ? got - 1 : 0] = '\0';
            close(comm);
        }
        char line[160];
        const int length = snprintf(line, sizeof line, "%s %s %d %ld\n", name, what, fd, delay);
        const int out = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out >= 0) {
            if (write(out, line, (size_t)length) < 0) {
            }
            close(out);
        }
    }
}

int fsync(int fd) {
    static int (*real)(int);
    if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    slow_down("fsync", fd);
    return real(fd);
}

int fdatasync(int fd) {
    static int (*real)(int);
    if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    slow_down("fdatasync", fd);
    return real(fd);
}
