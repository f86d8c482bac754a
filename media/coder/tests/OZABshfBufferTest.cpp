/*
 * Checks a keyed transform that rearranges the bits of 32-byte blocks. The two helpers copy a
 * block into the object's input, run one direction and return a copy of its output. The object
 * keeps a key and a block counter that moves on with each block, so a decoder has to start from
 * the same key and see the blocks in the order the encoder made them. The remaining tests pin down
 * how short, long and null keys are set up, and the exact output for the default key.
 */
#include "media/coder/OZABshfBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "media/coder/tests/CoderCorpus.h"

namespace {

using coder_testing::Bytes;

Bytes Scramble(OZABshfBuffer& b, const Bytes& block) {
    memcpy(b.inputBlock, block.data(), 32);
    b.EncodeBuffer();
    return Bytes(b.outputBlock, b.outputBlock + 32);
}

Bytes Unscramble(OZABshfBuffer& b, const Bytes& block) {
    memcpy(b.inputBlock, block.data(), 32);
    b.DecodeBuffer();
    return Bytes(b.outputBlock, b.outputBlock + 32);
}

TEST(OZABshfBufferTest, UnscrambleUndoesScrambleForAnyKey) {
    std::mt19937 rng(8);
    // Lengths 31, 32 and 33 straddle the 32 bytes to which shorter keys are filled up.
    const std::string keys[] = {"",
                                "x",
                                std::string(31, 'k'),
                                std::string(32, 'q'),
                                std::string(33, 'z'),
                                "\xFF\x01\x80 mixed bytes"};
    for (const std::string& key : keys) {
        // Two objects, because each direction needs its own counter: block i must be undone at the
        // key index where it was scrambled. The 40 blocks also carry the counter past the end of a
        // 32-byte key.
        OZABshfBuffer enc, dec;
        ASSERT_EQ(enc.SetKey(key.c_str()), 0);
        ASSERT_EQ(dec.SetKey(key.c_str()), 0);
        for (int i = 0; i < 40; i++) {
            const Bytes plain = coder_testing::RandomBytes(32, rng());
            EXPECT_EQ(Unscramble(dec, Scramble(enc, plain)), plain) << key.size();
        }
    }
}

TEST(OZABshfBufferTest, BlocksOfEqualBitsStayTheSame) {
    OZABshfBuffer b;
    b.SetKey("key");
    for (uint8_t fill : {0x00, 0xFF}) {
        const Bytes block(32, fill);
        // Moving equal bits around changes nothing, so one object can serve both directions here
        // although its counter differs between the calls.
        EXPECT_EQ(Scramble(b, block), block);
        EXPECT_EQ(Unscramble(b, block), block);
    }
}

TEST(OZABshfBufferTest, EachBlockStartsAtTheNextKeyIndex) {
    OZABshfBuffer b;
    b.SetKey("a key of some length");
    Bytes plain(32);
    for (int i = 0; i < 32; i++) plain[i] = static_cast<uint8_t>(i * 37);
    EXPECT_EQ(b.GetBlockCounter(), 0u);
    const Bytes first = Scramble(b, plain);
    EXPECT_EQ(b.GetBlockCounter(), 1u);
    const Bytes second = Scramble(b, plain);
    EXPECT_NE(first, second);
    // Setting the key again restarts at index 0.
    b.SetKey("a key of some length");
    EXPECT_EQ(Scramble(b, plain), first);
    // Block counters wrap at the key length.
    for (int i = 1; i < 32; i++) Scramble(b, plain);
    // One block before the loop and 31 in it make 32, the length to which the 20-character key was
    // filled.
    EXPECT_EQ(b.GetBlockCounter(), 0u);
}

TEST(OZABshfBufferTest, KeySetUp) {
    OZABshfBuffer b;
    b.SetKey(std::string(31, 'a').c_str());
    ASSERT_EQ(b.GetKey().GetLength(), 32u);
    EXPECT_EQ(static_cast<uint8_t>(b.GetKey().GetAt(31)), OZABshfSettings::kKeyPadding);
    b.SetKey(std::string(40, 'b').c_str());
    EXPECT_EQ(std::string(b.GetKey().GetText(), b.GetKey().GetLength()), std::string(40, 'b'));
    b.SetKey("ab");
    // "ab", the padding byte, then each byte the sum of the one before it
    // and the byte at i mod 3.
    const uint8_t* k = reinterpret_cast<const uint8_t*>(b.GetKey().GetText());
    ASSERT_EQ(b.GetKey().GetLength(), 32u);
    EXPECT_EQ(k[2], OZABshfSettings::kKeyPadding);
    // The cast keeps the sum modulo 256, as the operands are promoted to int.
    EXPECT_EQ(k[3], static_cast<uint8_t>(k[2] + k[0]));
    EXPECT_EQ(k[4], static_cast<uint8_t>(k[3] + k[1]));
    OZABshfBuffer empty, null;
    empty.SetKey("");
    null.SetKey(nullptr);
    OZABshfBuffer byDefault;
    byDefault.SetKey(OZABshfSettings::kDefaultPassString);
    EXPECT_TRUE(empty.GetKey() == null.GetKey());
    EXPECT_TRUE(empty.GetKey() == byDefault.GetKey());
}

// Archives written by one build must be readable by the next: the default
// key's permutation of one block is frozen here.
TEST(OZABshfBufferTest, DefaultKeyPermutationIsFrozen) {
    OZABshfBuffer b;
    b.SetKey(nullptr);
    Bytes plain(32, 0);
    plain[0] = 0x80;  // bit 0 alone
    const Bytes once = Scramble(b, plain);
    uint32_t setBits = 0;
    for (uint8_t x : once) setBits += __builtin_popcount(x);
    // A permutation neither loses nor duplicates bits, so one bit in gives one bit out, wherever
    // it lands.
    EXPECT_EQ(setBits, 1u);
    Bytes counting(32);
    for (int i = 0; i < 32; i++) counting[i] = static_cast<uint8_t>(i);
    // Back to key index 0; otherwise this would be the second block and give other bytes.
    b.SetKey(nullptr);
    const Bytes scrambled = Scramble(b, counting);
    std::string hex;
    for (uint8_t x : scrambled) {
        char s[3];
        snprintf(s, sizeof s, "%02x", x);
        hex += s;
    }
    EXPECT_EQ(hex, "203a088d49958000d0824865c40c42682c04430883668cd205324c975200c080");
}

}  // namespace
