/*
 * Builds a frame of repeated tiles in one image and shows that image as the sprite's own. Create
 * copies the style's parts, and Compose measures them, counts the whole tiles that fit, draws
 * corners, edges and pane into m_frame and attaches the result. The sprite shows m_frame's own
 * image, so it has to let go of it before m_frame is made again.
 */
#include "sprite/EStaticFrameSprite.h"

#include <algorithm>

int32_t esfDrawPart(UvoDrawContext* context, const UvoImageBuffer* source, int32_t x, int32_t y,
                    uint32_t flags, const UvoRect* rect) {
    UvoDrawImageParam p{};
    p.flags = flags;
    p.x = x;
    p.y = y;
    p.source = source;
    p.sourceRect = rect;
    if (context->ops.PrepareDrawImage(context, &p) != 0) return 1;
    context->ops.Draw(context);
    return 0;
}

EStaticFrameSprite::EStaticFrameSprite() = default;

EStaticFrameSprite::~EStaticFrameSprite() {
    // The sprite shows the frame holder's image: let go of it first.
    Release();
}

int32_t EStaticFrameSprite::Create(const EFrameStyle* style, int32_t width, int32_t height) {
    LetImageGo();
    for (uint32_t i = 0; i < kFramePartCount; ++i) {
        m_copies[i].Release();
        m_parts[i] = style->images[i] ? m_copies[i].Copy(style->images[i], 0) : nullptr;
    }
    return Compose(width, height);
}

int32_t EStaticFrameSprite::Compose(int32_t width, int32_t height) {
    const UvoImageBuffer* const* part = m_parts;
    auto w = [](const UvoImageBuffer* b) { return b ? b->width : 0; };
    auto h = [](const UvoImageBuffer* b) { return b ? b->height : 0; };

    // The corner sets the border sizes when there is one; otherwise the edge part does, and a
    // missing edge counts as 0.
    m_leftWidth = part[kFrameUpperLeft] ? part[kFrameUpperLeft]->width : w(part[kFrameLeft]);
    m_topHeight = part[kFrameUpperLeft] ? part[kFrameUpperLeft]->height : h(part[kFrameUpper]);
    if (!part[kFramePane]) return 1;
    m_tileWidth = part[kFramePane]->width;
    m_tileHeight = part[kFramePane]->height;
    m_rightWidth = part[kFrameUnderRight] ? part[kFrameUnderRight]->width : w(part[kFrameRight]);
    m_bottomHeight = part[kFrameUnderRight] ? part[kFrameUnderRight]->height : h(part[kFrameUnder]);
    // Width 100 with borders of 10 and 10 and a tile of 30 gives 80 / 30 = 2 tiles, so the frame
    // is 80 wide. Too small a size gives 0 tiles and leaves just the borders.
    m_tilesX = std::max((width - m_leftWidth - m_rightWidth) / m_tileWidth, 0);
    m_tilesY = std::max((height - m_topHeight - m_bottomHeight) / m_tileHeight, 0);

    bool alpha = false;
    for (const UvoImageBuffer* b : m_parts)
        if (b && (b->format & kUvoFormatAlpha)) alpha = true;
    UvoImageBuffer* frame = m_frame.Create(
        alpha ? kUvoFormatRGBA : kUvoFormatRGB, m_tilesX * m_tileWidth + m_leftWidth + m_rightWidth,
        m_tilesY * m_tileHeight + m_topHeight + m_bottomHeight, 32, 0);
    if (!frame) {
        m_frame.Release();
        return 1;
    }
    UvoDrawContext* dc = uvoCreateDrawContext();
    if (!dc) return 1;
    if (dc->ops.SetDestination(dc, frame, nullptr, nullptr) == 0) {
        for (int32_t row = 0; row < m_tilesY + 2; ++row) {
            // Band 0 is the top row, 2 the bottom one and 1 the tiled rows between; slot does the
            // same for columns. The part index is band * 3 + slot, so the parts must be ordered
            // row by row from the upper left.
            const int band = row == 0 ? 0 : (row <= m_tilesY ? 1 : 2);
            const int32_t y = row == 0 ? 0 : m_topHeight + (row - 1) * m_tileHeight;
            for (int32_t column = 0; column < m_tilesX + 2; ++column) {
                const int slot = column == 0 ? 0 : (column <= m_tilesX ? 1 : 2);
                const int32_t x = column == 0 ? 0 : m_leftWidth + (column - 1) * m_tileWidth;
                if (const UvoImageBuffer* p = part[band * 3 + slot]) esfDrawPart(dc, p, x, y, 0);
            }
        }
    }
    dc->ops.Release(dc);
    Attach(frame);
    return 0;
}
