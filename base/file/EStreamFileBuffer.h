// A first-in, first-out stream buffer seen as a file: what is written is
// appended, what is read is consumed. It has no absolute position.
#pragma once

#include "base/file/AxoFileObject.h"
#include "base/file/EStreamBuffer.h"

class EStreamFileBuffer : public AxoFileObject, public EStreamBuffer {
    AXO_DECLARE_CLASS2(EStreamFileBuffer, AxoFileObject, EStreamBuffer)

public:
    // Both bases bring the heap's allocation; one is enough.
    using AxoFileObject::operator new;
    using AxoFileObject::operator delete;

    EStreamFileBuffer();
    ~EStreamFileBuffer() override = default;

    AxoFileObject* Duplicate() override;
    uint32_t Read(void* buffer, uint32_t bytes) override;
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    uint32_t GetLength() override;
    // Skips bytes from the front; answers 0.
    uint32_t Seek(int32_t offset, uint32_t origin) override;
    // Always 0.
    uint32_t GetPosition() override;
};
