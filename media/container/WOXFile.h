// The engine's record container: a 64-byte file header followed by nested,
// tagged records, each with its own 64-bit length.
//
// WOXFile sits on another file object and is one itself: between
// DescendRecord and AscendRecord its reads, writes, seeks and lengths are those
// of the body of the innermost record, so a reader of a record can treat it
// as a whole file. Every integer on disk is little-endian and is read and
// written field by field.
#pragma once

#include <cstdint>

#include "base/file/AxoFileObject.h"

// The file header as read or written.
struct WOXFileHeader {
    static constexpr uint32_t kSize = 64;
    static constexpr uint32_t kDescriptionSize = 48;
    uint8_t signature[8];
    uint32_t fileId;
    uint32_t reserved;
    char description[kDescriptionSize];

    void Store(uint8_t out[kSize]) const;
    void Load(const uint8_t in[kSize]);
};

// File ids of the engine's own formats.
enum : uint32_t {
    kWOXArchiveFile = 0x02000400,
    kWOXArtworkFile = 0x03000100,
    kWOXSurfaceAttributeFile = 0x03001100,
    kWOXModelObjectFile = 0x03001200,
};

// One open record (or the level-0 body after the file header).
struct WOXRecordLevel {
    static constexpr uint32_t kHeaderSize = 16;
    WOXRecordLevel* parent;
    uint32_t writing;
    uint64_t start;  // absolute position of the body's first byte
    uint8_t tag[8];  // all zero for level 0
    uint64_t length;
};

class WOXFile : public AxoFileObject {
    AXO_DECLARE_CLASS(WOXFile, AxoFileObject)

public:
    // A stored length of all ones: the body runs to the end of the file.
    static constexpr uint64_t kToEndOfFile = 0xFFFFFFFFFFFFFFFFull;

    WOXFile() = default;
    ~WOXFile() override;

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
    // Writing: starts a record with this tag (which must be given) inside the
    // current one. Reading: enters the next record with this tag, or the
    // next one whatever its tag when `tag` is null. 0 success, 1 failure.
    virtual AxoError DescendRecord(const void* tag);
    // Leaves the innermost record; in writing mode its header gets its final
    // length. Always 0.
    virtual AxoError AscendRecord();

    // Fills a header: signature, file id, reserved 0, and the description
    // (or the file id's own when null), at most 41 characters, zero-filled.
    static void InitHeader(WOXFileHeader* header, uint32_t fileId, const char* description);

    // Writes a new container when the file's mode has the create bit and a
    // header is given; reads an existing one otherwise. The file must stay
    // alive until Close. 0 success, 1 failure.
    AxoError Open(AxoFileObject* file, const WOXFileHeader* header);
    // Ascends out of every open record, level 0 included.
    void Close();

    const WOXFileHeader& GetHeader() const { return header_; }
    AxoFileObject* GetUnderlyingFile() const { return file_; }
    // Depth of the innermost open record; 0 at the level-0 body, -1 closed.
    int32_t GetRecordDepth() const;
    // Tag of the innermost open record.
    const uint8_t* GetRecordTag() const { return top_ ? top_->tag : nullptr; }

private:
    bool Push(uint32_t writing, uint64_t start, const uint8_t* tag, uint64_t length);
    void Pop();

    AxoFileObject* file_ = nullptr;
    AxoFileObject* owned_ = nullptr;
    WOXRecordLevel* top_ = nullptr;
    WOXFileHeader header_ = {};
};
