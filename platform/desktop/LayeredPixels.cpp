/*
 * Cuts a frame's alpha into rectangles and adjusts its pixels in place. AlphaMask drops the row
 * padding, which gives the packed layout MaskRectangles reads. ScaleByAlpha takes and leaves
 * premultiplied pixels, so where both are applied it belongs before Unpremultiply.
 */
#include "platform/desktop/LayeredPixels.h"

#include <cstddef>

namespace plat::desktop {

std::vector<uint8_t> AlphaMask(const uint8_t* pixels, int32_t width, int32_t height,
                               int32_t stride, uint8_t threshold) {
    std::vector<uint8_t> mask(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        uint8_t* out = mask.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; x++) out[x] = row[4 * x + 3] >= threshold ? 1 : 0;
    }
    return mask;
}

// The runs of a row and `above` are both ordered by left edge, so `a` sweeps forward once per row.
// A rectangle grows only when both edges match: a run 1 to 4 over a run 2 to 4 gives two. `above`
// holds indices because `out` may reallocate.
std::vector<Rect> MaskRectangles(const std::vector<uint8_t>& mask, int32_t width, int32_t height) {
    std::vector<Rect> out;
    // Rectangles that reach the row above, left to right.
    std::vector<size_t> above, here;
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* row = mask.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        here.clear();
        size_t a = 0;
        for (int32_t x = 0; x < width;) {
            if (!row[x]) {
                x++;
                continue;
            }
            int32_t end = x;
            while (end < width && row[end]) end++;
            while (a < above.size() && out[above[a]].left < x) a++;
            if (a < above.size() && out[above[a]].left == x && out[above[a]].right == end) {
                out[above[a]].bottom = y + 1;  // the same run grows down
                here.push_back(above[a]);
            } else {
                here.push_back(out.size());
                out.push_back(Rect{x, y, end, y + 1});
            }
            x = end;
        }
        // A blank row leaves `above` empty, so the same run below a gap starts a new rectangle.
        above.swap(here);
    }
    return out;
}

void Unpremultiply(uint8_t* pixels, int32_t width, int32_t height, int32_t stride) {
    for (int32_t y = 0; y < height; y++) {
        uint8_t* p = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int32_t x = 0; x < width; x++, p += 4) {
            const uint32_t a = p[3];
            if (a == 255) continue;
            for (int c = 0; c < 3; c++) {
                // Half the alpha is added to round: 0x40 at alpha 0x80 gives (64 * 255 + 64) / 128
                // = 128. A colour greater than its alpha would pass 255 and is clamped.
                uint32_t v = a ? (p[c] * 255u + a / 2) / a : 0;
                p[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
        }
    }
}

void ScaleByAlpha(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, uint8_t alpha) {
    if (alpha == 255) return;
    for (int32_t y = 0; y < height; y++) {
        uint8_t* p = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int32_t i = 0; i < 4 * width; i++) {
            // Alpha is scaled along with the colours, which keeps the pixel premultiplied; 200 at
            // alpha 128 gives 100.
            p[i] = static_cast<uint8_t>((p[i] * alpha + 127u) / 255u);
        }
    }
}

}  // namespace plat::desktop
