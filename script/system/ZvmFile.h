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
#include "script/runtime/ZvmBinding.h"
#include "script/runtime/ZvmObject.h"
#include "script/runtime/ZvmPluginApi.h"
#include "script/runtime/ZvmScriptFile.h"
#include "script/runtime/ZvmString.h"

class AxoFileObject;
class WOXFile;
class ZvmContext;
class ZvmFile;
class ZvmSprite;
class ZvmStrTagArray;

// The C table a plug-in gets from a File object by "ZVM_FILE_INTERFACE";
// the owning File stands one pointer-sized word before it. The order of
// the entries is fixed.
struct ZVM_FILE_INTERFACE {
    ZVM_RESULT (*Open)(ZVM_FILE_INTERFACE* self, const char16_t* path, uint32_t mode,
                       ZVM_CONTEXT context);
    ZVM_RESULT (*Close)(ZVM_FILE_INTERFACE* self);
    ZVM_RESULT (*SetCharacterEncoding)(ZVM_FILE_INTERFACE* self, const char* name);
    const char* (*GetCharacterEncoding)(ZVM_FILE_INTERFACE* self);
    uint64_t (*GetLength)(ZVM_FILE_INTERFACE* self);
    uint64_t (*GetPosition)(ZVM_FILE_INTERFACE* self);
    uint64_t (*Seek)(ZVM_FILE_INTERFACE* self, int32_t offset, uint32_t origin);
    int32_t (*IsEndOfFile)(ZVM_FILE_INTERFACE* self);
    void (*SetEndOfFile)(ZVM_FILE_INTERFACE* self);
    ZVM_RESULT (*ReadText)(ZVM_FILE_INTERFACE* self, ZVM_OBJECT* target);
    uint32_t (*WriteText)(ZVM_FILE_INTERFACE* self, ZVM_OBJECT* value);
    int32_t (*Read)(ZVM_FILE_INTERFACE* self, ZVM_OBJECT* target, int32_t length);
    uint32_t (*Write)(ZVM_FILE_INTERFACE* self, ZVM_OBJECT* source, int32_t length);
    ZVM_RESULT (*LoadContextTitle)(ZVM_FILE_INTERFACE* self, ZVM_OBJECT** out, ZVM_CONTEXT context);
    ZVM_RESULT (*LoadObject)(ZVM_FILE_INTERFACE* self, ZVM_OBJECT** out, ZVM_CONTEXT context);
    ZVM_RESULT (*LoadContext)(ZVM_FILE_INTERFACE* self, ZVM_CONTEXT context);
    ZVM_RESULT (*SaveThumbnailImage)(ZVM_FILE_INTERFACE* self, ZVM_OBJECT* sprite, int32_t width,
                                     int32_t height);
    ZVM_RESULT (*SaveObject)(ZVM_FILE_INTERFACE* self, ZVM_OBJECT* object, ZVM_OBJECT* title,
                             ZVM_CONTEXT context);
    ZVM_RESULT (*SaveContext)(ZVM_FILE_INTERFACE* self, ZVM_OBJECT* title, ZVM_CONTEXT context);
    ZVM_RESULT (*DumpObject)(ZVM_FILE_INTERFACE* self, ZVM_OBJECT* object, ZVM_CONTEXT context);
    ZVM_RESULT (*DumpContext)(ZVM_FILE_INTERFACE* self, ZVM_CONTEXT context);
    ZVM_FILE_OBJECT_INTERFACE* (*CreateFileObjectInterface)(ZVM_FILE_INTERFACE* self);
};

struct ZvmFileInterfaceBlock {
    ZvmFile* owner;
    ZVM_FILE_INTERFACE table;
};

// Registers the class "File" (its member names and its factory entry).
void zvmRegisterFileClass();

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
    static constexpr uint32_t kMemberCount = 31;

    static ZvmStrTagArray* s_registry;
    static const WChar* const kMemberNames[];  // kMemberCount names, null-terminated
    static const ZvmMemberHandler<ZvmFile> kHandlers[];

    // The largest expanded length a save file may announce.
    static void SetExpansionLimit(uint64_t bytes);
    static uint64_t GetExpansionLimit();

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

    // Save files and dumps: 0, 1 or a message text.
    AxoError SaveObject(ZvmObject* object, ZvmObject* title, ZvmContext* context);
    AxoError SaveContext(ZvmObject* title, ZvmContext* context);
    AxoError LoadContextTitle(ZvmObject** out, ZvmContext* context);
    AxoError LoadObject(ZvmObject** out, ZvmContext* context);
    AxoError LoadContext(ZvmContext* context);
    AxoError SaveThumbnailImage(ZvmSprite* sprite, int32_t width, int32_t height);
    AxoError DumpObject(ZvmObject* object, ZvmContext* context);
    AxoError DumpContext(ZvmContext* context);
    // Opens the container of a save file at the file's position, past a
    // leading thumbnail; on failure the position is put back. 0 or 1.
    static AxoError OpenSaveContainer(WOXFile* container, AxoFileObject* file);

    // A new file stream table over the current file (not owned), or null.
    ZVM_FILE_OBJECT_INTERFACE* CreateFileObjectInterface();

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
    AxoError Move(ZvmContext* context, ZvmObject* source) override;
    AxoError UnaryOperate(ZvmContext* context, int32_t code) override;
    AxoError Operate(ZvmContext* context, int32_t code, ZvmObject* operand) override;
    AxoError Compare(ZvmContext* context, int32_t* truth, int32_t code,
                     ZvmObject* operand) override;
    ZvmObject* GetElementAt(int32_t index) override;
    ZvmObject* SetElementAt(int32_t index, ZvmObject* object) override;
    AxoError GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                    const WChar* name) override;
    AxoError CallMemberFunction(ZvmContext* context, int32_t index,
                                ZvmArguments* arguments) override;
    void LinkElements() override;
    AxoError RestoreReferences(ZvmContext* context) override;
    AxoError Serialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Deserialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) override;
    void* GetInterface(const WChar* name) override;

    // What the value classes read of a file.
    int64_t GetScriptFilePosition() override;
    EWideString ReadScriptTextLine() override;
    bool IsScriptFileEnd() override;
    AxoFileObject* GetScriptOpenFile() override { return m_current; }

    // Script members, in table order.
    AxoError OnOpen(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnCreateMemoryFile(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnClose(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnOpenArchive(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnCloseArchive(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnOpenArchiveFile(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnCloseArchiveFile(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetCharacterEncoding(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSetCharacterEncoding(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnIsEndOfFile(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSetEndOfFile(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetCurrentDownloaded(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnIsFileDownloaded(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetLength(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetPosition(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSeek(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnReadText(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnWriteText(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnRead(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnWrite(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnLoadContextTitle(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnLoadObject(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnLoadContext(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSaveThumbnailImage(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSaveObject(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSaveContext(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnDumpObject(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnDumpContext(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnIsExisting(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnRename(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnFindFile(ZvmContext* context, ZvmArguments* arguments);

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
    ZvmFileInterfaceBlock* m_pluginBlock;
};
