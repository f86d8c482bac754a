// Fuzz target: OZA animations read frame by frame.
//
// The input is an animation opened without a read-ahead thread, by a reader
// that takes sound output so that sound records are decoded too. The last
// bytes of the input choose a bounded number of steps, skips, seeks, plays
// and rewinds. Only pictures of a sane size are opened: the reader allocates
// the frame buffers that the file's header asks for.
#include <cstdint>
#include <cstring>

#include "base/file/EMemoryFile.h"
#include "media/container/OZAFile.h"
#include "media/image/OZAAnimation.h"

namespace {

class SoundTakingReader : public OZAAnimation {
public:
    bool OpenSoundOutput(uint32_t, uint32_t, uint32_t) override { return true; }
    void OutputSoundBuffer(void* buffer, uint32_t bytes) override {
        if (bytes) sum += static_cast<uint8_t*>(buffer)[bytes - 1];
        FreeSoundBuffer(buffer);
    }
    uint32_t sum = 0;
};

bool SaneSize(const uint8_t* data, size_t size) {
    EMemoryFile file;
    if (file.Attach(static_cast<const void*>(data), static_cast<uint32_t>(size))) return false;
    OZAFile oza;
    if (oza.Open(&file, OZAFile::kOpenHeader) != 0) return true;  // refused by the open too
    const OZAImageInfo& info = oza.imageInfo;
    const int64_t height = info.height < 0 ? -static_cast<int64_t>(info.height) : info.height;
    return info.width <= 1024 && height <= 1024 && int64_t{info.width} * height <= (1 << 18);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20) || !SaneSize(data, size)) return 0;
    // The operations: up to 16 bytes from the end.
    const size_t ops = size < 16 ? size : 16;
    const uint8_t* op = data + size - ops;
    EMemoryFile file;
    if (file.Attach(static_cast<const void*>(data), static_cast<uint32_t>(size))) return 0;
    SoundTakingReader reader;
    const int32_t prefetch = ops ? -static_cast<int32_t>(op[0] % 8) : 0;
    if (reader.Open(&file, prefetch, ops > 1 ? op[1] & 1 : 0) != 0) return 0;
    const uint32_t count = reader.GetAllFrameCount();
    for (size_t i = 2; i < ops; i++) {
        const uint8_t v = op[i];
        switch (v % 6) {
            case 0: reader.MoveToNextFrame(0); break;
            case 1: reader.MoveToNextFrame(v / 6 % 5); break;
            case 2:
                // Widened: a file may state up to 2^32 - 1 frames.
                reader.SeekToFrame(
                    static_cast<uint32_t>(count ? v / 6 % (uint64_t{count} + 2) : v / 6));
                break;
            case 3: reader.Play(); break;
            case 4: reader.Stop(); break;
            case 5: reader.RequestFrames(); break;
        }
        reader.CountFramesToSkip(v * 10u);
        if (UvoImageBuffer* image = reader.GetCurrentFrameImage())
            if (image->pixels && image->height > 0) reader.sum += image->Row(0)[0];
    }
    return reader.sum == 0xFFFFFFFFu;
}
