#include "base/AxoExceptionLog.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/ZykLibrary.h"
#include "platform/Dialog.h"
#include "platform/testing/TestSupport.h"

extern char** environ;

namespace {

using plat::testing::Sjis;

class StringSink : public AxoLogSink {
public:
    bool Write(const void* data, size_t size) override {
        text.append(static_cast<const char*>(data), size);
        return true;
    }
    std::string text;
};

std::string Hex(uint64_t value, int digits) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%0*llX", digits, static_cast<unsigned long long>(value));
    return buffer;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool FileExists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

std::string MakeTempDir() {
    std::string pattern = ::testing::TempDir() + "axo-exception-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    EXPECT_NE(mkdtemp(buffer.data()), nullptr);
    return buffer.data();
}

TEST(AxoExceptionLogTest, ExceptionNames) {
    struct Case {
        uint32_t code;
        const char* name;
    } cases[] = {
        {0xC0000005, "ページアクセス例外"},
        {0x80000002, "アライメント例外"},
        {0xC000008C, "配列境界例外"},
        {0xC000008D, "FPU デノーマルオペランド例外"},
        {0xC000008E, "FPU ゼロ除算例外"},
        {0xC000008F, "FPU 精度例外"},
        {0xC0000090, "FPU 不正オペランド例外"},
        {0xC0000091, "FPU オーバーフロー例外"},
        {0xC0000092, "FPU スタックチェック例外"},
        {0xC0000093, "FPU アンダーフロー例外"},
        {0xC0000094, "ゼロ除算例外"},
        {0xC0000095, "オーバーフロー例外"},
        {0xC0000096, "特権命令例外"},
        {0xC0000006, "ページ例外"},
        {0xC000001D, "無効命令例外"},
        {0xC00000FD, "スタックオーバーフロー例外"},
        {0xC0000026, "不正ディスポジション例外"},
        {0x80000001, "保護ページ例外"},
        {0x80000003, "無効例外"},
        {0, "無効例外"},
    };
    for (const Case& c : cases) EXPECT_EQ(axoGetExceptionName(c.code), Sjis(c.name)) << c.code;
}

TEST(AxoExceptionLogTest, RepeatTestReportsTheTenthOccurrence) {
    struct Step {
        uint64_t address;
        uint32_t code;
        uint32_t thread;
        int times;   // consecutive occurrences
        bool retry;  // the answer for every one of them
    } steps[] = {
        {0x401000, 0xC0000005, 7, 9, true},   // first seen, then eight repeats
        {0x401000, 0xC0000005, 7, 1, false},  // the tenth is reported
        {0x401000, 0xC0000005, 7, 8, true},   // the record stays: eight more retries
        {0x401000, 0xC0000005, 7, 1, false}, {0x401000, 0xC0000005, 7, 5, true},
        {0x402000, 0xC0000005, 7, 1, true},  // another address starts again
        {0x401000, 0xC0000005, 7, 9, true},  {0x401000, 0xC0000006, 7, 9, true},  // another code
        {0x401000, 0xC0000006, 8, 9, true},                                       // another thread
        {0x401000, 0xC0000006, 8, 1, false},
    };
    AxoExceptionRepeat record{};
    int n = 0;
    for (const Step& s : steps) {
        for (int i = 0; i < s.times; ++i, ++n)
            EXPECT_EQ(axoRepeatException(&record, s.address, s.code, s.thread), s.retry)
                << "occurrence " << n;
    }
}

TEST(AxoExceptionLogTest, DumpLinesHaveTheirExactLayout) {
    alignas(16) uint8_t memory[64];
    for (int i = 0; i < 64; ++i) memory[i] = static_cast<uint8_t>(i < 32 ? i : 'A' + i - 32);
    memory[48] = 0x1F;
    memory[49] = 0x20;
    memory[50] = 0xFF;
    StringSink sink;
    AxoDumpMemoryLines(&sink, memory + 16, "RIP+0000H", -16, 48);
    uint64_t at = reinterpret_cast<uint64_t>(memory);
    std::string expected =
        Hex(at, 16) +
        "H : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F     "
        "................ \r\n"
        "        RIP+0000H : 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F     "
        "................ \r\n" +
        Hex(at + 32, 16) +
        "H : 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50     "
        "ABCDEFGHIJKLMNOP \r\n" +
        Hex(at + 48, 16) +
        "H : 1F 20 FF 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F 60     "
        ". \xFFTUVWXYZ[\\]^_` \r\n"
        "\r\n\r\n";
    EXPECT_EQ(sink.text, expected);
}

TEST(AxoExceptionLogTest, UnreadableDumpLinesAreLeftOut) {
    long page = sysconf(_SC_PAGESIZE);
    auto* base = static_cast<uint8_t*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    memset(base, 'x', page);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    StringSink sink;
    AxoDumpMemoryLines(&sink, base + page - 16, "RSP+0000H", 0, 48);
    EXPECT_EQ(sink.text,
              "        RSP+0000H : 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78     "
              "xxxxxxxxxxxxxxxx \r\n\r\n\r\n");
    sink.text.clear();
    AxoDumpMemoryLines(&sink, base + page, "RAX+0000H", 0, 256);
    EXPECT_EQ(sink.text, "\r\n\r\n");
    munmap(base, 2 * page);
}

TEST(AxoExceptionLogTest, SecretsInArgumentsAndEnvironmentAreFound) {
    struct Case {
        const char* text;
        bool environment;
        const char* masked;
    } cases[] = {
        {"HOME=/home/user", true, "HOME=/home/user"},
        {"API_TOKEN=abc123", true, "API_TOKEN=******"},
        {"MYSQL_PWD_PASSWORD=pw", true, "MYSQL_PWD_PASSWORD=**"},
        {"http_proxy=http://user:pw@proxy:8080/", true, "http_proxy=http://user:**@proxy:8080/"},
        {"PWD=/work", true, "PWD=/work"},
        {"--password=hunter2", false, "--password=*******"},
        {"--token", false, "--token"},
        {"s3cr3t", false, "******"},  // the value of the option before
        {"--verbose", false, "--verbose"},
        {"ftp://anon:mail@host/file", false, "ftp://anon:****@host/file"},
        {"ftp://host/a:b@c", false, "ftp://host/a:b@c"},
        {"--api-key", false, "--api-key"},
        {"--next-option", false, "--next-option"},  // an option is not a value
        {"keyboard.xml", false, "keyboard.xml"},
    };
    bool next = false;
    for (const Case& c : cases) {
        std::string text = c.text;
        AxoTextSpan spans[4];
        size_t n = axoFindSecretSpans(text.data(), text.size(), c.environment, &next, spans, 4);
        for (size_t i = 0; i < n; ++i)
            text.replace(spans[i].offset, spans[i].length, spans[i].length, '*');
        EXPECT_EQ(text, c.masked);
    }
}

// A report with known registers and one dump of each kind.
void FillReport(AxoExceptionReport* r) {
    memset(r, 0, sizeof *r);
    r->kind = kAxoReportException;
    r->code = 0xC0000005;
    r->address = 0x0000555500001234;
    r->threadId = 0x4D2;
    strcpy(r->module, "/opt/ペラモール/pellamor");
    plat::CrashContext& c = r->context;
    c.rip = 0x0000555500001234;
    c.cs = 0x33;
    c.ss = 0x2B;
    c.rax = 0x1;
    c.rbx = 0x00007F0000001000;
    c.rcx = 0x3;
    c.rdx = 0x4;
    c.rsi = 0x5;
    c.rdi = 0x6;
    c.rbp = 0x7FFC00000100;
    c.rsp = 0x7FFC00000000;
    c.r8 = 8;
    c.r9 = 9;
    c.r10 = 10;
    c.r11 = 11;
    c.r12 = 12;
    c.r13 = 13;
    c.r14 = 14;
    c.r15 = 0xFFFFFFFFFFFFFFFF;
    auto line = [](AxoDumpBlock* b, uint64_t address, int32_t first, int32_t end, char fill) {
        b->address = address;
        b->first = first;
        b->end = end;
        b->readableLines = 1u << ((0 - first) / 16);  // only the labelled line
        memset(b->bytes + (0 - first), fill, 16);
    };
    line(&r->codeDump, c.rip, -256, 256, 'c');
    line(&r->stackDump, c.rsp, 0, 512, 's');
    r->dataPresent = 1u << 1;  // RBX
    line(&r->data[1], c.rbx, 0, 256, 'b');
    r->values[1][2] = 0x00007F0000002000;
    r->valuePresent[1] = 1u << 2;
    line(&r->valueDumps[1][2], r->values[1][2], 0, 128, 'v');
}

TEST(AxoExceptionLogTest, LogHasTheHeaderAndDumpsInOrder) {
    static AxoExceptionReport report;
    FillReport(&report);
    StringSink sink;
    axoWriteExceptionLog(&sink, report);
    auto dumpLine = [](const char* label, char c) {
        std::string line = std::string(label) + " : ";
        char hex[4];
        snprintf(hex, sizeof hex, "%02X ", c);
        for (int i = 0; i < 16; ++i) line += hex;
        return line + "    " + std::string(16, c) + " \r\n\r\n\r\n";
    };
    std::string expected =
        Sjis(
            "モジュール：/opt/ペラモール/pellamor\r\n"
            "例外エラーがスレッド 000004D2H で発生しました。\r\n"
            "例外エラーコード：C0000005H\r\n"
            "例外エラーの種類：ページアクセス例外\r\n"
            "\r\n\r\n"
            "レジスタダンプ；\r\n"
            "CS:RIP  = 0033:0000555500001234\r\n"
            "RAX = 0000000000000001, RBX = 00007F0000001000, RCX = 0000000000000003, "
            "RDX = 0000000000000004\r\n"
            "RSI = 0000000000000005, RDI = 0000000000000006, RBP = 00007FFC00000100, "
            "RSP = 00007FFC00000000\r\n"
            "R8  = 0000000000000008, R9  = 0000000000000009, R10 = 000000000000000A, "
            "R11 = 000000000000000B, R12 = 000000000000000C, R13 = 000000000000000D, "
            "R14 = 000000000000000E, R15 = FFFFFFFFFFFFFFFF\r\n"
            "DS = 0000, ES = 0000, FS = 0000, GS = 0000, SS = 002B\r\n"
            "\r\n\r\n"
            "コードダンプ；\r\n") +
        dumpLine("        RIP+0000H", 'c') + Sjis("スタックダンプ；\r\n") +
        dumpLine("        RSP+0000H", 's') + Sjis("データダンプ；\r\n") +
        dumpLine("        RBX+0000H", 'b') + dumpLine("00007F0000002000H", 'v');
    EXPECT_EQ(sink.text, expected);
}

TEST(AxoExceptionLogTest, FilterRetriesReportsOrSteps) {
    // Without a helper a report cannot be shown: the fault goes on to the
    // system's own handling.
    plat::SetCrashHelperAvailable(false);
    axoSetExceptionRetryPause(0);
    AxoExceptionPointers p{};
    p.context.rip = p.address = 0x00005A5A12340000;
    p.context.rflags = 0x246 | plat::kTraceFlag;
    struct Step {
        uint32_t code;
        int times;
        long result;
    } steps[] = {
        // An in-page error is retried like any other fault, not for ever.
        {plat::kExceptionInPageError, 9, plat::kCrashContinueExecution},
        {plat::kExceptionInPageError, 1, plat::kCrashContinueSearch},
        {plat::kExceptionIntDivideByZero, 9, plat::kCrashContinueExecution},
        {plat::kExceptionIntDivideByZero, 1, plat::kCrashContinueSearch},
        {plat::kExceptionBreakpoint, 1, plat::kCrashContinueSearch},
        {plat::kExceptionSingleStep, 1, plat::kCrashContinueExecution},
    };
    for (const Step& s : steps) {
        p.code = s.code;
        for (int i = 0; i < s.times; ++i)
            EXPECT_EQ(AxoUnhandledExceptionFilter(&p), s.result) << std::hex << s.code << " " << i;
    }
    EXPECT_EQ(p.context.rflags, 0x246u);  // the single step cleared the trace flag
    EXPECT_EQ(p.context.rip, p.address);
    plat::SetCrashHelperAvailable(true);
}

struct DialogCase {
    const char* name;
    std::vector<int> answers;
    std::vector<std::string> files;  // save-file answers, relative to the folder; "" cancels
    int32_t result;
    size_t dialogs;
    bool logWritten;
};

class ExceptionReportDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        plat::ClearDialogAnswers();
        plat::TakeShownDialogs();
        dir_ = MakeTempDir();
    }
    void TearDown() override {
        plat::ClearDialogAnswers();
        plat::TakeShownDialogs();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

TEST_F(ExceptionReportDialogs, AnswersLeadThroughTheSequence) {
    const DialogCase cases[] = {
        {"cancel ends", {plat::kIdCancel}, {}, kAxoAnswerEndProcess, 1, false},
        {"no continues", {plat::kIdNo}, {}, kAxoAnswerContinueExecution, 1, false},
        {"save cancelled", {plat::kIdYes}, {""}, kAxoAnswerContinueSearch, 2, false},
        {"saved, go on", {plat::kIdYes, plat::kIdYes}, {"a"}, kAxoAnswerContinueExecution, 3, true},
        {"saved, stop", {plat::kIdYes, plat::kIdNo}, {"b.log"}, kAxoAnswerContinueSearch, 3, true},
        {"no folder",
         {plat::kIdYes, plat::kIdYes},
         {"none/c.log"},
         kAxoAnswerContinueSearch,
         2,
         false},
    };
    static AxoExceptionReport report;
    FillReport(&report);
    for (const DialogCase& c : cases) {
        for (int a : c.answers) plat::PushDialogAnswer(a);
        for (const std::string& f : c.files)
            plat::PushSaveFileAnswer(f.empty() ? f : dir_ + "/" + f);
        EXPECT_EQ(axoShowExceptionReport(report), c.result) << c.name;
        std::vector<plat::ShownDialog> shown = plat::TakeShownDialogs();
        ASSERT_EQ(shown.size(), c.dialogs) << c.name;
        const std::string caption = Sjis("◆　例外エラー情報　◆");
        EXPECT_EQ(shown[0].caption, caption);
        EXPECT_EQ(shown[0].style, plat::kMbYesNoCancel | plat::kMbSetForeground);
        EXPECT_EQ(shown[0].text,
                  Sjis("▼ プログラム実行中に以下の例外エラーが発生しました。\n"
                       "    ページアクセス例外\n"
                       "    CS:RIP = 0033:0000555500001234\n"
                       "\n"
                       "詳細をログファイルに保存しますか？\n"
                       "\n"
                       "※このログファイルをプログラム開発者に送ると何らかの修正情報が得られるかもし"
                       "れません。\n"
                       "\n"
                       "≫ログを保存して実行を継続する場合には「はい」を、\n"
                       "≫ログを保存せずに実行を継続する場合には「いいえ」を、\n"
                       "≫ログを保存せずに終了する場合には「キャンセル」を選択してください。"));
        if (c.dialogs >= 2) {
            EXPECT_TRUE(shown[1].saveFile);
            EXPECT_EQ(shown[1].caption, Sjis("ログファイル保存"));
            EXPECT_EQ(shown[1].text, "error log file (*.log)");
            EXPECT_EQ(shown[1].style,
                      plat::kOfnOverwritePrompt | plat::kOfnHideReadOnly | plat::kOfnPathMustExist);
        }
        if (c.dialogs >= 3) {
            EXPECT_EQ(shown[2].caption, caption);
            EXPECT_EQ(shown[2].text, Sjis("ログファイルを保存しました。\n処理を続行しますか？"));
            EXPECT_EQ(shown[2].style, plat::kMbYesNo | plat::kMbSetForeground);
        }
        if (c.logWritten) {
            std::string name =
                c.files[0].find('.') == std::string::npos ? c.files[0] + ".log" : c.files[0];
            std::string log = ReadFile(dir_ + "/" + name);
            EXPECT_EQ(log.rfind(Sjis("モジュール：/opt/ペラモール/pellamor\r\n"), 0), 0u) << c.name;
        }
    }
    struct stat st;
    EXPECT_NE(stat((dir_ + "/a.log").c_str(), &st), -1);
}

TEST_F(ExceptionReportDialogs, BreakpointAsksWhetherToGoOn) {
    static AxoExceptionReport report;
    FillReport(&report);
    report.kind = kAxoReportBreakpoint;
    report.address = 0x00005555DEADBEEF;
    plat::PushDialogAnswer(plat::kIdYes);
    plat::PushDialogAnswer(plat::kIdNo);
    EXPECT_EQ(axoShowExceptionReport(report), kAxoAnswerContinueExecution);
    EXPECT_EQ(axoShowExceptionReport(report), kAxoAnswerContinueSearch);
    std::vector<plat::ShownDialog> shown = plat::TakeShownDialogs();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(
        shown[0].text,
        Sjis("ブレークポイント例外が 00005555DEADBEEFH で発生しました。\n処理を続行しますか？"));
    EXPECT_EQ(shown[0].style, plat::kMbYesNo | plat::kMbSetForeground);
}

// ---- Faults in a child process ----
//
// The child is this test executable started again with PEL_CRASH_SCENARIO
// set; it also serves as its own crash helper. Its memory sits at fixed
// addresses so that the parent can lay out the same bytes and dump them.

constexpr uint64_t kPageA = 0x5a5a00000000;  // RBX points here
constexpr uint64_t kPageB = 0x5a5a00010000;  // the first value in A
constexpr uint64_t kPageC = 0x5a5a00020000;  // unreadable, the third value in A
constexpr uint64_t kPageD = 0x5a5a00030000;  // unreadable until the fault is to pass
constexpr const char kSecretEnv[] = "PEL_TEST_API_TOKEN";
constexpr const char kSecretEnvValue[] = "tok-5ecret-env-value";
constexpr const char kSecretArg[] = "--pel-password=hunter2-secret-arg";

void* MapFixed(uint64_t address, int protection) {
    void* p = mmap(reinterpret_cast<void*>(address), 4096, protection,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    return p == reinterpret_cast<void*>(address) ? p : nullptr;
}

// Lays out A and B in this process.
bool MapPattern() {
    auto* a = static_cast<uint64_t*>(MapFixed(kPageA, PROT_READ | PROT_WRITE));
    auto* b = static_cast<uint8_t*>(MapFixed(kPageB, PROT_READ | PROT_WRITE));
    if (!a || !b) return false;
    a[0] = kPageB;
    a[1] = 0x1234;
    a[2] = kPageC;
    for (int i = 3; i < 512; ++i) a[i] = 0x0101010101010101ull * (i & 0x7F);
    for (int i = 0; i < 4096; ++i) b[i] = static_cast<uint8_t>(0x20 + i % 90);
    return true;
}

int g_passes = 0;
int g_passAt = 0;

// Counts the filter's passes and lets the fault pass after pass g_passAt.
long CountingFilter(AxoExceptionPointers* pointers) {
    ++g_passes;
    long result = AxoUnhandledExceptionFilter(pointers);
    if (g_passes == g_passAt) mprotect(reinterpret_cast<void*>(kPageD), 4096, PROT_READ);
    return result;
}

const char* FindArgument(const char* prefix) {
    // The arguments lie one after the other, starting with the program name.
    const char* p = program_invocation_name;
    for (int i = 0; i < 8; ++i, p += strlen(p) + 1) {
        if (strncmp(p, prefix, strlen(prefix)) == 0) return p;
    }
    return nullptr;
}

void ReadPageD(uint64_t rbx, uint64_t rsi, uint64_t rdi) {
    asm volatile("movl (%%rdx), %%eax"
                 :
                 : "a"(0x42), "b"(rbx), "c"(0x1234), "d"(kPageD), "S"(rsi), "D"(rdi)
                 : "memory");
}

int RunScenario(const std::string& name) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (!MapPattern() || !MapFixed(kPageC, PROT_NONE) || !MapFixed(kPageD, PROT_NONE)) return 100;
    zykInitializeLibrary();
    axoSetExceptionRetryPause(0);
    plat::SetCrashFilter(&CountingFilter);
    if (name == "fault") {
        g_passAt = atoi(getenv("PEL_CRASH_PASS_AT"));
        const char* arg = FindArgument("--pel-password=");
        if (!arg) return 101;
        ReadPageD(kPageA, reinterpret_cast<uint64_t>(getenv(kSecretEnv)),
                  reinterpret_cast<uint64_t>(arg));
        return g_passes;
    }
    if (name == "breakpoint") {
        asm volatile("int3");
        return 7;
    }
    if (name == "outside-task") {
        std::thread t([] { ReadPageD(kPageA, 0, 0); });
        t.join();
        return 0;
    }
    return 102;
}

class ScenarioDispatch : public ::testing::Environment {
public:
    void SetUp() override {
        axoRunExceptionReporterIfAsked();
        if (const char* s = getenv("PEL_CRASH_SCENARIO")) _exit(RunScenario(s));
    }
};
::testing::Environment* const g_dispatch =
    ::testing::AddGlobalTestEnvironment(new ScenarioDispatch);

struct ChildResult {
    int status;
    std::vector<std::string> dialogs;  // the lines of the dialog record
};

ChildResult RunChild(const std::string& scenario, const std::string& script, int passAt,
                     const std::string& dir) {
    std::string record = dir + "/dialogs.txt";
    unlink(record.c_str());
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        if (s.rfind("ASAN_OPTIONS=", 0) == 0 || s.rfind("PELLAMOR_NO_CRASH_HANDLER=", 0) == 0)
            continue;
        env.push_back(s);
    }
    const char* asan = getenv("ASAN_OPTIONS");
    // The faults are the subject here, not something for a sanitizer to catch.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                  "handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0");
    env.push_back("PEL_CRASH_SCENARIO=" + scenario);
    env.push_back("PEL_CRASH_PASS_AT=" + std::to_string(passAt));
    env.push_back("PELLAMOR_DIALOG_SCRIPT=" + script);
    env.push_back("PELLAMOR_DIALOG_RECORD=" + record);
    env.push_back(std::string(kSecretEnv) + "=" + kSecretEnvValue);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe";
    std::string filter = "--gtest_filter=AxoExceptionLogTest.ExceptionNames";
    std::string secret = kSecretArg;
    char* argv[] = {exe.data(), filter.data(), secret.data(), nullptr};
    pid_t pid;
    ChildResult result{-1, {}};
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return result;
    while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
    }
    std::istringstream lines(ReadFile(record));
    for (std::string line; std::getline(lines, line);) result.dialogs.push_back(line);
    return result;
}

class ChildFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (plat::testing::kThreadSanitizer) {
            GTEST_SKIP() << "the child's fixed addresses lie in memory that ThreadSanitizer "
                            "reserves";
        }
        dir_ = MakeTempDir();
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

TEST_F(ChildFaults, TenthOccurrenceIsReportedAndTheLogSaved) {
    std::string log = dir_ + "/crash";
    ChildResult r = RunChild("fault", "yes\nfile:" + log + "\nyes", 10, dir_);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), 10);  // nine retries, the report, then the fault passed
    ASSERT_EQ(r.dialogs.size(), 3u);
    EXPECT_EQ(r.dialogs[0].rfind("message\t10003\t6\t" + Sjis("◆　例外エラー情報　◆") + "\t" +
                                     Sjis("▼ プログラム実行中に以下の例外エラーが発生しました。\\n"
                                          "    ページアクセス例外\\n    CS:RIP = 0033:"),
                                 0),
              0u)
        << r.dialogs[0];
    EXPECT_EQ(r.dialogs[1],
              "savefile\t806\t1\t" + Sjis("ログファイル保存") + "\terror log file (*.log)\t" + log);
    EXPECT_EQ(r.dialogs[2].rfind("message\t10004\t6\t", 0), 0u);

    std::string text = ReadFile(log + ".log");
    char exe[4096];
    exe[readlink("/proc/self/exe", exe, sizeof exe - 1)] = 0;
    EXPECT_EQ(text.rfind(Sjis("モジュール：") + exe + "\r\n", 0), 0u);
    EXPECT_NE(
        text.find(Sjis("例外エラーコード：C0000005H\r\n例外エラーの種類：ページアクセス例外")),
        std::string::npos);
    EXPECT_NE(text.find("RBX = 00005A5A00000000, RCX = 0000000000001234, RDX = 00005A5A00030000"),
              std::string::npos);

    // The dumps the child captured are the dumps of the same bytes here.
    ASSERT_TRUE(MapPattern());
    StringSink a, b;
    AxoDumpMemoryLines(&a, reinterpret_cast<void*>(kPageA), "RBX+0000H", 0, 256);
    AxoDumpMemoryLines(&b, reinterpret_cast<void*>(kPageB), "00005A5A00010000H", 0, 128);
    munmap(reinterpret_cast<void*>(kPageA), 4096);
    munmap(reinterpret_cast<void*>(kPageB), 4096);
    size_t code = text.find(Sjis("コードダンプ；\r\n"));
    size_t stack = text.find(Sjis("スタックダンプ；\r\n"));
    size_t data = text.find(Sjis("データダンプ；\r\n"));
    size_t rbx = text.find(a.text);
    size_t value = text.find(b.text);
    EXPECT_NE(text.find("        RIP+0000H : ", code), std::string::npos);
    EXPECT_NE(text.find("        RSP+0000H : ", stack), std::string::npos);
    EXPECT_LT(code, stack);
    EXPECT_LT(stack, data);
    EXPECT_LT(data, rbx);
    EXPECT_LT(rbx, value);
    EXPECT_NE(rbx, std::string::npos);
    EXPECT_NE(value, std::string::npos);
    // RAX and RCX are small; RDX and the third value behind RBX point to
    // unreadable memory.
    EXPECT_EQ(text.find("RAX+0000H"), std::string::npos);
    EXPECT_EQ(text.find("RCX+0000H"), std::string::npos);
    EXPECT_EQ(text.find("RDX+0000H"), std::string::npos);
    EXPECT_EQ(text.find("00005A5A00020000H : "), std::string::npos);
    EXPECT_EQ(text.find("0000000000001234H : "), std::string::npos);
    // RSI and RDI point at a secret environment value and argument.
    EXPECT_NE(text.find("RSI+0000H"), std::string::npos);
    EXPECT_NE(text.find("RDI+0000H"), std::string::npos);
    EXPECT_EQ(text.find("5ecret"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_NE(text.find("--pel-password=* \r\n"), std::string::npos);
}

TEST_F(ChildFaults, AnswersDecideHowTheChildEnds) {
    struct Case {
        const char* name;
        const char* scenario;
        const char* script;
        int passAt;
        bool exited;
        int status;  // exit code, or the signal
        size_t dialogs;
    } cases[] = {
        // Cancel ends the process with -1 and writes nothing.
        {"cancel", "fault", "cancel", 0, true, 255, 1},
        // A fault that passes after a few retries is never reported.
        {"transient", "fault", "", 4, true, 4, 0},
        // "No" goes on: the instruction runs again, nine more retries.
        {"no, again", "fault", "no", 15, true, 15, 1},
        // A cancelled save goes on to the default handling.
        {"save cancelled", "fault", "yes\nfile-cancel", 0, false, SIGSEGV, 2},
        // A breakpoint answered Yes goes on after the instruction.
        {"breakpoint", "breakpoint", "yes", 0, true, 7, 1},
        {"breakpoint no", "breakpoint", "no", 0, false, SIGTRAP, 1},
        // A thread that is no engine task is left to the default action.
        {"outside a task", "outside-task", "yes", 0, false, SIGSEGV, 0},
    };
    for (const Case& c : cases) {
        ChildResult r = RunChild(c.scenario, c.script, c.passAt, dir_);
        if (c.exited) {
            ASSERT_TRUE(WIFEXITED(r.status)) << c.name << " " << r.status;
            EXPECT_EQ(WEXITSTATUS(r.status), c.status) << c.name;
        } else {
            ASSERT_TRUE(WIFSIGNALED(r.status)) << c.name << " " << r.status;
            EXPECT_EQ(WTERMSIG(r.status), c.status) << c.name;
        }
        EXPECT_EQ(r.dialogs.size(), c.dialogs) << c.name;
    }
    // No file dialog was answered with a name, so no log exists.
    EXPECT_FALSE(FileExists(dir_ + "/crash.log"));
}

}  // namespace
