/*
 * Plays an animation by turning elapsed time into a frame number and showing that frame's image.
 * AttachAnimation binds the source and resets the range, BeginAnimation picks the range, pass time
 * and repeat count, and ProcessTime then moves m_time on and works out m_frame from it. Frame
 * numbers and image indexes are separate: GetImageIndex maps the first to the second, and
 * ShowImage takes the second.
 */
#include "sprite/EAnimationSprite.h"

#include "sprite/ESpriteFeatures.h"

EAnimationSprite::EAnimationSprite() = default;

EAnimationSprite::~EAnimationSprite() { m_animation = nullptr; }

void EAnimationSprite::Release() {
    m_animation = nullptr;
    ESpriteInterface::Release();
}

void EAnimationSprite::SetFlags(uint32_t flags) { ESpriteInterface::SetFlags(flags | kTimerTicks); }

// Needs an animation, so callers test for null first. The index is kept so that ProcessTime can
// tell when the picture changes.
void EAnimationSprite::ShowImage(uint32_t index) {
    m_imageIndex = index;
    Attach(m_animation->GetImage(index));
}

int32_t EAnimationSprite::AttachAnimation(UvoAnimation* animation) {
    Release();
    m_animation = animation;
    m_frame = 0;
    m_time = 0;
    m_loopStart = 0;
    m_endFrame = 0;
    m_endTime = 0;
    if (!animation) return 0;
    ShowImage(animation->GetImageIndex(0));
    // m_endFrame is the last frame, not a count: 8 frames give 7. Without frames the image count
    // stands in, and with neither it stays 0.
    if (const uint32_t frames = animation->GetFrameCount())
        m_endFrame = static_cast<int32_t>(frames - 1);
    else if (const uint32_t images = animation->GetImageCount())
        m_endFrame = static_cast<int32_t>(images - 1);
    m_endTime = animation->totalTime;
    SpriteParam param;
    GetParameter(&param);
    param.ptRevCenter = UvoPoint{animation->hotSpotX, animation->hotSpotY};
    SetParameter(&param);
    return 0;
}

int32_t EAnimationSprite::BeginAnimation(int32_t repeat, int32_t startFrame, int32_t endTime,
                                         int32_t loopStartFrame, int32_t endFrame) {
    if (!m_animation) return 1;
    if (startFrame != -1) {
        m_frame = static_cast<uint32_t>(startFrame);
        ShowImage(m_animation->GetImageIndex(m_frame));
    }
    m_repeat = repeat;
    m_loopStart = loopStartFrame;
    m_endFrame = endFrame;
    // An end frame of 3 gives the time of frame 4, so that frame 3 is played to its end.
    if (endTime != -1)
        m_endTime = static_cast<uint32_t>(endTime);
    else if (endFrame == -1)
        m_endTime = m_animation->totalTime;
    else
        m_endTime = m_animation->FrameToTime(static_cast<uint32_t>(endFrame) + 1);
    m_time = m_animation->FrameToTime(m_frame);
    return 0;
}

int32_t EAnimationSprite::EndAnimation() {
    m_repeat = 0;
    return 0;
}

int32_t EAnimationSprite::ProcessTime(uint32_t elapsed) {
    if (m_animation && m_repeat != 0) {
        if (!(GetSpriteFeatures() & kSpriteFeatureAnimation)) {
            // A finite count stops for good; an endless one waits for the bit.
            if (m_repeat != -1) m_repeat = 0;
            return ESpriteInterface::ProcessTime(elapsed);
        }
        uint32_t time = m_time + elapsed;
        const uint32_t frames = m_endFrame == -1 ? m_animation->GetFrameCount()
                                                 : static_cast<uint32_t>(m_endFrame) + 1;
        const uint32_t end = m_endTime;
        // With 4 frames, end 400 and loop start 1, loop is 100; time 450 becomes 100 + 50 % 300 =
        // 150, which is frame 1. One call uses up one pass at most, however long elapsed is.
        if (time >= end) {
            const uint32_t loop =
                frames ? static_cast<uint32_t>(uint64_t{static_cast<uint32_t>(m_loopStart)} * end /
                                               frames)
                       : 0;
            if (m_repeat != -1) m_repeat--;
            if (m_repeat != 0) {
                if (end == 0)
                    time = loop;
                else if (end > loop)
                    time = loop + (time - end) % (end - loop);
                else
                    time = (time - end) + loop;
            } else {
                // One short of the end keeps the last frame on show: 4 * 399 / 400 is 3, while 400
                // would give 4.
                time = end ? end - 1 : loop;
            }
        }
        m_time = time;
        uint32_t index = 0;
        if (end) {
            m_frame = static_cast<uint32_t>(uint64_t{frames} * time / end);
            index = m_animation->GetImageIndex(m_frame);
        }
        if (index != m_imageIndex) ShowImage(index);
    }
    return ESpriteInterface::ProcessTime(elapsed);
}
