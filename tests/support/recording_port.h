// A marker port that records what the program writes instead of driving a device, for whole runs in
// the tests: the marker ports' system calls (the OS folder's table) are replaced by a recorder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fake {

struct PortWrite {
    int64_t counter;             // the counter reading when the write came
    std::vector<uint8_t> bytes;  // what it wrote, in one call
};

// From now on, until StopRecordingPort, a marker port opened by RecordedPortName() is the
// recorder. With `opens` false it does not open (no such device); from write `failFrom` on (0 the
// first, -1 never) each write fails as an unplugged device's does.
void UseRecordingPort(bool opens = true, int failFrom = -1);
void StopRecordingPort();
// A name this system takes for a serial port.
std::string RecordedPortName();
std::vector<PortWrite> PortWrites();
// Writes asked for, failed ones included; opens and closes.
int PortWriteCalls();
int PortOpens();
int PortCloses();

}  // namespace fake
