// Sprites without an image that fill a shape with one colour.
//
// The rectangle sprite fills an inclusive rectangle of its parent's space;
// the text edit uses one as its caret and blinks it through its transparency.
// A new shape is zero-filled (colour 0, opaque, no fill flags, the rectangle
// 0, 0, 0, 0) and, like every sprite, invisible.
#pragma once

#include <cstdint>

#include "sprite/ESprite.h"

class EShapeSprite : public ESprite {
    AXO_DECLARE_CLASS(EShapeSprite, ESprite)

public:
    bool IsVisible() override;

    uint32_t GetColor() const { return m_color; }
    void SetColor(uint32_t color);
    uint32_t GetTransparency() const { return m_transparency; }
    void SetTransparency(uint32_t transparency);
    uint32_t GetFillFlags() const { return m_fillFlags; }
    void SetFillFlags(uint32_t flags) { m_fillFlags = flags; }

protected:
    uint32_t m_color = 0;
    uint32_t m_transparency = 0;
    uint32_t m_fillFlags = 0;
};

class ERectangleSprite : public EShapeSprite {
    AXO_DECLARE_CLASS(ERectangleSprite, EShapeSprite)

public:
    // The area with its corners in order, so that a rectangle given with
    // reversed corners is reported as well as filled.
    ESpriteRect* GetRectangle(ESpriteRect* out) override;
    void Draw(E3DRenderContext* context) override;

    const ESpriteRect& GetShapeRectangle() const { return m_rect; }
    void SetRectangle(const ESpriteRect& rect);

protected:
    ESpriteRect m_rect{0, 0, 0, 0};
};
