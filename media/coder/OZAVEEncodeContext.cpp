/*
 * Encodes bytes with one of five codes, chosen by the PrepareToEncode call made first: gamma,
 * adaptive Huffman, context-based arithmetic, sliding-window or keyed block scramble.
 * EncodeSymbolBytes passes data to the coder of the current mode. The bit-oriented coders send
 * their bits through a 64-bit accumulator into a word-aligned buffer, while the scramble copies
 * whole blocks straight into that buffer. A full buffer goes to the attached file or to another
 * context, so encoders can be chained. Finish must come last, since it writes out the coder's
 * remaining state, the bits still held and the partly filled buffer. A failed buffer write is
 * remembered until the next successful prepare call, and Finish reports it.
 */
#include "media/coder/OZAVEEncodeContext.h"

#include <cstring>

#include "base/AxoHeap.h"
#include "base/file/AxoFileObject.h"
#include "media/coder/OZABshfBuffer.h"
#include "media/coder/Reciprocal.h"
#include "media/coder/SlidingWindowModel.h"

namespace {

// Models 0 to 255 are contexts selected by the previous byte and 256 is the context after an
// escaped word, so the special models are numbered from 257 on.
constexpr uint32_t kLowByteModel = 257;
constexpr uint32_t kHighByteModel = 258;
constexpr uint32_t kZeroRunModel = 259;
constexpr uint32_t kAllModels = 260;
// Stands for a candidate that does not exist, so that a plain comparison picks the other one.
constexpr uint64_t kInfiniteCost = 0x7FFFFFFF;

uint32_t RoundUp4(uint32_t n) {
    // Near the top of the range n + 3 would wrap to a small number, so the result is held at the
    // largest multiple of four. Otherwise 5 gives 8.
    return n > 0xFFFFFFFCu ? 0xFFFFFFFCu : (n + 3) & ~3u;
}

inline uint32_t Min(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// Number of data bits of a gamma code: v = 2^k + r.
inline uint32_t GammaDataBits(uint32_t v) {
    // The builtin is undefined for 0, so callers must exclude it. For v = 5 there are 29 leading
    // zeros, which gives k = 2 and r = 1.
    return 31 - static_cast<uint32_t>(__builtin_clz(v));
}

}  // namespace

OZAVEEncodeContext::OZAVEEncodeContext(uint32_t bufferSize) {
    // StoreWord writes four bytes before it looks at the fill level, so the size must be a
    // multiple of four and at least four.
    bufferSize_ = RoundUp4(bufferSize < 4 ? 4 : bufferSize);
    buffer_ = static_cast<uint8_t*>(axoHeapAllocate(0, bufferSize_, 0));
    // The constructor cannot report the failure. StoreWord and EncodeBshfCodeBytes test the null
    // buffer instead.
    if (!buffer_) bufferSize_ = 0;
}

// Nothing is flushed here: output not yet delivered is lost unless Finish was called. The attached
// file and context are not owned and are left alone.
OZAVEEncodeContext::~OZAVEEncodeContext() {
    axoHeapFree(0, buffer_, 0);
    axoHeapFree(0, trees_, 0);
    axoHeapFree(0, models_, 0);
    axoHeapFree(0, window_, 0);
    axoHeapFree(0, chainHead_, 0);
    axoHeapFree(0, chainLinks_, 0);
    delete bshf_;
}

// Returns the number of bytes the target accepted; WriteBuffer takes a smaller number than it
// offered as a failure. A chained context must have been prepared itself, because without a mode
// it accepts nothing.
uint32_t OZAVEEncodeContext::WriteNextData(const void* buffer, uint32_t bytes) {
    if (outputFile_) return outputFile_->Write(buffer, bytes);
    if (outputContext_) return outputContext_->EncodeSymbolBytes(buffer, bytes);
    AxoTrace("%s", PLAT_SJIS(u8"警告：WriteNextData 関数がオーバーライドされていません。\n"));
    return 0;
}

void OZAVEEncodeContext::AttachOutputFile(AxoFileObject* file) {
    outputFile_ = file;
    outputContext_ = nullptr;
}

void OZAVEEncodeContext::AttachOutputContext(OZAVEEncodeContext* context) {
    // A context attached to itself would feed its own output back into its encoder without end, so
    // that request only detaches.
    outputContext_ = context == this ? nullptr : context;
    outputFile_ = nullptr;
}

// ---- bit output ----

bool OZAVEEncodeContext::WriteBuffer() {
    if (bufferFill_ == 0) return true;
    const uint32_t n = bufferFill_;
    // The fill level is cleared before the write, so a failed write drops these bytes but leaves
    // room for the next StoreWord, which does not check for room itself.
    bufferFill_ = 0;
    if (WriteNextData(buffer_, n) < n) {
        writeFailed_ = true;
        return false;
    }
    return true;
}

bool OZAVEEncodeContext::StoreWord(uint32_t word) {
    if (!buffer_) {
        writeFailed_ = true;
        return false;
    }
    uint8_t* p = buffer_ + bufferFill_;
    // Words go out with the most significant byte first on every host, so the first bit written is
    // the top bit of the first byte.
    p[0] = static_cast<uint8_t>(word >> 24);
    p[1] = static_cast<uint8_t>(word >> 16);
    p[2] = static_cast<uint8_t>(word >> 8);
    p[3] = static_cast<uint8_t>(word);
    bufferFill_ += 4;
    // The buffer is emptied as soon as it is full, which keeps the rule that there is room for a
    // word on entry.
    return bufferFill_ < bufferSize_ || WriteBuffer();
}

// Appends the low n bits, highest first; n may be at most 32. Fewer than 32 bits are held between
// calls, so the accumulator never needs more than 63.
bool OZAVEEncodeContext::PutBits(uint32_t bits, uint32_t n) {
    if (n == 0) return true;
    const uint64_t mask = n >= 32 ? 0xFFFFFFFFull : (1ull << n) - 1;
    accumulator_ = (accumulator_ << n) | (bits & mask);
    bitsHeld_ += n;
    bool ok = true;
    if (bitsHeld_ >= 32) {
        bitsHeld_ -= 32;
        // The oldest 32 bits leave and the newer ones stay. With 30 bits held and 5 added, 35
        // becomes one word and 3 bits held.
        ok = StoreWord(static_cast<uint32_t>(accumulator_ >> bitsHeld_));
        accumulator_ &= (1ull << bitsHeld_) - 1;
    }
    return ok;
}

bool OZAVEEncodeContext::PutRepeated(uint32_t bit, uint32_t n) {
    bool ok = true;
    while (n > 0) {
        const uint32_t k = Min(n, 16);
        // Runs can be longer than a word, so they go out in pieces of at most 16 bits, which also
        // keeps the shift below within range.
        ok &= PutBits(bit ? (1u << k) - 1 : 0, k);
        n -= k;
    }
    return ok;
}

AxoError OZAVEEncodeContext::OutNBits(uint32_t bits, uint32_t n) {
    if (n == 0 || n > 32) return 0;
    return PutBits(bits, n) ? 0 : 1;
}

AxoError OZAVEEncodeContext::Flushout() {
    bool ok = true;
    if (bitsHeld_ > 0) {
        // The held bits move to the top of the word and zeros fill the rest: 101 becomes
        // 0xA0000000. With nothing held no word is added.
        ok = StoreWord(static_cast<uint32_t>(accumulator_ << (32 - bitsHeld_)));
        bitsHeld_ = 0;
        accumulator_ = 0;
    }
    ok &= WriteBuffer();
    // Callers may ignore the result of a bit write, as the arithmetic coder does, so the
    // remembered failure counts here as well.
    return ok && !writeFailed_ ? 0 : 1;
}

// ---- gamma code ----

uint32_t OZAVEEncodeContext::GetGammaCodeLength(uint32_t value) {
    // Each data bit has a marker bit before it and one bit ends the code, so 5 takes 2 * 2 + 1 = 5
    // bits. Zero has no code and counts as 0.
    return value == 0 ? 0 : 2 * GammaDataBits(value) + 1;
}

AxoError OZAVEEncodeContext::OutGammaCode(uint32_t value) {
    if (value == 0) return 1;
    const uint32_t k = GammaDataBits(value);
    if (k == 0) return PutBits(0, 1) ? 0 : 1;
    if (k <= 15) {
        // Ones at the odd positions from the top, data bits between them.
        uint32_t code = 0;
        // The top bit of the value is implied and not written. For 5, k = 2 and the remaining bits
        // 0 and 1 give 10 11, and the final shift adds the closing 0: 10110.
        for (uint32_t i = k; i-- > 0;) code = (code << 2) | 2 | ((value >> i) & 1);
        return PutBits(code << 1, 2 * k + 1) ? 0 : 1;
    }
    // From k = 16 on the code has at least 33 bits, more than one PutBits call can take, so it
    // goes out pair by pair.
    bool ok = true;
    for (uint32_t i = k; i-- > 0;) ok &= PutBits(2 | ((value >> i) & 1), 2);
    ok &= PutBits(0, 1);
    return ok ? 0 : 1;
}

// Adds up what EncodeGammaCodeBytes would write, without writing; the two must be changed
// together. For 0, 0, -3 it counts 1 bit for the kind of the first run, 3 for length 2, 1 for
// length 1, and 1 + 3 for sign and magnitude, 9 in all.
uint32_t OZAVEEncodeContext::EstimateGammaCodeBits(const int8_t* data, uint32_t count) {
    if (!data || count == 0) return 0;
    uint32_t bits = 1;
    for (uint32_t i = 0; i < count;) {
        uint32_t j = i;
        const bool values = data[i] != 0;
        while (j < count && (data[j] != 0) == values) {
            if (values) {
                const int32_t v = data[j];
                bits += 1 + GetGammaCodeLength(static_cast<uint32_t>(v < 0 ? -v : v));
            }
            j++;
        }
        bits += GetGammaCodeLength(j - i);
        i = j;
    }
    return bits;
}

void OZAVEEncodeContext::PrepareToEncodeGammaCode() {
    mode_ = Mode::kGamma;
    // Only the failure mark is reset. Bits already held stay, so the new code follows directly
    // after them.
    writeFailed_ = false;
}

uint32_t OZAVEEncodeContext::EncodeGammaCodeBytes(const void* buffer, uint32_t count) {
    const int8_t* data = static_cast<const int8_t*>(buffer);
    if (!data || count == 0) return 0;
    // Runs of zeros and of nonzero values alternate, so only the kind of the first one has to be
    // told. This bit is written once per call, and a run also ends where the call's data ends.
    if (OutNBits(data[0] != 0 ? 1 : 0, 1)) return 0;
    for (uint32_t i = 0; i < count;) {
        uint32_t j = i;
        const bool values = data[i] != 0;
        while (j < count && (data[j] != 0) == values) j++;
        if (OutGammaCode(j - i)) return i;
        if (values) {
            for (uint32_t k = i; k < j; k++) {
                // Widened before the sign is dropped, because 128, the magnitude of -128, does not
                // fit int8_t.
                const int32_t v = data[k];
                if (OutNBits(v < 0 ? 1 : 0, 1) ||
                    OutGammaCode(static_cast<uint32_t>(v < 0 ? -v : v)))
                    return k;
            }
        }
        i = j;
    }
    return count;
}

// ---- adaptive Huffman code ----

AxoError OZAVEEncodeContext::PrepareToEncodeHuffmanCode(uint32_t orderFlag) {
    if (!trees_) {
        trees_ = static_cast<HuffmanTree*>(axoHeapAllocate(0, sizeof(HuffmanTree) * kTreeCount, 0));
        if (!trees_) {
            mode_ = Mode::kNone;
            return 1;
        }
    }
    orderFlag_ = orderFlag;
    for (uint32_t i = 0; i < kTreeCount; i++) {
        const bool own = orderFlag != 0 || i == 0 || i == 256;
        treeTable_[i] = own ? &trees_[i] : &trees_[0];
        if (own) trees_[i].Initialize();
    }
    currentTree_ = treeTable_[0];
    mode_ = Mode::kHuffman;
    writeFailed_ = false;
    return 0;
}

// Writes the path from the root to `leaf`: 1 where a node is the second child.
bool OZAVEEncodeContext::PutLeafCode(const HuffmanTree* tree, uint32_t leaf) {
    // Paths up to 32 levels, all that a tree short of its halving weight can
    // have, are gathered in one word.
    uint32_t bits = 0;
    uint32_t depth = 0;
    uint32_t at = leaf;
    while (at != HuffmanTree::kRoot && depth < 32) {
        // The walk goes from leaf to root while the code is read from the root, so the leaf's own
        // side lands in bit 0 and is written last.
        bits |= HuffmanTree::SideOf(at) << depth;
        depth++;
        at = tree->parent[at];
    }
    if (at == HuffmanTree::kRoot) return depth == 0 || PutBits(bits, depth);
    // A deeper path does not fit one word, so it is walked again into an array and written from
    // the root end in pieces of up to 32 bits.
    uint8_t path[HuffmanTree::kNodeCount];
    depth = 0;
    for (at = leaf; at != HuffmanTree::kRoot && depth < HuffmanTree::kNodeCount;) {
        path[depth++] = static_cast<uint8_t>(HuffmanTree::SideOf(at));
        at = tree->parent[at];
    }
    bool ok = true;
    while (depth > 0) {
        uint32_t chunk = 0;
        uint32_t n = 0;
        while (depth > 0 && n < 32) {
            chunk = (chunk << 1) | path[--depth];
            n++;
        }
        ok &= PutBits(chunk, n);
    }
    return ok;
}

// A known value is written as its leaf. A new one is written as the escape leaf followed by the
// plain value, a gamma code for lengths or 8 bits for bytes, and is then added to the tree. An
// empty tree needs no escape, because its first value is always new.
bool OZAVEEncodeContext::OutHuffman(HuffmanTree* tree, uint32_t value, bool length) {
    // Taken before anything changes the tree, so one decision covers the whole symbol. A frozen
    // tree stops counting occurrences but still accepts new entries.
    const bool frozen =
        orderFlag_ == 0 && tree->weight[HuffmanTree::kRoot] >= HuffmanTree::kFreezeWeight;
    if (!tree->IsEmpty()) {
        const uint32_t leaf = tree->FindLeaf(value);
        if (leaf != HuffmanTree::kNone) {
            const bool ok = PutLeafCode(tree, leaf);
            if (!frozen) tree->IncreaseOccuredCount(leaf);
            return ok;
        }
        const bool ok = PutLeafCode(tree, tree->escape);
        if (!frozen) tree->IncreaseOccuredCount(tree->escape);
        if (!ok) return false;
    }
    const bool ok = length ? OutGammaCode(value) == 0 : PutBits(value, 8);
    tree->AddNewEntry(value);
    return ok;
}

AxoError OZAVEEncodeContext::OutHuffmanCode(HuffmanTree* tree, uint32_t symbol) {
    if (!tree) return 1;
    return OutHuffman(tree, symbol & 0xFF, false) ? 0 : 1;
}

AxoError OZAVEEncodeContext::OutHuffmanLength(HuffmanTree* tree, uint32_t value) {
    // Zero has no gamma code and could not be written when it is new to the tree.
    if (!tree || value == 0 || value > 0x7FFFFFFF) return 1;
    return OutHuffman(tree, value, true) ? 0 : 1;
}

uint32_t OZAVEEncodeContext::EncodeHuffmanCodeBytes(const uint8_t* data, uint32_t count) {
    uint32_t i = 0;
    while (i < count) {
        const uint8_t s = data[i];
        if (!OutHuffman(currentTree_, s, false)) return i;
        i++;
        if (s == 0) {
            uint32_t r = 0;
            while (i + r < count && data[i + r] == 0) r++;
            // The length includes the zero already coded, so it is at least 1, as the gamma code
            // requires. The bytes 7, 0, 0, 0, 5 become 7, 0, length 3, 5.
            const bool ok = OutHuffman(treeTable_[256], r + 1, true);
            i += r;
            if (!ok) return i;
        }
        // The choice persists between calls, so data may be split over several calls without
        // losing its context.
        currentTree_ = treeTable_[s];
    }
    return count;
}

// ---- arithmetic code ----

bool OZAVEEncodeContext::AllocateModels() {
    if (models_) return true;
    models_ = static_cast<ProbabilityModel*>(
        axoHeapAllocate(0, sizeof(ProbabilityModel) * kAllModels, 0));
    return models_ != nullptr;
}

void OZAVEEncodeContext::ResetArithmeticRegisters() {
    low_ = 0;
    // The range stays from 0x8000 to 0xFFFF between symbols. low_ holds the lowest 16 bits of the
    // code value and carryWindow_ the 16 above them.
    range_ = 0xFFFF;
    carryWindow_ = 0;
    // A value n of 0 or more means that a 0 followed by n ones is held back, since a carry could
    // still change them; -1 means nothing is held.
    pending_ = -1;
    writeFailed_ = false;
}

AxoError OZAVEEncodeContext::PrepareToEncodeArithmeticCode() {
    if (!AllocateModels()) {
        mode_ = Mode::kNone;
        return 1;
    }
    for (uint32_t i = 0; i < kAllModels; i++) models_[i].InitializeModel();
    currentModel_ = &models_[0];
    ResetArithmeticRegisters();
    mode_ = Mode::kArithmetic;
    return 0;
}

// Narrows the interval to the symbol's share of the model's total. The start is rounded up and the
// width down, so neighbouring shares never overlap. With range 65535, total 4, cumulative 1 and
// frequency 2, low_ grows by 16384 and the range becomes 32767. The three branches differ only in
// speed and must give equal results, or the output would depend on which one ran.
void OZAVEEncodeContext::EncodeSymbolIndex(ProbabilityModel* model, uint32_t index,
                                           uint32_t cumulative) {
    const uint32_t total = model->total;
    const uint32_t f = model->entry[index].frequency;
    if (total < Reciprocal::kLimit && cumulative < total && range_ < 0x10000) {
        // The products stay below 2^30: the divisions become multiplications.
        low_ += Reciprocal::Divide(cumulative * range_ + total - 1, total);
        range_ = Reciprocal::Divide(f * range_, total);
    } else if (total < 0x10000 && cumulative < 0x10000 && range_ < 0x10000) {
        // Every product fits 32 bits, whose division is much the faster.
        low_ += (cumulative * range_ + total - 1) / total;
        range_ = f * range_ / total;
    } else {
        low_ += static_cast<uint32_t>((cumulative * uint64_t(range_) + total - 1) / total);
        range_ = static_cast<uint32_t>((uint64_t(f) * range_) / total);
    }
    if (low_ >= 0x10000) {
        low_ &= 0xFFFF;
        carryWindow_++;
        if (carryWindow_ >= 0x10000) {
            // The carry reaches the held bits: 0 1...1 becomes 1 0...0, and
            // all but the last 0 can go out.
            carryWindow_ &= 0xFFFF;
            if (pending_ >= 0) {
                PutBits(1, 1);
                if (pending_ > 0) {
                    PutRepeated(0, static_cast<uint32_t>(pending_ - 1));
                    // The last 0 stays held because a later carry may still turn it into a 1. When
                    // only the single 0 was held, it has become the 1 just written and nothing
                    // remains.
                    pending_ = 0;
                } else {
                    pending_ = -1;
                }
            }
        }
    }
    // Locals, so that the registers stay out of memory across the bit writes.
    uint32_t range = range_;
    uint32_t low = low_;
    uint32_t window = carryWindow_;
    int32_t pending = pending_;
    // Doubles the interval until the range is back at 0x8000 or more, pushing one bit out of the
    // window each time. A range of 32767 needs one step and becomes 65534.
    while (range < 0x8000) {
        range <<= 1;
        low <<= 1;
        window = (window << 1) | (low >> 16);
        low &= 0xFFFF;
        const uint32_t out = window >> 16;
        window &= 0xFFFF;
        if (out) {
            // A 1 would pass a carry on to the bits before it, so it is only counted.
            pending++;
        } else {
            // A 0 absorbs any later carry, so everything held before it is final and goes out; the
            // new 0 is then held in its place.
            if (pending >= 0) {
                PutBits(0, 1);
                PutRepeated(1, static_cast<uint32_t>(pending));
            }
            pending = 0;
        }
    }
    range_ = range;
    low_ = low;
    carryWindow_ = window;
    pending_ = pending;
    // The model adapts only after the symbol is coded, because a decoder knows the symbol no
    // earlier.
    model->IncreaseSymbol(index);
}

AxoError OZAVEEncodeContext::EncodeSymbol(ProbabilityModel* model, int32_t value) {
    if (!model) return 1;
    const int32_t i = model->FindSymbol(value);
    // A symbol missing from the model writes nothing and changes nothing, which lets EncodeLiteral
    // try the byte first and escape afterwards.
    if (i < 0) return 1;
    EncodeSymbolIndex(model, static_cast<uint32_t>(i), model->CumulativeFrequency(i));
    return 0;
}

AxoError OZAVEEncodeContext::FinishArithmeticCode() {
    // No carry can come any more, so the held bits go out unchanged, followed by all 32 bits of
    // the window and low_. The registers are not reset; further coding needs a new prepare call.
    if (pending_ >= 0) {
        PutBits(0, 1);
        PutRepeated(1, static_cast<uint32_t>(pending_));
        pending_ = -1;
    }
    PutBits(carryWindow_, 16);
    PutBits(low_, 16);
    return Flushout();
}

uint32_t OZAVEEncodeContext::EncodeArithmeticCodeBytes(const uint8_t* data, uint32_t count) {
    for (uint32_t i = 0; i < count;) {
        const uint8_t b = data[i++];
        EncodeSymbol(currentModel_, b);
        if (b == 0) {
            uint32_t r = 0;
            while (r < 255 && i + r < count && data[i + r] == 0) r++;
            EncodeSymbol(&models_[kZeroRunModel], static_cast<int32_t>(r));
            i += r;
        }
        currentModel_ = &models_[b];
    }
    return count;
}

// Called directly rather than through EncodeSymbolBytes, so it checks for prepared models itself.
// Words from -128 to 127 are coded as one byte, so -1 is 0xFF. Others take an escape, then the
// high and the low byte: 300 gives escape, 1, 44.
uint32_t OZAVEEncodeContext::EncodeArithmeticCodeWords(const int16_t* buffer, uint32_t count) {
    if (!models_ || !currentModel_ || !buffer) return 0;
    for (uint32_t i = 0; i < count;) {
        const int32_t w = buffer[i++];
        if (w >= -128 && w <= 127) {
            const uint8_t b = static_cast<uint8_t>(w);
            EncodeSymbol(currentModel_, b);
            currentModel_ = &models_[b];
            if (w == 0) {
                uint32_t r = 0;
                while (r < 255 && i + r < count && buffer[i + r] == 0) r++;
                EncodeSymbol(&models_[kZeroRunModel], static_cast<int32_t>(r));
                i += r;
            }
        } else {
            const uint16_t u = static_cast<uint16_t>(w);
            EncodeSymbol(currentModel_, ProbabilityModel::kEscape);
            EncodeSymbol(&models_[kHighByteModel], u >> 8);
            EncodeSymbol(&models_[kLowByteModel], u & 0xFF);
            // A word that needed an escape has no single byte to name its context, so model 256
            // serves after all of them.
            currentModel_ = &models_[256];
        }
    }
    return count;
}

// ---- sliding-window code ----

bool OZAVEEncodeContext::AllocateCopyIndex() {
    constexpr uint32_t kPositions = SlidingWindowModel::kWindowSize;
    const uint32_t links = sizeof(ChainLink) * kPositions;
    if (!chainHead_) chainHead_ = static_cast<uint64_t*>(axoHeapAllocate(0, 8 * 65536, 0));
    if (!chainLinks_) chainLinks_ = static_cast<ChainLink*>(axoHeapAllocate(0, links, 0));
    if (!chainHead_ || !chainLinks_) return false;
    memset(chainHead_, 0, 8 * 65536);
    memset(chainLinks_, 0, links);
    memset(occurrences_, 0, sizeof occurrences_);
    // Counting starts one window size up, so the zeroed chain heads look too old to be used. The
    // low 16 bits of a stamp serve as a window position, so this count must advance in step with
    // writePosition.
    appended_ = SlidingWindowModel::kWindowSize;
    return true;
}

AxoError OZAVEEncodeContext::PrepareToEncodeSlidingWindowCode(uint32_t searchFlags) {
    if (!window_) {
        window_ =
            static_cast<SlidingWindowModel*>(axoHeapAllocate(0, sizeof(SlidingWindowModel), 0));
    }
    if (!window_ || !AllocateCopyIndex()) {
        mode_ = Mode::kNone;
        return 1;
    }
    window_->Reset();
    ResetArithmeticRegisters();
    searchFlags_ = searchFlags;
    mode_ = Mode::kSlidingWindow;
    return 0;
}

void OZAVEEncodeContext::AppendToWindow(uint8_t c) {
    SlidingWindowModel* w = window_;
    // Read first, because AppendByte moves the write position on.
    const uint16_t at = w->writePosition;
    // Numbers the occurrences of each byte value, so the search can work out how many times it has
    // been written since a given position.
    chainLinks_[at].occurrence = ++occurrences_[c];
    w->AppendByte(c);
    // The position two back now starts three known bytes.
    if (appended_ >= SlidingWindowModel::kWindowSize + 2) {
        const uint16_t first = static_cast<uint16_t>(at - 2);
        const uint32_t key =
            ChainKey(w->window[first], w->window[static_cast<uint16_t>(at - 1)], c);
        const uint64_t back = appended_ - 2 - chainHead_[key];
        // A distance of 0 ends the chain. It is also stored when the previous head has already
        // left the window.
        chainLinks_[first].back =
            back < SlidingWindowModel::kWindowSize ? static_cast<uint16_t>(back) : 0;
        chainHead_[key] = appended_ - 2;
    }
    appended_++;
}

// Whether coding the next n bytes as literals, each in the context that the
// bytes before it would select, is estimated to take fewer than `bound` bits.
// Nothing is changed.
bool OZAVEEncodeContext::LiteralsCheaper(const uint8_t* data, uint32_t n, uint64_t bound) const {
    SlidingWindowModel* w = window_;
    // Works on a copy of the last four bytes, newest first, so that contexts can be followed ahead
    // without touching the window.
    uint8_t recent[4] = {w->Recent(0), w->Recent(1), w->Recent(2), w->Recent(3)};
    uint64_t cost = 0;
    // Costs only grow, so the sum can stop once it reaches the bound.
    for (uint32_t i = 0; i < n && cost < bound; i++) {
        uint32_t depth;
        const ProbabilityModel* m = w->SelectContext(recent, &depth);
        const uint8_t c = data[i];
        const int32_t at = m->FindSymbol(c);
        if (at >= 0) {
            cost += ProbabilityModel::Doublings(m->entry[at].frequency, m->total);
        } else {
            cost +=
                m->EstimateCodeLength(ProbabilityModel::kEscape) + w->root.EstimateCodeLength(c);
        }
        recent[3] = recent[2];
        recent[2] = recent[1];
        recent[1] = recent[0];
        recent[0] = c;
    }
    return cost < bound;
}

void OZAVEEncodeContext::EncodeLiteral(ProbabilityModel* m, uint32_t depth, uint8_t c) {
    SlidingWindowModel* w = window_;
    AppendToWindow(c);
    // When the context lacks the byte, an escape moves to the root, which codes it, and the
    // context then learns it. The context and depth passed in must be those selected before c was
    // appended.
    if (EncodeSymbol(m, c) != 0) {
        EncodeSymbol(m, ProbabilityModel::kEscape);
        EncodeSymbol(&w->root, c);
        m->AddSymbol(c);
    }
    w->GrowTree(m, depth, c);
}

// At each position weighs three choices: a repeat of the last byte, a copy of what followed an
// earlier occurrence of that byte, or one literal. A copy is named by the occurrence number t,
// counted back from the newest, instead of by a distance. After abcab with cab next, the first b
// is t = 2 and the copy has length 3.
uint32_t OZAVEEncodeContext::EncodeSlidingWindowCodeBytes(const void* buffer, uint32_t count) {
    SlidingWindowModel* w = window_;
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    if (!w || !data) return 0;
    uint32_t taken = 0;
    while (taken < count) {
        const uint8_t* next = data + taken;
        const uint32_t cap = Min(count - taken, SlidingWindowModel::kMaxCopy);
        uint32_t depth;
        ProbabilityModel* m = w->SelectContext(&depth);
        const uint8_t last = w->LastByte();

        uint32_t repeat = 0;
        if (searchFlags_ & kSearchRepeats) {
            while (repeat < cap && next[repeat] == last) repeat++;
        }
        uint32_t bestT = 0;
        uint32_t bestLength = 0;
        // Only copies of two bytes or more are ever coded, so shorter ones
        // need not be found. Among the longest, the most recent wins.
        if ((searchFlags_ & kSearchCopies) && cap >= 2) {
            const uint16_t* ring = w->positions[last];
            const uint32_t ringNext = w->ringNext[last];
            uint32_t best = 1;
            // Occurrences t of the last byte are tried from the most recent
            // on; a longer copy must match where the best one so far stopped.
            auto consider = [&](uint32_t t, uint16_t p, uint32_t limit, uint32_t length) {
                if (limit <= best || next[best] != w->window[static_cast<uint16_t>(p + 1 + best)]) {
                    return;
                }
                while (length < limit &&
                       next[length] == w->window[static_cast<uint16_t>(p + 1 + length)]) {
                    length++;
                }
                if (length > best) {
                    best = length;
                    bestT = t;
                }
            };
            // Occurrences younger than the window: only those that may be
            // followed by the next two bytes, through their chain. Each still
            // holds the last byte, and the writes of the last byte since it
            // tell which occurrence it is; past the 255th the search ends.
            for (uint64_t stamp = chainHead_[ChainKey(last, next[0], next[1])];
                 appended_ - stamp < SlidingWindowModel::kWindowSize && best < cap;) {
                const uint16_t p = static_cast<uint16_t>(stamp);
                const ChainLink link = chainLinks_[p];
                const uint32_t t = static_cast<uint16_t>(occurrences_[last] - link.occurrence) + 1u;
                if (t > 255) break;
                // A copy never reaches the write position, age bytes on.
                const uint32_t age = static_cast<uint32_t>(appended_ - stamp);
                // Only the age - 1 bytes after p have been written, which limits the copy.
                // Comparison starts from the first byte because 65536 chain heads cannot keep all
                // three-byte sequences apart.
                consider(t, p, Min(cap, age - 1), 0);
                if (link.back == 0) break;
                stamp -= link.back;
            }
            // A ring slot older than the window either names a position
            // since written with another byte, where the search would end,
            // or one written again with the last byte, whose newer slot
            // offers the same copy sooner: neither can give a longer copy.
            // Only the window's initial zeros, before anything is written,
            // are found in the ring alone.
            if (appended_ == SlidingWindowModel::kWindowSize) {
                for (uint32_t t = 1; t <= 255 && best < cap; t++) {
                    // For t above ringNext the subtraction wraps, which selects the right slot
                    // only while kRingSize is a power of two.
                    const uint16_t p =
                        static_cast<uint16_t>(ring[(ringNext - t) % SlidingWindowModel::kRingSize]);
                    if (w->window[p] != last) break;
                    consider(t, p, Min(cap, static_cast<uint16_t>(w->writePosition - p - 1)), 0);
                }
            }
            if (bestT != 0) bestLength = best;
        }
        if (bestLength < 2 && repeat < 2) {
            EncodeLiteral(m, depth, next[0]);
            taken++;
            continue;
        }
        // A context other than the root must escape to the root, and the root must escape once
        // more to announce a copy or repeat. In the root one escape is enough, so only one is
        // charged.
        const bool inRoot = m == &w->root;
        const uint64_t escape =
            m->EstimateCodeLength(ProbabilityModel::kEscape) +
            (inRoot ? 0 : w->root.EstimateCodeLength(ProbabilityModel::kEscape));
        const uint64_t copyCost =
            bestLength >= 2
                ? w->matchType.EstimateCodeLength(static_cast<int32_t>(bestT)) +
                      w->matchLength.EstimateCodeLength(static_cast<int32_t>(bestLength)) + escape
                : kInfiniteCost;
        const uint64_t repeatCost =
            repeat >= 2
                ? w->matchType.EstimateCodeLength(0) +
                      w->repeatLength.EstimateCodeLength(static_cast<int32_t>(repeat)) + escape
                : kInfiniteCost;
        // On a tie the repeat wins. At least one of the two costs is real here, since the case
        // with neither was handled above.
        const bool useRepeat = repeatCost <= copyCost;
        const uint32_t t = useRepeat ? 0 : bestT;
        const uint32_t n = useRepeat ? repeat : bestLength;
        const uint64_t cost = useRepeat ? repeatCost : copyCost;
        // The literals are priced for the same n bytes, but only one is coded before the search
        // starts again, as a better copy may begin at the next byte.
        if (LiteralsCheaper(next, n, cost)) {
            EncodeLiteral(m, depth, next[0]);
            taken++;
            continue;
        }
        EncodeSymbol(m, ProbabilityModel::kEscape);
        if (!inRoot) EncodeSymbol(&w->root, ProbabilityModel::kEscape);
        EncodeSymbol(&w->matchType, static_cast<int32_t>(t));
        // The length models are separate, and t, already written, tells which one was used.
        EncodeSymbol(t ? &w->matchLength : &w->repeatLength, static_cast<int32_t>(n));
        for (uint32_t i = 0; i < n; i++) AppendToWindow(next[i]);
        taken += n;
    }
    return count;
}

// ---- block scramble ----

AxoError OZAVEEncodeContext::PrepareToEncodeBshfCode(const char* passString) {
    if (!bshf_) bshf_ = new OZABshfBuffer;
    if (!bshf_ || bshf_->SetKey(passString) != 0) {
        // Without a valid key no mode is left active, so EncodeSymbolBytes takes nothing instead
        // of using an earlier key.
        mode_ = Mode::kNone;
        return 1;
    }
    bshfFill_ = 0;
    mode_ = Mode::kBshf;
    writeFailed_ = false;
    return 0;
}

uint32_t OZAVEEncodeContext::EncodeBshfCodeBytes(const void* buffer, uint32_t count) {
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    if (!bshf_ || !data || !buffer_) return 0;
    for (uint32_t i = 0; i < count; i++) {
        bshf_->inputBlock[bshfFill_++] = data[i];
        if (bshfFill_ < OZABshfBuffer::kBlockSize) continue;
        // Collects input until a block is full; a partial block waits in inputBlock for the next
        // call. The output bypasses the accumulator, so bits still held from another code would
        // come out after it.
        bshfFill_ = 0;
        bshf_->EncodeBuffer();
        for (uint32_t k = 0; k < OZABshfBuffer::kBlockSize;) {
            // A block may straddle the end of the buffer and is then copied in parts. A full
            // buffer is emptied at once, so n is never 0 and the loop advances.
            const uint32_t n = Min(OZABshfBuffer::kBlockSize - k, bufferSize_ - bufferFill_);
            memcpy(buffer_ + bufferFill_, bshf_->outputBlock + k, n);
            bufferFill_ += n;
            k += n;
            if (bufferFill_ == bufferSize_ && !WriteBuffer()) return i + 1;
        }
    }
    return count;
}

AxoError OZAVEEncodeContext::FinishBshfCode() {
    if (bshf_ && bshfFill_ > 0) {
        uint8_t padding[OZABshfBuffer::kBlockSize];
        memset(padding, OZABshfSettings::kBlockPadding, sizeof padding);
        // Adds exactly the bytes missing from the last block, which makes it go out. Nothing is
        // added when the input ended on a block boundary, and the output does not record how many
        // bytes are padding.
        EncodeBshfCodeBytes(padding, OZABshfBuffer::kBlockSize - bshfFill_);
    }
    return Flushout();
}

// ---- dispatch ----

uint32_t OZAVEEncodeContext::EncodeSymbolBytes(const void* buffer, uint32_t count) {
    if (!buffer || count == 0) return 0;
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    switch (mode_) {
        case Mode::kGamma:
            return EncodeGammaCodeBytes(data, count);
        case Mode::kHuffman:
            return EncodeHuffmanCodeBytes(data, count);
        case Mode::kArithmetic:
            return models_ && currentModel_ ? EncodeArithmeticCodeBytes(data, count) : 0;
        case Mode::kSlidingWindow:
            return EncodeSlidingWindowCodeBytes(data, count);
        case Mode::kBshf:
            return EncodeBshfCodeBytes(data, count);
        case Mode::kNone:
            break;
    }
    return 0;
}

// Ends this context only. An attached context receives the last bytes but must be finished
// separately, and after this one.
AxoError OZAVEEncodeContext::Finish() {
    switch (mode_) {
        case Mode::kArithmetic:
        case Mode::kSlidingWindow:
            return FinishArithmeticCode();
        case Mode::kBshf:
            return FinishBshfCode();
        default:
            return Flushout();
    }
}
