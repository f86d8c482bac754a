// Directives: conditional regions, compile-time variables, loops, computed
// statements and messages, seen through what the module leaves in its
// globals and what the compiler reports.
#include "script/compiler/tests/CompilerTestSupport.h"

namespace {

using namespace zvmc_test;

// The cases leave their value in the global r.
class DirectiveRuns : public RunFixture, public ::testing::WithParamInterface<RunCase> {};

TEST_P(DirectiveRuns, LeaveTheCompiledValue) {
    ExpectRun(GetParam().source, GetParam().global, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DirectiveRuns,
    ::testing::Values(
        // The first true branch is compiled, the others skipped.
        RunCase{"@If 0\nr := 1\n@ElseIf 1\nr := 2\n@ElseIf 1\nr := 3\n@Else\nr := 4\n@EndIf", u"r",
                "I:2"},
        RunCase{"@If 0\nr := 1\n@Else\nr := 4\n@EndIf", u"r", "I:4"},
        RunCase{"@if 1\nr := 1\n@else\nr := 4\n@endif", u"r", "I:1"},
        // A nested @If in a skipped region stays off, even in its @Else;
        // messages there are skipped too.
        RunCase{"@If 0\n@If 1\nr := 1\n@Else\nr := 2\n@Error \"no\"\n@EndIf\n@EndIf\nr += 10", u"r",
                "I:10"},
        // The one-line form assigns compile-time symbols.
        RunCase{"Constant N := 0\n@If 1 then N := 5 else N := 6\nr := N", u"r", "I:5"},
        RunCase{"Constant N := 0\n@If 0 then N := 5 else N := 6\nr := N", u"r", "I:6"},
        RunCase{"Constant N := 0\n@If 0 then N := 5\nr := N", u"r", "I:0"},
        // @Let changes a symbol; @Local lives in its block.
        RunCase{"Constant N := 1\n@Let N := N + 2\nr := N", u"r", "I:3"},
        RunCase{"@Macro F()\n@Local v := 2, w\n@ExitMacro v + w + 1\n@EndMacro\nr := F()", u"r",
                "I:3"},
        // Loops: a counter from 1 to 3, an array with "@I", nested loops.
        RunCase{"Constant T := 0\n@For as i := 1 to 3\n@Let T := T * 10 + i\n@Next\nr := T", u"r",
                "I:123"},
        RunCase{"Constant A := {5, 6, 7}\nConstant T := 0\n@For e | A\n"
                "@Let T := T * 10 + e + @I\n@Next\nr := T",
                u"r", "I:579"},
        RunCase{"Constant T := 0\n@For as i := 1 to 2\n@For as j := 1 to 3\n@Let T := T + i\n"
                "@Next\n@Next\nr := T",
                u"r", "I:9"},
        RunCase{"Constant T := 0\n@For as i := 10 while i > 0 step -3\n@Let T := T + 1\n@Next\n"
                "r := T",
                u"r", "I:4"},
        // The loop body compiles statements once per pass.
        RunCase{"@For as i := 1 to 4\nr += a\n@Next", u"r", "I:16"},
        // @ExitMacro in a loop body ends the loop.
        RunCase{"@For as i := 1 to 5\nr += 1\n@If i == 2\n@ExitMacro\n@EndIf\n@Next", u"r", "I:2"},
        // A computed statement, and the epilogue run when the source ends.
        RunCase{"@Compile \"r := \" + \"8\"", u"r", "I:8"},
        RunCase{"@Macro @epilogue\n@Compile \"r := r * 3\"\n@EndMacro\nr := 5", u"r", "I:15"}));

class DirectiveErrors : public RunFixture, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(DirectiveErrors, AreReportedWithTheirLine) {
    ExpectError(GetParam().source, GetParam().message, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DirectiveErrors,
    ::testing::Values(
        ErrorCase{"@If 1.5\n@EndIf", u8"条件式の型が不正です。", 1},
        ErrorCase{"@If 0\n@ElseIf 0.5\n@EndIf", u8"条件式の型が不正です。", 2},
        ErrorCase{"@If", u8"定数式の解析中に行末に到達しました。", 1},
        ErrorCase{"@Else", u8"@Else に対応する @If がありません。", 1},
        ErrorCase{"@If 1\n@Else\n@ElseIf 1", u8"@ElseIf に対応する @If がありません。", 3},
        ErrorCase{"@EndIf", u8"@EndIf に対応する @If がありません。", 1},
        ErrorCase{"@Local x", u8"@Local 文はマクロブロック内で有効です", 1},
        // A macro variable ends with its macro.
        ErrorCase{"@Macro F()\n@Local v := 2\n@ExitMacro v\n@EndMacro\nr := F()\n@Let v := 1",
                  u8"定数式の中で使用できないシンボル 'v' があります。", 6},
        ErrorCase{"@Macro F()\n@Local x, x\n@EndMacro\nr := F()",
                  u8"F(1): マクロ変数 'x' はすでに定義されています。", 4},
        ErrorCase{"@Macro F()\n@Local 5\n@EndMacro\nr := F()", u8"F(1): マクロ変数名が不正です。",
                  4},
        ErrorCase{"@Let nosuch := 1", u8"定数式の中で使用できないシンボル 'nosuch' があります。",
                  1},
        ErrorCase{"@Next", u8"@Next に対応する @For 文がありません。", 1},
        ErrorCase{"@For e |\n@Next", u8"配列式が指定されていません。", 1},
        ErrorCase{"@For e\n@Next", u8"@For 構文が不正です。", 1},
        ErrorCase{"@For as i := 1 to 5\nr := 1\n@If i == 3 then nosuch := 1\n@Next",
                  u8"@For(2): 定数式の中で使用できないシンボル 'nosuch' があります。", 4},
        ErrorCase{"@Error", u8"定数式の解析中に行末に到達しました。", 1},
        ErrorCase{"@Error 5", u8"エラーメッセージに文字列が指定されていません。", 1},
        ErrorCase{"@Warning 5", u8"警告メッセージに文字列が指定されていません。", 1},
        ErrorCase{"@Compile 5", u8"@Compile 文に文字列が指定されていません。", 1},
        ErrorCase{"@Compile \"nosuch(\"", u8"式の解析中に行末に到達しました。", 1},
        ErrorCase{"\n@Error \"stop \" + \"here\"", u8"stop here", 2}));

TEST_F(RunFixture, WarningsGoThroughOnWarning) {
    ASSERT_TRUE(CompileModule("r := 1\n@Warning \"care\" + \"ful\""));
    ASSERT_EQ(compiler.warnings.size(), 1u);
    EXPECT_EQ(compiler.warnings[0].text, "careful");
    EXPECT_EQ(compiler.warnings[0].line, 2);
    EXPECT_EQ(compiler.warnings[0].file, "run.scr");
}

TEST_F(RunFixture, AFailingPassStopsTheLoop) {
    CompileModule(
        "Constant T := 0\n@For as i := 1 to 5\n@Let T := T + 1\n"
        "@If i == 3 then nosuch := 1\n@Next\nr := T");
    ASSERT_EQ(compiler.errors.size(), 1u);
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(Value(u"r"), "I:3");
    EXPECT_TRUE(compiler.GetDirectiveBlocks().GetLength() == 0);
}

// A counter that steps over its limit would loop for ever: the passes of a
// compilation are limited.
TEST_F(RunFixture, ThePassLimitCountsEveryLoopOfACompilation) {
    EXPECT_EQ(compiler.GetForPassLimit(), 100000);
    compiler.SetForPassLimit(50);
    CompileModule("@For as i := 1 to 4 step 2\n@Next");
    ASSERT_EQ(compiler.errors.size(), 1u);
    EXPECT_EQ(compiler.errors[0].text, Utf8(u8"@For の繰り返し回数が上限を超えました。"));
    EXPECT_EQ(compiler.errors[0].line, 2);
    EXPECT_EQ(compiler.GetDirectiveBlocks().GetLength(), 0u);

    compiler.errors.clear();
    compiler.SetForPassLimit(5);
    ASSERT_TRUE(CompileModule("@For as i := 1 to 3\nr += 1\n@Next"));
    CompileModule("@For as i := 1 to 3\nr += 1\n@Next\n@For as i := 1 to 3\nr += 1\n@Next");
    ASSERT_EQ(compiler.errors.size(), 1u);
    EXPECT_EQ(compiler.errors[0].text, Utf8(u8"@For の繰り返し回数が上限を超えました。"));
}

}  // namespace
