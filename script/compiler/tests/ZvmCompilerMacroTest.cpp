// Text macros, literals, statement macros and macro functions: the code
// their expansions compile to, run, and the messages of their failures.
#include "script/compiler/tests/CompilerTestSupport.h"

namespace {

using namespace zvmc_test;

struct RunCase {
    const char* source;
    const char16_t* global;
    const char* value;
};

class MacroRuns : public RunFixture, public ::testing::WithParamInterface<RunCase> {};

TEST_P(MacroRuns, LeaveTheExpandedValue) {
    const RunCase& c = GetParam();
    ASSERT_TRUE(CompileModule(c.source)) << c.source << ": " << compiler.errors[0].text;
    ASSERT_EQ(Run(), "") << c.source << "\n" << zvmDisassemble(target);
    EXPECT_EQ(Value(c.global), c.value) << c.source;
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
        RunCase{"Constant N := \"1\"\n@Literal \"L\" := N\nr := L\n@Let N := \"a\"\nr += L",
                u"r", "I:5"},
        // Macro functions inside expressions and constant expressions.
        RunCase{"@Macro Twice(x)\n@ExitMacro x * 2\n@EndMacro\nr := Twice(4) + a", u"r",
                "I:12"},
        RunCase{"@Macro Pick(x, y)\n@If @isdefined(\"y\")\n@ExitMacro y\n@EndIf\n"
                "@ExitMacro x\n@EndMacro\nr := Pick(3) * 10 + Pick(3, 4)",
                u"r", "I:34"},
        RunCase{"@Macro Three()\n@ExitMacro 3\n@EndMacro\nConstant K := Three() + 1\nr := K",
                u"r", "I:4"}));

}  // namespace
