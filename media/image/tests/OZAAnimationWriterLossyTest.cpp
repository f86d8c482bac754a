/*
 * Runs short lossy animations through the writer into a memory file, then reads the records back,
 * decodes them and compares the pictures with what went in. The fixture does the writing in the
 * call order the writer needs: header, image information, stream, frames, end. The reader then
 * rebuilds display order from file order, holding bidirectional records until their second
 * reference is decoded. Most pictures are judged by a lower limit on luma PSNR, because the coding
 * is lossy; reference frames are also compared byte for byte with the writer's own reconstruction,
 * under several processor types.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "media/container/OZAFile.h"
#include "media/image/FrameKernels.h"
#include "media/image/OZAAnimationWriter.h"
#include "media/image/OZAVELossy.h"
#include "media/image/tests/LossyEncodeSupport.h"

namespace {

using namespace image_test;
using Bytes = std::vector<uint8_t>;
const std::string kKey = kOZATagImageFrame, kDiff = kOZATagDifferenceFrame;

// The colour bytes (and alpha, for alpha pictures) of a picture, row by row.
Bytes Samples(const UvoImageBuffer& image, bool alpha) {
    Bytes out;
    // Bytes per pixel, used as the step along a row. With alpha false the fourth byte of a 32-bit
    // pixel is skipped, so its content cannot make two otherwise equal pictures differ.
    const uint32_t bpp = image.bitsPerPixel / 8;
    for (int32_t y = 0; y < image.height; y++)
        for (int32_t x = 0; x < image.width; x++)
            for (uint32_t c = 0; c < (alpha ? 4u : 3u); c++)
                out.push_back(image.Row(y)[x * bpp + c]);
    return out;
}

// A written lossy file decoded as a reader does: reference frames in file
// order, each bidirectional frame (two references in its header) after the
// reference that follows it, between that one and the one before.
struct LossyReadBack {
    OZAFile file;
    std::vector<std::string> tags;
    std::vector<bool> bidirectional;            // per frame record
    std::vector<Bytes> references;              // decoded reference frames, in order
    // An entry stays null from the moment a bidirectional record is met until the reference after
    // it has been decoded.
    std::vector<std::unique_ptr<Image>> shown;  // every frame, in display order

    explicit LossyReadBack(EMemoryFile& memory) {
        // Writing leaves the position away from the start, and Open has to begin at the file
        // header.
        memory.Seek(0, kAxoSeekBegin);
        EXPECT_EQ(file.Open(&memory, OZAFile::kOpenStream), 0);
        const OZAImageInfo& info = file.imageInfo;
        const bool alpha = info.format == kUvoFormatRGBA;
        // The height in the image information may be negative, while the pictures decoded into
        // need its magnitude.
        const int32_t h = info.height < 0 ? -info.height : info.height;
        OZAVEDecoder decoder;
        EXPECT_EQ(decoder.Initialize(info), 0u);
        std::unique_ptr<Image> previous;
        std::vector<Bytes> waiting;  // bidirectional records before their later reference
        std::vector<size_t> waitingAt;
        // Sets both references anew before every decode, so no frame can pick up those of the
        // frame decoded before it. A null pointer means that the side has no reference.
        auto decode = [&](const Bytes& data, const UvoImageBuffer& out, uint32_t flags,
                          const UvoImageBuffer* first, const UvoImageBuffer* second) {
            decoder.SetReferenceFrames(first, second);
            UvoImageBuffer view = out;
            return Decoded(
                data, [&](OZAVEDecodeContext& c) { return decoder.DecodeImage(view, c, flags); });
        };
        while (file.DescendRecord(nullptr) == 0) {
            const std::string tag(reinterpret_cast<const char*>(file.GetRecordTag()), 8);
            if (tag == kKey || tag == kDiff) {
                tags.push_back(tag);
                Bytes data;
                uint8_t chunk[4096];
                // Takes the whole record into memory, because a bidirectional one must outlive the
                // walk to later records.
                for (uint32_t n; (n = file.Read(chunk, sizeof chunk)) > 0;)
                    data.insert(data.end(), chunk, chunk + n);
                // Bit 1 of the second data byte marks two references. The size is tested first so
                // that a record of one byte or none is not read past its end.
                const bool b = tag == kDiff && data.size() > 1 && (data[1] & 2);
                bidirectional.push_back(b);
                // Reserves the display slot now, in record order, so a held frame can be filled in
                // later without moving its neighbours.
                shown.push_back(nullptr);
                if (b) {
                    waiting.push_back(std::move(data));
                    waitingAt.push_back(shown.size() - 1);
                } else {
                    auto out = std::make_unique<Image>(info.format, info.width, h, 32);
                    out->Fill(0);
                    // A key frame is decoded with no reference, a difference frame with the last
                    // decoded reference. Bidirectional frames never serve as a reference here.
                    EXPECT_EQ(
                        decode(data, *out->get(), tag == kDiff ? OZAVEDecoder::kDifferenceFrame : 0,
                               tag == kDiff && previous ? previous->get() : nullptr, nullptr),
                        0u)
                        << tags.size();
                    references.push_back(Samples(*out->get(), alpha));
                    // Both neighbours now exist: `previous` lies before the held frames and `out`
                    // after them. For records key, b, b, difference, waitingAt is {1, 2} when the
                    // fourth arrives, so slots 1 and 2 are filled here and slot 3 below. This must
                    // run before `previous` is replaced.
                    for (size_t i = 0; i < waiting.size(); i++) {
                        auto between = std::make_unique<Image>(info.format, info.width, h, 32);
                        between->Fill(0);
                        EXPECT_NE(previous, nullptr);
                        EXPECT_EQ(
                            decode(waiting[i], *between->get(), OZAVEDecoder::kDifferenceFrame,
                                   previous ? previous->get() : nullptr, out->get()),
                            0u);
                        shown[waitingAt[i]] = std::move(between);
                    }
                    waiting.clear();
                    waitingAt.clear();
                    // The picture is needed twice, once for display and once as the next
                    // reference, and each place owns its image, hence the copy.
                    auto copy = std::make_unique<Image>(info.format, info.width, h, 32);
                    uvoCopyImage(copy->get(), out->get());
                    shown.back() = std::move(copy);
                    previous = std::move(out);
                }
            }
            file.AscendRecord();
        }
        // Records still waiting here had no reference after them and could not be decoded.
        EXPECT_TRUE(waiting.empty());
    }
};

// Frames of a scene that moves a little each frame; `cut` replaces one by
// noise.
std::vector<std::unique_ptr<Image>> Scenes(const OZAImageInfo& info, uint32_t count, int cut = -1) {
    // The default cut of -1 equals no index, so every frame is then the texture, whose last two
    // arguments grow by 1.0 and 0.5 a frame: frame 4 gets 4.0 and 2.0.
    std::vector<std::unique_ptr<Image>> frames;
    for (uint32_t i = 0; i < count; i++) {
        frames.push_back(
            std::make_unique<Image>(info.format, info.width, info.height, info.bitsPerPixel));
        if (static_cast<int>(i) == cut)
            Paint(*frames.back(), Scene::kNoise, i);
        else
            Paint(*frames.back(), Scene::kTexture, 1, 1.0 * i, 0.5 * i);
    }
    return frames;
}

// Owns the memory file and the writer for one test. The ASSERT macros require Write to return
// void, so results leave it through the members and through `after`.
class LossyWriter : public testing::Test {
protected:
    // Writes `frames` with interval K and distance M; `after` sees the
    // writer after each frame.
    template <class F>
    void Write(const OZAImageInfo& info, uint32_t k, uint32_t m,
               const std::vector<std::unique_ptr<Image>>& frames, uint32_t flags, F after) {
        ASSERT_EQ(memory.Create(256), 0);
        ASSERT_EQ(writer.Open(&memory, OZAAnimationWriter::kAnimation), 0);
        ASSERT_EQ(writer.BeginFileHeader(k, m, 0), 0);
        ASSERT_EQ(writer.WriteImageInfo(info), 0);
        ASSERT_EQ(writer.EndFileHeader(), 0);
        ASSERT_EQ(writer.BeginStream(), 0);
        for (size_t i = 0; i < frames.size(); i++) {
            // `after` runs before the stream is ended, so it can still see frames the writer is
            // holding back.
            ASSERT_EQ(writer.WriteImage(*frames[i]->get(), flags), 0) << i;
            after(i);
        }
        ASSERT_EQ(writer.EndStream(100), 0);
        ASSERT_EQ(writer.Close(), 0);
    }
    void Write(const OZAImageInfo& info, uint32_t k, uint32_t m,
               const std::vector<std::unique_ptr<Image>>& frames, uint32_t flags = 0) {
        Write(info, k, m, frames, flags, [](size_t) {});
    }
    // Declared before the writer, so it is destroyed after it and outlives any use the writer
    // makes of it.
    EMemoryFile memory;
    OZAAnimationWriter writer;
};

TEST_F(LossyWriter, IntervalZeroDistanceOne) {
    const OZAImageInfo info = LossyImageInfo(1, 64, 48);
    const auto frames = Scenes(info, 5);
    // A distance of 1 leaves no room for frames between two references, and an interval of 0
    // forces no later key frame by position.
    Write(info, 0, 1, frames);
    LossyReadBack back(memory);
    ASSERT_EQ(back.tags.size(), 5u);
    EXPECT_EQ(back.tags[0], kKey);
    // Small moves are cheaper as differences, and none is bidirectional.
    for (size_t i = 1; i < 5; i++) {
        EXPECT_EQ(back.tags[i], kDiff) << i;
        EXPECT_FALSE(back.bidirectional[i]);
    }
    EXPECT_EQ(back.file.fileHeader.frameCount, 5u);
    for (size_t i = 0; i < 5; i++)
        EXPECT_GE(LumaPsnr(*frames[i]->get(), *back.shown[i]->get()), 30) << i;
}

TEST_F(LossyWriter, IntervalOneCodesOnlyKeyFrames) {
    const OZAImageInfo info = LossyImageInfo(5, 48, 32);
    const auto frames = Scenes(info, 3);
    // With each frame a key frame there is nothing to predict from two sides, so the distance of 3
    // has no effect and the deferred count stays 0.
    Write(info, 1, 3, frames, 0, [&](size_t) { EXPECT_EQ(writer.GetDeferredCount(), 0u); });
    LossyReadBack back(memory);
    EXPECT_EQ(back.tags, (std::vector<std::string>{kKey, kKey, kKey}));
}

TEST_F(LossyWriter, DistanceThreeDefersTwoFramesAndWritesThemBeforeTheThird) {
    const OZAImageInfo info = LossyImageInfo(1, 64, 48);
    const auto frames = Scenes(info, 4);
    std::vector<uint32_t> deferred, lengths;
    // Takes the count and the file length after each frame, which shows when records really reach
    // the file, not just which ones do in the end.
    Write(info, 0, 3, frames, 0, [&](size_t) {
        deferred.push_back(writer.GetDeferredCount());
        lengths.push_back(static_cast<uint32_t>(memory.GetLength()));
    });
    // Frame 0 is written at once, frames 1 and 2 are held, and frame 3 completes the distance of 3
    // and releases them.
    EXPECT_EQ(deferred, (std::vector<uint32_t>{0, 1, 2, 0}));
    EXPECT_EQ(lengths[1], lengths[0]);  // nothing written for a frame held back
    EXPECT_EQ(lengths[2], lengths[0]);
    LossyReadBack back(memory);
    ASSERT_EQ(back.tags.size(), 4u);
    EXPECT_EQ(back.tags[0], kKey);
    EXPECT_EQ(back.tags[1], kDiff);
    EXPECT_EQ(back.tags[2], kDiff);
    // The last frame may be a key or a difference frame, so its tag is not checked; what matters
    // is that it has no second reference.
    EXPECT_EQ(back.bidirectional, (std::vector<bool>{false, true, true, false}));
    EXPECT_EQ(back.file.fileHeader.frameCount, 4u);
    for (size_t i = 0; i < 4; i++) {
        const double psnr = LumaPsnr(*frames[i]->get(), *back.shown[i]->get());
        std::printf("frame %zu (%s%s): luma %.2f dB\n", i, back.tags[i].c_str(),
                    back.bidirectional[i] ? ", bidirectional" : "", psnr);
        EXPECT_GE(psnr, 28) << i;
    }
}

TEST_F(LossyWriter, AnAnimationEndingOnDeferredFrames) {
    const OZAImageInfo info = LossyImageInfo(1, 48, 32);
    const auto frames = Scenes(info, 3);
    // Three frames at distance 3 leave frames 1 and 2 held when Write goes on to end the stream,
    // with no frame 3 to serve as the later reference.
    Write(info, 0, 3, frames);
    LossyReadBack back(memory);
    // The last frame becomes a key frame and releases the one before it.
    EXPECT_EQ(back.tags, (std::vector<std::string>{kKey, kDiff, kKey}));
    EXPECT_EQ(back.bidirectional, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(back.file.fileHeader.frameCount, 3u);
    for (size_t i = 0; i < 3; i++)
        EXPECT_GE(LumaPsnr(*frames[i]->get(), *back.shown[i]->get()), 28) << i;
}

TEST_F(LossyWriter, CloseWritesTheDeferredFrames) {
    const OZAImageInfo info = LossyImageInfo(1, 32, 32, true);
    const auto frames = Scenes(info, 3);
    ASSERT_EQ(memory.Create(256), 0);
    ASSERT_EQ(writer.Open(&memory, OZAAnimationWriter::kAnimation), 0);
    // A distance of 4 could hold three frames, so after three pictures, the first of them a key
    // frame, two are pending and the group is incomplete.
    ASSERT_EQ(writer.BeginFileHeader(0, 4, 0), 0);
    ASSERT_EQ(writer.WriteImageInfo(info), 0);
    ASSERT_EQ(writer.EndFileHeader(), 0);
    ASSERT_EQ(writer.BeginStream(), 0);
    for (const auto& f : frames) ASSERT_EQ(writer.WriteImage(*f->get(), 0), 0);
    EXPECT_EQ(writer.GetDeferredCount(), 2u);
    // EndStream is left out on purpose of the test: Close alone has to write the held frames and
    // finish the frame count.
    ASSERT_EQ(writer.Close(), 0);
    LossyReadBack back(memory);
    EXPECT_EQ(back.tags, (std::vector<std::string>{kKey, kDiff, kKey}));
    EXPECT_EQ(back.file.fileHeader.frameCount, 3u);
}

TEST_F(LossyWriter, TheCheapAnalysisDefersNothing) {
    const OZAImageInfo info = LossyImageInfo(1, 64, 48);
    const auto frames = Scenes(info, 4);
    // Interval and distance equal those of the test that defers two frames; the flag alone makes
    // the difference.
    Write(info, 0, 3, frames, OZAVEEncoder::kHalfDifference,
          [&](size_t) { EXPECT_EQ(writer.GetDeferredCount(), 0u); });
    LossyReadBack back(memory);
    ASSERT_EQ(back.tags.size(), 4u);
    for (size_t i = 1; i < 4; i++) {
        EXPECT_FALSE(back.bidirectional[i]);
        EXPECT_GE(LumaPsnr(*frames[i]->get(), *back.shown[i]->get()), 28) << i;
    }
}

TEST_F(LossyWriter, ASceneCutBecomesAKeyFrame) {
    const OZAImageInfo info = LossyImageInfo(1, 64, 48);
    const auto frames = Scenes(info, 4, 2);
    Write(info, 0, 1, frames);
    LossyReadBack back(memory);
    // Frame 2 is noise and resembles nothing before it. Frame 3 is texture again, but its
    // reference would be that noise, so it too becomes a key frame. Interval 0 means neither is
    // forced by position.
    EXPECT_EQ(back.tags, (std::vector<std::string>{kKey, kDiff, kKey, kKey}));
}

struct Variant {
    uint32_t processor;
    uint32_t transformation;
    uint32_t sampling;
    bool alpha;
    uint32_t width;  // 16 x n takes the restoring's vector forms
};

class LossyWriterExact : public LossyWriter, public testing::WithParamInterface<Variant> {};

TEST_P(LossyWriterExact, ReferencesDecodeAsTheWriterReconstructedThem) {
    const Variant& v = GetParam();
    // A named object, so its scope covers both the writing and the reading back; the exact
    // comparison below needs both under the same processor type.
    ProcessorType pin(v.processor);
    const OZAImageInfo info = LossyImageInfo(v.transformation, v.width, 48, v.alpha, v.sampling);
    const auto frames = Scenes(info, 7);
    std::vector<Bytes> held;
    Write(info, 0, 3, frames, 0, [&](size_t) {
        // A count of 0 means a reference has just been written. Its samples are copied at once,
        // because the writer moves on to another reference later. With seven frames at distance 3
        // this happens after frames 0, 3 and 6.
        if (writer.GetDeferredCount() == 0)
            held.push_back(Samples(*writer.GetReferenceFrame(), v.alpha));
    });
    LossyReadBack back(memory);
    // Frames 0, 3 and 6 are references, 1-2 and 4-5 bidirectional.
    EXPECT_EQ(back.bidirectional, (std::vector<bool>{false, true, true, false, true, true, false}));
    ASSERT_EQ(back.references.size(), held.size());
    // Equality must be exact, since later frames are predicted from these: any mismatch between
    // writer and reader would carry over into them. The shown frames need only reach the PSNR
    // limit.
    for (size_t i = 0; i < held.size(); i++) EXPECT_TRUE(back.references[i] == held[i]) << i;
    for (size_t i = 0; i < frames.size(); i++) {
        ASSERT_NE(back.shown[i], nullptr);
        EXPECT_GE(LumaPsnr(*frames[i]->get(), *back.shown[i]->get()), 28) << i;
    }
}

// The width 64 is 16 x 4, whereas 56 leaves 8 over, so the last two variants cover widths that are
// not a multiple of 16.
INSTANTIATE_TEST_SUITE_P(ProcessorTypes, LossyWriterExact,
                         testing::Values(Variant{kPlain, 1, oza_lossy::kSampling444, false, 64},
                                         Variant{kMmx, 1, oza_lossy::kSampling444, false, 64},
                                         Variant{kSse, 1, oza_lossy::kSampling444, false, 64},
                                         Variant{kPlain, 5, oza_lossy::kSampling411, true, 64},
                                         Variant{kMmx, 5, oza_lossy::kSampling411, true, 64},
                                         Variant{kSse, 5, oza_lossy::kSampling411, true, 64},
                                         Variant{kSse, 5, oza_lossy::kSampling444, false, 56},
                                         Variant{kMmx, 1, oza_lossy::kSampling411, true, 56}));

}  // namespace
