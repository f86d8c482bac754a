// Fuzz target: BMP files read by the media loader from a memory file, then
// written back and read again.
#include <cstdint>
#include <cstdlib>

#include "base/file/EMemoryFile.h"
#include "graphics/loader/UvoMediaLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    // Only pictures of a sane size: the reader allocates what the header
    // asks for, up to what an image buffer accepts.
    if (size >= 26) {
        const int64_t width = static_cast<int32_t>(data[18] | data[19] << 8 | data[20] << 16 |
                                                   uint32_t{data[21]} << 24);
        const int64_t height = static_cast<int32_t>(data[22] | data[23] << 8 | data[24] << 16 |
                                                    uint32_t{data[25]} << 24);
        if (std::llabs(width) * std::llabs(height) > (1 << 20)) return 0;
    }
    EMemoryFile file;
    if (file.Attach(static_cast<const void*>(data), static_cast<uint32_t>(size))) return 0;
    UvoMediaLoader loader;
    const uint32_t format = size ? (data[size - 1] & 1 ? UvoMediaLoader::kRelabelAlpha : 0) : 0;
    if (loader.LoadBMP(&file, format, 0) == 0) {
        EMemoryFile out;
        if (out.Create(1024) == 0 && loader.SaveBMP(&out) == 0) {
            out.Seek(0, kAxoSeekBegin);
            UvoMediaLoader again;
            again.LoadBMP(&out, 0, 0);
        }
    }
    return 0;
}
