// The clock's entry point. Until the clock application stands, it starts the
// engine library, reports its version and the processor features it found,
// and closes it again.
#include <stdio.h>

#include "base/AxoExceptionLog.h"
#include "base/ZykLibrary.h"

int main() {
    // Started as the crash helper of a faulting instance: serve it and end.
    axoRunExceptionReporterIfAsked();
    zykInitializeLibrary();
    uint32_t type = zykGetEnabledProcessorType();
    printf("Pellamor engine library version %u\n", zykGetLibraryVersion());
    printf("processor features:%s%s%s%s%s\n", (type & kZykProcessorMMX) ? " MMX" : "",
           (type & kZykProcessorSSE) ? " SSE" : "", (type & kZykProcessorSSE2) ? " SSE2" : "",
           (type & kZykProcessorSSE3) ? " SSE3" : "", type ? "" : " none");
    zykCloseLibrary();
    return 0;
}
