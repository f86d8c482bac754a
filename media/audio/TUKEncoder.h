// The TUK sound encoder: interleaved PCM into the coded data of one
// "SoundStm" record at a time, in the stream format TUKDecoder reads.
//
// Lossy blocks are cut into one transform, or four when the block holds a
// sharp attack; each transform gets a band weighting curve from its energy
// and a scale that keeps the quantised values within 16 bits. Two channels
// coded jointly are rotated against each other per transform.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "media/audio/TUKFormat.h"
#include "media/container/OZAFile.h"

class OZAVEEncodeContext;

struct TUKEncodeParameters {
    double LowWeight = 4.0;
    double MidWeight = 3.0;
    // Divides the energy measure when the scale is chosen: larger is finer.
    double Quality = 0.5;
    // Code c of every weight word: weights at index mod 16 = 15 times (c + 2) / 2.
    int32_t ChainWeightCode = 1;
    // A segment this many times busier than those before it is an attack.
    int32_t DivisionThreshold = 2;
};

class TUKEncoder : public AxoObject {
    AXO_DECLARE_CLASS(TUKEncoder, AxoObject)

public:
    TUKEncoder() = default;
    ~TUKEncoder() override;
    TUKEncoder(const TUKEncoder&) = delete;
    TUKEncoder& operator=(const TUKEncoder&) = delete;

    // 0, or 1 for a kind the decoder does not handle (or no memory).
    virtual AxoError Initialize(const OZASoundInfo& info);
    virtual void Delete();
    // Codes head.samples frames of `input` into the context; a seek point
    // when head.flags asks for one. 0, or 1 when the context takes fewer
    // symbols than given, the record is over the record bound or the heap
    // has no room.
    virtual AxoError EncodeSound(OZAVEEncodeContext& context, const OZASoundStreamHead& head,
                                 const void* input);

    void SetParameters(const TUKEncodeParameters& parameters) { parameters_ = parameters; }
    const TUKEncodeParameters& GetParameters() const { return parameters_; }

    // 0 or 2: whether a row of 2^degree samples is cut into four transforms.
    uint32_t ChooseDivision(const float* row) const;

private:
    AxoError EncodeLossless(OZAVEEncodeContext& context, bool seekPoint, uint32_t samples,
                            const void* input);
    AxoError EncodeLossy(OZAVEEncodeContext& context, bool seekPoint, uint32_t samples,
                         const int16_t* input);
    void FillRow(float* row, const int16_t* input, uint32_t channel, uint32_t block,
                 uint32_t samples);
    void SetLength(uint32_t code);
    // The block transform of one piece into y (the piece is overwritten).
    void Transform(float* y, float* piece, float* p);
    bool Quantise(OZAVEEncodeContext& context, const float* y0, const float* y1, double quality);
    void Append(uint32_t first, uint32_t step, uint32_t count);

    void Opening(OZAVEEncodeContext& context, float* piece, float* p, double quality);
    void Full(OZAVEEncodeContext& context, float* piece, float* p, double quality);
    void Closing(OZAVEEncodeContext& context, float* p, double quality);
    void JointOpening(OZAVEEncodeContext& context, float* piece0, float* piece1, double quality,
                      bool clear);
    void JointFull(OZAVEEncodeContext& context, float* piece0, float* piece1, double quality);

    OZASoundInfo info_ = {};
    bool initialized_ = false;
    TUKEncodeParameters parameters_;

    tuk::GrowBuffer<int16_t> stream_;
    size_t cursor_ = 0;
    tuk::GrowBuffer<uint8_t> bytes_;

    tuk::GrowBuffer<int32_t> quantised_;  // 2 * N
    tuk::GrowBuffer<float> rows_;         // C * N
    tuk::GrowBuffer<float> zeros_;        // N
    tuk::GrowBuffer<float> a_;            // N
    tuk::GrowBuffer<float> x_;            // 2 * N
    tuk::GrowBuffer<float> work_;         // N
    tuk::GrowBuffer<float> curve_;        // N
    tuk::GrowBuffer<float> overlap_;      // C * N

    tuk::TransformLength t_;
};
