// The TUK sound decoder: one "SoundStm" record at a time into interleaved
// PCM.
//
// Lossless records are byte planes of sample differences through the
// adaptive Huffman code. Lossy records are blocks of 2^degree samples per
// channel, each cut into 1 or 4 transforms, inverse-quantised with a per
// transform weight word and scale, and rebuilt through the lapped transform;
// two channels may be coded jointly, rotated against each other per
// transform. Records must come in stream order from a seek point on.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "media/audio/TUKFormat.h"
#include "media/container/OZAFile.h"

class OZAVEDecodeContext;

class TUKDecoder : public AxoObject {
    AXO_DECLARE_CLASS(TUKDecoder, AxoObject)

public:
    TUKDecoder() = default;
    ~TUKDecoder() override;
    TUKDecoder(const TUKDecoder&) = delete;
    TUKDecoder& operator=(const TUKDecoder&) = delete;

    // 0, or 1 for a stream kind the decoder does not handle (or no memory
    // for the work vectors); the decoder is then empty.
    virtual AxoError Initialize(const OZASoundInfo& info);
    virtual void Delete();
    // Decodes one record whose coded bytes are the context's input into
    // `output` (channels * samples * bytes per sample). 0, or 1 when the
    // record is corrupt, over the record bound, not decodable here (a record
    // that is not a seek point before any seek point) or the heap has no
    // room. What was written before a failure stays.
    virtual AxoError DecodeSound(OZAVEDecodeContext& context, const OZASoundStreamHead& head,
                                 void* output);

    const OZASoundInfo& GetInfo() const { return info_; }

private:
    struct Pair {
        uint32_t w;
        uint32_t e;
    };

    AxoError DecodeLossless8(OZAVEDecodeContext& context, bool seekPoint, uint32_t samples,
                             uint8_t* output);
    AxoError DecodeLossless16(OZAVEDecodeContext& context, bool seekPoint, uint32_t samples,
                              int16_t* output);
    AxoError DecodeLossy(OZAVEDecodeContext& context, bool seekPoint, uint32_t samples,
                         int16_t* output);
    void PrepareEntropy(OZAVEDecodeContext& context, bool seekPoint);
    bool CheckCode(uint32_t code, bool joint);
    static Pair ReadPair(OZAVEDecodeContext& context);
    bool ReadSeparateSide(OZAVEDecodeContext& context, uint32_t blocks);
    bool ReadJointSide(OZAVEDecodeContext& context, uint32_t blocks);
    bool ReadCoefficients(OZAVEDecodeContext& context, uint64_t count, uint32_t rowLength);
    void SynthesiseSeparate(uint32_t blocks, uint32_t samples, int16_t* output);
    void SynthesiseJoint(uint32_t blocks, uint32_t samples, int16_t* output);

    void SetLength(uint32_t code);
    // The weight curve of a pair into curve_.
    void Weights(const Pair& pair);
    void Dequantise(float* x, const int32_t* s, const Pair& pair);
    // Dequantises the next n/2 coefficients placed at the odd positions.
    void DequantiseHalf(float* x, const Pair& pair);
    void OpeningTail(float* p);
    void FullTail(float* x, float* p, int16_t* out, uint32_t stride, uint32_t count);
    void ClosingTail(float* x, float* p, int16_t* out, uint32_t stride, uint32_t count);
    void Output(const float* x, int16_t* out, uint32_t stride, uint32_t count);

    // The fast paths (media/audio/TUKKernels.h), same results: the weights
    // of a pair worked out once for both channels of joint coding, the two
    // channels' inverse transforms side by side, written as interleaved PCM.
    void PrepareScale(const Pair& pair);
    void ScaleFull(float* x);
    void ScaleHalf(float* x);
    void Merge(float* x, float* p);
    void Close(float* x, float* p);
    void OutputFast(float* const* x, uint32_t channels, int16_t* out, uint32_t stride,
                    uint32_t count);

    OZASoundInfo info_ = {};
    bool initialized_ = false;
    bool seenSeekPoint_ = false;

    tuk::GrowBuffer<uint8_t> bytes_;
    tuk::GrowBuffer<int32_t> coefficients_;
    tuk::GrowBuffer<uint8_t> codes_;
    tuk::GrowBuffer<uint8_t> rotations_;
    tuk::GrowBuffer<Pair> pairs_;

    // Work vectors of the lossy family.
    tuk::GrowBuffer<int32_t> assembly_;
    tuk::GrowBuffer<float> x_;
    tuk::GrowBuffer<float> transformed_;
    tuk::GrowBuffer<float> y_;
    tuk::GrowBuffer<float> curve_;
    tuk::GrowBuffer<float> overlap_;
    tuk::GrowBuffer<double> inverse_;
    tuk::GrowBuffer<int32_t> planeWords_;
    tuk::GrowBuffer<float> work_;
    double base_ = 0;
    uint32_t level_ = 0;

    // Cursors of the synthesis.
    const int32_t* coefficientCursor_ = nullptr;
    const Pair* pairCursor_ = nullptr;
    const uint8_t* rotationCursor_ = nullptr;

    tuk::TransformLength t_;
};
