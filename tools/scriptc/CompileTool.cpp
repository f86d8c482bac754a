// pel-scriptc: compiles script sources, each a module in the order given,
// into one target image, reports errors and warnings by file and line, and
// lists what the image holds or runs it in an execution context.
//
// The image has no file form: the tool compiles, reports, lists and runs; it
// writes nothing.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "platform/CodePage.h"
#include "script/compiler/ZvmCompiler.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmDisassembler.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmObject.h"
#include "script/runtime/ZvmRuntime.h"

namespace {

// Compiles script files one after another into a single shared execution image, then prints its
// contents or runs it. For each path, main has ReadSource fill a source stream and passes that to
// a ToolCompiler, which prints messages as the compiler raises them. The summed error count and
// any unreadable file settle the exit status, and Run is reached only while that status is still
// good, whereas List works on whatever was compiled. Names and messages arrive as Shift-JIS or
// UTF-16 and are turned into UTF-8 for printing.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Sources larger than this are refused before they are read.
constexpr std::streamoff kMaxSourceBytes = 64 << 20;

const char kUsage[] =
    "usage: pel-scriptc [--list] [--run] FILE...\n"
    "\n"
    "Compiles every FILE, each a module in the order given, into one image and\n"
    "prints errors and warnings as FILE:LINE: message. The exit code is 1 after\n"
    "an error.\n"
    "  --list  prints the image: functions with their addresses, globals, static\n"
    "          data, literals, module entries and the decoded instructions\n"
    "  --run   runs the image in an execution context (every module entry in\n"
    "          order) and prints the result and every global's value, or the\n"
    "          script error; the exit code is 1 after a script error\n";

std::string Utf8(const std::u16string& text) {
    return plat::Utf16ToUtf8Lenient(text, 1 << 20);
}

// Adds printing to the compiler's two report hooks. The base handlers run first, so whatever they
// record is kept, and main later reads the total through GetErrorCount.
class ToolCompiler : public ZvmCompiler {
public:
    AxoError OnError(const char* message, const char* fileName, int32_t line) override {
        ZvmCompiler::OnError(message, fileName, line);
        Print("error", message, fileName, line);
        // Success is returned whatever the base handler answered; the error itself reaches the
        // exit code by way of the error count.
        return kAxoSuccess;
    }
    AxoError OnWarning(const char* message, const char* fileName, int32_t line) override {
        ZvmCompiler::OnWarning(message, fileName, line);
        Print("warning", message, fileName, line);
        return kAxoSuccess;
    }
private:
    // Reports go to standard output, while the tool's own complaints about options and unreadable
    // files go to standard error. A null name or message prints as empty text.
    static void Print(const char* what, const char* message, const char* fileName,
                      int32_t line) {
        std::printf("%s:%d: %s: %s\n", plat::SjisToUtf8(fileName ? fileName : "").c_str(),
                    line, what, plat::SjisToUtf8(message ? message : "").c_str());
    }
};

bool ReadSource(const char* path, ZvmSourceStream* text) {
    // Opening at the end makes tellg give the file size, so the limit is checked before any memory
    // is allocated.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    std::streamoff size = in.tellg();
    // A failed tellg gives -1, which the first test catches. The upper limit also keeps the later
    // cast to uint32_t lossless; a file of exactly 64 MiB still passes.
    if (size < 0 || size > kMaxSourceBytes) return false;
    in.seekg(0);
    std::vector<char> bytes(static_cast<size_t>(size));
    if (size > 0 && !in.read(bytes.data(), size)) return false;
    // Declared after the byte buffer and therefore destroyed before it, so the buffer outlasts the
    // file attached to it.
    EMemoryFile file;
    // A nonzero result from Attach means failure.
    if (file.Attach(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(size))) {
        return false;
    }
    return text->ReadTextFile(&file, nullptr) == kAxoSuccess;
}

std::string Utf8(const EWideString& text) {
    // Passing the length avoids depending on a terminating zero.
    return Utf8(std::u16string(text.GetText(), text.GetLength()));
}

// The text form the object's Dump writes (system code page) in UTF-8.
std::string DumpText(ZvmObject* object, ZvmContext* context) {
    EStreamBuffer stream;
    if (object->Dump(&stream, 0, context) != kAxoSuccess) return "?";
    // The string gets its full size first because Read writes straight into its storage. Handing
    // on c_str() then ends the text at the first zero byte.
    std::string narrow(stream.GetLength(), '\0');
    if (!narrow.empty()) stream.Read(narrow.data(), stream.GetLength());
    return plat::SjisToUtf8(narrow.c_str());
}

void ListSpace(const char* title, ZvmGlobal& space) {
    std::printf("%s:\n", title);
    for (uint32_t k = 0; k < space.GetLength(); k++) {
        const EWideString* name = space.GetNameIndex().GetTag(k);
        // A slot without a name still prints its index, so the numbering stays complete.
        std::printf("  %u %s\n", k, name ? Utf8(*name).c_str() : "");
    }
}

void List(ZvmExecutionImage& image) {
    std::printf("functions:\n");
    for (uint32_t i = 0; i < image.GetFunctionCount(); i++) {
        const std::u16string& name = image.GetFunctionName(i);
        const uint32_t* address = image.FindFunction(name.c_str());
        // A name for which the image finds no address is left out of the listing. Addresses are
        // decimal, padded to four digits: 12 prints as 0012.
        if (address) std::printf("  %04u %s\n", *address, Utf8(name).c_str());
    }
    ListSpace("globals", image.GetGlobalDefinitions());
    ListSpace("static data", image.GetStaticData());
    std::printf("literals:\n");
    for (uint32_t k = 0; k < image.GetLiteralCount(); k++) {
        std::printf("  %u \"%s\"\n", k, Utf8(image.GetLiteral(k)->GetText()).c_str());
    }
    std::printf("module entries:\n");
    for (uint32_t entry : image.GetModuleEntries()) std::printf("  %04u\n", entry);
    std::printf("code:\n");
    const uint8_t* code = image.CommitCode();
    // The loop has no step of its own: the decoder advances the offset past each instruction.
    for (uint32_t at = 0; at < image.GetCodeSize();) {
        std::string line;
        bool ok = zvmDecodeInstruction(code, image.GetCodeSize(), &at, &image, &line);
        std::printf("  %s\n", line.c_str());
        // After a failed decode the start of the next instruction is unknown, so the listing ends,
        // though the line obtained so far has been printed.
        if (!ok) break;
    }
}

// Runs every module entry in link order; answers the exit code.
int Run(ZvmExecutionImage& image) {
    ZvmContext context;
    // This call does the running as well: the result and the globals are read straight after it,
    // with no separate execute step.
    AxoError e = context.Initialize(&image, true);
    if (e != kAxoSuccess) {
        // Only some error values carry text, in Shift-JIS; the others print as "failed".
        std::printf("script error: %s\n",
                    AxoErrorIsText(e) ? plat::SjisToUtf8(AxoErrorText(e)).c_str() : "failed");
        context.Terminate(true);
        return kExitFailed;
    }
    // Dumping takes the context, so the result and all globals are printed before Terminate.
    if (ZvmObject* result = context.GetResult()) {
        std::printf("result: %s\n", DumpText(result, &context).c_str());
    } else {
        std::printf("result: none\n");
    }
    // The globals the modules declared, with the values the run left.
    ZvmGlobal& definitions = image.GetGlobalDefinitions();
    for (uint32_t k = 0; k < definitions.GetLength(); k++) {
        const EWideString* name = definitions.GetNameIndex().GetTag(k);
        // Values are looked up by name in the image, so a slot without one cannot be queried.
        if (!name) continue;
        ZvmObject* value = image.FindGlobalVariable(name->GetText());
        std::printf("%s = %s\n", Utf8(*name).c_str(),
                    value ? DumpText(value, &context).c_str() : "?");
    }
    context.Terminate(true);
    return kExitDone;
}

}  // namespace

int main(int argc, char** argv) {
    bool list = false;
    bool run = false;
    std::vector<const char*> files;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--list") == 0) {
            list = true;
        } else if (std::strcmp(argv[i], "--run") == 0) {
            run = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return kExitDone;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            // A lone "-" does not get here; it counts as a file name. Options may stand before,
            // between or after the files.
            std::fprintf(stderr, "pel-scriptc: unknown option %s\n%s", argv[i], kUsage);
            return kExitUsage;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }

    // The runtime is started before the first image or compiler exists.
    zvmInitializeRuntime(0, nullptr);
    zvmInstallCalculate();
    int status = kExitDone;
    {
        // The enclosing block makes the image and the compiler go out of scope before
        // zvmCloseRuntime is called.
        ZvmExecutionImage target;
        ToolCompiler compiler;
        int errors = 0;
        for (const char* path : files) {
            ZvmSourceStream source;
            if (!ReadSource(path, &source)) {
                std::fprintf(stderr, "pel-scriptc: cannot read %s\n", path);
                status = kExitFailed;
                // The remaining files are still compiled so that their errors are reported too,
                // but the failed status already rules out a run.
                continue;
            }
            // The compiler's names are in the system code page.
            std::string name = plat::Utf8ToSjis(path);
            // Each file starts the compiler afresh on the same target, which is how the modules
            // gather in one image in command-line order.
            compiler.Initialize(&target, name.c_str());
            compiler.CompileSource(&source, name.c_str());
            compiler.FinishSource();
            // Only whether the sum is above zero matters afterwards; warnings do not affect the
            // exit code.
            errors += compiler.GetErrorCount();
        }
        if (errors > 0) status = kExitFailed;
        if (list) List(target);
        // An image with errors is not run.
        if (run && status == kExitDone) status = Run(target);
    }
    zvmCloseRuntime();
    return status;
}
