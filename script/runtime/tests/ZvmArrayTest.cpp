/*
 * Checks how ZvmArray stores, copies, searches, hands over and dumps its elements, and who owns an
 * object after each step. Some tests call the C++ methods directly; others go through MemberCall,
 * which looks a member up by name, calls it and keeps the result. Objects made with new pass to
 * the array or to the call's argument list, while those on the stack must never end up owned by
 * either, since they would be deleted. The fixture opens the runtime before each test and closes
 * it afterwards.
 */
#include "script/runtime/ZvmArray.h"

#include <gtest/gtest.h>

#include "base/file/EStreamBuffer.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmStack.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

namespace {

using zvm_test::IsMessage;
using ArrayTest = zvm_test::RuntimeTest;

TEST_F(ArrayTest, ElementSlots) {
    ZvmArray array;
    array.SetElementAt(0, new ZvmInteger(10));
    array.SetElementAt(1, new ZvmInteger(11));
    auto* far = new ZvmString(u"far");
    // Storing past the end grows the array to index + 1, here 6, and leaves the skipped slots 2 to
    // 4 null.
    EXPECT_EQ(array.SetElementAt(5, far), far);
    EXPECT_EQ(array.GetLength(), 6u);
    for (int32_t i : {2, 3, 4}) EXPECT_EQ(array.GetElementAt(i), nullptr);
    EXPECT_EQ(array.GetElementAt(5), far);
    EXPECT_EQ(array.GetElementAt(6), nullptr);
    EXPECT_EQ(array.GetElementAt(-1), nullptr);  // taken unsigned
    // A refused store leaves the object with the caller. It lives on the stack, so an array that
    // kept it would delete it wrongly.
    ZvmInteger stray(1);
    EXPECT_EQ(array.SetElementAt(-1, &stray), nullptr);
    auto* replacement = new ZvmReal(1.5);
    EXPECT_EQ(array.SetElementAt(0, replacement), replacement);  // the old one is deleted

    int32_t index = 0;
    ZvmInteger key(0x100000003LL);
    EXPECT_EQ(array.GetElementIndex(&index, &key), kAxoSuccess);
    EXPECT_EQ(index, 3);  // low 32 bits
    // A String key is refused even though its text is a number; no conversion is tried.
    ZvmString name(u"3");
    EXPECT_TRUE(zvm_test::IsMessage(array.GetElementIndex(&index, &name),
                                    u8"Array 型の指標は整数型でなければなりません。"));

    // Linking tells each element its holder and its slot. The null slots before it do not shift
    // the index of the last one.
    array.LinkElements();
    EXPECT_EQ(far->GetContainer(), &array);
    EXPECT_EQ(far->GetContainerIndex(), 5);
}

TEST_F(ArrayTest, DuplicateCopiesEveryValueAndKeepsEmptySlots) {
    ZvmArray array;
    // The narrow mask is there to differ from kZvmMaskAll, so that the check on the copy's mask
    // can tell the two apart.
    auto* count = new ZvmInteger(-3, kZvmMaskInt8);
    array.SetElementAt(0, count);
    array.SetElementAt(2, new ZvmString(u"two"));
    // Moves the read position off 0, so that a copy starting at 0 proves the position is not
    // carried over.
    static_cast<ZvmString*>(array.GetElementAt(2))->GetText().SetReadIndex(2);
    auto* copy = static_cast<ZvmArray*>(array.Duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->GetClassName(), "ZvmArray");
    ASSERT_EQ(copy->GetLength(), 3u);
    auto* i = static_cast<ZvmInteger*>(copy->GetElementAt(0));
    EXPECT_NE(i, count);
    EXPECT_EQ(i->GetValue(), -3);
    EXPECT_EQ(i->GetMask(), kZvmMaskAll);  // the width is not copied
    EXPECT_EQ(copy->GetElementAt(1), nullptr);
    auto* s = static_cast<ZvmString*>(copy->GetElementAt(2));
    EXPECT_TRUE(s->GetText() == u"two");
    EXPECT_EQ(s->GetText().GetReadIndex(), 0u);
    delete copy;

    ZvmStack stack;
    stack.Push(new ZvmInteger(1));
    ZvmObject* fromStack = stack.Duplicate();
    EXPECT_STREQ(fromStack->GetClassName(), "ZvmArray");  // a Stack copies as an Array
    delete fromStack;
}

// Reads a slot as an Integer. A null or differently typed slot fails the test, names the index and
// gives -1, without a bad cast and without ending the test.
int64_t IntegerAt(ZvmArray& a, int32_t i) {
    ZvmObject* o = a.GetElementAt(i);
    EXPECT_TRUE(o && o->GetTypeCode() == kZvmTypeInteger) << i;
    return o && o->GetTypeCode() == kZvmTypeInteger ? static_cast<ZvmInteger*>(o)->GetValue() : -1;
}

TEST_F(ArrayTest, FindSkipsElementsThatRefuseToCompare) {
    zvm_test::MemberCall call;
    ZvmArray array;
    array.Append(new ZvmInteger(1));
    // The String stands before the matching Integer. Find answers 2, so an element that cannot be
    // compared is passed over and does not end the search.
    array.Append(new ZvmString(u"3"));
    array.Append(new ZvmInteger(3));
    EXPECT_EQ(call(&array, u"Find", {new ZvmInteger(3)}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 2);
    // The second argument is where the search starts: beginning at index 1 it misses the 1 at
    // index 0.
    EXPECT_EQ(call(&array, u"Find", {new ZvmInteger(1), new ZvmInteger(1)}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), -1);
    EXPECT_EQ(call(&array, u"Find", {nullptr}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), -1);
    // IsEmpty is asked about position 3, just past the last of the three elements.
    EXPECT_EQ(call(&array, u"IsEmpty", {new ZvmInteger(3)}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), -1);
    EXPECT_EQ(call(&array, u"GetLength"), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 3);
}

TEST_F(ArrayTest, PushAndInsertTakeTheirArgument) {
    zvm_test::MemberCall call;
    ZvmArray array;
    auto* pushed = new ZvmInteger(10);
    EXPECT_EQ(call(&array, u"Push", {pushed}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 0);
    // A slot left filled would make MemberCall delete an element that the array still holds.
    EXPECT_EQ(call.args.GetAt(1), nullptr);  // the list no longer holds it
    EXPECT_EQ(array.GetElementAt(0), pushed);

    // Through a Reference the Array keeps a copy.
    ZvmInteger variable(20);
    EXPECT_EQ(call(&array, u"Push", {new ZvmReference(&variable)}), kAxoSuccess);
    EXPECT_NE(array.GetElementAt(1), &variable);
    EXPECT_EQ(IntegerAt(array, 1), 20);

    // A negative position inserts at the front: 10, 20 becomes 5, 10, 20.
    EXPECT_EQ(call(&array, u"Insert", {new ZvmInteger(-5), new ZvmInteger(5)}), kAxoSuccess);
    EXPECT_EQ(call.args.GetAt(2), nullptr);
    EXPECT_EQ(IntegerAt(array, 0), 5);
    // A position past the end pads with empty slots, so inserting at 5 into three elements gives a
    // length of 6.
    EXPECT_EQ(call(&array, u"Insert", {new ZvmInteger(5), new ZvmInteger(50)}), kAxoSuccess);
    EXPECT_EQ(array.GetLength(), 6u);
    EXPECT_EQ(IntegerAt(array, 5), 50);
    EXPECT_TRUE(IsMessage(call(&array, u"Push", {nullptr}), u8"第1引数が指定されていません。"));
    EXPECT_TRUE(IsMessage(call(&array, u"Insert", {new ZvmInteger(0), nullptr}),
                          u8"第2引数が指定されていません。"));

    EXPECT_EQ(call(&array, u"Swap", {new ZvmInteger(0), new ZvmInteger(1)}), kAxoSuccess);
    EXPECT_EQ(IntegerAt(array, 0), 10);
    // Remove drops everything from the given index on: the length falls from 6 to 1, not to 5.
    EXPECT_EQ(call(&array, u"Remove", {new ZvmInteger(1)}), kAxoSuccess);
    EXPECT_EQ(array.GetLength(), 1u);
}

TEST_F(ArrayTest, PopAndDetachHandOverTheirElement) {
    zvm_test::MemberCall call;
    ZvmArray array;
    // Popping an empty array succeeds and yields a Reference without a target, as does detaching
    // an index that does not exist.
    EXPECT_EQ(call(&array, u"Pop"), kAxoSuccess);
    ASSERT_TRUE(call.result && call.result->IsReference());
    EXPECT_EQ(static_cast<ZvmReference*>(call.result.get())->GetTarget(), nullptr);
    EXPECT_EQ(call(&array, u"Detach", {new ZvmInteger(4)}), kAxoSuccess);
    ASSERT_TRUE(call.result && call.result->IsReference());
    EXPECT_EQ(static_cast<ZvmReference*>(call.result.get())->GetTarget(), nullptr);

    array.Append(new ZvmInteger(1));
    array.Append(new ZvmInteger(2));
    array.Append(new ZvmInteger(3));
    // The popped element is owned by the Reference, so dropping it frees
    // the element (the leak checker sees it).
    EXPECT_EQ(call(&array, u"Pop"), kAxoSuccess);
    ASSERT_TRUE(call.result && call.result->IsReference());
    auto* ref = static_cast<ZvmReference*>(call.result.get());
    ASSERT_NE(ref->GetOwnedObject(), nullptr);
    EXPECT_EQ(static_cast<ZvmInteger*>(ref->GetTarget())->GetValue(), 3);
    EXPECT_EQ(array.GetLength(), 2u);

    // Detach hands over the Integer itself, where Pop above wrapped its element in a Reference.
    // Only the 2 remains.
    EXPECT_EQ(call(&array, u"Detach", {new ZvmInteger(0)}), kAxoSuccess);
    ASSERT_TRUE(call.result && call.result->GetTypeCode() == kZvmTypeInteger);
    EXPECT_EQ(static_cast<ZvmInteger*>(call.result.get())->GetValue(), 1);
    EXPECT_EQ(array.GetLength(), 1u);
}

TEST_F(ArrayTest, AssignmentMergeOperatorsAndDump) {
    ZvmContext context;
    zvm_test::MemberCall call;
    ZvmArray target;
    target.Append(new ZvmString(u"old"));
    auto* source = new ZvmArray;
    source->Append(new ZvmInteger(5));
    source->SetElementAt(2, new ZvmInteger(7));
    // Move takes over the heap source on success, so nothing here deletes it. The old content is
    // replaced, and the empty slot 1 comes across as empty.
    EXPECT_EQ(target.Move(&context, source), kAxoSuccess);
    ASSERT_EQ(target.GetLength(), 3u);
    EXPECT_EQ(IntegerAt(target, 0), 5);
    EXPECT_EQ(target.GetElementAt(1), nullptr);

    ZvmArray other;
    other.Append(new ZvmInteger(8));
    // Merge appends copies: the 8 lands at index 3 and the other array keeps its own element.
    EXPECT_EQ(call(&target, u"Merge", {new ZvmReference(&other)}), kAxoSuccess);
    EXPECT_EQ(target.GetLength(), 4u);
    EXPECT_EQ(other.GetLength(), 1u);
    EXPECT_TRUE(IsMessage(call(&target, u"Merge", {new ZvmInteger(1)}), u8"引数が指定されていません。"));

    ZvmInteger nine(9);
    // Adding appends one element. The operand refers to a stack variable, so the array has to hold
    // a copy.
    EXPECT_EQ(target.Operate(&context, kZvmOpAdd, new ZvmReference(&nine)), kAxoSuccess);
    EXPECT_EQ(IntegerAt(target, 4), 9);
    EXPECT_NE(target.GetElementAt(4), &nine);
    // A refused operation leaves its operand alone, which is why the stack object can be passed
    // directly and used again below.
    EXPECT_TRUE(IsMessage(target.Operate(&context, kZvmOpSubtract, &nine),
                          u8"定義されていない Array 型の演算です。"));
    EXPECT_TRUE(IsMessage(target.Move(&context, &nine), u8"定義されていない Array 型への変換です。"));
    EXPECT_TRUE(IsMessage(target.UnaryOperate(&context, 0),
                          u8"定義されていない Array 型の単項演算子です。"));

    ZvmArray one;
    one.Append(new ZvmInteger(5));
    EStreamBuffer stream;
    EXPECT_EQ(one.Dump(&stream, 0, nullptr), kAxoSuccess);
    // Built from the counted length, as the stream's bytes need not end in a terminator.
    std::string dumped(reinterpret_cast<char*>(stream.GetBufferAt(0, stream.GetLength())),
                       stream.GetLength());
    // The count line ends in CR LF, the element line starts with a tab at level 0 and has no line
    // end after it. Only the count line needs converting, the rest being plain ASCII.
    EXPECT_EQ(dumped, plat::testing::Sjis("要素数 = 1\r\n") + "\t[0] = Integer : 5");
}

}  // namespace
