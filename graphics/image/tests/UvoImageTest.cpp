/*
 * Checks that a still image holder deletes exactly what it owns, that pictures survive a save and
 * a load, and that unusable files are refused with the expected message. Ownership is watched
 * through a release callback that counts deletions in a global, so a buffer is counted only after
 * it has been passed through Counted. Round trips run over a table of pixel shapes, both row
 * orders and three codes. Damaged files are made by saving a good picture and patching one word of
 * its image info record.
 */
#include "graphics/image/UvoImage.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "base/ZykLibrary.h"
#include "graphics/image/tests/HolderTestSupport.h"

namespace {

using namespace holder_test;

int g_deleted = 0;
int32_t CountRelease(UvoImageBuffer*, int32_t code, intptr_t) {
    // Only code -1 is counted as a deletion; the result is 0 whatever the code.
    if (code == -1) g_deleted++;
    return 0;
}

UvoImageBuffer* Counted(UvoImageBuffer* image) {
    uvoSetImageReleaseCallback(image, CountRelease);
    return image;
}

TEST(UvoImageTest, EachModeDeletesWhatItOwnsOnce) {
    UvoImageBuffer* source = Counted(Picture(kUvoFormatRGBA, 8, 6, 32, 1));
    g_deleted = 0;
    {
        UvoImage holder;
        holder.Attach(source);
        EXPECT_EQ(holder.mode, UvoImage::kBorrowed);
        EXPECT_EQ(holder.record, source);
        holder.Release();
        EXPECT_EQ(holder.record, nullptr);
        // Attached again so that the destructor, and not just Release, is shown to leave a
        // borrowed image alone.
        holder.Attach(source);
    }
    EXPECT_EQ(g_deleted, 0);  // borrowed: never deleted here
    {
        UvoImage holder;
        const UvoRect part{2, 1, 5, 3};
        holder.Duplicate(source, &part);
        ASSERT_NE(holder.record, nullptr);
        EXPECT_EQ(holder.mode, UvoImage::kDuplicated);
        EXPECT_EQ(holder.record->width, 4);
        // The rectangle starts at row 1, column 2, which is 8 bytes into the row at 4 bytes per
        // pixel; its inclusive columns 2 to 5 give the width of 4.
        EXPECT_EQ(holder.record->Row(0), source->Row(1) + 8);  // the source's own pixels
        holder.Duplicate(nullptr, nullptr);
        EXPECT_EQ(holder.record, nullptr);
        EXPECT_EQ(holder.mode, UvoImage::kBorrowed);
        // Leaves a view in place for the destructor to delete.
        holder.Duplicate(source, nullptr);
    }
    EXPECT_EQ(g_deleted, 0);  // the view went, the source stays
    {
        UvoImage holder;
        ASSERT_NE(holder.Copy(source, 0), nullptr);
        EXPECT_EQ(holder.mode, UvoImage::kOwned);
        Counted(holder.record);
        ASSERT_NE(holder.Create(kUvoFormatGrey, 3, 3, 8, 0), nullptr);
        // Creating a new image first deletes the owned copy.
        EXPECT_EQ(g_deleted, 1);
        // The new buffer has no callback yet; without this its deletion by the destructor would go
        // unseen and the count would stay at 1.
        Counted(holder.record);
    }
    EXPECT_EQ(g_deleted, 2);
    EXPECT_TRUE(UvoImage().IsKindOf("UvoImage"));
    EXPECT_TRUE(UvoImage().IsKindOf("AxoObject"));
    // The source carries the callback too, so it is deleted only after the last check of the
    // count.
    uvoDeleteImage(source);
}

struct Shape {
    const char* name;
    uint32_t format, bpp, keep;  // keep: colour bytes compared per pixel
};
const Shape kShapes[] = {
    {"rgb24", kUvoFormatRGB, 24, 3},
    {"rgba32", kUvoFormatRGBA, 32, 4},
    {"grey8", kUvoFormatGrey, 8, 1},
    {"palette8", kUvoFormatRGB | kUvoFormatPalette, 8, 1},
};

TEST(UvoImageTest, SavedImagesLoadWithRowZeroAtTheTopInEveryShapeOrderAndCode) {
    for (const Shape& s : kShapes) {
        for (uint32_t flags : {0u, 1u}) {
            for (uint32_t code : {0u, 1u, 2u}) {
                SCOPED_TRACE(std::string(s.name) + " flags " + std::to_string(flags) + " code " +
                             std::to_string(code));
                UvoImage saved;
                UvoImageBuffer* picture = Picture(s.format, 21, 13, s.bpp, code + 1);
                // Distinct entries make a shifted or missing palette visible; entry 5 is checked
                // after the load.
                if (picture->palette)
                    for (uint32_t i = 0; i < picture->paletteCount; i++)
                        picture->palette[i] = 0x10203 * i;
                EMemoryFile file;
                SaveOwned(saved, picture, file, code, flags);

                OZAFile oza;
                ASSERT_EQ(oza.Open(&file, OZAFile::kOpenHeader), 0);
                // The sign of the stored height gives the row order: flag 1 writes -13, flag 0
                // writes 13. Either way the loaded picture has height 13 with row 0 at the top.
                EXPECT_EQ(oza.imageInfo.height, flags ? -13 : 13);
                // Code 0 keeps the first record version, while codes 1 and 2 need the second.
                EXPECT_EQ(oza.imageInfo.version, code ? kOZARecordVersion2 : kOZARecordVersion);
                EXPECT_EQ(oza.imageInfo.architecture,
                          code == 0 ? kOZAGammaCode : code == 1 ? kOZAHuffmanCode : kOZAArithmeticCode);
                EXPECT_EQ(oza.imageInfo.blockingDegree, 3u);
                EXPECT_EQ(oza.fileHeader.keyFrameInterval, 1u);

                // Reading the header above moved the file's position, so it goes back before the
                // load.
                file.Seek(0, kAxoSeekBegin);
                UvoImage loaded;
                ASSERT_EQ(loaded.Load(&file, nullptr, nullptr), 0);
                ASSERT_NE(loaded.record, nullptr);
                EXPECT_EQ(loaded.mode, UvoImage::kOwned);
                EXPECT_EQ(loaded.record->bitsPerPixel, s.bpp == 24 ? 32u : s.bpp);
                EXPECT_EQ(loaded.record->width, 21);
                EXPECT_EQ(loaded.record->height, 13);
                // A 24-bit picture comes back with 32 bits, so each side is stepped through with
                // its own pixel size while the same number of colour bytes is compared.
                const uint32_t inBytes = s.bpp / 8, outBytes = loaded.record->bitsPerPixel / 8;
                EXPECT_EQ(Pixels(loaded.record, outBytes, s.keep), Pixels(saved.record, inBytes, s.keep));
                if (s.format & kUvoFormatPalette) {
                    ASSERT_NE(loaded.record->palette, nullptr);
                    EXPECT_EQ(loaded.record->palette[5], 0x10203u * 5);
                }
            }
        }
    }
}

struct Progress {
    int calls = 0;
    uint32_t lastDone = 0, lastTotal = 0;
    // Index of the call that answers nonzero, counted from 0; -1 matches no call, so the decode
    // runs to its end.
    int32_t abortAt = -1;
};
int32_t CountProgress(UvoImage* holder, void* data, uint32_t done, uint32_t total) {
    auto* p = static_cast<Progress*>(data);
    EXPECT_NE(holder, nullptr);
    // The holder makes one call with zeros before any block is decoded, so call 1 is the first
    // block.
    if (p->calls == 0) {
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(total, 0u);
    }
    p->lastDone = done;
    p->lastTotal = total;
    return p->calls++ == p->abortAt ? 1 : 0;
}

// The caller owns the returned file, which stands at its start; the picture goes with the local
// holder.
EMemoryFile* SavedPicture(int32_t width, int32_t height) {
    auto* file = new EMemoryFile;
    UvoImage saved;
    SaveOwned(saved, Picture(kUvoFormatRGBA, width, height, 32, 3), *file, 1, 0);
    return file;
}

TEST(UvoImageTest, ProgressCountsBlocksAndAnAbortingCallbackFailsTheDecode) {
    std::unique_ptr<EMemoryFile> file(SavedPicture(20, 12));  // 3 x 2 blocks of 8
    Progress p;
    UvoImage holder;
    ASSERT_EQ(holder.Load(file.get(), CountProgress, &p), 0);
    // One opening call and then one for each of the six blocks.
    EXPECT_EQ(p.calls, 1 + 6);
    EXPECT_EQ(p.lastDone, 6u);
    EXPECT_EQ(p.lastTotal, 6u);

    file->Seek(0, kAxoSeekBegin);
    Progress stop;
    stop.abortAt = 1;  // the first block
    const AxoError e = holder.Load(file.get(), CountProgress, &stop);
    EXPECT_STREQ(AxoErrorText(e), PLAT_SJIS(u8"画像の展開に失敗しました。"));
    EXPECT_EQ(stop.calls, 2);
    // The partly decoded buffer stays held.
    EXPECT_NE(holder.record, nullptr);
    EXPECT_EQ(holder.mode, UvoImage::kOwned);
}

TEST(UvoImageTest, FilesThatAreNotImagesOrHaveImpossibleSizesAreRefused) {
    UvoImage holder;
    EMemoryFile junk;
    Fill(junk, Bytes(200, 0x41));
    EXPECT_STREQ(AxoErrorText(holder.Load(&junk, nullptr, nullptr)),
                 PLAT_SJIS(u8"画像ファイルを開けませんでした。"));
    EXPECT_STREQ(AxoErrorText(holder.Load(nullptr, nullptr, nullptr)),
                 PLAT_SJIS(u8"画像ファイルを開けませんでした。"));

    std::unique_ptr<EMemoryFile> file(SavedPicture(4, 4));
    const Bytes good = Contents(*file);
    struct Case {
        const char* name;
        uint32_t word, value;
    };
    // Words 4 and 5 of the record are the width and the height. A height of -2^31 has no positive
    // counterpart in 32 bits, so its row count can't be had by changing the sign.
    const Case cases[] = {
        {"height -2^31", 5, 0x80000000u},
        {"width 0", 4, 0},
        {"width past the signed range", 4, 0x80000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        ASSERT_TRUE(PatchRecordWord(bad, kOZATagImageInfo, c.word, c.value));
        EMemoryFile f;
        Fill(f, bad);
        // These files open normally and fail on their sizes, hence the message about the format
        // and not the one about opening.
        EXPECT_STREQ(AxoErrorText(holder.Load(&f, nullptr, nullptr)),
                     PLAT_SJIS(u8"未対応の画像フォーマットです。"));
    }
}

TEST(UvoImageTest, AFilePaletteLongerThanTheBufferFillsOnlyTheBuffersTable) {
    // A 4-bit paletted picture in a file with a full 256-entry palette.
    UvoImage saved;
    UvoImageBuffer* picture = Picture(kUvoFormatRGB | kUvoFormatPalette, 8, 8, 8, 1);
    for (uint32_t i = 0; i < 256; i++) picture->palette[i] = 0xAA0000 + i;
    EMemoryFile file;
    SaveOwned(saved, picture, file, 1, 0);
    Bytes bytes = Contents(file);
    // Word 6 is the bits per pixel: changed from 8 to 4, it gives a buffer with 2^4 = 16 palette
    // entries, while the file still holds 256.
    ASSERT_TRUE(PatchRecordWord(bytes, kOZATagImageInfo, 6, 4));
    EMemoryFile four;
    Fill(four, bytes);
    UvoImage holder;
    // The coded data are 8-bit ones, so the decode itself fails; the palette
    // step before it must stay inside the 16-entry table.
    EXPECT_STREQ(AxoErrorText(holder.Load(&four, nullptr, nullptr)),
                 PLAT_SJIS(u8"画像の展開に失敗しました。"));
    ASSERT_NE(holder.record, nullptr);
    ASSERT_EQ(holder.record->paletteCount, 16u);
    // The last slot of the table is filled with the file's entry 15, so the palette is cut to
    // length and not dropped.
    EXPECT_EQ(holder.record->palette[15], 0xAA000Fu);
}

TEST(UvoImageTest, SavingNothingOrLossilyFails) {
    UvoImage empty;
    EMemoryFile file;
    ASSERT_EQ(file.Create(64), 0);
    // Without a record there is nothing to write, and the save answers 1.
    EXPECT_EQ(empty.SaveAsOZA(&file, 0, 0, nullptr), 1);
    // The lossy single image asks for a coding the encoder refuses.
    UvoImage holder;
    ASSERT_NE(holder.Create(kUvoFormatRGB, 16, 16, 32, 0), nullptr);
    OZAVEEncodeParameters parameters;
    EXPECT_NE(holder.SaveAsOZA(&file, 0, 0, &parameters), 0);
}

}  // namespace
