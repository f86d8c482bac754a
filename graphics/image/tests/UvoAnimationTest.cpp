/*
 * Exercises an animation holder end to end: it builds image lists and frame tables by hand, saves
 * them as OZA files, loads them back and compares pixels. A frame is a slot in the frame table
 * that holds the index of an image, so several frames can share one image and the order of play is
 * independent of the order of storage. Files come from the holder's own save or from the shared
 * lossless writer, whose bytes are patched where a test needs a header that disagrees with the
 * stream. A memory file has a single position, so a file just written or read is moved back to its
 * start before it is loaded.
 */
#include "graphics/image/UvoAnimation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/ZykLibrary.h"
#include "graphics/image/tests/HolderTestSupport.h"
#include "media/container/ETagInfo.h"

namespace {

using namespace holder_test;

// The table's slots are pointers, but the value of the pointer is itself the image index, so it
// must be cast back and not dereferenced.
uint32_t Index(const UvoAnimation& a, uint32_t frame) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a.frameTable.GetAt(frame)));
}
std::vector<uint32_t> Table(const UvoAnimation& a) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < a.GetFrameCount(); i++) out.push_back(Index(a, i));
    return out;
}
// Replaces the whole table, appending at the end to keep the order. Indexes are not checked here,
// which lets a test store one that has no image.
void SetTable(UvoAnimation& a, const std::vector<uint32_t>& table) {
    a.frameTable.RemoveAll();
    for (uint32_t v : table)
        a.frameTable.InsertAt(a.frameTable.GetLength(), reinterpret_cast<void*>(uintptr_t{v}));
}

// Three 32-bit frames: the second a small change of the first (so the
// writer codes it as a difference), the third its own picture.
struct Frames {
    // These pictures belong to this struct and go in its destructor, so tests that add them to an
    // animation pass duplicates; the animation takes over what it is given.
    std::vector<UvoImageBuffer*> images;
    Frames() {
        images.push_back(Picture(kUvoFormatRGB, 24, 16, 32, 1));
        images.push_back(uvoDuplicateImage(images[0], 0));
        // Overwrites 12 bytes from byte 8 of row 5, which at 4 bytes per pixel is pixels 2 to 4.
        std::memset(images[1]->Row(5) + 8, 0x40, 12);
        images.push_back(Picture(kUvoFormatRGB, 24, 16, 32, 7));
    }
    ~Frames() {
        for (UvoImageBuffer* i : images) uvoDeleteImage(i);
    }
};

TEST(UvoAnimationTest, CreateCopyAndDuplicateStartAnAnimationOfOneFrame) {
    UvoAnimation a;
    EXPECT_TRUE(a.IsKindOf("UvoAnimation"));
    EXPECT_TRUE(a.IsKindOf("UvoImage"));
    ASSERT_NE(a.Create(kUvoFormatRGB, 5, 4, 32, 0), nullptr);
    // The image belongs to the animation's list and the record only points at it, hence the
    // borrowed mode: a holder that owned the record as well would delete it a second time.
    EXPECT_EQ(a.mode, UvoImage::kBorrowed);
    EXPECT_EQ(a.GetImageCount(), 1u);
    EXPECT_EQ(Table(a), std::vector<uint32_t>{0});
    EXPECT_EQ(a.record, a.GetImage(0));

    UvoImageBuffer* source = Picture(kUvoFormatRGB, 8, 8, 32, 2);
    ASSERT_NE(a.Copy(source, 0), nullptr);
    EXPECT_EQ(a.GetImageCount(), 1u);
    EXPECT_NE(a.record, source);

    // With images, Duplicate is the holder's: a view held in mode 1, frames
    // untouched.
    const UvoRect part{1, 1, 3, 3};
    a.Duplicate(source, &part);
    EXPECT_EQ(a.mode, UvoImage::kDuplicated);
    EXPECT_EQ(a.GetImageCount(), 1u);
    // The rectangle's right and bottom edges are inclusive, so columns 1 to 3 make a width of 3.
    EXPECT_EQ(a.record->width, 3);
    // Selecting a frame drops the view and points the record at the list's image again.
    EXPECT_EQ(a.SetCurrentFrame(0), 0);
    EXPECT_EQ(a.mode, UvoImage::kBorrowed);

    // Without images, the view joins the list.
    a.Release();
    EXPECT_EQ(a.record, nullptr);
    EXPECT_EQ(a.GetFrameCount(), 0u);
    a.Duplicate(source, &part);
    EXPECT_EQ(a.GetImageCount(), 1u);
    EXPECT_EQ(a.mode, UvoImage::kBorrowed);
    // The view starts at row 1, column 1 of the source, 4 bytes in, and shares the source's
    // pixels. The source must therefore outlive it, which is why it is deleted last.
    EXPECT_EQ(a.record->Row(0), source->Row(1) + 4);
    a.Release();
    a.Duplicate(nullptr, nullptr);
    EXPECT_EQ(a.GetImageCount(), 0u);
    EXPECT_EQ(a.record, nullptr);
    uvoDeleteImage(source);
}

TEST(UvoAnimationTest, FramesTimesAndImageIndexesAtTheirEdges) {
    UvoAnimation a;
    // With no table and no total time there is nothing to divide by or wrap around, and each
    // conversion answers 0.
    EXPECT_EQ(a.GetImageIndex(5), 0u);
    EXPECT_EQ(a.TimeToFrame(100), 0u);
    EXPECT_EQ(a.FrameToTime(3), 0u);
    UvoImageBuffer* held = Picture(kUvoFormatRGB, 2, 2, 32, 1);
    a.Attach(held);
    EXPECT_EQ(a.SetCurrentFrame(0), 1);  // no images
    EXPECT_EQ(a.record, held);
    a.Release();

    for (int i = 0; i < 3; i++) ASSERT_TRUE(a.AddImage(Picture(kUvoFormatRGB, 2, 2, 32, i)));
    // Five frames over 1000 ms last 200 ms each. Index 7 is deliberately beyond the three images.
    SetTable(a, {2, 0, 1, 1, 7});
    a.totalTime = 1000;
    struct Case {
        uint32_t ms, frame;
    };
    // The frame is ms * 5 / 1000 rounded down: 999 gives 4, and 2600 gives 13 because the result
    // is not wrapped to the table. The largest time gives 21474836475 / 1000, so the product needs
    // more than 32 bits.
    for (Case c : {Case{0, 0}, Case{199, 0}, Case{200, 1}, Case{999, 4}, Case{1000, 5}, Case{2600, 13},
                   Case{0xFFFFFFFFu, 21474836}}) {
        EXPECT_EQ(a.TimeToFrame(c.ms), c.frame) << c.ms;
    }
    EXPECT_EQ(a.FrameToTime(5), 1000u);
    EXPECT_EQ(a.FrameToTime(2), 400u);
    // The exact time is 4294967295 * 1000 / 5 = 858993459000, of which the low 32 bits are
    // returned.
    EXPECT_EQ(a.FrameToTime(0xFFFFFFFFu), 858993459000u & 0xFFFFFFFFu);
    EXPECT_EQ(a.GetImageIndex(0), 2u);
    EXPECT_EQ(a.GetImageIndex(5), 2u);  // wraps
    // 13 modulo 5 is 3, and slot 3 holds image 1.
    EXPECT_EQ(a.GetImageIndex(13), 1u);
    EXPECT_EQ(a.GetImage(3), nullptr);
    EXPECT_EQ(a.SetCurrentFrame(6), 0);
    // The frame number is kept as given, while the image is looked up through the wrapped slot: 6
    // becomes slot 1, which holds image 0.
    EXPECT_EQ(a.currentFrame, 6u);
    EXPECT_EQ(a.record, a.GetImage(0));
    EXPECT_EQ(a.SetCurrentFrame(4), 1);  // index 7 has no image
    // The frame number moves even though the call failed, so a result of 1 doesn't mean that the
    // old position was kept.
    EXPECT_EQ(a.currentFrame, 4u);
}

TEST(UvoAnimationTest, SavedAnimationsLoadBackWithFramesTagsAndTheirTable) {
    for (uint32_t code : {0u, 1u, 2u}) {
        SCOPED_TRACE(code);
        Frames f;
        UvoAnimation saved;
        for (UvoImageBuffer* i : f.images) ASSERT_TRUE(saved.AddImage(uvoDuplicateImage(i, 0)));
        // Runs of equal indexes are saved as one sequence entry with a repeat count: these six
        // frames become (0, 3), (1, 2) and (2, 1), checked below in the file itself.
        SetTable(saved, {0, 0, 0, 1, 1, 2});
        saved.totalTime = 600;
        // A negative value shows that the hot spot keeps its sign on its way through the file.
        saved.hotSpotX = -3;
        saved.hotSpotY = 12;
        saved.resolution = 96;
        ASSERT_EQ(saved.SetCurrentFrame(0), 0);
        EMemoryFile file;
        ASSERT_EQ(file.Create(256), 0);
        ASSERT_EQ(saved.SaveAsOZA(&file, code, 0, nullptr), 0);

        file.Seek(0, kAxoSeekBegin);
        OZAFile oza;
        ASSERT_EQ(oza.Open(&file, OZAFile::kOpenHeader), 0);
        uint32_t entries = 0;
        const OZASequenceEntry* seq = oza.GetSequenceTable(&entries);
        ASSERT_EQ(entries, 3u);
        EXPECT_EQ(seq[0].frame, 0u);
        EXPECT_EQ(seq[0].repeat, 3u);
        EXPECT_EQ(seq[1].frame, 1u);
        EXPECT_EQ(seq[1].repeat, 2u);
        EXPECT_EQ(seq[2].repeat, 1u);
        // An animation is written with interval 0, whereas the still image holder writes 1.
        EXPECT_EQ(oza.fileHeader.keyFrameInterval, 0u);
        EXPECT_EQ(oza.fileHeader.totalTime, 600u);

        file.Seek(0, kAxoSeekBegin);
        UvoAnimation loaded;
        ASSERT_EQ(loaded.Load(&file, nullptr, nullptr), 0);
        ASSERT_EQ(loaded.GetImageCount(), 3u);
        // Three of the four bytes of a pixel are compared, as the fourth carries no colour in this
        // format.
        for (uint32_t i = 0; i < 3; i++)
            EXPECT_EQ(Pixels(loaded.GetImage(i), 4, 3), Pixels(f.images[i], 4, 3)) << i;
        EXPECT_EQ(Table(loaded), (std::vector<uint32_t>{0, 0, 0, 1, 1, 2}));
        EXPECT_EQ(loaded.totalTime, 600u);
        EXPECT_EQ(loaded.hotSpotX, -3);
        EXPECT_EQ(loaded.hotSpotY, 12);
        EXPECT_EQ(loaded.resolution, 96);
        EXPECT_EQ(loaded.record, loaded.GetImage(0));
        EXPECT_EQ(loaded.referenceFile.GetLength(), 0u);  // Load never fills it
    }
}

TEST(UvoAnimationTest, SequencesMapBadIndexesToImageZeroAndSkipZeroRepeats) {
    Frames f;
    EMemoryFile file;
    // Entry by entry: (2, 2) gives 2, 2; index 9 has no image and becomes 0; the zero repeat adds
    // nothing; (1, 3) gives 1, 1, 1.
    WriteAnimation(file, f.images, {{2, 2}, {9, 1}, {1, 0}, {1, 3}}, u"", 300);
    UvoAnimation a;
    ASSERT_EQ(a.Load(&file, nullptr, nullptr), 0);
    EXPECT_EQ(Table(a), (std::vector<uint32_t>{2, 2, 0, 1, 1, 1}));
    // The current record follows the first slot of the table, not the first image of the file.
    EXPECT_EQ(a.record, a.GetImage(2));
    EXPECT_EQ(a.hotSpotX, 0);

    // Without a sequence every image is a frame of its own.
    EMemoryFile plain;
    WriteAnimation(plain, f.images, {}, u"", 300);
    // Loading into an animation already in use replaces both its images and its table.
    ASSERT_EQ(a.Load(&plain, nullptr, nullptr), 0);
    EXPECT_EQ(Table(a), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(Pixels(a.GetImage(1), 4, 3), Pixels(f.images[1], 4, 3));
}

TEST(UvoAnimationTest, RepeatCountsPastTheCapFailTheLoad) {
    Frames f;
    EMemoryFile file;
    // The repeats add up to 2^19 + 2^19 + 1, one more than the cap of 2^20 frames.
    WriteAnimation(file, f.images, {{0, 1u << 19}, {1, 1u << 19}, {2, 1}}, u"", 300);
    UvoAnimation a;
    EXPECT_STREQ(AxoErrorText(a.Load(&file, nullptr, nullptr)),
                 PLAT_SJIS(u8"未対応の画像フォーマットです。"));
    // The refused load leaves an empty table, not one filled up to the cap.
    EXPECT_EQ(a.GetFrameCount(), 0u);
    EMemoryFile wraps;  // counts whose 32-bit sum would wrap to a small one
    // The true sum is 2^32 + 1, which would look like a single frame in 32 bits.
    WriteAnimation(wraps, f.images, {{0, 0xFFFFFFFFu}, {1, 2}}, u"", 300);
    EXPECT_STREQ(AxoErrorText(a.Load(&wraps, nullptr, nullptr)),
                 PLAT_SJIS(u8"未対応の画像フォーマットです。"));
    EMemoryFile atCap;
    // Exactly 2^20 frames are still accepted, and the last one comes from the second entry.
    WriteAnimation(atCap, f.images, {{0, (1u << 20) - 1}, {1, 1}}, u"", 300);
    ASSERT_EQ(a.Load(&atCap, nullptr, nullptr), 0);
    EXPECT_EQ(a.GetFrameCount(), 1u << 20);
    EXPECT_EQ(a.GetImageIndex((1u << 20) - 1), 1u);
}

// Builds the description text that carries the hot spot and the name of the reference file. The
// hot spot is there so that a test can tell that the tags were read even when the name is refused.
std::u16string Tags(const char16_t* reference) {
    ETagInfo tags;
    tags.AddKnownItem(ETagInfo::kHotSpot, u"4,5");
    tags.AddKnownItem(ETagInfo::kReferenceFile, reference);
    EWideString text;
    tags.Format(text);
    return std::u16string(text.GetText(), text.GetLength());
}

TEST(UvoAnimationTest, AReferenceImageIsAddedToEveryFrameWhenItsNameStaysBesideTheFile) {
    Frames f;
    UvoImage reference;
    EMemoryFile referenceFile;
    // The holder keeps the picture after saving it, so its record can serve later as the expected
    // addend.
    SaveOwned(reference, Picture(kUvoFormatRGB, 24, 16, 32, 3), referenceFile, 1, 0);
    const Bytes referenceBytes = Contents(referenceFile);

    struct Case {
        const char16_t* name;
        bool opened;
    };
    // A name may lead into a subfolder but may not contain a parent step, start with either
    // separator or carry a drive prefix.
    const Case cases[] = {
        {u"base.oza", true},        {u"parts\\base.oza", true}, {u"..\\base.oza", false},
        {u"parts/../base.oza", false}, {u"\\base.oza", false},  {u"/base.oza", false},
        {u"C:base.oza", false},     {u"..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        EMemoryFile written;
        WriteAnimation(written, f.images, {}, Tags(c.name), 100);
        FolderFile folder;
        Fill(folder, Contents(written));
        // The entry exists under refused names too, so an empty list of requests proves that the
        // name was turned down before any attempt to open it.
        folder.entries[c.name] = referenceBytes;
        UvoAnimation a;
        ASSERT_EQ(a.Load(&folder, nullptr, nullptr), 0);
        EXPECT_EQ(a.hotSpotX, 4);
        EXPECT_EQ(a.hotSpotY, 5);
        ASSERT_EQ(folder.asked.size(), c.opened ? 1u : 0u);
        if (c.opened) {
            EXPECT_EQ(folder.modes[0], 0x12u);
        }
        for (uint32_t i = 0; i < 3; i++) {
            const Bytes got = Pixels(a.GetImage(i), 4, 3);
            Bytes want = Pixels(f.images[i], 4, 3);
            if (c.opened) {
                const Bytes add = Pixels(reference.record, 4, 3);
                // The addition is per byte and wraps modulo 256, so 200 + 100 gives 44 and is not
                // clamped to 255.
                for (size_t k = 0; k < want.size(); k++) want[k] = static_cast<uint8_t>(want[k] + add[k]);
            }
            EXPECT_EQ(got, want) << i;
        }
    }
    // A missing or broken reference leaves the frames as decoded.
    EMemoryFile written;
    WriteAnimation(written, f.images, {}, Tags(u"gone.oza"), 100);
    FolderFile folder;
    Fill(folder, Contents(written));
    folder.entries[u"broken.oza"] = Bytes(40, 1);
    UvoAnimation a;
    ASSERT_EQ(a.Load(&folder, nullptr, nullptr), 0);
    EXPECT_EQ(Pixels(a.GetImage(0), 4, 3), Pixels(f.images[0], 4, 3));
}

// Counts its calls and asks to stop as soon as one block is done.
int32_t Abort(UvoImage*, void* data, uint32_t done, uint32_t) {
    ++*static_cast<int*>(data);
    return done > 0;
}

TEST(UvoAnimationTest, SingleImagesProgressAndFailures) {
    // A still image written by the image holder loads as one frame.
    UvoImage still;
    EMemoryFile file;
    SaveOwned(still, Picture(kUvoFormatRGB, 10, 9, 24, 4), file, 2, 1);
    UvoAnimation a;
    ASSERT_EQ(a.Load(&file, nullptr, nullptr), 0);
    ASSERT_EQ(a.GetImageCount(), 1u);
    // The file holds 24 bits per pixel, but the decoded image has 32, so the comparison below uses
    // a different pixel size on each side.
    EXPECT_EQ(a.record->bitsPerPixel, 32u);
    EXPECT_EQ(Pixels(a.record, 4, 3), Pixels(still.record, 3, 3));
    EXPECT_EQ(Table(a), std::vector<uint32_t>{0});

    // The progress decoder reports through the animation too; an abort
    // leaves no frame, and SetCurrentFrame answers 1.
    file.Seek(0, kAxoSeekBegin);
    int calls = 0;
    EXPECT_EQ(a.Load(&file, Abort, &calls), 1);
    // One call means that an animation reports only blocks; the still image holder makes an extra
    // call with zeros before the first block.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(a.GetImageCount(), 0u);

    EMemoryFile junk;
    Fill(junk, Bytes(64, 0));
    EXPECT_STREQ(AxoErrorText(a.Load(&junk, nullptr, nullptr)),
                 PLAT_SJIS(u8"画像ファイルを開けませんでした。"));
    EMemoryFile empty;
    ASSERT_EQ(empty.Create(64), 0);
    // The failed loads left the animation without images, and saving nothing answers 1.
    EXPECT_EQ(a.SaveAsOZA(&empty, 0, 0, nullptr), 1);
}

// Loads a saved file from its start, which must give `images` images.
void LoadSaved(UvoAnimation& loaded, EMemoryFile& file, uint32_t images) {
    file.Seek(0, kAxoSeekBegin);
    // A failed assertion here only leaves this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(loaded.Load(&file, nullptr, nullptr), 0);
    ASSERT_EQ(loaded.GetImageCount(), images);
}

// The block count starts again at 1 in each frame, so a count of 1 marks a new frame. From the
// second such mark on, the answer is nonzero.
int32_t AbortAtSecondFrame(UvoImage*, void* data, uint32_t done, uint32_t) {
    int& frameStarts = *static_cast<int*>(data);
    if (done == 1) frameStarts++;
    return frameStarts >= 2;
}

TEST(UvoAnimationTest, ReadingStopsAtTheStreamsEndAndAtAFailedFrame) {
    Frames f;
    EMemoryFile written;
    WriteAnimation(written, f.images, {}, u"", 300);
    const Bytes bytes = Contents(written);

    // The file header's frame count against the three frames of the stream.
    struct Case {
        uint32_t headerFrames;
        uint32_t images;
        AxoError result;
    };
    // The header's count is an upper limit and the stream's end is another: 2 stops after two
    // images, 4 yields the three that exist. A count of 0 loads nothing and fails the load.
    const Case cases[] = {{3, 3, 0}, {2, 2, 0}, {4, 3, 0}, {5, 3, 0}, {0xFFFFFFFFu, 3, 0}, {0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headerFrames);
        Bytes patched = bytes;
        ASSERT_TRUE(PatchRecordWord(patched, kOZATagFileHeader, 3, c.headerFrames));
        EMemoryFile file;
        Fill(file, patched);
        UvoAnimation a;
        EXPECT_EQ(a.Load(&file, nullptr, nullptr), c.result);
        ASSERT_EQ(a.GetImageCount(), c.images);
        for (uint32_t i = 0; i < c.images; i++)
            EXPECT_EQ(Pixels(a.GetImage(i), 4, 3), Pixels(f.images[i], 4, 3)) << i;
    }

    // An abort in the second frame keeps the first.
    EMemoryFile file;
    Fill(file, bytes);
    int frameStarts = 0;
    UvoAnimation a;
    // The load still succeeds because one complete frame is available; an abort in the only frame
    // gives 1 instead.
    EXPECT_EQ(a.Load(&file, AbortAtSecondFrame, &frameStarts), 0);
    EXPECT_EQ(frameStarts, 2);
    ASSERT_EQ(a.GetImageCount(), 1u);
    EXPECT_EQ(Pixels(a.GetImage(0), 4, 3), Pixels(f.images[0], 4, 3));
    EXPECT_EQ(Table(a), std::vector<uint32_t>{0});
}

TEST(UvoAnimationTest, PalettedAnimationsLoadWithEachFramesPalette) {
    UvoAnimation paletted;
    for (uint32_t i = 0; i < 3; i++) {
        UvoImageBuffer* picture = Picture(kUvoFormatRGB | kUvoFormatPalette, 8, 6, 8, i + 1);
        ASSERT_NE(picture->palette, nullptr);
        // Adding the frame number makes the three palettes differ, so a palette carried over from
        // another frame would show.
        for (uint32_t k = 0; k < picture->paletteCount; k++) picture->palette[k] = 0x10203 * k + i;
        ASSERT_TRUE(paletted.AddImage(picture));
    }
    SetTable(paletted, {0, 1, 2});
    ASSERT_EQ(paletted.SetCurrentFrame(0), 0);
    EMemoryFile file;
    ASSERT_EQ(file.Create(256), 0);
    ASSERT_EQ(paletted.SaveAsOZA(&file, 1, 0, nullptr), 0);
    UvoAnimation loaded;
    ASSERT_NO_FATAL_FAILURE(LoadSaved(loaded, file, 3));
    for (uint32_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const UvoImageBuffer* got = loaded.GetImage(i);
        ASSERT_NE(got->palette, nullptr);
        EXPECT_EQ(got->palette[5], 0x10203u * 5 + i);
        // One byte per pixel is compared, which here is the palette index and not a colour.
        EXPECT_EQ(Pixels(got, 1, 1), Pixels(paletted.GetImage(i), 1, 1));
    }
}

TEST(UvoAnimationTest, ALossySaveWritesLossyFrames) {
    Frames f;
    UvoAnimation a;
    for (UvoImageBuffer* i : f.images) ASSERT_TRUE(a.AddImage(uvoDuplicateImage(i, 0)));
    SetTable(a, {0, 1, 2});
    ASSERT_EQ(a.SetCurrentFrame(0), 0);
    EMemoryFile file;
    ASSERT_EQ(file.Create(256), 0);
    OZAVEEncodeParameters parameters;
    // Passing encode parameters is what selects the lossy coding; the lossless saves pass null.
    EXPECT_EQ(a.SaveAsOZA(&file, 0, 0, &parameters), 0);
    file.Seek(0, kAxoSeekBegin);
    OZAFile oza;
    ASSERT_EQ(oza.Open(&file, OZAFile::kOpenStream), 0);
    EXPECT_EQ(oza.imageInfo.transformation, kOZALossyTransformCoding);
    EXPECT_EQ(oza.imageInfo.sampling, 0x00040101u);
    // Every image is a frame record, the first a key frame.
    std::vector<std::string> frames;
    // Walks the stream's records one after another: each is entered, its tag read, and then left
    // again so that the next one can be entered. The walk ends when no further record can be
    // entered.
    while (oza.DescendRecord(nullptr) == 0) {
        const std::string tag(reinterpret_cast<const char*>(oza.GetRecordTag()), 8);
        if (tag == kOZATagImageFrame || tag == kOZATagDifferenceFrame) frames.push_back(tag);
        oza.AscendRecord();
    }
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], kOZATagImageFrame);

    // They load back frame by frame, each close to its picture.
    UvoAnimation loaded;
    ASSERT_NO_FATAL_FAILURE(LoadSaved(loaded, file, 3));
    for (uint32_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const Bytes got = Pixels(loaded.GetImage(i), 4, 3);
        const Bytes want = Pixels(f.images[i], 4, 3);
        ASSERT_EQ(got.size(), want.size());
        // Closer to its picture than to the others.
        auto distance = [&](const Bytes& other) {
            // The distance is the mean absolute difference per colour byte, rounded down.
            uint64_t sum = 0;
            for (size_t k = 0; k < got.size(); k++)
                sum += got[k] > other[k] ? got[k] - other[k] : other[k] - got[k];
            return sum / got.size();
        };
        EXPECT_LT(distance(want), 24u);
        // Images 0 and 1 differ in only 12 bytes, too few to tell them apart after a lossy coding,
        // so both are measured against image 2, and image 2 against image 0.
        const Bytes far = Pixels(f.images[i == 2 ? 0 : 2], 4, 3);
        EXPECT_LT(distance(want), distance(far));
    }
}

}  // namespace
