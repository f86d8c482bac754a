/*
 * Packs small skins in memory, opens them through the manager and checks the images, sounds,
 * styles, pages and sprites that come out. The fixture holds the manager, its description and the
 * archive bytes; a page test first opens a skin, then builds a page by setting the sprite's next
 * priority, creating the page window and creating the controls. Failures reach the tests in two
 * ways: as the error that Open returns, or as texts gathered in the manager's reports, which are
 * compared word for word and in order. Two tests go further afield, one running the packing tool
 * as a child process and one decoding images on demand.
 */
#include "sprite/EFormResourceManager.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/AxoError.h"
#include "base/text/EDescription.h"
#include "graphics/image/UvoAnimation.h"
#include "media/audio/TUKSoundStream.h"
#include "media/audio/testing/TUKTestSupport.h"
#include "sprite/EAnimationSprite.h"
#include "sprite/ESpriteInterface.h"
#include "sprite/tests/SkinTestSupport.h"

namespace {

using skin_test::Bytes;
using skin_test::CollectingManager;
using skin_test::Entries;
using skin_test::TestPixel;

// An error that tests false stands for success and gives an empty string. The text of a real error
// is Shift-JIS, so it is converted before it is compared with the UTF-8 literals in this file.
std::string Utf8(AxoError e) {
    return e ? plat::SjisToUtf8(AxoErrorText(e)) : std::string();
}

// A mono 16-bit TUK sound of `samples` samples.
Bytes Sound(uint32_t samples) {
    // The sample count goes into the info before the builder and the encoder are given it, so
    // header and records describe the same length. The samples form a ramp that wraps at 16 bits:
    // sample 4681 is 32767 and sample 4682 is -32762.
    OZASoundInfo info = tuk_test::LosslessInfo(1, 16);
    info.totalSamples = samples;
    std::vector<int16_t> pcm(samples);
    for (uint32_t i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>(i * 7);
    tuk_test::SoundFileBuilder builder(info);
    builder.AddSoundRecords(tuk_test::EncodeRecords(info, pcm.data(), samples, 8192));
    return builder.Build();
}

// A null sprite gives null, so the result of a failed name lookup can be passed straight in and
// checked once with ASSERT_NE.
EAnimationSprite* AsAnimation(ESpriteInterface* sprite) {
    return sprite ? CheckedCast<EAnimationSprite>(static_cast<ESprite*>(sprite)) : nullptr;
}

// The caller supplies the elements inside the root alone. Tests about a broken or absent root
// write their own XML text.
std::string Skin(const std::string& inside) {
    return "<?xml version=\"1.0\"?>\n<skin>" + inside + "</skin>\n";
}

// Fixture with one manager for each test, so reports add up over all the pages a test builds
// unless the test clears them.
class FormManagerTest : public ::testing::Test {
protected:
    // Image "A.oza" is 64 x 64 of seed 1, "B.oza" 20 x 10 of seed 2.
    AxoError OpenSkin(const std::string& inf, Entries extra = {}) {
        // Both images are in every archive made here, but they become resources only where the
        // description names them. One test uses this to offer A.oza as a sound.
        extra.push_back({"A.oza", skin_test::OzaImage(64, 64, 1)});
        extra.push_back({"B.oza", skin_test::OzaImage(20, 10, 2)});
        extra.push_back({"system.inf", skin_test::Description(inf)});
        return OpenBytes(skin_test::Archive(extra));
    }
    // The bytes are copied into the fixture before they are attached, because the file is given a
    // pointer to them and not the caller's vector. The result compares equal to 0 on success.
    AxoError OpenBytes(const Bytes& bytes) {
        bytes_ = bytes;
        file_ = std::make_unique<EMemoryFile>();
        file_->Attach(static_cast<const void*>(bytes_.data()), static_cast<uint32_t>(bytes_.size()));
        return manager.Open(file_.get(), &description);
    }
    // With decoding on demand this lookup is no mere query: asking for an undecoded image decodes
    // it, lowers the undecoded count and may add a report.
    UvoAnimation* Image(const WChar* id) {
        return CheckedCast<UvoAnimation>(manager.GetResource(id));
    }
    // Builds a page as the script bindings do: priorities from 0.
    int32_t Build(ESpriteInterface* sprite, const WChar* id) {
        // The three results tell the stages apart: -1 for an unknown page, 1 when the page window
        // fails, otherwise whatever CreateControls returns. A table that expects 1 thus expects
        // the failure before any control is made.
        const EDescription* page = manager.FindPage(id);
        if (!page) return -1;
        sprite->SetNextPriority(0);
        if (manager.CreatePageWindow(sprite, page) != 0) return 1;
        return manager.CreateControls(sprite, page);
    }

    // Image "A" decoded, "GONE" and "BAD" the 16 x 16 placeholder.
    void ExpectImageAAndPlaceholders() {
        // A failing ASSERT leaves only this helper, not the test that called it; the test goes on
        // with its next line.
        ASSERT_NE(Image(u"A"), nullptr);
        EXPECT_EQ(Image(u"A")->record->width, 64);
        // TestPixel takes the seed of the image first, then column and row, so a mix-up of images
        // or of x and y shows as a wrong colour.
        EXPECT_EQ(uvoGetPixel(Image(u"A")->record, 3, 5), TestPixel(1, 3, 5));
        for (const WChar* id : {u"GONE", u"BAD"}) {
            UvoAnimation* a = Image(id);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(a->record, nullptr);
            EXPECT_EQ(a->record->width, 16);
            EXPECT_EQ(a->record->height, 16);
            EXPECT_EQ(a->record->bitsPerPixel, 32u);
            EXPECT_EQ(a->record->format, kUvoFormatRGBA);
        }
    }

    CollectingManager manager;
    EDescription description;

private:
    // Members are destroyed in reverse order, so file_ goes before the bytes it is attached to.
    // Swapping the two declarations would turn that round.
    Bytes bytes_;
    std::unique_ptr<EMemoryFile> file_;
};

// Resource block for tests that need a valid image but are about something else: id A is 64 x 64,
// id B is 20 x 10.
const char kImages[] =
    "<resource><image id=\"A\" src=\"A.oza\"/><image id=\"B\" src=\"B.oza\"/></resource>";

// The cases fail at successive stages of Open: the archive itself, the system.inf entry in a good
// archive, and the skin element in a readable description. Each has its own error text, and none
// leaves a resource behind.
TEST_F(FormManagerTest, OpenFailsWithItsText) {
    const struct {
        const char* name;
        Bytes bytes;
        const char* text;
    } cases[] = {
        {"not an archive", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'},
         "BXD 書庫ファイルを開けませんでした"},
        {"no description", skin_test::Archive({{"A.oza", skin_test::OzaImage(4, 4)}}),
         "system.inf を開けませんでした"},
        {"no skin element",
         skin_test::Archive({{"system.inf", skin_test::Description("<?xml version=\"1.0\"?><form/>")}}),
         "<skin> タグが見つかりません"},
    };
    for (const auto& c : cases) {
        // A new manager, description and file for each case, so an earlier failure cannot
        // influence the next one.
        CollectingManager fresh;
        EDescription d;
        EMemoryFile file;
        file.Attach(static_cast<const void*>(c.bytes.data()), static_cast<uint32_t>(c.bytes.size()));
        EXPECT_EQ(Utf8(fresh.Open(&file, &d)), c.text) << c.name;
        EXPECT_EQ(fresh.GetResourceCount(), 0u) << c.name;
    }
}

// A description that breaks off is reported, and what was read is loaded.
TEST_F(FormManagerTest, BrokenDescriptionLoadsWhatWasRead) {
    // Page P is complete and page Q breaks off inside its tag. Open still succeeds, and the damage
    // shows only as a report.
    ASSERT_EQ(OpenSkin("<?xml version=\"1.0\"?><skin><resource><image id=\"A\" src=\"A.oza\"/>"
                       "</resource><page id=\"P\"/><page id=\"Q\" <<<"),
              0);
    EXPECT_NE(Image(u"A"), nullptr);
    EXPECT_NE(manager.FindPage(u"P"), nullptr);
    ASSERT_EQ(manager.reports.size(), 1u);
    // rfind with start position 0 can match only at index 0, so this is a "starts with" test.
    // Whatever follows the first sentence of the report is left open.
    EXPECT_EQ(manager.reports[0].rfind("system.inf を読み込めませんでした。", 0), 0u)
        << manager.reports[0];
}

// An image that cannot be opened or read still gets a resource under its id, so references to it
// resolve. A sound that fails gets none, and a movie element gets neither a resource nor a report.
TEST_F(FormManagerTest, ImagesLoadAndBrokenOnesBecomePlaceholders) {
    ASSERT_EQ(OpenSkin(Skin("<resource>"
                            "<image id=\"A\" src=\"A.oza\"/>"
                            "<image id=\"GONE\" src=\"missing.oza\"/>"
                            "<image id=\"BAD\" src=\"bad.oza\"/>"
                            "<movie id=\"M\" src=\"A.oza\"/>"
                            "<sound id=\"S\" src=\"missing.tuk\"/>"
                            "</resource>"),
                       {{"bad.oza", Bytes(100, 0x5A)}}),
              0);
    ExpectImageAAndPlaceholders();
    EXPECT_EQ(manager.GetResource(u"M"), nullptr);
    EXPECT_EQ(manager.GetResource(u"S"), nullptr);
    // A, GONE and BAD; the two placeholders count like any other resource.
    EXPECT_EQ(manager.GetResourceCount(), 3u);
    // The texts differ by cause: an entry that is not in the archive could not be opened, one with
    // 100 bytes of 0x5A could not be read. They come in document order.
    EXPECT_EQ(manager.reports, (std::vector<std::string>{
                                   "image タグ : missing.oza を開けませんでした。",
                                   "image タグ : bad.oza を読み込めませんでした。",
                                   "sound タグ : missing.tuk を開けませんでした。",
                               }));
}

// Without a way attribute, or with "auto", the length decides: 99999 samples give mode 2 and
// 100000 give mode 1. "static" gives mode 2 even at 100000 samples, and "dynamic" gives mode 1
// even at 50.
TEST_F(FormManagerTest, SoundModeFollowsWayAndLength) {
    const struct {
        const char* way;  // null: the attribute is left out
        uint32_t samples;
        uint32_t mode;
    } cases[] = {
        {nullptr, 99999, 2}, {nullptr, 100000, 1}, {"auto", 99999, 2},
        {"static", 100000, 2}, {"dynamic", 50, 1},
    };
    for (const auto& c : cases) {
        CollectingManager fresh;
        EDescription d;
        // A null way yields no attribute at all, which is a different input from way="".
        const std::string way = c.way ? std::string(" way=\"") + c.way + "\"" : "";
        const Bytes bytes = skin_test::Archive(
            {{"s.tuk", Sound(c.samples)},
             {"system.inf", skin_test::Description(Skin("<resource><sound id=\"S\" src=\"s.tuk\"" +
                                                        way + "/></resource>"))}});
        EMemoryFile file;
        file.Attach(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        ASSERT_EQ(fresh.Open(&file, &d), 0);
        TUKSoundStream* sound = CheckedCast<TUKSoundStream>(fresh.GetResource(u"S"));
        ASSERT_NE(sound, nullptr) << c.samples;
        EXPECT_EQ(sound->GetMode(), c.mode) << (c.way ? c.way : "-") << " " << c.samples;
        EXPECT_TRUE(fresh.reports.empty());
    }
}

// Both entries exist in the archive, so the reports speak of reading, not opening. The count is 0
// although the archive holds two images, since no image element names them.
TEST_F(FormManagerTest, AutoSoundThatIsNoMediaFileIsLeftOut) {
    ASSERT_EQ(OpenSkin(Skin("<resource><sound id=\"S\" src=\"A.oza\"/>"
                            "<sound id=\"T\" src=\"junk\" way=\"static\"/></resource>"),
                       {{"junk", Bytes(64, 1)}}),
              0);
    EXPECT_EQ(manager.GetResourceCount(), 0u);
    EXPECT_EQ(manager.reports, (std::vector<std::string>{
                                   "sound タグ : A.oza を読み込めませんでした。",
                                   "sound タグ : junk を読み込めませんでした。",
                               }));
}

// Styles and pages treat a repeated id differently: both styles S are kept, while the second P
// replaces the first. The window element counts as a page tag too.
TEST_F(FormManagerTest, EqualStyleIdsStayAndTheLaterPageWins) {
    ASSERT_EQ(OpenSkin(Skin(std::string(kImages) +
                            "<DECLARE_STYLE><a id=\"S\" n=\"1\"/><b id=\"S\" n=\"2\"/>"
                            "<c id=\"T\"/></DECLARE_STYLE>"
                            "<page id=\"P\" width=\"10\"/><window id=\"P\" width=\"20\"/>"
                            "<Page id=\"Q\"/><window id=\"W\"/>")),
              0);
    // Two styles S and one T. The element name was written in capitals here, yet the ids are
    // compared with case, so "s" finds nothing.
    EXPECT_EQ(manager.GetStyleCount(), 3u);
    ASSERT_NE(manager.GetStyle(u"S"), nullptr);
    EXPECT_EQ(manager.GetStyle(u"s"), nullptr);
    EXPECT_EQ(manager.GetPageCount(), 2u);  // "Page" is no page tag
    ASSERT_NE(manager.FindPage(u"P"), nullptr);
    // 20 is the width of the later element, the window; the earlier page had 10.
    EXPECT_EQ(manager.FindPage(u"P")->GetAttrInteger(u"width", 0), 20);
    EXPECT_EQ(manager.FindPage(u"Q"), nullptr);
    EXPECT_NE(manager.FindPage(u"W"), nullptr);

    // Close empties all three tables, and ids that resolved before now give null.
    manager.Close();
    EXPECT_EQ(manager.GetResourceCount(), 0u);
    EXPECT_EQ(manager.GetStyleCount(), 0u);
    EXPECT_EQ(manager.GetPageCount(), 0u);
    EXPECT_EQ(manager.GetResource(u"A"), nullptr);
}

// Covers the reference syntax first, then the image buffers made from such references.
TEST_F(FormManagerTest, ImageReferences) {
    ASSERT_EQ(OpenSkin(Skin(kImages)), 0);
    // A resource that is no image, for the cases where the id exists but its type is wrong.
    manager.AddResource(u"SND", new TUKSoundStream());
    // The table pins the syntax: an id, then optionally a colon and RECT in capitals with four
    // numbers, commas between them and both brackets present. Blanks around the parts are allowed
    // and numbers may be negative. A bad rectangle spoils the whole reference, so the id before it
    // does not resolve either.
    const struct {
        const WChar* text;
        bool resolves;
        bool hasRect;
        UvoViewRect rect;
    } cases[] = {
        {u"A", true, false, {}},
        {u"  A", true, false, {}},
        {u"A:RECT(1,2,3,4)", true, true, {1, 2, 3, 4}},
        {u" A : RECT ( -1 , 2 ,3, 4 ) ", true, true, {-1, 2, 3, 4}},
        {u"A:RECT(1,2,3,4", false, false, {}},
        {u"A:RECT1,2,3,4)", false, false, {}},
        {u"A:RECT(1,2,3)", false, false, {}},
        {u"A:RECT(1,,3,4)", false, false, {}},
        {u"A:RECT(1 2,3,4)", false, false, {}},
        {u"A:", false, false, {}},
        {u"A:rect(1,2,3,4)", false, false, {}},
        {u"", false, false, {}},
        {u"Z", false, false, {}},
        {u"SND", false, false, {}},
    };
    for (const auto& c : cases) {
        const std::string name = plat::Utf16ToSjis(c.text);
        // Starts as a non-null dummy that is never dereferenced, so a failed parse passes only if
        // the manager itself writes null.
        UvoAnimation* resource = reinterpret_cast<UvoAnimation*>(1);
        UvoViewRect rect{};
        const UvoViewRect* got = manager.ParseImageReference(c.text, &resource, &rect);
        EXPECT_EQ(resource, c.resolves ? Image(u"A") : nullptr) << name;
        // Null means "no rectangle", which holds for a plain id as well as for a failed parse.
        // Only the resource pointer tells these two apart.
        EXPECT_EQ(got != nullptr, c.hasRect) << name;
        if (got) {
            EXPECT_EQ(got, &rect);
            EXPECT_EQ(rect.x, c.rect.x) << name;
            EXPECT_EQ(rect.y, c.rect.y) << name;
            EXPECT_EQ(rect.width, c.rect.width) << name;
            EXPECT_EQ(rect.height, c.rect.height) << name;
        }
    }

    UvoImageBuffer view;
    // A plain id returns the image's own buffer and not the view. With a rectangle the caller's
    // view is filled in and its address returned.
    EXPECT_EQ(manager.GetImageResource(u"A", &view), Image(u"A")->record);
    UvoImageBuffer* part = manager.GetImageResource(u"A:RECT(10,20,30,40)", &view);
    ASSERT_EQ(part, &view);
    EXPECT_EQ(view.width, 30);
    EXPECT_EQ(view.height, 40);
    EXPECT_EQ(uvoGetPixel(&view, 0, 0), TestPixel(1, 10, 20));
    // The last pixel of the 30 x 40 part lies at 10 + 29 = 39 and 20 + 39 = 59 in the image.
    EXPECT_EQ(uvoGetPixel(&view, 29, 39), TestPixel(1, 39, 59));
    // The rectangle is clipped to the 64 x 64 image: 64 - 60 leaves 4 columns and 64 - 62 leaves 2
    // rows. If nothing is left, as at (70,70) or with width 0, the result is null.
    ASSERT_EQ(manager.GetImageResource(u"A:RECT(60,62,10,10)", &view), &view);
    EXPECT_EQ(view.width, 4);
    EXPECT_EQ(view.height, 2);
    EXPECT_EQ(manager.GetImageResource(u"A:RECT(70,70,5,5)", &view), nullptr);
    EXPECT_EQ(manager.GetImageResource(u"A:RECT(0,0,0,5)", &view), nullptr);
    EXPECT_EQ(manager.GetImageResource(u"SND", &view), nullptr);
}

// The page takes the whole image even when bg names only a part of it. The part is shown by a
// child sprite, ID_BG, made along with the page.
TEST_F(FormManagerTest, PageWithBackgroundArea) {
    ASSERT_EQ(OpenSkin(Skin(std::string(kImages) +
                            "<page id=\"P\" bg=\"A:RECT(10,20,30,40)\" x=\"5\" y=\"6\"/>"
                            "<page id=\"W\" bg=\"B\"/>")),
              0);
    ESpriteInterface page;
    ASSERT_EQ(Build(&page, u"P"), 0);
    EXPECT_EQ(page.GetName(), u"P");
    EXPECT_EQ(page.GetFormManager(), &manager);
    ASSERT_NE(page.record, nullptr);
    EXPECT_NE(page.record, Image(u"A")->record);  // a copy of the whole image
    EXPECT_EQ(page.record->width, 64);
    EXPECT_EQ(page.record->height, 64);
    EXPECT_EQ(uvoGetPixel(page.record, 7, 9), TestPixel(1, 7, 9));
    EXPECT_FALSE(page.IsBackColorEnabled());
    SpriteParam param;
    page.GetParameter(&param);
    EXPECT_EQ(param.ptDstPos.x, 5);
    EXPECT_EQ(param.ptDstPos.y, 6);
    EXPECT_EQ(param.rHorzUnit, 1.0f);

    auto* bg = AsAnimation(page.FindSpriteByName(u"ID_BG", false));
    ASSERT_NE(bg, nullptr);
    ASSERT_NE(bg->record, nullptr);
    EXPECT_EQ(bg->record->width, 30);
    EXPECT_EQ(bg->record->height, 40);
    // The child's pixels start inside the resource: row 20, then 10 pixels of 4 bytes each. The
    // resource therefore has to stay loaded for as long as this sprite is drawn.
    EXPECT_EQ(bg->record->pixels, Image(u"A")->record->Row(20) + 10 * 4);  // no pixels copied
    // The largest 32-bit value, far from the 0, 16, 32 that controls receive.
    EXPECT_EQ(bg->GetPriority(), 0x7fffffff);
    bg->GetParameter(&param);
    EXPECT_EQ(param.nFlags, 0u);
    EXPECT_TRUE(bg->IsVisible());

    ESpriteInterface whole;
    ASSERT_EQ(Build(&whole, u"W"), 0);
    auto* wbg = AsAnimation(whole.FindSpriteByName(u"ID_BG", false));
    ASSERT_NE(wbg, nullptr);
    // Without a rectangle no view is needed, and the child uses the resource object itself.
    EXPECT_EQ(wbg->GetAnimation(), Image(u"B"));
    EXPECT_EQ(whole.record->width, 20);
}

// Page P shows the default size of 128 x 128 and S its own 30 x 7. An unknown bg and a width of
// 8193 both fail in CreatePageWindow, which Build turns into 1.
TEST_F(FormManagerTest, PageWithoutBackground) {
    ASSERT_EQ(OpenSkin(Skin(std::string(kImages) +
                            "<page id=\"P\"/><page id=\"S\" width=\"30\" height=\"7\"/>"
                            "<page id=\"N\" bg=\"NOPE\"/><page id=\"H\" width=\"8193\"/>")),
              0);
    const struct {
        const WChar* id;
        int32_t result;
        int32_t width, height;
    } cases[] = {{u"P", 0, 128, 128}, {u"S", 0, 30, 7}, {u"N", 1, 0, 0}, {u"H", 1, 0, 0}};
    for (const auto& c : cases) {
        ESpriteInterface page;
        ASSERT_EQ(Build(&page, c.id), c.result) << plat::Utf16ToSjis(c.id);
        // A failed build is finished here, since there is no page image whose properties could be
        // compared.
        if (c.result) continue;
        EXPECT_EQ(page.record->width, c.width);
        EXPECT_EQ(page.record->height, c.height);
        EXPECT_EQ(page.record->bitsPerPixel, 32u);
        EXPECT_EQ(page.record->format, kUvoFormatRGBA);
        EXPECT_LT(page.record->stride, 0);  // rows reversed
        EXPECT_TRUE(page.IsBackColorEnabled());
        // Without a bg attribute there is no ID_BG child, so the page is empty.
        EXPECT_EQ(page.GetSpriteCount(), 0u);
    }
    EXPECT_EQ(manager.reports, (std::vector<std::string>{
                                   "NOPE画像リソースが見つかりません。",
                                   "H : ページ画像を作成できませんでした。",
                               }));
}

// Controls get priorities in steps of 16 in document order, starting from the 0 that Build sets.
TEST_F(FormManagerTest, ControlsInDocumentOrderWithTheirFlags) {
    ASSERT_EQ(OpenSkin(Skin(std::string(kImages) +
                            "<page id=\"P\">"
                            "<image id=\"one\" rsrc=\"B\" x=\"3\" y=\"4\"/>"
                            "<image id=\"two\" rsrc=\"A:RECT(1,1,8,8)\" group=\"false\" "
                            "tab_stop=\"true\"/>"
                            "<image id=\"three\" rsrc=\"A\" group=\"TRUE\" tab_stop=\"TRUE\"/>"
                            "<image id=\"four\" rsrc=\"A\" group=\"true\" tab_stop=\"false\"/>"
                            "</page>")),
              0);
    ESpriteInterface page;
    ASSERT_EQ(Build(&page, u"P"), 0);
    // "one" names neither flag and shows the widget's own setting: group on, tab stop off. Only
    // "two" changes it. "TRUE" in capitals has no effect, or "three" would have a tab stop.
    const struct {
        const WChar* id;
        int32_t priority;
        bool group, tabStop;
    } cases[] = {
        {u"one", 0, true, false},
        {u"two", 16, false, true},
        {u"three", 32, true, false},  // left as the widget set them
        {u"four", 48, true, false},
    };
    for (const auto& c : cases) {
        const std::string name = plat::Utf16ToSjis(c.id);
        ESpriteInterface* w = page.FindSpriteByName(c.id, false);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_EQ(w->GetPriority(), c.priority) << name;
        EXPECT_EQ((w->GetFlags() & ESpriteInterface::kGroup) != 0, c.group) << name;
        EXPECT_EQ((w->GetFlags() & ESpriteInterface::kTabStop) != 0, c.tabStop) << name;
        EXPECT_TRUE(w->IsVisible()) << name;
    }
    UvoPoint at;
    page.FindSpriteByName(u"one", false)->GetPosition(&at);
    EXPECT_EQ(at.x, 3);
    EXPECT_EQ(at.y, 4);
    auto* two = AsAnimation(page.FindSpriteByName(u"two", false));
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->record->width, 8);
    // Unlike the page's ID_BG, a control with a rectangle owns its pixels. The address compared is
    // that of pixel (1,1) in the resource, one row down and 4 bytes in.
    EXPECT_NE(two->record->pixels, Image(u"A")->record->Row(1) + 4);  // a pixel copy
    EXPECT_EQ(uvoGetPixel(two->record, 0, 0), TestPixel(1, 1, 1));
    EXPECT_FALSE(two->IsBackColorEnabled());
    auto* one = AsAnimation(page.FindSpriteByName(u"one", false));
    // A control that names a whole image shares the resource object instead of copying it.
    EXPECT_EQ(one->GetAnimation(), Image(u"B"));
    EXPECT_TRUE(manager.reports.empty());
}

// One bad control does not stop the page: the build succeeds and the other controls are made. The
// tags "gadget" and "Image" are passed over silently, while a known tag with a bad reference or
// style is reported.
TEST_F(FormManagerTest, ControlsThatCannotBeBuiltAreLeftOut) {
    ASSERT_EQ(OpenSkin(Skin(std::string(kImages) +
                            "<page id=\"P\">"
                            "<gadget id=\"g\"><command><input key=\"false\"/></command></gadget>"
                            "<image id=\"i\" rsrc=\"A\"><COMMAND><input key=\"false\"/></COMMAND>"
                            "</image>"
                            "<image id=\"n\" rsrc=\"NOPE\"/>"
                            "<image id=\"r\" rsrc=\"A:RECT(70,70,5,5)\"/>"
                            "<object id=\"o\" style=\"MISSING\"/>"
                            "<Image id=\"c\" rsrc=\"A\"/>"
                            "</page>")),
              0);
    ESpriteInterface page;
    ASSERT_EQ(Build(&page, u"P"), 0);
    EXPECT_EQ(page.GetSpriteCount(), 1u);
    ESpriteInterface* i = page.FindSpriteByName(u"i", false);
    ASSERT_NE(i, nullptr);
    EXPECT_FALSE(i->IsKeyInput());  // the command reached the widget
    // The gadget ahead of it used up no priority, so the first control really built gets 0.
    EXPECT_EQ(i->GetPriority(), 0);
    EXPECT_EQ(manager.reports, (std::vector<std::string>{
                                   "image タグ : NOPE",
                                   "image タグ : A:RECT(70,70,5,5) 矩形が画像サイズを超えています。",
                                   "object : MISSING ページ識別子が見つかりません。",
                               }));
}

// Each page holds one object that shows the next page, from P0 to P17, which makes 17 links. The
// objects for P1 to P16 are built; the one for P17 would be the seventeenth level and is refused.
TEST_F(FormManagerTest, ObjectsNestSixteenDeep) {
    std::string pages;
    for (int i = 0; i <= 17; ++i) {
        pages += "<page id=\"P" + std::to_string(i) + "\" width=\"4\" height=\"4\">";
        if (i < 17) pages += "<object id=\"o\" style=\"P" + std::to_string(i + 1) + "\"/>";
        pages += "</page>";
    }
    ASSERT_EQ(OpenSkin(Skin(pages)), 0);
    ESpriteInterface root;
    ASSERT_EQ(Build(&root, u"P0"), 0);
    int depth = 0;
    // Follows the chain downwards, one object per page, until a page has no child "o".
    for (ESpriteInterface* s = root.FindSpriteByName(u"o", false); s;
         s = s->FindSpriteByName(u"o", false)) {
        ++depth;
        // An object keeps the id of its own element and does not take that of the page it shows.
        EXPECT_EQ(s->GetName(), u"o");
    }
    EXPECT_EQ(depth, 16);
    // The depth counter is back at 0 although the innermost object was refused. A level left over
    // would shorten the nesting allowed to the next build.
    EXPECT_EQ(manager.GetNestingDepth(), 0);
    EXPECT_EQ(manager.reports,
              std::vector<std::string>{"object : ネスト回数が１６回を超えました。"});
}

// Counts the objects below a sprite at every depth, going down only into children named "o". A
// child that is null or of another class is skipped.
int CountObjects(ESpriteInterface* sprite) {
    int n = 0;
    for (uint32_t i = 0; i < sprite->GetSpriteCount(); ++i) {
        ESprite* child = sprite->GetSprite(i);
        auto* s = child ? CheckedCast<ESpriteInterface>(child) : nullptr;
        if (s && s->GetName() == u"o") n += 1 + CountObjects(s);
    }
    return n;
}

// Two objects a level, thirteen levels: far more pages than one build may make.
TEST_F(FormManagerTest, ObjectsThatMultiplyStopAtTheLimit) {
    // Unlimited, this would make 2 + 4 + ... + 8192 = 16382 objects. Thirteen levels stay below
    // the nesting limit of sixteen, so only the limit on the number of objects can apply.
    std::string pages;
    for (int i = 0; i <= 13; ++i) {
        pages += "<page id=\"P" + std::to_string(i) + "\" width=\"1\" height=\"1\">";
        if (i < 13)
            for (int k = 0; k < 2; ++k)
                pages += "<object id=\"o\" style=\"P" + std::to_string(i + 1) + "\"/>";
        pages += "</page>";
    }
    ASSERT_EQ(OpenSkin(Skin(pages)), 0);
    for (int round = 0; round < 2; ++round) {  // each build has its own allowance
        manager.reports.clear();
        ESpriteInterface root;
        ASSERT_EQ(Build(&root, u"P0"), 0);
        EXPECT_EQ(CountObjects(&root), kMaxObjectsPerPage);
        ASSERT_FALSE(manager.reports.empty());
        // How many reports arrive is left open, but each must be the one about too many objects. A
        // nesting report would fail here.
        for (const std::string& r : manager.reports)
            EXPECT_EQ(r, "object : オブジェクトの数が多すぎます。");
    }
}

// The packer and the reader agree: a skin folder packed by the tool opens.
TEST_F(FormManagerTest, SkinPackedFromAFolderOpens) {
    namespace fs = std::filesystem;
    // The process id keeps test runs at the same time out of each other's folders, and clearing
    // the folder first removes leftovers of an earlier process with the same id.
    const fs::path work = fs::path(::testing::TempDir()) /
                          ("skin-pack-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "skin" / "images");
    // The stream is a temporary, closed at the end of the statement, so each file is complete on
    // disk before the tool reads it.
    auto write = [](const fs::path& p, const Bytes& b) {
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                 static_cast<std::streamsize>(b.size()));
    };
    write(work / "skin" / "images" / "face.oza", skin_test::OzaImage(12, 9, 3));
    // The description names the image with a backslash while the folder on disk uses the system's
    // separator. The packed name and the lookup have to meet all the same.
    write(work / "skin" / "system.inf",
          skin_test::Description(Skin("<resource><image id=\"FACE\" src=\"images\\face.oza\"/>"
                                      "</resource><page id=\"MAIN\" bg=\"FACE\"/>")));
    const std::string tool = PEL_PACK_TOOL;
    const std::string in = (work / "skin").string(), out = (work / "skin.bxd").string();
    // No shell is involved, so "*.inf" reaches the tool as a pattern and is not expanded here. The
    // pointers refer to the strings above, which must outlive the spawn call, and the list has to
    // end with null.
    const char* argv[] = {tool.c_str(), "pack", "-c", "*.inf", in.c_str(), out.c_str(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ),
              0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only after a normal exit, hence the order of the two checks.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::ifstream packed(out, std::ios::binary);
    // The extra brackets around the first argument keep this from being parsed as a function
    // declaration.
    const Bytes bytes((std::istreambuf_iterator<char>(packed)), std::istreambuf_iterator<char>());
    ASSERT_EQ(OpenBytes(bytes), 0);
    ASSERT_NE(Image(u"FACE"), nullptr);
    EXPECT_EQ(Image(u"FACE")->record->width, 12);
    EXPECT_EQ(uvoGetPixel(Image(u"FACE")->record, 11, 8), TestPixel(3, 11, 8));
    ESpriteInterface page;
    EXPECT_EQ(Build(&page, u"MAIN"), 0);
    EXPECT_TRUE(manager.reports.empty());
    fs::remove_all(work);
}


// Kept as stored, each image is decoded when it is first handed out: the
// same pixels and placeholders as decoding at once, and a damaged image is
// reported when it is asked for.
TEST_F(FormManagerTest, ImagesDecodedOnDemandMatchThoseDecodedAtOnce) {
    // Has to come before OpenSkin, since Open is where the images would otherwise be decoded.
    manager.SetDecodeOnDemand(true);
    ASSERT_EQ(OpenSkin(Skin("<resource>"
                            "<image id=\"A\" src=\"A.oza\"/>"
                            "<image id=\"B\" src=\"B.oza\"/>"
                            "<image id=\"GONE\" src=\"missing.oza\"/>"
                            "<image id=\"BAD\" src=\"bad.oza\"/>"
                            "</resource>"),
                       {{"bad.oza", Bytes(100, 0x5A)}}),
              0);
    EXPECT_EQ(manager.GetResourceCount(), 4u);
    // A, B and BAD are waiting. GONE has no stored data to decode, so it is a placeholder already
    // and is reported during Open.
    EXPECT_EQ(manager.GetUndecodedCount(), 3u);
    EXPECT_EQ(manager.reports,
              (std::vector<std::string>{"image タグ : missing.oza を開けませんでした。"}));

    ASSERT_NE(Image(u"A"), nullptr);
    EXPECT_EQ(manager.GetUndecodedCount(), 2u);
    // Asks for BAD as well, which decodes it and adds its report. Only B is left undecoded after
    // this.
    ExpectImageAAndPlaceholders();
    EXPECT_EQ(manager.reports, (std::vector<std::string>{
                                   "image タグ : missing.oza を開けませんでした。",
                                   "image タグ : bad.oza を読み込めませんでした。",
                               }));
    // A reference with a rectangle decodes the image it names.
    UvoImageBuffer view{};
    UvoImageBuffer* part = manager.GetImageResource(u"B:RECT(2,1,4,3)", &view);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->width, 4);
    EXPECT_EQ(uvoGetPixel(part, 0, 0), TestPixel(2, 2, 1));
    EXPECT_EQ(manager.GetUndecodedCount(), 0u);
}

}  // namespace
