// The sliding-window compressor and decompressor against zlib at levels 6
// and 9, and against liblzma at preset 6 (an adaptive range-coded copy coder
// like ours), on the same inputs. Besides the time ratio that BenchMain
// prints, each pair reports the compressed size ("bytes") and, for the
// engine, the ratio of its compressed size to the reference's ("size_vs_zlib",
// "size_vs_xz"). ArithmeticFloor measures what one symbol of the arithmetic
// code costs at the least, beside them, and ArithmeticFloorNarrowed the same
// with the range's part of each symbol's chain.
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <random>
#include <vector>

#include "media/coder/OZAVEDecodeContext.h"
#include "media/coder/OZAVEEncodeContext.h"
#include "media/coder/Reciprocal.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(size_t n) {
    static const char* words[] = {
        "the ",   "clock ", "strikes ", "twelve ",
        "and ",   "a ",     "small ",   "character ",
        "waves ", "at ",    "noon\r\n", "<item name=\"hand\" x=\"12\" y=\"34\"/>\r\n"};
    std::mt19937 rng(1);
    Bytes out;
    while (out.size() < n) {
        const char* w = words[rng() % 12];
        out.insert(out.end(), w, w + strlen(w));
    }
    out.resize(n);
    return out;
}

Bytes Image(size_t n) {
    Bytes out;
    std::mt19937 rng(2);
    for (uint32_t i = 0; out.size() < n; i++) {
        const uint32_t x = i % 256, y = i / 256;
        const bool edge = ((x / 32) + (y / 32)) % 2;
        out.push_back(static_cast<uint8_t>(x));
        out.push_back(static_cast<uint8_t>(y * 2));
        out.push_back(edge ? 200 : static_cast<uint8_t>(40 + rng() % 3));
        out.push_back(edge ? 255 : 0);
    }
    out.resize(n);
    return out;
}

Bytes Random(size_t n) {
    std::mt19937 rng(3);
    Bytes out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

const Bytes& Input(int kind) {
    static const Bytes inputs[] = {Text(1 << 20), Image(1 << 20), Random(1 << 18)};
    return inputs[kind];
}

class Sink : public OZAVEEncodeContext {
public:
    Sink() : OZAVEEncodeContext(16384) {}
    uint32_t WriteNextData(const void* buffer, uint32_t bytes) override {
        const uint8_t* p = static_cast<const uint8_t*>(buffer);
        out.insert(out.end(), p, p + bytes);
        return bytes;
    }
    Bytes out;
};

class Source : public OZAVEDecodeContext {
public:
    explicit Source(const Bytes& in) : OZAVEDecodeContext(65536), in_(in) {}
    uint32_t ReadNextData(void* buffer, uint32_t bytes) override {
        const size_t n = std::min<size_t>(bytes, in_.size() - at_);
        memcpy(buffer, in_.data() + at_, n);
        at_ += n;
        return static_cast<uint32_t>(n);
    }
    void Rewind() {
        at_ = 0;
        FlushBuffer();
    }

private:
    const Bytes& in_;
    size_t at_ = 0;
};

Bytes EngineCompress(const Bytes& in) {
    Sink sink;
    sink.PrepareToEncodeSlidingWindowCode(OZAVEEncodeContext::kSearchCopies);
    sink.EncodeSymbolBytes(in.data(), static_cast<uint32_t>(in.size()));
    sink.FinishArithmeticCode();
    return sink.out;
}

Bytes ZlibCompress(const Bytes& in, int level) {
    uLongf size = compressBound(in.size());
    Bytes out(size);
    compress2(out.data(), &size, in.data(), in.size(), level);
    out.resize(size);
    return out;
}

Bytes XzCompress(const Bytes& in) {
    Bytes out(lzma_stream_buffer_bound(in.size()));
    size_t size = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_NONE, nullptr, in.data(), in.size(), out.data(),
                                &size, out.size()) != LZMA_OK)
        return {};
    out.resize(size);
    return out;
}

bool XzDecompress(const Bytes& packed, Bytes& out) {
    uint64_t memlimit = UINT64_MAX;
    size_t inAt = 0, outAt = 0;
    return lzma_stream_buffer_decode(&memlimit, 0, nullptr, packed.data(), &inAt, packed.size(),
                                     out.data(), &outAt, out.size()) == LZMA_OK &&
           outAt == out.size();
}

void SetCounters(benchmark::State& state, const Bytes& in, size_t compressed, size_t reference,
                 const char* versus = "size_vs_zlib") {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.counters["bytes"] = static_cast<double>(compressed);
    if (reference) state.counters[versus] = double(compressed) / double(reference);
}

// Times `compress` on `in`; the size of what it made.
template <class Compress>
size_t TimeCompress(benchmark::State& state, const Bytes& in, Compress compress) {
    Bytes out;
    for (auto _ : state) {
        out = compress(in);
        benchmark::DoNotOptimize(out.data());
    }
    return out.size();
}

// Times the engine's decoder on its own stream of `in`; the stream's size.
size_t TimeEngineDecompress(benchmark::State& state, const Bytes& in) {
    const Bytes packed = EngineCompress(in);
    Bytes out(in.size());
    Source source(packed);
    for (auto _ : state) {
        source.Rewind();
        source.PrepareToDecodeSlidingWindowCode();
        if (source.DecodeSymbolBytes(out.data(), static_cast<uint32_t>(out.size())) != out.size() ||
            out != in) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    return packed.size();
}

// Arguments: input kind (0 text, 1 image-like, 2 random), zlib level.
void Compress_engine(benchmark::State& state) {
    const Bytes& in = Input(static_cast<int>(state.range(0)));
    const size_t size = TimeCompress(state, in, EngineCompress);
    SetCounters(state, in, size, ZlibCompress(in, static_cast<int>(state.range(1))).size());
}

void Compress_reference(benchmark::State& state) {
    const Bytes& in = Input(static_cast<int>(state.range(0)));
    const int level = static_cast<int>(state.range(1));
    const size_t size =
        TimeCompress(state, in, [level](const Bytes& b) { return ZlibCompress(b, level); });
    SetCounters(state, in, size, 0);
}

void Decompress_engine(benchmark::State& state) {
    const Bytes& in = Input(static_cast<int>(state.range(0)));
    const size_t size = TimeEngineDecompress(state, in);
    SetCounters(state, in, size, ZlibCompress(in, static_cast<int>(state.range(1))).size());
}

void Decompress_reference(benchmark::State& state) {
    const Bytes& in = Input(static_cast<int>(state.range(0)));
    const Bytes packed = ZlibCompress(in, static_cast<int>(state.range(1)));
    Bytes out(in.size());
    for (auto _ : state) {
        uLongf size = out.size();
        uncompress(out.data(), &size, packed.data(), packed.size());
        benchmark::DoNotOptimize(out.data());
    }
    SetCounters(state, in, packed.size(), 0);
}

// Argument: input kind. The engine side is the same work as above, measured
// again beside liblzma.
void CompressXz_engine(benchmark::State& state) {
    const Bytes& in = Input(static_cast<int>(state.range(0)));
    const size_t size = TimeCompress(state, in, EngineCompress);
    SetCounters(state, in, size, XzCompress(in).size(), "size_vs_xz");
}

void CompressXz_reference(benchmark::State& state) {
    const Bytes& in = Input(static_cast<int>(state.range(0)));
    SetCounters(state, in, TimeCompress(state, in, XzCompress), 0);
}

void DecompressXz_engine(benchmark::State& state) {
    const Bytes& in = Input(static_cast<int>(state.range(0)));
    const size_t size = TimeEngineDecompress(state, in);
    SetCounters(state, in, size, XzCompress(in).size(), "size_vs_xz");
}

void DecompressXz_reference(benchmark::State& state) {
    const Bytes& in = Input(static_cast<int>(state.range(0)));
    const Bytes packed = XzCompress(in);
    Bytes out(in.size());
    for (auto _ : state) {
        if (!XzDecompress(packed, out) || out != in) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    SetCounters(state, in, packed.size(), 0);
}

void XzArguments(benchmark::internal::Benchmark* b) {
    for (int kind : {0, 1, 2}) b->Arg(kind);
    b->Unit(benchmark::kMillisecond);
}

void Arguments(benchmark::internal::Benchmark* b) {
    for (int kind : {0, 1, 2}) {
        for (int level : {6, 9}) b->Args({kind, level});
    }
    b->Unit(benchmark::kMillisecond);
}

// The least serial work of one symbol of the adaptive arithmetic code, as
// a measure of what no decoder of these streams can go below: the code times
// the model's total, compared with sixteen cumulative products at once, the
// first above it taken by a count of trailing zeros, and the next code read
// ready-made for that entry, as if every candidate's had been worked out
// for free; no model update, no output. Each symbol's model is chosen by the
// last symbol's value, as the coders do: among 257 models directly (the
// byte code), or among 2,048 through a table of contexts (a literal of the
// sliding-window code, whose context model the literal decides). Reports
// the time a symbol ("per_symbol", in seconds); times the symbol count of a
// stream, it gives the floor of that stream's decode.
#if defined(__SSE2__)
void ArithmeticFloor(benchmark::State& state) {
    const uint32_t models = static_cast<uint32_t>(state.range(0));
    struct Model {
        uint32_t product[16];
        uint32_t next[17];
        uint8_t value[17];
        uint32_t total;
    };
    std::mt19937 rng(9);
    std::vector<Model> table(models);
    for (Model& m : table) {
        uint32_t sum = 0;
        for (uint32_t& p : m.product) p = sum += rng() % 0x8000000 / 16;
        for (uint32_t j = 0; j < 17; j++) {
            m.next[j] = rng() & 0x7FFF;
            m.value[j] = static_cast<uint8_t>(rng());
        }
        m.total = 1000 + rng() % 7000;
    }
    std::vector<uint16_t> contexts(4096);
    for (uint16_t& c : contexts) c = static_cast<uint16_t>(rng() % models);
    const bool lookUp = models > 257;
    constexpr uint32_t kSymbols = 1 << 20;
    uint32_t code = 1234, at = 0, older = 0;
    for (auto _ : state) {
        for (uint32_t k = 0; k < kSymbols; k++) {
            const Model& m = table[at];
            const __m128i scaled = _mm_set1_epi32(static_cast<int32_t>(code * m.total));
            const __m128i* p = reinterpret_cast<const __m128i*>(m.product);
            const __m128i a = _mm_packs_epi32(_mm_cmpgt_epi32(_mm_loadu_si128(p), scaled),
                                              _mm_cmpgt_epi32(_mm_loadu_si128(p + 1), scaled));
            const __m128i b = _mm_packs_epi32(_mm_cmpgt_epi32(_mm_loadu_si128(p + 2), scaled),
                                              _mm_cmpgt_epi32(_mm_loadu_si128(p + 3), scaled));
            const uint32_t j = static_cast<uint32_t>(
                __builtin_ctz(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b))) |
                              0x10000u));
            code = m.next[j];
            if (lookUp) {
                // The older bytes' part of the context is known early.
                at = contexts[(older ^ (m.value[j] >> 1)) & 4095];
                older = ((older * 0x9E3779B1u) >> 20) + k;
            } else {
                at = m.value[j];
            }
        }
        benchmark::DoNotOptimize(code + at);
    }
    state.counters["per_symbol"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSymbols,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ArithmeticFloor with the work that the range adds to each symbol's chain,
// which ArithmeticFloor takes as done for free: the sixteen running sums
// multiplied by the range the last symbol left (16-bit halves, as the
// decoder's search takes them), the entry's frequency and the sum before it
// brought through the total's reciprocal, and the renormalisation by a
// leading-zero count, the next code taking bits from a word in memory. Still
// no model update, no bits counted or refilled, no output and no branch,
// among 257 models chosen by the last value. The values are no real stream
// (the code runs free and the index is held below 16); with no branch and
// every table in the first-level cache, no step's time depends on them.
void ArithmeticFloorNarrowed(benchmark::State& state) {
    struct Model {
        uint16_t sum[16];  // running sums, rising
        uint16_t frequency[16];
        uint8_t value[16];
        uint32_t total;
    };
    std::mt19937 rng(9);
    std::vector<Model> table(257);
    for (Model& m : table) {
        m.total = 1000 + rng() % 7000;
        uint32_t sum = 0;
        for (uint32_t j = 0; j < 16; j++) {
            m.frequency[j] = static_cast<uint16_t>(1 + rng() % (m.total / 16));
            m.sum[j] = static_cast<uint16_t>(sum += m.frequency[j]);
            m.value[j] = static_cast<uint8_t>(rng());
        }
    }
    std::vector<uint32_t> words(4096);
    for (uint32_t& w : words) w = rng();
    constexpr uint32_t kSymbols = 1 << 20;
    uint32_t code = 1234, range = 0x9000, at = 0;
    for (auto _ : state) {
        for (uint32_t k = 0; k < kSymbols; k++) {
            const Model& m = table[at];
            const uint32_t total = m.total;
            const uint32_t scaled = code * total;
            const Reciprocal::Scaled q = Reciprocal::Scale(range, total - 1, total);
            const uint32_t j = static_cast<uint32_t>(__builtin_ctz(
                probability_detail::LanesAbove<true>(m.sum, scaled, range) | 0x8000u));
            const uint32_t f = m.frequency[j];
            const uint64_t own = f * q.factor;
            const uint64_t through = uint64_t{m.sum[j]} * q.factor + q.offset;
            const uint32_t shiftOf = q.shift & reciprocal_detail::kShiftMask;
            code -= static_cast<uint32_t>((through - own) >> shiftOf);
            const uint32_t narrowed = static_cast<uint32_t>(own >> shiftOf);
            const uint32_t shift = static_cast<uint32_t>(__builtin_clz(narrowed)) - 16;
            range = narrowed << shift;
            code = (code << shift) | static_cast<uint32_t>((uint64_t{words[k & 4095]} << shift) >> 32);
            at = m.value[j];
        }
        benchmark::DoNotOptimize(code + range + at);
    }
    state.counters["per_symbol"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSymbols,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
#endif

}  // namespace

#if defined(__SSE2__)
// Argument: the number of models a symbol's model is chosen among.
BENCHMARK(ArithmeticFloor)->Name("ArithmeticFloor")->Arg(257)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(ArithmeticFloorNarrowed)->Name("ArithmeticFloorNarrowed")->Unit(benchmark::kMillisecond);
#endif

// Pairs: SlidingWindowCompress/{engine,reference}/kind/level and likewise
// for decompression.
BENCHMARK(Compress_engine)->Name("SlidingWindowCompress/engine")->Apply(Arguments);
BENCHMARK(Compress_reference)->Name("SlidingWindowCompress/reference")->Apply(Arguments);
BENCHMARK(Decompress_engine)->Name("SlidingWindowDecompress/engine")->Apply(Arguments);
BENCHMARK(Decompress_reference)->Name("SlidingWindowDecompress/reference")->Apply(Arguments);
// Pairs: SlidingWindow{Compress,Decompress}Xz/{engine,reference}/kind.
BENCHMARK(CompressXz_engine)->Name("SlidingWindowCompressXz/engine")->Apply(XzArguments);
BENCHMARK(CompressXz_reference)->Name("SlidingWindowCompressXz/reference")->Apply(XzArguments);
BENCHMARK(DecompressXz_engine)->Name("SlidingWindowDecompressXz/engine")->Apply(XzArguments);
BENCHMARK(DecompressXz_reference)->Name("SlidingWindowDecompressXz/reference")->Apply(XzArguments);
