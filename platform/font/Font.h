// Fonts and glyphs: logical fonts made from their description, glyph
// bitmaps, metrics and widths, and the family queries.
//
// Faces are found by fontconfig on the face name (system code page) and
// rendered by FreeType. One alias table maps the engine's default Japanese
// faces to the Japanese gothic faces installed with the system. A synthetic
// face under the reserved name kTestFaceName has fixed boxes and advances,
// so that text layout can be tested without font files.
//
// Where the system takes a drawing context with the font selected, these
// calls take the font itself.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace plat {

// The description of a logical font, field by field as the system lays it
// out (60 bytes).
struct LogFont {
    int32_t height;  // < 0: em size in pixels; > 0: cell height; 0: default
    int32_t width;
    int32_t escapement;
    int32_t orientation;
    int32_t weight;  // 600 and above: bold
    uint8_t italic;
    uint8_t underline;
    uint8_t strikeOut;
    uint8_t charSet;
    uint8_t outPrecision;
    uint8_t clipPrecision;
    uint8_t quality;
    uint8_t pitchAndFamily;
    char faceName[32];  // system code page, zero-terminated
};
static_assert(sizeof(LogFont) == 60, "the description is 60 bytes");

constexpr uint8_t kAnsiCharset = 0;
constexpr uint8_t kDefaultCharset = 1;
constexpr uint8_t kShiftJisCharset = 128;
constexpr int32_t kFwBold = 700;

// The reserved name of the synthetic test face.
constexpr const char kTestFaceName[] = "@PelTestFace";

struct Font;
using FontHandle = Font*;

// Null when no face can be found or the description is unusable.
FontHandle CreateFontIndirect(const LogFont* font);
// False for a null or unknown handle.
bool DeleteFont(FontHandle font);

constexpr uint32_t kGgoBitmap = 1;      // 1 bit per pixel, rows padded to 4 bytes
constexpr uint32_t kGgoGray8Bitmap = 6; // one byte per pixel, levels 0..64, rows padded to 4 bytes
constexpr uint32_t kGdiFailure = 0xFFFFFFFFu;

struct GlyphMetrics {
    uint32_t blackBoxX;
    uint32_t blackBoxY;
    int32_t originX;  // left of the box from the pen
    int32_t originY;  // top of the box above the baseline
    int16_t cellIncX;
    int16_t cellIncY;
};

// The glyph of a UTF-16 code (wide) or a Shift-JIS code (narrow: a single
// byte, or lead byte * 256 + trail byte). With a null buffer or a size of 0
// answers the bytes needed; otherwise fills the buffer (which must hold
// them) and answers the bytes written. kGdiFailure for a glyph that cannot
// be had, an unknown format or font, or a buffer too small. An empty glyph
// (a space) answers 0 with a box of 1 x 1.
uint32_t GetGlyphOutlineW(FontHandle font, uint32_t code, uint32_t format, GlyphMetrics* metrics,
                          uint32_t bufferSize, void* buffer);
uint32_t GetGlyphOutlineA(FontHandle font, uint32_t code, uint32_t format, GlyphMetrics* metrics,
                          uint32_t bufferSize, void* buffer);

struct AbcWidth {
    int32_t a;
    uint32_t b;
    int32_t c;
};

// Advances of the codes first..last into widths[0 .. last - first].
bool GetCharWidthW(FontHandle font, uint32_t first, uint32_t last, int32_t* widths);
bool GetCharWidthA(FontHandle font, uint32_t first, uint32_t last, int32_t* widths);
bool GetCharABCWidthsW(FontHandle font, uint32_t first, uint32_t last, AbcWidth* widths);
bool GetCharABCWidthsA(FontHandle font, uint32_t first, uint32_t last, AbcWidth* widths);

struct TextMetrics {
    int32_t height;
    int32_t ascent;
    int32_t descent;
    int32_t internalLeading;
    int32_t averageCharWidth;
    int32_t maxCharWidth;
    int32_t weight;
    uint8_t italic;
    uint8_t charSet;
};
bool GetTextMetrics(FontHandle font, TextMetrics* metrics);

// Whether a family of that name (system code page, aliases applied) exists
// for a character set (kDefaultCharset: any).
bool HasFontFamily(const char* faceName, uint8_t charSet);
// The family a face name (system code page) stands for on this system, in
// UTF-8: the stand-in of an engine default face, else the name itself.
std::string ResolveFontFamily(const char* faceName);
// Whether any installed face covers a character set.
bool HasCharsetFamily(uint8_t charSet);
// Whether the family has a face of its own at bold weight.
bool HasBoldFace(const char* faceName);

// The version query's platform id: 2, the NT platform.
constexpr uint32_t kPlatformNt = 2;
uint32_t GetPlatformId();

// The installed family that stands for an engine face name (system code
// page) by the alias table, in UTF-8; other names as they are.
std::string FontFamilyFor(const char* faceName);

}  // namespace plat
