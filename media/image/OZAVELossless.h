// Pieces of the lossless block coding that the encoder and the decoder share:
// the symbol orders of a block and the colour operations between its planes.
#pragma once

#include <cstdint>

namespace oza_lossless {

// The four arrangement tables of a block of `channels` planes of `side`
// squared samples: entry i is the planar position (c * side^2 + y * side + x)
// of the i-th symbol of the stream.
//   0: plane after plane, each row by row;
//   1: plane after plane, each column by column;
//   2: row by row, the planes interleaved per sample;
//   3: column by column, the planes interleaved per sample.
void BuildArrangementTables(uint32_t* const tables[4], uint32_t channels, uint32_t side);

// Colour operation `op` (0-15) on planes 0-2 of `area` samples each, modulo
// 256. Bits 2-3 name the source plane plus one; bit 0 adds it to the lower of
// the two other planes, bit 1 to the higher. `subtract` applies the inverse.
void ApplyColorOperation(uint8_t* planes, uint32_t area, uint32_t op, bool subtract);

}  // namespace oza_lossless
