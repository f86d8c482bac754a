// Fuzz target: the shared Huffman trees' sparse decode against their plain
// one, frozen trees included. The trees stop adapting only after some sixteen
// thousand codes, more than arbitrary input of the usual lengths gives; so the
// input, repeated to a row length with every fourth byte made zero (rows of
// mostly zero bytes are what the sparse decode is for), is coded first, and
// the stream is decoded as written and then with bits flipped where the input
// says, late enough to fall where the trees have frozen.
#include "fuzz/CoderFuzzSupport.h"

using namespace coder_fuzz;

namespace {

constexpr uint32_t kLength = 20 * 1024;

// What the plain decode gave in the last Compare.
uint8_t expected[kLength];

// Both decodes over `stream` in requests of `request` bytes: the same count,
// the same bytes, exactly the nonzero ones listed, whatever the stream holds.
void Compare(const std::vector<uint8_t>& stream, uint32_t request) {
    static InputDecoder sparse(4096), whole(4096);
    static uint8_t got[kLength];
    static uint32_t at[kLength];
    sparse.Reset(stream.data(), stream.size());
    whole.Reset(stream.data(), stream.size());
    if (sparse.PrepareToDecodeHuffmanCode(0) != 0 || whole.PrepareToDecodeHuffmanCode(0) != 0)
        abort();
    memset(got, 0, sizeof got);
    memset(expected, 0, sizeof expected);
    for (uint32_t done = 0; done < kLength;) {
        const uint32_t n = request < kLength - done ? request : kLength - done;
        const uint32_t w = whole.DecodeSymbolBytes(expected + done, n);
        uint32_t listed = 0;
        if (sparse.DecodeSparseSymbolBytes(got + done, n, at, &listed) != w || listed > w) abort();
        uint32_t k = 0;
        for (uint32_t i = 0; i < w; i++) {
            if (got[done + i] != expected[done + i]) abort();
            if (expected[done + i] != 0 && (k >= listed || at[k++] != i)) abort();
        }
        if (k != listed) abort();
        done += n;
        if (w < n) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kLength) return 0;
    ChooseForms(size);
    static uint8_t rows[kLength];
    for (uint32_t i = 0; i < kLength; i++) rows[i] = i % 4 == 3 ? 0 : data[i % size];
    CollectingEncoder enc(1024);
    enc.PrepareToEncodeHuffmanCode(0);
    if (enc.EncodeSymbolBytes(rows, kLength) != kLength || enc.Finish() != 0) abort();
    const uint32_t request = 1 + data[0] * 97u;
    Compare(enc.out, request);
    if (memcmp(expected, rows, kLength) != 0) abort();

    std::vector<uint8_t>& damaged = enc.out;
    const size_t half = damaged.size() / 2;
    for (size_t i = 1; i + 1 < size && i < 9 && half; i += 2) {
        const size_t at = half + (data[i] * 131u + data[i + 1]) % half;
        damaged[at] ^= static_cast<uint8_t>(1u << (data[i + 1] & 7));
    }
    Compare(damaged, request);
    return 0;
}
