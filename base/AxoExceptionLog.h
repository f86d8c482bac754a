// The exception-log dialog: what happens when an engine thread faults.
//
// The filter retries a fault that may be transient, then tells the user in
// Japanese which exception happened where and offers to save a text log
// with the module, thread, exception, registers and hexadecimal dumps of the
// code, the stack and the memory the registers point to; the user chooses
// whether the program goes on or ends.
//
// The filter runs in the signal handler of the faulting thread. It captures
// everything the log needs into one report and hands it to the crash
// helper process, which shows the dialogs and writes the log; the faulting
// thread waits for its answer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Crash.h"

using AxoExceptionPointers = plat::CrashException;

// The process's unhandled-exception filter: kCrashContinueExecution (-1),
// kCrashContinueSearch (0), or the process ends.
long AxoUnhandledExceptionFilter(AxoExceptionPointers* pointers);

// Makes the calling thread's faults go to AxoUnhandledExceptionFilter; the
// library start-up calls it at each thread's first task start-up.
void axoInstallExceptionFilter();

// The name of an exception code (system code page).
const char* axoGetExceptionName(uint32_t code);

// The repeat record: the last exception seen and how often it came again.
struct AxoExceptionRepeat {
    uint64_t address;
    uint32_t code;
    uint32_t threadId;
    uint32_t count;
};
// The repeat test: true when the exception is to be retried (the thread
// pauses and the instruction runs again), false when it is to be reported.
// An exception is reported on its tenth consecutive occurrence.
bool axoRepeatException(AxoExceptionRepeat* record, uint64_t address, uint32_t code,
                        uint32_t threadId);

// The pause before a retry, 10 ms; tests shorten it.
void axoSetExceptionRetryPause(uint32_t ms);

// Where log text goes.
class AxoLogSink {
public:
    virtual ~AxoLogSink() = default;
    virtual bool Write(const void* data, size_t size) = 0;
};

// Memory captured for one dump: the bytes at address + first ... address +
// end, 16 a line; a line that could not be read is left out.
constexpr int32_t kAxoDumpMaxBytes = 512;
struct AxoDumpBlock {
    uint64_t address;
    int32_t first;
    int32_t end;
    uint32_t readableLines;  // bit n: line n (offset first + 16 n) was read
    uint8_t bytes[kAxoDumpMaxBytes];
};

// Fills `block` from live memory, reading safely (signal-safe).
void axoCaptureDump(AxoDumpBlock* block, uint64_t address, int32_t first, int32_t end);
// Writes the dump lines of a captured block, then "\r\n\r\n".
void axoWriteDump(AxoLogSink* file, const AxoDumpBlock& block, const char* label);

// Writes dump lines of the memory at address + offset, 16 bytes a line, for
// offset = first, first + 16, ... while below end, then "\r\n\r\n". The line
// of offset 0 starts with the label, every other line with its address;
// then the 16 bytes in hexadecimal, four spaces and the bytes as characters
// (below 0x20 shown as "."). Lines that cannot be read are left out.
void AxoDumpMemoryLines(AxoLogSink* file, const void* address, const char* label, int32_t first,
                        int32_t end);

// Everything the helper needs to show the dialogs and write the log.
constexpr int kAxoDataRegisters = 7;  // RAX, RBX, RCX, RDX, RSI, RDI, RBP
constexpr int kAxoValuesPerRegister = 8;
enum : uint32_t {
    kAxoReportBreakpoint = 1,
    kAxoReportException = 2,
};
struct AxoExceptionReport {
    uint32_t magic;
    uint32_t size;
    uint32_t kind;
    uint32_t code;
    uint64_t address;
    uint32_t threadId;
    plat::CrashContext context;
    char module[1024];  // UTF-8
    AxoDumpBlock codeDump;
    AxoDumpBlock stackDump;
    uint32_t dataPresent;  // bit r: register r has a data dump
    AxoDumpBlock data[kAxoDataRegisters];
    uint64_t values[kAxoDataRegisters][kAxoValuesPerRegister];
    uint32_t valuePresent[kAxoDataRegisters];  // bit v: value v has a dump
    AxoDumpBlock valueDumps[kAxoDataRegisters][kAxoValuesPerRegister];
};

// Fills a report from an exception (signal-safe). Command-line arguments and
// environment strings that look like passwords or tokens are masked in
// every dump.
void axoCaptureExceptionReport(AxoExceptionReport* report, const AxoExceptionPointers& pointers,
                               uint32_t kind);

// Writes the log text of a report.
void axoWriteExceptionLog(AxoLogSink* file, const AxoExceptionReport& report);

// Answers of the helper.
constexpr int32_t kAxoAnswerContinueExecution = -1;
constexpr int32_t kAxoAnswerContinueSearch = 0;
constexpr int32_t kAxoAnswerEndProcess = 1;

// Shows the dialogs of a report (and saves the log when asked); returns the
// helper's answer.
int32_t axoShowExceptionReport(const AxoExceptionReport& report);

// Where a secret lies in a command-line argument or environment string.
struct AxoTextSpan {
    size_t offset;
    size_t length;
};
// The spans of `text` to mask. `nextIsSecret` carries "the next argument is
// the value of a secret option" from one argument to the next.
size_t axoFindSecretSpans(const char* text, size_t length, bool environment, bool* nextIsSecret,
                          AxoTextSpan* spans, size_t maxSpans);

// Run first thing in main: in the crash helper process it serves the
// request and ends the process; otherwise it tells the crash handling that
// this executable can serve as its helper and returns.
void axoRunExceptionReporterIfAsked();
