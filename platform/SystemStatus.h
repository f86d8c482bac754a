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
// The wall-clock time in the local time zone.
LocalTime GetLocalTime();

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
