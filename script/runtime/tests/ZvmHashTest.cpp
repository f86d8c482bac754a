/*
 * Checks the script Hash, a table kept sorted by name whose entries can also be reached by
 * position. Looking up an unknown name reserves an entry, filled with a copy of the default
 * element if there is one and empty otherwise; several tests depend on that difference. The tests
 * use both the C++ methods and, through MemberCall, the functions a script calls by name. Heap
 * objects given to a Hash become its own, while keys passed to GetElementIndex stay with the
 * caller.
 */
#include "script/runtime/ZvmHash.h"

#include <gtest/gtest.h>

#include <string>

#include "base/file/EStreamBuffer.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

namespace {

using zvm_test::IsMessage;
using HashTest = zvm_test::RuntimeTest;

// Not a plain query: an unknown name is added to the hash. The start value -7 is no possible
// position, so an index left unwritten shows up in the caller's checks.
int32_t IndexOf(ZvmHash& hash, ZvmObject* key) {
    int32_t index = -7;
    EXPECT_EQ(hash.GetElementIndex(&index, key), kAxoSuccess);
    return index;
}

TEST_F(HashTest, ReadingByNameReservesASlot) {
    zvm_test::MemberCall call;
    ZvmHash hash;
    hash.SetDefaultElement(new ZvmInteger(0));
    ZvmString b(u"b");
    int32_t i = IndexOf(hash, &b);
    EXPECT_EQ(i, 0);
    ZvmObject* e = hash.GetElementAt(i);
    ASSERT_TRUE(e && e->GetTypeCode() == kZvmTypeInteger);
    EXPECT_NE(e, hash.GetDefaultElement());  // a copy of the default
    EXPECT_EQ(call(&hash, u"GetLength"), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 1);
    EXPECT_EQ(call(&hash, u"FindTagIndex", {new ZvmString(u"b")}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 0);

    // Without a default the name stays reserved but empty.
    ZvmHash plain;
    // The reserved entry looks different to each function: FindTagIndex answers -1 because it
    // holds no element, OrderIndex gives its position 0, and IsEmpty answers -1, the script's
    // true.
    EXPECT_EQ(IndexOf(plain, &b), 0);
    EXPECT_EQ(plain.GetElementAt(0), nullptr);
    EXPECT_EQ(call(&plain, u"FindTagIndex", {new ZvmString(u"b")}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), -1);
    EXPECT_EQ(call(&plain, u"OrderIndex", {new ZvmString(u"b")}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 0);
    // For an absent name OrderIndex gives the place it would take: "c" sorts after "b", hence 1.
    EXPECT_EQ(call(&plain, u"OrderIndex", {new ZvmString(u"c")}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 1);
    EXPECT_EQ(call(&plain, u"IsEmpty", {new ZvmString(u"b")}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), -1);
    // IsEmpty also takes a position; 0 is the same reserved entry "b".
    EXPECT_EQ(call(&plain, u"IsEmpty", {new ZvmInteger(0)}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), -1);
    EXPECT_TRUE(IsMessage(call(&plain, u"IsEmpty", {nullptr}), u8"指標が指定されていません。"));
    EXPECT_TRUE(IsMessage(call(&plain, u"IsEmpty", {new ZvmReal(0)}),
                          u8"指標は整数、または文字列でなければなりません。"));
}

TEST_F(HashTest, NamesSortByCodeUnitsAndKeysConvert) {
    ZvmHash hash;
    // By code unit "B" (0x42) comes before "a" (0x61), so the order is B, a, c whatever the order
    // of insertion.
    for (const char16_t* n : {u"a", u"B", u"c"}) hash.SetIntegerElement(n, 1);
    EXPECT_EQ(hash.FindEntry(u"B"), 0);
    EXPECT_EQ(hash.FindEntry(u"a"), 1);

    int32_t index = 0;
    ZvmInteger five(5);
    // An Integer key is a position and adds nothing. With three entries 5 is out of range, yet the
    // index is still written along with the error.
    EXPECT_TRUE(IsMessage(hash.GetElementIndex(&index, &five), u8"Hash 型の指標が範囲外です。"));
    EXPECT_EQ(index, 5);
    ZvmInteger two(2);
    EXPECT_EQ(IndexOf(hash, &two), 2);
    // A Real key is turned into text and reserved as a name, so the entry is found again through
    // the returned position and compared with the same conversion.
    ZvmReal real(1.5);
    int32_t r = IndexOf(hash, &real);
    EXPECT_EQ(std::u16string(hash.GetEntries().GetAt(r)->GetText()),
              std::u16string(EWideString(1.5, 0).GetText()));
    ZvmHash other;
    EXPECT_TRUE(IsMessage(hash.GetElementIndex(&index, &other),
                          u8"Hash 型への指標を文字列に変換できません。"));
    // The refused element is on the stack, so the hash must not keep or delete it.
    EXPECT_EQ(hash.SetElementAt(10, &five), nullptr);
}

TEST_F(HashTest, ParameterRecords) {
    ZvmHash hash;
    auto* narrow = new ZvmInteger(0, kZvmMaskUint8);
    hash.SetNamedElement(u"byte", narrow);
    // The Integer already stored is changed in place and its 8-bit mask applies: 300 - 256 = 44.
    hash.SetIntegerElement(u"byte", 300);
    EXPECT_EQ(hash.GetNamedElement(u"byte"), narrow);
    EXPECT_EQ(narrow->GetValue(), 44);  // the element's mask is kept
    hash.SetStringElement(u"text", u"12");
    // A String cannot take the number in place, so a new Integer with the full mask stands in the
    // entry afterwards.
    hash.SetIntegerElement(u"text", 300);  // a String is replaced
    ZvmObject* t = hash.GetNamedElement(u"text");
    ASSERT_TRUE(t && t->GetTypeCode() == kZvmTypeInteger);
    EXPECT_EQ(static_cast<ZvmInteger*>(t)->GetMask(), kZvmMaskAll);
    hash.SetRealElement(u"real", 2.5);
    hash.SetStringElement(u"number", u"20H");

    // Reads convert without changing the element: the Real 2.5 gives 2, and the text "20H" is
    // hexadecimal, 2 * 16 = 32.
    EXPECT_EQ(hash.GetIntegerElement(u"real", -1), 2);
    EXPECT_EQ(hash.GetIntegerElement(u"number", -1), 32);
    EXPECT_EQ(hash.GetIntegerElement(u"missing", -1), -1);
    EXPECT_EQ(hash.GetRealElement(u"text", 0), 300.0);
    EXPECT_EQ(hash.GetRealElement(u"missing", 0.5), 0.5);
    EWideString out;
    // The caller's string holds the text that is returned. A null default counts as empty text.
    EXPECT_EQ(std::u16string(hash.GetStringElement(out, u"text", nullptr).GetText()), u"300");
    EXPECT_EQ(std::u16string(hash.GetStringElement(out, u"missing", u"dflt").GetText()), u"dflt");
    EXPECT_EQ(std::u16string(hash.GetStringElement(out, u"missing", nullptr).GetText()), u"");
}

TEST_F(HashTest, CopyAssignmentAndOperators) {
    ZvmContext context;
    ZvmHash target;
    target.SetDefaultElement(new ZvmString(u"default"));
    target.SetIntegerElement(u"a", 1);
    target.SetIntegerElement(u"b", 2);
    auto* source = new ZvmHash;
    source->SetIntegerElement(u"b", 20);
    source->SetIntegerElement(u"c", 30);
    source->SetDefaultElement(new ZvmInteger(9));
    ZvmString reserved(u"r");
    int32_t unused = 0;
    source->GetElementIndex(&unused, &reserved);  // an empty entry is not copied

    // CopyFrom merges: a stays 1, b goes from 2 to 20 and c is added, which makes 3 entries
    // without the reserved r.
    target.CopyFrom(*source);
    EXPECT_EQ(target.GetLength(), 3u);
    EXPECT_EQ(target.GetIntegerElement(u"a", 0), 1);
    EXPECT_EQ(target.GetIntegerElement(u"b", 0), 20);
    EXPECT_EQ(target.GetIntegerElement(u"c", 0), 30);

    // Assignment replaces the elements, keeps the own default element and
    // deletes the source.
    EXPECT_EQ(target.Move(&context, source), kAxoSuccess);
    // Only b and c are left; unlike CopyFrom, Move drops a.
    EXPECT_EQ(target.GetLength(), 2u);
    EXPECT_EQ(target.FindEntry(u"a"), -1);
    ASSERT_NE(target.GetDefaultElement(), nullptr);
    EXPECT_EQ(target.GetDefaultElement()->GetTypeCode(), kZvmTypeString);

    auto* more = new ZvmHash;
    more->SetIntegerElement(u"d", 4);
    // Adding a Hash merges like CopyFrom and takes over its operand, so more is not deleted here.
    EXPECT_EQ(target.Operate(&context, kZvmOpAdd, more), kAxoSuccess);
    EXPECT_EQ(target.GetIntegerElement(u"d", 0), 4);
    // A stack object will do here, because a refused operation leaves its operand with the caller.
    ZvmInteger one(1);
    EXPECT_TRUE(IsMessage(target.Operate(&context, kZvmOpAdd, &one),
                          u8"定義されていない Hash 型への演算です。"));
    EXPECT_TRUE(IsMessage(target.Move(&context, &one), u8"定義されていない Hash 型への代入です。"));
    int32_t truth = 0;
    EXPECT_TRUE(IsMessage(target.Compare(&context, &truth, 1, &one),
                          u8"定義されていない Hash 型の比較です。"));

    // A copy holds the set elements but not the default element.
    std::unique_ptr<ZvmObject> copy(target.Duplicate());
    // These are b, c and d.
    EXPECT_EQ(static_cast<ZvmHash*>(copy.get())->GetLength(), 3u);
    EXPECT_EQ(static_cast<ZvmHash*>(copy.get())->GetDefaultElement(), nullptr);
}

TEST_F(HashTest, MembersAndDump) {
    zvm_test::MemberCall call;
    ZvmHash hash;
    hash.SetIntegerElement(u"x", 5);
    ZvmString y(u"y");
    int32_t unused = 0;
    hash.GetElementIndex(&unused, &y);
    EXPECT_EQ(call(&hash, u"GetTagName", {new ZvmInteger(1)}), kAxoSuccess);
    EXPECT_EQ(call.Text(), u"y");
    // A position past the end gives empty text, not an error.
    EXPECT_EQ(call(&hash, u"GetTagName", {new ZvmInteger(2)}), kAxoSuccess);
    EXPECT_EQ(call.Text(), u"");

    EStreamBuffer stream;
    EXPECT_EQ(hash.Dump(&stream, 0, nullptr), kAxoSuccess);
    std::string dumped(reinterpret_cast<char*>(stream.GetBufferAt(0, stream.GetLength())),
                       stream.GetLength());
    // The reserved entry counts as an element and is listed as <nothing>. Lines are separated by
    // line breaks, with none after the last.
    EXPECT_EQ(dumped, plat::testing::Sjis("要素数 = 2\r\n") +
                          "\t[0] \"x\" : Integer : 5\r\n\t[1] \"y\" : <nothing>");

    EXPECT_EQ(call(&hash, u"SetDefaultElement", {new ZvmInteger(3)}), kAxoSuccess);
    ASSERT_NE(hash.GetDefaultElement(), nullptr);
    EXPECT_EQ(call(&hash, u"Remove", {new ZvmString(u"x")}), kAxoSuccess);
    EXPECT_EQ(hash.GetLength(), 1u);
    // RemoveAll empties the table but keeps the default element; only SetDefaultElement without an
    // argument drops it.
    EXPECT_EQ(call(&hash, u"RemoveAll"), kAxoSuccess);
    EXPECT_EQ(hash.GetLength(), 0u);
    EXPECT_NE(hash.GetDefaultElement(), nullptr);
    EXPECT_EQ(call(&hash, u"SetDefaultElement"), kAxoSuccess);
    EXPECT_EQ(hash.GetDefaultElement(), nullptr);
    EXPECT_TRUE(IsMessage(call(&hash, u"Keys"), u8"定義されていない関数を呼び出しています。"));
}

TEST_F(HashTest, PoolRecyclesHashes) {
    ZvmContext context;
    ZvmObject* h = context.AllocateObject(kZvmTypeHash);
    ASSERT_TRUE(h && h->GetTypeCode() == kZvmTypeHash);
    static_cast<ZvmHash*>(h)->SetIntegerElement(u"a", 1);
    static_cast<ZvmHash*>(h)->SetDefaultElement(new ZvmInteger(1));
    context.ReleaseObject(h);
    ZvmObject* again = context.AllocateObject(kZvmTypeHash);
    EXPECT_EQ(again, h);
    // A reused Hash must show neither the entries nor the default element of its former life, or a
    // script would find old values in a new table.
    EXPECT_EQ(static_cast<ZvmHash*>(again)->GetLength(), 0u);
    EXPECT_EQ(static_cast<ZvmHash*>(again)->GetDefaultElement(), nullptr);
    delete again;
}

}  // namespace
