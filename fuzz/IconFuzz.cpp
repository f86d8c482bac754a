// Fuzz target: icon and cursor files read by the system codecs' icon reader,
// and the same bytes as one icon image (a DIB with its mask).
#include <cstdint>
#include <vector>

#include "platform/image/ImageCodecs.h"
#include "platform/image/ImageCodecsInternal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    // Pictures stay small enough to decode many a second.
    plat::SetMaxDecodedPixels(1u << 16);
    std::vector<plat::image::Frame> frames;
    plat::image::DecodeIcon(data, size, frames);
    plat::image::DecodeIconDib(data, size, frames);
    return 0;
}
