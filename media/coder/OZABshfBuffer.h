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
    void Walk(bool scramble);

    EString key_;
    uint32_t blockCounter_ = 0;
    uint8_t usedMask_[kBlockSize] = {};
};
