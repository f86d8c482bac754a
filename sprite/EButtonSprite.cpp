/*
 * Runs a button as a small state machine over seven images. SetButtonStyle fills the image table,
 * borrowing the skin's images for the plain types and rendering its own for the captioned ones.
 * Input, focus and enable handlers then go through SetState, which derives the shown look from the
 * logical state, the highlight and the enabled flag, attaches the matching image, unchecks the
 * rest of a radio group and updates the reflection target. In states 0 to 3 the bit worth 1 means
 * focus and the bit worth 2 means checked, and much of the arithmetic rests on that.
 */
#include "sprite/EButtonSprite.h"

#include "base/EString.h"
#include "base/text/EDescription.h"
#include "graphics/EFontObject.h"
#include "graphics/UvoDrawContext.h"
#include "platform/CodePage.h"
#include "platform/Time.h"
#include "sprite/EAnimationSprite.h"
#include "sprite/EFormResourceManager.h"

namespace {

const char* BufferFailed() {
    return PLAT_SJIS("画像バッファの生成に失敗しました。");
}
constexpr uint32_t kKeyDown = 0x100;
constexpr uint32_t kKeyUp = 0x101;
constexpr uint32_t kSpace = 0x20;

std::u16string Text(const EWideString& s) {
    return s.GetBuffer() ? std::u16string(s.GetBuffer(), s.GetLength()) : std::u16string();
}

// The state whose image (and text style) stands in for a state without one.
int32_t SourceState(const EButtonStyle& style, int32_t state) {
    const auto has = [&](int32_t s) { return style.images[s] != nullptr; };
    if (has(state)) return state;
    switch (state) {
        case EButtonSprite::kPushedFocus:
            return has(EButtonSprite::kPushed) ? EButtonSprite::kPushed : EButtonSprite::kNormal;
        case EButtonSprite::kPushDisabled:
            if (has(EButtonSprite::kDisabled)) return EButtonSprite::kDisabled;
            return has(EButtonSprite::kPushed) ? EButtonSprite::kPushed : EButtonSprite::kNormal;
        // The pressed look takes the pushed image only if the skin has pushed_focus as well; with
        // pushed alone it falls to normal.
        case EButtonSprite::kActivePushed:
            return has(EButtonSprite::kPushedFocus) && has(EButtonSprite::kPushed)
                       ? EButtonSprite::kPushed
                       : EButtonSprite::kNormal;
        default:
            return EButtonSprite::kNormal;
    }
}

// Copy with draw flags 0 at (0, 0).
void DrawAtOrigin(UvoDrawContext* dc, UvoImageBuffer* destination, const UvoImageBuffer* source) {
    dc->ops.SetDestination(dc, destination, nullptr, nullptr);
    UvoDrawImageParam p{};
    p.source = source;
    if (dc->ops.PrepareDrawImage(dc, &p) == 0) dc->ops.Draw(dc);
}

}  // namespace

// The order must follow State, because SendCommand uses the index of a matching name as the state.
const char16_t* const EButtonSprite::kStateNames[kStateCount] = {
    u"normal",   u"focus",         u"pushed",       u"pushed_focus",
    u"disabled", u"push_disabled", u"active_pushed"};

EButtonSprite::EButtonSprite() {
    m_flags |= kTabStop;
}

EButtonSprite::~EButtonSprite() {
    // The shown image belongs to one of the holders below.
    UvoImage::Attach(nullptr);
}

UvoImageBuffer* EButtonSprite::GetStateImage(int32_t state) const {
    return state >= 0 && state < kStateCount ? m_stateImages[static_cast<size_t>(state)] : nullptr;
}

const std::u16string& EButtonSprite::GetReflectionImage(int32_t state) const {
    static const std::u16string none;
    return state >= 0 && state < kStateCount ? m_reflection[static_cast<size_t>(state)] : none;
}

const WChar* EButtonSprite::FocusSound() const {
    return m_focusSound.empty() ? kDefaultFocusSound : m_focusSound.c_str();
}

const WChar* EButtonSprite::PushedSound() const {
    return m_pushedSound.empty() ? kDefaultPushedSound : m_pushedSound.c_str();
}

const char* EButtonSprite::SetButtonStyle(const EButtonStyle* style) {
    // The shown image may be about to go with its holder.
    Attach(nullptr);
    m_type = style->kind;
    m_hitFlags = style->flags;
    if (!HasCaption()) {
        m_mask = Borrow(style->mask, kStateCount);
        for (int32_t i = 0; i < kStateCount; ++i) {
            // States on the fallback share slot 0 with normal, so they hold the same pointer and
            // SetState attaches nothing when moving between them.
            const int32_t from = m_type == kSingleImage || !style->images[i] ? kNormal : i;
            m_stateImages[static_cast<size_t>(i)] = Borrow(style->images[from], from);
        }
        SetState(m_logical);
        return nullptr;
    }

    UvoDrawContext* dc = uvoCreateDrawContext();
    if (!dc) return BufferFailed();
    m_mask = style->mask ? m_maskCopy.Copy(style->mask, 0) : nullptr;
    m_caption = style->textStyles[kNormal].text ? style->textStyles[kNormal].text : u"";
    const char* result = nullptr;
    for (int32_t i = 0; i < kStateCount; ++i) {
        const size_t at = static_cast<size_t>(i);
        const int32_t from = SourceState(*style, i);
        m_stateImages[at] =
            m_rendered[at].Create(kUvoFormatRGBA, style->width, style->height, 32, 0);
        if (!m_stateImages[at]) {
            result = BufferFailed();
            break;
        }
        const UvoImageBuffer* source = style->images[from];
        // Releasing first leaves no old background when the new style has no image for the state.
        // The converted copy is kept so that SetSpriteText can redraw without the style.
        m_background[at].Release();
        if (source && m_background[at].Create(kUvoFormatRGBA, source->width, source->height, 32, 0))
            uvoConvertImageFormat(m_background[at].record, source, 0);
        m_textStyles[at] = style->textStyles[from];
        RenderState(dc, i);
    }
    dc->ops.Release(dc);
    SetKeyInput(true);
    SetState(m_logical);
    return result;
}

UvoImageBuffer* EButtonSprite::Borrow(UvoImageBuffer* image, int32_t slot) {
    if (!image || image->headerSize != kUvoImageViewHeader) return image;
    // A view record lives in its reader's storage, which may go before the
    // button; the pixels stay with the skin's resource.
    UvoImageBuffer& own = m_views[static_cast<size_t>(slot)];
    own = *image;
    return &own;
}

// Draws over what the image holds without clearing it, so a redraw must blank it first, as
// SetSpriteText does.
void EButtonSprite::RenderState(UvoDrawContext* dc, int32_t state) {
    const size_t at = static_cast<size_t>(state);
    UvoImageBuffer* image = m_rendered[at].record;
    if (!image) return;
    if (m_background[at].record) DrawAtOrigin(dc, image, m_background[at].record);
    // The caption is laid out and drawn with the state's text style by the
    // static text layout once that joins the button.
}

void EButtonSprite::SetSpriteText(const WChar* text) {
    if (!HasCaption()) return;
    m_caption = text ? text : u"";
    UvoDrawContext* dc = uvoCreateDrawContext();
    if (!dc) return;
    for (int32_t i = 0; i < kStateCount; ++i) {
        UvoImageBuffer* image = m_rendered[static_cast<size_t>(i)].record;
        if (!image) continue;
        uvoFillImage(image, 0);
        RenderState(dc, i);
    }
    dc->ops.Release(dc);
    // The pixels changed under the same records.
    UpdateRect(nullptr);
    SetState(m_logical);
}

void EButtonSprite::SetSpriteFontFace(const WChar* face) {
    if (!HasCaption()) return;
    // The face name in the system code page, cut to the 31 bytes the font
    // record holds.
    const EString narrow(face ? face : u"");
    for (ETextStyle& s : m_textStyles) efoCopyFaceName(s.font.faceName, narrow.GetBuffer());
    const std::u16string caption = m_caption;
    SetSpriteText(caption.c_str());
}

// s must be from 0 to 6, since the result indexes the image table. Asking for the current logical
// state starts from the present look, so a pressed look can survive; a new state starts from its
// own. A focused button with logical state 0 shows 1; pressing it asks for 6, which shows 6 and
// leaves the logical state at 0, ready for the release.
void EButtonSprite::SetState(int32_t s) {
    int32_t shown = s == m_logical ? m_shown : s;
    if (s >= kNormal && s <= kPushedFocus) m_checked = (s & 2) != 0;
    if (s == kActivePushed) {
        shown = kActivePushed;
    } else if (m_highlight) {
        if (s == kNormal) shown = kFocus;
        if (s == kPushed) shown = kPushedFocus;
    } else if (shown == kFocus || shown == kPushedFocus) {
        shown = s;
    }
    // This overrides the look chosen above. A state with the bit worth 2 gives push_disabled, and
    // so does 5.
    if (!IsEnabled()) shown = ((s & 2) || s == kPushDisabled) ? kPushDisabled : kDisabled;
    // The command goes out before the fields change, so during the call GetShownState still
    // returns the old look.
    if (m_notify && shown != m_shown)
        OnCommand(this, static_cast<uint32_t>(shown), m_notifyParameter);
    // A press is never stored as the logical state, so the state from before it can be restored.
    if (s != kActivePushed) m_logical = s;
    m_shown = shown;
    UvoImageBuffer* image = m_stateImages[static_cast<size_t>(shown)];
    if (image != record) Attach(image);
    if (m_type == kRadioButton && m_checked) UncheckGroup();
    Reflect();
}

void EButtonSprite::UncheckGroup() {
    ESpriteInterface* parent = ParentInterface();
    if (!parent) return;
    // Searches backward, then forward from this button. Taking off the bit worth 2 turns
    // pushed_focus (3) into focus (1); m_checked is then false there, so that button does not
    // start an uncheck of its own.
    for (bool forward : {false, true}) {
        for (ESpriteInterface* n = parent->GetGroupNeighbour(this, forward); n;
             n = parent->GetGroupNeighbour(n, forward)) {
            if (EButtonSprite* b = CheckedCast<EButtonSprite>(static_cast<ESprite*>(n)))
                b->SetState(b->GetLogicalState() & ~2);
        }
    }
}

void EButtonSprite::Reflect() {
    if (m_reflectionTarget.empty()) return;
    ESpriteInterface* parent = ParentInterface();
    EFormResourceManager* manager = parent ? parent->GetFormManager() : nullptr;
    if (!manager) return;
    auto* target = CheckedCast<EAnimationSprite>(
        static_cast<ESprite*>(parent->FindSpriteByName(m_reflectionTarget.c_str(), true)));
    if (!target) return;
    // A state without a look of its own borrows a neighbour's.
    static constexpr int32_t kFallback[kStateCount] = {-1,      kNormal, kFocus,      kPushed,
                                                       kNormal, kPushed, kPushedFocus};
    // Each fallback has a lower number than its state, so the walk ends. From active_pushed it
    // goes 6, 3, 2, 1, 0. An empty reference, or one that gives neither an animation nor an image,
    // moves on to the next.
    for (int32_t s = m_shown; s >= 0; s = kFallback[s]) {
        const std::u16string& reference = m_reflection[static_cast<size_t>(s)];
        if (reference.empty()) continue;
        if (auto* animation = CheckedCast<UvoAnimation>(manager->GetResource(reference.c_str()))) {
            target->UpdateRect(nullptr);
            target->AttachAnimation(animation);
            return;
        }
        // The view ends with this pass of the loop, so the target is given a duplicate.
        // AttachAnimation(nullptr) has to come first: it releases the target's image and would
        // drop the new one.
        UvoImageBuffer view{};
        if (UvoImageBuffer* image = manager->GetImageResource(reference.c_str(), &view)) {
            target->AttachAnimation(nullptr);
            target->Duplicate(image, nullptr);
            return;
        }
    }
    target->UpdateRect(nullptr);
    target->AttachAnimation(nullptr);
}

bool EButtonSprite::IsChecked() const {
    return IsCheckType() &&
           (m_logical == kPushed || m_logical == kPushedFocus || m_logical == kPushDisabled);
}

void EButtonSprite::CheckButton(bool checked) {
    if (!IsCheckType()) return;
    // SetState leaves m_checked alone for the disabled states, so it is set here. Checking turns
    // focus (1) into pushed_focus (3) and disabled (4) into push_disabled (5).
    m_checked = checked;
    int32_t s = m_logical;
    if (checked)
        s = s < kDisabled ? (s | 2) : kPushDisabled;
    else
        s = s < kDisabled ? (s & ~2) : kDisabled;
    SetState(s);
}

// A change to normal sends code 0, the same as a press, and only the parameter tells them apart: a
// press sends 0, and SendCommand uses 1 when the skin gives none.
void EButtonSprite::SetStateNotification(bool on, uint32_t parameter) {
    m_notify = on;
    m_notifyParameter = parameter;
}

void EButtonSprite::SetRepeat(int32_t delay, int32_t interval) {
    m_repeatDelay = delay;
    m_repeatInterval = interval;
    if (delay >= 0 && interval > 0) m_flags |= kTimerTicks;
}

void EButtonSprite::ReleaseRadio(int32_t state) {
    // Pressing a radio button that is already checked asks for the state it
    // has; the pressed look must still go.
    if (state == m_logical) m_shown = m_logical;
    SetState(state);
}

void EButtonSprite::TakeFocus() {
    if (ESpriteInterface* parent = ParentInterface()) parent->SetFocus(this);
}

void EButtonSprite::Enable(bool on) {
    ESpriteInterface::Enable(on);
    // SetState starts from m_shown when asked for the logical state, so the disabled look must be
    // cleared here or it would remain. A button held down keeps its pressed look when enabled
    // again.
    if (!(on && m_shown == kActivePushed)) m_shown = m_logical;
    SetState(m_logical);
}

bool EButtonSprite::HitTest(int32_t x, int32_t y) {
    // Without a mask the normal image is tested whatever look is shown, so the sensitive area does
    // not change with the state.
    const UvoImageBuffer* tested = m_mask ? m_mask : m_stateImages[kNormal];
    const UvoPoint p = ToImage(x, y);
    if (tested && p.x >= 0 && p.y >= 0 && p.x < tested->width && p.y < tested->height) {
        const uint32_t format = tested->format;
        // Alpha counts as a hit from 0x80, about half opaque, and is tested before a key colour.
        // Zero as a miss applies to a grey mask only; a plain grey normal image is hit all over.
        if (format & kUvoFormatAlpha) {
            if ((uvoGetPixel(tested, p.x, p.y) >> 24) >= 0x80) return true;
        } else if (format & kUvoFormatKeyColor) {
            if (uvoGetPixel(tested, p.x, p.y) != tested->keyColor) return true;
        } else if (tested == m_mask && (format & kUvoFormatModelMask) == kUvoFormatGrey) {
            if (uvoGetPixel(tested, p.x, p.y) != 0) return true;
        } else {
            return true;
        }
    }
    if (!IsCheckType() && !(m_hitFlags & kHitWholeRect)) return false;
    return record && p.x >= 0 && p.y >= 0 && p.x < record->width && p.y < record->height;
}

bool EButtonSprite::OnMouseMove(uint32_t, int32_t, int32_t) {
    if (!IsEnabled()) return false;
    // The focus bit is already set after the first move, so the sound plays on entry only, and
    // moves during a mouse press leave the pressed look alone.
    if ((m_logical & 1) == 0) {
        PlaySound(FocusSound(), 0);
        SetState(m_checked ? kPushedFocus : kFocus);
    }
    return true;
}

bool EButtonSprite::OnMouseLeave(uint32_t, int32_t, int32_t) {
    if (!IsEnabled()) return false;
    m_highlight = false;
    // A press made after hovering is cancelled here: logical state 1 differs from the requested 0,
    // so the pressed look goes and OnLButtonUp then returns early.
    SetState(m_checked ? kPushed : kNormal);
    return true;
}

bool EButtonSprite::OnSetCursor(int32_t, int32_t) {
    if (!IsEnabled()) return false;
    return SetCursor(u"IDC_FOCUS") == 0;
}

bool EButtonSprite::OnLButtonDown(uint32_t, int32_t, int32_t) {
    if (!IsEnabled()) return true;
    PlaySound(PushedSound(), 0);
    if (IsCheckType()) {
        TakeFocus();
    } else {
        m_nextRepeat = plat::TickCount() + static_cast<uint32_t>(m_repeatDelay);
    }
    SetState(kActivePushed);
    return true;
}

bool EButtonSprite::OnLButtonUp(uint32_t, int32_t, int32_t) {
    if (!IsEnabled() || m_shown != kActivePushed) return true;
    if (m_type == kCheckBox) {
        // Flips the mark and keeps the focus bit: focus (1) becomes pushed_focus (3) and back.
        SetState(m_checked ? kFocus : kPushedFocus);
    } else if (m_type == kRadioButton) {
        ReleaseRadio(kPushedFocus);
    } else {
        TakeFocus();
        // Without this, SetState would start from active_pushed and could keep it.
        m_shown = m_logical;
        SetState(m_logical);
    }
    OnCommand(this, 0, 0);
    return true;
}

bool EButtonSprite::OnTimer(uint32_t id) {
    if (IsPushType() && m_repeatDelay >= 0 && m_repeatInterval > 0 && m_shown == kActivePushed) {
        const uint32_t now = plat::TickCount();
        if (-plat::TicksUntil(m_nextRepeat, now) >= m_repeatInterval) {
            OnCommand(this, 0, 0);
            // Adding the interval, not restarting from now, keeps the rhythm when a tick is late.
            // One call sends at most one command.
            m_nextRepeat += static_cast<uint32_t>(m_repeatInterval);
        }
    }
    return ESpriteInterface::OnTimer(id);
}

bool EButtonSprite::OnWindowMessage(plat::WindowHandle window, uint32_t message,
                                    plat::WParam wParam, plat::LParam lParam) {
    const bool key = message >= kFirstKeyMessage && message <= kLastKeyMessage;
    if (!key || !IsKeyInput() || !IsEnabled())
        return ESpriteInterface::OnWindowMessage(window, message, wParam, lParam);
    const auto code = static_cast<uint32_t>(wParam);
    if (message == kKeyDown && code == kSpace) {
        // A radio button sends its command on key down and is checked on key up; the other types
        // send theirs on key up.
        if (m_type == kRadioButton) {
            SetState(kActivePushed);
            OnCommand(this, 0, 0);
        } else if (m_type == kCheckBox) {
            SetState(kActivePushed);
        } else {
            m_nextRepeat = plat::TickCount() + static_cast<uint32_t>(m_repeatDelay);
            SetState(kActivePushed);
        }
        return true;
    }
    // Left and up (0x25, 0x26) search backward, right and down (0x27, 0x28) forward. Hidden and
    // disabled neighbours are passed over; if no other is found the focus is not moved, and the
    // key is still consumed.
    if (message == kKeyDown && m_type == kRadioButton && code >= 0x25 && code <= 0x28) {
        const bool forward = code >= 0x27;
        if (ESpriteInterface* parent = ParentInterface()) {
            for (ESpriteInterface* n = parent->GetGroupNeighbour(this, forward); n;
                 n = parent->GetGroupNeighbour(n, forward)) {
                if (n->IsVisible() && n->IsEnabled()) {
                    parent->SetFocus(n);
                    break;
                }
            }
        }
        return true;
    }
    if (message == kKeyUp && code == kSpace) {
        if (m_type == kCheckBox) {
            // No focus bit is asked for; the highlight adds it to the look. An unchecked box with
            // focus goes to logical state 2 and shows 3.
            SetState(m_checked ? kNormal : kPushed);
            OnCommand(this, 0, 0);
        } else if (m_type == kRadioButton) {
            ReleaseRadio(kPushed);
        } else if (m_shown != kNormal) {
            m_shown = m_logical;
            SetState(m_logical);
            OnCommand(this, 0, 0);
        }
        TakeFocus();
        return true;
    }
    return ESpriteInterface::OnWindowMessage(window, message, wParam, lParam);
}

void EButtonSprite::OnSetFocus() {
    m_highlight = true;
    SetState(m_logical);
}

void EButtonSprite::OnKillFocus() {
    m_highlight = false;
    // Also drops a focus bit left by hovering: logical state 3 becomes 2, and 1 becomes 0.
    SetState(m_checked ? kPushed : kNormal);
}

// Picks out the child elements it knows, then hands the whole element to the base. The reflection
// settings are only stored here and take effect at the next SetState.
int32_t EButtonSprite::SendCommand(const EDescription* element, uint32_t parameter) {
    if (!element) return 0;
    for (uint32_t i = 0; i < element->GetContentsCount(); ++i) {
        const EDescription* e = element->GetContentAt(static_cast<int32_t>(i));
        if (!e) continue;
        if (e->m_tag == EWideString(u"status_reflection")) {
            m_reflectionTarget = Text(e->GetAttrString(u"target", u""));
            for (uint32_t j = 0; j < e->GetContentsCount(); ++j) {
                const EDescription* c = e->GetContentAt(static_cast<int32_t>(j));
                if (!c) continue;
                for (int32_t k = 0; k < kStateCount; ++k)
                    if (c->m_tag == EWideString(kStateNames[k]))
                        m_reflection[static_cast<size_t>(k)] =
                            Text(c->GetAttrString(u"image", u""));
            }
        } else if (e->m_tag == EWideString(u"status_notification")) {
            SetStateNotification(true, static_cast<uint32_t>(e->GetAttrInteger(u"parameter", 1)));
        } else if (e->m_tag == EWideString(u"push_repeat")) {
            SetRepeat(e->GetAttrInteger(u"before_repeat", 0), e->GetAttrInteger(u"interval", 0));
        }
    }
    return ESpriteInterface::SendCommand(element, parameter);
}
