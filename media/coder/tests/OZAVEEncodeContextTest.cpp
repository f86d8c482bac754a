/*
 * Checks that each coding mode of the encoder can be read back by the matching decoder, and pins
 * the exact bits written in a few small cases. A table pairs every encoder setup with its decoder
 * setup, and two helpers push data through such a pair in pieces of a chosen size. The encoder is
 * set up first, fed, then finished, because the tail of a stream reaches the output only at the
 * end. Other tests chain two coders over a memory file, code 16-bit words, and check what is
 * reported when the output cannot take the data.
 */
#include "media/coder/OZAVEEncodeContext.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/file/EMemoryFile.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "media/coder/SlidingWindowModel.h"
#include "media/coder/tests/CoderCorpus.h"

namespace {

using namespace coder_testing;

// One coding mode as a matched pair of setups. Both callbacks must use the same parameters, such
// as the Huffman argument or the pass string, or the decoder will not follow the stream.
struct Codec {
    const char* name;
    std::function<void(OZAVEEncodeContext&)> prepareEncoder;
    std::function<void(OZAVEDecodeContext&)> prepareDecoder;
    bool oneCall;  // the whole input must be given in one call
};

std::vector<Codec> Codecs() {
    return {
        {"gamma", [](OZAVEEncodeContext& e) { e.PrepareToEncodeGammaCode(); },
         [](OZAVEDecodeContext& d) {
             // Gamma is the one entry whose decoder takes a second setup call after its prepare
             // call.
             d.PrepareToDecodeGammaCode();
             d.InitGammaContext();
         },
         true},
        {"huffman shared", [](OZAVEEncodeContext& e) { e.PrepareToEncodeHuffmanCode(0); },
         [](OZAVEDecodeContext& d) { d.PrepareToDecodeHuffmanCode(0); }, false},
        {"huffman order 1", [](OZAVEEncodeContext& e) { e.PrepareToEncodeHuffmanCode(1); },
         [](OZAVEDecodeContext& d) { d.PrepareToDecodeHuffmanCode(1); }, false},
        {"arithmetic", [](OZAVEEncodeContext& e) { e.PrepareToEncodeArithmeticCode(); },
         [](OZAVEDecodeContext& d) { d.PrepareToDecodeArithmeticCode(); }, false},
        {"sliding window",
         [](OZAVEEncodeContext& e) {
             e.PrepareToEncodeSlidingWindowCode(OZAVEEncodeContext::kSearchCopies);
         },
         [](OZAVEDecodeContext& d) { d.PrepareToDecodeSlidingWindowCode(); }, false},
        {"sliding window with repeats",
         [](OZAVEEncodeContext& e) {
             // The search flags are given to the encoder alone. The decoder setup is the same as
             // in the entry above, so both kinds of stream must be readable without knowing which
             // searches were on.
             e.PrepareToEncodeSlidingWindowCode(OZAVEEncodeContext::kSearchCopies |
                                                OZAVEEncodeContext::kSearchRepeats);
         },
         [](OZAVEDecodeContext& d) { d.PrepareToDecodeSlidingWindowCode(); }, false},
        {"scramble", [](OZAVEEncodeContext& e) { e.PrepareToEncodeBshfCode("a pass"); },
         [](OZAVEDecodeContext& d) { d.PrepareToDecodeBshfCode("a pass"); }, false},
    };
}

Bytes Encode(const Codec& codec, const Bytes& in, uint32_t chunk) {
    CollectingEncoder enc(256);
    codec.prepareEncoder(enc);
    // The largest chunk makes the minimum below pick the whole input, so the loop runs once.
    // Decode has no such rule and reads gamma streams in pieces too.
    if (codec.oneCall) chunk = 0xFFFFFFFF;
    for (size_t at = 0; at < in.size();) {
        // With a chunk of 1000, an input of 2500 bytes goes in as 1000, 1000 and 500. An empty
        // input makes no call at all, and the stream is then whatever Finish writes.
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, in.size() - at));
        EXPECT_EQ(enc.EncodeSymbolBytes(in.data() + at, n), n);
        at += n;
    }
    EXPECT_EQ(enc.Finish(), 0);
    return enc.out;
}

Bytes Decode(const Codec& codec, const Bytes& stream, size_t size, uint32_t chunk) {
    VectorDecoder dec(stream, 128, 36);  // sources give whole words until the end
    codec.prepareDecoder(dec);
    Bytes out(size);
    for (size_t at = 0; at < size;) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, size - at));
        const uint32_t got = dec.DecodeSymbolBytes(out.data() + at, n);
        EXPECT_EQ(got, n) << "at " << at;
        // A short read ends the loop; the rest of the buffer keeps its zeros.
        if (got != n) break;
        at += n;
    }
    return out;
}

TEST(OZAVEEncodeContextTest, EveryCoderRoundTripsTheCorpus) {
    const std::vector<Sample> corpus = Corpus();
    for (const Codec& codec : Codecs()) {
        for (const Sample& s : corpus) {
            SCOPED_TRACE(std::string(codec.name) + " / " + s.name);
            const Bytes stream = Encode(codec, s.data, 1000);
            EXPECT_EQ(stream.size() % 4, 0u);
            // Reading one byte per call makes the decoder stop and resume at every output
            // position, so all its state must survive between calls. The second read takes up to
            // 4096 bytes at a time from the same stream.
            EXPECT_EQ(Decode(codec, stream, s.data.size(), 1), s.data);
            EXPECT_EQ(Decode(codec, stream, s.data.size(), 4096), s.data);
        }
    }
}

// The archive's chain: sliding window over scramble over a memory file, in
// both directions.
TEST(OZAVEEncodeContextTest, ChainedCodersRoundTripThroughAFile) {
    for (const Sample& s : Corpus()) {
        SCOPED_TRACE(s.name);
        EMemoryFile file;
        ASSERT_EQ(file.Create(16), 0);
        {
            // The window is declared last and so destroyed first, which keeps the context it
            // writes to alive for its whole life. The block ends both encoders before the file is
            // read.
            OZAVEEncodeContext scramble(16384), window(16384);
            scramble.AttachOutputFile(&file);
            window.AttachOutputContext(&scramble);
            ASSERT_EQ(scramble.PrepareToEncodeBshfCode(nullptr), 0);
            ASSERT_EQ(window.PrepareToEncodeSlidingWindowCode(OZAVEEncodeContext::kSearchCopies),
                      0);
            EXPECT_EQ(window.EncodeSymbolBytes(s.data.data(), static_cast<uint32_t>(s.data.size())),
                      s.data.size());
            // The order matters: finishing the window pushes its last bytes into the scramble
            // coder, which can only then close its own stream. The sliding window stream is ended
            // by the arithmetic finish.
            EXPECT_EQ(window.FinishArithmeticCode(), 0);
            EXPECT_EQ(scramble.FinishBshfCode(), 0);
        }
        EXPECT_EQ(file.GetLength() % 32, 0u);
        // The same file object is read back, so its position must return to the start before the
        // decoders pull from it.
        file.Seek(0, kAxoSeekBegin);
        OZAVEDecodeContext scramble(65536), window(65536);
        scramble.AttachInputFile(&file);
        window.AttachInputContext(&scramble);
        ASSERT_EQ(scramble.PrepareToDecodeBshfCode(""), 0);
        ASSERT_EQ(window.PrepareToDecodeSlidingWindowCode(), 0);
        Bytes out(s.data.size());
        EXPECT_EQ(window.DecodeSymbolBytes(out.data(), static_cast<uint32_t>(out.size())),
                  out.size());
        EXPECT_EQ(out, s.data);
    }
}

TEST(OZAVEEncodeContextTest, LongSkewedStreamsRoundTripThroughArithmeticAndHuffman) {
    // Long runs of one frequent symbol drive the carry and the pending bits of
    // the arithmetic coder, and the halving of trees and models.
    std::mt19937 rng(11);
    Bytes in(200000);
    // About 97 of 100 bytes are 7, and the rest are random. The fixed seed gives the same input on
    // every run.
    for (uint8_t& b : in) b = (rng() % 100) < 97 ? 7 : static_cast<uint8_t>(rng());
    for (const Codec& codec : Codecs()) {
        SCOPED_TRACE(codec.name);
        // Chunks of 65536 split the 200000 bytes into three full calls and one of 3392, except for
        // gamma, which gets them in one call. Decoding uses four calls of 50000, so the call
        // bounds differ on the two sides.
        const Bytes stream = Encode(codec, in, 65536);
        EXPECT_EQ(Decode(codec, stream, in.size(), 50000), in);
    }
}

TEST(OZAVEEncodeContextTest, ArithmeticWordsRoundTrip) {
    std::mt19937 rng(5);
    // The fixed words cover a run of three zeros, both sides of the signed byte range (127 and
    // 128, -128 and -129) and the two ends of int16_t.
    std::vector<int16_t> words = {0,    0x0100, 0,    0,   0,    -5,    300,
                                  -300, 127,    -128, 128, -129, 32767, -32768};
    for (int i = 0; i < 5000; i++) {
        const uint32_t r = rng() % 10;
        // Four in ten words are zero, four in ten lie from -20 to 20, and the rest are arbitrary.
        // The subtraction is unsigned: 5 - 20 wraps, and the narrowing to int16_t brings it back
        // to -15.
        words.push_back(r < 4   ? 0
                        : r < 8 ? static_cast<int16_t>(rng() % 41 - 20)
                                : static_cast<int16_t>(rng()));
    }
    CollectingEncoder enc;
    ASSERT_EQ(enc.PrepareToEncodeArithmeticCode(), 0);
    EXPECT_EQ(enc.EncodeArithmeticCodeWords(words.data(), 1000), 1000u);
    EXPECT_EQ(enc.EncodeArithmeticCodeWords(words.data() + 1000, words.size() - 1000),
              words.size() - 1000);
    ASSERT_EQ(enc.FinishArithmeticCode(), 0);
    VectorDecoder dec(enc.out);
    ASSERT_EQ(dec.PrepareToDecodeArithmeticCode(), 0);
    std::vector<int16_t> out(words.size());
    // Three words end on the first zero of the run at indexes 2 to 4, so the decoder has to carry
    // the rest of that run into the next call.
    EXPECT_EQ(dec.DecodeArithmeticCodeWords(out.data(), 3), 3u);
    EXPECT_EQ(dec.DecodeArithmeticCodeWords(out.data() + 3, out.size() - 3), out.size() - 3);
    EXPECT_EQ(out, words);
}

TEST(OZAVEEncodeContextTest, WordModeCodesAZeroRunThenTheEscapeForm) {
    // 0, 0x0100: the zero in model 0 with a run of 0, then the escape in
    // model 0 with high byte 1 and low byte 0.
    const int16_t words[] = {0, 0x0100};
    CollectingEncoder enc;
    enc.PrepareToEncodeArithmeticCode();
    enc.EncodeArithmeticCodeWords(words, 2);
    enc.FinishArithmeticCode();
    VectorDecoder dec(enc.out);
    dec.PrepareToDecodeArithmeticCode();
    EXPECT_EQ(dec.DecodeSymbol(dec.GetModel(0)), 0);
    // Fresh models work here because each is used for one symbol, the first its counterpart in the
    // encoder coded. Model 0 is used twice, so it must be the decoder's own, already adapted by
    // the first zero.
    ProbabilityModel zeroRun, high, low;
    zeroRun.InitializeModel();
    high.InitializeModel();
    low.InitializeModel();
    EXPECT_EQ(dec.DecodeSymbol(&zeroRun), 0);  // the run: no further zeros
    EXPECT_EQ(dec.DecodeSymbol(dec.GetModel(0)), -1);
    EXPECT_EQ(dec.DecodeSymbol(&high), 1);
    EXPECT_EQ(dec.DecodeSymbol(&low), 0);
}

TEST(OZAVEEncodeContextTest, GammaCodeLengths) {
    struct Case {
        // The length is twice the position of the highest set bit, plus one. For 5 the top bit is
        // bit 2, giving 5 bits; 65536 has bit 16, giving 33, the first case here that needs a
        // second output word.
        uint32_t value, bits;
    } cases[] = {{1, 1}, {2, 3}, {3, 3}, {5, 5}, {65535, 31}, {65536, 33}, {0x7FFFFFFF, 61}};
    for (const Case& c : cases) {
        EXPECT_EQ(OZAVEEncodeContext::GetGammaCodeLength(c.value), c.bits) << c.value;
        CollectingEncoder enc;
        // A write of zero bits must add nothing, since the size check below counts the bits of the
        // code alone.
        enc.OutNBits(0, 0);
        ASSERT_EQ(enc.OutGammaCode(c.value), 0);
        ASSERT_EQ(enc.Flushout(), 0);
        // Flushing pads to whole 32-bit words: 5 bits take 4 bytes, 33 bits take 8.
        EXPECT_EQ(enc.out.size(), (c.bits + 31) / 32 * 4) << c.value;
        VectorDecoder dec(enc.out);
        EXPECT_EQ(dec.GetGammaCode(), static_cast<int32_t>(c.value));
    }
}

TEST(OZAVEEncodeContextTest, GammaEstimateMatchesTheWrittenBits) {
    for (const Sample& s : Corpus()) {
        if (s.data.empty()) continue;
        CollectingEncoder enc;
        enc.PrepareToEncodeGammaCode();
        enc.EncodeGammaCodeBytes(s.data.data(), static_cast<uint32_t>(s.data.size()));
        // The estimate is in bits while the output shows only whole words, so it is rounded up the
        // same way before comparing.
        const uint32_t bits = OZAVEEncodeContext::EstimateGammaCodeBits(
            reinterpret_cast<const int8_t*>(s.data.data()), static_cast<uint32_t>(s.data.size()));
        enc.Flushout();
        EXPECT_EQ(enc.out.size(), (bits + 31) / 32 * 4) << s.name;
    }
}

TEST(OZAVEEncodeContextTest, BitOutputFillsWholeBigEndianWords) {
    CollectingEncoder enc(4);
    enc.OutNBits(0x12345678, 32);
    // A buffer that fills exactly is written at once.
    ASSERT_EQ(enc.writes.size(), 1u);
    EXPECT_EQ(enc.out, (Bytes{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(enc.Flushout(), 0);
    EXPECT_EQ(enc.writes.size(), 1u);  // nothing more to write
    enc.OutNBits(1, 1);
    // The bits 1 and 101 join from the top of the word as 1101, which is 0xD0, and the flush fills
    // the other 28 bits with zeros.
    enc.OutNBits(0x5, 3);
    enc.Flushout();
    EXPECT_EQ(enc.out, (Bytes{0x12, 0x34, 0x56, 0x78, 0xD0, 0, 0, 0}));
}

TEST(OZAVEEncodeContextTest, FirstHuffmanSymbolIsEightRawBits) {
    CollectingEncoder enc;
    enc.PrepareToEncodeHuffmanCode(1);
    // Nothing has been coded yet, so the symbol appears as its own 8 bits, followed by 24 bits of
    // padding.
    enc.OutHuffmanCode(enc.GetHuffmanTree(0), 0xA5);
    enc.Flushout();
    EXPECT_EQ(enc.out, (Bytes{0xA5, 0, 0, 0}));
}

TEST(OZAVEEncodeContextTest, FinishOnlyArithmeticStreamIs32ZeroBits) {
    for (bool window : {false, true}) {
        CollectingEncoder enc;
        if (window) {
            enc.PrepareToEncodeSlidingWindowCode(OZAVEEncodeContext::kSearchCopies);
        } else {
            enc.PrepareToEncodeArithmeticCode();
        }
        ASSERT_EQ(enc.Finish(), 0);
        EXPECT_EQ(enc.out, (Bytes{0, 0, 0, 0}));
    }
}

TEST(OZAVEEncodeContextTest, ShortWritesAreReported) {
    const Bytes in = RandomBytes(5000, 9);
    for (const Codec& codec : Codecs()) {
        SCOPED_TRACE(codec.name);
        CollectingEncoder enc(64);
        // The sink takes 100 bytes in all. With a 64-byte buffer the limit falls inside the second
        // write, after 64 + 36 bytes.
        enc.room = 100;
        codec.prepareEncoder(enc);
        enc.EncodeSymbolBytes(in.data(), static_cast<uint32_t>(in.size()));
        // The failure happens in the middle of encoding, yet it must still be reported at the end.
        EXPECT_EQ(enc.Finish(), 1);
        EXPECT_EQ(enc.out.size(), 100u);
    }
    OZAVEEncodeContext unattached(16);
    // One word does not fill the 16-byte buffer, so no output is needed yet and the call succeeds.
    // The flush has to write it, and with nothing attached it returns 1.
    EXPECT_EQ(unattached.OutNBits(0xFFFFFFFF, 32), 0);
    EXPECT_EQ(unattached.Flushout(), 1);
}

}  // namespace
