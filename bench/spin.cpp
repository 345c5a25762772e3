// A busy loop that never ends: a load process for the benchmark, or, under SCHED_IDLE, a waker.
//
// Under SCHED_IDLE (chrt -i 0) it runs only when nothing else wants its processor, which keeps
// that virtual processor from halting and taking milliseconds to wake for the program under test.
// As a waker it is started with `yield`: it then hands its processor back at once to a thread
// that gave it up with sched_yield(), as an idle processor would; a plain loop would keep it until
// the next scheduler tick (up to 4 ms here).
#include <sched.h>

#include <cstdint>
#include <cstring>

int main(int argc, char** argv) {
    const bool yield = argc > 1 && std::strcmp(argv[1], "yield") == 0;
    volatile uint64_t counter = 0;
    for (;;) {
        counter = counter + 1;
        if (yield) sched_yield();
    }
}
