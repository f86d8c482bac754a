/*
 * Shows progress by laying part of a ready-made bar strip over a ready-made frame strip. Create
 * builds both strips once from end images and repeated middle tiles. After that, SetRange, SetPos
 * and SendCommand only change numbers, and Compose redraws the sprite's own image from the strips.
 * Create has to succeed first, since Compose draws nothing while one of the three images is
 * missing.
 */
#include "sprite/EProgressBarSprite.h"

#include <algorithm>

#include "graphics/UvoDrawContext.h"
#include "sprite/EStaticFrameSprite.h"

namespace {

// Extents of an image along and across an axis.
int32_t Along(const UvoImageBuffer* b, bool vertical) {
    return vertical ? b->height : b->width;
}
int32_t Across(const UvoImageBuffer* b, bool vertical) {
    return vertical ? b->width : b->height;
}

// Draws `first`, `count` tiles of `way` and `last` one after another along
// the axis into the destination.
void Strip(UvoImageBuffer* destination, const UvoImageBuffer* first, const UvoImageBuffer* way,
           const UvoImageBuffer* last, int32_t count, bool vertical) {
    // The context is released even when the destination is refused; the strip is then left
    // undrawn.
    UvoDrawContext* dc = uvoCreateDrawContext();
    if (!dc) return;
    if (dc->ops.SetDestination(dc, destination, nullptr, nullptr) == 0) {
        int32_t at = 0;
        auto put = [&](const UvoImageBuffer* b) {
            esfDrawPart(dc, b, vertical ? 0 : at, vertical ? at : 0, 0);
            at += Along(b, vertical);
        };
        put(first);
        for (int32_t i = 0; i < count; ++i) put(way);
        put(last);
    }
    dc->ops.Release(dc);
}

}  // namespace

EProgressBarSprite::EProgressBarSprite() = default;
EProgressBarSprite::~EProgressBarSprite() = default;

int32_t EProgressBarSprite::Create(const EProgressBarStyle* style) {
    const UvoImageBuffer *fl = style->frameLeft, *fr = style->frameRight, *fw = style->frameWay;
    const UvoImageBuffer *bl = style->barLeft, *br = style->barRight, *bw = style->barWay;
    if (!fl || !fr || !fw || !bl || !br || !bw) return 1;

    m_orientation = style->orientation == kVertical ? kVertical : kHorizontal;
    const bool vertical = m_orientation == kVertical;
    m_barX = style->barX;
    m_barY = style->barY;
    const int32_t length = vertical ? style->height : style->width;
    const int32_t way = Along(fw, vertical);
    // Only whole tiles are used: length 90 with two 10-pixel ends and a 16-pixel tile gives 70 /
    // 16 = 4 tiles and a frame of 84. At least one tile is kept, even if the ends alone exceed the
    // length.
    int32_t n = way > 0 ? (length - Along(fr, vertical) - Along(fl, vertical)) / way : 0;
    if (n <= 0) n = 1;
    m_startCap = Along(bl, vertical);
    m_endCap = Along(br, vertical);

    const int32_t frameLength = n * way + Along(fl, vertical) + Along(fr, vertical);
    const int32_t frameAcross = vertical ? style->width : style->height;
    const int32_t frameW = vertical ? frameAcross : frameLength;
    const int32_t frameH = vertical ? frameLength : frameAcross;
    if (!ESpriteInterface::Create(kUvoFormatRGBA, frameW, frameH, 32, 0)) return 1;
    EnableBackColor(false);
    UvoImageBuffer* frame = m_frame.Create(kUvoFormatRGBA, frameW, frameH, 32, 0);
    if (!frame) return 1;

    // The bar repeats its own tile as often as the frame does, so its length follows from its own
    // images and not from the frame's length.
    const int32_t barLength = n * Along(bw, vertical) + m_startCap + m_endCap;
    const int32_t barAcross =
        std::max({Across(bl, vertical), Across(br, vertical), Across(bw, vertical)});
    UvoImageBuffer* bar = m_bar.Create(kUvoFormatRGBA, vertical ? barAcross : barLength,
                                       vertical ? barLength : barAcross, 32, 0);
    if (!bar) return 1;

    // Vertical strips start at the top with the end ("right") image.
    if (vertical) {
        Strip(frame, fr, fw, fl, n, true);
        Strip(bar, br, bw, bl, n, true);
    } else {
        Strip(frame, fl, fw, fr, n, false);
        Strip(bar, bl, bw, br, n, false);
    }
    m_range = 100;
    m_pos = 0;
    Compose();
    return 0;
}

void EProgressBarSprite::SetRange(int32_t range) {
    // A negative range becomes 0, and the position is lowered with the range so that it stays
    // within it.
    range = std::max(range, 0);
    if (range == m_range) return;
    m_range = range;
    m_pos = std::min(m_pos, m_range);
    Compose();
}

void EProgressBarSprite::SetPos(int32_t pos) {
    pos = std::clamp(pos, 0, m_range);
    // An unchanged position skips the redraw.
    if (pos == m_pos) return;
    m_pos = pos;
    Compose();
}

int32_t EProgressBarSprite::SendCommand(const EDescription* element, uint32_t parameter) {
    if (element) {
        if (const EDescription* bar = element->SearchContent(0, u"bar", nullptr)) {
            // The range must be set first because SetPos clamps to it: going from range 100 to 500
            // with position 300, the reverse order would stop at 100. A missing attribute counts
            // as 0.
            SetRange(bar->GetAttrInteger(u"range", 0));
            SetPos(bar->GetAttrInteger(u"pos", 0));
        }
    }
    return ESpriteInterface::SendCommand(element, parameter);
}

void EProgressBarSprite::Compose() {
    if (!record || !m_frame.record || !m_bar.record) return;
    UvoDrawContext* dc = uvoCreateDrawContext();
    if (!dc) return;
    if (dc->ops.SetDestination(dc, record, nullptr, nullptr) == 0) {
        esfDrawPart(dc, m_frame.record, 0, 0, 0);
        if (m_pos > 0 && m_range > 0) {
            const UvoImageBuffer* bar = m_bar.record;
            // Being 64 bits wide, this also widens the products below, so a large position cannot
            // overflow them.
            const int64_t caps = m_startCap + m_endCap;
            if (m_pos >= m_range) {
                esfDrawPart(dc, bar, m_barX, m_barY, kUvoDrawAlpha);
            } else if (m_orientation == kVertical) {
                const int32_t fill = static_cast<int32_t>((bar->height - caps) * m_pos / m_range);
                // The bar fills upwards from its start cap. With height 100, caps of 5 and
                // position 50 of 100, fill is 45 and top is 50, so rows 50 to 99 are drawn, moved
                // down by `top` to keep their place. The end cap appears only at full range.
                const int32_t top = bar->height - fill - m_startCap;
                const UvoRect rows{0, top, bar->width - 1, bar->height - 1};
                esfDrawPart(dc, bar, m_barX, m_barY + top, kUvoDrawAlpha, &rows);
            } else {
                const int32_t fill = static_cast<int32_t>((bar->width - caps) * m_pos / m_range);
                // The start cap shows as soon as the position is above 0, and the right edge is
                // inclusive, hence the limit of width - 1.
                const UvoRect columns{0, 0, std::min(m_startCap + fill, bar->width - 1),
                                      bar->height - 1};
                esfDrawPart(dc, bar, m_barX, m_barY, kUvoDrawAlpha, &columns);
            }
        }
    }
    dc->ops.Release(dc);
    UpdateRect(nullptr);
}
