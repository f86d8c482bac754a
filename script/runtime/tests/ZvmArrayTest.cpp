#include "script/runtime/ZvmArray.h"

#include <gtest/gtest.h>

#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmStack.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

namespace {

using ArrayTest = zvm_test::RuntimeTest;

TEST_F(ArrayTest, ElementSlots) {
    ZvmArray array;
    array.SetElementAt(0, new ZvmInteger(10));
    array.SetElementAt(1, new ZvmInteger(11));
    auto* far = new ZvmString(u"far");
    EXPECT_EQ(array.SetElementAt(5, far), far);
    EXPECT_EQ(array.GetLength(), 6u);
    for (int32_t i : {2, 3, 4}) EXPECT_EQ(array.GetElementAt(i), nullptr);
    EXPECT_EQ(array.GetElementAt(5), far);
    EXPECT_EQ(array.GetElementAt(6), nullptr);
    EXPECT_EQ(array.GetElementAt(-1), nullptr);  // taken unsigned
    ZvmInteger stray(1);
    EXPECT_EQ(array.SetElementAt(-1, &stray), nullptr);
    auto* replacement = new ZvmReal(1.5);
    EXPECT_EQ(array.SetElementAt(0, replacement), replacement);  // the old one is deleted

    int32_t index = 0;
    ZvmInteger key(0x100000003LL);
    EXPECT_EQ(array.GetElementIndex(&index, &key), kAxoSuccess);
    EXPECT_EQ(index, 3);  // low 32 bits
    ZvmString name(u"3");
    EXPECT_TRUE(zvm_test::IsMessage(array.GetElementIndex(&index, &name),
                                    u8"Array 型の指標は整数型でなければなりません。"));

    array.LinkElements();
    EXPECT_EQ(far->GetContainer(), &array);
    EXPECT_EQ(far->GetContainerIndex(), 5);
}

TEST_F(ArrayTest, DuplicateCopiesEveryValueAndKeepsEmptySlots) {
    ZvmArray array;
    auto* count = new ZvmInteger(-3, kZvmMaskInt8);
    array.SetElementAt(0, count);
    array.SetElementAt(2, new ZvmString(u"two"));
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

}  // namespace
