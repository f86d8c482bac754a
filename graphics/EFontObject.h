// A logical font: its description and the font made from it.
#pragma once

#include <cstdint>

#include "base/AxoObject.h"
#include "platform/font/Font.h"

class EFontObject : public AxoObject {
    AXO_DECLARE_CLASS(EFontObject, AxoObject)

public:
    // A zeroed description with the default character set and no face.
    EFontObject();
    // The fourteen values of a font description, height to face name.
    EFontObject(int32_t height, int32_t width, int32_t escapement, int32_t orientation,
                int32_t weight, uint8_t italic, uint8_t underline, uint8_t strikeOut,
                uint8_t charSet, uint8_t outPrecision, uint8_t clipPrecision, uint8_t quality,
                uint8_t pitchAndFamily, const char* faceName);
    explicit EFontObject(const plat::LogFont& description);
    ~EFontObject() override;

    // The height; the width through `width` when given.
    int32_t GetSize(int32_t* width = nullptr) const;
    void SetSize(int32_t height, int32_t width);
    int32_t GetWeight() const { return m_logFont.weight; }
    // Null clears the name. A longer name is cut to 31 bytes at a character
    // boundary, so the field always ends with its terminator.
    void SetFaceName(const char* faceName);
    // Deletes the previous font, then makes one from the description; null
    // when it cannot be made.
    plat::FontHandle CreateFont();

    plat::FontHandle GetFont() const { return m_font; }
    plat::LogFont& GetLogFont() { return m_logFont; }
    const plat::LogFont& GetLogFont() const { return m_logFont; }

private:
    void DeleteFont();

    plat::FontHandle m_font = nullptr;
    plat::LogFont m_logFont;
};

// Copies a face name into a 32-byte field: at most 31 bytes, cut before a
// double-byte character that would not fit whole, and a terminator.
void efoCopyFaceName(char (&field)[32], const char* faceName);
