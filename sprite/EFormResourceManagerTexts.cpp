// The creators of the static widgets: frames, texts and progress bars.
#include <memory>
#include <string>

#include "base/text/EDescription.h"
#include "sprite/EFormResourceManager.h"
#include "sprite/EProgressBarSprite.h"
#include "sprite/EStaticFrameSprite.h"
#include "sprite/EStaticTextSprite.h"

namespace {

constexpr int32_t kDefaultControlSide = 16;

// Only the upper limit is tested, and a side exactly at the limit is accepted.
bool SizeRefused(int32_t side) {
    return side > kMaxSkinImageSide;
}

// The control's `width` and `height`; false when the skin asks for too much.
bool ControlSize(const EDescription* element, int32_t* width, int32_t* height) {
    *width = element->GetAttrInteger(u"width", kDefaultControlSide);
    *height = element->GetAttrInteger(u"height", kDefaultControlSide);
    // Both outputs are written even when the answer is false, so callers must look at the result
    // before using them.
    return !SizeRefused(*width) && !SizeRefused(*height);
}

}  // namespace

// Parsing and sprite creation both answer non-zero on failure. Each failing step ends in null, and
// the caller owns a returned sprite.
ESpriteInterface* EFormResourceManager::CreateStaticFrame(ESpriteInterface*,
                                                          const EDescription* element) {
    const EDescription* declared = FindControlStyle(element, "static_frame : ");
    if (!declared) return nullptr;
    EFrameStyle style;
    UvoImageBuffer views[kFrameStyleViews];
    if (ParseFrameStyle(&style, declared, views)) return nullptr;
    int32_t width, height;
    // The size is checked before the sprite exists, so an oversized control costs no image
    // allocation.
    if (!ControlSize(element, &width, &height)) return nullptr;
    std::unique_ptr<EStaticFrameSprite> sprite(new EStaticFrameSprite);
    if (!sprite || sprite->Create(&style, width, height)) return nullptr;
    return sprite.release();
}

ESpriteInterface* EFormResourceManager::CreateStaticText(ESpriteInterface*,
                                                         const EDescription* element) {
    const EDescription* declared = FindControlStyle(element, "static_text : ");
    if (!declared) return nullptr;
    ETextStyle style;
    if (ParseTextStyle(&style, declared)) return nullptr;
    int32_t width, height;
    if (!ControlSize(element, &width, &height)) return nullptr;
    const EWideString text = element->GetAttrString(u"text", u"");
    style.text = text.GetText();
    // The area's right and bottom edges are inclusive: a control of 100 by 20 gives {0, 0, 99,
    // 19}.
    style.area = {0, 0, width - 1, height - 1};
    std::unique_ptr<EStaticTextSprite> sprite(new EStaticTextSprite);
    if (!sprite) return nullptr;
    // An error may carry text or only a code. Text is reported with the widget's tag in front; a
    // bare code is not reported, but the result is null in both cases.
    if (AxoError e = sprite->Create(&style, width, height)) {
        // The message is in the system code page already.
        if (AxoErrorIsText(e))
            ReportError((std::string("static_text : ") + AxoErrorText(e)).c_str());
        return nullptr;
    }
    return sprite.release();
}

ESpriteInterface* EFormResourceManager::CreateProgressBar(ESpriteInterface*,
                                                          const EDescription* element) {
    const EDescription* declared = FindControlStyle(element, "progress_bar : ");
    if (!declared) return nullptr;
    EProgressBarStyle style;
    UvoImageBuffer views[kProgressStyleViews];
    if (ParseProgressStyle(&style, declared, views)) return nullptr;
    // The length along the bar; across it the frame's middle image.
    const int32_t length = element->GetAttrInteger(u"width", kDefaultControlSide);
    // Only the length needs the limit check, since the other side comes from an image and not from
    // the control.
    if (SizeRefused(length)) return nullptr;
    // `width` in the skin is the length for both orientations. With `width` 200 and a middle image
    // 12 pixels across, a vertical bar is 12 by 200 and a horizontal one 200 by 12.
    if (style.orientation == kBarVertical) {
        style.width = style.frameWay->width;
        style.height = length;
    } else {
        style.width = length;
        style.height = style.frameWay->height;
    }
    std::unique_ptr<EProgressBarSprite> sprite(new EProgressBarSprite);
    // Create answers 1 when one of the style's six images is missing or an image cannot be made.
    // It rounds the length to whole middle tiles, so the finished sprite can differ in size from
    // the length asked for.
    if (!sprite || sprite->Create(&style)) return nullptr;
    return sprite.release();
}
