// The sliding-window compressor and decompressor against zlib at levels 6
// and 9, and against liblzma at preset 6 (an adaptive range-coded copy coder
// like ours), on the same inputs. Besides the time ratio that BenchMain
// prints, each pair reports the compressed size ("bytes") and, for the
// engine, the ratio of its compressed size to the reference's ("size_vs_zlib",
// "size_vs_xz"). ArithmeticFloor measures what one symbol of the arithmetic
// code costs at the least, beside them, ArithmeticFloorNarrowed the same
// with the range's part of each symbol's chain, and SlidingWindowFloor the
// least work of the whole decode of the text.
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "media/coder/OZAVEDecodeContext.h"
#include "media/coder/OZAVEEncodeContext.h"
#include "media/coder/ProbabilityModel.h"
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

#if defined(__x86_64__)
// The least work that the stream of the text input (Input(0)) forces on its
// decoder, as a measure of what no decoder of that stream can go below: its
// 65,118 copies, each with its four symbols, the updates of the ranked
// models, the source read from a ring, the copied bytes and their ring
// notes, each part at its least cost, with the dependencies that the format
// puts between them. A copy's symbols: the escape in the model of its
// context (of the last four bytes, found by one look-up in a table of
// 4,096, as a context seen lately is), at the first entry; the escape in
// the root, also first, except after a context that is the root itself
// (3,169 copies); the type t; the length n. The type and the length are
// found among the first sixteen entries where they lie there (13.6 % of the
// types, whose ranks spread over all 254, and 81.6 % of the lengths), else
// in two levels, the block first; a branch decides, as in the decoder. The
// source is read from the ring of the last byte, t places back; the next
// context is the last four bytes of the source; the copy's bytes are noted,
// each in the ring of its value, after the next copy's first symbol, and
// before the next source is read from those rings. The stream's 2,165
// literals come between the copies, in its 1,453 runs: each a symbol among
// the first sixteen entries of its context's model, its byte noted at once
// and taken into the next context.
//
// The updates: the escape's first entry counted, its sums and total grown,
// with no branch; the type's entry moved up past the entries of its
// frequency, found by a compare of the sixteen before it, as two vectors of
// eight for the run and two for the entries after it, then the sums grown
// from its new place, for every symbol (it moves for 76 % of them); the
// length's entry counted in place, or moved as the type's where it moves;
// a literal's entry counted in place.
//
// Where a step's time depends on values, they are the stream's, each drawn
// as the whole multiset of one decode in shuffled order: the lengths of the
// copies (3 to 111 bytes, 1,046,411 in all), the places each entry moves
// (the type's: none for 15,828 symbols, 1 to 14 places for 46,616, and 15
// for the 2,674 that move 15 or more; the length's: none for 62,586, 1 to
// 14 for 2,475, 15 for 57), which symbols lie in the first sixteen entries,
// which copies follow the root, and the runs of literals before the copies
// (kLiteralRuns). The places t back are drawn evenly from 2 to 255 (the
// stream spreads them there, from 737 to 120 a place). The bytes copied
// and noted are text: the input itself, or what the copies made of it.
//
// At the least cost: the output is the window, so that a copy stores its
// bytes once, as whole vectors of 32 bytes that may run past its end (the
// next copy writes over them); the key of a context is taken from the four
// bytes at once (pext); a symbol takes no test of the code, and its next
// bits from a word in memory, as in ArithmeticFloorNarrowed; each note is a
// load and two stores, in a loop, its slot read at a place that follows the
// note before (as the decoder's notes read theirs, which measured cheaper
// here too than reads free to run ahead, or sixteen notes at a time), the
// slot kept with the byte value above it, so that it is also the place of
// its entry among all the rings, as the decoder keeps it (3 % cheaper here
// than a slot of a byte).
// Left out: the 86 literals that escape to the root, the stream's 45
// halvings, the 32 models its tree creates and the 1 % of contexts not
// found at once, the tests that a symbol is the first entry, overlapping
// and wrapping copies, and moves of more than 15 places, each made as one
// of 15. Where the decoder takes a symbol's value, the floor takes the
// stream's t or n, or a byte of the text, joined to the value by an "and"
// with a register the compiler cannot see is zero, and an add: two
// instructions after a symbol that the decoder does not spend. The values of
// the models and of the code are no real stream: the code runs free, and
// the updates hold the frequencies, first sums and totals where the range
// stays normalised, off the path of the symbols. With no branch on them, no
// step's time depends on them, but for the lines of the reciprocals that
// the totals reach, which they step through one by one as the stream's do.
//
// Argument: the parts taken, each with those before it: 0 the symbols,
// with each copy's context chosen from the text's own bytes; 1 the model
// updates; 2 the ring notes of the text's bytes; 3 the copies, the source
// of each read from the rings and the next context taken from its bytes;
// 4 each branch waits for the value that it tests in a decoder, which
// the parts before take from the shuffled values, known early: whether a
// symbol lies among the first sixteen entries for the code it is found by,
// whether the context is the root for its look-up, whether the length's
// entry moves for its index, and whether a run of literals goes on for the
// code of the literal before. A missed branch then costs what it costs a
// decoder, whose branches test values from its symbols: all the later work
// waits until the value is known.
// The time is that of one text decode's worth of copies and literals.
namespace floor_detail {

struct Model {
    uint32_t total;
    uint16_t blockStart[32];  // lanes 1 to 16 are read, [0] is 0
    uint16_t sum[ProbabilityModel::kBlockCount * ProbabilityModel::kBlockSize];
    // Sixteen before entry 0, for the compare of the entries before an
    // entry, and room after the last, for the vectors of a move.
    ProbabilityModel::Entry entries[16 + 288 + 32];
    ProbabilityModel::Entry* Entries() { return entries + 16; }
};

struct Copy {
    uint8_t n, t, typeMove, lengthMove;
    bool fromRoot, typeNear, lengthNear;
    uint8_t literals;  // before the copy
};

struct Memo {
    uint32_t tag;
    uint32_t place;  // of the model, in bytes from the first
};

constexpr uint32_t kContexts = 33;
constexpr uint32_t kHistory = 65536;

const uint16_t kStep[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// The stream's counts (see above).
const uint32_t kLengths[112] = {
    0,    0,    0,    525,  1684, 2036, 3277, 5133, 4422, 4412, 5476, 3623, 5858, 4049,
    3820, 1855, 2826, 1472, 1203, 788,  749,  406,  344,  270,  177,  111,  98,   63,
    31,   16,   16,   17,   7,    9,    6,    526,  975,  609,  663,  960,  284,  2047,
    949,  707,  302,  627,  237,  259,  173,  144,  102,  107,  51,   32,   34,   25,
    14,   8,    8,    6,    3,    3,    1,    0,    2,    0,    0,    0,    0,    0,
    260,  56,   12,   11,   18,   10,   49,   8,    11,   9,    14,   3,    6,    1,
    2,    1,    0,    2,    2,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    3,    1,    0,    0,    0,    0,    2};
const uint32_t kTypeMoves[16] = {15828, 10153, 7292, 5663, 4603, 3791, 3063, 2643,
                                 2230,  1846,  1579, 1245, 991,  842,  675,  2674};
const uint32_t kLengthMoves[16] = {62586, 2005, 210, 84, 32, 39, 23, 20,
                                   17,    8,    12,  5,  6,  8,  6,  57};
constexpr uint32_t kFromRoot = 3169, kTypesNear = 8888, kLengthsNear = 53156;
// Runs of literals by their length: 997 of 1, 347 of 2 and so on, 2,165
// literals in all.
const uint32_t kLiteralRuns[63] = {
    0, 997, 347, 77, 21, 2, 1, 4, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
    0, 0,   0,   1,  0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0,   0,   0,  0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

struct State {
    std::vector<Copy> copies;
    std::vector<Model> models;  // the contexts' models, the root, type, length
    std::vector<Memo> memos;
    std::vector<uint32_t> words;
    std::vector<uint16_t> positions;  // 256 rings of 256
    // Each ring's next slot, with the byte value above it: the place of
    // the slot's entry in `positions`.
    uint16_t ringNext[256];
    std::vector<uint8_t> text;  // the input, as the parts without copies read it
    std::vector<uint8_t> out;   // window and output: the history, then the copies
    uint32_t code = 1234, range = 0x9000;
};

// The values below n, counts[v] of each value v, in shuffled order.
std::vector<uint8_t> Drawn(const uint32_t* counts, uint32_t n, std::mt19937& rng) {
    std::vector<uint8_t> values;
    for (uint32_t v = 0; v < n; v++) values.insert(values.end(), counts[v], static_cast<uint8_t>(v));
    std::shuffle(values.begin(), values.end(), rng);
    return values;
}

State& Prepare() {
    static State s = [] {
        State s;
        std::mt19937 rng(11);
        const std::vector<uint8_t> n = Drawn(kLengths, 112, rng);
        const std::vector<uint8_t> typeMove = Drawn(kTypeMoves, 16, rng);
        const std::vector<uint8_t> lengthMove = Drawn(kLengthMoves, 16, rng);
        const uint32_t copies = static_cast<uint32_t>(n.size());
        const uint32_t rootCounts[2] = {copies - kFromRoot, kFromRoot};
        const uint32_t typeCounts[2] = {copies - kTypesNear, kTypesNear};
        const uint32_t lengthCounts[2] = {copies - kLengthsNear, kLengthsNear};
        const std::vector<uint8_t> fromRoot = Drawn(rootCounts, 2, rng);
        const std::vector<uint8_t> typeNear = Drawn(typeCounts, 2, rng);
        const std::vector<uint8_t> lengthNear = Drawn(lengthCounts, 2, rng);
        // Each run before a copy of its own; the other copies follow copies.
        uint32_t runCounts[63];
        memcpy(runCounts, kLiteralRuns, sizeof runCounts);
        runCounts[0] = copies;
        for (uint32_t v = 1; v < 63; v++) runCounts[0] -= kLiteralRuns[v];
        const std::vector<uint8_t> literals = Drawn(runCounts, 63, rng);
        for (uint32_t k = 0; k < copies; k++) {
            s.copies.push_back({n[k], static_cast<uint8_t>(2 + rng() % 254), typeMove[k],
                                lengthMove[k], fromRoot[k] != 0, typeNear[k] != 0,
                                lengthNear[k] != 0, literals[k]});
        }
        s.models.resize(kContexts + 3);
        for (Model& m : s.models) {
            memset(&m, 0, sizeof m);
            // Frequencies falling with the rank, the first well above the rest.
            ProbabilityModel::Entry* e = m.Entries();
            for (uint32_t i = 0; i < 272; i++) {
                const uint32_t f = i == 0 ? 1200 : i < 257 ? 2 + (257 - i) / 16 : 1;
                e[i] = {static_cast<uint16_t>(f), static_cast<int16_t>(i)};
            }
            uint32_t total = 0;
            for (uint32_t b = 0; b < 17; b++) {
                m.blockStart[b] = static_cast<uint16_t>(total);
                uint32_t run = 0;
                for (uint32_t j = 0; j < 16; j++) {
                    run += e[16 * b + j].frequency;
                    m.sum[16 * b + j] = static_cast<uint16_t>(run);
                }
                total += run;
            }
            for (uint32_t b = 17; b < 32; b++) m.blockStart[b] = static_cast<uint16_t>(total);
            m.total = total;
        }
        s.memos.resize(4096);
        for (Memo& memo : s.memos) {
            memo = {static_cast<uint32_t>(rng()),
                    static_cast<uint32_t>((rng() % kContexts) * sizeof(Model))};
        }
        s.words.resize(4096);
        for (uint32_t& w : s.words) w = rng();
        s.text = Input(0);
        s.text.resize(s.text.size() + 256);
        // The history: the first 64 KB of the text, noted in the rings.
        s.out.assign(kHistory + s.text.size() + 256, 0);
        memcpy(s.out.data(), s.text.data(), kHistory);
        s.positions.assign(256 * 256, 0);
        for (uint32_t c = 0; c < 256; c++) s.ringNext[c] = static_cast<uint16_t>(c << 8);
        for (uint32_t i = 0; i < kHistory; i++) {
            const uint8_t c = s.out[i];
            s.positions[s.ringNext[c]] = static_cast<uint16_t>(i);
            s.ringNext[c] = static_cast<uint16_t>((s.ringNext[c] & 0xFF00) | ((s.ringNext[c] + 1) & 0xFF));
        }
        return s;
    }();
    return s;
}

template <int kParts>
__attribute__((noinline, target("avx2,bmi,bmi2,lzcnt"))) uint32_t Decode(State& s) {
    constexpr bool kUpdates = kParts >= 1, kNotes = kParts >= 2, kCopies = kParts >= 3;
    constexpr bool kWaits = kParts >= 4;
    typedef uint8_t Span __attribute__((vector_size(32)));
    typedef uint8_t Eight __attribute__((vector_size(8 * sizeof(ProbabilityModel::Entry))));
    typedef uint16_t Sixteen __attribute__((vector_size(32)));
    uint8_t* const base = reinterpret_cast<uint8_t*>(s.models.data());
    Model* const root = &s.models[kContexts];
    Model* const type = root + 1;
    Model* const length = root + 2;
    const Memo* const memos = s.memos.data();
    const uint32_t* const words = s.words.data();
    uint16_t* const positions = s.positions.data();
    uint16_t* const ringNext = s.ringNext;
    // The slot after `next`, round its ring: an increment of the low byte.
    auto stepSlot = [](uint32_t next) __attribute__((always_inline)) {
        asm("incb %b0" : "+q"(next) : : "cc");
        return next;
    };
    uint8_t* const window = kCopies ? s.out.data() : s.text.data();
    uint32_t code = s.code, range = s.range, word = 0, missed = 0;
    // The parts without copies read the text from its start, and it holds
    // all their bytes.
    uint32_t at = kCopies ? kHistory : 4;
    uint32_t last4;
    memcpy(&last4, window + at - 4, 4);
    uint8_t lastByte = window[at - 1];
    // The notes still to be made: of `unnoted` bytes from `noteFrom`, written
    // from window position `noteAt` on.
    const uint8_t* noteFrom = window;
    uint32_t unnoted = 0, noteAt = 0;
    uint32_t zero = 0;
    asm("" : "+r"(zero));
    // A flag for a branch, made to wait for `on` where the branch does.
    auto waits = [&](uint32_t flag, uint32_t on) __attribute__((always_inline)) {
        return kWaits ? flag + (on & zero) : flag;
    };

    auto renormalise = [&](uint32_t narrowed) __attribute__((always_inline)) {
        const uint32_t shift = static_cast<uint32_t>(__builtin_clz(narrowed)) - 16;
        range = narrowed << shift;
        code = (code << shift) |
               static_cast<uint32_t>((uint64_t{words[word++ & 4095]} << shift) >> 32);
    };
    // A frequency counted, held from 1 to 63 off the path of the symbols.
    auto Counted = [](uint32_t f) __attribute__((always_inline)) { return ((f + 1) & 63) | 1; };
    // Grown and held within the reciprocals, off the path of the symbols.
    auto addTotal = [&](Model* m) __attribute__((always_inline)) {
        m->total = ((m->total + 1) & 0x1FFF) | 0x1000;
    };
    // The escape, at the model's first entry, and its count.
    auto escape = [&](Model* m) __attribute__((always_inline)) {
        const uint32_t total = m->total;
        // Whether the first entry holds the code: counted, not branched on.
        missed += m->sum[0] * range <= code * total;
        renormalise(Reciprocal::Divide(range * m->sum[0], total));
        if (kUpdates) {
            m->Entries()[0].frequency++;
            Sixteen a, b;
            memcpy(&a, m->sum, sizeof a);
            memcpy(&b, m->blockStart + 1, sizeof b);
            // Held where a first entry's frequency lies, off the path of the
            // symbols: no halving is made.
            a = ((a + 1) & 0x7FF) | 0x100;
            b += 1;
            memcpy(m->sum, &a, sizeof a);
            memcpy(m->blockStart + 1, &b, sizeof b);
            addTotal(m);
        }
    };
    // A symbol among the first sixteen entries (kNear) or in two levels;
    // its index.
    auto search = [&](Model* m, auto near) __attribute__((always_inline)) {
        const uint32_t total = m->total;
        const uint32_t scaled = code * total;
        const Reciprocal::Scaled q = Reciprocal::Scale(range, total - 1, total);
        uint32_t block = 0, start = 0;
        if (!decltype(near)::value) {
            block = static_cast<uint32_t>(__builtin_ctz(
                probability_detail::LanesAbove<true>(m->blockStart + 1, scaled, range) |
                0x10000u));
            start = m->blockStart[block];
        }
        const uint32_t j = static_cast<uint32_t>(__builtin_ctz(
            probability_detail::LanesAbove<true>(m->sum + 16 * block, scaled - start * range,
                                                 range) |
            0x8000u));
        const uint32_t i = 16 * block + j;
        const uint32_t f = m->Entries()[i].frequency;
        const uint64_t own = f * q.factor;
        const uint64_t through = uint64_t{start + m->sum[i]} * q.factor + q.offset;
        const uint32_t shiftOf = q.shift & reciprocal_detail::kShiftMask;
        code -= static_cast<uint32_t>((through - own) >> shiftOf);
        renormalise(static_cast<uint32_t>(own >> shiftOf));
        return i;
    };
    auto find = [&](Model* m, bool near) __attribute__((always_inline)) {
        return near ? search(m, std::true_type()) : search(m, std::false_type());
    };
    // The sums after entry `i` gained 1.
    auto grow = [&](Model* m, uint32_t i) __attribute__((always_inline)) {
        Sixteen a, b, stepA, stepB;
        uint16_t* row = m->sum + i / 16 * 16;
        memcpy(&a, row, sizeof a);
        memcpy(&stepA, kStep + 16 - i % 16, sizeof stepA);
        memcpy(&b, m->blockStart + 1, sizeof b);
        memcpy(&stepB, kStep + 16 - i / 16, sizeof stepB);
        a += stepA;
        b += stepB;
        memcpy(row, &a, sizeof a);
        memcpy(m->blockStart + 1, &b, sizeof b);
        addTotal(m);
    };
    // Entry `i` counted and moved up `d` places, past the entries that the
    // compare of the sixteen before it finds.
    auto move = [&](Model* m, uint32_t i, uint32_t d) __attribute__((always_inline)) {
        ProbabilityModel::Entry* e = m->Entries();
        const uint32_t f = e[i].frequency;
        const uint32_t ahead = probability_detail::MoreFrequent<true>(e + i - 16, 16, f);
        const uint32_t to = (i >= d ? i - d : 0) + (ahead & zero);
        const ProbabilityModel::Entry moved = {static_cast<uint16_t>(Counted(f)), e[i].value};
        Eight run0, run1, after0, after1;
        memcpy(&run0, &e[to], sizeof run0);
        memcpy(&run1, &e[to + 8], sizeof run1);
        memcpy(&after0, &e[i + 1], sizeof after0);
        memcpy(&after1, &e[i + 9], sizeof after1);
        memcpy(&e[to + 1], &run0, sizeof run0);
        memcpy(&e[to + 9], &run1, sizeof run1);
        memcpy(&e[i + 1], &after0, sizeof after0);
        memcpy(&e[i + 9], &after1, sizeof after1);
        e[to] = moved;
        grow(m, to);
    };
    auto note = [&]() __attribute__((always_inline)) {
        uintptr_t place = 0, before = 0;
        for (uint32_t j = 0; j < unnoted; j++) {
            const uintptr_t c = noteFrom[j];
            uintptr_t step = c ^ before;
            asm("" : "+r"(step));
            place ^= step;
            const uint32_t next = ringNext[place];
            positions[next] = static_cast<uint16_t>(noteAt + j);
            ringNext[c] = static_cast<uint16_t>(stepSlot(next));
            before = c;
        }
    };

    // The literals before a copy: each a symbol among the first sixteen
    // entries of its context's model, counted in place, its byte written,
    // noted at once and taken into the next context. The first one's
    // symbol comes before the notes of the copy before it.
    const uint8_t* const bytes = s.text.data();
    auto literal = [&](uint32_t key) __attribute__((always_inline)) {
        Model* const m = reinterpret_cast<Model*>(base + memos[(key * 0x9E3779B1u) >> 20].place);
        const uint32_t i = search(m, std::true_type());
        const uint8_t b = static_cast<uint8_t>(
            bytes[at & 0xFFFFF] + (static_cast<uint32_t>(m->Entries()[i].value) & zero));
        if (kUpdates) {
            uint16_t& f = m->Entries()[i].frequency;
            f = static_cast<uint16_t>(Counted(f));
            grow(m, i);
        }
        if (kNotes) {
            note();
            unnoted = 0;
            const uint32_t next = ringNext[b];
            positions[next] = static_cast<uint16_t>(at);
            ringNext[b] = static_cast<uint16_t>(stepSlot(next));
        }
        if (kCopies) window[at] = b;
        last4 = (last4 >> 8) | (uint32_t{b} << 24);
        lastByte = b;
        at++;
    };

    const Copy* const copies = s.copies.data();
    const uint32_t count = static_cast<uint32_t>(s.copies.size());
    for (uint32_t k = 0; k < count; k++) {
        const Copy c = copies[k];
        for (uint32_t l = 0; l < waits(c.literals, code); l++) {
            literal(_pext_u32(last4, 0xFEF8F0E0u));
        }
        const uint32_t key = _pext_u32(last4, 0xFEF8F0E0u);
        const Memo memo = memos[(key * 0x9E3779B1u) >> 20];
        missed += memo.tag != key;
        const bool fromRoot = waits(c.fromRoot, memo.place) != 0;
        Model* const context = fromRoot ? root : reinterpret_cast<Model*>(base + memo.place);
        escape(context);
        if (kNotes) note();
        if (!fromRoot) escape(root);
        const uint32_t ti = find(type, waits(c.typeNear, code) != 0);
        const uint32_t t = c.t + (static_cast<uint32_t>(type->Entries()[ti].value) & zero);
        if (kUpdates) move(type, ti, c.typeMove);
        const uint32_t li = find(length, waits(c.lengthNear, code) != 0);
        const uint32_t n = c.n + (static_cast<uint32_t>(length->Entries()[li].value) & zero);
        if (kUpdates) {
            if (waits(c.lengthMove, li) != 0) {
                move(length, li, c.lengthMove);
            } else {
                uint16_t& f = length->Entries()[li].frequency;
                f = static_cast<uint16_t>(Counted(f));
                grow(length, li);
            }
        }
        const uint8_t* from = window + at;
        if (kCopies) {
            const uint32_t source =
                positions[lastByte * 256 + static_cast<uint8_t>(ringNext[lastByte] - t)] + 1u;
            from = window + at - (((at - source - 1) & 0xFFFF) + 1);
            Span v0, v1;
            memcpy(&v0, from, 32);
            memcpy(&v1, from + 32, 32);
            memcpy(window + at, &v0, 32);
            memcpy(window + at + 32, &v1, 32);
            for (uint32_t j = 64; j < n; j += 32) {
                memcpy(&v0, from + j, 32);
                memcpy(window + at + j, &v0, 32);
            }
            lastByte = from[n - 1];
        }
        memcpy(&last4, from + n - 4, 4);
        noteFrom = from;
        noteAt = at;
        unnoted = kNotes ? n : 0;
        at += n;
    }
    if (kNotes) note();
    s.code = code;
    s.range = range;
    return missed + at;
}

// Whether the processor has what Decode is built for: AVX2, BMI, BMI2 and
// LZCNT (bit 5 of ECX in leaf 0x80000001).
bool Runs() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001, &a, &b, &c, &d) && (c & (1u << 5)) &&
           __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2");
}

}  // namespace floor_detail

void SlidingWindowFloor(benchmark::State& state) {
    if (!floor_detail::Runs()) {
        state.SkipWithError("needs AVX2, BMI, BMI2 and LZCNT");
        return;
    }
    floor_detail::State& s = floor_detail::Prepare();
    const std::vector<floor_detail::Model> fresh = s.models;
    for (auto _ : state) {
        // The models start afresh each time, with the counts as they were.
        state.PauseTiming();
        s.models = fresh;
        state.ResumeTiming();
        uint32_t r = 0;
        switch (state.range(0)) {
            case 0: r = floor_detail::Decode<0>(s); break;
            case 1: r = floor_detail::Decode<1>(s); break;
            case 2: r = floor_detail::Decode<2>(s); break;
            case 3: r = floor_detail::Decode<3>(s); break;
            default: r = floor_detail::Decode<4>(s); break;
        }
        benchmark::DoNotOptimize(r);
    }
}
#endif

}  // namespace

#if defined(__SSE2__)
// Argument: the number of models a symbol's model is chosen among.
BENCHMARK(ArithmeticFloor)->Name("ArithmeticFloor")->Arg(257)->Arg(2048)->Unit(benchmark::kMillisecond);
BENCHMARK(ArithmeticFloorNarrowed)->Name("ArithmeticFloorNarrowed")->Unit(benchmark::kMillisecond);
#endif
#if defined(__x86_64__)
// Argument: the parts of the decode's work taken (see SlidingWindowFloor).
BENCHMARK(SlidingWindowFloor)->Name("SlidingWindowFloor")->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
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
