// Calendar time, the same on every system but for the local-time reading (SystemLocalTime).
#include "platform/calendar.h"

#include "platform/platform.h"

namespace plat {

int64_t CalendarSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

bool ToLocalTime(int64_t calendarSeconds, LocalDateTime* out) {
    std::tm local{};
    if (out == nullptr || !SystemLocalTime(calendarSeconds, &local)) return false;
    out->year = local.tm_year + 1900;
    out->month = local.tm_mon + 1;
    out->day = local.tm_mday;
    out->hour = local.tm_hour;
    out->minute = local.tm_min;
    out->second = local.tm_sec;
    return true;
}

}  // namespace plat
