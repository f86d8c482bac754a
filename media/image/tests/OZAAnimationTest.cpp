/*
 * Writes animations, reads them back and checks the frames, both in sequence and after seeks. The
 * prefetch count picks the mode: 0 for the default queue, negative for a queue of that size
 * without a thread, positive for a thread that reads ahead. Lossless frames must match byte for
 * byte; lossy ones must match the writer's references exactly and the source closely. The sound
 * tests take a written animation apart, put sound records between its frames and compare the
 * output with the source samples. With a thread the order of calls matters: seeks work while it is
 * reading and return 1 once it has ended.
 */
#include "media/image/OZAAnimation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "media/image/OZAAnimationWriter.h"
#include "media/image/OZAVEDecoder.h"
#include "media/image/tests/ImageTestSupport.h"
#include "media/image/tests/LossyEncodeSupport.h"
#include "platform/Time.h"

namespace {

using namespace image_test;
using Bytes = std::vector<uint8_t>;
using Frames = std::vector<std::unique_ptr<Image>>;

// The pixel bytes of a picture, row by row, without padding.
Bytes Pixels(const UvoImageBuffer& image) {
    Bytes out;
    // Taking just the visible bytes lets images with different row strides be compared. A 24 by 16
    // picture at 32 bits gives 16 rows of 96 bytes.
    const uint32_t row = static_cast<uint32_t>(image.width) * image.bitsPerPixel / 8;
    for (int32_t y = 0; y < image.height; y++)
        out.insert(out.end(), image.Row(y), image.Row(y) + row);
    return out;
}

// Frames of one picture with a block that moves and changes; every fourth
// is noise, so a writer codes it as a key frame whatever the interval.
Frames LosslessFrames(uint32_t format, uint32_t bpp, uint32_t count) {
    Frames frames;
    // The block covers columns i to i + 3, so in a picture 24 wide `i` may go up to 20, which is
    // 21 frames. Its first channel is 9 * i, so neighbouring frames differ even where the
    // background is the same.
    for (uint32_t i = 0; i < count; i++) {
        frames.push_back(std::make_unique<Image>(format, 24, 16, bpp));
        frames.back()->Picture(1);
        if (i % 4 == 3) frames.back()->Noise(i);
        for (int32_t y = 2; y < 6; y++)
            for (int32_t x = 0; x < 4; x++)
                frames.back()->At(static_cast<int32_t>(i) + x, y)[0] = static_cast<uint8_t>(9 * i);
    }
    return frames;
}

struct Written {
    EMemoryFile memory;
    std::vector<Bytes> references;  // lossy: the writer's reference after each frame it coded
    // Runs parallel to `references`: entry n is the index of the frame whose decoded picture is
    // references[n].
    std::vector<int32_t> referenceFrame;
};

// Writes an animation; palettes (8 bits) go before the first frame and
// before frame 2.
void Write(Written& out, const OZAImageInfo& info, uint32_t interval, uint32_t distance,
           const Frames& frames, uint32_t totalTime = 1000) {
    ASSERT_EQ(out.memory.Create(256), 0);
    OZAAnimationWriter writer;
    ASSERT_EQ(writer.Open(&out.memory, OZAAnimationWriter::kAnimation), 0);
    ASSERT_EQ(writer.BeginFileHeader(interval, distance, 0), 0);
    ASSERT_EQ(writer.WriteImageInfo(info), 0);
    ASSERT_EQ(writer.EndFileHeader(), 0);
    ASSERT_EQ(writer.BeginStream(), 0);
    for (size_t i = 0; i < frames.size(); i++) {
        if (info.bitsPerPixel == 8 && (i == 0 || i == 2)) {
            std::vector<uint32_t> palette(256);
            // The multiplication binds tighter than the XOR, so this is a grey ramp with the frame
            // index mixed into the low bits. Entry 5 is 0x050505 before frame 0 and 0x050507
            // before frame 2, which lets a test tell which palette a buffer holds.
            for (uint32_t c = 0; c < 256; c++) palette[c] = c * 0x010101u ^ static_cast<uint32_t>(i);
            ASSERT_EQ(writer.WritePalette(palette.data(), 256), 0);
        }
        ASSERT_EQ(writer.WriteImage(*frames[i]->get(), 0), 0) << i;
        // While frames are deferred, frame i has not been coded yet and the writer's reference
        // belongs to an earlier one. With none deferred the reference can be recorded under index
        // i.
        if (writer.GetDeferredCount() == 0 && writer.GetReferenceFrame()) {
            out.references.push_back(Pixels(*writer.GetReferenceFrame()));
            out.referenceFrame.push_back(static_cast<int32_t>(i));
        }
    }
    ASSERT_EQ(writer.EndStream(totalTime), 0);
    ASSERT_EQ(writer.Close(), 0);
    // Rewound so that a reader opened on this memory starts at the first byte.
    out.memory.Seek(0, kAxoSeekBegin);
}

// Threaded readers run on the virtual clock: nothing in them waits on time.
class VirtualClock {
public:
    VirtualClock() { plat::UseVirtualClock(true, 1000); }
    ~VirtualClock() { plat::UseVirtualClock(false); }
};

// Sees every palette the reader applies through its buffers.
class Reader : public OZAAnimation {
public:
    // Keeps a pointer to each buffer the base class creates, without owning it. The pointers are
    // good for as long as the reader keeps its buffers.
    UvoImageBuffer* CreateImageBuffer(uint32_t format, int32_t width, int32_t height,
                                      uint32_t bpp) override {
        UvoImageBuffer* b = OZAAnimation::CreateImageBuffer(format, width, height, bpp);
        if (b) buffers.push_back(b);
        return b;
    }
    std::vector<UvoImageBuffer*> buffers;
};

struct LosslessCase {
    uint32_t format, bpp, interval;
    int32_t prefetch;
};

class LosslessAnimation : public testing::TestWithParam<LosslessCase> {};

TEST_P(LosslessAnimation, FramesReadSteppedAndSoughtEqualTheSource) {
    const LosslessCase c = GetParam();
    VirtualClock clock;
    // Threaded: long enough that the thread is still reading at the seeks.
    const uint32_t count = c.prefetch > 0 ? 16 : 9;
    const Frames frames = LosslessFrames(c.format, c.bpp, count);
    Written w;
    Write(w, LosslessInfo(c.format, 24, 16, c.bpp, kOZAArithmeticCode), c.interval, 1, frames);
    Reader reader;
    ASSERT_EQ(reader.Open(&w.memory, c.prefetch, 0), 0);
    EXPECT_EQ(reader.HasReadAheadThread(), c.prefetch > 0);
    // A count of 0 gives the default limit of 30 records; otherwise the size of the number is the
    // limit, so -5 and 5 both give 5.
    EXPECT_EQ(reader.GetQueueLimit(), c.prefetch == 0 ? 30u : static_cast<uint32_t>(std::abs(c.prefetch)));
    EXPECT_EQ(reader.GetAllFrameCount(), count);
    // The lossless reader works with two buffers, so a palette has to reach both, whichever one
    // the next frame is decoded into.
    EXPECT_EQ(reader.buffers.size(), 2u);
    if (c.prefetch > 0) {
        // While the thread reads, seeks reposition it; at the stream's end it
        // has ended, and a repositioning can no longer be served.
        for (uint32_t to : {4u, 1u, 6u, 2u}) {
            ASSERT_EQ(reader.SeekToFrame(to), 0) << to;
            ASSERT_EQ(reader.GetCurrentFrameIndex(), to);
            EXPECT_EQ(Pixels(*reader.GetCurrentFrameImage()), frames[to]->Bytes()) << to;
        }
        // Starts again from frame 0, which the loop below takes as its first frame.
        ASSERT_EQ(reader.RequestFrames(), 0);
    }
    for (uint32_t i = 0; i < count; i++) {
        ASSERT_EQ(reader.GetCurrentFrameIndex(), i);
        ASSERT_NE(reader.GetCurrentFrameImage(), nullptr);
        EXPECT_EQ(Pixels(*reader.GetCurrentFrameImage()), frames[i]->Bytes()) << i;
        // Also called on the last frame, where it still returns 0 and leaves that frame current.
        EXPECT_EQ(reader.MoveToNextFrame(0), 0);
    }
    EXPECT_EQ(reader.GetCurrentFrameIndex(), count - 1);  // the end shows the last frame
    if (c.prefetch > 0) {
        EXPECT_TRUE(reader.HasReadAheadEnded());
        EXPECT_EQ(reader.RequestFrames(), 1);
        EXPECT_EQ(reader.SeekToFrame(0), 1);
        return;
    }

    // Every frame from every other, forwards and backwards.
    for (uint32_t from : {0u, 4u, 8u})
        for (uint32_t to = 0; to < count; to++) {
            ASSERT_EQ(reader.SeekToFrame(from), 0);
            ASSERT_EQ(reader.SeekToFrame(to), 0);
            ASSERT_EQ(reader.GetCurrentFrameIndex(), to) << from << " -> " << to;
            EXPECT_EQ(Pixels(*reader.GetCurrentFrameImage()), frames[to]->Bytes()) << from << " -> " << to;
        }
    // A target past the end is cut to the last frame: 14 becomes 8.
    ASSERT_EQ(reader.SeekToFrame(count + 5), 0);
    EXPECT_EQ(reader.GetCurrentFrameIndex(), count - 1);
    EXPECT_EQ(Pixels(*reader.GetCurrentFrameImage()), frames[count - 1]->Bytes());
    // Skipping lands on the frame after the skipped ones.
    ASSERT_EQ(reader.RequestFrames(), 0);
    // From frame 0, skipping 2 passes over frames 1 and 2 and shows frame 3. For 8 bits that also
    // crosses the palette before frame 2, which must be applied although the frames around it are
    // skipped.
    ASSERT_EQ(reader.MoveToNextFrame(2), 0);
    EXPECT_EQ(reader.GetCurrentFrameIndex(), 3u);
    EXPECT_EQ(Pixels(*reader.GetCurrentFrameImage()), frames[3]->Bytes());
    if (c.bpp == 8)
        for (UvoImageBuffer* b : reader.buffers) {
            ASSERT_NE(b->palette, nullptr);
            EXPECT_EQ(b->palette[5], 5 * 0x010101u ^ 2u);  // the palette before frame 2
        }
}

// Covers the three reading modes with several key frame intervals, and the 8-bit format both with
// a thread and without, since palettes take their place in the queue among the frames.
INSTANTIATE_TEST_SUITE_P(
    Cases, LosslessAnimation,
    testing::Values(LosslessCase{kUvoFormatRGBA, 32, 0, 0}, LosslessCase{kUvoFormatRGBA, 32, 1, -5},
                    LosslessCase{kUvoFormatRGBA, 32, 3, -2}, LosslessCase{kUvoFormatRGBA, 32, 3, 0},
                    LosslessCase{kUvoFormatGrey | kUvoFormatPalette, 8, 2, -3},
                    // Read ahead on a thread.
                    LosslessCase{kUvoFormatRGBA, 32, 3, 5}, LosslessCase{kUvoFormatRGBA, 32, 0, 2},
                    LosslessCase{kUvoFormatGrey | kUvoFormatPalette, 8, 2, 5}));

TEST(OZAAnimationTest, APaletteFirstReachesEveryBufferBeforeFrameZero) {
    const Frames frames = LosslessFrames(kUvoFormatGrey | kUvoFormatPalette, 8, 3);
    Written w;
    Write(w, LosslessInfo(kUvoFormatGrey | kUvoFormatPalette, 24, 16, 8, kOZAHuffmanCode), 0, 1,
          frames);
    Reader reader;
    ASSERT_EQ(reader.Open(&w.memory, -1, 0), 0);
    // Frame 0 leaves the ramp unchanged, so entry 7 is 0x070707. If the palette before frame 2 had
    // been applied too early, it would read 0x070705.
    for (UvoImageBuffer* b : reader.buffers) EXPECT_EQ(b->palette[7], 7 * 0x010101u);
    EXPECT_EQ(Pixels(*reader.GetCurrentFrameImage()), frames[0]->Bytes());
}

// Opens the same reader on two bad files, an empty one and one with a single changed byte, and
// expects a different error text for each, so that a caller can tell the two failures apart.
TEST(OZAAnimationTest, OpenFailures) {
    Reader reader;
    EMemoryFile empty;
    ASSERT_EQ(empty.Create(16), 0);
    const AxoError header = reader.Open(&empty, 0, 0);
    ASSERT_TRUE(AxoErrorIsText(header));
    EXPECT_EQ(reader.GetCurrentFrameImage(), nullptr);
    // Image information that the decoder refuses.
    OZAImageInfo info = LosslessInfo(kUvoFormatRGBA, 24, 16, 32, kOZAArithmeticCode);
    const Frames frames = LosslessFrames(kUvoFormatRGBA, 32, 2);
    Written w;
    Write(w, info, 1, 1, frames);
    Bytes bytes(w.memory.GetLength());
    w.memory.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
    OZAFile probe;
    w.memory.Seek(0, kAxoSeekBegin);
    // Shows that the file header can be read before the byte is changed, so the refusal below
    // comes from the change.
    ASSERT_EQ(probe.Open(&w.memory, OZAFile::kOpenHeader), 0);
    probe.Close();
    // The blocking degree sits at byte 52 of the image information body.
    const uint8_t tag[] = {'I', 'm', 'a', 'g', 'e', 'I', 'n', 'f'};
    auto at = std::search(bytes.begin(), bytes.end(), tag, tag + 8);
    ASSERT_NE(at, bytes.end());
    // The body starts 16 bytes after the start of the tag, eight of them the tag itself, so the
    // changed byte is 68 bytes on from the match.
    at[16 + 52] = 40;
    EMemoryFile bad;
    // `bad` is attached to the bytes of the vector, which is declared earlier and so outlives it.
    bad.Attach(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    const AxoError refused = reader.Open(&bad, 0, 0);
    ASSERT_TRUE(AxoErrorIsText(refused));
    EXPECT_NE(std::string(AxoErrorText(refused)), std::string(AxoErrorText(header)));
}

TEST(OZAAnimationTest, TimesFramesAndKeyFrames) {
    const Frames frames = LosslessFrames(kUvoFormatRGBA, 32, 10);
    Written w;
    Write(w, LosslessInfo(kUvoFormatRGBA, 24, 16, 32, kOZAHuffmanCode), 4, 1, frames, 999);
    OZAAnimation reader;
    ASSERT_EQ(reader.Open(&w.memory, -2, 0), 0);
    struct Row {
        uint32_t frame, time;
        uint32_t ms, toFrame;
    };
    // Each row holds two separate checks, both multiplying before they divide and rounding down.
    // Frame 3 is at 3 * 999 / 10 = 299 ms. 99 ms gives 990 / 999 = frame 0, while 100 ms gives
    // 1000 / 999 = frame 1. The result isn't limited to the ten frames: 5000 ms gives 50.
    for (const Row& r : {Row{0, 0, 0, 0}, Row{1, 99, 99, 0}, Row{3, 299, 100, 1}, Row{10, 999, 999, 10},
                         Row{7, 699, 5000, 50}}) {
        EXPECT_EQ(reader.FrameToTime(r.frame), r.time) << r.frame;
        EXPECT_EQ(reader.TimeToFrame(r.ms), r.toFrame) << r.ms;
    }
    // The answer follows the interval of 4, so frames 0, 4 and 8 count as key frames; the noise
    // frames 3 and 7 are expected not to.
    for (uint32_t f = 0; f < 10; f++) EXPECT_EQ(reader.IsKeyFrame(f), f % 4 == 0) << f;
    // Skips towards a later time: none for a time not ahead, else the frames
    // before the last key frame within reach among the queued records.
    EXPECT_EQ(reader.CountFramesToSkip(0), 0u);
    // 150 * 10 / 999 rounds down to 1.
    EXPECT_EQ(reader.CountFramesToSkip(150), 0u);  // frame 1, no key frame ahead
}

// Lossy streams, with bidirectional frames when the distance is above 1.
struct LossyCase {
    uint32_t interval, distance;
    int32_t prefetch;
};

class LossyAnimation : public testing::TestWithParam<LossyCase> {};

// Checks decoding in three grades. Reference frames must equal the writer's own copies bit for
// bit, since an error there would carry into the frames predicted from them. Other frames read in
// sequence must reach a PSNR of 28 against the source, and frames reached by a seek 24.
TEST_P(LossyAnimation, ReferencesEqualTheWritersAndFramesComeInDisplayOrder) {
    const LossyCase c = GetParam();
    VirtualClock clock;
    const OZAImageInfo info = LossyImageInfo(1, 48, 32, false, oza_lossy::kSampling444);
    Frames frames;
    const uint32_t count = c.prefetch > 0 ? 16 : 8;
    for (uint32_t i = 0; i < count; i++) {
        frames.push_back(std::make_unique<Image>(info.format, info.width, info.height, 32));
        // The texture moves by one pixel across and half a pixel down per frame, so motion between
        // frames includes half-pixel steps.
        Paint(*frames.back(), Scene::kTexture, 1, 1.0 * i, 0.5 * i);
    }
    Written w;
    Write(w, info, c.interval, c.distance, frames);
    Reader reader;
    ASSERT_EQ(reader.Open(&w.memory, c.prefetch, 0), 0);
    EXPECT_EQ(reader.buffers.size(), 5u);
    if (c.prefetch > 0) {
        for (uint32_t to : {5u, 1u, 4u, 2u}) {
            ASSERT_EQ(reader.SeekToFrame(to), 0) << to;
            ASSERT_EQ(reader.GetCurrentFrameIndex(), to);
            EXPECT_GE(LumaPsnr(*frames[to]->get(), *reader.GetCurrentFrameImage()), 24) << to;
        }
        ASSERT_EQ(reader.RequestFrames(), 0);
    }
    // Keeps the pictures of the pass in order, for comparison with what the later seeks give.
    std::vector<Bytes> sequential;
    size_t next = 0;
    for (uint32_t i = 0; i < count; i++) {
        ASSERT_EQ(reader.GetCurrentFrameIndex(), i);
        const UvoImageBuffer* image = reader.GetCurrentFrameImage();
        ASSERT_NE(image, nullptr);
        sequential.push_back(Pixels(*image));
        // `referenceFrame` is in rising order, so one index that moves on at each match is enough.
        // If a reference frame were missed, `next` would stop there and the check after the loop
        // would fail.
        if (next < w.referenceFrame.size() && w.referenceFrame[next] == static_cast<int32_t>(i)) {
            EXPECT_TRUE(Pixels(*image) == w.references[next]) << "reference frame " << i;
            next++;
        }
        EXPECT_GE(LumaPsnr(*frames[i]->get(), *image), 28) << i;
        reader.MoveToNextFrame(0);
    }
    EXPECT_EQ(next, w.referenceFrame.size());
    if (c.prefetch > 0) {
        EXPECT_TRUE(reader.HasReadAheadEnded());
        EXPECT_EQ(reader.SeekToFrame(0), 1);
        return;
    }
    // Seeking to a key frame gives the sequential picture.
    for (uint32_t to : {0u, 4u, 0u, 7u, 4u})
        if (reader.IsKeyFrame(to)) {
            ASSERT_EQ(reader.SeekToFrame(to), 0);
            EXPECT_EQ(reader.GetCurrentFrameIndex(), to);
            EXPECT_TRUE(Pixels(*reader.GetCurrentFrameImage()) == sequential[to]) << to;
        }
    ASSERT_EQ(reader.SeekToFrame(count + 3), 0);
    EXPECT_EQ(reader.GetCurrentFrameIndex(), count - 1);
    // Any frame is reached by a seek.
    for (uint32_t to = 0; to < count; to++) {
        ASSERT_EQ(reader.SeekToFrame(to), 0);
        EXPECT_EQ(reader.GetCurrentFrameIndex(), to);
        EXPECT_GE(LumaPsnr(*frames[to]->get(), *reader.GetCurrentFrameImage()), 24) << to;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LossyAnimation,
                         testing::Values(LossyCase{0, 1, 0}, LossyCase{1, 1, -3},
                                         LossyCase{4, 3, 0}, LossyCase{0, 3, -2},
                                         LossyCase{4, 3, -1},
                                         // Read ahead on a thread; a queue of 2 holds
                                         // only the two bidirectional records.
                                         LossyCase{4, 3, 2}, LossyCase{0, 3, 5},
                                         LossyCase{1, 1, 5}));

}  // namespace

// Animations with sound, built record by record: the frame records of a
// written animation with coded sound records between them.
#include "media/audio/testing/TUKTestSupport.h"

namespace {

// Takes every sound buffer it is given.
class SoundReader : public OZAAnimation {
public:
    // Stands in for opening a real device. `opened` is channels times bits, 16 for one 16-bit
    // channel; returning `accept` lets a test refuse the output.
    bool OpenSoundOutput(uint32_t channels, uint32_t, uint32_t bits) override {
        opened = channels * bits;
        return accept;
    }
    // The buffer belongs to whoever receives it here, so it is copied and then freed with the
    // reader's own function.
    void OutputSoundBuffer(void* buffer, uint32_t bytes) override {
        const uint8_t* b = static_cast<uint8_t*>(buffer);
        out.insert(out.end(), b, b + bytes);
        FreeSoundBuffer(buffer);
    }
    bool accept = true;
    uint32_t opened = 0;
    Bytes out;
};

// Builds the bytes of an animation with sound. At 8000 samples a second, ten frames over 1000 ms
// have 800 samples each, which is two sound records of 400, or 20 records in all. `pcm` and
// `frames` keep the source for comparison.
struct SoundAnimation {
    static constexpr uint32_t kFrames = 10, kRate = 8000, kTime = 1000, kPerRecord = 400;
    Bytes file;
    Bytes pcm;
    Frames frames;

    // `soundInfo` null: no sound information; `broken`: that sound record's
    // data is cut to one byte.
    explicit SoundAnimation(const OZASoundInfo* soundInfo, int broken = -1) {
        frames = LosslessFrames(kUvoFormatRGBA, 32, kFrames);
        const OZAImageInfo image = LosslessInfo(kUvoFormatRGBA, 24, 16, 32, kOZAHuffmanCode);
        Written w;
        Write(w, image, 4, 1, frames, kTime);
        OZAFile read;
        EXPECT_EQ(read.Open(&w.memory, OZAFile::kOpenStream), 0);
        std::vector<std::pair<std::string, Bytes>> records;
        // Copies the records of the stream with their tags, in order. The tag has a fixed width of
        // 8 characters, so its length is given.
        while (read.DescendRecord(nullptr) == 0) {
            Bytes body(read.GetLength());
            if (!body.empty()) read.Read(body.data(), static_cast<uint32_t>(body.size()));
            records.emplace_back(std::string(reinterpret_cast<const char*>(read.GetRecordTag()), 8),
                                 body);
            read.AscendRecord();
        }
        // 8000 samples that run from -1000 to 999 in steps of 37 modulo 2000. The pattern repeats
        // after 2000 samples, so a gap or a repeat of one 400-sample record shows up in a
        // comparison.
        std::vector<int16_t> samples(kRate * kTime / 1000);
        for (size_t i = 0; i < samples.size(); i++)
            samples[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
        pcm = tuk_test::PcmBytes(samples);
        OZASoundInfo info = soundInfo ? *soundInfo : tuk_test::LosslessInfo(1, 16);
        info.samplesPerSecond = kRate;
        info.totalSamples = static_cast<uint32_t>(samples.size());
        std::vector<tuk_test::Record> sound;
        // The samples are coded with good settings whatever `soundInfo` says. An info block meant
        // to be refused thus differs in the header alone, not in the sound records.
        if (soundInfo) {
            sound = tuk_test::EncodeRecords(tuk_test::LosslessInfo(1, 16), pcm.data(),
                                            static_cast<uint32_t>(samples.size()), kPerRecord, 2);
            if (broken >= 0) sound[broken].data.resize(1);
        }
        EMemoryFile memory;
        EXPECT_EQ(memory.Create(4096), 0);
        WOXFile wox;
        WOXFileHeader header;
        WOXFile::InitHeader(&header, kWOXArtworkFile, nullptr);
        EXPECT_EQ(wox.Open(&memory, &header), 0);
        // Writes one whole record. Going down and coming up again must pair off, or the next
        // record would end up inside this one.
        auto record = [&](const char* tag, const void* data, size_t bytes) {
            EXPECT_EQ(wox.DescendRecord(tag), 0);
            if (bytes) wox.Write(data, static_cast<uint32_t>(bytes));
            wox.AscendRecord();
        };
        wox.DescendRecord(kOZATagHeader);
        OZAFileHeader fh = {kOZARecordVersion, OZAFileHeader::kImageInfo, 4, kFrames, kTime};
        // One buffer serves all three header records, so the image information must be the largest
        // of them.
        uint8_t raw[OZAImageInfo::kSize];
        fh.Store(raw);
        record(kOZATagFileHeader, raw, OZAFileHeader::kSize);
        image.Store(raw);
        record(kOZATagImageInfo, raw, OZAImageInfo::kSize);
        if (soundInfo) {
            info.Store(raw);
            record(kOZATagSoundInfo, raw, OZASoundInfo::kSize);
        }
        wox.AscendRecord();
        wox.DescendRecord(kOZATagStream);
        size_t next = 0;
        for (const auto& [tag, body] : records) {
            // Puts two sound records before each picture record, so a frame's sound comes ahead of
            // its picture. `next` runs on across the loops, and whatever is left over is written
            // after the last picture.
            for (int k = 0; k < 2 && next < sound.size(); k++, next++) {
                const Bytes b = sound[next].Body();
                record(kOZATagSoundStream, b.data(), b.size());
            }
            record(tag.c_str(), body.data(), body.size());
        }
        for (; next < sound.size(); next++) {
            const Bytes b = sound[next].Body();
            record(kOZATagSoundStream, b.data(), b.size());
        }
        wox.AscendRecord();
        wox.Close();
        file.resize(memory.GetLength());
        memory.Seek(0, kAxoSeekBegin);
        memory.Read(file.data(), static_cast<uint32_t>(file.size()));
    }
};

// Output must equal the source from the start frame's first sample to the end. Comparing all the
// bytes catches a wrong starting point as well as a gap or a repeat.
TEST(OZAAnimationSound, PlayAfterASeekStartsAtTheFramesSampleAndRunsWithoutGaps) {
    const OZASoundInfo info = tuk_test::LosslessInfo(1, 16);
    SoundAnimation a(&info);
    VirtualClock clock;
    for (int32_t prefetch : {0, -3, 4})
        for (uint32_t start : {0u, 3u, 6u, 2u, 9u}) {
            // A thread reading ahead by 4 has ended past frame 5.
            if (prefetch > 0 && start > 5) continue;
            SCOPED_TRACE(testing::Message() << "prefetch " << prefetch << " frame " << start);
            EMemoryFile file;
            file.Attach(static_cast<const void*>(a.file.data()), static_cast<uint32_t>(a.file.size()));
            SoundReader reader;
            ASSERT_EQ(reader.Open(&file, prefetch, 0), 0);
            EXPECT_TRUE(reader.IsSoundAvailable());
            EXPECT_EQ(reader.opened, 16u);
            // Go past the frame first so that the seek goes back, then play.
            if (prefetch <= 0) {
                ASSERT_EQ(reader.SeekToFrame(SoundAnimation::kFrames - 1), 0);
            }
            ASSERT_EQ(reader.SeekToFrame(start), 0);
            ASSERT_EQ(reader.GetCurrentFrameIndex(), start);
            EXPECT_EQ(Pixels(*reader.GetCurrentFrameImage()), a.frames[start]->Bytes());
            // Drops anything output during the seeks, so that `out` holds just what came after
            // Play.
            reader.out.clear();
            reader.Play();
            EXPECT_TRUE(reader.IsPlaying());
            for (uint32_t i = start; i + 1 < SoundAnimation::kFrames; i++) reader.MoveToNextFrame(0);
            reader.MoveToNextFrame(0);  // the end of the stream reads the last records
            // Two bytes a sample: frame 3 starts at 300 ms, which is sample 2400 and byte 4800,
            // leaving 11200 of the 16000 bytes to be heard.
            const size_t first = uint64_t{reader.FrameToTime(start)} * SoundAnimation::kRate / 1000 * 2;
            EXPECT_TRUE(reader.out == Bytes(a.pcm.begin() + first, a.pcm.end()))
                << reader.out.size() << " bytes, " << a.pcm.size() - first << " expected";
        }
}

TEST(OZAAnimationSound, ARecordThatFailsToDecodeIsDropped) {
    const OZASoundInfo info = tuk_test::LosslessInfo(1, 16);
    SoundAnimation a(&info, 5);
    EMemoryFile file;
    file.Attach(static_cast<const void*>(a.file.data()), static_cast<uint32_t>(a.file.size()));
    SoundReader reader;
    ASSERT_EQ(reader.Open(&file, -1, 0), 0);
    reader.Play();
    for (uint32_t i = 0; i < SoundAnimation::kFrames; i++) reader.MoveToNextFrame(0);
    // Record 5 starts record pair 2; record 4 is a seek point, so 5 decodes
    // nothing and 6 is the next seek point.
    const size_t bytes = SoundAnimation::kPerRecord * 2;
    // A record is 800 bytes, so the output is bytes 0 to 3999 followed directly by 4800 onwards,
    // 15200 in all. Nothing fills the gap; the later sound moves up.
    Bytes expected(a.pcm.begin(), a.pcm.begin() + 5 * bytes);
    expected.insert(expected.end(), a.pcm.begin() + 6 * bytes, a.pcm.end());
    EXPECT_TRUE(reader.out == expected) << reader.out.size() << " bytes, " << expected.size() << " expected";
}

// Three reasons for silence: no sound information, a transformation the decoder refuses, and an
// output that won't open. In each case Open still succeeds, Play has no effect, and the pictures
// must come out unharmed.
TEST(OZAAnimationSound, SilentWithoutSoundInformationRefusedSoundOrNoOutput) {
    OZASoundInfo refused = tuk_test::LosslessInfo(1, 16);
    refused.transformation = 0x7777;
    const OZASoundInfo good = tuk_test::LosslessInfo(1, 16);
    struct Case {
        const OZASoundInfo* info;
        bool accept;
    };
    for (const Case& c : {Case{nullptr, true}, Case{&refused, true}, Case{&good, false}}) {
        SoundAnimation a(c.info);
        EMemoryFile file;
        file.Attach(static_cast<const void*>(a.file.data()), static_cast<uint32_t>(a.file.size()));
        SoundReader reader;
        reader.accept = c.accept;
        ASSERT_EQ(reader.Open(&file, 0, 0), 0);
        EXPECT_FALSE(reader.IsSoundAvailable());
        reader.Play();
        EXPECT_FALSE(reader.IsPlaying());
        for (uint32_t i = 0; i < SoundAnimation::kFrames; i++) {
            EXPECT_EQ(Pixels(*reader.GetCurrentFrameImage()), a.frames[i]->Bytes()) << i;
            reader.MoveToNextFrame(0);
        }
        EXPECT_TRUE(reader.out.empty());
    }
}

}  // namespace
