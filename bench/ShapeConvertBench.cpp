// The shape fills and the 24-to-32-bit conversion against pixman doing the
// same work on the same pixels.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include "graphics/UvoDrawContext.h"

namespace {

constexpr int kSize = 256;

struct Target {
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGBA, kSize, kSize, 32, 0);
    UvoDrawContext* context = uvoCreateDrawContext();
    pixman_image_t* pix = pixman_image_create_bits(
        PIXMAN_a8r8g8b8, kSize, kSize, reinterpret_cast<uint32_t*>(image->pixels), image->stride);
    Target() {
        uvoFillImage(image, 0xFF405060);
        context->ops.SetDestination(context, image, nullptr, nullptr);
    }
    ~Target() {
        pixman_image_unref(pix);
        context->ops.Release(context);
        uvoDeleteImage(image);
    }
};

// One destination for both sides of the solid fill, kept to the end of the
// run (the image heap may be gone by the time statics are destroyed).
Target& SharedTarget() {
    static Target* target = new Target;
    return *target;
}

// The back-colour fill of a recomposed area. Both sides fill the same
// pixels, warmed by a fill before the timing starts, so that neither gains
// by where its buffer happens to lie.
template <bool kEngine>
void SolidFill(benchmark::State& state) {
    Target& t = SharedTarget();
    const UvoRect all{0, 0, kSize - 1, kSize - 1};
    uvoFillImage(t.image, 0xFF405060);
    for (auto _ : state) {
        if (kEngine) {
            t.context->ops.FillRectangle(t.context, &all, 0xFF204060, 0, 0);
            t.context->ops.FillShape(t.context);
        } else {
            pixman_fill(reinterpret_cast<uint32_t*>(t.image->pixels), t.image->stride / 4, 32, 0, 0,
                        kSize, kSize, 0xFF204060);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

// A premultiplied half-covered colour over the destination.
template <bool kEngine>
void BlendFill(benchmark::State& state) {
    Target t;
    const UvoRect all{0, 0, kSize - 1, kSize - 1};
    pixman_color_t colour{0x2020, 0x2020, 0x2020, 0x8080};
    pixman_image_t* solid = pixman_image_create_solid_fill(&colour);
    for (auto _ : state) {
        if (kEngine) {
            t.context->ops.FillRectangle(t.context, &all, 0x80202020, 0, kUvoFillBlend);
            t.context->ops.FillShape(t.context);
        } else {
            pixman_image_composite32(PIXMAN_OP_OVER, solid, nullptr, t.pix, 0, 0, 0, 0, 0, 0, kSize,
                                     kSize);
        }
        benchmark::ClobberMemory();
    }
    pixman_image_unref(solid);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

template <bool kEngine>
void Convert24To32(benchmark::State& state) {
    Target t;
    UvoImageBuffer* source = uvoCreateImageBuffer(kUvoFormatRGB, kSize, kSize, 24, 0);
    for (int32_t y = 0; y < kSize; y++)
        for (int32_t x = 0; x < kSize; x++)
            uvoSetPixel(source, x, y, static_cast<uint32_t>(x * 7919 + y * 104729));
    pixman_image_t* pixSource = pixman_image_create_bits(
        PIXMAN_r8g8b8, kSize, kSize, reinterpret_cast<uint32_t*>(source->pixels), source->stride);
    for (auto _ : state) {
        if (kEngine) {
            uvoConvertImageFormat(t.image, source, 0);
        } else {
            pixman_image_composite32(PIXMAN_OP_SRC, pixSource, nullptr, t.pix, 0, 0, 0, 0, 0, 0,
                                     kSize, kSize);
        }
        benchmark::ClobberMemory();
    }
    pixman_image_unref(pixSource);
    uvoDeleteImage(source);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

}  // namespace

BENCHMARK(SolidFill<true>)->Name("shape-solid-fill/engine");
BENCHMARK(SolidFill<false>)->Name("shape-solid-fill/reference");
BENCHMARK(BlendFill<true>)->Name("shape-blend-fill/engine");
BENCHMARK(BlendFill<false>)->Name("shape-blend-fill/reference");
BENCHMARK(Convert24To32<true>)->Name("convert-24-to-32/engine");
BENCHMARK(Convert24To32<false>)->Name("convert-24-to-32/reference");
