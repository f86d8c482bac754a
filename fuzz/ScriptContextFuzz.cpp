// Fuzz target: arbitrary bytes loaded as a saved context into a context
// over a fixed image (ScriptContextImage.h), then run under a step budget,
// so restored instruction pointers, stacks and References meet the
// machine's own checks. Native calls are not reached: the image calls only
// script functions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ScriptContextImage.h"
#include "base/file/EMemoryFile.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmRuntime.h"

namespace {
constexpr int kStepBudget = 256;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    static bool started = (zvmInitializeRuntime(0, nullptr), true);
    (void)started;
    ZvmExecutionImage image;
    zvmFuzzBuildContextImage(image);
    ZvmContext context;
    context.SetNativeCallsAllowed(false);  // saved data never chooses native code
    if (context.Initialize(&image, true) != kAxoSuccess) abort();

    EMemoryFile file;
    file.Attach(data, static_cast<uint32_t>(size));
    AxoError r = context.LoadContext(&file);
    if (r == kAxoSuccess) {
        context.SetState(ZvmContext::kRunning);
        for (int step = 0; step < kStepBudget && context.GetState() == ZvmContext::kRunning; step++) {
            r = context.ExecuteInstruction();
            if (r != kAxoSuccess) break;
        }
    }
    if (r != kAxoSuccess && !AxoErrorIsText(r) && r != kAxoErrorGeneral) abort();
    context.SetState(ZvmContext::kStopped);
    context.Terminate(true);
    return 0;
}
