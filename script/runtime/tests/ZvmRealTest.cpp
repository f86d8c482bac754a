/*
 * Checks the script runtime's double value: arithmetic with converted operands, assignment,
 * comparison, member calls and the stored form. Operands made with new are handed over for good
 * where the call succeeds, while the operands of refused calls sit on the stack, so a refusal has
 * to leave them with the caller. Member results arrive in call.result and are unpacked by ValueOf.
 */
#include "script/runtime/ZvmReal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/file/EMemoryFile.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

namespace {

using zvm_test::IsMessage;
using RealTest = zvm_test::RuntimeTest;

// A missing or wrongly typed result fails the expectation and yields -12345.0, a number no test
// expects, so the caller's comparison fails too instead of reading through a bad pointer.
double ValueOf(const std::unique_ptr<ZvmObject>& o) {
    EXPECT_TRUE(o && o->GetTypeCode() == kZvmTypeReal);
    return o && o->GetTypeCode() == kZvmTypeReal ? static_cast<ZvmReal*>(o.get())->GetValue()
                                                 : -12345.0;
}

TEST_F(RealTest, ArithmeticFollowsIeeeAndRefusesOtherCodes) {
    ZvmContext context;
    ZvmReal x(1.0);
    // Integer 0 is converted to 0.0, and 1.0 / 0.0 gives infinity with a success code rather than
    // an error.
    EXPECT_EQ(x.Operate(&context, kZvmOpDivide, new ZvmInteger(0)), kAxoSuccess);
    EXPECT_TRUE(std::isinf(x.GetValue()));
    ZvmReal y(1.5);
    EXPECT_EQ(y.Operate(&context, kZvmOpMultiply, new ZvmString(u"2")), kAxoSuccess);
    EXPECT_EQ(y.GetValue(), 3.0);
    ZvmInteger two(2);
    EXPECT_TRUE(IsMessage(y.Operate(&context, kZvmOpRemainder, &two),
                          u8"定義されていない Real 型の演算です。"));
    ZvmArray array;
    EXPECT_TRUE(IsMessage(y.Operate(&context, kZvmOpAdd, &array),
                          u8"定義されていない Real 型への変換操作です。"));
    EXPECT_TRUE(IsMessage(y.UnaryOperate(&context, kZvmUnaryBitNot),
                          u8"定義されていない Real 型の単項演算子です。"));
    // The three refusals above left y at 3.0 (1.5 * 2), which is why the negation gives -3.0.
    EXPECT_EQ(y.UnaryOperate(&context, kZvmUnaryMinus), kAxoSuccess);
    EXPECT_EQ(y.GetValue(), -3.0);

    EXPECT_EQ(y.Move(&context, new ZvmString(u"2.5")), kAxoSuccess);
    EXPECT_EQ(y.GetValue(), 2.5);
    EXPECT_TRUE(IsMessage(y.Move(&context, &array), u8"定義されていない Real 型への代入操作です。"));
    EXPECT_TRUE(IsMessage(y.Move(&context, nullptr), u8"代入元のオブジェクトが存在しません。"));
}

TEST(ZvmReal, NotANumberComparesUnordered) {
    ZvmReal nan(std::numeric_limits<double>::quiet_NaN());
    // Indexed by comparison code. NaN differs even from itself, so just code 0 holds.
    const int32_t expected[] = {kZvmTrue, kZvmFalse, kZvmFalse, kZvmFalse, kZvmFalse, kZvmFalse};
    for (int32_t code = 0; code < 6; code++) {
        int32_t truth = 7;
        EXPECT_EQ(nan.Compare(nullptr, &truth, code, &nan), kAxoSuccess);
        EXPECT_EQ(truth, expected[code]) << code;
    }
    ZvmReal one(1.0);
    ZvmInteger two(2);
    int32_t truth = 7;
    EXPECT_EQ(one.Compare(nullptr, &truth, kZvmCompareLess, &two), kAxoSuccess);
    EXPECT_EQ(truth, kZvmTrue);
}

TEST_F(RealTest, MemberFunctions) {
    zvm_test::MemberCall call;
    ZvmReal two(2.0);
    EXPECT_EQ(call(&two, u"Pi"), kAxoSuccess);
    // The exact match pins the constant: 2 * 3.14159265359 is this value, while a full-precision
    // pi would give 6.283185307179586 and fail.
    EXPECT_EQ(ValueOf(call.result), 6.28318530718);
    ZvmReal eight(8.0);
    EXPECT_EQ(call(&eight, u"Log", {new ZvmInteger(2)}), kAxoSuccess);
    // Tolerates a few units in the last place, since a quotient of two logarithms need not be
    // exactly 3.
    EXPECT_DOUBLE_EQ(ValueOf(call.result), 3.0);
    EXPECT_EQ(call(&eight, u"Log", {nullptr}), kAxoSuccess);  // an empty base is 10
    EXPECT_DOUBLE_EQ(ValueOf(call.result), std::log(8.0) / std::log(10.0));
    ZvmReal one(1.0);
    EXPECT_EQ(call(&one, u"Log"), kAxoSuccess);
    // The logarithm of 1 is 0 in any base, so this shows that the argument may be left out, not
    // which base is used.
    EXPECT_EQ(ValueOf(call.result), 0.0);
    ZvmReal zero(0.0);
    // The object is the y of atan2 and the argument its x: (0, -1) gives pi, where a plain atan(y
    // / x) would give zero.
    EXPECT_EQ(call(&zero, u"ATan", {new ZvmReal(-1.0)}), kAxoSuccess);
    EXPECT_EQ(ValueOf(call.result), std::atan2(0.0, -1.0));
    // An empty exponent leaves the value as it is, like an exponent of 1.
    EXPECT_EQ(call(&eight, u"Power", {nullptr}), kAxoSuccess);
    EXPECT_EQ(ValueOf(call.result), 8.0);
    ZvmReal minus(-1.0);
    EXPECT_EQ(call(&minus, u"Sqrt"), kAxoSuccess);
    EXPECT_TRUE(std::isnan(ValueOf(call.result)));
    EXPECT_TRUE(IsMessage(call(&one, u"Round"), u8"定義されていないメンバ関数を呼び出しています。"));
    // Real registers 11 names, indices 0 to 10, so 11 is the first one past the end.
    EXPECT_TRUE(IsMessage(one.CallMemberFunction(&call.context, 11, &call.args),
                          u8"不正なメンバ関数を呼び出そうとしています。"));
}

TEST(ZvmReal, PayloadIsTheDoubleLittleEndian) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(64), kAxoSuccess);
    ZvmReal x(1.0);
    EXPECT_EQ(x.Serialize(&file, nullptr), kAxoSuccess);
    ASSERT_EQ(file.GetLength(), 8u);
    file.Seek(0, 0);
    uint8_t bytes[8];
    file.Read(bytes, 8);
    // 1.0 is 0x3FF0000000000000, so with the low byte first its two nonzero bytes come last.
    const uint8_t expected[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    EXPECT_EQ(memcmp(bytes, expected, 8), 0);
    // From offset 1 only 7 of the 8 bytes remain, and a short read must be reported.
    file.Seek(1, 0);
    ZvmReal y;
    EXPECT_TRUE(IsMessage(y.Deserialize(&file, nullptr), u8"実数値の読み込みに失敗しました。"));
}

}  // namespace
