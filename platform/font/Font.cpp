// Fonts over FreeType and fontconfig, and the synthetic test face.
#include "platform/font/Font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/CodePage.h"

namespace plat {

// A font handle is the address of one of these, valid while g_fonts holds it. A real font owns its
// FT_Face, which DeleteFont releases; a synthetic one leaves face null and file empty.
struct Font {
    LogFont description;
    bool synthetic = false;
    int32_t em = 16;  // synthetic face: em size = cell height
    bool bold = false;
    bool italic = false;
    bool emboldened = false;  // real face: bold made from the regular outline
    bool slanted = false;     // real face: italic made by shearing
    FT_Face face = nullptr;
    std::string file;
};

namespace {

// Library, Find and RenderLevels expect the caller to hold this and do not lock it themselves. It
// is not recursive, so code running under it must not call the public functions that lock.
std::mutex g_mutex;  // FreeType library, faces and the handle set
FT_Library g_library = nullptr;
// Handles are looked up here before they are dereferenced, so an unknown or null one leads to a
// failure result.
std::set<Font*> g_fonts;

// The engine's default faces and their stand-ins; names in UTF-8.
struct Alias {
    const char* engineName;
    const char* family;
};
constexpr Alias kAliases[] = {
    {"ＭＳ Ｐゴシック", "IPAPGothic"},
    {"ＭＳ ゴシック", "IPAGothic"},
};

// Takes a Shift-JIS name and gives the UTF-8 family to ask fontconfig for. Names outside the alias
// table pass through converted but otherwise unchanged; null counts as an empty name.
std::string FamilyFor(const char* faceName) {
    std::string utf8 = SjisToUtf8(faceName ? faceName : "");
    for (const Alias& a : kAliases)
        if (utf8 == a.engineName) return a.family;
    return utf8;
}

bool IsTestFace(const char* faceName) {
    return faceName && std::strcmp(faceName, kTestFaceName) == 0;
}

// fontconfig's configuration is loaded once and released at exit.
void EnsureFontconfig() {
    // A function-local static is initialised once even when several threads arrive together. The
    // exit handler is registered only if loading succeeded.
    static const bool loaded = [] {
        bool ok = FcInit() == FcTrue;
        if (ok) std::atexit([] { FcFini(); });
        return ok;
    }();
    (void)loaded;
}

FT_Library Library() {
    // Created on first use. A failure leaves the pointer null, so the next call tries again.
    if (!g_library && FT_Init_FreeType(&g_library) != 0) g_library = nullptr;
    return g_library;
}

Font* Find(FontHandle font) {
    return g_fonts.count(font) ? font : nullptr;
}

// A narrow code to its UTF-16 unit; 0 when it has none.
uint32_t NarrowToWide(uint32_t code) {
    char bytes[2];
    int count = 0;
    // Above 0xFF the code is a double-byte character, high byte first: 0x82A0 becomes the bytes 82
    // A0 and then U+3042.
    if (code > 0xFF) {
        bytes[count++] = static_cast<char>(code >> 8);
        bytes[count++] = static_cast<char>(code & 0xFF);
        if (!IsLeadByte(static_cast<unsigned char>(bytes[0]))) return 0;
    } else {
        // A lead byte on its own is half a character and has no UTF-16 unit.
        if (IsLeadByte(static_cast<unsigned char>(code))) return 0;
        bytes[count++] = static_cast<char>(code);
    }
    WChar out[2] = {};
    if (MultiByteToWide(bytes, count, out, 2) != 1) return 0;
    // A question mark resulting from any other code is taken as a failed conversion; only the real
    // '?' may give one.
    if (out[0] == u'?' && !(count == 1 && bytes[0] == '?')) return 0;
    return out[0];
}

// ---- The synthetic face ------------------------------------------------
//
// Em size E (the cell height; 16 by default), ascent E - E/4, descent E/4.
// Characters below U+0080 and the half-width forms advance E/2, the others
// E; bold adds a pixel. The box starts a pixel right of the pen, is the
// advance less two wide and the ascent high, its top on the cell's top.
// Grey level at (x, y) is (8 (x + y) + code) mod 65. Spaces and control
// codes are empty glyphs; the private use area has no glyphs.

bool TestHasGlyph(uint32_t code) {
    // Besides the private use area, U+FFFF and codes beyond 16 bits are refused, which makes
    // RenderLevels fail for them.
    return !(code >= 0xE000 && code <= 0xF8FF) && code != 0xFFFF && code <= 0xFFFF;
}
bool TestIsEmpty(uint32_t code) {
    return code < 32 || code == 32 || code == 0x3000;
}
// With an em of 16, 'A' advances 8 and U+3042 advances 16, or 9 and 17 in bold. Control codes
// advance nothing, even in bold.
int32_t TestAdvance(const Font& f, uint32_t code) {
    if (code < 32) return 0;
    bool narrow = code < 0x80 || (code >= 0xFF61 && code <= 0xFF9F);
    return (narrow ? f.em / 2 : f.em) + (f.bold ? 1 : 0);
}
// Subtracting the rounded quarter keeps ascent plus descent equal to the em: 18 gives 14 and 4,
// where 18 * 3 / 4 would give 13 and lose a pixel.
int32_t TestAscent(const Font& f) { return f.em - f.em / 4; }

void TestMetrics(const Font& f, uint32_t code, GlyphMetrics* m) {
    int32_t advance = TestAdvance(f, code);
    if (TestIsEmpty(code)) {
        *m = {1, 1, 0, 0, static_cast<int16_t>(advance), 0};
        return;
    }
    // At very small sizes the advance less two would be zero or negative; the clamp comes before
    // the cast to unsigned.
    m->blackBoxX = static_cast<uint32_t>(std::max(1, advance - 2));
    m->blackBoxY = static_cast<uint32_t>(std::max(1, TestAscent(f)));
    m->originX = 1;
    m->originY = TestAscent(f);
    m->cellIncX = static_cast<int16_t>(advance);
    m->cellIncY = 0;
}

uint8_t TestLevel(uint32_t code, uint32_t x, uint32_t y) {
    return static_cast<uint8_t>((8 * (x + y) + code) % 65);
}

// ---- Glyph bitmaps --------------------------------------------------------

uint32_t RowBytes(uint32_t width, uint32_t format) {
    // One bit or one byte per pixel, then rounded up to four bytes: a width of 10 gives 4 bytes
    // for the bitmap format and 12 for the grey one.
    uint32_t bytes = format == kGgoBitmap ? (width + 7) / 8 : width;
    return (bytes + 3) & ~3u;
}

// Renders the glyph into `levels` (one grey level 0..64 per pixel, rows
// of `width` bytes). False when the glyph cannot be had.
bool RenderLevels(Font& f, uint32_t code, bool mono, GlyphMetrics* m,
                  std::vector<uint8_t>* levels) {
    if (f.synthetic) {
        if (!TestHasGlyph(code)) return false;
        TestMetrics(f, code, m);
        levels->clear();
        // Success with no levels means a glyph without ink. GlyphOutline turns that into 0 and
        // AbcWidths into a pure advance.
        if (TestIsEmpty(code)) return true;
        levels->resize(size_t(m->blackBoxX) * m->blackBoxY);
        for (uint32_t y = 0; y < m->blackBoxY; ++y)
            for (uint32_t x = 0; x < m->blackBoxX; ++x)
                (*levels)[size_t(y) * m->blackBoxX + x] = TestLevel(code, x, y);
        return true;
    }
    FT_UInt index = FT_Get_Char_Index(f.face, code);
    // Index 0 is the font's missing-glyph shape, which is reported as a failure and not drawn.
    if (index == 0) return false;
    // Embedded bitmaps are skipped because the bold and slant below can only be applied to an
    // outline.
    if (FT_Load_Glyph(f.face, index, FT_LOAD_NO_BITMAP | (mono ? FT_LOAD_TARGET_MONO : 0)) != 0)
        return false;
    FT_GlyphSlot slot = f.face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        // The strength is in 1/64 pixel, so twice the ppem is 1/32 of the em: half a pixel at 16
        // ppem. This leaves the slot's advance alone, hence the extra pixel added to it further
        // down.
        if (f.emboldened) FT_Outline_Embolden(&slot->outline, f.face->size->metrics.y_ppem * 2);
        if (f.slanted) {
            // 16.16 fixed point: x moves right by about 0.21 of the height above the baseline,
            // roughly a 12 degree slant. It has to happen before rendering, which replaces the
            // outline with a bitmap.
            FT_Matrix shear = {0x10000, 0x0366A, 0, 0x10000};
            FT_Outline_Transform(&slot->outline, &shear);
        }
    }
    if (FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) != 0)
        return false;
    const FT_Bitmap& bm = slot->bitmap;
    // Rounds 26.6 fixed point to the nearest pixel: 600 (9.375 pixels) gives 9, 610 (9.53) gives
    // 10.
    int32_t advance = static_cast<int32_t>((slot->advance.x + 32) >> 6) + (f.emboldened ? 1 : 0);
    levels->clear();
    if (bm.width == 0 || bm.rows == 0) {
        *m = {1, 1, 0, 0, static_cast<int16_t>(advance), 0};
        return true;
    }
    m->blackBoxX = bm.width;
    m->blackBoxY = bm.rows;
    m->originX = slot->bitmap_left;
    m->originY = slot->bitmap_top;
    m->cellIncX = static_cast<int16_t>(advance);
    m->cellIncY = 0;
    levels->resize(size_t(bm.width) * bm.rows);
    for (uint32_t y = 0; y < bm.rows; ++y) {
        // The rows are pitch bytes apart, which can be more than the width. The cast keeps the
        // product signed, as y is unsigned and pitch need not be positive.
        const uint8_t* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
        for (uint32_t x = 0; x < bm.width; ++x) {
            // Both pixel modes end on the 0 to 64 scale: a set mono bit is 64, and grey 255
            // becomes 64 while 128 becomes 32.
            uint8_t v;
            if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                v = (row[x >> 3] & (0x80 >> (x & 7))) ? 64 : 0;
            else
                v = static_cast<uint8_t>((row[x] * 64 + 127) / 255);
            (*levels)[size_t(y) * bm.width + x] = v;
        }
    }
    return true;
}

uint32_t GlyphOutline(FontHandle handle, uint32_t code, uint32_t format, GlyphMetrics* metrics,
                      uint32_t bufferSize, void* buffer) {
    if (format != kGgoBitmap && format != kGgoGray8Bitmap) return kGdiFailure;
    std::lock_guard<std::mutex> lock(g_mutex);
    Font* f = Find(handle);
    if (!f) return kGdiFailure;
    GlyphMetrics m{};
    std::vector<uint8_t> levels;
    if (!RenderLevels(*f, code, format == kGgoBitmap, &m, &levels)) return kGdiFailure;
    // Filled in before the size checks, so a caller asking only for the size, or passing too small
    // a buffer, still gets the metrics.
    if (metrics) *metrics = m;
    // A blank glyph needs no bytes. This 0 is a success, unlike kGdiFailure.
    if (levels.empty()) return 0;
    uint32_t pitch = RowBytes(m.blackBoxX, format);
    uint32_t size = pitch * m.blackBoxY;
    // Without a buffer the call is a size query; the caller can allocate that much and call again.
    if (!buffer || bufferSize == 0) return size;
    if (bufferSize < size) return kGdiFailure;
    auto* out = static_cast<uint8_t*>(buffer);
    // Bits are only ever set below, and row padding is not written at all, so both rely on this
    // clearing.
    std::memset(out, 0, size);
    for (uint32_t y = 0; y < m.blackBoxY; ++y)
        for (uint32_t x = 0; x < m.blackBoxX; ++x) {
            // Bits run from the high end of each byte: x = 10 is bit 0x20 of byte 1. The cut at 32
            // matters for the synthetic face, whose levels take values between 0 and 64 even for
            // the one-bit format.
            uint8_t v = levels[size_t(y) * m.blackBoxX + x];
            if (format == kGgoGray8Bitmap)
                out[y * pitch + x] = v;
            else if (v >= 32)
                out[y * pitch + (x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    return size;
}

// Calls fn once per code with an index counted from first, so the caller's array needs last -
// first + 1 entries. It runs with g_mutex held, so fn must not call font functions that lock. A
// code without a glyph does not make the whole call fail.
template <typename Fn>
bool ForCodes(FontHandle handle, uint32_t first, uint32_t last, bool narrow, Fn fn) {
    if (last < first || last - first > 0xFFFF) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    Font* f = Find(handle);
    if (!f) return false;
    for (uint32_t c = first; c <= last; ++c) {
        uint32_t code = narrow ? NarrowToWide(c) : c;
        GlyphMetrics m{};
        std::vector<uint8_t> levels;
        // NarrowToWide answers 0 both for code 0 and for a code with no character, so a zero is
        // accepted only when c itself is 0. On failure levels is still empty, and the glyph is
        // passed on as blank.
        if (!(code || c == 0) || !RenderLevels(*f, code, false, &m, &levels)) {
            m = {0, 0, 0, 0, 0, 0};  // no glyph: nothing advances
        }
        bool empty = levels.empty();
        fn(c - first, m, empty);
    }
    return true;
}

bool CharWidth(FontHandle font, uint32_t first, uint32_t last, int32_t* widths, bool narrow) {
    if (!widths) return false;
    return ForCodes(font, first, last, narrow, [&](uint32_t i, const GlyphMetrics& m, bool) {
        widths[i] = m.cellIncX;
    });
}

bool AbcWidths(FontHandle font, uint32_t first, uint32_t last, AbcWidth* widths, bool narrow) {
    if (!widths) return false;
    return ForCodes(font, first, last, narrow, [&](uint32_t i, const GlyphMetrics& m, bool empty) {
        // Blank glyphs carry a nominal 1 by 1 box that must not appear as ink, so the whole
        // advance goes into the last width: {0, 0, 8} for a synthetic space at em 16.
        if (empty) {
            widths[i] = {0, 0, m.cellIncX};
            return;
        }
        // The three widths add up to the advance: a synthetic 'A' at em 16 gives 1, 6 and 1. The
        // last is negative when the ink reaches past the advance.
        widths[i].a = m.originX;
        widths[i].b = m.blackBoxX;
        widths[i].c = m.cellIncX - m.originX - static_cast<int32_t>(m.blackBoxX);
    });
}

// ---- fontconfig --------------------------------------------------------

FcPattern* Pattern(const std::string& family, uint8_t charSet) {
    // The caller receives ownership of the pattern; AnyListed destroys it, CreateFontIndirect does
    // so after matching.
    EnsureFontconfig();
    FcPattern* p = FcPatternCreate();
    if (!family.empty())
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    // Only the Shift-JIS character set restricts the language; other values leave the pattern
    // open.
    if (charSet == kShiftJisCharset)
        FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
    return p;
}

// Takes over the pattern and destroys it. An empty family accepts any listed font that is heavy
// enough.
bool AnyListed(FcPattern* pattern, const std::string& family, int minWeight) {
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_WEIGHT, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, os);
    bool found = false;
    for (int i = 0; set && i < set->nfont && !found; ++i) {
        // Stays 0 when the entry has no integer weight, so such a font passes only with a minimum
        // of 0.
        int weight = 0;
        FcPatternGetInteger(set->fonts[i], FC_WEIGHT, 0, &weight);
        if (weight < minWeight) continue;
        if (family.empty()) {
            found = true;
            break;
        }
        // A font can carry several family names, for instance in different languages, so they are
        // tried in turn. The strings belong to the set and are not freed here.
        FcChar8* name = nullptr;
        for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n)
            if (family == reinterpret_cast<const char*>(name)) found = true;
    }
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(os);
    FcPatternDestroy(pattern);
    return found;
}

}  // namespace

FontHandle CreateFontIndirect(const LogFont* description) {
    if (!description) return nullptr;
    LogFont d = *description;
    // Ends a name that fills the whole array, since it is read as a C string from here on.
    d.faceName[31] = '\0';
    auto font = new Font;
    font->description = d;
    font->bold = d.weight >= 600;
    font->italic = d.italic != 0;
    // INT32_MIN has no positive counterpart, so it is treated as 0, which selects the default of
    // 16 in both branches below.
    int32_t height = d.height == INT32_MIN ? 0 : std::abs(d.height);
    if (height > 4096) height = 4096;
    if (IsTestFace(d.faceName)) {
        font->synthetic = true;
        font->em = height ? height : 16;
        std::lock_guard<std::mutex> lock(g_mutex);
        g_fonts.insert(font);
        return font;
    }
    // fontconfig: the face name, weight and slant asked for.
    FcPattern* p = Pattern(FamilyFor(d.faceName), d.charSet);
    FcPatternAddInteger(p, FC_WEIGHT, font->bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(p, FC_SLANT, font->italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // fontconfig expects both substitutions before the match. The match is the nearest font and
    // not necessarily the one named, so its weight and slant are read back afterwards.
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, p, &result);
    FcPatternDestroy(p);
    FcChar8* file = nullptr;
    int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    if (!match || FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) {
        if (match) FcPatternDestroy(match);
        delete font;
        return nullptr;
    }
    // Selects the face inside a file that holds several, such as a TrueType collection.
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(match, FC_SLANT, 0, &slant);
    // The string belongs to the match, so it is copied before the match is destroyed.
    font->file = reinterpret_cast<const char*>(file);
    FcPatternDestroy(match);
    // The effects make up only for what the match lacks: a bold request met by a regular file is
    // thickened, and an italic one is sheared only if the file is upright, not if it is oblique.
    font->emboldened = font->bold && weight < FC_WEIGHT_DEMIBOLD;
    font->slanted = font->italic && slant == FC_SLANT_ROMAN;

    std::lock_guard<std::mutex> lock(g_mutex);
    FT_Library lib = Library();
    if (!lib || FT_New_Face(lib, font->file.c_str(), index, &font->face) != 0) {
        delete font;
        return nullptr;
    }
    FT_Size_RequestRec req{};
    // A negative height is the em size, a positive one the cell height.
    req.type = d.height > 0 ? FT_SIZE_REQUEST_TYPE_CELL : FT_SIZE_REQUEST_TYPE_NOMINAL;
    // Converts to 26.6 fixed point, 16 becoming 1024. The cap of 4096 above keeps the shifted
    // value small.
    req.height = static_cast<FT_Long>(height ? height : 16) << 6;
    if (FT_Request_Size(font->face, &req) != 0) {
        FT_Done_Face(font->face);
        delete font;
        return nullptr;
    }
    // Registered last, once face and size are ready, so the error paths above have no entry to
    // take back.
    g_fonts.insert(font);
    return font;
}

bool DeleteFont(FontHandle handle) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Font* f = Find(handle);
    if (!f) return false;
    // Removal and release happen under one lock, so no rendering can be using the face. A second
    // call with the same handle no longer finds it and returns false.
    g_fonts.erase(f);
    if (f->face) FT_Done_Face(f->face);
    delete f;
    return true;
}

uint32_t GetGlyphOutlineW(FontHandle font, uint32_t code, uint32_t format, GlyphMetrics* metrics,
                          uint32_t bufferSize, void* buffer) {
    return GlyphOutline(font, code, format, metrics, bufferSize, buffer);
}

uint32_t GetGlyphOutlineA(FontHandle font, uint32_t code, uint32_t format, GlyphMetrics* metrics,
                          uint32_t bufferSize, void* buffer) {
    // A result of 0 is a real character only for code 0; otherwise the narrow code has no Unicode
    // counterpart.
    uint32_t wide = NarrowToWide(code);
    if (!wide && code != 0) return kGdiFailure;
    return GlyphOutline(font, wide, format, metrics, bufferSize, buffer);
}

bool GetCharWidthW(FontHandle f, uint32_t first, uint32_t last, int32_t* w) {
    return CharWidth(f, first, last, w, false);
}
bool GetCharWidthA(FontHandle f, uint32_t first, uint32_t last, int32_t* w) {
    return CharWidth(f, first, last, w, true);
}
bool GetCharABCWidthsW(FontHandle f, uint32_t first, uint32_t last, AbcWidth* w) {
    return AbcWidths(f, first, last, w, false);
}
bool GetCharABCWidthsA(FontHandle f, uint32_t first, uint32_t last, AbcWidth* w) {
    return AbcWidths(f, first, last, w, true);
}

bool GetTextMetrics(FontHandle handle, TextMetrics* tm) {
    if (!tm) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    Font* f = Find(handle);
    if (!f) return false;
    *tm = {};
    tm->weight = f->description.weight ? f->description.weight : 400;
    tm->italic = f->italic ? 1 : 0;
    tm->charSet = f->description.charSet;
    // The synthetic values come from the em alone, and fields not assigned here keep the zero set
    // above.
    if (f->synthetic) {
        tm->ascent = TestAscent(*f);
        tm->descent = f->em / 4;
        tm->height = tm->ascent + tm->descent;
        tm->averageCharWidth = f->em / 2 + (f->bold ? 1 : 0);
        tm->maxCharWidth = f->em + (f->bold ? 1 : 0);
        return true;
    }
    const FT_Size_Metrics& sm = f->face->size->metrics;
    // Fixed-point values are rounded up so that no part of a pixel is cut off. The descender is
    // negative below the baseline and is negated first: -272 (4.25 pixels) gives 5.
    tm->ascent = static_cast<int32_t>((sm.ascender + 63) >> 6);
    tm->descent = static_cast<int32_t>((-sm.descender + 63) >> 6);
    tm->height = tm->ascent + tm->descent;
    // What the cell height has beyond the em, clamped at zero for fonts whose cell is smaller.
    tm->internalLeading = std::max(0, tm->height - sm.y_ppem);
    tm->maxCharWidth = static_cast<int32_t>((sm.max_advance + 63) >> 6);
    // An estimate of half the em width, not a measurement of glyphs, and at least one pixel.
    tm->averageCharWidth = std::max(1, static_cast<int32_t>(sm.x_ppem) / 2);
    return true;
}

bool HasFontFamily(const char* faceName, uint8_t charSet) {
    if (IsTestFace(faceName)) return true;
    std::string family = FamilyFor(faceName);
    // AnyListed reads an empty family as "any font", so an empty name has to be turned away first.
    if (family.empty()) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Looks for the family's exact name, whereas CreateFontIndirect also succeeds with a
    // substitute.
    return AnyListed(Pattern(family, charSet), family, 0);
}

std::string ResolveFontFamily(const char* faceName) {
    return FamilyFor(faceName);
}

bool HasCharsetFamily(uint8_t charSet) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Here the empty family is intended: any font that covers the character set's language will
    // do.
    return AnyListed(Pattern("", charSet), "", 0);
}

bool HasBoldFace(const char* faceName) {
    if (IsTestFace(faceName)) return false;
    std::string family = FamilyFor(faceName);
    if (family.empty()) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    // The same weight limit decides in CreateFontIndirect whether bold has to be made from a
    // lighter outline.
    return AnyListed(Pattern(family, kDefaultCharset), family, FC_WEIGHT_DEMIBOLD);
}

uint32_t GetPlatformId() { return kPlatformNt; }

std::string FontFamilyFor(const char* faceName) {
    return FamilyFor(faceName);
}

}  // namespace plat
