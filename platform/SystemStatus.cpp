/*
 * Answers the local time and the memory figures. The time comes from the system's clock and zone,
 * unless the virtual clock is on and a moment is set: then the moment, held as a count of seconds,
 * is moved on by the ticks passed since and turned back into a date. The moment, its tick and its
 * flag change together under one mutex.
 */
#include "platform/SystemStatus.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <cstdio>
#include <ctime>
#include <unistd.h>

#include <mutex>

#include "platform/Time.h"

namespace plat {
namespace {

std::mutex g_virtualMutex;
bool g_virtualSet = false;
int64_t g_virtualSeconds = 0;  // the moment, as seconds of a civil-time count
uint32_t g_virtualTick = 0;    // TickCount when it was set

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // January and February count as months 10 and 11 of the year before, so a leap day falls at
    // the year's end. 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080,
    // and the result is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

LocalTime CivilFromSeconds(int64_t seconds) {
    // Rounds down for moments before 1970 too: -1 second gives day -1 and a rest of 86399, which
    // is 23:59:59.
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    int64_t rest = seconds - days * 86400;
    LocalTime t = {};
    // The remainder lies between -6 and 6, and adding 11 keeps it positive: day 0 gives 4, day -1
    // gives 3.
    t.weekday = int32_t(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    t.year = int32_t(yoe + era * 400 + (m <= 2));
    t.month = int32_t(m);
    t.day = int32_t(d);
    t.hour = int32_t(rest / 3600);
    t.minute = int32_t(rest / 60 % 60);
    t.second = int32_t(rest % 60);
    return t;
}

}  // namespace

LocalTime GetLocalTime() {
    if (IsVirtualClock()) {
        std::lock_guard<std::mutex> lock(g_virtualMutex);
        if (g_virtualSet) {
            // Unsigned subtraction keeps the difference right when the tick wraps past 2^32 once.
            const uint32_t elapsed = TickCount() - g_virtualTick;
            return CivilFromSeconds(g_virtualSeconds + elapsed / 1000);
        }
    }
    time_t now = time(nullptr);
    struct tm t = {};
    localtime_r(&now, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday, t.tm_hour, t.tm_min, t.tm_sec};
}

void SetVirtualLocalTime(const LocalTime& moment) {
    std::lock_guard<std::mutex> lock(g_virtualMutex);
    g_virtualSeconds = DaysFromCivil(moment.year, moment.month, moment.day) * 86400 +
                       int64_t(moment.hour) * 3600 + int64_t(moment.minute) * 60 + moment.second;
    g_virtualTick = TickCount();
    g_virtualSet = true;
}

void ClearVirtualLocalTime() {
    std::lock_guard<std::mutex> lock(g_virtualMutex);
    g_virtualSet = false;
}

namespace {

// The bytes the process has mapped, from its status file; 0 when unknown.
uint64_t MappedBytes() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long pages = 0;
    int n = fscanf(f, "%lu", &pages);
    fclose(f);
    return n == 1 ? uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace

MemoryStatus GetMemoryStatus() {
    MemoryStatus s = {};
    struct sysinfo info = {};
    if (sysinfo(&info) == 0) {
        s.totalPhysical = uint64_t(info.totalram) * info.mem_unit;
        // The system counts memory in units of mem_unit bytes; widening comes before the product.
        s.availablePhysical = uint64_t(info.freeram + info.bufferram) * info.mem_unit;
    }
    // The user half of a 48-bit address space when nothing limits it.
    uint64_t limit = uint64_t(1) << 47;
    struct rlimit r = {};
    if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY) limit = r.rlim_cur;
    uint64_t mapped = MappedBytes();
    s.totalVirtual = limit;
    // Unsigned, so a mapping at or above the limit must answer 0 rather than wrap to a huge
    // figure.
    s.availableVirtual = mapped < limit ? limit - mapped : 0;
    return s;
}

}  // namespace plat
