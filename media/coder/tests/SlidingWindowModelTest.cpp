#include "media/coder/SlidingWindowModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/ZykLibrary.h"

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
        ForEachSearchForm([&](SearchForm form) {
            SCOPED_TRACE(SearchFormName(form));
            VectorDecoder dec(stream);
            EXPECT_EQ(Expand(stream, in.size(), dec), in);
        });
    }
}

// The window, its rings, the write position and the history alike.
void ExpectSameState(const SlidingWindowModel& a, const SlidingWindowModel& b) {
    EXPECT_EQ(a.writePosition, b.writePosition);
    EXPECT_EQ(a.recentBytes, b.recentBytes);
    EXPECT_EQ(memcmp(a.window, b.window, sizeof a.window), 0);
    EXPECT_EQ(memcmp(a.positions, b.positions, sizeof a.positions), 0);
    EXPECT_EQ(memcmp(a.ringNext, b.ringNext, sizeof a.ringNext), 0);
}

// Past the window several times and past the model limit, encoder and
// decoder stay in step in every form: the same tree, window and rings.
TEST(SlidingWindowModelTest, EncoderAndDecoderStateEvolveIdentically) {
    Bytes in = RandomBytes(90000, 21);
    const Bytes text = TextBytes(120000);
    in.insert(in.end(), text.begin(), text.end());
    const Bytes again(in.begin(), in.begin() + 5000);
    in.insert(in.end(), again.begin(), again.end());
    CollectingEncoder enc(4096);
    const Bytes stream = Compress(in, 1, enc);
    EXPECT_LT(stream.size(), in.size());
    const SlidingWindowModel* a = enc.GetSlidingWindow();
    EXPECT_EQ(a->created, SlidingWindowModel::kMaxModels);
    ForEachSearchForm([&](SearchForm form) {
        SCOPED_TRACE(SearchFormName(form));
        VectorDecoder dec(stream, 4096);
        EXPECT_EQ(Expand(stream, in.size(), dec), in);
        const SlidingWindowModel* b = dec.GetSlidingWindow();
        EXPECT_EQ(b->created, a->created);
        ExpectSameState(*a, *b);
        EXPECT_EQ(memcmp(&a->root, &b->root, sizeof a->root), 0);
        for (uint32_t i = 0; i < a->created; i++) {
            ASSERT_EQ(a->models[i].count, b->models[i].count) << i;
            ASSERT_EQ(memcmp(a->models[i].entry, b->models[i].entry,
                             a->models[i].count * sizeof(ProbabilityModel::Entry)),
                      0)
                << i;
            ASSERT_EQ(memcmp(a->models[i].child, b->models[i].child, sizeof a->models[i].child),
                      0);
        }
    });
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

// The context walk through the models' own child tables.
const ProbabilityModel* WalkChildTables(const SlidingWindowModel& w, const uint8_t recent[4],
                                        uint32_t* depth) {
    const ProbabilityModel* m = &w.root;
    uint32_t d = 0;
    while (d < SlidingWindowModel::kDepth) {
        const int32_t next = m->child[recent[d] >> SlidingWindowModel::kShift[d]].model;
        if (next < 0) break;
        m = &w.models[next];
        d++;
    }
    *depth = d;
    return m;
}

// The packed links and the memo of recent contexts lead to the same model
// as the child tables, for every context, both while the tree grows (the
// memo is filled between growths, so a stale entry would show) and once it
// is full.
TEST(SlidingWindowModelTest, PackedLinksAndMemoSelectTheContextOfTheChildTables) {
    // Random bytes first: they are coded as literals and grow the tree.
    Bytes text = RandomBytes(90000, 21);
    const Bytes words = TextBytes(120000);
    text.insert(text.end(), words.begin(), words.end());
    CollectingEncoder enc(4096);
    enc.PrepareToEncodeSlidingWindowCode(1);
    SlidingWindowModel* w = enc.GetSlidingWindow();
    size_t done = 0;
    uint32_t deeper = 0;
    for (const size_t upTo : {size_t(300), size_t(6000), size_t(40000), text.size()}) {
        enc.EncodeSymbolBytes(text.data() + done, static_cast<uint32_t>(upTo - done));
        done = upTo;
        ASSERT_GT(w->created, 0u);
        // Every value of the two nearest bytes, and the other two from the
        // text, so that the deep branches are reached as well; each context
        // twice, the second time from the memo.
        for (int pass = 0; pass < 2; pass++) {
            for (uint32_t a = 0; a < 256; a++) {
                for (uint32_t b = 0; b < 256; b++) {
                    const size_t at = (a * 256 + b) % (upTo - 2);
                    const uint8_t recent[4] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b),
                                               text[at], text[at + 1]};
                    uint32_t depth = 9, expectedDepth = 9;
                    const ProbabilityModel* m = w->SelectContext(recent, &depth);
                    ASSERT_EQ(m, WalkChildTables(*w, recent, &expectedDepth))
                        << upTo << ": " << a << " " << b;
                    ASSERT_EQ(depth, expectedDepth);
                    if (depth >= 2) deeper++;
                }
            }
        }
    }
    EXPECT_GT(deeper, 0u);
    EXPECT_EQ(w->created, SlidingWindowModel::kMaxModels);
}

TEST(SlidingWindowModelTest, CopiesNeverReachTheWritePosition) {
    // A copy of the byte just written (t = 1) has no room; "ab" repeated
    // is copied from the previous "a", never from the byte being written.
    Bytes in;
    for (int i = 0; i < 400; i++) in.push_back(i % 2 ? 'b' : 'a');
    CollectingEncoder enc;
    const Bytes stream = Compress(in, 1, enc);
    EXPECT_LT(stream.size(), 64u);
    ForEachSearchForm([&](SearchForm form) {
        SCOPED_TRACE(SearchFormName(form));
        VectorDecoder dec(stream);
        EXPECT_EQ(Expand(stream, in.size(), dec), in);
    });
}

// A window full of bytes, its rings as appending them left them, and the
// write position at `at`.
std::unique_ptr<SlidingWindowModel> FilledWindow(uint16_t at) {
    auto w = std::make_unique<SlidingWindowModel>();
    w->Reset();
    // Few values, so that the rings wrap and copies meet repeated bytes.
    const Bytes bytes = RandomBytes(SlidingWindowModel::kWindowSize, 5, 7);
    w->writePosition = static_cast<uint16_t>(at + 1);
    for (uint8_t b : bytes) w->AppendByte(b);
    w->writePosition = at;
    return w;
}

// Copies and repeats append what appending their bytes one at a time does,
// with the source close behind the write position (re-reading the bytes
// just written), exactly 8 behind, at it, ahead of it, with either
// position wrapping round the end of the window, with lengths that end in
// a part of eight bytes of four or more, and with the last four bytes
// split by the end of the window.
TEST(SlidingWindowModelTest, CopiesAndRepeatsAppendAsByteByByte) {
    struct Case {
        uint16_t at;
        uint16_t behind;
        uint32_t length;
    };
    const Case cases[] = {
        {1000, 1, 255},    {1000, 3, 100},  {1000, 5, 255}, {1000, 7, 255},     {1000, 7, 9},
        {1000, 8, 255},    {1000, 9, 3},    {1000, 0, 40},  {1000, 65531, 255}, {65530, 2, 20},
        {65500, 300, 255}, {200, 300, 255}, {65535, 12, 1}, {5, 4000, 0},       {1000, 300, 12},
        {1000, 65530, 13}, {65534, 300, 5}, {65530, 300, 8}, {65532, 300, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.at << " " << c.behind << " " << c.length);
        const uint16_t source = static_cast<uint16_t>(c.at - c.behind);
        auto fast = FilledWindow(c.at);
        auto plain = FilledWindow(c.at);
        EXPECT_EQ(fast->AppendCopy(source, c.length), static_cast<uint16_t>(source + c.length));
        uint16_t from = source;
        for (uint32_t i = 0; i < c.length; i++) plain->AppendByte(plain->window[from++]);
        ExpectSameState(*fast, *plain);

        fast = FilledWindow(c.at);
        plain = FilledWindow(c.at);
        fast->AppendRepeat(c.length);
        const uint8_t last = plain->LastByte();
        for (uint32_t i = 0; i < c.length; i++) plain->AppendByte(last);
        ExpectSameState(*fast, *plain);

        // The same from a buffer that holds the window's bytes in order
        // before the copy, as the decoder's does once it holds a window's
        // length, leaving the bytes after the copy there as they were; the
        // window is then taken from the buffer. The history is the four
        // bytes before the write position, as the decoder's is.
        constexpr uint32_t kWindow = SlidingWindowModel::kWindowSize;
        fast = FilledWindow(c.at);
        plain = FilledWindow(c.at);
        Bytes filled(kWindow + c.length + 2 * SlidingWindowModel::kSpan);
        for (size_t i = 0; i < filled.size(); i++) {
            filled[i] = i < kWindow ? fast->window[static_cast<uint16_t>(c.at + i)]
                                    : static_cast<uint8_t>(i * 7 + 1);
        }
        Bytes buffer = filled;
        uint8_t* to = buffer.data() + kWindow;
        uint32_t recent = 0;
        for (uint32_t i = 4; i > 0; i--) recent = (recent << 8) | to[-static_cast<int32_t>(i)];
        fast->recentBytes = plain->recentBytes = recent;
        Bytes expected = buffer;
        const uint32_t unnoted = fast->AppendCopyDirect(source, c.length, to);
        if (unnoted) fast->NoteLastAt(to + c.length, unnoted);
        fast->TakeWindow(to + c.length, kWindow);
        from = source;
        for (uint32_t i = 0; i < c.length; i++) {
            expected[kWindow + i] = plain->window[from];
            plain->AppendByte(plain->window[from++]);
        }
        ExpectSameState(*fast, *plain);
        EXPECT_EQ(buffer, expected);

        fast = FilledWindow(c.at);
        plain = FilledWindow(c.at);
        fast->recentBytes = plain->recentBytes = recent;
        expected = buffer = filled;
        to = buffer.data() + kWindow;
        fast->AppendRepeatDirect(c.length, to);
        fast->TakeWindow(to + c.length, kWindow);
        for (uint32_t i = 0; i < c.length; i++) {
            expected[kWindow + i] = plain->LastByte();
            plain->AppendByte(plain->LastByte());
        }
        ExpectSameState(*fast, *plain);
        EXPECT_EQ(buffer, expected);
    }
}

// A short copy appends what appending its bytes one at a time does and
// writes them to the caller's buffer, leaving the bytes after them there as
// they were: from far behind, from just as far behind as it is long, from
// the write position itself, up to the end of the window at either end, of
// 4 bytes, of one vector span and one byte more, and of kShortCopy bytes.
// Copies it does not take (too short or long, a source closer behind than
// the length or, nearly a window's length behind, closer ahead than the
// length, across the end of the window, too little room in the buffer)
// change nothing. The same where the ring notes are left for NoteLast,
// which then makes them, also after a copy that ends the window.
TEST(SlidingWindowModelTest, ShortCopiesAppendAsByteByByte) {
    constexpr uint32_t kLong = SlidingWindowModel::kShortCopy;
    constexpr uint32_t kSpan = SlidingWindowModel::kSpan;
    struct Case {
        uint16_t at;
        uint16_t behind;
        uint32_t length;
        uint32_t room;  // past the length, in the caller's buffer
        bool taken;
    };
    const Case cases[] = {
        {1000, 300, 16, kSpan, true},        {1000, 16, 16, kSpan, true},
        {1000, 0, 20, kSpan, true},          {1000, 0, 50, kSpan, true},
        {1000, 300, 4, kSpan, true},         {1000, 300, kSpan, kSpan, true},
        {1000, 300, kSpan + 1, kSpan, true}, {1000, 40, 40, kSpan, true},
        {1000, kLong, kLong, kSpan, true},   {65516, 300, 20, kSpan, true},
        {65486, 300, 50, kSpan, true},       {1000, 1016, 16, kSpan, true},
        {1000, 300, 3, kSpan, false},        {1000, 300, kLong + 1, kSpan, false},
        {1000, 15, 16, kSpan, false},        {1000, 39, 40, kSpan, false},
        {65526, 300, 20, kSpan, false},      {1000, 1010, 16, kSpan, false},
        {1000, 300, 16, kSpan - 1, false},   {1000, 300, 50, kSpan - 1, false},
        {1000, 65520, 16, kSpan, true},      {1000, 65521, 16, kSpan, false},
        {1000, 65530, 16, kSpan, false},     {1000, 65534, 16, kSpan, false},
    };
    for (const bool later : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.at << " " << c.behind << " " << c.length
                                            << (later ? ", notes later" : ""));
            const uint16_t source = static_cast<uint16_t>(c.at - c.behind);
            auto fast = FilledWindow(c.at);
            auto plain = FilledWindow(c.at);
            Bytes out(c.length + c.room);
            for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<uint8_t>(i * 7 + 1);
            Bytes expected = out;
            uint16_t from = source;
            const uint32_t room = static_cast<uint32_t>(out.size());
            EXPECT_EQ(later ? fast->AppendShortCopy<true>(&from, c.length, out.data(), room)
                            : fast->AppendShortCopy(&from, c.length, out.data(), room),
                      c.taken);
            if (later && c.taken) fast->NoteLast(c.length);
            if (c.taken) {
                EXPECT_EQ(from, static_cast<uint16_t>(source + c.length));
                uint16_t p = source;
                for (uint32_t i = 0; i < c.length; i++) {
                    expected[i] = plain->window[p];
                    plain->AppendByte(plain->window[p++]);
                }
            } else {
                EXPECT_EQ(from, source);
            }
            ExpectSameState(*fast, *plain);
            EXPECT_EQ(out, expected);
        }
    }
}

// A copy from nearly a window's length behind lies just ahead of the write
// position in the window, its source overlapping the bytes it writes: its
// bytes, their ring notes and the history are the old bytes there, as the
// encoder took them. The only two 0xFF bytes of the input lie `k` bytes
// short of a window's length apart, with the same 20 bytes after each, so
// that the second's bytes are one copy from just past the first, `k` ahead.
// In the wide form, in one request, that copy reads the caller's buffer.
TEST(SlidingWindowModelTest, CopiesFromAlmostAWindowBackDecodeAsEncoded) {
    for (const uint32_t k : {2u, 3u, 7u}) {
        SCOPED_TRACE(k);
        Bytes in = RandomBytes(100000, 3, 128);
        const Bytes copied = RandomBytes(20, 4, 128);
        const Bytes between = RandomBytes(SlidingWindowModel::kWindowSize - k - 21, 9, 128);
        const Bytes after = RandomBytes(3000, 11, 128);
        for (const Bytes* part : {&copied, &between, &copied, &after}) {
            if (part != &between && part != &after) in.push_back(0xFF);
            in.insert(in.end(), part->begin(), part->end());
        }
        CollectingEncoder enc(4096);
        const Bytes stream = Compress(in, 1, enc);
        ForEachSearchForm([&](SearchForm form) {
            SCOPED_TRACE(SearchFormName(form));
            VectorDecoder dec(stream, 4096);
            EXPECT_EQ(Expand(stream, in.size(), dec), in);
        });
    }
}

// A request of more than a window's length, whose copies past its first
// window's length read the caller's buffer and leave the window behind,
// leaves the window, rings and history as the encoder's, in every form,
// with and without repeats, whatever the requests before and after it; the
// bytes of the next request read that window. Among the copies there,
// long ones from 1, 5 and 9 bytes behind. The stream ends in literals,
// after which no copy brings the window up to date within the request.
TEST(SlidingWindowModelTest, RequestsPastAWindowLeaveTheWindowAsEncoded) {
    Bytes periodic;
    for (uint32_t i = 0; i < 2000; i++)
        periodic.push_back(i < 1000 ? "PQRST"[i % 5] : "ABCDEFGHI"[i % 9]);
    Bytes in = TextBytes(120000);
    for (const Bytes& part : {Bytes(700, 'z'), RandomBytes(2000, 6), TextBytes(70000), periodic,
                              Bytes(300, 'q'), TextBytes(9000), RandomBytes(3000, 7)})
        in.insert(in.end(), part.begin(), part.end());
    for (const uint32_t flags : {1u, 3u}) {
        CollectingEncoder enc;
        const Bytes stream = Compress(in, flags, enc);
        ForEachSearchForm([&](SearchForm form) {
            for (uint32_t piece : {0xFFFFFFFFu, 0x10000u + 33, 70001u, 100000u}) {
                SCOPED_TRACE(::testing::Message() << SearchFormName(form) << ", flags " << flags
                                                  << ", piece " << piece);
                VectorDecoder dec(stream, 4096);
                dec.PrepareToDecodeSlidingWindowCode();
                ASSERT_EQ(DecodeInPieces(dec, in.size(), piece), in);
                ExpectSameState(*dec.GetSlidingWindow(), *enc.GetSlidingWindow());
            }
        });
    }
}

// The decoder takes the next buffered word ahead of the bit register
// before the symbols of a copy, and hands it back when a request ends:
// requests of every size, buffers down to a word and each form of the
// search (lane by lane, SSE2, and the AVX2 loop where the processor has it)
// give the bytes of one whole request, and leave the bits after the stream
// where it does.
TEST(SlidingWindowModelTest, DecodeResumesAcrossRequestsAndBuffers) {
    Bytes in = TextBytes(20000);
    for (const Bytes& part : {RandomBytes(3000, 5), ImageBytes(64, 32), TextBytes(9000)})
        in.insert(in.end(), part.begin(), part.end());
    CollectingEncoder enc;
    Bytes stream = Compress(in, 1, enc);
    // A mark after the stream, read once every byte is decoded.
    for (uint8_t b : {0xA5, 0x3C, 0x0F, 0xF0, 0x12, 0x34, 0x56, 0x78}) stream.push_back(b);
    // The bytes of requests of at most `piece` bytes, and the bits after.
    auto decode = [&](uint32_t buffer, uint32_t piece, uint32_t* after) {
        VectorDecoder dec(stream, buffer);
        dec.PrepareToDecodeSlidingWindowCode();
        const Bytes out = DecodeInPieces(dec, in.size(), piece);
        *after = dec.GetNBits(24);
        return out;
    };
    uint32_t wholeAfter = 0;
    ASSERT_EQ(decode(0x10000, 0xFFFFFFFF, &wholeAfter), in);
    ForEachSearchForm([&](SearchForm form) {
        for (uint32_t buffer : {4u, 20u, 64u, 0x10000u}) {
            for (uint32_t piece : {1u, 2u, 3u, 7u, 33u, 200u, 4099u, 0xFFFFFFFFu}) {
                SCOPED_TRACE(::testing::Message() << SearchFormName(form) << ", buffer " << buffer
                                                  << ", piece " << piece);
                uint32_t after = 0;
                ASSERT_EQ(decode(buffer, piece, &after), in);
                EXPECT_EQ(after, wholeAfter);
            }
        }
    });
}

}  // namespace
