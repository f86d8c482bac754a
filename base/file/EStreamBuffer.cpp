/*
 * Queues bytes in a linked chain of heap blocks. PutBuffer then Flush, or Write, add to last_;
 * GetBuffer then Release, or Read, take from first_. length_ is kept equal to the sum of the
 * blocks' counts, so code that moves bytes between blocks must leave it unchanged overall.
 * Pointers handed out point into block storage and hold only until a later call moves or frees it.
 * Flush must directly follow its PutBuffer, because it commits to whatever last_ is then.
 */
#include "base/file/EStreamBuffer.h"

#include <cstring>
#include <new>

#include "base/AxoHeap.h"
#include "base/file/AxoFileObject.h"

namespace {

constexpr uint32_t kBlockUnit = 4096;
constexpr uint32_t kFilePiece = 8192;
// Each new block at the back is at least twice the one before, up to this
// size, so that a long stream is held in few blocks.
constexpr uint32_t kLargestGrownBlock = 1u << 20;

// n rounded up to whole 4 KB units, at least one; 0 when that overflows.
uint32_t RoundUpToBlock(uint64_t n) {
    if (n == 0) n = 1;
    // Worked in 64 bits so that a result past UINT32_MAX can be seen: 4097 gives 8192, while
    // 4294963201 gives 4294967296 and so 0.
    uint64_t rounded = (n + kBlockUnit - 1) & ~uint64_t{kBlockUnit - 1};
    return rounded > UINT32_MAX ? 0 : static_cast<uint32_t>(rounded);
}

}  // namespace

EStreamBuffer::Block::~Block() {
    if (data) axoHeapFree(nullptr, data, 0);
}

uint8_t* EStreamBuffer::Block::Reserve(uint32_t n) {
    // Space already consumed at the front counts as free, since the unread bytes slide down: with
    // capacity 4096, readOffset 3000 and count 1000, n = 2000 fits without a new allocation.
    uint64_t needed = uint64_t{count} + n;
    if (needed > capacity) {
        uint32_t newCapacity = RoundUpToBlock(needed);
        if (newCapacity == 0) return nullptr;
        auto* storage = static_cast<uint8_t*>(axoHeapAllocate(nullptr, newCapacity, 0));
        if (!storage) return nullptr;
        if (count) std::memcpy(storage, data + readOffset, count);
        if (data) axoHeapFree(nullptr, data, 0);
        data = storage;
        capacity = newCapacity;
    } else if (readOffset != 0 && count != 0) {
        std::memmove(data, data + readOffset, count);
    }
    readOffset = 0;
    return data + count;
}

void EStreamBuffer::Block::Consume(uint32_t n) {
    uint32_t k = n < count ? n : count;
    readOffset += k;
    count -= k;
}

void EStreamBuffer::Block::Commit(uint32_t n) {
    uint32_t room = capacity - readOffset - count;
    count += n < room ? n : room;
}

EStreamBuffer::Block* EStreamBuffer::NewBlock(uint32_t capacity) {
    auto* block = new (std::nothrow) Block;
    if (!block) return nullptr;
    block->data = static_cast<uint8_t*>(axoHeapAllocate(nullptr, capacity, 0));
    if (!block->data) {
        delete block;
        return nullptr;
    }
    block->capacity = capacity;
    return block;
}

EStreamBuffer::~EStreamBuffer() {
    Delete();
}

void EStreamBuffer::Delete() {
    while (first_) FreeFirstBlock();
    length_ = 0;
}

void EStreamBuffer::FreeFirstBlock() {
    Block* block = first_;
    // length_ is not touched, so a block freed here must be empty already, or length_ reset
    // afterwards as Delete does.
    first_ = block->next;
    if (!first_) last_ = nullptr;
    delete block;
}

uint8_t* EStreamBuffer::GetBuffer(uint32_t n, uint32_t* count) {
    if (count) *count = 0;
    if (length_ == 0) return nullptr;
    uint32_t wanted = (n == 0 || n > length_) ? length_ : n;
    // Blocks emptied by Release are passed here, so that an emptied front
    // block does not force a merge.
    while (first_->count == 0 && first_ != last_) FreeFirstBlock();
    if (first_->count >= wanted) {
        if (count) *count = wanted;
        return first_->data + first_->readOffset;
    }

    Block* merged = NewBlock(RoundUpToBlock(wanted));
    if (!merged) return nullptr;
    // Read takes the bytes off the chain and lowers length_, so they are added back once the
    // merged block holds them. Blocks of 100 and 200 with 250 wanted become 250 and 50.
    uint32_t moved = Read(merged->data, wanted);
    length_ += moved;
    merged->Commit(moved);
    merged->next = first_;
    first_ = merged;
    // Read may have emptied the chain, leaving last_ null.
    if (!last_) last_ = merged;
    if (count) *count = moved;
    return merged->data;
}

void EStreamBuffer::Release(uint32_t n) {
    // Consuming more than the first block holds walks on into the following
    // blocks, so that the length always equals what the chain holds.
    if (n > length_) n = length_;
    length_ -= n;
    Block* block = first_;
    while (n > 0 && block) {
        uint32_t k = n < block->count ? n : block->count;
        block->Consume(k);
        n -= k;
        // Bytes still to consume mean this block is used up. One emptied exactly as n reaches 0
        // stays in the chain, its storage open to reuse by PutBuffer if it is the last.
        if (n > 0 && block == first_ && block != last_) {
            FreeFirstBlock();
            block = first_;
        } else {
            block = block->next;
        }
    }
}

uint32_t EStreamBuffer::Read(void* buffer, uint32_t n) {
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < n && first_) {
        Block* block = first_;
        uint32_t k = n - done < block->count ? n - done : block->count;
        if (k) std::memcpy(out + done, block->data + block->readOffset, k);
        block->Consume(k);
        done += k;
        length_ -= k;
        // Also steps over blocks Release left empty, on which the loop would otherwise never
        // advance.
        if (block->count == 0) FreeFirstBlock();
    }
    return done;
}

uint8_t* EStreamBuffer::PutBuffer(uint32_t n) {
    if (uint64_t{length_} + n > UINT32_MAX) return nullptr;
    if (last_ && last_->capacity - last_->count >= n) return last_->Reserve(n);
    uint32_t capacity = RoundUpToBlock(n);
    if (capacity == 0) return nullptr;
    if (last_) {
        // After a block of 8192, a request for 100 gets 16384 and one for 20000 gets 20480; beyond
        // 1 MB only the request itself makes a block larger.
        uint32_t grown = last_->capacity < kLargestGrownBlock / 2 ? last_->capacity * 2
                                                                   : kLargestGrownBlock;
        if (grown > capacity) capacity = grown;
    }
    Block* block = NewBlock(capacity);
    if (!block) return nullptr;
    if (last_) {
        last_->next = block;
    } else {
        first_ = block;
    }
    last_ = block;
    return block->data;
}

uint32_t EStreamBuffer::Flush(uint32_t n) {
    if (!last_) return length_;
    uint32_t before = last_->count;
    last_->Commit(n);
    // Commit stops at the block's capacity, so length_ grows by what was taken, not by n.
    length_ += last_->count - before;
    return length_;
}

uint32_t EStreamBuffer::Write(const void* buffer, uint32_t n) {
    if (n == 0) return 0;
    uint8_t* p = PutBuffer(n);
    if (!p) return 0;
    std::memcpy(p, buffer, n);
    Flush(n);
    return n;
}

uint8_t* EStreamBuffer::GetBufferAt(uint32_t offset, uint32_t n) {
    Block* block = first_;
    while (block && offset >= block->count) {
        offset -= block->count;
        block = block->next;
    }
    if (!block) return nullptr;
    uint64_t end = uint64_t{offset} + n;
    if (end <= block->count) return block->data + block->readOffset + offset;

    if (end > UINT32_MAX) return nullptr;
    // Reserve also moves the unread bytes to the start of the storage, which is why the final
    // return adds no readOffset. With offset 90, n = 30 and blocks of 100 and 50, 20 bytes move
    // over, leaving 120 and 30.
    uint8_t* tail = block->Reserve(static_cast<uint32_t>(end - block->count));
    if (!tail) return nullptr;
    uint32_t missing = static_cast<uint32_t>(end - block->count);
    while (missing > 0 && block->next) {
        Block* next = block->next;
        uint32_t k = missing < next->count ? missing : next->count;
        if (k) std::memcpy(block->data + block->count, next->data + next->readOffset, k);
        block->Commit(k);
        next->Consume(k);
        missing -= k;
        if (next->count == 0) {
            block->next = next->next;
            if (last_ == next) last_ = block;
            delete next;
        }
    }
    return end <= block->count ? block->data + offset : nullptr;
}

AxoError EStreamBuffer::ReadFromFile(AxoFileObject* file) {
    for (;;) {
        uint8_t* p = PutBuffer(kFilePiece);
        if (!p) return kAxoErrorGeneral;
        uint32_t got = file->Read(p, kFilePiece);
        Flush(got);
        // A short read is taken as the end: 20000 bytes arrive as 8192, 8192 and 3616, while 16384
        // need a third read that gives 0.
        if (got < kFilePiece) return kAxoSuccess;
    }
}

AxoError EStreamBuffer::WriteToFile(AxoFileObject* file) {
    while (length_ > 0) {
        // Views never span blocks here, so draining copies nothing.
        while (first_->count == 0 && first_ != last_) FreeFirstBlock();
        // length_ above 0 means first_ holds bytes by now, so n is not 0, which GetBuffer would
        // take as a request for everything.
        uint32_t n = first_->count < kFilePiece ? first_->count : kFilePiece;
        uint32_t count = 0;
        uint8_t* view = GetBuffer(n, &count);
        uint32_t written = file->Write(view, count);
        Release(written < count ? written : count);
        if (written < count) return kAxoErrorGeneral;
    }
    return kAxoSuccess;
}

uint32_t EStreamBuffer::GetBlockCount() const {
    uint32_t n = 0;
    for (Block* b = first_; b; b = b->next) ++n;
    return n;
}

uint32_t EStreamBuffer::GetBlockCapacity(uint32_t index) const {
    Block* b = first_;
    while (b && index > 0) {
        b = b->next;
        --index;
    }
    return b ? b->capacity : 0;
}
