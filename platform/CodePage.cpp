/*
 * Converts text between CP932, UTF-8 and UTF-16. The CP932 directions run through iconv: they
 * share one loop that replaces what cannot be converted, over one locked converter per direction.
 * UTF-8 and UTF-16 are turned into each other by hand, which lets that pair bound its output and
 * report replacements. The functions with int counts can be asked for the size first and called
 * again to fill, and the conversions between UTF-16 strings and CP932 use them that way. The
 * converters and the table of static texts last until the process ends.
 */
#include "platform/CodePage.h"

#include <errno.h>
#include <iconv.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace plat {
namespace {

// One converter per direction, shared under a lock: iconv descriptors keep
// state and are not thread-safe.
struct Converter {
    std::mutex mutex;
    iconv_t cd;
    Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
};

Converter& SjisToUtf16() {
    // Naming the byte order keeps iconv from putting a byte order mark in front of the result,
    // which is copied into wide units as it stands.
    static Converter c("UTF-16LE", "CP932");
    return c;
}
Converter& Utf16ToSjis() {
    static Converter c("CP932", "UTF-16LE");
    return c;
}
Converter& SjisToUtf8Conv() {
    static Converter c("UTF-8", "CP932");
    return c;
}
Converter& Utf8ToSjisConv() {
    static Converter c("CP932", "UTF-8");
    return c;
}

// Converts all of `in`, replacing each unit that cannot be converted
// (`unit` bytes of input) with `sub`.
std::string Convert(Converter& c, const char* in, size_t inLen, size_t unit, const char* sub,
                    size_t subLen) {
    std::string out;
    // A converter that could not be opened gives an empty text, so a size query on it answers 0.
    if (c.cd == reinterpret_cast<iconv_t>(-1)) return out;
    std::lock_guard<std::mutex> lock(c.mutex);
    // The descriptor is shared, so state left by an earlier text that ended inside a sequence is
    // dropped first.
    iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    size_t left = inLen;
    char buf[1024];
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        size_t r = iconv(c.cd, &src, &left, &dst, &room);
        // iconv may have converted part of the input before it stopped, so its output is kept
        // before the error is looked at.
        out.append(buf, dst - buf);
        if (r == static_cast<size_t>(-1)) {
            // Only the buffer was full: src and left have already moved past what was converted,
            // and the next round starts with an empty buffer.
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL (a truncated sequence at the end).
            out.append(sub, subLen);
            // The smaller value keeps left from wrapping when less than one unit remains. With a
            // unit of 1, a three-byte UTF-8 character that CP932 lacks is passed byte by byte and
            // gives three substitutes.
            size_t skip = unit < left ? unit : left;
            src += skip;
            left -= skip;
            iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

// A null dst or a dstCount of 0 asks for the needed size. A dst that is too small gets nothing,
// not a cut text, and the answer is 0, as it is for a result beyond the int range.
int CopyOut(const void* data, size_t units, size_t unitSize, void* dst, int dstCount) {
    if (units > 0x7FFFFFFF) return 0;
    if (!dst || dstCount == 0) return static_cast<int>(units);
    if (units > static_cast<size_t>(dstCount)) return 0;
    memcpy(dst, data, units * unitSize);
    return static_cast<int>(units);
}

}  // namespace

bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

int MultiByteToWide(const char* src, int count, WChar* dst, int dstCount) {
    if (!src) return 0;
    size_t len = count < 0 ? strlen(src) + 1 : static_cast<size_t>(count);
    // The substitute goes straight into the output, so it must already be in the target encoding:
    // '?' as one little-endian UTF-16 unit.
    static const char kQuestion[2] = {'?', 0};
    std::string utf16 = Convert(SjisToUtf16(), src, len, 1, kQuestion, 2);
    return CopyOut(utf16.data(), utf16.size() / 2, sizeof(WChar), dst, dstCount);
}

int WideToMultiByte(const WChar* src, int count, char* dst, int dstCount) {
    if (!src) return 0;
    size_t len = 0;
    if (count < 0) {
        while (src[len]) len++;
        len++;
    } else {
        len = static_cast<size_t>(count);
    }
    // Convert counts bytes, two per wide unit, and steps over a failing unit whole so that the
    // units after it stay aligned.
    std::string sjis =
        Convert(Utf16ToSjis(), reinterpret_cast<const char*>(src), len * 2, 2, "?", 1);
    return CopyOut(sjis.data(), sjis.size(), 1, dst, dstCount);
}

std::string SjisToUtf8(const std::string& sjis) {
    return Convert(SjisToUtf8Conv(), sjis.data(), sjis.size(), 1, "?", 1);
}

std::string Utf8ToSjis(const std::string& utf8) {
    return Convert(Utf8ToSjisConv(), utf8.data(), utf8.size(), 1, "?", 1);
}

const char* StaticSjisText(const char* utf8) {
    static std::mutex mutex;
    // The table is allocated and never destroyed, so lookups still work while other static objects
    // are being torn down. It is keyed by the text itself, not by the pointer passed in.
    static auto* texts = new std::unordered_map<std::string, const char*>();
    std::lock_guard<std::mutex> lock(mutex);
    auto it = texts->find(utf8);
    if (it != texts->end()) return it->second;
    std::string sjis = Utf8ToSjis(utf8);
    char* copy = new char[sjis.size() + 1];
    memcpy(copy, sjis.c_str(), sjis.size() + 1);
    texts->emplace(utf8, copy);
    return copy;
}

std::u16string Utf8ToUtf16Lenient(const std::string& utf8, size_t maxUnits, bool* replaced) {
    std::u16string out;
    bool changed = false;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    size_t i = 0;
    while (i < n && p[i] != 0) {
        uint32_t c = p[i];
        size_t len = 1;
        // The smallest value that needs this length; a smaller result means an overlong form. For
        // E3 81 82 the lead leaves 3, and the two continuation bytes make it 0xC1 and then 0x3042,
        // above the minimum 0x800.
        uint32_t min = 0;
        if (c < 0x80) {
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, c &= 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, c &= 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, c &= 0x07, min = 0x10000;
        } else {
            len = 0;
        }
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80) {
                ok = false;
            } else {
                c = (c << 6) | (p[i + k] & 0x3F);
            }
        }
        // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values past the Unicode range
        // and surrogates written as UTF-8.
        if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        if (!ok) {
            c = 0xFFFD;
            changed = true;
            // Skip the lead byte and the continuation bytes that follow it.
            len = 1;
            while (i + len < n && (p[i + len] & 0xC0) == 0x80 && len < 4) len++;
        }
        const size_t units = c >= 0x10000 ? 2 : 1;
        // Checked for the whole character, so a surrogate pair is never split. Text that fills
        // maxUnits exactly does not count as cut.
        if (out.size() + units > maxUnits) {
            changed = true;
            break;
        }
        if (units == 2) {
            // U+1F600 leaves 0xF600: the upper ten bits give D83D, the lower ten DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += len;
    }
    if (replaced) *replaced = changed;
    return out;
}

std::string Utf16ToUtf8Lenient(const std::u16string& text, size_t maxBytes, bool* replaced) {
    std::string out;
    bool changed = false;
    for (size_t i = 0; i < text.size() && text[i] != 0; i++) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // The low half is used up here; the loop's own step then passes the high half.
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
            changed = true;
        }
        char buf[4];
        size_t len;
        if (c < 0x80) {
            buf[0] = static_cast<char>(c), len = 1;
        } else if (c < 0x800) {
            buf[0] = static_cast<char>(0xC0 | (c >> 6));
            buf[1] = static_cast<char>(0x80 | (c & 0x3F)), len = 2;
        } else if (c < 0x10000) {
            buf[0] = static_cast<char>(0xE0 | (c >> 12));
            buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buf[2] = static_cast<char>(0x80 | (c & 0x3F)), len = 3;
        } else {
            buf[0] = static_cast<char>(0xF0 | (c >> 18));
            buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buf[3] = static_cast<char>(0x80 | (c & 0x3F)), len = 4;
        }
        // Tested before appending, so the output never ends inside a UTF-8 sequence.
        if (out.size() + len > maxBytes) {
            changed = true;
            break;
        }
        out.append(buf, len);
    }
    if (replaced) *replaced = changed;
    return out;
}

std::string Utf16ToSjis(const std::u16string& input, bool* lossless) {
    if (lossless) *lossless = true;
    if (input.empty()) return {};
    // Characters beyond the first plane (and lone surrogates) have no CP932
    // form: each becomes one '?', not one per unit.
    std::u16string text;
    text.reserve(input.size());
    for (size_t i = 0; i < input.size(); i++) {
        const char16_t c = input[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && i + 1 < input.size() && input[i + 1] >= 0xDC00 &&
                input[i + 1] <= 0xDFFF) {
                i++;
            }
            text.push_back(0xFFFF);  // a unit CP932 lacks, so it is counted below
        } else {
            text.push_back(c);
        }
    }
    // A unit becomes at most two CP932 bytes, so half the int range keeps the needed size within
    // an int.
    const int count = static_cast<int>(std::min<size_t>(text.size(), INT32_MAX / 2));
    const int need = WideToMultiByte(text.data(), count, nullptr, 0);
    if (need <= 0) {
        if (lossless) *lossless = false;
        return {};
    }
    std::string out(static_cast<size_t>(need), '\0');
    WideToMultiByte(text.data(), count, out.data(), need);
    if (lossless) {
        // Each character without a CP932 form became '?': more of them than
        // the text had means something was lost.
        *lossless = std::count(out.begin(), out.end(), '?') ==
                    std::count(text.begin(), text.begin() + count, u'?');
    }
    return out;
}

std::u16string SjisToUtf16(const std::string& sjis) {
    if (sjis.empty()) return {};
    const int count = static_cast<int>(std::min<size_t>(sjis.size(), INT32_MAX / 2));
    // The first call only measures and the second fills, so the text is converted twice.
    const int need = MultiByteToWide(sjis.data(), count, nullptr, 0);
    if (need <= 0) return {};
    std::u16string out(static_cast<size_t>(need), u'\0');
    MultiByteToWide(sjis.data(), count, reinterpret_cast<WChar*>(out.data()), need);
    return out;
}

}  // namespace plat
