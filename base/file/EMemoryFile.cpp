#include "base/file/EMemoryFile.h"

#include <cstring>

#include "base/AxoHeap.h"

namespace {

constexpr uint64_t kPage = 4096;

uint64_t RoundUpToPage(uint64_t n) {
    return (n + kPage - 1) & ~(kPage - 1);
}

}  // namespace

EMemoryFile::~EMemoryFile() {
    Release();
}

AxoError EMemoryFile::Create(uint32_t capacity) {
    plat::CriticalSectionGuard guard(lock_);
    Release();
    length_ = 0;
    position_ = 0;
    capacity_ = 0;
    if (capacity > 0) {
        buffer_ = static_cast<uint8_t*>(axoHeapAllocate(nullptr, capacity, 0));
        if (!buffer_) return kAxoErrorGeneral;
        capacity_ = capacity;
    }
    mode_ = kAxoFileCreate | kAxoFileRead | kAxoFileWrite;
    return kAxoSuccess;
}

AxoError EMemoryFile::Attach(void* buffer, uint32_t length) {
    plat::CriticalSectionGuard guard(lock_);
    Release();
    buffer_ = static_cast<uint8_t*>(buffer);
    length_ = length;
    capacity_ = length;
    position_ = 0;
    mode_ = kAxoFileRead;
    return kAxoSuccess;
}

AxoError EMemoryFile::Attach(const void* buffer, uint32_t length) {
    plat::CriticalSectionGuard guard(lock_);
    Attach(const_cast<void*>(buffer), length);
    readOnly_ = true;
    return kAxoSuccess;
}

void EMemoryFile::Release() {
    plat::CriticalSectionGuard guard(lock_);
    if (buffer_ || mode_) {
        if ((mode_ & kAxoFileWrite) && buffer_) axoHeapFree(nullptr, buffer_, 0);
        buffer_ = nullptr;
        mode_ = 0;
    }
    readOnly_ = false;
}

// Grows an owned buffer so that it holds at least `needed` bytes.
bool EMemoryFile::Reserve(uint64_t needed, uint64_t capacity) {
    if (needed <= capacity_) return true;
    if (needed > UINT32_MAX) return false;
    if (capacity > UINT32_MAX) capacity = UINT32_MAX;
    if (capacity < needed) capacity = needed;
    void* grown = buffer_ ? axoHeapReallocate(nullptr, buffer_, capacity, 0)
                          : axoHeapAllocate(nullptr, capacity, 0);
    if (!grown) return false;
    buffer_ = static_cast<uint8_t*>(grown);
    capacity_ = static_cast<uint32_t>(capacity);
    return true;
}

// Zero-fills the bytes between the old length and a larger new one.
void EMemoryFile::ExtendTo(uint32_t newLength) {
    if (newLength > length_) {
        std::memset(buffer_ + length_, 0, newLength - length_);
        length_ = newLength;
    }
}

uint32_t EMemoryFile::Write(const void* buffer, uint32_t bytes) {
    plat::CriticalSectionGuard guard(lock_);
    if (!mode_ || readOnly_ || bytes == 0) return 0;
    if (!(mode_ & kAxoFileWrite)) {
        // A borrowed buffer is overwritten in place, never grown.
        if (position_ >= length_) return 0;
        uint32_t n = bytes < length_ - position_ ? bytes : length_ - position_;
        std::memcpy(buffer_ + position_, buffer, n);
        position_ += n;
        return n;
    }

    uint64_t end = uint64_t{position_} + bytes;
    if (end > UINT32_MAX) end = UINT32_MAX;
    uint64_t newLength = end > length_ ? end : length_;
    // Room for as much again as this write, and at least twice what was
    // there, in whole pages: appending in small pieces then copies the
    // content a bounded number of times in all, not once per write.
    uint64_t roomy = newLength + bytes;
    if (roomy < 2 * uint64_t{capacity_}) roomy = 2 * uint64_t{capacity_};
    if (!Reserve(newLength, RoundUpToPage(roomy))) {
        if (!Reserve(newLength, newLength)) {
            end = capacity_ > position_ ? capacity_ : position_;
        }
    }
    if (end <= position_) return 0;
    uint32_t n = static_cast<uint32_t>(end - position_);
    // The gap before the position (after a shortening) reads as zeros.
    ExtendTo(position_);
    std::memcpy(buffer_ + position_, buffer, n);
    position_ += n;
    if (position_ > length_) length_ = position_;
    return n;
}

uint32_t EMemoryFile::Read(void* buffer, uint32_t bytes) {
    plat::CriticalSectionGuard guard(lock_);
    if (!buffer_ || position_ >= length_) return 0;
    uint32_t n = bytes < length_ - position_ ? bytes : length_ - position_;
    std::memcpy(buffer, buffer_ + position_, n);
    position_ += n;
    return n;
}

uint32_t EMemoryFile::GetLength() {
    return length_;
}

uint32_t EMemoryFile::GetPosition() {
    return position_;
}

uint32_t EMemoryFile::Seek(int32_t offset, uint32_t origin) {
    plat::CriticalSectionGuard guard(lock_);
    int64_t target;
    switch (origin) {
        case kAxoSeekBegin:
            target = offset;
            break;
        case kAxoSeekCurrent:
            target = int64_t{position_} + offset;
            break;
        case kAxoSeekEnd:
            target = int64_t{length_} + offset;
            break;
        default:
            return position_;
    }
    if (target < 0) target = 0;
    if (target > UINT32_MAX) target = UINT32_MAX;
    uint32_t position = static_cast<uint32_t>(target);
    if (position > length_ && (mode_ & kAxoFileWrite)) {
        // The storage covers the extended length at once, so that nothing
        // past the allocation is ever read.
        if (!Reserve(position, RoundUpToPage(position))) return position_;
        ExtendTo(position);
    }
    position_ = position;
    return position_;
}

AxoError EMemoryFile::SetEndOfFile() {
    // A borrowed buffer cannot be extended past its own length.
    length_ = position_ < capacity_ ? position_ : capacity_;
    return kAxoSuccess;
}

AxoFileObject* EMemoryFile::Duplicate() {
    plat::CriticalSectionGuard guard(lock_);
    auto* copy = new EMemoryFile;
    if (!copy) return nullptr;
    if (copy->Create(length_) != kAxoSuccess ||
        (length_ && copy->Write(buffer_, length_) != length_)) {
        delete copy;
        return nullptr;
    }
    copy->Seek(0, kAxoSeekBegin);
    return copy;
}
