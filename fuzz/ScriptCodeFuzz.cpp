// Fuzz target: arbitrary bytes run as script code, instruction by
// instruction under a step budget. Every step must end in success or a
// message; nothing may read outside the code.
//
// Input: byte 0 the number of literals (low 3 bits), byte 1 the number of
// functions (low 3 bits), byte 2 the number of globals (low 3 bits); then
// per literal a length byte (low 4 bits) and that many ASCII bytes; per
// function a 16-bit little-endian code address (named "f0", "f1", ...); the
// rest is the code. Global k is named "g<k>" and holds the Integer k.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmString.h"

namespace {

constexpr int kStepBudget = 64;
// Scripts may build long texts on purpose (a repetition may reach 2^31
// units); the run stops before a step that would go past this, so the
// harness measures the machine and not the script's appetite.
constexpr uint64_t kTextLimit = 1u << 16;

uint32_t TextLength(ZvmObject* o) {
    o = ZvmObject::Dereference(o);
    return o && o->GetTypeCode() == kZvmTypeString ? static_cast<ZvmString*>(o)->GetText().GetLength()
                                                   : 0;
}

bool TooLong(ZvmArray& space) {
    for (uint32_t i = 0; i < space.GetLength(); i++) {
        if (TextLength(space.GetElementAt(int32_t(i))) > kTextLimit) return true;
    }
    return false;
}

// Whether the next instruction multiplies a text by a large count.
bool RepeatsFar(ZvmContext& context, ZvmExecutionImage& image) {
    uint32_t ip = context.GetInstructionPointer();
    if (uint64_t(ip) + 1 >= image.GetCodeSize()) return false;
    uint8_t op = image.GetCode()[ip];
    if ((op != 3 && op != 12) || image.GetCode()[ip + 1] != kZvmOpMultiply) return false;
    ZvmStack& stack = context.GetObjectStack();
    uint32_t n = stack.GetLength();
    if (n < 2) return false;
    ZvmObject* right = ZvmObject::Dereference(stack.GetElementAt(int32_t(n - 1)));
    uint32_t text = TextLength(stack.GetElementAt(int32_t(n - 2)));
    if (!right || right->GetTypeCode() != kZvmTypeInteger || text == 0) return false;
    int64_t count = static_cast<int32_t>(static_cast<ZvmInteger*>(right)->GetValue());
    uint64_t times = count < 0 ? uint64_t(-count) : uint64_t(count);
    return times * text > kTextLimit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 4096) return 0;
    static bool started = (zvmInitializeRuntime(0, nullptr), true);
    (void)started;
    size_t at = 3;
    uint32_t literals = data[0] & 7, functions = data[1] & 7, globals = data[2] & 7;

    ZvmExecutionImage image;
    for (uint32_t k = 0; k < literals && at < size; k++) {
        uint32_t n = data[at++] & 15;
        std::u16string text;
        for (uint32_t i = 0; i < n && at < size; i++) text.push_back(char16_t(data[at++] & 0x7F));
        image.WriteStringLiteral(EWideString(text.c_str()));
    }
    uint32_t entry = image.GetStreamLength();
    for (uint32_t k = 0; k < functions && at + 2 <= size; k++, at += 2) {
        uint32_t address = entry + (data[at] | (uint32_t(data[at + 1]) << 8));
        std::u16string name = u"f" + std::u16string(1, char16_t(u'0' + k));
        image.AddFunction(EWideString(name.c_str()), address);
    }
    for (uint32_t k = 0; k < globals; k++) {
        std::u16string name = u"g" + std::u16string(1, char16_t(u'0' + k));
        image.GetGlobals().AddNamedGlobal(name.c_str(), new ZvmInteger(k));
    }
    if (at < size) image.WriteBytes(data + at, uint32_t(size - at));
    image.CommitCode();

    ZvmContext context;
    if (context.Initialize(&image, false) != kAxoSuccess) abort();
    context.SetInstructionPointer(entry);
    context.SetState(ZvmContext::kRunning);
    for (int step = 0; step < kStepBudget && context.GetState() == ZvmContext::kRunning; step++) {
        if (RepeatsFar(context, image)) break;
        AxoError r = context.ExecuteInstruction();
        if (r != kAxoSuccess) {
            // An unhandled error is a message; nothing else may come out.
            if (!AxoErrorIsText(r) && r != kAxoErrorGeneral) abort();
            break;
        }
        if (TooLong(context.GetObjectStack()) || TooLong(image.GetGlobals())) break;
    }
    context.SetState(ZvmContext::kStopped);
    context.Terminate(true);
    return 0;
}
