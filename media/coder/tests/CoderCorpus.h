// Inputs and byte sinks shared by the coder tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/ZykLibrary.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "media/coder/OZAVEEncodeContext.h"

namespace coder_testing {

using Bytes = std::vector<uint8_t>;

struct Sample {
    std::string name;
    Bytes data;
};

inline Bytes RandomBytes(size_t n, uint32_t seed, uint32_t range = 256) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng() % range);
    return out;
}

inline Bytes TextBytes(size_t n) {
    static const char* words[] = {"the ", "clock ",     "strikes ",  "twelve ",    "and ",
                                  "a ",   "character ", "waves\r\n", "#title\r\n", "sound "};
    std::mt19937 rng(7);
    Bytes out;
    while (out.size() < n) {
        const char* w = words[rng() % 10];
        out.insert(out.end(), w, w + strlen(w));
    }
    out.resize(n);
    return out;
}

// Rows of a smooth picture with an alpha channel and a few sharp edges.
inline Bytes ImageBytes(uint32_t width, uint32_t height) {
    Bytes out;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const bool inside =
                (x - width / 2) * (x - width / 2) + (y - height / 2) * (y - height / 2) <
                width * height / 8;
            out.push_back(static_cast<uint8_t>(x * 255 / width));
            out.push_back(static_cast<uint8_t>(y * 255 / height));
            out.push_back(inside ? 200 : 30);
            out.push_back(inside ? 255 : 0);
        }
    }
    return out;
}

inline Bytes Runs(size_t n) {
    Bytes out;
    std::mt19937 rng(3);
    while (out.size() < n) out.insert(out.end(), 1 + rng() % 300, static_cast<uint8_t>(rng() % 4));
    out.resize(n);
    return out;
}

// Empty, one byte, runs, random, text, image-like, sizes around the word,
// block and buffer sizes of the coders.
inline std::vector<Sample> Corpus() {
    std::vector<Sample> c;
    c.push_back({"empty", {}});
    c.push_back({"one byte", {0x41}});
    c.push_back({"one zero", {0}});
    c.push_back({"zeros", Bytes(5000, 0)});
    c.push_back({"ones", Bytes(700, 0xFF)});
    c.push_back({"runs", Runs(20000)});
    c.push_back({"random", RandomBytes(10000, 1)});
    c.push_back({"small alphabet", RandomBytes(9000, 2, 5)});
    c.push_back({"text", TextBytes(30000)});
    c.push_back({"image", ImageBytes(64, 48)});
    for (size_t n : {3, 4, 5, 31, 32, 33, 255, 256, 1023, 1024, 1025, 4097}) {
        c.push_back({"random " + std::to_string(n), RandomBytes(n, static_cast<uint32_t>(n))});
    }
    return c;
}

// An encode context that collects what it writes.
class CollectingEncoder : public OZAVEEncodeContext {
public:
    explicit CollectingEncoder(uint32_t bufferSize = 64) : OZAVEEncodeContext(bufferSize) {}
    uint32_t WriteNextData(const void* buffer, uint32_t bytes) override {
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        const uint32_t n = bytes < room ? bytes : room;
        out.insert(out.end(), p, p + n);
        room -= n;
        writes.push_back(bytes);
        return n;
    }
    Bytes out;
    std::vector<uint32_t> writes;
    uint32_t room = 0xFFFFFFFF;  // bytes the sink still takes
};

// A decode context that reads from a byte vector, `chunk` bytes per read.
class VectorDecoder : public OZAVEDecodeContext {
public:
    VectorDecoder(Bytes in, uint32_t bufferSize = 64, uint32_t chunk = 0xFFFFFFFF)
        : OZAVEDecodeContext(bufferSize), data(std::move(in)), chunk_(chunk) {}
    uint32_t ReadNextData(void* buffer, uint32_t bytes) override {
        size_t n = data.size() - at;
        if (n > bytes) n = bytes;
        if (n > chunk_) n = chunk_;
        if (n) memcpy(buffer, data.data() + at, n);
        at += n;
        reads++;
        return static_cast<uint32_t>(n);
    }
    Bytes data;
    size_t at = 0;
    uint32_t reads = 0;

private:
    uint32_t chunk_;
};

// `size` bytes decoded by requests of at most `piece` bytes, up to the first
// request that falls short; 0xEE where none was decoded.
inline Bytes DecodeInPieces(OZAVEDecodeContext& dec, size_t size, uint32_t piece) {
    Bytes out(size, 0xEE);
    for (size_t at = 0; at < size;) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, size - at));
        if (dec.DecodeSymbolBytes(out.data() + at, n) != n) break;
        at += n;
    }
    return out;
}

// The forms of the arithmetic decoders' search: the scaled search lane by
// lane, the running sums with SSE2, and the wide loop where the processor
// has it.
enum class SearchForm { kScaled, kSums, kWide };
inline const char* SearchFormName(SearchForm form) {
    return form == SearchForm::kScaled ? "scaled search"
           : form == SearchForm::kSums ? "running sums"
                                       : "wide form";
}
// Runs `check(form)` under each form; the processor-type word and the wide
// forms are put back after.
template <typename Check>
void ForEachSearchForm(Check check) {
    for (const SearchForm form : {SearchForm::kScaled, SearchForm::kSums, SearchForm::kWide}) {
        zykEnableProcessorType(0);
        if (form == SearchForm::kScaled) zykDisableProcessorType(kZykProcessorSSE2);
        const bool previous = OZAVEDecodeContext::AllowWideForms(form == SearchForm::kWide);
        check(form);
        OZAVEDecodeContext::AllowWideForms(previous);
    }
    zykEnableProcessorType(0);
}

}  // namespace coder_testing
