/*
 * Widens two scans of the base: a word runs on through name punctuation, and a quoted value in
 * mode 1 runs on past escaped quotes.
 */
#include "base/text/EDescriptionStream.h"

namespace {

bool IsNamePunctuation(WChar c) {
    return c == '.' || c == '-' || c == ':';
}

}  // namespace

uint32_t EDescriptionStream::SkipToChar(WChar c, int mode) {
    if (mode != 1 || (c != '"' && c != '\'')) return EStreamWideString::SkipToChar(c, mode);
    const WChar* text = GetText();
    uint32_t n = GetLength();
    // In a\"b" the backslash moves i from 1 to 3, so the scan stops at 4.
    uint32_t i = GetReadIndex();
    while (i < n && text[i] != c) i += text[i] == '\\' ? 2 : 1;
    SetReadIndex(i);
    return GetReadIndex();
}

uint32_t EDescriptionStream::SkipToken(int* kind) {
    uint32_t start = GetReadIndex();
    int k = kTokenEnd;
    uint32_t end = EStreamWideString::SkipToken(&k);
    if (kind) *kind = k;
    if (k != kTokenWord || end <= start) return end;
    const WChar* text = GetText();
    uint32_t n = GetLength();
    // For a.b-c the base stops at 1 and the loop goes on to 5.
    uint32_t i = end;
    while (i < n && (!IsSeparator(text[i]) || IsNamePunctuation(text[i]))) i++;
    SetReadIndex(i);
    return GetReadIndex();
}
