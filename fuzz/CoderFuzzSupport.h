// Shared pieces of the coder fuzz targets: the choice of the coders' forms,
// a decode context that reads the fuzz input, and an encoder that collects
// what it writes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/ZykLibrary.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "media/coder/OZAVEEncodeContext.h"

namespace coder_fuzz {

// The coders' forms, chosen by the input's size, so that each meets every
// kind of input and an input always meets the same one: without the
// processor-type word's SSE2 bit (the scaled search, lane by lane), with
// it but not the loops built for AVX2, and the widest the processor has.
// The word is zero until set, which alone would leave only the first.
inline void ChooseForms(size_t size) {
    zykEnableProcessorType(0);
    OZAVEDecodeContext::AllowWideForms(size % 3 == 2);
    if (size % 3 == 0) zykDisableProcessorType(kZykProcessorSSE2);
}

// Enough output to walk every state of the decoders, small enough to stay
// fast under the sanitizers.
constexpr uint32_t kMaxOutput = 1 << 13;

class InputDecoder : public OZAVEDecodeContext {
public:
    explicit InputDecoder(uint32_t bufferSize) : OZAVEDecodeContext(bufferSize) {}
    void Reset(const uint8_t* data, size_t size) {
        data_ = data;
        left_ = size;
        FlushBuffer();
    }
    uint32_t ReadNextData(void* buffer, uint32_t bytes) override {
        const uint32_t n = left_ < bytes ? static_cast<uint32_t>(left_) : bytes;
        if (n) memcpy(buffer, data_, n);
        data_ += n;
        left_ -= n;
        return n;
    }

private:
    const uint8_t* data_ = nullptr;
    size_t left_ = 0;
};

class CollectingEncoder : public OZAVEEncodeContext {
public:
    explicit CollectingEncoder(uint32_t bufferSize) : OZAVEEncodeContext(bufferSize) {}
    uint32_t WriteNextData(const void* buffer, uint32_t bytes) override {
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        out.insert(out.end(), p, p + bytes);
        return bytes;
    }
    std::vector<uint8_t> out;
};

// Decodes up to kMaxOutput bytes in a few request sizes; the decoder must
// never claim more than it was asked for.
inline void DrainBytes(OZAVEDecodeContext& dec, uint8_t* out) {
    static const uint32_t kRequests[] = {1, 7, 4096, kMaxOutput};
    uint32_t total = 0;
    for (uint32_t request : kRequests) {
        if (total + request > kMaxOutput) request = kMaxOutput - total;
        if (request == 0) break;
        const uint32_t got = dec.DecodeSymbolBytes(out + total, request);
        if (got > request) abort();
        total += got;
        if (got < request) break;
    }
}

// Encoding `data` and decoding the stream must give `data` back.
inline void CheckRoundTrip(const std::vector<uint8_t>& stream, OZAVEDecodeContext& dec,
                           const uint8_t* data, size_t size) {
    std::vector<uint8_t> back(size + 1);
    const uint32_t got = dec.DecodeSymbolBytes(back.data(), static_cast<uint32_t>(size));
    if (got != size || (size && memcmp(back.data(), data, size) != 0)) abort();
    (void)stream;
}

}  // namespace coder_fuzz
