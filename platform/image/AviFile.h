// AVI files in the shape of the system's AVI file services: our own RIFF
// reader and writer (AVI 1.0 with an index) for uncompressed DIB streams of
// 1 to 32 bits and RLE4/RLE8 streams. Frames come out as packed DIBs
// (information header, palette, rows bottom-up).
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

struct AviFile;
struct AviStream;
struct AviFrameGetter;

constexpr uint32_t kAviFourccVideo = 0x73646976;  // "vids"
constexpr uint32_t kAviOpenCreate = 0x1000;
constexpr uint32_t kAviKeyFrame = 0x10;
// AVIStreamGetFrameOpen's request for the best display format.
inline const void* const kAviBestDisplayFormat = reinterpret_cast<const void*>(1);

enum : int32_t {
    kAviOk = 0,
    kAviErrorFile = 1,      // cannot open, read or write
    kAviErrorFormat = 2,    // not an AVI this reader knows
    kAviErrorNoStream = 3,
    kAviErrorParameter = 4,
    kAviErrorMemory = 5,
};

struct AviRect {
    int32_t left, top, right, bottom;
};

struct AviFileInfo {
    uint32_t maxBytesPerSecond, flags, caps, streams, suggestedBufferSize, width, height, scale,
        rate, length, editCount;
    char fileType[64];
};

struct AviStreamInfo {
    uint32_t type, handler, flags, caps;
    uint16_t priority, language;
    uint32_t scale, rate, start, length, initialFrames, suggestedBufferSize, quality, sampleSize;
    AviRect frame;
    uint32_t editCount, formatChangeCount;
    char name[64];
};

void AVIFileInit();
void AVIFileExit();
// mode: 0 read, kAviOpenCreate to write a new file.
int32_t AVIFileOpenA(AviFile** file, const char* enginePath, uint32_t mode, void* handler);
// Reads an AVI held in memory (the bytes must outlive the file).
int32_t AviFileOpenMemory(AviFile** file, const uint8_t* data, size_t size);
// Writing files are written out by their last release.
uint32_t AVIFileRelease(AviFile* file);
int32_t AVIFileInfoA(AviFile* file, AviFileInfo* info, int32_t size);
// type 0: any.
int32_t AVIFileGetStream(AviFile* file, AviStream** stream, uint32_t type, int32_t index);
int32_t AVIFileCreateStreamA(AviFile* file, AviStream** stream, const AviStreamInfo* info);
int32_t AVIStreamInfoA(AviStream* stream, AviStreamInfo* info, int32_t size);
uint32_t AVIStreamRelease(AviStream* stream);
int32_t AVIStreamSetFormat(AviStream* stream, int32_t position, const void* format, int32_t size);
int32_t AVIStreamWrite(AviStream* stream, int32_t start, int32_t samples, const void* buffer,
                       int32_t size, uint32_t flags, int32_t* samplesWritten, int32_t* bytesWritten);
// Copies up to *size bytes of the stream format and sets *size to its
// length (a null buffer asks for the length alone).
int32_t AVIStreamReadFormat(AviStream* stream, int32_t position, void* buffer, int32_t* size);
int32_t AVIStreamLength(AviStream* stream);
// Milliseconds; a stream whose rate or scale is 0 has no time (0).
int32_t AVIStreamSampleToTime(AviStream* stream, int32_t sample);
// Null wanted format or the best display format; null when the stream
// cannot be decoded.
AviFrameGetter* AVIStreamGetFrameOpen(AviStream* stream, const void* wantedFormat);
// The frame as a packed DIB owned by the getter (valid until the next
// call), or null.
const void* AVIStreamGetFrame(AviFrameGetter* getter, int32_t position);
int32_t AVIStreamGetFrameClose(AviFrameGetter* getter);

}  // namespace plat
