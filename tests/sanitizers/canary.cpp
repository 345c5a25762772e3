// A planted fault of each kind, run in the sanitizer builds to show that the sanitizers are live.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

int HeapOverflow() {
    volatile size_t count = 5 * sizeof(int);
    int* values = new int[4];
    std::memset(values, 0, count);
    const int result = values[0];
    delete[] values;
    return result;
}

int SignedOverflow() {
    volatile int big = 2147483647;
    volatile int sum = big + 1;
    return sum == 0 ? 1 : 0;
}

int Leak() {
    char* volatile kept = static_cast<char*>(std::malloc(64));
    kept[0] = 1;
    kept = nullptr;
    return 0;
}

int Race() {
    int shared = 0;
    // The lambda holds shared by reference, and the join before the return keeps the thread from
    // outliving the local it writes.
    std::thread other([&shared] { shared = 1; });
    shared = 2;
    other.join();
    return shared;
}

}  // namespace

// Takes one argument, the name of the case to run, and exits with that case's own return value.
int main(int argc, char** argv) {
    // A missing or extra argument prints the usage and exits with 2, as does a name that matches
    // none of the four cases.
    if (argc != 2) {
        std::fprintf(stderr, "usage: sanitizer_canary heap-overflow|signed-overflow|leak|race\n");
        return 2;
    }
    if (std::strcmp(argv[1], "heap-overflow") == 0) return HeapOverflow();
    if (std::strcmp(argv[1], "signed-overflow") == 0) return SignedOverflow();
    if (std::strcmp(argv[1], "leak") == 0) return Leak();
    if (std::strcmp(argv[1], "race") == 0) return Race();
    return 2;
}
