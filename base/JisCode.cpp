/*
 * Converts single codes by arithmetic between Shift-JIS, JIS and EUC-JP, and by table between JIS
 * and UTF-16. The string converters chain these with JIS as the middle step, so no direct table
 * between Shift-JIS and UTF-16 is needed. Calling them with a null output gives the size for a
 * second, writing call. The two system code-page functions use none of this.
 */
#include "base/JisCode.h"

#include "platform/CodePage.h"

// One lead byte covers two JIS rows, and the trail byte tells which. For 0x82A0, r is 0x22 and t
// is 0x9F, so the second row applies and the result is 0x2422.
uint32_t ShiftJisToJis(uint32_t code) {
    if ((code & 0xFF00) == 0) return code;
    uint32_t s1 = (code >> 8) & 0xFF;
    uint32_t s2 = code & 0xFF;
    uint32_t r = (s1 < 0xA0 ? 2 * (s1 - 0x71) : 2 * (s1 - 0xB1)) & 0xFF;
    // Shift-JIS has no trail byte 0x7F, so the values above it move down to close the gap.
    uint32_t t = s2 >= 0x80 ? s2 - 1 : s2;
    if (t < 0x9E) return (((r + 1) & 0xFF) << 8) | ((t - 0x1F) & 0xFF);
    return (((r + 2) & 0xFF) << 8) | ((t - 0x7D) & 0xFF);
}

// Reverses ShiftJisToJis: 0x2422 has an even row, giving trail 0x9F, raised to 0xA0, and lead
// 0x82.
uint32_t JisToShiftJis(uint32_t code) {
    if ((code & 0xFF00) == 0) return code;
    uint32_t j1 = (code >> 8) & 0xFF;
    uint32_t j2 = code & 0xFF;
    uint32_t trail = (j1 & 1) ? j2 + 0x1F : j2 + 0x7D;
    if (trail >= 0x7F) trail++;
    uint32_t lead = ((j1 - 0x21) >> 1) + 0x81;
    // Skips 0xA0-0xDF, which stand for single bytes in Shift-JIS.
    if (lead >= 0xA0) lead += 0x40;
    return ((lead & 0xFF) << 8) | (trail & 0xFF);
}

uint32_t EucJpToJis(uint32_t code) {
    // 0x8E prefixes a half-width katakana byte: 0x8EB1 becomes 0xB1.
    if (((code >> 8) & 0xFF) == 0x8E) return code & 0xFF;
    if ((code & 0xFF) < 0xA0) return code;
    return code & ~0x8080u;
}

uint32_t JisToEucJp(uint32_t code) {
    if (code & 0xFF00) return code | 0x8080;
    if (code >= 0xA0 && code <= 0xDF) return 0x8E00 | code;
    return code;
}

int32_t MultiByteToWide(const char* bytes, int32_t count, WChar* out, int32_t capacity) {
    return plat::MultiByteToWide(bytes, count, out, capacity);
}

int32_t WideToMultiByte(const WChar* units, int32_t count, char* out, int32_t capacity) {
    return plat::WideToMultiByte(units, count, out, capacity);
}

namespace {

int32_t Lookup(const uint16_t* const* rows, uint32_t code) {
    if (code <= 0x7F) return static_cast<int32_t>(code);
    // Keeps the row index within the 256 rows.
    if (code > 0xFFFF) return -1;
    const uint16_t* row = rows[code >> 8];
    if (!row || row[code & 0xFF] == 0) return -1;
    return row[code & 0xFF];
}

bool IsSingleByte(unsigned char b) {
    return b < 0x80 || (b >= 0xA0 && b <= 0xDF);
}

}  // namespace

int32_t JisToUnicode(uint32_t code) {
    return Lookup(kJisToUnicodeRows, code);
}

int32_t UnicodeToJis(uint32_t unit) {
    return Lookup(kUnicodeToJisRows, unit);
}

int32_t ShiftJisToUnicode(const char* bytes, int32_t count, WChar* out, int32_t capacity) {
    if (!bytes) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    size_t n = 0;
    if (count < 0) {
        while (p[n]) n++;
        // The terminator is counted, so it is converted and included in the result.
        n++;
    } else {
        n = static_cast<size_t>(count);
    }
    int32_t written = 0;
    for (size_t i = 0; i < n;) {
        if (out && written >= capacity) break;
        unsigned char b = p[i];
        uint32_t code = b;
        // A lead byte without its trail byte inside the count (or followed
        // by the terminator) stands alone and converts to '?'.
        bool lone = false;
        if (!IsSingleByte(b)) {
            if (i + 1 < n && p[i + 1] != 0) {
                code = (static_cast<uint32_t>(b) << 8) | p[i + 1];
                i += 2;
            } else {
                lone = true;
                i++;
            }
        } else {
            i++;
        }
        int32_t u = lone ? -1 : JisToUnicode(ShiftJisToJis(code));
        if (out) out[written] = static_cast<WChar>(u < 0 ? '?' : u);
        written++;
    }
    return written;
}

int32_t UnicodeToShiftJis(const WChar* units, int32_t count, char* out, int32_t capacity) {
    if (!units) return 0;
    size_t n = 0;
    if (count < 0) {
        while (units[n]) n++;
        n++;
    } else {
        n = static_cast<size_t>(count);
    }
    int32_t written = 0;
    for (size_t i = 0; i < n; i++) {
        // Each unit is looked up alone, so a surrogate pair is handled as two characters.
        int32_t jis = UnicodeToJis(units[i]);
        uint32_t code = jis < 0 ? '?' : JisToShiftJis(static_cast<uint32_t>(jis));
        int32_t size = (code & 0xFF00) ? 2 : 1;
        if (out) {
            // A character is written whole or not at all, so that the
            // output never ends on a lone lead byte.
            if (written + size > capacity) break;
            if (size == 2) out[written] = static_cast<char>(code >> 8);
            out[written + size - 1] = static_cast<char>(code & 0xFF);
        }
        written += size;
    }
    return written;
}
