// A seam over the program's allocations for the core tests: the Nth allocation from a moment on
// fails, as it does when a process runs out of memory.
#pragma once

#include <cstdint>

namespace failing_allocator {

// The `n`th allocation from now on (1: the next), on any thread, fails: `new` throws std::bad_alloc
// and the nothrow forms give null. 0 disarms it.
void FailNth(int64_t n);
// Whether the armed failure has happened.
bool Failed();
// Counts the allocations from now on (those an Exempt leaves out are not counted).
void StartCounting();
int64_t Counted();

// While one lives on a thread, that thread's allocations neither count nor fail: the stand-in
// backend's own bookkeeping, which a real system does not do in the program's memory.
class Exempt {
public:
    Exempt();
    ~Exempt();
    Exempt(const Exempt&) = delete;
    Exempt& operator=(const Exempt&) = delete;
};

}  // namespace failing_allocator
