/*
 * Loads sounds, songs and pictures into a Resource from files kept in memory, then checks what it
 * holds, how it saves and what it shares. A test first puts bytes into the context under a name,
 * and the load finds them by that name. Saved records keep the name and settings in place of the
 * content, so loading one back needs the same file in the context again. Assignment and
 * duplication treat content a Resource loaded itself differently from content it borrows.
 */
#include "script/bind/ZvmResourceMedia.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "graphics/loader/UvoMediaLoader.h"
#include "media/audio/testing/TUKTestSupport.h"
#include "media/midi/EMidiMusic.h"
#include "script/bind/tests/BindTestSupport.h"
#include "script/bind/tests/ResourceTestSupport.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

using bind_test::Bytes;

namespace {

using resource_test::BmpFile;
using resource_test::MidiFile;
using resource_test::TukSound;
using resource_test::WaveFile;

// Builds the value byte by byte, so the host's byte order does not matter; 28 00 00 00 gives 40.
// The bytes are widened before the shift, as a high byte of 0x80 or more would not fit a signed
// int. The caller makes sure that four bytes exist at the position.
uint32_t Le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

class ZvmResourceMediaTest : public zvm_test::RuntimeTest {
protected:
    bind_test::MemoryContext context;
};

// A sound shorter than the threshold is decoded. One of at least four times the threshold is
// streamed, but only when its file has 0x40000 bytes or more; the rest stays coded. With threshold
// 1000, 4000 samples in 0x3FFFF bytes and 3999 samples in 0x40000 bytes each miss one limit. A
// threshold of 0 skips the comparison and keeps the sound coded, and -1 takes a default above
// 99999.
TEST_F(ZvmResourceMediaTest, TheSoundModeFollowsLengthThresholdAndFileSize) {
    const struct {
        const char* name;
        uint32_t samples;
        size_t fileBytes;
        int32_t threshold;
        uint32_t mode;  // 0 streamed, 1 kept coded, 2 decoded
        int32_t storedThreshold;
    } cases[] = {
        {"shorter than the threshold", 999, 0, 1000, 2, 1000},
        {"four times, large file", 4000, 0x40000, 1000, 0, 1000},
        {"four times, small file", 4000, 0x3FFFF, 1000, 1, 1000},
        {"between", 3999, 0x40000, 1000, 1, 1000},
        {"never examined", 10, 0, 0, 1, 0},
        {"the default threshold", 99999, 0, -1, 2, 100000},
    };
    for (const auto& c : cases) {
        context.files[u"s.tuk"] = TukSound(c.samples, c.fileBytes);
        ZvmResource resource;
        ASSERT_EQ(resource.LoadSound(u"s.tuk", c.threshold, &context), 0) << c.name;
        EXPECT_EQ(resource.GetContentKind(), ZvmResource::kSound) << c.name;
        auto* sound = CheckedCast<ZvmResource::ESoundResource>(resource.GetContent());
        ASSERT_NE(sound, nullptr) << c.name;
        EXPECT_EQ(sound->GetMode(), c.mode) << c.name;
        // Only a streamed sound keeps its file, because it goes on reading while it plays; the
        // other modes have taken in all they need during the load.
        EXPECT_EQ(sound->GetOwnedFile() != nullptr, c.mode == 0) << c.name;
        EXPECT_TRUE(resource.GetFileName() == u"s.tuk") << c.name;
        std::unique_ptr<ZvmObject> copy(resource.Duplicate());
        EXPECT_EQ(static_cast<ZvmResource*>(copy.get())->GetContent(), nullptr);
    }
}

TEST_F(ZvmResourceMediaTest, SoundsAndSongsOfOtherFormats) {
    context.files[u"w.wav"] = WaveFile();
    context.files[u"m.mid"] = MidiFile(false);
    context.files[u"junk"] = Bytes(40, 0x33);
    ZvmResource resource;
    ASSERT_EQ(resource.LoadSound(u"w.wav", -1, &context), 0);
    auto* wave = CheckedCast<ZvmResource::ESoundResource>(resource.GetContent());
    ASSERT_NE(wave, nullptr);
    // Four samples of two bytes each.
    EXPECT_EQ(wave->GetDataBytes(), 8u);

    ASSERT_EQ(resource.LoadMidi(u"m.mid", &context), 0);
    EXPECT_EQ(resource.GetContentKind(), ZvmResource::kMidi);
    EXPECT_NE(CheckedCast<EMidiMusic>(resource.GetContent()), nullptr);
    EStreamBuffer dump;
    resource.Dump(&dump, 0, &context);
    std::string text(dump.GetLength(), '\0');
    dump.Read(text.data(), dump.GetLength());
    // The Resource holds a song here and still dumps as this text, so the text does not mean that
    // the content is null.
    EXPECT_EQ(text, "[no-resource]");

    // The unary plus turns each lambda into a plain function pointer; without it the two would
    // have different types and could not share one list.
    for (auto load : {+[](ZvmResource&r, ZvmContext*c) { return r.LoadSound(u"junk", -1, c); },
                      +[](ZvmResource&r, ZvmContext*c) { return r.LoadMidi(u"junk", c); }}) {
        EXPECT_EQ(load(resource, &context), 1);
        EXPECT_EQ(resource.GetContentKind(), ZvmResource::kNone);
        EXPECT_EQ(resource.GetContent(), nullptr);
        // A file that opens but cannot be read leaves its name behind, while one that does not
        // open leaves the name empty, as checked after the loop. The old content is gone in both
        // cases.
        EXPECT_TRUE(resource.GetFileName() == u"junk");
    }
    EXPECT_EQ(resource.LoadSound(u"absent", -1, &context), 1);
    EXPECT_TRUE(resource.GetFileName().IsEmpty());
}

TEST_F(ZvmResourceMediaTest, AttachingAnotherResourcesSound) {
    context.files[u"w.wav"] = WaveFile();
    context.files[u"p.bmp"] = BmpFile(2, 2);
    // The target is declared last and so destroyed first, before the source it refers to.
    ZvmResource source, picture, target;
    ASSERT_EQ(source.LoadSound(u"w.wav", -1, &context), 0);
    ASSERT_EQ(picture.LoadImage(u"p.bmp", &context), 0);
    ASSERT_EQ(target.AttachSound(&source), 0);
    EXPECT_EQ(target.GetContentKind(), ZvmResource::kSound);
    EXPECT_NE(CheckedCast<TUKSoundStream>(target.GetContent()), nullptr);
    EXPECT_EQ(target.GetSourceReference().GetTarget(), &source);
    EXPECT_EQ(target.AttachSound(&picture), 1);
    EXPECT_EQ(source.AttachSound(&source), 1);
    EXPECT_NE(source.GetContent(), nullptr);  // its own sound is left alone
    target.Release();
    EXPECT_EQ(target.GetSourceReference().GetTarget(), nullptr);
}

TEST_F(ZvmResourceMediaTest, AnIconOfASixteenSquareImage) {
    context.files[u"p.bmp"] = BmpFile(16, 16);
    ZvmResource resource;
    ASSERT_EQ(resource.LoadImage(u"p.bmp", &context), 0);
    EMemoryFile file;
    file.Create(0);
    ASSERT_EQ(resource.SaveImageToFile(&file, u"image/x-icon"), 0);
    const Bytes icon = bind_test::ReadAll(&file);
    // 22 bytes are the 6-byte icon header and one 16-byte directory entry; the fixed positions
    // read below all lie within them.
    ASSERT_GE(icon.size(), 22u);
    EXPECT_EQ(icon[2], 1);  // an icon
    EXPECT_EQ(icon[4], 1);  // one image
    const uint32_t size = Le32(icon, 6 + 8), offset = Le32(icon, 6 + 12);
    // 40 bytes of bitmap header, 16 * 16 * 4 = 1024 bytes of pixels and a second block of the same
    // size, which the last loop requires to be zero. The header's height counts both blocks: 16 +
    // 16 = 32.
    EXPECT_EQ(size, 40u + 1024 + 1024);
    ASSERT_EQ(icon.size(), size_t(offset) + size);
    EXPECT_EQ(Le32(icon, offset), 40u);
    EXPECT_EQ(Le32(icon, offset + 4), 16u);
    EXPECT_EQ(Le32(icon, offset + 8), 32u);
    for (size_t i = offset + 40 + 1024; i < icon.size(); ++i) ASSERT_EQ(icon[i], 0) << i;
}

TEST_F(ZvmResourceMediaTest, SavingByMimeType) {
    context.files[u"p.bmp"] = BmpFile(3, 2);
    ZvmResource resource;
    ASSERT_EQ(resource.LoadImage(u"p.bmp", &context), 0);
    const struct {
        const char16_t* mime;
        AxoError result;
        const char* head;
    } cases[] = {
        {u"image/bmp", 0, "BM"},
        {u"IMAGE/BMP", 0, "BM"},  // not one of the own types: the system's BMP encoder
        {u"image/x-oza", 0, nullptr},
        {u"image/x-ozali", 0, nullptr},
        {u"image/x-ozave", 0, nullptr},
        {u"image/png", 0, "\x89PNG"},
        {u"image/x-none", 1, nullptr},
    };
    for (const auto& c : cases) {
        EMemoryFile file;
        file.Create(0);
        EXPECT_EQ(resource.SaveImageToFile(&file, c.mime), c.result);
        const Bytes out = bind_test::ReadAll(&file);
        if (c.result == 0) {
            EXPECT_FALSE(out.empty());
            if (c.head) {
                EXPECT_EQ(std::memcmp(out.data(), c.head, std::strlen(c.head)), 0);
            }
        }
        // A successful case without an expected head is one of the engine's own formats, which is
        // checked by loading it again instead of by its first bytes.
        if (c.result == 0 && !c.head) {
            // The engine's own format reads back.
            auto* back = new EMemoryFile;
            back->Attach(static_cast<const void*>(out.data()), static_cast<uint32_t>(out.size()));
            ZvmResource again;
            EXPECT_EQ(again.LoadImage(back), 0);
            // LoadImage leaves the file with its caller. It is deleted while the Resource still
            // exists, so the loaded image must not need it any more.
            delete back;
        }
    }
}

// A save that fails leaves the file it would have written as it was.
TEST_F(ZvmResourceMediaTest, AFailingSaveLeavesTheFileIntact) {
    namespace fs = std::filesystem;
    const fs::path target =
        fs::path(::testing::TempDir()) / ("keep-" + std::to_string(::getpid()) + ".img");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // first save is tried.
    std::ofstream(target, std::ios::binary) << "keep";
    const std::string narrow = target.string();
    const std::u16string path(narrow.begin(), narrow.end());
    auto contents = [&] {
        std::ifstream in(target, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    ZvmResource empty;
    EXPECT_EQ(empty.SaveImage(path.c_str(), u"image/bmp", nullptr), 1);
    EXPECT_EQ(contents(), "keep");
    context.files[u"p.bmp"] = BmpFile(3, 2);
    ZvmResource image;
    ASSERT_EQ(image.LoadImage(u"p.bmp", &context), 0);
    // The image is valid and only the type is unknown, so the type has to be settled before the
    // target is opened for writing. The save after it uses the same path and succeeds, which shows
    // that the path was not the reason for the failures.
    EXPECT_EQ(image.SaveImage(path.c_str(), u"image/x-none", nullptr), 1);
    EXPECT_EQ(contents(), "keep");
    ASSERT_EQ(image.SaveImage(path.c_str(), u"image/bmp", nullptr), 0);
    EXPECT_EQ(contents().substr(0, 2), "BM");
    fs::remove(target);
}

TEST_F(ZvmResourceMediaTest, TheRecordLoadsTheContentAgainByName) {
    context.files[u"p.bmp"] = BmpFile(3, 2);
    context.files[u"w.wav"] = WaveFile();
    ZvmResource image, sound;
    ASSERT_EQ(image.LoadImage(u"p.bmp", &context), 0);
    ASSERT_EQ(sound.LoadSound(u"w.wav", 7, &context), 0);
    // Unequal sides would reveal left and right being swapped in the record, and both values are
    // exact in binary, so they can be compared with ==.
    sound.SetVolume(0.25f, 0.75f);
    for (ZvmResource* saved : {&image, &sound}) {
        EMemoryFile file;
        file.Create(0);
        ASSERT_EQ(saved->Serialize(&file, &context), 0);
        file.Seek(0, kAxoSeekBegin);
        ZvmResource loaded;
        ASSERT_EQ(loaded.Deserialize(&file, &context), 0);
        EXPECT_EQ(loaded.GetContentKind(), saved->GetContentKind());
        EXPECT_TRUE(loaded.GetFileName() == saved->GetFileName());
        EXPECT_EQ(loaded.GetVolumeGroup(), -1);
        float l = 0, r = 0, sl = 0, sr = 0;
        loaded.GetVolume(&l, &r);
        saved->GetVolume(&sl, &sr);
        EXPECT_EQ(l, sl);
        EXPECT_EQ(r, sr);
        EXPECT_EQ(loaded.RestoreReferences(&context), 0);
    }

    // Broken records: cut before the name length, a name longer than the
    // record, a file gone since.
    EMemoryFile file;
    file.Create(0);
    ASSERT_EQ(image.Serialize(&file, &context), 0);
    const Bytes record = bind_test::ReadAll(&file);
    Bytes cut(record.begin(), record.begin() + 38);
    // The name length starts at byte 36. Filling its two low bytes with FF makes the record claim
    // far more text than it holds, while the cut copy ends inside the length.
    Bytes overlong = record;
    overlong[36] = 0xFF;
    overlong[37] = 0xFF;
    for (const Bytes& bytes : {cut, overlong}) {
        EMemoryFile in;
        in.Attach(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        ZvmResource loaded;
        EXPECT_EQ(loaded.Deserialize(&in, &context), 1);
    }
    // The record itself is intact here; with the file gone from the context, the load by name is
    // what fails.
    context.files.erase(u"p.bmp");
    EMemoryFile in;
    in.Attach(static_cast<const void*>(record.data()), static_cast<uint32_t>(record.size()));
    ZvmResource loaded;
    EXPECT_EQ(loaded.Deserialize(&in, &context), 1);
    EXPECT_EQ(loaded.GetContent(), nullptr);
}

TEST_F(ZvmResourceMediaTest, AssignmentSharesBorrowedContentOnly) {
    struct Plain : AxoObject {
    } borrowed;
    // The borrowed object lives on the stack, so neither Resource may delete it: assignment passes
    // on the pointer, not ownership.
    ZvmResource target;
    auto* lender = new ZvmResource(&borrowed);
    EXPECT_EQ(target.Move(&context, lender), 0);  // consumes the source
    EXPECT_EQ(target.GetContent(), &borrowed);
    EXPECT_EQ(target.GetContentKind(), ZvmResource::kNone);

    context.files[u"p.bmp"] = BmpFile(2, 2);
    auto* loaded = new ZvmResource;
    ASSERT_EQ(loaded->LoadImage(u"p.bmp", &context), 0);
    EXPECT_EQ(target.Move(&context, loaded), 0);
    // The source owned its picture, so the assignment succeeds but gives the target nothing, and
    // what the target borrowed before is dropped too.
    EXPECT_EQ(target.GetContent(), nullptr);

    // This operand is on the stack as well: the refused operations must not consume it as a
    // successful Move consumes its source.
    ZvmInteger number(5, kZvmMaskAll);
    EXPECT_TRUE(zvm_test::IsMessage(
        target.Move(&context, &number),
        u8"Resource オブジェクトに Resource 以外のオブジェクトを代入しようとしました。"));
    EXPECT_TRUE(zvm_test::IsMessage(target.Operate(&context, kZvmOpAdd, &number),
                                    u8"Resource 型には二項演算子は定義されていません。"));
    EXPECT_TRUE(zvm_test::IsMessage(target.UnaryOperate(&context, kZvmUnaryMinus),
                                    u8"Resource 型には単項演算子は定義されていません。"));
    int32_t truth = 0;
    EXPECT_TRUE(zvm_test::IsMessage(target.Compare(&context, &truth, kZvmCompareEqual, &number),
                                    u8"Resource 型には比較演算子は定義されていません。"));
}

}  // namespace
