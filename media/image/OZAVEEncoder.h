// The OZA image encoder: turns one image into the coded data of an
// "ImageFrm" or "DiffeFrm" record, the data OZAVEDecoder reads.
//
// In the lossless block coding each block gets the operation that its
// estimated gamma-code length says is cheapest: vertical prediction, then
// optionally horizontal prediction, a colour operation between the planes
// and a symbol order. The search effort flags trade compression for speed.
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

    void SetParameters(const OZAVEEncodeParameters& parameters) { parameters_ = parameters; }
    const OZAVEEncodeParameters& GetParameters() const { return parameters_; }
    const OZAImageInfo& GetImageInfo() const { return info_; }
    // The operation code of the block just coded (0xC0 for grey, 0 for
    // palette images), for OnEncodedBlock.
    uint8_t GetBlockOperation() const { return operation_; }

private:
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
};
