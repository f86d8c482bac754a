// A vertical or horizontal scroll bar built from a skin style.
//
// A track (the column image tiled along the bar), a thumb that can be
// dragged, and optional previous and next arrow buttons that step and
// repeat. The bar keeps a position in 0 .. range and reports each change
// the user makes (0 wheel, 1 line step, 3 jump, 4 thumb moved while
// dragging, 5 drag ended, each with the new position). A linked target
// mirrors position and range through its scroll operations.
#pragma once

#include <array>
#include <cstdint>

#include "graphics/image/UvoImage.h"
#include "sprite/EButtonSprite.h"
#include "sprite/EImageSprite.h"
#include "sprite/ESkinStyles.h"
#include "sprite/ESpriteInterface.h"

class EScrollBarSprite : public ESpriteInterface {
    AXO_DECLARE_CLASS(EScrollBarSprite, ESpriteInterface)

public:
    enum Notification : uint32_t {
        kWheel = 0,
        kLineStep = 1,
        kJump = 3,
        kThumbMoved = 4,
        kDragEnded = 5,
    };
    enum ThumbState : int32_t { kThumbNormal = 0, kThumbFocus = 1, kThumbTracking = 2 };
    static constexpr int32_t kDefaultLineStep = 32;
    static constexpr int32_t kThumbPriority = 16;
    static constexpr int32_t kTrackPriority = 17;

    EScrollBarSprite();
    ~EScrollBarSprite() override;

    // Builds the bar; 0 or a message text (the bar is then partly built).
    const char* SetScrollBarStyle(const EScrollBarStyle* style);
    void SetScrollPos(int32_t position);
    void SetScrollRange(int32_t range);
    void SetScrollTarget(ESpriteInterface* target);
    // Not clamped.
    int32_t ThumbToPos(int32_t x, int32_t y) const;
    UvoPoint PosToThumb(int32_t position) const;

    int32_t GetScrollPos() const { return m_position; }
    int32_t GetScrollRange() const { return m_range; }
    bool IsVertical() const { return m_orientation == kBarVertical; }
    int32_t GetTravel() const { return m_travel; }
    int32_t GetThumbState() const { return m_thumbState; }
    int32_t GetTrackState() const { return m_trackState; }
    ESpriteInterface* GetScrollTarget() const { return m_target; }
    EButtonSprite* GetPrevButton() { return &m_prev; }
    EButtonSprite* GetNextButton() { return &m_next; }
    EImageSprite* GetTrack() { return &m_track; }
    ESpriteInterface* GetThumb() { return &m_thumb; }
    UvoImageBuffer* GetTrackImage(int32_t state) const;
    UvoImageBuffer* GetThumbImage(int32_t state) const;

    void Enable(bool on) override;
    bool HitTest(int32_t x, int32_t y) override;
    bool OnMouseMove(uint32_t keys, int32_t x, int32_t y) override;
    bool OnMouseLeave(uint32_t keys, int32_t x, int32_t y) override;
    bool OnSetCursor(int32_t x, int32_t y) override;
    bool OnMouseWheel(uint32_t keys, int32_t delta, int32_t x, int32_t y) override;
    bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y) override;
    bool OnLButtonUp(uint32_t keys, int32_t x, int32_t y) override;
    void OnCommand(ESpriteInterface* sender, uint32_t notification, uint32_t parameter) override;
    int32_t SendCommand(const EDescription* element, uint32_t parameter) override;
    void CancelCapture() override;
    int32_t GetVertScrollPos() override { return m_position; }
    void SetVertScrollPos(int32_t position) override { SetScrollPos(position); }
    int32_t GetVertScrollRange() override { return m_range; }
    void SetVertScrollRange(int32_t range) override { SetScrollRange(range); }
    int32_t GetHorzScrollPos() override { return m_position; }
    void SetHorzScrollPos(int32_t position) override { SetScrollPos(position); }
    int32_t GetHorzScrollRange() override { return m_range; }
    void SetHorzScrollRange(int32_t range) override { SetScrollRange(range); }

private:
    // The coordinate along the bar's axis.
    int32_t Along(const UvoPoint& p) const { return IsVertical() ? p.y : p.x; }
    int32_t ThumbLength() const;
    bool OnThumb(const UvoPoint& p);
    bool OnTrack(const UvoPoint& p);
    void ShowTrack(int32_t state);
    void ShowThumb(int32_t state);
    void Notify(uint32_t code);
    // A press or move the arrow buttons take.
    bool OnArrow(const UvoPoint& p);

    uint32_t m_orientation = kBarVertical;
    int32_t m_trackState = 0;
    int32_t m_thumbState = kThumbNormal;
    EButtonSprite m_prev;
    EButtonSprite m_next;
    EImageSprite m_track;
    ESpriteInterface m_thumb;
    std::array<UvoImage, kScrollStateCount> m_trackImages;
    std::array<UvoImage, kScrollStateCount> m_thumbImages;
    UvoPoint m_trackPosition{0, 0};
    UvoPoint m_thumbOrigin{0, 0};
    int32_t m_travel = 1;
    int32_t m_position = 0;
    int32_t m_range = 0;
    int32_t m_lineStep = kDefaultLineStep;
    int32_t m_grab = 0;
    ESpriteInterface* m_target = nullptr;
};
