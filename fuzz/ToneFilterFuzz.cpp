// Fuzz target: tone-filter files read by ZvmToneFilter::LoadFilterFile
// through a script context that serves the bytes, then the filled tables
// applied to a small image and saved.
#include <cstdlib>

#include "base/file/EMemoryFile.h"
#include "graphics/UvoImageBuffer.h"
#include "script/bind/ZvmToneFilter.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmRuntime.h"

namespace {

// One context is built on the first run and kept. Each later run points it at its own input and
// loads a filter, and OpenFile answers with a new memory file over those bytes whatever name or
// flags it gets. A load may end in 0 or 1 and anything else aborts, as does a filled filter that
// does not save as exactly 1028 bytes.
class BytesContext : public ZvmContext {
public:
    const uint8_t* data = nullptr;
    size_t size = 0;
    AxoFileObject* OpenFile(const WChar*, uint32_t) override {
        auto* file = new EMemoryFile;
        file->Attach(static_cast<const void*>(data), static_cast<uint32_t>(size));
        return file;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static BytesContext* context = [] {
        zvmInitializeRuntime(0, nullptr);
        return new BytesContext;
    }();
    if (size > 1u << 20) return 0;
    // The context outlives the run but the input does not, so both fields are set again before
    // each load.
    context->data = data;
    context->size = size;
    ZvmToneFilter filter;
    const AxoError r = filter.LoadFilterFile(u"filter.bxf", context);
    if (r != 0 && r != 1) abort();
    if (r == 0) {
        UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGBA, 3, 2, 32, 0);
        if (image) {
            uvoFillImage(image, 0x80C04020);
            filter.ApplyToneFilter(image);
            uvoDeleteImage(image);
        }
        EMemoryFile saved;
        saved.Create(1028);
        if (filter.Serialize(&saved, nullptr) != 0 || saved.GetLength() != 1028) abort();
    }
    return 0;
}
