/*
 * Exercises the integer object of the script runtime: how a stored value is cut to a mask, how
 * assignment and the operators convert integer, text and real operands, and how the value is
 * formatted, dumped and reached through member functions. Larger groups of inputs stand in tables,
 * and the row number is streamed into many expectations so that a failure points at its row.
 * Refused calls are recognised by their message text, and the value is read again after several of
 * them to show that it was left alone. An integer cannot turn into a real in place, so a real
 * result is fetched separately as a replacement object.
 */
#include "script/runtime/ZvmInteger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/file/EStreamBuffer.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

namespace {

using zvm_test::IsMessage;
using IntegerTest = zvm_test::RuntimeTest;

// A signed mask keeps the low bits and the sign. With the 8-bit one, 200 is 0xC8, its low seven
// bits are 0x48, and 72 remains; 128 has none of those bits and becomes 0. For -129 the seven bits
// are all set and the sign fills the rest, which gives -1. The unsigned mask drops the sign, so -1
// becomes 255.
TEST(ZvmInteger, StoreRuleCutsToTheMask) {
    struct Case {
        uint64_t mask;
        int64_t stored;
        int64_t kept;
    };
    const Case cases[] = {
        {kZvmMaskInt8, 200, 72},   {kZvmMaskInt8, 128, 0},
        {kZvmMaskInt8, -129, -1},  {kZvmMaskUint8, -1, 255},
        {kZvmMaskInt32, (1LL << 31) + 5, 5}, {kZvmMaskInt32, -5, -5},
        {kZvmMaskAll, INT64_MIN, INT64_MIN},
    };
    for (const Case& c : cases) {
        ZvmInteger i(0, c.mask);
        i.Store(c.stored);
        EXPECT_EQ(i.GetValue(), c.kept) << (&c - cases);
    }
}

// A move that succeeds takes over its operand, which is why those are created with new and not
// deleted here. A refused move leaves the operand with the caller, so the array can live on the
// stack.
TEST_F(IntegerTest, AssignmentReadsIntegersStringsAndReals) {
    ZvmContext context;
    ZvmInteger sized(0, kZvmMaskInt8);
    EXPECT_EQ(sized.Move(&context, new ZvmInteger(200)), kAxoSuccess);
    EXPECT_EQ(sized.GetValue(), 72);
    // The trailing H marks hexadecimal text, so "10H" is read as 16 and not as 10.
    EXPECT_EQ(sized.Move(&context, new ZvmString(u"10H")), kAxoSuccess);
    EXPECT_EQ(sized.GetValue(), 16);
    EXPECT_EQ(sized.Move(&context, new ZvmReal(2.5)), kAxoSuccess);
    EXPECT_EQ(sized.GetValue(), 2);  // to the nearest, halves to even
    EXPECT_TRUE(IsMessage(sized.Move(&context, nullptr), u8"代入元オブジェクトが存在しません。"));
    ZvmArray array;
    EXPECT_TRUE(IsMessage(sized.Move(&context, &array),
                          u8"定義されていない Integer 型への代入操作です。"));
    // Still the 2 from the real operand: neither the null source nor the array changed the target.
    EXPECT_EQ(sized.GetValue(), 2);
}

TEST_F(IntegerTest, BinaryOperatorsWrapAndNeverTrap) {
    struct Case {
        int64_t x;
        int32_t code;
        int64_t v;
        int64_t result;
    };
    // Overflow wraps in two's complement: INT64_MAX times 2 is 2^64 - 2, which reads as -2.
    // Division cuts toward zero and the remainder takes the sign of the left side, hence -3 and
    // -1. INT64_MIN divided by -1 has no 64-bit result, and a bare C++ division would be undefined
    // there, so the wrapped value and a remainder of 0 are expected. Logical results are -1 for
    // true and 0 for false.
    const Case cases[] = {
        {INT64_MAX, kZvmOpAdd, 1, INT64_MIN},
        {INT64_MIN, kZvmOpSubtract, 1, INT64_MAX},
        {INT64_MAX, kZvmOpMultiply, 2, -2},
        {7, kZvmOpDivide, -2, -3},
        {-7, kZvmOpRemainder, 2, -1},
        {INT64_MIN, kZvmOpDivide, -1, INT64_MIN},
        {INT64_MIN, kZvmOpRemainder, -1, 0},
        {12, kZvmOpBitAnd, 10, 8},
        {12, kZvmOpBitOr, 10, 14},
        {12, kZvmOpBitXor, 10, 6},
        {3, kZvmOpLogicalAnd, 0, 0},
        {3, kZvmOpLogicalOr, 0, -1},
        {0, kZvmOpLogicalOr, 0, 0},
    };
    ZvmContext context;
    for (const Case& c : cases) {
        ZvmInteger x(c.x);
        EXPECT_EQ(x.Operate(&context, c.code, new ZvmInteger(c.v)), kAxoSuccess) << (&c - cases);
        EXPECT_EQ(x.GetValue(), c.result) << (&c - cases);
    }
    // A String operand is parsed for arithmetic, but counts by its length
    // for the logical codes.
    ZvmInteger x(3);
    EXPECT_EQ(x.Operate(&context, kZvmOpAdd, new ZvmString(u"4")), kAxoSuccess);
    EXPECT_EQ(x.GetValue(), 7);
    // Parsed as a number this text would be 0 and make the result false. Its length of one counts
    // as true, and 7 is true as well, so the result is -1.
    EXPECT_EQ(x.Operate(&context, kZvmOpLogicalAnd, new ZvmString(u"0")), kAxoSuccess);
    EXPECT_EQ(x.GetValue(), -1);
    EXPECT_EQ(x.Operate(&context, kZvmOpLogicalAnd, new ZvmString(u"")), kAxoSuccess);
    EXPECT_EQ(x.GetValue(), 0);

    ZvmInteger y(5);
    ZvmInteger zero(0);
    // A zero divisor is reported as an error before any division is done. The same stack object
    // serves three refused calls in a row, because a refused call does not take its operand.
    EXPECT_TRUE(IsMessage(y.Operate(&context, kZvmOpDivide, &zero), u8"零除算エラー。\n"));
    EXPECT_TRUE(IsMessage(y.Operate(&context, kZvmOpRemainder, &zero), u8"零除算エラー。\n"));
    EXPECT_TRUE(IsMessage(y.Operate(&context, 10, &zero), u8"未定義の二項演算子です。"));
    ZvmArray array;
    EXPECT_TRUE(IsMessage(y.Operate(&context, kZvmOpAdd, &array),
                          u8"定義されていない Integer 型への変換操作です。"));
    EXPECT_TRUE(IsMessage(y.Operate(&context, kZvmOpAdd, nullptr),
                          u8"代入元オブジェクトが存在しません。"));
    // Five refused operations later the left side still has its first value, so an error leaves no
    // half-done result behind.
    EXPECT_EQ(y.GetValue(), 5);
}

// Adding 0.5 to 7 must give 7.5, which an integer cannot hold. The operation succeeds, the integer
// stays 7, and the real waits inside it until it is taken.
TEST_F(IntegerTest, RealOperandPromotesToAReplacement) {
    ZvmContext context;
    ZvmInteger seven(7);
    EXPECT_EQ(seven.Operate(&context, kZvmOpAdd, new ZvmReal(0.5)), kAxoSuccess);
    EXPECT_EQ(seven.GetValue(), 7);
    // Taking the replacement hands over ownership, so whoever takes it has to delete it. A caller
    // that only looks at the integer after a successful operation would miss the real result.
    std::unique_ptr<ZvmObject> result(seven.TakeResultReplacement());
    ASSERT_TRUE(result && result->GetTypeCode() == kZvmTypeReal);
    EXPECT_EQ(static_cast<ZvmReal*>(result.get())->GetValue(), 7.5);

    ZvmInteger five(5);
    ZvmReal one(1.0);
    // The logical codes have no meaning for a real operand, even one that holds a whole number,
    // and the message names the Real type.
    EXPECT_TRUE(IsMessage(five.Operate(&context, kZvmOpLogicalAnd, &one),
                          u8"定義されていない Real 型の演算です。"));
}

TEST_F(IntegerTest, UnaryOperatorsAndComparisons) {
    ZvmInteger x(0, kZvmMaskInt8);
    // Logical not turns 0 into -1. The 8-bit mask leaves that intact, since -1 is all low bits
    // plus the sign, and the bitwise not then leads back to 0.
    EXPECT_EQ(x.UnaryOperate(nullptr, kZvmUnaryLogicalNot), kAxoSuccess);
    EXPECT_EQ(x.GetValue(), -1);
    EXPECT_EQ(x.UnaryOperate(nullptr, kZvmUnaryBitNot), kAxoSuccess);
    EXPECT_EQ(x.GetValue(), 0);
    ZvmInteger smallest(INT64_MIN);
    // The positive counterpart of INT64_MIN does not fit in 64 bits, so negation wraps round to
    // the same value.
    EXPECT_EQ(smallest.UnaryOperate(nullptr, kZvmUnaryMinus), kAxoSuccess);
    EXPECT_EQ(smallest.GetValue(), INT64_MIN);
    EXPECT_TRUE(IsMessage(x.UnaryOperate(nullptr, 4), u8"Integer 型に未定義の単項演算子です。"));

    ZvmInteger one(1);
    ZvmString text(u"1");
    ZvmReal nan(std::numeric_limits<double>::quiet_NaN());
    // Starts with a value that stands for no answer, so that a comparison which writes nothing can
    // be told from one that does.
    int32_t truth = 5;
    EXPECT_EQ(one.Compare(nullptr, &truth, kZvmCompareEqual, &text), kAxoSuccess);
    EXPECT_EQ(truth, kZvmTrue);
    // NaN is unordered: it differs from every number, so "not equal" is true while "less or equal"
    // is false.
    EXPECT_EQ(one.Compare(nullptr, &truth, kZvmCompareNotEqual, &nan), kAxoSuccess);
    EXPECT_EQ(truth, kZvmTrue);
    EXPECT_EQ(one.Compare(nullptr, &truth, kZvmCompareLessEqual, &nan), kAxoSuccess);
    EXPECT_EQ(truth, kZvmFalse);
    truth = 5;
    // Success alone does not mean that an answer was written, so a caller must set its variable
    // beforehand or be sure of the code.
    EXPECT_EQ(one.Compare(nullptr, &truth, 6, &text), kAxoSuccess);
    EXPECT_EQ(truth, 5);  // an unknown code writes nothing
    ZvmArray array;
    EXPECT_TRUE(IsMessage(one.Compare(nullptr, &truth, kZvmCompareEqual, &array),
                          u8"定義されていない Integer 型への変換です。"));
}

TEST(ZvmInteger, FormatAndDumpTexts) {
    struct Case {
        int64_t value;
        int32_t radix;
        int32_t width;
        const char16_t* text;
    };
    // Radix 0 gives signed decimal, a positive radix reads the value as unsigned and a negative
    // one puts a minus sign before the magnitude. So -5 in radix 10 is 2^64 - 5. The width is
    // exact: 42 is padded to 00042, 1234 is cut to its last two digits, and a sign takes one
    // place, as in -05. In radix 17, 20 is 1 * 17 + 3, while the single digit 16 has no letter and
    // shows as a question mark.
    const Case cases[] = {
        {-255, 0, 0, u"-255"},
        {-1, 16, 0, u"FFFFFFFFFFFFFFFF"},
        {-255, -16, 0, u"-FF"},
        {42, 10, 5, u"00042"},
        {1234, 10, 2, u"34"},
        {-5, 0, 3, u"-05"},
        {-5, 10, 0, u"18446744073709551611"},
        {INT64_MIN, 0, 0, u"-9223372036854775808"},
        {20, 17, 0, u"13"},
        {16, 17, 0, u"?"},
        {0, 1, 0, u"0"},
    };
    for (const Case& c : cases) {
        EWideString t = ZvmInteger::Format(c.value, c.radix, c.width);
        EXPECT_EQ(std::u16string(t.GetText()), c.text) << (&c - cases);
    }
    struct DumpCase {
        int64_t value;
        const char* text;
    };
    // Up to 65536 in either direction the text is decimal. One step further it becomes hexadecimal
    // with a leading 0 and a closing H, and negative values show their full 64-bit pattern.
    const DumpCase dumps[] = {
        {65536, "65536"}, {-65536, "-65536"}, {65537, "010001H"}, {-65537, "0FFFFFFFFFFFEFFFFH"},
    };
    for (const DumpCase& d : dumps) {
        EXPECT_EQ(std::string(ZvmInteger::DumpText(d.value).GetText()), d.text);
    }
    EStreamBuffer stream;
    ZvmInteger x(-7);
    EXPECT_EQ(x.Dump(&stream, 0, nullptr), kAxoSuccess);
    // The dump is read as raw bytes, so the length is passed instead of relying on a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stream.GetBufferAt(0, 2)), 2), "-7");
}

TEST_F(IntegerTest, MemberFunctions) {
    struct Case {
        int64_t value;
        const char16_t* member;
        int64_t argument;
        int64_t result;
        int64_t after;
    };
    // TestBit leaves the value alone, while the setting, shifting and rotating members store their
    // result and return it too. Bits outside 0 to 63 test as 0. Shift counts past the width are
    // defined here, unlike in C++: a left shift by 64 gives 0 and a right shift of a negative
    // value ends at -1. A count of 0x102 acts as 2, so 5 becomes 20.
    const Case cases[] = {
        {5, u"TestBit", 0, -1, 5},
        {5, u"TestBit", 64, 0, 5},
        {5, u"TestBit", -1, 0, 5},
        {5, u"SetBit", 1, 7, 7},
        {7, u"ResetBit", 0, 6, 6},
        {5, u"ShiftLeft", 64, 0, 0},
        {5, u"ShiftLeft", 0x102, 20, 20},  // the count's low 8 bits
        {-8, u"ShiftRight", 1, -4, -4},
        {-8, u"ShiftRight", 70, -1, -1},
        {1, u"RotateLeft", 1, 2, 2},
        {INT64_MIN, u"RotateLeft", 1, -1, -1},  // the sign comes back in
        {2, u"RotateRight", 1, 1, 1},
    };
    zvm_test::MemberCall call;
    for (const Case& c : cases) {
        ZvmInteger x(c.value);
        ASSERT_EQ(call(&x, c.member, {new ZvmInteger(c.argument)}), kAxoSuccess) << (&c - cases);
        EXPECT_EQ(call.Integer(), c.result) << (&c - cases);
        EXPECT_EQ(x.GetValue(), c.after) << (&c - cases);
    }
    ZvmInteger x(0x10041);
    // Char uses the low 16 bits: 0x10041 is cut to 0x41, the letter A. Format below works on the
    // whole value.
    EXPECT_EQ(call(&x, u"Char"), kAxoSuccess);
    EXPECT_EQ(call.Text(), u"A");
    EXPECT_EQ(call(&x, u"Format", {new ZvmInteger(16), new ZvmInteger(8)}), kAxoSuccess);
    EXPECT_EQ(call.Text(), u"00010041");
    ZvmInteger smallest(INT64_MIN);
    EXPECT_EQ(call(&smallest, u"Abs"), kAxoSuccess);
    EXPECT_EQ(call.Integer(), INT64_MIN);
    EXPECT_TRUE(IsMessage(call(&x, u"Abs", {new ZvmInteger(1)}), u8"関数の引数の数が一致しません。"));
    EXPECT_TRUE(IsMessage(call(&x, u"Nothing"), u8"定義されていないメンバ関数を呼び出しています。"));
    // Calls by index and so goes past the name lookup, which shows that the call itself checks its
    // index as well.
    EXPECT_TRUE(IsMessage(x.CallMemberFunction(&call.context, 10, &call.args),
                          u8"不正なメンバ関数を呼び出そうとしました。"));
}

}  // namespace
