// pel-scriptc: compiles script sources, each a module in the order given,
// into one target image, reports errors and warnings by file and line, and
// lists what the image holds.
//
// The image has no file form: the tool compiles, reports and lists; it
// writes nothing.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "platform/CodePage.h"
#include "script/compiler/ZvmCompiler.h"
#include "script/runtime/ZvmRuntime.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Sources larger than this are refused before they are read.
constexpr std::streamoff kMaxSourceBytes = 64 << 20;

const char kUsage[] =
    "usage: pel-scriptc [--list] FILE...\n"
    "\n"
    "Compiles every FILE, each a module in the order given, into one image and\n"
    "prints errors and warnings as FILE:LINE: message. The exit code is 1 after\n"
    "an error.\n"
    "  --list  prints the image: functions with their addresses, globals, static\n"
    "          data, literals, module entries and the decoded instructions\n";

std::string Utf8(const std::u16string& text) {
    return plat::Utf16ToUtf8Lenient(text, 1 << 20);
}

class ToolCompiler : public ZvmCompiler {
public:
    AxoError OnError(const char* message, const char* fileName, int32_t line) override {
        ZvmCompiler::OnError(message, fileName, line);
        Print("error", message, fileName, line);
        return kAxoSuccess;
    }
    AxoError OnWarning(const char* message, const char* fileName, int32_t line) override {
        ZvmCompiler::OnWarning(message, fileName, line);
        Print("warning", message, fileName, line);
        return kAxoSuccess;
    }
    // Includes are not read by this tool's compiler core yet; nothing is
    // opened on a source's behalf.
    AxoFileObject* OpenIncludeFile(const char*) override { return nullptr; }

private:
    static void Print(const char* what, const char* message, const char* fileName,
                      int32_t line) {
        std::printf("%s:%d: %s: %s\n", plat::SjisToUtf8(fileName ? fileName : "").c_str(),
                    line, what, plat::SjisToUtf8(message ? message : "").c_str());
    }
};

bool ReadSource(const char* path, ZvmSourceStream* text) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    std::streamoff size = in.tellg();
    if (size < 0 || size > kMaxSourceBytes) return false;
    in.seekg(0);
    std::vector<char> bytes(static_cast<size_t>(size));
    if (size > 0 && !in.read(bytes.data(), size)) return false;
    EMemoryFile file;
    if (file.Attach(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(size))) {
        return false;
    }
    return text->ReadTextFile(&file, nullptr) == kAxoSuccess;
}

void List(const ZvmCompilerImage& image) {
    std::printf("functions:\n");
    for (const auto& [name, position] : image.GetFunctions()) {
        std::printf("  %08X %s\n", position, Utf8(name).c_str());
    }
    const char* const spaces[] = {"globals", "static data"};
    for (int kind = 0; kind < 2; kind++) {
        const auto& space = image.GetSpace(ZvmCompilerImage::SpaceKind(kind));
        std::printf("%s:\n", spaces[kind]);
        for (size_t i = 0; i < space.names.size(); i++) {
            std::printf("  %zu %s\n", i, Utf8(space.names[i]).c_str());
        }
        for (const auto& [name, positions] : space.unresolved) {
            std::printf("  ? %s (%zu uses)\n", Utf8(name).c_str(), positions.size());
        }
    }
    std::printf("literals:\n");
    const auto& literals = image.GetLiterals();
    for (size_t i = 0; i < literals.size(); i++) {
        std::printf("  %zu \"%s\"\n", i, Utf8(literals[i]).c_str());
    }
    std::printf("module entries:\n");
    for (uint32_t entry : image.GetModuleEntries()) std::printf("  %08X\n", entry);
    std::printf("code:\n");
    for (uint32_t at = 0; at < image.GetCodeLength();) {
        std::string line;
        uint32_t next = image.DecodeInstruction(at, &line);
        if (!next) {
            std::printf("  %08X (undecodable)\n", at);
            break;
        }
        std::printf("  %08X %s\n", at, line.c_str());
        at = next;
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool list = false;
    std::vector<const char*> files;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--list") == 0) {
            list = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return kExitDone;
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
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

    zvmInitializeRuntime(0, nullptr);
    int status = kExitDone;
    {
        ZvmCompilerImage target;
        ToolCompiler compiler;
        int errors = 0;
        for (const char* path : files) {
            ZvmSourceStream source;
            if (!ReadSource(path, &source)) {
                std::fprintf(stderr, "pel-scriptc: cannot read %s\n", path);
                status = kExitFailed;
                continue;
            }
            // The compiler's names are in the system code page.
            std::string name = plat::Utf8ToSjis(path);
            compiler.Initialize(&target, name.c_str());
            compiler.CompileSource(&source, name.c_str());
            compiler.FinishSource();
            errors += compiler.GetErrorCount();
        }
        if (errors > 0) status = kExitFailed;
        if (list) List(target);
    }
    zvmCloseRuntime();
    return status;
}
