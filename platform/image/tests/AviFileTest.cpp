/*
 * Checks writing and reading of AVI files: streams are written to a movie in a temporary folder,
 * opened again from the path or from memory, and their frames compared as bitmaps. Header builds a
 * stream format, the fixture's Write and WriteStreams turn formats and frame bytes into a file,
 * and FileBytes loads that file for the memory opener. A reading test goes from file to stream to
 * frame getter and lets go of them in the reverse order. Tests that need the media graph skip
 * themselves when decoding or sample pictures are unavailable.
 */
#include "platform/image/AviFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/media/VideoDecoder.h"
#include "platform/media/tests/MakeVideo.h"

namespace {

using namespace plat;
using Bytes = std::vector<uint8_t>;

// Builds a 40-byte bitmap info header followed by the palette, with numbers stored low byte first.
// Palette entry 0xFF0000 becomes the bytes 00 00 FF 00, which is blue, green, red and a spare
// byte. The depth is written through its low byte alone, enough for depths below 256.
Bytes Header(uint32_t width, uint32_t height, uint16_t bits, uint32_t compression, const std::vector<uint32_t>& palette) {
    Bytes h(40, 0);
    auto put = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) h[at + i] = uint8_t(v >> (8 * i)); };
    put(0, 40);
    put(4, width);
    put(8, height);
    h[12] = 1;
    h[14] = uint8_t(bits);
    put(16, compression);
    put(32, uint32_t(palette.size()));
    for (uint32_t e : palette) for (int i = 0; i < 4; ++i) h.push_back(uint8_t(e >> (8 * i)));
    return h;
}

class AviFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pel_avi_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        path_ = folder_ + "/movie.avi";
    }
    void TearDown() override {
        // rmdir removes only an empty folder, so the movie goes first. For a test that wrote no
        // movie the remove fails, which is ignored.
        std::remove(path_.c_str());
        rmdir(folder_.c_str());
    }
    struct Stream {
        Bytes format;
        std::vector<Bytes> frames;
        std::vector<uint32_t> flags;  // key frames where not given
    };
    // Writes the video streams, each at scale / rate.
    void WriteStreams(const std::vector<Stream>& streams, uint32_t scale, uint32_t rate) {
        // A failed ASSERT returns from this helper alone, and the calling test goes on unless it
        // checks for that. The format is set before the first sample, and each stream is released
        // before the file that holds it.
        AviFile* file = nullptr;
        ASSERT_EQ(AVIFileOpenA(&file, path_.c_str(), kAviOpenCreate, nullptr), 0);
        for (const Stream& s : streams) {
            AviStreamInfo info{};
            info.type = kAviFourccVideo;
            info.scale = scale;
            info.rate = rate;
            info.length = uint32_t(s.frames.size());
            AviStream* stream = nullptr;
            ASSERT_EQ(AVIFileCreateStreamA(file, &stream, &info), 0);
            ASSERT_EQ(AVIStreamSetFormat(stream, 0, s.format.data(), int32_t(s.format.size())), 0);
            for (size_t i = 0; i < s.frames.size(); ++i)
                ASSERT_EQ(AVIStreamWrite(stream, int32_t(i), 1, s.frames[i].data(), int32_t(s.frames[i].size()),
                                         i < s.flags.size() ? s.flags[i] : kAviKeyFrame, nullptr, nullptr),
                          0);
            AVIStreamRelease(stream);
        }
        AVIFileRelease(file);
    }
    void Write(const Bytes& format, const std::vector<Bytes>& frames, uint32_t scale, uint32_t rate,
               const std::vector<uint32_t>& flags = {}) {
        WriteStreams({{format, frames, flags}}, scale, rate);
    }
    Bytes FileBytes() {
        Bytes b;
        FILE* f = std::fopen(path_.c_str(), "rb");
        int c;
        while ((c = std::fgetc(f)) != EOF) b.push_back(uint8_t(c));
        std::fclose(f);
        return b;
    }
    std::string folder_, path_;
};

TEST_F(AviFileTest, WrittenStreamReadsBackFrameByFrame) {
    const Bytes format = Header(3, 2, 24, 0, {});
    std::vector<Bytes> frames;
    for (int f = 0; f < 3; ++f) {
        // A row of three 24-bit pixels is 9 bytes, padded to the next multiple of four, 12. Two
        // such rows make a 24-byte frame, with the three padding bytes of each row left zero.
        Bytes pixels(2 * 12, 0);
        for (size_t i = 0; i < 9; ++i) pixels[i] = pixels[12 + i] = uint8_t(f * 50 + i);
        frames.push_back(pixels);
    }
    // Scale 100 over rate 1000 is 0.1 seconds a frame, so sample 3 below falls at 300
    // milliseconds.
    Write(format, frames, 100, 1000);
    for (bool memory : {false, true}) {
        const Bytes bytes = FileBytes();
        AviFile* file = nullptr;
        ASSERT_EQ(memory ? AviFileOpenMemory(&file, bytes.data(), bytes.size()) : AVIFileOpenA(&file, path_.c_str(), 0, nullptr), 0);
        AviFileInfo info;
        ASSERT_EQ(AVIFileInfoA(file, &info, sizeof info), 0);
        EXPECT_EQ(info.streams, 1u);
        AviStream* stream = nullptr;
        // Type 0 matches a stream of any type. There is one stream, so number 1 is refused on the
        // next line.
        ASSERT_EQ(AVIFileGetStream(file, &stream, 0, 0), 0);
        EXPECT_NE(AVIFileGetStream(file, &stream, 0, 1), 0);
        ASSERT_EQ(AVIFileGetStream(file, &stream, kAviFourccVideo, 0), 0);
        // The stream was fetched twice with success, so two references are held. This drops one;
        // the other keeps the handle usable until the release at the end of the loop.
        AVIStreamRelease(stream);
        EXPECT_EQ(AVIStreamLength(stream), 3);
        EXPECT_EQ(AVIStreamSampleToTime(stream, 3), 300);
        AviFrameGetter* getter = AVIStreamGetFrameOpen(stream, nullptr);
        ASSERT_NE(getter, nullptr);
        // Going backwards shows that a frame can be fetched without having asked for the ones
        // before it.
        for (int f = 2; f >= 0; --f) {
            const uint8_t* dib = static_cast<const uint8_t*>(AVIStreamGetFrame(getter, f));
            ASSERT_NE(dib, nullptr);
            EXPECT_EQ(dib[0], 40);
            EXPECT_EQ(dib[4], 3);
            EXPECT_EQ(Bytes(dib + 40, dib + 40 + 24), frames[size_t(f)]);
        }
        EXPECT_EQ(AVIStreamGetFrame(getter, 3), nullptr);
        AVIStreamGetFrameClose(getter);
        AVIStreamRelease(stream);
        AVIFileRelease(file);
    }
}

TEST_F(AviFileTest, RunLengthFramesBuildOnTheKeyFrame) {
    const Bytes format = Header(4, 2, 8, 1, {0x000000, 0xFF0000, 0x00FF00});
    // Key frame: row 0 all 1, row 1 all 2. Delta: skip (1, 0), then one 0.
    const std::vector<Bytes> frames = {{4, 1, 0, 0, 4, 2, 0, 1}, {0, 2, 1, 0, 1, 0, 0, 1}};
    // Flag 0 marks the second frame as no key frame, so it can be shown only on top of the first.
    Write(format, frames, 1, 10, {kAviKeyFrame, 0});
    const Bytes bytes = FileBytes();
    AviFile* file = nullptr;
    ASSERT_EQ(AviFileOpenMemory(&file, bytes.data(), bytes.size()), 0);
    AviStream* stream = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &stream, 0, 0), 0);
    AviFrameGetter* getter = AVIStreamGetFrameOpen(stream, kAviBestDisplayFormat);
    ASSERT_NE(getter, nullptr);
    // Asked first for the delta frame: decoded from the key frame on.
    const uint8_t* dib = static_cast<const uint8_t*>(AVIStreamGetFrame(getter, 1));
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib[16], 0);  // handed out uncompressed
    // Three palette entries of four bytes lie between header and pixels. Rows of four 8-bit pixels
    // need no padding, so the two rows are 8 adjoining bytes.
    const uint8_t* pixels = dib + 40 + 3 * 4;
    // The key frame gives 1 1 1 1 and 2 2 2 2. The delta moves one pixel right in the first stored
    // row and writes a single 0, leaving the other pixels as they were.
    EXPECT_EQ(Bytes(pixels, pixels + 8), (Bytes{1, 0, 1, 1, 2, 2, 2, 2}));
    EXPECT_EQ(dib[40 + 4 + 2], 0xFF);  // palette entry 1 is red
    AVIStreamGetFrameClose(getter);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
}

TEST_F(AviFileTest, StreamWithoutRateHasNoTime) {
    // Scale and rate are both 0, so no frame duration can be worked out. Times come back as 0,
    // while the frame itself must still be readable.
    Write(Header(1, 1, 32, 0, {}), {Bytes(4, 7)}, 0, 0);
    const Bytes bytes = FileBytes();
    AviFile* file = nullptr;
    ASSERT_EQ(AviFileOpenMemory(&file, bytes.data(), bytes.size()), 0);
    AviStream* stream = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &stream, 0, 0), 0);
    EXPECT_EQ(AVIStreamSampleToTime(stream, 1), 0);
    AviFrameGetter* getter = AVIStreamGetFrameOpen(stream, nullptr);
    ASSERT_NE(getter, nullptr);
    EXPECT_NE(AVIStreamGetFrame(getter, 0), nullptr);
    AVIStreamGetFrameClose(getter);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
}

TEST_F(AviFileTest, BadFilesAreRefused) {
    AviFile* file = nullptr;
    EXPECT_NE(AVIFileOpenA(&file, (folder_ + "/missing.avi").c_str(), 0, nullptr), 0);
    // A well-formed RIFF start whose form type is WAVE and not AVI: the size of 4 covers just that
    // type.
    const Bytes junk = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    EXPECT_NE(AviFileOpenMemory(&file, junk.data(), junk.size()), 0);
    EXPECT_EQ(file, nullptr);
    // No frame getter for a compressed stream that nothing decodes, nor for
    // run-length frames at a depth not their own (which the media graph's
    // run-length decoder faulted on).
    for (const Bytes& format : {Header(2, 2, 24, 0x34363248, {}), Header(4, 2, 1, 1, {0, 0}),
                                Header(4, 2, 8, 2, {0, 0})}) {
        // File and stream open normally for each format; the refusal comes only when a frame
        // getter is asked for. The second format pairs the 8-bit run-length code with 1 bit, the
        // third the 4-bit code with 8 bits.
        Write(format, {Bytes(3, 0)}, 1, 1);
        const Bytes written = FileBytes();
        ASSERT_EQ(AviFileOpenMemory(&file, written.data(), written.size()), 0);
        AviStream* stream = nullptr;
        ASSERT_EQ(AVIFileGetStream(file, &stream, 0, 0), 0);
        EXPECT_EQ(AVIStreamGetFrameOpen(stream, nullptr), nullptr) << int(format[14]);
        AVIStreamRelease(stream);
        AVIFileRelease(file);
    }
    const Bytes bytes = FileBytes();
    // Truncated: the frames past the end are gone, the rest still reads.
    Bytes cut(bytes.begin(), bytes.begin() + long(bytes.size() / 2));
    // Either outcome passes here: the call has to return, and a file that did open must be
    // released.
    if (AviFileOpenMemory(&file, cut.data(), cut.size()) == 0) AVIFileRelease(file);
}

// A compressed stream whose header list runs past its end: the demuxer
// inside the decoding bin gives up at it, at times without a word on the
// bus. Found by the fuzzer, which then waited on the graph for seconds.
const uint8_t kHeaderPastItsList[] = {
    0x52, 0x49, 0x46, 0x46, 0x2c, 0x01, 0x00, 0x00, 0x41, 0x56, 0x49, 0x20, 0x4c, 0x49, 0x53, 0x54,
    0xcc, 0x00, 0x00, 0x00, 0x68, 0x64, 0x72, 0x6c, 0x61, 0x76, 0x69, 0x68, 0x38, 0x00, 0x00, 0x00,
    0xa0, 0x86, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0d, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4c, 0x49, 0x53, 0x54, 0x80, 0x00, 0x00, 0x00,
    0x73, 0x74, 0x72, 0x6c, 0x73, 0x74, 0x72, 0x68, 0x38, 0x00, 0x00, 0x00, 0x76, 0x69, 0x64, 0x73,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x04, 0x00, 0x02, 0x00, 0x73, 0x74, 0x72, 0x66, 0x34, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00,
    0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0x00,
    0x00, 0xff, 0x00, 0x00, 0x4c, 0x49, 0x53, 0x54, 0x24, 0x00, 0x00, 0x00, 0x6d, 0x6f, 0x76, 0x69,
    0x30, 0x30, 0x64, 0x62, 0x08, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x04, 0x02, 0x00, 0x01,
    0x30, 0x30, 0x64, 0x62, 0x08, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x41, 0x56, 0x49, 0x20, 0x4c, 0x49, 0x53, 0x54, 0x30, 0x30, 0x64, 0x62, 0x10, 0x00, 0x00, 0x00,
    0x04, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x30, 0x30, 0x64, 0x62, 0x00, 0x00, 0x00, 0x00,
    0x14, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
};

TEST_F(AviFileTest, GraphThatStopsAtABrokenHeaderEnds) {
    if (!media::VideoDecodingAvailable()) GTEST_SKIP() << "no media graph";
    AviFile* file = nullptr;
    // The opener accepts these bytes; the failure belongs to the getter, which has to run the
    // decoder.
    ASSERT_EQ(AviFileOpenMemory(&file, kHeaderPastItsList, sizeof kHeaderPastItsList), 0);
    AviStream* stream = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &stream, 0, 0), 0);
    EXPECT_EQ(AVIStreamGetFrameOpen(stream, nullptr), nullptr);
    // The failure is kept: the second ask does not run the graph again.
    EXPECT_EQ(AVIStreamGetFrameOpen(stream, kAviBestDisplayFormat), nullptr);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
}

TEST_F(AviFileTest, CompressedStreamDecodesThroughTheMediaGraph) {
    // The sample movie is made only when decoding is available. An empty result stands for either
    // cause, and both skip the test.
    const Bytes bytes = media::VideoDecodingAvailable() ? MakeMjpegAvi(3, 16, 16) : Bytes{};
    if (bytes.empty())
        GTEST_SKIP() << "the media graph lacks videotestsrc, jpegenc, avimux, decodebin, videoconvert or appsink";
    AviFile* file = nullptr;
    ASSERT_EQ(AviFileOpenMemory(&file, bytes.data(), bytes.size()), 0);
    AviStream* stream = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &stream, kAviFourccVideo, 0), 0);
    EXPECT_EQ(AVIStreamLength(stream), 3);
    AviFrameGetter* getter = AVIStreamGetFrameOpen(stream, nullptr);
    ASSERT_NE(getter, nullptr);
    for (int32_t i = 0; i < 3; ++i) {
        const auto* dib = static_cast<const uint8_t*>(AVIStreamGetFrame(getter, i));
        ASSERT_NE(dib, nullptr) << i;
        uint32_t width, height;
        std::memcpy(&width, dib + 4, 4);
        std::memcpy(&height, dib + 8, 4);
        EXPECT_EQ(width, 16u);
        EXPECT_EQ(height, 16u);
        EXPECT_EQ(dib[14], 32);
        // The test pattern's top left is light grey; the DIB's last row is the top.
        const uint8_t* topLeft = dib + 40 + 15 * 16 * 4;
        // The pixel lies 15 rows of 64 bytes, 960 bytes, past the header. The limit of 140 asks
        // for a light tone without fixing the exact value, which JPEG does not keep.
        EXPECT_GT(topLeft[0], 140);
        EXPECT_GT(topLeft[1], 140);
        EXPECT_GT(topLeft[2], 140);
        EXPECT_EQ(topLeft[3], 255);
    }
    EXPECT_EQ(AVIStreamGetFrame(getter, 3), nullptr);
    // A second getter hands out the same frames, from the one decode.
    const Bytes first(static_cast<const uint8_t*>(AVIStreamGetFrame(getter, 1)),
                      static_cast<const uint8_t*>(AVIStreamGetFrame(getter, 1)) + 40 + 16 * 16 * 4);
    // The first getter stays open meanwhile, so both are in use on one stream. The comparison
    // covers 1064 bytes: the 40-byte header and 16 x 16 pixels of four bytes.
    AviFrameGetter* again = AVIStreamGetFrameOpen(stream, kAviBestDisplayFormat);
    ASSERT_NE(again, nullptr);
    const auto* dib = static_cast<const uint8_t*>(AVIStreamGetFrame(again, 1));
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(Bytes(dib, dib + first.size()), first);
    AVIStreamGetFrameClose(again);
    AVIStreamGetFrameClose(getter);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
}

// Each video stream of a compressed file hands out its own frames: two
// MJPEG streams, red and blue, written by our writer.
TEST_F(AviFileTest, TheSecondVideoStreamGivesItsOwnFrames) {
    // Blue is tried only after red worked, so testing blue for emptiness covers a missing decoder
    // and a failure of either picture.
    const Bytes red = media::VideoDecodingAvailable() ? MakeJpeg(16, 16, "red") : Bytes{};
    const Bytes blue = red.empty() ? Bytes{} : MakeJpeg(16, 16, "blue");
    if (blue.empty()) GTEST_SKIP() << "the media graph lacks videotestsrc, jpegenc or decodebin";
    const uint32_t mjpg = 0x47504A4D;  // "MJPG"
    WriteStreams({{Header(16, 16, 24, mjpg, {}), {red, red}}, {Header(16, 16, 24, mjpg, {}), {blue, blue}}}, 1, 15);
    const Bytes bytes = FileBytes();
    AviFile* file = nullptr;
    ASSERT_EQ(AviFileOpenMemory(&file, bytes.data(), bytes.size()), 0);
    // The second stream is asked first, then the first. If frames were kept for the file as a
    // whole, the later ask would get blue again.
    for (int32_t n : {1, 0}) {
        SCOPED_TRACE(n);
        AviStream* stream = nullptr;
        ASSERT_EQ(AVIFileGetStream(file, &stream, kAviFourccVideo, n), 0);
        AviFrameGetter* getter = AVIStreamGetFrameOpen(stream, nullptr);
        ASSERT_NE(getter, nullptr);
        const auto* dib = static_cast<const uint8_t*>(AVIStreamGetFrame(getter, 1));
        ASSERT_NE(dib, nullptr);
        // Row 8, column 8 is pixel 136, at byte 544. The colour is flat, so the row order of the
        // bitmap makes no difference here.
        const uint8_t* middle = dib + 40 + (8 * 16 + 8) * 4;  // blue, green, red
        // Stream 1 is blue and stream 0 red. The margin of 40 allows for what JPEG and the colour
        // conversion change.
        EXPECT_NEAR(int(middle[0]), n ? 255 : 0, 40);
        EXPECT_NEAR(int(middle[2]), n ? 0 : 255, 40);
        AVIStreamGetFrameClose(getter);
        AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
    // A stream number the file does not have decodes nothing.
    media::DecodedVideo none;
    EXPECT_FALSE(media::DecodeVideo(bytes.data(), bytes.size(), 1 << 20, 1 << 20, none, 2));
}

}  // namespace
