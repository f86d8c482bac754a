// Fuzz target: the sliding-window decoder over arbitrary bits, and the
// encoder round-tripping the same bytes (both search modes) and the bytes
// repeated past a window's length.
#include "fuzz/CoderFuzzSupport.h"

using namespace coder_fuzz;

namespace {
// Past a window's length (64 KB), where the decoder's copies read and
// write the caller's buffer.
constexpr uint32_t kGrown = 80 << 10;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    ChooseForms(size);
    static uint8_t out[kMaxOutput];
    static InputDecoder dec(4096);
    static CollectingEncoder enc(4096);

    dec.Reset(data, size);
    if (dec.PrepareToDecodeSlidingWindowCode() != 0) abort();
    DrainBytes(dec, out);
    DrainBytes(dec, out);  // after the end, and after a corrupt stream

    for (uint32_t flags : {1u, 3u}) {
        enc.out.clear();
        if (enc.PrepareToEncodeSlidingWindowCode(flags) != 0) abort();
        enc.EncodeSymbolBytes(data, static_cast<uint32_t>(size));
        if (enc.FinishArithmeticCode() != 0) abort();
        dec.Reset(enc.out.data(), enc.out.size());
        dec.PrepareToDecodeSlidingWindowCode();
        CheckRoundTrip(enc.out, dec, data, size);
    }

    // The bytes over and over, past a window's length, in one request each
    // way; then the same stream with a byte changed in its second half,
    // which must still decode to no more than was asked for.
    if (size == 0) return 0;
    static std::vector<uint8_t> grown;
    grown.clear();
    while (grown.size() < kGrown) grown.insert(grown.end(), data, data + size);
    enc.out.clear();
    if (enc.PrepareToEncodeSlidingWindowCode(1) != 0) abort();
    enc.EncodeSymbolBytes(grown.data(), static_cast<uint32_t>(grown.size()));
    if (enc.FinishArithmeticCode() != 0) abort();
    dec.Reset(enc.out.data(), enc.out.size());
    dec.PrepareToDecodeSlidingWindowCode();
    CheckRoundTrip(enc.out, dec, grown.data(), grown.size());
    std::vector<uint8_t> bent = enc.out;
    const size_t half = bent.size() / 2;
    bent[half + data[0] % (bent.size() - half)] ^= static_cast<uint8_t>(1 + data[size - 1] % 255);
    static std::vector<uint8_t> back(kGrown);
    dec.Reset(bent.data(), bent.size());
    dec.PrepareToDecodeSlidingWindowCode();
    if (dec.DecodeSymbolBytes(back.data(), kGrown) > kGrown) abort();
    return 0;
}
