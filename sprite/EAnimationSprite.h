// The widget that plays the frames of an animation over time.
//
// The animation is borrowed: it must outlive the sprite or be detached
// first (Release of the image part detaches it). The sprite's image always
// borrows the image of the frame on show. A still picture is an animation
// with one frame. Playback runs a range of frames, one pass lasting the end
// time, for a repeat count of passes (-1 without end, 0 stopped), later
// passes starting at the loop start frame; it advances only in ProcessTime
// and only while the animation bit of the sprite feature word is set.
#pragma once

#include <cstdint>

#include "graphics/image/UvoAnimation.h"
#include "sprite/ESpriteInterface.h"

class EAnimationSprite : public ESpriteInterface {
    AXO_DECLARE_CLASS(EAnimationSprite, ESpriteInterface)

public:
    EAnimationSprite();
    ~EAnimationSprite() override;

    // Shows frame 0 of the animation (null: none) and plays all of it from
    // there; the repeat count stays as it is. The animation's hot spot
    // becomes the rotation centre. 0.
    int32_t AttachAnimation(UvoAnimation* animation);
    // -1 as start frame keeps the current frame, as end time derives it
    // from the end frame, as end frame means the whole animation. 0, or 1
    // without an animation (nothing changes then).
    int32_t BeginAnimation(int32_t repeat, int32_t startFrame, int32_t endTime,
                           int32_t loopStartFrame, int32_t endFrame);
    // Stops on the current frame. 0.
    int32_t EndAnimation();

    int32_t ProcessTime(uint32_t elapsed) override;
    // The sprite always wants timer ticks.
    void SetFlags(uint32_t flags) override;
    // Forgets the animation, then releases the image.
    void Release() override;

    UvoAnimation* GetAnimation() const { return m_animation; }
    uint32_t GetCurrentImageIndex() const { return m_imageIndex; }
    uint32_t GetCurrentFrame() const { return m_frame; }
    int32_t GetRepeatCount() const { return m_repeat; }
    int32_t GetLoopStartFrame() const { return m_loopStart; }
    int32_t GetEndFrame() const { return m_endFrame; }
    uint32_t GetEndTime() const { return m_endTime; }
    uint32_t GetCurrentTime() const { return m_time; }

protected:
    // Makes the image of an index the one on show.
    void ShowImage(uint32_t index);

    uint32_t m_imageIndex = 0;
    uint32_t m_frame = 0;
    int32_t m_repeat = -1;
    int32_t m_loopStart = 0;
    int32_t m_endFrame = -1;
    uint32_t m_endTime = 0;
    uint32_t m_time = 0;
    UvoAnimation* m_animation = nullptr;
};
