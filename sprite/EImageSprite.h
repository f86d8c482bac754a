// The sprite that shows one image: at once a sprite and an image holder.
//
// Its fifteen-word parameter block gives position, rotation centre, scales,
// angles, colours, transparency and depth; every change of image, position
// or block rebuilds the 2D matrix, the draw block handed to the image draw
// context and the destination and opaque rectangles, and reports the area.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "graphics/UvoDrawContext.h"
#include "graphics/image/UvoImage.h"
#include "sprite/ESprite.h"

class AxoFileObject;

// Bits of SpriteParam::nFlags that belong to the sprite (cleared in the
// draw block); the others are draw flags.
enum : uint32_t {
    kSpriteOwnFlagsMask = 0xF000,
    kSpritePerspective = 0x8000,
};

// A script structure and a plug-in record: the layout is fixed.
struct SpriteParam {
    uint32_t nFlags;
    UvoPoint ptDstPos;     // whole pixels, or 16.16 with draw flag 0x40
    UvoPoint ptRevCenter;  // image pixels
    float rHorzUnit;
    float rVertUnit;
    float rRevAngle;       // degrees
    float rCrossingAngle;  // degrees
    uint32_t rgbDimColor;
    uint32_t rgbLightColor;
    uint32_t nTransparency;
    float rZOrder;
    uint32_t rgbColorParam1;
    float rZScale;
};
static_assert(sizeof(SpriteParam) == 60, "fifteen 32-bit words");

class EImageSprite : public ESprite, public UvoImage {
    AXO_DECLARE_CLASS2(EImageSprite, ESprite, UvoImage)

public:
    // Both bases bring the heap's allocation; one is enough.
    using ESprite::operator new;
    using ESprite::operator delete;

    EImageSprite();
    ~EImageSprite() override;

    bool IsVisible() override;
    ESpriteRect* GetRectangle(ESpriteRect* out) override;
    ESpriteRect* GetStereoRectangle(ESpriteRect* out, const EStereoViewInfo* view) override;
    bool GetOpaqueRectangle(ESpriteRect* out) override;
    void Draw(E3DRenderContext* context) override;
    void DrawStereo(E3DRenderContext* context, const EStereoViewInfo* view) override;
    void TransformRectangle(ESpriteRect* rect, const EStereoViewInfo* view) override;

    // Loads through the holder; a failed load keeps the flags and answers
    // the load's result.
    virtual AxoError LoadImage(AxoFileObject* file);
    virtual UvoPoint* GetPosition(UvoPoint* out);
    virtual void MovePosition(int32_t x, int32_t y);
    virtual float GetZOrder();
    virtual void SetZOrder(float z);
    virtual float GetZScale();
    virtual void SetZScale(float z);

    // The holder's operations, each followed by the flags the new image
    // asks for and the transform update.
    void Attach(UvoImageBuffer* image) override;
    void Duplicate(const UvoImageBuffer* source, const UvoRect* rect) override;
    UvoImageBuffer* Create(uint32_t format, int32_t width, int32_t height, uint32_t bitsPerPixel,
                           uint32_t flags) override;
    UvoImageBuffer* Copy(const UvoImageBuffer* source, uint32_t flags) override;

    void GetParameter(SpriteParam* out) const { *out = m_param; }
    void SetParameter(const SpriteParam* in);
    uint32_t GetTransparency() const { return m_param.nTransparency; }
    void SetTransparency(uint32_t transparency);

    const UvoDrawImageParam& GetDrawParam() const { return m_draw; }
    const float* GetMatrix() const { return m_matrix; }

    // An image point under a draw block: through its matrix, then moved by
    // the block's whole-pixel position.
    static UvoPoint TransformPoint(int32_t x, int32_t y, const UvoDrawImageParam& block);
    // The area a rectangle of the image covers under a draw block.
    static ESpriteRect* GetDrawRect(ESpriteRect* out, const ESpriteRect& in,
                                    const UvoDrawImageParam& block);
    // A point of the parent's space in image pixels, about the unmapped
    // position.
    UvoPoint* ScreenToImage(UvoPoint* out, int32_t x, int32_t y) const;
    // The draw block of the other eye: x shifted by the parallax.
    void GetStereoDrawParam(UvoDrawImageParam* out, const EStereoViewInfo* view);

protected:
    // Rebuilds matrix, draw block and rectangles from the parameter block and
    // the held image, then reports the new area.
    void UpdateTransform();
    // The draw flags a new image of this format asks for (load, create, copy).
    void SetFlagsForNewImage(uint32_t format);
    // Draws a block through the render context's draw context.
    static void DrawBlock(E3DRenderContext* context, const UvoDrawImageParam& block);

    SpriteParam m_param;
    UvoDrawImageParam m_draw;
    float m_matrix[4];
    ESpriteRect m_destination;
    ESpriteRect m_opaque;
};
