// Fuzz target: a saved name table read, written and read back. A table that
// reads must write the same bytes it was read from (up to where reading
// stopped), and the order index must stay sorted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/file/EMemoryFile.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmStrTagArray.h"

namespace {

void CheckOrder(const ZvmStrTagArray& table) {
    for (uint32_t i = 1; i < table.GetOrderLength(); i++) {
        const EWideString* a = table.GetTag(uint32_t(table.GetOrderAt(i - 1)));
        const EWideString* b = table.GetTag(uint32_t(table.GetOrderAt(i)));
        if (!a || !b || WideCompare(a->GetText(), b->GetText()) > 0) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    static bool started = (zvmInitializeRuntime(0, nullptr), true);
    (void)started;
    EMemoryFile file;
    file.Attach(static_cast<const void*>(data), uint32_t(size));
    ZvmStrTagArray* table = new ZvmStrTagArray;
    AxoError read = table->Read(&file);
    CheckOrder(*table);
    uint32_t consumed = file.GetPosition();

    EMemoryFile out;
    if (out.Create(consumed + 16) != kAxoSuccess || table->Write(&out) != kAxoSuccess) abort();
    if (read == kAxoSuccess && consumed >= 4) {
        // What was read whole writes back byte for byte.
        if (out.GetLength() != consumed) abort();
        uint8_t* copy = static_cast<uint8_t*>(malloc(consumed));
        out.Seek(0, kAxoSeekBegin);
        if (out.Read(copy, consumed) != consumed || memcmp(copy, data, consumed) != 0) abort();
        free(copy);
    }
    out.Seek(0, kAxoSeekBegin);
    ZvmStrTagArray* back = new ZvmStrTagArray;
    if (back->Read(&out) != kAxoSuccess || back->GetLength() != table->GetLength()) abort();
    for (uint32_t i = 0; i < table->GetLength(); i++) {
        const EWideString* a = table->GetTag(i);
        const EWideString* b = back->GetTag(i);
        if ((a == nullptr) != (b == nullptr) || (a && !(*a == *b))) abort();
    }
    CheckOrder(*back);
    delete back;
    delete table;
    return 0;
}
