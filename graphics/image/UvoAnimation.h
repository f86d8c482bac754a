// The animation holder: a list of owned images, a frame table from frames
// to images, a total time in milliseconds and a current frame, whose image
// the inherited holder shows. Reads OZA images and animations (frame
// tables, tags, a reference image added to every frame) and writes them
// back losslessly.
#pragma once

#include <cstdint>

#include "base/EPtrArray.h"
#include "base/EString.h"
#include "graphics/image/UvoImage.h"

class UvoAnimation : public UvoImage {
    AXO_DECLARE_CLASS(UvoAnimation, UvoImage)

public:
    // Frame tables longer than this are refused when loading.
    static constexpr uint32_t kMaxFrames = 1u << 20;

    UvoAnimation() = default;
    ~UvoAnimation() override;

    void Duplicate(const UvoImageBuffer* source, const UvoRect* rect) override;
    UvoImageBuffer* Create(uint32_t format, int32_t width, int32_t height, uint32_t bitsPerPixel,
                           uint32_t flags) override;
    UvoImageBuffer* Copy(const UvoImageBuffer* source, uint32_t flags) override;
    AxoError Load(AxoFileObject* file, UvoLoadProgress callback, void* data) override;
    void Release() override;

    // Appends an image the animation then owns; false when the list could
    // not grow.
    bool AddImage(UvoImageBuffer* image);
    // Shows the frame's image. 0, or 1 when it has none.
    int32_t SetCurrentFrame(uint32_t frame);
    // The frame's image index: 0 without frames, frames past the end wrap.
    uint32_t GetImageIndex(uint32_t frame) const;
    UvoImageBuffer* GetImage(uint32_t index) const;
    // Not clamped: a time past the total gives a frame past the end.
    uint32_t TimeToFrame(uint32_t milliseconds) const;
    uint32_t FrameToTime(uint32_t frame) const;

    uint32_t GetFrameCount() const { return frameTable.GetLength(); }
    uint32_t GetImageCount() const { return images.GetLength(); }

    // Writes all images, the frame table and the tags as an OZA file. With
    // encode parameters the frames are coded lossily.
    AxoError SaveAsOZA(AxoFileObject* file, uint32_t codeChoice, uint32_t flags,
                       const OZAVEEncodeParameters* parameters);

    uint32_t totalTime = 0;
    uint32_t currentFrame = 0;
    EPtrArray frameTable;  // image indexes
    ETypedPtrArray<UvoImageBuffer> images;
    int32_t hotSpotX = 0, hotSpotY = 0;
    int32_t resolution = 0;
    EWideString referenceFile;  // saved as a tag when not empty

private:
    bool StartWith(UvoImageBuffer* image);
    bool AppendFrame(uint32_t index);
    void AddReferenceImage(AxoFileObject* file, const WChar* name);
};

// True for a name that stays beside the file it is named from: not empty,
// no drive, no leading separator and no ".." part.
bool UvoIsPlainRelativeName(const WChar* name);
