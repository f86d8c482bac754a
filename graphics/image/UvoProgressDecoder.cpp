/*
 * Turns the position of a decoded block into a running count: row 1, column 2 of 3 x 2 blocks
 * gives 6 of 6.
 */
#include "graphics/image/UvoProgressDecoder.h"

uint32_t UvoProgressDecoder::OnDecodedBlock(uint32_t blockRow, uint32_t blockColumn,
                                            const OZAVEBlockRect*) {
    if (!callback) return 0;
    const uint32_t across = GetBlocksAcross();
    return static_cast<uint32_t>(
        callback(holder, data, blockRow * across + blockColumn + 1, across * GetBlocksDown()));
}
