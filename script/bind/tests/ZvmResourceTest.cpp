/*
 * Checks what a resource owns, how it identifies itself and how it fits into the runtime. Content
 * given to the constructor is borrowed, while content attached with a kind is owned and deleted,
 * which a class that counts its deletions makes visible. Other tests cover image loading by name,
 * casts through both base classes, the playing list, member indices and the factory. The last test
 * opens and closes the runtime itself to follow the shared mixer from opening to shutdown.
 */
#include "script/bind/ZvmResource.h"

#include <gtest/gtest.h>

#include "base/file/EMemoryFile.h"
#include "graphics/loader/UvoMediaLoader.h"
#include "media/sound/EWaveMixingServer.h"
#include "script/bind/tests/BindTestSupport.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

using bind_test::Bytes;

namespace {

// Content that counts its deletions.
class Counted : public AxoObject {
public:
    explicit Counted(int* deleted) : deleted_(deleted) {}
    // The counter has to outlive the object, so the tests declare it before any content or
    // resource that refers to it.
    ~Counted() override { ++*deleted_; }

private:
    int* deleted_;
};

// Draws up a 3 by 2 image and lets the loader save it, so the loading test can expect exactly
// these dimensions back.
Bytes BmpFile() {
    UvoMediaLoader image;
    image.Create(kUvoFormatRGB, 3, 2, 32, 0);
    EMemoryFile file;
    file.Create(256);
    image.SaveBMP(&file);
    return bind_test::ReadAll(&file);
}

class ZvmResourceTest : public zvm_test::RuntimeTest {};

TEST_F(ZvmResourceTest, BorrowedContentIsSharedAndNeverDeleted) {
    int deleted = 0;
    Counted content(&deleted);
    {
        ZvmResource resource(&content);
        EXPECT_EQ(resource.GetContentKind(), ZvmResource::kNone);
        EXPECT_EQ(resource.GetContent(), &content);
        EXPECT_EQ(resource.GetVolumeGroup(), -1);
        // Borrowed content has kind kNone, and a duplicate of such a resource points to the same
        // object.
        std::unique_ptr<ZvmObject> copy(resource.Duplicate());
        EXPECT_EQ(static_cast<ZvmResource*>(copy.get())->GetContent(), &content);
        EXPECT_EQ(resource.Release(), 0);
        EXPECT_EQ(resource.GetContent(), nullptr);
    }
    // Counts after the copy and the resource are both gone but before the content leaves its own
    // scope, so any deletion by them would show here.
    EXPECT_EQ(deleted, 0);
}

TEST_F(ZvmResourceTest, AttachResourceTakesKindsOneToThreeOnly) {
    int deleted = 0;
    ZvmResource resource;
    ASSERT_EQ(resource.AttachResource(new Counted(&deleted), ZvmResource::kSound, u"s.wav"), 0);
    EXPECT_EQ(resource.GetContentKind(), ZvmResource::kSound);
    EXPECT_TRUE(resource.GetFileName() == u"s.wav");
    // Loaded content is not copied by duplication.
    std::unique_ptr<ZvmObject> copy(resource.Duplicate());
    EXPECT_EQ(static_cast<ZvmResource*>(copy.get())->GetContent(), nullptr);

    // On the stack, so the resource must not delete it when it turns down kind 4. The count of 1
    // below comes from the first content alone.
    Counted refused(&deleted);
    EXPECT_EQ(resource.AttachResource(&refused, 4, u"x"), 1);
    EXPECT_EQ(deleted, 1);  // the previous content went all the same
    EXPECT_EQ(resource.GetContentKind(), ZvmResource::kNone);
    EXPECT_EQ(resource.GetContent(), nullptr);
    EXPECT_TRUE(resource.GetFileName().IsEmpty());

    // Null content with a valid kind is accepted, unlike a kind outside the range.
    EXPECT_EQ(resource.AttachResource(nullptr, ZvmResource::kImage, u"y"), 0);
    EXPECT_EQ(resource.GetContent(), nullptr);
    ASSERT_EQ(resource.AttachResource(new Counted(&deleted), ZvmResource::kMidi, nullptr), 0);
    resource.Release();
    // One deletion from the refused attachment and one from this Release; the refused object is
    // still alive and not yet counted.
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(resource.GetContentKind(), ZvmResource::kNone);
}

TEST_F(ZvmResourceTest, LoadingAnImageByName) {
    bind_test::MemoryContext context;
    context.files[u"picture.bmp"] = BmpFile();
    context.files[u"notes.txt"] = Bytes{'h', 'e', 'l', 'l', 'o'};
    struct Case {
        const char16_t* path;
        AxoError result;
        uint32_t kind;
        const char16_t* name;
    };
    // The name tells the two failures apart. A file that cannot be opened leaves it empty, while
    // one that opens but is no image keeps its name although the kind is kNone.
    const Case cases[] = {{u"missing.bmp", 1, ZvmResource::kNone, u""},
                          {u"notes.txt", 1, ZvmResource::kNone, u"notes.txt"},
                          {u"picture.bmp", 0, ZvmResource::kImage, u"picture.bmp"}};
    ZvmResource resource;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(resource.LoadImage(c.path, &context), c.result);
        // The context notes the mode of each request, so this holds for the missing file as well.
        EXPECT_EQ(context.modes.back(), 0x12u);
        EXPECT_EQ(resource.GetContentKind(), c.kind);
        EXPECT_TRUE(resource.GetFileName() == c.name);
        auto* loader = CheckedCast<UvoMediaLoader>(resource.GetContent());
        EXPECT_EQ(loader != nullptr, c.kind == ZvmResource::kImage);
        if (loader) {
            ASSERT_NE(loader->record, nullptr);
            EXPECT_EQ(loader->record->width, 3);
            EXPECT_EQ(loader->record->height, 2);
        }
    }
    // Without a context the path is a disk file.
    EXPECT_EQ(resource.LoadImage(u"/nonexistent/picture.bmp", nullptr), 1);
    EXPECT_EQ(resource.GetContent(), nullptr);
}

TEST_F(ZvmResourceTest, IdentityAnswersAlikeThroughEveryPart) {
    ZvmResource resource;
    ZvmObject* object = &resource;
    EZykThread* thread = &resource;
    // The two base parts may lie at different addresses within the resource. Whichever part is
    // asked, a cast to a given class must return the same pointer, and a class that is no base
    // must return null.
    AxoObject* parts[] = {object, thread};
    for (AxoObject* part : parts) {
        EXPECT_STREQ(part->GetClassName(), "ZvmResource");
        EXPECT_TRUE(part->IsKindOf("ZvmResource"));
        EXPECT_TRUE(part->IsKindOf("ZvmObject"));
        EXPECT_TRUE(part->IsKindOf("EZykThread"));
        EXPECT_FALSE(part->IsKindOf("ZvmSprite"));
        EXPECT_EQ(part->DynamicCast("ZvmResource"), static_cast<void*>(&resource));
        EXPECT_EQ(part->DynamicCast("ZvmObject"), static_cast<void*>(object));
        EXPECT_EQ(part->DynamicCast("EZykThread"), static_cast<void*>(thread));
        EXPECT_EQ(part->DynamicCast("UvoImage"), nullptr);
    }
    // Deleting through the thread part runs the whole destructor.
    int deleted = 0;
    // The static type is the second base, so this relies on a virtual destructor. The attached
    // content is deleted only if the ZvmResource part is destroyed too.
    EZykThread* other = new ZvmResource;
    static_cast<ZvmResource*>(other)->AttachResource(new Counted(&deleted), 1, nullptr);
    delete other;
    EXPECT_EQ(deleted, 1);
}

TEST_F(ZvmResourceTest, ReleaseLeavesThePlayingListAndPlaysNothing) {
    ZvmResource resource;
    EPtrArray* playing = zvmGetPlayingResources();
    ASSERT_NE(playing, nullptr);
    ZvmResource other;
    // Filled by hand, with the resource on both sides of another one. Release must remove both
    // entries and close the gap, which moves the other resource from index 1 to 0.
    playing->SetAt(0, &resource);
    playing->SetAt(1, &other);
    playing->SetAt(2, &resource);
    EXPECT_FALSE(resource.IsPlaying());
    EXPECT_EQ(resource.Play(-1, 0), 1);
    resource.Release();
    ASSERT_EQ(playing->GetLength(), 1u);
    EXPECT_EQ(playing->GetAt(0), static_cast<void*>(&other));
    // The list belongs to the runtime and still holds a pointer to a local, so it is emptied
    // before that local goes away.
    playing->RemoveAll();
}

TEST_F(ZvmResourceTest, MemberIndicesAndTheFactory) {
    ZvmResource resource;
    ZvmContext context;
    struct Case {
        const char16_t* name;
        int32_t index;
    };
    for (const Case& c : {Case{u"LoadImage", 0}, Case{u"Release", 4}, Case{u"GetPixel", 22}}) {
        int32_t index = -1;
        EXPECT_EQ(resource.GetMemberFunctionIndex(&context, &index, c.name), 0);
        EXPECT_EQ(index, c.index);
    }
    // Indices run from 0 to 22, so the range is one more than that of GetPixel.
    EXPECT_EQ(ZvmResource::MemberRange(), 23);
    // Starts at 0, a valid index, so the -1 below shows that a failed lookup overwrites it. Member
    // names are case-sensitive, whereas the factory below accepts "resource" and makes an object
    // whose type name is "Resource".
    int32_t index = 0;
    EXPECT_TRUE(zvm_test::IsMessage(
        resource.GetMemberFunctionIndex(&context, &index, u"loadimage"),
        u8"Resource 型の定義されていないメンバ関数を呼び出そうとしています。"));
    EXPECT_EQ(index, -1);
    std::unique_ptr<ZvmObject> made(context.CreateObjectByName(0, u"resource", nullptr));
    ASSERT_TRUE(made);
    EXPECT_STREQ(made->GetClassName(), "ZvmResource");
    EXPECT_EQ(std::u16string(made->GetTypeName()), u"Resource");
}

}  // namespace

namespace {

// The runtime opens its shared mixer through the openers this library
// installs, publishes it and closes it at the last close.
TEST(ZvmResourceMixerTest, TheSharedMixerOpensThroughTheMixingServer) {
    // This test does not use the runtime fixture, so it has to start and close the runtime on its
    // own.
    zvmInitializeRuntime(0, nullptr);
    EWaveMixingServer* direct = zvmOpenSharedSoundDirect(200, 33, 44100, 2, 16);
    // The direct opener may return null, in which case the ordinary one supplies the mixer.
    EWaveMixingServer* mixer = direct ? direct : zvmOpenSharedSound(500, 33, 44100, 2, 16);
    ASSERT_NE(mixer, nullptr);
    EXPECT_TRUE(mixer->IsKindOf("EWaveMixingServer"));
    // Once a mixer is open, a further request returns that one, even if it was opened by the
    // direct call with 200 in place of 500.
    EXPECT_EQ(zvmOpenSharedSound(500, 33, 44100, 2, 16), mixer);  // opened once
    zvmSetSharedMixer(mixer);
    EXPECT_EQ(zvmGetSharedMixer(), mixer);
    zvmCloseRuntime();
    // Closing the runtime also withdraws the published mixer, so the local pointer is not used
    // after this.
    EXPECT_EQ(zvmGetSharedMixer(), nullptr);
}

}  // namespace
