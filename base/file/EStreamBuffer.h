// A growable first-in, first-out byte stream.
//
// Bytes are appended at the back and consumed from the front. They live in a
// chain of heap blocks so that appending never moves what is stored; blocks
// are merged only when a reader asks for a contiguous view that spans them.
// No locking: one thread uses a buffer at a time.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"

class AxoFileObject;

class EStreamBuffer : public AxoObject {
    AXO_DECLARE_CLASS(EStreamBuffer, AxoObject)

public:
    EStreamBuffer() = default;
    ~EStreamBuffer() override;
    EStreamBuffer(const EStreamBuffer&) = delete;
    EStreamBuffer& operator=(const EStreamBuffer&) = delete;

    // Frees every block; the buffer is empty afterwards.
    void Delete();

    // Bytes buffered.
    uint32_t GetLength() const { return length_; }

    // A contiguous view of the next n bytes, not consumed; n = 0 or more than
    // is buffered asks for everything. `count` receives the view's size. An
    // empty buffer gives null and 0.
    uint8_t* GetBuffer(uint32_t n, uint32_t* count = nullptr);
    // Consumes n bytes after GetBuffer.
    void Release(uint32_t n);
    // Copies up to n bytes out and consumes them; answers the count.
    uint32_t Read(void* buffer, uint32_t n);

    // n writable bytes at the back, to be committed with Flush.
    uint8_t* PutBuffer(uint32_t n);
    // Commits n bytes written after PutBuffer; answers the new length.
    uint32_t Flush(uint32_t n);
    // Appends n bytes; answers n (0 when memory runs out).
    uint32_t Write(const void* buffer, uint32_t n);

    // Contiguous n bytes starting `offset` bytes after the read position, not
    // consumed; null when the data ends too soon.
    uint8_t* GetBufferAt(uint32_t offset, uint32_t n);

    // Appends the rest of the file. Answers 0.
    AxoError ReadFromFile(AxoFileObject* file);
    // Drains the buffer into the file; 1 when the file takes fewer bytes than
    // offered (the rest stays buffered), else 0.
    AxoError WriteToFile(AxoFileObject* file);

    // For inspection: the number of blocks in the chain and the capacity of
    // the block at `index` (0 when there is none).
    uint32_t GetBlockCount() const;
    uint32_t GetBlockCapacity(uint32_t index) const;

private:
    struct Block {
        Block* next = nullptr;
        uint8_t* data = nullptr;
        uint32_t readOffset = 0;
        uint32_t count = 0;
        uint32_t capacity = 0;

        ~Block();
        // Room for n more bytes after the unread ones, which move to the
        // start of the storage; null when memory runs out.
        uint8_t* Reserve(uint32_t n);
        void Consume(uint32_t n);
        void Commit(uint32_t n);
    };

    static Block* NewBlock(uint32_t capacity);
    void FreeFirstBlock();

    Block* first_ = nullptr;
    Block* last_ = nullptr;
    uint32_t length_ = 0;
};
