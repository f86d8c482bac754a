/*
 * Permutes the 256 bits of a 32-byte block in an order driven by a key, and puts them back. SetKey
 * comes first: it stores the key and restarts the block counter. Both directions then share one
 * walk, which takes a starting key index from the counter and gathers the output through the order
 * for that index. They also advance the same counter, so decoding must begin from a fresh SetKey
 * and follow the encoding sequence.
 */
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
    // The cached orders came from the previous key; left marked, they would be applied under the
    // new one.
    for (bool& o : ordered_) o = false;
    if (length >= kMinKeyLength) {
        key_ = EString(passString, static_cast<int32_t>(length));
        return key_.GetLength() == length ? 0 : 1;
    }
    uint8_t key[kMinKeyLength];
    memcpy(key, passString, length);
    key[length] = OZABshfSettings::kKeyPadding;
    const uint32_t n = length + 1;
    // Sums wrap at 256: 0x50 padded with 0x5A goes on with 0xAA, then 0x04.
    for (uint32_t i = n; i < kMinKeyLength; i++) {
        key[i] = static_cast<uint8_t>(key[i - 1] + key[i % n]);
    }
    key_ = EString(reinterpret_cast<const char*>(key), static_cast<int32_t>(kMinKeyLength));
    return key_.GetLength() == kMinKeyLength ? 0 : 1;
}

void OZABshfBuffer::ComputeOrder(uint32_t idx, BlockOrder* order) const {
    const uint8_t* key = reinterpret_cast<const uint8_t*>(key_.GetText());
    const uint32_t length = key_.GetLength();
    uint8_t used[kBlockSize] = {};
    uint32_t pos = 0;
    for (uint32_t k = 0; k < kBlockBits; k++) {
        // At most 255 places are taken by now, so the search below finds a free one.
        pos = (pos + key[idx]) & 255;
        idx = idx + 1 == length ? 0 : idx + 1;
        while (used[pos >> 3] == 0xFF) pos = (pos + 8) & 255;
        // From a byte with a free bit, this visits every second byte and
        // comes back to that byte at its first bit, so it always ends.
        while (BitAt(used, pos)) pos = (pos & 7) == 7 ? (pos + 9) & 255 : pos + 1;
        SetBit(used, pos);
        order->scrambled[k] = static_cast<uint8_t>(pos);
        order->plain[pos] = static_cast<uint8_t>(k);
    }
}

const OZABshfBuffer::BlockOrder& OZABshfBuffer::OrderFrom(uint32_t start) {
    if (start >= kCachedStarts) {
        // Overwritten by the next such start, so the reference must not be kept across calls.
        ComputeOrder(start, &spare_);
        return spare_;
    }
    if (!ordered_[start]) {
        ComputeOrder(start, &orders_[start]);
        ordered_[start] = true;
    }
    return orders_[start];
}

void OZABshfBuffer::Walk(bool scramble) {
    const uint32_t length = key_.GetLength();
    memset(outputBlock, 0, sizeof outputBlock);
    if (length == 0) return;
    const uint32_t idx = blockCounter_ < length ? blockCounter_ : 0;
    // Wraps with the key: for 32 bytes, block 32 starts at index 0 again.
    blockCounter_ = idx + 1 == length ? 0 : idx + 1;
    const BlockOrder& order = OrderFrom(idx);
    const uint8_t* from = scramble ? order.scrambled : order.plain;
    // Each output byte gathers its eight bits, without a branch on their
    // values.
    for (uint32_t j = 0; j < kBlockSize; j++) {
        uint32_t byte = 0;
        for (uint32_t b = 0; b < 8; b++) {
            const uint32_t p = from[j * 8 + b];
            // Bit 0 is a byte's highest: p = 10 reads byte 1, shifted down by 5.
            byte = (byte << 1) | ((inputBlock[p >> 3] >> (7 - (p & 7))) & 1);
        }
        outputBlock[j] = static_cast<uint8_t>(byte);
    }
}

void OZABshfBuffer::DecodeBuffer() {
    Walk(false);
}

void OZABshfBuffer::EncodeBuffer() {
    Walk(true);
}
