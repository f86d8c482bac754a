// The engine's archive: a tree of directories and files packed into one
// record container.
//
// Every directory body starts with a "DirEntry" record listing its entries,
// followed by one "filedata" record per file and sub-directory. A file entry
// is stored raw, compressed with the sliding-window code, block-scrambled
// under a pass string, or compressed and then scrambled; coded entries end
// with four check bytes (the XOR of the plain bytes in four lanes).
//
// Once a file entry is open, the archive object reads and writes that entry's
// bytes as if it were the whole file, so any reader of file objects can read
// an entry. An archive is outside input: every count, length and size read
// from it is checked against what the file can hold before it is used, and a
// path inside an archive only ever names entries inside it.
#pragma once

#include <cstdint>

#include "base/EPtrArray.h"
#include "base/EString.h"
#include "base/file/AxoFileObject.h"
#include "media/container/WOXFile.h"

class EMemoryFile;
class OZAVEDecodeContext;
class OZAVEEncodeContext;

class OZAVEArchive : public WOXFile {
    AXO_DECLARE_CLASS(OZAVEArchive, WOXFile)

public:
    // Attribute bit of a sub-directory; the other bits are kept as given.
    static constexpr uint32_t kAttributeDirectory = 0x10;

    // Encode types: the stored form of an entry's bytes.
    static constexpr uint32_t kEncodeRaw = 0x00000000;
    static constexpr uint32_t kEncodeCompressed = 0x80000010;
    static constexpr uint32_t kEncodeScrambled = 0x40000000;
    static constexpr uint32_t kEncodeCompressedScrambled = 0xC0000010;

    // The largest entry decoded whole into memory: memory files are sought
    // with signed 32-bit offsets.
    static constexpr uint64_t kMaxWholeEntrySize = 0x7FFFFFFF;

    // One entry of a directory, as stored in its "DirEntry" record.
    class EFileEntry : public AxoObject {
        AXO_DECLARE_CLASS(EFileEntry, AxoObject)

    public:
        EFileEntry() = default;
        ~EFileEntry() override;
        EFileEntry(const EFileEntry&) = delete;
        EFileEntry& operator=(const EFileEntry&) = delete;

        // A copy with its own name and extra bytes; null without memory.
        EFileEntry* Clone() const;
        // Stores a copy of the name (null: none); false without memory.
        bool SetName(const char* name);
        // Replaces the extra information by a copy; false without memory.
        bool SetExtraInfo(const void* data, uint32_t length);
        const char* GetName() const { return name ? name : ""; }
        bool IsDirectory() const { return (attributes & kAttributeDirectory) != 0; }

        uint64_t size = 0;  // plain length; 0 for a sub-directory
        uint32_t attributes = 0;
        uint32_t encodeType = 0;
        uint64_t offset = 0;  // of the "filedata" record, in the directory's body
        uint64_t time = 0;
        uint32_t extraLength = 0;
        uint8_t* extra = nullptr;
        uint32_t nameLength = 0;  // terminator included; 0 without a name
        char* name = nullptr;
    };

    // An entry's name as a sorted key, owning its entry.
    class EFileName : public EString {
    public:
        static constexpr const char kClassName[] = "OZAVEArchive::EFileName";
        static const char* StaticClassName() { return kClassName; }
        const char* GetClassName() const override { return kClassName; }
        bool IsKindOf(const char* name) const override {
            return CompareClassName(name, kClassName) == 0 || EString::IsKindOf(name);
        }
        void* DynamicCast(const char* name) override {
            if (CompareClassName(name, kClassName) == 0) return this;
            return EString::DynamicCast(name);
        }

        // Takes ownership of the entry.
        EFileName(const char* name, EFileEntry* entry) : EString(name), entry_(entry) {}
        ~EFileName() override { delete entry_; }
        EFileName(const EFileName&) = delete;
        EFileName& operator=(const EFileName&) = delete;

        EFileEntry* GetEntry() const { return entry_; }
        // Deletes the entry held so far and keeps the new one.
        void SetEntry(EFileEntry* entry);

    private:
        EFileEntry* entry_;
    };

    // The entries of one directory sorted by name (case folded), and its
    // place in the open archive. Also the list a caller builds to create an
    // archive or a sub-directory.
    class EDirectory : public EObjArray<EFileName> {
    public:
        EDirectory() = default;

        // A new entry inserted at its sorted place; an equal name is kept
        // beside it. 0, or 1 without memory.
        AxoError AddEntry(const char* name, uint32_t attributes, uint32_t encodeType,
                          const uint64_t* time = nullptr);
        // Copies of the list's entries; an entry of an equal name is replaced.
        // 0, or 1 without memory.
        AxoError MergeEntries(const EDirectory& list);
        // The entry of that name (case folded), or null.
        EFileEntry* FindEntry(const char* name) const;
        // Index of an equal name, or where the name would be inserted.
        uint32_t FindInsertPosition(const char* name) const;
        // Inserts a key at its sorted place (appended when it sorts last);
        // false without memory (the key is then deleted).
        bool InsertSorted(EFileName* key);

        EString name;
        EDirectory* parent = nullptr;
        uint32_t rewrite = 0;  // created since opening: rewritten when left
    };

    OZAVEArchive() = default;
    ~OZAVEArchive() override;

    AxoFileObject* Duplicate() override;
    uint32_t Read(void* buffer, uint32_t bytes) override;
    uint32_t Write(const void* buffer, uint32_t bytes) override;
    uint32_t GetLength() override;
    uint32_t Seek(int32_t offset, uint32_t origin) override;
    uint32_t GetPosition() override;
    uint64_t GetLargeLength() override;
    uint64_t SeekLarge(int64_t offset, uint32_t origin) override;
    uint64_t GetLargePosition() override;
    // A file of the current directory by name: raw entries as a view of the
    // stored bytes, coded entries decoded into memory (default pass string).
    // The caller owns the result; null when the entry is missing or damaged.
    AxoFileObject* OpenFile(const WChar* name, uint32_t mode) override;
    // Called while an entry is decoded whole; a nonzero answer aborts the
    // decoding and becomes DescendFile's result.
    virtual AxoError OnProgress(uint32_t done, uint32_t total);

    // Writes a new archive with the root entries of `list` when the file's
    // mode has the create bit and a list is given; reads one otherwise.
    AxoError Open(AxoFileObject* file, const EDirectory* list);
    // Finishes the open entry, rewrites the directories created since
    // opening, and closes the container.
    void Close();

    // Enters the sub-directory of that name; when writing, `list` gives its
    // entries. 0 or 1.
    AxoError DescendDirectory(const char* name, const EDirectory* list = nullptr);
    // Leaves the current directory for its parent. 0 or 1.
    AxoError AscendDirectory();
    // Opens the file entry of that name in the current directory. Reading
    // whole (piecewise 0) decodes a coded entry into memory and checks it;
    // piecewise reading decodes as it is read and checks at AscendFile.
    // 0, 1, or the nonzero answer of OnProgress.
    AxoError DescendFile(const char* name, const char* passString = nullptr,
                         uint32_t piecewise = 0);
    // Finishes the open entry: 1 when a coded entry read piecewise was not
    // read to its end or does not match its check value, or when the end of
    // a written entry could not be written.
    AxoError AscendFile();
    // Makes the directory of a backslash-separated path from the root the
    // current one, ascending and descending as little as possible. 0 or 1.
    AxoError ChangeDirectory(const char* path);
    // Opens a file by its path from the root ('\\' or '/' before the name).
    AxoError OpenFileByPath(const char* path, const char* passString = nullptr,
                            uint32_t piecewise = 0);
    // The "DirEntry" record of the current level. 0 or 1.
    AxoError ReadDirectory();
    AxoError WriteDirectory();

    EDirectory* GetCurrentDirectory() const { return current_; }
    EFileEntry* GetOpenEntry() const { return entry_; }
    bool IsWriting() const { return (mode_ & kAxoFileCreate) != 0; }

private:
    class EntryReader;

    static bool StartDecoders(WOXFile* source, const EFileEntry* entry, const char* passString,
                              OZAVEDecodeContext** window, OZAVEDecodeContext** scramble);
    AxoError DecodeWhole(WOXFile* source, const EFileEntry* entry, const char* passString,
                         bool report, EMemoryFile** out);
    void DeleteCoders();
    EDirectory* GetRootDirectory() const;

    EDirectory* current_ = nullptr;
    EFileEntry* entry_ = nullptr;
    OZAVEDecodeContext* windowDecoder_ = nullptr;
    OZAVEDecodeContext* scrambleDecoder_ = nullptr;
    EMemoryFile* decoded_ = nullptr;
    OZAVEEncodeContext* windowEncoder_ = nullptr;
    OZAVEEncodeContext* scrambleEncoder_ = nullptr;
    uint64_t processed_ = 0;
    uint8_t check_[4] = {};
    uint32_t lane_ = 0;
};
