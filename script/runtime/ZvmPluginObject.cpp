// The C tables of script objects, files and contexts, and the objects and
// files a plug-in implements behind such tables.
#include "script/runtime/ZvmPluginObject.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/file/ERawFile.h"
#include "platform/Crash.h"
#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmHash.h"
#include "script/runtime/ZvmString.h"

// The opaque table and the typed one are laid over each other by casts, so their sizes must match:
// entry 0, twenty named entries and eleven reserved ones make the 32 pointers of ZVM_OBJECT. A new
// entry has to take its room from reserved21.
static_assert(sizeof(ZVM_OBJECT_TABLE) == sizeof(ZVM_OBJECT));

// The handle is the address of the table inside the object's interface block, so it stays valid
// only as long as the object lives. No ownership passes with it. Null comes back both for a null
// object and when the block cannot be made.
ZVM_OBJECT* zvmObjectHandle(ZvmObject* object) {
    if (!object) return nullptr;
    ZvmInterfaceBlock* block = object->CreateInterfaceBlock();
    return block ? &block->table : nullptr;
}

// Steps back from the table to the start of its block, which is 16 bytes with 8-byte pointers.
// Only the table of a ZvmInterfaceBlock may be passed. The owner is null once the object's
// destruction has cleared it.
ZvmObject* zvmHandleObject(ZVM_OBJECT* handle) {
    if (!handle) return nullptr;
    auto* block = reinterpret_cast<ZvmInterfaceBlock*>(reinterpret_cast<char*>(handle) -
                                                       offsetof(ZvmInterfaceBlock, table));
    return block->owner;
}

ZVM_OBJECT_TABLE* zvmObjectTable(ZVM_OBJECT* handle) { return reinterpret_cast<ZVM_OBJECT_TABLE*>(handle); }

// Index -2 is the word two pointers before the table, where the context's own address stands. The
// handle must therefore be one the context gave out, not a copy of its table.
ZvmContext* zvmHandleContext(ZVM_CONTEXT handle) {
    return handle ? reinterpret_cast<ZvmContext**>(handle)[-2] : nullptr;
}

ZVM_CONTEXT zvmContextHandle(ZvmContext* context) { return context ? context->GetPluginInterface() : nullptr; }

namespace {

// ---------------------------------------------------------------------------
// A runtime object's entries: each forwards to the owner's operation.

ZvmObject* Owner(ZVM_OBJECT* self) { return zvmHandleObject(self); }

void ObjectDelete(ZVM_OBJECT* self) {
    // The destructor clears the owner word, calls this entry again (which
    // then does nothing) and frees the block.
    if (ZvmObject* owner = Owner(self)) delete owner;
}
// From here on the entries use the owner without testing it, so they may be called only while the
// object is alive. Delete is the one entry that also accepts a cleared owner word.
void* ObjectGetInterface(ZVM_OBJECT* self, const char16_t* name) { return Owner(self)->GetInterface(name); }
const char16_t* ObjectGetTypeName(ZVM_OBJECT* self) { return Owner(self)->GetTypeName(); }
ZVM_OBJECT* ObjectCastToType(ZVM_OBJECT* self, const char16_t* name) {
    return zvmObjectHandle(Owner(self)->CastToType(name));
}
// The copy belongs to the plug-in, which gives it back through the Delete entry of the copy's own
// table.
ZVM_OBJECT* ObjectDuplicate(ZVM_OBJECT* self) { return zvmObjectHandle(Owner(self)->Duplicate()); }
// After a result of 0 the source has gone to the context, so the plug-in must not use that handle
// again. After a failure it still owns the source.
ZVM_RESULT ObjectMove(ZVM_OBJECT* self, ZVM_CONTEXT context, ZVM_OBJECT* source) {
    return Owner(self)->Move(zvmHandleContext(context), zvmHandleObject(source));
}
ZVM_RESULT ObjectUnaryOperate(ZVM_OBJECT* self, ZVM_CONTEXT context, int32_t code) {
    return Owner(self)->UnaryOperate(zvmHandleContext(context), code);
}
ZVM_RESULT ObjectOperate(ZVM_OBJECT* self, ZVM_CONTEXT context, int32_t code, ZVM_OBJECT* operand) {
    return Owner(self)->Operate(zvmHandleContext(context), code, zvmHandleObject(operand));
}
ZVM_RESULT ObjectCompare(ZVM_OBJECT* self, ZVM_CONTEXT context, int32_t* truth, int32_t code,
                         ZVM_OBJECT* operand) {
    return Owner(self)->Compare(zvmHandleContext(context), truth, code, zvmHandleObject(operand));
}
ZVM_RESULT ObjectGetElementIndex(ZVM_OBJECT* self, int32_t* index, ZVM_OBJECT* key) {
    return Owner(self)->GetElementIndex(index, zvmHandleObject(key));
}
ZVM_OBJECT* ObjectGetElementAt(ZVM_OBJECT* self, int32_t index) {
    return zvmObjectHandle(Owner(self)->GetElementAt(index));
}
// A null answer means that nothing was stored and the value is still the plug-in's to delete.
ZVM_OBJECT* ObjectSetElementAt(ZVM_OBJECT* self, int32_t index, ZVM_OBJECT* value) {
    return zvmObjectHandle(Owner(self)->SetElementAt(index, zvmHandleObject(value)));
}
ZVM_RESULT ObjectGetMemberFunctionIndex(ZVM_OBJECT* self, ZVM_CONTEXT context, int32_t* index,
                                        const char16_t* name) {
    return Owner(self)->GetMemberFunctionIndex(zvmHandleContext(context), index, name);
}
ZVM_RESULT ObjectCallMemberFunction(ZVM_OBJECT* self, ZVM_CONTEXT context, int32_t index,
                                    ZVM_OBJECT** arguments, int32_t count) {
    // The array does not own the arguments' objects.
    ZvmArguments list;
    // Positions are kept: a null handle becomes a null element, and a null argument array gives as
    // many null elements as the count says. A count of zero or less gives an empty list.
    for (int32_t i = 0; i < count; ++i) list.InsertAt(list.GetLength(), zvmHandleObject(arguments ? arguments[i] : nullptr));
    return Owner(self)->CallMemberFunction(zvmHandleContext(context), index, &list);
}
void ObjectLinkElements(ZVM_OBJECT* self) { Owner(self)->LinkElements(); }
void ObjectReleaseReferences(ZVM_OBJECT* self, ZVM_CONTEXT context) {
    Owner(self)->ReleaseReferences(zvmHandleContext(context));
}
ZVM_RESULT ObjectCommitAllReference(ZVM_OBJECT* self, ZVM_CONTEXT context) {
    return Owner(self)->RestoreReferences(zvmHandleContext(context));
}
ZVM_RESULT ObjectSave(ZVM_OBJECT* self, ZVM_FILE_OBJECT_INTERFACE* file, ZVM_CONTEXT context) {
    // Wraps the plug-in's C file so that Serialize can write to it like any other file object. The
    // wrapper lives on the stack for this call only, so Serialize must not keep a pointer to it.
    ZvmPluginFile adapter(file);
    return Owner(self)->Serialize(&adapter, zvmHandleContext(context));
}
ZVM_RESULT ObjectLoad(ZVM_OBJECT* self, ZVM_FILE_OBJECT_INTERFACE* file, ZVM_CONTEXT context) {
    ZvmPluginFile adapter(file);
    return Owner(self)->Deserialize(&adapter, zvmHandleContext(context));
}
// The object dumps into a memory stream first, and the collected bytes then go to the plug-in's
// file in a single write. Text produced before a failure is still written, and the object's result
// is returned either way. Without a file the text is dropped.
ZVM_RESULT ObjectDumpObject(ZVM_OBJECT* self, ZVM_FILE_OBJECT_INTERFACE* file, int32_t level,
                            ZVM_CONTEXT context) {
    EStreamBuffer stream;
    const AxoError result = Owner(self)->Dump(&stream, level, zvmHandleContext(context));
    std::vector<uint8_t> text(stream.GetLength());
    if (!text.empty()) stream.Read(text.data(), static_cast<uint32_t>(text.size()));
    if (file && file->Write && !text.empty()) file->Write(file, text.data(), static_cast<uint32_t>(text.size()));
    return result;
}

// The empty braces zero the whole table, which keeps entry 0 and the reserved tail null as the C
// header promises.
ZVM_OBJECT_TABLE RuntimeTable() {
    ZVM_OBJECT_TABLE t{};
    t.Delete = ObjectDelete;
    t.GetInterface = ObjectGetInterface;
    t.GetTypeName = ObjectGetTypeName;
    t.CastToType = ObjectCastToType;
    t.Duplicate = ObjectDuplicate;
    t.Move = ObjectMove;
    t.UnaryOperate = ObjectUnaryOperate;
    t.Operate = ObjectOperate;
    t.Compare = ObjectCompare;
    t.GetElementIndex = ObjectGetElementIndex;
    t.GetElementAt = ObjectGetElementAt;
    t.SetElementAt = ObjectSetElementAt;
    t.GetMemberFunctionIndex = ObjectGetMemberFunctionIndex;
    t.CallMemberFunction = ObjectCallMemberFunction;
    t.LinkElements = ObjectLinkElements;
    t.ReleaseReferences = ObjectReleaseReferences;
    t.CommitAllReference = ObjectCommitAllReference;
    t.Save = ObjectSave;
    t.Load = ObjectLoad;
    t.DumpObject = ObjectDumpObject;
    return t;
}

// ---------------------------------------------------------------------------
// The defaults of a plug-in object's table.

void* PluginGetInterface(ZVM_OBJECT* self, const char16_t* name) {
    if (!name) return nullptr;
    const EWideString text(name);
    const EString narrow(name);
    if (narrow.CompareNoCase("ZVM_OBJECT") == 0) return self;
    if (text == u"ZvmObject") return Owner(self);
    return nullptr;
}
// The defaults follow one pattern: lookups that return a pointer answer null, operations the
// script asked for answer a message, and housekeeping hooks do nothing and report success.
const char16_t* PluginNoName(ZVM_OBJECT*) { return nullptr; }
ZVM_OBJECT* PluginNoCast(ZVM_OBJECT*, const char16_t*) { return nullptr; }
ZVM_OBJECT* PluginNoCopy(ZVM_OBJECT*) { return nullptr; }
ZVM_RESULT PluginNoMove(ZVM_OBJECT*, ZVM_CONTEXT, ZVM_OBJECT*) {
    return AXO_ERROR_TEXT(u8"定義されていない代入操作です。");
}
ZVM_RESULT PluginNoUnary(ZVM_OBJECT*, ZVM_CONTEXT, int32_t) {
    return AXO_ERROR_TEXT(u8"定義されていない単項演算子です。");
}
ZVM_RESULT PluginNoOperate(ZVM_OBJECT*, ZVM_CONTEXT, int32_t, ZVM_OBJECT*) {
    return AXO_ERROR_TEXT(u8"定義されていない二項演算子です。");
}
ZVM_RESULT PluginNoCompare(ZVM_OBJECT*, ZVM_CONTEXT, int32_t*, int32_t, ZVM_OBJECT*) {
    return AXO_ERROR_TEXT(u8"定義されていない比較演算子です。");
}
ZVM_RESULT PluginNoIndex(ZVM_OBJECT*, int32_t*, ZVM_OBJECT*) {
    return AXO_ERROR_TEXT(u8"定義されていない要素参照です。");
}
ZVM_OBJECT* PluginNoElement(ZVM_OBJECT*, int32_t) { return nullptr; }
ZVM_OBJECT* PluginNoSetElement(ZVM_OBJECT*, int32_t, ZVM_OBJECT*) { return nullptr; }
ZVM_RESULT PluginNoMemberIndex(ZVM_OBJECT*, ZVM_CONTEXT, int32_t*, const char16_t*) {
    return AXO_ERROR_TEXT(u8"定義されていないメンバ関数の呼び出しです。");
}
ZVM_RESULT PluginNoMemberCall(ZVM_OBJECT*, ZVM_CONTEXT, int32_t, ZVM_OBJECT**, int32_t) {
    return AXO_ERROR_TEXT(u8"定義されていないメンバ関数の呼び出しです。");
}
void PluginNoLink(ZVM_OBJECT*) {}
void PluginNoRelease(ZVM_OBJECT*, ZVM_CONTEXT) {}
// Commit, save and dump succeed without doing anything, so an object that has no state of its own
// does not make the saving of a whole context fail.
ZVM_RESULT PluginNoCommit(ZVM_OBJECT*, ZVM_CONTEXT) { return 0; }
ZVM_RESULT PluginNoSave(ZVM_OBJECT*, ZVM_FILE_OBJECT_INTERFACE*, ZVM_CONTEXT) { return 0; }
ZVM_RESULT PluginNoDump(ZVM_OBJECT*, ZVM_FILE_OBJECT_INTERFACE*, int32_t, ZVM_CONTEXT) { return 0; }

// Delete is the runtime's own entry even here, because the C++ object behind the table must be
// destroyed whichever other entries the plug-in supplies.
ZVM_OBJECT_TABLE PluginDefaultTable() {
    ZVM_OBJECT_TABLE t{};
    t.Delete = ObjectDelete;
    t.GetInterface = PluginGetInterface;
    t.GetTypeName = PluginNoName;
    t.CastToType = PluginNoCast;
    t.Duplicate = PluginNoCopy;
    t.Move = PluginNoMove;
    t.UnaryOperate = PluginNoUnary;
    t.Operate = PluginNoOperate;
    t.Compare = PluginNoCompare;
    t.GetElementIndex = PluginNoIndex;
    t.GetElementAt = PluginNoElement;
    t.SetElementAt = PluginNoSetElement;
    t.GetMemberFunctionIndex = PluginNoMemberIndex;
    t.CallMemberFunction = PluginNoMemberCall;
    t.LinkElements = PluginNoLink;
    t.ReleaseReferences = PluginNoRelease;
    t.CommitAllReference = PluginNoCommit;
    t.Save = PluginNoSave;
    // Loading can share the save default because the signatures are the same. It reads nothing,
    // which matches a default save that wrote nothing.
    t.Load = PluginNoSave;
    t.DumpObject = PluginNoDump;
    return t;
}

// ---------------------------------------------------------------------------
// File interface entries.

AxoFileObject* FileOf(ZVM_FILE_OBJECT_INTERFACE* self) { return static_cast<AxoFileObject*>(self->file); }

// The block is returned with free because zvmCreateFileInterface gets it from calloc. Blocks
// filled in place by zvmInitFileInterface, such as the stack blocks in Serialize, must never reach
// this entry. An owned file is deleted first, since the pointer to it lies in the block.
void FileRelease(ZVM_FILE_OBJECT_INTERFACE* self) {
    if (self->owned) delete FileOf(self);
    std::free(self);
}
uint32_t FileRead(ZVM_FILE_OBJECT_INTERFACE* self, void* buffer, uint32_t bytes) {
    return FileOf(self) ? FileOf(self)->Read(buffer, bytes) : 0;
}
uint32_t FileWrite(ZVM_FILE_OBJECT_INTERFACE* self, const void* buffer, uint32_t bytes) {
    return FileOf(self) ? FileOf(self)->Write(buffer, bytes) : 0;
}
uint32_t FileGetLength(ZVM_FILE_OBJECT_INTERFACE* self) { return FileOf(self) ? FileOf(self)->GetLength() : 0; }
uint32_t FileSeek(ZVM_FILE_OBJECT_INTERFACE* self, int32_t offset, uint32_t origin) {
    return FileOf(self) ? FileOf(self)->Seek(offset, origin) : 0;
}
uint32_t FileGetPosition(ZVM_FILE_OBJECT_INTERFACE* self) {
    return FileOf(self) ? FileOf(self)->GetPosition() : 0;
}
ZVM_RESULT FileSetEndOfFile(ZVM_FILE_OBJECT_INTERFACE* self) {
    return FileOf(self) ? FileOf(self)->SetEndOfFile() : 1;
}
// Only a file that really is an ERawFile has a system handle. The cast by class name gives null
// for other kinds, for example a memory file, and the answer is then 0.
intptr_t FileGetHandle(ZVM_FILE_OBJECT_INTERFACE* self) {
    auto* raw = FileOf(self) ? static_cast<ERawFile*>(FileOf(self)->DynamicCast(ERawFile::kClassName)) : nullptr;
    return raw ? static_cast<intptr_t>(raw->GetHandle()) : 0;
}

}  // namespace

// Must run before the first handle is requested: the entries are copied into a block when it is
// made, and a block is made only once per object, so earlier blocks would keep empty tables.
void zvmInstallObjectTable() {
    static const ZVM_OBJECT_TABLE table = RuntimeTable();
    zvmSetObjectTableEntries(reinterpret_cast<const ZVM_OBJECT*>(&table));
}

// Fills a block the caller provides, without allocating, so it also serves for blocks on the
// stack. With owned false the file must outlive the block.
void zvmInitFileInterface(ZVM_FILE_OBJECT_INTERFACE* block, AxoFileObject* file, bool owned) {
    block->Release = FileRelease;
    block->Read = FileRead;
    block->Write = FileWrite;
    block->GetLength = FileGetLength;
    block->Seek = FileSeek;
    block->GetPosition = FileGetPosition;
    block->SetEndOfFile = FileSetEndOfFile;
    block->GetHandle = FileGetHandle;
    block->file = file;
    block->owned = owned ? 1 : 0;
}

// With owned set, the file is taken over in every case: when the block cannot be allocated the
// file is deleted here, so the caller must not touch it after a null answer.
ZVM_FILE_OBJECT_INTERFACE* zvmCreateFileInterface(AxoFileObject* file, bool owned) {
    auto* block = static_cast<ZVM_FILE_OBJECT_INTERFACE*>(std::calloc(1, sizeof(ZVM_FILE_OBJECT_INTERFACE)));
    if (!block) {
        if (owned) delete file;
        return nullptr;
    }
    zvmInitFileInterface(block, file, owned);
    return block;
}

// ---------------------------------------------------------------------------
// ZvmPluginObject

ZvmPluginObject::ZvmPluginObject() {
    // A new block comes filled with the runtime's forwarding entries, which call the owner's
    // virtual methods. The methods of this class call the table in turn, so leaving those entries
    // in would make GetTypeName, for one, call itself without end. The defaults break that circle.
    if (ZvmInterfaceBlock* block = CreateInterfaceBlock()) {
        *reinterpret_cast<ZVM_OBJECT_TABLE*>(&block->table) = PluginDefaultTable();
    }
}

ZvmPluginObject::~ZvmPluginObject() = default;

namespace {
// Calls an entry; a C++ exception out of the plug-in, or a processor fault
// inside it, gives `failed`.
template <typename R, typename F>
R Guarded(R failed, F call) {
    // GuardedCall takes a plain function and one untyped pointer, so the callable and the place
    // for its result travel together in this struct. The result starts as the failure value and is
    // replaced only when the call completes.
    struct Run {
        F* call;
        R result;
    } run{&call, failed};
    uint32_t code = 0;
    const bool returned = plat::GuardedCall(
        [](void* p) {
            auto* r = static_cast<Run*>(p);
            // The exception is stopped here, before it can pass through GuardedCall. The run then
            // counts as returned, so nothing is traced, and the caller gets the failure value
            // still in the result.
            try {
                r->result = (*r->call)();
            } catch (...) {
            }
        },
        &run, &code);
    if (returned) return run.result;
    // The script goes on; the fault is noted for whoever debugs the plug-in.
    AxoTrace("plug-in entry faulted with exception %08X\n", code);
    return failed;
}
}  // namespace

// The name is passed on as the plug-in's own pointer, not as a copy, so the plug-in has to keep
// the text alive. An entry that is null or that faults gives a null name, which callers have to
// expect.
const WChar* ZvmPluginObject::GetTypeName() const {
    auto* self = const_cast<ZvmPluginObject*>(this);
    ZVM_OBJECT_TABLE* t = self->GetTable();
    return Guarded<const WChar*>(nullptr, [&] { return t->GetTypeName ? t->GetTypeName(self->GetHandle()) : nullptr; });
}

// The returned handle is turned back into an object inside the guarded call as well, so a fault
// while reading through a bad handle is caught along with those in the entry itself.
ZvmObject* ZvmPluginObject::CastToType(const WChar* name) {
    ZVM_OBJECT_TABLE* t = GetTable();
    return Guarded<ZvmObject*>(nullptr, [&] {
        return t->CastToType ? zvmHandleObject(t->CastToType(GetHandle(), name)) : nullptr;
    });
}

// Null, whether from the default entry or after a fault, means that there is no copy. Otherwise
// the new object is the caller's.
ZvmObject* ZvmPluginObject::Duplicate() {
    ZVM_OBJECT_TABLE* t = GetTable();
    return Guarded<ZvmObject*>(nullptr,
                               [&] { return t->Duplicate ? zvmHandleObject(t->Duplicate(GetHandle())) : nullptr; });
}

// The fixed message is used only for an exception or a fault. An error the plug-in returns passes
// through as it is, and since it is the address of a text, that text must stay valid after the
// call. The same holds for the operations below. The plug-in also takes on the rule for the
// source: released to the context on success, left alone on failure.
AxoError ZvmPluginObject::Move(ZvmContext* context, ZvmObject* source) {
    ZVM_OBJECT_TABLE* t = GetTable();
    return Guarded<AxoError>(AXO_ERROR_TEXT(u8"代入操作中にプラグインでエラーが発生しました。"), [&] {
        return t->Move(GetHandle(), zvmContextHandle(context), zvmObjectHandle(source));
    });
}

AxoError ZvmPluginObject::UnaryOperate(ZvmContext* context, int32_t code) {
    ZVM_OBJECT_TABLE* t = GetTable();
    return Guarded<AxoError>(AXO_ERROR_TEXT(u8"単項演算子実行中にプラグインでエラーが発生しました。"),
                             [&] { return t->UnaryOperate(GetHandle(), zvmContextHandle(context), code); });
}

AxoError ZvmPluginObject::Operate(ZvmContext* context, int32_t code, ZvmObject* operand) {
    ZVM_OBJECT_TABLE* t = GetTable();
    return Guarded<AxoError>(AXO_ERROR_TEXT(u8"二項演算子実行中にプラグインでエラーが発生しました。"), [&] {
        return t->Operate(GetHandle(), zvmContextHandle(context), code, zvmObjectHandle(operand));
    });
}

// The plug-in writes the truth value straight into the caller's variable, so it means something
// only when the result is 0. It should be -1 or 0, the script's truth values.
AxoError ZvmPluginObject::Compare(ZvmContext* context, int32_t* truth, int32_t code, ZvmObject* operand) {
    ZVM_OBJECT_TABLE* t = GetTable();
    return Guarded<AxoError>(AXO_ERROR_TEXT(u8"比較演算子実行中にプラグインでエラーが発生しました。"), [&] {
        return t->Compare(GetHandle(), zvmContextHandle(context), truth, code, zvmObjectHandle(operand));
    });
}

AxoError ZvmPluginObject::GetElementIndex(int32_t* index, ZvmObject* key) {
    ZVM_OBJECT_TABLE* t = GetTable();
    return Guarded<AxoError>(AXO_ERROR_TEXT(u8"メンバ変数参照中にプラグインでエラーが発生しました。"),
                             [&] { return t->GetElementIndex(GetHandle(), index, zvmObjectHandle(key)); });
}

ZvmObject* ZvmPluginObject::GetElementAt(int32_t index) {
    ZVM_OBJECT_TABLE* t = GetTable();
    return Guarded<ZvmObject*>(nullptr, [&] { return zvmHandleObject(t->GetElementAt(GetHandle(), index)); });
}

// A null answer tells the caller that the object was not stored and is still its own to release. A
// caught fault gives the same answer.
ZvmObject* ZvmPluginObject::SetElementAt(int32_t index, ZvmObject* object) {
    ZVM_OBJECT_TABLE* t = GetTable();
    return Guarded<ZvmObject*>(
        nullptr, [&] { return zvmHandleObject(t->SetElementAt(GetHandle(), index, zvmObjectHandle(object))); });
}

AxoError ZvmPluginObject::GetMemberFunctionIndex(ZvmContext* context, int32_t* index, const WChar* name) {
    ZVM_OBJECT_TABLE* t = GetTable();
    return Guarded<AxoError>(AXO_ERROR_TEXT(u8"メンバ関数照会中にプラグインでエラーが発生しました。"), [&] {
        return t->GetMemberFunctionIndex(GetHandle(), zvmContextHandle(context), index, name);
    });
}

// The object list is translated to handles in the same order, so element 0 stays the object of the
// member call and a null element stays null. The handle array ends with this call. A plug-in may
// keep an object's handle while the object lives, but not the array.
AxoError ZvmPluginObject::CallMemberFunction(ZvmContext* context, int32_t index, ZvmArguments* arguments) {
    ZVM_OBJECT_TABLE* t = GetTable();
    std::vector<ZVM_OBJECT*> handles;
    const uint32_t n = arguments ? arguments->GetLength() : 0;
    for (uint32_t i = 0; i < n; ++i) handles.push_back(zvmObjectHandle(static_cast<ZvmObject*>(arguments->GetAt(i))));
    return Guarded<AxoError>(AXO_ERROR_TEXT(u8"メンバ関数呼び出し中にプラグインでエラーが発生しました。"), [&] {
        return t->CallMemberFunction(GetHandle(), zvmContextHandle(context), index, handles.data(),
                                     static_cast<int32_t>(n));
    });
}

void ZvmPluginObject::LinkElements() {
    ZVM_OBJECT_TABLE* t = GetTable();
    // Guarded needs a result type, so an entry without a result returns a dummy 0. A fault here
    // reaches the caller in no way and shows only in the trace.
    Guarded<int>(0, [&] {
        t->LinkElements(GetHandle());
        return 0;
    });
}

void ZvmPluginObject::ReleaseReferences(ZvmContext* context) {
    ZVM_OBJECT_TABLE* t = GetTable();
    Guarded<int>(0, [&] {
        t->ReleaseReferences(GetHandle(), zvmContextHandle(context));
        return 0;
    });
}

AxoError ZvmPluginObject::RestoreReferences(ZvmContext* context) {
    ZVM_OBJECT_TABLE* t = GetTable();
    return Guarded<AxoError>(
        AXO_ERROR_TEXT(u8"CommitAllReference 関数呼び出し中にプラグインでエラーが発生しました。"),
        [&] { return t->CommitAllReference(GetHandle(), zvmContextHandle(context)); });
}

AxoError ZvmPluginObject::Serialize(AxoFileObject* file, ZvmContext* context) {
    ZVM_OBJECT_TABLE* t = GetTable();
    // The block lies on the stack and does not own the file. The plug-in may use it during the
    // call only, and must neither keep it nor call its Release entry.
    ZVM_FILE_OBJECT_INTERFACE block;
    zvmInitFileInterface(&block, file, false);
    return Guarded<AxoError>(AXO_ERROR_TEXT(u8"Save 関数呼び出し中にプラグインでエラーが発生しました。"),
                             [&] { return t->Save(GetHandle(), &block, zvmContextHandle(context)); });
}

AxoError ZvmPluginObject::Deserialize(AxoFileObject* file, ZvmContext* context) {
    ZVM_OBJECT_TABLE* t = GetTable();
    ZVM_FILE_OBJECT_INTERFACE block;
    zvmInitFileInterface(&block, file, false);
    return Guarded<AxoError>(AXO_ERROR_TEXT(u8"Load 関数呼び出し中にプラグインでエラーが発生しました。"),
                             [&] { return t->Load(GetHandle(), &block, zvmContextHandle(context)); });
}

AxoError ZvmPluginObject::Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) {
    ZVM_OBJECT_TABLE* t = GetTable();
    // The plug-in writes through a C file block, which needs an AxoFileObject behind it, so its
    // output is collected in a memory file and copied to the stream afterwards.
    EMemoryFile memory;
    memory.Create(1024);
    ZVM_FILE_OBJECT_INTERFACE block;
    zvmInitFileInterface(&block, &memory, false);
    const AxoError result =
        Guarded<AxoError>(AXO_ERROR_TEXT(u8"DumpObject 関数呼び出し中にプラグインでエラーが発生しました。"),
                          [&] { return t->DumpObject(GetHandle(), &block, level, zvmContextHandle(context)); });
    const uint32_t length = memory.GetLength();
    if (length) {
        std::vector<uint8_t> bytes(length);
        // The position stands behind the last byte written, so without going back to the start the
        // read would find nothing. The copy is made whatever the result was, which keeps the part
        // of a dump written before a failure.
        memory.Seek(0, kAxoSeekBegin);
        memory.Read(bytes.data(), length);
        stream->Write(bytes.data(), length);
    }
    return result;
}

// ---------------------------------------------------------------------------
// ZvmPluginFile

ZvmPluginFile::ZvmPluginFile(ZVM_FILE_OBJECT_INTERFACE* file) : m_file(file) { mode_ = 6; }

// Both wrappers use the same C file and so share one position: a seek through either of them moves
// the other.
AxoFileObject* ZvmPluginFile::Duplicate() { return new ZvmPluginFile(m_file); }
// These calls go directly to the plug-in's table without a null test, so the wrapped file must
// exist, have its entries filled in and outlive the wrapper.
uint32_t ZvmPluginFile::Read(void* buffer, uint32_t bytes) { return m_file->Read(m_file, buffer, bytes); }
uint32_t ZvmPluginFile::Write(const void* buffer, uint32_t bytes) { return m_file->Write(m_file, buffer, bytes); }
uint32_t ZvmPluginFile::GetLength() { return m_file->GetLength(m_file); }
uint32_t ZvmPluginFile::Seek(int32_t offset, uint32_t origin) { return m_file->Seek(m_file, offset, origin); }
uint32_t ZvmPluginFile::GetPosition() { return m_file->GetPosition(m_file); }
AxoError ZvmPluginFile::SetEndOfFile() { return m_file->SetEndOfFile(m_file); }

// ---------------------------------------------------------------------------
// ZVM_HASH_INTERFACE

namespace {

// A hash table has its owner one word before it, not two as an object's table has. The two kinds
// of pointer must therefore not be mixed up.
ZvmHash* HashOf(ZVM_HASH_INTERFACE* self) { return reinterpret_cast<ZvmHash**>(self)[-1]; }

uint32_t HashGetCount(ZVM_HASH_INTERFACE* self) { return HashOf(self)->GetLength(); }
ZVM_OBJECT* HashGetElement(ZVM_HASH_INTERFACE* self, const char16_t* name) {
    return zvmObjectHandle(name ? HashOf(self)->GetNamedElement(name) : nullptr);
}
ZVM_OBJECT* HashGetElementName(ZVM_HASH_INTERFACE* self, uint32_t index) {
    ENamedEntryArray& entries = HashOf(self)->GetEntries();
    // The index is unsigned, so a negative number from a plug-in arrives as a very large one and
    // fails the range test too. An empty slot also answers null.
    if (index >= entries.GetLength() || !entries.GetAt(index)) return nullptr;
    // The plug-in deletes the String through its table.
    return zvmObjectHandle(new ZvmString(entries.GetAt(index)->GetName().GetText()));
}
void HashRemoveElement(ZVM_HASH_INTERFACE* self, const char16_t* name) {
    ZvmHash* hash = HashOf(self);
    const int32_t at = name ? hash->FindEntry(name) : -1;
    if (at < 0) return;
    // The entry is deleted first and its slot removed right after. In between the array holds a
    // dead pointer, so nothing that walks the entries may be put between the two steps.
    delete hash->GetEntries().GetAt(static_cast<uint32_t>(at));
    hash->GetEntries().RemoveAt(static_cast<uint32_t>(at));
}
void HashRemoveAll(ZVM_HASH_INTERFACE* self) { HashOf(self)->RemoveAllEntries(); }
// A null value is ignored and leaves the present default as it was, so a plug-in cannot clear the
// default through this entry.
void HashSetDefaultElement(ZVM_HASH_INTERFACE* self, ZVM_OBJECT* value) {
    if (value) HashOf(self)->SetDefaultElement(zvmHandleObject(value));
}

}  // namespace

// The table is stored in the hash itself, so the plug-in has nothing to free and the pointer ends
// with the hash. Word 0 holds the owner that HashOf reads at index -1, and the six entries follow,
// so m_hashTable needs room for seven pointers. This name is compared exactly, and other names go
// to the base class.
void* ZvmHash::GetInterface(const WChar* name) {
    if (name && EWideString(name) == u"ZVM_HASH_INTERFACE") {
        // Asking again rewrites the same table.
        m_hashTable[0] = this;
        auto* table = reinterpret_cast<ZVM_HASH_INTERFACE*>(&m_hashTable[1]);
        table->GetCount = HashGetCount;
        table->GetElement = HashGetElement;
        table->GetElementName = HashGetElementName;
        table->RemoveElement = HashRemoveElement;
        table->RemoveAll = HashRemoveAll;
        table->SetDefaultElement = HashSetDefaultElement;
        return table;
    }
    return ZvmObject::GetInterface(name);
}

// ---------------------------------------------------------------------------
// The value types' tables: each lies in its object after the owner word.

namespace {

// The owner word is written as a ZvmObject pointer and read back as the derived type without
// adjustment. That works only while ZvmObject stands at the very start of each class that uses
// these tables.
template <typename Object, typename Table>
Object* OwnerOf(Table* self) {
    return static_cast<Object*>(reinterpret_cast<void**>(self)[-1]);
}

// An ASCII name compared without case, as plug-ins written for either
// spelling ask.
bool NamedNoCase(const WChar* name, const char* wanted) {
    return name && EString(name).CompareNoCase(wanted) == 0;
}

// The storage must hold one pointer more than the table has entries, for example five for the
// integer's four functions. Writing the owner first makes the table usable by OwnerOf as soon as
// its entries are set.
template <typename Table>
Table* TableIn(void** storage, ZvmObject* owner) {
    storage[0] = owner;
    return reinterpret_cast<Table*>(&storage[1]);
}

// Follows a chain of References to its end, so a Reference to a Reference gives the object finally
// meant and not the next link. Setting, in contrast, changes this one Reference.
ZVM_OBJECT* ReferenceGetObject(ZVM_REFERENCE_INTERFACE* self) {
    return zvmObjectHandle(ZvmObject::Dereference(OwnerOf<ZvmReference>(self)));
}
void ReferenceSetReference(ZVM_REFERENCE_INTERFACE* self, ZVM_OBJECT* object, ZVM_CONTEXT context) {
    OwnerOf<ZvmReference>(self)->SetReference(zvmHandleObject(object), zvmHandleContext(context));
}

// Keeps only the low 32 bits of a wider value: 4294967301 (0x100000005) comes back as 5. A plug-in
// that needs the full value has to use the 64-bit entry.
int32_t IntegerGet32(ZVM_INTEGER_INTERFACE* self) {
    return static_cast<int32_t>(OwnerOf<ZvmInteger>(self)->GetValue());
}
// The value is widened with its sign before Store applies the integer's width, so -1 arrives as -1
// and not as 4294967295.
void IntegerSet32(ZVM_INTEGER_INTERFACE* self, int32_t value) { OwnerOf<ZvmInteger>(self)->Store(value); }
int64_t IntegerGet64(ZVM_INTEGER_INTERFACE* self) { return OwnerOf<ZvmInteger>(self)->GetValue(); }
void IntegerSet64(ZVM_INTEGER_INTERFACE* self, int64_t value) { OwnerOf<ZvmInteger>(self)->Store(value); }

double RealGet(ZVM_REAL_INTERFACE* self) { return OwnerOf<ZvmReal>(self)->GetValue(); }
void RealSet(ZVM_REAL_INTERFACE* self, double value) { OwnerOf<ZvmReal>(self)->SetValue(value); }

const char16_t* StringGetBuffer(ZVM_STRING_INTERFACE* self) { return OwnerOf<ZvmString>(self)->GetText().GetText(); }
// Gives the plug-in a buffer it may write to. Borrowed text is not the string's own memory, so it
// is reallocated whatever its size. Otherwise the buffer grows only when it is too small: with a
// capacity of 10, a request for 5 keeps it and one for 20 reallocates. Pointers obtained earlier
// may then be stale. A negative length counts as 0.
char16_t* StringLockBuffer(ZVM_STRING_INTERFACE* self, int32_t length) {
    EWideString& text = OwnerOf<ZvmString>(self)->GetText();
    const uint32_t wanted = length > 0 ? static_cast<uint32_t>(length) : 0;
    // The capacity counts the units besides the terminator's.
    if (text.IsBorrowed() || !text.GetBuffer() || text.GetCapacity() < wanted) text.ReallocBuffer(wanted);
    return text.GetBuffer();
}
// Ends what LockBuffer began: the plug-in wrote behind the string's back, so the recorded length
// has to be set anew. The answer is the handle of this same string, not of a new one, and must not
// be deleted as a copy.
ZVM_OBJECT* StringReleaseBuffer(ZVM_STRING_INTERFACE* self, int32_t length) {
    ZvmString* string = OwnerOf<ZvmString>(self);
    EWideString& text = string->GetText();
    // The buffer holds the capacity and the terminator's unit.
    const uint32_t capacity = text.GetCapacity();
    char16_t* buffer = text.GetBuffer();
    // Without a buffer or with a capacity of 0 there was no room to write, and the text stays as
    // it is.
    if (buffer && capacity > 0) {
        uint32_t end;
        if (length >= 0) {
            // Never past the room the plug-in was given.
            end = std::min(static_cast<uint32_t>(length), capacity);
        } else {
            // Used when no zero is found. With a capacity of 10 and a first zero at unit 3, the
            // length becomes 3; with no zero in the buffer it becomes 10.
            end = capacity;
            // The bound is inclusive because the buffer has one unit more than its capacity, the
            // terminator's.
            for (uint32_t i = 0; i <= capacity; ++i) {
                if (buffer[i] == 0) {
                    end = i;
                    break;
                }
            }
        }
        text.SetLength(end);
    }
    return zvmObjectHandle(string);
}

EObjArray<ZvmObject>& ElementsOf(ZVM_ARRAY_INTERFACE* self) { return OwnerOf<ZvmArray>(self)->GetElements(); }
// The sign is tested before the conversion to unsigned, so the comparison with the length sees
// only real positions.
bool InRange(EObjArray<ZvmObject>& elements, int32_t index) {
    return index >= 0 && static_cast<uint32_t>(index) < elements.GetLength();
}
uint32_t ArrayGetLength(ZVM_ARRAY_INTERFACE* self) { return ElementsOf(self).GetLength(); }
// Answers 1 both for a slot that holds null and for an index outside the array, so 0 guarantees
// that there is an element to fetch. Note that true is 1 here and not the script's -1.
int32_t ArrayIsEmpty(ZVM_ARRAY_INTERFACE* self, int32_t index) {
    EObjArray<ZvmObject>& elements = ElementsOf(self);
    return InRange(elements, index) && elements.GetAt(static_cast<uint32_t>(index)) ? 0 : 1;
}
// If either index is out of range nothing is moved, and the plug-in is not told.
void ArraySwap(ZVM_ARRAY_INTERFACE* self, int32_t i, int32_t j) {
    EObjArray<ZvmObject>& elements = ElementsOf(self);
    if (InRange(elements, i) && InRange(elements, j)) elements.Swap(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
}
// The array owns the object from here on, so the plug-in must not delete it. In an array of 3
// elements, index 7 becomes 3 and appends, and index -2 becomes 0 and inserts at the front. A null
// handle inserts an empty slot.
void ArrayInsert(ZVM_ARRAY_INTERFACE* self, int32_t index, ZVM_OBJECT* object) {
    EObjArray<ZvmObject>& elements = ElementsOf(self);
    // An index past the end appends: nothing is left unowned.
    const uint32_t at = index < 0 ? 0 : std::min(static_cast<uint32_t>(index), elements.GetLength());
    elements.InsertAt(at, zvmHandleObject(object));
}
void ArrayRemove(ZVM_ARRAY_INTERFACE* self, int32_t index, int32_t count) {
    EObjArray<ZvmObject>& elements = ElementsOf(self);
    if (!InRange(elements, index) || count <= 0) return;
    const uint32_t from = static_cast<uint32_t>(index);
    // Cuts the count to what is left behind the start: with 5 elements, index 3 and count 10, two
    // are removed. The subtraction cannot wrap, because the index was found in range above.
    const uint32_t n = std::min(static_cast<uint32_t>(count), elements.GetLength() - from);
    // The objects are deleted here, from the last to the first, and RemoveAt then only closes the
    // gap. Handles the plug-in still holds to them are dead afterwards.
    for (uint32_t k = n; k-- > 0;) delete elements.GetAt(from + k);
    elements.RemoveAt(from, static_cast<int32_t>(n));
}
// The opposite of inserting: the slot disappears, later elements move down by one, and the object
// lives on as the plug-in's property. A slot holding null gives null and is left in place, so a
// null answer never shortens the array.
ZVM_OBJECT* ArrayDetach(ZVM_ARRAY_INTERFACE* self, int32_t index) {
    EObjArray<ZvmObject>& elements = ElementsOf(self);
    if (!InRange(elements, index)) return nullptr;
    ZvmObject* element = elements.GetAt(static_cast<uint32_t>(index));
    if (!element) return nullptr;
    elements.RemoveAt(static_cast<uint32_t>(index));
    return zvmObjectHandle(element);
}

}  // namespace

// The table lies inside the Reference and dies with it. Asking again fills in the same words, so
// pointers handed out earlier stay good. Any name but this one goes to the base class, which is
// how the general object table is still reached.
void* ZvmReference::GetInterface(const WChar* name) {
    if (!NamedNoCase(name, "ZVM_REFERENCE_INTERFACE")) return ZvmObject::GetInterface(name);
    auto* table = TableIn<ZVM_REFERENCE_INTERFACE>(m_pluginTable, this);
    table->GetObject = ReferenceGetObject;
    table->SetReference = ReferenceSetReference;
    return table;
}

// Both pairs of entries work on the same stored value, so a plug-in may set it through one width
// and read it through the other.
void* ZvmInteger::GetInterface(const WChar* name) {
    if (!NamedNoCase(name, "ZVM_INTEGER_INTERFACE")) return ZvmObject::GetInterface(name);
    auto* table = TableIn<ZVM_INTEGER_INTERFACE>(m_pluginTable, this);
    table->GetInteger = IntegerGet32;
    table->SetInteger = IntegerSet32;
    table->GetLongInteger = IntegerGet64;
    table->SetLongInteger = IntegerSet64;
    return table;
}

void* ZvmReal::GetInterface(const WChar* name) {
    if (!NamedNoCase(name, "ZVM_REAL_INTERFACE")) return ZvmObject::GetInterface(name);
    auto* table = TableIn<ZVM_REAL_INTERFACE>(m_pluginTable, this);
    table->GetReal = RealGet;
    table->SetReal = RealSet;
    return table;
}

// LockBuffer and ReleaseBuffer belong together: after writing, a plug-in must call the second, or
// the string keeps its old length. GetBuffer alone is for reading.
void* ZvmString::GetInterface(const WChar* name) {
    if (!NamedNoCase(name, "ZVM_STRING_INTERFACE")) return ZvmObject::GetInterface(name);
    auto* table = TableIn<ZVM_STRING_INTERFACE>(m_pluginTable, this);
    table->GetBuffer = StringGetBuffer;
    table->LockBuffer = StringLockBuffer;
    table->ReleaseBuffer = StringReleaseBuffer;
    return table;
}

void* ZvmArray::GetInterface(const WChar* name) {
    // This one name is compared exactly.
    if (!name || EWideString(name) != u"ZVM_ARRAY_INTERFACE") return ZvmObject::GetInterface(name);
    // Reached only on an exact match, so a different spelling has already been passed on to the
    // base class, unlike with the other value types.
    auto* table = TableIn<ZVM_ARRAY_INTERFACE>(m_pluginTable, this);
    table->GetLength = ArrayGetLength;
    table->IsEmpty = ArrayIsEmpty;
    table->Swap = ArraySwap;
    table->Insert = ArrayInsert;
    table->Remove = ArrayRemove;
    table->Detach = ArrayDetach;
    return table;
}
