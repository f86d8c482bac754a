// Byte vectors and memory files for the loader tests.
#pragma once

#include <cstdint>
#include <vector>

#include "base/file/EMemoryFile.h"

namespace loader_test {

using Bytes = std::vector<uint8_t>;

// Everything the file holds; the file is left at its end.
inline Bytes Contents(EMemoryFile& file) {
    Bytes bytes(file.GetLength());
    file.Seek(0, kAxoSeekBegin);
    file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

}  // namespace loader_test
