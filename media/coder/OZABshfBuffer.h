// The block scramble: the 256 bits of every 32-byte block are permuted by a
// walk that a key drives.
//
// Scrambling is not encryption. It keeps archive entries from being read at a
// glance, nothing more: anyone with this code can undo it, and a wrong key is
// only noticed by the archive's check value. Never rely on it to keep a secret,
// and never log a pass string.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "base/EString.h"

// The built-in values of the key set-up. Archives written with one set of
// values can only be read with the same set, so they never change between
// builds.
struct OZABshfSettings {
    // Used when no pass string (or an empty one) is given; one character.
    static constexpr char kDefaultPassString[] = "P";
    // Appended to a key shorter than 32 bytes before it is extended.
    static constexpr uint8_t kKeyPadding = 0x5A;
    // Completes the last block of a stream.
    static constexpr uint8_t kBlockPadding = 0x00;
};

class OZABshfBuffer : public AxoObject {
    AXO_DECLARE_CLASS(OZABshfBuffer, AxoObject)

public:
    static constexpr uint32_t kBlockSize = 32;
    static constexpr uint32_t kMinKeyLength = 32;

    // Sets up the key from a pass string (null or empty: the default) and
    // restarts the block counter. Answers 0, or 1 without memory.
    AxoError SetKey(const char* passString);
    // Unscrambles the input block into the output block.
    void DecodeBuffer();
    // Scrambles the input block into the output block.
    void EncodeBuffer();

    const EString& GetKey() const { return key_; }
    uint32_t GetBlockCounter() const { return blockCounter_; }

    uint8_t outputBlock[kBlockSize] = {};
    uint8_t inputBlock[kBlockSize] = {};

private:
    static constexpr uint32_t kBlockBits = kBlockSize * 8;
    // Keys of pass strings shorter than 32 characters are 32 bytes long, so
    // this caches every block order they have.
    static constexpr uint32_t kCachedStarts = 32;
    struct BlockOrder {
        uint8_t scrambled[kBlockBits];  // bit k of a scrambled block is bit scrambled[k] of the
                                        // plain one
        uint8_t
            plain[kBlockBits];  // and bit p of a plain block is bit plain[p] of the scrambled one
    };

    void Walk(bool scramble);
    // The walk depends only on the key and the key index a block starts at,
    // so its result is kept rather than walked again for every block.
    const BlockOrder& OrderFrom(uint32_t start);
    void ComputeOrder(uint32_t start, BlockOrder* order) const;

    EString key_;
    uint32_t blockCounter_ = 0;
    BlockOrder orders_[kCachedStarts];
    bool ordered_[kCachedStarts] = {};
    BlockOrder spare_;  // for the starts of longer keys
};
