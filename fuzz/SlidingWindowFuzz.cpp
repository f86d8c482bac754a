// Fuzz target: the sliding-window decoder over arbitrary bits, and the
// encoder round-tripping the same bytes (both search modes).
#include "fuzz/CoderFuzzSupport.h"

using namespace coder_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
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
    return 0;
}
