/*
 * Emulates device contexts and bitmaps in plain memory and hands window pixels to the backend.
 * Handles are keys into the maps of one shared Surfaces object, guarded by its mutex. PixelsLocked
 * turns a context, whether it draws into a bitmap or a window's client area, into one
 * SurfacePixels description, and CopyPixels works on two of those, so the blits share one path.
 * Drawing adds to a context's touched rectangle; for a window, ReleaseDC presents that part. Code
 * that draws through GetSurfacePixels has to call MarkSurfaceTouched itself.
 */
#include "platform/Surface.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/Display.h"
#include "platform/Window.h"
#include "platform/WindowBackend.h"

namespace plat {
namespace {

constexpr size_t kMaxBitmapBytes = size_t{1} << 30;

std::atomic<bool> g_failDibSections{false};

struct BitmapObj {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t bitCount = 0;
    // Row 0 of the picture is the last row in memory when true; height itself is stored positive.
    bool bottomUp = true;
    int32_t rowBytes = 0;
    // Owned, from aligned_alloc; a copy of the struct would free it twice, so it is held through
    // shared_ptr.
    uint8_t* bits = nullptr;
    std::vector<uint32_t> colors;
    uintptr_t selectedIn = 0;  // key of the context holding it
    ~BitmapObj() { std::free(bits); }
};

// A window's client pixels, top-down 32-bit rows.
struct ClientPixels {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Has a window with client pixels, or a null window with the bitmap last selected, if there is
// one. The shared pointers keep the pixels alive when the maps drop them.
struct DcObj {
    WindowHandle window = nullptr;  // null for a memory context
    std::shared_ptr<BitmapObj> bitmap;
    std::shared_ptr<ClientPixels> client;
    // Union of the areas drawn or marked since the context was made; PresentClient reads it for
    // window contexts.
    Rect touched{0, 0, 0, 0};
};

struct Surfaces {
    // Guards the maps and the objects in them. It is not recursive, so functions ending in Locked
    // expect it held and do not take it.
    std::mutex mutex;
    uintptr_t nextId = 1;
    std::unordered_map<uintptr_t, std::shared_ptr<DcObj>> dcs;
    std::unordered_map<uintptr_t, std::shared_ptr<BitmapObj>> bitmaps;
    std::unordered_map<WindowHandle, std::shared_ptr<ClientPixels>> clients;
};

Surfaces& S() {
    static Surfaces* s = new Surfaces;
    return *s;
}

// Handles are identifiers, odd so they never look like a window token.
uintptr_t NewKey() {
    // Call under the lock. The first keys are 0x18 and 0x28: never zero, with the low four bits
    // equal to 8.
    return (S().nextId++ << 4) | 0x8;
}
uintptr_t Key(const void* h) {
    return reinterpret_cast<uintptr_t>(h);
}

std::shared_ptr<DcObj> FindDcLocked(DcHandle dc) {
    auto it = S().dcs.find(Key(dc));
    return it == S().dcs.end() ? nullptr : it->second;
}

bool ValidDepth(uint32_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// What a context draws into, under the lock.
bool PixelsLocked(const DcObj& dc, SurfacePixels* out) {
    if (dc.window) {
        if (!dc.client) return false;
        ClientPixels& c = *dc.client;
        // A client area of size zero has no pixels: top is null and the call still succeeds, so
        // callers check top before drawing.
        uint8_t* base = c.pixels.empty() ? nullptr : c.pixels.data();
        *out = SurfacePixels{base, c.width * 4, c.width, c.height, 32, base, nullptr, 0, dc.window};
        return true;
    }
    if (!dc.bitmap) return false;
    BitmapObj& b = *dc.bitmap;
    // With 3 rows of 16 bytes stored bottom-up, top is bits + 32 and the stride -16, so row 2 is
    // found at bits.
    uint8_t* top = b.bottomUp ? b.bits + static_cast<size_t>(b.rowBytes) * (b.height - 1) : b.bits;
    *out = SurfacePixels{top,
                         b.bottomUp ? -b.rowBytes : b.rowBytes,
                         b.width,
                         b.height,
                         b.bitCount,
                         b.bits,
                         b.colors.empty() ? nullptr : b.colors.data(),
                         static_cast<uint32_t>(b.colors.size()),
                         nullptr};
    return true;
}

// The pixel as stored: a colour, or an index for 8 bits and fewer. x and y are not checked;
// CopyPixels clips them first.
uint32_t ReadRaw(const SurfacePixels& s, int32_t x, int32_t y) {
    const uint8_t* row = s.top + static_cast<ptrdiff_t>(s.stride) * y;
    switch (s.bitCount) {
        case 32: {
            uint32_t v;
            std::memcpy(&v, row + x * 4, 4);
            return v;
        }
        case 24: {
            const uint8_t* p = row + x * 3;
            return p[0] | (p[1] << 8) | (p[2] << 16);
        }
        case 16: {
            uint16_t v;
            std::memcpy(&v, row + x * 2, 2);
            return v;
        }
        case 8:
            return row[x];
        case 4:
            // The left pixel of a pair sits in the high half of the byte: x = 3 reads the low half
            // of byte 1.
            return (x & 1) ? row[x / 2] & 0xF : row[x / 2] >> 4;
        case 1:
            // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
            return (row[x / 8] >> (7 - (x & 7))) & 1;
        default:
            return 0;
    }
}

void WriteRaw(const SurfacePixels& s, int32_t x, int32_t y, uint32_t v) {
    uint8_t* row = s.top + static_cast<ptrdiff_t>(s.stride) * y;
    switch (s.bitCount) {
        case 32:
            std::memcpy(row + x * 4, &v, 4);
            break;
        case 24:
            row[x * 3] = v & 0xFF;
            row[x * 3 + 1] = (v >> 8) & 0xFF;
            row[x * 3 + 2] = (v >> 16) & 0xFF;
            break;
        case 16: {
            uint16_t w = static_cast<uint16_t>(v);
            std::memcpy(row + x * 2, &w, 2);
            break;
        }
        case 8:
            row[x] = static_cast<uint8_t>(v);
            break;
        case 4: {
            uint8_t& b = row[x / 2];
            b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (v & 0xF))
                        : static_cast<uint8_t>((b & 0x0F) | ((v & 0xF) << 4));
            break;
        }
        case 1: {
            uint8_t& b = row[x / 8];
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
            b = (v & 1) ? (b | bit) : (b & ~bit);
            break;
        }
        default:
            break;
    }
}

// 0x00RRGGBB of a raw pixel.
uint32_t ToColor(const SurfacePixels& s, uint32_t raw) {
    switch (s.bitCount) {
        case 32:
        case 24:
            return raw & 0xFFFFFF;
        case 16: {
            const uint32_t r = (raw >> 10) & 0x1F, g = (raw >> 5) & 0x1F, b = raw & 0x1F;
            // Five bits widen to eight by repeating their top bits below: 31 becomes 255 and 16
            // becomes 132. FromColor cuts back to the top five, so the trip gives 16 again.
            return ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
        }
        default:
            // An index past the table is black, which can happen when StretchDIBits is given a
            // short table.
            return raw < s.colorCount ? s.colors[raw] & 0xFFFFFF : 0;
    }
}

// The raw value to store for 0x00RRGGBB. For 32 bits the top byte is written as 0.
uint32_t FromColor(const SurfacePixels& s, uint32_t color) {
    switch (s.bitCount) {
        case 32:
        case 24:
            return color & 0xFFFFFF;
        case 16:
            return (((color >> 19) & 0x1F) << 10) | (((color >> 11) & 0x1F) << 5) |
                   ((color >> 3) & 0x1F);
        default: {
            // Nearest table entry by squared distance over red, green and blue; at a tie the
            // lowest index wins. The largest distance, 3 * 255 * 255 = 195075, is far below the
            // starting value. An empty table gives 0.
            uint32_t best = 0;
            int32_t bestDistance = INT32_MAX;
            for (uint32_t i = 0; i < s.colorCount; i++) {
                const int32_t dr = static_cast<int32_t>((s.colors[i] >> 16) & 0xFF) -
                                   static_cast<int32_t>((color >> 16) & 0xFF);
                const int32_t dg = static_cast<int32_t>((s.colors[i] >> 8) & 0xFF) -
                                   static_cast<int32_t>((color >> 8) & 0xFF);
                const int32_t db =
                    static_cast<int32_t>(s.colors[i] & 0xFF) - static_cast<int32_t>(color & 0xFF);
                const int32_t d = dr * dr + dg * dg + db * db;
                if (d < bestDistance) {
                    bestDistance = d;
                    best = i;
                }
            }
            return best;
        }
    }
}

// Nearest-pixel copy of (sx, sy, sw, sh) of `src` onto (x, y, w, h) of
// `dst`; negative destination sizes mirror. Answers the touched rectangle.
Rect CopyPixels(const SurfacePixels& dst, int32_t x, int32_t y, int32_t w, int32_t h,
                const SurfacePixels& src, int32_t sx, int32_t sy, int32_t sw, int32_t sh) {
    bool mirrorX = false, mirrorY = false;
    if (w < 0) {
        // x = 10 with w = -4 becomes x = 6 with w = 4, read right to left.
        x += w;
        w = -w;
        mirrorX = true;
    }
    if (h < 0) {
        y += h;
        h = -h;
        mirrorY = true;
    }
    if (w == 0 || h == 0 || sw <= 0 || sh <= 0) return Rect{0, 0, 0, 0};
    // Only the destination is clipped here. The loops count i and j from the unclipped corner, so
    // clipping does not shift or rescale the picture.
    const Rect area = IntersectRect(Rect{x, y, x + w, y + h}, Rect{0, 0, dst.width, dst.height});
    if (area.IsEmpty()) return area;
    // Equal formats copy the raw value: this keeps the top byte of 32-bit pixels, which ToColor
    // would clear, and the exact index where two table entries have the same colour.
    const bool same = dst.bitCount == src.bitCount &&
                      (dst.bitCount > 8 || (dst.colorCount == src.colorCount &&
                                            std::equal(dst.colors, dst.colors + dst.colorCount,
                                                       src.colors)));
    for (int32_t dy = area.top; dy < area.bottom; dy++) {
        int32_t i = dy - y;
        if (mirrorY) i = h - 1 - i;
        // Stretching 2 source rows over 4 takes rows 0, 0, 1, 1; shrinking 4 to 2 takes 0 and 2.
        // The product is 64-bit so that large sizes do not overflow.
        const int32_t py = sy + static_cast<int32_t>(static_cast<int64_t>(i) * sh / h);
        // Source positions outside the picture leave the destination pixel as it is, though the
        // rectangle answered still covers it.
        if (py < 0 || py >= src.height) continue;
        for (int32_t dx = area.left; dx < area.right; dx++) {
            int32_t j = dx - x;
            if (mirrorX) j = w - 1 - j;
            const int32_t px = sx + static_cast<int32_t>(static_cast<int64_t>(j) * sw / w);
            if (px < 0 || px >= src.width) continue;
            const uint32_t raw = ReadRaw(src, px, py);
            WriteRaw(dst, dx, dy, same ? raw : FromColor(dst, ToColor(src, raw)));
        }
    }
    return area;
}

void TouchLocked(DcObj& dc, const Rect& r) {
    dc.touched = UnionRect(dc.touched, r);
}

// Hands the touched part of a window context to the backend.
void PresentClient(const std::shared_ptr<DcObj>& dc) {
    Rect touched;
    LayeredFrame frame{};
    std::shared_ptr<ClientPixels> keep;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        touched = IntersectRect(dc->touched, Rect{0, 0, dc->client->width, dc->client->height});
        dc->touched = Rect{0, 0, 0, 0};
        // Holds the pixel buffer during the backend call, which runs without the lock; a GetDC
        // after a resize may meanwhile drop it from the map.
        keep = dc->client;
        frame.width = keep->width;
        frame.height = keep->height;
        frame.stride = keep->width * 4;
        frame.pixels = keep->pixels.empty() ? nullptr : keep->pixels.data();
        frame.constantAlpha = 255;
    }
    if (touched.IsEmpty()) return;
    Rect wr;
    if (GetWindowRect(dc->window, &wr)) frame.position = Point{wr.left, wr.top};
    ActiveBackend().PresentWindowPixels(dc->window, frame, touched);
}

}  // namespace

int32_t DibRowBytes(int32_t width, uint32_t bitCount) {
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so 4 words or 16
    // bytes.
    return static_cast<int32_t>(((static_cast<int64_t>(width) * bitCount + 31) / 32) * 4);
}

// dc is only checked to exist; nothing is taken from it. The new context has no bitmap, so drawing
// on it fails until SelectObject gives it one.
DcHandle CreateCompatibleDC(DcHandle dc) {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (dc && !FindDcLocked(dc)) return nullptr;
    const uintptr_t key = NewKey();
    S().dcs[key] = std::make_shared<DcObj>();
    return reinterpret_cast<DcHandle>(key);
}

bool DeleteDC(DcHandle dc) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto d = FindDcLocked(dc);
    if (!d || d->window) return false;
    // Frees the bitmap for another context or for DeleteObject; the bitmap itself lives on.
    if (d->bitmap) d->bitmap->selectedIn = 0;
    S().dcs.erase(Key(dc));
    return true;
}

BitmapHandle CreateDIBSection(DcHandle dc, const BitmapInfoHeader* info, uint32_t usage,
                              void** bits) {
    if (bits) *bits = nullptr;
    // INT32_MIN is refused because its negation, a few lines below, would overflow.
    if (!info || info->size < kBitmapInfoHeaderSize || info->width <= 0 || info->height == 0 ||
        info->height == INT32_MIN || info->planes != 1 || !ValidDepth(info->bitCount) ||
        info->compression != kBiRgb || usage != kDibRgbColors) {
        return nullptr;
    }
    if (g_failDibSections.load(std::memory_order_relaxed)) return nullptr;
    const int32_t height = info->height < 0 ? -info->height : info->height;
    const int64_t rowBytes =
        ((static_cast<int64_t>(info->width) * info->bitCount + 31) / 32) * 4;
    const int64_t total = rowBytes * height;
    if (total <= 0 || static_cast<uint64_t>(total) > kMaxBitmapBytes) return nullptr;
    auto b = std::make_shared<BitmapObj>();
    b->width = info->width;
    b->height = height;
    b->bitCount = info->bitCount;
    b->bottomUp = info->height > 0;
    b->rowBytes = static_cast<int32_t>(rowBytes);
    // aligned_alloc wants a multiple of the alignment: 100 by 50 pixels of 24 bits take 15000
    // bytes, raised to 15008.
    const size_t alloc = (static_cast<size_t>(total) + 15) & ~size_t{15};
    b->bits = static_cast<uint8_t*>(std::aligned_alloc(16, alloc));
    if (!b->bits) return nullptr;
    std::memset(b->bits, 0, alloc);
    if (info->bitCount <= 8) {
        // The table gets its full 2, 16 or 256 entries whatever colorsUsed says; those not given
        // stay black. The colours follow the header directly, at info->size.
        const uint32_t full = 1u << info->bitCount;
        const uint32_t given =
            info->colorsUsed == 0 ? full : std::min<uint32_t>(info->colorsUsed, full);
        b->colors.assign(full, 0);
        const auto* table = reinterpret_cast<const uint8_t*>(info) + info->size;
        for (uint32_t i = 0; i < given; i++) {
            uint32_t c;
            std::memcpy(&c, table + 4 * i, 4);
            b->colors[i] = c & 0xFFFFFF;
        }
    }
    std::lock_guard<std::mutex> lock(S().mutex);
    // dc is checked after the allocation, under the same lock as the insertion; on refusal the
    // shared pointer frees the bits.
    if (dc && !FindDcLocked(dc)) return nullptr;
    const uintptr_t key = NewKey();
    S().bitmaps[key] = b;
    // Points into the bitmap's own memory and holds until the bitmap is gone, so the caller must
    // not free it.
    if (bits) *bits = b->bits;
    return reinterpret_cast<BitmapHandle>(key);
}

void SetDibSectionsFailForTesting(bool fail) {
    g_failDibSections.store(fail, std::memory_order_relaxed);
}

// Puts a bitmap into a memory context, or takes the present one out when bitmap is null. Null
// comes back on failure and also when no bitmap was selected before.
BitmapHandle SelectObject(DcHandle dc, BitmapHandle bitmap) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto d = FindDcLocked(dc);
    if (!d || d->window) return nullptr;
    std::shared_ptr<BitmapObj> b;
    if (bitmap) {
        auto it = S().bitmaps.find(Key(bitmap));
        if (it == S().bitmaps.end()) return nullptr;
        b = it->second;
        if (b->selectedIn && b->selectedIn != Key(dc)) return nullptr;
    }
    BitmapHandle old = nullptr;
    if (d->bitmap) {
        for (auto& [k, v] : S().bitmaps) {
            if (v == d->bitmap) old = reinterpret_cast<BitmapHandle>(k);
        }
        // Cleared before the new bitmap is marked: selecting the same bitmap again must end with
        // selectedIn set.
        d->bitmap->selectedIn = 0;
    }
    d->bitmap = b;
    if (b) b->selectedIn = Key(dc);
    return old;
}

bool DeleteObject(BitmapHandle bitmap) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().bitmaps.find(Key(bitmap));
    // A selected bitmap stays until SelectObject or DeleteDC has taken it out of its context.
    if (it == S().bitmaps.end() || it->second->selectedIn) return false;
    S().bitmaps.erase(it);
    return true;
}

namespace {
// The colour-table entries [start, start + count) of the context's bitmap
// that exist, handed to `apply` with the table; answers their number.
template <class F>
uint32_t WithColorTable(DcHandle dc, uint32_t start, uint32_t count, const void* colors,
                        F&& apply) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto d = FindDcLocked(dc);
    if (!d || !d->bitmap || !colors) return 0;
    auto& table = d->bitmap->colors;
    // Also covers bitmaps deeper than 8 bits, whose table is empty. With start below the size the
    // subtraction cannot wrap: 16 entries, start 10, count 20 gives 6.
    if (start >= table.size()) return 0;
    const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(table.size()) - start);
    apply(table.data() + start, n);
    return n;
}
}  // namespace

uint32_t SetDIBColorTable(DcHandle dc, uint32_t start, uint32_t count, const uint32_t* colors) {
    return WithColorTable(dc, start, count, colors, [&](uint32_t* table, uint32_t n) {
        for (uint32_t i = 0; i < n; i++) table[i] = colors[i] & 0xFFFFFF;
    });
}

uint32_t GetDIBColorTable(DcHandle dc, uint32_t start, uint32_t count, uint32_t* colors) {
    return WithColorTable(dc, start, count, colors,
                          [&](uint32_t* table, uint32_t n) { std::copy(table, table + n, colors); });
}

DcHandle GetDC(WindowHandle window) {
    Rect client;
    if (!window || !GetClientRect(window, &client)) return nullptr;
    std::lock_guard<std::mutex> lock(S().mutex);
    // Pixels of windows that are gone are dropped here, where new ones come.
    for (auto it = S().clients.begin(); it != S().clients.end();) {
        // Contexts still open on a window that is gone keep their pixels through their own
        // pointer.
        it = (it->first != window && !IsWindow(it->first)) ? S().clients.erase(it) : ++it;
    }
    auto& slot = S().clients[window];
    const int32_t w = client.Width(), h = client.Height();
    // Contexts of one window share a buffer as long as its size stays; after a resize the older
    // ones keep drawing into the old buffer.
    if (!slot || slot->width != w || slot->height != h) {
        auto fresh = std::make_shared<ClientPixels>();
        fresh->width = w;
        fresh->height = h;
        fresh->pixels.assign(static_cast<size_t>(w) * h * 4, 0);
        if (slot) {
            // The part that both sizes share keeps its pixels.
            const int32_t cw = std::min(w, slot->width), ch = std::min(h, slot->height);
            for (int32_t y = 0; y < ch; y++) {
                std::memcpy(fresh->pixels.data() + static_cast<size_t>(y) * w * 4,
                            slot->pixels.data() + static_cast<size_t>(y) * slot->width * 4,
                            static_cast<size_t>(cw) * 4);
            }
        }
        slot = fresh;
    }
    auto d = std::make_shared<DcObj>();
    d->window = window;
    d->client = slot;
    const uintptr_t key = NewKey();
    S().dcs[key] = d;
    return reinterpret_cast<DcHandle>(key);
}

int ReleaseDC(WindowHandle window, DcHandle dc) {
    std::shared_ptr<DcObj> d;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        d = FindDcLocked(dc);
        if (!d || !d->window || d->window != window) return 0;
        S().dcs.erase(Key(dc));
    }
    // Outside the lock, since PresentClient takes it itself. For a window that is gone the drawing
    // is dropped, and the release still counts as done.
    if (IsWindow(window)) PresentClient(d);
    return 1;
}

// The pointers are used after the lock is let go: they hold while the context and its selected
// bitmap or client buffer stay in place.
bool GetSurfacePixels(DcHandle dc, SurfacePixels* pixels) {
    if (!pixels) return false;
    std::lock_guard<std::mutex> lock(S().mutex);
    auto d = FindDcLocked(dc);
    return d && PixelsLocked(*d, pixels);
}

void MarkSurfaceTouched(DcHandle dc, const Rect& rect) {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (auto d = FindDcLocked(dc)) TouchLocked(*d, rect);
}

bool StretchBlt(DcHandle dst, int32_t x, int32_t y, int32_t width, int32_t height, DcHandle src,
                int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight, uint32_t rop) {
    if (rop != kSrcCopy) return false;
    std::lock_guard<std::mutex> lock(S().mutex);
    auto d = FindDcLocked(dst);
    auto s = FindDcLocked(src);
    SurfacePixels dp, sp;
    if (!d || !s || !PixelsLocked(*d, &dp) || !PixelsLocked(*s, &sp)) return false;
    // Nothing to draw for an empty client area, which is not a failure.
    if (!dp.top || !sp.top) return true;
    if (d == s) {
        // A copy within one surface reads from a snapshot of it.
        const size_t bytes = static_cast<size_t>(std::abs(sp.stride)) * sp.height;
        std::vector<uint8_t> copy(bytes);
        // The lowest address of the surface: with a negative stride that is its last row. A stride
        // of -16 and 3 rows give low = top - 32, and the new top lies 32 bytes into the copy.
        uint8_t* low = sp.stride < 0 ? sp.top + static_cast<ptrdiff_t>(sp.stride) * (sp.height - 1)
                                     : sp.top;
        std::memcpy(copy.data(), low, bytes);
        sp.top = copy.data() + (sp.top - low);
        TouchLocked(*d, CopyPixels(dp, x, y, width, height, sp, srcX, srcY, srcWidth, srcHeight));
        return true;
    }
    TouchLocked(*d, CopyPixels(dp, x, y, width, height, sp, srcX, srcY, srcWidth, srcHeight));
    return true;
}

bool BitBlt(DcHandle dst, int32_t x, int32_t y, int32_t width, int32_t height, DcHandle src,
            int32_t srcX, int32_t srcY, uint32_t rop) {
    // Refused here because StretchBlt would draw nothing for a negative source size and still
    // return true.
    if (width < 0 || height < 0) return false;
    return StretchBlt(dst, x, y, width, height, src, srcX, srcY, width, height, rop);
}

int StretchDIBits(DcHandle dst, int32_t x, int32_t y, int32_t width, int32_t height,
                  int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight,
                  const void* bits, const BitmapInfoHeader* info, uint32_t usage, uint32_t rop) {
    if (!bits || !info || info->size < kBitmapInfoHeaderSize || info->width <= 0 ||
        info->height == 0 || info->height == INT32_MIN || !ValidDepth(info->bitCount) ||
        info->compression != kBiRgb || usage != kDibRgbColors || rop != kSrcCopy) {
        return kGdiError;
    }
    const int32_t h = info->height < 0 ? -info->height : info->height;
    const int32_t rowBytes = DibRowBytes(info->width, info->bitCount);
    std::vector<uint32_t> colors;
    if (info->bitCount <= 8) {
        const uint32_t full = 1u << info->bitCount;
        const uint32_t n = info->colorsUsed == 0 ? full : std::min(info->colorsUsed, full);
        colors.resize(n);
        std::memcpy(colors.data(), reinterpret_cast<const uint8_t*>(info) + info->size, n * 4);
    }
    auto* low = static_cast<uint8_t*>(const_cast<void*>(bits));
    SurfacePixels sp{info->height > 0 ? low + static_cast<size_t>(rowBytes) * (h - 1) : low,
                     info->height > 0 ? -rowBytes : rowBytes,
                     info->width,
                     h,
                     info->bitCount,
                     low,
                     colors.empty() ? nullptr : colors.data(),
                     static_cast<uint32_t>(colors.size()),
                     nullptr};
    std::lock_guard<std::mutex> lock(S().mutex);
    auto d = FindDcLocked(dst);
    SurfacePixels dp;
    if (!d || !PixelsLocked(*d, &dp)) return kGdiError;
    if (dp.top) {
        TouchLocked(*d, CopyPixels(dp, x, y, width, height, sp, srcX, srcY, srcWidth, srcHeight));
    }
    // The rows asked for, at most the picture's height, not those that survived clipping:
    // srcHeight 100 on a 64-row picture answers 64.
    return srcHeight < 0 ? 0 : std::min(srcHeight, h);
}

int GetDeviceCaps(DcHandle dc, int index) {
    SurfacePixels p{};
    bool have = false;
    if (dc) {
        std::lock_guard<std::mutex> lock(S().mutex);
        auto d = FindDcLocked(dc);
        if (!d) return 0;
        have = PixelsLocked(*d, &p);
    }
    // A null dc, or a memory context with no bitmap yet, is answered with the screen's values; an
    // unknown handle has already given 0.
    switch (index) {
        case kBitsPixel:
            return have ? static_cast<int>(p.bitCount) : static_cast<int>(GetScreenBitsPerPixel());
        case kPlanes:
            return 1;
        case kHorzRes:
            return have ? p.width : GetScreenRect().Width();
        case kVertRes:
            return have ? p.height : GetScreenRect().Height();
        default:
            return 0;
    }
}

bool UpdateLayeredWindow(WindowHandle window, DcHandle, const Point* position, const Size* size,
                         DcHandle src, const Point* srcPos, uint32_t, const BlendFunction* blend,
                         uint32_t flags) {
    Rect wr;
    if (!GetWindowRect(window, &wr) || !(GetWindowLongPtr(window, kGwlExStyle) & kWsExLayered)) {
        return false;
    }
    LayeredFrame frame{};
    // A null position or size means the window's present one; without kUlwAlpha or a blend the
    // constant alpha is 255.
    frame.position = position ? *position : Point{wr.left, wr.top};
    frame.width = size ? size->cx : wr.Width();
    frame.height = size ? size->cy : wr.Height();
    frame.constantAlpha = (flags & kUlwAlpha) && blend ? blend->constantAlpha : 255;
    if (frame.width < 0 || frame.height < 0) return false;
    std::shared_ptr<DcObj> keep;  // the surface stays alive while the backend reads it
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        keep = FindDcLocked(src);
        SurfacePixels sp;
        if (!keep || !PixelsLocked(*keep, &sp) || sp.bitCount != 32) return false;
        const Point from = srcPos ? *srcPos : Point{0, 0};
        // The frame points straight into the source, so its whole rectangle has to lie inside.
        if (from.x < 0 || from.y < 0 || from.x + frame.width > sp.width ||
            from.y + frame.height > sp.height || !sp.top) {
            return false;
        }
        frame.stride = sp.stride;
        frame.pixels = sp.top + static_cast<ptrdiff_t>(sp.stride) * from.y + from.x * 4;
    }
    // The window is moved or resized before the frame is presented, and only if something changes.
    if (frame.position.x != wr.left || frame.position.y != wr.top || frame.width != wr.Width() ||
        frame.height != wr.Height()) {
        SetWindowPos(window, nullptr, frame.position.x, frame.position.y, frame.width,
                     frame.height, kSwpNoZOrder | kSwpNoActivate | kSwpNoRedraw);
    }
    return ActiveBackend().PresentLayeredFrame(window, frame);
}

namespace detail {

// The context that BeginPaint hands out: a window context whose touched
// area starts as the paint rectangle.
DcHandle BeginPaintSurface(WindowHandle window, const Rect& paint) {
    // Seeding the touched area makes the release present the paint rectangle even if nothing was
    // drawn in it.
    DcHandle dc = GetDC(window);
    if (dc) MarkSurfaceTouched(dc, paint);
    return dc;
}

bool EndPaintSurface(WindowHandle window, DcHandle dc) {
    return ReleaseDC(window, dc) == 1;
}

}  // namespace detail
}  // namespace plat
