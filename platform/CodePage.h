// Code pages: the system code page is Shift-JIS (CP932). Wide text is UTF-16.
#pragma once

#include <string>

#include "platform/Types.h"

namespace plat {

// Multi-byte (CP932) to UTF-16. `count` is in bytes, or -1 for a
// zero-terminated text (the terminator is then converted too, as the
// system call does). Returns the number of UTF-16 units written, or needed
// when `dst` is null; 0 on failure or when `dstCount` is too small.
// Bytes that cannot be converted become '?'.
int MultiByteToWide(const char* src, int count, WChar* dst, int dstCount);

// UTF-16 to multi-byte (CP932), with '?' for what has no CP932 form.
int WideToMultiByte(const WChar* src, int count, char* dst, int dstCount);

// True for a CP932 lead byte (0x81-0x9F, 0xE0-0xFC).
bool IsLeadByte(unsigned char c);

// Whole-string conversions for the layer's own use at the system boundary.
std::string SjisToUtf8(const std::string& sjis);
std::string Utf8ToSjis(const std::string& utf8);

// UTF-8 text from outside the program to UTF-16 and back. Invalid
// sequences (and, towards UTF-8, lone surrogates) become U+FFFD; a zero
// ends the text. At most `maxUnits` units are produced, cut before a
// character that would not fit whole. `replaced`, when given, tells whether
// anything was replaced or cut.
std::u16string Utf8ToUtf16Lenient(const std::string& utf8, size_t maxUnits,
                                  bool* replaced = nullptr);
std::string Utf16ToUtf8Lenient(const std::u16string& text, size_t maxBytes,
                               bool* replaced = nullptr);
// UTF-16 to CP932 with '?' for what CP932 lacks; `lossless`, when given,
// tells whether every character had a CP932 form.
std::string Utf16ToSjis(const std::u16string& text, bool* lossless = nullptr);
std::u16string SjisToUtf16(const std::string& sjis);

// Returns a static, never-freed CP932 copy of a UTF-8 text: the same text
// always gives the same address. The engine's message texts are written in
// UTF-8 in the sources and handed out through this.
const char* StaticSjisText(const char* utf8);
inline const char* StaticSjisText(const char8_t* utf8) {
    return StaticSjisText(reinterpret_cast<const char*>(utf8));
}

}  // namespace plat

// A static CP932 message text from a UTF-8 literal, converted once per site.
#define PLAT_SJIS(utf8Literal)                                                     \
    ([]() -> const char* {                                                         \
        static const char* const text = ::plat::StaticSjisText(utf8Literal);       \
        return text;                                                               \
    }())
