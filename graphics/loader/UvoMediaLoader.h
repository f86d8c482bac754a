// Reads image and animation files of several kinds into the frames of an
// animation and writes the current image or all frames back out: BMP (read
// here), layered PSD documents, the engine's own OZA files, and whatever the
// system image codecs know.
//
// Every reader leaves its images with the picture's top row as row 0 and the
// rows bottom-up in memory (negative stride), as a DIB keeps them.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "graphics/image/UvoAnimation.h"

class AxoFileObject;
namespace plat {
struct AviFile;
}

class UvoMediaLoader : public UvoAnimation {
    AXO_DECLARE_CLASS(UvoMediaLoader, UvoAnimation)

public:
    // The format that only relabels 32-bit RGB frames as RGB with alpha.
    static constexpr uint32_t kRelabelAlpha = kUvoFormatAlpha;

    UvoMediaLoader() = default;
    ~UvoMediaLoader() override;

    AxoError LoadFile(const char* path, uint32_t format, uint32_t bitsPerPixel, int32_t limit,
                      uint32_t budget);
    AxoError LoadFromFileObject(AxoFileObject* file, uint32_t format, uint32_t bitsPerPixel);
    int32_t LoadBMP(AxoFileObject* file, uint32_t format, uint32_t bitsPerPixel);
    int32_t LoadAVI(const char* path, uint32_t format, uint32_t bitsPerPixel, int32_t limit,
                    uint32_t budget);
    AxoError LoadPSD(AxoFileObject* file, uint32_t format, uint32_t bitsPerPixel, int32_t mode,
                     uint32_t budget);
    int32_t LoadByGdiplus(const char* path, uint32_t format, uint32_t bitsPerPixel);
    int32_t LoadByGdiplusFromFile(AxoFileObject* file, uint32_t format, uint32_t bitsPerPixel);
    int32_t ConvertFrames(uint32_t format, uint32_t bitsPerPixel);

    // The current image as a packed DIB in one heap block (free it with
    // axoHeapFree on the global heap); `bits` receives the first row.
    void* GetDIB(uint8_t** bits);
    int32_t SaveBMP(AxoFileObject* file);
    int32_t SavePSD(AxoFileObject* file);
    int32_t SaveAVI(const char* path);
    int32_t SaveByGdiplus(AxoFileObject* file, const char16_t* mimeType);

    // For readers of memory (tests, fuzzing): LoadAVI over an opened file.
    int32_t ReadAviFrames(plat::AviFile* file, uint32_t format, uint32_t bitsPerPixel,
                          int32_t limit, uint32_t budget);

private:
    int32_t ReadCodecFrames(void* bitmap, uint32_t format, uint32_t bitsPerPixel);
};

// Reference-counted start-up and shut-down of the image I/O services; the
// system codecs' entries are looked up on the first reference.
void uvoStartupGdiplus();
void uvoShutdownGdiplus();
bool uvoIsGdiplusAvailable();
