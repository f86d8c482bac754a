// The OZA writer: writes still images and animations as OZA files.
//
// The writer is a small state machine (closed, opened, inside the header,
// inside the stream). For every frame after a key frame it codes both the
// difference from the previous frame and the frame itself, into buffering
// contexts so the two can be measured, and writes the smaller: a lossless
// difference frame is the byte-wise difference image, which a reader adds
// back onto the frame before. The file header is completed when the stream
// ends, with the frame count and the total time.
//
// Lossy streams are refused by the encoders this build has, so BeginStream
// reports them as an encoder that cannot be initialised.
#pragma once

#include <cstdint>

#include "base/AxoObject.h"
#include "graphics/UvoImageBuffer.h"
#include "media/container/OZAFile.h"
#include "media/container/WOXFile.h"
#include "media/image/OZAVEEncoder.h"

class AxoFileObject;
class TUKEncoder;

class OZAAnimationWriter : public AxoObject {
    AXO_DECLARE_CLASS(OZAAnimationWriter, AxoObject)

public:
    enum State : uint32_t { kClosed = 0, kOpened = 1, kInHeader = 2, kInStream = 3 };
    // Kinds of file.
    enum : uint32_t { kImage = 0, kSound = 1, kAnimation = 2 };

    OZAAnimationWriter();
    ~OZAAnimationWriter() override;

    // Slot 4: the encoders of key and difference frames.
    virtual OZAVEEncoder* CreateImageEncoder();
    // Slot 5: the sound encoder (the writer itself has no operation that
    // writes sound).
    virtual TUKEncoder* CreateSoundEncoder();

    // Every operation answers 0, 1 (wrong state or a failed write) or a
    // message text.
    AxoError Open(AxoFileObject* file, uint32_t kind);
    AxoError BeginFileHeader(uint32_t keyFrameInterval, uint32_t referenceDistance,
                             uint32_t reserved);
    AxoError WriteImageInfo(const OZAImageInfo& info);
    AxoError WriteDescription(const void* text, uint32_t bytes);
    AxoError WriteSequence(const OZASequenceEntry* table, uint32_t entries);
    AxoError EndFileHeader();
    AxoError BeginStream();
    AxoError SetImageEncodeParameters(const OZAVEEncodeParameters& parameters);
    AxoError WritePalette(const uint32_t* entries, uint32_t count);
    // Codes one frame; the image has the size and depth of the information.
    AxoError WriteImage(const UvoImageBuffer& image, uint32_t flags);
    AxoError EndStream(uint32_t totalTime);
    AxoError Close();

    State GetState() const { return state_; }
    const OZAFileHeader& GetFileHeader() const { return fileHeader_; }
    const OZAVEEncodeParameters& GetParameters(uint32_t which) const {
        return parameters_[which < 3 ? which : 0];
    }

private:
    class BufferingContext;

    void FreeFrameBuffers();
    UvoImageBuffer* NewFrameBuffer() const;
    AxoError WriteRecord(const char* tag, BufferingContext& context);

    State state_ = kClosed;
    WOXFile wox_;
    uint64_t endOfHeader_ = 0;
    OZAFileHeader fileHeader_ = {};
    OZAImageInfo imageInfo_ = {};
    bool sequenceWritten_ = false;
    uint32_t keyFrameInterval_ = 0;
    uint32_t referenceDistance_ = 1;
    uint32_t reserved_ = 0;
    uint32_t framesWritten_ = 0;
    uint32_t sinceKeyFrame_ = 0;
    BufferingContext* contexts_[2] = {};
    OZAVEEncoder* keyEncoder_ = nullptr;
    OZAVEEncoder* differenceEncoder_ = nullptr;
    UvoImageBuffer* reference_ = nullptr;       // R: what a reader holds
    UvoImageBuffer* reconstruction_ = nullptr;  // T
    UvoImageBuffer* work_ = nullptr;            // W
    OZAVEEncodeParameters parameters_[3];       // key, difference, bidirectional
};
