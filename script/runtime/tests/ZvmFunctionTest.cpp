/*
 * Checks how a function value gets its address and name, keeps them through saving and loading,
 * and gives them up in the pool. The fixture's image knows a single function, main at address 40,
 * so a lookup by that name succeeds and other names miss. The last test does without the fixture:
 * it starts and closes the runtime itself and runs assembled code that calls a function through a
 * String holding its name.
 */
#include "script/runtime/ZvmFunction.h"

#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "ZvmAssembler.h"
#include "base/file/EMemoryFile.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmString.h"

namespace {

using zvm_test::IsMessage;

class ZvmFunctionTest : public zvm_test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // The 40 bytes put main just past them, at an address that cannot be mistaken for 0 or
        // kNoAddress.
        for (int i = 0; i < 40; i++) image.WriteByte(1);
        image.CommitCode();
        image.AddFunction(EWideString(u"main"), 40);
        context.Initialize(&image, false);
    }
    ZvmExecutionImage image;
    ZvmContext context;
};

std::u16string Name(const ZvmFunction& f) {
    return std::u16string(f.GetFunctionName().GetText(), f.GetFunctionName().GetLength());
}

TEST_F(ZvmFunctionTest, AssignmentTakesAnAddressANameOrAnotherFunction) {
    ZvmFunction f;
    EXPECT_EQ(f.GetAddress(), ZvmFunction::kNoAddress);
    // Move takes over the heap object it is given, so the test deletes none of the sources.
    ASSERT_EQ(f.Move(&context, new ZvmInteger(0x1234)), kAxoSuccess);
    EXPECT_EQ(f.GetAddress(), 0x1234u);
    EXPECT_EQ(Name(f), u"");

    ASSERT_EQ(f.Move(&context, new ZvmString(u"main")), kAxoSuccess);
    EXPECT_EQ(f.GetAddress(), 40u);
    EXPECT_EQ(Name(f), u"main");

    // A failed lookup still succeeds as an assignment: the name is kept, and the 40 left from main
    // must give way to kNoAddress.
    ASSERT_EQ(f.Move(&context, new ZvmString(u"absent")), kAxoSuccess);
    EXPECT_EQ(f.GetAddress(), ZvmFunction::kNoAddress);
    EXPECT_EQ(Name(f), u"absent");

    ASSERT_EQ(f.Move(&context, new ZvmReal(2.5)), kAxoSuccess);
    EXPECT_EQ(f.GetAddress(), ZvmFunction::kNoAddress) << "a Real changes nothing";
    EXPECT_EQ(Name(f), u"absent");

    auto* other = new ZvmFunction();
    other->SetAddress(7);
    ASSERT_EQ(f.Move(&context, other), kAxoSuccess);
    EXPECT_EQ(f.GetAddress(), 7u);
    EXPECT_TRUE(IsMessage(f.Move(&context, nullptr), u8"代入元オブジェクトが存在しません。"));
}

TEST_F(ZvmFunctionTest, SavedAndLoadedKeepsAddressAndName) {
    for (const char16_t* name : {u"handler", u""}) {
        ZvmFunction f;
        if (*name) {
            f.SetFunctionName(&context, name);
        } else {
            f.SetAddress(5);
        }
        EMemoryFile file;
        file.Create(64);
        ASSERT_EQ(f.Serialize(&file, &context), kAxoSuccess);
        // Two 32-bit words, address and name length, come before two bytes per UTF-16 unit: 8 + 2
        // * 7 = 22 bytes for "handler", 8 for the empty name.
        EXPECT_EQ(file.GetLength(), 8u + 2u * std::u16string(name).size());
        // Writing left the position behind the data; loading has to begin at the first word.
        file.Seek(0, kAxoSeekBegin);
        ZvmFunction loaded;
        ASSERT_EQ(loaded.Deserialize(&file, &context), kAxoSuccess);
        EXPECT_EQ(loaded.GetAddress(), f.GetAddress());
        EXPECT_EQ(Name(loaded), name);
    }
}

TEST_F(ZvmFunctionTest, ALoadedNameLengthBeyondTheDataIsRefused) {
    EMemoryFile file;
    file.Create(64);
    // An address of 1, then a name length with no characters behind it. The load must fail without
    // leaving that 1 in the object.
    uint32_t words[2] = {1, 0x7FFFFFFF};
    file.Write(words, 8);
    file.Seek(0, kAxoSeekBegin);
    ZvmFunction loaded;
    EXPECT_NE(loaded.Deserialize(&file, &context), kAxoSuccess);
    EXPECT_EQ(loaded.GetAddress(), ZvmFunction::kNoAddress);
}

TEST_F(ZvmFunctionTest, DumpDuplicateAndFixedMessages) {
    ZvmFunction f;
    f.SetFunctionName(&context, u"f");
    EStreamBuffer out;
    std::unique_ptr<ZvmObject> copy(f.Duplicate());
    // Changing the copy's address and renaming a second copy must not reach f, whose dump below
    // still shows its own name and kNoAddress as -1.
    static_cast<ZvmFunction*>(copy.get())->SetAddress(12);
    ZvmFunction g(*static_cast<ZvmFunction*>(copy.get()));
    g.SetFunctionName(&context, u"f");
    f.Dump(&out, 0, &context);
    uint32_t n = 0;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.GetBuffer(0, &n)), out.GetLength()), "f(-1)");
    EXPECT_EQ(f.CastToType(u"Function"), &f);
    EXPECT_EQ(f.GetTypeCode(), kZvmTypeFunction);
    EXPECT_TRUE(IsMessage(f.UnaryOperate(&context, 0), u8"定義されていない Function 型の単項演算子です。"));
    EXPECT_TRUE(IsMessage(f.Operate(&context, 0, nullptr), u8"定義されていない Function 型の演算です。"));
    int32_t index = 0;
    EXPECT_TRUE(IsMessage(f.GetMemberFunctionIndex(&context, &index, u"x"),
                          u8"定義されていないメンバ関数を呼び出しています。"));
}

TEST_F(ZvmFunctionTest, ReleasedFunctionsArePooledWithoutTheirAddress) {
    auto* f = static_cast<ZvmFunction*>(context.AllocateObject(kZvmTypeFunction));
    ASSERT_NE(f, nullptr);
    f->SetAddress(3);
    context.ReleaseObject(f);
    EXPECT_EQ(context.GetPoolMask(kZvmTypeFunction), 1u);
    auto* again = static_cast<ZvmFunction*>(context.AllocateObject(kZvmTypeFunction));
    EXPECT_EQ(again, f);
    EXPECT_EQ(again->GetAddress(), ZvmFunction::kNoAddress);
    // Allocation took the object out of the pool again, so the test has to delete it.
    delete again;
}

// String "Call": a script function runs with the explicit arguments.
TEST(ZvmStringCall, CallsAScriptFunctionAndRefusesAnEmptyName) {
    // The inner block destroys the context and the image before zvmCloseRuntime is called.
    zvmInitializeRuntime(0, nullptr);
    {
        ZvmExecutionImage image;
        zvm_test::Assembler code;
        // The count of 2 includes the String the call is made on, pushed first, as well as the
        // argument 21.
        code.Call(2, 2, u"Call");  // "twice".Call(21)
        code.JumpBy(0);             // not a tail call
        code.Return(2);
        // Taken before Enter is emitted, so that the call lands on the instruction that binds n.
        uint32_t twice = code.Here();
        code.Enter(u"twice", {{4, u"n"}});
        code.LoadVar(1, u"n");
        code.LoadVar(1, u"n");
        code.Operate(kZvmOpAdd);
        code.Return(2);
        code.EmitInto(image);
        image.AddFunction(EWideString(u"twice"), twice);

        ZvmContext context;
        ASSERT_EQ(context.Initialize(&image, false), kAxoSuccess);
        context.PushObject(new ZvmString(u"twice"));
        context.PushObject(new ZvmInteger(21));
        ASSERT_EQ(context.CallFunction(0, nullptr), kAxoSuccess) << zvmDisassemble(image);
        auto* result = static_cast<ZvmInteger*>(context.GetResult());
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->GetValue(), 42);

        // The second run starts from a fresh context state, with its own operands pushed after
        // Initialize.
        context.Initialize(&image, false);
        context.PushObject(new ZvmString(u""));
        context.PushObject(new ZvmInteger(1));
        AxoError e = context.CallFunction(0, nullptr);
        EXPECT_TRUE(IsMessage(e, u8"String::Call の呼び出し\n不正な関数の呼び出しです。"))
            << AxoErrorText(e);
    }
    zvmCloseRuntime();
}

}  // namespace
