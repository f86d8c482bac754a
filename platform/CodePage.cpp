#include "platform/CodePage.h"

#include <errno.h>
#include <iconv.h>
#include <string.h>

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
    if (c.cd == reinterpret_cast<iconv_t>(-1)) return out;
    std::lock_guard<std::mutex> lock(c.mutex);
    iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in);
    size_t left = inLen;
    char buf[1024];
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        size_t r = iconv(c.cd, &src, &left, &dst, &room);
        out.append(buf, dst - buf);
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL (a truncated sequence at the end).
            out.append(sub, subLen);
            size_t skip = unit < left ? unit : left;
            src += skip;
            left -= skip;
            iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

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

}  // namespace plat
