// Source text compiled into an execution image and run in a context: the
// values the globals hold afterwards.
#include <memory>

#include "script/compiler/tests/CompilerTestSupport.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmReal.h"

namespace {

using namespace zvmc_test;

// The target image defines the globals a (4), r (0), q (0.0) and s ("");
// every module compiled here declares them, so a bare name is written as 0
// and patched by the link.
class RunFixture : public CompilerTest {
protected:
    void SetUp() override {
        CompilerTest::SetUp();
        ZvmGlobal& globals = target.GetGlobalDefinitions();
        globals.AddNamedGlobal(u"a", new ZvmInteger(4));
        globals.AddNamedGlobal(u"r", new ZvmInteger(0));
        globals.AddNamedGlobal(u"q", new ZvmReal(0));
        globals.AddNamedGlobal(u"s", new ZvmString(u""));
    }
    void TearDown() override {
        context.Terminate(true);
        CompilerTest::TearDown();
    }

    // Compiles the text as one module; false after a compile error.
    bool CompileModule(const char* text, const char* fileName = "run.scr") {
        compiler.Initialize(&target, fileName);
        for (const char16_t* name : {u"a", u"r", u"q", u"s"}) {
            compiler.GetModuleImage().DeclareGlobalName(name);
        }
        ZvmSourceStream source;
        source = text;
        compiler.CompileSource(&source, fileName);
        compiler.FinishSource();
        return compiler.errors.empty();
    }
    // Runs every module entry; the script error's text, or empty.
    std::string Run() { return Text(context.Initialize(&target, true)); }

    std::string Value(const char16_t* name) {
        ZvmObject* v = ZvmObject::Dereference(target.FindGlobalVariable(name));
        if (!v) return "missing";
        switch (v->GetTypeCode()) {
            case kZvmTypeInteger:
                return "I:" + std::to_string(static_cast<ZvmInteger*>(v)->GetValue());
            case kZvmTypeReal:
                return "R:" + std::to_string(static_cast<ZvmReal*>(v)->GetValue());
            case kZvmTypeString: {
                const auto& t = static_cast<ZvmString*>(v)->GetText();
                return "S:" + plat::Utf16ToUtf8Lenient(
                                  std::u16string(t.GetText(), t.GetLength()), 1024);
            }
            default:
                return "type " + std::to_string(v->GetTypeCode());
        }
    }

    ZvmExecutionImage target;
    CollectingCompiler compiler;
    ZvmContext context;
};

struct RunCase {
    const char* source;
    const char16_t* global;
    const char* value;
};

class RunValues : public RunFixture, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunValues, LeaveTheirValueInTheGlobal) {
    const RunCase& c = GetParam();
    ASSERT_TRUE(CompileModule(c.source)) << c.source << ": " << compiler.errors[0].text;
    ASSERT_EQ(Run(), "") << c.source << "\n" << zvmDisassemble(target);
    EXPECT_EQ(Value(c.global), c.value) << c.source;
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
