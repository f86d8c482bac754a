// The system's local time and memory status.
#pragma once

#include <cstdint>

namespace plat {

struct LocalTime {
    int32_t year;
    int32_t month;    // 1-12
    int32_t day;      // 1-31
    int32_t weekday;  // 0 = Sunday
    int32_t hour;
    int32_t minute;
    int32_t second;
};
// The wall-clock time in the local time zone. While the virtual clock is on
// and a test has set a moment, it is that moment plus the virtual time that
// has passed since (whole seconds; the date moves on at midnight).
LocalTime GetLocalTime();

// Sets the moment the local time starts from under the virtual clock (the
// weekday is computed from the date). Clearing it returns to the system's
// local time.
void SetVirtualLocalTime(const LocalTime& moment);
void ClearVirtualLocalTime();

// Byte counts. The virtual figures are the process's address-space limit
// (the whole user address space when unlimited) and what of it is not yet
// mapped.
struct MemoryStatus {
    uint64_t totalPhysical;
    uint64_t availablePhysical;
    uint64_t totalVirtual;
    uint64_t availableVirtual;
};
MemoryStatus GetMemoryStatus();

}  // namespace plat
