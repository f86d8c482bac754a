// A text drawn once, in a text style, into an image of its own; the sprite
// shows a window of that image as tall as the control, scrolled vertically.
//
// The layout comes from a font image: left-aligned text runs down without
// limit, "top" writes in columns from the right, right and centre place the
// whole text as one run, and "accordance" spreads it over one line. Drawing
// makes up to three passes over the glyphs: a shadow, a border of five
// offsets, and the text.
#pragma once

#include <cstdint>
#include <string>

#include "base/AxoError.h"
#include "base/EString.h"
#include "graphics/UvoDrawContext.h"
#include "graphics/image/UvoImage.h"
#include "sprite/ESkinStyles.h"
#include "sprite/ESpriteInterface.h"

class EFontObject;
class ERealFontImage;

class EStaticTextSprite : public ESpriteInterface {
    AXO_DECLARE_CLASS(EStaticTextSprite, ESpriteInterface)

public:
    EStaticTextSprite();
    ~EStaticTextSprite() override;

    std::u16string GetSpriteText() override;
    void SetSpriteText(const WChar* text) override;
    void SetSpriteFontFace(const WChar* faces) override;
    // The text never takes the mouse.
    bool HitTest(int32_t x, int32_t y) override;
    int32_t SendCommand(const EDescription* element, uint32_t parameter) override;
    int32_t GetVertScrollPos() override { return m_scrollPos; }
    void SetVertScrollPos(int32_t position) override;
    int32_t GetVertScrollRange() override { return m_scrollRange; }

    // The image holder's Create stays in view beside the widget's.
    using ESpriteInterface::Create;
    // Lays the style's text out for a control of width x height, renders it
    // and shows the top rows. 0, or the message text of a failed image.
    virtual AxoError Create(const ETextStyle* style, int32_t width, int32_t height);
    // Creates again with the kept style and size and the new text; a message
    // text before a successful creation.
    AxoError SetText(const WChar* text);
    const EWideString& GetText() const { return m_text; }
    const ETextStyle& GetStyle() const { return m_style; }
    const UvoImageBuffer* GetTextImage() const { return m_textImage.record; }
    int32_t GetControlWidth() const { return m_controlWidth; }
    int32_t GetControlHeight() const { return m_controlHeight; }

    // The face of a ";"-separated list (system code page): the first name
    // but the last that names an installed family, else the last name.
    static std::string SelectFontFace(const char* faces);
    // Sets the font image up from the style (the font comes from `font`,
    // which must outlive the layout) and lays the text out; the size the
    // characters need goes to width and height.
    static int32_t LayoutTextStyle(EFontObject* font, ERealFontImage* image,
                                   const ETextStyle* style, int32_t* width, int32_t* height);
    // Draws the font image's characters: shadow, border and text passes.
    static int32_t DrawTextStyle(UvoDrawContext* context, ERealFontImage* image,
                                 const ETextStyle* style);

protected:
    // Reports the shown area and lets the shown image go: it lives in a
    // holder of this sprite.
    void LetImageGo() {
        UpdateRect(nullptr);
        Release();
        UpdateTransform();
    }
    // Changes the kept style from a command's `style` element.
    void ApplyStyleCommand(const EDescription* style);

    UvoImage m_textImage;
    int32_t m_controlWidth = 0;
    int32_t m_controlHeight = 0;
    int32_t m_scrollRange = 0;
    int32_t m_scrollPos = -1;
    ETextStyle m_style{};
    EWideString m_text;
};
