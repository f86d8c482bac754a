/*
 * Holds the state of filled shapes and reports their area through UpdateRect when a setter here
 * changes it, then fills the inclusive rectangle through the draw context.
 */
#include "sprite/EShapeSprite.h"

#include <algorithm>

bool EShapeSprite::IsVisible() {
    return m_visible && m_transparency < 256;
}

void EShapeSprite::SetColor(uint32_t color) {
    m_color = color;
    UpdateRect(nullptr);
}

void EShapeSprite::SetTransparency(uint32_t transparency) {
    // Report while the shape can still be seen: afterwards nothing would.
    if (transparency >= 256) UpdateRect(nullptr);
    m_transparency = transparency;
    UpdateRect(nullptr);
}

ESpriteRect* ERectangleSprite::GetRectangle(ESpriteRect* out) {
    *out = {std::min(m_rect.x0, m_rect.x1), std::min(m_rect.y0, m_rect.y1),
            std::max(m_rect.x0, m_rect.x1), std::max(m_rect.y0, m_rect.y1)};
    return out;
}

void ERectangleSprite::SetRectangle(const ESpriteRect& rect) {
    // Called on both sides of the assignment so that the old and the new area are both reported.
    UpdateRect(nullptr);
    m_rect = rect;
    UpdateRect(nullptr);
}

void ERectangleSprite::Draw(E3DRenderContext* context) {
    UvoDrawContext* dc = E3DRenderContext::GetDrawContext(context);
    if (!dc) return;
    const int32_t t = static_cast<int32_t>(std::min<uint32_t>(m_transparency, 256));
    // FillShape runs only when FillRectangle returns 0.
    if (dc->ops.FillRectangle(dc, &m_rect, m_color, t, m_fillFlags) == 0) dc->ops.FillShape(dc);
}
