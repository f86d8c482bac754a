#include "platform/SystemStatus.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace plat {

LocalTime GetLocalTime() {
    time_t now = time(nullptr);
    struct tm t = {};
    localtime_r(&now, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday, t.tm_hour, t.tm_min, t.tm_sec};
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
        s.availablePhysical = uint64_t(info.freeram + info.bufferram) * info.mem_unit;
    }
    // The user half of a 48-bit address space when nothing limits it.
    uint64_t limit = uint64_t(1) << 47;
    struct rlimit r = {};
    if (getrlimit(RLIMIT_AS, &r) == 0 && r.rlim_cur != RLIM_INFINITY) limit = r.rlim_cur;
    uint64_t mapped = MappedBytes();
    s.totalVirtual = limit;
    s.availableVirtual = mapped < limit ? limit - mapped : 0;
    return s;
}

}  // namespace plat
