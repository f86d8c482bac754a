/*
 * Converts between bytes in one of five encodings and wide strings, and also guesses encodings and
 * translates backslash escapes. A name is first turned into an index, and the index picks a coder
 * in the decode or encode switch. Four of the encodings are handled by local coders that emit
 * units through a callback, and one shared runner drives them and owns the allocation. Shift-JIS
 * instead uses external conversion routines, called once to measure and once to fill. ISO-2022-JP
 * and EUC-JP both go through a JIS code as the middle step. Nothing is kept between calls; the
 * only shared data are constant name tables.
 */
#include "base/text/TextEncoding.h"

#include "base/JisCode.h"

namespace {

// The position in this table is the encoding index, so the order must match the kEncoding
// constants. These are also the names that GetEncodingName hands out.
const char* const kEncodingNames[kEncodingCount] = {
    "shift_jis", "utf-8", "iso-2022-jp", "euc-jp", "utf-16",
};

// Other names that editors and tools write for the same encodings.
struct EncodingAlias {
    const char* name;
    int index;
};
// Searched only after the main names. The little-endian name maps to plain UTF-16 because that
// coder reads and writes the low byte first; a big-endian name has no entry and is answered as
// unknown.
constexpr EncodingAlias kEncodingAliases[] = {
    {"shift-jis", kEncodingShiftJis}, {"sjis", kEncodingShiftJis},
    {"x-sjis", kEncodingShiftJis},    {"windows-31j", kEncodingShiftJis},
    {"cp932", kEncodingShiftJis},     {"ms932", kEncodingShiftJis},
    {"ms_kanji", kEncodingShiftJis},  {"csshiftjis", kEncodingShiftJis},
    {"utf8", kEncodingUtf8},          {"iso2022jp", kEncodingIso2022Jp},
    {"iso2022_jp", kEncodingIso2022Jp}, {"csiso2022jp", kEncodingIso2022Jp},
    {"eucjp", kEncodingEucJp},        {"euc_jp", kEncodingEucJp},
    {"x-euc-jp", kEncodingEucJp},     {"ujis", kEncodingEucJp},
    {"utf16", kEncodingUtf16},        {"utf-16le", kEncodingUtf16},
};

AxoError BadEncoding() {
    return AXO_ERROR_TEXT(u8"不正な文字エンコーディングが指定されました。");
}

// 1 + the number of consecutive 1 bits from bit 5 downward: the count of
// continuation bytes that a UTF-8 lead byte announces (up to 7 for 0xFF).
int Utf8Following(uint8_t b) {
    // For example 0xE3 is 11100011: bit 5 is set and bit 4 is clear, so the answer is 2.
    int n = 1;
    for (int bit = 5; bit >= 0 && (b & (1 << bit)); bit--) n++;
    return n;
}

// The coders run twice over their input: once to count, once to write, so
// the output is allocated exactly once. Each calls put(unit) per unit.
bool IsContinuation(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// The code point of the well-formed sequence at p[i], with its length in
// `length`; -1 when the bytes there are not one. `length` then counts the
// bytes of the longest start of a sequence that could still be well formed
// (at least 1), which all become one replacement character.
int32_t ReadUtf8Sequence(const uint8_t* p, uint32_t n, uint32_t i, uint32_t* length) {
    uint8_t b = p[i];
    *length = 1;
    int follow;
    uint32_t value;
    // Only some lead bytes narrow this range. 0xED does not, so the surrogates D800-DFFF come back
    // as ordinary values and DecodeUtf8 has to deal with them.
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        follow = 1;
        value = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        follow = 2;
        value = b & 0x0F;
        if (b == 0xE0) low = 0xA0;  // shorter forms are overlong
    } else if (b >= 0xF0 && b <= 0xF4) {
        follow = 3;
        value = b & 0x07;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;  // a stray continuation, an overlong lead or a byte UTF-8 never uses
    }
    for (int k = 1; k <= follow; k++) {
        // The input ends inside the sequence; `length` already covers the bytes accepted so far,
        // so the caller moves past them all at once.
        if (i + k >= n) return -1;
        uint8_t c = p[i + k];
        // The byte that fails is not counted in `length`, so the caller reads it again as a
        // possible start. E3 81 41 therefore becomes "?A": one mark for the first two bytes, and
        // the letter survives.
        if (k == 1 ? (c < low || c > high) : !IsContinuation(c)) return -1;
        // Each continuation byte adds six bits. E3 81 82 starts with 3, goes to 3 * 64 + 1 = 193,
        // then to 193 * 64 + 2 = 0x3042.
        value = value * 64 + (c & 0x3F);
        *length = uint32_t(k) + 1;
    }
    return int32_t(value);
}

bool IsHighSurrogate(uint32_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(uint32_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Code points above 16 bits become their surrogate pair. A bad sequence, or
// a surrogate on its own, becomes "?" like any other unconvertible
// character. A pair written as two three-byte sequences is read as the
// pair, since older files were written that way.
template <class Put>
void DecodeUtf8(const uint8_t* p, uint32_t n, Put&& put) {
    uint32_t i = 0;
    while (i < n) {
        uint8_t b = p[i];
        if (b < 0x80) {
            put(b);
            i++;
            continue;
        }
        uint32_t length;
        int32_t value = ReadUtf8Sequence(p, n, i, &length);
        // At least 1 even after a failure, which guarantees that the loop ends.
        i += length;
        if (value < 0) {
            put('?');
        } else if (value > 0xFFFF) {
            // U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give D83D and its lower ten bits
            // 0x200 give DE00.
            put(0xD800 + ((uint32_t(value) - 0x10000) >> 10));
            put(0xDC00 + ((uint32_t(value) - 0x10000) & 0x3FF));
        } else if (IsHighSurrogate(uint32_t(value))) {
            // Looks ahead without moving `i`. Only a matching low half is consumed; anything else
            // is left for the next round and decoded in its own right. ED A0 BD ED B8 80 gives
            // D83D DE00.
            uint32_t nextLength;
            int32_t next = i < n ? ReadUtf8Sequence(p, n, i, &nextLength) : -1;
            if (next >= 0 && IsLowSurrogate(uint32_t(next))) {
                put(uint32_t(value));
                put(uint32_t(next));
                i += nextLength;
            } else {
                put('?');
            }
        } else if (IsLowSurrogate(uint32_t(value))) {
            put('?');
        } else {
            put(uint32_t(value));
        }
    }
}

WChar JisUnitOrQuestion(uint32_t jis) {
    int32_t u = JisToUnicode(jis);
    return u < 0 ? WChar('?') : static_cast<WChar>(u);
}

// Escape sequences switch between single bytes and byte pairs and produce no output themselves.
// Decoding starts in single-byte mode.
template <class Put>
void DecodeIso2022Jp(const uint8_t* p, uint32_t n, Put&& put) {
    bool twoByte = false;
    uint32_t i = 0;
    while (i < n) {
        // An escape needs all three bytes. One that is cut short or not recognised falls through
        // and is treated as ordinary data of the current mode.
        if (p[i] == 0x1B && n - i >= 3) {
            uint8_t a = p[i + 1], b = p[i + 2];
            if (a == '$' && (b == 'B' || b == '@')) {
                twoByte = true;
                i += 3;
                continue;
            }
            if (a == '(' && (b == 'B' || b == 'J')) {
                twoByte = false;
                i += 3;
                continue;
            }
        }
        if (!twoByte) {
            put(p[i++]);
            continue;
        }
        uint32_t first = p[i++];
        // A lone last byte is looked up with 0 as its second byte, which keeps the read inside the
        // input.
        uint32_t second = i < n ? p[i++] : 0;
        put(JisUnitOrQuestion(first * 256 + second));
    }
}

template <class Put>
void DecodeEucJp(const uint8_t* p, uint32_t n, Put&& put) {
    uint32_t i = 0;
    while (i < n) {
        uint32_t b = p[i++];
        // A high byte starts a pair only if another byte follows; as the very last byte it is put
        // out with its own value.
        if (b >= 0x80 && i < n) {
            uint32_t code = b * 256 + p[i++];
            put(JisUnitOrQuestion(EucJpToJis(code)));
        } else {
            put(static_cast<WChar>(b));
        }
    }
}

// Low byte first: 42 30 gives 0x3042. An odd last byte is dropped. Units pass through unchecked,
// so a leading byte order mark stays in the text as FEFF and unpaired surrogates are kept.
template <class Put>
void DecodeUtf16(const uint8_t* p, uint32_t n, Put&& put) {
    for (uint32_t i = 0; i + 1 < n; i += 2) put(static_cast<WChar>(p[i] | (p[i + 1] << 8)));
}

// A surrogate pair is one four-byte sequence; a surrogate without its
// partner becomes "?".
template <class Put>
void EncodeUtf8(const WChar* s, uint32_t n, Put&& put) {
    for (uint32_t i = 0; i < n; i++) {
        uint32_t u = s[i];
        if (u < 0x80) {
            put(u);
        } else if (u < 0x800) {
            put(0xC0 | (u >> 6));
            put(0x80 | (u & 0x3F));
        } else if (IsHighSurrogate(u) && i + 1 < n && IsLowSurrogate(s[i + 1])) {
            // The `++i` consumes the low half as well. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600, written as F0 9F 98 80.
            uint32_t c = 0x10000 + ((u - 0xD800) << 10) + (s[++i] - 0xDC00);
            put(0xF0 | (c >> 18));
            put(0x80 | ((c >> 12) & 0x3F));
            put(0x80 | ((c >> 6) & 0x3F));
            put(0x80 | (c & 0x3F));
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            // Reached only when the pair test above has failed, so the order of these two branches
            // matters.
            put('?');
        } else {
            put(0xE0 | (u >> 12));
            put(0x80 | ((u >> 6) & 0x3F));
            put(0x80 | (u & 0x3F));
        }
    }
}

// The JIS code of a unit, "?" when it has none.
uint32_t JisOrQuestion(WChar u) {
    int32_t code = UnicodeToJis(u);
    return code < 0 ? uint32_t('?') : static_cast<uint32_t>(code);
}

// Each run of two-byte characters is wrapped in one pair of escapes, so a single such character
// costs 3 + 2 + 3 = 8 bytes.
template <class Put>
void EncodeIso2022Jp(const WChar* s, uint32_t n, Put&& put) {
    uint32_t i = 0;
    while (i < n) {
        uint32_t code = JisOrQuestion(s[i]);
        // A zero high byte marks a single-byte code. No escape is needed, since single-byte mode
        // is in force whenever the outer loop starts a round.
        if ((code & 0xFF00) == 0) {
            put(code & 0xFF);
            i++;
            continue;
        }
        put(0x1B), put('$'), put('B');
        while (i < n && (code & 0xFF00) != 0) {
            put((code >> 8) & 0xFF);
            put(code & 0xFF);
            // The next code is fetched here so that the loop condition can test it. At the end of
            // the text the old code remains, and the `i < n` test stops the loop.
            if (++i < n) code = JisOrQuestion(s[i]);
        }
        // Going back to single bytes after every run keeps the outer loop's assumption true and
        // leaves the end of the output in that mode. The unit that ended the run is looked up
        // again there.
        put(0x1B), put('('), put('B');
    }
}

template <class Put>
void EncodeEucJp(const WChar* s, uint32_t n, Put&& put) {
    for (uint32_t i = 0; i < n; i++) {
        uint32_t code = JisToEucJp(JisOrQuestion(s[i]));
        // Single-byte codes have no high byte, and writing it would put a stray zero into the
        // output.
        if (code & 0xFF00) put((code >> 8) & 0xFF);
        put(code & 0xFF);
    }
}

// Low byte first, the mirror of DecodeUtf16. Surrogates are copied as they are, and no byte order
// mark is added.
template <class Put>
void EncodeUtf16(const WChar* s, uint32_t n, Put&& put) {
    for (uint32_t i = 0; i < n; i++) {
        put(s[i] & 0xFF);
        put(s[i] >> 8);
    }
}

// Gives `out` room for exactly `count` units and answers its buffer, or null
// when the memory cannot be had. A count of 0 empties the string.
template <class Str>
typename Str::CharType* Prepare(Str& out, uint32_t count) {
    // Null is also the answer here, so callers must look at the count before taking null for a
    // lack of memory.
    if (count == 0) {
        out = Str();
        return nullptr;
    }
    out.ReallocBuffer(count);
    if (out.GetCapacity() < count) return nullptr;
    return out.GetBuffer();
}

// Runs a coder twice: counting, then writing into `out`. False when the
// memory for the result cannot be had.
template <class Str, class Coder>
bool RunCoder(Str& out, Coder&& coder) {
    using T = typename Str::CharType;
    uint32_t count = 0;
    // This pass only counts. The coder must emit the same units on both passes, so it may not keep
    // state or change its input between them.
    coder([&](uint32_t) { count++; });
    T* buffer = Prepare(out, count);
    // Tested before the buffer, because Prepare answers null for an empty result too, and that is
    // a success.
    if (count == 0) return true;
    if (!buffer) return false;
    uint32_t k = 0;
    coder([&](uint32_t unit) {
        // The bound keeps the second pass inside the buffer. The cast narrows each unit to a byte
        // or a wide unit, depending on the target string.
        if (k < count) buffer[k++] = static_cast<T>(unit);
    });
    out.SetLength(k);
    return true;
}

bool IsHexDigit(WChar c) {
    // The range test comes first so that HexDigitValue is asked about ASCII units only.
    return c < 0x80 && HexDigitValue(c) >= 0;
}

}  // namespace

int FindEncodingName(const char* name) {
    int index = LookUpEncodingName(name);
    return index < 0 ? kEncodingShiftJis : index;
}

int LookUpEncodingName(const char* name) {
    if (!name) return -1;
    for (int i = 0; i < kEncodingCount; i++) {
        if (CompareNoCase(name, kEncodingNames[i]) == 0) return i;
    }
    for (const EncodingAlias& alias : kEncodingAliases) {
        if (CompareNoCase(name, alias.name) == 0) return alias.index;
    }
    return -1;
}

const char* GetEncodingName(int index) {
    return index >= 0 && index < kEncodingCount ? kEncodingNames[index] : nullptr;
}

AxoError DecodeEncodedText(EWideString& out, const EString& bytes, int encoding) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.GetText());
    uint32_t n = bytes.GetLength();
    bool ok = false;
    switch (encoding) {
        case kEncodingShiftJis: {
            // With no buffer and no room the call only measures. Empty input skips it, and a count
            // of 0 or less leads to an empty result that still counts as success.
            int32_t count = n ? ShiftJisToUnicode(bytes.GetText(), int32_t(n), nullptr, 0) : 0;
            if (count <= 0) {
                Prepare(out, 0);
                ok = true;
                break;
            }
            WChar* buffer = Prepare(out, count);
            if (!buffer) break;
            int32_t written =
                ShiftJisToUnicode(bytes.GetText(), int32_t(n), buffer, int32_t(count));
            out.SetLength(written < 0 ? 0 : uint32_t(written));
            ok = true;
            break;
        }
        case kEncodingUtf8:
            ok = RunCoder(out, [&](auto&& put) { DecodeUtf8(p, n, put); });
            break;
        case kEncodingIso2022Jp:
            ok = RunCoder(out, [&](auto&& put) { DecodeIso2022Jp(p, n, put); });
            break;
        case kEncodingEucJp:
            ok = RunCoder(out, [&](auto&& put) { DecodeEucJp(p, n, put); });
            break;
        case kEncodingUtf16:
            ok = RunCoder(out, [&](auto&& put) { DecodeUtf16(p, n, put); });
            break;
        default:
            return BadEncoding();
    }
    // `ok` is still false only when the memory for the result could not be had.
    return ok ? kAxoSuccess : kAxoErrorGeneral;
}

AxoError EncodeWideText(EString& out, const EWideString& text, int encoding) {
    const WChar* s = text.GetText();
    uint32_t n = text.GetLength();
    bool ok = false;
    switch (encoding) {
        case kEncodingShiftJis: {
            // The same measure-then-fill steps as for decoding, here with the count in bytes.
            int32_t count = n ? UnicodeToShiftJis(s, int32_t(n), nullptr, 0) : 0;
            if (count <= 0) {
                Prepare(out, 0);
                ok = true;
                break;
            }
            char* buffer = Prepare(out, count);
            if (!buffer) break;
            int32_t written = UnicodeToShiftJis(s, int32_t(n), buffer, int32_t(count));
            out.SetLength(written < 0 ? 0 : uint32_t(written));
            ok = true;
            break;
        }
        case kEncodingUtf8:
            ok = RunCoder(out, [&](auto&& put) { EncodeUtf8(s, n, put); });
            break;
        case kEncodingIso2022Jp:
            ok = RunCoder(out, [&](auto&& put) { EncodeIso2022Jp(s, n, put); });
            break;
        case kEncodingEucJp:
            ok = RunCoder(out, [&](auto&& put) { EncodeEucJp(s, n, put); });
            break;
        case kEncodingUtf16:
            ok = RunCoder(out, [&](auto&& put) { EncodeUtf16(s, n, put); });
            break;
        default:
            return BadEncoding();
    }
    return ok ? kAxoSuccess : kAxoErrorGeneral;
}

// Starts with four candidates and strikes out those that the bytes contradict, following all of
// them in one pass. Input that ends in the middle of a character rules nothing out. For A4 A2 0A,
// the high bytes exclude ISO-2022-JP, and the line feed excludes UTF-8, which still waits for a
// byte; EUC-JP and Shift-JIS remain, and EUC-JP wins.
int GuessEncoding(const EString& bytes) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.GetText());
    uint32_t n = bytes.GetLength();
    bool sjis = true, utf8 = true, jis = true, euc = true;
    bool sjisTrailDue = false, eucParity = false, escSeen = false;
    int utf8Due = 0;
    for (uint32_t i = 0; i < n; i++) {
        // With one candidate or none left, further bytes could not improve the answer.
        if (sjis + utf8 + jis + euc < 2) break;
        uint8_t b = p[i];
        if (b >= 0x80) {
            // ISO-2022-JP uses seven-bit bytes only.
            jis = false;
            if (b >= 0xA0 || b == 0x8E || b == 0x8F) {
                // True while the first byte of a pair waits for its second; an ASCII byte at that
                // moment rules EUC-JP out.
                eucParity = !eucParity;
            } else {
                euc = false;
            }
            if (sjisTrailDue) {
                if (b > 0xFC) sjis = false;
                sjisTrailDue = false;
            } else {
                if (b >= 0xF0) sjis = false;
                // Bytes from 0xA0 to 0xDF stand alone in Shift-JIS, as half-width katakana; the
                // other high bytes accepted here open a pair.
                sjisTrailDue = b <= 0x9F || b >= 0xE0;
            }
            // With nothing due, any high byte is taken as a lead and sets the number still to
            // come; otherwise it uses up one. E3 81 82 goes through 2, 1 and 0.
            if (utf8) utf8Due = utf8Due == 0 ? Utf8Following(b) : utf8Due - 1;
        } else {
            if (sjisTrailDue) {
                // A second byte in Shift-JIS may be ASCII, but not below 0x40.
                if (b < 0x40) sjis = false;
                sjisTrailDue = false;
            }
            if (eucParity) {
                euc = false;
                eucParity = false;
            }
            if (utf8Due > 0) utf8 = false;
            if (jis && b == 0x1B && n - i >= 3 && p[i + 1] == '$' && p[i + 2] == 'B') {
                escSeen = true;
            }
        }
    }
    // The order settles ties. Seven-bit text counts as ISO-2022-JP only if an escape was seen. If
    // the other three all survive, Shift-JIS is chosen; otherwise EUC-JP goes before Shift-JIS,
    // and UTF-8 comes last.
    if (jis && escSeen) return kEncodingIso2022Jp;
    if (sjis && utf8 && euc) return kEncodingShiftJis;
    if (euc) return kEncodingEucJp;
    if (sjis) return kEncodingShiftJis;
    if (utf8) return kEncodingUtf8;
    return -1;
}

AxoError DecodeEscapeSequences(EWideString& s) {
    if (s.Find(WChar('\\')) < 0) return kAxoSuccess;
    const WChar* t = s.GetText();
    uint32_t n = s.GetLength();
    EWideString out;
    // Room for `n` units is enough: every escape takes at least two units and yields one at most.
    out.ReallocBuffer(n);
    WChar* o = out.GetBuffer();
    if (!o) return kAxoSuccess;
    uint32_t k = 0;
    uint32_t i = 0;
    while (i < n) {
        WChar c = t[i++];
        if (c != '\\') {
            o[k++] = c;
            continue;
        }
        if (i >= n) break;  // a backslash at the very end is dropped
        WChar e = t[i++];
        // Up to three digits are read, and for octal `e` is already the first. \101 gives (1 * 8 +
        // 0) * 8 + 1 = 65, and \x41 gives 65 too. An \x without digits yields a zero unit.
        if (e == 'x' || (e >= '0' && e <= '7')) {
            uint32_t radix = e == 'x' ? 16 : 8;
            uint32_t value = 0;
            int digits = 0;
            if (e != 'x') {
                value = e - '0';
                digits = 1;
            }
            while (digits < 3 && i < n) {
                int d = t[i] < 0x80 ? HexDigitValue(t[i]) : -1;
                // The radix test ends an octal escape at 8, 9 or a letter, which then stays in the
                // text as itself.
                if (d < 0 || uint32_t(d) >= radix) break;
                value = value * radix + d;
                digits++;
                i++;
            }
            o[k++] = static_cast<WChar>(value);
            continue;
        }
        switch (e) {
            case 'n':
                o[k++] = 10;
                break;
            case 'r':
                o[k++] = 13;
                break;
            case 't':
                o[k++] = 9;
                break;
            case 'v':
                o[k++] = 11;
                break;
            case 'b':
                o[k++] = 8;
                break;
            case 'a':
                o[k++] = 7;
                break;
            case 'f':
                o[k++] = 12;
                break;
            default:
                o[k++] = e;
                break;  // ? \ " ' and any other unit stand for themselves
        }
    }
    out.SetLength(k);
    // Assigned last, because `t` points into the buffer of `s` throughout the loop.
    s = out;
    return kAxoSuccess;
}

AxoError EncodeEscapeSequences(EWideString& s) {
    const WChar* t = s.GetText();
    uint32_t n = s.GetLength();
    bool any = false;
    for (uint32_t i = 0; i < n && !any; i++) {
        WChar c = t[i];
        // Must name the same units that the loop below escapes; text without them is left as it
        // is.
        any = c < 32 || c == '\\' || c == '"' || c == '\'';
    }
    if (!any) return kAxoSuccess;
    static const char kHex[] = "0123456789ABCDEF";
    EWideString out;
    out.ReallocBuffer(EWideString::GrowthCapacity(n) + 8);
    // The longest piece is five units: backslash, x, a padding zero and two digits.
    WChar piece[6];
    for (uint32_t i = 0; i < n; i++) {
        WChar c = t[i];
        int len = 0;
        // These four have short escapes. Other controls and both quotes take the hexadecimal form,
        // so a double quote becomes \x22.
        if (c == 10 || c == 13 || c == 9 || c == '\\') {
            piece[len++] = '\\';
            piece[len++] = c == 10 ? 'n' : c == 13 ? 'r' : c == 9 ? 't' : '\\';
        } else if (c < 32 || c == '"' || c == '\'') {
            piece[len++] = '\\';
            piece[len++] = 'x';
            // A following hexadecimal digit would be read as a third digit.
            if (i + 1 < n && IsHexDigit(t[i + 1])) piece[len++] = '0';
            // Two digits are enough, as `c` is below 0x80 here. Unit 1 before an "A" is written
            // \x001A: the decoder takes 001 and leaves the A, whereas \x01A would be read as the
            // single unit 26.
            piece[len++] = kHex[c >> 4];
            piece[len++] = kHex[c & 15];
        } else {
            piece[len++] = c;
        }
        out.Append(piece, len);
    }
    s = out;
    return kAxoSuccess;
}
