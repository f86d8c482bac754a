/*
 * Passes debug text under one mutex to the installed sink or the default one, and finds a debugger
 * by the tracer entry in /proc/self/status.
 */
#include "platform/Debug.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "platform/CodePage.h"

namespace plat {
namespace {

std::mutex g_sinkMutex;
DebugSinkSlot g_sink{nullptr, nullptr};

void DefaultSink(const char* text) {
    // The variable is looked up on the first call only; setting it later changes nothing.
    static const bool enabled = getenv("PELLAMOR_DEBUG_OUTPUT") != nullptr;
    if (!enabled) return;
    std::string utf8 = SjisToUtf8(text);
    fputs(utf8.c_str(), stderr);
}

}  // namespace

void OutputDebugText(const char* text) {
    if (!text) return;
    // Held while the sink runs, so a sink that calls OutputDebugText or SetDebugSink would
    // deadlock.
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink.sink) {
        g_sink.sink(text, g_sink.context);
    } else {
        DefaultSink(text);
    }
}

DebugSinkSlot SetDebugSink(DebugSink sink, void* context) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    DebugSinkSlot old = g_sink;
    g_sink = DebugSinkSlot{sink, context};
    return old;
}

bool IsDebuggerAttached() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return false;
    char line[256];
    bool attached = false;
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "TracerPid:", 10) == 0) {
            // atoi skips the blank after the colon: a tracer id of 1234 means attached, 0 means
            // none.
            attached = atoi(line + 10) != 0;
            break;
        }
    }
    fclose(f);
    return attached;
}

void BreakIntoDebugger() {
    if (IsDebuggerAttached()) raise(SIGTRAP);
}

}  // namespace plat
