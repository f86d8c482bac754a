// Fuzz target: arbitrary bytes compiled as script source. The first byte
// picks how the text is read (encoding detection, or UTF-16); the rest is
// compiled with CompileSource and FinishSource into a fresh target, with
// includes refused. Every instruction of the linked image must decode, and
// the text is also evaluated as one constant expression in both value modes.
// Only messages may come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/file/EMemoryFile.h"
#include "script/compiler/ZvmCompiler.h"
#include "script/runtime/ZvmRuntime.h"

namespace {

class FuzzCompiler : public ZvmCompiler {
public:
    AxoFileObject* OpenIncludeFile(const char*) override { return nullptr; }
};

// Walks the code from the start; the compiler writes nothing the decoder
// cannot read, and no instruction runs past the end.
void CheckDecodes(const ZvmCompilerImage& image) {
    uint32_t at = 0;
    std::string text;
    while (at < image.GetCodeLength()) {
        uint32_t next = image.DecodeInstruction(at, &text);
        if (next <= at) abort();
        at = next;
    }
    for (uint32_t entry : image.GetModuleEntries()) {
        if (entry >= image.GetCodeLength()) abort();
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
        ZvmCompilerImage target;
        FuzzCompiler compiler;
        compiler.Initialize(&target, "fuzz.scr");
        source.SetReadIndex(0);
        compiler.CompileSource(&source, "fuzz.scr");
        compiler.FinishSource();
        if (target.GetModuleEntries().size() != 1) abort();
        CheckDecodes(target);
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
