#include "base/AxoExceptionLog.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "platform/CodePage.h"
#include "platform/Dialog.h"

namespace {

constexpr uint32_t kReportMagic = 0x4C584541;
// Values below this are small numbers, not addresses worth dumping.
constexpr uint64_t kLowestAddress = 0x10000;
constexpr uint32_t kRetriesBeforeReport = 8;

// Process-wide and shared by all threads without a lock: only the thread
// that raised the nesting count from 0 runs the repeat test.
AxoExceptionRepeat g_repeat{};
int32_t g_nesting = 0;
uint32_t g_retryPauseMs = 10;

// One report is captured at a time; it is large, so it is not on the
// signal stack.
int32_t g_reportLock = 0;
AxoExceptionReport g_report;

const char* const kDataLabels[kAxoDataRegisters] = {
    "RAX+0000H", "RBX+0000H", "RCX+0000H", "RDX+0000H", "RSI+0000H", "RDI+0000H", "RBP+0000H"};

void DataRegisters(const plat::CrashContext& c, uint64_t out[kAxoDataRegisters]) {
    out[0] = c.rax;
    out[1] = c.rbx;
    out[2] = c.rcx;
    out[3] = c.rdx;
    out[4] = c.rsi;
    out[5] = c.rdi;
    out[6] = c.rbp;
}

// ---- Secrets ----

bool ContainsNoCase(const char* text, size_t length, const char* word) {
    size_t n = strlen(word);
    for (size_t i = 0; i + n <= length; ++i) {
        size_t k = 0;
        while (k < n) {
            char c = text[i + k];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c != word[k]) break;
            ++k;
        }
        if (k == n) return true;
    }
    return false;
}

bool LooksSecret(const char* name, size_t length) {
    static const char* const kWords[] = {"PASS", "TOKEN",      "SECRET", "KEY",
                                         "AUTH", "CREDENTIAL", "COOKIE", "PRIVATE"};
    for (const char* w : kWords) {
        if (ContainsNoCase(name, length, w)) return true;
    }
    return false;
}

size_t AddSpan(AxoTextSpan* spans, size_t count, size_t max, size_t offset, size_t length) {
    if (length == 0 || count >= max) return count;
    spans[count] = AxoTextSpan{offset, length};
    return count + 1;
}

// The password of every "scheme://user:password@host" in the text.
size_t AddUrlPasswords(const char* text, size_t length, size_t base, AxoTextSpan* spans,
                       size_t count, size_t max) {
    for (size_t i = 0; i + 3 <= length; ++i) {
        if (memcmp(text + i, "://", 3) != 0) continue;
        size_t start = i + 3;
        size_t end = start;
        while (end < length && text[end] != '/' && text[end] != '@') ++end;
        if (end >= length || text[end] != '@') continue;
        const void* colon = memchr(text + start, ':', end - start);
        if (!colon) continue;
        size_t pw = static_cast<size_t>(static_cast<const char*>(colon) - text) + 1;
        count = AddSpan(spans, count, max, base + pw, end - pw);
    }
    return count;
}

struct MaskState {
    struct Range {
        uint64_t begin;
        uint64_t end;
    };
    static constexpr size_t kMaxRanges = 256;
    Range ranges[kMaxRanges];
    size_t count;
    bool nextIsSecret;
};
MaskState g_mask;

void CollectSecret(const plat::ProcessText& text, void* context) {
    auto* state = static_cast<MaskState*>(context);
    AxoTextSpan spans[8];
    bool unused = false;
    bool* next = text.environment ? &unused : &state->nextIsSecret;
    size_t n = axoFindSecretSpans(text.text, text.length, text.environment, next, spans, 8);
    uint64_t base = reinterpret_cast<uint64_t>(text.text);
    for (size_t i = 0; i < n && state->count < MaskState::kMaxRanges; ++i) {
        state->ranges[state->count++] = {base + spans[i].offset,
                                         base + spans[i].offset + spans[i].length};
    }
}

void MaskBlock(AxoDumpBlock* block, const MaskState& mask) {
    uint64_t begin = block->address + static_cast<int64_t>(block->first);
    uint64_t end = block->address + static_cast<int64_t>(block->end);
    for (size_t i = 0; i < mask.count; ++i) {
        uint64_t a = mask.ranges[i].begin > begin ? mask.ranges[i].begin : begin;
        uint64_t b = mask.ranges[i].end < end ? mask.ranges[i].end : end;
        if (a < b) memset(block->bytes + (a - begin), '*', b - a);
    }
}

// ---- Log text ----

std::string Format(const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    vsnprintf(out.data(), out.size(), format, args);
    va_end(args);
    out.resize(static_cast<size_t>(n));
    return out;
}

void Put(AxoLogSink* file, const std::string& text) {
    file->Write(text.data(), text.size());
}

void WriteDumpLine(AxoLogSink* file, uint64_t lineAddress, bool labelLine, const char* label,
                   const uint8_t* bytes) {
    // Addresses have 16 digits here; the label is set in the same column.
    std::string line = labelLine
                           ? Format("%17s : ", label)
                           : Format("%016llXH : ", static_cast<unsigned long long>(lineAddress));
    for (int i = 0; i < 16; ++i) line += Format("%02X ", bytes[i]);
    line += "    ";
    for (int i = 0; i < 16; ++i) line += bytes[i] < 0x20 ? '.' : static_cast<char>(bytes[i]);
    line += " \r\n";
    Put(file, line);
}

class LogFileSink : public AxoLogSink {
public:
    explicit LogFileSink(plat::LogFile* file) : file_(file) {}
    bool Write(const void* data, size_t size) override { return file_->Write(data, size); }

private:
    plat::LogFile* file_;
};

int32_t RunReport(AxoExceptionPointers* pointers, uint32_t kind) {
    while (__atomic_exchange_n(&g_reportLock, 1, __ATOMIC_ACQUIRE)) plat::SleepMsSafe(1);
    axoCaptureExceptionReport(&g_report, *pointers, kind);
    int32_t answer = kAxoAnswerContinueSearch;
    if (!plat::RunCrashHelper(&g_report, sizeof g_report, &answer)) {
        // Nobody to ask: the fault goes on to the system's own handling.
        answer = kAxoAnswerContinueSearch;
    }
    __atomic_store_n(&g_reportLock, 0, __ATOMIC_RELEASE);
    return answer;
}

}  // namespace

const char* axoGetExceptionName(uint32_t code) {
    switch (code) {
        case 0xC0000005:
            return PLAT_SJIS(u8"ページアクセス例外");
        case 0x80000002:
            return PLAT_SJIS(u8"アライメント例外");
        case 0xC000008C:
            return PLAT_SJIS(u8"配列境界例外");
        case 0xC000008D:
            return PLAT_SJIS(u8"FPU デノーマルオペランド例外");
        case 0xC000008E:
            return PLAT_SJIS(u8"FPU ゼロ除算例外");
        case 0xC000008F:
            return PLAT_SJIS(u8"FPU 精度例外");
        case 0xC0000090:
            return PLAT_SJIS(u8"FPU 不正オペランド例外");
        case 0xC0000091:
            return PLAT_SJIS(u8"FPU オーバーフロー例外");
        case 0xC0000092:
            return PLAT_SJIS(u8"FPU スタックチェック例外");
        case 0xC0000093:
            return PLAT_SJIS(u8"FPU アンダーフロー例外");
        case 0xC0000094:
            return PLAT_SJIS(u8"ゼロ除算例外");
        case 0xC0000095:
            return PLAT_SJIS(u8"オーバーフロー例外");
        case 0xC0000096:
            return PLAT_SJIS(u8"特権命令例外");
        case 0xC0000006:
            return PLAT_SJIS(u8"ページ例外");
        case 0xC000001D:
            return PLAT_SJIS(u8"無効命令例外");
        case 0xC00000FD:
            return PLAT_SJIS(u8"スタックオーバーフロー例外");
        case 0xC0000026:
            return PLAT_SJIS(u8"不正ディスポジション例外");
        case 0x80000001:
            return PLAT_SJIS(u8"保護ページ例外");
        default:
            return PLAT_SJIS(u8"無効例外");
    }
}

bool axoRepeatException(AxoExceptionRepeat* record, uint64_t address, uint32_t code,
                        uint32_t threadId) {
    if (record->address == address && record->code == code && record->threadId == threadId) {
        if (record->count < kRetriesBeforeReport) {
            ++record->count;
            return true;
        }
        record->count = 0;
        return false;
    }
    *record = AxoExceptionRepeat{address, code, threadId, 0};
    return true;
}

void axoSetExceptionRetryPause(uint32_t ms) {
    g_retryPauseMs = ms;
}

void axoInstallExceptionFilter() {
    plat::SetCrashFilter(&AxoUnhandledExceptionFilter);
    plat::EnableCrashHandlingOnThread();
}

long AxoUnhandledExceptionFilter(AxoExceptionPointers* pointers) {
    if (!pointers) return plat::kCrashContinueSearch;
    switch (pointers->code) {
        case plat::kExceptionSingleStep:
            pointers->context.rflags &= ~plat::kTraceFlag;
            return plat::kCrashContinueExecution;
        case plat::kExceptionBreakpoint: {
            if (RunReport(pointers, kAxoReportBreakpoint) != kAxoAnswerContinueExecution)
                return plat::kCrashContinueSearch;
            // Step over the breakpoint byte unless the processor already has.
            uint8_t byte = 0;
            if (plat::ReadMemorySafely(pointers->address, &byte, 1) && byte == 0xCC &&
                pointers->context.rip == pointers->address)
                ++pointers->context.rip;
            return plat::kCrashContinueExecution;
        }
        default:
            break;
    }
    // Every other exception, in-page errors included, is retried a bounded
    // number of times: a fault that does not pass is reported.
    if (__atomic_fetch_add(&g_nesting, 1, __ATOMIC_ACQ_REL) == 0) {
        if (axoRepeatException(&g_repeat, pointers->address, pointers->code,
                               plat::CurrentThreadIdSafe())) {
            plat::SleepMsSafe(g_retryPauseMs);
            __atomic_sub_fetch(&g_nesting, 1, __ATOMIC_ACQ_REL);
            return plat::kCrashContinueExecution;
        }
    }
    __atomic_sub_fetch(&g_nesting, 1, __ATOMIC_ACQ_REL);
    int32_t answer = RunReport(pointers, kAxoReportException);
    if (answer == kAxoAnswerEndProcess) plat::ExitProcessNow(-1);
    return answer == kAxoAnswerContinueExecution ? plat::kCrashContinueExecution
                                                 : plat::kCrashContinueSearch;
}

void axoCaptureDump(AxoDumpBlock* block, uint64_t address, int32_t first, int32_t end) {
    if (end - first > kAxoDumpMaxBytes) end = first + kAxoDumpMaxBytes;
    if (end < first) end = first;
    block->address = address;
    block->first = first;
    block->end = end;
    block->readableLines = 0;
    memset(block->bytes, 0, sizeof block->bytes);
    int line = 0;
    for (int32_t off = first; off < end; off += 16, ++line) {
        if (plat::ReadMemorySafely(address + static_cast<int64_t>(off), block->bytes + 16 * line,
                                   16))
            block->readableLines |= 1u << line;
    }
}

void axoWriteDump(AxoLogSink* file, const AxoDumpBlock& block, const char* label) {
    int line = 0;
    for (int32_t off = block.first; off < block.end; off += 16, ++line) {
        if (!(block.readableLines & (1u << line))) continue;
        WriteDumpLine(file, block.address + static_cast<int64_t>(off), off == 0, label,
                      block.bytes + 16 * line);
    }
    file->Write("\r\n\r\n", 4);
}

void AxoDumpMemoryLines(AxoLogSink* file, const void* address, const char* label, int32_t first,
                        int32_t end) {
    uint64_t base = reinterpret_cast<uint64_t>(address);
    for (int32_t off = first; off < end; off += 16) {
        uint8_t bytes[16];
        uint64_t at = base + static_cast<int64_t>(off);
        if (plat::ReadMemorySafely(at, bytes, sizeof bytes))
            WriteDumpLine(file, at, off == 0, label, bytes);
    }
    file->Write("\r\n\r\n", 4);
}

size_t axoFindSecretSpans(const char* text, size_t length, bool environment, bool* nextIsSecret,
                          AxoTextSpan* spans, size_t maxSpans) {
    size_t count = 0;
    const void* eq = memchr(text, '=', length);
    size_t nameEnd = eq ? static_cast<size_t>(static_cast<const char*>(eq) - text) : length;
    if (environment) {
        if (eq && LooksSecret(text, nameEnd))
            return AddSpan(spans, count, maxSpans, nameEnd + 1, length - nameEnd - 1);
        return AddUrlPasswords(text, length, 0, spans, count, maxSpans);
    }
    bool option = length > 1 && text[0] == '-';
    if (*nextIsSecret) {
        *nextIsSecret = false;
        // The value of "--password" given as the next argument.
        if (!option) return AddSpan(spans, count, maxSpans, 0, length);
    }
    size_t nameStart = 0;
    while (nameStart < nameEnd && text[nameStart] == '-') ++nameStart;
    if (LooksSecret(text + nameStart, nameEnd - nameStart) && (eq || option)) {
        if (eq) return AddSpan(spans, count, maxSpans, nameEnd + 1, length - nameEnd - 1);
        *nextIsSecret = true;
        return count;
    }
    return AddUrlPasswords(text, length, 0, spans, count, maxSpans);
}

void axoCaptureExceptionReport(AxoExceptionReport* report, const AxoExceptionPointers& pointers,
                               uint32_t kind) {
    report->magic = kReportMagic;
    report->size = sizeof *report;
    report->kind = kind;
    report->code = pointers.code;
    report->address = pointers.address;
    report->threadId = plat::CurrentThreadIdSafe();
    report->context = pointers.context;
    plat::ExecutablePath(report->module, sizeof report->module);
    report->dataPresent = 0;
    memset(report->valuePresent, 0, sizeof report->valuePresent);
    if (kind != kAxoReportException) return;

    const plat::CrashContext& c = pointers.context;
    axoCaptureDump(&report->codeDump, c.rip, -256, 256);
    axoCaptureDump(&report->stackDump, c.rsp, 0, 512);
    uint64_t regs[kAxoDataRegisters];
    DataRegisters(c, regs);
    for (int r = 0; r < kAxoDataRegisters; ++r) {
        if (regs[r] < kLowestAddress) continue;
        report->dataPresent |= 1u << r;
        axoCaptureDump(&report->data[r], regs[r], 0, 256);
    }

    g_mask.count = 0;
    g_mask.nextIsSecret = false;
    plat::ForEachProcessText(&CollectSecret, &g_mask);
    MaskBlock(&report->codeDump, g_mask);
    MaskBlock(&report->stackDump, g_mask);
    for (int r = 0; r < kAxoDataRegisters; ++r) {
        if (report->dataPresent & (1u << r)) MaskBlock(&report->data[r], g_mask);
    }

    // The first values behind each register that look like addresses. They
    // are taken from the (masked) data dump, so a secret never becomes a
    // label; a value whose memory cannot be read is skipped.
    for (int r = 0; r < kAxoDataRegisters; ++r) {
        if (!(report->dataPresent & (1u << r))) continue;
        const AxoDumpBlock& data = report->data[r];
        for (int v = 0; v < kAxoValuesPerRegister; ++v) {
            if (!(data.readableLines & (1u << (v * 8 / 16)))) continue;
            uint64_t value = 0;
            for (int b = 7; b >= 0; --b) value = (value << 8) | data.bytes[v * 8 + b];
            report->values[r][v] = value;
            if (value < kLowestAddress) continue;
            AxoDumpBlock* dump = &report->valueDumps[r][v];
            axoCaptureDump(dump, value, 0, 128);
            if (dump->readableLines != 0xFFu) continue;
            MaskBlock(dump, g_mask);
            report->valuePresent[r] |= 1u << v;
        }
    }
}

void axoWriteExceptionLog(AxoLogSink* file, const AxoExceptionReport& report) {
    const plat::CrashContext& c = report.context;
    using ull = unsigned long long;
    std::string module = plat::Utf8ToSjis(report.module);
    Put(file,
        Format(PLAT_SJIS(u8"モジュール：%s\r\n"
                         u8"例外エラーがスレッド %08XH で発生しました。\r\n"
                         u8"例外エラーコード：%08XH\r\n"
                         u8"例外エラーの種類：%s\r\n"
                         u8"\r\n\r\n"
                         u8"レジスタダンプ；\r\n"
                         u8"CS:RIP  = %04X:%016llX\r\n"
                         u8"RAX = %016llX, RBX = %016llX, RCX = %016llX, RDX = %016llX\r\n"
                         u8"RSI = %016llX, RDI = %016llX, RBP = %016llX, RSP = %016llX\r\n"
                         u8"R8  = %016llX, R9  = %016llX, R10 = %016llX, R11 = %016llX, "
                         u8"R12 = %016llX, R13 = %016llX, R14 = %016llX, R15 = %016llX\r\n"
                         u8"DS = %04X, ES = %04X, FS = %04X, GS = %04X, SS = %04X\r\n"
                         u8"\r\n\r\n"),
               module.c_str(), report.threadId, report.code, axoGetExceptionName(report.code), c.cs,
               (ull)c.rip, (ull)c.rax, (ull)c.rbx, (ull)c.rcx, (ull)c.rdx, (ull)c.rsi, (ull)c.rdi,
               (ull)c.rbp, (ull)c.rsp, (ull)c.r8, (ull)c.r9, (ull)c.r10, (ull)c.r11, (ull)c.r12,
               (ull)c.r13, (ull)c.r14, (ull)c.r15, c.ds, c.es, c.fs, c.gs, c.ss));

    Put(file, PLAT_SJIS(u8"コードダンプ；\r\n"));
    axoWriteDump(file, report.codeDump, "RIP+0000H");
    Put(file, PLAT_SJIS(u8"スタックダンプ；\r\n"));
    axoWriteDump(file, report.stackDump, "RSP+0000H");
    Put(file, PLAT_SJIS(u8"データダンプ；\r\n"));
    for (int r = 0; r < kAxoDataRegisters; ++r) {
        if (report.dataPresent & (1u << r)) axoWriteDump(file, report.data[r], kDataLabels[r]);
    }
    for (int r = 0; r < kAxoDataRegisters; ++r) {
        for (int v = 0; v < kAxoValuesPerRegister; ++v) {
            if (!(report.valuePresent[r] & (1u << v))) continue;
            std::string label = Format("%016llXH", (ull)report.values[r][v]);
            axoWriteDump(file, report.valueDumps[r][v], label.c_str());
        }
    }
}

int32_t axoShowExceptionReport(const AxoExceptionReport& report) {
    const char* caption = PLAT_SJIS(u8"◆　例外エラー情報　◆");
    if (report.kind == kAxoReportBreakpoint) {
        std::string text = Format(
            PLAT_SJIS(u8"ブレークポイント例外が %016llXH で発生しました。\n処理を続行しますか？"),
            static_cast<unsigned long long>(report.address));
        int a = plat::ShowMessageBox(nullptr, text.c_str(), caption,
                                     plat::kMbYesNo | plat::kMbSetForeground);
        return a == plat::kIdYes ? kAxoAnswerContinueExecution : kAxoAnswerContinueSearch;
    }

    std::string text =
        Format(PLAT_SJIS(u8"▼ プログラム実行中に以下の例外エラーが発生しました。\n"
                         u8"    %s\n"
                         u8"    CS:RIP = %04X:%016llX\n"
                         u8"\n"
                         u8"詳細をログファイルに保存しますか？\n"
                         u8"\n"
                         u8"※このログファイルをプログラム開発者に送ると何らかの修正情報が得られるか"
                         u8"もしれません。\n"
                         u8"\n"
                         u8"≫ログを保存して実行を継続する場合には「はい」を、\n"
                         u8"≫ログを保存せずに実行を継続する場合には「いいえ」を、\n"
                         u8"≫ログを保存せずに終了する場合には「キャンセル」を選択してください。"),
               axoGetExceptionName(report.code), report.context.cs,
               static_cast<unsigned long long>(report.context.rip));
    int a = plat::ShowMessageBox(nullptr, text.c_str(), caption,
                                 plat::kMbYesNoCancel | plat::kMbSetForeground);
    if (a == plat::kIdNo) return kAxoAnswerContinueExecution;
    if (a != plat::kIdYes) return kAxoAnswerEndProcess;

    // The desktop dialog service sets up its own controls.
    plat::SaveFileDialog dialog{
        "error log file (*.log)", "*.log", PLAT_SJIS(u8"ログファイル保存"), "log",
        plat::kOfnOverwritePrompt | plat::kOfnHideReadOnly | plat::kOfnPathMustExist};
    char path[1024] = {0};
    if (!plat::ShowSaveFileDialog(nullptr, dialog, path, sizeof path))
        return kAxoAnswerContinueSearch;
    plat::LogFile file;
    if (!file.Create(path)) return kAxoAnswerContinueSearch;
    LogFileSink sink(&file);
    axoWriteExceptionLog(&sink, report);
    file.Close();

    a = plat::ShowMessageBox(nullptr,
                             PLAT_SJIS(u8"ログファイルを保存しました。\n処理を続行しますか？"),
                             caption, plat::kMbYesNo | plat::kMbSetForeground);
    return a == plat::kIdYes ? kAxoAnswerContinueExecution : kAxoAnswerContinueSearch;
}

void axoRunExceptionReporterIfAsked() {
    if (!plat::IsCrashHelperProcess()) {
        plat::SetCrashHelperAvailable(true);
        return;
    }
    auto* report = new AxoExceptionReport();
    int32_t answer = kAxoAnswerContinueSearch;
    if (plat::ReadCrashHelperRequest(report, sizeof *report) && report->magic == kReportMagic &&
        report->size == sizeof *report) {
        report->module[sizeof report->module - 1] = 0;
        plat::LoadDialogScriptFromEnvironment();
        answer = axoShowExceptionReport(*report);
        plat::AppendShownDialogsToRecord();
    }
    plat::SendCrashHelperAnswer(answer);
    plat::ExitProcessNow(0);
}
