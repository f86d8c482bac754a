// One frame of a sprite tree recomposed by the sprite server against pixman
// doing the same work: a back-colour fill, then each sprite's image over it.
// 512 x 512 premultiplied buffer, 64 x 64 images at whole-pixel positions.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <memory>
#include <vector>

#include "sprite/EImageSprite.h"
#include "sprite/ESpriteServer.h"

namespace {

constexpr int32_t kFrame = 512;
constexpr int32_t kImage = 64;
// Scene::Reference spells out the same colour in 16-bit channels; change both together.
constexpr uint32_t kBack = 0xFF204060;

// Draws a disc with a soft rim. r is the distance from the centre, 1 at the middle of an edge:
// alpha is 255 below 0.6, 0 beyond 0.9 and linear between, so r = 0.75 gives about 127. With
// opaque set, the whole square gets alpha 255.
void ImagePixels(UvoImageBuffer* image, bool opaque, uint32_t seed) {
    const double c = (kImage - 1) / 2.0;
    for (int32_t y = 0; y < kImage; y++)
        for (int32_t x = 0; x < kImage; x++) {
            const double r = std::hypot(x - c, y - c) / c;
            uint32_t a = r < 0.6 ? 255 : r > 0.9 ? 0 : static_cast<uint32_t>(255 * (0.9 - r) / 0.3);
            if (opaque) a = 255;
            const uint32_t colour = (seed * 2654435761u) ^ (static_cast<uint32_t>(x * 31 + y) * 40503u);
            uint32_t p = a << 24;
            // Premultiplies each channel, so none exceeds alpha: 200 at alpha 127 becomes 99, and
            // alpha 0 gives a pixel of 0.
            for (int k = 0; k < 3; k++) p |= ((((colour >> (8 * k)) & 0xFF) * a) / 255) << (8 * k);
            uvoSetPixel(image, x, y, p);
        }
}

// Both contenders work on the same memory: the pixman images wrap the pixel buffers of the sprites
// and of root without copying or owning them. Those buffers must outlive the pixman images.
struct Scene {
    ESpriteServer root;
    std::vector<std::unique_ptr<EImageSprite>> sprites;
    std::vector<UvoPoint> at;
    pixman_image_t* pixFrame = nullptr;
    std::vector<pixman_image_t*> pixImages;

    Scene(int n, bool opaque) {
        root.Create(kUvoFormatRGBA, kFrame, kFrame, 32, 0);
        root.SetBackColor(kBack, true);
        for (int i = 0; i < n; i++) {
            auto s = std::make_unique<EImageSprite>();
            s->Create(kUvoFormatRGBA, kImage, kImage, 32, 0);
            ImagePixels(s->record, opaque, static_cast<uint32_t>(i + 1));
            // The remainder is at most 447, so each 64-pixel image lies wholly inside the frame.
            // Sprite 10 lands at (82, 74).
            const UvoPoint p{(i * 53) % (kFrame - kImage), (i * 97) % (kFrame - kImage)};
            s->MovePosition(p.x, p.y);
            s->SetVisible(true);
            root.AddSprite(i, s.get());
            at.push_back(p);
            pixImages.push_back(pixman_image_create_bits(
                PIXMAN_a8r8g8b8, kImage, kImage, reinterpret_cast<uint32_t*>(s->record->pixels),
                s->record->stride));
            sprites.push_back(std::move(s));
        }
        pixFrame = pixman_image_create_bits(PIXMAN_a8r8g8b8, kFrame, kFrame,
                                            reinterpret_cast<uint32_t*>(root.record->pixels),
                                            root.record->stride);
        // Paints the whole frame once before timing starts, so partial updates and idle ticks
        // begin with a complete picture.
        root.UpdateRect(nullptr);
        root.UpdateBuffer();
    }
    // The pixman images go first, while the buffers they wrap still exist. Members die in reverse
    // order, sprites before root, so root has to let go of them here.
    ~Scene() {
        for (pixman_image_t* p : pixImages) pixman_image_unref(p);
        pixman_image_unref(pixFrame);
        root.DetachAllSprite();
    }
    // pixman: SRC fill of the area, then OVER per image, back to front.
    void Reference(const UvoRect& area) {
        // UvoRect includes its last pixel and a pixman box does not, hence the + 1: 100 to 163
        // becomes 100 to 164, 64 pixels wide.
        pixman_box32_t box{area.x0, area.y0, area.x1 + 1, area.y1 + 1};
        pixman_region32_t clip;
        pixman_region32_init_rects(&clip, &box, 1);
        // The clip confines sprites that reach beyond the area. pixman keeps its own copy, so the
        // local region can be released below.
        pixman_image_set_clip_region32(pixFrame, &clip);
        // Each 8-bit channel of kBack is doubled into 16 bits: 0x20 becomes 0x2020.
        pixman_color_t back{0x2020, 0x4040, 0x6060, 0xFFFF};
        pixman_image_t* fill = pixman_image_create_solid_fill(&back);
        pixman_image_composite32(PIXMAN_OP_SRC, fill, nullptr, pixFrame, 0, 0, 0, 0, area.x0, area.y0,
                                 area.x1 - area.x0 + 1, area.y1 - area.y0 + 1);
        pixman_image_unref(fill);
        // Counts from the last index down to 0 without wrapping the unsigned i, and does nothing
        // for an empty list. Sprite 0 is painted last and ends up on top, so this order must agree
        // with the server's stacking.
        for (size_t i = pixImages.size(); i-- > 0;)
            pixman_image_composite32(PIXMAN_OP_OVER, pixImages[i], nullptr, pixFrame, 0, 0, 0, 0, at[i].x,
                                     at[i].y, kImage, kImage);
        pixman_image_set_clip_region32(pixFrame, nullptr);
        pixman_region32_fini(&clip);
    }
};

// kEngine picks the contender. The scene is built before the loop, so neither image generation nor
// the first paint is timed.
template <bool kEngine>
void Frame(benchmark::State& state, bool opaque, bool dirtyOnly) {
    Scene scene(static_cast<int>(state.range(0)), opaque);
    const UvoRect whole{0, 0, kFrame - 1, kFrame - 1};
    const UvoRect dirty{100, 100, 100 + kImage - 1, 100 + kImage - 1};
    const UvoRect area = dirtyOnly ? dirty : whole;
    for (auto _ : state) {
        if (kEngine) {
            // A fresh copy each time, because UpdateRect gets a pointer to it and area must stay
            // the same for all iterations.
            UvoRect r = area;
            scene.root.UpdateRect(dirtyOnly ? &r : nullptr);
            scene.root.UpdateBuffer();
        } else {
            scene.Reference(area);
        }
        benchmark::ClobberMemory();
    }
    // Items are pixels of the recomposed area: 262144 for the whole frame, 4096 for the dirty
    // square.
    state.SetItemsProcessed(state.iterations() * (area.x1 - area.x0 + 1) * (area.y1 - area.y0 + 1));
}

void FrameEngine(benchmark::State& s, bool opaque, bool dirty) { Frame<true>(s, opaque, dirty); }
void FrameReference(benchmark::State& s, bool opaque, bool dirty) { Frame<false>(s, opaque, dirty); }

// A tick with nothing to redraw: the time step through the tree and an
// empty recomposition.
void IdleTick(benchmark::State& state) {
    // The constructor has already recomposed the full frame, and nothing in the loop moves a
    // sprite or marks a rectangle.
    Scene scene(64, false);
    for (auto _ : state) {
        scene.root.ProcessTime(16);
        scene.root.UpdateBuffer();
        benchmark::ClobberMemory();
    }
}

}  // namespace

// The two captured flags are opaque, then dirty; Arg is the number of sprites.
BENCHMARK_CAPTURE(FrameEngine, alpha, false, false)->Name("sprite-frame/engine")->Arg(1)->Arg(16)->Arg(64);
BENCHMARK_CAPTURE(FrameReference, alpha, false, false)->Name("sprite-frame/reference")->Arg(1)->Arg(16)->Arg(64);
BENCHMARK_CAPTURE(FrameEngine, dirty, false, true)->Name("sprite-frame-dirty64/engine")->Arg(64);
BENCHMARK_CAPTURE(FrameReference, dirty, false, true)->Name("sprite-frame-dirty64/reference")->Arg(64);
BENCHMARK_CAPTURE(FrameEngine, opaque, true, false)->Name("sprite-frame-opaque/engine")->Arg(64);
BENCHMARK_CAPTURE(FrameReference, opaque, true, false)->Name("sprite-frame-opaque/reference")->Arg(64);
BENCHMARK(IdleTick)->Name("sprite-idle-tick/engine");
