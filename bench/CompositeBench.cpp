// The draw context's main compositing paths against pixman doing the same
// work on the same premultiplied pixels. Speed only: the two round
// differently.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>

#include "graphics/UvoDrawContext.h"

namespace {

// Side of every source image in pixels. Destinations share it except in Scale, which sets its own.
constexpr int kSize = 256;

// Sprite-like premultiplied pixels: clear surroundings, an opaque body and
// soft edges between.
void SpritePixels(UvoImageBuffer* image, bool alpha) {
    // A fixed seed gives both sides of a pair, each of which builds its own image, identical
    // pixels.
    std::mt19937 rng(22);
    const double c = (kSize - 1) / 2.0;
    for (int32_t y = 0; y < image->height; y++)
        for (int32_t x = 0; x < image->width; x++) {
            // Distance from the centre, scaled so that 1 is the middle of an edge; corners reach
            // about 1.41 and are clear.
            const double r = std::hypot(x - c, y - c) / c;
            // Alpha falls in a straight line from 255 at r = 0.6 to 0 at r = 0.9; halfway, at
            // 0.75, it is about 127.
            uint32_t a = r < 0.6 ? 255 : r > 0.9 ? 0 : static_cast<uint32_t>(255 * (0.9 - r) / 0.3);
            if (!alpha) a = 255;
            const uint32_t colour = rng();
            uint32_t p = a << 24;
            // Scales each colour byte by alpha, so none exceeds it, as premultiplied pixels
            // require: 200 at alpha 127 becomes 99.
            for (int k = 0; k < 3; k++) p |= ((((colour >> (8 * k)) & 0xFF) * a) / 255) << (8 * k);
            uvoSetPixel(image, x, y, p);
        }
}

// One scene seen by both libraries: the pixman images wrap the pixel memory of the engine's
// buffers and do not copy it. The struct owns all five handles and frees them in its destructor,
// so it must not be copied.
struct Pair {
    UvoImageBuffer* source;
    UvoImageBuffer* destination;
    pixman_image_t* pixSource;
    pixman_image_t* pixDestination;
    UvoDrawContext* context;

    Pair(bool sourceAlpha, int32_t destinationSize = kSize) {
        source = uvoCreateImageBuffer(sourceAlpha ? kUvoFormatRGBA : kUvoFormatRGB, kSize, kSize, 32, 0);
        destination = uvoCreateImageBuffer(kUvoFormatRGBA, destinationSize, destinationSize, 32, 0);
        SpritePixels(source, sourceAlpha);
        uvoFillImage(destination, 0xFF405060);
        // For a source without alpha the x8 format makes pixman ignore the top byte and treat
        // every pixel as opaque.
        pixSource = pixman_image_create_bits(sourceAlpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, kSize, kSize,
                                             reinterpret_cast<uint32_t*>(source->pixels), source->stride);
        pixDestination = pixman_image_create_bits(PIXMAN_a8r8g8b8, destinationSize, destinationSize,
                                                  reinterpret_cast<uint32_t*>(destination->pixels),
                                                  destination->stride);
        context = uvoCreateDrawContext();
        context->ops.SetDestination(context, destination, nullptr, nullptr);
    }
    // The buffers go last, since the context draws into one of them and the pixman images point
    // into both.
    ~Pair() {
        context->ops.Release(context);
        pixman_image_unref(pixSource);
        pixman_image_unref(pixDestination);
        uvoDeleteImage(source);
        uvoDeleteImage(destination);
    }
    // Members of p not set here are zero. Preparing must come first, as Draw receives nothing but
    // the context, and p stays alive until Draw has returned. Both calls are timed, as pixman's
    // own setup is inside its composite call.
    void Draw(uint32_t flags, int32_t transparency = 0, const float* matrix = nullptr) {
        UvoDrawImageParam p{};
        p.flags = flags;
        p.source = source;
        p.transparency = transparency;
        p.matrix = matrix;
        context->ops.PrepareDrawImage(context, &p);
        context->ops.Draw(context);
    }
};

// Items are destination pixels, so the reported rate is pixels per second and runs of different
// sizes can be compared.
void Finish(benchmark::State& state, int64_t pixels) {
    state.SetItemsProcessed(state.iterations() * pixels);
}

// One draw of the whole sprite against one pixman composite, with an
// optional constant mask of the given alpha (0: none).
template <bool kEngine>
void Composite(benchmark::State& state, bool sourceAlpha, uint32_t flags, int32_t transparency,
               pixman_op_t op, uint16_t maskAlpha) {
    Pair pair(sourceAlpha);
    // pixman colours have 16 bits per channel: 0x8080 is 128 of 255 widened by 257. All four
    // channels are equal, so the mask fades colour and alpha alike.
    pixman_color_t grey{maskAlpha, maskAlpha, maskAlpha, maskAlpha};
    pixman_image_t* mask = maskAlpha ? pixman_image_create_solid_fill(&grey) : nullptr;
    for (auto _ : state) {
        if (kEngine) {
            pair.Draw(flags, transparency);
        } else {
            pixman_image_composite32(op, pair.pixSource, mask, pair.pixDestination, 0, 0, 0, 0, 0, 0, kSize,
                                     kSize);
        }
        // Makes the compiler assume that the pixels are read, so the writes cannot be dropped.
        benchmark::ClobberMemory();
    }
    if (mask) pixman_image_unref(mask);
    Finish(state, kSize * kSize);
}

// Takes the full argument list so that both halves of a pair can be registered with the same
// values; op and maskAlpha have no effect on the engine's drawing.
void CompositeEngine(benchmark::State& state, bool sourceAlpha, uint32_t flags, int32_t transparency,
                     pixman_op_t op, uint16_t maskAlpha) {
    Composite<true>(state, sourceAlpha, flags, transparency, op, maskAlpha);
}
// Here flags and transparency go unused, so op and maskAlpha must be chosen to match them.
void CompositeReference(benchmark::State& state, bool sourceAlpha, uint32_t flags, int32_t transparency,
                        pixman_op_t op, uint16_t maskAlpha) {
    Composite<false>(state, sourceAlpha, flags, transparency, op, maskAlpha);
}

template <bool kEngine>
void Fill(benchmark::State& state) {
    Pair pair(true);
    UvoImageBuffer* d = pair.destination;
    for (auto _ : state) {
        if (kEngine) {
            uvoFillImage(d, 0xFF204060);
        } else {
            // pixman_fill counts its stride in 32-bit words and not in bytes, hence the division
            // by 4.
            pixman_fill(reinterpret_cast<uint32_t*>(d->pixels), d->stride / 4, 32, 0, 0, kSize, kSize, 0xFF204060);
        }
        benchmark::ClobberMemory();
    }
    Finish(state, kSize * kSize);
}

template <bool kEngine>
void Scale(benchmark::State& state) {
    // The argument is in tenths: 15 gives 1.5 and a side of 384, 7 gives 0.7 and 179.2, cut to
    // 179.
    const float s = static_cast<float>(state.range(0)) / 10.0f;
    const int32_t out = static_cast<int32_t>(kSize * s);
    Pair pair(true, out);
    const float matrix[4] = {s, 0, 0, s};
    pixman_transform_t inverse;
    // A pixman transform leads from destination to source, so it holds 1 / s where the engine's
    // matrix holds s.
    pixman_transform_init_scale(&inverse, pixman_double_to_fixed(1.0 / s), pixman_double_to_fixed(1.0 / s));
    pixman_image_set_transform(pair.pixSource, &inverse);
    pixman_image_set_filter(pair.pixSource, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    // Samples past the border repeat the edge pixels; by default pixman would blend in transparent
    // ones.
    pixman_image_set_repeat(pair.pixSource, PIXMAN_REPEAT_PAD);
    for (auto _ : state) {
        if (kEngine) {
            pair.Draw(kUvoDrawAlpha | kUvoDrawSmooth, 0, matrix);
        } else {
            pixman_image_composite32(PIXMAN_OP_OVER, pair.pixSource, nullptr, pair.pixDestination, 0, 0, 0, 0, 0,
                                     0, out, out);
        }
        benchmark::ClobberMemory();
    }
    Finish(state, int64_t{out} * out);
}

}  // namespace

// Over: the direct row loop. Faded: transparency 128 against a constant
// mask. Source: an opaque image without alpha copied with alpha forced, as
// pixman's SRC from x8r8g8b8 does. Add: combine operation 0.
BENCHMARK_CAPTURE(CompositeEngine, over, true, kUvoDrawAlpha, 0, PIXMAN_OP_OVER, 0)->Name("composite-over/engine");
// The two names may differ only in "/engine" and "/reference": the reporter cuts that part out and
// pairs what remains.
BENCHMARK_CAPTURE(CompositeReference, over, true, kUvoDrawAlpha, 0, PIXMAN_OP_OVER, 0)
    ->Name("composite-over/reference");
BENCHMARK_CAPTURE(CompositeEngine, faded, true, kUvoDrawAlpha, 128, PIXMAN_OP_OVER, 0x8080)
    ->Name("composite-over-faded/engine");
BENCHMARK_CAPTURE(CompositeReference, faded, true, kUvoDrawAlpha, 128, PIXMAN_OP_OVER, 0x8080)
    ->Name("composite-over-faded/reference");
BENCHMARK_CAPTURE(CompositeEngine, src, false, 0, 0, PIXMAN_OP_SRC, 0)->Name("composite-src/engine");
BENCHMARK_CAPTURE(CompositeReference, src, false, 0, 0, PIXMAN_OP_SRC, 0)->Name("composite-src/reference");
BENCHMARK_CAPTURE(CompositeEngine, add, true, 0x80000000u, 0, PIXMAN_OP_ADD, 0)->Name("composite-add/engine");
BENCHMARK_CAPTURE(CompositeReference, add, true, 0x80000000u, 0, PIXMAN_OP_ADD, 0)
    ->Name("composite-add/reference");
BENCHMARK(Fill<true>)->Name("composite-fill/engine");
BENCHMARK(Fill<false>)->Name("composite-fill/reference");
// The argument is added to the name, so "composite-bilinear/engine/15" is paired under
// "composite-bilinear/15". Both sides need the same arguments, or a ratio is left out.
BENCHMARK(Scale<true>)->Name("composite-bilinear/engine")->Arg(15)->Arg(7);
BENCHMARK(Scale<false>)->Name("composite-bilinear/reference")->Arg(15)->Arg(7);
