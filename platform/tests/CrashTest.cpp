/*
 * Checks how faults are turned into exception codes, contained and reported, and how scripted
 * dialogs answer. Guarded calls end at a fault and return false, while a thread with crash
 * handling enabled passes the fault to a filter that may change the registers and resume. The
 * faulting functions are therefore written so that a test can tell whether the code after the
 * fault ran and with which registers. The filter and the dialog script are shared state, which the
 * tests set up and put back themselves.
 */
#include "platform/Crash.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "platform/Dialog.h"

namespace {

using namespace plat;

TEST(CrashTest, SignalsBecomeExceptionCodes) {
    // Just a fault near the stack pointer counts as a stack overflow: sp - 8 does, sp - 0x20000
    // (128 KiB below) is a plain access violation. The FPU status tells two cases of FPE_FLTINV
    // apart: 0 gives an invalid operation, 0x41 a stack check.
    constexpr uint64_t sp = 0x7ffd00100000;
    struct Case {
        int signal;
        int code;
        uint64_t fault;
        uint16_t fpuStatus;
        uint32_t expected;
    } cases[] = {
        {SIGSEGV, SEGV_MAPERR, 0, 0, kExceptionAccessViolation},
        {SIGSEGV, SEGV_ACCERR, 0x5a0000001000, 0, kExceptionAccessViolation},
        {SIGSEGV, SEGV_MAPERR, sp - 8, 0, kExceptionStackOverflow},
        {SIGSEGV, SEGV_MAPERR, sp - 0x20000, 0, kExceptionAccessViolation},
        {SIGBUS, BUS_ADRALN, 0x1001, 0, kExceptionDatatypeMisalignment},
        {SIGBUS, BUS_ADRERR, 0x5a0000001000, 0, kExceptionInPageError},
        {SIGBUS, BUS_OBJERR, 0x5a0000001000, 0, kExceptionInPageError},
        {SIGILL, ILL_ILLOPN, 0, 0, kExceptionIllegalInstruction},
        {SIGILL, ILL_PRVOPC, 0, 0, kExceptionPrivilegedInstruction},
        {SIGFPE, FPE_INTDIV, 0, 0, kExceptionIntDivideByZero},
        {SIGFPE, FPE_INTOVF, 0, 0, kExceptionIntOverflow},
        {SIGFPE, FPE_FLTDIV, 0, 0, kExceptionFltDivideByZero},
        {SIGFPE, FPE_FLTOVF, 0, 0, kExceptionFltOverflow},
        {SIGFPE, FPE_FLTUND, 0, 0, kExceptionFltUnderflow},
        {SIGFPE, FPE_FLTRES, 0, 0, kExceptionFltInexactResult},
        {SIGFPE, FPE_FLTINV, 0, 0, kExceptionFltInvalidOperation},
        {SIGFPE, FPE_FLTINV, 0, 0x41, kExceptionFltStackCheck},
        {SIGFPE, FPE_FLTSUB, 0, 0, kExceptionArrayBoundsExceeded},
        {SIGTRAP, SI_KERNEL, 0, 0, kExceptionBreakpoint},
        {SIGTRAP, TRAP_BRKPT, 0, 0, kExceptionBreakpoint},
        {SIGTRAP, TRAP_TRACE, 0, 0, kExceptionSingleStep},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExceptionCodeForSignal(c.signal, c.code, c.fault, sp, c.fpuStatus), c.expected)
            << "signal " << c.signal << " code " << c.code;
    }
}

// What a faulty plug-in does, each through the guarded call.
void ReadsNothing(void* out) {
    // Not null: the undefined-behaviour checks would stop at a null load.
    auto* nowhere = reinterpret_cast<volatile int*>(uintptr_t{16});
    *static_cast<int*>(out) = *nowhere;
}
void WritesAProtectedPage(void* page) { *static_cast<volatile uint8_t*>(page) = 1; }
void RunsAnIllegalInstruction(void*) { __builtin_trap(); }
void Returns(void* out) { *static_cast<int*>(out) = 7; }
// Stores whether the inner call returned, which also shows that this function went on after the
// inner fault.
void FaultsInsideAGuard(void* code) {
    int value = 0;
    *static_cast<bool*>(code) = GuardedCall(ReadsNothing, &value);
}

TEST(CrashTest, GuardedCallEndsAtAFaultAndTheThreadGoesOn) {
    // With handling off, the first fault would end the whole test process.
    if (getenv("PELLAMOR_NO_CRASH_HANDLER")) GTEST_SKIP() << "crash handling is switched off";
    const long pageSize = sysconf(_SC_PAGESIZE);
    void* page = mmap(nullptr, size_t(pageSize), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    int value = 0;
    // The order matters: Returns runs first and leaves 7 in `value`, and the faulting reads that
    // follow must not change it.
    struct Case {
        void (*call)(void*);
        void* context;
        bool returns;
        uint32_t code;
    } cases[] = {
        {Returns, &value, true, 0},
        {ReadsNothing, &value, false, kExceptionAccessViolation},
        {WritesAProtectedPage, page, false, kExceptionAccessViolation},
        {RunsAnIllegalInstruction, nullptr, false, kExceptionIllegalInstruction},
        // A second fault after the first: the way back unblocked the signals.
        {ReadsNothing, &value, false, kExceptionAccessViolation},
    };
    for (const Case& c : cases) {
        uint32_t code = 0;
        EXPECT_EQ(GuardedCall(c.call, c.context, &code), c.returns);
        EXPECT_EQ(code, c.code);
    }
    // ReadsNothing faults on its load, before the store through `out`, so the 7 is still there.
    EXPECT_EQ(value, 7);
    // A fault in a nested guarded call ends only the inner one.
    bool innerReturned = true;
    EXPECT_TRUE(GuardedCall(FaultsInsideAGuard, &innerReturned));
    EXPECT_FALSE(innerReturned);
    // Other threads have guards of their own.
    bool threadReturned = true;
    std::thread([&] { threadReturned = GuardedCall(ReadsNothing, &value); }).join();
    EXPECT_FALSE(threadReturned);
    munmap(page, size_t(pageSize));
}

TEST(CrashTest, MemoryIsReadSafely) {
    long page = sysconf(_SC_PAGESIZE);
    auto* base = static_cast<uint8_t*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    // Each byte holds the low eight bits of its offset, so a read of 16 bytes from offset 16 gives
    // 16 to 31.
    for (long i = 0; i < page; ++i) base[i] = static_cast<uint8_t>(i);
    // An unreadable page right behind the readable one lets a read start on good memory and run
    // into bad: from page - 8, the first 8 of 16 bytes are readable, and the call still has to
    // fail.
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    auto at = [&](long offset) { return reinterpret_cast<uint64_t>(base) + offset; };

    uint8_t out[32] = {};
    EXPECT_TRUE(ReadMemorySafely(at(16), out, 16));
    EXPECT_EQ(out[0], 16);
    EXPECT_EQ(out[15], 31);
    EXPECT_FALSE(ReadMemorySafely(at(page), out, 16));      // not readable
    EXPECT_FALSE(ReadMemorySafely(at(page - 8), out, 16));  // runs into it
    EXPECT_FALSE(ReadMemorySafely(0, out, 16));
    // Adding 16 to this start overflows to 11, so a check that compares just the end address would
    // be fooled.
    EXPECT_FALSE(ReadMemorySafely(~0ull - 4, out, 16));  // wraps around
    munmap(base, 2 * page);
}

// Faulting instructions with the length to step over. The filter sets RAX,
// which the code hands back, so the result shows that the context written
// by the filter took effect.
uint64_t IllegalInstruction() {
    // RAX holds 0x11 before the fault, so the 0x77 the test expects can come from the filter
    // alone.
    uint64_t out;
    asm volatile("mov $0x11, %%rax\n\tud2\n\tmov %%rax, %0" : "=r"(out) : : "rax", "memory");
    return out;
}
// Divides EDX:EAX, here 5, by ECX, here 0. EDX is cleared because it is the upper half of the
// dividend.
uint64_t DivideByZero() {
    uint64_t out;
    asm volatile(
        "xor %%edx, %%edx\n\tmov $5, %%eax\n\txor %%ecx, %%ecx\n\tdiv %%ecx\n\t"
        "mov %%rax, %0"
        : "=r"(out)
        :
        : "rax", "rcx", "rdx", "memory");
    return out;
}
// Assembly keeps the null load in place; in C++ it would be undefined behaviour, which the
// compiler may remove. Once stepped over, the load never writes EAX, so the filter's RAX survives.
uint64_t ReadNull() {
    uint64_t out;
    asm volatile("xor %%edx, %%edx\n\tmov (%%rdx), %%eax\n\tmov %%rax, %0"
                 : "=r"(out)
                 :
                 : "rax", "rdx", "memory");
    return out;
}
// A breakpoint is a trap: RIP already points past the one-byte int3 when the exception is
// reported, so there is nothing to step over.
uint64_t Breakpoint() {
    uint64_t out;
    asm volatile("mov $0x11, %%rax\n\tint3\n\tmov %%rax, %0" : "=r"(out) : : "rax", "memory");
    return out;
}

// The filter receives the exception alone, so globals link it to the test: g_step says how far to
// move RIP, and g_seen brings back what the filter was given.
CrashException g_seen;
uint64_t g_step;

// Copies the exception before changing it, since the test compares the reported address with the
// RIP as it was at the fault.
long SteppingFilter(CrashException* e) {
    g_seen = *e;
    e->context.rip += g_step;
    e->context.rax = 0x77;
    return kCrashContinueExecution;
}

TEST(CrashTest, FaultOnAServedThreadReachesTheFilterWithItsContext) {
    // The step is the length of the faulting instruction: ud2, this div and this mov take two
    // bytes each. A wrong length would resume in the middle of an instruction, or fault again at
    // the same one.
    struct Case {
        const char* name;
        uint64_t (*run)();
        uint64_t step;
        uint32_t code;
        bool addressBeforeRip;
    } cases[] = {
        {"ud2", IllegalInstruction, 2, kExceptionIllegalInstruction, false},
        {"div", DivideByZero, 2, kExceptionIntDivideByZero, false},
        {"null read", ReadNull, 2, kExceptionAccessViolation, false},
        {"int3", Breakpoint, 0, kExceptionBreakpoint, true},
    };
    CrashFilter previous = GetCrashFilter();
    SetCrashFilter(&SteppingFilter);
    std::thread worker([&] {
        // Handling is enabled for each thread separately, and has to be on before the first fault.
        ASSERT_TRUE(EnableCrashHandlingOnThread());
        for (const Case& c : cases) {
            g_step = c.step;
            g_seen = CrashException{};
            EXPECT_EQ(c.run(), 0x77u) << c.name;
            EXPECT_EQ(g_seen.code, c.code) << c.name;
            // For the faults the address equals RIP; for int3 it is the instruction's own, one
            // byte before RIP.
            EXPECT_EQ(g_seen.address, g_seen.context.rip - (c.addressBeforeRip ? 1 : 0)) << c.name;
            EXPECT_NE(g_seen.context.rsp, 0u) << c.name;
            EXPECT_NE(g_seen.context.cs, 0) << c.name;
            EXPECT_EQ(g_seen.context.ds, 0) << c.name;
        }
    });
    worker.join();
    // Put back after the join, so the worker cannot fault while another filter is set.
    SetCrashFilter(previous);
    EXPECT_FALSE(IsCrashHandlingEnabledOnThread());  // the test's own thread is not served
}

TEST(CrashTest, DialogScriptAnswersMessageBoxesAndSaveFileDialogs) {
    ClearDialogAnswers();
    TakeShownDialogs();
    // One answer a line, taken in order by the dialogs below; the blank line is skipped and uses
    // up no dialog.
    ASSERT_TRUE(LoadDialogScript("yes\nfile:/tmp/report\n\nno\nfile-cancel\nfile:/tmp/a.txt\n"));
    SaveFileDialog dialog{"log (*.log)", "*.log", "title", "log", kOfnOverwritePrompt};
    char path[64] = "";
    EXPECT_EQ(ShowMessageBox(nullptr, "q", "c", kMbYesNo), kIdYes);
    EXPECT_TRUE(ShowSaveFileDialog(nullptr, dialog, path, sizeof path));
    EXPECT_STREQ(path, "/tmp/report.log");  // the default extension is added
    EXPECT_EQ(ShowMessageBox(nullptr, "q", "c", kMbYesNo), kIdNo);
    EXPECT_FALSE(ShowSaveFileDialog(nullptr, dialog, path, sizeof path));
    EXPECT_TRUE(ShowSaveFileDialog(nullptr, dialog, path, sizeof path));
    // This name already has an extension, so the default "log" is not added.
    EXPECT_STREQ(path, "/tmp/a.txt");
    // Without a script: the safe answers.
    EXPECT_FALSE(ShowSaveFileDialog(nullptr, dialog, path, sizeof path));
    EXPECT_EQ(ShowMessageBox(nullptr, "q", "c", kMbYesNoCancel), kIdCancel);

    std::vector<ShownDialog> shown = TakeShownDialogs();
    // Five scripted dialogs and the two shown without a script.
    ASSERT_EQ(shown.size(), 7u);
    EXPECT_TRUE(shown[1].saveFile);
    EXPECT_EQ(shown[1].caption, "title");
    EXPECT_EQ(shown[1].text, "log (*.log)");
    EXPECT_EQ(shown[1].style, kOfnOverwritePrompt);
    EXPECT_EQ(shown[1].answer, kIdOk);
    EXPECT_EQ(shown[3].answer, kIdCancel);

    char small[8] = "";
    ASSERT_TRUE(LoadDialogScript("file:/tmp/too-long-name"));
    // The name does not fit in 8 bytes, so the dialog reports failure though the script gave a
    // file.
    EXPECT_FALSE(ShowSaveFileDialog(nullptr, dialog, small, sizeof small));
    EXPECT_FALSE(LoadDialogScript("maybe"));
    // Leaves neither answers nor records behind for the tests that follow.
    ClearDialogAnswers();
    TakeShownDialogs();
}

}  // namespace
