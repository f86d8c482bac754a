// A random-access file over one contiguous memory buffer.
//
// The buffer is either the file's own, growable one (Create) or a caller's
// buffer read in place (Attach). The file owns the buffer exactly when its
// open mode has the write bit.
#pragma once

#include <cstdint>

#include "base/file/AxoFileObject.h"

class EMemoryFile : public AxoFileObject {
    AXO_DECLARE_CLASS(EMemoryFile, AxoFileObject)

public:
    EMemoryFile() = default;
    ~EMemoryFile() override;

    AxoFileObject* Duplicate() override;
    uint32_t Read(void* buffer, uint32_t bytes) override;
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    uint32_t GetLength() override;
    uint32_t Seek(int32_t offset, uint32_t origin) override;
    uint32_t GetPosition() override;
    AxoError SetEndOfFile() override;

    // Opens an empty owned buffer of `capacity` bytes (mode 7). Answers 0,
    // or 1 when the memory cannot be had.
    AxoError Create(uint32_t capacity);
    // Reads the caller's `length` bytes in place (mode 2); the buffer stays
    // the caller's. Writes within `length` overwrite the caller's bytes; a
    // write beyond it is short. A const buffer is only read: writes give 0.
    AxoError Attach(void* buffer, uint32_t length);
    AxoError Attach(const void* buffer, uint32_t length);
    // Closes; an owned buffer is freed.
    void Release();

    // Bytes of storage (for an attached buffer, its length).
    uint32_t GetCapacity() const { return capacity_; }

private:
    bool Reserve(uint64_t needed, uint64_t capacity);
    void ExtendTo(uint32_t newLength);

    uint8_t* buffer_ = nullptr;
    uint32_t length_ = 0;
    uint32_t position_ = 0;
    uint32_t capacity_ = 0;
    bool readOnly_ = false;  // an attached const buffer
};
