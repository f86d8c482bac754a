// Pins the exact streams of every encoder, and what every decoder makes of
// damaged streams, on a generated corpus. Streams written by one build must
// read back in every other, so a changed checksum here is a broken format,
// never a value to update.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "base/ZykLibrary.h"
#include "media/coder/tests/CoderCorpus.h"

namespace {

using namespace coder_testing;

// The corpus uses its own generator: library distributions may change their
// output between versions, and the pinned values must not.
class SplitMix {
public:
    explicit SplitMix(uint64_t seed) : state_(seed) {}
    uint32_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }

private:
    uint64_t state_;
};

uint64_t Fnv1a(const uint8_t* p, size_t n, uint64_t h = 0xCBF29CE484222325ull) {
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

uint64_t Fnv1a(const Bytes& b) {
    return Fnv1a(b.data(), b.size());
}

Bytes Text(size_t n) {
    static const char* words[] = {
        "the ",   "clock ", "strikes ", "twelve ",
        "and ",   "a ",     "small ",   "character ",
        "waves ", "at ",    "noon\r\n", "<item name=\"hand\" x=\"12\" y=\"34\"/>\r\n"};
    SplitMix rng(1);
    Bytes out;
    while (out.size() < n) {
        const char* w = words[rng.Next() % 12];
        out.insert(out.end(), w, w + strlen(w));
    }
    out.resize(n);
    return out;
}

// Four channels: gradients, a checkerboard with a little noise, an alpha mask.
Bytes Image(size_t n) {
    SplitMix rng(2);
    Bytes out;
    for (uint32_t i = 0; out.size() < n; i++) {
        const uint32_t x = i % 256, y = i / 256;
        const bool edge = ((x / 32) + (y / 32)) % 2;
        out.push_back(static_cast<uint8_t>(x));
        out.push_back(static_cast<uint8_t>(y * 2));
        out.push_back(edge ? 200 : static_cast<uint8_t>(40 + rng.Next() % 3));
        out.push_back(edge ? 255 : 0);
    }
    out.resize(n);
    return out;
}

Bytes Random(size_t n) {
    SplitMix rng(3);
    Bytes out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng.Next());
    return out;
}

Bytes Runs(size_t n) {
    SplitMix rng(4);
    Bytes out;
    while (out.size() < n) {
        out.insert(out.end(), 1 + rng.Next() % 300, static_cast<uint8_t>(rng.Next() % 4));
    }
    out.resize(n);
    return out;
}

// Text, noise, then the same text again from beyond the window's reach.
Bytes Mixed(size_t n) {
    const Bytes text = Text(n * 2 / 5);
    const Bytes noise = Random(n - 2 * text.size());
    Bytes out = text;
    out.insert(out.end(), noise.begin(), noise.end());
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Zero runs of every length from 1 on, each ended by a non-zero byte: more
// distinct run lengths than a Huffman tree holds.
Bytes ZeroRuns(size_t n) {
    Bytes out;
    for (size_t length = 1; out.size() < n; length++) {
        out.insert(out.end(), length, 0);
        out.push_back(static_cast<uint8_t>(length | 1));
    }
    out.resize(n);
    return out;
}

struct Input {
    const char* name;
    Bytes (*make)(size_t);
    size_t size;
};

const Input kInputs[] = {
    {"text", Text, 1000},           {"text", Text, 70000},     {"text", Text, 262144},
    {"image", Image, 4096},         {"image", Image, 100000},  {"image", Image, 262144},
    {"random", Random, 300},        {"random", Random, 20000}, {"random", Random, 262144},
    {"runs", Runs, 5000},           {"runs", Runs, 150000},    {"mixed", Mixed, 180000},
    {"zero runs", ZeroRuns, 80600},
};

enum class Code {
    kWindow,
    kWindowRepeats,
    kArithmetic,
    kWords,
    kHuffman0,
    kHuffman1,
    kGamma,
    kBshf,
    kBshfLongKey
};

// Longer than the 32 bytes that shorter pass strings are extended to.
const char kLongKey[] = "a pass string of more than thirty-two characters";

const char* Name(Code code) {
    switch (code) {
        case Code::kWindow:
            return "sliding window";
        case Code::kWindowRepeats:
            return "sliding window with repeats";
        case Code::kArithmetic:
            return "arithmetic bytes";
        case Code::kWords:
            return "arithmetic words";
        case Code::kHuffman0:
            return "shared Huffman";
        case Code::kHuffman1:
            return "order-1 Huffman";
        case Code::kGamma:
            return "gamma";
        case Code::kBshf:
            return "block scramble";
        case Code::kBshfLongKey:
            return "block scramble with a long key";
    }
    return "";
}

Bytes Encode(Code code, const Bytes& in) {
    CollectingEncoder enc(16384);
    const uint32_t n = static_cast<uint32_t>(in.size());
    switch (code) {
        case Code::kWindow:
        case Code::kWindowRepeats:
            enc.PrepareToEncodeSlidingWindowCode(code == Code::kWindow ? 1 : 3);
            break;
        case Code::kArithmetic:
        case Code::kWords:
            enc.PrepareToEncodeArithmeticCode();
            break;
        case Code::kHuffman0:
        case Code::kHuffman1:
            enc.PrepareToEncodeHuffmanCode(code == Code::kHuffman1 ? 1 : 0);
            break;
        case Code::kGamma:
            enc.PrepareToEncodeGammaCode();
            break;
        case Code::kBshf:
            enc.PrepareToEncodeBshfCode("golden");
            break;
        case Code::kBshfLongKey:
            enc.PrepareToEncodeBshfCode(kLongKey);
            break;
    }
    if (code == Code::kWords) {
        std::vector<int16_t> words(n / 2);
        for (size_t i = 0; i < words.size(); i++) {
            words[i] = static_cast<int16_t>(in[2 * i] | in[2 * i + 1] << 8);
        }
        enc.EncodeArithmeticCodeWords(words.data(), static_cast<uint32_t>(words.size()));
    } else {
        enc.EncodeSymbolBytes(in.data(), n);
    }
    enc.Finish();
    return enc.out;
}

// Decodes up to `size` bytes (words: size / 2 words, stored little-endian)
// in requests of changing sizes, as the archive and the image readers ask.
Bytes Decode(Code code, const Bytes& stream, size_t size) {
    VectorDecoder dec(stream, 4096, 1000);
    switch (code) {
        case Code::kWindow:
        case Code::kWindowRepeats:
            dec.PrepareToDecodeSlidingWindowCode();
            break;
        case Code::kArithmetic:
        case Code::kWords:
            dec.PrepareToDecodeArithmeticCode();
            break;
        case Code::kHuffman0:
        case Code::kHuffman1:
            dec.PrepareToDecodeHuffmanCode(code == Code::kHuffman1 ? 1 : 0);
            break;
        case Code::kGamma:
            dec.PrepareToDecodeGammaCode();
            dec.InitGammaContext();
            break;
        case Code::kBshf:
            dec.PrepareToDecodeBshfCode("golden");
            break;
        case Code::kBshfLongKey:
            dec.PrepareToDecodeBshfCode(kLongKey);
            break;
    }
    static const uint32_t kRequests[] = {1, 254, 7, 4096, 255, 65536, 3};
    Bytes out;
    if (code == Code::kWords) {
        std::vector<int16_t> words(size / 2);
        for (size_t at = 0, r = 0; at < words.size(); r++) {
            const uint32_t want =
                static_cast<uint32_t>(std::min<size_t>(kRequests[r % 7], words.size() - at));
            const uint32_t got = dec.DecodeArithmeticCodeWords(words.data() + at, want);
            at += got;
            if (got < want) {
                words.resize(at);
                break;
            }
        }
        for (int16_t w : words) {
            out.push_back(static_cast<uint8_t>(w));
            out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(w) >> 8));
        }
        return out;
    }
    out.resize(size);
    size_t at = 0;
    for (size_t r = 0; at < size; r++) {
        const uint32_t want = static_cast<uint32_t>(std::min<size_t>(kRequests[r % 7], size - at));
        const uint32_t got = dec.DecodeSymbolBytes(out.data() + at, want);
        at += got;
        if (got < want) break;
    }
    out.resize(at);
    return out;
}

// A damaged copy of a stream: a few bytes flipped from the middle on, then
// cut short, so every decoder meets both nonsense and the end of its input.
Bytes Damage(const Bytes& stream) {
    Bytes bad = stream;
    if (bad.size() < 8) return bad;
    SplitMix rng(bad.size());
    for (int i = 0; i < 6; i++) {
        const size_t at = bad.size() / 2 + rng.Next() % (bad.size() / 2);
        bad[at] ^= static_cast<uint8_t>(1 + rng.Next() % 255);
    }
    bad.resize(bad.size() * 7 / 8);
    return bad;
}

struct Golden {
    Code code;
    uint32_t input;  // index in kInputs
    uint64_t stream;
    uint64_t damaged;  // of the bytes decoded from the damaged stream
};

// clang-format off
const Golden kGolden[] = {
    {Code::kWindow, 0, 0xc8733994eacf940, 0xec8947f887622e41},
    {Code::kWindow, 1, 0x6a650b824ed6bad, 0x20ffa123b864907d},
    {Code::kWindow, 2, 0x349d487696adb3f3, 0xd3256502abe4c451},
    {Code::kWindow, 3, 0x2da9d42ddbff2d5f, 0x4c4e1c0fbc7ec40a},
    {Code::kWindow, 4, 0xec0c77305f061f0f, 0xcabac24233c98df2},
    {Code::kWindow, 5, 0x18dd0d261b79d56e, 0xe46ab033eb97017e},
    {Code::kWindow, 6, 0xd4127236cdf28164, 0x946b1036afe10787},
    {Code::kWindow, 7, 0x9b42047392999c37, 0xcd418681b53c2b74},
    {Code::kWindow, 8, 0x31282e9d49a89f29, 0x3bf45bb599f2095e},
    {Code::kWindow, 9, 0x3ccb69f3072607c6, 0x60f0984dcf357689},
    {Code::kWindow, 10, 0xbef937269c30cef7, 0xe508b7e2f67465e2},
    {Code::kWindow, 11, 0x9d0d2eb7c12c0384, 0xbb00bd862f9b8eb9},
    {Code::kWindowRepeats, 4, 0xec0c77305f061f0f, 0xcabac24233c98df2},
    {Code::kWindowRepeats, 9, 0x3c454895c3049a3d, 0xa39a1aad3d0c426c},
    {Code::kWindowRepeats, 10, 0x21591ba5f7d3dcbf, 0x82c26b00426a01bc},
    {Code::kArithmetic, 1, 0x46275fc68fdf68bb, 0x690f652ef91f844f},
    {Code::kArithmetic, 4, 0x780f7934c9dda45a, 0xbcf5925b66166eab},
    {Code::kArithmetic, 7, 0xd79ccf3f78181c14, 0x5e36f902ee53213e},
    {Code::kArithmetic, 10, 0x5df3ede349bc1be3, 0x1397e15d89ffda16},
    {Code::kWords, 4, 0x6853761fedcfb0fb, 0x6ae4c89746b46ea0},
    {Code::kWords, 7, 0x6f5d6e310ee2921e, 0xccbe3883ee05f5bd},
    {Code::kWords, 10, 0x4a6dcb61579a4341, 0x6518f190827f1f05},
    {Code::kHuffman0, 1, 0x3d1773539fb77a1c, 0x335403c2b669063f},
    {Code::kHuffman0, 4, 0x7c2e3034826b782e, 0x8a7d138948569d1f},
    {Code::kHuffman0, 7, 0xa3d1bd33664a5910, 0x84a4ab5de8158ba},
    {Code::kHuffman0, 10, 0x6c3d309a2a727a86, 0x5181fa860027b401},
    {Code::kHuffman1, 1, 0xbe390b8aeefa766a, 0x4edd424d792dee7f},
    {Code::kHuffman1, 4, 0x4f69fa49ea13c045, 0x1c141777bcdced4},
    {Code::kHuffman1, 7, 0xa3eb3c026ee8f72a, 0xef681e7056f007ee},
    {Code::kHuffman1, 10, 0xa00e5ea3acbc8126, 0x4d06a4fd2f8bb41b},
    {Code::kGamma, 4, 0x31aaffe4d01dc5f6, 0xb21645912c8a47f},
    {Code::kGamma, 7, 0x792bdf87536bb468, 0x12ac0f5ed4f1813e},
    {Code::kGamma, 10, 0x27f9c4ac2231fa2d, 0x2dfd6bf1a175fddd},
    {Code::kBshf, 0, 0x5768fa9ff9817338, 0x65aab78403124947},
    {Code::kBshf, 7, 0xe090e6bac2862128, 0x5b2b4c6a5c3c616c},
    {Code::kBshfLongKey, 0, 0x76d370d5f078070, 0xfd4b72d0f8561511},
    {Code::kBshfLongKey, 7, 0x932f73a62901b169, 0x1dd805e76abe0d8d},
    {Code::kWindow, 12, 0x9fe134654198b29a, 0x99355c7c5e462c40},
    {Code::kArithmetic, 12, 0x10d27c39614d0062, 0x56c18ba947b51b9a},
    {Code::kHuffman0, 12, 0xbff4c8a86194b5d6, 0x6d65ebfa8eb1f4e3},
    {Code::kHuffman1, 12, 0xe3da8c63c22e2bb7, 0x9d472edb847b1b02},
};
// clang-format on

// The generators themselves are pinned, so that a changed corpus cannot pass
// for an unchanged coder.
const uint64_t kInputHashes[] = {0xa4ec6d7cbb1c2653, 0x65a2f4c9708f4222, 0x8df85e5f9444533c,
                                 0xf2242091de57e217, 0x19cc0f12a2d33bc0, 0xb4bbefdaf7bb2dbc,
                                 0xb2610da2dc941909, 0x5403288ae64d41d,  0xc3281aa708407301,
                                 0xe5b425a17a1e6af,  0x1fce2d478728a358, 0x6f288952aae11da3,
                                 0xc35dbd54844764b5};

TEST(CoderGoldenTest, CorpusIsUnchanged) {
    for (size_t i = 0; i < std::size(kInputs); i++) {
        const Bytes in = kInputs[i].make(kInputs[i].size);
        ASSERT_EQ(in.size(), kInputs[i].size) << kInputs[i].name;
        EXPECT_EQ(Fnv1a(in), kInputHashes[i])
            << kInputs[i].name << " " << kInputs[i].size << std::hex << " 0x" << Fnv1a(in);
    }
}

TEST(CoderGoldenTest, StreamsAreUnchangedAndReadBack) {
    std::vector<Bytes> inputs;
    for (const Input& i : kInputs) inputs.push_back(i.make(i.size));
    for (const Golden& g : kGolden) {
        const Bytes& in = inputs[g.input];
        SCOPED_TRACE(std::string(Name(g.code)) + ", " + kInputs[g.input].name + " " +
                     std::to_string(in.size()));
        const Bytes stream = Encode(g.code, in);
        EXPECT_EQ(Fnv1a(stream), g.stream) << std::hex << "0x" << Fnv1a(stream);
        // The scramble pads its last block.
        const bool padded = g.code == Code::kBshf || g.code == Code::kBshfLongKey;
        const size_t size = padded ? (in.size() + 31) / 32 * 32 : in.size();
        Bytes back = Decode(g.code, stream, size);
        ASSERT_EQ(back.size(), size);
        back.resize(in.size());
        EXPECT_TRUE(back == in) << "decoded " << back.size() << " of " << in.size();
        const Bytes damaged = Decode(g.code, Damage(stream), size);
        const uint64_t h = Fnv1a(damaged) ^ damaged.size();
        EXPECT_EQ(h, g.damaged) << std::hex << "0x" << h;
    }
}

// The arithmetic decoders find their symbols through the models' running
// sums when the processor-type word has the SSE2 bit, and by the scaled
// search without it; the sliding-window decoder also has a form built for
// AVX2 where the processor has it: each reads the pinned streams back, and
// makes the same of the damaged ones.
TEST(CoderGoldenTest, ArithmeticDecodersReadTheSameWithEitherSearch) {
    zykEnableProcessorType(0);
    if (!(zykGetEnabledProcessorType() & kZykProcessorSSE2)) GTEST_SKIP() << "no SSE2";
    std::vector<Bytes> inputs;
    for (const Input& i : kInputs) inputs.push_back(i.make(i.size));
    for (const Golden& g : kGolden) {
        if (g.code != Code::kWindow && g.code != Code::kWindowRepeats &&
            g.code != Code::kArithmetic && g.code != Code::kWords) {
            continue;
        }
        const Bytes& in = inputs[g.input];
        const Bytes stream = Encode(g.code, in);
        ForEachSearchForm([&](SearchForm form) {
            SCOPED_TRACE(std::string(Name(g.code)) + ", " + kInputs[g.input].name + ", " +
                         SearchFormName(form));
            const Bytes back = Decode(g.code, stream, in.size());
            EXPECT_TRUE(back == in) << "decoded " << back.size() << " of " << in.size();
            const Bytes damaged = Decode(g.code, Damage(stream), in.size());
            const uint64_t h = Fnv1a(damaged) ^ damaged.size();
            EXPECT_EQ(h, g.damaged) << std::hex << "0x" << h;
        });
    }
}

// The Huffman trees find the node a grown one swaps with by vector compares
// when the processor-type word has the SSE2 bit, lane by lane without it:
// both make the pinned streams and read them back.
TEST(CoderGoldenTest, HuffmanCodersMakeTheSameWithEitherSearch) {
    zykEnableProcessorType(0);
    if (!(zykGetEnabledProcessorType() & kZykProcessorSSE2)) GTEST_SKIP() << "no SSE2";
    std::vector<Bytes> inputs;
    for (const Input& i : kInputs) inputs.push_back(i.make(i.size));
    for (const Golden& g : kGolden) {
        if (g.code != Code::kHuffman0 && g.code != Code::kHuffman1) continue;
        const Bytes& in = inputs[g.input];
        for (const bool vector : {false, true}) {
            SCOPED_TRACE(std::string(Name(g.code)) + ", " + kInputs[g.input].name +
                         (vector ? ", vector compares" : ", lane by lane"));
            zykEnableProcessorType(0);
            if (!vector) zykDisableProcessorType(kZykProcessorSSE2);
            const Bytes stream = Encode(g.code, in);
            EXPECT_EQ(Fnv1a(stream), g.stream) << std::hex << "0x" << Fnv1a(stream);
            const Bytes back = Decode(g.code, stream, in.size());
            EXPECT_TRUE(back == in) << "decoded " << back.size() << " of " << in.size();
        }
        zykEnableProcessorType(0);
    }
}

}  // namespace
