// The style readers of the skin manager: one style element into one record.
#include "sprite/ESkinStyles.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/text/EDescription.h"
#include "graphics/EFontObject.h"
#include "platform/CodePage.h"
#include "sprite/EFormResourceManager.h"
#include "sprite/EFormResourceManagerText.h"

using skin_text::Attr;
using skin_text::Narrow;

namespace {

// The face of the default Japanese proportional gothic.
const WChar kDefaultFace[] = u"ＭＳ Ｐゴシック";

// Passes a null element through as null, so a caller can test just the result. The readers below
// use it for every child lookup, and a null result leaves the defaults in place or makes the
// reader fail.
const EDescription* Child(const EDescription* element, const WChar* tag) {
    return element ? element->SearchContent(0, tag, nullptr) : nullptr;
}

bool IsTrue(const EDescription* element, const WChar* name) {
    return Attr(element, name) == u"true";
}

// The attribute is read as a signed integer and its bits are kept, so -1 becomes 0xFFFFFFFF.
// Transparencies and the caret interval are read through it too. The element must not be null,
// since it is dereferenced unchecked.
uint32_t Colour(const EDescription* element, const WChar* name, int32_t def) {
    return static_cast<uint32_t>(element->GetAttrInteger(name, def));
}

// left + size - 1 without overflow faults.
int32_t LastOf(int32_t start, int32_t size) {
    // The result is inclusive: start 0 with size 640 gives 639, and size 0 gives start - 1. The
    // sum is done unsigned because signed overflow is undefined behaviour, while unsigned
    // arithmetic wraps.
    return static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(size) - 1u);
}

// Width and height grow independently, so images of 20 x 10 and 8 x 30 give 20 x 30, a size
// neither image has. A null image changes nothing, which lets callers pass optional images
// directly.
void Grow(int32_t* width, int32_t* height, const UvoImageBuffer* image) {
    if (!image) return;
    *width = std::max(*width, image->width);
    *height = std::max(*height, image->height);
}

// The first name of a ";" list whose family exists, else the last name.
std::string ChooseFace(const EWideString& list) {
    // For "A;B" the first pass cuts out A and asks whether the family exists; if not, p moves past
    // the semicolon and B is cut out. The pointer runs inside the list's own text, so the list
    // must stay alive during the loop.
    const WChar* p = list.GetText();
    for (;;) {
        const WChar* end = p;
        while (*end && *end != u';') ++end;
        const std::string name = Narrow(std::u16string(p, end).c_str());
        // A name that ends at the terminator is the last one and is returned without a test. This
        // also ends the loop before p could step past the terminator. A list ending in a semicolon
        // therefore has an empty last name.
        if (!*end) return name;
        if (plat::HasFontFamily(name.c_str(), plat::kAnsiCharset)) return name;
        p = end + 1;
    }
}

}  // namespace

// Fills in defaults first and then overrides them from whichever child elements exist, so a
// missing child is no error and the result is always 0. Fields not set here keep the zero of the
// memset, among them the text pointer.
int32_t EFormResourceManager::ParseTextStyle(ETextStyle* style, const EDescription* element) {
    std::memset(style, 0, sizeof *style);
    style->lineHeight = 16;
    style->area = {0, 0, 639, 479};
    if (const EDescription* arrange = Child(element, u"arrange")) {
        const EWideString align = arrange->GetAttrString(u"align", u"left");
        static const WChar* const kAligns[] = {u"left", u"top", u"right", u"center"};
        // Set before the search so that an unknown word ends up as accordance. A missing attribute
        // reads as "left" and gives 0. The order of kAligns has to match the alignment constants 0
        // to 3, because the index itself is stored.
        style->align = kTextAlignAccordance;
        for (uint32_t i = 0; i < 4; ++i)
            if (align == kAligns[i]) style->align = i;
        style->lineHeight = arrange->GetAttrInteger(u"line_height", 16);
        style->indent = arrange->GetAttrInteger(u"indent", 0);
        const int32_t left = arrange->GetAttrInteger(u"left", 0);
        const int32_t top = arrange->GetAttrInteger(u"top", 0);
        // Turns position and size into inclusive corners: left 10 with width 100 gives a right
        // edge of 109. The defaults 0 and 640 give 639, the same area as without an arrange
        // element.
        style->area = {left, top, LastOf(left, arrange->GetAttrInteger(u"width", 640)),
                       LastOf(top, arrange->GetAttrInteger(u"height", 480))};
    }
    // Height and character set are set even when there is no font element; the face name, weight
    // and italic flag then stay zero.
    style->font.height = 16;
    style->font.charSet = plat::kDefaultCharset;
    if (const EDescription* font = Child(element, u"font")) {
        style->font.height = font->GetAttrInteger(u"size", 16);
        const std::string face = ChooseFace(font->GetAttrString(u"face", kDefaultFace));
        efoCopyFaceName(style->font.faceName, face.c_str());
        if (IsTrue(font, u"bold")) style->font.weight = plat::kFwBold;
        if (IsTrue(font, u"italic")) style->font.italic = 1;
    }
    if (const EDescription* text = Child(element, u"text")) {
        style->textColor = Colour(text, u"color", 0);
        style->textTransparency = Colour(text, u"transparency", 0);
    }
    // 256 is both the value without a shadow element and the default inside one, so a shadow
    // element without its own transparency attribute leaves this field as it was. The border below
    // follows the same rule.
    style->shadowTransparency = 256;
    if (const EDescription* shadow = Child(element, u"shadow")) {
        style->shadowX = shadow->GetAttrInteger(u"x", 1);
        style->shadowY = shadow->GetAttrInteger(u"y", 1);
        style->shadowColor = Colour(shadow, u"color", 0);
        style->shadowTransparency = Colour(shadow, u"transparency", 256);
    }
    style->borderTransparency = 256;
    if (const EDescription* border = Child(element, u"border")) {
        // The flag records only that the element is present, whatever transparency it asks for.
        style->flags |= kTextStyleBorder;
        style->borderColor = Colour(border, u"color", 0);
        style->borderTransparency = Colour(border, u"transparency", 256);
    }
    return 0;
}

// Needs room for kFrameStyleViews records in views, one per part at the part's own index. Only a
// missing image element makes it fail; the result of each single image lookup is stored unchecked,
// so callers must expect null parts.
int32_t EFormResourceManager::ParseFrameStyle(EFrameStyle* style, const EDescription* element,
                                              UvoImageBuffer* views) {
    std::memset(style, 0, sizeof *style);
    const EDescription* image = Child(element, u"image");
    if (!image) {
        ReportError(PLAT_SJIS("static_frame スタイル : image タグが見つかりません。"));
        return 1;
    }
    // The names must stay in the order of the frame part constants, since the same index selects
    // the name, the image and the view record.
    static const WChar* const kParts[kFramePartCount] = {
        u"upper_left", u"upper", u"upper_right", u"left",       u"pane",
        u"right",      u"under_left", u"under", u"under_right"};
    for (uint32_t i = 0; i < kFramePartCount; ++i)
        style->images[i] = GetImageResource(Attr(image, kParts[i]).GetText(), &views[i]);
    return 0;
}

int32_t EFormResourceManager::ParseProgressStyle(EProgressBarStyle* style,
                                                 const EDescription* element,
                                                 UvoImageBuffer* views) {
    std::memset(style, 0, sizeof *style);
    // Applies only without an arrange element. If there is one but it has no type, the bar becomes
    // horizontal, and so does a type other than "vert".
    style->orientation = kBarVertical;
    if (const EDescription* arrange = Child(element, u"arrange")) {
        style->orientation = arrange->GetAttrString(u"type", u"horz") == u"vert" ? kBarVertical
                                                                                  : kBarHorizontal;
        style->barX = arrange->GetAttrInteger(u"bar_x", 0);
        style->barY = arrange->GetAttrInteger(u"bar_y", 0);
    }
    const EDescription* frame = Child(element, u"frame");
    if (!frame) {
        ReportError(PLAT_SJIS("progress_bar スタイル : frame タグが見つかりません。"));
        return 1;
    }
    style->frameLeft = GetImageResource(Attr(frame, u"left").GetText(), &views[0]);
    style->frameRight = GetImageResource(Attr(frame, u"right").GetText(), &views[1]);
    style->frameWay = GetImageResource(Attr(frame, u"way").GetText(), &views[2]);
    // All three frame images are required, because the size computation below dereferences them
    // without a check. The bar images are required in the same way.
    if (!style->frameLeft || !style->frameRight || !style->frameWay) return 1;
    const EDescription* bar = Child(element, u"bar");
    if (!bar) {
        ReportError(PLAT_SJIS("progress_bar スタイル : bar タグが見つかりません。"));
        return 1;
    }
    style->barLeft = GetImageResource(Attr(bar, u"left").GetText(), &views[3]);
    style->barRight = GetImageResource(Attr(bar, u"right").GetText(), &views[4]);
    style->barWay = GetImageResource(Attr(bar, u"way").GetText(), &views[5]);
    if (!style->barLeft || !style->barRight || !style->barWay) return 1;
    // Only the frame parts determine the size: they are summed along the bar and the largest
    // counts across it. A horizontal bar with parts 4, 4 and 10 wide and 12 high becomes 18 x 12.
    // The bar images have no influence.
    const UvoImageBuffer* parts[] = {style->frameLeft, style->frameRight, style->frameWay};
    for (const UvoImageBuffer* p : parts) {
        if (style->orientation == kBarVertical) {
            style->width = std::max(style->width, p->width);
            style->height += p->height;
        } else {
            style->width += p->width;
            style->height = std::max(style->height, p->height);
        }
    }
    return 0;
}

// Reads up to seven states and an optional mask into the record, and always returns 0: a state
// without element or image is simply left empty. Callers must provide kButtonStyleViews view
// records, which covers seven states plus the mask.
int32_t EFormResourceManager::ParseButtonStyle(EButtonStyle* style, const EDescription* element,
                                               UvoImageBuffer* views) {
    std::memset(style, 0, sizeof *style);
    if (const EDescription* arrange = Child(element, u"arrange")) {
        const EWideString type = arrange->GetAttrString(u"type", u"button");
        // A missing type reads as "button". Without an arrange element this is not reached, and
        // the kind stays kButtonKindNone from the memset.
        style->kind = type == u"button" ? kButtonKindPush
                      : type == u"check" ? kButtonKindCheck
                                         : kButtonKindOther;
    }
    // The order must match the button state constants, because the index also selects the image,
    // the text style and the row of kFallbacks.
    static const WChar* const kStates[kButtonStateCount] = {
        u"normal",   u"focus",         u"pushed",       u"pushed_focus",
        u"disabled", u"push_disabled", u"active_pushed"};
    // Where a state without an element of its own looks next, in order.
    static const int8_t kFallbacks[kButtonStateCount][3] = {
        {-1, -1, -1},
        {kButtonNormal, -1, -1},
        {kButtonNormal, -1, -1},
        {kButtonPushed, kButtonNormal, -1},
        {kButtonNormal, -1, -1},
        {kButtonDisabled, kButtonPushed, kButtonNormal},
        {kButtonPushedFocus, kButtonPushed, kButtonNormal},
    };
    // Counts the view records handed out, so they are packed without gaps for states that have no
    // element. It is therefore not the state index.
    uint32_t view = 0;
    for (uint32_t i = 0; i < kButtonStateCount; ++i) {
        const EDescription* state = Child(element, kStates[i]);
        // Stops at the first element found or at -1. If "active_pushed" and "pushed_focus" are
        // both missing, "pushed" is tried next and then "normal". Only the presence of an element
        // counts: one whose image cannot be loaded does not lead to a further fallback.
        for (uint32_t k = 0; !state && k < 3 && kFallbacks[i][k] >= 0; ++k)
            state = Child(element, kStates[kFallbacks[i][k]]);
        if (!state) continue;
        // Each state takes its own view record, even when a fallback makes two states share one
        // element. The record is used up before the result is checked, so a failed lookup still
        // advances the counter.
        UvoImageBuffer* image = GetImageResource(Attr(state, u"image").GetText(), &views[view++]);
        if (!image) continue;
        style->images[i] = image;
        Grow(&style->width, &style->height, image);
        // Reached only when the state has an image. A skipped state keeps an all-zero text style,
        // not the defaults that ParseTextStyle would set.
        ParseTextStyle(&style->textStyles[i], state);
    }
    if (const EDescription* mask = Child(element, u"mask")) {
        // The mask takes the next record after those of the states, so this has to follow the
        // loop. It also enlarges the button when it is bigger than the state images.
        style->mask = GetImageResource(Attr(mask, u"image").GetText(), &views[view]);
        Grow(&style->width, &style->height, style->mask);
        if (mask->GetAttrString(u"rect", u"false") == u"true") style->flags |= kButtonMaskRect;
    }
    return 0;
}

// Reads the buttons first and then the four bar states, because the thumb offset and the overall
// size depend on the button sizes. A return of 1 can leave the record partly filled.
int32_t EFormResourceManager::ParseScrollBarStyle(EScrollBarStyle* style,
                                                  const EDescription* element,
                                                  UvoImageBuffer* views) {
    std::memset(style, 0, sizeof *style);
    int32_t barOffset = 0;
    if (const EDescription* arrange = Child(element, u"arrange")) {
        style->orientation = arrange->GetAttrString(u"type", u"vert") == u"vert"
                                 ? kBarVertical
                                 : kBarHorizontal;
        barOffset = arrange->GetAttrInteger(u"bar_offset", 0);
    }
    if (const EDescription* track = Child(element, u"track"))
        style->track = {track->GetAttrInteger(u"left", 0), track->GetAttrInteger(u"top", 0),
                        track->GetAttrInteger(u"right", 0), track->GetAttrInteger(u"bottom", 0)};

    // The view array is split into fixed ranges: 0 to 7 for the up button, 8 to 15 for the down
    // button and 16 to 23 for the bar states. A button that leaves records unused does not shift
    // the later ranges.
    const struct {
        const WChar* tag;
        EButtonStyle* button;
        UvoImageBuffer* views;
    } buttons[] = {{u"up_button", &style->upButton, views},
                   {u"down_button", &style->downButton, views + kButtonStyleViews}};
    for (const auto& b : buttons) {
        const EDescription* e = Child(element, b.tag);
        if (!e) continue;
        const EDescription* source = GetStyle(Attr(e, u"style").GetText());
        // The named style wins; otherwise the element itself serves as the style if it has
        // contents. An element with neither marks the button as absent, whereas a missing element
        // skips the loop body and leaves the kind at kButtonKindNone.
        if (!source && e->GetContentsCount() != 0) source = e;
        if (!source) {
            b.button->kind = kButtonKindAbsent;
            continue;
        }
        if (ParseButtonStyle(b.button, source, b.views) != 0) return 1;
    }

    static const WChar* const kStates[kScrollStateCount] = {u"normal", u"focus", u"tracking",
                                                            u"disabled"};
    UvoImageBuffer* barViews = views + 2 * kButtonStyleViews;
    for (uint32_t i = 0; i < kScrollStateCount; ++i) {
        const EDescription* state = Child(element, kStates[i]);
        if (!state) {
            ReportWith("scroll_bar スタイル : ", kStates[i], " タグが見つかりません。");
            return 1;
        }
        const EWideString bar = Attr(state, u"bar");
        // Bars use the even view records and columns the odd ones. A missing bar image is an
        // error, but a missing column image is stored as null and accepted.
        style->bars[i] = GetImageResource(bar.GetText(), &barViews[2 * i]);
        if (!style->bars[i]) {
            ReportWith("scroll_bar スタイル : ", bar.GetText(), " つまみ画像の指定が不正です。");
            return 1;
        }
        style->columns[i] = GetImageResource(Attr(state, u"column").GetText(), &barViews[2 * i + 1]);
        Grow(&style->width, &style->height, style->bars[i]);
        Grow(&style->width, &style->height, style->columns[i]);
    }
    // The buttons only raise the maximum; their lengths are not added along the axis. The result
    // is the largest extent among all the pieces, not the length of an assembled bar.
    for (const EButtonStyle* b : {&style->upButton, &style->downButton}) {
        style->width = std::max(style->width, b->width);
        style->height = std::max(style->height, b->height);
    }
    // Along the axis the thumb starts right after the up button, and across it at bar_offset. A
    // vertical bar with offset 2 and an up button 16 high gives {2, 16}; without an up button
    // image the 16 becomes 0.
    style->thumbOffset = style->orientation == kBarVertical
                             ? UvoPoint{barOffset, style->upButton.height}
                             : UvoPoint{style->upButton.width, barOffset};
    return 0;
}

int32_t EFormResourceManager::ParseEditStyle(ETextEditStyle* style, const EDescription* element,
                                             UvoImageBuffer* views) {
    std::memset(style, 0, sizeof *style);
    if (const EDescription* arrange = Child(element, u"arrange"))
        style->kind = arrange->GetAttrString(u"type", u"single") == u"multiline" ? kEditMultiLine
                                                                                 : kEditSingleLine;
    const EDescription* frame = Child(element, u"frame");
    if (!frame) {
        ReportError(PLAT_SJIS("edit_text スタイル : frame タグが見つかりません。"));
        return 1;
    }
    style->leftImage = GetImageResource(Attr(frame, u"left_image").GetText(), &views[0]);
    style->rightImage = GetImageResource(Attr(frame, u"right_image").GetText(), &views[1]);
    style->textWayImage = GetImageResource(Attr(frame, u"text_way_image").GetText(), &views[2]);
    // The size is summed only when all three images exist: widths 6, 6 and 100 give 112, and the
    // tallest sets the height. Otherwise the size is 1 x 1 and reading goes on, so missing images
    // are no error here.
    if (style->leftImage && style->rightImage && style->textWayImage) {
        for (const UvoImageBuffer* p : {style->leftImage, style->rightImage, style->textWayImage}) {
            style->width += p->width;
            style->height = std::max(style->height, p->height);
        }
    } else {
        style->width = 1;
        style->height = 1;
    }
    // The rows are inclusive, so a height of 20 gives 0 to 19. They are set before the edit
    // element is read because they serve as its defaults for top and bottom.
    style->editTop = 0;
    style->editBottom = style->height - 1;
    // The defaults in here need the element to exist: without it the caret size and the interval
    // all stay 0.
    if (const EDescription* caret = Child(element, u"caret")) {
        style->caretWidth = caret->GetAttrInteger(u"width", 0);
        style->caretHeight = caret->GetAttrInteger(u"height", 0);
        style->caretInterval = Colour(caret, u"interval", 500);
        style->caretColor = Colour(caret, u"color", 500);
    }
    // Unlike in ParseTextStyle, the whole font record stays zero when there is no font element,
    // including height and character set.
    if (const EDescription* font = Child(element, u"font")) {
        style->font.charSet = plat::kDefaultCharset;
        style->font.height = font->GetAttrInteger(u"size", 16);
        const std::string face = Narrow(font->GetAttrString(u"face", kDefaultFace).GetText());
        efoCopyFaceName(style->font.faceName, face.c_str());
        if (IsTrue(font, u"bold")) style->font.weight = plat::kFwBold;
        if (IsTrue(font, u"italic")) style->font.italic = 1;
    }
    if (const EDescription* edit = Child(element, u"edit")) {
        style->editTop = edit->GetAttrInteger(u"top", style->editTop);
        style->editBottom = edit->GetAttrInteger(u"bottom", style->editBottom);
        style->textColor = Colour(edit, u"color", 0);
        style->selectionColor = Colour(edit, u"sel_color", 0);
    }
    return 0;
}

int32_t EFormResourceManager::ParseListStyle(EListViewStyle* style, const EDescription* element) {
    std::memset(style, 0, sizeof *style);
    if (const EDescription* arrange = Child(element, u"arrange")) {
        style->multipleSelection = Attr(arrange, u"type") == u"sel_multiple" ? 1 : 0;
        // 16 applies only when an arrange element exists without this attribute; with no arrange
        // element the line height stays 0.
        style->lineHeight = arrange->GetAttrInteger(u"line_height", 16);
    }
    static const WChar* const kStates[kListStateCount] = {u"normal", u"focus", u"pushed",
                                                          u"pushed_focus"};
    // Stands in for any state without its own element. It is itself required: the first pass looks
    // up the same name, finds nothing to fall back on and returns 1, even if the other states
    // exist.
    const EDescription* normal = Child(element, kStates[kListNormal]);
    for (uint32_t i = 0; i < kListStateCount; ++i) {
        const EDescription* state = Child(element, kStates[i]);
        if (!state) state = normal;
        if (!state) return 1;
        style->states[i].backColor = Colour(state, u"back_color", 0);
        ParseTextStyle(&style->states[i].text, state);
    }
    return 0;
}

// Reads each part with the reader of its own widget and marks it in the parts mask. Views must
// hold kComboStyleViews records. A missing part is no error: its bit stays clear and its record
// zero.
int32_t EFormResourceManager::ParseComboStyle(EComboListStyle* style, const EDescription* element,
                                              UvoImageBuffer* views) {
    std::memset(style, 0, sizeof *style);
    if (const EDescription* arrange = Child(element, u"arrange")) {
        const EWideString type = Attr(arrange, u"type");
        style->kind = type == u"combolist" ? kComboList
                      : type == u"dropdown" ? kComboDropDown
                                            : kComboOther;
    }
    // Each part gets a fixed range of the view array: 0 to 2 edit, 3 to 10 button, 11 to 19 frame,
    // 20 to 43 scroll bar. The offsets must add up in step with kComboStyleViews.
    UvoImageBuffer* editViews = views;
    UvoImageBuffer* buttonViews = editViews + kEditStyleViews;
    UvoImageBuffer* frameViews = buttonViews + kButtonStyleViews;
    UvoImageBuffer* scrollViews = frameViews + kFrameStyleViews;
    enum Reader { kEdit, kButton, kList, kFrame, kScroll };
    const struct {
        const WChar* tag;
        uint32_t bit;
        Reader reader;
    } parts[] = {{u"edit_text", kComboPartEdit, kEdit},
                 {u"drop_button", kComboPartDropButton, kButton},
                 {u"list_view", kComboPartListView, kList},
                 {u"list_frame", kComboPartListFrame, kFrame},
                 {u"list_scroll", kComboPartListScroll, kScroll}};
    for (const auto& part : parts) {
        const EDescription* e = Child(element, part.tag);
        if (!e) continue;
        style->parts |= part.bit;
        const EDescription* source = GetStyle(Attr(e, u"style").GetText());
        // Without a named style the element itself is read, even if it is empty; the reader then
        // decides whether that is a failure.
        if (!source) source = e;
        int32_t failed = 0;
        switch (part.reader) {
            case kEdit: failed = ParseEditStyle(&style->edit, source, editViews); break;
            case kButton: failed = ParseButtonStyle(&style->dropButton, source, buttonViews); break;
            case kList: failed = ParseListStyle(&style->list, source); break;
            case kFrame: failed = ParseFrameStyle(&style->listFrame, source, frameViews); break;
            case kScroll:
                failed = ParseScrollBarStyle(&style->listScroll, source, scrollViews);
                break;
        }
        // The first failing part ends the reading. Its bit is already set by then, so the mask is
        // meaningful only when the result is 0.
        if (failed) return 1;
    }
    return 0;
}
