// Fuzz target: the arithmetic decoder in byte and word mode over arbitrary
// bits, and the encoder round-tripping the same bytes and words.
#include "fuzz/CoderFuzzSupport.h"

using namespace coder_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    ChooseForms(size);
    static uint8_t out[kMaxOutput];
    static int16_t words[kMaxOutput / 2];
    static InputDecoder dec(4096);

    dec.Reset(data, size);
    if (dec.PrepareToDecodeArithmeticCode() != 0) abort();
    DrainBytes(dec, out);
    dec.Reset(data, size);
    dec.PrepareToDecodeArithmeticCode();
    if (dec.DecodeArithmeticCodeWords(words, kMaxOutput / 2) > kMaxOutput / 2) abort();

    CollectingEncoder enc(1024);
    enc.PrepareToEncodeArithmeticCode();
    enc.EncodeSymbolBytes(data, static_cast<uint32_t>(size));
    if (enc.FinishArithmeticCode() != 0) abort();
    dec.Reset(enc.out.data(), enc.out.size());
    dec.PrepareToDecodeArithmeticCode();
    CheckRoundTrip(enc.out, dec, data, size);

    const uint32_t count = static_cast<uint32_t>(size / 2);
    std::vector<int16_t> in(count + 1);
    for (uint32_t i = 0; i < count; i++)
        in[i] = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    CollectingEncoder wordEnc(1024);
    wordEnc.PrepareToEncodeArithmeticCode();
    wordEnc.EncodeArithmeticCodeWords(in.data(), count);
    wordEnc.FinishArithmeticCode();
    dec.Reset(wordEnc.out.data(), wordEnc.out.size());
    dec.PrepareToDecodeArithmeticCode();
    if (dec.DecodeArithmeticCodeWords(words, count) != count ||
        (count && memcmp(words, in.data(), count * 2) != 0)) {
        abort();
    }
    return 0;
}
