// Fuzz target: the block-scramble decoder, alone and under the
// sliding-window decoder as archive entries are read, over arbitrary bytes;
// the first line of the input is the pass string.
#include "fuzz/CoderFuzzSupport.h"

#include <string>

using namespace coder_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    static uint8_t out[kMaxOutput];
    size_t cut = 0;
    while (cut < size && cut < 64 && data[cut] != '\n') cut++;
    const std::string pass(reinterpret_cast<const char*>(data), cut);
    const uint8_t* body = data + cut;
    const size_t bodySize = size - cut;

    InputDecoder scramble(4096);
    scramble.Reset(body, bodySize);
    if (scramble.PrepareToDecodeBshfCode(pass.c_str()) != 0) abort();
    DrainBytes(scramble, out);

    scramble.Reset(body, bodySize);
    scramble.PrepareToDecodeBshfCode(pass.c_str());
    OZAVEDecodeContext window(4096);
    window.AttachInputContext(&scramble);
    window.PrepareToDecodeSlidingWindowCode();
    DrainBytes(window, out);

    CollectingEncoder enc(256);
    enc.PrepareToEncodeBshfCode(pass.c_str());
    enc.EncodeSymbolBytes(body, static_cast<uint32_t>(bodySize));
    if (enc.FinishBshfCode() != 0 || enc.out.size() % 32 != 0) abort();
    scramble.Reset(enc.out.data(), enc.out.size());
    scramble.PrepareToDecodeBshfCode(pass.c_str());
    CheckRoundTrip(enc.out, scramble, body, bodySize);
    return 0;
}
