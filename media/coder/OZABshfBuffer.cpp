#include "media/coder/OZABshfBuffer.h"

#include <cstring>

namespace {

inline bool BitAt(const uint8_t* block, uint32_t p) {
    return (block[p >> 3] & (0x80 >> (p & 7))) != 0;
}
inline void SetBit(uint8_t* block, uint32_t p) {
    block[p >> 3] |= static_cast<uint8_t>(0x80 >> (p & 7));
}

}  // namespace

AxoError OZABshfBuffer::SetKey(const char* passString) {
    if (!passString || !*passString) passString = OZABshfSettings::kDefaultPassString;
    const uint32_t length = static_cast<uint32_t>(strlen(passString));
    blockCounter_ = 0;
    if (length >= kMinKeyLength) {
        key_ = EString(passString, static_cast<int32_t>(length));
        return key_.GetLength() == length ? 0 : 1;
    }
    uint8_t key[kMinKeyLength];
    memcpy(key, passString, length);
    key[length] = OZABshfSettings::kKeyPadding;
    const uint32_t n = length + 1;
    for (uint32_t i = n; i < kMinKeyLength; i++) {
        key[i] = static_cast<uint8_t>(key[i - 1] + key[i % n]);
    }
    key_ = EString(reinterpret_cast<const char*>(key), static_cast<int32_t>(kMinKeyLength));
    return key_.GetLength() == kMinKeyLength ? 0 : 1;
}

void OZABshfBuffer::Walk(bool scramble) {
    const uint8_t* key = reinterpret_cast<const uint8_t*>(key_.GetText());
    const uint32_t length = key_.GetLength();
    memset(outputBlock, 0, sizeof outputBlock);
    if (length == 0) return;
    uint32_t idx = blockCounter_ < length ? blockCounter_ : 0;
    blockCounter_ = idx + 1 == length ? 0 : idx + 1;
    memset(usedMask_, 0, sizeof usedMask_);
    uint32_t pos = 0;
    for (uint32_t k = 0; k < 256; k++) {
        pos = (pos + key[idx]) & 255;
        idx = idx + 1 == length ? 0 : idx + 1;
        while (usedMask_[pos >> 3] == 0xFF) pos = (pos + 8) & 255;
        // From a byte with a free bit, this visits every second byte and
        // comes back to that byte at its first bit, so it always ends.
        while (BitAt(usedMask_, pos)) pos = (pos & 7) == 7 ? (pos + 9) & 255 : pos + 1;
        SetBit(usedMask_, pos);
        if (scramble) {
            if (BitAt(inputBlock, pos)) SetBit(outputBlock, k);
        } else {
            if (BitAt(inputBlock, k)) SetBit(outputBlock, pos);
        }
    }
}

void OZABshfBuffer::DecodeBuffer() {
    Walk(false);
}

void OZABshfBuffer::EncodeBuffer() {
    Walk(true);
}
