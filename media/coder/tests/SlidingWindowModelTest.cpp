#include "media/coder/SlidingWindowModel.h"

#include <gtest/gtest.h>

#include "media/coder/tests/CoderCorpus.h"

namespace {

using namespace coder_testing;

Bytes Compress(const Bytes& in, uint32_t flags, CollectingEncoder& enc) {
    enc.PrepareToEncodeSlidingWindowCode(flags);
    enc.EncodeSymbolBytes(in.data(), static_cast<uint32_t>(in.size()));
    enc.FinishArithmeticCode();
    return enc.out;
}

Bytes Expand(const Bytes& stream, size_t size, VectorDecoder& dec) {
    dec.PrepareToDecodeSlidingWindowCode();
    Bytes out(size);
    EXPECT_EQ(dec.DecodeSymbolBytes(out.data(), static_cast<uint32_t>(size)), size);
    return out;
}

TEST(SlidingWindowModelTest, LeadingZerosAreOneCopyFromTheInitialWindow) {
    const Bytes in(255, 0);
    CollectingEncoder enc;
    const Bytes stream = Compress(in, 1, enc);
    const SlidingWindowModel* w = enc.GetSlidingWindow();
    // The escape in the root, t = 1 and length 255: one use each.
    EXPECT_EQ(w->root.entry[0].value, -1);
    EXPECT_EQ(w->matchType.entry[0].value, 1);
    EXPECT_EQ(w->matchType.total, 258u);
    EXPECT_EQ(w->matchLength.entry[0].value, 255);
    EXPECT_EQ(w->created, 0u);
    VectorDecoder dec(stream);
    EXPECT_EQ(Expand(stream, 255, dec), in);
}

TEST(SlidingWindowModelTest, OneByteIsALiteralInTheRoot) {
    CollectingEncoder enc;
    const Bytes stream = Compress({'Q'}, 1, enc);
    const SlidingWindowModel* w = enc.GetSlidingWindow();
    EXPECT_EQ(w->root.entry[0].value, 'Q');
    EXPECT_EQ(w->root.total, 258u);
    // The first literal in the root creates the depth-1 model of its slot.
    EXPECT_EQ(w->created, 1u);
    EXPECT_EQ(w->root.child['Q' >> 1].model, 0);
    VectorDecoder dec(stream);
    EXPECT_EQ(Expand(stream, 1, dec), Bytes{'Q'});
    EXPECT_EQ(dec.GetSlidingWindow()->created, 1u);
}

TEST(SlidingWindowModelTest, RepeatsOnlyWithTheirFlag) {
    Bytes in = TextBytes(2000);
    in.insert(in.end(), 300, 'r');
    for (uint32_t flags : {1u, 3u}) {
        CollectingEncoder enc;
        const Bytes stream = Compress(in, flags, enc);
        const ProbabilityModel& type = enc.GetSlidingWindow()->matchType;
        const uint16_t repeats = type.entry[type.FindSymbol(0)].frequency;
        if (flags == 1) {
            EXPECT_EQ(repeats, 1) << "type 0 written";
        } else {
            EXPECT_GT(repeats, 1);
        }
        VectorDecoder dec(stream);
        EXPECT_EQ(Expand(stream, in.size(), dec), in);
    }
}

// Past the window several times and past the model limit, encoder and
// decoder stay in step: the same tree, window and rings.
TEST(SlidingWindowModelTest, EncoderAndDecoderStateEvolveIdentically) {
    Bytes in = RandomBytes(90000, 21);
    const Bytes text = TextBytes(120000);
    in.insert(in.end(), text.begin(), text.end());
    const Bytes again(in.begin(), in.begin() + 5000);
    in.insert(in.end(), again.begin(), again.end());
    CollectingEncoder enc(4096);
    const Bytes stream = Compress(in, 1, enc);
    EXPECT_LT(stream.size(), in.size());
    VectorDecoder dec(stream, 4096);
    EXPECT_EQ(Expand(stream, in.size(), dec), in);
    const SlidingWindowModel* a = enc.GetSlidingWindow();
    const SlidingWindowModel* b = dec.GetSlidingWindow();
    EXPECT_EQ(a->created, SlidingWindowModel::kMaxModels);
    EXPECT_EQ(b->created, a->created);
    EXPECT_EQ(a->writePosition, b->writePosition);
    EXPECT_EQ(memcmp(a->window, b->window, sizeof a->window), 0);
    EXPECT_EQ(memcmp(a->positions, b->positions, sizeof a->positions), 0);
    EXPECT_EQ(memcmp(&a->root, &b->root, sizeof a->root), 0);
    for (uint32_t i = 0; i < a->created; i++) {
        ASSERT_EQ(a->models[i].count, b->models[i].count) << i;
        ASSERT_EQ(memcmp(a->models[i].entry, b->models[i].entry,
                         a->models[i].count * sizeof(ProbabilityModel::Entry)),
                  0)
            << i;
        ASSERT_EQ(memcmp(a->models[i].child, b->models[i].child, sizeof a->models[i].child), 0);
    }
    // With every model created, literals no longer count.
    ProbabilityModel::Child before[128];
    memcpy(before, a->root.child, sizeof before);
    CollectingEncoder more(4096);
    more.PrepareToEncodeSlidingWindowCode(1);
    SlidingWindowModel* w = more.GetSlidingWindow();
    w->created = SlidingWindowModel::kMaxModels;
    memcpy(before, w->root.child, sizeof before);
    more.EncodeSymbolBytes("xyz", 3);
    EXPECT_EQ(memcmp(before, w->root.child, sizeof before), 0);
}

TEST(SlidingWindowModelTest, CopiesNeverReachTheWritePosition) {
    // A copy of the byte just written (t = 1) has no room; "ab" repeated
    // is copied from the previous "a", never from the byte being written.
    Bytes in;
    for (int i = 0; i < 400; i++) in.push_back(i % 2 ? 'b' : 'a');
    CollectingEncoder enc;
    const Bytes stream = Compress(in, 1, enc);
    VectorDecoder dec(stream);
    EXPECT_EQ(Expand(stream, in.size(), dec), in);
    EXPECT_LT(stream.size(), 64u);
}

}  // namespace
