/*
 * Supplies the default behaviour of a node in the sprite tree. A repaint report climbs by turns
 * through UpdateRect and the parent's UpdateSprite, which maps the area into its own space, until
 * a hidden node or one without a parent ends the climb with 0.
 */
#include "sprite/ESprite.h"

bool ESprite::IsVisible() {
    return m_visible;
}

void ESprite::SetVisible(bool visible) {
    if (m_visible == visible) return;
    ESpriteRect r;
    // The rectangle is fetched on both sides of the change because an override may answer
    // differently once the flag flips. The report goes to the parent's UpdateRect, since this
    // sprite's own drops reports while it is hidden.
    if (m_parent) m_parent->UpdateRect(GetRectangle(&r));
    m_visible = visible;
    if (m_parent) m_parent->UpdateRect(GetRectangle(&r));
}

ESpriteRect* ESprite::GetStereoRectangle(ESpriteRect* out, const EStereoViewInfo*) {
    return GetRectangle(out);
}

bool ESprite::GetOpaqueRectangle(ESpriteRect*) {
    return false;
}

void ESprite::DrawStereo(E3DRenderContext* context, const EStereoViewInfo*) {
    Draw(context);
}

int32_t ESprite::UpdateRect(ESpriteRect* rect) {
    if (!m_parent || !IsVisible()) return 0;
    return m_parent->UpdateSprite(this, rect);
}

int32_t ESprite::UpdateSprite(ESprite* child, const ESpriteRect* rect) {
    ESpriteRect area;
    if (!rect) {
        child->GetRectangle(&area);
    } else {
        area = *rect;
        child->TransformRectangle(&area, nullptr);
    }
    return UpdateRect(&area);
}

void ESprite::TransformRectangle(ESpriteRect*, const EStereoViewInfo*) {}

const float* ESprite::GetScreenPosition() {
    return m_parent ? m_parent->GetScreenPosition() : nullptr;
}

void ESprite::ChangePriority(ESprite* child, int32_t priority) {
    if (child) child->m_priority = priority;
}

int32_t ESprite::ProcessTime(uint32_t) {
    return 0;
}

void ESprite::SetPriority(int32_t priority) {
    if (m_parent)
        m_parent->ChangePriority(this, priority);
    else
        m_priority = priority;
}
