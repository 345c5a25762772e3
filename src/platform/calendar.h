// Calendar time for the per-OS service files: the one conversion to LocalDateTime lives in
// calendar.cpp, each OS supplies only its reading of the local time.
#pragma once

#include <cstdint>
#include <ctime>

namespace plat {

// The local broken-down time of `calendarSeconds` under the system's time-zone rules, with the
// system's thread-safe call; false when the system cannot give it.
bool SystemLocalTime(int64_t calendarSeconds, std::tm* out);

}  // namespace plat
