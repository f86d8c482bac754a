// The reader of the engine's coded bit streams.
//
// A big-endian bit reader over a file object or over another decode context
// (so codes chain: a sliding-window decoder over a scramble decoder over a
// file), carrying the state of the gamma, adaptive Huffman, arithmetic,
// sliding-window and block-scramble codes. A user prepares one code and then
// calls its primitives or lets DecodeSymbolBytes fill a buffer.
//
// Running out of input is the normal failure; a corrupt stream ends the same
// way, with a short count, and never drives a write or an allocation beyond
// what the caller asked for.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "media/coder/HuffmanTree.h"
#include "media/coder/ProbabilityModel.h"

class AxoFileObject;
class OZABshfBuffer;
class SlidingWindowModel;

// The first two steps of a walk down a shared tree by a code's first
// kBits bits: the places they write, as a path holds them, and what they
// reach (the decoder's WalkByTopSteps), with the two step entries they were
// taken from and the place of the second. One serves while both entries are
// as noted, whatever the tree has done since, as what it holds follows from
// them alone. One not yet taken notes no entry a tree holds (none is 0), and
// the place of the first step of the top pair, which a tree with leaves has
// written.
struct HuffmanTopWalk {
    static constexpr uint32_t kBits = 4;
    uint16_t places[4] = {};
    uint32_t link = 0;
    uint32_t first = 0;
    uint32_t second = 0;
    uint32_t secondAt = 2 * HuffmanTree::kTopPair;
};

class OZAVEDecodeContext : public AxoObject {
    AXO_DECLARE_CLASS(OZAVEDecodeContext, AxoObject)

public:
    static constexpr uint32_t kTreeCount = 257;
    static constexpr uint32_t kModelCount = 257;
    static constexpr uint32_t kEndOfHuffman = 0x7FFFFFFF;

    explicit OZAVEDecodeContext(uint32_t bufferSize);
    ~OZAVEDecodeContext() override;
    OZAVEDecodeContext(const OZAVEDecodeContext&) = delete;
    OZAVEDecodeContext& operator=(const OZAVEDecodeContext&) = delete;

    // Slot 4: the source of the coded bytes.
    virtual uint32_t ReadNextData(void* buffer, uint32_t bytes);

    void AttachInputFile(AxoFileObject* file);
    void AttachInputContext(OZAVEDecodeContext* context);
    // Forgets the buffered bytes and the partial bit word.
    void FlushBuffer();

    // 0 or all ones; 1 when the input has ended.
    uint32_t GetABit();
    // The next n (1 to 32) bits, first bit most significant; 0 at the end.
    uint32_t GetNBits(uint32_t n);
    // The next gamma code (>= 1); -1 at the end or for a code too long for
    // 31 bits.
    int32_t GetGammaCode();
    // Makes sure the bit register holds bits: 0, or 1 at the end.
    AxoError PrefetchBuffer();

    void PrepareToDecodeGammaCode();
    // Reads the kind of the first run of a gamma section.
    void InitGammaContext();
    uint32_t DecodeGammaCodeBytes(void* buffer, uint32_t count);
    // The same bytes, for a stream that is mostly single values between
    // single zeros (a picture's parameters: a value and a zero for each
    // block), of which it takes a value and the lengths of the two runs
    // after it at one look-up. Other streams pay for the look-ups it tries.
    uint32_t DecodeGammaPairBytes(void* buffer, uint32_t count);

    // 0, or 1 when the trees cannot be had (nothing is then installed).
    AxoError PrepareToDecodeHuffmanCode(uint32_t orderFlag);
    uint32_t GetHuffmanCode(HuffmanTree* tree);
    uint32_t GetHuffmanLength(HuffmanTree* tree);
    HuffmanTree* GetHuffmanTree(uint32_t index) const {
        return trees_ && index < kTreeCount ? Tree(index) : nullptr;
    }

    // Runs the installed byte decoder; fewer bytes only when the input ended
    // or the stream is corrupt.
    uint32_t DecodeSymbolBytes(void* buffer, uint32_t count);
    // The same bytes into a buffer that is already zero wherever they are
    // (rows of bytes that are mostly zero, cleared again by their user): in
    // the Huffman mode with its shared tree, only the nonzero bytes are
    // written, and their indexes listed in `at` in turn (room for `count`),
    // their number in `*listed`, even when fewer bytes come; in any other
    // mode or state every byte is written, as DecodeSymbolBytes does, and
    // `*listed` is kNoList.
    static constexpr uint32_t kNoList = ~0u;
    uint32_t DecodeSparseSymbolBytes(uint8_t* out, uint32_t count, uint32_t* at, uint32_t* listed);

    AxoError PrepareToDecodeArithmeticCode();
    void ResetArithmeticCode();
    int32_t DecodeSymbolIndex(ProbabilityModel* model);
    // The symbol's value after updating the model; -1 also on failure.
    int32_t DecodeSymbol(ProbabilityModel* model);
    uint32_t DecodeArithmeticCodeBytes(void* buffer, uint32_t count);
    uint32_t DecodeArithmeticCodeWords(int16_t* buffer, uint32_t count);
    // Models of the arithmetic mode: 0-255 by the previous byte, 256 after a
    // 16-bit escape.
    ProbabilityModel* GetModel(uint32_t index) const {
        return models_ && index < kModelCount ? Model(index) : nullptr;
    }
    // The byte models, then those of the low and high byte of a 16-bit
    // value and of zero runs.
    static constexpr uint32_t kModelSlots = 260;

    AxoError PrepareToDecodeSlidingWindowCode();
    uint32_t DecodeSlidingWindowCodeBytes(void* buffer, uint32_t count);
    SlidingWindowModel* GetSlidingWindow() const { return window_; }

    AxoError PrepareToDecodeBshfCode(const char* passString);
    uint32_t DecodeBshfCodeBytes(void* buffer, uint32_t count);

    // Bits read past the end of the input by the arithmetic decoder.
    uint32_t GetOverrun() const { return overrun_; }

private:
    enum class Mode { kGamma, kHuffman, kArithmetic, kSlidingWindow, kBshf, kNone };

    bool Refill();
    bool ReadBit(uint32_t* bit);
    bool ReadBits(uint32_t n, uint32_t* value);
    bool ReadGamma(uint32_t* value);
    // The gamma code read bit by bit, for codes that end beyond the bits
    // PeekBits sees.
    bool ReadGammaBits(uint32_t* value);
    // The gamma byte decoder's body, and the same built for processors with
    // BMI and LZCNT (chosen by WideForms), whose bit instructions take a
    // code's end from the window and clear it in one step each. kPairs: the
    // form of DecodeGammaPairBytes.
    template <bool kPairs>
    uint32_t GammaBytesLoop(uint8_t* out, uint32_t count);
    template <bool kPairs>
    uint32_t GammaBytesPlain(uint8_t* out, uint32_t count);
    template <bool kPairs>
#if defined(__x86_64__)
    __attribute__((noinline, target("bmi,bmi2,lzcnt")))
#endif
    uint32_t GammaBytesWide(uint8_t* out, uint32_t count);
    template <bool kPairs>
    uint32_t GammaBytes(void* buffer, uint32_t count);
    // The next bits without taking them, most significant first: those of
    // the register and of the next buffered word. `available` says how many
    // are real (0 to 64); a register found empty is refilled first.
    uint64_t PeekBits(uint32_t* available);
    // Takes n bits of those PeekBits made available.
    void SkipBits(uint32_t n);
    bool ReadHuffman(HuffmanTree* tree, bool length, uint32_t* symbol);
    // The leaf the next bits lead to in `tree`, walked bit by bit from the
    // node pair at `at`.
    bool WalkHuffman(const HuffmanTree* tree, uint32_t at, uint32_t* leaf);
    // The lookup table of a frozen tree of this context's own (0 or 256),
    // built when first needed; nullptr when the tree still adapts.
    struct HuffmanLookup;
    HuffmanLookup* FrozenLookup(const HuffmanTree* tree);
    static void BuildLookup(HuffmanLookup* lookup, const HuffmanTree* tree);
    uint32_t DecodeHuffmanCodeBytes(uint8_t* out, uint32_t count);
    // The byte decoder's loop from `produced` on, for the shared trees
    // (order flag 0): codes are walked through a 64-bit window, noting the
    // path for the update, and codes of a tree that has stopped adapting
    // come from its table; what the window cannot serve goes through
    // ReadHuffman. kSparse: `out` is zero already, only the nonzero bytes
    // are written and their indexes listed in `at`, their number in
    // `*listed`.
    template <bool kSparse = false>
    uint32_t DecodeHuffmanBytesFrom(uint8_t* out, uint32_t produced, uint32_t count,
                                    uint32_t* at = nullptr, uint32_t* listed = nullptr);
    // Its body, and the same built for processors with BMI, BMI2 and LZCNT
    // (chosen by WideForms), whose shifts by a register's count take any
    // register and leave the window's shifts one instruction each.
    // kVector: the processor-type word has the SSE2 bit, as WideForms
    // requires, so that the trees' climbs are called in the form it chooses
    // with no test of their own.
    template <bool kSparse, bool kVector>
    uint32_t HuffmanBytesLoop(uint8_t* out, uint32_t produced, uint32_t count, uint32_t* at,
                              uint32_t* listed);
    template <bool kSparse>
    uint32_t HuffmanBytesPlain(uint8_t* out, uint32_t produced, uint32_t count, uint32_t* at,
                               uint32_t* listed);
    template <bool kSparse>
#if defined(__x86_64__)
    __attribute__((target("bmi,bmi2,lzcnt")))
#endif
    uint32_t HuffmanBytesWide(uint8_t* out, uint32_t produced, uint32_t count, uint32_t* at,
                              uint32_t* listed);
    // The byte decoder with a tree per previous byte, from `produced` on:
    // a call-free loop takes the codes that take the usual course, and what
    // it leaves (a short window, a tree without its walk noted or not set
    // up, an escape, a swap, a long run) is done around it.
    uint32_t DecodeOrder1Bytes(uint8_t* out, uint32_t produced, uint32_t count);
    struct Order1Loop {
        // The bits ahead, most significant first, of which `n` are real and
        // the rest zero or the stream's next bits; the buffer's next word
        // and the bytes left in it.
        uint64_t window;
        uint32_t n;
        uint32_t left;
        const uint8_t* p;
        uint8_t* at;
        uint8_t* end;
        // The tree of the next byte, the one the previous byte chose.
        HuffmanTree* tree;
        // The next code is the length of a zero run.
        bool run;
        enum Stop : uint8_t { kEnd, kSlow, kRun } stop;
        // kRun: the length of a run that needs more than the loop's stores.
        uint32_t length;
    };
    // Decodes bytes into loop.at up to loop.end while each code takes the
    // usual course: the window holds 32 bits, the walk ends in a leaf that
    // is not the escape, the run fits the loop's stores. It stops before a
    // code that needs more (kSlow, kRun) or at the end; swaps and Normalize
    // are done in it. It writes up to 32 bytes past loop.end, which must
    // have that room. Not inlined, so that the compiler keeps its state in
    // registers of its own.
    __attribute__((noinline)) void Order1BytesFast(Order1Loop& loop);
#if defined(__x86_64__)
    // Order1BytesFast built for processors with BMI, BMI2 and LZCNT (chosen
    // by WideForms), whose shifts by a register's count take any register:
    // the window's refill after every code shifts by its bit count.
    void Order1BytesWide(Order1Loop& loop);
#endif
    // The loop of both, inlined into each; kWide names the build only.
    template <bool kWide>
    void Order1BytesLoop(Order1Loop& loop);
    // Tree `index` of the Huffman mode, set up on first use (trees that
    // share tree 0 find it set up).
    HuffmanTree* Tree(uint32_t index) const {
        return ReadyTree(static_cast<uint32_t>(treeTable_[index] - trees_));
    }
    // Tree `slot` of trees_, set up on first use. An order-1 preparation
    // gives every index a slot of its own (the same number).
    HuffmanTree* ReadyTree(uint32_t slot) const {
        HuffmanTree* t = &trees_[slot];
        if (!treeReady_[slot]) {
            // Only a tree's first use clears its lookup (1 KB); later
            // sections of the stream keep what it holds.
            if (lookupSet_[slot]) {
                t->InitializeKeepingLookup();
            } else {
                t->Initialize();
                lookupSet_[slot] = 1;
            }
            // The shared trees are walked by their steps.
            if (orderFlag_ == 0) t->KeepSteps();
            treeReady_[slot] = 1;
        }
        return t;
    }
    bool AllocateModels();
    // Model `index` of the arithmetic mode, set up on first use. It keeps no
    // index of its values: decoding finds entries by frequency alone.
    ProbabilityModel* Model(uint32_t index) const {
        if (!modelReady_[index]) {
            models_[index].InitializeUnindexed();
            modelReady_[index] = 1;
        }
        return &models_[index];
    }
    void LoadArithmeticRegisters();
    // The arithmetic decoder's registers and the bit register, held in
    // locals through a decoding loop and stored back when it ends, so that
    // the byte stores of the loop do not send them through memory. `bits`
    // holds the bit register's bitsLeft bits from the top, zeros below, and
    // may run ahead of it by the next buffered word (bitsLeft above 32),
    // which StoreRanges hands back to the buffer that still holds it.
    struct RangeRegisters {
        uint32_t code;
        uint32_t range;
        uint64_t bits;
        uint32_t bitsLeft;
    };
    RangeRegisters LoadRanges() const {
        return {code_, range_, uint64_t{bitRegister_} << 32, bitsLeft_};
    }
    // The next buffered word joins `r`'s bits where they have room for it
    // (32 bits or fewer left), with no jump on the choice, which is taken as
    // a mask: the refill test after a symbol's narrowing is then nearly
    // never taken, where it was taken at random and missed. Only with a
    // whole word buffered.
    __attribute__((always_inline)) void JoinWordWhereRoom(RangeRegisters& r);
    void StoreRanges(const RangeRegisters& r) {
        code_ = r.code;
        range_ = r.range;
        uint32_t left = r.bitsLeft;
        if (left > 32) {
            readPointer_ -= 4;
            bytesLeft_ += 4;
            left -= 32;
        }
        bitRegister_ = static_cast<uint32_t>((r.bits & ~(~uint64_t{0} >> left)) >> 32);
        bitsLeft_ = left;
    }
    // Whether symbols are found through the models' running sums (with the
    // SSE2 bit of the processor-type word) rather than by the scaled search
    // from the first entry. Both find the same entries.
    static bool SearchSums();

public:
    // Whether the byte decoder may take its AVX2 form where the processor has
    // it and the SSE2 bit of the processor-type word is set; answers the
    // setting it replaces. For tests, which run both forms.
    static bool AllowWideForms(bool allow);

private:
    // Whether the AVX2 form serves.
    static bool WideForms();
    // One symbol: its entry index, or false on failure. kSums chooses the
    // search as SearchSums tells; kFirst, through the sums, tries the first
    // entry before the search (see TakeEntry). kSettled, through the sums:
    // the caller knows that nothing has been read past the end of the input,
    // that the range is normalised and that the model's total lies within
    // the reciprocals, and none of it is tested again; each symbol decoded
    // leaves the range normalised, and a read past the end fails.
    template <bool kSums, bool kFirst = false, bool kSettled = false>
    bool DecodeIndex(RangeRegisters& r, ProbabilityModel* model, uint32_t* index);
    // DecodeIndex, then the symbol counted. kUnindexed: the model keeps no
    // index (ProbabilityModel::DropIndex), and its entries move in line;
    // kMostlyMoves, with it: as ProbabilityModel::IncreaseUnindexed.
    template <bool kSums, bool kFirst = false, bool kSettled = false, bool kUnindexed = false,
              bool kMostlyMoves = false>
    bool DecodeValue(RangeRegisters& r, ProbabilityModel* model, int32_t* value);
    // Renormalising past the bits of the register: `shift` more bits into
    // the code, read through the buffer.
    bool ShiftInSlow(RangeRegisters& r, uint32_t shift);
    template <bool kSums>
    uint32_t ArithmeticBytes(uint8_t* out, uint32_t count);
    // The byte decoder's state between the call-free loop below and the
    // loop around it, which does what needs a call.
    struct ByteLoop {
        RangeRegisters r;
        ProbabilityModel* current;
        bool run;  // the next symbol is the length of a zero run
        enum Stop : uint8_t { kEnd, kFailed, kSlow, kGoOn } stop;
        bool setUp;                 // current is to be set up first
        ProbabilityModel* counted;  // a model whose entry `index` is yet to
        uint32_t index;             // be counted, or nullptr
    };
    // Decodes bytes into `at` up to `end` while each symbol takes the usual
    // course: the model set up, the sums searched, the bits in the buffer,
    // the entry counted in place. It stops at a symbol boundary (kSlow: the
    // next symbol needs the general decoder; kEnd, kFailed), or just after a
    // symbol that left work (kGoOn with setUp or counted). Not inlined:
    // without calls in it, the compiler keeps the registers in registers.
    __attribute__((noinline)) uint8_t* ArithmeticBytesFast(uint8_t* at, uint8_t* end,
                                                           ByteLoop& loop);
    // The same loop built for processors with AVX2, BMI and LZCNT, whose
    // three-operand forms and shifts by any register leave it fewer
    // instructions and values to keep aside; chosen by WideForms.
#if defined(__x86_64__)
    __attribute__((noinline, target("avx2,bmi,bmi2,lzcnt")))
#endif
    uint8_t* ArithmeticBytesWide(uint8_t* at, uint8_t* end, ByteLoop& loop);
    // The body of both.
    uint8_t* ArithmeticBytesLoop(uint8_t* at, uint8_t* end, ByteLoop& loop);
    // Handles the symbol `v` the byte decoder decoded: a byte, or the length
    // of a zero run. False when the decoding ends there.
    bool TakeByteSymbol(ByteLoop& loop, int32_t v, uint8_t*& at, uint8_t* end);
    template <bool kSums>
    uint32_t ArithmeticWords(int16_t* out, uint32_t count);
    template <bool kSums, bool kWide = false>
    __attribute__((always_inline)) uint32_t SlidingWindowBytes(uint8_t* out, uint32_t count);
    // SlidingWindowBytes<true> built for processors with AVX2, BMI and
    // LZCNT, chosen by WideForms: the models' counts take one 32-byte add
    // where they took two, and the three-operand forms and shifts by any
    // register keep fewer of the coder's values on the stack.
#if defined(__x86_64__)
    __attribute__((noinline, target("avx2,bmi,bmi2,lzcnt")))
#endif
    uint32_t SlidingWindowWide(uint8_t* out, uint32_t count);
    // The body of SlidingWindowBytes, which returns through it at every
    // failure.
    template <bool kSums, bool kSettled, bool kWide>
    uint32_t SlidingWindowLoop(RangeRegisters& r, SlidingWindowModel* w, uint8_t* out,
                               uint32_t count);
    // How a run of literals ends: at a copy, whose symbols come next; at the
    // end of the request; or at a failure, which ends the decoding there.
    enum class LiteralsEnd { kCopy, kRequest, kFailure };
    // The settled loop's literals, from the literal `c` decoded in `m` at
    // `depth` on, each one's context selected from the one before, up to the
    // next copy or the end of the request, `*at` past the last literal. Out
    // of line, so that the loop around it, which the copies of text keep
    // busy, keeps its own registers; built twice, for SlidingWindowWide and
    // for the plain loop.
    __attribute__((always_inline)) LiteralsEnd SlidingWindowLiteralsLoop(
        RangeRegisters& r, SlidingWindowModel* w, uint8_t** at, uint8_t* end, ProbabilityModel* m,
        uint32_t depth, uint8_t c);
    __attribute__((noinline)) LiteralsEnd SlidingWindowLiterals(RangeRegisters& r, uint8_t** at,
                                                                uint8_t* end, ProbabilityModel* m,
                                                                uint32_t depth, uint8_t c);
#if defined(__x86_64__)
    __attribute__((noinline, target("avx2,bmi,bmi2,lzcnt")))
#endif
    LiteralsEnd SlidingWindowLiteralsWide(RangeRegisters& r, uint8_t** at, uint8_t* end,
                                          ProbabilityModel* m, uint32_t depth, uint8_t c);

    uint32_t bitsLeft_ = 0;
    uint32_t bitRegister_ = 0;
    uint32_t bufferSize_ = 0;
    uint32_t bytesLeft_ = 0;
    uint8_t* buffer_ = nullptr;
    uint8_t* readPointer_ = nullptr;
    AxoFileObject* inputFile_ = nullptr;
    OZAVEDecodeContext* inputContext_ = nullptr;
    Mode mode_ = Mode::kGamma;

    // Gamma mode; runRemaining_ also counts pending zeros of the other modes.
    uint32_t runKind_ = 0;
    uint32_t runRemaining_ = 0;

    uint32_t orderFlag_ = 0;
    HuffmanTree* currentTree_ = nullptr;
    HuffmanTree* treeTable_[kTreeCount] = {};
    HuffmanTree* trees_ = nullptr;
    // Trees in trees_: 2 (tree 0, then tree 256) after a shared-mode
    // preparation, kTreeCount once an order-1 one has needed them all.
    uint32_t treeSlots_ = 0;
    mutable uint8_t treeReady_[kTreeCount] = {};
    // Trees whose lookup has been cleared once since trees_ was allocated.
    mutable uint8_t lookupSet_[kTreeCount] = {};
    // Multi-bit lookups of the frozen shared trees (trees 0 and 256).
    HuffmanLookup* lookups_ = nullptr;
    // The first two steps of the shared trees' walks (tree 0, then tree
    // 256) by a code's first four bits (see HuffmanTopWalk).
    HuffmanTopWalk topWalks_[2][1u << HuffmanTopWalk::kBits] = {};

    uint32_t code_ = 0;
    uint32_t range_ = 0;
    uint32_t overrun_ = 0;
    ProbabilityModel* currentModel_ = nullptr;
    ProbabilityModel* models_ = nullptr;  // kModelSlots of them
    mutable uint8_t modelReady_[kModelSlots] = {};
    SlidingWindowModel* window_ = nullptr;

    OZABshfBuffer* bshf_ = nullptr;
    uint32_t bshfReadPosition_ = 32;
};
