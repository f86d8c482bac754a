// The abstract file: every byte the engine reads or writes goes through it.
//
// Disk files, memory buffers, members of archives and containers, stream
// buffers and downloads all present these operations. Callers take an
// AxoFileObject and never ask what lies behind it.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "platform/CriticalSection.h"
#include "platform/Types.h"

// Open-mode bits. Only the low eight bits reach the system when a disk file
// is opened; the rest of the value is kept as given.
enum : uint32_t {
    kAxoFileCreate = 0x01,      // create; an existing file is replaced
    kAxoFileRead = 0x02,        //
    kAxoFileWrite = 0x04,       //
    kAxoFileShareRead = 0x10,   // others may read
    kAxoFileShareWrite = 0x20,  // others may write
};

// Seek origins.
enum : uint32_t {
    kAxoSeekBegin = 0,
    kAxoSeekCurrent = 1,
    kAxoSeekEnd = 2,
};

class AxoFileObject : public AxoObject {
    AXO_DECLARE_CLASS(AxoFileObject, AxoObject)

public:
    AxoFileObject() = default;
    ~AxoFileObject() override = default;
    AxoFileObject(const AxoFileObject&) = delete;
    AxoFileObject& operator=(const AxoFileObject&) = delete;

    // The order of these virtual operations is part of the interface.

    // A new file object on the same content, owned by the caller; null on
    // failure.
    virtual AxoFileObject* Duplicate() = 0;
    // A short count is the only sign of trouble; these never fail otherwise.
    virtual uint32_t Read(void* buffer, uint32_t bytes) = 0;
    virtual uint32_t Write(const void* buffer, uint32_t bytes) = 0;
    virtual uint32_t GetLength() = 0;
    virtual uint32_t Seek(int32_t offset, uint32_t origin) = 0;
    virtual uint32_t GetPosition() = 0;
    // Ends the file at the position. Not supported here: 1.
    virtual AxoError SetEndOfFile();
    // The 64-bit forms default to the 32-bit ones.
    virtual uint64_t GetLargeLength();
    virtual uint64_t SeekLarge(int64_t offset, uint32_t origin);
    virtual uint64_t GetLargePosition();
    // Opens a file named relative to this one; here the parent is asked, and
    // without a parent the answer is null.
    virtual AxoFileObject* OpenFile(const WChar* name, uint32_t mode);

    // Holds the file's lock across several operations (a seek and a read).
    void Lock() { lock_.Enter(); }
    void Unlock() { lock_.Leave(); }

    // The open mode, 0 when nothing is open.
    uint32_t GetOpenMode() const { return mode_; }
    // The file that holds this one (not owned), or null.
    AxoFileObject* GetParentFile() const { return parent_; }
    void SetParentFile(AxoFileObject* parent) { parent_ = parent; }

protected:
    plat::CriticalSection lock_;
    uint32_t mode_ = 0;
    AxoFileObject* parent_ = nullptr;
};
