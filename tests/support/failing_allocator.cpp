// The process's operator new and delete over malloc and free, with the failure the tests arm.
#include "support/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<int64_t> g_countdown{0};  // armed while > 0: the allocation that takes it to 0 fails
// Set when the armed allocation fails; FailNth clears it, so Failed speaks only of the latest
// arming.
std::atomic<bool> g_failed{false};
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_counted{0};
// Depth of live Exempt objects on this thread, so nested ones keep the exemption until the
// outermost ends.
thread_local int t_exempt = 0;

// Exempt threads skip both counting and the countdown. The compare-exchange lets threads race to
// decrement, so just one call takes the count from 1 to 0 and fails: with FailNth(3), calls take
// it 3→2, 2→1 and pass, then 1→0 and fail. A lost exchange reloads left and retries.
bool FailsNow() {
    if (t_exempt > 0) return false;
    if (g_counting.load(std::memory_order_relaxed)) g_counted.fetch_add(1, std::memory_order_relaxed);
    int64_t left = g_countdown.load(std::memory_order_relaxed);
    while (left > 0) {
        if (g_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            if (left != 1) return false;
            g_failed.store(true, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

// Asking for 1 byte when size is 0 keeps a null from malloc(0) from becoming bad_alloc.
void* Take(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

}  // namespace

namespace failing_allocator {

// With n of 0 or less, FailsNow never enters its loop.
void FailNth(int64_t n) {
    g_failed.store(false, std::memory_order_relaxed);
    g_countdown.store(n, std::memory_order_relaxed);
}
bool Failed() { return g_failed.load(std::memory_order_relaxed); }
void StartCounting() {
    g_counted.store(0, std::memory_order_relaxed);
    g_counting.store(true, std::memory_order_relaxed);
}
int64_t Counted() { return g_counted.load(std::memory_order_relaxed); }
Exempt::Exempt() { ++t_exempt; }
Exempt::~Exempt() { --t_exempt; }

}  // namespace failing_allocator

// Each form takes one step of the countdown per call; the array form delegates here.
void* operator new(std::size_t size) {
    void* block = FailsNow() ? nullptr : Take(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return FailsNow() ? nullptr : Take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return FailsNow() ? nullptr : Take(size); }
// Every form frees with free to match Take's malloc; size and nothrow arguments are ignored.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
