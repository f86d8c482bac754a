// Debug output and debugger presence.
//
// Debug output is narrow text in the system code page. It goes to a sink:
// by default it is dropped, or written to standard error (as UTF-8) when the
// environment variable PELLAMOR_DEBUG_OUTPUT is set. Tests install their own
// sink to read what was written.
#pragma once

namespace plat {

using DebugSink = void (*)(const char* text, void* context);

void OutputDebugText(const char* text);

// Installs a sink (null restores the default); returns the previous one.
struct DebugSinkSlot {
    DebugSink sink;
    void* context;
};
DebugSinkSlot SetDebugSink(DebugSink sink, void* context);

bool IsDebuggerAttached();

// Stops in the debugger when one is attached; otherwise does nothing.
void BreakIntoDebugger();

}  // namespace plat
