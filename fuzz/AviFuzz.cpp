// Fuzz target: AVI files read from memory: the file and stream information,
// every frame of every video stream, and the media loader over the file.
#include <cstdint>
#include <cstdlib>

#include "graphics/loader/UvoMediaLoader.h"
#include "platform/image/AviFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    plat::AviFile* file = nullptr;
    if (plat::AviFileOpenMemory(&file, data, size) != 0) return 0;
    plat::AviFileInfo info;
    plat::AVIFileInfoA(file, &info, sizeof info);
    for (uint32_t i = 0; i < info.streams; ++i) {
        plat::AviStream* stream = nullptr;
        if (plat::AVIFileGetStream(file, &stream, 0, int32_t(i))) continue;
        plat::AviStreamInfo si;
        plat::AVIStreamInfoA(stream, &si, sizeof si);
        const int32_t length = plat::AVIStreamLength(stream);
        plat::AVIStreamSampleToTime(stream, length);
        // Only pictures of a sane size: a frame is allocated whole.
        uint8_t format[16] = {};
        int32_t formatSize = sizeof format;
        plat::AVIStreamReadFormat(stream, 0, format, &formatSize);
        const int64_t width = int32_t(format[4] | format[5] << 8 | format[6] << 16 | uint32_t{format[7]} << 24);
        const int64_t height = int32_t(format[8] | format[9] << 8 | format[10] << 16 | uint32_t{format[11]} << 24);
        if (width * height > (1 << 20)) {
            plat::AVIStreamRelease(stream);
            plat::AVIFileRelease(file);
            return 0;
        }
        if (plat::AviFrameGetter* getter = plat::AVIStreamGetFrameOpen(stream, nullptr)) {
            for (int32_t f = 0; f < length && f < 64; ++f) plat::AVIStreamGetFrame(getter, f);
            plat::AVIStreamGetFrame(getter, 0);
            plat::AVIStreamGetFrameClose(getter);
        }
        plat::AVIStreamRelease(stream);
    }
    UvoMediaLoader loader;
    loader.ReadAviFrames(file, 0, 0, 16, 1u << 22);
    plat::AVIFileRelease(file);
    return 0;
}
