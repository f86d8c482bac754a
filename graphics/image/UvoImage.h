// The image holder: one image buffer record and the way it is held.
//
// A record is borrowed (never deleted here), a duplicated view made by
// uvoCreateSubImage (deleted on release), or owned: created, copied or
// loaded here (deleted on release). Holders read OZA images with an
// optional progress callback and write the held record back losslessly.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "graphics/UvoImageBuffer.h"
#include "media/image/OZAVEEncoder.h"

class AxoFileObject;
class UvoImage;

// Called while decoding with the blocks done so far and the blocks in all;
// a nonzero result aborts the decode.
typedef int32_t (*UvoLoadProgress)(UvoImage* holder, void* data, uint32_t done, uint32_t total);

class UvoImage : public AxoObject {
    AXO_DECLARE_CLASS(UvoImage, AxoObject)

public:
    enum Mode : uint32_t { kBorrowed = 0, kDuplicated = 1, kOwned = 2 };

    UvoImage() = default;
    ~UvoImage() override;
    UvoImage(const UvoImage&) = delete;
    UvoImage& operator=(const UvoImage&) = delete;

    // Holds the record (may be null) without owning it.
    virtual void Attach(UvoImageBuffer* record);
    // Holds a view of a rectangle (null: all) of the source's own pixels.
    virtual void Duplicate(const UvoImageBuffer* source, const UvoRect* rect);
    virtual UvoImageBuffer* Create(uint32_t format, int32_t width, int32_t height,
                                   uint32_t bitsPerPixel, uint32_t flags);
    virtual UvoImageBuffer* Copy(const UvoImageBuffer* source, uint32_t flags);
    // Reads one OZA image; row 0 of the record is then the top of the
    // picture, and 24-bit images come as 32 bits.
    virtual AxoError Load(AxoFileObject* file, UvoLoadProgress callback, void* data);
    virtual void Release();

    // Writes the held record as an OZA image file. Code choice 0 gamma, 1
    // Huffman, other arithmetic code; flags bit 0: the rows are stored
    // top-down (negative height). The record has row 0 at the top.
    AxoError SaveAsOZA(AxoFileObject* file, uint32_t codeChoice, uint32_t flags,
                       const OZAVEEncodeParameters* parameters);

    UvoImageBuffer* record = nullptr;
    uint32_t mode = kBorrowed;

protected:
    // Drops the held record alone (what Attach and Duplicate start with).
    void ReleaseRecord();
};

// The load's message texts.
AxoError UvoImageErrorOpen();         // the file could not be opened
AxoError UvoImageErrorAllocate();     // no buffer to decode into
AxoError UvoImageErrorUnsupported();  // an image format not handled
AxoError UvoImageErrorDecode();       // decoding failed or was aborted

// The image information record a holder saves a record with.
struct OZAImageInfo;
void UvoMakeSaveInfo(OZAImageInfo& info, const UvoImageBuffer& record, uint32_t codeChoice,
                     uint32_t flags);
// Writes one image's palette and pixels (row 0 at the top).
class OZAAnimationWriter;
AxoError UvoWriteImage(OZAAnimationWriter& writer, UvoImageBuffer& record, uint32_t flags);
// The writer steps the holders' saves share: the file and its header up to
// the image information; the end of the header and the stream's start (with
// encode parameters when given); the end of the stream and of the file.
AxoError UvoBeginOZAFile(OZAAnimationWriter& writer, AxoFileObject* file, const OZAImageInfo& info,
                         uint32_t keyFrameInterval);
AxoError UvoBeginOZAStream(OZAAnimationWriter& writer, const OZAVEEncodeParameters* parameters);
AxoError UvoEndOZAFile(OZAAnimationWriter& writer, uint32_t totalTime);
// Sizes of an image information record the holders refuse (a width below 1
// or a height whose size cannot be taken).
bool UvoRefusedImageSize(const OZAImageInfo& info);
// Copies as many palette entries as both the file and the buffer hold.
void UvoCopyFilePalette(UvoImageBuffer& record, const uint32_t* palette, uint32_t count);
