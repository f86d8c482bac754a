// Fuzz target: PSD documents opened, every layer and the merged image read,
// then loaded by the media loader as the merged image, composited, and as
// two canvases.
#include <algorithm>
#include <cstdint>

#include "base/file/EMemoryFile.h"
#include "graphics/image/UvoImage.h"
#include "graphics/loader/PSDFile.h"
#include "graphics/loader/UvoMediaLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader allocates no more than the data can fill (128 pixels a
    // byte); small inputs keep that small.
    if (size > (1u << 14)) return 0;
    if (size >= 26) {
        const uint64_t height = uint32_t{data[14]} << 24 | data[15] << 16 | data[16] << 8 | data[17];
        const uint64_t width = uint32_t{data[18]} << 24 | data[19] << 16 | data[20] << 8 | data[21];
        if (std::max<uint64_t>(width, 1) * std::max<uint64_t>(height, 1) > (1u << 16)) return 0;
    }
    {
        EMemoryFile file;
        if (file.Attach(static_cast<const void*>(data), static_cast<uint32_t>(size))) return 0;
        PSD::File psd;
        if (psd.Open(&file) == 0) {
            PSDLayerInfo info;
            for (uint32_t i = 0; i < psd.GetLayerCount() && i < 64; ++i) {
                psd.GetLayerInfo(&info, i);
                UvoImage holder;
                psd.ReadLayerImage(&holder, static_cast<int32_t>(i));
            }
            UvoImage merged;
            psd.ReadLayerImage(&merged, -1);
        }
    }
    for (int32_t mode : {-1, 0, 2}) {
        EMemoryFile file;
        if (file.Attach(static_cast<const void*>(data), static_cast<uint32_t>(size))) return 0;
        UvoMediaLoader loader;
        if (loader.LoadPSD(&file, 0, 0, mode, 0) == 0 && mode == 2) {
            EMemoryFile out;
            if (out.Create(1024) == 0) loader.SavePSD(&out);
        }
    }
    return 0;
}
