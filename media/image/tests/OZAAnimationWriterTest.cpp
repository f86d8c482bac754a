/*
 * Writes still images and animations with lossless coding into memory files and checks that every
 * picture, header field and record read back matches. The reader decodes records in file order and
 * restores each difference frame onto the frame just before it, so one wrong frame would also
 * spoil the difference frames that follow. Further tests cover the writer's states: calls out of
 * order are refused with 1, Close completes whatever is open, and some failures carry a message
 * text instead of a number. The last test checks the encode parameters derived from one set of
 * values.
 */
#include "media/image/OZAAnimationWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/image/FrameKernels.h"
#include "media/image/OZAVEDecoder.h"
#include "media/image/tests/ImageTestSupport.h"
#include "platform/testing/TestSupport.h"

namespace {

using image_test::Image;
using image_test::LosslessInfo;
using Bytes = std::vector<uint8_t>;

// A written file read back: its records and its frames decoded in order,
// each difference frame restored onto the frame before it.
struct ReadBack {
    OZAFile file;
    std::vector<std::string> tags;
    std::vector<Bytes> frames;
    // Entries from any palette records, in file order, rebuilt as 32-bit values.
    std::vector<uint32_t> palette;

    explicit ReadBack(EMemoryFile& memory) {
        memory.Seek(0, kAxoSeekBegin);
        EXPECT_EQ(file.Open(&memory, OZAFile::kOpenStream), 0);
        const OZAImageInfo& info = file.imageInfo;
        OZAVEDecoder decoder;
        // A file may lack image information; the decoder is then left uninitialized, and only
        // files without frame records can be read this way.
        const bool image = file.contents & OZAFile::kFoundImageInfo;
        if (image) {
            EXPECT_EQ(decoder.Initialize(info), 0u);
        }
        // Image information may hold a negative height, such as -14, while the output picture is
        // created with 14 rows.
        const int32_t height = info.height < 0 ? -info.height : info.height;
        std::unique_ptr<Image> previous;
        while (file.DescendRecord(nullptr) == 0) {
            const std::string tag(reinterpret_cast<const char*>(file.GetRecordTag()), 8);
            tags.push_back(tag);
            if (tag == kOZATagPalette) {
                uint8_t b[4];
                // Each entry is four bytes, lowest first: 78 56 34 12 gives 0x12345678. The top
                // byte is widened to unsigned before the shift, as shifting an int by 24 could run
                // into its sign bit. A short read ends the loop.
                while (file.Read(b, 4) == 4)
                    palette.push_back(b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24);
            }
            if (tag == kOZATagImageFrame || tag == kOZATagDifferenceFrame) {
                auto out = std::make_unique<Image>(info.format, info.width, height,
                                                   info.bitsPerPixel, true);
                uint32_t flags = 0;
                if (tag == kOZATagDifferenceFrame) {
                    EXPECT_NE(previous, nullptr);
                    // A difference frame with nothing before it is reported above, and the decode
                    // is still tried without setting a reference.
                    if (previous) decoder.SetReferenceFrames(previous->get(), nullptr);
                    flags = OZAVEDecoder::kDifferenceFrame;
                }
                OZAVEDecodeContext context(4096);
                // The decoder pulls its data straight from the record that is open, so the decode
                // must come before AscendRecord.
                context.AttachInputFile(&file);
                EXPECT_EQ(decoder.DecodeImage(*out->get(), context, flags), 0u) << tags.size();
                // The bytes are copied out before ownership passes to `previous`. Key frames pass
                // through here as well, so a difference frame may follow either kind.
                frames.push_back(out->Bytes());
                previous = std::move(out);
            }
            file.AscendRecord();
        }
    }
};

class OZAAnimationWriterTest : public testing::Test {
protected:
    // Gives each test an empty, writable file; tests that need several files or writers create
    // their own.
    void SetUp() override { ASSERT_EQ(memory.Create(256), 0); }
    EMemoryFile memory;
    OZAAnimationWriter writer;
};

TEST_F(OZAAnimationWriterTest, AStillImageReadsBackEqual) {
    // Each format gets a fresh file and writer, so no state carries over from one pass to the
    // next.
    for (auto [format, bpp] : {std::pair<uint32_t, uint32_t>{kUvoFormatRGBA, 32},
                               std::pair<uint32_t, uint32_t>{kUvoFormatRGB, 24},
                               std::pair<uint32_t, uint32_t>{kUvoFormatGrey, 8}}) {
        SCOPED_TRACE(bpp);
        EMemoryFile file;
        ASSERT_EQ(file.Create(256), 0);
        OZAAnimationWriter w;
        Image picture(format, 23, 14, bpp, true);
        picture.Picture(1);
        // The information carries height -14 while the picture has 14 rows; the sign has to
        // survive in the file, as checked below.
        const OZAImageInfo info = LosslessInfo(format, 23, -14, bpp, kOZAHuffmanCode);
        ASSERT_EQ(w.Open(&file, OZAAnimationWriter::kImage), 0);
        ASSERT_EQ(w.BeginFileHeader(1, 0, 0), 0);
        ASSERT_EQ(w.WriteImageInfo(info), 0);
        const char text[] = "#title\r\nclock face\r\n";
        // The length leaves out the terminating zero, which would otherwise become part of the
        // description. The text comes back as 16-bit characters.
        ASSERT_EQ(w.WriteDescription(text, sizeof text - 1), 0);
        ASSERT_EQ(w.EndFileHeader(), 0);
        ASSERT_EQ(w.BeginStream(), 0);
        ASSERT_EQ(w.WriteImage(*picture.get(), 0), 0);
        ASSERT_EQ(w.EndStream(1234), 0);
        ASSERT_EQ(w.Close(), 0);

        ReadBack back(file);
        EXPECT_EQ(std::string(back.file.GetHeader().description), "Overlay Zipped Artwork");
        EXPECT_EQ(back.file.GetHeader().fileId, kWOXArtworkFile);
        const OZAFileHeader& h = back.file.fileHeader;
        EXPECT_EQ(h.version, kOZARecordVersion);
        EXPECT_EQ(h.contents, OZAFileHeader::kImageInfo);
        EXPECT_EQ(h.keyFrameInterval, 1u);
        // The count and the total time are known only after EndFileHeader, so these checks show
        // that the header is completed afterwards. The time is the value given to EndStream.
        EXPECT_EQ(h.frameCount, 1u);
        EXPECT_EQ(h.totalTime, 1234u);
        EXPECT_EQ(back.file.imageInfo.height, -14);
        EXPECT_TRUE(back.file.description == u"#title\r\nclock face\r\n");
        EXPECT_EQ(back.tags, (std::vector<std::string>{kOZATagImageFrame}));
        ASSERT_EQ(back.frames.size(), 1u);
        EXPECT_EQ(back.frames[0], picture.Bytes());
    }
}

// Frames of an animation: a picture, the same with a small change, the
// same again, then a flat picture that is cheaper to code as itself.
std::vector<std::unique_ptr<Image>> Frames(uint32_t format, uint32_t bpp) {
    std::vector<std::unique_ptr<Image>> frames;
    for (int i = 0; i < 4; i++) frames.push_back(std::make_unique<Image>(format, 40, 30, bpp));
    // Noise is costly to code as a picture, which makes the small differences of the next two
    // frames clearly cheaper.
    frames[0]->Noise(5);
    uvoCopyImage(frames[1]->get(), frames[0]->get());
    // Changes a patch of 6 pixels in rows 10 to 13. The byte count follows the depth: 6 * 32 / 8
    // is 24, and 6 * 24 / 8 is 18.
    for (int y = 10; y < 14; y++) memset(frames[1]->At(12, y), 0x40, 6 * bpp / 8);
    uvoCopyImage(frames[2]->get(), frames[1]->get());
    // A flat picture costs little by itself, while its difference from the noisy frame before it
    // is as irregular as the noise.
    frames[3]->Fill(0x80);
    return frames;
}

TEST_F(OZAAnimationWriterTest, DifferenceFramesAreChosenWhenSmallerAndRestoreOntoTheFrameBefore) {
    struct Case {
        uint32_t interval;
        std::vector<std::string> tags;
    };
    const std::string key = kOZATagImageFrame, diff = kOZATagDifferenceFrame;
    // The interval forces key frames by position and size decides the rest. With interval 2,
    // frames 0 and 2 are forced, frame 1 is a difference frame, and frame 3 is a key frame because
    // it is cheaper that way.
    const Case cases[] = {
        {0, {key, diff, diff, key}},  // only frame 0 by position; the flat frame by size
        {1, {key, key, key, key}},
        {2, {key, diff, key, key}},
    };
    for (auto [format, bpp] : {std::pair<uint32_t, uint32_t>{kUvoFormatRGBA, 32},
                               std::pair<uint32_t, uint32_t>{kUvoFormatRGB, 24}})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << bpp << " interval " << c.interval);
            EMemoryFile file;
            ASSERT_EQ(file.Create(256), 0);
            OZAAnimationWriter w;
            const auto frames = Frames(format, bpp);
            ASSERT_EQ(w.Open(&file, OZAAnimationWriter::kAnimation), 0);
            ASSERT_EQ(w.BeginFileHeader(c.interval, 1, 0), 0);
            ASSERT_EQ(w.WriteImageInfo(LosslessInfo(format, 40, 30, bpp, kOZAArithmeticCode)), 0);
            ASSERT_EQ(w.EndFileHeader(), 0);
            ASSERT_EQ(w.BeginStream(), 0);
            for (const auto& f : frames) ASSERT_EQ(w.WriteImage(*f->get(), 0), 0);
            ASSERT_EQ(w.EndStream(400), 0);
            ASSERT_EQ(w.Close(), 0);

            ReadBack back(file);
            EXPECT_EQ(std::string(back.file.GetHeader().description), "Overlay Zip Motion");
            EXPECT_EQ(back.file.fileHeader.frameCount, 4u);
            EXPECT_EQ(back.file.fileHeader.keyFrameInterval, c.interval);
            EXPECT_EQ(back.tags, c.tags);
            ASSERT_EQ(back.frames.size(), 4u);
            // The coding is lossless, so the frames must match exactly, including those restored
            // through a chain of differences.
            for (size_t i = 0; i < 4; i++) EXPECT_EQ(back.frames[i], frames[i]->Bytes()) << i;
        }
}

TEST_F(OZAAnimationWriterTest, PaletteImagesAndSequencesKeepTheirRecords) {
    Image first(kUvoFormatRGB | kUvoFormatPalette, 9, 9, 8),
        second(kUvoFormatRGB | kUvoFormatPalette, 9, 9, 8);
    first.Picture(2);
    second.Picture(3);
    // The third entry has a nonzero top byte, so losing or swapping any of the four bytes would
    // show.
    const uint32_t palette[3] = {0x00FF0000, 0x0000FF00, 0x12345678};
    // Pairs of frame index and repeat count. Three entries over two pictures make the sequence's
    // count differ from the number of images written.
    const OZASequenceEntry sequence[3] = {{0, 2}, {1, 1}, {0, 4}};
    ASSERT_EQ(writer.Open(&memory, OZAAnimationWriter::kAnimation), 0);
    ASSERT_EQ(writer.BeginFileHeader(0, 1, 0), 0);
    ASSERT_EQ(writer.WriteImageInfo(
                  LosslessInfo(kUvoFormatRGB | kUvoFormatPalette, 9, 9, 8, kOZAGammaCode)),
              0);
    // The sequence is written while the header is open, whereas the palette below has to wait for
    // the stream.
    ASSERT_EQ(writer.WriteSequence(sequence, 3), 0);
    ASSERT_EQ(writer.EndFileHeader(), 0);
    ASSERT_EQ(writer.BeginStream(), 0);
    ASSERT_EQ(writer.WritePalette(palette, 3), 0);
    ASSERT_EQ(writer.WriteImage(*first.get(), 0), 0);
    ASSERT_EQ(writer.WriteImage(*second.get(), 0), 0);  // 8 bits: never a difference frame
    ASSERT_EQ(writer.EndStream(0), 0);
    ASSERT_EQ(writer.Close(), 0);

    ReadBack back(memory);
    EXPECT_EQ(back.file.fileHeader.frameCount, 3u);  // the sequence's count stays
    EXPECT_EQ(back.file.fileHeader.contents, OZAFileHeader::kImageInfo | OZAFileHeader::kPalette);
    uint32_t count = 0;
    const OZASequenceEntry* table = back.file.GetSequenceTable(&count);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(table[2].frame, 0u);
    EXPECT_EQ(table[2].repeat, 4u);
    EXPECT_EQ(back.tags,
              (std::vector<std::string>{kOZATagPalette, kOZATagImageFrame, kOZATagImageFrame}));
    EXPECT_EQ(back.palette, (std::vector<uint32_t>(palette, palette + 3)));
    ASSERT_EQ(back.frames.size(), 2u);
    EXPECT_EQ(back.frames[1], second.Bytes());
}

TEST_F(OZAAnimationWriterTest, OperationsOutOfOrderChangeNothing) {
    Image picture(kUvoFormatRGB, 8, 8, 24);
    // Nothing is open yet, so both calls return 1, the result for a call made in the wrong state.
    EXPECT_EQ(writer.BeginFileHeader(1, 1, 0), 1);
    EXPECT_EQ(writer.WriteImage(*picture.get(), 0), 1);
    ASSERT_EQ(writer.Open(&memory, OZAAnimationWriter::kImage), 0);
    EXPECT_EQ(writer.WriteImageInfo(LosslessInfo(kUvoFormatRGB, 8, 8, 24, kOZAGammaCode)), 1);
    EXPECT_EQ(writer.EndStream(0), 1);
    // An unknown kind of file is refused, and the next Open succeeds without a Close in between.
    EXPECT_EQ(writer.Open(&memory, 3), 1);
    ASSERT_EQ(writer.Open(&memory, OZAAnimationWriter::kImage), 0);
    ASSERT_EQ(writer.BeginFileHeader(1, 1, 0), 0);
    // Starting a stream and writing a palette are both refused inside the header, and the state
    // check after them shows that neither refusal moved the writer on.
    EXPECT_EQ(writer.BeginStream(), 1);
    EXPECT_EQ(writer.WritePalette(nullptr, 0), 1);
    EXPECT_EQ(writer.GetState(), OZAAnimationWriter::kInHeader);
    // Ends a header into which no image information was written, since the earlier attempt was
    // refused. Starting a stream is still allowed.
    ASSERT_EQ(writer.EndFileHeader(), 0);
    // A stream without image information takes no images.
    ASSERT_EQ(writer.BeginStream(), 0);
    EXPECT_EQ(writer.WriteImage(*picture.get(), 0), 1);
    EXPECT_EQ(writer.GetState(), OZAAnimationWriter::kInStream);
}

TEST_F(OZAAnimationWriterTest, CloseFinishesWhatIsOpen) {
    // Inside the header: the header is finished, no stream is written.
    ASSERT_EQ(writer.Open(&memory, OZAAnimationWriter::kImage), 0);
    ASSERT_EQ(writer.BeginFileHeader(1, 1, 0), 0);
    ASSERT_EQ(writer.WriteImageInfo(LosslessInfo(kUvoFormatRGB, 8, 8, 24, kOZAGammaCode)), 0);
    // Closes with the header still open and no EndFileHeader call.
    ASSERT_EQ(writer.Close(), 0);
    EXPECT_EQ(writer.GetState(), OZAAnimationWriter::kClosed);
    memory.Seek(0, kAxoSeekBegin);
    OZAFile header;
    // Opens for the header alone, because this file has no stream to descend into.
    EXPECT_EQ(header.Open(&memory, OZAFile::kOpenHeader), 0);
    EXPECT_EQ(header.imageInfo.width, 8u);

    // Inside the stream: the stream ends with a total time of 0.
    EMemoryFile file;
    ASSERT_EQ(file.Create(64), 0);
    OZAAnimationWriter w;
    Image picture(kUvoFormatRGB, 8, 8, 24);
    picture.Picture(7);
    ASSERT_EQ(w.Open(&file, OZAAnimationWriter::kAnimation), 0);
    ASSERT_EQ(w.BeginFileHeader(0, 1, 0), 0);
    ASSERT_EQ(w.WriteImageInfo(LosslessInfo(kUvoFormatRGB, 8, 8, 24, kOZAGammaCode)), 0);
    ASSERT_EQ(w.EndFileHeader(), 0);
    ASSERT_EQ(w.BeginStream(), 0);
    ASSERT_EQ(w.WriteImage(*picture.get(), 0), 0);
    // The same picture again: its difference is zero throughout, so it is written as a difference
    // frame.
    ASSERT_EQ(w.WriteImage(*picture.get(), 0), 0);
    // Close stands in for EndStream, so no total time is ever given, yet both frames have to be
    // counted.
    ASSERT_EQ(w.Close(), 0);
    ReadBack back(file);
    EXPECT_EQ(back.file.fileHeader.frameCount, 2u);
    EXPECT_EQ(back.file.fileHeader.totalTime, 0u);
    EXPECT_EQ(back.tags, (std::vector<std::string>{kOZATagImageFrame, kOZATagDifferenceFrame}));
    ASSERT_EQ(back.frames.size(), 2u);
    EXPECT_EQ(back.frames[1], picture.Bytes());
}

TEST_F(OZAAnimationWriterTest, FailuresGiveTheirMessages) {
    using plat::testing::Sjis;
    // A file that cannot be written.
    EMemoryFile readOnly;
    static const uint8_t nothing[1] = {0};
    // Attached to constant data of length 0, so the file header cannot be written and Open itself
    // fails.
    ASSERT_EQ(readOnly.Attach(static_cast<const void*>(nothing), 0), 0);
    AxoError e = writer.Open(&readOnly, OZAAnimationWriter::kImage);
    // An AxoError may carry a number or a text, so its kind is checked before the text is read.
    ASSERT_TRUE(AxoErrorIsText(e));
    EXPECT_EQ(std::string(AxoErrorText(e)), Sjis("ファイルヘッダの書き出しに失敗しました。"));
    EXPECT_EQ(writer.GetState(), OZAAnimationWriter::kClosed);

    // Image information the encoders refuse.
    ASSERT_EQ(writer.Open(&memory, OZAAnimationWriter::kImage), 0);
    ASSERT_EQ(writer.BeginFileHeader(1, 1, 0), 0);
    // The final 0 makes the information unusable for the encoder, but WriteImageInfo still accepts
    // it; the refusal comes in BeginStream, where the encoder is initialized.
    ASSERT_EQ(writer.WriteImageInfo(LosslessInfo(kUvoFormatRGB, 8, 8, 24, kOZAGammaCode, 0)), 0);
    ASSERT_EQ(writer.EndFileHeader(), 0);
    e = writer.BeginStream();
    ASSERT_TRUE(AxoErrorIsText(e));
    EXPECT_EQ(std::string(AxoErrorText(e)), Sjis("画像エンコーダの初期化に失敗しました"));
    // After the failure the writer is open but not inside a stream.
    EXPECT_EQ(writer.GetState(), OZAAnimationWriter::kOpened);
}

TEST_F(OZAAnimationWriterTest, EncodeParametersAreDerivedPerFrameKind) {
    const OZAVEEncodeParameters defaults;
    // These defaults matter below: lumaLow is never set on `p`, so the derived values start from
    // 0.5.
    EXPECT_EQ(defaults.lumaLow, 0.5f);
    EXPECT_EQ(defaults.largestStep, 288);
    OZAVEEncodeParameters p;
    p.lumaKept = 10;
    p.chromaKept = 40;
    p.largestSize = 1000;
    p.smallestSize = 300;
    p.differenceQuality = 0.8f;
    writer.SetImageEncodeParameters(p);
    const OZAVEEncodeParameters& s1 = writer.GetParameters(1);
    // The default 0.5 times the difference quality 0.8.
    EXPECT_FLOAT_EQ(s1.lumaLow, 0.4f);
    EXPECT_FLOAT_EQ(s1.chromaMiddle, 0.3f * 0.8f * 0.75f);
    EXPECT_FLOAT_EQ(s1.lumaHigh, 0.2f);
    // Works on the distance from 64: 64 - 10 is 54, a third of that is 18, which gives 46. For
    // chroma, 64 - 40 is 24, a third is 8, which gives 56.
    EXPECT_EQ(s1.lumaKept, 64 - 54 / 3);
    EXPECT_EQ(s1.chromaKept, 64 - 24 / 3);
    // Products of the float quality, truncated: 1000 * 0.8f * 0.65 lies just above 520.
    EXPECT_EQ(s1.largestSize, 520u);
    EXPECT_EQ(s1.smallestSize, 96u);
    const OZAVEEncodeParameters& s2 = writer.GetParameters(2);
    EXPECT_FLOAT_EQ(s2.lumaLow, 0.45f);
    // Halfway between the 46 of set 1 and 64, which is 55.
    EXPECT_EQ(s2.lumaKept, (46 + 64) / 2);
    EXPECT_EQ(s2.largestSize, 449u);  // 0.9f lies just below 0.9
    EXPECT_EQ(s2.smallestSize, 89u);
    // Set 0 keeps the values as they were given; deriving the other two must not alter it.
    EXPECT_EQ(writer.GetParameters(0).lumaKept, 10);
}

}  // namespace
