// Statements compiled and run: source text into an image, run in a context,
// the value the module left in a global; and the refusals of the statements.
#include "script/compiler/tests/CompilerTestSupport.h"
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmStack.h"

namespace {

using namespace zvmc_test;

// Fixture that takes a program from text to result: Compile fills target, Run executes it in
// context, and Global reads a variable back, so the calls have to come in that order. Calling
// Compile again before Run adds another module to the same target.
class StatementRun : public CompilerTest {
protected:
    void TearDown() override {
        // Run hands the context the address of target, so it is terminated while target still
        // exists and ahead of the base class's teardown. The refusal tests arrive here with a
        // context that was never initialised.
        context.Terminate(true);
        CompilerTest::TearDown();
    }
    // Compiles the text as one module; the first error's text, or empty.
    std::string Compile(const char* text) {
        compiler.Initialize(&target, "run.scr");
        ZvmSourceStream source;
        source = text;
        compiler.CompileSource(&source, "run.scr");
        // Called even after errors: it links the module, and it is also where a block still open
        // at the end of the text gets its message. The results of both calls are dropped because
        // the compiler object collects the errors itself.
        compiler.FinishSource();
        // Just the first error is returned, so follow-on errors do not upset a comparison. The
        // list is not emptied here; a test that compiles twice clears it in between.
        return compiler.errors.empty() ? "" : compiler.errors[0].text;
    }
    std::string Run() { return Text(context.Initialize(&target, true)); }
    // The type is put in front of the value, so the integer 5 ("I:5") cannot pass for the string
    // "5" ("S:5"). A null result gives "missing" and other types give their code, so a wrong
    // outcome shows up as a readable mismatch.
    std::string Global(const char16_t* name) {
        ZvmObject* v = ZvmObject::Dereference(target.FindGlobalVariable(name));
        if (!v) return "missing";
        if (v->GetTypeCode() == kZvmTypeInteger) {
            return "I:" + std::to_string(static_cast<ZvmInteger*>(v)->GetValue());
        }
        if (v->GetTypeCode() == kZvmTypeString) {
            const auto& t = static_cast<ZvmString*>(v)->GetText();
            // Passing the length keeps a zero character inside the string from ending the copy
            // early.
            return "S:" + plat::Utf16ToUtf8Lenient(std::u16string(t.GetText(), t.GetLength()),
                                                    1024);
        }
        return "type " + std::to_string(v->GetTypeCode());
    }

    // Declared before the compiler and the context, which are both given its address: members are
    // destroyed in reverse order, so the image outlives them.
    ZvmExecutionImage target;
    CollectingCompiler compiler;
    ZvmContext context;
};

// The name becomes part of the test's name, so it must be unique in the table and consist of
// letters, digits and underscores.
struct RunCase {
    const char* name;
    const char* source;
    // Written the way Global returns it, with the type prefix.
    const char* value;  // of the global r
};

class StatementValues : public StatementRun, public ::testing::WithParamInterface<RunCase> {};

TEST_P(StatementValues, LeaveTheExpectedValue) {
    const RunCase& c = GetParam();
    // ASSERT on both steps keeps a program that did not compile from being run, and one that did
    // not finish from being judged by a half-computed global.
    ASSERT_EQ(Compile(c.source), "") << c.source;
    ASSERT_EQ(Run(), "") << c.source << "\n" << zvmDisassemble(target);
    EXPECT_EQ(Global(u"r"), c.value) << c.source << "\n" << zvmDisassemble(target);
}

// Some values worked out. ForBy: k goes 1, 2, 4, 8 through four rounds and stops at 16, giving 4 *
// 100 + 16. ForStepBreak: i takes 0, 2, 4 and 6, which sum to 12, so it is the Break at n == 4
// that ends the loop, not the limit 5. ForArray: 3*1 + 4*2 + 5*3 = 26. OperatorOverload: 1 + 4*10
// + code = 41, so the code passed for += is 0. TailCall: the sum of 1 to 20000, reached through
// 20000 nested LEAVE calls.
INSTANTIATE_TEST_SUITE_P(
    Table, StatementValues,
    ::testing::Values(
        RunCase{"GlobalInitialValue", "Integer r := 6 * 7", "I:42"},
        RunCase{"SecondGlobalAssigned", "Integer a := 1, r\nr := a + 2", "I:3"},
        RunCase{"ConstantSubstituted", "Constant K := 5\nInteger r\nr := K * 2", "I:10"},
        RunCase{"FunctionResult",
                "Integer r\nFunction f(Integer x)\nReturn x * 3\nEndFunc\nr := f(4)", "I:12"},
        RunCase{"ImplicitZero", "Integer r := 9\nFunction f()\nEndFunc\nr := f()", "I:0"},
        RunCase{"LocalsWithValues",
                "Integer r\nFunction f()\nInteger a := 2, b, c := 5\nb := 10\n"
                "Return a + b + c\nEndFunc\nr := f()",
                "I:17"},
        RunCase{"Recursion",
                "Integer r\nFunction fact(Integer n)\nIf n <= 1\nReturn 1\nEndIf\n"
                "Return n * fact(n - 1)\nEndFunc\nr := fact(5)",
                "I:120"},
        RunCase{"IfChain",
                "Integer r\nFunction g(Integer x)\nIf x < 0\nReturn 1\nElseIf x == 0\n"
                "Return 2\nElse\nReturn 3\nEndIf\nEndFunc\nr := g(-5) * 100 + g(0) * 10 + g(7)",
                "I:123"},
        RunCase{"IfBranchLocal",
                "Integer r\nFunction g(Integer x)\nInteger v\nIf x\nInteger y := 4\nv := y\nElse\n"
                "Integer y := 8\nv := y\nEndIf\nReturn v\nEndFunc\nr := g(0) + g(1) * 10",
                "I:48"},
        RunCase{"OneLineIf", "Integer r := 1\nIf r == 1 Then r := 5 Else r := 6", "I:5"},
        RunCase{"OneLineElse", "Integer r := 2\nIf r == 1 Then r := 5 Else r := 6", "I:6"},
        RunCase{"BeginEnd",
                "Integer r\nFunction f()\nBegin\nInteger t := 3\nr := t\nEnd\nReturn r\n"
                "EndFunc\nr := f()",
                "I:3"},
        RunCase{"ForSum",
                "Integer r\nFunction f()\nInteger s\nFor i := 1 To 3\ns += i\nNext\nReturn s\n"
                "EndFunc\nr := f()",
                "I:6"},
        RunCase{"ForStepBreak",
                "Integer r\nFunction f()\nInteger s, n\nFor i := 0 To 5 Step 2\ns += i\n"
                "n += 1\nBreak If n == 4\nNext\nReturn s\nEndFunc\nr := f()",
                "I:12"},
        RunCase{"ForBy",
                "Integer r\nFunction f()\nInteger k := 1, s\nFor i := 0 Until k > 8 By k *= 2\n"
                "s += 1\nNext\nReturn s * 100 + k\nEndFunc\nr := f()",
                "I:416"},
        RunCase{"ForContinue",
                "Integer r\nFunction f()\nInteger s\nFor i := 1 To 6\nIf i mod 2\nContinue\n"
                "EndIf\ns += i\nNext\nReturn s\nEndFunc\nr := f()",
                "I:12"},
        RunCase{"ForArray",
                "Integer r\nFunction f()\nArray a := {3, 4, 5}\nInteger s\nFor e | a[i]\n"
                "s += e * (i + 1)\nNext\nReturn s\nEndFunc\nr := f()",
                "I:26"},
        RunCase{"WhileLoop",
                "Integer r\nFunction f()\nInteger i := 10, s\nWhile i > 0\ns += i\ni -= 3\n"
                "EndWhile\nReturn s\nEndFunc\nr := f()",
                "I:22"},
        RunCase{"RepeatUntil",
                "Integer r\nFunction f()\nInteger i\nRepeat\ni += 1\nUntil i >= 7\nReturn i\n"
                "EndFunc\nr := f()",
                "I:7"},
        RunCase{"EndlessForBreak",
                "Integer r\nFunction f()\nInteger i\nFor\ni += 1\nIf i == 9\nBreak\nEndIf\n"
                "Next\nReturn i\nEndFunc\nr := f()",
                "I:9"},
        RunCase{"DivisionByZeroCaught",
                "Integer r\nString s\nFunction f()\nInteger z\nTry\nr := 1 / z\nCatch(Integer c, "
                "String m)\nr := c\ns := m\nEndTry\nReturn r\nEndFunc\nr := f()",
                "I:2147483648"},
        RunCase{"ThrowCaught",
                "Integer r\nFunction f()\nTry\nThrow(77)\nr := 1\nCatch(Integer c)\nr := c\n"
                "EndTry\nReturn r\nEndFunc\nr := f()",
                "I:77"},
        RunCase{"GotoLoop",
                "Integer r\nFunction f()\nInteger i\nLabel top\ni += 1\nIf i < 5\nGoto top\n"
                "EndIf\nReturn i\nEndFunc\nr := f()",
                "I:5"},
        RunCase{"TailCall",
                "Integer r\nFunction t(Integer n, Integer acc)\nIf n == 0\nReturn acc\nEndIf\n"
                "Return LEAVE t(n - 1, acc + n)\nEndFunc\nr := t(20000, 0)",
                "I:200010000"},
        // Structures: members made by the constructor, member functions,
        // derivation through "parent", a static object and an overload.
        RunCase{"StructureMembers",
                "Structure P\nInteger x := 2\nInteger y := 3\nEndStruct\n"
                "Function P::Sum()\nReturn this.x + this.y\nEndFunc\n"
                "P a\nInteger r\na.x := 5\nr := a.Sum()",
                "I:8"},
        RunCase{"DerivedStructure",
                "Structure P\nInteger x := 2\nInteger y := 3\nEndStruct\n"
                "Function P::Sum()\nReturn this.x + this.y\nEndFunc\n"
                "Structure Q : P\nInteger z := 10\nEndStruct\n"
                "Function Q::Sum()\nReturn this.z + this.parent.Sum()\nEndFunc\n"
                "Q b\nInteger r\nr := b.Sum()",
                "I:15"},
        RunCase{"StaticStructure",
                "Structure P\nInteger x := 2\nInteger y := 3\nEndStruct\n"
                "Data d : P\nInteger r\nd.y := 7\nr := d.x * 100 + d.y",
                "I:207"},
        RunCase{"OperatorOverload",
                "Structure V\nInteger x := 1\nEndStruct\n"
                "Function V::@Operate(Integer code, Reference operand)\n"
                "this.x += operand.x * 10 + code\nReturn 0\nEndFunc\n"
                "V a\nV b\nInteger r\nb.x := 4\na += b\nr := a.x",
                "I:41"}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// The message is the exact text of the first error. char8_t makes the literal UTF-8 whatever the
// compiler's execution character set is, and Utf8 converts it for comparison with what Compile
// returns.
struct RefusalCase {
    const char* source;
    const char8_t* message;
};

class StatementRefusals : public StatementRun,
                          public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StatementRefusals, AnswerTheirMessage) {
    const RefusalCase& c = GetParam();
    // Compile also finishes the module, so a source that leaves a block open can report that as
    // well, but later. "Data T\nIf 1" is therefore matched on the misplaced If and not on the open
    // Data.
    EXPECT_EQ(Compile(c.source), Utf8(c.message)) << c.source;
}

// With two blocks open, as in "Function f()\nWhile 1", the message expected is that of the inner
// one. The cases carry no names, so gtest numbers them by position and inserting one renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, StatementRefusals,
    ::testing::Values(
        RefusalCase{"EndIf", u8"EndIf 文が If 文と対応していません。"},
        RefusalCase{"Function f()\nNext\nEndFunc", u8"Next 文に対応する For 文がありません。"},
        RefusalCase{"Function f()\nEndWhile\nEndFunc",
                    u8"EndWhile 文に対応する While 文がありません。"},
        RefusalCase{"Function f()\nIf 1\nElse\nElse\nEndIf\nEndFunc",
                    u8"Else 文が If 文と対応していません。"},
        RefusalCase{"Function f()\nIf 1\nEnd\nEndIf\nEndFunc",
                    u8"End 文が Begin 文と対応していません。"},
        RefusalCase{"Function f()\nEndFunc g", u8"EndFunc 文の関数名が Function 文と一致していません。"},
        RefusalCase{"Function f()\nEndFunc\nFunction f()\nEndFunc",
                    u8"関数 'f' は既に定義されています。"},
        RefusalCase{"Integer a\nInteger a", u8"大域変数 'a' は既に定義されています。"},
        RefusalCase{"Function f()\nInteger a\nInteger a\nEndFunc",
                    u8"局所変数 'a' は既に定義されています。"},
        RefusalCase{"Constant K := 1\nConstant K := 2", u8"大域定数 'K' は既に定義されています。"},
        RefusalCase{"Constant := 2",
                    u8"Data ブロックの外の Constant 文では、定数名を省略できません。"},
        RefusalCase{"Function f()\nLabel a\nGoto a\nInteger x\nEndFunc",
                    u8"局所名前空間の中で Goto 文の後に局所変数が定義されています。"},
        RefusalCase{"Function f()\nGoto nowhere\nEndFunc",
                    u8"ラベル 'nowhere' は定義されていないラベルです。"},
        RefusalCase{"Function f()\nLabel a\nLabel a\nEndFunc", u8"ラベル 'a' は既に定義されています。"},
        RefusalCase{"Goto a", u8"Goto 文は Function ブロック内でしか使用できません。"},
        RefusalCase{"Function f()\nIf 1\nLabel a\nEndIf\nEndFunc",
                    u8"Label 文が制御ブロックの中に記述されています。"},
        RefusalCase{"Real q := 1", u8"初期値が変数の型と一致しません。"},
        RefusalCase{"Break", u8"Break 文に対応する反復文が見つかりません。"},
        RefusalCase{"Function f()\nFor\nBreak When 1\nNext\nEndFunc",
                    u8"Break 文に不正な構文が指定されています。"},
        RefusalCase{"Function f()\nCatch()\nEndFunc", u8"Catch 文に対応する Try 文がありません。"},
        RefusalCase{"Function f()\nThrow 1\nEndFunc",
                    u8"Throw 文に引数リストが指定されていません。"},
        RefusalCase{"Function f()\nFor i := 1 To 2 To 3\nNext\nEndFunc",
                    u8"To キーワードが複数指定されています。"},
        RefusalCase{"Function f()\nFor i := 1 To 2 Until 1\nNext\nEndFunc",
                    u8"To, Unti, While 構文は同時に指定することは出来ません。"},
        RefusalCase{"Function f()\nWhile 1", u8"While ブロックが閉じられていません。"},
        RefusalCase{"Include foo", u8"インクルードするファイル名が指定されていません。"},
        RefusalCase{"Data T\nIf 1", u8"Data ブロックの中で If 文が記述されています。"},
        RefusalCase{"Data T\nInteger v", u8"Variable 文が不正な制御ブロックの中で指定されました。"},
        RefusalCase{"EndData", u8"EndData 文が Data 文と対応していません。"},
        RefusalCase{"Data T\nEndData U",
                    u8"EndData 文の定数テーブル名が Data 文と一致していません。"},
        RefusalCase{"Data T : Nothing", u8"Nothing は有効な型名ではありません。"},
        RefusalCase{"Structure P\nEndStruct\nStructure P\nEndStruct",
                    u8"構造体 'P' は既に定義されています。"},
        RefusalCase{"Function Q::m()\nEndFunc",
                    u8"宣言されていない構造体のメンバ関数を定義しようとしています。"},
        RefusalCase{"Return 1", u8"Return 文に対応する Function 文が見つかりません。"}));

TEST_F(StatementRun, DataTableHoldsItsConstantsInOrder) {
    // Inside Data a constant may go without a name, and ":= 3 * 4" leaves out the keyword too. T
    // then holds 1, "two" and 12, so T[2] + T[0] is 13. The one-line form with a type, "Data One :
    // Integer", needs no EndData.
    ASSERT_EQ(Compile("Data T\nConstant a := 1\nConstant := \"two\"\n:= 3 * 4\nEndData\n"
                      "Data One : Integer\nInteger r\nr := T[2] + T[0]"),
              "");
    // The static data is examined before Run, which shows that compiling alone builds the table.
    ZvmGlobal& space = target.GetStaticData();
    const int32_t at = space.FindName(u"T");
    // Has to stop the test on failure: a negative index cast to uint32_t below would become a huge
    // one.
    ASSERT_GE(at, 0);
    auto* table = dynamic_cast<ZvmGlobal*>(
        ZvmObject::Dereference(space.GetElementAt(static_cast<uint32_t>(at))));
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->GetLength(), 3u);
    EXPECT_GE(space.FindName(u"One"), 0);
    ASSERT_EQ(Run(), "") << zvmDisassemble(target);
    EXPECT_EQ(Global(u"r"), "I:13");
}

// An unclosed Function is reported and the module still links and runs:
// the initialiser's closing Return goes to the module, not the function.
TEST_F(StatementRun, UnclosedFunctionStillLinksTheModule) {
    // Compile returns the error of the open Function, yet the two statements before it still
    // count: r starts at 5 and the assignment makes it 6.
    EXPECT_EQ(Compile("Integer r := 5\nr := r + 1\nFunction f()\nInteger k"),
              Utf8(u8"Function ブロックが閉じられていません。"));
    ASSERT_EQ(target.GetModuleEntries().size(), 1u);
    ASSERT_EQ(Run(), "") << zvmDisassemble(target);
    EXPECT_EQ(Global(u"r"), "I:6");
}

// A refused Structure or Function statement writes nothing where the open
// blocks write theirs, nor leaves the output elsewhere: what the compiler
// wrote decodes to its end, and every jump lands on an instruction.
TEST_F(CompilerTest, RefusedStructuresAndFunctionsLeaveCodeThatDecodes) {
    const char* const sources[] = {
        "Try\nCatch(Integer c,:= 3\nStructure Integer v := 3\nStructure Q : P\nCatch()\n",
        "Function f()\nIf 1\nStructure S\nInteger x\nEndStruct\nEndIf\nEndFunc",
        "Try\nStructure S\nEndStruct\nCatch()\nEndTry",
        "Structure Q : P\nInteger r := 1\nIf r\nr := 2\nEndIf",
        // A function defined again inside the open blocks of the first.
        "u()\nFunction f()\nTry\nFunction f()\nCatch()\nEndTry\nEndFunc",
        "u()\nu()\nFunction f()\nIf 1\nFunction f()\nEndIf\nEndFunc",
    };
    // Each source gets a new image and compiler, so neither open blocks nor code from one case can
    // affect the next.
    for (const char* source : sources) {
        ZvmExecutionImage target;
        CollectingCompiler compiler;
        compiler.Initialize(&target, "run.scr");
        ZvmSourceStream text;
        text = source;
        compiler.CompileSource(&text, "run.scr");
        compiler.FinishSource();
        // Makes sure the source is really refused; without an error the checks below would not
        // exercise the case they are meant for.
        EXPECT_FALSE(compiler.errors.empty()) << source;
        const uint8_t* code = target.CommitCode();
        const uint32_t size = target.GetCodeSize();
        std::set<uint32_t> starts;
        std::vector<uint32_t> jumps;
        // The loop has no step of its own: zvmDecodeInstruction moves at to the next instruction.
        // The start is recorded before the call for that reason, and the ASSERT leaves the test
        // when decoding fails, so the loop cannot hang on a bad byte.
        for (uint32_t at = 0; at < size;) {
            starts.insert(at);
            std::string text;
            ASSERT_TRUE(zvmDecodeInstruction(code, size, &at, &target, &text))
                << source << "\n" << zvmDisassemble(target);
            // Jump targets are taken from the decoded text, where "-> " is followed by the target
            // as a decimal number. A change to that wording would leave jumps empty and the check
            // below without effect.
            const size_t arrow = text.find("-> ");
            if (arrow != std::string::npos) jumps.push_back(uint32_t(std::stoul(text.substr(arrow + 3))));
        }
        // The end of the code counts as a valid target too, for a jump past the last instruction.
        starts.insert(size);
        // Checked after the whole image is decoded, because a forward jump names a start that is
        // not yet in the set when the jump is read.
        for (uint32_t jump : jumps)
            EXPECT_TRUE(starts.count(jump)) << source << " jump " << jump << "\n" << zvmDisassemble(target);
    }
}

// A name declared with DeclareDef resolves once a later module defines it.
TEST_F(StatementRun, DeclaredGlobalIsDefinedByALaterModule) {
    // At this point late has no definition, and the function that reads it compiles and links all
    // the same.
    ASSERT_EQ(Compile("DeclareDef late\nFunction get()\nReturn late\nEndFunc"), "");
    // Emptied so that the next Compile is judged by its own errors.
    compiler.errors.clear();
    // Goes into the same target as a second module. get() comes from the first module and returns
    // 31, so r becomes 32.
    ASSERT_EQ(Compile("Integer late := 31, r\nr := get() + 1"), "");
    ASSERT_EQ(Run(), "") << zvmDisassemble(target);
    EXPECT_EQ(Global(u"r"), "I:32");
}

// Includes read through OpenIncludeFile; one that includes itself stops at
// the nesting limit with a message instead of exhausting the stack.
class MemoryIncludes : public CollectingCompiler {
public:
    AxoFileObject* OpenIncludeFile(const char* path) override {
        opened++;
        // The qualified call runs the base class's file lookup; an unqualified one would call this
        // override again without end.
        return ZvmCompiler::OpenIncludeFile(path);
    }
    int opened = 0;
};

TEST_F(StatementRun, IncludesCompileInPlaceAndNestToALimit) {
    // The process id keeps test processes running at the same time from using each other's files.
    const std::string base = ::testing::TempDir() + "zvmc_include_" + std::to_string(getpid());
    const std::string part = base + "_part.scr";
    const std::string self = base + "_self.scr";
    {
        // The file starts with a UTF-8 byte order mark, which has to be skipped for the
        // declaration after it to compile.
        FILE* f = std::fopen(part.c_str(), "wb");
        std::fputs("\xEF\xBB\xBFInteger r := 8\n", f);
        std::fclose(f);
        f = std::fopen(self.c_str(), "wb");
        std::fprintf(f, "Include \"%s\"\n", self.c_str());
        std::fclose(f);
    }
    // Used in place of the fixture's compiler to count the opened files. It writes to the
    // fixture's target, so Run and Global work as usual.
    MemoryIncludes includes;
    includes.Initialize(&target, "main.scr");
    ZvmSourceStream source;
    // Covers both spellings of the file name, in quotes and in angle brackets.
    const std::string text = "Include \"" + part + "\"\nr := r * 2\nInclude <" + self + ">\n";
    source = text.c_str();
    includes.CompileSource(&source, "main.scr");
    includes.FinishSource();
    ASSERT_FALSE(includes.errors.empty());
    EXPECT_EQ(includes.errors[0].text, Utf8(u8"インクルードの入れ子が深すぎます。"));
    // One open for the part file and kMaxIncludeDepth for the file that includes itself: the
    // include beyond the limit is refused before its file is opened. The part file is finished by
    // then and takes up no level.
    EXPECT_EQ(includes.opened, 1 + ZvmCompiler::kMaxIncludeDepth);
    // The refused include does not spoil the module: r is 8 from the part file, doubled by the
    // line after it.
    ASSERT_EQ(Run(), "") << zvmDisassemble(target);
    EXPECT_EQ(Global(u"r"), "I:16");
    std::remove(part.c_str());
    std::remove(self.c_str());
}

}  // namespace
