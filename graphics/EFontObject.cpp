/*
 * Keeps a font description together with the platform font made from it. Changing the size, face
 * name or description leaves an existing font as it is; only the next CreateFont takes the changes
 * up.
 */
#include "graphics/EFontObject.h"

#include <cstring>

#include "platform/CodePage.h"

void efoCopyFaceName(char (&field)[32], const char* faceName) {
    // Clearing the whole field first supplies the terminator and makes a null name an empty one.
    std::memset(field, 0, sizeof field);
    if (!faceName) return;
    // Cut at a character boundary: a lead byte is never left without its
    // trail byte (a name longer than the field would otherwise overrun it).
    size_t n = 0;
    // Walks whole characters. With 30 single bytes followed by a double-byte character, 30 + 2
    // exceeds 31, so the copy stops at 30 bytes. A lead byte directly before the terminator counts
    // as one byte, so the walk cannot step over the end of the name.
    while (faceName[n]) {
        size_t step = plat::IsLeadByte(static_cast<unsigned char>(faceName[n])) && faceName[n + 1]
                          ? 2
                          : 1;
        if (n + step > sizeof field - 1) break;
        n += step;
    }
    std::memcpy(field, faceName, n);
}

EFontObject::EFontObject() {
    std::memset(&m_logFont, 0, sizeof m_logFont);
    m_logFont.charSet = plat::kDefaultCharset;
}

EFontObject::EFontObject(int32_t height, int32_t width, int32_t escapement, int32_t orientation,
                         int32_t weight, uint8_t italic, uint8_t underline, uint8_t strikeOut,
                         uint8_t charSet, uint8_t outPrecision, uint8_t clipPrecision,
                         uint8_t quality, uint8_t pitchAndFamily, const char* faceName) {
    m_logFont.height = height;
    m_logFont.width = width;
    m_logFont.escapement = escapement;
    m_logFont.orientation = orientation;
    m_logFont.weight = weight;
    m_logFont.italic = italic;
    m_logFont.underline = underline;
    m_logFont.strikeOut = strikeOut;
    m_logFont.charSet = charSet;
    m_logFont.outPrecision = outPrecision;
    m_logFont.clipPrecision = clipPrecision;
    m_logFont.quality = quality;
    m_logFont.pitchAndFamily = pitchAndFamily;
    efoCopyFaceName(m_logFont.faceName, faceName);
}

EFontObject::EFontObject(const plat::LogFont& description) : m_logFont(description) {}

EFontObject::~EFontObject() { DeleteFont(); }

int32_t EFontObject::GetSize(int32_t* width) const {
    if (width) *width = m_logFont.width;
    return m_logFont.height;
}

void EFontObject::SetSize(int32_t height, int32_t width) {
    m_logFont.height = height;
    m_logFont.width = width;
}

void EFontObject::SetFaceName(const char* faceName) { efoCopyFaceName(m_logFont.faceName, faceName); }

void EFontObject::DeleteFont() {
    // The handle is cleared only when the font was deleted.
    if (m_font && plat::DeleteFont(m_font)) m_font = nullptr;
}

plat::FontHandle EFontObject::CreateFont() {
    // Handles given out earlier refer to the font deleted here, so callers must use the new one
    // afterwards.
    DeleteFont();
    m_font = plat::CreateFontIndirect(&m_logFont);
    return m_font;
}
