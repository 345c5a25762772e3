// The recording marker port: what the program wrote, when, and the failures asked for.
#include "support/recording_port.h"

#include <mutex>

#include "platform/platform.h"
#include "support/recording_port_seam.h"

namespace {

// One record for the whole process, shared by the system-call side and the test's queries, each
// access under `mutex`. `failFrom` is the index of the first write call that fails, or -1 for
// none. `calls` counts every write asked for, failed ones too, so it is also the index of the next
// call.
struct Recorder {
    std::mutex mutex;
    bool opens = true;
    int failFrom = -1;
    std::vector<fake::PortWrite> writes;
    int calls = 0, openCount = 0, closeCount = 0;
};

// A function-local static, built on first use, so it is there whenever a test or a system-call
// replacement first reaches it.
Recorder& R() {
    static Recorder recorder;
    return recorder;
}

template <typename Value>
Value Read(Value Recorder::* field) {
    // Copies the field under the lock, so a test gets a consistent snapshot while the program may
    // still be writing.
    std::lock_guard lock(R().mutex);
    return R().*field;
}

}  // namespace

namespace fake {

namespace recorder {

bool Open(const std::string& name) {
    std::lock_guard lock(R().mutex);
    if (!R().opens || name != Name()) return false;
    ++R().openCount;
    return true;
}

void Close() {
    std::lock_guard lock(R().mutex);
    ++R().closeCount;
}

bool Write(const void* bytes, size_t count) {
    // The counter is read before waiting for the lock, so the stamp is when the write came, not
    // when the recorder got free.
    const int64_t now = plat::CounterNow();
    std::lock_guard lock(R().mutex);
    const int call = R().calls++;
    // With failFrom 2, calls 0 and 1 are recorded, and every call from 2 on fails but still
    // advances `calls`.
    if (R().failFrom >= 0 && call >= R().failFrom) return false;
    const auto* first = static_cast<const uint8_t*>(bytes);
    R().writes.push_back(PortWrite{now, std::vector<uint8_t>(first, first + count)});
    return true;
}

}  // namespace recorder

void UseRecordingPort(bool opens, int failFrom) {
    {
        // State is reset before Install, so an open that comes right after installing finds clean
        // counts.
        std::lock_guard lock(R().mutex);
        R().opens = opens;
        R().failFrom = failFrom;
        R().writes.clear();
        R().calls = R().openCount = R().closeCount = 0;
    }
    recorder::Install();
}

void StopRecordingPort() { recorder::Uninstall(); }
std::string RecordedPortName() { return recorder::Name(); }
std::vector<PortWrite> PortWrites() { return Read(&Recorder::writes); }
int PortWriteCalls() { return Read(&Recorder::calls); }
int PortOpens() { return Read(&Recorder::openCount); }
int PortCloses() { return Read(&Recorder::closeCount); }

}  // namespace fake
