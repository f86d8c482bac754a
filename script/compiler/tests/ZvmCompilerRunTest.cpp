// Source text compiled into an execution image and run in a context: the
// values the globals hold afterwards.
#include "script/compiler/tests/CompilerTestSupport.h"

namespace {

using namespace zvmc_test;

class RunValues : public RunFixture, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunValues, LeaveTheirValueInTheGlobal) {
    ExpectRun(GetParam().source, GetParam().global, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunValues,
    ::testing::Values(
        // Globals addressed by name through the global space.
        RunCase{"GLOBAL[\"r\"] := 1 + 2 * 3", u"r", "I:7"},
        RunCase{"GLOBAL[\"r\"] := (GLOBAL[\"a\"] + 1) * 2", u"r", "I:10"},
        RunCase{"GLOBAL[\"s\"] := \"a\\tb\" + 'c'", u"s", "S:a\tbc"},
        RunCase{"GLOBAL[\"q\"] := 1.5 * 3", u"q", "R:4.500000"},
        // Bare names, patched by the link through the declared names.
        RunCase{"r := a - 10", u"r", "I:-6"},
        RunCase{"r := 2\nr += a\nr *= a", u"r", "I:24"},
        RunCase{"r := 17 mod 5 + (1 | 6) - (2 ^ 3)", u"r", "I:8"},
        RunCase{"r := a == 4", u"r", "I:-1"},
        RunCase{"r := a < 3 lor a >= 4", u"r", "I:-1"},
        RunCase{"r := -2147483648", u"r", "I:-2147483648"},
        RunCase{"r := 7FFFFFFFFH", u"r", "I:34359738367"},
        RunCase{"r := not 0", u"r", "I:-1"},
        RunCase{"s := \"n\" + String(a)", u"s", "S:n4"},
        // A statement continued over lines, and the warning of "=".
        RunCase{"r := 1 +\n  2 +\n  a", u"r", "I:7"},
        RunCase{"a = 9\nr := a", u"r", "I:9"}));

TEST_F(RunFixture, TwoModulesRunInLinkOrder) {
    ASSERT_TRUE(CompileModule("r := a * 10", "one.scr"));
    ASSERT_TRUE(CompileModule("r := r + 1\ns := String(r)", "two.scr"));
    ASSERT_EQ(target.GetModuleEntries().size(), 2u);
    ASSERT_EQ(Run(), "") << zvmDisassemble(target);
    EXPECT_EQ(Value(u"r"), "I:41");
    EXPECT_EQ(Value(u"s"), "S:41");
    // The definitions keep their initial values for the next start.
    EXPECT_EQ(static_cast<ZvmInteger*>(target.GetGlobalDefinitions().GetElementAt(1))->GetValue(),
              0);
}

TEST_F(RunFixture, ScriptErrorsStopTheRun) {
    ASSERT_TRUE(CompileModule("r := 1\nr := r / 0\nr := 5"));
    EXPECT_EQ(Run(), "零除算エラー。\n");
    EXPECT_EQ(Value(u"r"), "I:1");

    ASSERT_TRUE(CompileModule("GLOBAL[\"none\"] := 1"));
    EXPECT_NE(Run(), "");
}

// A computed variable name compiles to a load of the whole AUTO space, which
// the context refuses when it runs.
TEST_F(RunFixture, AComputedNameIsRefusedAtRunTime) {
    ASSERT_TRUE(CompileModule("r := 1\n[\"r\"] := 2"));
    EXPECT_EQ(Run(), "不正な要素参照です。");
    EXPECT_EQ(Value(u"r"), "I:1");
}

}  // namespace
