// The sprite server: an image sprite with a back buffer and children.
//
// Children are kept sorted by priority (index 0 is the front-most, drawn
// last). The areas they report go into a list of at most 32 dirty rectangles,
// and UpdateBuffer recomposes exactly those areas from back to front through
// the server's own render context: the back colour first unless an opaque
// child covers the area, children hidden behind opaque ones among the
// sixteen back-most skipped. A server is drawn into its parent as an image,
// or in dynamic mode by drawing its children straight into the parent.
#pragma once

#include <cstdint>
#include <vector>

#include "sprite/EImageSprite.h"

class ESpriteServer : public EImageSprite {
    AXO_DECLARE_CLASS(ESpriteServer, EImageSprite)

public:
    enum DirtyState : uint32_t { kClean = 0, kPartial = 1, kWhole = 2 };
    static constexpr uint32_t kMaxDirtyRects = 32;
    static constexpr int32_t kOcclusionDepth = 16;
    static constexpr uint32_t kZBufferFormat = 0x2005;
    static constexpr uint32_t kZBufferClear = 0x7F000000;

    ESpriteServer();
    ~ESpriteServer() override;

    // The child list.
    virtual void AddSprite(int32_t priority, ESprite* sprite);
    virtual int32_t DetachSprite(ESprite* sprite);
    virtual void DetachAllSprite();
    virtual int32_t DeleteSprite(ESprite* sprite);
    virtual void DeleteAllSprite();
    // Composition.
    virtual void UpdateBuffer();
    virtual void RedrawRect(const ESpriteRect& rect);
    virtual void DrawSprites(UvoImageBuffer* destination, const ESpriteRect& clip,
                             const EStereoViewInfo* view);
    virtual bool IsDynamicMode();

    ESpriteRect* GetRectangle(ESpriteRect* out) override;
    bool GetOpaqueRectangle(ESpriteRect* out) override;
    void Draw(E3DRenderContext* context) override;
    void DrawStereo(E3DRenderContext* context, const EStereoViewInfo* view) override;
    int32_t UpdateRect(ESpriteRect* rect) override;
    int32_t UpdateSprite(ESprite* child, const ESpriteRect* rect) override;
    const float* GetScreenPosition() override { return m_viewer; }
    void ChangePriority(ESprite* child, int32_t priority) override;
    int32_t ProcessTime(uint32_t elapsed) override;
    UvoImageBuffer* Create(uint32_t format, int32_t width, int32_t height, uint32_t bitsPerPixel,
                           uint32_t flags) override;
    void Release() override;

    uint32_t GetSpriteCount() const { return static_cast<uint32_t>(m_children.size()); }
    ESprite* GetSprite(uint32_t index) const {
        return index < m_children.size() ? m_children[index].sprite : nullptr;
    }
    int32_t FindSprite(const ESprite* sprite) const;

    bool EnableDynamicMode(bool on);
    uint32_t GetBackColor(uint32_t* out) const {
        if (out) *out = m_backColor;
        return m_backColor;
    }
    void SetBackColor(uint32_t color, bool enable) {
        m_backColor = color;
        m_backEnabled = enable;
    }
    bool IsBackColorEnabled() const { return m_backEnabled; }
    void EnableBackColor(bool on) { m_backEnabled = on; }
    void SetScreenPosition(const float* position) {
        for (int i = 0; i < 3; ++i) m_viewer[i] = position[i];
    }
    uint32_t GetDrawFunctionFlags() const { return m_drawFlags; }
    void SetDrawFunctionFlags(uint32_t flags) { m_drawFlags = flags; }
    uint32_t GetRenderFunctionFlags() const { return m_renderFlags; }
    void SetRenderFunctionFlags(uint32_t flags) { m_renderFlags = flags; }

    void CreateZBuffer();
    void DeleteZBuffer() { m_zBuffer.Release(); }
    UvoImage* GetZBuffer() { return &m_zBuffer; }
    int32_t CreateStereoBuffer(const EStereoViewInfo* view);
    void SetStereoViewInfo(const EStereoViewInfo* view) { m_view = *view; }
    void DeleteStereoBuffer();
    UvoImage* GetStereoBuffer() { return &m_secondEye; }

    void ClearDirtyList();
    DirtyState GetDirtyState() const { return m_dirtyState; }
    const std::vector<ESpriteRect>& GetDirtyList() const { return m_dirty; }
    // The render context made at the first composition, or null.
    E3DRenderContext* GetRenderContext() const { return m_context; }

protected:
    struct ChildRecord {
        int32_t priority;
        ESprite* sprite;
        bool opaque;             // the opaque cache entry is set
        ESpriteRect opaqueRect;  // inclusive
    };

    // Bisection on the priorities: the first equal record it meets (equal
    // set), else the place the key would go.
    int32_t Bisect(int32_t key, bool* equal) const;
    // Inserts a record by bisection, in front of an equal key it meets.
    uint32_t InsertSortedByKey(int32_t key, ESprite* sprite);
    void DrawChildren(E3DRenderContext* context, const EStereoViewInfo* view);
    void FillClip(UvoDrawContext* dc, const ESpriteRect& clip, uint32_t color);
    bool CanDrawInBands(const ESpriteRect& rect);
    void ExtendBounds(const ESpriteRect& r);
    void ReleaseRenderContext();

    std::vector<ChildRecord> m_children;
    std::vector<ESpriteRect> m_dirty;
    DirtyState m_dirtyState = kClean;
    UvoImage m_zBuffer;
    UvoImage m_secondEye;
    float m_viewer[3] = {0.0f, 0.0f, 1024.0f};
    bool m_stereo = false;
    EStereoViewInfo m_view{};
    E3DRenderContext* m_context = nullptr;
    uint32_t m_renderFlags = 3;
    uint32_t m_drawFlags = kUvoDrawSmooth;
    bool m_backEnabled = true;
    bool m_dynamic = false;
    uint32_t m_backColor = 0;
    ESpriteRect m_bounds{0, 0, -1, -1};
};
