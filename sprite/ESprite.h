// The node of the sprite tree.
//
// A sprite has a priority (lower lies in front), a parent server, a visible
// flag and a rectangle in its parent's space. It draws itself into the render
// context its server hands it and reports the area it needs repainted to its
// parent; changes are recorded, never drawn at once.
#pragma once

#include <cstdint>

#include "base/AxoObject.h"
#include "graphics/E3DRenderContext.h"
#include "graphics/UvoImageBuffer.h"

// Rectangles of the tree are four signed words left, top, right, bottom.
using ESpriteRect = UvoRect;

// What a stereo pass hands each sprite: eight 32-bit words.
struct EStereoViewInfo {
    double focus;  // focus distance
    double parallax;
    double depthOffset;
    int32_t eye;  // 0 first eye, anything else the second
    int32_t spare;
};
static_assert(sizeof(EStereoViewInfo) == 32, "eight words");

class ESpriteServer;

class ESprite : public AxoObject {
    AXO_DECLARE_CLASS(ESprite, AxoObject)

public:
    ESprite() = default;
    ~ESprite() override = default;
    ESprite(const ESprite&) = delete;
    ESprite& operator=(const ESprite&) = delete;

    virtual bool IsVisible();
    virtual void SetVisible(bool visible);
    virtual ESpriteRect* GetRectangle(ESpriteRect* out) = 0;
    virtual ESpriteRect* GetStereoRectangle(ESpriteRect* out, const EStereoViewInfo* view);
    virtual bool GetOpaqueRectangle(ESpriteRect* out);
    virtual void Draw(E3DRenderContext* context) = 0;
    virtual void DrawStereo(E3DRenderContext* context, const EStereoViewInfo* view);
    // Reports an area of this sprite (null: all of it) to the parent; the
    // result says whether it was recorded.
    virtual int32_t UpdateRect(ESpriteRect* rect);
    // Records an area of a child (null: all of it) in this sprite's space.
    virtual int32_t UpdateSprite(ESprite* child, const ESpriteRect* rect);
    virtual void TransformRectangle(ESpriteRect* rect, const EStereoViewInfo* view);
    // The viewer point (x, y, z), or null.
    virtual const float* GetScreenPosition();
    virtual void ChangePriority(ESprite* child, int32_t priority);
    virtual int32_t ProcessTime(uint32_t elapsed);

    // With a parent the parent re-sorts; without, the priority is stored.
    void SetPriority(int32_t priority);
    int32_t GetPriority() const { return m_priority; }
    ESprite* GetParent() const { return m_parent; }

protected:
    friend class ESpriteServer;
    int32_t m_priority = 0;
    ESprite* m_parent = nullptr;
    bool m_visible = false;
};
