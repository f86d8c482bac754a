// Movable memory blocks of the streams, the memory stream over them, and the per-thread
// COM start-up count.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/image/ImageCodecs.h"

namespace plat {

// Keeps bytes in a heap block behind a handle, and reads and writes them through a
// reference-counted stream with its own position and length. The handle stays the same when a
// write reallocates the data behind it. For the stream, the block's size is capacity and may
// exceed the length written. Apart from this, a per-thread counter pairs CoInitialize with
// CoUninitialize.
struct StreamBlock {
    uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t locks = 0;
};

// Zero bytes give a valid handle with null data, which Grow can enlarge later; null means that
// memory ran out.
StreamHandle StreamAlloc(uint32_t flags, size_t bytes) {
    auto* block = new (std::nothrow) StreamBlock;
    if (!block) return nullptr;
    if (bytes) {
        block->data = static_cast<uint8_t*>((flags & kGlobalZeroInit) ? std::calloc(bytes, 1) : std::malloc(bytes));
        if (!block->data) {
            delete block;
            return nullptr;
        }
    }
    block->size = bytes;
    return block;
}

void* StreamLock(StreamHandle block) {
    if (!block) return nullptr;
    ++block->locks;
    return block->data;
}

// True means that locks remain. False covers the last unlock as well as a null or unlocked block.
bool StreamUnlock(StreamHandle block) {
    if (!block || !block->locks) return false;
    return --block->locks != 0;
}

size_t StreamSize(StreamHandle block) { return block ? block->size : 0; }

// Returns null so that a caller can clear its handle in the same statement.
StreamHandle StreamFree(StreamHandle block) {
    if (block) {
        std::free(block->data);
        delete block;
    }
    return nullptr;
}

namespace {

// Grows the block to at least `size` bytes; false when memory runs out.
bool Grow(StreamBlock* block, size_t size) {
    if (size <= block->size) return true;
    // On failure realloc leaves the old data alone, so the block is still usable with its old
    // size.
    void* data = std::realloc(block->data, size);
    if (!data) return false;
    std::memset(static_cast<uint8_t*>(data) + block->size, 0, size - block->size);
    block->data = static_cast<uint8_t*>(data);
    block->size = size;
    return true;
}

class BlockStream final : public MemoryStream {
public:
    BlockStream(StreamBlock* block, bool owns, uint64_t length)
        : block_(block), owns_(owns), length_(length) {}
    ~BlockStream() override {
        if (owns_) StreamFree(block_);
    }
    uint32_t AddRef() override { return ++references_; }
    uint32_t Release() override {
        const uint32_t left = --references_;
        if (!left) delete this;
        return left;
    }
    uint32_t Read(void* buffer, uint32_t bytes) override {
        // Seek may leave the position past the end; testing that first keeps the subtraction below
        // from wrapping.
        if (position_ >= length_) return 0;
        const uint64_t n = std::min<uint64_t>(bytes, length_ - position_);
        std::memcpy(buffer, block_->data + position_, n);
        position_ += n;
        return static_cast<uint32_t>(n);
    }
    uint32_t Write(const void* buffer, uint32_t bytes) override {
        const uint64_t end = position_ + bytes;
        // Capacity at least doubles, so many small writes do not each reallocate. With a size of
        // 100 and a position of 90, writing 20 bytes grows the block to 200 while the length
        // becomes 110. If growing fails, position and length stay unchanged.
        if (end > block_->size && !Grow(block_, std::max<uint64_t>(end, block_->size * 2))) return 0;
        if (bytes) std::memcpy(block_->data + position_, buffer, bytes);
        position_ = end;
        if (end > length_) length_ = end;
        return bytes;
    }
    uint64_t Seek(int64_t offset, uint32_t origin) override {
        // Origin 1 counts from the position, 2 from the end, and other values from the start. A
        // target below zero leaves the position where it was.
        const int64_t base = origin == 1 ? int64_t(position_) : origin == 2 ? int64_t(length_) : 0;
        if (base + offset >= 0) position_ = uint64_t(base + offset);
        return position_;
    }
    uint64_t GetSize() override { return length_; }
    StreamHandle GetBlock() override { return block_; }

private:
    StreamBlock* block_;
    bool owns_;
    uint64_t length_;
    uint64_t position_ = 0;
    uint32_t references_ = 1;
};

thread_local uint32_t comCount = 0;

}  // namespace

int32_t CreateStreamOnHGlobal(StreamHandle block, bool deleteOnRelease, MemoryStream** stream) {
    if (!stream) return kImageInvalidParameter;
    *stream = nullptr;
    const bool made = !block;
    if (made && !(block = StreamAlloc(kGlobalMoveable, 0))) return kImageOutOfMemory;
    // A block made here is freed with the stream whatever deleteOnRelease says, and starts with
    // length 0. A caller's block counts as fully written.
    auto* s = new (std::nothrow) BlockStream(block, deleteOnRelease || made, made ? 0 : block->size);
    if (!s) {
        if (made) StreamFree(block);
        return kImageOutOfMemory;
    }
    *stream = s;
    return kImageOk;
}

// Returns 0 for the first call on a thread and 1 for nested ones.
int32_t CoInitialize(void*) { return comCount++ == 0 ? 0 : 1; }
void CoUninitialize() {
    if (comCount) --comCount;
}
uint32_t GetComInitCount() { return comCount; }

}  // namespace plat
