// Tone tables.
#include "graphics/UvoImageBuffer.h"

extern "C" {

int32_t uvoMakeToneTable(uint8_t* table, int32_t level, int32_t mode) {
    if (mode < 0 || mode > 2) return 1;
    // Level 0 is the identity in modes 0 and 2. Mode 1 has to go on to its own formula, where
    // level 0 gives a flat table of 127.
    if (level == 0 && mode != 1) {
        for (int32_t i = 0; i < 256; i++) table[i] = static_cast<uint8_t>(i);
        return 0;
    }
    switch (mode) {
    case 0:
        if (level < 0) {
            if (level < -256) level = -256;
            for (int32_t i = 0; i < 256; i++) table[i] = static_cast<uint8_t>((i * (256 + level)) >> 8);
        } else {
            if (level > 256) level = 256;
            // Level 256 turns every entry into 255; level 128 squeezes the table into 127 to 254.
            for (int32_t i = 0; i < 256; i++)
                table[i] = static_cast<uint8_t>(((level - 1) * 256 + i * (256 - level)) >> 8);
        }
        break;
    case 1: {
        if (level < -256) level = -256;
        if (level > 256) level = 256;
        // Level -256 starts at 0 and rises to the identity; level 256 starts at 255 and falls as
        // 255 - i.
        const int32_t start = (level >> 1) + 128 - (level >= 0 ? 1 : 0);
        // Only the low byte is kept.
        for (int32_t i = 0; i < 256; i++) table[i] = static_cast<uint8_t>((start * 256 - i * level) >> 8);
        break;
    }
    default:
        for (int32_t i = 0; i < 256; i++) {
            const int32_t v = i + level;
            table[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
        break;
    }
    return 0;
}

}  // extern "C"
