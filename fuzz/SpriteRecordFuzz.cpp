// Fuzz target: saved records of a script Sprite.
//
// The input is read into a fresh Sprite, which is then restored against a
// context without globals (its References find nothing), saved again and
// destroyed. Files the record names are not there. A record that reads
// must save again; whatever it holds must not crash the restore.
#include <cstdint>
#include <cstdlib>

#include "base/file/EMemoryFile.h"
#include "script/bind/ZvmSprite.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmRuntime.h"

namespace {

class NoFilesContext : public ZvmContext {
public:
    AxoFileObject* OpenFile(const WChar*, uint32_t) override { return nullptr; }
};

// A context with an empty image for the whole run, ended at exit.
struct Session {
    Session() {
        zvmInitializeRuntime(0, nullptr);
        if (context.Initialize(&image, true) != kAxoSuccess) abort();
    }
    ~Session() { context.Terminate(true); }
    ZvmExecutionImage image;
    NoFilesContext context;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Session session;
    ZvmContext* context = &session.context;
    if (size > 1u << 16) return 0;
    EMemoryFile record;
    record.Attach(static_cast<const void*>(data), static_cast<uint32_t>(size));
    ZvmSprite sprite;
    const AxoError r = sprite.Deserialize(&record, context);
    sprite.RestoreReferences(context);
    if (r == kAxoSuccess) {
        EMemoryFile saved;
        saved.Create(256);
        if (sprite.Serialize(&saved, context) != kAxoSuccess) abort();
    }
    sprite.ReleaseReferences(context);
    return 0;
}
