// A frame of any size built once from nine skin images: four corners, four
// edges and a middle pane, the edges and the pane tiled whole. The frame is
// smaller than the size asked for by what the tiles leave over.
#pragma once

#include <cstdint>

#include "graphics/UvoDrawContext.h"
#include "graphics/image/UvoImage.h"
#include "sprite/ESkinStyles.h"
#include "sprite/ESpriteInterface.h"

// Draws the source, or its rectangle (inclusive corners), with the flags
// (0 copies, kUvoDrawAlpha blends) at (x, y) of the context's destination.
// 0, or 1 when the draw cannot be prepared.
int32_t esfDrawPart(UvoDrawContext* context, const UvoImageBuffer* source, int32_t x, int32_t y,
                    uint32_t flags, const UvoRect* rect = nullptr);

class EStaticFrameSprite : public ESpriteInterface {
    AXO_DECLARE_CLASS(EStaticFrameSprite, ESpriteInterface)

public:
    EStaticFrameSprite();
    ~EStaticFrameSprite() override;

    // The image holder's Create stays in view beside the widget's.
    using ESpriteInterface::Create;
    // Copies the style's parts and composes the frame for width x height.
    // 0, or 1 without a pane or when the frame image cannot be made.
    int32_t Create(const EFrameStyle* style, int32_t width, int32_t height);

    const UvoImageBuffer* GetFrameImage() const { return m_frame.record; }
    int32_t GetTileCountX() const { return m_tilesX; }
    int32_t GetTileCountY() const { return m_tilesY; }

private:
    // Reports the shown area and lets the shown image go: it lives in a
    // holder of this sprite.
    void LetImageGo() {
        UpdateRect(nullptr);
        Release();
        UpdateTransform();
    }
    int32_t Compose(int32_t width, int32_t height);

    UvoImage m_frame;
    int32_t m_leftWidth = 0, m_topHeight = 0;
    int32_t m_tileWidth = 0, m_tileHeight = 0;
    int32_t m_rightWidth = 0, m_bottomHeight = 0;
    int32_t m_tilesX = 0, m_tilesY = 0;
    const UvoImageBuffer* m_parts[kFramePartCount] = {};
    UvoImage m_copies[kFramePartCount];
};
