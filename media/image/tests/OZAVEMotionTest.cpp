#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/image/tests/LossyEncodeSupport.h"

namespace {

using namespace image_test;

// The vectors as they apply: the stored differences summed from above,
// then from the left.
std::vector<int8_t> Vectors(const OZAVEEncoder& e, uint32_t across, uint32_t down) {
    std::vector<int8_t> v(e.GetMotionVectors(), e.GetMotionVectors() + 4 * across * down);
    for (uint32_t r = 1; r < down; r++)
        for (uint32_t c = 0; c < across; c++)
            for (int k = 0; k < 4; k++)
                v[4 * (r * across + c) + k] += v[4 * ((r - 1) * across + c) + k];
    for (uint32_t r = 0; r < down; r++)
        for (uint32_t c = 1; c < across; c++)
            for (int k = 0; k < 4; k++)
                v[4 * (r * across + c) + k] += v[4 * (r * across + c - 1) + k];
    return v;
}

class Motion : public testing::Test {
protected:
    void Start(uint32_t w, uint32_t h, uint32_t bpp = 32) {
        info = LossyImageInfo(1, w, h, bpp == 32);
        frame = std::make_unique<Image>(info.format, w, h, bpp);
        reference = std::make_unique<Image>(info.format, w, h, bpp);
        ASSERT_EQ(encoder.Initialize(info), 0u);
    }
    OZAImageInfo info;
    std::unique_ptr<Image> frame, reference;
    OZAVEEncoder encoder;
};

TEST_F(Motion, FrameEqualToItsReference) {
    Start(40, 40);
    Paint(*reference, Scene::kTexture);
    Paint(*frame, Scene::kTexture);
    int32_t step = -1;
    ASSERT_EQ(encoder.AnalyzeDifference(*frame->get(), *reference->get(), &step, nullptr), 0u);
    EXPECT_EQ(step, 0);
    ASSERT_EQ(encoder.GetMotionCount(), 9);
    EXPECT_EQ(encoder.GetMotionReferences(), 1);
    for (int i = 0; i < 9; i++) EXPECT_EQ(encoder.GetMotionTypes()[i], 1);
    for (int i = 0; i < 36; i++) EXPECT_EQ(encoder.GetMotionVectors()[i], 0);
    for (uint8_t b : frame->Bytes()) ASSERT_EQ(b, 0);
}

TEST_F(Motion, ShiftedPictureGivesItsShift) {
    // The search takes odd whole-pixel offsets and then at most half a pixel
    // towards the best neighbour: the shifts are ones it can express.
    struct Shift {
        double x, y;
        int8_t vx, vy;  // half pixels, towards where the content came from
    };
    const Shift shifts[] = {{3, 1, -6, -2}, {-1, -3, 2, 6}, {0.5, 0, -1, 0}, {0, -0.5, 0, 1}};
    for (const Shift& s : shifts) {
        Start(88, 72);
        Paint(*reference, Scene::kTexture);
        Paint(*frame, Scene::kTexture, 1, s.x, s.y);
        int32_t step;
        ASSERT_EQ(encoder.AnalyzeDifference(*frame->get(), *reference->get(), &step, nullptr), 0u);
        const std::vector<int8_t> v = Vectors(encoder, 6, 5);
        for (uint32_t r = 1; r < 4; r++)
            for (uint32_t c = 1; c < 5; c++) {
                const size_t i = r * 6 + c;
                EXPECT_EQ(encoder.GetMotionTypes()[i], 1);
                EXPECT_EQ(v[4 * i], s.vx) << s.x << "," << s.y << " at " << c << "," << r;
                EXPECT_EQ(v[4 * i + 1], s.vy) << s.x << "," << s.y << " at " << c << "," << r;
            }
        // The last column is cut by the edge (88 = 5 x 16 + 8): not searched.
        for (uint32_t r = 0; r < 5; r++) {
            EXPECT_EQ(v[4 * (r * 6 + 5)], 0);
            EXPECT_EQ(v[4 * (r * 6 + 5) + 1], 0);
        }
    }
}

TEST_F(Motion, VectorsAreStoredAsDifferences) {
    // Content moved left by 3 and up by 1: every macroblock that can see
    // that far right and down takes vector (6, 2); the last column and the
    // last row cannot.
    Start(80, 48);
    Paint(*reference, Scene::kTexture);
    Paint(*frame, Scene::kTexture, 1, -3, -1);
    int32_t step;
    ASSERT_EQ(encoder.AnalyzeDifference(*frame->get(), *reference->get(), &step, nullptr), 0u);
    const int8_t* stored = encoder.GetMotionVectors();
    EXPECT_EQ(stored[0], 6);
    EXPECT_EQ(stored[1], 2);
    for (uint32_t i = 1; i < 4; i++) {
        EXPECT_EQ(stored[4 * i], 0) << i;  // the rest of the first row
        EXPECT_EQ(stored[4 * i + 1], 0) << i;
    }
    for (uint32_t c = 0; c < 4; c++)
        for (int k = 0; k < 4; k++) EXPECT_EQ(stored[4 * (5 + c) + k], 0);  // the row below
    const std::vector<int8_t> v = Vectors(encoder, 5, 3);
    for (uint32_t r = 0; r < 2; r++)
        for (uint32_t c = 0; c < 4; c++) {
            EXPECT_EQ(v[4 * (r * 5 + c)], 6);
            EXPECT_EQ(v[4 * (r * 5 + c) + 1], 2);
        }
}

TEST_F(Motion, UnpredictableMacroblockIsIntraAndHalved) {
    Start(16, 16);
    Paint(*reference, Scene::kNoise, 1);
    Paint(*frame, Scene::kNoise, 2);
    const std::vector<uint8_t> before = frame->Bytes();
    int32_t step;
    ASSERT_EQ(encoder.AnalyzeDifference(*frame->get(), *reference->get(), &step, nullptr), 0u);
    EXPECT_EQ(encoder.GetMotionTypes()[0], 0);
    EXPECT_EQ(encoder.GetIntraCount(), 1);
    EXPECT_EQ(step, 0x7FFFFFFF);
    const std::vector<uint8_t> after = frame->Bytes();
    for (size_t i = 0; i < before.size(); i++) ASSERT_EQ(after[i], before[i] >> 1) << i;
}

TEST_F(Motion, SecondReferencePredictsWhatItHolds) {
    // The frame is the later reference: predicted from it alone, residual 0.
    Start(48, 32);
    Image later(info.format, 48, 32, 32);
    Paint(*reference, Scene::kNoise, 1);
    Paint(later, Scene::kTexture);
    Paint(*frame, Scene::kTexture);
    int32_t step;
    ASSERT_EQ(encoder.AnalyzeDifference(*frame->get(), *reference->get(), &step, later.get()), 0u);
    EXPECT_EQ(encoder.GetMotionReferences(), 2);
    for (int i = 0; i < 6; i++) EXPECT_EQ(encoder.GetMotionTypes()[i], -1) << i;
    EXPECT_EQ(encoder.GetIntraCount(), 0);
    EXPECT_EQ(step, 0);
    for (uint8_t b : frame->Bytes()) ASSERT_EQ(b, 0);
}

TEST_F(Motion, RefusesFramesUnlikeEachOther) {
    Start(32, 32);
    Paint(*frame, Scene::kTexture);
    const std::vector<uint8_t> before = frame->Bytes();
    Image shallow(kUvoFormatRGB, 32, 32, 24), narrow(info.format, 31, 32, 32),
        otherNarrow(info.format, 31, 32, 32);
    int32_t step;
    EXPECT_EQ(encoder.AnalyzeDifference(*frame->get(), *shallow.get(), &step, nullptr), 1u);
    EXPECT_EQ(encoder.AnalyzeDifference(*frame->get(), *reference->get(), &step, shallow.get()),
              1u);
    // Alike, but not the picture of the image information.
    EXPECT_EQ(encoder.AnalyzeDifference(*narrow.get(), *otherNarrow.get(), &step, nullptr), 1u);
    EXPECT_EQ(frame->Bytes(), before);
    EXPECT_EQ(encoder.GetMotionCount(), 0);
}

}  // namespace
