// Fuzz target: arbitrary bytes compiled as script source. The first byte
// picks how the text is read (encoding detection, or UTF-16); the rest is
// compiled with CompileSource and FinishSource into a fresh target, with
// includes refused. Every instruction of the linked image must decode; the
// image then runs in a context under a step budget, with no native calls and
// no files. The text is also evaluated as one constant expression in both
// value modes. Only messages may come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/file/EMemoryFile.h"
#include "script/compiler/ZvmCompiler.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmDisassembler.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmRuntime.h"

namespace {

class FuzzCompiler : public ZvmCompiler {
public:
    AxoFileObject* OpenIncludeFile(const char*) override { return nullptr; }
};

// Instructions one input may run: compiled code has no loops yet, but the
// budget keeps any later construct from hanging the run.
constexpr uint64_t kStepBudget = 100000;
// @For passes one input may run at compile time.
constexpr int32_t kExpansionLimit = 2000;
constexpr int32_t kForPassLimit = 200;

// A context that stops after the budget, calls only the image's own script
// functions and opens no file.
class FuzzContext : public ZvmContext {
public:
    AxoError ExecuteInstruction() override {
        if (++steps_ > kStepBudget) {
            SetState(kStopped);
            return kAxoSuccess;
        }
        return ZvmContext::ExecuteInstruction();
    }
    AxoError CallNativeFunction(const WChar* name) override {
        if (GetImage() && GetImage()->FindFunction(name ? name : u"")) {
            return ZvmContext::CallNativeFunction(name);
        }
        return AXO_ERROR_TEXT(u8"関数が見つかりません。");
    }
    AxoFileObject* OpenFile(const WChar*, uint32_t) override { return nullptr; }

private:
    uint64_t steps_ = 0;
};

// Walks the code from the start; the compiler writes nothing the decoder
// cannot read, and no instruction runs past the end.
void CheckDecodes(ZvmExecutionImage& image) {
    const uint8_t* code = image.CommitCode();
    const uint32_t size = image.GetCodeSize();
    uint32_t at = 0;
    std::string text;
    while (at < size) {
        if (!zvmDecodeInstruction(code, size, &at, &image, &text)) abort();
    }
    for (uint32_t entry : image.GetModuleEntries()) {
        if (entry >= size) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    static bool started = (zvmInitializeRuntime(0, nullptr), zvmInstallCalculate(), true);
    (void)started;
    EMemoryFile file;
    file.Attach(static_cast<const void*>(data + 1), uint32_t(size - 1));
    ZvmSourceStream source;
    if (data[0] & 1) {
        source.ReadUnicodeFile(&file);
    } else {
        source.ReadTextFile(&file, nullptr);
    }

    {
        ZvmExecutionImage target;
        FuzzCompiler compiler;
        // Compile-time loops of one input end quickly.
        compiler.SetForPassLimit(kForPassLimit);
        compiler.SetExpansionLimit(kExpansionLimit);
        compiler.Initialize(&target, "fuzz.scr");
        source.SetReadIndex(0);
        compiler.CompileSource(&source, "fuzz.scr");
        compiler.FinishSource();
        if (target.GetModuleEntries().size() != 1) abort();
        CheckDecodes(target);
        if (compiler.GetErrorCount() == 0) {
            FuzzContext context;
            context.Initialize(&target, true);
            context.Terminate(true);
        }
    }
    for (uint8_t mode = 0; mode < 2; mode++) {
        FuzzCompiler compiler;
        ZvmSourceStream text(source.GetText());
        ZvmObject* value = nullptr;
        AxoError e = compiler.EvaluateConstantExpression(&value, &text, 0, nullptr, mode);
        if ((e == kAxoSuccess) != (value != nullptr)) abort();
        delete value;
    }
    return 0;
}
