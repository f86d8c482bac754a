/*
 * Lets the stream buffer stand in as a file: reads, writes and lengths pass to EStreamBuffer,
 * named in full because the plain names would call these overrides again.
 */
#include "base/file/EStreamFileBuffer.h"

EStreamFileBuffer::EStreamFileBuffer() {
    mode_ = kAxoFileRead | kAxoFileWrite;
}

AxoFileObject* EStreamFileBuffer::Duplicate() {
    return new EStreamFileBuffer;
}

uint32_t EStreamFileBuffer::Read(void* buffer, uint32_t bytes) {
    return EStreamBuffer::Read(buffer, bytes);
}

uint32_t EStreamFileBuffer::Write(const void* buffer, uint32_t bytes) {
    return EStreamBuffer::Write(buffer, bytes);
}

uint32_t EStreamFileBuffer::GetLength() {
    return EStreamBuffer::GetLength();
}

uint32_t EStreamFileBuffer::Seek(int32_t offset, uint32_t origin) {
    // Origins 0 and 1 both count from the current reading point: the stream
    // has no absolute position.
    int64_t skip = offset;
    // With 100 bytes buffered, -30 from the end skips 70 and keeps the last 30; a skip of 0 or
    // less changes nothing.
    if (origin == kAxoSeekEnd) skip += EStreamBuffer::GetLength();
    if (skip > 0) {
        uint32_t length = EStreamBuffer::GetLength();
        Release(skip < length ? static_cast<uint32_t>(skip) : length);
    }
    return 0;
}

uint32_t EStreamFileBuffer::GetPosition() {
    return 0;
}
