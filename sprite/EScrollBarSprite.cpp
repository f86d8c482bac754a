/*
 * Runs a scroll bar made of two arrow buttons, a track and a thumb, and keeps its position within
 * 0..m_range. SetScrollBarStyle builds the parts and the images for each state and must come
 * first. Arrow, wheel, track and drag input all end in SetScrollPos, which clamps the position,
 * moves the thumb and passes the value to the target; the input handlers then call Notify.
 * ThumbToPos and PosToThumb convert between pixels and positions using m_thumbOrigin and m_travel,
 * which the style fixes.
 */
#include "sprite/EScrollBarSprite.h"

#include <algorithm>

#include "base/text/EDescription.h"
#include "graphics/UvoDrawContext.h"
#include "platform/CodePage.h"

namespace {

const char* BufferFailed() {
    return PLAT_SJIS("画像バッファの生成に失敗しました。");
}
const char* NoThumb() {
    return PLAT_SJIS("つまみ画像が指定されていません。");
}
constexpr int32_t kRepeatDelay = 1000;
constexpr int32_t kRepeatInterval = 200;

bool Inside(const ESpriteRect& r, const UvoPoint& p) {
    return p.x >= r.x0 && p.x <= r.x1 && p.y >= r.y0 && p.y <= r.y1;
}

bool SameNoCase(const EWideString& a, const char16_t* b) {
    const WChar* s = a.GetBuffer();
    size_t i = 0;
    for (; s && s[i] && b[i]; ++i) {
        const auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
        if (fold(s[i]) != fold(b[i])) return false;
    }
    return (!s || !s[i]) && !b[i];
}

}  // namespace

EScrollBarSprite::EScrollBarSprite() = default;

EScrollBarSprite::~EScrollBarSprite() {
    // The parts are members: the server must not delete them.
    DetachAllSprite();
    // The thumb and track sprites show records held by the state image arrays, so they let go of
    // them before the members are destroyed.
    m_thumb.UvoImage::Attach(nullptr);
    m_track.UvoImage::Attach(nullptr);
}

UvoImageBuffer* EScrollBarSprite::GetTrackImage(int32_t state) const {
    return state >= 0 && state < static_cast<int32_t>(kScrollStateCount)
               ? m_trackImages[static_cast<size_t>(state)].record
               : nullptr;
}

UvoImageBuffer* EScrollBarSprite::GetThumbImage(int32_t state) const {
    return state >= 0 && state < static_cast<int32_t>(kScrollStateCount)
               ? m_thumbImages[static_cast<size_t>(state)].record
               : nullptr;
}

// Returns null on success, otherwise a message. The style is read without a test, so it must not
// be null. The bar comes out disabled, with range 0, until a range is set.
const char* EScrollBarSprite::SetScrollBarStyle(const EScrollBarStyle* style) {
    DetachAllSprite();
    SetNextPriority(0);
    if (!Create(kUvoFormatRGBA, style->width, style->height, 32, 0)) return BufferFailed();

    struct Arrow {
        EButtonSprite* button;
        const EButtonStyle* style;
        UvoPoint position;
        const char16_t* name;
    };
    const Arrow arrows[] = {{&m_prev, &style->upButton, style->upPosition, u"ID_PREV"},
                            {&m_next, &style->downButton, style->downPosition, u"ID_NEXT"}};
    for (const Arrow& a : arrows) {
        if (a.style->kind == kButtonKindAbsent) continue;
        if (const char* message = a.button->SetButtonStyle(a.style)) return message;
        a.button->SetRepeat(kRepeatDelay, kRepeatInterval);
        m_flags |= kTimerTicks;
        a.button->MovePosition(a.position.x, a.position.y);
        AddNamedSprite(a.name, a.button);
        a.button->SetVisible(true);
    }

    UvoDrawContext* dc = uvoCreateDrawContext();
    if (!dc) return BufferFailed();
    const bool vertical = style->orientation == kBarVertical;
    const int32_t length = style->trackLength;
    const char* result = nullptr;
    // The sprites must let go here, because the loop makes the state images they were showing
    // anew.
    m_track.UvoImage::Attach(nullptr);
    m_thumb.UvoImage::Attach(nullptr);
    for (size_t k = 0; k < kScrollStateCount && !result; ++k) {
        // A state without its own column image borrows that of state 0. If that is absent too, the
        // track is an image filled with 0 in the bar's own size.
        const UvoImageBuffer* column = style->columns[k] ? style->columns[k] : style->columns[0];
        UvoImageBuffer* track;
        if (!column) {
            track = m_trackImages[k].Create(kUvoFormatRGBA, vertical ? style->width : length,
                                            vertical ? length : style->height, 32, 0);
            if (track) uvoFillImage(track, 0);
        } else {
            track = m_trackImages[k].Create(kUvoFormatRGBA, vertical ? column->width : length,
                                            vertical ? length : column->height, 32, 0);
            if (track) {
                uvoFillImage(track, 0);
                dc->ops.SetDestination(dc, track, nullptr, nullptr);
                const int32_t step = vertical ? column->height : column->width;
                // Tiles the column along the track: length 100 and step 30 draw at 0, 30, 60 and
                // 90. The test of step keeps an image of zero length from looping forever.
                for (int32_t at = 0; step > 0 && at < length; at += step) {
                    UvoDrawImageParam p{};
                    p.x = vertical ? 0 : at;
                    p.y = vertical ? at : 0;
                    p.source = column;
                    if (dc->ops.PrepareDrawImage(dc, &p) == 0) dc->ops.Draw(dc);
                }
            }
        }
        if (!track) {
            result = BufferFailed();
            break;
        }
        // State 0 has nothing to fall back on, so bars[0] is required; the other states may leave
        // theirs out.
        const UvoImageBuffer* bar = style->bars[k] ? style->bars[k] : style->bars[0];
        if (!bar) {
            result = NoThumb();
        } else if (!m_thumbImages[k].Copy(bar, 0)) {
            result = BufferFailed();
        }
    }
    // Errors in the loop set result instead of returning, so that the context is released on each
    // way out.
    dc->ops.Release(dc);
    if (result) return result;

    m_orientation = style->orientation;
    m_trackState = 0;
    m_thumbState = kThumbNormal;
    m_trackPosition = style->thumbOffset;
    m_thumbOrigin = {style->thumbOffset.x + style->track.x0,
                     style->thumbOffset.y + style->track.y0};
    // The pixels the thumb can move: length 200, thumb 40 and margins of 10 at both ends leave
    // 140. ThumbLength reads the copied normal image, so this has to follow the loop. The minimum
    // of 1 keeps ThumbToPos from dividing by zero.
    m_travel = vertical ? length - ThumbLength() - style->track.y1 - style->track.y0
                        : length - ThumbLength() - style->track.x1 - style->track.x0;
    m_travel = std::max(m_travel, 1);

    m_position = 0;
    m_range = 0;
    m_lineStep = kDefaultLineStep;
    ShowTrack(kScrollDisabled);
    ShowThumb(kScrollDisabled);
    m_track.MovePosition(m_trackPosition.x, m_trackPosition.y);
    m_thumb.MovePosition(m_thumbOrigin.x, m_thumbOrigin.y);
    AddSprite(kTrackPriority, &m_track);
    AddSprite(kThumbPriority, &m_thumb);
    m_track.SetVisible(true);
    m_thumb.SetVisible(true);
    SetScrollRange(0);
    return nullptr;
}

int32_t EScrollBarSprite::ThumbLength() const {
    const UvoImageBuffer* t = m_thumbImages[kScrollNormal].record;
    if (!t) return 0;
    return IsVertical() ? t->height : t->width;
}

void EScrollBarSprite::ShowTrack(int32_t state) {
    UvoImageBuffer* image = m_trackImages[static_cast<size_t>(state)].record;
    if (image != m_track.record) m_track.Attach(image);
}

void EScrollBarSprite::ShowThumb(int32_t state) {
    UvoImageBuffer* image = m_thumbImages[static_cast<size_t>(state)].record;
    if (image != m_thumb.record) m_thumb.Attach(image);
}

void EScrollBarSprite::Notify(uint32_t code) {
    ESpriteInterface::OnCommand(this, code, static_cast<uint32_t>(m_position));
}

// Does nothing while the range is 0. It informs the target but sends no notification; callers that
// act on user input call Notify themselves.
void EScrollBarSprite::SetScrollPos(int32_t position) {
    if (m_range <= 0) return;
    m_position = std::clamp(position, 0, m_range);
    const UvoPoint t = PosToThumb(m_position);
    m_thumb.MovePosition(t.x, t.y);
    if (!m_target) return;
    if (IsVertical())
        m_target->SetVertScrollPos(m_position);
    else
        m_target->SetHorzScrollPos(m_position);
}

void EScrollBarSprite::SetScrollRange(int32_t range) {
    if (range > 0) {
        m_range = range;
        m_prev.Enable(true);
        m_next.Enable(true);
        ShowTrack(kScrollNormal);
        ShowThumb(kScrollNormal);
        // Clamps the old position to the new range, so position 80 becomes 50 when the range
        // shrinks to 50. The target gets this position before the range.
        SetScrollPos(m_position);
    } else {
        m_range = 0;
        m_position = 0;
        m_prev.Enable(false);
        m_next.Enable(false);
        ShowTrack(kScrollDisabled);
        ShowThumb(kScrollDisabled);
        // SetScrollPos ignores a range of 0, so the thumb is sent back to its origin directly.
        m_thumb.MovePosition(m_thumbOrigin.x, m_thumbOrigin.y);
    }
    if (!m_target) return;
    if (IsVertical())
        m_target->SetVertScrollRange(range);
    else
        m_target->SetHorzScrollRange(range);
}

void EScrollBarSprite::SetScrollTarget(ESpriteInterface* target) {
    if (target) {
        // With no target set, the values read from the new one are not written back to it or to
        // the old one. The range comes first because it limits the position.
        m_target = nullptr;
        SetScrollRange(IsVertical() ? target->GetVertScrollRange() : target->GetHorzScrollRange());
        SetScrollPos(IsVertical() ? target->GetVertScrollPos() : target->GetHorzScrollPos());
    }
    m_target = target;
}

// Rounds to the nearest position: with travel 140, range 100 and the thumb 71 from its origin,
// twice is 101 and the answer is 51. Only the coordinate along the bar is read, so callers pass
// the same value for both. The result can lie outside the range; SetScrollPos clamps it.
int32_t EScrollBarSprite::ThumbToPos(int32_t x, int32_t y) const {
    if (m_travel == 0) return 0;
    const int64_t d = IsVertical() ? y - m_thumbOrigin.y : x - m_thumbOrigin.x;
    const int64_t twice = 2 * d * m_range / m_travel;
    // The halving rounds down, also below zero.
    return static_cast<int32_t>((twice + 1) >> 1);
}

UvoPoint EScrollBarSprite::PosToThumb(int32_t position) const {
    UvoPoint p = m_thumbOrigin;
    if (m_range > 0) {
        // Travel 140, range 100 and position 51 give 71 pixels, which ThumbToPos turns back into
        // 51. The product is formed in 64 bits so that large ranges do not overflow.
        const auto move = static_cast<int32_t>(static_cast<int64_t>(m_travel) * position / m_range);
        (IsVertical() ? p.y : p.x) += move;
    }
    return p;
}

bool EScrollBarSprite::OnThumb(const UvoPoint& p) {
    ESpriteRect r;
    return m_thumb.record && Inside(*m_thumb.GetRectangle(&r), p);
}

bool EScrollBarSprite::OnTrack(const UvoPoint& p) {
    ESpriteRect r;
    return m_track.record && Inside(*m_track.GetRectangle(&r), p);
}

bool EScrollBarSprite::OnMouseMove(uint32_t keys, int32_t x, int32_t y) {
    const UvoPoint p = ToImage(x, y);
    if (m_thumbState == kThumbTracking) {
        // Subtracting m_grab keeps the grabbed point of the thumb under the pointer. While
        // dragging, moves are not passed on to the base class.
        const int32_t at = Along(p) - m_grab;
        const int32_t position = ThumbToPos(at, at);
        if (position != m_position) {
            SetScrollPos(position);
            Notify(kThumbMoved);
        }
        return true;
    }
    const bool routed = ESpriteInterface::OnMouseMove(keys, x, y);
    if (m_range > 0 && IsEnabled()) {
        if (OnThumb(p)) {
            m_thumbState = kThumbFocus;
            m_trackState = 1;
            ShowThumb(kScrollFocus);
            ShowTrack(kScrollFocus);
        } else {
            if (OnTrack(p)) {
                m_trackState = 1;
                ShowTrack(kScrollFocus);
            }
            m_thumbState = kThumbNormal;
            ShowThumb(kScrollNormal);
        }
    }
    return routed;
}

bool EScrollBarSprite::OnMouseLeave(uint32_t keys, int32_t x, int32_t y) {
    const bool r = ESpriteInterface::OnMouseLeave(keys, x, y);
    m_trackState = 0;
    m_thumbState = kThumbNormal;
    // Setting the same range again puts back the images for the resting state; it also repeats the
    // range to the target.
    SetScrollRange(m_range);
    return r;
}

bool EScrollBarSprite::OnSetCursor(int32_t, int32_t) {
    return SetCursor(u"IDC_FOCUS") == 0;
}

bool EScrollBarSprite::OnMouseWheel(uint32_t, int32_t delta, int32_t, int32_t) {
    // The low 16 bits are a signed delta: with a line step of 5, 120 moves back by 5, and 0xFF88,
    // which is -120, moves forward by 5. A delta too small for a whole step is swallowed without a
    // notification.
    const int32_t step = static_cast<int16_t>(delta & 0xFFFF) * m_lineStep / 120;
    if (step == 0) return true;
    SetScrollPos(m_position - step);
    Notify(kWheel);
    return true;
}

bool EScrollBarSprite::OnLButtonDown(uint32_t keys, int32_t x, int32_t y) {
    if (ESpriteInterface::OnLButtonDown(keys, x, y)) return true;
    if (m_range <= 0 || !IsEnabled()) return true;
    const UvoPoint p = ToImage(x, y);
    if (OnThumb(p)) {
        UvoPoint at{};
        m_thumb.GetPosition(&at);
        // Pressing at 42 on a thumb that stands at 30 gives a grab of 12; moving to 50 then puts
        // the thumb at 38.
        m_grab = Along(p) - Along(at);
        m_thumbState = kThumbTracking;
        ShowThumb(kScrollTracking);
        SetCapture(this);
    } else if (OnTrack(p) && m_thumbImages[kScrollNormal].record) {
        // Centres the thumb on the pointer: a press at 100 with a thumb of 40 aims its start at
        // 80.
        const int32_t at = Along(p) - ThumbLength() / 2;
        SetScrollPos(ThumbToPos(at, at));
        Notify(kJump);
    }
    return true;
}

bool EScrollBarSprite::OnLButtonUp(uint32_t keys, int32_t x, int32_t y) {
    ESpriteInterface::OnLButtonUp(keys, x, y);
    if (m_thumbState == kThumbTracking) {
        const UvoPoint p = ToImage(x, y);
        // Settled before the capture goes, so that its cancelling finds no
        // drag left to end.
        m_thumbState = OnThumb(p) ? kThumbFocus : kThumbNormal;
        Notify(kDragEnded);
        // The thumb state serves as an image index here, so kThumbNormal and kThumbFocus must
        // match the scroll states of the same meaning.
        ShowThumb(m_thumbState);
        ReleaseCapture(nullptr);
    }
    return true;
}

// A drag cut short keeps the position reached and sends no kDragEnded. After a normal button
// release the state is already settled, so this returns early.
void EScrollBarSprite::CancelCapture() {
    ESpriteInterface::CancelCapture();
    if (m_thumbState != kThumbTracking) return;
    m_thumbState = kThumbNormal;
    if (m_range > 0) ShowThumb(kScrollNormal);
}

bool EScrollBarSprite::HitTest(int32_t x, int32_t y) {
    if (!record) return false;
    const UvoPoint p = ToImage(x, y);
    if (p.x < 0 || p.y < 0 || p.x >= record->width || p.y >= record->height) return false;
    // An arrow the style leaves out is not attached, so its parent is checked before it may claim
    // the point.
    for (EButtonSprite* b : {&m_prev, &m_next})
        if (b->GetParent() == this && b->HitTest(p.x, p.y)) return true;
    return OnTrack(p) || OnThumb(p);
}

void EScrollBarSprite::OnCommand(ESpriteInterface* sender, uint32_t notification,
                                 uint32_t parameter) {
    // Any notification from an arrow counts as one step, whatever its code. Those from other child
    // sprites go no further.
    if (sender == &m_prev || sender == &m_next) {
        SetScrollPos(m_position + (sender == &m_prev ? -m_lineStep : m_lineStep));
        Notify(kLineStep);
        return;
    }
    if (sender == this || !sender) ESpriteInterface::OnCommand(sender, notification, parameter);
}

void EScrollBarSprite::Enable(bool on) {
    ESpriteInterface::Enable(on);
    if (on) {
        // Going through SetScrollRange leaves a bar with range 0 in its disabled look.
        SetScrollRange(m_range);
        return;
    }
    m_prev.Enable(false);
    m_next.Enable(false);
    ShowTrack(kScrollDisabled);
    ShowThumb(kScrollDisabled);
}

int32_t EScrollBarSprite::SendCommand(const EDescription* element, uint32_t parameter) {
    if (!element) return 0;
    for (uint32_t i = 0; i < element->GetContentsCount(); ++i) {
        const EDescription* e = element->GetContentAt(static_cast<int32_t>(i));
        if (!e || !SameNoCase(e->m_tag, u"bar")) continue;
        // Only the first bar element counts. Its range is set before its position, which would
        // otherwise be clamped to the old range.
        SetScrollRange(e->GetAttrInteger(u"range", 0));
        SetScrollPos(e->GetAttrInteger(u"pos", 0));
        break;
    }
    return ESpriteInterface::SendCommand(element, parameter);
}
