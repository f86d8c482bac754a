// Icon (.ico) and cursor (.cur) files written from packed DIBs in icon form
// (colour rows followed by mask rows, the header's height counting both).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "base/file/EStreamBuffer.h"

class AxoFileObject;

class EWin32IconFile : public AxoObject {
    AXO_DECLARE_CLASS(EWin32IconFile, AxoObject)

public:
    using Entry = std::array<uint8_t, 16>;  // the directory entry as stored

    EWin32IconFile() = default;
    ~EWin32IconFile() override;
    EWin32IconFile(const EWin32IconFile&) = delete;
    EWin32IconFile& operator=(const EWin32IconFile&) = delete;

    // Copies the image; without an entry one is derived from its DIB header.
    AxoError AddImage(const void* data, uint32_t size, const Entry* entry);
    // Type 1 icon, 2 cursor.
    AxoError WriteFile(AxoFileObject* file, uint32_t type);

private:
    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<std::unique_ptr<EStreamBuffer>> images_;
};
