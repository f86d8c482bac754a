#include "base/JisCode.h"

#include "platform/CodePage.h"

uint32_t ShiftJisToJis(uint32_t code) {
    if ((code & 0xFF00) == 0) return code;
    uint32_t s1 = (code >> 8) & 0xFF;
    uint32_t s2 = code & 0xFF;
    uint32_t r = (s1 < 0xA0 ? 2 * (s1 - 0x71) : 2 * (s1 - 0xB1)) & 0xFF;
    uint32_t t = s2 >= 0x80 ? s2 - 1 : s2;
    if (t < 0x9E) return (((r + 1) & 0xFF) << 8) | ((t - 0x1F) & 0xFF);
    return (((r + 2) & 0xFF) << 8) | ((t - 0x7D) & 0xFF);
}

uint32_t JisToShiftJis(uint32_t code) {
    if ((code & 0xFF00) == 0) return code;
    uint32_t j1 = (code >> 8) & 0xFF;
    uint32_t j2 = code & 0xFF;
    uint32_t trail = (j1 & 1) ? j2 + 0x1F : j2 + 0x7D;
    if (trail >= 0x7F) trail++;
    uint32_t lead = ((j1 - 0x21) >> 1) + 0x81;
    if (lead >= 0xA0) lead += 0x40;
    return ((lead & 0xFF) << 8) | (trail & 0xFF);
}

uint32_t EucJpToJis(uint32_t code) {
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
