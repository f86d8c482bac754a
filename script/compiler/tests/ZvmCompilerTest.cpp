// Source lines, statement dispatch and finishing a module.
#include <random>
#include <utility>

#include "script/compiler/tests/CompilerTestSupport.h"

namespace {

using namespace zvmc_test;

// Records the statements the line reader hands over.
class RecordingCompiler : public CollectingCompiler {
public:
    // Overrides the compile step, so the tests see just how the reader cuts the source. Success is
    // returned each time, which keeps any text, valid or not, from raising an error.
    AxoError CompileStatement(ZvmSourceStream* s, int32_t line, const char*, bool) override {
        std::u16string text(s->GetText() + s->GetReadIndex());
        statements.emplace_back(line, plat::Utf16ToUtf8Lenient(text, 1 << 20));
        return kAxoSuccess;
    }
    std::vector<std::pair<int32_t, std::string>> statements;
};

// The number in each pair is the line on which the statement starts, counted from 1, even when it
// runs over several lines.
struct LineCase {
    const char* source;
    std::vector<std::pair<int32_t, std::string>> statements;
};

class LineReaderTest : public CompilerTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineReaderTest, CutsStatements) {
    const LineCase& c = GetParam();
    RecordingCompiler compiler;
    ZvmExecutionImage target;
    compiler.Initialize(&target, "");
    ZvmSourceStream source;
    source = c.source;
    EXPECT_EQ(compiler.CompileSource(&source, "t.scr"), kAxoSuccess);
    EXPECT_EQ(compiler.statements, c.statements) << c.source;
}

// A line goes on when it ends in ',', '+', '(' or '\\' once comment and trailing blanks are gone.
// "\r\n" and "\n\r" each count as one line end, so "a\r\nb\rc\n\rd" has four lines. A line end at
// the close of the source adds no empty statement.
INSTANTIATE_TEST_SUITE_P(
    Sources, LineReaderTest,
    ::testing::Values(
        LineCase{"a := 1 ; note\nb\n", {{1, "a := 1"}, {2, "b"}}},
        LineCase{"s := \"x;y\" ; c\n", {{1, "s := \"x;y\""}}},
        LineCase{"f(a; b)\n", {{1, "f(a; b)"}}},
        // Continuations join without a separator, leading blanks kept.
        LineCase{"f(1,\n  2)\nz\n", {{1, "f(1,  2)"}, {3, "z"}}},
        LineCase{"x := 1 +\n 2\n", {{1, "x := 1 + 2"}}},
        LineCase{"g(\n3)\n", {{1, "g(3)"}}},
        LineCase{"a \\\n b\n", {{1, "a  b"}}},
        // Blank and comment-only lines are statements of nothing.
        LineCase{"\n   \n; only\nc", {{1, ""}, {2, ""}, {3, ""}, {4, "c"}}},
        LineCase{"a\r\nb\rc\n\rd", {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}},
        // After a comma line the next line is searched from its own start:
        // the bracket opened before does not hide the ';'.
        LineCase{"f(1,\n2; c)\nz\n", {{1, "f(1,2"}, {3, "z"}}},
        // A cut that leaves a ',' goes on continuing.
        LineCase{"f(1,\n;c\nz\n", {{1, "f(1,z"}}},
        // A ';' inside brackets on its own line is no comment.
        LineCase{"f(1, ; c\n2; d)\n", {{1, "f(1, ; c"}, {2, "2"}}},
        // After a cut the whole statement is searched again from its start,
        // and the bracket still open from the first line hides the ';'.
        LineCase{"f(1,\n2, ;c\n3; d)\n", {{1, "f(1,2,3; d)"}}},
        // After a '\' too.
        LineCase{"f(1 \\\n2; d)\n", {{1, "f(1 2; d)"}}},
        // A statement still open at the end of the source ends there.
        LineCase{"h(1,", {{1, "h(1,"}}}));

// The line reader as written out plainly, searching the whole statement
// from its start after a cut or a '\\'.
std::vector<std::pair<int32_t, std::string>> PlainStatements(const std::string& text) {
    std::vector<std::pair<int32_t, std::string>> out;
    ZvmSourceStream source;
    source = text.c_str();
    int32_t counter = 1;
    while (source.GetReadIndex() < source.GetLength()) {
        ZvmSourceStream statement;
        statement = u"";
        // Kept before the loop moves the counter on, so a joined statement carries the number of
        // its first line.
        const int32_t line = counter;
        bool fromStart = true;
        for (;;) {
            const uint32_t p = source.GetReadIndex();
            source.SkipLine();
            counter++;
            const uint32_t lineStart = statement.GetLength();
            statement.Append(source.GetText() + p, int32_t(source.GetReadIndex() - p));
            // Where the search starts decides which brackets hide a ';'. For "f(1,\n2; c)" it
            // starts at 4, behind "f(1,", so the ';' at 5 is found and "f(1,2" is left. Started
            // from 0, the open bracket would hide it.
            statement.SetReadIndex(fromStart ? 0 : lineStart);
            const uint32_t at = statement.SkipToChar(u';', 0);
            // SkipToChar answers with the length of the text when it finds no ';', so a smaller
            // position means there is a comment to cut.
            const bool cut = at < statement.GetLength();
            if (cut) statement.SetLength(at);
            // Trims blanks and the line end that was appended with the line; without this the
            // continuation test below would look at the line end instead of the last visible
            // character.
            uint32_t n = statement.GetLength();
            while (n > 0 && statement.GetAt(n - 1) <= 0x20) n--;
            statement.SetLength(n);
            bool more = false, backslash = false;
            if (n > 0) {
                const WChar last = statement.GetAt(n - 1);
                if (last == u'\\') {
                    // The '\\' itself is dropped but the blanks before it stay, so "a \\\n b"
                    // becomes "a  b" with two spaces.
                    statement.SetLength(n - 1);
                    more = backslash = true;
                } else if (last == u',' || last == u'+' || last == u'(') {
                    more = true;
                }
            }
            // Holds for the next line only: after a cut or a '\\' the search covers the whole
            // statement, after a plain ',', '+' or '(' just the new line.
            fromStart = cut || backslash;
            // At the end of the source an unfinished statement is closed as it stands, so "h(1,"
            // is still recorded.
            if (!more || source.GetReadIndex() >= source.GetLength()) break;
        }
        out.emplace_back(line, plat::Utf16ToUtf8Lenient(std::u16string(statement.GetText()), 1 << 20));
    }
    return out;
}

TEST_F(CompilerTest, LineReaderCutsAsTheWholeStatementSearchWould) {
    // Limited to characters that matter to the reader, such as quotes, brackets, comment and
    // continuation signs, so that short random texts reach its odd combinations often.
    static const char kUnits[] = "a;\"'\\()[]{},+ \n\t";
    // A fixed seed makes mt19937 produce the same texts on each run, so a failure can be repeated.
    std::mt19937 random(46);
    for (int round = 0; round < 3000; round++) {
        std::string text;
        const int length = int(random() % 60);
        // The subtraction leaves out the terminating zero, which would end the source early when
        // it is assigned from c_str().
        for (int i = 0; i < length; i++) text += kUnits[random() % (sizeof kUnits - 1)];
        RecordingCompiler compiler;
        ZvmExecutionImage target;
        compiler.Initialize(&target, "");
        ZvmSourceStream source;
        source = text.c_str();
        ASSERT_EQ(compiler.CompileSource(&source, "r.scr"), kAxoSuccess);
        ASSERT_EQ(compiler.statements, PlainStatements(text)) << "source: " << text;
    }
}

TEST_F(CompilerTest, LongContinuedStatementsJoinWhole) {
    // 20000 lines joined by '\\' and by ',' after comments: each line is
    // searched once, not the whole statement again.
    std::string text;
    for (int i = 0; i < 20000; i++) text += i % 2 ? "x \\\n" : "y, ; note\n";
    text += "z\n";
    RecordingCompiler compiler;
    ZvmExecutionImage target;
    compiler.Initialize(&target, "");
    ZvmSourceStream source;
    source = text.c_str();
    ASSERT_EQ(compiler.CompileSource(&source, "long.scr"), kAxoSuccess);
    ASSERT_EQ(compiler.statements.size(), 1u);
    // Each pair of lines leaves four characters, "y," and "x ", so 10000 pairs and the final "z"
    // make 40001.
    EXPECT_EQ(compiler.statements[0].second.size(), 20000u / 2 * 4 + 1);
}

TEST_F(CompilerTest, ErrorsCarryTheFirstLineOfTheirStatement) {
    CollectingCompiler compiler;
    ZvmExecutionImage target;
    compiler.Initialize(&target, "");
    ZvmSourceStream source;
    source = "1\nzz(1,\n2) b\n2\n";
    EXPECT_EQ(compiler.CompileSource(&source, "m.scr"), kAxoSuccess);
    ASSERT_EQ(compiler.errors.size(), 1u);
    EXPECT_EQ(compiler.errors[0].text, "bは有効な演算子ではありません。");
    EXPECT_EQ(compiler.errors[0].file, "m.scr");
    EXPECT_EQ(compiler.errors[0].line, 2);
    EXPECT_EQ(compiler.GetErrorCount(), 1);
}

TEST_F(CompilerTest, NonzeroOnErrorStopsTheSource) {
    class Stopping : public ZvmCompiler {
    public:
        AxoError OnError(const char*, const char*, int32_t) override {
            calls++;
            // A nonzero answer becomes the result of CompileSource, and the second line, which
            // would also fail, is never compiled: calls stays at 1.
            return kAxoErrorAborted;
        }
        int calls = 0;
    } compiler;
    ZvmExecutionImage target;
    compiler.Initialize(&target, "");
    ZvmSourceStream source;
    source = "nosuch\nalso\n";
    EXPECT_EQ(compiler.CompileSource(&source, "m.scr"), kAxoErrorAborted);
    EXPECT_EQ(compiler.calls, 1);
}

struct DispatchCase {
    const char* statement;
    const char8_t* error;  // empty: compiles
};

class DispatchTest : public CompilerTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, Dispatches) {
    const DispatchCase& c = GetParam();
    CollectingCompiler compiler;
    ZvmExecutionImage target;
    compiler.Initialize(&target, "");
    // Gives the statements that use x a global to find; it has to follow Initialize, as it goes
    // into the output image of the module being compiled.
    compiler.GetOutputImage()->GetGlobalDefinitions().AddNamedGlobal(u"x", new ZvmInteger(0));
    ZvmSourceStream s;
    s = c.statement;
    // Called directly, CompileStatement returns its error to the caller. FinishSource is not
    // called, so "if x" and "@if 1" pass although their blocks stay open.
    AxoError r = compiler.CompileStatement(&s, 3, nullptr, true);
    EXPECT_EQ(Text(r), Utf8(c.error)) << c.statement;
}

INSTANTIATE_TEST_SUITE_P(
    Statements, DispatchTest,
    ::testing::Values(
        // A type name followed by an operator word starts an expression.
        DispatchCase{"Integer := 5", u8""}, DispatchCase{"String.x", u8""},
        DispatchCase{"Integer + 1", u8""}, DispatchCase{"x := Real(2)", u8""},
        // A type name and a name declare a variable; keywords go to their
        // statements, directives to their handlers (case ignored).
        DispatchCase{"Integer count", u8""}, DispatchCase{"Integer", u8""},
        DispatchCase{"if x", u8""},
        DispatchCase{"EndWhile", u8"EndWhile 文に対応する While 文がありません。"},
        DispatchCase{"@if 1", u8""}, DispatchCase{"@Macro m", u8""},
        DispatchCase{"@endif", u8"@EndIf に対応する @If がありません。"},
        DispatchCase{"", u8""}, DispatchCase{"   ", u8""}));

TEST_F(CompilerTest, ExpressionStatementFreesItsValue) {
    CollectingCompiler compiler;
    ZvmExecutionImage target;
    compiler.Initialize(&target, "");
    const uint32_t start = compiler.GetOutputImage()->GetStreamLength();
    ZvmSourceStream s(u"1 + 2");
    ASSERT_EQ(compiler.CompileStatement(&s, 1, nullptr, true), kAxoSuccess);
    // An expression used as a statement leaves a value nobody takes, so a Free follows the
    // operator.
    EXPECT_EQ(CodeFrom(*compiler.GetOutputImage(), start),
              Code().Int(1).Int(2).Op(0).U8(kZvmOpFree).bytes);
}

TEST_F(CompilerTest, TextLeftAfterAKeywordStatementIsAnError) {
    CollectingCompiler compiler;
    // Lets EndIf through although no If is open, so that the check of the text behind the keyword
    // is what gets tested.
    compiler.acceptKeywords = true;
    ZvmExecutionImage target;
    compiler.Initialize(&target, "");
    ZvmSourceStream s(u"EndIf junk more");
    // The message quotes just the first word left over. Trailing blanks, tried next, are no error.
    EXPECT_EQ(Text(compiler.CompileStatement(&s, 1, nullptr, true)),
              "ステートメントの末尾に謎の構文 'junk' を発見しました。");
    ZvmSourceStream clean(u"EndIf   ");
    EXPECT_EQ(compiler.CompileStatement(&clean, 1, nullptr, true), kAxoSuccess);
}

TEST_F(CompilerTest, StatementsInAMacroFunctionFrameAreRefused) {
    CollectingCompiler compiler;
    ZvmExecutionImage target;
    compiler.Initialize(&target, "");
    auto* frame = new ZvmDirectiveBlock();
    // A nonzero frame marks the block as the body of a macro function, where even the plain
    // expression "1" is refused because only directives are accepted.
    frame->macroFunctionFrame = 1;
    compiler.PushDirectiveBlock(frame);
    ZvmSourceStream s(u"1");
    EXPECT_EQ(Text(compiler.CompileStatement(&s, 1, nullptr, true)),
              "マクロ関数内では擬似命令以外は使用できません。");
}

TEST_F(CompilerTest, FinishSourceClosesTheInitialiserAndLinks) {
    CollectingCompiler compiler;
    ZvmExecutionImage target;
    compiler.Initialize(&target, "first.scr");
    ZvmSourceStream source;
    source = "1\n";
    ASSERT_EQ(compiler.CompileSource(&source, "first.scr"), kAxoSuccess);
    ASSERT_EQ(compiler.FinishSource(), kAxoSuccess);
    // Enter "@Initialize" with no arguments, the statement, Return without value.
    EXPECT_EQ(CodeFrom(target, 0), Code()
                                       .U8(kZvmOpEnter).Lit(u"@Initialize").I32(0)
                                       .Int(1).U8(kZvmOpFree)
                                       .U8(kZvmOpReturn).U8(1)
                                       .For(target))
        << Listing(target, 0);
    EXPECT_EQ(target.GetLiteralCount(), 1u);
    EXPECT_EQ(target.GetModuleEntries(), std::vector<uint32_t>{0});

    // A second module with the same compiler adds its own entry.
    const uint32_t second = target.GetStreamLength();
    compiler.Initialize(&target, "second.scr");
    source = "2\n";
    ASSERT_EQ(compiler.CompileSource(&source, "second.scr"), kAxoSuccess);
    ASSERT_EQ(compiler.FinishSource(), kAxoSuccess);
    EXPECT_EQ(target.GetModuleEntries(), (std::vector<uint32_t>{0, second}));
    // Both initialisers use the name "@Initialize", and the link keeps a single copy of that
    // literal.
    EXPECT_EQ(target.GetLiteralCount(), 1u);
    EXPECT_TRUE(compiler.errors.empty());
}

TEST_F(CompilerTest, FinishSourceReportsAnOpenBlockAndStillLinks) {
    // Kinds without a wording of their own, such as 23, get the general message about a control
    // block.
    const std::pair<uint32_t, const char8_t*> cases[] = {
        {29, u8"While ブロックが閉じられていません。"},
        {13, u8"If ブロックが閉じられていません。"},
        {6, u8"Data ブロックが閉じられていません。"},
        {23, u8"制御ブロックが閉じられていません。"}};
    for (const auto& [kind, message] : cases) {
        CollectingCompiler compiler;
        ZvmExecutionImage target;
        compiler.Initialize(&target, "");
        compiler.PushControlBlock(new ZvmControlBlock(kind));
        // The open block is reported through the error list, not through the result, and the
        // module is linked regardless.
        EXPECT_EQ(compiler.FinishSource(), kAxoSuccess);
        ASSERT_EQ(compiler.errors.size(), 1u);
        EXPECT_EQ(compiler.errors[0].text, Utf8(message));
        EXPECT_EQ(target.GetModuleEntries().size(), 1u);
    }
}

TEST_F(CompilerTest, ModulesLinkTheirGlobalsByName) {
    CollectingCompiler compiler;
    ZvmExecutionImage target;
    // Occupies index 0 in the target beforehand, so the module's own global 0 has to move when it
    // is linked.
    target.GetGlobalDefinitions().AddNamedGlobal(u"first", new ZvmInteger(0));
    compiler.Initialize(&target, "");
    compiler.GetOutputImage()->GetGlobalDefinitions().AddNamedGlobal(u"mine", new ZvmInteger(0));
    const uint32_t start = compiler.GetOutputImage()->GetStreamLength();
    ZvmSourceStream s(u"mine");
    ASSERT_EQ(compiler.CompileStatement(&s, 1, nullptr, true), kAxoSuccess);
    ASSERT_EQ(compiler.FinishSource(), kAxoSuccess);
    // The module's global 0 is the target's global 1 after the link.
    int32_t index = -1;
    // The target held no code before, so positions in the module's output are also valid in the
    // target. The global's index sits three bytes into the instruction, and the link has to
    // rewrite it from 0 to 1.
    ASSERT_TRUE(target.ReadInt32(start + 3, &index));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(target.GetGlobalDefinitions().FindName(u"first"), 0);
    EXPECT_EQ(target.GetGlobalDefinitions().FindName(u"mine"), 1);
}

}  // namespace
