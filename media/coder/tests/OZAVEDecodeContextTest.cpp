#include "media/coder/OZAVEDecodeContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "base/ZykLibrary.h"
#include "base/file/EMemoryFile.h"
#include "media/coder/OZAVEEncodeContext.h"
#include "media/coder/SlidingWindowModel.h"
#include "media/coder/tests/CoderCorpus.h"

namespace {

using namespace coder_testing;

// One pass of a test over the decoder's forms: the forms built for
// processors with BMI2 allowed or not, with the processor-type word (whose
// SSE2 bit they need, and which a test process starts without) as the
// library detects it. Both are put back after.
class WideFormsPass {
public:
    explicit WideFormsPass(bool wide)
        : types_(zykGetEnabledProcessorType()),
          previous_(OZAVEDecodeContext::AllowWideForms(wide)) {
        zykEnableProcessorType(0);
    }
    ~WideFormsPass() {
        OZAVEDecodeContext::AllowWideForms(previous_);
        if (types_)
            zykEnableProcessorType(types_);
        else
            zykDisableProcessorType(~0u);
    }

private:
    const uint32_t types_;
    const bool previous_;
};

// Builds a stream bit by bit with the encoder's raw bit output.
class StreamBuilder {
public:
    StreamBuilder& Bits(uint32_t value, uint32_t n) {
        enc_.OutNBits(value, n);
        return *this;
    }
    StreamBuilder& Gamma(uint32_t value) {
        enc_.OutGammaCode(value);
        return *this;
    }
    Bytes Done() {
        enc_.Flushout();
        return enc_.out;
    }

private:
    CollectingEncoder enc_;
};

TEST(OZAVEDecodeContextTest, GammaRunsAlternateBetweenZerosAndValues) {
    // Zero run of 3, value run of 2: -5 and +1.
    const Bytes stream =
        StreamBuilder().Bits(0, 1).Gamma(3).Gamma(2).Bits(1, 1).Gamma(5).Bits(0, 1).Gamma(1).Done();
    const Bytes expected = {0, 0, 0, 0xFB, 0x01};
    for (uint32_t request : {5u, 1u}) {
        VectorDecoder dec(stream);
        dec.PrepareToDecodeGammaCode();
        dec.InitGammaContext();
        Bytes out;
        while (out.size() < expected.size()) {
            uint8_t buf[5];
            ASSERT_EQ(dec.DecodeSymbolBytes(buf, request), request);
            out.insert(out.end(), buf, buf + request);
        }
        EXPECT_EQ(out, expected) << "requests of " << request;
    }
}

TEST(OZAVEDecodeContextTest, GammaValuesKeepTheirLowByte) {
    for (uint32_t sign : {0u, 1u}) {
        const Bytes stream = StreamBuilder().Bits(1, 1).Gamma(1).Bits(sign, 1).Gamma(300).Done();
        VectorDecoder dec(stream);
        dec.InitGammaContext();
        uint8_t b = 0;
        ASSERT_EQ(dec.DecodeGammaCodeBytes(&b, 1), 1u);
        EXPECT_EQ(b, sign ? 0xD4 : 0x2C);
    }
}

// Value runs of codes short enough for the decoder's table and longer ones,
// mixed so that codes of either kind straddle words, with run lengths of
// either kind too: every value keeps its low byte and sign, whatever the
// size of the caller's requests.
TEST(OZAVEDecodeContextTest, GammaValueRunsOfShortAndLongCodesDecode) {
    std::mt19937 rng(3);
    StreamBuilder stream;
    Bytes expected;
    stream.Bits(1, 1);  // the first run holds values
    for (int run = 0; run < 400; run++) {
        const bool values = run % 2 == 0;
        const uint32_t length = rng() % 4 == 0 ? 64 + rng() % 200 : 1 + rng() % 20;
        stream.Gamma(length);
        for (uint32_t i = 0; i < length; i++) {
            if (!values) {
                expected.push_back(0);
                continue;
            }
            const uint32_t bits = rng() % 3 == 0 ? 1 + rng() % 20 : 1 + rng() % 6;
            const uint32_t g = (1u << (bits - 1)) + (rng() & ((1u << (bits - 1)) - 1));
            const uint32_t sign = rng() & 1;
            stream.Bits(sign, 1).Gamma(g);
            expected.push_back(static_cast<uint8_t>(sign ? 0u - g : g));
        }
    }
    const Bytes coded = stream.Done();
    for (uint32_t request : {1u, 7u, 64u, 5000u}) {
        VectorDecoder dec(coded, 16);
        dec.InitGammaContext();
        Bytes out;
        while (out.size() < expected.size()) {
            const uint32_t n = std::min<uint32_t>(request, expected.size() - out.size());
            Bytes buf(n);
            ASSERT_EQ(dec.DecodeGammaCodeBytes(buf.data(), n), n) << "at " << out.size();
            out.insert(out.end(), buf.begin(), buf.end());
        }
        EXPECT_EQ(out, expected) << "requests of " << request;
    }
}

// Gamma values taken from windows of the register and the buffer leave the
// bit position where the codes end, at every alignment to the input words
// and at either side of a buffer refill: bits read after them are the ones
// that follow the codes. So does a last byte that is a run of one zero,
// with the length of the run after it left unread.
TEST(OZAVEDecodeContextTest, BitsAfterGammaValuesFollowTheirCodes) {
    std::mt19937 rng(9);
    for (const bool loneZero : {false, true}) {
        for (uint32_t bufferSize : {16u, 64u, 4096u}) {
            for (uint32_t lead = 0; lead < 64; lead++) {
                StreamBuilder stream;
                stream.Bits(0x5A5A5A5Au, lead % 32).Bits(0xA5A5A5A5u, lead - lead % 32);
                stream.Bits(1, 1).Gamma(40);  // a run of 40 values
                Bytes expected;
                for (int i = 0; i < 40; i++) {
                    const uint32_t g = 1 + rng() % (i % 5 == 0 ? 300 : 20);
                    const uint32_t sign = rng() & 1;
                    stream.Bits(sign, 1).Gamma(g);
                    expected.push_back(static_cast<uint8_t>(sign ? 0u - g : g));
                }
                if (loneZero) {
                    stream.Gamma(1);
                    expected.push_back(0);
                }
                const Bytes coded = stream.Bits(0xC0FFEE11u, 32).Bits(0x1234u, 16).Done();
                const std::string where = "lead " + std::to_string(lead) + ", buffer " +
                                          std::to_string(bufferSize) + (loneZero ? ", zero" : "");
                VectorDecoder dec(coded, bufferSize);
                EXPECT_EQ(dec.GetNBits(lead % 32), 0x5A5A5A5Au & ((1ull << lead % 32) - 1));
                if (lead >= 32) {
                    EXPECT_EQ(dec.GetNBits(32), 0xA5A5A5A5u);
                }
                dec.InitGammaContext();
                Bytes out(expected.size());
                const uint32_t n = static_cast<uint32_t>(out.size());
                ASSERT_EQ(dec.DecodeGammaCodeBytes(out.data(), n), n) << where;
                EXPECT_EQ(out, expected) << where;
                EXPECT_EQ(dec.GetNBits(32), 0xC0FFEE11u) << where;
                EXPECT_EQ(dec.GetNBits(16), 0x1234u) << where;
            }
        }
    }
}

// The gamma byte decoder read straight from its definition, bit by bit,
// over the bytes the context sees (each read of `chunk` bytes at most, and
// of the buffer's size at most, padded with zeros to whole words).
class PlainGammaReader {
public:
    PlainGammaReader(const Bytes& data, uint32_t bufferSize, uint32_t chunk) {
        for (size_t at = 0; at < data.size();) {
            const size_t n = std::min<size_t>({data.size() - at, bufferSize, chunk});
            stream_.insert(stream_.end(), data.begin() + at, data.begin() + at + n);
            stream_.resize((stream_.size() + 3) & ~size_t{3}, 0);
            at += n;
        }
    }
    bool Bit(uint32_t* bit) {
        if (pos_ >= stream_.size() * 8) return false;
        *bit = stream_[pos_ / 8] >> (7 - pos_ % 8) & 1;
        pos_++;
        return true;
    }
    uint32_t Bits(uint32_t n) {
        uint32_t v = 0, bit;
        for (uint32_t i = 0; i < n; i++) {
            if (!Bit(&bit)) return 0;
            v = v << 1 | bit;
        }
        return v;
    }
    // At most 30 data bits, as the context reads.
    bool Gamma(uint32_t* value) {
        uint32_t bit, more;
        if (!Bit(&bit)) return false;
        if (!bit) {
            *value = 1;
            return true;
        }
        uint32_t v = 1;
        for (int k = 0; k < 30; k++) {
            if (!Bit(&bit) || !Bit(&more)) return false;
            v = v << 1 | bit;
            if (!more) {
                *value = v;
                return true;
            }
        }
        return false;
    }
    void Init() {
        uint32_t bit = 0;
        Bit(&bit);
        kind_ = bit ? ~0u : 0;
        remaining_ = 0;
    }
    uint32_t Decode(uint8_t* out, uint32_t count) {
        uint32_t produced = 0;
        while (produced < count) {
            if (remaining_ == 0 && !Gamma(&remaining_)) return produced;
            if (kind_ == 0) {
                out[produced++] = 0;
            } else {
                uint32_t sign, g;
                if (!Bit(&sign) || !Gamma(&g)) return produced;
                out[produced++] = static_cast<uint8_t>(sign ? 0u - g : g);
            }
            if (--remaining_ == 0 && produced < count) kind_ = ~kind_;
        }
        if (remaining_ == 0) kind_ = ~kind_;
        return produced;
    }

private:
    Bytes stream_;
    size_t pos_ = 0;
    uint32_t kind_ = 0, remaining_ = 0;
};

// Streams of runs as pictures make them (short values, lone zeros), with
// long codes, long runs and corrupt bits among them, streams of single
// values between single zeros (as a picture's parameters are), broken now
// and then by longer runs and codes, and plain noise: both forms of both
// entries of the byte decoder give the plain reading's bytes, counts and bit
// position, whatever the requests, the buffer and the reads of the source.
TEST(OZAVEDecodeContextTest, GammaBytesMatchThePlainReading) {
    std::mt19937 rng(21);
    std::vector<Bytes> streams;
    for (int s = 0; s < 3; s++) {
        StreamBuilder stream;
        stream.Bits(s & 1, 1);
        for (int run = 0; run < 300; run++) {
            const bool zeros = (run + s) % 2 == 1;
            uint32_t length = 1 + rng() % (zeros ? 2 : 14);
            if (rng() % 16 == 0) length = 1 + rng() % (s == 2 ? 3000 : 90);
            stream.Gamma(length);
            for (uint32_t i = 0; !zeros && i < length; i++) {
                const uint32_t r = rng() % 64;
                const uint32_t bits = r == 0 ? 7 + rng() % 24 : r < 4 ? 5 + rng() % 3 : 1 + r % 4;
                const uint32_t g = (1u << (bits - 1)) + (rng() & ((1u << (bits - 1)) - 1));
                stream.Bits(rng() & 1, 1).Gamma(g);
            }
        }
        streams.push_back(stream.Bits(0x12345678u, 32).Done());
    }
    Bytes flipped = streams[0];
    for (size_t i = 40; i < flipped.size(); i += 37) flipped[i] ^= static_cast<uint8_t>(1u << (i % 8));
    streams.push_back(flipped);
    streams.push_back(RandomBytes(3000, 5));
    Bytes ones(600, 0xFF);  // codes longer than any value
    ones[0] = 0x81;
    streams.push_back(ones);
    for (const uint32_t breaks : {0u, 12u}) {
        StreamBuilder stream;
        stream.Bits(1, 1);
        for (int pair = 0; pair < 1500; pair++) {
            const bool broken = breaks != 0 && rng() % breaks == 0;
            const uint32_t values = broken && rng() % 2 ? 2 + rng() % 3 : 1;
            stream.Gamma(values);
            for (uint32_t i = 0; i < values; i++) {
                const uint32_t g = broken && rng() % 3 == 0 ? 1 + rng() % 400 : 1 + rng() % 7;
                stream.Bits(rng() % 8 == 0, 1).Gamma(g);
            }
            stream.Gamma(broken && rng() % 2 ? 2 + rng() % 40 : 1);
        }
        streams.push_back(stream.Bits(0x12345678u, 32).Done());
    }

    struct Source {
        uint32_t buffer, chunk;
    };
    const Source sources[] = {{4, ~0u}, {12, ~0u}, {64, 5}, {64, 13}, {4096, ~0u}};
    struct Form {
        bool wide, pairs;
    };
    for (const Form form :
         {Form{false, false}, Form{true, false}, Form{false, true}, Form{true, true}}) {
        const bool wide = form.wide, pairs = form.pairs;
        const WideFormsPass pass(wide);
        for (size_t s = 0; s < streams.size(); s++) {
            for (const Source& source : sources) {
                for (uint32_t lead : {0u, 7u, 33u}) {
                    SCOPED_TRACE(::testing::Message()
                                 << (wide ? "wide" : "portable") << (pairs ? ", pairs" : "")
                                 << ", stream " << s << ", buffer " << source.buffer << ", chunk "
                                 << source.chunk << ", lead " << lead);
                    PlainGammaReader plain(streams[s], source.buffer, source.chunk);
                    VectorDecoder dec(streams[s], source.buffer, source.chunk);
                    EXPECT_EQ(dec.GetNBits(lead % 32 + 1), plain.Bits(lead % 32 + 1));
                    if (lead >= 32) {
                        EXPECT_EQ(dec.GetNBits(32), plain.Bits(32));
                    }
                    dec.InitGammaContext();
                    plain.Init();
                    std::mt19937 sizes(static_cast<uint32_t>(s * 100 + lead));
                    uint32_t stopped = 0;
                    for (int call = 0; call < 400 && stopped < 3; call++) {
                        const uint32_t r = sizes() % 8;
                        const uint32_t n = r < 3 ? 1 + r : r < 6 ? 1 + sizes() % 64 : 1 + sizes() % 700;
                        Bytes got(n, 0xEE), want(n, 0xEE);
                        const uint32_t m = plain.Decode(want.data(), n);
                        ASSERT_EQ(pairs ? dec.DecodeGammaPairBytes(got.data(), n)
                                        : dec.DecodeGammaCodeBytes(got.data(), n),
                                  m)
                            << "call " << call;
                        ASSERT_EQ(got, want) << "call " << call;
                        if (m < n) stopped++;
                    }
                    for (int i = 0; i < 3; i++) EXPECT_EQ(dec.GetNBits(13), plain.Bits(13));
                }
            }
        }
    }
}

TEST(OZAVEDecodeContextTest, ExhaustedInputGivesTheSpecialResults) {
    VectorDecoder dec({});
    EXPECT_EQ(dec.GetABit(), 1u);
    EXPECT_EQ(dec.GetNBits(7), 0u);
    EXPECT_EQ(dec.GetGammaCode(), -1);
    EXPECT_EQ(dec.PrefetchBuffer(), 1);
    ASSERT_EQ(dec.PrepareToDecodeHuffmanCode(1), 0);
    EXPECT_EQ(dec.GetHuffmanCode(dec.GetHuffmanTree(0)), 0x7FFFFFFFu);
    EXPECT_EQ(dec.GetHuffmanLength(dec.GetHuffmanTree(256)), 0x7FFFFFFFu);
    uint8_t buf[8];
    EXPECT_EQ(dec.DecodeSymbolBytes(buf, 8), 0u);
    // An unattached context of the base class delivers nothing.
    OZAVEDecodeContext bare(16);
    EXPECT_EQ(bare.GetABit(), 1u);
}

TEST(OZAVEDecodeContextTest, ShortReadsArePaddedToWholeWords) {
    VectorDecoder dec({0x80, 1, 2, 3, 0xC0}, 64);
    EXPECT_EQ(dec.GetABit(), 0xFFFFFFFFu);
    EXPECT_EQ(dec.GetNBits(31), 0x00010203u);
    EXPECT_EQ(dec.GetNBits(32), 0xC0000000u);
    EXPECT_EQ(dec.GetABit(), 1u);  // the end: the second word was the last
    EXPECT_EQ(dec.reads, 2u);
}

TEST(OZAVEDecodeContextTest, ReadsFromAFileAndFlushesAtWill) {
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    EMemoryFile file;
    ASSERT_EQ(file.Attach(static_cast<const void*>(bytes), sizeof bytes), 0);
    OZAVEDecodeContext dec(4);
    dec.AttachInputFile(&file);
    EXPECT_EQ(dec.GetNBits(8), 0x12u);
    dec.FlushBuffer();  // drops the rest of the first word
    EXPECT_EQ(dec.GetNBits(16), 0x9ABCu);
}

TEST(OZAVEDecodeContextTest, HuffmanZeroWithLengthOneIsOneZeroByte) {
    // Fresh trees: symbol 0 as 8 raw bits, its length 1 as a gamma code,
    // then symbol 9 (8 raw bits after the escape of tree 0).
    CollectingEncoder enc;
    enc.PrepareToEncodeHuffmanCode(1);
    const Bytes in = {0, 9};
    enc.EncodeSymbolBytes(in.data(), 2);
    enc.Flushout();
    EXPECT_EQ(enc.out[0], 0x00);  // 8 bits of symbol 0
    VectorDecoder dec(enc.out);
    dec.PrepareToDecodeHuffmanCode(1);
    uint8_t out[2] = {1, 1};
    ASSERT_EQ(dec.DecodeSymbolBytes(out, 2), 2u);
    EXPECT_EQ(Bytes(out, out + 2), in);
}

TEST(OZAVEDecodeContextTest, OrderOneUsesTheTreeOfThePreviousByte) {
    // "ab" then "cb": in order-1 mode "b" after "c" is new to tree['c'].
    const Bytes in = {'a', 'b', 'c', 'b'};
    for (uint32_t flag : {0u, 1u}) {
        CollectingEncoder enc;
        enc.PrepareToEncodeHuffmanCode(flag);
        enc.EncodeSymbolBytes(in.data(), 4);
        VectorDecoder dec(enc.out);
        enc.Flushout();
        dec.data = enc.out;
        dec.PrepareToDecodeHuffmanCode(flag);
        uint8_t out[4];
        ASSERT_EQ(dec.DecodeSymbolBytes(out, 4), 4u);
        const HuffmanTree* afterC = dec.GetHuffmanTree('c');
        if (flag) {
            EXPECT_NE(afterC, dec.GetHuffmanTree(0));
            EXPECT_EQ(afterC->FindLeaf('b') != HuffmanTree::kNone, true);
            EXPECT_EQ(dec.GetHuffmanTree('a')->FindLeaf('b') != HuffmanTree::kNone, true);
            EXPECT_EQ(dec.GetHuffmanTree(0)->FindLeaf('b'), HuffmanTree::kNone);
        } else {
            EXPECT_EQ(afterC, dec.GetHuffmanTree(0));
            EXPECT_EQ(afterC->weight[HuffmanTree::kRoot], 4 + 3);  // 4 symbols, 3 escapes
        }
    }
}

TEST(OZAVEDecodeContextTest, SharedTreeFreezesAtItsWeightLimit) {
    // Enough of one byte to take the shared tree's root to the limit; the
    // tree then stops changing on both sides and the stream still decodes.
    Bytes in(0x5000, 'x');
    for (size_t i = 0; i < in.size(); i += 97) in[i] = 'y';
    CollectingEncoder enc;
    enc.PrepareToEncodeHuffmanCode(0);
    enc.EncodeSymbolBytes(in.data(), static_cast<uint32_t>(in.size()));
    enc.Flushout();
    EXPECT_EQ(enc.GetHuffmanTree(0)->weight[HuffmanTree::kRoot], HuffmanTree::kFreezeWeight);
    VectorDecoder dec(enc.out);
    dec.PrepareToDecodeHuffmanCode(0);
    Bytes out(in.size());
    ASSERT_EQ(dec.DecodeSymbolBytes(out.data(), static_cast<uint32_t>(out.size())), out.size());
    EXPECT_EQ(out, in);
    EXPECT_EQ(dec.GetHuffmanTree(0)->weight[HuffmanTree::kRoot], HuffmanTree::kFreezeWeight);
}

TEST(OZAVEDecodeContextTest, FrozenTreesDecodeLongCodesAndNewBytes) {
    // A skewed alphabet makes codes longer than one table lookup; bytes first
    // seen after the freeze add leaves to a frozen tree; zero runs use the
    // run tree. Small buffers put codes across word and buffer ends.
    std::mt19937 rng(3);
    Bytes in(0xC000);
    for (size_t i = 0; i < in.size(); i++) {
        uint32_t v = 1;
        while (v < 120 && rng() % 3 == 0) v++;
        in[i] = static_cast<uint8_t>(i < 0x8000 ? v : (rng() % 50 == 0 ? 128 + rng() % 128 : v));
        if (rng() % 40 == 0) in[i] = 0;
    }
    CollectingEncoder enc;
    enc.PrepareToEncodeHuffmanCode(0);
    enc.EncodeSymbolBytes(in.data(), static_cast<uint32_t>(in.size()));
    enc.Flushout();
    for (uint32_t buffer : {4u, 64u, 0x10000u})
        for (uint32_t request : {1u, 997u}) {
            VectorDecoder dec(enc.out, buffer);
            dec.PrepareToDecodeHuffmanCode(0);
            Bytes out(in.size());
            for (size_t at = 0; at < out.size(); at += request) {
                const uint32_t n = static_cast<uint32_t>(std::min<size_t>(request, out.size() - at));
                ASSERT_EQ(dec.DecodeSymbolBytes(out.data() + at, n), n) << buffer << " " << at;
            }
            EXPECT_EQ(out, in) << buffer << " " << request;
            EXPECT_GE(dec.GetHuffmanTree(0)->weight[HuffmanTree::kRoot],
                      HuffmanTree::kFreezeWeight);
        }
}

// Whether two trees hold the same nodes, from the lowest in use up.
::testing::AssertionResult SameNodes(const HuffmanTree& a, const HuffmanTree& b) {
    if (a.free != b.free)
        return ::testing::AssertionFailure() << "lowest nodes " << a.free << ", " << b.free;
    for (uint32_t i = a.free; i < HuffmanTree::kNodeCount; i++) {
        if (a.weight[i] != b.weight[i] || a.parent[i] != b.parent[i] ||
            a.child[i] != b.child[i] || a.code[i] != b.code[i])
            return ::testing::AssertionFailure() << "node " << i;
    }
    return ::testing::AssertionSuccess();
}

// The next code of `t` read one bit at a time through the public bit reader,
// with the tree updated as the decoder updates it: the plain form the
// decoder's walk must agree with.
uint32_t BitwiseHuffmanCode(OZAVEDecodeContext& ctx, HuffmanTree& t, bool mayFreeze) {
    if (!t.IsEmpty()) {
        uint32_t at = t.child[HuffmanTree::kRoot];
        uint32_t leaf;
        for (;;) {
            leaf = at + ctx.GetNBits(1);
            if (HuffmanTree::IsLeaf(t.child[leaf])) break;
            at = t.child[leaf];
        }
        const uint32_t code = t.code[leaf];
        if (!mayFreeze || t.weight[HuffmanTree::kRoot] < HuffmanTree::kFreezeWeight)
            t.IncreaseOccuredCount(leaf);
        if (code != HuffmanTree::kEscapeLeaf) return code & ~HuffmanTree::kLeaf;
    }
    const uint32_t code = ctx.GetNBits(8);
    t.AddNewEntry(code);
    return code;
}

TEST(OZAVEDecodeContextTest, AdaptiveCodesDecodeLikeABitwiseWalk) {
    // Long random streams through trees that keep adapting (order 1: they
    // halve at their limit) or freeze (order 0, a tree of the caller's own).
    // The alphabet changes shape as it goes, so codes run from one bit to
    // well past a word, and raw bits between codes move them across words.
    for (uint32_t flag : {0u, 1u}) {
        std::mt19937 rng(20 + flag);
        std::vector<uint32_t> symbols, extra;
        CollectingEncoder enc;
        enc.PrepareToEncodeHuffmanCode(flag);
        HuffmanTree et;
        et.Initialize();
        for (int i = 0; i < 120000; i++) {
            uint32_t s = 0;
            switch ((i / 7000) % 4) {
                case 0: s = rng() % 3; break;
                case 1: while (s < 255 && rng() % 4 != 0) s++; break;
                case 2: s = rng() % 256; break;
                default: while (s < 60 && rng() % 8 != 0) s++; s = rng() % 16 == 0 ? 200 - s : s;
            }
            symbols.push_back(s);
            ASSERT_EQ(enc.OutHuffmanCode(&et, s), 0);
            const uint32_t raw = rng() % 9 == 0 ? rng() % 24 : 0;
            extra.push_back(raw);
            if (raw) enc.OutNBits(raw, 5);
        }
        enc.Flushout();
        for (uint32_t buffer : {4u, 64u, 0x10000u}) {
            VectorDecoder fast(enc.out, buffer), plain(enc.out, buffer);
            fast.PrepareToDecodeHuffmanCode(flag);
            plain.PrepareToDecodeHuffmanCode(flag);
            HuffmanTree ft, pt;
            ft.Initialize();
            pt.Initialize();
            for (size_t i = 0; i < symbols.size(); i++) {
                const uint32_t a = fast.GetHuffmanCode(&ft);
                const uint32_t b = BitwiseHuffmanCode(plain, pt, flag == 0);
                ASSERT_EQ(a, b) << flag << " " << buffer << " " << i;
                ASSERT_EQ(a, symbols[i]) << flag << " " << buffer << " " << i;
                if (extra[i]) {
                    ASSERT_EQ(fast.GetNBits(5), extra[i]);
                    ASSERT_EQ(plain.GetNBits(5), extra[i]);
                }
            }
            EXPECT_TRUE(SameNodes(ft, et));
        }
    }
}

// Bytes as the byte decoder defines them, composed from the single-code
// calls: a symbol of tree 0 (with a tree per previous byte, `orderOne`, of
// the tree of the byte before), and after a zero the length of its run from
// tree 256.
Bytes ComposedBytes(OZAVEDecodeContext& ctx, size_t count, bool orderOne) {
    Bytes out;
    uint32_t tree = 0;
    while (out.size() < count) {
        const uint32_t s = ctx.GetHuffmanCode(ctx.GetHuffmanTree(tree));
        if (s == OZAVEDecodeContext::kEndOfHuffman) break;
        out.push_back(static_cast<uint8_t>(s));
        if (orderOne) tree = s & 0xFF;
        if (s != 0) continue;
        const uint32_t length = ctx.GetHuffmanLength(ctx.GetHuffmanTree(256));
        if (length == OZAVEDecodeContext::kEndOfHuffman) break;
        out.insert(out.end(), std::min<size_t>(length - 1, count - out.size()), 0);
    }
    return out;
}

// Sparse bytes like a picture's coefficients, at least `size` of them: zero
// runs, mostly short, one in about `longRunEvery` (0: none) from `longRun`
// to `longRun` + 0x9000 long, between values that are mostly small; past
// `highFrom` bytes, a few larger ones, first seen there.
Bytes SparseSymbols(uint32_t seed, size_t size, uint32_t longRunEvery, uint32_t longRun,
                    size_t highFrom) {
    std::mt19937 rng(seed);
    Bytes in;
    while (in.size() < size) {
        uint32_t run = 1 + rng() % 6;
        while (run < 200 && rng() % 3 == 0) run += 1 + rng() % 9;
        if (longRunEvery && rng() % longRunEvery == 0) run = longRun + rng() % 0x9000;
        in.insert(in.end(), run, 0);
        for (uint32_t k = 1 + rng() % 3; k > 0; k--) {
            uint32_t v = 1;
            while (v < 100 && rng() % 2 == 0) v++;
            if (in.size() > highFrom && rng() % 300 == 0) v = 160 + rng() % 96;
            in.push_back(static_cast<uint8_t>(rng() % 2 ? v : 0u - v));
        }
    }
    return in;
}

Bytes SharedTreeCode(const Bytes& in) {
    CollectingEncoder enc;
    enc.PrepareToEncodeHuffmanCode(0);
    enc.EncodeSymbolBytes(in.data(), static_cast<uint32_t>(in.size()));
    enc.Flushout();
    return enc.out;
}

// `in` coded with the shared trees, then read by the byte decoder in
// requests of `request` bytes and by the single-code calls, each from a
// buffer of `buffer` bytes: both give `in` and leave the same trees, which
// have stopped adapting where `frozen` says so.
void ExpectBothByteDecodersRead(const Bytes& in, uint32_t buffer, uint32_t request, bool frozen) {
    const Bytes stream = SharedTreeCode(in);
    VectorDecoder bytes(stream, buffer), single(stream, buffer);
    bytes.PrepareToDecodeHuffmanCode(0);
    single.PrepareToDecodeHuffmanCode(0);
    Bytes out(in.size());
    for (size_t at = 0; at < out.size();) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(request, out.size() - at));
        ASSERT_EQ(bytes.DecodeSymbolBytes(out.data() + at, n), n) << "at " << at;
        at += n;
    }
    EXPECT_EQ(out, in);
    EXPECT_EQ(ComposedBytes(single, in.size(), false), in);
    for (uint32_t t : {0u, 256u}) {
        const HuffmanTree* a = bytes.GetHuffmanTree(t);
        if (frozen) {
            EXPECT_GE(a->weight[HuffmanTree::kRoot], HuffmanTree::kFreezeWeight) << t;
        }
        EXPECT_TRUE(SameNodes(*a, *single.GetHuffmanTree(t))) << t;
    }
}

TEST(OZAVEDecodeContextTest, SharedByteDecoderMatchesTheSingleCodeCalls) {
    // Sparse bytes like a picture's coefficients: mostly zero runs, short
    // ones and a few past the zero-fill width or past 16 bits, between
    // values that are mostly small. Enough runs for the run tree to stop
    // adapting too, and bytes first seen after both have. The byte decoder
    // (tables, a window on the bits, walks noting their paths) must give
    // the bytes and trees of the single-code calls, whatever the request
    // and buffer sizes.
    struct Case {
        uint32_t seed, longRunEvery, buffer, request;
    };
    const Case cases[] = {
        {1, 0, 0x10000, 0xFFFFFFFF}, {2, 500, 0x10000, 0xFFFFFFFF}, {3, 300, 4, 0xFFFFFFFF},
        {4, 700, 64, 1},             {5, 400, 0x10000, 333},        {6, 0, 8, 31},
    };
    for (const Case& c : cases) {
        const Bytes in = SparseSymbols(c.seed, 0x60000, c.longRunEvery, 0x10000, 0x40000);
        SCOPED_TRACE(c.seed);
        // Without the long runs both trees have stopped adapting.
        ExpectBothByteDecodersRead(in, c.buffer, c.request, c.longRunEvery == 0);
    }
}

TEST(OZAVEDecodeContextTest, SharedByteDecoderFollowsTreesThatReshapeAtTheTop) {
    // The commonest values change every few hundred bytes while the trees
    // still adapt, so that the nodes next to the root keep changing: the
    // byte decoder's walks, which keep the first steps they took for the
    // next code of the same first bits, must give the bytes and trees of
    // the single-code calls.
    struct Case {
        uint32_t seed, phase, buffer, request;
    };
    const Case cases[] = {{7, 300, 0x10000, 0xFFFFFFFF}, {8, 150, 64, 97}, {9, 700, 4, 1000}};
    for (const Case& c : cases) {
        std::mt19937 rng(c.seed);
        Bytes in;
        while (in.size() < 0x18000) {
            const uint32_t base = static_cast<uint32_t>(in.size() / c.phase) * 37;
            uint32_t k = 0;
            while (k < 40 && rng() % 2 == 0) k++;
            const uint32_t v = (base + k * 11) & 0xFF;
            in.push_back(static_cast<uint8_t>(v));
            if (v == 0) in.insert(in.end(), rng() % 5, 0);
        }
        SCOPED_TRACE(c.seed);
        ExpectBothByteDecodersRead(in, c.buffer, c.request, false);
    }
}

// `stream`, the shared-tree coding of `in` (cut short where `truncated`
// says so), read by DecodeSparseSymbolBytes in requests of `request` bytes
// into buffers that are all zero, against DecodeSymbolBytes, each from a
// buffer of `buffer` bytes: the same bytes (runs crossing requests, some
// longer than a request), the nonzero ones' indexes listed in turn and no
// other, and the same trees after. A truncated stream ends both short alike.
void ExpectSparseBytesListed(const Bytes& in, const Bytes& stream, uint32_t buffer,
                             uint32_t request, bool truncated) {
    VectorDecoder sparse(stream, buffer), whole(stream, buffer);
    sparse.PrepareToDecodeHuffmanCode(0);
    whole.PrepareToDecodeHuffmanCode(0);
    Bytes expected(in.size()), got(in.size(), 0);
    std::vector<uint32_t> at(in.size());
    size_t done = 0;
    while (done < in.size()) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(request, in.size() - done));
        const uint32_t w = whole.DecodeSymbolBytes(expected.data() + done, n);
        uint32_t listed = 0;
        ASSERT_EQ(sparse.DecodeSparseSymbolBytes(got.data() + done, n, at.data(), &listed), w)
            << done;
        ASSERT_NE(listed, OZAVEDecodeContext::kNoList);
        std::vector<uint32_t> nonzero;
        for (uint32_t k = 0; k < w; k++)
            if (expected[done + k] != 0) nonzero.push_back(k);
        ASSERT_EQ(std::vector<uint32_t>(at.begin(), at.begin() + listed), nonzero) << done;
        ASSERT_EQ(memcmp(got.data() + done, expected.data() + done, w), 0) << done;
        done += n;
        if (w < n) break;
    }
    EXPECT_EQ(done >= in.size(), !truncated);
    if (!truncated) {
        EXPECT_EQ(got, in);
    }
    for (uint32_t t : {0u, 256u}) {
        EXPECT_TRUE(SameNodes(*sparse.GetHuffmanTree(t), *whole.GetHuffmanTree(t))) << t;
    }
}

TEST(OZAVEDecodeContextTest, SparseBytesAreTheSymbolBytesWithTheirNonzeroOnesListed) {
    // The sparse bytes of the shared byte decoder's test, whole and cut
    // short, through requests and buffers of several sizes. Other modes and
    // the order-1 trees write every byte and list none.
    struct Case {
        uint32_t seed, longRunEvery, buffer, request;
        bool truncated;
    };
    const Case cases[] = {
        {1, 0, 0x10000, 0xFFFFFFFF, false},
        {2, 500, 0x10000, 5000, false},
        {3, 300, 4, 777, false},
        {4, 700, 64, 1, false},
        {5, 0, 8, 31, true},
        // Frozen byte tree, buffered bytes: runs taken along with the
        // table's bytes end requests.
        {6, 0, 0x10000, 93, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        const Bytes in = SparseSymbols(c.seed, 0x30000, c.longRunEvery, 0x8000, SIZE_MAX);
        Bytes stream = SharedTreeCode(in);
        if (c.truncated) stream.resize(stream.size() / 2);
        ExpectSparseBytesListed(in, stream, c.buffer, c.request, c.truncated);
    }
    // Order-1 trees and the gamma code: every byte written, none listed.
    const Bytes text = TextBytes(2000);
    for (int mode = 0; mode < 2; mode++) {
        CollectingEncoder enc;
        if (mode == 0)
            enc.PrepareToEncodeHuffmanCode(1);
        else
            enc.PrepareToEncodeGammaCode();
        enc.EncodeSymbolBytes(text.data(), static_cast<uint32_t>(text.size()));
        enc.Flushout();
        VectorDecoder dec(enc.out);
        if (mode == 0) {
            dec.PrepareToDecodeHuffmanCode(1);
        } else {
            dec.PrepareToDecodeGammaCode();
            dec.InitGammaContext();
        }
        Bytes out(text.size(), 0);
        std::vector<uint32_t> at(text.size());
        uint32_t listed = 0;
        EXPECT_EQ(dec.DecodeSparseSymbolBytes(out.data(), static_cast<uint32_t>(out.size()),
                                              at.data(), &listed),
                  text.size());
        EXPECT_EQ(listed, OZAVEDecodeContext::kNoList) << mode;
        EXPECT_EQ(out, text) << mode;
    }
}

TEST(OZAVEDecodeContextTest, SharedByteLoopFormsAgree) {
    // The shared-tree byte loop is built twice, portable and for processors
    // with BMI2 (chosen where the processor has it): each form reads sparse
    // bytes, while the trees adapt and once both have stopped, into the
    // bytes and trees of the single-code calls, and lists the nonzero ones
    // of the same bytes.
    struct Case {
        uint32_t seed, longRunEvery, buffer, request;
    };
    const Case cases[] = {{11, 0, 0x10000, 0xFFFFFFFF}, {12, 400, 64, 333}};
    for (const bool wide : {false, true}) {
        const WideFormsPass pass(wide);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << (wide ? "wide" : "portable") << ", seed " << c.seed);
            const Bytes in = SparseSymbols(c.seed, 0x60000, c.longRunEvery, 0x10000, 0x40000);
            ExpectBothByteDecodersRead(in, c.buffer, c.request, c.longRunEvery == 0);
            ExpectSparseBytesListed(in, SharedTreeCode(in), c.buffer, c.request, false);
        }
    }
}

TEST(OZAVEDecodeContextTest, PreparingAgainGivesTreesLikeAFreshContext) {
    // Sections of one stream in either mode: each section's trees start
    // empty again (order-1 trees keep their lookups from earlier sections,
    // the shared mode keeps a table of two trees until an order-1 section
    // needs all) and must decode and find their codes as those of a
    // context that decodes the section alone.
    auto section = [](uint32_t seed, uint32_t top, uint32_t flag) {
        std::mt19937 rng(seed);
        Bytes in(0x4000);
        for (auto& b : in) b = rng() % 9 == 0 ? 0 : static_cast<uint8_t>(rng() % top);
        CollectingEncoder enc;
        enc.PrepareToEncodeHuffmanCode(flag);
        enc.EncodeSymbolBytes(in.data(), static_cast<uint32_t>(in.size()));
        enc.Flushout();
        return std::make_pair(in, enc.out);
    };
    const std::vector<std::vector<uint32_t>> orders = {{1, 1}, {0, 1, 0}, {0, 0}};
    for (const auto& flags : orders) {
        std::vector<std::pair<Bytes, Bytes>> sections;
        for (size_t k = 0; k < flags.size(); k++)
            sections.push_back(section(41 + static_cast<uint32_t>(k), k % 2 ? 40 : 256, flags[k]));
        Bytes all;
        for (const auto& sec : sections) all.insert(all.end(), sec.second.begin(), sec.second.end());
        // Every section is a whole number of words; the source grows a
        // section at a time, so that reads stop at section ends.
        VectorDecoder again(Bytes{}, 0x10000);
        size_t from = 0;
        for (size_t k = 0; k < flags.size(); k++) {
            const Bytes& in = sections[k].first;
            const Bytes& stream = sections[k].second;
            again.data.assign(all.begin(), all.begin() + static_cast<ptrdiff_t>(from + stream.size()));
            again.FlushBuffer();
            from += stream.size();
            VectorDecoder fresh(stream, 0x10000);
            again.PrepareToDecodeHuffmanCode(flags[k]);
            fresh.PrepareToDecodeHuffmanCode(flags[k]);
            Bytes a(in.size()), b(in.size());
            ASSERT_EQ(again.DecodeSymbolBytes(a.data(), static_cast<uint32_t>(a.size())), a.size());
            ASSERT_EQ(fresh.DecodeSymbolBytes(b.data(), static_cast<uint32_t>(b.size())), b.size());
            EXPECT_EQ(a, in) << k;
            EXPECT_EQ(b, in) << k;
            for (uint32_t t = 0; t < OZAVEDecodeContext::kTreeCount; t++)
                for (uint32_t code = 0; code < 256; code++)
                    ASSERT_EQ(again.GetHuffmanTree(t)->FindLeaf(code),
                              fresh.GetHuffmanTree(t)->FindLeaf(code))
                        << k << " " << t << " " << code;
        }
    }
}

TEST(OZAVEDecodeContextTest, OrderOneSectionAfterGrownTreesDecodesAsAlone) {
    // A first order-1 section grows its trees far past the weight from
    // which their walks are noted; the next one, prepared again on the same
    // context with other bytes, starts from trees not yet set up, which
    // must not walk by what the first section noted.
    auto section = [](uint32_t seed, uint32_t top) {
        std::mt19937 rng(seed);
        Bytes in(0x8000);
        for (auto& b : in) b = static_cast<uint8_t>(1 + rng() % top);
        CollectingEncoder enc;
        enc.PrepareToEncodeHuffmanCode(1);
        enc.EncodeSymbolBytes(in.data(), static_cast<uint32_t>(in.size()));
        enc.Flushout();
        return std::make_pair(in, enc.out);
    };
    const auto first = section(5, 6), second = section(6, 9);
    Bytes all = first.second;
    all.insert(all.end(), second.second.begin(), second.second.end());
    VectorDecoder dec(first.second, 0x10000);
    for (const auto* sec : {&first, &second}) {
        if (sec == &second) {
            dec.data = all;
            dec.FlushBuffer();
        }
        dec.PrepareToDecodeHuffmanCode(1);
        Bytes out(sec->first.size());
        ASSERT_EQ(dec.DecodeSymbolBytes(out.data(), static_cast<uint32_t>(out.size())), out.size());
        EXPECT_EQ(out, sec->first);
    }
    EXPECT_GE(dec.GetHuffmanTree(1)->weight[HuffmanTree::kRoot], HuffmanTree::kNoteWeight);
}

TEST(OZAVEDecodeContextTest, OrderOneBytesDecodeAcrossWordsAndBuffers) {
    // Every byte picks the tree of the next one; zero runs and new bytes mix
    // with long codes, through buffers that end within codes.
    std::mt19937 rng(9);
    Bytes in(0x30000);
    uint8_t prev = 0;
    for (auto& b : in) {
        uint32_t v = prev / 2;
        while (v < 255 && rng() % 3 == 0) v++;
        b = rng() % 30 == 0 ? 0 : rng() % 200 == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(v);
        prev = b;
    }
    CollectingEncoder enc;
    enc.PrepareToEncodeHuffmanCode(1);
    enc.EncodeSymbolBytes(in.data(), static_cast<uint32_t>(in.size()));
    enc.Flushout();
    for (uint32_t buffer : {4u, 64u, 0x10000u}) {
        VectorDecoder dec(enc.out, buffer);
        dec.PrepareToDecodeHuffmanCode(1);
        Bytes out(in.size());
        ASSERT_EQ(dec.DecodeSymbolBytes(out.data(), static_cast<uint32_t>(out.size())), out.size());
        EXPECT_EQ(out, in) << buffer;
    }
}

TEST(OZAVEDecodeContextTest, ContextsTakeTheTreesTheLastOneLeft) {
    // A context takes the tree block of the last one its thread destroyed,
    // with the trees it left: order-1 and shared streams in turn (the
    // shared mode in a block of 257 trees, order 1 after it) must each
    // decode as on a block of their own.
    std::mt19937 rng(11);
    Bytes in(0x6000);
    for (auto& b : in) b = rng() % 5 == 0 ? 0 : static_cast<uint8_t>(rng() % (1 + rng() % 200));
    Bytes streams[2];
    for (uint32_t flag : {0u, 1u}) {
        CollectingEncoder enc;
        enc.PrepareToEncodeHuffmanCode(flag);
        enc.EncodeSymbolBytes(in.data(), static_cast<uint32_t>(in.size()));
        enc.Flushout();
        streams[flag] = enc.out;
    }
    for (uint32_t flag : {1u, 0u, 1u, 1u, 0u}) {
        VectorDecoder dec(streams[flag]);
        dec.PrepareToDecodeHuffmanCode(flag);
        Bytes out(in.size());
        ASSERT_EQ(dec.DecodeSymbolBytes(out.data(), static_cast<uint32_t>(out.size())), out.size());
        EXPECT_EQ(out, in) << flag;
    }
}

TEST(OZAVEDecodeContextTest, OrderOneByteDecoderMatchesTheSingleCodeCalls) {
    // Bytes that lean on the byte before, zero runs short and long (some
    // past any request, so that a run goes on into the next one) and new
    // bytes throughout. The
    // byte decoder (a window on the bits, walks noting their paths) must
    // give the bytes and every tree of the single-code calls, whatever the
    // request and buffer sizes, in both of its forms: portable and for
    // processors with BMI2 (chosen where the processor has it, so that the
    // other tests take only that one there).
    struct Case {
        uint32_t seed, buffer, request;
    };
    const Case cases[] = {
        {11, 0x10000, 0xFFFFFFFF}, {12, 4, 0xFFFFFFFF}, {13, 64, 1}, {14, 0x10000, 333}, {15, 8, 31},
    };
    for (const bool wide : {false, true}) {
        const WideFormsPass pass(wide);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << (wide ? "wide" : "portable"));
            std::mt19937 rng(c.seed);
            Bytes in;
            uint8_t prev = 0;
            while (in.size() < 0x50000) {
                if (rng() % 12 == 0) {
                    uint32_t run = 1 + rng() % 5;
                    if (rng() % 40 == 0) run = 300 + rng() % 3000;
                    in.insert(in.end(), run, 0);
                    prev = 0;
                    continue;
                }
                uint32_t v = 1 + prev / 3;
                while (v < 255 && rng() % 3 == 0) v++;
                if (rng() % 150 == 0) v = 1 + rng() % 255;
                prev = static_cast<uint8_t>(v);
                in.push_back(prev);
            }
            CollectingEncoder enc;
            enc.PrepareToEncodeHuffmanCode(1);
            enc.EncodeSymbolBytes(in.data(), static_cast<uint32_t>(in.size()));
            enc.Flushout();
            VectorDecoder bytes(enc.out, c.buffer), single(enc.out, c.buffer);
            bytes.PrepareToDecodeHuffmanCode(1);
            single.PrepareToDecodeHuffmanCode(1);
            // Filled with other bytes first: every zero of a run must be
            // written, wherever the decoder puts it.
            Bytes out(in.size(), 0xA5);
            for (size_t at = 0; at < out.size();) {
                const uint32_t n =
                    static_cast<uint32_t>(std::min<size_t>(c.request, out.size() - at));
                ASSERT_EQ(bytes.DecodeSymbolBytes(out.data() + at, n), n) << c.seed << " " << at;
                at += n;
            }
            EXPECT_EQ(out, in) << c.seed;
            EXPECT_EQ(ComposedBytes(single, in.size(), true), in) << c.seed;
            for (uint32_t t = 0; t < OZAVEDecodeContext::kTreeCount; t++) {
                const HuffmanTree* a = bytes.GetHuffmanTree(t);
                const HuffmanTree* b = single.GetHuffmanTree(t);
                ASSERT_EQ(a->free, b->free) << c.seed << " " << t;
                ASSERT_EQ(a->IsEmpty(), b->IsEmpty()) << c.seed << " " << t;
                if (a->IsEmpty()) continue;
                EXPECT_TRUE(SameNodes(*a, *b)) << c.seed << " " << t;
                EXPECT_EQ(memcmp(a->symbolLookup, b->symbolLookup, sizeof a->symbolLookup), 0)
                    << c.seed << " " << t;
                EXPECT_EQ(a->escape, b->escape) << c.seed << " " << t;
            }
        }
    }
}

TEST(OZAVEDecodeContextTest, ArithmeticZeroRunOfThreeGivesFourZeros) {
    const Bytes in = {0, 0, 0, 0, 5};
    CollectingEncoder enc;
    enc.PrepareToEncodeArithmeticCode();
    enc.EncodeSymbolBytes(in.data(), 5);
    enc.FinishArithmeticCode();
    VectorDecoder dec(enc.out);
    dec.PrepareToDecodeArithmeticCode();
    uint8_t out[5] = {9, 9, 9, 9, 9};
    ASSERT_EQ(dec.DecodeSymbolBytes(out, 4), 4u);
    EXPECT_EQ(Bytes(out, out + 4), Bytes(4, 0));
    // The byte after the run is coded in model 0, which has seen one zero.
    EXPECT_EQ(dec.GetModel(0)->entry[0].value, 0);
    EXPECT_EQ(dec.GetModel(0)->entry[0].frequency, 2);
    ASSERT_EQ(dec.DecodeSymbolBytes(out + 4, 1), 1u);
    EXPECT_EQ(out[4], 5);
}

// The byte decoder leaves its loop for what needs a call (a model's first
// use, an entry that moves, a halving, the end of the buffered words, a run
// longer than the request) and goes on where it stopped: requests of every
// size, buffers down to a word, each form of the search (lane by lane,
// SSE2, and the AVX2 loop where the processor has it) gives the bytes,
// models and overrun of one whole request.
TEST(OZAVEDecodeContextTest, ArithmeticBytesResumeAcrossRequestsAndBuffers) {
    Bytes in = Runs(6000);
    for (const Bytes& part : {TextBytes(9000), ImageBytes(64, 48), RandomBytes(3000, 4)})
        in.insert(in.end(), part.begin(), part.end());
    in.insert(in.end(), 900, 0);
    CollectingEncoder enc;
    enc.PrepareToEncodeArithmeticCode();
    enc.EncodeSymbolBytes(in.data(), static_cast<uint32_t>(in.size()));
    enc.FinishArithmeticCode();
    auto decode = [&](uint32_t buffer, uint32_t piece, Bytes* out) {
        auto dec = std::make_unique<VectorDecoder>(enc.out, buffer);
        dec->PrepareToDecodeArithmeticCode();
        *out = DecodeInPieces(*dec, in.size(), piece);
        return dec;
    };
    Bytes whole;
    const auto reference = decode(0x10000, 0xFFFFFFFF, &whole);
    ASSERT_EQ(whole, in);
    ForEachSearchForm([&](SearchForm form) {
        for (uint32_t buffer : {4u, 20u, 0x10000u}) {
            for (uint32_t piece : {1u, 3u, 7u, 200u, 4099u, 0xFFFFFFFFu}) {
                SCOPED_TRACE(::testing::Message() << SearchFormName(form) << ", buffer " << buffer
                                                  << ", piece " << piece);
                Bytes out;
                const auto dec = decode(buffer, piece, &out);
                ASSERT_EQ(out, in);
                EXPECT_EQ(dec->GetOverrun(), reference->GetOverrun());
                for (uint32_t m = 0; m < OZAVEDecodeContext::kModelCount; m++) {
                    const ProbabilityModel* x = dec->GetModel(m);
                    const ProbabilityModel* y = reference->GetModel(m);
                    ASSERT_EQ(x->total, y->total) << m;
                    ASSERT_EQ(0, memcmp(x->entry, y->entry, sizeof(x->entry[0]) * x->count)) << m;
                }
            }
        }
    });
}

// A context takes the models a destroyed one leaves behind, with all they
// learnt; it must decode and adapt like one whose models were never used.
TEST(OZAVEDecodeContextTest, ArithmeticModelsLeftByAnEarlierContextStartFresh) {
    auto encode = [](const Bytes& in) {
        CollectingEncoder enc;
        enc.PrepareToEncodeArithmeticCode();
        enc.EncodeSymbolBytes(in.data(), static_cast<uint32_t>(in.size()));
        enc.FinishArithmeticCode();
        return enc.out;
    };
    const Bytes text = TextBytes(20000), random = RandomBytes(20000, 3);
    const Bytes textCode = encode(text), randomCode = encode(random);
    const ProbabilityModel* left = nullptr;
    {
        VectorDecoder first(textCode);
        ASSERT_EQ(first.PrepareToDecodeArithmeticCode(), 0);
        Bytes out(text.size());
        ASSERT_EQ(first.DecodeSymbolBytes(out.data(), static_cast<uint32_t>(out.size())), out.size());
        left = first.GetModel(0);
    }
    VectorDecoder reused(randomCode);
    ASSERT_EQ(reused.PrepareToDecodeArithmeticCode(), 0);
    EXPECT_EQ(reused.GetModel(0), left);
    // The block is taken: this one gets memory of its own.
    VectorDecoder fresh(randomCode);
    ASSERT_EQ(fresh.PrepareToDecodeArithmeticCode(), 0);
    ASSERT_NE(fresh.GetModel(0), left);
    Bytes a(random.size()), b(random.size());
    ASSERT_EQ(reused.DecodeSymbolBytes(a.data(), static_cast<uint32_t>(a.size())), a.size());
    ASSERT_EQ(fresh.DecodeSymbolBytes(b.data(), static_cast<uint32_t>(b.size())), b.size());
    EXPECT_EQ(a, random);
    EXPECT_EQ(b, random);
    for (uint32_t i = 0; i < OZAVEDecodeContext::kModelCount; i++) {
        const ProbabilityModel* x = reused.GetModel(i);
        const ProbabilityModel* y = fresh.GetModel(i);
        ASSERT_EQ(x->total, y->total) << i;
        ASSERT_EQ(x->count, y->count) << i;
        for (uint32_t e = 0; e < x->count; e++) {
            ASSERT_EQ(x->entry[e].value, y->entry[e].value) << i << " " << e;
            ASSERT_EQ(x->entry[e].frequency, y->entry[e].frequency) << i << " " << e;
        }
    }
}

// A context's input buffer is left to the next context of the thread with
// the bytes it last held: a short stream read into it must decode as in
// memory of its own, the stale bytes past its end unseen.
TEST(OZAVEDecodeContextTest, AnInputBufferLeftByAnEarlierContextShowsNothingOfItsBytes) {
    const Bytes stream = StreamBuilder().Bits(1, 1).Gamma(2).Bits(0, 1).Gamma(7).Gamma(9).Done();
    auto decode = [&](VectorDecoder& dec) {
        dec.InitGammaContext();
        Bytes out(40);
        out.resize(dec.DecodeGammaCodeBytes(out.data(), static_cast<uint32_t>(out.size())));
        return out;
    };
    {
        // Fills the buffer with ones, which as gamma codes would go on.
        VectorDecoder earlier(Bytes(256, 0xFF));
        earlier.InitGammaContext();
        uint8_t b[16];
        earlier.DecodeGammaCodeBytes(b, sizeof b);
    }
    VectorDecoder reused(stream);
    VectorDecoder fresh(stream);
    const Bytes a = decode(reused), b = decode(fresh);
    EXPECT_EQ(a, b);
    EXPECT_LT(a.size(), 40u);
}

// Corrupt and truncated streams of every mode end with a short count.
TEST(OZAVEDecodeContextTest, CorruptAndTruncatedStreamsEndShort) {
    const Bytes plain = TextBytes(3000);
    struct Mode {
        const char* name;
        void (*encode)(OZAVEEncodeContext&);
        void (*decode)(OZAVEDecodeContext&);
    } modes[] = {
        {"huffman", [](OZAVEEncodeContext& e) { e.PrepareToEncodeHuffmanCode(1); },
         [](OZAVEDecodeContext& d) { d.PrepareToDecodeHuffmanCode(1); }},
        {"arithmetic", [](OZAVEEncodeContext& e) { e.PrepareToEncodeArithmeticCode(); },
         [](OZAVEDecodeContext& d) { d.PrepareToDecodeArithmeticCode(); }},
        {"window", [](OZAVEEncodeContext& e) { e.PrepareToEncodeSlidingWindowCode(1); },
         [](OZAVEDecodeContext& d) { d.PrepareToDecodeSlidingWindowCode(); }},
        {"scramble", [](OZAVEEncodeContext& e) { e.PrepareToEncodeBshfCode("k"); },
         [](OZAVEDecodeContext& d) { d.PrepareToDecodeBshfCode("k"); }},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        CollectingEncoder enc;
        m.encode(enc);
        enc.EncodeSymbolBytes(plain.data(), static_cast<uint32_t>(plain.size()));
        enc.Finish();
        Bytes truncated(enc.out.begin(), enc.out.begin() + enc.out.size() / 2);
        VectorDecoder dec(truncated);
        m.decode(dec);
        Bytes out(plain.size() * 4);
        EXPECT_LT(dec.DecodeSymbolBytes(out.data(), static_cast<uint32_t>(out.size())), out.size());
        for (uint32_t seed = 0; seed < 20; seed++) {
            VectorDecoder bad(RandomBytes(600, seed));
            m.decode(bad);
            // A corrupt stream may decode to anything but must stop at the
            // input's end, within the request.
            EXPECT_LE(bad.DecodeSymbolBytes(out.data(), static_cast<uint32_t>(out.size())),
                      out.size());
        }
    }
}

// A stream that escapes from a context model and then names a byte that
// model already holds would grow the model past its table; it must end.
TEST(OZAVEDecodeContextTest, SlidingWindowRefusesALiteralItsModelHolds) {
    // The encoder escapes from a context model only to a byte that model
    // lacks. A stream that escapes and then names, in the root, a byte the
    // model holds is corrupt: decoding ends at that literal, with the bytes
    // before it given. After a literal and after a copy, before the tree of
    // contexts is full and after it (where literals take a loop of their
    // own), in both forms of the loop.
    struct Case {
        uint32_t lead;  // bytes coded the usual way before the corrupt literal
        bool copy;      // the last 40 of them repeat the first 40, which end in 'a'
        bool settled;   // the tree is full by then
    };
    const Case cases[] = {{3, false, false}, {200, true, false}, {0x10000, false, true},
                          {0x10000, true, true}};
    for (const bool wide : {false, true}) {
        const WideFormsPass pass(wide);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << (wide ? "wide" : "portable") << ", " << c.lead
                                              << (c.copy ? " with a copy" : ""));
            std::mt19937 rng(5);
            Bytes lead = {'a', 'b', 'a'};
            while (lead.size() < c.lead) lead.push_back(static_cast<uint8_t>(rng()));
            if (c.copy) {
                // The copy's last byte has a context of its own.
                lead[39] = 'a';
                std::copy(lead.begin(), lead.begin() + 40, lead.end() - 40);
            }
            CollectingEncoder enc;
            enc.PrepareToEncodeSlidingWindowCode(1);
            SlidingWindowModel* w = enc.GetSlidingWindow();
            enc.EncodeSymbolBytes(lead.data(), static_cast<uint32_t>(lead.size()));
            ASSERT_EQ(w->created >= SlidingWindowModel::kMaxModels, c.settled);
            uint32_t depth;
            ProbabilityModel* m = w->SelectContext(&depth);
            ASSERT_NE(m, &w->root);
            int32_t held = -1;
            for (uint32_t i = 0; i < m->count && held < 0; i++)
                if (m->entry[i].value != ProbabilityModel::kEscape) held = m->entry[i].value;
            ASSERT_GE(held, 0);
            enc.EncodeSymbol(m, ProbabilityModel::kEscape);
            enc.EncodeSymbol(&w->root, held);
            // What a decoder that took the byte would read on.
            for (int i = 0; i < 64; i++) enc.EncodeSymbol(&w->root, 'a' + i % 3);
            enc.FinishArithmeticCode();
            VectorDecoder dec(enc.out);
            dec.PrepareToDecodeSlidingWindowCode();
            Bytes out(lead.size() + 100);
            const uint32_t n = dec.DecodeSymbolBytes(out.data(), static_cast<uint32_t>(out.size()));
            EXPECT_EQ(n, lead.size());
            out.resize(std::min<size_t>(n, lead.size()));
            EXPECT_TRUE(std::equal(out.begin(), out.end(), lead.begin()));
            EXPECT_EQ(dec.DecodeSymbolBytes(out.data(), 1), 0u);  // it stays ended
        }
    }
}

TEST(OZAVEDecodeContextTest, SlidingWindowMatchesRepeatAndCopy) {
    // Hand-coded: literals "xyzx", a copy with t = 2 of length 3, a repeat
    // of 5, then the end mark.
    CollectingEncoder enc;
    enc.PrepareToEncodeSlidingWindowCode(1);
    SlidingWindowModel* w = enc.GetSlidingWindow();
    enc.EncodeSymbolBytes("xyzx", 4);
    auto match = [&](int32_t t, int32_t n) {
        uint32_t depth;
        ProbabilityModel* m = w->SelectContext(&depth);
        enc.EncodeSymbol(m, -1);
        if (m != &w->root) enc.EncodeSymbol(&w->root, -1);
        enc.EncodeSymbol(&w->matchType, t);
        if (t >= 0) enc.EncodeSymbol(t ? &w->matchLength : &w->repeatLength, n);
        // Keep the encoder's window in step with what the decoder appends.
        const uint8_t last = w->LastByte();
        int32_t src = t == 0 ? -1 : w->CopySource(static_cast<uint32_t>(t));
        for (int32_t i = 0; t >= 0 && i < n; i++) {
            const uint8_t b = src < 0 ? last : w->window[src];
            if (src >= 0) src = (src + 1) & 0xFFFF;
            w->AppendByte(b);
        }
    };
    match(2, 3);
    match(0, 5);
    match(-1, 0);
    enc.FinishArithmeticCode();
    VectorDecoder dec(enc.out);
    dec.PrepareToDecodeSlidingWindowCode();
    uint8_t out[32];
    const uint32_t n = dec.DecodeSymbolBytes(out, sizeof out);
    // t = 1 would name the "x" just written; t = 2 names the first one, and
    // the copy takes the bytes after it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), "xyzxyzxxxxxx");
    EXPECT_EQ(dec.DecodeSymbolBytes(out, sizeof out), 0u);
}

}  // namespace
