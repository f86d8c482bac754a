/*
 * Drives the resource manager with a real skin: an archive is packed by the external tool on first
 * use, loaded by path or through a context, and turned into pages inside script sprites. Pixel
 * checks on a root sprite show that the right images reach the frame. Other tests follow
 * ownership: what a page, a copied Resource or an assigned one may still use after the skin, or
 * the manager itself, has gone. The tests share the one read-only archive, and each builds its own
 * manager.
 */
#include "script/bind/ZvmResourceManager.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "graphics/image/UvoAnimation.h"
#include "media/audio/testing/TUKTestSupport.h"
#include "media/sound/EWaveMixingServer.h"
#include "media/sound/EWaveSound.h"
#include "script/bind/ZvmResourcePlugin.h"
#include "script/bind/ZvmSprite.h"
#include "script/bind/tests/BindTestSupport.h"
#include "script/bind/tests/ResourceTestSupport.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/tests/RuntimeTestSupport.h"
#include "sprite/ESpriteServer.h"
#include "sprite/tests/SkinTestSupport.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the packing
// tool runs with the test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using bind_test::Bytes;
using skin_test::TestPixel;

Bytes Sound(uint32_t samples) {
    return resource_test::TukSound(samples);
}

// The face is 40 x 30 of seed 1, the button's image 8 x 6 of seed 2.
// Each of the three pages shows the face with a button at (20, 10) and a
// static text below it.
std::string SkinDescription() {
    std::string pages;
    // The pages differ only in their id, so a test can tell which one it was given by the page id
    // alone, not by the pixels or the controls.
    for (const char* id : {"MAIN", "ALARM", "TIMER"}) {
        pages += std::string("<page id=\"") + id +
                 "\" bg=\"FACE\">"
                 "<button id=\"OK\" style=\"BTN\" x=\"20\" y=\"10\"/>"
                 "<static_text id=\"TIME\" style=\"TEXT\" x=\"2\" y=\"20\" width=\"30\" "
                 "height=\"8\" text=\"12:00\"/>"
                 "</page>";
    }
    return "<?xml version=\"1.0\"?>\n<skin>"
           "<resource><image id=\"FACE\" src=\"images\\face.oza\"/>"
           "<image id=\"BTN\" src=\"images\\button.oza\"/>"
           "<sound id=\"CHIME\" src=\"chime.tuk\"/></resource>"
           "<declare_style><button id=\"BTN\"><normal image=\"BTN\"/></button>"
           "<text id=\"TEXT\"><font face=\"@PelTestFace\" size=\"8\"/></text></declare_style>" +
           pages + "</skin>\n";
}

// A file that does not open yields no bytes, just as an empty one does. SetUp relies on this to
// notice that packing produced nothing.
Bytes ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A skin folder written here and packed by the packing tool, once for all.
class SkinArchive {
public:
    // No step reports an error here: whatever fails, bytes_ stays empty and SetUp turns that into
    // a test failure. Google Test's fatal assertions cannot be used in a constructor, since they
    // return from the function.
    SkinArchive() {
        // The process id keeps test processes running side by side out of each other's folders;
        // the removal that follows clears what an earlier process with the same id may have left.
        work_ = fs::path(::testing::TempDir()) / ("rsrcmgr-" + std::to_string(::getpid()));
        fs::remove_all(work_);
        fs::create_directories(work_ / "skin" / "images");
        Write(work_ / "skin" / "images" / "face.oza", skin_test::OzaImage(40, 30, 1));
        Write(work_ / "skin" / "images" / "button.oza", skin_test::OzaImage(8, 6, 2));
        Write(work_ / "skin" / "chime.tuk", Sound(3000));
        Write(work_ / "skin" / "system.inf", skin_test::Description(SkinDescription()));
        // The archive is written beside the skin folder, not in it, so the tool does not meet its
        // own output among the files to pack.
        path_ = (work_ / "formlumo.bxd").string();
        // Both strings are named because argv keeps pointers into them, which must stay valid
        // until the tool has been spawned.
        const std::string tool = PEL_PACK_TOOL, in = (work_ / "skin").string();
        const char* argv[] = {tool.c_str(), "pack",        "-c",   "*.inf",
                              in.c_str(),   path_.c_str(), nullptr};
        pid_t pid;
        int status = -1;
        // posix_spawn answers 0 on success and an error number otherwise. The order of the tests
        // matters: status is filled only when waitpid returns this child, and WEXITSTATUS has a
        // meaning only after WIFEXITED is true.
        if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) ==
                0 &&
            waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            bytes_ = ReadFile(path_);
        }
    }
    ~SkinArchive() { fs::remove_all(work_); }

    const std::string& Path() const { return path_; }
    // Widens byte by byte, so the result names the same file as long as the temporary folder's
    // path is plain ASCII.
    std::u16string WidePath() const { return std::u16string(path_.begin(), path_.end()); }
    const Bytes& GetBytes() const { return bytes_; }

private:
    static void Write(const fs::path& p, const Bytes& b) {
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    fs::path work_;
    std::string path_;
    Bytes bytes_;
};

// The static is built on the first call, so the tool runs once per process however many tests use
// the skin, and its folder is removed when the process exits.
const SkinArchive& Archive() {
    static SkinArchive archive;
    return archive;
}

class ZvmResourceManagerTest : public zvm_test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // A fatal failure in SetUp makes Google Test skip the test body, so no test runs against a
        // skin that is not there.
        ASSERT_FALSE(Archive().GetBytes().empty()) << "the skin did not pack";
    }
    // The named global of that id, as a Resource.
    static ZvmResource* Named(ZvmResourceManager& m, const WChar* id) {
        const int32_t i = m.FindName(id);
        return i < 0 ? nullptr : CheckedCast<ZvmResource>(m.GetElementAt(i));
    }
    // The top byte is masked off, so frames are compared by colour alone; expected values need the
    // same mask.
    static uint32_t Pixel(ESpriteServer& root, int32_t x, int32_t y) {
        return uvoGetPixel(root.record, x, y) & 0xFFFFFF;
    }
};

// A page plays its skin's wave sounds on the shared mixer at full volume;
// without a mixer the request goes up the tree (here: no parent, 1).
TEST_F(ZvmResourceManagerTest, APagePlaysItsSkinsSoundsOnTheSharedMixer) {
    ZvmResourceManager manager;
    ASSERT_EQ(manager.LoadResource(Archive().WidePath().c_str(), nullptr), 0);
    ZvmSprite page;
    ASSERT_EQ(manager.CreateFormPage(&page, u"MAIN"), 0);
    auto* chime = CheckedCast<EWaveSound>(manager.GetResource(u"CHIME"));
    ASSERT_NE(chime, nullptr);
    // A volume other than 1.0 is set first, so that the later check proves PlaySound itself raised
    // it to full.
    chime->SetVolume(0.25f, 0.25f);
    // This call has to come before zvmSetSharedMixer: it covers the case without a mixer, where
    // the sound must not start.
    EXPECT_EQ(page.PlaySound(u"CHIME", 0), 1);
    EXPECT_FALSE(chime->IsPlaying());

    EWaveMixingServer* mixer = zvmOpenSharedSound(500, 33, 44100, 2, 16);
    ASSERT_NE(mixer, nullptr);
    zvmSetSharedMixer(mixer);
    EXPECT_EQ(page.PlaySound(u"CHIME", 0), 0);
    float left = 0, right = 0;
    chime->GetVolume(&left, &right);
    EXPECT_EQ(left, 1.0f);
    EXPECT_EQ(right, 1.0f);
    EXPECT_TRUE(chime->IsPlaying());
    // An id that is no sound still goes up.
    EXPECT_EQ(page.PlaySound(u"FACE", 0), 1);
    chime->Stop();
}

// The desk clock's road: load by path with no context, three pages into
// script sprites, find a control, fade the page in and read the frame.
TEST_F(ZvmResourceManagerTest, TheClockLoadsItsSkinAndShowsAFadedPage) {
    ZvmResourceManager manager;
    ASSERT_EQ(manager.LoadResource(Archive().WidePath().c_str(), nullptr), 0);
    EXPECT_TRUE(manager.GetSkinFileName() == Archive().WidePath().c_str());
    for (const WChar* id : {u"FACE", u"BTN", u"CHIME"}) {
        ZvmResource* named = Named(manager, id);
        ASSERT_NE(named, nullptr);
        // The kind stays kNone although there is content: the image or sound belongs to the skin
        // and was not loaded by the Resource itself. Code that asks whether a Resource holds
        // something must look at GetContent, not at the kind.
        EXPECT_EQ(named->GetContentKind(), ZvmResource::kNone);
        EXPECT_EQ(named->GetContent(), manager.GetResource(id));
    }

    ESpriteServer root;
    root.Create(kUvoFormatRGB, 40, 30, 32, 0);
    root.SetBackColor(0x000000, true);
    ZvmSprite pages[3];
    const WChar* ids[3] = {u"MAIN", u"ALARM", u"TIMER"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(manager.CreateFormPage(&pages[i], ids[i]), 0) << i;
        EXPECT_TRUE(pages[i].GetPageID() == ids[i]);
        EXPECT_EQ(pages[i].GetPageManagerReference().GetTarget(),
                  static_cast<ZvmObject*>(manager.GetGlobalPart()));
        ASSERT_NE(pages[i].FindSpriteByID(u"OK", true), nullptr) << i;
        ASSERT_NE(pages[i].FindSpriteByID(u"TIME", true), nullptr) << i;
    }

    ZvmSprite& page = pages[0];
    page.SetVisible(true);
    // At degree 256 the page is fully transparent: it is visible and in the tree, yet the pixel
    // check below still finds the back colour.
    page.SetBlendDegree(256);
    root.AddSprite(0, page.GetSpritePart());
    root.UpdateBuffer();
    EXPECT_EQ(Pixel(root, 1, 1), 0u);

    const int32_t duration = 300;
    page.SetBlendingEnvelope(0u);
    // The page fades from degree 256 to the envelope's 0 over 300 units. After 150 it is half way,
    // so blue 39 over black gives about 39 * 150 / 300 = 19.5; the bounds 15 and 24 leave room for
    // rounding and time steps.
    ASSERT_EQ(page.BeginActivation(&duration, 1, nullptr, 0), 0);
    root.ProcessTime(150);
    root.UpdateBuffer();
    // The pixel (39, 29) lies outside the button (x 20 to 27, y 10 to 15) and the text (x 2 to 31,
    // y 20 to 27), so only the face and the back colour mix there.
    const uint32_t half = Pixel(root, 39, 29) & 0xFF;  // x in blue: 39 at full
    EXPECT_GE(half, 15u);
    EXPECT_LE(half, 24u);
    // The second step brings the total to 150 + 150 = 300, the whole duration, which must end the
    // activation and leave the page opaque.
    root.ProcessTime(150);
    EXPECT_FALSE(page.IsActivation());
    root.UpdateBuffer();
    EXPECT_EQ(Pixel(root, 1, 1), TestPixel(1, 1, 1) & 0xFFFFFF);
    EXPECT_EQ(Pixel(root, 39, 5), TestPixel(1, 39, 5) & 0xFFFFFF);
    // The button stands at (20, 10), so the frame's pixel (21, 11) is pixel (1, 1) of its image,
    // which has seed 2 and not the face's seed 1.
    EXPECT_EQ(Pixel(root, 21, 11), TestPixel(2, 1, 1) & 0xFFFFFF);  // the button's image
}

TEST_F(ZvmResourceManagerTest, PagesTheSkinLacksLeaveTheSpriteAlone) {
    ZvmResourceManager manager;
    ASSERT_EQ(manager.LoadResource(Archive().WidePath().c_str(), nullptr), 0);
    ZvmSprite sprite;
    // The 3 x 3 buffer and the id BEFORE are marks: if the failing call cleared or resized the
    // sprite before looking up the page, one of the checks below would show it.
    sprite.Create(kUvoFormatRGB, 3, 3, 32, 0);
    sprite.SetPageID(u"BEFORE");
    EXPECT_EQ(manager.CreateFormPage(&sprite, u"NOPE"), 1);
    EXPECT_TRUE(sprite.GetPageID() == u"BEFORE");
    EXPECT_EQ(sprite.GetOwnBuffer()->width, 3);
    EXPECT_EQ(sprite.GetPageManagerReference().GetTarget(), nullptr);

    // A known page replaces what the sprite had, children made by hand too.
    sprite.AddSprite(5, new ESpriteInterface);
    ASSERT_EQ(manager.CreateFormPage(&sprite, u"ALARM"), 0);
    EXPECT_TRUE(sprite.GetPageID() == u"ALARM");
    EXPECT_NE(sprite.FindSpriteByID(u"OK", true), nullptr);
    // The child added by hand would make this 4, so a count of 3 shows that it was removed.
    EXPECT_EQ(sprite.GetSpriteCount(), 3u);  // background, button, text
}

// Destroying a page destroys its widgets; a script child is only let go.
TEST_F(ZvmResourceManagerTest, APageOwnsItsWidgetsButNotItsScriptChildren) {
    ZvmResourceManager manager;
    ASSERT_EQ(manager.LoadResource(Archive().WidePath().c_str(), nullptr), 0);
    // Declared outside the block so that it outlives the page; its parent can then be read after
    // the page's destruction.
    ZvmSprite child;
    {
        ZvmSprite page;
        ASSERT_EQ(manager.CreateFormPage(&page, u"MAIN"), 0);
        page.AddSprite(9, child.GetSpritePart());
        EXPECT_EQ(child.GetParent(), static_cast<ESprite*>(page.GetSpritePart()));
    }
    EXPECT_EQ(child.GetParent(), nullptr);
}

TEST_F(ZvmResourceManagerTest, AFileThatDoesNotOpenLeavesNoSkinButItsName) {
    ZvmResourceManager manager;
    ASSERT_EQ(manager.LoadResource(Archive().WidePath().c_str(), nullptr), 0);
    // A valid skin is loaded before this name is tried, so the zero counts below show that a
    // failed load drops the old skin and does not keep it as a fallback.
    const std::u16string missing = Archive().WidePath() + u".missing";
    EXPECT_EQ(manager.LoadResource(missing.c_str(), nullptr), 1);
    EXPECT_TRUE(manager.GetSkinFileName() == missing.c_str());
    EXPECT_EQ(manager.GetResourceCount(), 0u);
    EXPECT_EQ(manager.GetPageCount(), 0u);
    EXPECT_EQ(manager.GetLength(), 0u);  // the named Resources went with the skin

    // A file that opens but is no archive: the reader's text, passed on.
    bind_test::MemoryContext context;
    context.files[u"junk.bxd"] = Bytes(64, 0x41);
    const AxoError e = manager.LoadResource(u"junk.bxd", &context);
    EXPECT_TRUE(zvm_test::IsMessage(e, u8"BXD 書庫ファイルを開けませんでした"));
    // One entry means the file was opened once, through the context and for shared reading.
    EXPECT_EQ(context.modes, std::vector<uint32_t>{kZvmOpenReadShared});
}

TEST_F(ZvmResourceManagerTest, SkinResourcesAreBorrowedBySharingCopies) {
    ZvmResourceManager manager;
    ASSERT_EQ(manager.LoadResource(Archive().WidePath().c_str(), nullptr), 0);
    ZvmResource* face = Named(manager, u"FACE");
    ASSERT_NE(face, nullptr);
    // Plug-ins take the skin's own object out of the table.
    auto* table =
        static_cast<ZVM_RESOURCE_INTERFACE*>(face->GetInterface(u"ZVM_RESOURCE_INTERFACE"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetResourceObject(table), manager.GetResource(u"FACE"));
    // Duplicating a Resource that borrows gives another borrower of the same object. Releasing the
    // copy only clears its own pointer: the checks after it find the image alive in the manager
    // and still set in the original.
    std::unique_ptr<ZvmObject> copy(face->Duplicate());
    auto* shared = CheckedCast<ZvmResource>(copy.get());
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(std::u16string(shared->GetTypeName()) == u"Resource");
    EXPECT_EQ(shared->GetContent(), manager.GetResource(u"FACE"));
    EXPECT_EQ(shared->Release(), 0);
    EXPECT_EQ(shared->GetContent(), nullptr);
    EXPECT_NE(CheckedCast<UvoAnimation>(manager.GetResource(u"FACE")), nullptr);  // not deleted
    EXPECT_EQ(face->GetContent(), manager.GetResource(u"FACE"));
}

// A page on screen and a copied Resource outlive the skin they came from.
TEST_F(ZvmResourceManagerTest, WhatBorrowsFromALetGoSkinStaysSafe) {
    ESpriteServer root;
    root.Create(kUvoFormatRGB, 40, 30, 32, 0);
    root.SetBackColor(0, true);
    ZvmSprite page;
    // The root, the page and both Resources are declared outside the block because they must
    // outlive the manager made inside it.
    std::unique_ptr<ZvmObject> copy;
    ZvmResource assigned;
    {
        auto manager = std::make_unique<ZvmResourceManager>();
        ASSERT_EQ(manager->LoadResource(Archive().WidePath().c_str(), nullptr), 0);
        ASSERT_EQ(manager->CreateFormPage(&page, u"MAIN"), 0);
        page.SetVisible(true);
        root.AddSprite(0, page.GetSpritePart());
        copy.reset(Named(*manager, u"FACE")->Duplicate());
        // Assigned into a plain Resource, the skin's image keeps its lender.
        ASSERT_EQ(assigned.Move(nullptr, Named(*manager, u"FACE")->Duplicate()), 0);
        EXPECT_EQ(assigned.GetContent(), manager->GetResource(u"FACE"));
        EXPECT_EQ(assigned.GetLender(), static_cast<ZvmGlobal*>(manager.get()));

        // Letting the skin go empties the manager's lists, but images that a page or a Resource
        // still borrows stay alive while the manager exists. The copy and the frame below depend
        // on that.
        manager->DeleteContents();
        EXPECT_EQ(manager->GetResourceCount(), 0u);
        EXPECT_EQ(manager->GetLength(), 0u);
        page.UpdateRect(nullptr);
        root.UpdateBuffer();  // the page still draws the let-go images
        EXPECT_EQ(Pixel(root, 1, 1), TestPixel(1, 1, 1) & 0xFFFFFF);
        auto* image =
            CheckedCast<UvoAnimation>(static_cast<ZvmResource*>(copy.get())->GetContent());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->record->width, 40);

        // A reload lets the first skin go as well.
        ASSERT_EQ(manager->LoadResource(Archive().WidePath().c_str(), nullptr), 0);
        root.UpdateBuffer();
    }
    // The manager is gone: the copy forgets what it borrowed, the page is
    // emptied, and the next frame shows the back colour.
    EXPECT_EQ(static_cast<ZvmResource*>(copy.get())->GetContent(), nullptr);
    EXPECT_EQ(assigned.GetContent(), nullptr);
    EXPECT_EQ(assigned.GetLender(), nullptr);
    // Duplicating a Resource whose lender has gone must give an empty one as well, not bring the
    // old pointer back.
    std::unique_ptr<ZvmObject> again(copy->Duplicate());
    EXPECT_EQ(static_cast<ZvmResource*>(again.get())->GetContent(), nullptr);
    EXPECT_EQ(page.GetSpriteCount(), 0u);
    EXPECT_EQ(page.GetPageManagerReference().GetTarget(), nullptr);
    // The whole frame is marked for redrawing, so the check reads newly composed pixels and not
    // the page's last picture.
    root.UpdateRect(nullptr);
    root.UpdateBuffer();
    EXPECT_EQ(Pixel(root, 1, 1), 0u);
}

TEST_F(ZvmResourceManagerTest, SavedByNameAndLoadedAgainThroughTheContext) {
    bind_test::MemoryContext context;
    context.files[u"formlumo.bxd"] = Archive().GetBytes();
    ZvmResourceManager saved;
    ASSERT_EQ(saved.LoadResource(u"formlumo.bxd", &context), 0);
    EMemoryFile file;
    file.Create(64);
    ASSERT_EQ(saved.Serialize(&file, &context), 0);
    const Bytes record = bind_test::ReadAll(&file);
    // The record is a 4-byte length and two bytes per character: "formlumo.bxd" has 12, so 4 + 24
    // = 28 bytes. The first byte is 12 and not 24, as the length counts characters.
    ASSERT_EQ(record.size(), 4u + 2 * 12);
    EXPECT_EQ(record[0], 12);

    ZvmResourceManager loaded;
    file.Seek(0, 0);
    // The record holds only the name, so the skin is read again through the context, which must
    // still have a file of that name.
    ASSERT_EQ(loaded.Deserialize(&file, &context), 0);
    EXPECT_TRUE(loaded.GetSkinFileName() == u"formlumo.bxd");
    EXPECT_NE(Named(loaded, u"BTN"), nullptr);
    EXPECT_NE(loaded.FindPage(u"TIMER"), nullptr);

    EStreamBuffer dump;
    loaded.Dump(&dump, 0, &context);
    std::string text(dump.GetLength(), '\0');
    dump.Read(text.data(), dump.GetLength());
    EXPECT_EQ(text, "skin file = \"formlumo.bxd\"");

    // An empty name comes back empty; short or overlong records fail.
    const struct {
        Bytes bytes;
        AxoError result;
        bool skin;
    } cases[] = {
        {{0, 0, 0, 0}, 0, false},
        {{3, 0}, 1, true},
        {{0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}, 1, true},
        {{2, 0, 0, 0, 'x', 0}, 1, true},
    };
    // The first record is a length of 0 and clears the skin. The second ends inside the 4-byte
    // length, the third claims 0x7FFFFFFF characters, and the fourth claims 2 characters, 4 bytes,
    // but holds 2 bytes. These three must fail before the loaded skin is touched.
    for (const auto& c : cases) {
        ZvmResourceManager m;
        ASSERT_EQ(m.LoadResource(u"formlumo.bxd", &context), 0);
        EMemoryFile in;
        in.Attach(static_cast<const void*>(c.bytes.data()), static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(m.Deserialize(&in, &context), c.result) << c.bytes.size();
        EXPECT_EQ(m.GetResourceCount() != 0, c.skin) << c.bytes.size();
    }
}

TEST_F(ZvmResourceManagerTest, ScriptMembers) {
    bind_test::MemoryContext files;
    files.files[u"formlumo.bxd"] = Archive().GetBytes();
    zvm_test::MemberCall call;
    ZvmResourceManager manager;
    ZvmString* path = new ZvmString;
    path->SetText(EWideString(Archive().WidePath().c_str()));
    // Two results are checked: the returned AxoError says whether the call could be made, and
    // call.Integer() is the member's own answer. An unknown page is therefore error 0 with answer
    // 1, while an argument of the wrong type is an error with a text.
    ASSERT_EQ(call(&manager, u"LoadResource", {path}), 0);
    EXPECT_EQ(call.Integer(), 0);
    EXPECT_NE(Named(manager, u"FACE"), nullptr);

    ZvmSprite* sprite = new ZvmSprite;
    ZvmString* id = new ZvmString;
    id->SetText(EWideString(u"MAIN"));
    ASSERT_EQ(call(&manager, u"CreateFormPage", {sprite, id}), 0);
    EXPECT_EQ(call.Integer(), 0);
    sprite = new ZvmSprite;
    id = new ZvmString;
    id->SetText(EWideString(u"NONE"));
    ASSERT_EQ(call(&manager, u"CreateFormPage", {sprite, id}), 0);
    EXPECT_EQ(call.Integer(), 1);

    id = new ZvmString;
    id->SetText(EWideString(u"MAIN"));
    EXPECT_TRUE(zvm_test::IsMessage(call(&manager, u"CreateFormPage", {new ZvmString, id}),
                                    u8"Sprite オブジェクトが指定されていません。"));
    EXPECT_TRUE(zvm_test::IsMessage(
        call(&manager, u"Clear"),
        u8"ResourceManager 型の定義されていないメンバ関数を呼び出そうとしています。"));
    // The index is passed directly, without a lookup by name, so the call itself must reject it;
    // its text ends differently from the one for an unknown name.
    EXPECT_TRUE(zvm_test::IsMessage(
        manager.CallMemberFunction(&call.context, 3, &call.args),
        u8"ResourceManager 型の定義されていないメンバ関数を呼び出そうとしました。"));

    ASSERT_EQ(call(&manager, u"DeleteContents"), 0);
    EXPECT_EQ(call.Integer(), 0);
    EXPECT_EQ(manager.GetResourceCount(), 0u);
    EXPECT_TRUE(manager.GetSkinFileName().IsEmpty());
    EXPECT_NE(call(&manager, u"DeleteContents", {new ZvmString}), 0);  // no arguments taken

    EXPECT_TRUE(std::u16string(manager.GetTypeName()) == u"ResourceManager");
    EXPECT_EQ(manager.GetTypeCode(), kZvmTypeGeneric);
    std::unique_ptr<ZvmObject> fresh(manager.Duplicate());
    EXPECT_TRUE(std::u16string(fresh->GetTypeName()) == u"ResourceManager");
    EXPECT_TRUE(manager.IsKindOf("ZvmGlobal"));
    EXPECT_TRUE(manager.IsKindOf("EFormResourceManager"));
    // The manager has two base classes at different addresses. The cast from one to the other must
    // adjust the pointer, and it has to agree with GetFormPart.
    EXPECT_EQ(CheckedCast<EFormResourceManager>(static_cast<ZvmGlobal*>(&manager)),
              manager.GetFormPart());
}

}  // namespace
