// Text as glyph sprites: one image sprite per visible character, laid out
// into an area with line breaking, or spread over one line.
#pragma once

#include <cstdint>
#include <vector>

#include "base/AxoObject.h"
#include "base/EPtrArray.h"
#include "base/EString.h"
#include "platform/Types.h"
#include "platform/font/Font.h"
#include "sprite/EImageSprite.h"


class ERealFontImage : public AxoObject {
    AXO_DECLARE_CLASS(ERealFontImage, AxoObject)

public:
    ERealFontImage();
    ~ERealFontImage() override;

    // Lays the text out from the pen into the area; answers the number of
    // characters consumed (the rest did not fit).
    virtual int32_t LayoutText(const WChar* text);
    // One line from (x, y) spread over `width`.
    virtual int32_t DrawText(const WChar* text, int32_t x, int32_t y, int32_t width);
    virtual EImageSprite* CreateCharacterSprite();
    virtual bool AddCharacterSprite(EImageSprite* sprite);

    int32_t GetTextWidth(const WChar* text);
    uint32_t GetCharacterCount() const { return m_sprites.GetLength(); }
    EImageSprite* GetCharacterSprite(uint32_t index) const {
        return static_cast<EImageSprite*>(m_sprites.GetAt(index));
    }
    void DeleteAllCharacters();
    // Draws the sprites first <= i < last (last negative: the count).
    int32_t DrawCharacters(E3DRenderContext* context, int32_t first, int32_t last);
    void NewLine(int32_t indent);
    void SetLineStartProhibited(const WChar* text);
    bool IsLineStartProhibited(uint32_t code) const;

    // The fields the users set directly. The font is not owned.
    plat::FontHandle m_font = nullptr;
    int32_t m_originX = 0, m_originY = 0;
    int32_t m_areaWidth = 640, m_areaHeight = 480;
    uint32_t m_color = 0xFFFFFF;
    uint32_t m_transparency = 0;
    int32_t m_penX = 0, m_penY = 0;
    int32_t m_lineHeight = 16;
    int32_t m_indent = 0;
    int32_t m_shortestHyphenatedWord = 6;
    int32_t m_mostPullBacks = 3;
    bool m_vertical = false;
    bool m_smooth = true;
    bool m_wide;

    // The process-wide smooth-glyph switch.
    static uint8_t s_smoothGlyphs;
    // Grey level i (0..64) of a glyph outline to 0..255.
    static const uint8_t* GetGlyphLevelTable();

private:
    std::vector<uint32_t> PrepareText(const WChar* text) const;
    int32_t Advance(uint32_t code) const;
    int32_t Descent() const;
    // A sprite with the glyph's image (not yet placed or added); null when
    // the glyph cannot be had.
    EImageSprite* MakeGlyph(uint32_t code, plat::GlyphMetrics* metrics);
    // Gives the sprite its parameters at (x, y) and adds it.
    void PlaceGlyph(EImageSprite* sprite, int32_t x, int32_t y);
    EImageSprite* TurnQuarter(EImageSprite* sprite);
    bool IsFullWidthSpace(uint32_t code) const { return code == (m_wide ? 0x3000u : 0x8140u); }

    EPtrArray m_sprites;
    EWideString m_prohibited;
};
