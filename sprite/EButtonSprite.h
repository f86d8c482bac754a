// A push button, check box or radio button drawn from skin images.
//
// It has seven looks (normal, focus, pushed, pushed_focus, disabled,
// push_disabled, active_pushed) and keeps one image for each. The logical
// state is what the button is; the shown state adds the highlight, disabled
// and pressed looks. Mouse, space and arrow keys, focus and enable changes
// move it between states; a completed press goes up as notification 0, and
// optionally every change of the shown state goes up as well. Push buttons
// can repeat while held, timed by the platform's tick.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "graphics/image/UvoImage.h"
#include "sprite/ESkinStyles.h"
#include "sprite/ESpriteInterface.h"

struct UvoDrawContext;

class EButtonSprite : public ESpriteInterface {
    AXO_DECLARE_CLASS(EButtonSprite, ESpriteInterface)

public:
    enum State : int32_t {
        kNormal = 0,
        kFocus = 1,
        kPushed = 2,
        kPushedFocus = 3,
        kDisabled = 4,
        kPushDisabled = 5,
        kActivePushed = 6,
    };
    static constexpr int kStateCount = 7;
    enum Type : uint32_t {
        kSingleImage = 0,  // one image in every state, no caption
        kStateImages = 1,  // an image per state, no caption
        kPushButton = 2,
        kCheckBox = 3,
        kRadioButton = 4,
    };
    enum HitFlags : uint32_t { kHitWholeRect = 0x1 };

    // The skin names of the states, by index.
    static const char16_t* const kStateNames[kStateCount];
    static constexpr const char16_t* kDefaultFocusSound = u"IDSE_BUTTON_FOCUS";
    static constexpr const char16_t* kDefaultPushedSound = u"IDSE_BUTTON_PUSHED";

    EButtonSprite();
    ~EButtonSprite() override;

    // Builds the state images from a style; 0 or a message text.
    const char* SetButtonStyle(const EButtonStyle* style);
    void SetState(int32_t state);
    bool IsChecked() const;
    void CheckButton(bool checked);
    void SetStateNotification(bool on, uint32_t parameter);
    void SetFocusSound(const WChar* id) { m_focusSound = id ? id : u""; }
    void SetPushedSound(const WChar* id) { m_pushedSound = id ? id : u""; }
    void SetRepeat(int32_t delay, int32_t interval);

    uint32_t GetType() const { return m_type; }
    bool IsCheckType() const { return m_type == kCheckBox || m_type == kRadioButton; }
    int32_t GetLogicalState() const { return m_logical; }
    int32_t GetShownState() const { return m_shown; }
    // The image shown in a state (null when none).
    UvoImageBuffer* GetStateImage(int32_t state) const;
    const ETextStyle& GetTextStyle(int32_t state) const {
        return m_textStyles[static_cast<size_t>(state)];
    }
    const std::u16string& GetReflectionTarget() const { return m_reflectionTarget; }
    const std::u16string& GetReflectionImage(int32_t state) const;
    bool IsStateNotification() const { return m_notify; }
    uint32_t GetNotificationParameter() const { return m_notifyParameter; }
    int32_t GetRepeatDelay() const { return m_repeatDelay; }
    int32_t GetRepeatInterval() const { return m_repeatInterval; }
    const std::u16string& GetFocusSound() const { return m_focusSound; }
    const std::u16string& GetPushedSound() const { return m_pushedSound; }

    void Enable(bool on) override;
    std::u16string GetSpriteText() override { return m_caption; }
    void SetSpriteText(const WChar* text) override;
    void SetSpriteFontFace(const WChar* face) override;
    bool HitTest(int32_t x, int32_t y) override;
    bool OnMouseMove(uint32_t keys, int32_t x, int32_t y) override;
    bool OnMouseLeave(uint32_t keys, int32_t x, int32_t y) override;
    bool OnSetCursor(int32_t x, int32_t y) override;
    bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y) override;
    bool OnLButtonUp(uint32_t keys, int32_t x, int32_t y) override;
    bool OnTimer(uint32_t id) override;
    bool OnWindowMessage(plat::WindowHandle window, uint32_t message, plat::WParam wParam,
                         plat::LParam lParam) override;
    int32_t SendCommand(const EDescription* element, uint32_t parameter) override;
    void OnSetFocus() override;
    void OnKillFocus() override;

private:
    bool IsPushType() const { return m_type <= kPushButton; }
    bool HasCaption() const { return m_type >= kPushButton; }
    const WChar* FocusSound() const;
    const WChar* PushedSound() const;
    // Moves the parent's focus to this button.
    void TakeFocus();
    void ReleaseRadio(int32_t state);
    // Draws the background and caption of one state into its rendered image.
    void RenderState(UvoDrawContext* dc, int32_t state);
    // A style image kept for showing; a view record is copied.
    UvoImageBuffer* Borrow(UvoImageBuffer* image, int32_t slot);
    void UncheckGroup();
    void Reflect();

    std::array<UvoImageBuffer*, kStateCount> m_stateImages{};
    UvoImageBuffer* m_mask = nullptr;
    uint32_t m_type = kSingleImage;
    uint32_t m_hitFlags = 0;
    int32_t m_logical = kNormal;
    int32_t m_shown = kNormal;
    bool m_highlight = false;
    bool m_checked = false;
    std::array<UvoImage, kStateCount> m_rendered;
    std::array<UvoImage, kStateCount> m_background;
    UvoImage m_maskCopy;
    std::array<UvoImageBuffer, kStateCount + 1> m_views{};  // the last for the mask
    std::array<ETextStyle, kStateCount> m_textStyles{};
    std::u16string m_caption;
    std::u16string m_focusSound;
    std::u16string m_pushedSound;
    bool m_notify = false;
    uint32_t m_notifyParameter = 0;
    std::u16string m_reflectionTarget;
    std::array<std::u16string, kStateCount> m_reflection;
    uint32_t m_nextRepeat = 0;
    int32_t m_repeatDelay = -1;
    int32_t m_repeatInterval = 0;
};
