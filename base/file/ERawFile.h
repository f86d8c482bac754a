// A disk file opened by engine path through the platform's file service.
#pragma once

#include <cstdint>

#include "base/EString.h"
#include "base/file/AxoFileObject.h"
#include "platform/File.h"

class ERawFile : public AxoFileObject {
    AXO_DECLARE_CLASS(ERawFile, AxoFileObject)

public:
    ERawFile() = default;
    ~ERawFile() override;

    AxoFileObject* Duplicate() override;
    uint32_t Read(void* buffer, uint32_t bytes) override;
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    uint32_t GetLength() override;
    uint32_t Seek(int32_t offset, uint32_t origin) override;
    uint32_t GetPosition() override;
    AxoError SetEndOfFile() override;
    uint64_t GetLargeLength() override;
    uint64_t SeekLarge(int64_t offset, uint32_t origin) override;
    uint64_t GetLargePosition() override;
    // Opens `name` relative to this file's folder.
    AxoFileObject* OpenFile(const WChar* name, uint32_t mode) override;

    // Opens `path` (system code page) with the open-mode bits; 0 or 1.
    AxoError Open(const char* path, uint32_t mode);
    // Keeps a duplicate of the caller's handle, which stays the caller's;
    // 0 or 1. The path is empty afterwards.
    AxoError AttachHandle(plat::FileHandle handle, uint32_t mode);
    // Closes the handle; the mode stays as it was.
    void Close();

    // The full path of the open file, empty after AttachHandle.
    const EString& GetPath() const { return path_; }
    plat::FileHandle GetHandle() const { return handle_; }

private:
    plat::FileHandle handle_ = plat::kInvalidFileHandle;
    EString path_;
};
