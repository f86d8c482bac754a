// A bar inside a frame, filled to a position within a range. Frame and full
// bar are composed from skin images once; each change of range or position
// copies the frame and blends the part of the bar the position covers:
// vertical bars rise from the bottom, horizontal ones grow from the left.
#pragma once

#include <cstdint>

#include "base/text/EDescription.h"
#include "graphics/image/UvoImage.h"
#include "sprite/ESkinStyles.h"
#include "sprite/ESpriteInterface.h"

class EProgressBarSprite : public ESpriteInterface {
    AXO_DECLARE_CLASS(EProgressBarSprite, ESpriteInterface)

public:
    enum Orientation : uint32_t { kVertical = 0, kHorizontal = 1 };

    EProgressBarSprite();
    ~EProgressBarSprite() override;

    int32_t SendCommand(const EDescription* element, uint32_t parameter) override;
    // Either kind of scroll bar can drive the bar.
    int32_t GetVertScrollPos() override { return m_pos; }
    void SetVertScrollPos(int32_t pos) override { SetPos(pos); }
    int32_t GetVertScrollRange() override { return m_range; }
    void SetVertScrollRange(int32_t range) override { SetRange(range); }
    int32_t GetHorzScrollPos() override { return m_pos; }
    void SetHorzScrollPos(int32_t pos) override { SetPos(pos); }
    int32_t GetHorzScrollRange() override { return m_range; }
    void SetHorzScrollRange(int32_t range) override { SetRange(range); }

    // The image holder's Create stays in view beside the widget's.
    using ESpriteInterface::Create;
    // 0, or 1 when an image is missing or cannot be made. The style's width
    // and height are the bar's length along its axis and its size across.
    int32_t Create(const EProgressBarStyle* style);
    void SetRange(int32_t range);
    void SetPos(int32_t pos);
    int32_t GetRange() const { return m_range; }
    int32_t GetPos() const { return m_pos; }
    uint32_t GetOrientation() const { return m_orientation; }
    const UvoImageBuffer* GetFrameImage() const { return m_frame.record; }
    const UvoImageBuffer* GetBarImage() const { return m_bar.record; }

private:
    void Compose();

    uint32_t m_orientation = kVertical;
    UvoImage m_frame;
    UvoImage m_bar;
    int32_t m_barX = 0, m_barY = 0;
    int32_t m_startCap = 0, m_endCap = 0;
    int32_t m_range = 100;
    int32_t m_pos = 0;
};
