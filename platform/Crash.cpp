/*
 * Catches processor faults as signals and turns them into exception records for an installed
 * filter, or into a failed return from a guarded call. The handler is process-wide, but the filter
 * sees only faults on threads that enabled crash handling; other faults go to whatever handled the
 * signal before. Around it are tools for reporting a fault: checked memory reads, the process's
 * texts, a log file written without buffering, and a helper process, started from the same
 * executable, that takes a request over a socket and sends back a number. Scripted dialog answers
 * and a record of shown dialogs are handled here too.
 */
#include "platform/Crash.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Dialog.h"

extern char** environ;

namespace plat {
namespace {

// This one list decides which signals are hooked, which are blocked while the handler runs, and
// which GuardedCall unblocks after a fault; the three have to agree.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr const char kHelperSwitch[] = "--pellamor-crash-report";
// The helper talks to the faulting process through this descriptor.
constexpr int kHelperFd = 3;
// The filter runs on this stack as well, so its needs count towards the size.
constexpr size_t kAltStackSize = 128 * 1024;

// Atomic because the signal handler reads it on whichever thread faults.
std::atomic<CrashFilter> g_filter{nullptr};
std::atomic<bool> g_helperAvailable{false};
// What was installed before us, indexed by signal number; PassOn hands faults back to it.
struct sigaction g_previous[NSIG];
std::once_flag g_installOnce;
bool g_installed = false;

// The command-line area of the process, found once at installation.
uint64_t g_argStart = 0;
uint64_t g_argEnd = 0;

// Set once this thread has an alternate stack and the handlers are in place; without it OnSignal
// keeps the filter out of this thread's faults.
thread_local bool t_served = false;

// The innermost guarded call of a thread (GuardedCall).
struct FaultGuard {
    sigjmp_buf jump;
    uint32_t code;
    FaultGuard* outer;
};
// Head of a chain linked through outer. Each guard lives in the stack frame of its GuardedCall, so
// it must be unlinked before that call returns.
thread_local FaultGuard* t_guard = nullptr;

// The alternate stack of a thread, released when the thread ends unless
// someone else replaced it meanwhile.
struct AltStack {
    void* base = nullptr;
    size_t size = 0;
    ~AltStack() {
        if (!base) return;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == base) {
            // The stack is switched off before it is unmapped, so the system never holds the
            // address of freed memory.
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
            munmap(base, size);
        }
    }
};
thread_local AltStack t_altStack;

void ReadArgumentArea() {
    // Fields 48 and 49 of the status line are the start and end of the
    // command-line strings; the name field before them may hold spaces.
    int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0) return;
    buffer[n] = 0;
    // The last ')' ends the name even when the name itself contains brackets or spaces. In "12 (a
    // b) S 1" the step of two lands on the S.
    char* p = strrchr(buffer, ')');
    if (!p) return;
    p += 2;  // field 3 starts here
    int field = 3;
    uint64_t start = 0, end = 0;
    while (*p && field <= 49) {
        char* next = nullptr;
        // Field 3 is a letter: strtoull then reads nothing and leaves next at p, and the loop
        // below steps to the following space.
        unsigned long long value = strtoull(p, &next, 10);
        if (field == 48) start = value;
        if (field == 49) end = value;
        while (*next && *next != ' ') ++next;
        p = *next ? next + 1 : next;
        ++field;
    }
    // If either bound is missing, both globals stay 0 and ForEachProcessText leaves the arguments
    // out.
    if (start && end > start) {
        g_argStart = start;
        g_argEnd = end;
    }
}

void FillContext(const ucontext_t* uc, CrashContext* c) {
    const greg_t* g = uc->uc_mcontext.gregs;
    c->rip = g[REG_RIP];
    c->rsp = g[REG_RSP];
    c->rbp = g[REG_RBP];
    c->rflags = g[REG_EFL];
    c->rax = g[REG_RAX];
    c->rbx = g[REG_RBX];
    c->rcx = g[REG_RCX];
    c->rdx = g[REG_RDX];
    c->rsi = g[REG_RSI];
    c->rdi = g[REG_RDI];
    c->r8 = g[REG_R8];
    c->r9 = g[REG_R9];
    c->r10 = g[REG_R10];
    c->r11 = g[REG_R11];
    c->r12 = g[REG_R12];
    c->r13 = g[REG_R13];
    c->r14 = g[REG_R14];
    c->r15 = g[REG_R15];
    // cs, gs, fs and (when the kernel says so) ss; ds and es are not reported.
    uint64_t seg = static_cast<uint64_t>(g[REG_CSGSFS]);
    c->cs = static_cast<uint16_t>(seg);
    c->gs = static_cast<uint16_t>(seg >> 16);
    c->fs = static_cast<uint16_t>(seg >> 32);
    constexpr unsigned long kContextHasSs = 0x2;
    c->ss = (uc->uc_flags & kContextHasSs) ? static_cast<uint16_t>(seg >> 48) : 0;
    c->ds = 0;
    c->es = 0;
}

// The counterpart of FillContext for a filter that chose to continue: the thread resumes with the
// values written here. Segment registers are not written back, so changes to them have no effect.
void StoreContext(const CrashContext& c, ucontext_t* uc) {
    greg_t* g = uc->uc_mcontext.gregs;
    g[REG_RIP] = c.rip;
    g[REG_RSP] = c.rsp;
    g[REG_RBP] = c.rbp;
    g[REG_EFL] = c.rflags;
    g[REG_RAX] = c.rax;
    g[REG_RBX] = c.rbx;
    g[REG_RCX] = c.rcx;
    g[REG_RDX] = c.rdx;
    g[REG_RSI] = c.rsi;
    g[REG_RDI] = c.rdi;
    g[REG_R8] = c.r8;
    g[REG_R9] = c.r9;
    g[REG_R10] = c.r10;
    g[REG_R11] = c.r11;
    g[REG_R12] = c.r12;
    g[REG_R13] = c.r13;
    g[REG_R14] = c.r14;
    g[REG_R15] = c.r15;
}

// Hands a fault on to what was there before our handler.
void PassOn(int signal, siginfo_t* info, void* uc) {
    const struct sigaction& previous = g_previous[signal];
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(signal, info, uc);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // A signal that was ignored before ends up here too. Returning with our handler still in place
    // would only run the faulting instruction into it again.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signal, &dfl, nullptr);
    // A fault recurs when the instruction runs again; a breakpoint or a
    // signal sent by someone does not, so it is sent again. It stays
    // pending until the handler returns.
    if (signal == SIGTRAP || info->si_code <= 0) raise(signal);
}

void OnSignal(int signal, siginfo_t* info, void* ucv) {
    // The interrupted code may be about to read errno, so each way out of the handler puts it
    // back.
    int savedErrno = errno;
    auto* uc = static_cast<ucontext_t*>(ucv);
    // A fault inside a guarded call ends that call. Breakpoints and signals
    // that someone sent are not faults of the call.
    if (FaultGuard* guard = t_guard; guard && signal != SIGTRAP && info->si_code > 0) {
        // The floating-point state may be absent; a status of 0 then reads as no stack fault.
        uint16_t fpuStatus = uc->uc_mcontext.fpregs ? uc->uc_mcontext.fpregs->swd : 0;
        guard->code = ExceptionCodeForSignal(signal, info->si_code, reinterpret_cast<uint64_t>(info->si_addr),
                                             static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RSP]), fpuStatus);
        errno = savedErrno;
        // Leaves the handler without returning from it, so the signal mask is still the handler's;
        // GuardedCall repairs that.
        siglongjmp(guard->jump, 1);
    }
    CrashFilter filter = g_filter.load();
    if (!t_served || !filter) {
        PassOn(signal, info, ucv);
        errno = savedErrno;
        return;
    }
    CrashException e{};
    FillContext(uc, &e.context);
    uint16_t fpuStatus = uc->uc_mcontext.fpregs ? uc->uc_mcontext.fpregs->swd : 0;
    uint64_t fault = reinterpret_cast<uint64_t>(info->si_addr);
    e.signal = signal;
    e.signalCode = info->si_code;
    e.code = ExceptionCodeForSignal(signal, info->si_code, fault, e.context.rsp, fpuStatus);
    e.address = e.context.rip;
    if (e.code == kExceptionBreakpoint && info->si_code == SI_KERNEL) {
        // The processor has already moved past the breakpoint byte.
        e.address = e.context.rip - 1;
    }
    // For the other signals si_addr does not name a memory operand, so the field stays 0.
    if (signal == SIGSEGV || signal == SIGBUS) e.faultAddress = fault;
    if (filter(&e) == kCrashContinueExecution) {
        StoreContext(e.context, uc);
    } else {
        PassOn(signal, info, ucv);
    }
    errno = savedErrno;
}

void InstallHandlers() {
    ReadArgumentArea();
    // The handler becomes active signal by signal, and g_installed is set only after the last one.
    for (int s : kSignals) {
        struct sigaction sa {};
        sa.sa_sigaction = &OnSignal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // A fault inside the handler ends the process instead of nesting.
        sigemptyset(&sa.sa_mask);
        for (int m : kSignals) sigaddset(&sa.sa_mask, m);
        sigaction(s, &sa, &g_previous[s]);
    }
    g_installed = true;
}

bool ReadThroughPipe(uint64_t address, void* buffer, size_t size) {
    int p[2];
    // Non-blocking, so a write larger than the pipe stores what fits instead of waiting for a
    // reader that is this same thread.
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < size) {
        // The system checks the source and answers EFAULT instead of faulting.
        ssize_t w = write(p[1], reinterpret_cast<const void*>(address + done), size - done);
        if (w <= 0) {
            ok = false;
            break;
        }
        // Each round takes out exactly what it put in, so the pipe is empty again. With a 64 KiB
        // pipe, 100000 bytes go as 65536 and 34464. On failure the buffer may be partly filled.
        ssize_t r = read(p[0], static_cast<char*>(buffer) + done, static_cast<size_t>(w));
        if (r != w) ok = false;
        done += static_cast<size_t>(w);
    }
    close(p[0]);
    close(p[1]);
    return ok;
}

bool SendAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // Without MSG_NOSIGNAL, a peer that has gone away would raise SIGPIPE and could end the
        // process; this way the call just fails.
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReceiveAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // An answer of 0 is the end of the stream, so a peer that closes early counts as failure,
        // not as a short success.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string EscapeLineBreaks(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

void SetCrashFilter(CrashFilter filter) {
    g_filter.store(filter);
}

CrashFilter GetCrashFilter() {
    return g_filter.load();
}

// Prepares the calling thread and, on the first use in the process, hooks the signals. A thread
// overflowing its own stack has no room for a handler there, hence the alternate stack. With the
// environment switch set, nothing is changed and the answer is false.
bool EnableCrashHandlingOnThread() {
    if (t_served) return true;
    if (getenv("PELLAMOR_NO_CRASH_HANDLER")) return false;
    stack_t current{};
    // An alternate stack that is already there is kept if it has at least 32 KiB; a smaller one is
    // replaced.
    bool haveStack = sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
                     current.ss_size >= 32 * 1024;
    if (!haveStack) {
        // One guard page below the stack so that an overflow of the handler
        // itself ends the process rather than corrupting memory.
        long page = sysconf(_SC_PAGESIZE);
        size_t total = kAltStackSize + static_cast<size_t>(page);
        void* base =
            mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return false;
        // The stack grows downwards, so the guard is the lowest page.
        mprotect(base, static_cast<size_t>(page), PROT_NONE);
        stack_t ss{};
        ss.ss_sp = base;
        ss.ss_size = total;
        if (sigaltstack(&ss, nullptr) != 0) {
            munmap(base, total);
            return false;
        }
        // Recorded only after the system accepted the stack; from here on the thread's end
        // releases it.
        t_altStack.base = base;
        t_altStack.size = total;
    }
    std::call_once(g_installOnce, InstallHandlers);
    t_served = g_installed;
    return t_served;
}

bool IsCrashHandlingEnabledOnThread() {
    return t_served;
}

// Runs call and answers true, or false with the exception code when a fault ended it. The jump out
// of a fault drops the frames of call without running their destructors, so call must not depend
// on cleanup there. Guards nest, and a fault goes to the innermost one.
bool GuardedCall(void (*call)(void* context), void* context, uint32_t* code) {
    static const bool off = getenv("PELLAMOR_NO_CRASH_HANDLER") != nullptr;
    if (off) {
        call(context);
        return true;
    }
    std::call_once(g_installOnce, InstallHandlers);
    FaultGuard guard;
    guard.code = 0;
    guard.outer = t_guard;
    // The signal mask is not saved: that would cost a system call on every
    // guarded call. The handler runs with the fault signals blocked, so the
    // way back after a fault unblocks them.
    if (sigsetjmp(guard.jump, 0) == 0) {
        t_guard = &guard;
        call(context);
        t_guard = guard.outer;
        return true;
    }
    // The guard is unlinked before the signals are unblocked, so a later fault goes to the outer
    // guard and not back into this finished one.
    t_guard = guard.outer;
    sigset_t faults;
    sigemptyset(&faults);
    for (int s : kSignals) sigaddset(&faults, s);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    if (code) *code = guard.code;
    return false;
}

uint32_t ExceptionCodeForSignal(int signal, int signalCode, uint64_t faultAddress,
                                uint64_t stackPointer, uint16_t fpuStatus) {
    switch (signal) {
        case SIGSEGV: {
            // An access right next to the stack pointer is the stack running
            // into its guard.
            constexpr uint64_t kNear = 64 * 1024;
            // With the stack pointer at 0x7FFF0000, a fault at 0x7FFEFFF8 lies 8 bytes below it
            // and counts as an overflow. Adding on the left instead of subtracting on the right
            // keeps a small stack pointer from wrapping. Address 0 is left out, so a null access
            // is an access violation.
            if (faultAddress && faultAddress + kNear >= stackPointer &&
                faultAddress < stackPointer + kNear)
                return kExceptionStackOverflow;
            return kExceptionAccessViolation;
        }
        case SIGBUS:
            return signalCode == BUS_ADRALN ? kExceptionDatatypeMisalignment
                                            : kExceptionInPageError;
        case SIGILL:
            return (signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG)
                       ? kExceptionPrivilegedInstruction
                       : kExceptionIllegalInstruction;
        case SIGFPE:
            switch (signalCode) {
                case FPE_INTDIV:
                    return kExceptionIntDivideByZero;
                case FPE_INTOVF:
                    return kExceptionIntOverflow;
                case FPE_FLTDIV:
                    return kExceptionFltDivideByZero;
                case FPE_FLTOVF:
                    return kExceptionFltOverflow;
                case FPE_FLTUND:
                    return kExceptionFltUnderflow;
                case FPE_FLTRES:
                    return kExceptionFltInexactResult;
                case FPE_FLTSUB:
                    return kExceptionArrayBoundsExceeded;
                case FPE_FLTINV:
                // Codes not listed above are treated like an invalid operation.
                default:
                    // The x87 stack-fault bit tells a stack check apart.
                    return (fpuStatus & 0x40) ? kExceptionFltStackCheck
                                              : kExceptionFltInvalidOperation;
            }
        case SIGTRAP:
            return signalCode == TRAP_TRACE ? kExceptionSingleStep : kExceptionBreakpoint;
        default:
            return kExceptionInvalidDisposition;
    }
}

bool ReadMemorySafely(uint64_t address, void* buffer, size_t size) {
    if (size == 0) return true;
    // The last test catches a range that wraps: 0xFFFFFFFFFFFFFFF0 plus 0x20 gives 0x10.
    if (!buffer || address == 0 || address + size < address) return false;
    iovec local{buffer, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    // A range that runs into unmapped memory can give a short count, which is a failure although
    // part of the buffer was written.
    if (n >= 0) return static_cast<size_t>(n) == size;
    if (errno == EFAULT) return false;
    // Not allowed here (a sandbox): let the system check the source of a
    // pipe write instead.
    return ReadThroughPipe(address, buffer, size);
}

uint32_t CurrentThreadIdSafe() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

void SleepMsSafe(uint32_t ms) {
    if (ms == 0) return;
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // The remaining time is written back into t, so a signal does not lengthen the sleep. 1500 ms
    // start as 1 s and 500000000 ns.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

void ExitProcessNow(int code) {
    // Skips exit handlers and the flushing of stdio buffers, which could wait for locks or touch
    // damaged data after a fault.
    _exit(code);
}

size_t ExecutablePath(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    // readlink adds no terminating zero, so one byte is kept back for it. A longer path is cut,
    // and a failure gives an empty text and 0.
    ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
    if (n < 0) n = 0;
    buffer[n] = 0;
    return static_cast<size_t>(n);
}

// Visits the arguments, then the environment strings, told apart by the flag. The visitor gets
// pointers into the process's own memory, not copies. The arguments are known only once the
// handlers have been installed.
void ForEachProcessText(ProcessTextVisitor visit, void* context) {
    if (!visit) return;
    if (g_argStart) {
        const char* p = reinterpret_cast<const char*>(g_argStart);
        const char* end = reinterpret_cast<const char*>(g_argEnd);
        while (p < end) {
            size_t n = strnlen(p, static_cast<size_t>(end - p));
            visit(ProcessText{p, n, false}, context);
            p += n + 1;
        }
    }
    for (char** e = environ; e && *e; ++e) visit(ProcessText{*e, strlen(*e), true}, context);
}

// Starts this executable again with the helper switch, sends the request and waits for the answer
// and for the helper to end. The answer is written only on success.
bool RunCrashHelper(const void* request, size_t size, int32_t* answer) {
    if (!g_helperAvailable.load()) return false;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    static char path[] = "/proc/self/exe";
    static char helperSwitch[sizeof kHelperSwitch];
    memcpy(helperSwitch, kHelperSwitch, sizeof kHelperSwitch);
    char* argv[] = {path, helperSwitch, nullptr};
    // Without fork handlers: they may take locks that the faulting thread
    // holds.
    pid_t pid = _Fork();
    if (pid == 0) {
        // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
        // cleared by hand. A real duplicate starts without it.
        if (sv[1] == kHelperFd) {
            fcntl(kHelperFd, F_SETFD, 0);
        } else if (dup2(sv[1], kHelperFd) < 0) {
            _exit(127);
        }
        execve(path, argv, environ);
        _exit(127);
    }
    // The parent must drop the helper's end; otherwise a helper that dies without answering would
    // never show as the end of the stream.
    close(sv[1]);
    bool ok = false;
    if (pid > 0) {
        int32_t value = 0;
        if (SendAll(sv[0], request, size)) {
            // Lets the helper see the end of the request while the other direction stays open for
            // the answer.
            shutdown(sv[0], SHUT_WR);
            if (ReceiveAll(sv[0], &value, sizeof value)) {
                *answer = value;
                ok = true;
            }
        }
        int status;
        // Collects the helper's exit status so that no zombie is left, also when the exchange
        // failed.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(sv[0]);
    return ok;
}

// To be switched on only in a program that checks IsCrashHelperProcess when it starts; otherwise
// the child would run as a second ordinary instance.
void SetCrashHelperAvailable(bool available) {
    g_helperAvailable.store(available);
}

bool IsCrashHelperProcess() {
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string all;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<size_t>(n));
    close(fd);
    // The switch comes right after the program name.
    size_t first = all.find('\0');
    if (first == std::string::npos) return false;
    // The compared length includes the terminating zero, so a longer argument that merely begins
    // with the switch does not match. Without arguments the position is the end of the text, which
    // compares as different.
    return all.compare(first + 1, sizeof kHelperSwitch, kHelperSwitch, sizeof kHelperSwitch) == 0;
}

bool ReadCrashHelperRequest(void* buffer, size_t size) {
    return ReceiveAll(kHelperFd, buffer, size);
}

bool SendCrashHelperAnswer(int32_t answer) {
    bool ok = SendAll(kHelperFd, &answer, sizeof answer);
    // Closing the descriptor ends the conversation, so only one answer can be sent.
    close(kHelperFd);
    return ok;
}

// Queues one dialog answer per line, in order. An unknown line is passed over and makes the result
// false, but the lines after it are still queued: "ok", "file:a.png", "maybe" queues two answers
// and returns false. Empty lines are ignored.
bool LoadDialogScript(const char* script) {
    if (!script) return true;
    struct Word {
        const char* name;
        int answer;
    } static const kWords[] = {{"ok", kIdOk},       {"cancel", kIdCancel}, {"abort", kIdAbort},
                               {"retry", kIdRetry}, {"ignore", kIdIgnore}, {"yes", kIdYes},
                               {"no", kIdNo}};
    bool allKnown = true;
    const char* p = script;
    while (*p) {
        const char* end = strchr(p, '\n');
        if (!end) end = p + strlen(p);
        std::string line(p, end);
        p = *end ? end + 1 : end;
        if (line.empty()) continue;
        if (line.rfind("file:", 0) == 0) {
            PushSaveFileAnswer(line.substr(5));
            continue;
        }
        if (line == "file-cancel") {
            // An empty path stands for a cancelled dialog, so a bare "file:" line queues the same
            // answer.
            PushSaveFileAnswer(std::string());
            continue;
        }
        bool known = false;
        for (const Word& w : kWords) {
            if (line == w.name) {
                PushDialogAnswer(w.answer);
                known = true;
                break;
            }
        }
        allKnown = allKnown && known;
    }
    return allKnown;
}

void LoadDialogScriptFromEnvironment() {
    LoadDialogScript(getenv("PELLAMOR_DIALOG_SCRIPT"));
}

bool AppendShownDialogsToRecord() {
    const char* path = getenv("PELLAMOR_DIALOG_RECORD");
    std::vector<ShownDialog> shown = TakeShownDialogs();
    if (!path || !*path) return true;
    FILE* f = fopen(path, "ab");
    if (!f) return false;
    for (const ShownDialog& d : shown) {
        if (d.saveFile) {
            fprintf(f, "savefile\t%X\t%d\t%s\t%s\t%s\n", d.style, d.answer, d.caption.c_str(),
                    d.text.c_str(), d.path.c_str());
        } else {
            fprintf(f, "message\t%X\t%d\t%s\t%s\n", d.style, d.answer,
                    EscapeLineBreaks(d.caption).c_str(), EscapeLineBreaks(d.text).c_str());
        }
    }
    // Buffered text may reach the disk only now, so a failed write can first show up here.
    return fclose(f) == 0;
}

bool LogFile::Create(const char* path) {
    // An object that is used again gives up its earlier file first, even if the new path turns out
    // to be unusable.
    Close();
    if (!path || !*path) return false;
    // The path arrives in the system code page, while the file is opened by its UTF-8 name.
    std::string name = SjisToUtf8(path);
    fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

bool LogFile::Write(const void* data, size_t size) {
    if (fd_ < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // Goes straight to the system with no buffer in the process, so what was written survives
        // an abrupt exit. A short write continues with the rest; after a failure part of the data
        // may already be in the file.
        ssize_t n = write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void LogFile::Close() {
    if (fd_ >= 0) close(fd_);
    // Makes a second Close harmless and later writes fail instead of reaching a reused descriptor.
    fd_ = -1;
}

}  // namespace plat
