/*
 * Checks the script String: operators, assignment, comparison, named member calls, saving and
 * dumping. Results reach the tests in three ways: an operator changes the text itself or leaves an
 * Integer replacement, a member call leaves its result in a MemberCall, and output arguments are
 * filled through ZvmReference. The tokenizer members share the read index kept in the text, so
 * their calls depend on order. Errors are told apart by their message text.
 */
#include "script/runtime/ZvmString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

namespace {

using zvm_test::IsMessage;
using StringTest = zvm_test::RuntimeTest;

std::u16string TextOf(const ZvmString& s) {
    return std::u16string(s.GetText().GetText(), s.GetText().GetLength());
}

std::vector<std::u16string> Texts(const ZvmArray& array) {
    std::vector<std::u16string> out;
    for (uint32_t i = 0; i < array.GetLength(); i++) {
        auto* s = static_cast<ZvmString*>(array.GetElements().GetAt(i));
        out.push_back(s ? TextOf(*s) : u"<null>");
    }
    return out;
}

// Truth results are Integers and wait in a replacement object, which the caller takes and must
// delete. The type is tested again for the return value because EXPECT_TRUE does not stop the
// function; the odd -12345 then fails the caller's comparison as well.
int64_t ReplacementValue(ZvmObject& o) {
    std::unique_ptr<ZvmObject> r(o.TakeResultReplacement());
    EXPECT_TRUE(r && r->GetTypeCode() == kZvmTypeInteger);
    return r && r->GetTypeCode() == kZvmTypeInteger ? static_cast<ZvmInteger*>(r.get())->GetValue()
                                                    : -12345;
}

TEST_F(StringTest, OperatorsRepeatReverseAndTestTruth) {
    ZvmContext context;
    ZvmString s(u"ab");
    EXPECT_EQ(s.Operate(&context, kZvmOpMultiply, new ZvmInteger(3)), kAxoSuccess);
    EXPECT_EQ(TextOf(s), u"ababab");
    s.SetText(u"ab");
    // A negative count repeats the reversed text: ab becomes ba, twice.
    EXPECT_EQ(s.Operate(&context, kZvmOpMultiply, new ZvmInteger(-2)), kAxoSuccess);
    EXPECT_EQ(TextOf(s), u"baba");
    EXPECT_EQ(s.Operate(&context, kZvmOpAdd, new ZvmString(u"!")), kAxoSuccess);
    EXPECT_EQ(TextOf(s), u"baba!");
    // Refused operands are locals, while accepted ones are made with new and not deleted here.
    // Operate must therefore leave an operand alone when it fails, or it would delete an object on
    // the test's own stack.
    ZvmInteger one(1);
    EXPECT_TRUE(IsMessage(s.Operate(&context, kZvmOpAdd, &one), u8"定義されていない String 型の演算です。"));
    ZvmReal real(1.0);
    EXPECT_TRUE(IsMessage(s.Operate(&context, kZvmOpMultiply, &real),
                          u8"定義されていない String 型の演算です。"));
    // A repetition too long to hold fails and keeps the text.
    ZvmInteger huge(0x7FFFFFFF);
    EXPECT_TRUE(IsMessage(s.Operate(&context, kZvmOpMultiply, &huge),
                          u8"定義されていない String 型の演算です。"));
    EXPECT_EQ(TextOf(s), u"baba!");

    // The non-empty text counts as true and the empty one as false. True is -1, false 0, and the
    // text itself stays as it was.
    EXPECT_EQ(s.Operate(&context, kZvmOpLogicalAnd, new ZvmString(u"")), kAxoSuccess);
    EXPECT_EQ(ReplacementValue(s), 0);
    EXPECT_EQ(s.Operate(&context, kZvmOpLogicalOr, new ZvmInteger(0)), kAxoSuccess);
    EXPECT_EQ(ReplacementValue(s), -1);
    EXPECT_EQ(TextOf(s), u"baba!");

    ZvmString abc(u"abc");
    EXPECT_EQ(abc.UnaryOperate(&context, kZvmUnaryMinus), kAxoSuccess);
    EXPECT_EQ(TextOf(abc), u"cba");
    EXPECT_EQ(abc.UnaryOperate(&context, kZvmUnaryLogicalNot), kAxoSuccess);
    EXPECT_EQ(ReplacementValue(abc), 0);
    ZvmString empty;
    EXPECT_EQ(empty.UnaryOperate(&context, kZvmUnaryLogicalNot), kAxoSuccess);
    EXPECT_EQ(ReplacementValue(empty), -1);
    EXPECT_TRUE(IsMessage(abc.UnaryOperate(&context, kZvmUnaryBitNot),
                          u8"定義されていない String 型の単項演算子です。"));
}

TEST_F(StringTest, AssignmentAndOrdering) {
    ZvmContext context;
    ZvmString s;
    EXPECT_EQ(s.Move(&context, new ZvmInteger(-42)), kAxoSuccess);
    EXPECT_EQ(TextOf(s), u"-42");
    EXPECT_EQ(s.Move(&context, new ZvmReal(2.5)), kAxoSuccess);
    EXPECT_EQ(TextOf(s), std::u16string(EWideString(2.5, 0).GetText()));
    // A position left from the old text would point into the new one, so assignment has to reset
    // it.
    s.GetText().SetReadIndex(2);
    EXPECT_EQ(s.Move(&context, new ZvmString(u"xyz")), kAxoSuccess);
    EXPECT_EQ(s.GetText().GetReadIndex(), 0u);
    ZvmArray array;
    EXPECT_TRUE(IsMessage(s.Move(&context, &array), u8"定義されていない String 型への代入操作です。"));

    struct Case {
        const char16_t* left;
        const char16_t* right;
        int32_t code;
        int32_t truth;
    };
    // Order goes by character code: a prefix is less than the longer text, and b (0x62) is greater
    // than B (0x42). A comparison that does not hold still succeeds and gives kZvmFalse.
    const Case cases[] = {
        {u"ab", u"abc", kZvmCompareLess, kZvmTrue},
        {u"ab", u"aB", kZvmCompareGreater, kZvmTrue},
        {u"abc", u"ab", kZvmCompareGreaterEqual, kZvmTrue},
        {u"ab", u"ab", kZvmCompareEqual, kZvmTrue},
        {u"ab", u"ab", kZvmCompareNotEqual, kZvmFalse},
    };
    for (const Case& c : cases) {
        ZvmString l(c.left);
        ZvmString r(c.right);
        int32_t truth = 9;
        EXPECT_EQ(l.Compare(&context, &truth, c.code, &r), kAxoSuccess);
        EXPECT_EQ(truth, c.truth) << (&c - cases);
    }
    ZvmInteger one(1);
    int32_t truth = 0;
    EXPECT_TRUE(IsMessage(s.Compare(&context, &truth, kZvmCompareEqual, &one),
                          u8"定義されていない String 型の比較です。"));
    EXPECT_TRUE(IsMessage(s.Compare(&context, &truth, kZvmCompareEqual, nullptr),
                          u8"比較元オブジェクトが存在しません。"));
}

// A member argument: an Integer, a String or none.
struct Arg {
    enum Kind { kNone, kInt, kText } kind;
    int64_t value;
    const char16_t* text;
};
constexpr Arg I(int64_t v) { return {Arg::kInt, v, nullptr}; }
constexpr Arg S(const char16_t* t) { return {Arg::kText, 0, t}; }

ZvmObject* Make(const Arg& a) {
    if (a.kind == Arg::kInt) return new ZvmInteger(a.value);
    if (a.kind == Arg::kText) return new ZvmString(a.text);
    return nullptr;
}

TEST_F(StringTest, MemberResults) {
    struct Case {
        const char16_t* text;
        const char16_t* member;
        std::vector<Arg> args;
        const char16_t* textResult;  // null: an Integer result
        int64_t integerResult;
    };
    // Indexes start at 0, and Middle takes a start and an optional length: (1, 3) on abcdef gives
    // bcd. CompareLeft stops at the shorter text, so ab against abc gives 0, but an empty text
    // counts as character 0 against the first one: 0 - 97 = -97. Find starts at its second
    // argument, and an empty search text is found right there. With 1 as third argument, Replace
    // reads &a& as a pattern and turns the three a of banana into o; without it the same
    // characters are searched literally and nothing changes.
    const Case cases[] = {
        {u"hello", u"GetLength", {}, nullptr, 5},
        {u"abc", u"Char", {I(1)}, nullptr, u'b'},
        {u"abc", u"Char", {I(3)}, nullptr, 0},
        {u"abcdef", u"Left", {I(2)}, u"ab", 0},
        {u"abcdef", u"Right", {I(2)}, u"ef", 0},
        {u"abcdef", u"Middle", {I(2)}, u"cdef", 0},
        {u"abcdef", u"Middle", {I(1), I(3)}, u"bcd", 0},
        {u"abc", u"Compare", {S(u"abd")}, nullptr, -1},
        {u"ABC", u"CompareNoCase", {S(u"abc")}, nullptr, 0},
        {u"abc", u"CompareLeft", {S(u"ab")}, nullptr, 0},
        {u"ab", u"CompareLeft", {S(u"abc")}, nullptr, 0},
        {u"", u"CompareLeft", {S(u"ab")}, nullptr, -int64_t(u'a')},
        {u"abd", u"CompareLeft", {S(u"abc")}, nullptr, 1},
        {u"aBd", u"CompareLeftNoCase", {S(u"abc")}, nullptr, 1},
        {u"c:\\dir\\file.txt", u"ParseFileDrive", {}, u"c:", 0},
        {u"dir/sub/file.txt", u"ParseFileName", {}, u"file.txt", 0},
        {u"dir/sub/file.txt", u"ParseFileTitle", {}, u"file", 0},
        {u"archive.tar.gz", u"ParseFileExtension", {}, u"gz", 0},
        {u"dir.d/", u"ParseFileExtension", {}, u"", 0},
        {u"abcabc", u"Find", {S(u"bc")}, nullptr, 1},
        {u"abcabc", u"Find", {S(u"bc"), I(2)}, nullptr, 4},
        {u"abcabc", u"Find", {S(u"x")}, nullptr, -1},
        {u"abcabc", u"Find", {S(u"a"), I(6)}, nullptr, -1},
        {u"abcabc", u"Find", {S(u""), I(2)}, nullptr, 2},
        {u"banana", u"Replace", {S(u"an"), S(u"o")}, u"booa", 0},
        {u"banana", u"Replace", {S(u"&a&"), S(u"o"), I(1)}, u"bonono", 0},
        {u"banana", u"Replace", {S(u"&a&"), S(u"o")}, u"banana", 0},
    };
    zvm_test::MemberCall call;
    for (const Case& c : cases) {
        ZvmString s(c.text);
        std::vector<ZvmObject*> args;
        for (const Arg& a : c.args) args.push_back(Make(a));
        AxoError e = kAxoErrorGeneral;
        // A row with four arguments would fall into the default branch and lose the last one, so
        // the switch must grow with the table.
        switch (args.size()) {
            case 0: e = call(&s, c.member); break;
            case 1: e = call(&s, c.member, {args[0]}); break;
            case 2: e = call(&s, c.member, {args[0], args[1]}); break;
            default: e = call(&s, c.member, {args[0], args[1], args[2]}); break;
        }
        ASSERT_EQ(e, kAxoSuccess) << (&c - cases);
        if (c.textResult) {
            EXPECT_EQ(call.Text(), c.textResult) << (&c - cases);
        } else {
            int64_t r = call.Integer();
            // Only the sign of Compare is checked, so -1 in its row stands for a negative number
            // of any size; the other Integer rows, CompareLeft included, are exact. A Compare row
            // that expects zero or more would need its own branch.
            if (std::u16string(c.member) == u"Compare") {
                EXPECT_LT(r, 0) << (&c - cases);
            } else {
                EXPECT_EQ(r, c.integerResult) << (&c - cases);
            }
        }
        EXPECT_EQ(TextOf(s), c.text) << (&c - cases);  // the String is unchanged
    }
    ZvmString s(u"x");
    ZvmInteger one(1);
    EXPECT_TRUE(IsMessage(call(&s, u"Compare", {new ZvmInteger(1)}),
                          u8"引数に String オブジェクトが指定されていません"));
    EXPECT_TRUE(IsMessage(call(&s, u"Left"), u8"関数の引数の数が一致しません。"));
}

TEST_F(StringTest, MembersThatChangeTheText) {
    zvm_test::MemberCall call;
    ZvmString s(u" \t Mixed Case \r\n");
    EXPECT_EQ(call(&s, u"TrimLeft"), kAxoSuccess);
    EXPECT_EQ(call(&s, u"TrimRight"), kAxoSuccess);
    // Tabs, carriage returns and line feeds go with the spaces, but the space between the words
    // stays.
    EXPECT_EQ(TextOf(s), u"Mixed Case");
    EXPECT_EQ(call(&s, u"MakeUpper"), kAxoSuccess);
    EXPECT_EQ(TextOf(s), u"MIXED CASE");
    EXPECT_EQ(call(&s, u"MakeLower"), kAxoSuccess);
    EXPECT_EQ(TextOf(s), u"mixed case");
    // A String argument gives its first character, an Integer its character code. Index 10 is one
    // past the end of the ten characters: that call succeeds and changes nothing.
    EXPECT_EQ(call(&s, u"SetChar", {new ZvmInteger(0), new ZvmString(u"M")}), kAxoSuccess);
    EXPECT_EQ(call(&s, u"SetChar", {new ZvmInteger(10), new ZvmInteger('?')}), kAxoSuccess);
    EXPECT_EQ(TextOf(s), u"Mixed case");
    EXPECT_TRUE(IsMessage(call(&s, u"SetChar", {new ZvmInteger(0), nullptr}),
                          u8"引数が指定されていません。"));
    EXPECT_TRUE(IsMessage(call(&s, u"SetChar", {new ZvmInteger(0), new ZvmReal(1)}),
                          u8"2 番目の引数が整数型でも文字列型でもありません。"));
    ZvmString spaces(u"   ");
    EXPECT_EQ(call(&spaces, u"TrimLeft"), kAxoSuccess);
    EXPECT_EQ(TextOf(spaces), u"");
}

TEST_F(StringTest, SeparateWithAndWithoutSeparator) {
    zvm_test::MemberCall call;
    ZvmArray array;
    array.Append(new ZvmString(u"kept"));
    ZvmReference ref(&array);
    ZvmString s(u"a,,b");
    // Pieces are added after what the array holds, and two separators in a row give an empty piece
    // between a and b.
    EXPECT_EQ(call(&s, u"Separate", {new ZvmReference(&array), new ZvmString(u",")}), kAxoSuccess);
    EXPECT_EQ(Texts(array), (std::vector<std::u16string>{u"kept", u"a", u"", u"b"}));
    array.DeleteAllElements();
    ZvmString tokens(u"  x = 12 ;");
    EXPECT_EQ(call(&tokens, u"Separate", {new ZvmReference(&array)}), kAxoSuccess);
    EXPECT_EQ(Texts(array), (std::vector<std::u16string>{u"x", u"=", u"12", u";"}));
    EXPECT_TRUE(IsMessage(call(&s, u"Separate", {new ZvmInteger(1)}),
                          u8"引数に Array オブジェクトが指定されていません"));
}

TEST_F(StringTest, PatternMatchesFillCaptures) {
    zvm_test::MemberCall call;
    ZvmArray captures;
    // Unlike Separate, a match empties the array first, so this entry must be gone afterwards.
    captures.Append(new ZvmString(u"stale"));
    ZvmInteger position(-1, kZvmMaskUint8);
    ZvmString s(u"a = 1; rest");
    EXPECT_EQ(call(&s, u"IsMatchUsage",
                   {new ZvmString(u"(%t) = (%t)"), new ZvmReference(&captures),
                    new ZvmReference(&position)}),
              kAxoSuccess);
    // An empty result means the pattern matched. The position is 5, just after "a = 1", and the
    // text's own read index does not move.
    EXPECT_EQ(call.Text(), u"");
    EXPECT_EQ(Texts(captures), (std::vector<std::u16string>{u"a", u"1"}));
    EXPECT_EQ(position.GetValue(), 5);
    EXPECT_EQ(s.GetText().GetReadIndex(), 0u);

    EXPECT_EQ(call(&s, u"IsMatchUsage", {new ZvmString(u"{x|y}")}), kAxoSuccess);
    EXPECT_NE(call.Text(), u"");  // the pattern's error text

    // The next match runs from the read index and moves it on.
    ZvmString next(u"12 34");
    EXPECT_EQ(call(&next, u"NextMatchUsage", {new ZvmString(u"(%n)"), new ZvmReference(&captures)}),
              kAxoSuccess);
    EXPECT_EQ(call.Text(), u"");
    // The captures of the earlier match are replaced, and reading stops after 12 at index 2. The
    // failed match that follows must leave the index there, so that another pattern can be tried.
    EXPECT_EQ(Texts(captures), (std::vector<std::u16string>{u"12"}));
    EXPECT_EQ(next.GetText().GetReadIndex(), 2u);
    EXPECT_EQ(call(&next, u"NextMatchUsage", {new ZvmString(u"x")}), kAxoSuccess);
    EXPECT_NE(call.Text(), u"");
    EXPECT_EQ(next.GetText().GetReadIndex(), 2u);
}

TEST_F(StringTest, TokenizerMembersMoveTheReadIndex) {
    zvm_test::MemberCall call;
    // Positions in this text: 12 at 2, abc at 5, 2.5 at 9, word at 13, the semicolon at 17 and x
    // at 19, with a length of 20. The calls use the text up in this order, so moving one changes
    // the results after it.
    ZvmString s(u"  12 abc 2.5 word; x");
    ZvmInteger status(7);
    EXPECT_EQ(call(&s, u"NextInteger", {new ZvmReference(&status)}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 12);
    EXPECT_EQ(status.GetValue(), 0);
    // abc is no integer: the result is 0 and the status -1, and abc stays unread, so NextString
    // can return it. The status is needed to tell this from a real 0.
    EXPECT_EQ(call(&s, u"NextInteger", {new ZvmReference(&status)}), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 0);
    EXPECT_EQ(status.GetValue(), -1);
    EXPECT_EQ(call(&s, u"NextString"), kAxoSuccess);
    EXPECT_EQ(call.Text(), u"abc");
    EXPECT_EQ(call(&s, u"NextRealNumber"), kAxoSuccess);
    ASSERT_EQ(call.result->GetTypeCode(), kZvmTypeReal);
    EXPECT_EQ(static_cast<ZvmReal*>(call.result.get())->GetValue(), 2.5);
    ZvmInteger kind(99);
    EXPECT_EQ(call(&s, u"NextToken", {new ZvmReference(&kind)}), kAxoSuccess);
    EXPECT_EQ(call.Text(), u"word");
    EXPECT_NE(kind.GetValue(), -1);
    // Takes the next character only if it is in the given list. The second call meets x, gives an
    // empty text and leaves x for NextChar.
    EXPECT_EQ(call(&s, u"NextNeedChar", {new ZvmString(u",;")}), kAxoSuccess);
    EXPECT_EQ(call.Text(), u";");
    EXPECT_EQ(call(&s, u"NextNeedChar", {new ZvmString(u",;")}), kAxoSuccess);
    EXPECT_EQ(call.Text(), u"");
    EXPECT_EQ(call(&s, u"SeekNext"), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 0);
    EXPECT_EQ(call(&s, u"NextChar"), kAxoSuccess);
    EXPECT_EQ(call.Text(), u"x");
    // At the end the token is empty and its kind is -1, which is why the kind of word was checked
    // against -1.
    EXPECT_EQ(call(&s, u"NextToken", {new ZvmReference(&kind)}), kAxoSuccess);
    EXPECT_EQ(call.Text(), u"");
    EXPECT_EQ(kind.GetValue(), -1);

    EXPECT_EQ(call(&s, u"SeekIndex", {new ZvmInteger(-1)}), kAxoSuccess);  // unsigned: past the end
    EXPECT_EQ(call.Integer(), int64_t(s.GetText().GetLength()));
    EXPECT_EQ(call(&s, u"NextChar"), kAxoSuccess);
    EXPECT_EQ(call.Text(), u"");
    EXPECT_EQ(call(&s, u"SeekIndex", {new ZvmInteger(5)}), kAxoSuccess);
    EXPECT_EQ(call(&s, u"GetIndex"), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 5);
    EXPECT_EQ(call(&s, u"NextEnclosedString", {new ZvmString(u" ")}), kAxoSuccess);
    EXPECT_EQ(call.Text(), u"abc");
}

TEST_F(StringTest, CalculateWithoutAnEvaluatorFails) {
    // The evaluator is shared between tests, so one left behind elsewhere would break the first
    // half of this one.
    ASSERT_EQ(zvmGetEvaluator(), nullptr);
    zvm_test::MemberCall call;
    ZvmString s(u"1 + 2");
    ZvmString error(u"old");
    EXPECT_EQ(call(&s, u"Calculate", {new ZvmReference(&error)}), kAxoSuccess);
    // The call itself succeeds without an evaluator; the failure shows as a reference to nothing
    // and as the message in the error argument.
    ASSERT_TRUE(call.result && call.result->IsReference());
    EXPECT_EQ(static_cast<ZvmReference*>(call.result.get())->GetTarget(), nullptr);
    EXPECT_EQ(TextOf(error), std::u16string(EWideString(AxoErrorText(kAxoErrorNotSupported)).GetText()));

    // With one installed, its result is pushed and the error text cleared.
    zvmSetEvaluator([](const WChar* text, ZvmObject** result) -> AxoError {
        *result = new ZvmString(text);
        return kAxoSuccess;
    });
    EXPECT_EQ(call(&s, u"Calculate", {new ZvmReference(&error)}), kAxoSuccess);
    // Taken out before the checks, so that it does not stay for later tests.
    zvmSetEvaluator(nullptr);
    EXPECT_EQ(call.Text(), u"1 + 2");
    EXPECT_EQ(TextOf(error), u"");

    ZvmString empty;
    EXPECT_TRUE(IsMessage(call(&empty, u"Call"), u8"不正な関数の呼び出しです。"));
}

TEST(ZvmString, PayloadAndDump) {
    EMemoryFile file;
    ASSERT_EQ(file.Create(256), kAxoSuccess);
    ZvmString empty;
    EXPECT_EQ(empty.Serialize(&file, nullptr), kAxoSuccess);
    EXPECT_EQ(file.GetLength(), 4u);  // only the zero length
    ZvmString ab(u"ab");
    EXPECT_EQ(ab.Serialize(&file, nullptr), kAxoSuccess);
    file.Seek(0, kAxoSeekBegin);
    uint8_t bytes[12];
    ASSERT_EQ(file.Read(bytes, 12), 12u);
    // The empty String takes 4 bytes; ab follows with its length in units and two 16-bit units,
    // low byte first, without a terminator: 4 + 4 + 4 = 12.
    const uint8_t expected[12] = {0, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 'b', 0};
    EXPECT_EQ(memcmp(bytes, expected, 12), 0);

    // A length the data cannot hold is refused and empties the text.
    const uint8_t oversized[] = {0xFF, 0xFF, 0xFF, 0x7F, 'a', 0};
    // The length claims 0x7FFFFFFF units where two bytes follow. A failed load does not bring back
    // what the object held before.
    EMemoryFile in;
    in.Attach(oversized, sizeof oversized);
    ZvmString s(u"text");
    EXPECT_TRUE(IsMessage(s.Deserialize(&in, nullptr), u8"文字列の読み込みに失敗しました。"));
    EXPECT_EQ(TextOf(s), u"");

    EStreamBuffer stream;
    ZvmString forty(u"0123456789012345678901234567890123456789");
    EXPECT_EQ(forty.Dump(&stream, 0, nullptr), kAxoSuccess);
    std::string dumped(reinterpret_cast<char*>(stream.GetBufferAt(0, stream.GetLength())),
                       stream.GetLength());
    // The dump gives the full length but only the first 32 characters, then an ellipsis.
    EXPECT_EQ(dumped, "length = 40, \"01234567890123456789012345678901" +
                          plat::testing::Sjis("…") + "\"");
}

}  // namespace
