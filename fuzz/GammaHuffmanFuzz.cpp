// Fuzz target: the gamma and adaptive Huffman decoders over arbitrary bits,
// and the encoders round-tripping the same bytes.
#include "fuzz/CoderFuzzSupport.h"

using namespace coder_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    static uint8_t out[kMaxOutput];
    static InputDecoder dec(4096);
    for (int mode = 0; mode < 3; mode++) {
        dec.Reset(data, size);
        if (mode == 0) {
            dec.PrepareToDecodeGammaCode();
            dec.InitGammaContext();
        } else if (dec.PrepareToDecodeHuffmanCode(mode - 1) != 0) {
            abort();
        }
        DrainBytes(dec, out);
        dec.Reset(data, size);
        dec.GetGammaCode();
        if (mode) dec.GetHuffmanLength(dec.GetHuffmanTree(256));

        CollectingEncoder enc(1024);
        if (mode == 0) {
            enc.PrepareToEncodeGammaCode();
        } else {
            enc.PrepareToEncodeHuffmanCode(mode - 1);
        }
        if (enc.EncodeSymbolBytes(data, static_cast<uint32_t>(size)) != size || enc.Finish() != 0)
            abort();
        dec.Reset(enc.out.data(), enc.out.size());
        if (mode == 0) {
            dec.PrepareToDecodeGammaCode();
            dec.InitGammaContext();
        } else {
            dec.PrepareToDecodeHuffmanCode(mode - 1);
        }
        CheckRoundTrip(enc.out, dec, data, size);
    }
    return 0;
}
