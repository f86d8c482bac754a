/*
 * Checks how an execution image stores code, literals, functions and variables, and what linking
 * does to them. Code bytes are read back after a commit, so a test commits an image before it
 * looks at the code or links into it. LinkModule appends a module to the output: code addresses
 * shift by the length already there, and operands holding a literal or variable index are
 * rewritten to the output's own index. The tests work out the resulting offsets by hand and read
 * the operands back with U32At. Refused links are told apart by their message text.
 */
#include "script/runtime/ZvmExecutionImage.h"

#include <gtest/gtest.h>

#include <cstring>

#include "RuntimeTestSupport.h"
#include "ZvmAssembler.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmInteger.h"

namespace {

using zvm_test::Assembler;
using zvm_test::IsMessage;

class ZvmExecutionImageTest : public zvm_test::RuntimeTest {};

// Copies with memcpy because an operand need not be aligned: the linking test reads one at 18 + 4
// = 22. The offset is not checked, so offset + 4 must not exceed GetCodeSize().
uint32_t U32At(const ZvmExecutionImage& image, uint32_t offset) {
    uint32_t v = 0;
    memcpy(&v, image.GetCode() + offset, 4);
    return v;
}

// The pointer from GetLiteral is used unchecked, so k must be below GetLiteralCount().
std::u16string LiteralText(const ZvmExecutionImage& image, uint32_t k) {
    const EWideString& t = image.GetLiteral(k)->GetText();
    return std::u16string(t.GetText(), t.GetLength());
}

// A module image holding `bytes` bytes of code (Return 1 padded with Free).
void FillModule(ZvmExecutionImage& module, uint32_t bytes) {
    // The loop leaves room for the two closing bytes, so bytes = 6 gives four Free and then 9, 1.
    // Testing i + 2 < bytes avoids subtracting from an unsigned count, which would wrap below 2;
    // such a count still yields the two closing bytes.
    for (uint32_t i = 0; i + 2 < bytes; i++) module.WriteByte(1);
    module.WriteByte(9);
    module.WriteByte(1);
    module.CommitCode();
}

// A string literal takes 8 bytes of code, the marker and then a 4-byte index, so three writes give
// 24 bytes with the indexes at 4, 12 and 20. The later a sorts before b and takes index 0, so the
// operand already written for b has to change from 0 to 1.
TEST_F(ZvmExecutionImageTest, LiteralsAreSortedAndEarlierOperandsFollowTheirLiteral) {
    ZvmExecutionImage image;
    image.WriteStringLiteral(EWideString(u"b"));
    image.WriteStringLiteral(EWideString(u"a"));
    image.WriteStringLiteral(EWideString(u"a"));
    image.CommitCode();
    ASSERT_EQ(image.GetCodeSize(), 24u);
    ASSERT_EQ(image.GetLiteralCount(), 2u);
    EXPECT_EQ(LiteralText(image, 0), u"a");
    EXPECT_EQ(LiteralText(image, 1), u"b");
    EXPECT_EQ(U32At(image, 0), ZvmExecutionImage::kLiteralMarker);
    EXPECT_EQ(U32At(image, 4), 1u) << "the operand written for b moved with it";
    EXPECT_EQ(U32At(image, 12), 0u);
    EXPECT_EQ(U32At(image, 20), 0u) << "a written again adds no literal";
}

TEST_F(ZvmExecutionImageTest, AnEmptyInlineStringIsFourZeroBytes) {
    ZvmExecutionImage image;
    image.WriteString(EWideString(u""));
    image.CommitCode();
    ASSERT_EQ(image.GetCodeSize(), 4u);
    EXPECT_EQ(U32At(image, 0), 0u);
}

// The refused second call must leave the table alone: the address stays 10 and does not become 20.
TEST_F(ZvmExecutionImageTest, AFunctionAddedTwiceKeepsItsFirstAddress) {
    ZvmExecutionImage image;
    EXPECT_EQ(image.FindFunction(u"f"), nullptr);
    EXPECT_EQ(image.AddFunction(EWideString(u"f"), 10), kAxoSuccess);
    EXPECT_TRUE(IsMessage(image.AddFunction(EWideString(u"f"), 20),
                          u8"既に定義されている関数を追加しようとしました。"));
    ASSERT_NE(image.FindFunction(u"f"), nullptr);
    EXPECT_EQ(*image.FindFunction(u"f"), 10u);
}

// The compiler's sequence: commit the module, take the output's length as
// its base, link, add the entry.
void LinkAsCompiler(ZvmExecutionImage& out, ZvmExecutionImage& module) {
    // The length has to be read before the link, which makes the stream longer by the module's
    // code. A failed ASSERT_EQ leaves only this helper, so the entry is then not added while the
    // calling test goes on.
    uint32_t base = out.GetStreamLength();
    out.CommitCode();
    ASSERT_EQ(out.LinkModule(module, 0), kAxoSuccess);
    out.AddModuleEntry(base);
}

TEST_F(ZvmExecutionImageTest, LinkingTwoModulesShiftsAddressesAndSharesLiterals) {
    ZvmExecutionImage a, b, out;
    // A: a literal "x" operand at 0, then 10 bytes of code; function fa at 2.
    a.WriteStringLiteral(EWideString(u"x"));
    // Appended after the 8 bytes of the literal, so A is 18 bytes long and 18 becomes B's base. B
    // has two literals and 6 more bytes, 16 + 6 = 22.
    FillModule(a, 10);
    a.AddFunction(EWideString(u"fa"), 2);
    // B: literals "w" and "x"; function fb at 4.
    b.WriteStringLiteral(EWideString(u"x"));
    b.WriteStringLiteral(EWideString(u"w"));
    FillModule(b, 6);
    b.AddFunction(EWideString(u"fb"), 4);

    LinkAsCompiler(out, a);
    LinkAsCompiler(out, b);
    ASSERT_EQ(out.GetCodeSize(), 18u + 22u);
    EXPECT_EQ(out.GetModuleEntries(), (std::vector<uint32_t>{0, 18}));
    EXPECT_EQ(*out.FindFunction(u"fa"), 2u);
    EXPECT_EQ(*out.FindFunction(u"fb"), 18u + 4u);
    ASSERT_EQ(out.GetLiteralCount(), 2u);
    EXPECT_EQ(LiteralText(out, 0), u"w");
    EXPECT_EQ(LiteralText(out, 1), u"x");
    // After the first link x is the only literal, with index 0. B brings w, which sorts before it,
    // so the second link has to patch code that was linked earlier as well as the code it is
    // adding.
    EXPECT_EQ(U32At(out, 4), 1u) << "A's x moved when w arrived";
    EXPECT_EQ(U32At(out, 18 + 4), 1u) << "B's x names the same literal";
    EXPECT_EQ(U32At(out, 18 + 12), 0u);
}

TEST_F(ZvmExecutionImageTest, AFunctionInTwoModulesIsRefusedUnlessReplacing) {
    for (uint32_t flags : {0u, ZvmExecutionImage::kLinkReplaceFunctions}) {
        SCOPED_TRACE(flags);
        // Fresh images for each flag, because a link changes the output and the second round must
        // not find f already there.
        ZvmExecutionImage a, b, out;
        FillModule(a, 8);
        a.AddFunction(EWideString(u"f"), 1);
        FillModule(b, 8);
        b.AddFunction(EWideString(u"f"), 3);
        out.CommitCode();
        ASSERT_EQ(out.LinkModule(a, 0), kAxoSuccess);
        AxoError e = out.LinkModule(b, flags);
        if (flags == 0) {
            EXPECT_TRUE(IsMessage(e, u8"関数 'f' が異なるモジュールで二重に定義されています。"));
            // The refusal keeps A's address. With the replace flag f moves to B's copy, which
            // starts after A's 8 bytes, at 8 + 3 = 11.
            EXPECT_EQ(*out.FindFunction(u"f"), 1u);
        } else {
            EXPECT_EQ(e, kAxoSuccess);
            EXPECT_EQ(*out.FindFunction(u"f"), 8u + 3u);
        }
    }
}

TEST_F(ZvmExecutionImageTest, AFunctionAddressAtTheCodeSizeIsOutside) {
    ZvmExecutionImage module, out;
    FillModule(module, 6);
    // Six bytes of code have the addresses 0 to 5, so 6 is the first one outside. AddFunction
    // accepts it, and the range is checked only when the module is linked.
    module.AddFunction(EWideString(u"g"), 6);
    out.CommitCode();
    EXPECT_TRUE(IsMessage(out.LinkModule(module, 0), u8"g : 不正な関数アドレスが指定されています。"));
}

// In 8 bytes of code a 4-byte operand can start at 4 at the latest. Comparing only the first byte,
// 5, with the code size would let this one through.
TEST_F(ZvmExecutionImageTest, AVariableOperandMustLieWhollyInsideTheCode) {
    ZvmExecutionImage module, out;
    FillModule(module, 8);
    module.AddGlobalReference(5);  // bytes 5..8: one past the end
    out.CommitCode();
    EXPECT_TRUE(IsMessage(out.LinkModule(module, 0), u8"不正な変数ポインタがあります"));
}

TEST_F(ZvmExecutionImageTest, AVariableDefinedInTwoModulesIsRefused) {
    ZvmExecutionImage a, b, out;
    FillModule(a, 4);
    a.GetGlobalDefinitions().AddNamedGlobal(u"v", new ZvmInteger(1));
    FillModule(b, 4);
    b.GetGlobalDefinitions().AddNamedGlobal(u"v", new ZvmInteger(2));
    out.CommitCode();
    ASSERT_EQ(out.LinkModule(a, 0), kAxoSuccess);
    EXPECT_TRUE(IsMessage(out.LinkModule(b, 0), u8"変数 'v' が異なるモジュールで二重に定義されています。"));
}

TEST_F(ZvmExecutionImageTest, FindGlobalVariableFallsBackToStaticData) {
    ZvmExecutionImage image;
    image.GetGlobals().AddNamedGlobal(u"g", new ZvmInteger(1));
    // The two names differ, so this pins the search of both lists but not which one wins when they
    // share a name.
    image.GetStaticData().AddNamedGlobal(u"table", new ZvmInteger(2));
    auto* g = static_cast<ZvmInteger*>(image.FindGlobalVariable(u"g"));
    auto* t = static_cast<ZvmInteger*>(image.FindGlobalVariable(u"table"));
    ASSERT_NE(g, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(g->GetValue(), 1);
    EXPECT_EQ(t->GetValue(), 2);
    EXPECT_EQ(image.FindGlobalVariable(u"none"), nullptr);
}

// Module code naming its second global and a data table by index: the
// compiler wrote 0 and recorded the operands among the declared names.
TEST_F(ZvmExecutionImageTest, DeclaredNamesAreResolvedWhenTheImageDefinesThem) {
    ZvmExecutionImage module, out;
    module.GetGlobalDefinitions().AddNamedGlobal(u"first", new ZvmInteger(1));
    module.GetGlobalDefinitions().AddNamedGlobal(u"second", new ZvmInteger(22));
    module.GetStaticData().AddNamedGlobal(u"table", new ZvmInteger(333));
    Assembler code;
    code.LoadIndex(3, 0);
    // LoadIndex ends with its 4-byte index, so the operand begins four bytes before the position
    // reached after it. The offset counts from the start of the module's code, which holds nothing
    // else before EmitInto.
    uint32_t globalOperand = code.Here() - 4;
    code.LoadIndex(4, 0);
    uint32_t staticOperand = code.Here() - 4;
    code.Operate(kZvmOpAdd);
    code.Return(2);
    code.EmitInto(module);
    module.AddDeclaredGlobal(u"second", globalOperand);
    module.AddDeclaredStatic(u"table", staticOperand);

    out.WriteByte(1);  // something before the module, so the base is not 0
    out.WriteByte(1);
    uint32_t base = out.GetStreamLength();
    out.CommitCode();
    ASSERT_EQ(out.LinkModule(module, 0), kAxoSuccess);
    out.AddModuleEntry(base);
    // second is element 1 of the global definitions and table is element 0 of the static data, so
    // the written zeros become 1 and 0. The base is 2, from the two bytes written first.
    EXPECT_EQ(U32At(out, base + globalOperand), 1u);
    EXPECT_EQ(U32At(out, base + staticOperand), 0u);
    // Once resolved, a name leaves the declared list and its operand joins the ordinary references
    // at its linked address.
    EXPECT_EQ(out.GetDeclaredGlobal(u"second"), nullptr);
    EXPECT_EQ(out.GetGlobalReferences(), (std::vector<uint32_t>{base + globalOperand}));
    EXPECT_EQ(out.GetStaticReferences(), (std::vector<uint32_t>{base + staticOperand}));

    ZvmContext context;
    ASSERT_EQ(context.Initialize(&out, false), kAxoSuccess);
    // Globals as Initialize builds them, then the module entry.
    out.GetGlobals().AddNamedGlobal(u"first", new ZvmInteger(1));
    // Must be added after first, since the linked operand now holds index 1. The code then adds 22
    // and the table's 333 to give 355.
    out.GetGlobals().AddNamedGlobal(u"second", new ZvmInteger(22));
    ASSERT_EQ(context.CallFunction(base, nullptr), kAxoSuccess) << zvmDisassemble(out);
    auto* result = static_cast<ZvmInteger*>(context.GetResult());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->GetValue(), 355);
}

TEST_F(ZvmExecutionImageTest, ADeclaredNameNotYetDefinedWaitsForALaterLink) {
    ZvmExecutionImage user, definer, out;
    Assembler code;
    code.LoadIndex(3, 0);
    uint32_t operand = code.Here() - 4;
    code.Return(2);
    code.EmitInto(user);
    user.AddDeclaredGlobal(u"late", operand);
    FillModule(definer, 4);
    definer.GetGlobalDefinitions().AddNamedGlobal(u"early", new ZvmInteger(0));
    definer.GetGlobalDefinitions().AddNamedGlobal(u"late", new ZvmInteger(0));

    out.CommitCode();
    // An unresolved name does not fail the link; it stays declared in the output along with its
    // operand. The later link finds late at index 1 and patches this older code. The module was
    // linked into an empty output, so its operand offset needs no base added.
    ASSERT_EQ(out.LinkModule(user, 0), kAxoSuccess);
    ASSERT_NE(out.GetDeclaredGlobal(u"late"), nullptr);
    out.CommitCode();
    ASSERT_EQ(out.LinkModule(definer, 0), kAxoSuccess);
    EXPECT_EQ(out.GetDeclaredGlobal(u"late"), nullptr);
    EXPECT_EQ(U32At(out, operand), 1u);
}

TEST_F(ZvmExecutionImageTest, ReplacingLinksResolveVariablesByNameAndRestartTheEntries) {
    ZvmExecutionImage module, out;
    Assembler code;
    code.LoadIndex(3, 0);
    uint32_t operand = code.Here() - 4;
    code.Return(2);
    code.EmitInto(module);
    // The operand's 0 means b in the module's own globals, but the output has a at 0 and b at 1.
    // Keeping the number would silently name a, so the link has to go through the name.
    module.AddGlobalReference(operand);
    module.AddModuleEntry(0);
    module.GetGlobals().AddNamedGlobal(u"b", new ZvmInteger(0));
    module.GetGlobalDefinitions().AddNamedGlobal(u"b", new ZvmInteger(5));
    out.GetGlobals().AddNamedGlobal(u"a", new ZvmInteger(0));
    out.GetGlobals().AddNamedGlobal(u"b", new ZvmInteger(0));
    out.GetGlobalDefinitions().AddNamedGlobal(u"b", new ZvmInteger(1));
    FillModule(out, 4);
    out.AddModuleEntry(0);

    ASSERT_EQ(out.LinkModule(module, ZvmExecutionImage::kLinkReplaceVariables), kAxoSuccess);
    EXPECT_EQ(U32At(out, 4 + operand), 1u) << "b found by name in the live globals";
    // The output's earlier entry 0 is gone, and the module's entry 0 has moved past the output's 4
    // bytes.
    EXPECT_EQ(out.GetModuleEntries(), (std::vector<uint32_t>{4}));
    EXPECT_EQ(static_cast<ZvmInteger*>(out.GetGlobalDefinitions().GetElementAt(0))->GetValue(), 5);

    ZvmExecutionImage unknown;
    Assembler other;
    other.LoadIndex(3, 0);
    other.Return(2);
    other.EmitInto(unknown);
    // The operand offset still fits because this code also begins with the same LoadIndex.
    unknown.AddGlobalReference(operand);
    unknown.GetGlobals().AddNamedGlobal(u"zz", new ZvmInteger(0));
    EXPECT_TRUE(IsMessage(out.LinkModule(unknown, ZvmExecutionImage::kLinkReplaceVariables),
                          u8"変数 \"zz\" が見つかりません。"));
}

TEST_F(ZvmExecutionImageTest, ClearEmptiesEverything) {
    ZvmExecutionImage image;
    image.WriteStringLiteral(EWideString(u"a"));
    image.AddFunction(EWideString(u"f"), 0);
    image.GetGlobals().AddNamedGlobal(u"g", new ZvmInteger(1));
    // Commits first so that there is code to drop; GetCode() must then answer null, not just a
    // size of 0.
    image.CommitCode();
    image.Clear();
    EXPECT_EQ(image.GetCode(), nullptr);
    EXPECT_EQ(image.GetCodeSize(), 0u);
    EXPECT_EQ(image.GetLiteralCount(), 0u);
    EXPECT_EQ(image.FindFunction(u"f"), nullptr);
    EXPECT_EQ(image.GetGlobals().GetLength(), 0u);
}

}  // namespace
