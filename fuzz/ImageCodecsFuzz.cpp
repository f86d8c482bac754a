// Fuzz target: arbitrary bytes through the media loader's system-codec
// reader, which reaches PNG, JPEG, TIFF, GIF, BMP and icon decoding; a picture
// that loads is saved as PNG and read again.
#include <cstdint>

#include "base/file/EMemoryFile.h"
#include "graphics/loader/UvoMediaLoader.h"
#include "platform/image/ImageCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Small inputs keep the pictures small: the decoders allocate what the
    // headers name, up to what an image buffer accepts.
    if (size > (1u << 12)) return 0;
    // Pictures stay small enough to decode many a second.
    plat::SetMaxDecodedPixels(1u << 16);
    EMemoryFile file;
    if (file.Attach(static_cast<const void*>(data), static_cast<uint32_t>(size))) return 0;
    UvoMediaLoader loader;
    const uint32_t format = size && (data[size - 1] & 1) ? uint32_t{kUvoFormatRGBA} : 0u;
    if (loader.LoadByGdiplusFromFile(&file, format, 0) == 0 && loader.record &&
        int64_t{loader.record->width} * loader.record->height <= (1 << 16)) {
        EMemoryFile out;
        if (out.Create(1024) == 0 && loader.SaveByGdiplus(&out, u"image/png") == 0) {
            out.Seek(0, kAxoSeekBegin);
            UvoMediaLoader again;
            again.LoadByGdiplusFromFile(&out, 0, 0);
        }
    }
    return 0;
}
