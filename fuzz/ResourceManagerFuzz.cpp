// Fuzz target: saved records of the script resource manager and of a
// script Resource.
//
// The input is read as a manager's record; a name in it is loaded through a
// context that serves one small fixed skin under every name. Every page of
// what loaded is built into a script sprite, a named Resource is copied and
// assigned into a plain Resource, and the manager is emptied and destroyed
// while all of them still exist.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/file/EMemoryFile.h"
#include "script/bind/ZvmResourceManager.h"
#include "script/bind/ZvmSprite.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmRuntime.h"
#include "sprite/tests/SkinTestSupport.h"

namespace {

const skin_test::Bytes& Skin() {
    static const skin_test::Bytes skin = skin_test::Archive(
        {{"A.oza", skin_test::OzaImage(8, 8, 1)},
         {"system.inf",
          skin_test::Description("<?xml version=\"1.0\"?><skin><resource>"
                                 "<image id=\"A\" src=\"A.oza\"/></resource>"
                                 "<page id=\"P\" bg=\"A\"/><page id=\"Q\" bg=\"A:RECT(1,1,4,4)\"/>"
                                 "</skin>")}});
    return skin;
}

class SkinContext : public ZvmContext {
public:
    AxoFileObject* OpenFile(const WChar*, uint32_t) override {
        auto* file = new EMemoryFile;
        file->Attach(static_cast<const void*>(Skin().data()), static_cast<uint32_t>(Skin().size()));
        return file;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SkinContext* context = [] {
        zvmInitializeRuntime(0, nullptr);
        return new SkinContext;
    }();
    if (size > 1u << 16) return 0;
    EMemoryFile record;
    record.Attach(static_cast<const void*>(data), static_cast<uint32_t>(size));
    ZvmSprite pages[2];
    std::unique_ptr<ZvmObject> copy;
    ZvmResource assigned;
    {
        auto manager = std::make_unique<ZvmResourceManager>();
        const AxoError r = manager->Deserialize(&record, context);
        if (r == 0 && manager->GetSkinFileName().GetLength() != 0) {
            if (manager->CreateFormPage(&pages[0], u"P") != 0) abort();
            if (manager->CreateFormPage(&pages[1], u"Q") != 0) abort();
            const int32_t i = manager->FindName(u"A");
            if (i < 0) abort();
            copy.reset(manager->GetElementAt(i)->Duplicate());
            if (assigned.Move(nullptr, manager->GetElementAt(i)->Duplicate()) != 0) abort();
        }
        manager->DeleteContents();
        pages[0].UpdateBuffer();
    }
    pages[1].UpdateBuffer();
    if (copy && static_cast<ZvmResource*>(copy.get())->GetContent()) abort();
    if (assigned.GetContent()) abort();

    // The same bytes as a Resource's record, committed as after a load.
    EMemoryFile again;
    again.Attach(static_cast<const void*>(data), static_cast<uint32_t>(size));
    ZvmResource resource;
    if (resource.Deserialize(&again, context) == 0) resource.RestoreReferences(context);
    return 0;
}
