// How late a sleeping thread wakes on this machine, for choosing how the marker thread waits.
//
// The marker thread sleeps between markers and must go out at a time known ahead (a vblank) or as
// soon as another thread says so (a paint's stamp, a key). This measures, for each way of waiting,
// how late the waiting thread runs after its deadline or after the other thread's call:
//
//   timed waits to an absolute deadline (2-20 ms ahead): clock_nanosleep, a futex with an
//   absolute time-out, timerfd + poll, a condition variable's wait_until, each with the default
//   timer slack and with a slack of 1 ns; and a sleep to 300 us before the deadline followed by a
//   spin (with sched_yield) to it, or without yields for the last 200 us (the marker thread's way),
//   which also reports the processor time the spin takes;
//   wake-ups from another thread: a futex, an eventfd read in poll, a condition variable.
// The ways are measured in turn, sample after sample, so that a burst of other work on a shared
// machine falls on all of them alike.
//
// Loads: "idle" (nothing else), "worker" (a thread spinning with sched_yield, as the program's
// worker does during a run) and "busy" (that, and a plain spinning process besides).
// Usage: rtp_bench_marker_wake [--samples N] [--nice N]   (prints one table; root lowers nice)
#include <errno.h>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

timespec ToTimespec(int64_t ns) { return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}; }

int64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout, uint32_t mask) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, mask);
}

struct Figures {
    double median, p90, p99, max, cpuUsPerWait;
};

Figures Summarise(std::vector<int64_t> lateNs, double cpuUsPerWait) {
    std::sort(lateNs.begin(), lateNs.end());
    auto at = [&](double q) { return lateNs[std::min(lateNs.size() - 1, static_cast<size_t>(q * (lateNs.size() - 1) + 0.5))] / 1000.0; };
    return Figures{at(0.5), at(0.9), at(0.99), lateNs.back() / 1000.0, cpuUsPerWait};
}

std::mt19937_64 g_random(20261213);
int64_t NextGapNs() { return std::uniform_int_distribution<int64_t>(2000000, 20000000)(g_random); }

// One timed wait to an absolute deadline on CLOCK_MONOTONIC.
using TimedWait = std::function<void(int64_t deadline)>;

struct TimedMethod {
    const char* name;
    TimedWait wait;
    uint64_t slackNs;  // 0: the default
};

// Every method in turn, sample after sample, so that what else the machine does falls on all alike.
std::vector<Figures> MeasureTimed(const std::vector<TimedMethod>& methods, int samples) {
    std::vector<std::vector<int64_t>> late(methods.size());
    std::vector<int64_t> cpu(methods.size(), 0);
    for (int i = 0; i < samples; ++i) {
        for (size_t m = 0; m < methods.size(); ++m) {
            prctl(PR_SET_TIMERSLACK, methods[m].slackNs);
            const int64_t deadline = NowNs() + NextGapNs();
            const int64_t before = ThreadCpuNs();
            methods[m].wait(deadline);
            const int64_t woke = NowNs();
            cpu[m] += ThreadCpuNs() - before;
            late[m].push_back(woke - deadline);
        }
    }
    prctl(PR_SET_TIMERSLACK, 0);
    std::vector<Figures> out;
    for (size_t m = 0; m < methods.size(); ++m) out.push_back(Summarise(late[m], cpu[m] / 1000.0 / samples));
    return out;
}

void NanosleepUntil(int64_t deadline) {
    const timespec until = ToTimespec(deadline);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void FutexUntil(int64_t deadline) {
    static std::atomic<uint32_t> word{0};
    const timespec until = ToTimespec(deadline);
    while (NowNs() < deadline) Futex(&word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, 0, &until, FUTEX_BITSET_MATCH_ANY);
}

void TimerfdUntil(int64_t deadline) {
    static const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    itimerspec when{};
    when.it_value = ToTimespec(deadline);
    timerfd_settime(fd, TFD_TIMER_ABSTIME, &when, nullptr);
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    uint64_t expirations;
    if (read(fd, &expirations, sizeof expirations) < 0) std::perror("timerfd read");
}

void CondvarUntil(int64_t deadline) {
    static std::mutex mutex;
    static std::condition_variable cv;
    std::unique_lock<std::mutex> lock(mutex);
    const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
    while (cv.wait_until(lock, until) != std::cv_status::timeout) {
    }
}

void SleepThenSpin(int64_t deadline) {
    constexpr int64_t kSpinNs = 300000;
    if (deadline - NowNs() > kSpinNs) NanosleepUntil(deadline - kSpinNs);
    while (NowNs() < deadline) sched_yield();
}

// The marker thread's way: a futex sleep to 300 us before, a spin with yields to 200 us before,
// and a spin without them for the rest.
void SleepThenSpinLast(int64_t deadline) {
    constexpr int64_t kSpinNs = 300000;
    constexpr int64_t kTightNs = 200000;
    if (deadline - NowNs() > kSpinNs) FutexUntil(deadline - kSpinNs);
    for (int64_t now = NowNs(); now < deadline; now = NowNs()) {
        if (deadline - now > kTightNs) sched_yield();
    }
}

// A wake-up from another thread: `arm` readies the waiter's side, `wake` is the other thread's call,
// `wait` blocks until woken.
struct CrossWake {
    std::function<void()> wait;
    std::function<void()> wake;
};

// A waiter thread of each way, woken in turn, sample after sample.
std::vector<Figures> MeasureCross(const std::vector<CrossWake>& ways, int samples) {
    struct Waiter {
        std::atomic<int64_t> sentNs{0};
        std::atomic<int> received{0};
        std::vector<int64_t> late;
        std::thread thread;
    };
    std::atomic<bool> done{false};
    std::vector<Waiter> waiters(ways.size());
    for (size_t w = 0; w < ways.size(); ++w) {
        waiters[w].thread = std::thread([&, w] {
            prctl(PR_SET_TIMERSLACK, 1);
            Waiter& me = waiters[w];
            while (!done.load()) {
                ways[w].wait();
                const int64_t now = NowNs();
                const int64_t sent = me.sentNs.exchange(0);
                if (sent != 0) {
                    me.late.push_back(now - sent);
                    me.received.fetch_add(1);
                }
            }
        });
    }
    for (int i = 0; i < samples; ++i) {
        for (size_t w = 0; w < ways.size(); ++w) {
            NanosleepUntil(NowNs() + NextGapNs());
            waiters[w].sentNs.store(NowNs());
            ways[w].wake();
            const int64_t giveUp = NowNs() + 1000000000;
            while (waiters[w].received.load() <= i && NowNs() < giveUp) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    done.store(true);
    std::vector<Figures> out;
    for (size_t w = 0; w < ways.size(); ++w) {
        ways[w].wake();
        waiters[w].thread.join();
        out.push_back(Summarise(waiters[w].late, 0));
    }
    return out;
}

CrossWake FutexWake() {
    static std::atomic<uint32_t> word{0};
    return CrossWake{[] {
                         while (word.exchange(0) == 0) Futex(&word, FUTEX_WAIT_PRIVATE, 0, nullptr, 0);
                     },
                     [] {
                         word.store(1);
                         Futex(&word, FUTEX_WAKE_PRIVATE, 1, nullptr, 0);
                     }};
}

CrossWake EventfdWake() {
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return CrossWake{[] {
                         pollfd p{fd, POLLIN, 0};
                         while (poll(&p, 1, -1) < 0 && errno == EINTR) {
                         }
                         uint64_t count;
                         if (read(fd, &count, sizeof count) < 0 && errno != EAGAIN) std::perror("eventfd read");
                     },
                     [] {
                         const uint64_t one = 1;
                         if (write(fd, &one, sizeof one) < 0) std::perror("eventfd write");
                     }};
}

CrossWake CondvarWake() {
    static std::mutex mutex;
    static std::condition_variable cv;
    static bool flag = false;
    return CrossWake{[] {
                         std::unique_lock<std::mutex> lock(mutex);
                         cv.wait(lock, [] { return flag; });
                         flag = false;
                     },
                     [] {
                         {
                             std::lock_guard<std::mutex> lock(mutex);
                             flag = true;
                         }
                         cv.notify_one();
                     }};
}

// The loads: the program's worker spinning with sched_yield, and a spinning process.
struct Load {
    std::atomic<bool> stop{false};
    std::thread worker;
    pid_t spinner = -1;
    void Start(bool workerThread, bool spinningProcess) {
        if (workerThread) {
            worker = std::thread([this] {
                while (!stop.load(std::memory_order_relaxed)) sched_yield();
            });
        }
        if (spinningProcess) {
            spinner = fork();
            if (spinner == 0) {
                setpriority(PRIO_PROCESS, 0, 0);
                volatile uint64_t counter = 0;
                for (;;) counter = counter + 1;
            }
        }
    }
    void Stop() {
        stop.store(true);
        if (worker.joinable()) worker.join();
        if (spinner > 0) {
            kill(spinner, SIGKILL);
            waitpid(spinner, nullptr, 0);
        }
    }
};

void Row(const char* load, const char* how, const Figures& f) {
    std::printf("| %s | %s | %.0f | %.0f | %.0f | %.0f | %s |\n", load, how, f.median, f.p90, f.p99, f.max,
                f.cpuUsPerWait > 0 ? std::to_string(static_cast<int>(f.cpuUsPerWait + 0.5)).c_str() : "-");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 400;
    int nice = -10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--samples") == 0) samples = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--nice") == 0) nice = std::atoi(argv[i + 1]);
    }
    // As the program's threads run during a run (when permitted).
    setpriority(PRIO_PROCESS, 0, nice);
    std::printf("| load | wait | median us | p90 us | p99 us | max us | cpu us per wait |\n|---|---|---|---|---|---|---|\n");
    const struct {
        const char* name;
        bool worker, spinner;
    } loads[] = {{"idle", false, false}, {"worker", true, false}, {"busy", true, true}};
    for (const auto& l : loads) {
        Load load;
        load.Start(l.worker, l.spinner);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::vector<TimedMethod> timed = {
            {"clock_nanosleep, default slack", NanosleepUntil, 0},
            {"clock_nanosleep, slack 1 ns", NanosleepUntil, 1},
            {"futex time-out, slack 1 ns", FutexUntil, 1},
            {"timerfd + poll, slack 1 ns", TimerfdUntil, 1},
            {"condition variable wait_until, slack 1 ns", CondvarUntil, 1},
            {"sleep to 300 us before, then spin with yield", SleepThenSpin, 1},
            {"futex to 300 us before, spin, the last 200 us without yield", SleepThenSpinLast, 1}};
        const std::vector<Figures> timedFigures = MeasureTimed(timed, samples);
        for (size_t m = 0; m < timed.size(); ++m) Row(l.name, timed[m].name, timedFigures[m]);
        const char* crossNames[] = {"futex wake from another thread", "eventfd in poll, from another thread",
                                    "condition variable notify, from another thread"};
        const std::vector<Figures> crossFigures = MeasureCross({FutexWake(), EventfdWake(), CondvarWake()}, samples);
        for (size_t w = 0; w < crossFigures.size(); ++w) Row(l.name, crossNames[w], crossFigures[w]);
        load.Stop();
    }
    return 0;
}
