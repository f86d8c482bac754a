#include "platform/Cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace plat {

CpuFeatures DetectCpuFeatures() {
    CpuFeatures f{false, false, false, false, false, false};
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx) || eax < 1) return f;
    __get_cpuid(1, &eax, &ebx, &ecx, &edx);
    // On x86-64 Linux the kernel always saves the SSE state (FXSR), so the
    // identification bits are all that decide.
    f.mmx = (edx >> 23) & 1;
    f.sse = ((edx >> 25) & 1) && ((edx >> 24) & 1);
    f.sse2 = f.sse && ((edx >> 26) & 1);
    f.sse3 = f.sse2 && (ecx & 1);
    f.ssse3 = f.sse3 && ((ecx >> 9) & 1);
    // AVX2 also needs the system to save the wide registers (XCR0 bits 1
    // and 2), which it says through OSXSAVE.
    const bool osxsave = (ecx >> 27) & 1, avx = (ecx >> 28) & 1;
    if (f.ssse3 && osxsave && avx) {
        unsigned lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        if ((lo & 6) == 6 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
            f.avx2 = (ebx >> 5) & 1;
    }
#endif
    return f;
}

}  // namespace plat
