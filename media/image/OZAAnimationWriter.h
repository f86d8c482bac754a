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
// In lossy streams a difference frame is the motion-compensated residual
// against the reference, and frames between references are held back and
// written as bidirectional frames once the next reference is coded. The
// reference is what a reader decodes: every lossy frame written is decoded
// again into the reconstruction, in 32-bit pictures as a reader holds them.
#pragma once

#include <cstdint>
#include <vector>

#include "base/AxoObject.h"
#include "graphics/UvoImageBuffer.h"
#include "media/container/OZAFile.h"
#include "media/container/WOXFile.h"
#include "media/image/OZAVEEncoder.h"

class AxoFileObject;
class OZAVEDecoder;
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
    // The reference frame R that the next difference frame is taken against
    // (null outside a stream of images).
    const UvoImageBuffer* GetReferenceFrame() const { return reference_; }
    // Frames held back for bidirectional coding.
    uint32_t GetDeferredCount() const { return static_cast<uint32_t>(deferred_.size()); }

private:
    class BufferingContext;

    void FreeFrameBuffers();
    void FreeDeferredFrames();
    UvoImageBuffer* NewFrameBuffer() const;
    AxoError WriteRecord(const char* tag, BufferingContext& context);
    bool Lossy() const { return imageInfo_.transformation != kOZALosslessBlockCoding; }
    AxoError Reconstruct(BufferingContext& context, bool difference);
    void FlushDeferredFrames();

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
    // Lossy streams: the frames held back with their flags, the context
    // they are coded into, and the decoder of the reconstruction.
    std::vector<UvoImageBuffer*> deferred_;
    std::vector<uint32_t> deferredFlags_;
    BufferingContext* flushContext_ = nullptr;
    OZAVEDecoder* reconstructionDecoder_ = nullptr;
};
