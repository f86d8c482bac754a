// The forms behind axoFillMemory and axoMoveMemory, each callable on its own
// so that tests can hold every one of them to the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace axo_kernels {

// The block size from which the SSE forms store non-temporally: several
// times the last-level cache.
size_t StreamingThreshold();

// Bytes to a 4-byte boundary, 8 bytes a step, then single bytes.
void FillPortable(void* destination, uint32_t value, size_t count);
void MovePortable(void* destination, const void* source, size_t count);

// Whether the non-temporal forms exist on this processor family; without
// them the Streaming functions run the portable form.
bool HaveStreaming();
// 16-byte non-temporal stores for 128 bytes or more, else the portable form.
void FillStreaming(void* destination, uint32_t value, size_t count);
void MoveStreaming(void* destination, const void* source, size_t count);

}  // namespace axo_kernels
