// The module image: operands, linking and the instruction decoder.
#include "script/compiler/tests/CompilerTestSupport.h"

namespace {

using namespace zvmc_test;

// A string literal operand is eight bytes, the last four an index into the image's literal table.
// Writing "g" twice stores it once; linking appends it to the target's table and rewrites both
// copied indexes from 0 to 1.
TEST(ZvmCompilerImage, LiteralsAreSharedAndMoveToTheTargetOnLink) {
    ZvmCompilerImage module;
    module.WriteByte(zvmc::kOpCall);
    module.WriteByte(5);
    module.WriteUint32(0);
    module.WriteStringLiteral(u"g");
    module.WriteByte(zvmc::kOpElement);
    module.WriteByte(6);
    module.WriteStringLiteral(u"g");
    EXPECT_EQ(module.GetLiterals().size(), 1u);

    ZvmCompilerImage target;
    target.WriteByte(zvmc::kOpElement);
    target.WriteByte(6);
    target.WriteStringLiteral(u"first");
    const uint32_t base = target.GetCodeLength();
    ASSERT_EQ(target.LinkModule(module, 0), kAxoSuccess);
    EXPECT_EQ(target.GetLiterals(), (std::vector<std::u16string>{u"first", u"g"}));
    int32_t index = -1;
    // The target's Element takes 1 + 1 + 8 bytes, so base is 10. In the Call, six bytes and the
    // first half of the literal come before the index, which puts it at 20.
    ASSERT_TRUE(target.ReadInt32(base + 10, &index));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(Listing(target, 0),
              "0: Element 6 \"first\"#0\n10: Call 5 0 \"g\"#1\n24: Element 6 \"g\"#1\n");
}

TEST(ZvmCompilerImage, LinkingResolvesNamesAndRefusesDuplicates) {
    ZvmCompilerImage first;
    first.DefineVariable(ZvmCompilerImage::kGlobal, u"shared");
    first.AddFunction(u"f", 0);
    first.WriteByte(zvmc::kOpFree);
    first.AddModuleEntry(0);

    // The second module uses "later" before any module defines it, and
    // defines "shared" again.
    ZvmCompilerImage second;
    second.WriteByte(zvmc::kOpLoad);
    second.WriteByte(3);
    second.WriteByte(4);
    // Position 3 is the four-byte placeholder written next. The first module occupies one byte of
    // the target, so after the link the waiting position is 4.
    second.GetSpace(ZvmCompilerImage::kGlobal).unresolved[u"later"].push_back(3);
    second.WriteInt32(0);
    second.DefineVariable(ZvmCompilerImage::kGlobal, u"shared");
    second.AddFunction(u"f", 0);
    second.AddFunction(u"h", 0);
    second.AddModuleEntry(0);

    ZvmCompilerImage target;
    EXPECT_EQ(target.LinkModule(first, 0), kAxoSuccess);
    // The failing link still merges the rest: h lands at 0 + 1, the second entry is 1, and the
    // first f and the single "shared" stay.
    EXPECT_NE(target.LinkModule(second, 0), kAxoSuccess);
    EXPECT_EQ(target.FindFunction(u"f"), 0);
    EXPECT_EQ(target.FindFunction(u"h"), 1);
    EXPECT_EQ(target.GetModuleEntries(), (std::vector<uint32_t>{0, 1}));
    auto& space = target.GetSpace(ZvmCompilerImage::kGlobal);
    EXPECT_EQ(space.names, std::vector<std::u16string>{u"shared"});
    EXPECT_EQ(space.unresolved[u"later"], std::vector<uint32_t>{4});

    // A later definition writes the index into the waiting operand.
    EXPECT_EQ(target.DefineVariable(ZvmCompilerImage::kGlobal, u"later"), 1);
    int32_t index = -1;
    ASSERT_TRUE(target.ReadInt32(4, &index));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(space.unresolved.count(u"later"), 0u);
}

TEST(ZvmCompilerImage, DecoderRefusesUnknownAndTruncatedInstructions) {
    ZvmCompilerImage image;
    image.WriteByte(zvmc::kOpLoad);
    image.WriteByte(0);
    image.WriteByte(4);
    image.WriteByte(1);  // three of the four bytes of the i32
    std::string text;
    // Zero means that no instruction was read. This Load needs 3 + 4 bytes, and the code ends
    // after four.
    EXPECT_EQ(image.DecodeInstruction(0, &text), 0u);
    EXPECT_EQ(image.DecodeInstruction(100, &text), 0u);
    ZvmCompilerImage unknown;
    unknown.WriteByte(15);
    EXPECT_EQ(unknown.DecodeInstruction(0, &text), 0u);
    // A string operand longer than the code.
    ZvmCompilerImage string;
    string.WriteByte(zvmc::kOpLoad);
    string.WriteByte(0);
    string.WriteByte(6);
    // At two bytes a character this length is 0xFFFFFFFE bytes, so adding an offset to it in 32
    // bits could wrap round.
    string.WriteUint32(0x7FFFFFFF);
    EXPECT_EQ(string.DecodeInstruction(0, &text), 0u);
    // The image holds four bytes, and a 32-bit write at 2 would end at 6.
    EXPECT_FALSE(image.PatchInt32(2, 0));
}

}  // namespace
