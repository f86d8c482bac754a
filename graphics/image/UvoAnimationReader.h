// Reads the frames of an OZA image or animation file in stream order for
// the animation holder, through a progress decoder.
//
// Key frames are decoded on their own, difference frames onto the frame
// before; palette records take effect for the frames after them. The reader
// keeps only the current frame and decodes on the calling thread.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "graphics/UvoImageBuffer.h"
#include "graphics/image/UvoImage.h"
#include "media/container/OZAFile.h"

class AxoFileObject;
class OZAVEDecoder;

class UvoAnimationReader : public AxoObject {
    AXO_DECLARE_CLASS(UvoAnimationReader, AxoObject)

public:
    UvoAnimationReader(UvoImage* holder, UvoLoadProgress callback, void* data)
        : holder(holder), callback(callback), data(data) {}
    ~UvoAnimationReader() override;
    UvoAnimationReader(const UvoAnimationReader&) = delete;
    UvoAnimationReader& operator=(const UvoAnimationReader&) = delete;

    // Reads the header records and decodes the first frame. 0, or a message
    // text. The prefetch count and flags are taken for the interface's sake:
    // frames are decoded when asked for.
    AxoError Open(AxoFileObject* file, uint32_t prefetchCount, uint32_t flags);
    // The frames the file header counts.
    uint32_t GetAllFrameCount() const { return file_.fileHeader.frameCount; }
    // Negative when there is no current frame.
    int32_t GetCurrentFrameIndex() const { return index_; }
    UvoImageBuffer* GetCurrentFrameImage() const { return current_; }
    const OZAFile& GetFile() const { return file_; }
    // Decodes past `skip` frames and then the next one. 0.
    AxoError MoveToNextFrame(uint32_t skip);

    // The decoder of the frames (the reader deletes it).
    virtual OZAVEDecoder* CreateImageDecoder();

    UvoImage* holder;
    UvoLoadProgress callback;
    void* data;

private:
    bool DecodeNext();
    void Drop();

    OZAFile file_;
    OZAVEDecoder* decoder_ = nullptr;
    UvoImageBuffer* current_ = nullptr;
    int32_t index_ = -1;
    uint32_t palette_[OZAFile::kPaletteEntries] = {};
};
