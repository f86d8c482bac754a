// The creators of buttons and scroll bars.
#include <memory>

#include "base/text/EDescription.h"
#include "sprite/EButtonSprite.h"
#include "sprite/EFormResourceManager.h"
#include "sprite/EScrollBarSprite.h"

namespace {

constexpr int32_t kDefaultCheckSize = 16;

// A null text counts as empty. The length test must come first: without it, a tail longer than the
// text would make the unsigned size difference wrap around.
bool EndsWith(const EWideString& text, const char16_t* tail) {
    const std::u16string s = text.GetText() ? text.GetText() : u"";
    const std::u16string t = tail;
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

// Returns null as soon as the style is missing, cannot be parsed or is refused; otherwise the
// caller takes ownership of the button.
ESpriteInterface* EFormResourceManager::CreateButton(ESpriteInterface*,
                                                     const EDescription* element) {
    const EDescription* found = FindControlStyle(element, "button : ");
    if (!found) return nullptr;
    UvoImageBuffer views[kButtonStyleViews];
    EButtonStyle style;
    if (ParseButtonStyle(&style, found, views) != 0) return nullptr;
    // Push buttons keep the size that came with the style. Kinds above them take it from the
    // control, 16 by 16 when the attributes are missing.
    if (style.kind > kButtonKindPush) {
        style.width = element->GetAttrInteger(u"width", kDefaultCheckSize);
        style.height = element->GetAttrInteger(u"height", kDefaultCheckSize);
    }
    const EWideString text = element->GetAttrString(u"text", u"");
    for (ETextStyle& t : style.textStyles) t.text = text.GetText();
    auto button = std::make_unique<EButtonSprite>();
    // SetButtonStyle answers null on success and a message on failure. On failure the unique_ptr
    // deletes the half-made button.
    if (const char* message = button->SetButtonStyle(&style)) {
        ReportError(message);
        return nullptr;
    }
    const EWideString focus = element->GetAttrString(u"focus_se", u"");
    // An empty or missing attribute makes no call, so the button keeps whatever sound it already
    // has.
    if (focus.GetLength() > 0) button->SetFocusSound(focus.GetText());
    const EWideString pushed = element->GetAttrString(u"pushed_se", u"");
    if (pushed.GetLength() > 0) button->SetPushedSound(pushed.GetText());
    return button.release();
}

ESpriteInterface* EFormResourceManager::CreateScrollBar(ESpriteInterface* parent,
                                                        const EDescription* element) {
    const EDescription* found = FindControlStyle(element, "scroll_bar : ");
    if (!found) return nullptr;
    UvoImageBuffer views[kScrollBarStyleViews];
    EScrollBarStyle style;
    if (ParseScrollBarStyle(&style, found, views) != 0) return nullptr;
    const bool vertical = style.orientation == kBarVertical;
    // `width` is the length along the bar in both orientations, with the style's own length as
    // fallback. With length 200 and two 16-pixel buttons, the down button sits at 184 and the
    // track is 168 long.
    const int32_t length = element->GetAttrInteger(u"width", vertical ? style.height : style.width);
    (vertical ? style.height : style.width) = length;
    const int32_t up = vertical ? style.upButton.height : style.upButton.width;
    const int32_t down = vertical ? style.downButton.height : style.downButton.width;
    (vertical ? style.downPosition.y : style.downPosition.x) = length - down;
    style.trackLength = length - up - down;

    const EWideString id = element->GetAttrString(u"id", u"");
    std::u16string target;
    // The bar's id names its target: a vertical bar "list_VSB" scrolls "list". The 4 is the length
    // of either suffix, and an id that is only the suffix gives an empty target.
    if (EndsWith(id, vertical ? u"_VSB" : u"_HSB")) target.assign(id.GetText(), id.GetLength() - 4);

    auto bar = std::make_unique<EScrollBarSprite>();
    if (const char* message = bar->SetScrollBarStyle(&style)) {
        ReportError(message);
        return nullptr;
    }
    // The target is looked up just once, here, so it must already be reachable from the parent. If
    // it is not found, the bar is still returned, without a target.
    if (!target.empty() && parent)
        if (ESpriteInterface* sprite = parent->FindSpriteByName(target.c_str(), true))
            bar->SetScrollTarget(sprite);
    return bar.release();
}
