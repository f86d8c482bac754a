/*
 * Turns text into one grey image sprite per visible character and places it at a pen position.
 * LayoutText breaks lines inside an area and DrawText spreads a single line over a width; both
 * turn the text into codes with PrepareText, get each picture from MakeGlyph and hand it to
 * PlaceGlyph, which stores it. m_wide is settled at construction and decides both the form of the
 * codes and the glyph calls that take them. The pen fields outlive a LayoutText call, so the next
 * call continues from there.
 */
#include "sprite/ERealFontImage.h"

#include <cstring>

#include "platform/CodePage.h"
#include "sprite/ESprite.h"

namespace {

const char16_t kDefaultProhibited[] =
    u",.!?;:)]，．、。！？；：」】）〕｝〉》』ぁぃぅぇぉっゃゅょァィゥェォッャュョー～";
static_assert(sizeof kDefaultProhibited / sizeof(char16_t) == 45, "44 units and a terminator");

// Spreads outline levels over 0..255 as 255 * i / 63: level 32 gives 129, 63 gives 255, and 64
// would give 259, so it is held at 255.
struct LevelTable {
    uint8_t v[256];
    LevelTable() {
        for (int i = 0; i < 256; ++i) {
            int level = 255 * i / 63;
            v[i] = static_cast<uint8_t>(level > 255 ? 255 : level);
        }
    }
};

bool IsAsciiLetter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

uint8_t ERealFontImage::s_smoothGlyphs = 1;

const uint8_t* ERealFontImage::GetGlyphLevelTable() {
    static const LevelTable table;
    return table.v;
}

// m_wide has to be set before the body runs, because SetLineStartProhibited stores the list in the
// form m_wide asks for.
ERealFontImage::ERealFontImage() : m_wide(plat::GetPlatformId() == plat::kPlatformNt) {
    SetLineStartProhibited(kDefaultProhibited);
}

ERealFontImage::~ERealFontImage() { DeleteAllCharacters(); }

void ERealFontImage::DeleteAllCharacters() {
    for (uint32_t i = m_sprites.GetLength(); i-- > 0;) delete GetCharacterSprite(i);
    m_sprites.RemoveAll();
}

EImageSprite* ERealFontImage::CreateCharacterSprite() { return new EImageSprite; }

bool ERealFontImage::AddCharacterSprite(EImageSprite* sprite) {
    uint32_t before = m_sprites.GetLength();
    m_sprites.InsertAt(before, sprite);
    return m_sprites.GetLength() > before;
}

int32_t ERealFontImage::DrawCharacters(E3DRenderContext* context, int32_t first, int32_t last) {
    int32_t count = static_cast<int32_t>(GetCharacterCount());
    if (last < 0 || last > count) last = count;
    for (int32_t i = first < 0 ? 0 : first; i < last; ++i) GetCharacterSprite(i)->Draw(context);
    return 0;
}

// Lines run downwards in horizontal text; in vertical text the columns run from right to left, so
// the pen's x shrinks by one line height.
void ERealFontImage::NewLine(int32_t indent) {
    if (!m_vertical) {
        m_penY += m_lineHeight;
        m_penX = m_originX + indent;
    } else {
        m_penX -= m_lineHeight;
        m_penY = m_originY + indent;
    }
}

std::vector<uint32_t> ERealFontImage::PrepareText(const WChar* text) const {
    std::vector<uint32_t> codes;
    if (!text) return codes;
    size_t n = 0;
    while (text[n]) ++n;
    if (m_wide) {
        codes.assign(text, text + n);
        return codes;
    }
    // The narrow glyph calls take system code page codes: a double-byte
    // character as lead byte * 256 + trail byte.
    std::string bytes = plat::Utf16ToSjis(std::u16string(text, n));
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(bytes[i]);
        // A lead byte takes the next byte with it, so 0x81 0x40 becomes the single code 0x8140. A
        // lead byte at the very end is kept alone.
        if (plat::IsLeadByte(b) && i + 1 < bytes.size()) {
            codes.push_back((uint32_t(b) << 8) | static_cast<uint8_t>(bytes[++i]));
        } else {
            codes.push_back(b);
        }
    }
    return codes;
}

void ERealFontImage::SetLineStartProhibited(const WChar* text) {
    if (m_wide) {
        m_prohibited = text ? text : u"";
        return;
    }
    // The narrow list holds code page codes, one per unit, so that IsLineStartProhibited can
    // compare them directly with codes from PrepareText.
    std::vector<uint32_t> codes = PrepareText(text);
    std::u16string units;
    for (uint32_t c : codes) units.push_back(static_cast<char16_t>(c));
    m_prohibited = EWideString(units.data(), static_cast<int32_t>(units.size()));
}

bool ERealFontImage::IsLineStartProhibited(uint32_t code) const {
    const WChar* p = m_prohibited.GetBuffer();
    for (uint32_t i = 0; p && i < m_prohibited.GetLength(); ++i)
        if (p[i] == code) return true;
    return false;
}

int32_t ERealFontImage::Advance(uint32_t code) const {
    int32_t w = 0;
    bool ok = m_wide ? plat::GetCharWidthW(m_font, code, code, &w)
                     : plat::GetCharWidthA(m_font, code, code, &w);
    return ok ? w : 0;
}

int32_t ERealFontImage::Descent() const {
    plat::TextMetrics tm{};
    return plat::GetTextMetrics(m_font, &tm) ? tm.descent : 0;
}

EImageSprite* ERealFontImage::MakeGlyph(uint32_t code, plat::GlyphMetrics* m) {
    auto outline = m_wide ? plat::GetGlyphOutlineW : plat::GetGlyphOutlineA;
    const uint8_t* levels = GetGlyphLevelTable();
    if (m_smooth && s_smoothGlyphs) {
        // The call without a buffer only asks for the size; 0 means a blank glyph, not a failure.
        // If either smooth call fails, the one-bit outline below is tried.
        uint32_t size = outline(m_font, code, plat::kGgoGray8Bitmap, m, 0, nullptr);
        if (size != plat::kGdiFailure) {
            std::vector<uint8_t> buffer(size);
            if (size == 0 ||
                outline(m_font, code, plat::kGgoGray8Bitmap, m, size, buffer.data()) == size) {
                uint32_t pitch = (m->blackBoxX + 3) & ~3u;
                uint32_t rows = m->blackBoxY;
                // The buffer may hold one row more than blackBoxY reports: with pitch 12 and
                // blackBoxY 15, a size of 192 means 16 rows, and the image takes them all.
                if (size_t(pitch) * (rows + 1) == size) ++rows;
                EImageSprite* sprite = CreateCharacterSprite();
                if (!sprite) return nullptr;
                UvoImageBuffer* img = sprite->Create(kUvoFormatGrey, static_cast<int32_t>(m->blackBoxX),
                                                     static_cast<int32_t>(rows), 8, 0);
                if (!img) {
                    delete sprite;
                    return nullptr;
                }
                for (uint32_t y = 0; y < rows; ++y) {
                    uint8_t* row = img->pixels + static_cast<ptrdiff_t>(y) * img->stride;
                    for (uint32_t x = 0; x < m->blackBoxX; ++x) {
                        size_t at = size_t(y) * pitch + x;
                        row[x] = levels[at < size ? buffer[at] : 0];
                    }
                }
                return sprite;
            }
        }
    }
    uint32_t size = outline(m_font, code, plat::kGgoBitmap, m, 0, nullptr);
    if (size == plat::kGdiFailure) return nullptr;
    std::vector<uint8_t> buffer(size);
    if (size && outline(m_font, code, plat::kGgoBitmap, m, size, buffer.data()) != size)
        return nullptr;
    uint32_t pitch = ((m->blackBoxX + 31) / 32) * 4;
    EImageSprite* sprite = CreateCharacterSprite();
    if (!sprite) return nullptr;
    UvoImageBuffer* img = sprite->Create(kUvoFormatGrey, static_cast<int32_t>(m->blackBoxX),
                                         static_cast<int32_t>(m->blackBoxY), 8, 0);
    if (!img) {
        delete sprite;
        return nullptr;
    }
    for (uint32_t y = 0; y < m->blackBoxY; ++y) {
        uint8_t* row = img->pixels + static_cast<ptrdiff_t>(y) * img->stride;
        for (uint32_t x = 0; x < m->blackBoxX; ++x) {
            size_t at = size_t(y) * pitch + x / 8;
            row[x] = at < size && (buffer[at] & (0x80 >> (x & 7))) ? 255 : 0;
        }
    }
    return sprite;
}

// Consumes the sprite it is given: the source is deleted even when no turned copy can be made, and
// the answer is then null.
EImageSprite* ERealFontImage::TurnQuarter(EImageSprite* sprite) {
    UvoImageBuffer* src = sprite->record;
    EImageSprite* turned = CreateCharacterSprite();
    UvoImageBuffer* dst =
        turned && src ? turned->Create(kUvoFormatGrey, src->height, src->width, 8, 0) : nullptr;
    if (dst) {
        // A quarter turn clockwise: source column x becomes row x, its
        // bottom pixel first.
        for (int32_t x = 0; x < src->width; ++x) {
            uint8_t* row = dst->pixels + static_cast<ptrdiff_t>(x) * dst->stride;
            for (int32_t y = 0; y < src->height; ++y)
                row[src->height - 1 - y] = src->pixels[static_cast<ptrdiff_t>(y) * src->stride + x];
        }
    } else {
        delete turned;
        turned = nullptr;
    }
    delete sprite;
    return turned;
}

// Takes over the sprite: it ends up in the array or is deleted here, so callers must not touch it
// afterwards.
void ERealFontImage::PlaceGlyph(EImageSprite* sprite, int32_t x, int32_t y) {
    SpriteParam p{};
    p.nFlags = 3;
    p.ptDstPos = {x, y};
    p.ptRevCenter = {0, 0};
    p.rHorzUnit = 1.0f;
    p.rVertUnit = 1.0f;
    p.rRevAngle = 0.0f;
    p.rCrossingAngle = 90.0f;
    p.rgbDimColor = m_color;
    p.rgbLightColor = m_color;
    p.nTransparency = m_transparency;
    sprite->SetParameter(&p);
    if (!AddCharacterSprite(sprite)) delete sprite;
}

int32_t ERealFontImage::GetTextWidth(const WChar* text) {
    int32_t sum = 0;
    for (uint32_t c : PrepareText(text)) sum += Advance(c);
    return sum;
}

// Shares the leftover room equally, with half a share before the first character. Width 100 with
// three characters of 20 leaves 40, so spacing is 13 and the pen stands at x + 6, x + 39 and x +
// 72. Text wider than `width` can make the spacing negative, which moves characters closer
// together.
int32_t ERealFontImage::DrawText(const WChar* text, int32_t x, int32_t y, int32_t width) {
    std::vector<uint32_t> codes = PrepareText(text);
    // An empty text has nothing to spread (and no count to divide by).
    if (codes.empty()) return 0;
    int32_t n = static_cast<int32_t>(codes.size());
    std::vector<int32_t> advances(codes.size());
    int32_t sum = 0;
    for (size_t i = 0; i < codes.size(); ++i) sum += advances[i] = Advance(codes[i]);
    int32_t spacing = (width - sum) / n;
    int32_t pen = x + (spacing >> 1);
    int32_t descent = Descent();
    for (size_t i = 0; i < codes.size(); ++i) {
        uint32_t c = codes[i];
        if (!IsFullWidthSpace(c)) {
            plat::GlyphMetrics m{};
            if (EImageSprite* sprite = MakeGlyph(c, &m)) {
                plat::AbcWidth abc{};
                bool ok = m_wide ? plat::GetCharABCWidthsW(m_font, c, c, &abc)
                                 : plat::GetCharABCWidthsA(m_font, c, c, &abc);
                if (!ok) abc.a = 0;
                PlaceGlyph(sprite, pen + abc.a, y + m_lineHeight - m.originY - descent);
            }
        }
        pen += advances[i] + spacing;
    }
    return 0;
}

// Each round scans how far the characters fit, moves the break by the line-start rule and then the
// word rule, and draws up to it. The answer counts codes: a double-byte character is one, an added
// hyphen none.
int32_t ERealFontImage::LayoutText(const WChar* text) {
    if (!text) return 0;
    std::vector<uint32_t> codes = PrepareText(text);
    const int32_t n = static_cast<int32_t>(codes.size());
    std::vector<int32_t> adv(codes.size());
    for (int32_t i = 0; i < n; ++i) adv[i] = Advance(codes[i]);
    const uint32_t hyphen = '-';
    const int32_t hyphenWidth = Advance(hyphen);
    const int32_t descent = Descent();

    int32_t start = 0;
    bool emptyBefore = false;
    while (start < n) {
        if (!m_vertical ? m_penY > m_areaHeight : m_penX + m_lineHeight < 0) break;

        // Scan the line.
        int32_t pos = m_vertical ? m_penY : m_penX;
        const int32_t limit = m_vertical ? m_areaHeight : m_areaWidth;
        int32_t i = start;
        bool lineFeed = false;
        for (; i < n; ++i) {
            uint32_t c = codes[i];
            if (c == 10) {
                lineFeed = true;
                ++i;
                break;
            }
            if (c < 32) continue;
            pos += adv[i];
            // One unit of overrun is tolerated: with limit 640 a line may end at 641. Taking the
            // advance back keeps pos at the end of the accepted characters, which the hyphen fit
            // relies on.
            if (pos > limit + 1) {
                pos -= adv[i];
                break;
            }
        }
        int32_t brk = i;
        bool hyphenated = false;

        if (!lineFeed && brk < n) {
            // Line-start rule: pull prohibited characters' predecessors down.
            int32_t b = brk, p = pos, moves = 0;
            bool keepScan = false;
            while (b > start && codes[b] >= 32 && IsLineStartProhibited(codes[b])) {
                if (moves == m_mostPullBacks) {
                    keepScan = true;  // a further move would be needed
                    break;
                }
                --b;
                if (codes[b] >= 32) p -= adv[b];
                ++moves;
            }
            // The scanned break is kept when m_mostPullBacks steps were not enough or the whole
            // line would move down. Otherwise a break between う and 。 moves before う, and both
            // start the next line.
            if (keepScan || b == start) {
                b = brk;
                p = pos;
            }
            brk = b;
            pos = p;

            // ASCII word rule.
            int32_t forward = 0, back = 0;
            while (brk + forward < n && IsAsciiLetter(codes[brk + forward])) ++forward;
            while (brk - back - 1 >= start && IsAsciiLetter(codes[brk - back - 1])) ++back;
            // A word with at most two letters before the break, or shorter than
            // m_shortestHyphenatedWord in all, moves down whole. With the default of 6, a word
            // split 3 and 2 moves, while one split 3 and 3 may be hyphenated.
            if (back > 0) {
                if (back <= 2 || back + forward < m_shortestHyphenatedWord) {
                    brk -= back;
                } else {
                    // Letters are given up until the hyphen fits: with pos 636, limit 640, and
                    // hyphen and letters 8 wide, 644 is too far and one letter fewer gives 636.
                    // With no letter left, the word's part moves down.
                    int32_t q = pos + hyphenWidth, e = brk;
                    while (q > limit && e > brk - back) q -= adv[--e];
                    if (e > brk - back) {
                        brk = e;
                        hyphenated = true;
                    } else {
                        brk -= back;
                    }
                }
            }
        }

        // Empty lines: the first stays empty, the next gets one character.
        if (brk == start) {
            if (emptyBefore) {
                brk = start + 1;
                emptyBefore = false;
            } else {
                emptyBefore = true;
            }
        } else {
            emptyBefore = false;
        }

        // Render the line.
        auto render = [&](uint32_t c, int32_t advance) {
            if (c < 32) return;
            if (c != 32 && !IsFullWidthSpace(c)) {
                plat::GlyphMetrics m{};
                if (EImageSprite* sprite = MakeGlyph(c, &m)) {
                    if (!m_vertical) {
                        PlaceGlyph(sprite, m_penX + m.originX,
                                   m_penY + m_lineHeight - m.originY - descent);
                    } else {
                        int32_t height = sprite->record ? sprite->record->height : 0;
                        // After the clockwise turn the glyph's bottom edge is at the left, and the
                        // baseline is at m_penX + descent. The height is read first because
                        // TurnQuarter deletes this sprite.
                        int32_t x = m_penX + m.originY - height + descent;
                        if ((sprite = TurnQuarter(sprite)))
                            PlaceGlyph(sprite, x, m_penY + m.originX);
                    }
                }
            }
            (m_vertical ? m_penY : m_penX) += advance;
        };
        for (int32_t k = start; k < brk; ++k) render(codes[k], adv[k]);
        if (hyphenated) render(hyphen, hyphenWidth);

        start = brk;
        // Text that ends without a line feed leaves the pen behind its last character, so the next
        // call continues on the same line.
        if (lineFeed || start < n) NewLine(m_indent);
    }
    return start;
}
