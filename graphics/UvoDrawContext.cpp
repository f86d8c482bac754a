/*
 * Prepares and carries out image draws onto a destination, split in two: preparing picks the
 * kernels and clips the geometry, and drawing just runs the chosen routine over the rows.
 * SetDestination must succeed first, since it makes the span and line buffers that later steps
 * use; then PrepareDrawImage stores views, steps, tables and kernels in the context and points
 * ops.Draw at a routine that reads them. Simple untransformed draws take a single kernel per row,
 * while others go through fetch, an optional line operation and combine. Transformed draws walk
 * the source along scan-converted spans. Buffers and the context itself live in one private heap.
 */
#include "graphics/UvoDrawContext.h"

#include <cmath>
#include <cstring>

#include "base/ZykLibrary.h"
#include "graphics/UvoShapes.h"

namespace {

using namespace uvok;

// One unit of a 16.16 fraction. Matrix entries closer than this to the identity count as
// untransformed, and a determinant smaller than this counts as a collapsed image.
constexpr double kEpsilon = 1.0 / 65536.0;

// Steps of the inverse matrix that do not fit 32 bits are clamped, never
// wrapped or left undefined.
int32_t RoundToInt32(double v) {
    // The clamp works on the 64-bit rounded value, before narrowing: a step of 3000000000 becomes
    // INT32_MAX instead of turning negative.
    const int64_t r = RoundDoubleToInt64(v);
    return r < INT32_MIN ? INT32_MIN : (r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r));
}

// Draw results that tell two idle states apart: -1 means no preparation has completed, 0 means
// preparation found nothing to draw.
int32_t NotPrepared(UvoDrawContext*) { return -1; }
int32_t Nothing(UvoDrawContext*) { return 0; }
int32_t NoShape(UvoDrawContext*) { return 1; }

// The routine number and the function pointer change together here, so the number stored in the
// context matches what Draw will run.
void SetRoutine(UvoDrawContext* c, UvoDrawRoutine routine, int32_t (*draw)(UvoDrawContext*)) {
    c->routine = routine;
    c->ops.Draw = draw;
}
// The result goes to the caller of the preparation, while a later Draw still answers 0. So a
// refused draw (1) and a fully clipped one (0) both leave the context harmless to draw.
int32_t Empty(UvoDrawContext* c, int32_t result) {
    SetRoutine(c, kUvoRoutineEmpty, Nothing);
    return result;
}

// The product is taken in ptrdiff_t, so large images do not overflow 32 bits and a negative stride
// steps backwards in memory.
inline uint8_t* ViewRow(const UvoImageBuffer& v, int32_t y) {
    return v.pixels + static_cast<ptrdiff_t>(y) * v.stride;
}

// The general untransformed routine. Each source row passes through the context's line buffer,
// where the line operation may rewrite it without touching the source image. Both views were cut
// to the same size, so the destination's width and height serve for the source as well.
int32_t DrawRows(UvoDrawContext* c) {
    const UvoImageBuffer& s = c->sourceView;
    const UvoImageBuffer& d = c->destinationView;
    const bool depth = (c->drawFlags & kUvoDrawDepthTest) != 0;
    for (int32_t y = 0; y < d.height; y++) {
        c->fetch(&c->state, c->line, ViewRow(s, y), d.width);
        if (c->lineOperation) c->lineOperation(&c->state, c->line, d.width);
        c->combine(&c->state, ViewRow(d, y),
                   depth ? reinterpret_cast<uint32_t*>(ViewRow(c->depthView, y)) : nullptr, c->line,
                   d.width);
    }
    EndStreaming();
    return 0;
}

// As DrawRows, but the combine reads the source rows in place. This holds only while no line
// operation is set, as that would have to write into the source; PrepareGeneral checks this.
int32_t DrawDirectRows(UvoDrawContext* c) {
    const UvoImageBuffer& s = c->sourceView;
    const UvoImageBuffer& d = c->destinationView;
    const bool depth = (c->drawFlags & kUvoDrawDepthTest) != 0;
    for (int32_t y = 0; y < d.height; y++)
        c->combine(&c->state, ViewRow(d, y),
                   depth ? reinterpret_cast<uint32_t*>(ViewRow(c->depthView, y)) : nullptr,
                   reinterpret_cast<const uint32_t*>(ViewRow(s, y)), d.width);
    EndStreaming();
    return 0;
}

// The unit of rowCount belongs to the chosen kernel: bytes for CopyBytes, pixels for the others.
// Whoever changes rowKernel must set rowCount to suit.
int32_t DrawFastRows(UvoDrawContext* c) {
    const UvoImageBuffer& s = c->sourceView;
    const UvoImageBuffer& d = c->destinationView;
    for (int32_t y = 0; y < d.height; y++) c->rowKernel(&c->state, ViewRow(d, y), ViewRow(s, y), c->rowCount);
    EndStreaming();
    return 0;
}

// Draws the transformed image along the spans left in c->spans by the preparation. rowU and rowV
// are the 16.16 source position at target x = 0 of the current row, so the position at the left
// end is found by adding left times the x step. The destination view is the whole image here,
// hence the absolute x and y.
int32_t DrawSpans(UvoDrawContext* c) {
    const UvoImageBuffer& d = c->destinationView;
    const bool depth = (c->drawFlags & kUvoDrawDepthTest) != 0;
    const int32_t bytes = static_cast<int32_t>(d.bitsPerPixel / 8);
    // Positions are kept unsigned because they may pass 32 bits on the way: at x = 0 the source
    // position can lie far outside the image, and unsigned sums wrap to the right value where
    // signed ones would be undefined.
    uint32_t rowU = static_cast<uint32_t>(c->rowU), rowV = static_cast<uint32_t>(c->rowV);
    for (int32_t y = c->spans->first; y <= c->spans->last; y++) {
        const UvoSpanRow& r = c->spans->rows[y - c->spans->first];
        const int32_t left = r.leftX;
        // The right end is inclusive and rounds to the nearest pixel: rightX 20 with fraction
        // 0x9000 gives 21. Rounding up can step one pixel past the clip, so the limit is applied
        // again afterwards.
        int32_t right = r.rightX + (r.rightFraction >= 0x8000 ? 1 : 0);
        if (right > c->clip.x1) right = c->clip.x1;
        if (right >= left) {
            c->state.u = static_cast<int32_t>(rowU + static_cast<uint32_t>(c->dudx) * static_cast<uint32_t>(left));
            c->state.v = static_cast<int32_t>(rowV + static_cast<uint32_t>(c->dvdx) * static_cast<uint32_t>(left));
            const int32_t n = right - left + 1;
            // No source row is passed: the walking fetches find their pixels through state.rows,
            // state.u and state.v, which were set just above.
            c->fetch(&c->state, c->line, nullptr, n);
            if (c->lineOperation) c->lineOperation(&c->state, c->line, n);
            c->combine(&c->state, ViewRow(d, y) + left * bytes,
                       depth ? reinterpret_cast<uint32_t*>(ViewRow(c->depthView, y)) + left : nullptr,
                       c->line, n);
        }
        // Outside the test above, so that a row with an empty span still moves the source position
        // down by one line.
        rowU += static_cast<uint32_t>(c->dudy);
        rowV += static_cast<uint32_t>(c->dvdy);
    }
    EndStreaming();
    return 0;
}

// Used for destination depths without a combine kernel. The views are already clipped, and neither
// transparency nor the source and combine operations take part.
int32_t DrawConversion(UvoDrawContext* c) {
    uvoConvertImageFormat(&c->destinationView, &c->sourceView, 0);
    return 0;
}

// Operations.

int32_t Release(UvoDrawContext* c) {
    // Destroying the heap frees the context along with its buffers, so c must not be touched after
    // this call.
    axoHeapDestroy(c->heap);
    return 0;
}

// Frees what depends on the destination's size and clears the pointers and sizes, so a second call
// does nothing and the reuse test in SetDestination fails until new buffers exist.
void DropBuffers(UvoDrawContext* c) {
    if (c->spans) axoHeapFree(c->heap, c->spans, 0);
    if (c->lineBlock) axoHeapFree(c->heap, c->lineBlock, 0);
    c->lineBlock = nullptr;
    if (c->ownedRows) axoHeapFree(c->heap, c->ownedRows, 0);
    c->spans = nullptr;
    c->line = nullptr;
    c->ownedRows = nullptr;
    c->ownedRowCount = 0;
    c->spanBytes = 0;
    c->lineBytes = 0;
}

// Takes the image, clip and optional depth buffer for later draws. The images are kept by pointer,
// so they must outlive their use here. Returns 1 for a null image, a depth buffer of another size
// or a failed allocation, and then no destination is set and PrepareDrawImage answers 1 too.
int32_t SetDestination(UvoDrawContext* c, UvoImageBuffer* image, const UvoRect* clip,
                       UvoImageBuffer* depth) {
    // Cleared before the checks, so every early return leaves the context without a destination
    // and an earlier preparation can no longer be drawn.
    c->destination = nullptr;
    c->depth = nullptr;
    SetRoutine(c, kUvoRoutineNotPrepared, NotPrepared);
    if (!image || (depth && (depth->width != image->width || depth->height != image->height))) {
        DropBuffers(c);
        return 1;
    }
    const size_t spanBytes = UvoSpanRowsSize(image->height);
    // 16 more bytes than the row so the buffer can start on a 16-byte boundary.
    const size_t lineBytes = 4 * static_cast<size_t>(image->width) + 32;
    // Buffers that are large enough are kept, so going from a 640-pixel to a 320-pixel wide image
    // of the same height allocates nothing: the line needs 1312 bytes and 2592 are there.
    if (c->spans && c->lineBlock && c->spanBytes >= spanBytes && c->lineBytes >= lineBytes) {
        // The same buffers serve: a frame sets one destination per area it
        // recomposes.
        if (c->ownedRows) axoHeapFree(c->heap, c->ownedRows, 0);
        c->ownedRows = nullptr;
        c->ownedRowCount = 0;
    } else {
        DropBuffers(c);
        c->spans = static_cast<UvoSpanRows*>(axoHeapAllocate(c->heap, spanBytes, 0));
        void* line = axoHeapAllocate(c->heap, lineBytes, 0);
        // The line block is not yet stored in the context at this point, so DropBuffers cannot see
        // it and it is freed separately; the spans, if they were made, go with DropBuffers.
        if (!c->spans || !line) {
            if (line) axoHeapFree(c->heap, line, 0);
            DropBuffers(c);
            return 1;
        }
        c->lineBlock = line;
        c->spanBytes = spanBytes;
        c->lineBytes = lineBytes;
    }
    c->spans->first = INT32_MIN;  // a shape made for another destination is gone
    // Rounds up to a multiple of 16: a block at 0x1008 starts its line at 0x1010. lineBlock keeps
    // the address that must be given back to the heap.
    c->line = reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(c->lineBlock) + 15) & ~uintptr_t{15});
    c->destination = image;
    c->depth = depth;
    UvoRect r = clip ? *clip : UvoRect{0, 0, image->width - 1, image->height - 1};
    // Corners may come in either order. After sorting, each is limited to the image, with
    // inclusive ends: a clip from 500 to 10 on an image 100 wide becomes 10 to 99.
    if (r.x0 > r.x1) std::swap(r.x0, r.x1);
    if (r.y0 > r.y1) std::swap(r.y0, r.y1);
    auto clampTo = [](int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    c->clip = {clampTo(r.x0, image->width - 1), clampTo(r.y0, image->height - 1),
               clampTo(r.x1, image->width - 1), clampTo(r.y1, image->height - 1)};
    return 0;
}

int32_t GetDestination(UvoDrawContext* c, UvoDrawDestination* out) {
    *out = {c->destination, c->clip.x0, c->clip.y0, c->clip.x1, c->clip.y1, c->depth};
    return 0;
}
uint32_t GetFlags(UvoDrawContext* c) { return c->flags; }
// Bits outside 0x30 are dropped. The two that remain are added to the flags of each image draw by
// PrepareDrawImage, so they act as defaults for the context.
uint32_t SetFlags(UvoDrawContext* c, uint32_t flags) { return c->flags = flags & 0x30; }
int32_t GetOrigin(UvoDrawContext* c, UvoPoint* out) {
    *out = c->origin;
    return c->origin.x;
}
int32_t SetOrigin(UvoDrawContext* c, const UvoPoint* origin) {
    c->origin = *origin;
    return c->origin.x;
}

bool HasAlpha(const UvoImageBuffer* image) { return (image->format & kUvoFormatAlpha) != 0; }
bool HasKey(const UvoImageBuffer* image) { return (image->format & kUvoFormatKeyColor) != 0; }

// Source tone (c * (256 - t)) >> 8 and destination tone (c * t) >> 8.
void MakeTones(UvoKernelState* s, int32_t t) {
    // With t = 64, tone1 turns 200 into 150 and tone2 turns 200 into 50, the two shares of a mix
    // that is three quarters source.
    uvoMakeToneTable(s->tone1, -t, 0);
    uvoMakeToneTable(s->tone2, t - 256, 0);
}

// The shares of mix and the fading of the source operations by op, made only
// when the tables hold others: most draws of a frame share one transparency.
void PrepareTones(UvoDrawContext* c, int32_t mix, int32_t op) {
    // mix stays below 256, so multiplying op by 512 keeps the pairs apart, and the added 1 leaves
    // 0 free to mean that the tables hold nothing known. Mix 0 with op 128 gives 65537.
    const uint32_t key = 1 + static_cast<uint32_t>(mix) + 512 * static_cast<uint32_t>(op);
    if (c->toneKey == key) return;
    uvoMakeToneTable(c->state.toneOp, -op, 0);
    MakeTones(&c->state, mix);
    c->toneKey = key;
}

// Pixels of an 8-bit source's palette as the expansions store them; indices
// beyond the palette draw as 0.
void PaletteTable(UvoKernelState* s, const UvoImageBuffer* src, uint32_t orValue) {
    for (uint32_t i = 0; i < 256; i++)
        s->table[i] = i < src->paletteCount ? src->palette[i] | orValue : 0;
}

// Which processor extensions are enabled. The choice affects not just speed but some results, such
// as the ramp's rounding and when alpha is forced.
struct Variant {
    bool mmx, sse;
};

// The fast whole-draw kernels of an untransformed draw without operations.
// False when the general way must take it.
bool ChooseFastKernel(UvoDrawContext* c, const UvoImageBuffer* src, const UvoImageBuffer* dst,
                      uint32_t flags, int32_t t, Variant var) {
    // Fills in rowKernel, rowCount and the tables the kernel needs. The order of tests matters:
    // 8-bit sources are settled first because they can fade through their table, while for deeper
    // sources a transparency, alpha or depth test sends the draw to PrepareGeneral.
    UvoKernelState* s = &c->state;
    const uint32_t sb = src->bitsPerPixel, db = dst->bitsPerPixel;
    const int32_t w = c->destinationView.width;
    c->rowCount = w;
    if (sb == 8) {
        s->hasKey = HasKey(src);
        s->keyIndex = src->keyColor & 0xFF;
        // Indices are copied as they are, so neither palette is consulted and this case works for
        // a source without one.
        if (db == 8) {
            c->rowKernel = s->hasKey ? Copy8Key : CopyBytes;
            return true;
        }
        if (db != 24 && db != 32) return false;
        if (t == 0) {
            // Opaque 32-bit output gets its alpha from the table itself, so the kernel can store
            // entries unchanged.
            PaletteTable(s, src, db == 32 && !s->hasKey ? 0xFF000000u : 0);
            if (s->hasKey) {
                // The entry is stored whole, its top byte included.
                c->rowKernel = db == 32 ? Expand8To32Key : Expand8To24Key;
            } else {
                c->rowKernel = db == 32 ? Expand8To32 : Expand8To24;
            }
            return true;
        }
        MakeTones(s, t);
        // tone1 and tone2 were rewritten without PrepareTones, so its key no longer describes
        // them. Without this reset a later general draw with the old key would skip the rebuild
        // and use the wrong shares.
        c->toneKey = 0;
        for (uint32_t i = 0; i < 256; i++) {
            const uint32_t e = i < src->paletteCount ? src->palette[i] : 0;
            // Entries are faded once here instead of per pixel: with t = 64 a channel of 200 is
            // stored as 150. The top byte stays 0.
            s->table[i] = s->tone1[e & 0xFF] | s->tone1[(e >> 8) & 0xFF] << 8 | s->tone1[(e >> 16) & 0xFF] << 16;
        }
        c->rowKernel = db == 32 ? Blend8To32 : Blend8To24;
        return true;
    }
    if (t != 0 || (flags & (kUvoDrawAlpha | kUvoDrawDepthTest))) return false;
    if (sb == db) {
        // CopyBytes counts bytes: 100 pixels of 24 bits become 300. The product is taken in 64
        // bits before the division.
        c->rowCount = static_cast<int32_t>(static_cast<int64_t>(w) * sb / 8);
        c->rowKernel = CopyBytes;
        if (sb == 32 && src->format != dst->format && !HasAlpha(src)) {
            // Without SSE any differing format forces alpha; the SSE copy only
            // does so for destinations that carry alpha.
            if (!var.sse || HasAlpha(dst)) {
                c->rowKernel = Copy32ForceAlpha;
                // Back to pixels, since this kernel replaces CopyBytes and handles whole 32-bit
                // pixels.
                c->rowCount = w;
            }
        }
        return true;
    }
    if (sb == 24 && db == 32) {
        c->rowKernel = Copy24To32;
        return true;
    }
    if (sb == 32 && db == 24) {
        c->rowKernel = Copy32To24;
        return true;
    }
    return false;
}

// Turns an 8-bit source into a colour ramp: index i picks a colour between c1 and c2, multiplied
// by its own alpha, with i faded by t as that alpha. The two variants round differently and must
// stay separate. For a channel running from 0 to 255 with t = 0, index 255 gives 254 with MMX and
// 253 without, both under alpha 255.
void BuildRamp(UvoKernelState* s, uint32_t c1, uint32_t c2, int32_t t, bool mmx) {
    const int32_t keep = 256 - t;
    for (int32_t i = 0; i < 256; i++) {
        const uint32_t a = static_cast<uint32_t>((i * keep) >> 8);
        uint32_t e = a << 24;
        for (int k = 0; k < 3; k++) {
            const int32_t lo = static_cast<int32_t>((c1 >> (8 * k)) & 0xFF);
            const int32_t hi = static_cast<int32_t>((c2 >> (8 * k)) & 0xFF);
            int64_t ch, product;
            if (mmx) {
                ch = (256 * lo + (i + 1) * (hi - lo)) >> 8;
                product = (ch * i * keep) >> 16;
            } else {
                ch = (256 * lo + i * (hi - lo)) >> 8;
                const int64_t x = ch * i * keep;
                // Adds the highest bit shifted out, so this variant rounds to nearest where the
                // MMX one cuts off.
                product = (x >> 16) + ((x >> 15) & 1);
            }
            e |= static_cast<uint32_t>(product & 0xFF) << (8 * k);
        }
        s->table[i] = e;
    }
}

// Makes the row pointers a walking fetch needs for a view. The array belongs to the context and
// lasts until the next call or destination change; null means the allocation failed, with the old
// array already gone.
uint8_t** ViewRows(UvoDrawContext* c, const UvoImageBuffer& view) {
    if (c->ownedRows) axoHeapFree(c->heap, c->ownedRows, 0);
    c->ownedRows = static_cast<uint8_t**>(
        axoHeapAllocate(c->heap, sizeof(uint8_t*) * static_cast<size_t>(view.height), 0));
    if (!c->ownedRows) return nullptr;
    for (int32_t y = 0; y < view.height; y++) c->ownedRows[y] = ViewRow(view, y);
    return c->ownedRows;
}

// Steps 14 on: the general way of both placements.
int32_t PrepareGeneral(UvoDrawContext* c, const UvoDrawImageParam* p, uint32_t flags, int32_t t,
                       bool transformed, Variant var) {
    // Chooses fetch, line operation and combine one after another, then the routine that runs
    // them. It expects the views to be set already, and for a transformed draw also the spans and
    // steps. A combination it has no kernel for ends in Empty with result 1.
    UvoKernelState* s = &c->state;
    const UvoImageBuffer* src = p->source;
    const UvoImageBuffer* dst = c->destination;
    const uint32_t sb = src->bitsPerPixel, db = dst->bitsPerPixel;
    const bool depth = (flags & kUvoDrawDepthTest) != 0;
    const bool hasSourceOp = (flags & kUvoDrawSourceOpMask) != 0;
    const bool hasCombineOp = (flags & kUvoDrawCombineOpMask) != 0;
    s->transparency = t;
    s->depthValue = p->depthValue;
    c->lineOperation = nullptr;

    if (flags & kUvoDrawRamp) {
        // The ramp is indexed by the source byte, so no other depth can supply it.
        if (sb != 8) return Empty(c, 1);
        BuildRamp(s, p->color1, p->color2, t, var.mmx);
        if (!transformed && (db == 24 || db == 32) && !hasSourceOp && !hasCombineOp) {
            const bool overAlpha = ((flags & kUvoDrawAlpha) && db == 32) || HasAlpha(dst);
            c->rowCount = c->destinationView.width;
            bool fast = true;
            if (overAlpha) {
                if (var.sse) {
                    fast = false;  // the SSE build draws these the general way
                } else {
                    c->rowKernel = RampOver32;
                }
            } else if (flags & kUvoDrawAlpha) {
                c->rowKernel = RampOver24;
            } else {
                c->rowKernel = db == 32 ? RampAdd32 : RampAdd24;
            }
            if (fast) {
                c->rowKernel = uvoFastest(c->rowKernel);
                SetRoutine(c, kUvoRoutineFastRows, DrawFastRows);
                return 0;
            }
        }
        if (!(flags & kUvoDrawAlpha)) {
            for (uint32_t& e : s->table) e &= 0x00FFFFFF;  // the ramp adds light
            flags |= kUvoDrawAlpha;
        }
        // BuildRamp has already faded the table by t. Leaving t in place would fade the image a
        // second time in the combine below.
        t = 0;  // the table carries it
        s->transparency = 0;
    } else if (!HasAlpha(src) && !transformed) {
        // Without alpha in the source there is nothing to blend by, so an untransformed draw falls
        // back to a plain copy. A transformed one keeps the flag as the caller gave it.
        flags &= ~kUvoDrawAlpha;
    } else if (HasAlpha(src) && !HasAlpha(dst)) {
        flags |= kUvoDrawAlpha;
    }
    c->drawFlags = flags;

    // For these destination depths only a format conversion is possible, which cannot follow
    // spans, so a transformed draw is refused.
    if (db != 8 && db != 24 && db != 32) {
        if (transformed) return Empty(c, 1);
        SetRoutine(c, kUvoRoutineConversion, DrawConversion);
        return 0;
    }

    // Fetch.
    s->alphaForce = HasAlpha(src) ? 0 : 0xFF000000u;
    s->hasKey = HasKey(src);
    s->keyIndex = src->keyColor & 0xFF;
    s->palette = src->palette;
    // A count of 0 goes with a null palette, which is legal here for ramps as they use their own
    // table.
    s->paletteCount = src->palette ? src->paletteCount : 0;
    switch (sb) {
    case 8:
        if (flags & kUvoDrawRamp) {
            c->fetch = transformed ? Walk8Table : Fetch8Table;
        } else {
            // An 8-bit source needs its palette.
            if (!src->palette) return Empty(c, 1);
            c->fetch = transformed ? Walk8Palette : Fetch8Palette;
        }
        break;
    case 16: c->fetch = transformed ? Walk16 : Fetch16; break;
    case 24: c->fetch = transformed ? Walk24 : Fetch24; break;
    case 32:
        if (!transformed) {
            c->fetch = Fetch32;
        } else if (var.mmx && (flags & kUvoDrawSmooth) && !(flags & kUvoDrawNoSmooth)) {
            c->fetch = Walk32Bilinear;
        } else {
            // The packed nearest fetch clamps in 16 bits and serves only
            // sources below 32768 in both directions; the plain one the rest.
            // Both give the same pixels where both serve.
            c->fetch = Walk32;
        }
        break;
    default:
        return Empty(c, 1);
    }

    // Source operation.
    s->parameter = p->parameter;
    if (hasSourceOp) {
        // Bits 16 to 22 hold the operation number. Numbers without a case of their own still fade
        // by the transparency.
        switch ((flags >> 16) & 0x7F) {
        case 0: c->lineOperation = var.mmx ? AddColorMmx : AddColorPlain; break;
        case 2: c->lineOperation = var.mmx ? MultiplyColorMmx : MultiplyColorPlain; break;
        case 8: c->lineOperation = Premultiply; break;
        case 9: c->lineOperation = ColorKey; break;
        default: c->lineOperation = FadeOnly; break;
        }
    }

    // Combine. The source operations fade by their own table; with one and
    // no combine operation the combine sees no transparency.
    if (!hasCombineOp) {
        // Keeps the fade from being applied twice. With t = 64 and a source operation, toneOp is
        // made for 64 but the mix for 0, so the choice below falls on Over32 or Copy32 rather than
        // Fade32.
        const int32_t tc = hasSourceOp ? 0 : t;
        PrepareTones(c, tc, t);
        const bool alpha = (flags & kUvoDrawAlpha) != 0;
        if (db == 32) {
            // The depth test comes before the fade and alpha choices, so a depth kernel is used
            // whatever the transparency.
            if (depth) {
                c->combine = var.sse ? Depth32Signed : Depth32Unsigned;
            } else if (tc > 0) {
                c->combine = Fade32;
            } else {
                c->combine = alpha ? Over32 : Copy32;
            }
        } else if (db == 24) {
            c->combine = depth ? Depth24 : tc > 0 ? Fade24 : alpha ? Over24 : Copy24;
        } else {
            c->combine = GreyOver8;
        }
        s->transparency = t;
    } else {
        const uint32_t number = (flags >> 24) & 0x7F;
        // The bound protects the 16-entry tables below, as the number can reach 127. Empty slots,
        // such as 6 and 7, are refused after the lookup; the 8-bit table ends after number 5.
        if (db == 24 || number >= 16) return Empty(c, 1);
        static const UvoCombineKernel k32[16] = {Add32, Subtract32, Multiply32, Dodge32, Lighten32, Darken32,
                                                 nullptr, nullptr, CrossFade32, KeepByAlpha32};
        static const UvoCombineKernel k8[16] = {Add8, Subtract8, Multiply8, Dodge8, Lighten8, Darken8};
        c->combine = db == 32 ? k32[number] : k8[number];
        if (!c->combine) return Empty(c, 1);
        PrepareTones(c, t, t);
        // Without a source operation nothing has faded the line yet, so it is scaled here.
        // Multiply needs white, since a source fading to white leaves the destination unchanged,
        // whereas black would darken it.
        if (t > 0 && !c->lineOperation) c->lineOperation = number == 2 ? ScaleWhite : ScaleBlack;
    }

    // Swapped in last, after the choices above were made in terms of the basic kernels.
    c->fetch = uvoFastest(c->fetch);
    c->combine = uvoFastest(c->combine);
    if (transformed) {
        SetRoutine(c, kUvoRoutineSpans, DrawSpans);
    } else if (sb == 32 && HasAlpha(src) && !c->lineOperation && !(flags & kUvoDrawRamp)) {
        // Rows of a 32-bit source with alpha are what the fetch would copy
        // into the line buffer, so with nothing rewriting the line the combine
        // reads them directly (a combine operation included).
        SetRoutine(c, kUvoRoutineDirectRows, DrawDirectRows);
    } else {
        SetRoutine(c, kUvoRoutineRows, DrawRows);
    }
    return 0;
}

// Checks the parameters, decides between the plain and the transformed way, clips, and sets the
// views. Returns 0 when a draw is ready or nothing would show, 1 when the input cannot be drawn
// and 3 for a polygon without enough points. The result 3 bypasses Empty, so Draw then answers -1.
int32_t PrepareDrawImage(UvoDrawContext* c, const UvoDrawImageParam* p) {
    SetRoutine(c, kUvoRoutineNotPrepared, NotPrepared);
    c->fetch = nullptr;
    c->lineOperation = nullptr;
    c->combine = nullptr;
    c->rowKernel = nullptr;
    if (!c->destination) return Empty(c, 1);
    int32_t t = p->transparency;
    // A transparency of 256 or more leaves no share for the source, so this is a success with
    // nothing to do.
    if (t >= 256) return Empty(c, 0);
    if (t < 0) t = 0;  // nothing is more opaque than opaque

    const uint32_t word = zykGetEnabledProcessorType();
    const Variant var{(word & kZykProcessorMMX) != 0, (word & kZykProcessorSSE) != 0};
    uint32_t flags = p->flags | (c->flags & 0x30);
    if ((flags & kUvoDrawSourceOpMask) == 0x890000) flags |= kUvoDrawAlpha;
    // From here on the depth flag implies a depth buffer, which the code that makes and reads
    // depthView relies on.
    if (!c->depth) flags &= ~kUvoDrawDepthTest;

    bool transformed = (flags & kUvoDrawTransformed) != 0;
    if (flags & kUvoDrawPolygon) {
        if (p->pointCount < 3 || !p->points) return 3;
        // A smooth draw at a fractional position, such as x = 0x18000 (1.5), needs the walking
        // fetch even without a matrix, because whole-pixel rows cannot show the half pixel.
        transformed = true;
    } else if ((flags & kUvoDrawFixedPoint) && (flags & kUvoDrawSmooth) && !(flags & kUvoDrawNoSmooth) &&
               ((p->x | p->y) & 0xFFFF)) {
        transformed = true;
    }
    static const float kIdentity[4] = {1, 0, 0, 1};
    const float* m = p->matrix ? p->matrix : kIdentity;
    if (std::fabs(m[1]) >= kEpsilon || std::fabs(m[2]) >= kEpsilon || std::fabs(m[0] - 1) >= kEpsilon ||
        std::fabs(m[3] - 1) >= kEpsilon)
        transformed = true;

    const UvoImageBuffer* src = p->source;
    if (!src) return Empty(c, 1);
    const UvoImageBuffer* dst = c->destination;
    c->drawFlags = flags;

    if (!transformed) {
        int32_t x = p->x, y = p->y;
        if (flags & kUvoDrawFixedPoint) {
            // Rounds 16.16 to the nearest pixel by adding the top fraction bit: 0x18000 gives 2
            // and 0x17FFF gives 1.
            x = (x >> 16) + ((x >> 15) & 1);
            y = (y >> 16) + ((y >> 15) & 1);
        }
        x += c->origin.x;
        y += c->origin.y;
        UvoRect r = p->sourceRect ? *p->sourceRect : UvoRect{0, 0, src->width - 1, src->height - 1};
        if (r.x0 < 0) r.x0 = 0;
        if (r.y0 < 0) r.y0 = 0;
        if (r.x1 > src->width - 1) r.x1 = src->width - 1;
        if (r.y1 > src->height - 1) r.y1 = src->height - 1;
        // Sizes come from inclusive corners, hence the + 1. A reversed source rectangle gives a
        // size below 1 and ends as an empty draw further down.
        int64_t sx = r.x0, sy = r.y0, w = int64_t{r.x1} - r.x0 + 1, h = int64_t{r.y1} - r.y0 + 1;
        int64_t dx = x, dy = y;
        // There is no scaling here, so what is cut from the target's left or top is skipped in the
        // source by the same amount. At dx = -10 with w = 50 and a clip from 0, the source starts
        // 10 columns later and w becomes 40.
        if (dx < c->clip.x0) {
            sx += c->clip.x0 - dx;
            w -= c->clip.x0 - dx;
            dx = c->clip.x0;
        }
        if (dy < c->clip.y0) {
            sy += c->clip.y0 - dy;
            h -= c->clip.y0 - dy;
            dy = c->clip.y0;
        }
        // The clip end is inclusive: dx = 80 with w = 40 and a clip ending at 99 leaves 20
        // columns.
        if (dx + w - 1 > c->clip.x1) w = c->clip.x1 - dx + 1;
        if (dy + h - 1 > c->clip.y1) h = c->clip.y1 - dy + 1;
        if (w < 1 || h < 1) return Empty(c, 0);
        const UvoViewRect sr{static_cast<int32_t>(sx), static_cast<int32_t>(sy), static_cast<int32_t>(w),
                             static_cast<int32_t>(h)};
        const UvoViewRect dr{static_cast<int32_t>(dx), static_cast<int32_t>(dy), static_cast<int32_t>(w),
                             static_cast<int32_t>(h)};
        if (uvoGetClippedImageView(&c->sourceView, src, &sr) ||
            uvoGetClippedImageView(&c->destinationView, dst, &dr) ||
            ((flags & kUvoDrawDepthTest) && uvoGetClippedImageView(&c->depthView, c->depth, &dr)))
            return Empty(c, 1);

        const bool general = (flags & (kUvoDrawSourceOpMask | kUvoDrawCombineOpMask | kUvoDrawRamp)) != 0;
        if (!general) {
            // A separate copy of the flags, because the fast choice may fail and PrepareGeneral
            // must then start from the caller's. A source with alpha over a destination without it
            // must be blended, which rules out a straight copy.
            uint32_t fast = flags;
            if (!HasAlpha(src)) fast &= ~kUvoDrawAlpha;
            if (HasAlpha(src) && !HasAlpha(dst)) fast |= kUvoDrawAlpha;
            if (src->bitsPerPixel == 8 && (dst->bitsPerPixel == 24 || dst->bitsPerPixel == 32) && !src->palette)
                return Empty(c, 1);
            if (ChooseFastKernel(c, src, dst, fast, t, var)) {
                c->drawFlags = fast;
                c->rowKernel = uvoFastest(c->rowKernel);
                SetRoutine(c, kUvoRoutineFastRows, DrawFastRows);
                return 0;
            }
        }
        return PrepareGeneral(c, p, flags, t, false, var);
    }

    // Transformed.
    const double det = static_cast<double>(m[0]) * m[3] - static_cast<double>(m[1]) * m[2];
    // A collapsed image covers no area, so this is an empty draw rather than an error. It also
    // bounds the division below and ensures that neither matrix row is zero, which the outline
    // code divides by.
    if (std::fabs(det) < kEpsilon) return Empty(c, 0);
    const double k = 65536.0 / det;
    // The inverse matrix in 16.16: how far the source position moves per target pixel across and
    // down. For {2, 0, 0, 2} the determinant is 4 and dudx is 32768, half a source pixel.
    c->dudx = RoundToInt32(m[3] * k);
    c->dvdx = RoundToInt32(-m[1] * k);
    c->dudy = RoundToInt32(-m[2] * k);
    c->dvdy = RoundToInt32(m[0] * k);

    // The view is not cut to the clip, since the spans carry absolute target positions and are
    // themselves clipped.
    const UvoViewRect whole{0, 0, dst->width, dst->height};
    uvoGetClippedImageView(&c->destinationView, dst, &whole);
    if (flags & kUvoDrawDepthTest) uvoGetClippedImageView(&c->depthView, c->depth, &whole);
    UvoRect r = p->sourceRect ? *p->sourceRect : UvoRect{0, 0, src->width - 1, src->height - 1};
    if (r.x0 < 0) r.x0 = 0;
    if (r.y0 < 0) r.y0 = 0;
    if (r.x0 >= src->width || r.y0 >= src->height || r.x1 < r.x0 || r.y1 < r.y0) return Empty(c, 1);
    if (r.x1 > src->width - 1) r.x1 = src->width - 1;
    if (r.y1 > src->height - 1) r.y1 = src->height - 1;
    const UvoViewRect sr{r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1};
    if (uvoGetClippedImageView(&c->sourceView, src, &sr)) return Empty(c, 1);
    // The image's own row table starts at its top left corner, so it fits only when no source
    // rectangle is given. Otherwise pointers are made for the cut view.
    if (!p->sourceRect && src->headerSize == kUvoImageFullHeader && src->rowTable) {
        c->state.rows = src->rowTable;
    } else {
        c->state.rows = ViewRows(c, c->sourceView);
        if (!c->state.rows) return Empty(c, 1);
    }
    // The last valid column and row within the source view, not within the whole image.
    c->state.maxX = sr.width - 1;
    c->state.maxY = sr.height - 1;

    int64_t startX, startY;
    // The start is held as 16.16 in 64 bits, with the origin added in whole pixels; x = 3 with
    // origin 2 becomes 327680.
    if (flags & kUvoDrawFixedPoint) {
        startX = (int64_t{c->origin.x} << 16) + p->x;
        startY = (int64_t{c->origin.y} << 16) + p->y;
    } else {
        startX = (int64_t{c->origin.x} + p->x) * 65536;
        startY = (int64_t{c->origin.y} + p->y) * 65536;
    }
    float outline[64];
    const float* points = outline;
    int32_t count = 4;
    float* heapPoints = nullptr;
    if (flags & kUvoDrawPolygon) {
        count = p->pointCount;
        // The local array holds 32 points of two floats; larger polygons borrow from the heap
        // until the scan conversion is done.
        heapPoints = count <= 32 ? outline : static_cast<float*>(axoHeapAllocate(c->heap, 8 * static_cast<size_t>(count), 0));
        if (!heapPoints) return Empty(c, 1);
        for (int32_t i = 0; i < count; i++) {
            // Polygon points are target positions and shape only the outline. Where the source
            // lands still follows from x, y and the matrix.
            heapPoints[2 * i] = p->points[2 * i] + static_cast<float>(c->origin.x);
            heapPoints[2 * i + 1] = p->points[2 * i + 1] + static_cast<float>(c->origin.y);
        }
        points = heapPoints;
    } else {
        const double l0 = std::hypot(m[0], m[1]), l1 = std::hypot(m[2], m[3]);
        const double x0 = static_cast<double>(startX) / 65536.0, y0 = static_cast<double>(startY) / 65536.0;
        // Shortens each side by one target pixel because span ends are inclusive. A width of 100
        // at scale 2 gives a = 99.5, so the side runs 199 pixels from x0 and covers 200.
        const double a = (sr.width * l0 - 1) / l0, b = (sr.height * l1 - 1) / l1;
        const double x1 = x0 + a * m[0], y1 = y0 + a * m[1];
        outline[0] = static_cast<float>(x0), outline[1] = static_cast<float>(y0);
        outline[2] = static_cast<float>(x1), outline[3] = static_cast<float>(y1);
        outline[4] = static_cast<float>(x1 + b * m[2]), outline[5] = static_cast<float>(y1 + b * m[3]);
        outline[6] = static_cast<float>(x0 + b * m[2]), outline[7] = static_cast<float>(y0 + b * m[3]);
    }
    UvoSpanRows* rows = e3dScanConvertPolygon(c->spans, &c->clip, count, points, nullptr, nullptr);
    // Freed before the result is looked at, so both outcomes release it. The local array must not
    // go to the heap.
    if (heapPoints && heapPoints != outline) axoHeapFree(c->heap, heapPoints, 0);
    if (!rows) return Empty(c, 0);
    const int64_t yFirst = rows->first;
    // Source position at x = 0 of the first span row, where DrawSpans starts. The product of two
    // 16.16 values has 32 fraction bits, so 16 are shifted out. At scale 2 with the start at (10,
    // 0) and first row 0, rowU is -327680 (-5.0); ten steps of 32768 bring it to 0 at x = 10.
    c->rowU = static_cast<int32_t>((int64_t{c->dudy} * (yFirst * 65536 - startY) - int64_t{c->dudx} * startX) >> 16);
    c->rowV = static_cast<int32_t>((int64_t{c->dvdy} * (yFirst * 65536 - startY) - int64_t{c->dvdx} * startX) >> 16);
    // The kernels move along a row and get the x steps; the y steps stay in the context for
    // DrawSpans.
    c->state.dudx = c->dudx;
    c->state.dvdx = c->dvdx;
    return PrepareGeneral(c, p, flags, t, true, var);
}

}  // namespace

// Makes a context inside a heap of its own, or returns null with nothing left allocated. The heap
// is created without locking, so a context must not be used from two threads at once. It ends
// through ops.Release.
UvoDrawContext* uvoCreateDrawContext() {
    AxoHeapHandle image = zykGetImageGlobalHeap();
    AxoHeapHandle heap = axoHeapCreate(8192, 0, kAxoHeapNoLock, image);
    if (!heap) return nullptr;
    // The zero fill is relied on: null buffer pointers let DropBuffers run on a new context, a
    // null destination makes early draws fail, and a tone key of 0 forces the first tables to be
    // made. The 16 extra bytes leave room for the alignment below.
    void* block = axoHeapAllocate(heap, sizeof(UvoDrawContext) + 16, kAxoHeapZeroFill);
    if (!block) {
        axoHeapDestroy(heap);
        return nullptr;
    }
    // The aligned address can differ from the block the heap handed out, and the latter is not
    // kept. The context can therefore be given back only by destroying its heap, as Release does.
    auto* c = reinterpret_cast<UvoDrawContext*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t{15});
    c->ops.Release = Release;
    c->ops.SetDestination = SetDestination;
    c->ops.GetDestination = GetDestination;
    c->ops.GetFlags = GetFlags;
    c->ops.SetFlags = SetFlags;
    c->ops.GetOrigin = GetOrigin;
    c->ops.SetOrigin = SetOrigin;
    c->ops.PrepareDrawImage = PrepareDrawImage;
    c->ops.Draw = NotPrepared;
    c->ops.DrawLine = uvoShapeDrawLine;
    c->ops.FillRectangle = uvoShapeFillRectangle;
    c->ops.FillEllipse = uvoShapeFillEllipse;
    c->ops.FillPolygon = uvoShapeFillPolygon;
    c->ops.FillShape = NoShape;
    c->ops.FrameShape = NoShape;
    c->heap = heap;
    c->routine = kUvoRoutineNotPrepared;
    return c;
}
