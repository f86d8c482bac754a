// Helpers of the File object's tests.
#pragma once

#include <string>

#include "base/file/AxoFileObject.h"
#include "script/system/ZvmFile.h"

namespace zvm_file_test {

// Every byte of the File's current file; the position is kept.
inline std::string Contents(ZvmFile& file) {
    const uint64_t at = file.GetPosition();
    file.Seek(0, 0);
    std::string out(static_cast<size_t>(file.GetLength()), '\0');
    if (!out.empty()) file.GetCurrentFile()->Read(out.data(), static_cast<uint32_t>(out.size()));
    file.Seek(static_cast<int64_t>(at), 0);
    return out;
}

// Makes the File a memory file holding the bytes, positioned at 0.
inline void Fill(ZvmFile& file, const std::string& bytes) {
    file.CreateMemoryFile(0);
    if (!bytes.empty()) file.GetCurrentFile()->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file.Seek(0, 0);
}

}  // namespace zvm_file_test
