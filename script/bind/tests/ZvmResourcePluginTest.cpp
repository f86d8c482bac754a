/*
 * Exercises the table of functions through which a plugin uses a resource. A test gets the table
 * by interface name, then calls its entries with the table itself as first argument, and checks
 * the effect both through the table and on the ZvmResource behind it. The cases cover loading,
 * attaching, volumes and envelopes, and which content a resource keeps or drops when a load or an
 * attachment is refused.
 */
#include "script/bind/ZvmResourcePlugin.h"

#include <gtest/gtest.h>

#include <climits>

#include "graphics/loader/UvoMediaLoader.h"
#include "script/bind/ZvmResource.h"
#include "script/bind/tests/BindTestSupport.h"
#include "script/bind/tests/ResourceTestSupport.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

namespace {

ZVM_RESOURCE_INTERFACE* Table(ZvmResource& r) {
    return static_cast<ZVM_RESOURCE_INTERFACE*>(r.GetInterface(u"ZVM_RESOURCE_INTERFACE"));
}

class ZvmResourcePluginTest : public zvm_test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        context.files[u"p.bmp"] = resource_test::BmpFile(4, 4);
        context.files[u"w.wav"] = resource_test::WaveFile();
        context.files[u"m.mid"] = resource_test::MidiFile();
    }
    bind_test::MemoryContext context;
};

TEST_F(ZvmResourcePluginTest, TheTableIsMadeOnceAndFoundInAnyCase) {
    ZvmResource resource;
    ZVM_RESOURCE_INTERFACE* table = Table(resource);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(resource.GetInterface(u"zvm_resource_interface"), table);
    // GetInterface hands back an untyped pointer, so the expected address is formed by going to
    // the ZvmObject base first and only then to void*. A direct conversion would yield the address
    // of the whole object, which need not be that of the base.
    EXPECT_EQ(resource.GetInterface(u"ZvmObject"),
              static_cast<void*>(static_cast<ZvmObject*>(&resource)));
    EXPECT_EQ(resource.GetInterface(u"ZVM_RESOURCE"), nullptr);
}

TEST_F(ZvmResourcePluginTest, EntriesReachTheResource) {
    ZvmResource image, sound, song;
    ZVM_RESOURCE_INTERFACE* t = Table(image);
    ZVM_CONTEXT c = context.GetPluginInterface();
    ASSERT_EQ(t->LoadImage(t, u"p.bmp", c), 0);
    EXPECT_NE(CheckedCast<UvoMediaLoader>(static_cast<AxoObject*>(t->GetResourceObject(t))),
              nullptr);
    // A failed load does not keep the old image: the picture loaded above is gone afterwards.
    EXPECT_EQ(t->LoadImage(t, u"absent", c), 1);
    EXPECT_EQ(t->GetResourceObject(t), nullptr);

    ZVM_RESOURCE_INTERFACE* s = Table(sound);
    ASSERT_EQ(s->LoadSound(s, u"w.wav", -1, c), 0);
    // The source is passed as its table, yet the resource behind it is what ends up as the source
    // reference.
    ASSERT_EQ(t->AttachSound(t, s), 0);
    EXPECT_EQ(image.GetContentKind(), ZvmResource::kSound);
    EXPECT_EQ(image.GetSourceReference().GetTarget(), &sound);
    EXPECT_EQ(t->IsPlaying(t), 0);
    EXPECT_EQ(t->Release(t), 0);
    EXPECT_EQ(image.GetContent(), nullptr);

    // Four points, duration 0: the last of them at once.
    ZVM_RESOURCE_INTERFACE* m = Table(song);
    ASSERT_EQ(m->LoadMidi(m, u"m.mid", c), 0);
    // This entry takes no point count, so the array must hold four left and right pairs, eight
    // floats in all.
    const float points[] = {1, 1, 1, 1, 0, 0, 0.25f, 0.5f};
    ASSERT_EQ(m->SetVolumeEnvelope(m, points, 0), 0);
    float l = 0, r = 0;
    EXPECT_EQ(m->GetVolume(m, &l, &r), 0);
    EXPECT_EQ(l, 0.25f);
    EXPECT_EQ(r, 0.5f);
    EXPECT_EQ(m->SetVolume(m, 0.75f, 0.5f), 0);
    EXPECT_EQ(m->GetVolume(m, &l, &r), 0);
    EXPECT_EQ(l, 0.75f);
    EXPECT_EQ(m->IsPendingEnvelope(m), 0);
    EXPECT_EQ(m->GetTotalVolume(m, INT_MIN), 1.0f);  // no shared mixer
    EXPECT_EQ(m->SetTotalVolume(m, INT_MIN, 0.5f), 1);
}

TEST_F(ZvmResourcePluginTest, AttachingAndTakingContent) {
    // The object lives on the stack and is only lent to the resource. It is declared before the
    // lender and so outlives it.
    struct Plain : AxoObject {
    } borrowed;
    ZvmResource lender(&borrowed);
    ZVM_RESOURCE_INTERFACE* t = Table(lender);
    EXPECT_EQ(t->GetResourceObject(t), &borrowed);

    // 0 and 4 lie just outside the accepted kinds 1 to 3. The first attachment gives the resource
    // something to lose: a refusal still empties it, and the refused loader, being on the stack,
    // must stay with the caller.
    for (uint32_t kind : {0u, 4u}) {
        ZvmResource resource;
        ZVM_RESOURCE_INTERFACE* r = Table(resource);
        ASSERT_EQ(r->AttachResource(r, new UvoMediaLoader, 1, u"first"), 0);
        UvoMediaLoader refused;
        EXPECT_EQ(r->AttachResource(r, &refused, kind, u"x"), 1) << kind;
        EXPECT_EQ(r->GetResourceObject(r), nullptr) << kind;
        EXPECT_EQ(resource.GetContentKind(), ZvmResource::kNone);
    }
}

}  // namespace
