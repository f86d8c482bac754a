/*
 * Decodes a small AVI generated on the spot and checks picture size, frame count, colour, the two
 * limits and the refusal of bad data. Tests start from the same fixture and are skipped, not
 * failed, where the media graph lacks the elements to build or decode it.
 */
#include "platform/media/VideoDecoder.h"

#include <gtest/gtest.h>

#include "platform/media/tests/MakeVideo.h"

namespace {

using plat::media::DecodedVideo;
using plat::media::DecodeVideo;

std::vector<uint8_t> Fixture() {
    if (!plat::media::VideoDecodingAvailable()) return {};
    return MakeMjpegAvi(3, 16, 16);
}

// A macro rather than a function because GTEST_SKIP returns from the function it stands in, which
// has to be the test body itself.
#define NEED_FIXTURE(bytes)                                                                        \
    if ((bytes).empty()) GTEST_SKIP() << "the media graph lacks videotestsrc, jpegenc, avimux, " \
                                         "decodebin, videoconvert or appsink"

TEST(VideoDecoderTest, MjpegAviDecodesFrameByFrame) {
    const std::vector<uint8_t> avi = Fixture();
    NEED_FIXTURE(avi);
    DecodedVideo video;
    ASSERT_TRUE(DecodeVideo(avi.data(), avi.size(), 1 << 20, 1 << 20, video));
    EXPECT_EQ(video.width, 16u);
    EXPECT_EQ(video.height, 16u);
    ASSERT_EQ(video.frames.size(), 3u);
    // The test pattern's first bar is light grey, its last columns dark.
    const uint32_t first = video.frames[0][0];
    // The low three bytes hold one colour channel each. JPEG is lossy, so the grey is tested
    // against a floor instead of an exact value.
    EXPECT_GT((first >> 16) & 255, 140u);
    EXPECT_GT((first >> 8) & 255, 140u);
    EXPECT_GT(first & 255, 140u);
}

TEST(VideoDecoderTest, ByteBudgetKeepsTheFramesThatFit) {
    const std::vector<uint8_t> avi = Fixture();
    NEED_FIXTURE(avi);
    DecodedVideo video;
    // A 16x16 frame at 4 bytes a pixel takes 1024 bytes, so 2048 bytes hold two of the three
    // frames, and the call still succeeds.
    ASSERT_TRUE(DecodeVideo(avi.data(), avi.size(), 2 * 16 * 16 * 4, 1 << 20, video));
    EXPECT_EQ(video.frames.size(), 2u);
    // The other limit, 100, is below even the 256 pixels of one frame, so nothing can be decoded.
    EXPECT_FALSE(DecodeVideo(avi.data(), avi.size(), 1 << 20, 100, video));
}

TEST(VideoDecoderTest, BadDataDecodesNothing) {
    const std::vector<uint8_t> avi = Fixture();
    NEED_FIXTURE(avi);
    DecodedVideo video;
    const std::vector<uint8_t> junk(512, 0x5A);
    EXPECT_FALSE(DecodeVideo(junk.data(), junk.size(), 1 << 20, 1 << 20, video));
    // The first 40 bytes of a good file end before any frame data.
    EXPECT_FALSE(DecodeVideo(avi.data(), 40, 1 << 20, 1 << 20, video));
    EXPECT_FALSE(DecodeVideo(nullptr, 0, 1 << 20, 1 << 20, video));
}

}  // namespace
