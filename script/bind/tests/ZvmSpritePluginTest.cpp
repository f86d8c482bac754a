// The Sprite's table for plug-in modules, driven by a plug-in that the
// runtime's loader loads.
#include "script/bind/ZvmSpritePlugin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/LoadableModule.h"
#include "platform/testing/TestSupport.h"
#include "script/bind/ZvmResource.h"
#include "script/bind/ZvmSprite.h"
#include "script/bind/tests/BindTestSupport.h"
#include "script/bind/tests/ZvmSpriteMembersTestSupport.h"
#include "script/runtime/ZvmEnvironment.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmPluginObject.h"
#include "script/runtime/tests/RuntimeTestSupport.h"
#include "sprite/ESpriteFeatures.h"
#include "sprite/tests/SkinTestSupport.h"

namespace {

namespace fs = std::filesystem;

// A native widget that counts its destruction.
class Widget : public ESpriteInterface {
public:
    // The pointer must be valid for the widget's whole life: the destructor increments through it
    // without a null test.
    explicit Widget(int* gone) : gone_(gone) {}
    ~Widget() override { ++*gone_; }

private:
    int* gone_;
};

// Goes through the ZvmResource part, the same route the ZvmObject expectation in the first test
// casts through.
ZVM_OBJECT* Handle(ZvmSprite& s) {
    return zvmObjectHandle(static_cast<ZvmResource*>(&s));
}

// Gives each test a private folder holding a copy of the plug-in, mapped as drive Q, with an
// environment and context set up on it. A fatal failure in SetUp skips the test body but still
// runs TearDown.
class ZvmSpritePluginTest : public zvm_test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        std::random_device random;
        // create_directory returns false for a folder that already exists, so the loop draws
        // another number until it has made a new one. The folder is therefore empty, and
        // copy_file, which throws if its target exists, has a free name.
        do {
            root = fs::temp_directory_path() / ("pel-sprite-plugin-" + std::to_string(random()));
        } while (!fs::create_directory(root));
        fs::copy_file(ZVM_SPRITE_TEST_PLUGIN, root / "sprite.so");
        fs::permissions(root / "sprite.so", fs::perms(0755));
        plat::SetDriveRoot('Q', root.c_str());
        environment.SetBaseFolder("Q:\\");
        context.SetEnvironment(&environment);
        ASSERT_EQ(context.Initialize(&image, true), kAxoSuccess);
        ASSERT_EQ(environment.LoadPlugin(u"sprite.so", &context), 0);
    }
    void TearDown() override {
        // The context ends while drive Q and the plug-in's folder still exist; the mapping is
        // removed next, and the folder last.
        context.Terminate(true);
        plat::SetDriveRoot('Q', nullptr);
        fs::remove_all(root);
        RuntimeTest::TearDown();
    }
    template <class F>
    F* Entry(const char* name) {
        // Index 0 is the one plug-in SetUp loaded. The cast checks nothing: an F that differs from
        // the exported function still compiles and then makes a wrong call.
        return reinterpret_cast<F*>(plat::FindModuleSymbol(environment.GetPlugin(0)->module, name));
    }

    fs::path root;
    ZvmEnvironment environment;  // outlives the context
    // Declared before the context because Initialize takes its address; members are destroyed in
    // reverse order.
    ZvmExecutionImage image;
    bind_test::MemoryContext context;
};

TEST_F(ZvmSpritePluginTest, TheTableIsHandedOutOnceByAnyCaseOfItsName) {
    ZvmSprite s;
    auto* table = Entry<ZVM_SPRITE_INTERFACE*(ZVM_OBJECT*, const char16_t*)>("SpritePluginTable");
    ASSERT_NE(table, nullptr);
    ZVM_SPRITE_INTERFACE* upper = table(Handle(s), u"ZVM_SPRITE_INTERFACE");
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(table(Handle(s), u"zvm_sprite_interface"), upper);
    EXPECT_EQ(s.GetInterface(u"Zvm_Sprite_Interface"), upper);
    // The slot just before the table holds the sprite's own address, so a bare table pointer is
    // enough to get back to the sprite. Anything that builds or moves the table must keep that
    // slot with it.
    EXPECT_EQ(reinterpret_cast<void**>(upper)[-1], static_cast<void*>(&s));
    // The Resource's table is not a Sprite's; the object's own is.
    EXPECT_EQ(s.GetInterface(u"ZVM_RESOURCE_INTERFACE"), nullptr);
    EXPECT_EQ(s.GetInterface(u"ZVM_OBJECT"), Handle(s));
    EXPECT_EQ(s.GetInterface(u"ZvmObject"),
              static_cast<void*>(static_cast<ZvmObject*>(static_cast<ZvmResource*>(&s))));
}

TEST_F(ZvmSpritePluginTest, APluginFadesPlacesAndCreatesImages) {
    ZvmSprite s;
    auto* fade = Entry<int32_t(ZVM_OBJECT*)>("SpritePluginFade");
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade(Handle(s)), 1);
    EXPECT_TRUE(s.IsActivation());
    EXPECT_EQ(s.GetActivation().GetEnvelope().Last(), 1.0);
    // One step of 100 finishes the fade, and the envelope's last value of 1.0 ends as blend degree
    // 1.0 * 256 = 256.
    s.ProcessTime(100);
    EXPECT_FALSE(s.IsActivation());
    EXPECT_EQ(s.GetBlendDegree(), 256u);

    auto* place = Entry<uint32_t(ZVM_OBJECT*, uint32_t, int32_t, int32_t)>("SpritePluginPlace");
    // The negative y shows that the sign survives the call into the plug-in.
    EXPECT_EQ(place(Handle(s), 77, 9, -4), 77u);
    UvoPoint p{};
    s.GetPosition(&p);
    EXPECT_EQ(p.x, 9);
    EXPECT_EQ(p.y, -4);

    // Creating an image releases nothing: the loaded animation stays the
    // sprite's Resource content.
    context.files[u"face.oza"] = skin_test::OzaImage(6, 5, 3);
    ASSERT_EQ(s.LoadImage(u"face.oza", &context), kAxoSuccess);
    // The pointer is kept so that the check after the create call proves it is the same object,
    // not merely an equal one.
    AxoObject* loaded = s.GetContent();
    ASSERT_NE(loaded, nullptr);
    auto* create = Entry<ZVM_RESULT(ZVM_OBJECT*, int32_t, int32_t)>("SpritePluginCreateImage");
    EXPECT_EQ(create(Handle(s), 12, 7), 0);
    EXPECT_EQ(s.GetContent(), loaded);
    EXPECT_EQ(s.GetContentKind(), ZvmResource::kImage);
    EXPECT_TRUE(s.GetFileName() == u"face.oza");
    ASSERT_NE(s.GetOwnBuffer(), nullptr);
    EXPECT_EQ(s.GetOwnBuffer()->width, 12);

    auto* flags = Entry<uint32_t(ZVM_OBJECT*, uint32_t, uint32_t)>("SpritePluginFlags");
    sprite_members_test::FeatureWord keep;
    SetSpriteFeatures(7);
    // The calls build on each other. The last argument clears bits and the one before it sets
    // them, and the result is the word after the change: 7, then 7 & ~1 = 6, then 6 | 1 = 7.
    EXPECT_EQ(flags(Handle(s), 0, 0), 7u);
    EXPECT_EQ(flags(Handle(s), 0, 1), 6u);
    EXPECT_EQ(flags(Handle(s), 1, 0), 7u);
}

TEST_F(ZvmSpritePluginTest, AddingMovesASpriteOutOfItsOldParent) {
    ZvmSprite first, second, child;
    auto* adopt = Entry<ZVM_OBJECT*(ZVM_OBJECT*, ZVM_OBJECT*, int32_t)>("SpritePluginAdopt");
    auto* detach = Entry<ZVM_RESULT(ZVM_OBJECT*, ZVM_OBJECT*)>("SpritePluginDetach");
    ASSERT_NE(adopt, nullptr);
    EXPECT_EQ(adopt(Handle(first), Handle(child), 3), Handle(first));
    // Adopting into the second parent needs no detach first. The third argument, 4, replaces the
    // priority given by the earlier call.
    EXPECT_EQ(adopt(Handle(second), Handle(child), 4), Handle(second));
    EXPECT_EQ(first.GetSpriteCount(), 0u);
    ASSERT_EQ(second.GetSpriteCount(), 1u);
    EXPECT_EQ(second.GetSprite(0), static_cast<ESprite*>(child.GetSpritePart()));
    EXPECT_EQ(child.GetPriority(), 4);
    // The child has already left this parent, so detaching reports 1 and leaves its real parent
    // alone; the next call, on the second parent, succeeds with 0.
    EXPECT_EQ(detach(Handle(first), Handle(child)), 1);
    EXPECT_EQ(detach(Handle(second), Handle(child)), 0);
    EXPECT_EQ(child.GetParent(), nullptr);
}

TEST_F(ZvmSpritePluginTest, DetachingAllDestroysBuiltWidgetsAndKeepsThePage) {
    ZvmSprite page, child;
    int gone = 0;
    page.SetPageID(u"MAIN");
    page.AddSprite(0, new Widget(&gone));
    page.AddSprite(1, child.GetSpritePart());
    auto* detachAll = Entry<ZVM_RESULT(ZVM_OBJECT*)>("SpritePluginDetachAll");
    ASSERT_NE(detachAll, nullptr);
    // The widget was built with new and is destroyed, while the child is a local variable and may
    // only be unlinked.
    EXPECT_EQ(detachAll(Handle(page)), 0);
    EXPECT_EQ(gone, 1);
    EXPECT_EQ(page.GetSpriteCount(), 0u);
    EXPECT_EQ(child.GetParent(), nullptr);
    // Release, by contrast, clears the page ID as well.
    EXPECT_TRUE(page.GetPageID() == u"MAIN");
}

}  // namespace
