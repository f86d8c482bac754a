// Text macros, literals, statement macros and macro functions: the code
// their expansions compile to, run, and the messages of their failures.
#include "script/compiler/tests/CompilerTestSupport.h"

namespace {

using namespace zvmc_test;

class MacroRuns : public RunFixture, public ::testing::WithParamInterface<RunCase> {};

TEST_P(MacroRuns, LeaveTheExpandedValue) {
    ExpectRun(GetParam().source, GetParam().global, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MacroRuns,
    ::testing::Values(
        // "@<" puts the string's text in place, without its quotes.
        RunCase{"r := @<\"a\"> + 1", u"r", "I:5"},
        RunCase{"r := 1\n@<\"r\"> += @<\"a\" + \"*\" + \"2\">", u"r", "I:9"},
        // A literal name is replaced outside strings and kept inside them.
        RunCase{"@Literal \"NAME\" := \"a * 3\"\nr := 1 + NAME", u"r", "I:13"},
        RunCase{"@Literal \"NAME\" := \"a\"\ns := \"NAME\" + 'NAME'", u"s", "S:NAMENAME"},
        // The literal's text is evaluated at every use.
        RunCase{"Constant N := \"1\"\n@Literal \"L\" := N\nr := L\n@Let N := \"a\"\nr += L", u"r",
                "I:5"},
        // Macro functions inside expressions and constant expressions.
        RunCase{"@Macro Twice(x)\n@ExitMacro x * 2\n@EndMacro\nr := Twice(4) + a", u"r", "I:12"},
        RunCase{"@Macro Pick(x, y)\n@If @isdefined(\"y\")\n@ExitMacro y\n@EndIf\n"
                "@ExitMacro x\n@EndMacro\nr := Pick(3) * 10 + Pick(3, 4)",
                u"r", "I:34"},
        RunCase{"@Macro Three()\n@ExitMacro 3\n@EndMacro\nConstant K := Three() + 1\nr := K", u"r",
                "I:4"}));

// Statement macros, with "@macromode" set by the source. The body sees the
// captures in "@arg".
const char kDouble[] =
    "@Let @macromode := 1\n@Macro Dbl: double (%t)\n@Compile @arg[0] + \" *= 2\"\n@EndMacro\n";
const char kDecline[] = "@Macro A1: r := (%x)\n@ExitMacro 1\n@EndMacro\n";
const char kAdd[] = "@Macro B1: r := (%x)\n@Compile \"r := \" + @arg[0] + \" + 100\"\n@EndMacro\n";
// Quoted patterns: neither comments nor text macros reach inside them.
const char kSeven[] = "@Macro C1 'r := 1 ; c'\n@Compile \"r := 7\"\n@EndMacro\n";
const char kLiteral[] =
    "@Literal \"ONE\" := \"1\"\n@Macro D1 'r := ONE'\n@Compile \"r := 50\"\n@EndMacro\n";

class StatementMacros : public RunFixture, public ::testing::WithParamInterface<RunCase> {};

TEST_P(StatementMacros, CompileTheirBodyInstead) {
    ExpectRun(GetParam().source, GetParam().global, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatementMacros,
    ::testing::Values(
        RunCase{std::string(kDouble) + "r := 3\ndouble r", u"r", "I:6"},
        // Off by default: the statement compiles as it stands.
        RunCase{std::string(kAdd) + "r := 5", u"r", "I:5"},
        // A nonzero Integer result falls through to the next macro, and
        // from there to normal compilation.
        RunCase{std::string("@Let @macromode := 1\n") + kDecline + kAdd + "r := 5", u"r", "I:105"},
        RunCase{std::string("@Let @macromode := 1\n") + kDecline + "r := 5", u"r", "I:5"},
        // The switch symbol set to 0 turns a macro off.
        RunCase{std::string("@Let @macromode := 1\n") + kAdd + "@Let B1 := 0\nr := 5", u"r", "I:5"},
        RunCase{std::string("@Let @macromode := 1\n") + kAdd +
                    "@Let B1 := 0\n@Let B1 := 1\n"
                    "r := 5",
                u"r", "I:105"},
        // @UndefMacro removes the macro and leaves its switch.
        RunCase{std::string("@Let @macromode := 1\n") + kAdd +
                    "@UndefMacro B1\nr := 5\n"
                    "@Let B1 := 2",
                u"r", "I:5"},
        // Bit 1: the comment is cut only after the macros saw it.
        RunCase{std::string("@Let @macromode := 1\n") + kSeven + "r := 1 ; c", u"r", "I:1"},
        RunCase{std::string("@Let @macromode := 3\n") + kSeven + "r := 1 ; c", u"r", "I:7"},
        // Bit 2: text macros after the statement macros; bit 3: none.
        RunCase{std::string("@Let @macromode := 1\n") + kLiteral + "r := ONE", u"r", "I:1"},
        RunCase{std::string("@Let @macromode := 5\n") + kLiteral + "r := ONE", u"r", "I:50"},
        RunCase{std::string("@Let @macromode := 9\n") + kLiteral + "r := ONE", u"r", "I:50"},
        // Lines read inside a macro definition are offered to the macros
        // before they are recorded: the match expands there and then.
        RunCase{std::string(kDouble) + "r := 3\n@Macro Outer: go\ndouble r\n@EndMacro\n"
                                       "r += 1\ngo\n",
                u"r", "I:7"}));

class MacroErrors : public RunFixture, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(MacroErrors, AreReportedWithTheStatementsLine) {
    ExpectError(GetParam().source, GetParam().message, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MacroErrors,
    ::testing::Values(
        ErrorCase{"@Macro F(x, y)\n@ExitMacro x\n@EndMacro\nr := F(1, 2, 3)",
                  u8"マクロ関数の引数の数が多すぎます。", 4},
        ErrorCase{"@Macro F()\n@EndMacro\nr := F()", u8"マクロ関数に返り値がありません。", 3},
        ErrorCase{"@Macro F()\n@EndMacro\nConstant K := F()", u8"マクロ関数に返り値がありません。",
                  3},
        ErrorCase{"@Macro F()\nr := 1\n@EndMacro\nr := F()",
                  u8"F(1): マクロ関数内では擬似命令以外は使用できません。", 4},
        ErrorCase{"@Macro F(1)\n@EndMacro", u8"マクロ関数の引数名が不正です。", 1},
        ErrorCase{"@Macro F(x\n@EndMacro", u8"マクロ関数の引数が丸括弧で閉じられていません。", 1},
        ErrorCase{"@Macro F x\n@EndMacro", u8"@Macro 文の書式が不正です。", 1},
        ErrorCase{"@Macro F\n@EndMacro\n@Macro F\n@EndMacro",
                  u8"マクロ 'F' はすでに定義されています。", 3},
        ErrorCase{"@Macro F(x)\n@ExitMacro x\n@EndMacro\nr := F",
                  u8"マクロ引数が指定されていません。", 4},
        ErrorCase{"@EndMacro", u8"@EndMacro に対応する @Macro 文がありません。", 1},
        ErrorCase{"@ExitMacro", u8"@ExitMacro 文に対応するマクロブロックがありません。", 1},
        ErrorCase{"@Literal NAME := \"1\"", u8"リテラル定数名が \" 記号で囲まれていません。", 1},
        ErrorCase{"@Literal \"NAME := \"1\"", u8"リテラル定数名が \" 記号で閉じられていません。",
                  1},
        ErrorCase{"@Literal \"NAME\" \"1\"", u8"文字列式が := 演算子で結び付けられていません。", 1},
        ErrorCase{"@Literal \"NAME\" := 1\nr := NAME", u8"リテラルの評価値が文字列型でありません。",
                  2},
        ErrorCase{"r := @<1>", u8"テキストマクロ演算子のパラメータが文字列型でありません。", 1},
        ErrorCase{"r := @<\"a\"", u8"テキストマクロ演算子が '>' 括弧で閉じられていません。", 1},
        // An error on the third body line names the macro and the line.
        ErrorCase{"@Let @macromode := 1\n@Macro M: go\n@Let @macromode := 1\n@Let "
                  "@macromode := 1\n@Let nosuch := 1\n@EndMacro\ngo",
                  u8"M(3): 定数式の中で使用できないシンボル 'nosuch' があります。", 7}));

TEST_F(RunFixture, APatternThatDoesNotCompileNeverMatches) {
    CompileModule(
        "@Let @macromode := 1\n@Macro Bad: r := %q\n@Compile \"r := 9\"\n@EndMacro\n"
        "r := 3");
    ASSERT_EQ(compiler.errors.size(), 1u);
    EXPECT_EQ(compiler.errors[0].text, Utf8(u8"マクロの書式構文が不正です。"));
    EXPECT_EQ(compiler.errors[0].line, 4);
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(Value(u"r"), "I:3");
}

TEST_F(RunFixture, AMacroThatExpandsItselfStopsAtTheNestingLimit) {
    CompileModule("@Macro F()\n@ExitMacro F()\n@EndMacro\nr := F()");
    ASSERT_EQ(compiler.errors.size(), 1u);
    const std::string& text = compiler.errors[0].text;
    EXPECT_EQ(text.rfind("F(1): ", 0), 0u) << text;
    const std::string limit = Utf8(u8"マクロ展開の入れ子が深すぎます。");
    ASSERT_GE(text.size(), limit.size());
    EXPECT_EQ(text.substr(text.size() - limit.size()), limit) << text;
    EXPECT_EQ(compiler.GetDirectiveBlocks().GetLength(), 0u);
}

// A macro that calls itself twice a level would take time doubling with
// every level: the expansions of a compilation are counted.
TEST_F(RunFixture, ExpansionsOfACompilationAreLimited) {
    EXPECT_EQ(compiler.GetExpansionLimit(), 1000000);
    compiler.SetExpansionLimit(100);
    CompileModule("@Macro F()\n@ExitMacro F() + F()\n@EndMacro\nr := F()");
    ASSERT_EQ(compiler.errors.size(), 1u);
    const std::string& text = compiler.errors[0].text;
    const std::string limit = Utf8(u8"マクロ展開の回数が上限を超えました。");
    ASSERT_GE(text.size(), limit.size());
    EXPECT_EQ(text.substr(text.size() - limit.size()), limit) << text;
    EXPECT_EQ(compiler.GetDirectiveBlocks().GetLength(), 0u);
}

// Macros and literals stay defined for the next module.
TEST_F(RunFixture, MacrosOutliveTheirModule) {
    ASSERT_TRUE(CompileModule("@Macro F()\n@ExitMacro 6\n@EndMacro\n@Literal \"L\" := \"a\"",
                              "one.scr"));
    ExpectRun("r := F() + L", u"r", "I:10");
}

// A failing text macro leaves the line as it was.
TEST_F(CompilerTest, AFailingTextMacroLeavesTheLine) {
    CollectingCompiler compiler;
    for (const char16_t* text : {u"x := @<\"y\"> + @<2>", u"x := @<nosuch>"}) {
        ZvmSourceStream line(text);
        EXPECT_NE(Text(compiler.ExpandTextMacro(&line)), "");
        EXPECT_EQ(std::u16string(line.GetText()), text);
        EXPECT_EQ(line.GetReadIndex(), 0u);
    }
    ZvmSourceStream line(u"x := @<\"y\"> + \"@<2>\"");
    EXPECT_EQ(Text(compiler.ExpandTextMacro(&line)), "");
    EXPECT_EQ(std::u16string(line.GetText()), u"x := y + \"@<2>\"");
}

}  // namespace
