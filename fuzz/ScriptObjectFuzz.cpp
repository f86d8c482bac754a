// Fuzz target: saved script values loaded with their type framing. Whatever
// loads is saved, loaded and saved again; both saves must be equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "script/runtime/ZvmObjectFile.h"
#include "script/runtime/ZvmRuntime.h"

namespace {

std::vector<uint8_t> Save(ZvmObject* object) {
    EMemoryFile out;
    if (out.Create(256) != kAxoSuccess || zvmSaveObject(&out, object, nullptr) != kAxoSuccess) {
        abort();
    }
    std::vector<uint8_t> bytes(out.GetLength());
    out.Seek(0, kAxoSeekBegin);
    if (!bytes.empty() && out.Read(bytes.data(), uint32_t(bytes.size())) != bytes.size()) abort();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    static bool started = (zvmInitializeRuntime(0, nullptr), true);
    (void)started;
    EMemoryFile file;
    file.Attach(static_cast<const void*>(data), uint32_t(size));
    ZvmObject* object = nullptr;
    if (zvmLoadObject(&file, &object, nullptr) != kAxoSuccess) {
        if (object) abort();  // a failed load hands out nothing
        return 0;
    }
    std::vector<uint8_t> first = Save(object);
    delete object;

    EMemoryFile again;
    again.Attach(static_cast<const void*>(first.data()), uint32_t(first.size()));
    ZvmObject* reloaded = nullptr;
    if (zvmLoadObject(&again, &reloaded, nullptr) != kAxoSuccess) abort();
    if (again.GetPosition() != first.size()) abort();
    std::vector<uint8_t> second = Save(reloaded);
    delete reloaded;
    if (first != second) abort();
    return 0;
}
