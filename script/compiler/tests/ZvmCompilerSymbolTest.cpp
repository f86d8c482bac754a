// Compile-time symbols, the directive-block stack and the statement-block
// records.
#include "script/compiler/tests/CompilerTestSupport.h"

namespace {

using namespace zvmc_test;

// A null or non-integer object gives -999, a value no test here stores, so a failed lookup ends in
// a failed comparison and not in a null dereference.
int64_t IntegerOf(ZvmObject* o) {
    return o && o->GetTypeCode() == kZvmTypeInteger ? static_cast<ZvmInteger*>(o)->GetValue()
                                                    : -999;
}

TEST_F(CompilerTest, FindSymbolSearchesScopesThenGlobalsThenBuiltIns) {
    CollectingCompiler compiler;
    ZvmExecutionImage target;
    compiler.Initialize(&target, "main.scr");
    compiler.GetSymbolTable().SetAt(u"n", new ZvmInteger(1));
    // Takes the exact name of a built-in symbol, to show below that the table is asked first.
    compiler.GetSymbolTable().SetAt(u"@macromode", new ZvmInteger(42));
    EXPECT_EQ(IntegerOf(compiler.FindSymbol(u"n")), 1);

    auto* outer = new ZvmDirectiveBlock();
    outer->scopeSymbols.SetAt(u"n", new ZvmInteger(2));
    compiler.PushDirectiveBlock(outer);
    auto* inner = new ZvmDirectiveBlock();
    inner->macroFunctionFrame = 1;  // a frame does not stop the search
    inner->scopeSymbols.SetAt(u"m", new ZvmInteger(3));
    compiler.PushDirectiveBlock(inner);
    // The inner block has no n, so the search goes on outwards and finds 2 in the outer one, which
    // hides the 1 in the table.
    EXPECT_EQ(IntegerOf(compiler.FindSymbol(u"n")), 2);
    EXPECT_EQ(IntegerOf(compiler.FindSymbol(u"m")), 3);
    compiler.PopDirectiveBlock();
    compiler.PopDirectiveBlock();
    EXPECT_EQ(IntegerOf(compiler.FindSymbol(u"n")), 1);
    EXPECT_EQ(compiler.FindSymbol(u"m"), nullptr);
    // Names are exact; the built-ins answer without case, after the table.
    EXPECT_EQ(compiler.FindSymbol(u"N"), nullptr);
    EXPECT_EQ(IntegerOf(compiler.FindSymbol(u"@macromode")), 42);
    // This spelling is not in the table, so the built-in answers. Comparing addresses shows that
    // FindSymbol returns the compiler's own macro mode object and not a copy.
    EXPECT_EQ(compiler.FindSymbol(u"@MacroMode"), &compiler.GetMacroMode());
    ZvmObject* file = compiler.FindSymbol(u"@FILENAME");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::u16string(static_cast<ZvmString*>(file)->GetText().GetText()), u"main.scr");
}

TEST_F(CompilerTest, LineNumberIsTheStatementBeingCompiled) {
    CollectingCompiler compiler;
    ZvmExecutionImage target;
    compiler.Initialize(&target, "");
    // Initialize has already written the opening of the module's initialiser, so the comparison
    // starts behind it.
    const uint32_t start = compiler.GetOutputImage()->GetStreamLength();
    ZvmSourceStream source;
    source = "1\n\n@linenum\n@macromode + 0\n";
    ASSERT_EQ(compiler.CompileSource(&source, "m.scr"), kAxoSuccess);
    EXPECT_EQ(IntegerOf(compiler.FindSymbol(u"@linenum")), 4);
    EXPECT_EQ(CodeFrom(*compiler.GetOutputImage(), start),
              Code().Int(1).U8(1).Int(3).U8(1).Int(0).Int(0).Op(0).U8(1).bytes);
    // The file name symbol takes the first file compiled when Initialize
    // named none.
    ZvmObject* file = compiler.FindSymbol(u"@filename");
    EXPECT_EQ(std::u16string(static_cast<ZvmString*>(file)->GetText().GetText()), u"m.scr");
}

TEST_F(CompilerTest, DeepStatementsFailInsteadOfOverflowing) {
    CollectingCompiler compiler;
    ZvmExecutionImage target;
    compiler.Initialize(&target, "");
    // 100000 open brackets would need as many nested calls in a recursive parser; the nesting
    // limit has to step in first.
    std::string deep = std::string(100000, '(') + "1";
    ZvmSourceStream source;
    source = deep.c_str();
    ASSERT_EQ(compiler.CompileSource(&source, "d.scr"), kAxoSuccess);
    // Exactly one error: the levels already entered must not each add their own on the way out.
    ASSERT_EQ(compiler.errors.size(), 1u);
    EXPECT_EQ(compiler.errors[0].text, "式の入れ子が深すぎます。");
}

TEST_F(CompilerTest, ControlBlocksStackFindAndPatch) {
    CollectingCompiler compiler;
    ZvmExecutionImage target;
    compiler.Initialize(&target, "");
    EXPECT_EQ(compiler.GetCurrentBlockKind(), -1);
    compiler.PushControlBlock(new ZvmControlBlock(10));
    compiler.PushControlBlock(new ZvmControlBlock(29));
    compiler.PushControlBlock(new ZvmControlBlock(12));
    EXPECT_EQ(compiler.GetCurrentBlockKind(), 12);

    int32_t depth = -1;
    // Searches from the top of the stack for a kind from 27 to 31, both ends included. Depth
    // counts from the top: 12 is at 0, 29 at 1 and 10 at 2.
    ZvmControlBlock* loop = compiler.FindControlBlock(27, 31, &depth);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->kind, 29u);
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(compiler.FindControlBlock(10, 10, &depth)->kind, 10u);
    EXPECT_EQ(depth, 2);
    // Passing null for the depth is allowed when the caller does not need it.
    EXPECT_EQ(compiler.FindControlBlock(23, 24, nullptr), nullptr);

    // Forward jumps: one to the byte right after its operand, one further.
    ZvmExecutionImage* out = compiler.GetOutputImage();
    out->WriteByte(kZvmOpJump);
    // The list keeps the position of the four-byte operand, one past the opcode, because that is
    // where the offset is written.
    const uint32_t first = out->GetStreamLength();
    const int32_t zero = 0;
    out->WriteBytes(&zero, 4);
    out->WriteByte(kZvmOpJump);
    const uint32_t second = out->GetStreamLength();
    out->WriteBytes(&zero, 4);
    // The list stores pointers, so the code positions travel as pointer-sized numbers and must
    // never be dereferenced.
    loop->exitJumps.SetAt(0, reinterpret_cast<void*>(uintptr_t(first)));
    loop->exitJumps.SetAt(1, reinterpret_cast<void*>(uintptr_t(second)));
    compiler.PatchJumpList(loop, out->GetStreamLength());
    int32_t offset = 0;
    ASSERT_TRUE(out->ReadInt32(first, &offset));
    // Offsets count from the end of the operand. If the first opcode is at s, its operand ends at
    // s + 5 and the code at s + 10, hence 5; the second operand ends at s + 10, hence 0.
    EXPECT_EQ(offset, 5);
    ASSERT_TRUE(out->ReadInt32(second, &offset));
    EXPECT_EQ(offset, 0);
    // Back to its own opcode.
    compiler.PatchJumpList(loop, second - 1);
    ASSERT_TRUE(out->ReadInt32(second, &offset));
    // The opcode lies one byte before the operand and the count starts four bytes after the
    // operand's start, which gives -5.
    EXPECT_EQ(offset, -5);
    // Patching leaves the list as it was, which is why the second call above could move the same
    // jumps again.
    EXPECT_EQ(loop->exitJumps.GetLength(), 2u);

    compiler.PopControlBlock();
    EXPECT_EQ(compiler.GetCurrentBlockKind(), 29);
    compiler.PopControlBlock();
    compiler.PopControlBlock();
    EXPECT_EQ(compiler.GetCurrentBlockKind(), -1);
    // One pop more than there were pushes: on an empty stack it has no effect.
    compiler.PopControlBlock();
    EXPECT_EQ(compiler.GetCurrentBlockKind(), -1);
}

TEST_F(CompilerTest, LocalsAreNumberedAcrossTheBlocksOfAFunction) {
    CollectingCompiler compiler;
    ZvmExecutionImage target;
    compiler.Initialize(&target, "");
    // Kind 10 marks a function here, and the search for locals ends at the innermost one. This
    // block lies outside it, so its name must stay invisible.
    auto* outside = new ZvmControlBlock(10);
    outside->localNames.AddTag(new EWideString(u"hidden"));
    compiler.PushControlBlock(outside);
    auto* function = new ZvmControlBlock(10);
    function->localNames.AddTag(new EWideString(u"p"));
    function->localNames.AddTag(new EWideString(u"q"));
    compiler.PushControlBlock(function);
    auto* loop = new ZvmControlBlock(29);
    loop->localNames.AddTag(new EWideString(u"i"));
    compiler.PushControlBlock(loop);
    auto* branch = new ZvmControlBlock(12);
    branch->localNames.AddTag(new EWideString(u"j"));
    branch->localNames.AddTag(new EWideString(u"q"));
    compiler.PushControlBlock(branch);
    // Numbers run on from the function block inwards: p 0, q 1, i 2, then j 3 and the second q 4.
    // A name added to an outer block would therefore shift the numbers of the blocks inside it.
    EXPECT_EQ(compiler.FindLocalVariable(u"p"), 0);
    EXPECT_EQ(compiler.FindLocalVariable(u"i"), 2);
    EXPECT_EQ(compiler.FindLocalVariable(u"j"), 3);
    EXPECT_EQ(compiler.FindLocalVariable(u"q"), 4);  // the inner one hides
    EXPECT_EQ(compiler.FindLocalVariable(u"hidden"), -1);
}

TEST_F(CompilerTest, InitializeEmptiesSymbolsAndBlocksButKeepsDirectiveBlocks) {
    CollectingCompiler compiler;
    ZvmExecutionImage target;
    compiler.Initialize(&target, "");
    compiler.GetSymbolTable().SetAt(u"gone", new ZvmInteger(1));
    compiler.PushControlBlock(new ZvmControlBlock(16));
    compiler.PushDirectiveBlock(new ZvmDirectiveBlock());
    compiler.GetMacroMode().Store(3);
    compiler.Initialize(&target, "");
    EXPECT_EQ(compiler.FindSymbol(u"gone"), nullptr);
    EXPECT_EQ(compiler.GetCurrentBlockKind(), -1);
    EXPECT_EQ(compiler.GetControlBlocks().GetLength(), 0u);
    // The directive block is the one thing pushed above that survives a second Initialize;
    // symbols, control blocks and the macro mode all start afresh.
    EXPECT_EQ(compiler.GetDirectiveBlocks().GetLength(), 1u);
    EXPECT_EQ(compiler.GetMacroMode().GetValue(), 0);
}

}  // namespace
