// The script class "File".
//
// A File object holds a stack of open file levels: element 0 is the file
// that was opened (a disk file, a standard handle, a memory file, or what
// the calling context resolves: archive members and URLs); every further
// element is a BXD archive reading from the element below it. Reads and
// writes go to the innermost level, text lines in the object's code page.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/EPtrArray.h"
#include "base/EString.h"
#include "script/runtime/ZvmObject.h"
#include "script/runtime/ZvmScriptFile.h"
#include "script/runtime/ZvmString.h"

class AxoFileObject;
class ZvmContext;

class ZvmFile : public ZvmObject, public ZvmScriptFile {
    AXO_DECLARE_CLASS(ZvmFile, ZvmObject)

public:
    // Code pages: indices of the base library's encoding table; -1 is a
    // second value for UTF-16.
    enum : int32_t {
        kShiftJis = 0,
        kUtf8 = 1,
        kIso2022Jp = 2,
        kEucJp = 3,
        kUtf16 = 4,
        kUtf16Raw = -1,
    };
    static constexpr uint32_t kDefaultMemoryCapacity = 0x4000;
    static constexpr uint32_t kMemoryFileMode = 7;

    ZvmFile();
    ~ZvmFile() override;

    // Opening and the stack of levels. 0 or 1.
    AxoError Open(const WChar* path, uint32_t mode, ZvmContext* context);
    AxoError CreateMemoryFile(uint32_t capacity);
    AxoError Close();
    AxoError OpenArchive();
    AxoError CloseArchive();
    AxoError OpenArchiveFile(const char* path, const char* password, bool direct);
    AxoError CloseArchiveFile();
    // Download state of the opened file (element 0).
    uint64_t GetCurrentDownloaded();
    bool IsFileDownloaded();

    // Position, length and state of the current file.
    uint64_t GetLength();
    uint64_t GetPosition();
    uint64_t Seek(int64_t offset, uint32_t origin);
    bool IsEndOfFile();
    void SetEndOfFile();

    AxoError SetCharacterEncoding(const char* name);
    // The encoding table's name, or null for -1.
    const char* GetCharacterEncoding() const;

    // Text and binary data of script values.
    AxoError ReadText(ZvmObject* target);
    uint32_t WriteText(ZvmObject* value);
    int32_t Read(ZvmObject* target, int32_t length);
    uint32_t Write(ZvmObject* source, int32_t length);

    // File-system members: paths, not the open file. Rename with an empty
    // new path deletes; FindFile appends the names of the matching files.
    static bool IsExisting(const WChar* path, ZvmContext* context);
    static AxoError Rename(const WChar* oldPath, const WChar* newPath, ZvmContext* context);
    static AxoError FindFile(ZvmObject* array, const WChar* pattern, ZvmContext* context);

    // The innermost level, or null.
    AxoFileObject* GetCurrentFile() const { return m_current; }
    uint32_t GetMode() const { return m_mode; }
    int32_t GetCodePage() const { return m_codePage; }
    void SetCodePage(int32_t codePage) { m_codePage = codePage; }
    const ZvmString& GetName() const { return m_name; }
    void ClearName() { m_name.SetText(u""); }
    int32_t GetLevelCount() const { return static_cast<int32_t>(m_stack.GetLength()); }

    // Script-object operations.
    const WChar* GetTypeName() const override;
    ZvmObject* Duplicate() override;
    AxoError Serialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Deserialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) override;
    void* GetInterface(const WChar* name) override;

    // What the value classes read of a file.
    int64_t GetScriptFilePosition() override;
    EWideString ReadScriptTextLine() override;
    bool IsScriptFileEnd() override;

private:
    void Push(AxoFileObject* file);
    bool IsUtf16() const { return m_codePage == kUtf16 || m_codePage == kUtf16Raw; }
    bool Readable() const { return m_current && (m_mode & 2); }
    bool Writable() const { return m_current && (m_mode & 4); }
    // Reads one line's bytes (line break removed) from the current file.
    EString ReadLineBytes();
    // Copies up to `length` bytes (unsigned) between two files.
    static uint32_t CopyBytes(AxoFileObject* from, AxoFileObject* to, uint32_t length);

    AxoFileObject* m_current;
    ZvmString m_name;
    uint32_t m_mode;
    EPtrArray m_stack;
    int32_t m_codePage;
    void* m_pluginBlock;
};
