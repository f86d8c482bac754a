// The writer of the engine's coded bit streams: the mirror of
// OZAVEDecodeContext.
//
// A big-endian bit writer over a file object or over another encode context,
// with the gamma, adaptive Huffman, arithmetic, sliding-window and
// block-scramble encoders. Its trees and models are the decoder's and evolve
// in exactly the same steps, so a decoder prepared like the encoder reads back
// the same symbols. Every stream ends with the finishing operation of its code
// (Finish), called once.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "media/coder/HuffmanTree.h"
#include "media/coder/ProbabilityModel.h"

class AxoFileObject;
class OZABshfBuffer;
class SlidingWindowModel;

class OZAVEEncodeContext : public AxoObject {
    AXO_DECLARE_CLASS(OZAVEEncodeContext, AxoObject)

public:
    static constexpr uint32_t kTreeCount = 257;
    static constexpr uint32_t kModelCount = 257;
    // Search flags of the sliding-window encoder.
    static constexpr uint32_t kSearchCopies = 0x1;
    static constexpr uint32_t kSearchRepeats = 0x2;

    explicit OZAVEEncodeContext(uint32_t bufferSize);
    ~OZAVEEncodeContext() override;
    OZAVEEncodeContext(const OZAVEEncodeContext&) = delete;
    OZAVEEncodeContext& operator=(const OZAVEEncodeContext&) = delete;

    // Slot 4: the sink of the coded bytes; answers the bytes taken.
    virtual uint32_t WriteNextData(const void* buffer, uint32_t bytes);

    void AttachOutputFile(AxoFileObject* file);
    void AttachOutputContext(OZAVEEncodeContext* context);

    // Appends the low n (1 to 32) bits of `bits`, most significant first:
    // what GetNBits(n) reads back. 0, or 1 when a buffer write fell short.
    AxoError OutNBits(uint32_t bits, uint32_t n);
    // Pads the held bits to a whole word and writes the buffer out.
    AxoError Flushout();

    AxoError OutGammaCode(uint32_t value);
    static uint32_t GetGammaCodeLength(uint32_t value);
    static uint32_t EstimateGammaCodeBits(const int8_t* data, uint32_t count);
    void PrepareToEncodeGammaCode();
    uint32_t EncodeGammaCodeBytes(const void* data, uint32_t count);

    AxoError PrepareToEncodeHuffmanCode(uint32_t orderFlag);
    AxoError OutHuffmanCode(HuffmanTree* tree, uint32_t symbol);
    AxoError OutHuffmanLength(HuffmanTree* tree, uint32_t value);
    HuffmanTree* GetHuffmanTree(uint32_t index) const {
        return trees_ && index < kTreeCount ? treeTable_[index] : nullptr;
    }

    AxoError PrepareToEncodeArithmeticCode();
    // Codes the entry holding `value`; 1 when the model lacks it.
    AxoError EncodeSymbol(ProbabilityModel* model, int32_t value);
    void EncodeSymbolIndex(ProbabilityModel* model, uint32_t index, uint32_t cumulative);
    uint32_t EncodeArithmeticCodeWords(const int16_t* buffer, uint32_t count);
    AxoError FinishArithmeticCode();
    // Restarts the code registers as the preparation sets them, keeping the
    // models: the mirror of the decoder's ResetArithmeticCode.
    void ResetArithmeticCode() { ResetArithmeticRegisters(); }
    ProbabilityModel* GetModel(uint32_t index) const {
        return models_ && index < kModelCount ? &models_[index] : nullptr;
    }

    AxoError PrepareToEncodeSlidingWindowCode(uint32_t searchFlags);
    uint32_t EncodeSlidingWindowCodeBytes(const void* buffer, uint32_t count);
    SlidingWindowModel* GetSlidingWindow() const { return window_; }

    AxoError PrepareToEncodeBshfCode(const char* passString);
    uint32_t EncodeBshfCodeBytes(const void* buffer, uint32_t count);
    AxoError FinishBshfCode();

    // Runs the installed byte encoder; answers the bytes taken.
    uint32_t EncodeSymbolBytes(const void* buffer, uint32_t count);
    // Runs the finishing operation of the prepared code.
    AxoError Finish();

private:
    enum class Mode { kGamma, kHuffman, kArithmetic, kSlidingWindow, kBshf, kNone };

    bool StoreWord(uint32_t word);
    bool PutBits(uint32_t bits, uint32_t n);
    bool PutRepeated(uint32_t bit, uint32_t n);
    bool WriteBuffer();
    bool PutLeafCode(const HuffmanTree* tree, uint32_t leaf);
    bool OutHuffman(HuffmanTree* tree, uint32_t value, bool length);
    uint32_t EncodeHuffmanCodeBytes(const uint8_t* data, uint32_t count);
    uint32_t EncodeArithmeticCodeBytes(const uint8_t* data, uint32_t count);
    bool AllocateModels();
    void ResetArithmeticRegisters();
    void EncodeLiteral(ProbabilityModel* m, uint32_t depth, uint8_t c);
    void AppendToWindow(uint8_t c);
    bool LiteralsCheaper(const uint8_t* data, uint32_t n, uint64_t bound) const;

    uint32_t bitsHeld_ = 0;
    uint64_t accumulator_ = 0;
    uint32_t bufferSize_ = 0;
    uint32_t bufferFill_ = 0;
    uint8_t* buffer_ = nullptr;
    AxoFileObject* outputFile_ = nullptr;
    OZAVEEncodeContext* outputContext_ = nullptr;
    Mode mode_ = Mode::kGamma;
    // Set by a short write; reported by the finishing operation.
    bool writeFailed_ = false;

    uint32_t orderFlag_ = 0;
    HuffmanTree* currentTree_ = nullptr;
    HuffmanTree* treeTable_[kTreeCount] = {};
    HuffmanTree* trees_ = nullptr;

    uint32_t low_ = 0;
    uint32_t range_ = 0xFFFF;
    uint32_t carryWindow_ = 0;
    int32_t pending_ = -1;
    ProbabilityModel* currentModel_ = nullptr;
    ProbabilityModel* models_ = nullptr;  // 257 models, then low, high, zero run

    SlidingWindowModel* window_ = nullptr;
    uint32_t searchFlags_ = 0;

    // The copy search's index. Appended bytes are counted from a window's
    // length on; a byte's count is its stamp, and a position whose stamp is
    // less than a window's length behind the count still holds its byte.
    uint64_t appended_ = 0;
    // Positions chained by the three bytes they start, most recent first:
    // the first byte itself and a hash of the two after it, so that every
    // position of a chain holds the same first byte. A chain ends at a
    // position older than the window. Links are kept small so that the
    // chains stay in the cache: both counts fit 16 bits because only links
    // within the window are followed.
    struct ChainLink {
        uint16_t back;        // appended bytes back to the chain's previous position; 0 none
        uint16_t occurrence;  // writes of the position's byte so far, modulo 2^16
    };
    static uint32_t ChainKey(uint8_t a, uint8_t b, uint8_t c) {
        return a * 256u + ((b * 167u + c) & 255);
    }
    uint64_t* chainHead_ = nullptr;    // [key]: stamp of its latest position
    ChainLink* chainLinks_ = nullptr;  // [position]
    uint16_t occurrences_[256] = {};   // writes of each byte value, modulo 2^16
    bool AllocateCopyIndex();

    OZABshfBuffer* bshf_ = nullptr;
    uint32_t bshfFill_ = 0;
};
