// Crash handling: processor faults on engine threads.
//
// Linux reports faults as signals. A handler on an alternate stack (so that
// a stack overflow can still be reported) turns the signal into an
// exception record with the engine's numeric codes and the registers of the
// faulting context, and passes it to the process's crash filter. Only
// threads that enabled crash handling are served; a fault on any other
// thread goes on to the handling that was there before (normally the
// default action: the process ends with the signal).
//
// The filter runs inside the signal handler, so it may only use the
// signal-safe services below. Anything else (dialogs, files, allocation)
// happens in a helper process: the same executable started with the
// crash-report switch, which the faulting thread waits for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Exception codes, as the engine knows them.
constexpr uint32_t kExceptionAccessViolation = 0xC0000005;
constexpr uint32_t kExceptionInPageError = 0xC0000006;
constexpr uint32_t kExceptionIllegalInstruction = 0xC000001D;
constexpr uint32_t kExceptionInvalidDisposition = 0xC0000026;
constexpr uint32_t kExceptionArrayBoundsExceeded = 0xC000008C;
constexpr uint32_t kExceptionFltDenormalOperand = 0xC000008D;
constexpr uint32_t kExceptionFltDivideByZero = 0xC000008E;
constexpr uint32_t kExceptionFltInexactResult = 0xC000008F;
constexpr uint32_t kExceptionFltInvalidOperation = 0xC0000090;
constexpr uint32_t kExceptionFltOverflow = 0xC0000091;
constexpr uint32_t kExceptionFltStackCheck = 0xC0000092;
constexpr uint32_t kExceptionFltUnderflow = 0xC0000093;
constexpr uint32_t kExceptionIntDivideByZero = 0xC0000094;
constexpr uint32_t kExceptionIntOverflow = 0xC0000095;
constexpr uint32_t kExceptionPrivilegedInstruction = 0xC0000096;
constexpr uint32_t kExceptionStackOverflow = 0xC00000FD;
constexpr uint32_t kExceptionGuardPage = 0x80000001;
constexpr uint32_t kExceptionDatatypeMisalignment = 0x80000002;
constexpr uint32_t kExceptionBreakpoint = 0x80000003;
constexpr uint32_t kExceptionSingleStep = 0x80000004;

// The trace flag of the flags register.
constexpr uint64_t kTraceFlag = 0x100;

// The registers of a faulting context. Segment registers that the system
// does not report are 0.
struct CrashContext {
    uint64_t rip, rsp, rbp, rflags;
    uint64_t rax, rbx, rcx, rdx, rsi, rdi;
    uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    uint16_t cs, ds, es, fs, gs, ss;
};

// What the filter gets: the exception and its context. The filter may
// change the context (instruction pointer, flags, general registers); the
// changes take effect when it continues execution.
struct CrashException {
    uint32_t code;
    uint64_t address;       // where it happened: the faulting instruction
    uint64_t faultAddress;  // the memory address of an access fault, else 0
    int signal;
    int signalCode;
    CrashContext context;
};

// Results of a filter.
constexpr long kCrashContinueExecution = -1;  // resume at the (possibly changed) context
constexpr long kCrashContinueSearch = 0;      // the handling that was there before

using CrashFilter = long (*)(CrashException* exception);

// The process's crash filter (null: every fault goes on to the previous
// handling).
void SetCrashFilter(CrashFilter filter);
CrashFilter GetCrashFilter();

// Serves faults of the calling thread from now on: gives it an alternate
// signal stack and installs the process's signal handlers on first use.
// False when crash handling is switched off (environment variable
// PELLAMOR_NO_CRASH_HANDLER, for runs under a debugger or a sanitizer that
// wants the faults itself) or the stack could not be made.
bool EnableCrashHandlingOnThread();
bool IsCrashHandlingEnabledOnThread();

// Runs `call(context)` so that a processor fault inside it (an access
// fault, an illegal instruction, an arithmetic fault) ends the call instead
// of the process: true when the call returned, false after a fault, whose
// exception code goes to `code`. For code of unknown quality, such as
// plug-ins: what the call left half done (locks, allocations, objects on its
// stack) stays as it was at the fault. A stack overflow is caught only on a
// thread with crash handling (its alternate stack). Without crash handling
// (PELLAMOR_NO_CRASH_HANDLER) the call runs unguarded.
bool GuardedCall(void (*call)(void* context), void* context, uint32_t* code = nullptr);

// The exception code of a signal. `stackPointer` tells a stack overflow from
// another access fault; `fpuStatus` is the x87 status word.
uint32_t ExceptionCodeForSignal(int signal, int signalCode, uint64_t faultAddress,
                                uint64_t stackPointer, uint16_t fpuStatus);

// ---- Signal-safe services for the filter ----

// Copies `size` bytes from `address`; true only when every byte could be
// read. Never faults.
bool ReadMemorySafely(uint64_t address, void* buffer, size_t size);

uint32_t CurrentThreadIdSafe();
void SleepMsSafe(uint32_t ms);  // on the wall clock: the filter's pauses
[[noreturn]] void ExitProcessNow(int code);

// The file name of the running executable (UTF-8), cut to fit; returns the
// length.
size_t ExecutablePath(char* buffer, size_t size);

// A command-line argument or an environment string ("NAME=value") where it
// lies in this process's memory.
struct ProcessText {
    const char* text;
    size_t length;
    bool environment;
};
// Calls `visit` for every argument (in order) and every environment string.
using ProcessTextVisitor = void (*)(const ProcessText& text, void* context);
void ForEachProcessText(ProcessTextVisitor visit, void* context);

// Starts the helper process, sends it `request` and waits for its 32-bit
// answer. False when there is no helper (see SetCrashHelperAvailable), it
// could not be started or it ended without answering.
bool RunCrashHelper(const void* request, size_t size, int32_t* answer);

// ---- The helper process ----

// Tells the crash handling that this executable serves as its own helper
// (its start-up checks IsCrashHelperProcess). Without it no helper is run.
void SetCrashHelperAvailable(bool available);

// True when this process was started as the crash helper.
bool IsCrashHelperProcess();
// Reads the request the faulting process sent (exactly `size` bytes).
bool ReadCrashHelperRequest(void* buffer, size_t size);
bool SendCrashHelperAnswer(int32_t answer);

// Scripted dialogs for the helper, which a test cannot reach directly: the
// environment variable PELLAMOR_DIALOG_SCRIPT holds one answer a line
// ("ok", "cancel", "abort", "retry", "ignore", "yes", "no", "file:<path>"
// for a save-file dialog, "file-cancel"), and PELLAMOR_DIALOG_RECORD names a
// file to which every dialog shown is appended, one a line:
//   message <TAB> style(hex) <TAB> answer <TAB> caption <TAB> text
//   savefile <TAB> flags(hex) <TAB> answer <TAB> title <TAB> filter <TAB> path
// with line breaks in texts written as "\n".
bool LoadDialogScript(const char* script);
void LoadDialogScriptFromEnvironment();
bool AppendShownDialogsToRecord();

// A file the helper writes its log to. The path is in the system code page.
class LogFile {
public:
    LogFile() = default;
    ~LogFile() { Close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    bool Create(const char* path);  // create or replace, for writing
    bool Write(const void* data, size_t size);
    void Close();

private:
    int fd_ = -1;
};

}  // namespace plat
