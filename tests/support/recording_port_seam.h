// The recording marker port's side that each system's table of calls uses (recording_port_*.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace fake::recorder {

// The system's table of marker calls replaced by the recorder's, or put back.
void Install();
void Uninstall();
// The name the recorder opens as, on this system.
const char* Name();
// An open of `name`: false when the recorder does not open (or it is another name).
bool Open(const std::string& name);
void Close();
// A write: false when it fails.
bool Write(const void* bytes, size_t count);

}  // namespace fake::recorder
