// The instructions the statements write: one statement compiled between
// the lines before it and after it, its bytes read once the lines after it
// patched what they close.
#include <functional>

#include "script/compiler/tests/CompilerTestSupport.h"

namespace {

using namespace zvmc_test;

// Blocks that "before" leaves open are closed by "after", which gives forward jumps their
// distances. Distances in the expected code count from the end of the jump's operand.
struct LayoutCase {
    // Becomes part of the GoogleTest name, so it must be unique in the table and hold only letters
    // and digits.
    const char* name;
    const char* before;  // lines before the statement
    const char* line;    // the statement whose code is compared
    const char* after;   // lines that close its blocks
    std::function<Code()> expected;
};

class StatementLayout : public CompilerTest, public ::testing::WithParamInterface<LayoutCase> {
protected:
    void CompileLines(const char* text) {
        std::string all(text);
        size_t at = 0;
        while (at <= all.size() && !all.empty()) {
            size_t end = all.find('\n', at);
            if (end == std::string::npos) end = all.size();
            std::string line = all.substr(at, end - at);
            ZvmSourceStream s;
            s = line.c_str();
            AxoError e = compiler.CompileStatement(&s, 1, nullptr, true);
            EXPECT_EQ(Text(e), "") << line;
            if (end == all.size()) break;
            at = end + 1;
        }
    }
    // Declared before the compiler, which goes on writing to it after Initialize, so it is
    // destroyed after the compiler.
    ZvmExecutionImage target;
    CollectingCompiler compiler;
};

TEST_P(StatementLayout, WritesItsInstructions) {
    const LayoutCase& c = GetParam();
    compiler.Initialize(&target, "layout.scr");
    CompileLines(c.before);
    // Function and Structure bodies are written to the target, the rest to
    // the module: the statement's code is where the stream grew.
    const uint32_t moduleFrom = compiler.GetModuleImage().GetStreamLength();
    const uint32_t targetFrom = target.GetStreamLength();
    CompileLines(c.line);
    ZvmExecutionImage* image =
        target.GetStreamLength() != targetFrom ? &target : &compiler.GetModuleImage();
    const uint32_t from = image == &target ? targetFrom : moduleFrom;
    // The end is taken before the closing lines add their code, but the bytes are read after them,
    // so that patched distances show. The resize then drops what the closing lines wrote.
    const uint32_t to = image->GetStreamLength();
    CompileLines(c.after);
    std::vector<uint8_t> code = CodeFrom(*image, from);
    code.resize(to - from);
    EXPECT_EQ(code, c.expected().For(*image)) << c.line << "\n" << Listing(*image, from);
}

// Nine bytes: the opcode, the four-byte length of an empty inline string and a four-byte parameter
// count. The jump sums below rely on this 9.
Code EmptyEnter() {
    return Code().U8(kZvmOpEnter).Str(u"").I32(0);
}
// Eleven bytes: three single ones and an eight-byte literal. The reference returned is to the
// caller's own Code; the case lambdas return by value, so it is copied before their local is gone.
Code& CreateLocal(Code& c, uint8_t type, const std::u16string& name) {
    return c.U8(kZvmOpCreateVariable).U8(1).U8(type).Lit(name);
}
Code& Leaves(Code& c, int n) {
    for (int i = 0; i < n; i++) c.U8(kZvmOpLeave);
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatementLayout,
    ::testing::Values(
        LayoutCase{"LocalsWithAndWithoutConstants", "Function f()", "Integer a, b := 3, c",
                   "EndFunc",
                   [] {
                       // Each name gets its own creation, in source order, and only b gets a load
                       // and a store. The constant value is loaded as 64 bits.
                       Code c;
                       CreateLocal(c, 4, u"a");
                       CreateLocal(c, 4, u"b").Int64(3).Store(0xFF);
                       return CreateLocal(c, 4, u"c");
                   }},
        LayoutCase{"LocalWithCompiledValue", "Function f(Integer x)", "Integer a := x + 1",
                   "EndFunc",
                   [] {
                       // x + 1 is no constant, so it is compiled: element 0, which is the
                       // parameter x, then a 32-bit 1 and the operator. The creation of a comes
                       // before its value.
                       Code c;
                       CreateLocal(c, 4, u"a").U8(2).U8(1).U8(4).I32(0).Int(1).Op(0);
                       return c.Store(0xFF);
                   }},
        LayoutCase{"FunctionEnter", "", "Function f(Integer n, String t)", "EndFunc",
                   [] {
                       return Code().U8(kZvmOpEnter).Lit(u"f").I32(2).U8(4).Lit(u"n").U8(6).Lit(
                           u"t");
                   }},
        LayoutCase{"MemberFunctionEnter", "Structure P\nEndStruct", "Function P::m(Integer v)",
                   "EndFunc",
                   [] {
                       // The count is 2 for one declared parameter, because "this" comes first.
                       return Code().U8(kZvmOpEnter).Lit(u"P::m").I32(2).U8(1).Lit(u"this").U8(4).Lit(
                           u"v");
                   }},
        LayoutCase{"EndFuncReturnsZero", "Function f()", "EndFunc", "",
                   [] { return Code().Int(0).U8(kZvmOpReturn).U8(0); }},
        LayoutCase{"ReturnLeaveAfterCall", "Function g()\nEndFunc\nFunction f()",
                   "Return LEAVE g()", "EndFunc",
                   [] { return Code().Call(5, 0, u"g").U8(kZvmOpReturn).U8(2); }},
        LayoutCase{"IfWithoutLocals", "Function f()", "If 1\n2\nEndIf", "EndFunc",
                   [] {
                       // A zero condition skips the branch: 7 bytes for the load of 2 and one for
                       // the Free that drops the unused value.
                       return Code().Int(1).U8(kZvmOpConditionalJump).U8(0).I32(8).Int(2).U8(
                           kZvmOpFree);
                   }},
        LayoutCase{"EmptyBranch", "Function f()", "If 1\nEndIf", "EndFunc",
                   [] { return Code().Int(1).U8(kZvmOpConditionalJump).U8(0).I32(0); }},
        LayoutCase{"IfBranchLocal", "Function f()", "If 1\nInteger y\nEndIf", "EndFunc",
                   [] {
                       // A local gives the branch a block of its own, so the distance covers
                       // Enter, creation and Leave: 9 + 11 + 1 = 21.
                       Code c = Code().Int(1).U8(kZvmOpConditionalJump).U8(0).I32(21);
                       c.U8(kZvmOpEnter).Str(u"").I32(0);
                       return CreateLocal(c, 4, u"y").U8(kZvmOpLeave);
                   }},
        LayoutCase{"OneLineThen", "Function f()", "If 1 Then 2", "EndFunc",
                   [] {
                       return Code().Int(1).U8(kZvmOpConditionalJump).U8(0).I32(8).Int(2).U8(
                           kZvmOpFree);
                   }},
        LayoutCase{"OneLineThenElse", "Function f()", "If 1 Then 2 Else 3", "EndFunc",
                   [] {
                       // A zero condition skips the first branch with its closing Jump, 7 + 1 + 5
                       // = 13 bytes. That Jump in turn passes the 8 bytes of the second branch.
                       return Code()
                           .Int(1)
                           .U8(kZvmOpConditionalJump)
                           .U8(0)
                           .I32(13)
                           .Int(2)
                           .U8(kZvmOpFree)
                           .U8(kZvmOpJump)
                           .I32(8)
                           .Int(3)
                           .U8(kZvmOpFree);
                   }},
        LayoutCase{"BeginEnd", "Function f()", "Begin \"n\"\nEnd", "EndFunc",
                   [] { return Code().U8(kZvmOpEnter).Lit(u"n").I32(0).U8(kZvmOpLeave); }},
        LayoutCase{"BreakInIfInFor", "Function f()\nFor\nIf 1", "Break", "EndIf\nNext\nEndFunc",
                   [] {
                       // A For opens two blocks, an outer one and the body's, and this If adds
                       // none, so Break leaves two. It then passes the Leave and Jump of Next, 1 +
                       // 5 bytes.
                       Code c;
                       return Leaves(c, 2).U8(kZvmOpJump).I32(6);
                   }},
        LayoutCase{"ContinueInIfInFor", "Function f()\nFor\nIf 1", "Continue",
                   "EndIf\nNext\nEndFunc",
                   [] {
                       // Back to the body's Enter: the For's continue target.
                       Code c;
                       // Only the body's block is left, since its Enter runs again. The 7 and 6
                       // are the If's condition and its conditional jump.
                       return Leaves(c, 1).U8(kZvmOpJump).I32(-(9 + 7 + 6 + 1 + 1 + 4));
                   }},
        LayoutCase{"EndlessFor", "Function f()", "For\nNext", "EndFunc",
                   [] {
                       // The outer block is entered once, while each pass enters and leaves the
                       // body's block, so the jump back stops at the second Enter.
                       Code c = EmptyEnter();
                       c.U8(kZvmOpEnter).Str(u"").I32(0).U8(kZvmOpLeave);
                       return c.U8(kZvmOpJump).I32(-(9 + 1 + 5));
                   }},
        LayoutCase{"ForDefaultStep", "Function f()", "For i := 1 To 2\nNext", "EndFunc",
                   [] {
                       Code c = EmptyEnter();
                       CreateLocal(c, 4, u"i").Int(1).Store(0xFF);
                       // Jump over the increment i += 1.
                       c.U8(kZvmOpJump).I32(17);
                       // Next jumps back to this increment, so it stands before the test. The
                       // first pass skips its 7 + 7 + 2 + 1 = 17 bytes, and i starts at 1.
                       c.U8(2).U8(1).U8(4).I32(0).Int(1).Store(0).U8(kZvmOpFree);
                       // i > (2)
                       c.U8(2).U8(1).U8(4).I32(0).Int(2).Compare(4);
                       // While i > 2 is false this skips the 6-byte exit and reaches the body. The
                       // exit leaves the outer block and jumps over the body and its jump back.
                       c.U8(kZvmOpConditionalJump).U8(0).I32(6).U8(kZvmOpLeave);
                       c.U8(kZvmOpJump).I32(9 + 1 + 5);
                       c.U8(kZvmOpEnter).Str(u"").I32(0).U8(kZvmOpLeave);
                       // Back 60 bytes to the increment: the sum lists the increment, test,
                       // conditional jump, exit Leave and Jump, body Enter and Leave, and this
                       // jump.
                       return c.U8(kZvmOpJump).I32(-(17 + 16 + 6 + 1 + 5 + 9 + 1 + 5));
                   }},
        LayoutCase{"TryCatchEndTry", "Function f()", "Try\nCatch()\nEndTry", "EndFunc",
                   [] {
                       // The 5 leads past the Jump to the @CATCH Enter. A Try that runs to its end
                       // takes the Jump instead, 13 + 1 bytes over the handler to the last Leave,
                       // which closes @TRY on both paths.
                       return Code()
                           .U8(kZvmOpEnter)
                           .Lit(u"@TRY")
                           .I32(-1)
                           .U8(0)
                           .I32(5)
                           .U8(kZvmOpJump)
                           .I32(14)
                           .U8(kZvmOpEnter)
                           .Lit(u"@CATCH")
                           .I32(0)
                           .U8(kZvmOpLeave)
                           .U8(kZvmOpLeave);
                   }},
        LayoutCase{"ThrowCallsCatch", "Function f()", "Throw(1)", "EndFunc",
                   [] { return Code().Int(1).Call(0, 1, u"@CATCH").U8(kZvmOpReturn).U8(3); }},
        LayoutCase{"GotoInForsInLabel", "Function f()\nLabel a\nFor\nFor", "Goto a",
                   "Next\nNext\nEndFunc",
                   [] {
                       // Five blocks are open, the label's own and two for each For. The label's
                       // is left too, because the jump lands on its Enter and opens it again.
                       Code c;
                       // Back to the label's Enter: it, the four Enters of the
                       // two For blocks, the five Leaves and the Jump.
                       return Leaves(c, 5).U8(kZvmOpJump).I32(-(9 + 4 * 9 + 5 + 1 + 4));
                   }},
        LayoutCase{"GotoInForsBeforeLabel", "Function f()\nFor\nFor", "Goto a",
                   "Next\nNext\nLabel a\nEndFunc",
                   [] {
                       // The label's block is not open yet, so only the four For blocks are left.
                       Code c;
                       // Forward over the two Nexts (6 bytes each).
                       return Leaves(c, 4).U8(kZvmOpJump).I32(12);
                   }},
        LayoutCase{"StructureConstructor", "", "Structure P\nInteger v := 3\nEndStruct", "",
                   [] {
                       // "this" is written inline here, whereas a member function has it as a
                       // literal, and the bytes differ. Members are created with 2 where locals
                       // have 1.
                       Code c = Code().U8(kZvmOpEnter).Lit(u"P::P").I32(1).U8(1).Str(u"this");
                       c.U8(kZvmOpCreateVariable).U8(2).U8(4).Lit(u"v");
                       c.U8(2).U8(2).U8(6).Lit(u"v").Int64(3).Store(0xFF).U8(kZvmOpFree);
                       return c.Int(0).U8(kZvmOpReturn).U8(1);
                   }},
        LayoutCase{"DerivedStructure", "Structure P\nEndStruct", "Structure Q : P", "EndStruct",
                   [] {
                       // The base structure becomes a member named "parent", its type byte 0
                       // followed by the structure's name.
                       Code c = Code().U8(kZvmOpEnter).Lit(u"Q::Q").I32(1).U8(1).Str(u"this");
                       return c.U8(kZvmOpCreateVariable).U8(2).U8(0).Lit(u"P").Lit(u"parent");
                   }},
        LayoutCase{"PublicLabelEntry", "Function f(Integer n)\nInteger k := 7", "Label Public e",
                   "EndFunc",
                   [] {
                       // Code running down through f jumps over the entry to the label's own
                       // Enter: 22 bytes for the entry's Enter, 11 for the creation, 11 for the
                       // 64-bit load and 2 for the store.
                       Code c = Code().U8(kZvmOpJump).I32(22 + 11 + 11 + 2);
                       // A call to e@f starts here without running the top of f, so the entry
                       // repeats the parameter n and creates k with its value again.
                       c.U8(kZvmOpEnter).Lit(u"e@f").I32(1).U8(4).Lit(u"n");
                       CreateLocal(c, 4, u"k").Int64(7).Store(0xFF);
                       return c.U8(kZvmOpEnter).Str(u"").I32(0);
                   }}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_F(CompilerTest, PublicLabelIsAFunctionEntry) {
    CollectingCompiler compiler;
    ZvmExecutionImage target;
    compiler.Initialize(&target, "");
    for (const char16_t* line : {u"Function f()", u"Label Public p", u"Label Private q",
                                 u"Label r", u"EndFunc"}) {
        ZvmSourceStream s(line);
        ASSERT_EQ(compiler.CompileStatement(&s, 1, nullptr, true), kAxoSuccess);
    }
    // The entry is named after the label, then "@" and the function. A label with neither Public
    // nor Private gets no entry, just like a Private one.
    EXPECT_NE(target.FindFunction(u"p@f"), nullptr);
    EXPECT_EQ(target.FindFunction(u"q@f"), nullptr);
    EXPECT_EQ(target.FindFunction(u"r@f"), nullptr);
}

}  // namespace
