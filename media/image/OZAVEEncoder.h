// The OZA image encoder: turns one image into the coded data of an
// "ImageFrm" or "DiffeFrm" record, the data OZAVEDecoder reads.
//
// In the lossless block coding each block gets the operation that its
// estimated gamma-code length says is cheapest: vertical prediction, then
// optionally horizontal prediction, a colour operation between the planes
// and a symbol order. The search effort flags trade compression for speed.
//
// The lossy codings (plain and lapped cosine transforms of 8x8 blocks in
// 16x16 macroblocks) quantise each macroblock with scale exponents that keep
// its values within a signed byte, and meet the size limits of the
// parameters by at most one requantisation. Before a difference frame, the
// motion analysis predicts every macroblock from one or two references and
// turns the frame into the halved residual that the lossy coding takes.
#pragma once

#include <cstdint>

#include "base/AxoObject.h"
#include "graphics/UvoImageBuffer.h"
#include "media/container/OZAFile.h"

class HuffmanTree;
class OZAVEEncodeContext;
class ProbabilityModel;

// The encoder's parameter block; a new block holds the defaults.
struct OZAVEEncodeParameters {
    uint32_t postFilter = 0;  // lossy: bit 0 smoothed display copy, bit 1 smoothing in place
    float lumaLow = 0.5f;     // qualities at the lowest frequency,
    float chromaLow = 0.3f;
    float lumaMiddle = 0.25f;  // at the middle diagonal,
    float chromaMiddle = 0.2f;
    float lumaHigh = 0.25f;  // and at the highest frequency
    float chromaHigh = 0.2f;
    int32_t lumaThreshold = 0;
    int32_t chromaThreshold = 0;
    int32_t lumaKept = 64;  // coefficients kept per block
    int32_t chromaKept = 64;
    int32_t largestStep = 288;  // of a difference image that still allows a difference frame
    float differenceQuality = 1.0f;
    float bidirectionalQuality = 0.9f;
    uint32_t largestSize = 0;  // bytes of a lossy frame, 0 = no limit
    uint32_t smallestSize = 0;
};

class OZAVEEncoder : public AxoObject {
    AXO_DECLARE_CLASS(OZAVEEncoder, AxoObject)

public:
    // Encode flags.
    static constexpr uint32_t kDifferenceFrame = 0x2;
    static constexpr uint32_t kHalfDifference = 0x4;
    static constexpr uint32_t kEffortMask = 0x30;  // 0 most thorough, 0x30 fastest

    // Copies the inside part of the current block from `pixel` (rows `stride`
    // bytes apart) into planes of side x side bytes; answers the planes
    // filled.
    typedef uint32_t (*FetchFunction)(uint8_t* planes, uint32_t side, const uint8_t* pixel,
                                      int32_t stride, uint32_t width, uint32_t height);

    OZAVEEncoder();
    ~OZAVEEncoder() override;

    // Slot 4: 0 ready, 1 refused or out of memory.
    virtual uint32_t Initialize(const OZAImageInfo& info);
    // Slot 5.
    virtual void Delete();
    // Slot 6: codes `image` (the size and depth of the information) into the
    // context. 0, 1, or the nonzero result of OnEncodedBlock.
    virtual uint32_t EncodeImage(const UvoImageBuffer& image, OZAVEEncodeContext& context,
                                 uint32_t flags);
    // Slot 7: after every block; nonzero stops the coding with that value.
    virtual uint32_t OnEncodedBlock(uint32_t blockRow, uint32_t blockColumn);
    // Slot 8: the block fetch for an image depth, or null.
    virtual FetchFunction GetFetchFunction(uint32_t format, uint32_t bitsPerPixel, uint32_t flags);
    // Slot 9.
    virtual FetchFunction GetLossyFetchFunction(uint32_t format, uint32_t bitsPerPixel,
                                                uint32_t flags);

    // Motion analysis of a difference frame against `reference` (and the
    // later `second`, or null): `frame` becomes the halved residual, the
    // macroblock types and vectors are held for the next lossy frame, and
    // `step` answers the largest step of the residual (0x7FFFFFFF when every
    // macroblock is intra). 0, or 1 for frames unlike each other or the
    // image information (the frame is then unchanged).
    uint32_t AnalyzeDifference(UvoImageBuffer& frame, const UvoImageBuffer& reference,
                               int32_t* step, const UvoImageBuffer* second);
    // Forgets a held analysis.
    void ClearMotion() { motionCount_ = 0; }

    // What the analysis holds (count 0: nothing): types and vectors as
    // stored, the vectors as differences.
    int32_t GetMotionCount() const { return motionCount_; }
    int32_t GetMotionReferences() const { return motionReferences_; }
    int32_t GetIntraCount() const { return intraCount_; }
    const int8_t* GetMotionTypes() const { return motionTypes_; }
    const int8_t* GetMotionVectors() const { return motionVectors_; }
    // The grid and the scale exponents (two a macroblock) of the last lossy
    // frame, and its quantiser bytes.
    uint32_t GetMacroblocksAcross() const { return macroAcross_; }
    uint32_t GetMacroblocksDown() const { return macroDown_; }
    const int8_t* GetScaleExponents() const { return scales_; }
    const uint8_t* GetQuantizerBytes() const { return quantBytes_; }

    void SetParameters(const OZAVEEncodeParameters& parameters) { parameters_ = parameters; }
    const OZAVEEncodeParameters& GetParameters() const { return parameters_; }
    const OZAImageInfo& GetImageInfo() const { return info_; }
    // The operation code of the block just coded (0xC0 for grey, 0 for
    // palette images), for OnEncodedBlock.
    uint8_t GetBlockOperation() const { return operation_; }

private:
    uint32_t InitializeLossy(const OZAImageInfo& info);
    void SetCodingMode(uint32_t transformation);
    uint32_t EncodeLossy(const UvoImageBuffer& image, OZAVEEncodeContext& context, uint32_t flags);
    void FetchMacroblock(const UvoImageBuffer& view, FetchFunction fetch, uint32_t x, uint32_t y,
                         bool signedSamples);
    void ArrangeAndTransform(uint32_t x);
    void QuantizeMacroblock(uint32_t index, uint32_t frameFlags, uint32_t macroblockFlags);
    uint32_t WriteLossyFrame(OZAVEEncodeContext& context);
    uint32_t AnalyzeMacroblock(UvoImageBuffer& current, uint32_t x, uint32_t y,
                               const UvoImageBuffer& first, const UvoImageBuffer* second,
                               int32_t* step, int8_t vector[4]);
    void SearchMotion(const UvoImageBuffer& current, uint32_t x, uint32_t y,
                      const UvoImageBuffer& reference, UvoImageBuffer& prediction,
                      int8_t vector[2]);
    uint32_t EncodeLossless(const UvoImageBuffer& image, OZAVEEncodeContext& context,
                            uint32_t flags);
    uint8_t ChooseBlockOperation(uint8_t* top, uint32_t effort);
    void PredictVertically(uint8_t* top);
    void PredictHorizontally();
    uint32_t Cost(const uint8_t* block) const;
    void Arrange(uint8_t* out, const uint8_t* block, uint32_t order) const;

    OZAImageInfo info_ = {};
    bool ready_ = false;

    uint32_t blockSize_ = 0;
    uint32_t degree_ = 0;
    uint32_t blockArea_ = 0;
    uint32_t samples_ = 0;
    uint32_t channels_ = 0;
    uint32_t blocksAcross_ = 0;
    uint32_t blocksDown_ = 0;

    uint8_t* left_ = nullptr;
    uint8_t* top_ = nullptr;  // made by the first image
    uint8_t* work_ = nullptr;
    uint8_t* scratch_ = nullptr;
    uint8_t* trial_ = nullptr;
    uint32_t* orders_[4] = {};  // planar position -> symbol index

    uint8_t operation_ = 0;
    HuffmanTree* opTree_ = nullptr;
    ProbabilityModel* opModel_ = nullptr;
    OZAVEEncodeParameters parameters_;

    // Lossy coding: the grid of the frame being coded, its blocks per
    // macroblock, the neighbourhood of nine blocks per channel, the
    // macroblock's blocks and the quantiser.
    uint32_t mode_ = 0;
    uint32_t blocksPerMacroblock_ = 0;
    uint32_t macroAcross_ = 0, macroDown_ = 0;
    uint32_t pictureAcross_ = 0, pictureDown_ = 0;
    float neighbourhood_[4][9][64] = {};
    bool present_[9] = {};
    float blocks_[16][64] = {};
    float reciprocal_[128] = {};
    uint8_t quantBytes_[128] = {};
    float rowCarry_[8][64] = {};
    float* columnCarry_ = nullptr;
    float* store_ = nullptr;  // scaled coefficients of every macroblock
    int8_t* scales_ = nullptr;
    int8_t* symbols_ = nullptr;
    uint32_t gridCapacity_ = 0;  // macroblocks the arrays hold

    // The held motion analysis and its work pictures.
    int32_t motionCount_ = 0;
    int32_t motionReferences_ = 0;
    int32_t intraCount_ = 0;
    int8_t* motionTypes_ = nullptr;
    int8_t* motionVectors_ = nullptr;
    UvoImageBuffer* predictions_[4] = {};  // first, second, average, half-pixel work
};
