// The File class's script operators, member table and plug-in table.
#include <cstdlib>
#include <cstring>

#include "base/file/AxoFileObject.h"
#include "script/bind/ZvmSprite.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmPluginObject.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/ZvmValueSupport.h"
#include "script/system/ZvmFile.h"

namespace {

// Factory entry for the class: each call makes a new File on the heap, and the caller owns it.
// zvmRegisterFileClass hands it over together with the script name.
ZvmObject* CreateFile() { return new ZvmFile; }

// Registers the class while this source file's dynamic initialisation runs, before any script can
// ask for a File. s_registry is defined further down but starts as a constant null, which is set
// before dynamic initialisation, so its definition does not wipe what the registration stores
// there. Giving it a computed initial value would break that order.
const bool g_registered = [] {
    zvmRegisterFileClass();
    return true;
}();

// Pushes a new full-width Integer (a null push when none can be had).
AxoError PushInteger(ZvmContext* context, int64_t value) {
    auto* result = static_cast<ZvmInteger*>(context->AllocateObject(kZvmTypeInteger));
    if (result) {
        result->SetMask(kZvmMaskAll);
        result->SetValue(value);
    }
    return context->PushObject(result);
}

// Turns a status into the script's return value. The handler then returns what the push gives, so
// a failed Open or Seek does not end the script; a handler that returns an AxoError directly
// reports a script error instead.
AxoError PushStatus(ZvmContext* context, AxoError status) {
    return PushInteger(context, static_cast<int64_t>(status));
}

AxoError PushTruth(ZvmContext* context, bool truth) {
    return PushInteger(context, truth ? kZvmTrue : kZvmFalse);
}

// These messages are returned by the handlers, not pushed, when a required object argument is
// missing: the first by ReadText and Read, the second by WriteText and Write, the third by
// SaveObject and DumpObject.
AxoError kNoReadTarget() { return AXO_ERROR_TEXT(u8"読込先オブジェクトが指定されていません。"); }
AxoError kNoWriteSource() { return AXO_ERROR_TEXT(u8"書き出しオブジェクトが指定されていません。"); }
AxoError kNoObject() { return AXO_ERROR_TEXT(u8"引数にオブジェクトが指定されていません。"); }

// Compares a wide name with a narrow one, folding only the letters a to z. The loop stops at the
// first end of either string, so a prefix is not a match: "ZVM_FILE" stops with "_INTERFACE" left
// over and gives false. A null first name matches nothing; the second must not be null.
bool EqualsIgnoringAsciiCase(const WChar* a, const char* b) {
    if (!a) return false;
    for (; *a && *b; ++a, ++b) {
        WChar x = *a;
        char y = *b;
        if (x >= u'a' && x <= u'z') x = static_cast<WChar>(x - u'a' + u'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended:
        // 0xE9 is compared as 0x00E9, not as 0xFFE9.
        if (x != static_cast<WChar>(static_cast<unsigned char>(y))) return false;
    }
    return *a == 0 && *b == 0;
}

// Plug-in entries: the File stands one word before the table.
ZvmFile* Owner(ZVM_FILE_INTERFACE* self) {
    // Steps back from the table to the start of its block and reads the owner there; with 8-byte
    // pointers that is 8 bytes. It works only for a table inside a ZvmFileInterfaceBlock, so a
    // plug-in has to pass the very pointer that GetInterface gave it, not a copy of the table.
    return reinterpret_cast<ZvmFileInterfaceBlock*>(reinterpret_cast<char*>(self) -
                                                    offsetof(ZvmFileInterfaceBlock, table))
        ->owner;
}
// Obj and Ctx let a null handle through as a null pointer, so the File method called has to decide
// what a missing object or context means.
ZvmObject* Obj(ZVM_OBJECT* handle) { return handle ? zvmHandleObject(handle) : nullptr; }
ZvmContext* Ctx(ZVM_CONTEXT handle) { return handle ? zvmHandleContext(handle) : nullptr; }
ZVM_RESULT R(AxoError e) { return static_cast<ZVM_RESULT>(e); }

ZVM_RESULT EOpen(ZVM_FILE_INTERFACE* s, const char16_t* path, uint32_t mode, ZVM_CONTEXT c) {
    return R(Owner(s)->Open(path, mode, Ctx(c)));
}
ZVM_RESULT EClose(ZVM_FILE_INTERFACE* s) { return R(Owner(s)->Close()); }
ZVM_RESULT ESetEncoding(ZVM_FILE_INTERFACE* s, const char* name) {
    return R(Owner(s)->SetCharacterEncoding(name));
}
const char* EGetEncoding(ZVM_FILE_INTERFACE* s) { return Owner(s)->GetCharacterEncoding(); }
uint64_t EGetLength(ZVM_FILE_INTERFACE* s) { return Owner(s)->GetLength(); }
uint64_t EGetPosition(ZVM_FILE_INTERFACE* s) { return Owner(s)->GetPosition(); }
// The offset is 32 bits wide here and is sign-extended for ZvmFile::Seek, so -10 stays -10. One
// call moves at most about 2 GB from the origin; the script member takes a 64-bit offset.
uint64_t ESeek(ZVM_FILE_INTERFACE* s, int32_t offset, uint32_t origin) {
    return Owner(s)->Seek(offset, origin);
}
int32_t EIsEnd(ZVM_FILE_INTERFACE* s) { return Owner(s)->IsEndOfFile() ? 1 : 0; }
void ESetEnd(ZVM_FILE_INTERFACE* s) { Owner(s)->SetEndOfFile(); }
ZVM_RESULT EReadText(ZVM_FILE_INTERFACE* s, ZVM_OBJECT* t) { return R(Owner(s)->ReadText(Obj(t))); }
uint32_t EWriteText(ZVM_FILE_INTERFACE* s, ZVM_OBJECT* v) { return Owner(s)->WriteText(Obj(v)); }
int32_t ERead(ZVM_FILE_INTERFACE* s, ZVM_OBJECT* t, int32_t n) { return Owner(s)->Read(Obj(t), n); }
uint32_t EWrite(ZVM_FILE_INTERFACE* s, ZVM_OBJECT* v, int32_t n) {
    return Owner(s)->Write(Obj(v), n);
}
// Common end of the two load entries. The output is cleared first, so the plug-in finds null there
// after a failure or when nothing was loaded. On success the object passes to the plug-in as a
// handle.
ZVM_RESULT ELoaded(AxoError e, ZvmObject* loaded, ZVM_OBJECT** out) {
    if (out) *out = nullptr;
    if (e == kAxoSuccess && loaded) {
        if (out) {
            *out = zvmObjectHandle(loaded);
        } else {
            // Without an output pointer nobody would hold the loaded object, so it is destroyed
            // here and the call still reports success.
            delete loaded;
        }
    }
    return R(e);
}
ZVM_RESULT ELoadTitle(ZVM_FILE_INTERFACE* s, ZVM_OBJECT** out, ZVM_CONTEXT c) {
    ZvmObject* loaded = nullptr;
    const AxoError e = Owner(s)->LoadContextTitle(&loaded, Ctx(c));
    return ELoaded(e, loaded, out);
}
ZVM_RESULT ELoadObject(ZVM_FILE_INTERFACE* s, ZVM_OBJECT** out, ZVM_CONTEXT c) {
    ZvmObject* loaded = nullptr;
    const AxoError e = Owner(s)->LoadObject(&loaded, Ctx(c));
    return ELoaded(e, loaded, out);
}
ZVM_RESULT ELoadContext(ZVM_FILE_INTERFACE* s, ZVM_CONTEXT c) { return R(Owner(s)->LoadContext(Ctx(c))); }
// An object that is not a Sprite becomes null in the cast and goes on to SaveThumbnailImage as
// null. The script member differs: it first tries to convert its argument and reports an error if
// that gives no sprite.
ZVM_RESULT EThumbnail(ZVM_FILE_INTERFACE* s, ZVM_OBJECT* sprite, int32_t w, int32_t h) {
    return R(Owner(s)->SaveThumbnailImage(CheckedCast<ZvmSprite>(Obj(sprite)), w, h));
}
ZVM_RESULT ESaveObject(ZVM_FILE_INTERFACE* s, ZVM_OBJECT* o, ZVM_OBJECT* t, ZVM_CONTEXT c) {
    return R(Owner(s)->SaveObject(Obj(o), Obj(t), Ctx(c)));
}
ZVM_RESULT ESaveContext(ZVM_FILE_INTERFACE* s, ZVM_OBJECT* t, ZVM_CONTEXT c) {
    return R(Owner(s)->SaveContext(Obj(t), Ctx(c)));
}
ZVM_RESULT EDumpObject(ZVM_FILE_INTERFACE* s, ZVM_OBJECT* o, ZVM_CONTEXT c) {
    return R(Owner(s)->DumpObject(Obj(o), Ctx(c)));
}
ZVM_RESULT EDumpContext(ZVM_FILE_INTERFACE* s, ZVM_CONTEXT c) { return R(Owner(s)->DumpContext(Ctx(c))); }
ZVM_FILE_OBJECT_INTERFACE* EFileObject(ZVM_FILE_INTERFACE* s) {
    return Owner(s)->CreateFileObjectInterface();
}

// Filled by position, so the order must match the fields of ZVM_FILE_INTERFACE. The compiler
// catches a swap only where the signatures differ: EGetLength and EGetPosition could change places
// unnoticed. GetInterface copies this table into the block of each File that is asked for it.
const ZVM_FILE_INTERFACE kFileTable = {
    EOpen,        EClose,      ESetEncoding, EGetEncoding, EGetLength,  EGetPosition,
    ESeek,        EIsEnd,      ESetEnd,      EReadText,    EWriteText,  ERead,
    EWrite,       ELoadTitle,  ELoadObject,  ELoadContext, EThumbnail,  ESaveObject,
    ESaveContext, EDumpObject, EDumpContext, EFileObject,
};

}  // namespace

// Fills s_registry from the member names, which GetMemberFunctionIndex and CallMemberFunction
// later use, and then makes the class known under its script name.
void zvmRegisterFileClass() {
    zvmRegisterClass(&ZvmFile::s_registry, ZvmFile::kMemberNames);
    zvmRegisterBoundClass(u"File", CreateFile);
}

ZvmStrTagArray* ZvmFile::s_registry = nullptr;

// Each name stands at the same position as its handler in kHandlers: "Seek" is entry 15 here and
// OnSeek is entry 15 there. A new member has to go into both lists at the same place, before the
// closing null.
const WChar* const ZvmFile::kMemberNames[] = {
    u"Open",           u"CreateMemoryFile",   u"Close",            u"OpenArchive",
    u"CloseArchive",   u"OpenArchiveFile",    u"CloseArchiveFile", u"GetCharacterEncoding",
    u"SetCharacterEncoding", u"IsEndOfFile",  u"SetEndOfFile",     u"GetCurrentDownloaded",
    u"IsFileDownloaded", u"GetLength",        u"GetPosition",      u"Seek",
    u"ReadText",       u"WriteText",          u"Read",             u"Write",
    u"LoadContextTitle", u"LoadObject",       u"LoadContext",      u"SaveThumbnailImage",
    u"SaveObject",     u"SaveContext",        u"DumpObject",       u"DumpContext",
    u"IsExisting",     u"Rename",             u"FindFile",         nullptr};

const ZvmMemberHandler<ZvmFile> ZvmFile::kHandlers[] = {
    &ZvmFile::OnOpen,           &ZvmFile::OnCreateMemoryFile,   &ZvmFile::OnClose,
    &ZvmFile::OnOpenArchive,    &ZvmFile::OnCloseArchive,       &ZvmFile::OnOpenArchiveFile,
    &ZvmFile::OnCloseArchiveFile, &ZvmFile::OnGetCharacterEncoding,
    &ZvmFile::OnSetCharacterEncoding, &ZvmFile::OnIsEndOfFile,  &ZvmFile::OnSetEndOfFile,
    &ZvmFile::OnGetCurrentDownloaded, &ZvmFile::OnIsFileDownloaded, &ZvmFile::OnGetLength,
    &ZvmFile::OnGetPosition,    &ZvmFile::OnSeek,               &ZvmFile::OnReadText,
    &ZvmFile::OnWriteText,      &ZvmFile::OnRead,               &ZvmFile::OnWrite,
    &ZvmFile::OnLoadContextTitle, &ZvmFile::OnLoadObject,       &ZvmFile::OnLoadContext,
    &ZvmFile::OnSaveThumbnailImage, &ZvmFile::OnSaveObject,     &ZvmFile::OnSaveContext,
    &ZvmFile::OnDumpObject,     &ZvmFile::OnDumpContext,        &ZvmFile::OnIsExisting,
    &ZvmFile::OnRename,         &ZvmFile::OnFindFile,
};
// Checks the number of handlers only. The number of names, and whether the two lists agree in
// order, has to be kept right by hand when kMemberCount changes.
static_assert(sizeof ZvmFile::kHandlers / sizeof ZvmFile::kHandlers[0] == ZvmFile::kMemberCount);

// Script operators.

AxoError ZvmFile::Move(ZvmContext* context, ZvmObject* source) {
    ZvmObject* value = ZvmObject::Dereference(source);
    if (!value) return AXO_ERROR_TEXT(u8"代入元のオブジェクトが存在しません。");
    auto* integer = CheckedCast<ZvmInteger>(value);
    if (!integer) return AXO_ERROR_TEXT(u8"定義されていない File 型への代入操作です。");
    // Assigning an integer to a File sets its position, counted from the start: after "f = 128"
    // the next read begins at byte 128. With no file open the assignment does nothing and still
    // succeeds.
    if (m_current) Seek(integer->GetValue(), kAxoSeekBegin);
    // Reached only on success, after the value has been read. The error returns above leave the
    // source alone, so it still belongs to the caller then; AssignLoaded counts on this when it
    // deletes an object whose Move failed.
    zvmReleaseTemporary(context, source);
    return kAxoSuccess;
}

// Logical not is the one unary operator: "!f" is true once the file is at its end. The answer is a
// new Integer that replaces the result of the expression, so the File itself is unchanged.
AxoError ZvmFile::UnaryOperate(ZvmContext*, int32_t code) {
    if (code != kZvmUnaryLogicalNot) return AXO_ERROR_TEXT(u8"File 型の定義されていない単項演算子です。");
    SetResultReplacement(new ZvmInteger(IsEndOfFile() ? kZvmTrue : kZvmFalse));
    return kAxoSuccess;
}

// Adding a value to a File writes it as text. The count from WriteText is not passed on, so a
// script that needs to know how much was written calls the WriteText member instead.
AxoError ZvmFile::Operate(ZvmContext* context, int32_t code, ZvmObject* operand) {
    if (!operand) return AXO_ERROR_TEXT(u8"File 型への演算オブジェクトが存在しません。");
    if (code != kZvmOpAdd) return AXO_ERROR_TEXT(u8"File 型の定義されていない演算子です。");
    WriteText(ZvmObject::Dereference(operand));
    // The release comes after the write, since the text is taken from the operand, and it is given
    // the operand as passed rather than the object it refers to.
    zvmReleaseTemporary(context, operand);
    return kAxoSuccess;
}

// A File is compared by its position: at byte 100, "f < 200" compares 100 with 200. Only an
// Integer is accepted on the other side.
AxoError ZvmFile::Compare(ZvmContext*, int32_t* truth, int32_t code, ZvmObject* operand) {
    auto* integer = CheckedCast<ZvmInteger>(ZvmObject::Dereference(operand));
    if (!integer) return AXO_ERROR_TEXT(u8"File 型の定義されていない比較です。");
    zvmWriteTruth(truth, static_cast<int64_t>(GetPosition()), integer->GetValue(), code);
    return kAxoSuccess;
}

// A File has no script elements, so reading or setting one gives null, and there is nothing to
// link or to restore afterwards.
ZvmObject* ZvmFile::GetElementAt(int32_t) { return nullptr; }
ZvmObject* ZvmFile::SetElementAt(int32_t, ZvmObject*) { return nullptr; }
void ZvmFile::LinkElements() {}
AxoError ZvmFile::RestoreReferences(ZvmContext*) { return kAxoSuccess; }

// First half of a member call: looks the name up in s_registry and gives the index that
// CallMemberFunction later uses to pick the handler. The text is the error for an unknown name.
AxoError ZvmFile::GetMemberFunctionIndex(ZvmContext*, int32_t* index, const WChar* name) {
    return zvmFindMember(s_registry, index, name,
                         AXO_ERROR_TEXT(u8"定義されていない File メンバ関数です。"));
}

AxoError ZvmFile::CallMemberFunction(ZvmContext* context, int32_t index, ZvmArguments* arguments) {
    return zvmCallMember(this, kHandlers, s_registry, context, index, arguments,
                         AXO_ERROR_TEXT(u8"定義されていない File メンバ関数の呼び出しです。"));
}

// Gives out three kinds of interface: the plug-in table, the view of this File that the value
// classes read through, and whatever the base class knows for other names.
void* ZvmFile::GetInterface(const WChar* name) {
    if (EqualsIgnoringAsciiCase(name, "ZVM_FILE_INTERFACE")) {
        // The block is made on the first request and kept, so later requests return the same table
        // pointer. It comes from calloc and therefore has to be released with free, not delete.
        if (!m_pluginBlock) {
            m_pluginBlock = static_cast<ZvmFileInterfaceBlock*>(std::calloc(1, sizeof(ZvmFileInterfaceBlock)));
            if (!m_pluginBlock) return nullptr;
            m_pluginBlock->owner = this;
            m_pluginBlock->table = kFileTable;
        }
        return &m_pluginBlock->table;
    }
    if (name && EWideString(name) == EWideString(kZvmScriptFileInterface)) {
        // ZvmScriptFile is the second base class, so its part can lie at another address than the
        // File itself. Without the cast the void pointer would lead to the wrong part, and virtual
        // calls made through it would go astray.
        return static_cast<ZvmScriptFile*>(this);
    }
    return ZvmObject::GetInterface(name);
}

// Wraps the innermost level at the time of the call. As the new table does not own that file, it
// must not be used after the level is closed.
ZVM_FILE_OBJECT_INTERFACE* ZvmFile::CreateFileObjectInterface() {
    return m_current ? zvmCreateFileInterface(m_current, false) : nullptr;
}

// Member handlers.

#define FILE_ARGS(minimum, maximum)                                                   \
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, minimum, maximum)) return e

AxoError ZvmFile::OnOpen(ZvmContext* context, ZvmArguments* arguments) {
    // The counts are one higher than what the script writes, because its own arguments start at
    // index 1: a path and an optional mode make 2 and 3. Members without optional arguments pass 0
    // as the maximum.
    FILE_ARGS(2, 3);
    EWideString path;
    int32_t mode = 0;
    if (AxoError e = ZvmContext::GetStringArgument(&path, arguments, 1, nullptr)) return e;
    // Without a mode argument 0x12 is used. It contains bit 2, which Readable() tests, but not bit
    // 4, which Writable() tests.
    if (AxoError e = ZvmContext::GetIntegerArgument(&mode, arguments, 2, 0x12)) return e;
    return PushStatus(context, Open(path.GetText(), static_cast<uint32_t>(mode), context));
}

AxoError ZvmFile::OnCreateMemoryFile(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(1, 2);
    int32_t capacity = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&capacity, arguments, 1, kDefaultMemoryCapacity)) return e;
    return PushStatus(context, CreateMemoryFile(static_cast<uint32_t>(capacity)));
}

AxoError ZvmFile::OnClose(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(1, 0);
    return PushStatus(context, Close());
}

AxoError ZvmFile::OnOpenArchive(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(1, 0);
    return PushStatus(context, OpenArchive());
}

AxoError ZvmFile::OnCloseArchive(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(1, 0);
    return PushStatus(context, CloseArchive());
}

AxoError ZvmFile::OnOpenArchiveFile(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(4, 0);
    EWideString path, password;
    int32_t direct = 0;
    if (AxoError e = ZvmContext::GetStringArgument(&path, arguments, 1, nullptr)) return e;
    if (AxoError e = ZvmContext::GetStringArgument(&password, arguments, 2, nullptr)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&direct, arguments, 3, 0)) return e;
    // OpenArchiveFile takes narrow strings. The converted copies are named locals so that the
    // pointers taken from them stay valid through the call.
    const EString narrowPath(path.GetText()), narrowPassword(password.GetText());
    return PushStatus(context, OpenArchiveFile(narrowPath.GetText(), narrowPassword.GetText(), direct != 0));
}

AxoError ZvmFile::OnCloseArchiveFile(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(1, 0);
    return PushStatus(context, CloseArchiveFile());
}

AxoError ZvmFile::OnGetCharacterEncoding(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(1, 0);
    auto* result = static_cast<ZvmString*>(context->AllocateObject(kZvmTypeString));
    if (result) {
        // The name is null for code page -1, and the script then gets an empty string instead.
        const char* name = GetCharacterEncoding();
        result->SetText(EWideString(name ? name : ""));
    }
    return context->PushObject(result);
}

AxoError ZvmFile::OnSetCharacterEncoding(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(2, 0);
    EWideString name;
    if (AxoError e = ZvmContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
    // The temporary narrow string lives until the end of this whole statement, so its text is
    // still valid while SetCharacterEncoding runs.
    return PushStatus(context, SetCharacterEncoding(EString(name.GetText()).GetText()));
}

AxoError ZvmFile::OnIsEndOfFile(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(1, 0);
    return PushTruth(context, IsEndOfFile());
}

AxoError ZvmFile::OnSetEndOfFile(ZvmContext* context, ZvmArguments* arguments) {
    // Takes one argument, which it does not use.
    FILE_ARGS(2, 0);
    SetEndOfFile();
    // SetEndOfFile returns nothing, so the script sees success here even when no file is open.
    return PushStatus(context, kAxoSuccess);
}

// This counts for the opened file at the bottom of the stack, while OnGetLength asks the innermost
// level. Inside an archive the two numbers describe different files and do not add up to a
// progress figure.
AxoError ZvmFile::OnGetCurrentDownloaded(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(1, 0);
    return PushInteger(context, static_cast<int64_t>(GetCurrentDownloaded()));
}

AxoError ZvmFile::OnIsFileDownloaded(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(1, 0);
    return PushTruth(context, IsFileDownloaded());
}

AxoError ZvmFile::OnGetLength(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(1, 0);
    return PushInteger(context, static_cast<int64_t>(GetLength()));
}

AxoError ZvmFile::OnGetPosition(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(1, 0);
    return PushInteger(context, static_cast<int64_t>(GetPosition()));
}

AxoError ZvmFile::OnSeek(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(2, 3);
    int64_t offset = 0;
    int32_t origin = 0;
    // Read as 64 bits so that scripts can reach positions beyond 2 GB. The value pushed is
    // whatever Seek returns, not a status.
    if (AxoError e = ZvmContext::GetInteger64Argument(&offset, arguments, 1, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&origin, arguments, 2, 0)) return e;
    return PushInteger(context, static_cast<int64_t>(Seek(offset, static_cast<uint32_t>(origin))));
}

AxoError ZvmFile::OnReadText(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(2, 0);
    ZvmObject* target = ZvmContext::GetArgument(arguments, 1);
    // A missing target ends the call with an error before the file is touched, so the position
    // does not move.
    if (!target) return kNoReadTarget();
    // An unsupported target is a status, not a script error.
    return PushStatus(context, ReadText(target));
}

AxoError ZvmFile::OnWriteText(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(2, 0);
    ZvmObject* value = ZvmContext::GetArgument(arguments, 1);
    if (!value) return kNoWriteSource();
    return PushInteger(context, WriteText(value));
}

AxoError ZvmFile::OnRead(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(2, 3);
    ZvmObject* target = ZvmContext::GetArgument(arguments, 1);
    if (!target) return kNoReadTarget();
    int32_t length = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&length, arguments, 2, 0)) return e;
    // Read returns a signed number, so a negative result reaches the script as negative. Write
    // returns an unsigned count, which stays positive when widened to 64 bits.
    return PushInteger(context, Read(target, length));
}

AxoError ZvmFile::OnWrite(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(2, 3);
    ZvmObject* source = ZvmContext::GetArgument(arguments, 1);
    if (!source) return kNoWriteSource();
    int32_t length = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&length, arguments, 2, 0)) return e;
    return PushInteger(context, Write(source, length));
}

namespace {

// Hands a loaded object to the script's target by the target's assignment.
AxoError AssignLoaded(ZvmContext* context, ZvmObject* target, AxoError status, ZvmObject* loaded) {
    // A failed load leaves the script's target as it was; whatever was partly loaded is deleted.
    if (status != kAxoSuccess) {
        delete loaded;
        return status;
    }
    if (!loaded) return kAxoSuccess;
    if (!target) {
        delete loaded;
        return kAxoSuccess;
    }
    // After a successful Move the object is no longer touched here, since Move disposes of its
    // source, as File's own Move does. After a failed one it still belongs to this function and is
    // deleted.
    const AxoError moved = target->Move(context, loaded);
    if (moved != kAxoSuccess) delete loaded;
    return moved;
}

}  // namespace

AxoError ZvmFile::OnLoadContextTitle(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(2, 0);
    ZvmObject* loaded = nullptr;
    // The load runs before the target is looked at. A missing target is not an error: AssignLoaded
    // then drops the object. A failed load and a failed assignment both reach the script as the
    // pushed status.
    const AxoError status = LoadContextTitle(&loaded, context);
    return PushStatus(context, AssignLoaded(context, ZvmContext::GetArgument(arguments, 1), status, loaded));
}

AxoError ZvmFile::OnLoadObject(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(2, 0);
    ZvmObject* loaded = nullptr;
    const AxoError status = LoadObject(&loaded, context);
    return PushStatus(context, AssignLoaded(context, ZvmContext::GetArgument(arguments, 1), status, loaded));
}

AxoError ZvmFile::OnLoadContext(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(1, 0);
    return PushStatus(context, LoadContext(context));
}

AxoError ZvmFile::OnSaveThumbnailImage(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(2, 4);
    // An argument of another class is first offered for conversion to Sprite; only if that yields
    // no sprite does the call end with an error. Width and height are optional and default to 0.
    auto* sprite = CheckedCast<ZvmSprite>(ZvmContext::ConvertArgument(arguments, 1, u"Sprite"));
    if (!sprite) return AXO_ERROR_TEXT(u8"引数に Sprite オブジェクトが指定されていません。");
    int32_t width = 0, height = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&width, arguments, 2, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&height, arguments, 3, 0)) return e;
    return PushStatus(context, SaveThumbnailImage(sprite, width, height));
}

AxoError ZvmFile::OnSaveObject(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(2, 3);
    ZvmObject* object = ZvmContext::GetArgument(arguments, 1);
    if (!object) return kNoObject();
    // Only the object is required. The title goes on unchecked, so SaveObject has to deal with a
    // missing one.
    return PushStatus(context, SaveObject(object, ZvmContext::GetArgument(arguments, 2), context));
}

AxoError ZvmFile::OnSaveContext(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(1, 2);
    // SaveContext finishes before the status is pushed, so what it saves of the context does not
    // contain this call's own result. The same holds for DumpContext below.
    return PushStatus(context, SaveContext(ZvmContext::GetArgument(arguments, 1), context));
}

AxoError ZvmFile::OnDumpObject(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(2, 0);
    ZvmObject* object = ZvmContext::GetArgument(arguments, 1);
    if (!object) return kNoObject();
    return PushStatus(context, DumpObject(object, context));
}

AxoError ZvmFile::OnDumpContext(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(1, 0);
    return PushStatus(context, DumpContext(context));
}

AxoError ZvmFile::OnIsExisting(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(2, 0);
    EWideString path;
    if (AxoError e = ZvmContext::GetStringArgument(&path, arguments, 1, nullptr)) return e;
    return PushTruth(context, IsExisting(path.GetText(), context));
}

AxoError ZvmFile::OnRename(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(2, 3);
    EWideString from, to;
    if (AxoError e = ZvmContext::GetStringArgument(&from, arguments, 1, nullptr)) return e;
    // Nothing here turns away an empty new path, and Rename takes that as a request to delete:
    // Rename("a.txt", "") removes a.txt.
    if (AxoError e = ZvmContext::GetStringArgument(&to, arguments, 2, nullptr)) return e;
    return PushStatus(context, Rename(from.GetText(), to.GetText(), context));
}

AxoError ZvmFile::OnFindFile(ZvmContext* context, ZvmArguments* arguments) {
    FILE_ARGS(2, 3);
    // The matches are added to the array the script passes, so elements already in it stay; a
    // script that reuses an array has to empty it first.
    auto* array = CheckedCast<ZvmArray>(ZvmContext::ConvertArgument(arguments, 1, u"Array"));
    if (!array) return AXO_ERROR_TEXT(u8"Array オブジェクトが指定されていません。");
    EWideString pattern;
    if (AxoError e = ZvmContext::GetStringArgument(&pattern, arguments, 2, nullptr)) return e;
    return PushStatus(context, FindFile(array, pattern.GetText(), context));
}
