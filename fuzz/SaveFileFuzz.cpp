// Fuzz target: arbitrary bytes read as a script save file through a memory
// File: the title, the saved object and the saved context are loaded into a
// context over a fixed image (ScriptContextImage.h) with native calls off,
// then dumped and destroyed. Only statuses may come back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ScriptContextImage.h"
#include "base/file/EMemoryFile.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/system/ZvmFile.h"

namespace {

void Check(AxoError r) {
    if (r != kAxoSuccess && !AxoErrorIsText(r) && r != kAxoErrorGeneral) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    static bool started = (zvmInitializeRuntime(0, nullptr), ZvmFile::SetExpansionLimit(1 << 20), true);
    (void)started;
    ZvmExecutionImage image;
    zvmFuzzBuildContextImage(image);
    ZvmContext context;
    context.SetNativeCallsAllowed(false);
    if (context.Initialize(&image, true) != kAxoSuccess) abort();

    ZvmFile file;
    ZvmFile dump;
    dump.CreateMemoryFile(0);
    auto fill = [&] {
        file.CreateMemoryFile(static_cast<uint32_t>(size));
        if (size) file.GetCurrentFile()->Write(data, static_cast<uint32_t>(size));
        file.Seek(0, 0);
    };
    fill();
    ZvmObject* loaded = nullptr;
    Check(file.LoadContextTitle(&loaded, &context));
    if (loaded) Check(dump.DumpObject(loaded, &context));
    delete loaded;
    loaded = nullptr;
    file.Seek(0, 0);
    Check(file.LoadObject(&loaded, &context));
    if (loaded) Check(dump.DumpObject(loaded, &context));
    delete loaded;
    file.Seek(0, 0);
    Check(file.LoadContext(&context));
    Check(dump.DumpContext(&context));
    context.SetState(ZvmContext::kStopped);
    context.Terminate(true);
    return 0;
}
