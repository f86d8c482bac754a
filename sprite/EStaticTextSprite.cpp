/*
 * Renders a styled text once into an image and shows a window of it, so scrolling needs no new
 * drawing. Create lays the text out, sizes m_textImage to the larger of text and control, draws
 * the glyph passes and shows the top rows through SetVertScrollPos. Text, font and style changes
 * go through SetText, which calls Create again with the kept style but refuses while there is no
 * text image. m_style.text points into m_text, so the two have to change together.
 */
#include "sprite/EStaticTextSprite.h"

#include <algorithm>
#include <cstring>

#include "base/text/EDescription.h"
#include "graphics/EFontObject.h"
#include "platform/CodePage.h"
#include "platform/font/Font.h"
#include "sprite/ERealFontImage.h"

namespace {

constexpr int32_t kUnlimitedBottom = 0x7FFF;

AxoError NotCreated() {
    return AXO_ERROR_TEXT(u8"静テキストオブジェクトが作成されていません。");
}
AxoError NoImageBuffer() {
    return AXO_ERROR_TEXT(u8"画像バッファの作成に失敗しました。");
}

bool HasAttribute(const EDescription* e, const WChar* name) {
    return e->FindAttribute(name) >= 0;
}

// "true" and "false" change a value; any other text keeps it.
template <class T>
void ReadTruth(const EDescription* e, const WChar* name, T& value, T yes, T no) {
    if (!HasAttribute(e, name)) return;
    const EWideString text = e->GetAttrString(name, u"");
    if (text == u"true")
        value = yes;
    else if (text == u"false")
        value = no;
}

template <class T>
void ReadInteger(const EDescription* e, const WChar* name, T& value) {
    // The present value serves as the default, so a missing attribute leaves the field as it was.
    value = static_cast<T>(e->GetAttrInteger(name, static_cast<int32_t>(value)));
}

}  // namespace

EStaticTextSprite::EStaticTextSprite() = default;

EStaticTextSprite::~EStaticTextSprite() {
    // The shown view borrows the text image's pixels: drop it first.
    Release();
}

std::u16string EStaticTextSprite::GetSpriteText() {
    return std::u16string(m_text.GetText(), m_text.GetLength());
}

void EStaticTextSprite::SetSpriteText(const WChar* text) {
    SetText(text);
}

AxoError EStaticTextSprite::SetText(const WChar* text) {
    if (!m_textImage.record) return NotCreated();
    ETextStyle style = m_style;
    // Callers in this class pass m_text's own text, and Create assigns to m_text, so the new style
    // gets a separate string object to point into.
    const EWideString copy(text ? text : u"");
    style.text = copy.GetText();
    return Create(&style, m_controlWidth, m_controlHeight);
}

void EStaticTextSprite::SetSpriteFontFace(const WChar* faces) {
    const std::string narrow = plat::Utf16ToSjis(faces ? std::u16string(faces) : std::u16string());
    // SetText starts from a copy of m_style, so the face has to be written there first.
    efoCopyFaceName(m_style.font.faceName, SelectFontFace(narrow.c_str()).c_str());
    SetText(m_text.GetText());
}

bool EStaticTextSprite::HitTest(int32_t, int32_t) {
    return false;
}

std::string EStaticTextSprite::SelectFontFace(const char* faces) {
    std::string list = faces ? faces : "";
    size_t start = 0;
    // "A;B;C" tests A, then B, and gives C untested when neither is installed. A list without a
    // semicolon comes back whole, also untested.
    for (size_t cut; (cut = list.find(';', start)) != std::string::npos; start = cut + 1) {
        const std::string name = list.substr(start, cut - start);
        if (plat::HasFontFamily(name.c_str(), plat::kAnsiCharset)) return name;
    }
    return list.substr(start);
}

void EStaticTextSprite::SetVertScrollPos(int32_t position) {
    // Image 100 high and control 40 high: the range is 60, a position of 80 becomes 60, and the
    // view below covers rows 60 to 99, both included.
    position = std::min(position, m_scrollRange);
    if (position == m_scrollPos) return;
    m_scrollPos = position;
    if (!m_textImage.record) return;
    const UvoRect view{0, position, m_textImage.record->width - 1, position + m_controlHeight - 1};
    Duplicate(m_textImage.record, &view);
}

AxoError EStaticTextSprite::Create(const ETextStyle* style, int32_t width, int32_t height) {
    ETextStyle kept = *style;
    const EWideString text(style->text ? style->text : u"");

    EFontObject font;
    ERealFontImage layout;
    int32_t w = 0, h = 0;
    kept.text = text.GetText();
    // Layout comes before the image because the space the glyphs need decides the image size.
    LayoutTextStyle(&font, &layout, &kept, &w, &h);

    m_controlWidth = width;
    m_controlHeight = height;
    // The image is never smaller than the control, so the range below can't be negative and a view
    // of control height fits.
    w = std::max(w, width);
    h = std::max(h, height);
    m_text = text;

    // The view of the old text image goes before that image.
    LetImageGo();
    m_textImage.Release();
    UvoImageBuffer* image = m_textImage.Create(kUvoFormatRGBA, w, h, 32, 0);
    if (!image) {
        m_textImage.Release();
        return NoImageBuffer();
    }
    // Pixels that no glyph covers keep alpha 0.
    uvoFillImage(image, 0);
    int32_t result = 0;
    if (UvoDrawContext* dc = uvoCreateDrawContext()) {
        if (dc->ops.SetDestination(dc, image, nullptr, nullptr) == 0)
            result = DrawTextStyle(dc, &layout, &kept);
        dc->ops.Release(dc);
    }

    m_scrollRange = h - height;
    // -1 makes the next call see a change; with a position of 0 left over it would return early
    // and show nothing.
    m_scrollPos = -1;
    SetVertScrollPos(0);

    m_style = kept;
    // kept.text points into the local string, which ends with this call, so the pointer moves to
    // the member's text.
    m_style.text = m_text.GetText();
    return result;
}

int32_t EStaticTextSprite::LayoutTextStyle(EFontObject* font, ERealFontImage* image,
                                           const ETextStyle* style, int32_t* width,
                                           int32_t* height) {
    UvoRect area = style->area;
    // Left-aligned text ignores the style's bottom edge. area is a copy, so the style itself isn't
    // changed.
    if (style->align == kTextAlignLeft) area.y1 = kUnlimitedBottom;

    font->GetLogFont() = style->font;
    image->m_font = font->CreateFont();
    image->m_originX = area.x0;
    image->m_originY = area.y0;
    image->m_areaWidth = area.x1;
    image->m_areaHeight = area.y1;
    image->m_lineHeight = style->lineHeight;
    image->m_indent = style->indent;
    image->m_vertical = style->align == kTextAlignTop;

    const WChar* text = style->text ? style->text : u"";
    switch (style->align) {
        case kTextAlignLeft:
            image->m_penX = area.x0;
            image->m_penY = area.y0;
            image->LayoutText(text);
            break;
        case kTextAlignTop:
            image->m_penX = area.x1;
            image->m_penY = area.y0;
            image->LayoutText(text);
            break;
        case kTextAlignRight:
            // Corners are inclusive: with x1 = 199 and a text 50 wide the pen starts at 150 and
            // the text ends at 199.
            image->m_penX = area.x1 - image->GetTextWidth(text) + 1;
            image->m_penY = area.y0;
            image->LayoutText(text);
            break;
        case kTextAlignCenter:
            // With x0 = 0, x1 = 199 and a width of 50 this gives (199 - 50 + 1) / 2 = 75.
            image->m_penX = area.x0 + (area.x1 - area.x0 - image->GetTextWidth(text) + 1) / 2;
            image->m_penY = area.y0;
            image->LayoutText(text);
            break;
        default:
            image->DrawText(text, area.x0, area.y0, area.x1 - area.x0 + 1);
            break;
    }

    int32_t w = 0, h = 0;
    // The extent is measured from 0, not from area.x0, so margins to the left and above count
    // towards the image size. A last pixel at 99 needs a width of 100.
    for (uint32_t i = 0; i < image->GetCharacterCount(); ++i) {
        ESpriteRect r;
        image->GetCharacterSprite(i)->GetRectangle(&r);
        w = std::max(w, r.x1 + 1);
        h = std::max(h, r.y1 + 1);
    }
    *width = w;
    *height = h;
    return 0;
}

int32_t EStaticTextSprite::DrawTextStyle(UvoDrawContext* context, ERealFontImage* image,
                                         const ETextStyle* style) {
    // One glyph as coverage in one colour.
    auto draw = [context](EImageSprite* glyph, int32_t dx, int32_t dy, uint32_t color,
                          uint32_t transparency) {
        SpriteParam at;
        glyph->GetParameter(&at);
        UvoDrawImageParam p{};
        p.flags = kUvoDrawAlpha | kUvoDrawRamp;
        p.x = at.ptDstPos.x + dx;
        p.y = at.ptDstPos.y + dy;
        p.source = glyph->record;
        p.color1 = p.color2 = color;
        // Capping keeps a large unsigned value from turning negative in the signed field.
        p.transparency = static_cast<int32_t>(std::min<uint32_t>(transparency, 0x7FFFFFFF));
        if (context->ops.PrepareDrawImage(context, &p) == 0) context->ops.Draw(context);
    };
    const uint32_t n = image->GetCharacterCount();
    // A shadow transparency of 256 or more skips the pass. The order shadow, border, text matters,
    // since each pass lies over the ones before.
    if (style->shadowTransparency < 256) {
        for (uint32_t i = 0; i < n; ++i)
            draw(image->GetCharacterSprite(i), style->shadowX, style->shadowY, style->shadowColor,
                 style->shadowTransparency);
    }
    if (style->flags & kTextStyleBorder) {
        static constexpr int32_t kOffsets[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        // All borders are drawn before any text, so one glyph's border can't cover its neighbour's
        // face.
        for (uint32_t i = 0; i < n; ++i)
            for (const auto& o : kOffsets)
                draw(image->GetCharacterSprite(i), o[0], o[1], style->borderColor,
                     style->borderTransparency);
    }
    for (uint32_t i = 0; i < n; ++i)
        draw(image->GetCharacterSprite(i), 0, 0, style->textColor, style->textTransparency);
    return 0;
}

int32_t EStaticTextSprite::SendCommand(const EDescription* element, uint32_t parameter) {
    if (element) {
        if (const EDescription* style = element->SearchContent(0, u"style", nullptr)) {
            ApplyStyleCommand(style);
            SetText(m_text.GetText());
        }
    }
    // The command goes on to the base class whether or not a style element was found here.
    return ESpriteInterface::SendCommand(element, parameter);
}

void EStaticTextSprite::ApplyStyleCommand(const EDescription* style) {
    ETextStyle& s = m_style;
    if (const EDescription* e = style->SearchContent(0, u"arrange", nullptr)) {
        if (HasAttribute(e, u"align")) {
            static constexpr const WChar* kNames[] = {u"left", u"top", u"right", u"center",
                                                      u"accordance"};
            const EWideString align = e->GetAttrString(u"align", u"");
            // The position in kNames is stored as the alignment value, so the list must keep the
            // order of the kTextAlign constants; an unknown name changes nothing.
            for (uint32_t i = 0; i < 5; ++i)
                if (align == kNames[i]) s.align = i;
        }
        ReadInteger(e, u"line_height", s.lineHeight);
        ReadInteger(e, u"indent", s.indent);
    }
    if (const EDescription* e = style->SearchContent(0, u"font", nullptr)) {
        ReadInteger(e, u"size", s.font.height);
        if (HasAttribute(e, u"face")) {
            const EWideString faces = e->GetAttrString(u"face", u"");
            const std::string narrow =
                plat::Utf16ToSjis(std::u16string(faces.GetText(), faces.GetLength()));
            efoCopyFaceName(s.font.faceName, SelectFontFace(narrow.c_str()).c_str());
        }
        ReadTruth(e, u"bold", s.font.weight, int32_t{plat::kFwBold}, int32_t{400});
        ReadTruth(e, u"italic", s.font.italic, uint8_t{1}, uint8_t{0});
    }
    if (const EDescription* e = style->SearchContent(0, u"text", nullptr)) {
        ReadInteger(e, u"color", s.textColor);
        ReadInteger(e, u"transparency", s.textTransparency);
    }
    if (const EDescription* e = style->SearchContent(0, u"shadow", nullptr)) {
        ReadInteger(e, u"x", s.shadowX);
        ReadInteger(e, u"y", s.shadowY);
        ReadInteger(e, u"color", s.shadowColor);
        ReadInteger(e, u"transparency", s.shadowTransparency);
    }
}
