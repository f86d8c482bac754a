// Expressions and the exact instructions they become.
#include "script/compiler/tests/CompilerTestSupport.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmReal.h"

namespace {

using namespace zvmc_test;

// Globals a, b, c and x are defined in the module (indices 0 to 3).
class ExpressionFixture : public CompilerTest {
protected:
    // The four globals are defined in the module being compiled, not in the target, so their
    // references carry real indices instead of waiting for the link.
    void SetUp() override {
        CompilerTest::SetUp();
        compiler.Initialize(&target, "e.scr");
        // The order fixes the indices the expected code uses: a is 0, b is 1, c is 2 and x is 3.
        for (const char16_t* name : {u"a", u"b", u"c", u"x"}) {
            compiler.GetOutputImage()->GetGlobalDefinitions().AddNamedGlobal(name,
                                                                             new ZvmInteger(0));
        }
        // Taken last, so that anything already in the stream is left out of the comparison.
        start = compiler.GetOutputImage()->GetStreamLength();
    }

    AxoError Compile(const char* text) {
        ZvmSourceStream s;
        s = text;
        return compiler.CompileExpression(&s, 0, nullptr);
    }
    std::vector<uint8_t> Written() { return CodeFrom(*compiler.GetOutputImage(), start); }
    // Call this after compiling. Literal indices come from the image's sorted table, and a text
    // not yet in it would be filled in as -1.
    std::vector<uint8_t> Expected(const Code& code) { return code.For(*compiler.GetOutputImage()); }

    CollectingCompiler compiler;
    ZvmExecutionImage target;
    uint32_t start = 0;
};

// The code is built before any image exists, so its literal references stay open until Expected
// fills them in.
struct BytesCase {
    const char* source;
    Code code;
};

class ExpressionBytes : public ExpressionFixture,
                        public ::testing::WithParamInterface<BytesCase> {};

TEST_P(ExpressionBytes, CompilesToExactCode) {
    const BytesCase& c = GetParam();
    ASSERT_EQ(Text(Compile(c.source)), "") << c.source;
    // On a mismatch the listing shows the instructions that were really written, which is easier
    // to read than two byte vectors.
    EXPECT_EQ(Written(), Expected(c.code))
        << c.source << "\n" << Listing(*compiler.GetOutputImage(), start);
    EXPECT_TRUE(compiler.warnings.empty());
}

// Operands are written before their operator, so 1 + 2 * 3 ends in multiply, then add. Assignment
// groups to the right, so a := b := c loads three globals and stores twice. Unlike in C, & binds
// tighter than ==. A minus joined to digits is part of the literal, while "- a" is an operator.
// 2147483648 needs the 64-bit form, and -2147483648 takes it too although it would fit in 32 bits.
// A member call counts its object, so a.f(1) has 2 arguments; a trailing empty argument is
// dropped, so g(1,) has 1 and g(,1) has 2.
INSTANTIATE_TEST_SUITE_P(
    Table, ExpressionBytes,
    ::testing::Values(
        // Precedence and associativity.
        BytesCase{"1 + 2 * 3", Code().Int(1).Int(2).Int(3).Op(2).Op(0)},
        BytesCase{"1 - 2 - 3", Code().Int(1).Int(2).Op(1).Int(3).Op(1)},
        BytesCase{"(1 + 2) * 3", Code().Int(1).Int(2).Op(0).Int(3).Op(2)},
        BytesCase{"a := b := c", Code().Global(0).Global(1).Global(2).Store(0xFF).Store(0xFF)},
        BytesCase{"a += 1 * 2", Code().Global(0).Int(1).Int(2).Op(2).Store(0)},
        BytesCase{"not 1 + 2", Code().Int(1).Int(2).Op(0).Unary(2)},
        BytesCase{"1 & 2 == 3", Code().Int(1).Int(2).Op(5).Int(3).Compare(1)},
        // "or" binds tighter than "xor".
        BytesCase{"1 | 2 ^ 3", Code().Int(1).Int(2).Op(6).Int(3).Op(7)},
        BytesCase{"1 xor 2 or 3", Code().Int(1).Int(2).Int(3).Op(6).Op(7)},
        BytesCase{"1 < 2 land 3 >= 4 || 5",
                  Code().Int(1).Int(2).Compare(2).Int(3).Int(4).Compare(5).Op(8).Int(5).Op(9)},
        BytesCase{"1 MOD 2 Land 3", Code().Int(1).Int(2).Op(4).Int(3).Op(8)},
        BytesCase{"- a", Code().Global(0).Unary(1)},
        BytesCase{"!a", Code().Global(0).Unary(3)},
        // Literal kinds at their boundaries.
        BytesCase{"-1", Code().Int(-1)},
        BytesCase{"2147483647", Code().Int(2147483647)},
        BytesCase{"-2147483647", Code().Int(-2147483647)},
        BytesCase{"2147483648", Code().Int64(2147483648LL)},
        BytesCase{"-2147483648", Code().Int64(-2147483648LL)},
        BytesCase{"1.5", Code().Real(1.5)},
        BytesCase{".5", Code().Real(0.5)},
        BytesCase{"1FH", Code().Int(31)},
        BytesCase{"101B", Code().Int(5)},
        // Strings with escapes, both quotes.
        BytesCase{"\"a\\n\\\"b\"", Code().String(u"a\n\"b")},
        BytesCase{"'it'", Code().String(u"it")},
        BytesCase{"'a;b'", Code().String(u"a;b")},
        // Braces.
        BytesCase{"{}", Code().U8(2).U8(0).U8(2)},
        BytesCase{"{1, 2}", Code().U8(2).U8(0).U8(2).Int(1).Op(0).Int(2).Op(0)},
        // Type names make objects; with an argument they convert it.
        BytesCase{"Integer", Code().Int(0)},
        BytesCase{"string", Code().String(u"")},
        BytesCase{"Real(2)", Code().Real(0).Int(2).Store(0xFF)},
        BytesCase{"Hash", Code().U8(2).U8(0).U8(3)},
        // The three call classes, and omitted arguments.
        BytesCase{"a.f(1)", Code().Global(0).Int(1).Call(2, 2, u"f")},
        BytesCase{"g(1)", Code().Int(1).Call(5, 1, u"g")},
        BytesCase{"GLOBAL.g(1)", Code().Int(1).Call(3, 1, u"g")},
        BytesCase{"g()", Code().Call(5, 0, u"g")},
        BytesCase{"g(,1)", Code().U8(2).U8(0).U8(1).Int(1).Call(5, 2, u"g")},
        BytesCase{"g(1,)", Code().Int(1).Call(5, 1, u"g")},
        BytesCase{"g(,)", Code().U8(2).U8(0).U8(1).Call(5, 1, u"g")},
        // Members, indices and storage words.
        BytesCase{"a.m", Code().Global(0).U8(10).U8(6).Lit(u"m")},
        BytesCase{"a[1]", Code().Global(0).Int(1).U8(11)},
        BytesCase{"global.b", Code().Global(1)},
        BytesCase{"GLOBAL[\"a\"]", Code().U8(2).U8(3).U8(1).String(u"a").U8(11)},
        BytesCase{"GLOBAL", Code().U8(2).U8(3).U8(1)},
        // A computed variable name: the whole AUTO space, then the element.
        BytesCase{"[\"a\"]", Code().U8(2).U8(5).U8(1).String(u"a").U8(11)},
        // "@" compiles a constant text in place.
        BytesCase{"@(\"1 + 2\")", Code().Int(1).Int(2).Op(0)},
        BytesCase{"@compile(\"  \")", Code().Int(0)}));

// Hides the ErrorCase of zvmc_test inside this namespace. It has no line, because the tests here
// compare just the returned text.
struct ErrorCase {
    const char* source;
    const char8_t* message;
};

class ExpressionErrors : public ExpressionFixture,
                         public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ExpressionErrors, FailWithTheirText) {
    EXPECT_EQ(Text(Compile(GetParam().source)), Utf8(GetParam().message)) << GetParam().source;
}

// No control block is open in these cases. That is why "zz" is an error here, while an unknown
// name inside a member function compiles with a warning, and why THIS has no object to refer to.
INSTANTIATE_TEST_SUITE_P(
    Table, ExpressionErrors,
    ::testing::Values(
        ErrorCase{"zz", u8"定義されていない変数名 'zz' が指定されています。"},
        ErrorCase{"a b", u8"bは有効な演算子ではありません。"},
        // ":=" and a minus sign written together are one token.
        ErrorCase{"x:=-1", u8":=-は有効な演算子ではありません。"},
        ErrorCase{"a ) ", u8")は有効な演算子ではありません。"},
        ErrorCase{"1 +", u8"式の解析中に行末に到達しました。"},
        ErrorCase{"", u8"式の解析中に行末に到達しました。"},
        ErrorCase{"(1 + 2", u8"'(' に対応する ')' が見つかりません。"},
        ErrorCase{"a[1", u8"'[' に対応する ']' が見つかりません。"},
        ErrorCase{"{1", u8"'{' に対応する '}' が見つかりません。"},
        ErrorCase{"\"open", u8"文字列がクォーテーションで閉じられていません。"},
        ErrorCase{"g(1", u8"関数の引数が、, 記号で区切られていません。"},
        ErrorCase{"a not", u8"不正な演算子です。"},
        ErrorCase{"== 1", u8"不正な演算子です。"},
        ErrorCase{"a.(1)", u8"不正なメンバ名が指定されています。"},
        ErrorCase{"STACK.f(1)", u8"関数の呼び出しが不正な記憶クラスを伴っています。"},
        ErrorCase{"THIS.m", u8"この関数には this オブジェクトは存在しません。"},
        ErrorCase{"STATIC.s", u8"定義されていない変数名 's' が指定されています。"},
        ErrorCase{"@compile 1", u8"@compile マクロ関数に引数がありません。"},
        ErrorCase{"@(1)", u8"@compile マクロ関数の引数が文字列型でありません。"}));

TEST_F(ExpressionFixture, PlainEqualsWarnsOnceAndAssigns) {
    ZvmSourceStream s(u"x = 1");
    ASSERT_EQ(compiler.CompileStatement(&s, 4, "e.scr", true), kAxoSuccess);
    EXPECT_EQ(Written(), Code().Global(3).Int(1).Store(0xFF).U8(kZvmOpFree).bytes);
    ASSERT_EQ(compiler.warnings.size(), 1u);
    EXPECT_EQ(compiler.warnings[0].text,
              "代入演算子に = が使用されています。:= を用いてください。（推奨）");
    EXPECT_EQ(compiler.warnings[0].file, "e.scr");
    EXPECT_EQ(compiler.warnings[0].line, 4);
    EXPECT_EQ(compiler.GetWarningCount(), 1);
}

TEST_F(ExpressionFixture, GlobalOperandsAreRecordedForRelocation) {
    ASSERT_EQ(Compile("b + c"), kAxoSuccess);
    // A global load is 7 bytes: three bytes of form, then the 4-byte index. The index of b is
    // therefore at 3 and that of c at 7 + 3 = 10.
    EXPECT_EQ(compiler.GetOutputImage()->GetGlobalReferences(),
              (std::vector<uint32_t>{start + 3, start + 10}));
}

// A declared name has no index yet, so 0 is written and the position of the operand is kept for
// the link to patch. The static operand gets the same 0 under its own storage byte.
TEST_F(ExpressionFixture, DeclaredNamesGetZeroAndTheirPosition) {
    compiler.GetOutputImage()->DeclareGlobalName(u"later");
    compiler.GetOutputImage()->DeclareStaticName(u"table");
    ASSERT_EQ(Compile("later"), kAxoSuccess);
    ASSERT_EQ(Compile("STATIC.table"), kAxoSuccess);
    EXPECT_EQ(Written(), Code().Global(0).U8(2).U8(4).U8(4).I32(0).bytes);
    const std::vector<uint32_t>* waiting = compiler.GetOutputImage()->GetDeclaredGlobal(u"later");
    ASSERT_NE(waiting, nullptr);
    // Holds the position of the operand, not of the instruction, and does not include the static
    // one written after it.
    EXPECT_EQ(*waiting, std::vector<uint32_t>{start + 3});
    // A waiting operand must not be listed as a resolved reference as well, or it would count as
    // pointing to the real global 0.
    EXPECT_TRUE(compiler.GetOutputImage()->GetGlobalReferences().empty());
}

TEST_F(ExpressionFixture, LocalsExternsAndThisResolveByTheirRules) {
    auto* function = new ZvmControlBlock(10);
    // Takes local index 0, so a below becomes 1. Having "this" among the locals is also what lets
    // THIS and unknown names compile in this test.
    function->localNames.AddTag(new EWideString(u"this"));
    function->localNames.AddTag(new EWideString(u"a"));
    compiler.PushControlBlock(function);
    // Numbering goes on across nested blocks: with this and a in the outer one, k gets index 2.
    auto* inner = new ZvmControlBlock(16);
    inner->localNames.AddTag(new EWideString(u"k"));
    compiler.PushControlBlock(inner);
    compiler.GetExternNames().AddTag(new EWideString(u"ext"));

    // A local hides the global of the same name; GLOBAL. reaches the global.
    ASSERT_EQ(Compile("a"), kAxoSuccess);
    ASSERT_EQ(Compile("GLOBAL.a"), kAxoSuccess);
    // Inner locals are numbered after the function's.
    ASSERT_EQ(Compile("k"), kAxoSuccess);
    // An extern has no index here, so it is written as a global looked up by its name.
    ASSERT_EQ(Compile("ext"), kAxoSuccess);
    // Written like an unknown member name, but without a warning: the single warning expected
    // below is the one for "other".
    ASSERT_EQ(Compile("parent"), kAxoSuccess);
    ASSERT_EQ(Compile("THIS.f(1)"), kAxoSuccess);
    // An unknown name inside a member function is looked up on this.
    ASSERT_EQ(Compile("other"), kAxoSuccess);
    EXPECT_EQ(Written(), Code()
                             .U8(2).U8(1).U8(4).I32(1)
                             .Global(0)
                             .U8(2).U8(1).U8(4).I32(2)
                             .U8(2).U8(3).U8(6).Lit(u"ext")
                             .U8(2).U8(2).U8(6).Lit(u"parent")
                             .U8(2).U8(2).U8(1).Int(1).Call(2, 2, u"f")
                             .U8(2).U8(2).U8(6).Lit(u"other")
                             .For(*compiler.GetOutputImage()))
        << Listing(*compiler.GetOutputImage(), start);
    ASSERT_EQ(compiler.warnings.size(), 1u);
    EXPECT_EQ(compiler.warnings[0].text,
              "定義されていない変数名 'other' が指定されていますが、動的に名前を解決します。"
              "this オブジェクトのメンバであれば明示してください。");

    // Inside a Catch block locals are written by name.
    compiler.PushControlBlock(new ZvmControlBlock(24));
    // Marks the end of the code checked above, so that the next comparison sees nothing but the
    // load inside the Catch block.
    const uint32_t here = compiler.GetOutputImage()->GetStreamLength();
    ASSERT_EQ(Compile("k"), kAxoSuccess);
    // The same k was written as index 2 before; now its storage byte is still that of a local, but
    // the operand is its name.
    EXPECT_EQ(CodeFrom(*compiler.GetOutputImage(), here),
              Expected(Code().U8(2).U8(1).U8(6).Lit(u"k")));
}

// A symbol's value is written straight into the code as a literal, and its type and size choose
// the form: 7 fits the 32-bit load, while 1 << 40 needs the 64-bit one.
TEST_F(ExpressionFixture, SymbolsBecomeImmediates) {
    auto* list = new ZvmArray();
    list->Append(new ZvmInteger(7));
    list->Append(new ZvmString(u"s"));
    compiler.GetSymbolTable().SetAt(u"LIST", list);
    compiler.GetSymbolTable().SetAt(u"BIG", new ZvmInteger(int64_t(1) << 40));
    compiler.GetSymbolTable().SetAt(u"HALF", new ZvmReal(0.5));
    compiler.GetSymbolTable().SetAt(u"TEXT", new ZvmString(u"hi"));
    // The index is itself a constant expression, so 1 + 0 picks element 1 and leaves no code. The
    // additions between the symbols are not folded; each is written as an instruction.
    ASSERT_EQ(Compile("LIST[0] + LIST[1 + 0] + BIG + HALF + TEXT"), kAxoSuccess);
    EXPECT_EQ(Written(), Code()
                             .Int(7).String(u"s").Op(0)
                             .Int64(int64_t(1) << 40).Op(0)
                             .Real(0.5).Op(0)
                             .String(u"hi").Op(0)
                             .bytes);
    // The failing texts come after the byte comparison, so whatever they leave in the stream
    // cannot disturb it. An array symbol must be indexed, since a whole array has no literal form
    // here.
    EXPECT_EQ(Text(Compile("LIST[2]")), "定数式の参照している配列要素がありません。");
    EXPECT_EQ(Text(Compile("LIST[0")), "']' 閉じ括弧がありません。");
    EXPECT_EQ(Text(Compile("LIST")), "不正な定数型です。");
}

// Brackets 100 deep must still compile and 300 must fail with an error instead of exhausting the
// native stack. The exact limit is left open between the two.
TEST_F(ExpressionFixture, NestingIsLimited) {
    std::string shallow = std::string(100, '(') + "1" + std::string(100, ')');
    EXPECT_EQ(Compile(shallow.c_str()), kAxoSuccess);
    std::string deep = std::string(300, '(') + "1" + std::string(300, ')');
    EXPECT_EQ(Text(Compile(deep.c_str())), "式の入れ子が深すぎます。");
    std::string nots;
    // Prefix operators nest without any brackets, so a long run of them has to meet the same
    // limit.
    for (int i = 0; i < 400; i++) nots += "not ";
    nots += "a";
    EXPECT_EQ(Text(Compile(nots.c_str())), "式の入れ子が深すぎます。");
}

}  // namespace
