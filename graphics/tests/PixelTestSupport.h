// Fixtures shared by the shape, conversion and pixel-operation tests.
#pragma once

#include <cstdint>

#include "base/ZykLibrary.h"
#include "graphics/UvoImageBuffer.h"
#include "graphics/kernels/DrawKernels.h"

namespace pixeltest {

// Runs with the given processor types disabled, then enables them all.
struct Setting {
    explicit Setting(uint32_t disable) {
        zykEnableProcessorType(0);
        if (disable) zykDisableProcessorType(disable);
    }
    ~Setting() { zykEnableProcessorType(0); }
};

// Runs with the fast paths capped at an instruction-set level.
struct Cap {
    uint32_t previous;
    explicit Cap(uint32_t cap) : previous(uvoSetSimdCap(cap)) {}
    ~Cap() { uvoSetSimdCap(previous); }
};

struct Image {
    UvoImageBuffer* p;
    Image(uint32_t format, int32_t w, int32_t h, uint32_t bpp)
        : p(uvoCreateImageBuffer(format, w, h, bpp, 0)) {}
    ~Image() { uvoDeleteImage(p); }
    Image(const Image&) = delete;
    UvoImageBuffer* operator->() const { return p; }
};

}  // namespace pixeltest
