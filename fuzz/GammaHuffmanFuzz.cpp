// Fuzz target: the gamma and adaptive Huffman decoders over arbitrary bits,
// and the encoders round-tripping the same bytes.
#include "fuzz/CoderFuzzSupport.h"

using namespace coder_fuzz;

namespace {

// The gamma entry for a picture's parameters reads what the plain one
// reads, to the bit, request by request.
void CheckGammaEntriesAgree(const uint8_t* data, size_t size) {
    // Static decoders outlive one input, so Reset must flush what the last input left buffered.
    static InputDecoder plain(4096), pairs(4096);
    static uint8_t a[kMaxOutput], b[kMaxOutput];
    plain.Reset(data, size);
    pairs.Reset(data, size);
    plain.InitGammaContext();
    pairs.InitGammaContext();
    static const uint32_t kRequests[] = {1, 7, 4096, kMaxOutput};
    uint32_t total = 0;
    for (uint32_t request : kRequests) {
        // The first three requests total 4104 bytes, so the last shrinks from 8192 to 4088 and
        // fills the buffers exactly.
        if (total + request > kMaxOutput) request = kMaxOutput - total;
        if (request == 0) break;
        const uint32_t got = plain.DecodeGammaCodeBytes(a + total, request);
        // Counts are compared first, so memcmp only sees lengths both decoders reported.
        if (pairs.DecodeGammaPairBytes(b + total, request) != got ||
            memcmp(a + total, b + total, got) != 0)
            abort();
        total += got;
        if (got < request) break;
    }
    // Equal bytes could still hide different stopping points; the next 64 bits must match too.
    for (int i = 0; i < 4; i++)
        if (plain.GetNBits(16) != pairs.GetNBits(16)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    ChooseForms(size);
    CheckGammaEntriesAgree(data, size);
    static uint8_t out[kMaxOutput];
    static InputDecoder dec(4096);
    // Mode 0 is gamma; modes 1 and 2 are Huffman with argument 0 and 1.
    for (int mode = 0; mode < 3; mode++) {
        dec.Reset(data, size);
        if (mode == 0) {
            dec.PrepareToDecodeGammaCode();
            dec.InitGammaContext();
        } else if (dec.PrepareToDecodeHuffmanCode(mode - 1) != 0) {
            abort();
        }
        DrainBytes(dec, out);
        // Rewinds, so that the single-code readers also start at the input's first byte.
        dec.Reset(data, size);
        dec.GetGammaCode();
        if (mode) dec.GetHuffmanLength(dec.GetHuffmanTree(256));

        // A new encoder for each mode keeps earlier streams out of enc.out.
        CollectingEncoder enc(1024);
        if (mode == 0) {
            enc.PrepareToEncodeGammaCode();
        } else {
            enc.PrepareToEncodeHuffmanCode(mode - 1);
        }
        if (enc.EncodeSymbolBytes(data, static_cast<uint32_t>(size)) != size || enc.Finish() != 0)
            abort();
        // The decoder reads enc.out in place, so enc must stay alive and unchanged until the round
        // trip is checked.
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
