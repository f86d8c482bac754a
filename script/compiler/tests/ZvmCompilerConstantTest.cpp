// The constant-expression evaluator.
#include "script/compiler/tests/CompilerTestSupport.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmReference.h"

namespace {

using namespace zvmc_test;

// A value with two members: "Quiet" pushes nothing, "Five" pushes 5.
class Probe : public ZvmObject {
public:
    const WChar* GetTypeName() const override { return u"Probe"; }
    ZvmObject* Duplicate() override { return new Probe(); }
    // Compare answers 0 for equal text, so Quiet maps to 0, Five to 1, and any other name to -1
    // together with the general error.
    AxoError GetMemberFunctionIndex(ZvmContext*, int32_t* index, const WChar* name) override {
        EWideString n(name);
        *index = n.Compare(u"Quiet") == 0 ? 0 : n.Compare(u"Five") == 0 ? 1 : -1;
        return *index < 0 ? kAxoErrorGeneral : kAxoSuccess;
    }
    // A return value travels on the context's stack. Index 0 reports success without pushing
    // anything, which is how "probe.Quiet()" reaches the error for a member function that returned
    // no value.
    AxoError CallMemberFunction(ZvmContext* context, int32_t index, ZvmArguments*) override {
        if (index == 1) context->PushObject(new ZvmInteger(5));
        return kAxoSuccess;
    }
};

// Gives the evaluator three symbols to work on: x is 5, list is {1, 2} and probe is a Probe. SetUp
// does not call Initialize on the compiler, so a test that needs an output image has to do that
// itself.
class ConstantFixture : public CompilerTest {
protected:
    void SetUp() override {
        // The runtime must be open before the script objects below are created.
        CompilerTest::SetUp();
        compiler.GetSymbolTable().SetAt(u"x", new ZvmInteger(5));
        auto* list = new ZvmArray();
        list->Append(new ZvmInteger(1));
        list->Append(new ZvmInteger(2));
        compiler.GetSymbolTable().SetAt(u"list", list);
        compiler.GetSymbolTable().SetAt(u"probe", new Probe());
    }

    // Evaluates the text and keeps the value in result until the next call. Mode 1 yields a plain
    // value and refuses assignment; mode 0 allows assignment and can hand back a Reference.
    AxoError Evaluate(const char* text, uint8_t mode) {
        result.reset();
        ZvmSourceStream s;
        s = text;
        // Starts as a bogus non-null pointer, so the evaluator has to write the output on failure
        // too. If it did not, the null check in the table test would fail and result would delete
        // address 1.
        ZvmObject* out = reinterpret_cast<ZvmObject*>(1);
        AxoError e = compiler.EvaluateConstantExpression(&out, &s, 0, nullptr, mode);
        result.reset(out);
        return e;
    }
    // The cast is unchecked, so the name must belong to a symbol that holds an integer.
    int64_t Symbol(const char16_t* name) {
        return static_cast<ZvmInteger*>(compiler.FindSymbol(name))->GetValue();
    }

    CollectingCompiler compiler;
    std::unique_ptr<ZvmObject> result;
};

// What a value is, as text: "I:7", "R:2.5", "S:ab", "A:2", "Ref".
std::string Describe(ZvmObject* v) {
    if (!v) return "null";
    switch (v->GetTypeCode()) {
        case kZvmTypeInteger: return "I:" + std::to_string(static_cast<ZvmInteger*>(v)->GetValue());
        case kZvmTypeReal: {
            // std::to_string writes six decimals, and the cut removes trailing zeros but keeps the
            // point: 2.5 goes from "2.500000" to "2.5", and 12 from "12.000000" to "12.", hence
            // the "R:12." in the table.
            std::string t = std::to_string(static_cast<ZvmReal*>(v)->GetValue());
            return "R:" + t.substr(0, t.find_last_not_of('0') + 1);
        }
        case kZvmTypeString:
            return "S:" + plat::Utf16ToUtf8Lenient(
                              std::u16string(static_cast<ZvmString*>(v)->GetText().GetText()), 100);
        case kZvmTypeArray: return "A:" + std::to_string(static_cast<ZvmArray*>(v)->GetLength());
        case kZvmTypeReference: return "Ref";
    }
    return "?";
}

// A succeeding case has an empty error; a failing one has an empty value, which is then not
// compared.
struct ValueCase {
    const char* source;
    uint8_t mode;
    std::string value;      // when it succeeds
    const char8_t* error;   // else
};

class ConstantValues : public ConstantFixture, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ConstantValues, Evaluate) {
    const ValueCase& c = GetParam();
    AxoError e = Evaluate(c.source, c.mode);
    EXPECT_EQ(Text(e), Utf8(c.error)) << c.source;
    if (e == kAxoSuccess) {
        EXPECT_EQ(Describe(result.get()), c.value) << c.source;
    } else {
        // A failed evaluation must replace the bogus start pointer with null, so the caller has
        // nothing to free.
        EXPECT_EQ(result, nullptr);
    }
    // Ordinary operators never change a symbol.
    if (c.mode == 1) {
        // This also covers the row "x := 1", which mode 1 must reject before it touches the
        // symbol.
        EXPECT_EQ(Symbol(u"x"), 5) << c.source;
    }
}

// Some rows fix rules that differ from C. A true comparison is -1, and "or" binds tighter than
// "xor", so 1 | 2 ^ 3 is 3 ^ 3 = 0. 10H is 16, so adding 1 gives 17. A bare type name is that
// type's empty value, so Integer("12") + Real is 12 + 0.0, a real. The @isdefined answers here are
// 0 for unknown, 1 for the built-in @LineNum, 2 for a symbol and 3 for a type name.
INSTANTIATE_TEST_SUITE_P(
    Table, ConstantValues,
    ::testing::Values(
        ValueCase{"1 + 2 * 3", 1, "I:7", u8""},
        ValueCase{"2 * (3 + 4)", 1, "I:14", u8""},
        ValueCase{"1 | 2 ^ 3", 1, "I:0", u8""},
        ValueCase{"1 + 0.5", 1, "R:1.5", u8""},
        ValueCase{"10H + 1", 1, "I:17", u8""},
        ValueCase{"'a' + \"b\\n\"", 1, "S:ab\n", u8""},
        ValueCase{"1 < 2", 1, "I:-1", u8""},
        ValueCase{"{1, 'a', {}}", 1, "A:3", u8""},
        ValueCase{"x + 1", 1, "I:6", u8""},
        ValueCase{"-x", 1, "I:-5", u8""},
        ValueCase{"x", 1, "I:5", u8""},
        ValueCase{"Integer(\"12\") + Real", 1, "R:12.", u8""},
        ValueCase{"String", 1, "S:", u8""},
        ValueCase{"@(\"x * 2\")", 1, "I:10", u8""},
        ValueCase{"@compile(\" \")", 1, "I:0", u8""},
        ValueCase{"@isdefined(\"x\")", 1, "I:2", u8""},
        ValueCase{"@isdefined(\"real\")", 1, "I:3", u8""},
        ValueCase{"@isdefined(\"@LineNum\")", 1, "I:1", u8""},
        ValueCase{"@isdefined(\"nothing\")", 1, "I:0", u8""},
        ValueCase{"list[1]", 1, "I:2", u8""},
        ValueCase{"probe.Five()", 1, "I:5", u8""},
        ValueCase{"'abc'.GetLength()", 1, "I:3", u8""},
        ValueCase{"", 1, "", u8"定数式の解析中に行末に到達しました。"},
        ValueCase{"nosuch", 1, "", u8"定数式の中で使用できないシンボル 'nosuch' があります。"},
        ValueCase{"x := 1", 1, "", u8"不正な演算子です。"},
        ValueCase{"1 2", 1, "", u8"演算子が指定されていません。"},
        ValueCase{"list[2]", 1, "", u8"配列の指標が範囲を超えています。"},
        ValueCase{"list[0", 1, "", u8"'[' に対応する ']' が見つかりません。"},
        ValueCase{"probe.Quiet()", 1, "", u8"メンバ関数が値を返しませんでした。"},
        ValueCase{"probe.Five", 1, "", u8"メンバ関数の引数が指定されていません。"},
        ValueCase{"probe.Five(1", 1, "", u8"メンバ関数の引数が ')' で閉じられていません。"},
        ValueCase{"(1", 1, "", u8"'(' に対応する ')' が見つかりません。"},
        ValueCase{"{1", 1, "", u8"'{' に対応する '}' が見つかりません。"},
        ValueCase{"'open", 1, "", u8"文字列がクォーテーションで閉じられていません。"},
        ValueCase{"Hash", 1, "", u8"定数式で使用できない型のオブジェクトを構築しようとしています。"},
        ValueCase{"Integer(1", 1, "", u8"'(' に対応する ')' が見つかりませんでした。"},
        ValueCase{"@isdefined 1", 1, "", u8"@compile マクロ関数に引数がありません。"},
        ValueCase{"@isdefined(1)", 1, "", u8"@isdefined マクロ関数の引数が文字列型でありません。"},
        ValueCase{"@(\"1\"", 1, "", u8"@ マクロ関数の引数が ')' 括弧で閉じられていません。"},
        ValueCase{"1 / 0", 1, "", u8"零除算エラー。\n"}));

TEST_F(ConstantFixture, AssignmentInValueModeZeroChangesTheSymbol) {
    ASSERT_EQ(Evaluate("x := 7", 0), kAxoSuccess);
    EXPECT_EQ(Describe(result.get()), "Ref");
    EXPECT_EQ(Symbol(u"x"), 7);
    // The right side is evaluated whole before it is added: 7 + 6 = 13, not (7 + 2) * 3 = 27.
    ASSERT_EQ(Evaluate("x += 2 * 3", 0), kAxoSuccess);
    EXPECT_EQ(Symbol(u"x"), 13);
    // An element of an array symbol can be assigned through its Reference.
    ASSERT_EQ(Evaluate("list[0] := 9", 0), kAxoSuccess);
    // Read back in mode 1, because mode 0 could answer with a Reference instead of the element's
    // value.
    ASSERT_EQ(Evaluate("list[0]", 1), kAxoSuccess);
    EXPECT_EQ(Describe(result.get()), "I:9");
}

// A symbol in a pushed directive block hides the one of the same name in the symbol table until
// the block is popped. The first "I:1" is the @isdefined answer, the second is the block's x; the
// two numbers just happen to agree.
TEST_F(ConstantFixture, ScopeSymbolsAnswerIsDefinedWithOne) {
    auto* scope = new ZvmDirectiveBlock();
    scope->scopeSymbols.SetAt(u"x", new ZvmInteger(1));
    compiler.PushDirectiveBlock(scope);
    ASSERT_EQ(Evaluate("@isdefined(\"x\")", 1), kAxoSuccess);
    EXPECT_EQ(Describe(result.get()), "I:1");
    ASSERT_EQ(Evaluate("x", 1), kAxoSuccess);
    EXPECT_EQ(Describe(result.get()), "I:1");
    compiler.PopDirectiveBlock();
    ASSERT_EQ(Evaluate("x", 1), kAxoSuccess);
    EXPECT_EQ(Describe(result.get()), "I:5");
}

TEST_F(ConstantFixture, IsDefinedKnowsLocalsGlobalsStaticsAndExterns) {
    ZvmExecutionImage target;
    // The names below go into the output image, so the compiler is given its target first.
    compiler.Initialize(&target, "");
    auto* function = new ZvmControlBlock(10);
    function->localNames.AddTag(new EWideString(u"loc"));
    compiler.PushControlBlock(function);
    compiler.GetOutputImage()->GetGlobalDefinitions().AddNamedGlobal(u"glob", new ZvmInteger(0));
    compiler.GetOutputImage()->GetStaticData().AddNamedGlobal(u"stat", new ZvmInteger(0));
    // Names the module declares are defined in the image it links into.
    compiler.GetOutputImage()->DeclareGlobalName(u"declared");
    compiler.GetOutputImage()->DeclareStaticName(u"table");
    compiler.GetExternNames().AddTag(new EWideString(u"ext"));
    // The answer tells the kind of name: 4 for a local, 5 for a global or an extern, 6 for a
    // static. Names that are merely declared answer like defined ones.
    const std::pair<const char*, std::string> cases[] = {
        {"@isdefined('loc')", "I:4"}, {"@isdefined('glob')", "I:5"},
        {"@isdefined('stat')", "I:6"}, {"@isdefined('ext')", "I:5"},
        {"@isdefined('declared')", "I:5"}, {"@isdefined('table')", "I:6"},
        {"@isdefined('none')", "I:0"}};
    for (const auto& [text, value] : cases) {
        ASSERT_EQ(Evaluate(text, 1), kAxoSuccess) << text;
        EXPECT_EQ(Describe(result.get()), value) << text;
    }
}

// The text of self is "@(self)", so evaluating it asks for the same text again without end. The
// depth limit must turn this into an error, both in the constant evaluator and in the path that
// writes code.
TEST_F(ConstantFixture, ASymbolWhoseTextCompilesItselfHitsTheDepthLimit) {
    compiler.GetSymbolTable().SetAt(u"self", new ZvmString(u"@(self)"));
    EXPECT_EQ(Text(Evaluate("@(self)", 1)), "式の入れ子が深すぎます。");

    ZvmExecutionImage target;
    compiler.Initialize(&target, "");
    // Set again after Initialize, so this half does not depend on the symbol table surviving that
    // call.
    compiler.GetSymbolTable().SetAt(u"self", new ZvmString(u"@(self)"));
    ZvmSourceStream s(u"@(self)");
    EXPECT_EQ(Text(compiler.CompileExpression(&s, 0, nullptr)), "式の入れ子が深すぎます。");
}

// String "Calculate" through the evaluator the compiler installs: the
// value, or an empty Reference with the failure's text in the argument.
std::string CallCalculate(const char16_t* text, std::string* error) {
    ZvmContext context;
    ZvmString subject(text);
    // Starts with "old" so that a successful call is seen to clear the text; the passing cases
    // expect an empty error.
    auto* failure = new ZvmString(u"old");
    EPtrArray args;
    // Argument 0 is the object the member is called on, and argument 1 receives the error text.
    args.SetAt(0, &subject);
    args.SetAt(1, failure);
    int32_t index = -1;
    EXPECT_EQ(subject.GetMemberFunctionIndex(&context, &index, u"Calculate"), kAxoSuccess);
    // The call itself succeeds even when the text cannot be evaluated; the failure shows in the
    // popped value and in argument 1.
    EXPECT_EQ(subject.CallMemberFunction(&context, index, &args), kAxoSuccess);
    std::unique_ptr<ZvmObject> out(context.PopObject());
    *error = plat::Utf16ToUtf8Lenient(std::u16string(failure->GetText().GetText()), 200);
    // The argument array does not free what it points to: subject lives on the stack, and failure
    // is deleted here once its text has been copied.
    delete failure;
    return Describe(out.get());
}

TEST_F(CompilerTest, CalculateEvaluatesAStringsText) {
    zvmInstallCalculate();
    const struct {
        const char16_t* text;
        const char* value;
        std::string error;
    } cases[] = {
        {u"1 + 2 * 3", "I:7", ""},
        {u"2 * (3 + 4)", "I:14", ""},
        {u"", "Ref", "定数式の解析中に行末に到達しました。"},
        {u"what", "Ref", "定数式の中で使用できないシンボル 'what' があります。"},
        // Outside text reaches no built-in function through "Call".
        {u"\"GetCurrentTime\".Call()", "Ref", "関数 'GetCurrentTime' が見つかりません。"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(CallCalculate(c.text, &error), c.value) << EString(c.text).GetText();
        EXPECT_EQ(error, c.error) << EString(c.text).GetText();
    }
    // With the evaluator removed, Calculate still returns an empty Reference, now with the text
    // for an unsupported feature. This has to come after the loop, which needs the evaluator
    // installed.
    zvmSetEvaluator(nullptr);
    std::string error;
    EXPECT_EQ(CallCalculate(u"1 + 2", &error), "Ref");
    EXPECT_EQ(error, "未対応の機能を利用しようとしました。");
}

// A compiler compiling source keeps the built-in functions.
TEST_F(ConstantFixture, SourceCompilersStillCallBuiltInFunctions) {
    // This is the text that Calculate refuses above, so the two tests together pin the difference
    // between the evaluators.
    ZvmSourceStream s(u"\"GetCurrentTime\".Call()");
    ZvmObject* value = nullptr;
    EXPECT_EQ(Text(compiler.EvaluateConstantExpression(&value, &s, 0, nullptr, 1)), "");
    delete value;
}

}  // namespace
