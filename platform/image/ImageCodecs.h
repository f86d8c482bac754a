// The system image codecs: a flat interface of named entries in a module
// ("gdiplus.dll"), looked up at run time like other optional functions, over
// PNG (libpng), JPEG (libjpeg-turbo), TIFF (libtiff) and our own BMP forms
// and icon files. Bitmaps come from a path or a memory stream, or lie over
// the caller's rows; frames run along the time dimension; rows are locked in
// a chosen pixel format; encoders save to a stream.
//
// Tests remove the module or single entries to reach every missing-entry
// path of the callers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

struct ImageGuid {
    uint32_t data1;
    uint16_t data2, data3;
    uint8_t data4[8];
};
bool operator==(const ImageGuid& a, const ImageGuid& b);

// 6AEDBD6D-3FB5-418A-83A6-7F45229DC872
extern const ImageGuid kFrameDimensionTime;

enum : int32_t {
    kImageOk = 0,
    kImageGenericError = 1,
    kImageInvalidParameter = 2,
    kImageOutOfMemory = 3,
    kImageNotImplemented = 6,
    kImageFileNotFound = 10,
    kImageUnknownFormat = 13,
};

// Pixel formats and their flag bits.
enum : uint32_t {
    kPixelIndexed = 0x10000,
    kPixelAlpha = 0x40000,
    kPixelPremultiplied = 0x80000,
    kPixel1Indexed = 0x30101,
    kPixel4Indexed = 0x30402,
    kPixel8Indexed = 0x30803,
    kPixel16RGB555 = 0x21005,
    kPixel24RGB = 0x21808,
    kPixel32RGB = 0x22009,
    kPixel32ARGB = 0x26200A,
    kPixel32PARGB = 0xE200B,
};

// Palette flags.
enum : uint32_t { kPaletteHasAlpha = 1, kPaletteGrey = 2 };

struct ImagePalette {
    uint32_t flags;
    uint32_t count;
    uint32_t entries[1];  // 0xAARRGGBB, `count` of them
};

struct ImageRect {
    int32_t x, y, width, height;
};

struct ImageLockData {
    uint32_t width, height;
    int32_t stride;
    uint32_t pixelFormat;
    void* scan0;
    uintptr_t reserved;
};

enum : uint32_t { kLockRead = 1, kLockWrite = 2 };

struct ImageCodecInfo {
    ImageGuid clsid;
    ImageGuid formatId;
    const char16_t* codecName;
    const char16_t* dllName;
    const char16_t* formatDescription;
    const char16_t* filenameExtension;
    const char16_t* mimeType;
    uint32_t flags, version, signatureCount, signatureSize;
    const uint8_t* signaturePattern;
    const uint8_t* signatureMask;
};

struct ImageStartupInput {
    uint32_t version;
    void* debugCallback;
    int32_t suppressBackgroundThread;
    int32_t suppressExternalCodecs;
};

class ImageBitmap;
class MemoryStream;

// The typed entries, in the order callers look them up.
using GdiplusStartupFunction = int32_t (*)(uintptr_t* token, const ImageStartupInput* input, void* output);
using GdiplusShutdownFunction = void (*)(uintptr_t token);
using CreateBitmapFromStreamFunction = int32_t (*)(MemoryStream* stream, ImageBitmap** bitmap);
using CreateBitmapFromFileFunction = int32_t (*)(const char16_t* path, ImageBitmap** bitmap);
using CreateBitmapFromScan0Function = int32_t (*)(int32_t width, int32_t height, int32_t stride,
                                                  uint32_t format, uint8_t* scan0, ImageBitmap** bitmap);
using DisposeImageFunction = int32_t (*)(ImageBitmap* bitmap);
using GetImageFlagsFunction = int32_t (*)(ImageBitmap* bitmap, uint32_t* flags);
using ImageGetFrameCountFunction = int32_t (*)(ImageBitmap* bitmap, const ImageGuid* dimension, uint32_t* count);
using ImageSelectActiveFrameFunction = int32_t (*)(ImageBitmap* bitmap, const ImageGuid* dimension, uint32_t index);
using GetImagePixelFormatFunction = int32_t (*)(ImageBitmap* bitmap, uint32_t* format);
using GetImageThumbnailFunction = int32_t (*)(ImageBitmap* bitmap, uint32_t width, uint32_t height,
                                              ImageBitmap** thumbnail, void* callback, void* data);
using GetImagePaletteSizeFunction = int32_t (*)(ImageBitmap* bitmap, int32_t* size);
using GetImagePaletteFunction = int32_t (*)(ImageBitmap* bitmap, ImagePalette* palette, int32_t size);
using SetImagePaletteFunction = int32_t (*)(ImageBitmap* bitmap, const ImagePalette* palette);
using GetImageWidthFunction = int32_t (*)(ImageBitmap* bitmap, uint32_t* width);
using GetImageHeightFunction = int32_t (*)(ImageBitmap* bitmap, uint32_t* height);
using BitmapLockBitsFunction = int32_t (*)(ImageBitmap* bitmap, const ImageRect* rect, uint32_t mode,
                                           uint32_t format, ImageLockData* data);
using BitmapUnlockBitsFunction = int32_t (*)(ImageBitmap* bitmap, ImageLockData* data);
using SaveImageToFileFunction = int32_t (*)(ImageBitmap* bitmap, const char16_t* path,
                                            const ImageGuid* clsid, const void* parameters);
using SaveImageToStreamFunction = int32_t (*)(ImageBitmap* bitmap, MemoryStream* stream,
                                              const ImageGuid* clsid, const void* parameters);
using GetImageCodersSizeFunction = int32_t (*)(uint32_t* count, uint32_t* size);
using GetImageCodersFunction = int32_t (*)(uint32_t count, uint32_t size, ImageCodecInfo* codecs);

// The names of the module's entries, in the order above.
constexpr int kImageModuleEntryCount = 24;
extern const char* const kImageModuleEntryNames[kImageModuleEntryCount];

// The module of that name ("gdiplus.dll", ASCII case ignored), or null.
void* LoadImageModule(const char* name);
// The entry of that name, or null when the module lacks it.
void* GetImageModuleEntry(void* module, const char* name);
void FreeImageModule(void* module);

// For tests: makes the module absent, removes one entry (they come back with
// RestoreImageModule).
void SetImageModuleAbsent(bool absent);
void RemoveImageModuleEntry(const char* name);
void RestoreImageModule();

// The largest picture (width x height) the decoders make; by default what
// an engine image buffer of 32 bits holds. Fuzzing lowers it.
void SetMaxDecodedPixels(uint64_t pixels);

// COM start-up, counted per thread. CoInitialize answers 0 for the first
// call of a thread and 1 (already started) for later ones.
int32_t CoInitialize(void* reserved);
void CoUninitialize();
uint32_t GetComInitCount();

// Movable memory blocks of the memory streams (the clipboard keeps its own).
enum : uint32_t { kGlobalMoveable = 0x2, kGlobalZeroInit = 0x40 };
using StreamHandle = struct StreamBlock*;
StreamHandle StreamAlloc(uint32_t flags, size_t bytes);
void* StreamLock(StreamHandle block);
bool StreamUnlock(StreamHandle block);
size_t StreamSize(StreamHandle block);
StreamHandle StreamFree(StreamHandle block);  // null on success

// A stream over a movable block that grows as it is written.
class MemoryStream {
public:
    virtual ~MemoryStream() = default;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual uint32_t Read(void* buffer, uint32_t bytes) = 0;
    virtual uint32_t Write(const void* buffer, uint32_t bytes) = 0;
    // Origins 0 begin, 1 current, 2 end; answers the new position.
    virtual uint64_t Seek(int64_t offset, uint32_t origin) = 0;
    virtual uint64_t GetSize() = 0;
    virtual StreamHandle GetBlock() = 0;
};
// 0, or kImageOutOfMemory. Null block: a new one. With deleteOnRelease the
// block is freed with the stream.
int32_t CreateStreamOnHGlobal(StreamHandle block, bool deleteOnRelease, MemoryStream** stream);

}  // namespace plat
