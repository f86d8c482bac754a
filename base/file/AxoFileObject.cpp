/*
 * Gives derived files their fallbacks: the 64-bit calls go to the 32-bit virtual ones, and opening
 * by name climbs the parent chain until an override answers or no parent is left.
 */
#include "base/file/AxoFileObject.h"

AxoError AxoFileObject::SetEndOfFile() {
    return kAxoErrorGeneral;
}

uint64_t AxoFileObject::GetLargeLength() {
    return GetLength();
}

uint64_t AxoFileObject::SeekLarge(int64_t offset, uint32_t origin) {
    return Seek(static_cast<int32_t>(static_cast<uint32_t>(offset)), origin);
}

uint64_t AxoFileObject::GetLargePosition() {
    return GetPosition();
}

AxoFileObject* AxoFileObject::OpenFile(const WChar* name, uint32_t mode) {
    return parent_ ? parent_->OpenFile(name, mode) : nullptr;
}
