// Script objects through their C tables, plug-in objects, files, hashes and
// the context's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "RuntimeTestSupport.h"
#include "base/file/EMemoryFile.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmHash.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmPluginObject.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmString.h"

namespace {

using zvm_test::IsMessage;

// The context is never given an image or an environment; it serves as an argument and, in the last
// test, through its own table.
class ZvmPluginObjectTest : public zvm_test::RuntimeTest {
protected:
    ZvmContext context;
};

TEST_F(ZvmPluginObjectTest, RuntimeObjectsForwardThroughTheirTable) {
    auto* integer = new ZvmInteger(5);
    // The handle is what C code holds in place of the C++ pointer. It leads to the function table,
    // and zvmHandleObject leads back to the object.
    ZVM_OBJECT* handle = zvmObjectHandle(integer);
    ZVM_OBJECT_TABLE* t = zvmObjectTable(handle);
    EXPECT_EQ(zvmHandleObject(handle), integer);
    EXPECT_EQ(std::u16string(t->GetTypeName(handle)), u"Integer");
    EXPECT_EQ(t->GetInterface(handle, u"zvm_object"), handle);
    ZVM_CONTEXT c = zvmContextHandle(&context);
    ZvmInteger six(6);
    int32_t truth = 0;
    EXPECT_EQ(t->Compare(handle, c, &truth, kZvmCompareLess, zvmObjectHandle(&six)), 0);
    // 5 is less than 6, and true is -1 on the C side as well.
    EXPECT_EQ(truth, -1);
    ZVM_OBJECT* copy = t->Duplicate(handle);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(static_cast<ZvmInteger*>(zvmHandleObject(copy))->GetValue(), 5);
    // The copy is an object of its own, so it needs its own Delete besides the one for the
    // original.
    zvmObjectTable(copy)->Delete(copy);
    // Entry 1 deletes the object and its block (the sanitizer sees any leak).
    t->Delete(handle);
}

TEST_F(ZvmPluginObjectTest, PluginObjectDefaults) {
    // With no entries filled in by a plug-in, the object still answers: names and copies come back
    // as null, operations are refused with a message.
    auto* object = new ZvmPluginObject();
    ZVM_OBJECT* handle = object->GetHandle();
    EXPECT_EQ(object->GetInterface(u"zvm_object"), handle);
    EXPECT_EQ(object->GetTypeCode(), kZvmTypeGeneric);
    EXPECT_EQ(object->GetTypeName(), nullptr);
    EXPECT_EQ(object->Duplicate(), nullptr);
    ZVM_OBJECT_TABLE* t = object->GetTable();
    EXPECT_EQ(t->GetInterface(handle, u"ZvmObject"), object);
    // Through the table this name must match in case, although the handle's own name above is
    // found in lower case.
    EXPECT_EQ(t->GetInterface(handle, u"zvmobject"), nullptr);
    ZvmInteger one(1);
    EXPECT_TRUE(IsMessage(object->Move(&context, &one), u8"定義されていない代入操作です。"));
    EXPECT_TRUE(IsMessage(object->UnaryOperate(&context, 0), u8"定義されていない単項演算子です。"));
    int32_t truth = 0;
    EXPECT_TRUE(IsMessage(object->Compare(&context, &truth, 1, &one), u8"定義されていない比較演算子です。"));
    int32_t index = 0;
    EXPECT_TRUE(IsMessage(object->GetElementIndex(&index, &one), u8"定義されていない要素参照です。"));
    EXPECT_TRUE(IsMessage(object->GetMemberFunctionIndex(&context, &index, u"f"),
                          u8"定義されていないメンバ関数の呼び出しです。"));
    // Having no references to restore counts as success, not as an undefined operation.
    EXPECT_EQ(object->RestoreReferences(&context), 0);
    EXPECT_EQ(object->GetElementAt(0), nullptr);
    // Frees the C++ object together with its table, so object and t are both dead after this.
    t->Delete(handle);
}

// A plug-in's entries, as C code would fill them.
const char16_t* NamedThing(ZVM_OBJECT*) { return u"Thing"; }
// A C++ exception must not pass through the C table into the runtime. The test expects it to be
// caught at the call and turned into an error.
ZVM_RESULT ThrowingOperate(ZVM_OBJECT*, ZVM_CONTEXT, int32_t, ZVM_OBJECT*) { throw std::runtime_error("fault"); }
ZVM_RESULT FaultingMove(ZVM_OBJECT*, ZVM_CONTEXT, ZVM_OBJECT*) {
    // An address in the lowest page, which is normally not mapped, so that reading it raises a
    // hardware fault. Without volatile the compiler could drop the read.
    auto* nowhere = reinterpret_cast<volatile ZVM_RESULT*>(uintptr_t{16});
    return *nowhere;
}
int g_released = 0;
// Entered twice for one object. The call through the table still finds an owner and deletes it;
// the destructor then clears the owner and calls the entry again, which only counts. Without the
// null check the second call would delete the object once more.
void CountingDelete(ZVM_OBJECT* self) {
    ++g_released;
    if (ZvmObject* owner = zvmHandleObject(self)) delete owner;
}
ZVM_RESULT WriteDump(ZVM_OBJECT*, ZVM_FILE_OBJECT_INTERFACE* file, int32_t, ZVM_CONTEXT) {
    // Writes five bytes without a terminator through the C file interface, which the runtime wraps
    // round its own stream.
    file->Write(file, "thing", 5);
    return 0;
}

TEST_F(ZvmPluginObjectTest, PluginEntriesReplaceTheDefaults) {
    // The counter is global and would otherwise carry over when the test is repeated in one
    // process.
    g_released = 0;
    auto* object = new ZvmPluginObject();
    ZVM_OBJECT_TABLE* t = object->GetTable();
    t->GetTypeName = NamedThing;
    t->Operate = ThrowingOperate;
    t->Delete = CountingDelete;
    t->DumpObject = WriteDump;
    EXPECT_EQ(std::u16string(object->GetTypeName()), u"Thing");
    // Both calls that receive this operand fail, so it stays with the test and is deleted there.
    auto* operand = new ZvmInteger(1);
    EXPECT_TRUE(IsMessage(object->Operate(&context, kZvmOpAdd, operand),
                          u8"二項演算子実行中にプラグインでエラーが発生しました。"));
    // A fault inside the plug-in is its failure, not the end of the process.
    if (!getenv("PELLAMOR_NO_CRASH_HANDLER")) {
        t->Move = FaultingMove;
        EXPECT_TRUE(IsMessage(object->Move(&context, operand), u8"代入操作中にプラグインでエラーが発生しました。"));
    }
    delete operand;
    EStreamBuffer stream;
    EXPECT_EQ(object->Dump(&stream, 0, &context), 0);
    char text[8] = {};
    // Eight bytes are asked for and five arrive. The zeroed array supplies the terminator for the
    // comparison below.
    EXPECT_EQ(stream.Read(text, sizeof text), 5u);
    EXPECT_STREQ(text, "thing");
    // Deleting through the table, and the destructor telling the plug-in.
    t->Delete(object->GetHandle());
    // One count from the call through the table and one from the destructor.
    EXPECT_EQ(g_released, 2);
}

TEST_F(ZvmPluginObjectTest, HashInterface) {
    ZvmHash hash;
    hash.SetNamedElement(u"b", new ZvmInteger(2));
    hash.SetNamedElement(u"a", new ZvmInteger(1));
    // This name must match in case, unlike those of the integer interface further down.
    EXPECT_EQ(hash.GetInterface(u"zvm_hash_interface"), nullptr);
    auto* h = static_cast<ZVM_HASH_INTERFACE*>(hash.GetInterface(u"ZVM_HASH_INTERFACE"));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(hash.GetInterface(u"ZVM_HASH_INTERFACE"), h);
    EXPECT_EQ(h->GetCount(h), 2u);
    // The element is lent and stays with the hash, so its handle is not deleted here.
    EXPECT_EQ(zvmHandleObject(h->GetElement(h, u"b")), hash.GetNamedElement(u"b"));
    // Looking for a missing name must not add an entry; the count of 1 after the removal below
    // confirms it.
    EXPECT_EQ(h->GetElement(h, u"c"), nullptr);
    // Index 0 is a although b was stored first, since the entries are kept in name order. The name
    // comes as a new string object, which the caller has to delete.
    ZVM_OBJECT* name = h->GetElementName(h, 0);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(static_cast<ZvmString*>(zvmHandleObject(name))->GetText().GetText()), u"a");
    zvmObjectTable(name)->Delete(name);
    EXPECT_EQ(h->GetElementName(h, 2), nullptr);
    h->RemoveElement(h, u"a");
    EXPECT_EQ(h->GetCount(h), 1u);
    // The hash takes over the default object, so the test does not delete it.
    h->SetDefaultElement(h, zvmObjectHandle(new ZvmInteger(9)));
    EXPECT_EQ(static_cast<ZvmInteger*>(hash.GetDefaultElement())->GetValue(), 9);
    h->RemoveAll(h);
    EXPECT_EQ(h->GetCount(h), 0u);
}

TEST_F(ZvmPluginObjectTest, ValueTypeInterfaces) {
    // Reference and Integer: names without case; the store rule applies.
    ZvmInteger integer(5, kZvmMaskInt8);
    // The interface works on the object itself and not on a copy, so what is set through it shows
    // in GetValue.
    auto* i = static_cast<ZVM_INTEGER_INTERFACE*>(integer.GetInterface(u"zvm_integer_interface"));
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->GetInteger(i), 5);
    i->SetLongInteger(i, 0x1FF);
    EXPECT_EQ(i->GetLongInteger(i), 127);  // the low seven bits and the sign
    i->SetInteger(i, -3);
    EXPECT_EQ(integer.GetValue(), -3);
    ZvmReference reference(&integer);
    auto* r = static_cast<ZVM_REFERENCE_INTERFACE*>(reference.GetInterface(u"ZVM_REFERENCE_INTERFACE"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(zvmHandleObject(r->GetObject(r)), &integer);
    // Clears only the link. The integer behind it is not owned by the reference and goes on living
    // on the stack.
    r->SetReference(r, nullptr, nullptr);
    EXPECT_EQ(r->GetObject(r), nullptr);

    ZvmReal real(1.5);
    auto* d = static_cast<ZVM_REAL_INTERFACE*>(real.GetInterface(u"ZVM_REAL_INTERFACE"));
    ASSERT_NE(d, nullptr);
    d->SetReal(d, -2.25);
    EXPECT_EQ(d->GetReal(d), -2.25);

    // String: a buffer written by the plug-in, ended by a length or by its
    // first zero.
    ZvmString string(u"ab");
    auto* t = static_cast<ZVM_STRING_INTERFACE*>(string.GetInterface(u"ZVM_STRING_INTERFACE"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::u16string(t->GetBuffer(t)), u"ab");
    // Hands out the string's own storage with room for at least eight characters. The plug-in
    // writes there directly, and the length is settled when the buffer is released.
    char16_t* buffer = t->LockBuffer(t, 8);
    ASSERT_NE(buffer, nullptr);
    EXPECT_GE(string.GetText().GetCapacity(), 8u);  // besides the terminator
    std::u16string written = u"hello";
    std::copy(written.begin(), written.end(), buffer);
    // The copy brings no terminator, and releasing with -1 looks for the first zero to find the
    // length.
    buffer[5] = 0;
    EXPECT_EQ(zvmHandleObject(t->ReleaseBuffer(t, -1)), &string);
    EXPECT_EQ(std::u16string(string.GetText().GetText()), u"hello");
    // Locking again keeps the present text, so releasing with a length of 3 cuts hello down to
    // hel.
    t->LockBuffer(t, 8);
    t->ReleaseBuffer(t, 3);
    EXPECT_EQ(std::u16string(string.GetText().GetText()), u"hel");

    // Array: the name exactly; inserted objects belong to the array.
    ZvmArray array;
    EXPECT_EQ(array.GetInterface(u"zvm_array_interface"), nullptr);
    auto* a = static_cast<ZVM_ARRAY_INTERFACE*>(array.GetInterface(u"ZVM_ARRAY_INTERFACE"));
    ASSERT_NE(a, nullptr);
    for (int v = 0; v < 4; ++v) a->Insert(a, v, zvmObjectHandle(new ZvmInteger(v)));
    a->Insert(a, 100, zvmObjectHandle(new ZvmInteger(4)));  // past the end: appended
    EXPECT_EQ(a->GetLength(a), 5u);
    // The values 0, 1, 2, 3, 4 become 3, 1, 2, 0, 4.
    a->Swap(a, 0, 3);
    EXPECT_EQ(static_cast<ZvmInteger*>(array.GetElements().GetAt(0))->GetValue(), 3);
    // Takes out two slots, the values 1 and 2, and leaves 3, 0, 4.
    a->Remove(a, 1, 2);
    EXPECT_EQ(a->GetLength(a), 3u);
    EXPECT_EQ(a->IsEmpty(a, 0), 0);
    // An index past the end counts as empty instead of being an error.
    EXPECT_EQ(a->IsEmpty(a, 7), 1);
    // Unlike Remove, this gives the object to the caller, who must delete it. The slot closes up,
    // so two elements remain.
    ZVM_OBJECT* detached = a->Detach(a, 0);
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(static_cast<ZvmInteger*>(zvmHandleObject(detached))->GetValue(), 3);
    EXPECT_EQ(a->GetLength(a), 2u);
    EXPECT_EQ(a->Detach(a, 5), nullptr);
    zvmObjectTable(detached)->Delete(detached);
    // Other names still reach the base.
    EXPECT_EQ(integer.GetInterface(u"ZVM_OBJECT"), integer.ZvmObject::GetInterface(u"ZVM_OBJECT"));
}

TEST_F(ZvmPluginObjectTest, FileInterfaceAndAdapter) {
    auto* memory = new EMemoryFile();
    ASSERT_EQ(memory->Create(0), 0);
    // The flag makes the interface own the memory file. Calls below go from the adapter to the C
    // interface and from there to that file, so neither may be used once the interface is
    // released.
    ZVM_FILE_OBJECT_INTERFACE* file = zvmCreateFileInterface(memory, true);
    ZvmPluginFile adapter(file);
    EXPECT_EQ(adapter.GetOpenMode(), 6u);
    EXPECT_EQ(adapter.Write("abcdef", 6), 6u);
    EXPECT_EQ(adapter.GetLength(), 6u);
    adapter.Seek(2, kAxoSeekBegin);
    EXPECT_EQ(adapter.GetPosition(), 2u);
    // One byte more than is read, zeroed, so that the text is terminated.
    char text[4] = {};
    EXPECT_EQ(adapter.Read(text, 3), 3u);
    EXPECT_STREQ(text, "cde");
    // A file in memory has no system handle to give out.
    EXPECT_EQ(file->GetHandle(file), 0);
    file->Release(file);  // deletes the memory file too

    // With no file behind it the interface still answers, and reading simply yields nothing. It
    // has to be released all the same.
    ZVM_FILE_OBJECT_INTERFACE* empty = zvmCreateFileInterface(nullptr, false);
    EXPECT_EQ(empty->Read(empty, text, 3), 0u);
    empty->Release(empty);
}

TEST_F(ZvmPluginObjectTest, ContextTable) {
    ZVM_CONTEXT c = zvmContextHandle(&context);
    ASSERT_NE(c, nullptr);
    // Asking again returns the same handle, so C code may compare handles to tell contexts apart.
    EXPECT_EQ(zvmContextHandle(&context), c);
    EXPECT_EQ(zvmHandleContext(c), &context);
    EXPECT_EQ(c->GetState(c), context.GetState());
    c->SetInstructionPointer(c, 12);
    EXPECT_EQ(c->GetInstructionPointer(c), 12u);
    // An empty stack gives null and not an error, so a caller must check before using the result.
    EXPECT_EQ(c->PopObject(c), nullptr);
    // The stack takes over the object that was pushed, and popping gives it back to the caller,
    // who then has to delete it.
    EXPECT_EQ(c->PushObject(c, c->CreateInteger(c, -3)), 0);
    EXPECT_EQ(c->PushObject(c, c->CreateString(c, u"s")), 0);
    // Last in, first out: the string comes off before the integer.
    ZVM_OBJECT* s = c->PopObject(c);
    EXPECT_EQ(std::u16string(zvmObjectTable(s)->GetTypeName(s)), u"String");
    zvmObjectTable(s)->Delete(s);
    ZVM_OBJECT* i = c->PopObject(c);
    auto* integer = static_cast<ZvmInteger*>(zvmHandleObject(i));
    EXPECT_EQ(integer->GetValue(), -3);
    // An integer made through the table has the full mask, so it holds any 64-bit value unchanged.
    EXPECT_EQ(integer->GetMask(), kZvmMaskAll);
    zvmObjectTable(i)->Delete(i);
    ZVM_OBJECT* native = c->CreateNativeObject(c);
    // The new object answers with its own handle, and it is released through its table like the
    // others.
    EXPECT_EQ(zvmObjectTable(native)->GetInterface(native, u"ZVM_OBJECT"), native);
    zvmObjectTable(native)->Delete(native);
}

}  // namespace
