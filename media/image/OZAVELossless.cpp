#include "media/image/OZAVELossless.h"

#include <initializer_list>

namespace oza_lossless {

void BuildArrangementTables(uint32_t* const tables[4], uint32_t channels, uint32_t side) {
    const uint32_t area = side * side;
    uint32_t i = 0;
    for (uint32_t p = 0; p < channels * area; p++) tables[0][p] = p;
    for (uint32_t c = 0; c < channels; c++)
        for (uint32_t x = 0; x < side; x++)
            for (uint32_t y = 0; y < side; y++) tables[1][i++] = c * area + y * side + x;
    i = 0;
    for (uint32_t p = 0; p < area; p++)
        for (uint32_t c = 0; c < channels; c++) tables[2][i++] = c * area + p;
    i = 0;
    for (uint32_t x = 0; x < side; x++)
        for (uint32_t y = 0; y < side; y++)
            for (uint32_t c = 0; c < channels; c++) tables[3][i++] = c * area + y * side + x;
}

void ApplyColorOperation(uint8_t* planes, uint32_t area, uint32_t op, bool subtract) {
    const uint32_t source = (op >> 2) & 3;
    if (source == 0 || (op & 3) == 0) return;
    const uint32_t s = source - 1;
    // The two other planes, lower first.
    const uint32_t lower = s == 0 ? 1 : 0;
    const uint32_t higher = s == 2 ? 1 : 2;
    const uint8_t* from = planes + s * area;
    for (uint32_t target : {lower, higher}) {
        if (!(op & (target == lower ? 1u : 2u))) continue;
        uint8_t* to = planes + target * area;
        if (subtract) {
            for (uint32_t i = 0; i < area; i++) to[i] = static_cast<uint8_t>(to[i] - from[i]);
        } else {
            for (uint32_t i = 0; i < area; i++) to[i] = static_cast<uint8_t>(to[i] + from[i]);
        }
    }
}

}  // namespace oza_lossless
