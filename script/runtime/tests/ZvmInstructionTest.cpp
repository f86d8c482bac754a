// The instructions, run on hand-assembled programs.
#include <gtest/gtest.h>

#include <cstring>

#include "RuntimeTestSupport.h"
#include "ZvmAssembler.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmFunction.h"
#include "script/runtime/ZvmHash.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmScriptFile.h"
#include "script/runtime/ZvmString.h"

namespace {

using zvm_test::Assembler;
using zvm_test::IsMessage;

// Storage class bytes, used as the first operand when a variable is created or loaded.
enum : uint8_t { kLocal = 1, kGlobal = 3 };

// Assembles a program, runs it and reads its result. A test emits into code, calls Define where a
// named function begins, and then calls Run. To run a second program in the same test, clear the
// image and assign a new Assembler first; clear functions too if the first program defined some,
// since Run adds the whole list again.
class ZvmInstructionTest : public zvm_test::RuntimeTest {
protected:
    // Emits the code, defines the functions and runs from address 0.
    AxoError Run() {
        code.EmitInto(image);
        // Calls look functions up by name while the program runs, so they have to be in the image
        // before CallFunction.
        for (auto& [name, address] : functions) image.AddFunction(EWideString(name.c_str()), address);
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot be used
        // in a method that returns one.
        EXPECT_EQ(context.Initialize(&image, false), kAxoSuccess);
        return context.CallFunction(0, nullptr);
    }
    // Records the current end of the code, so it must come directly before the function's first
    // instruction.
    void Define(const std::u16string& name) { functions.emplace_back(name, code.Here()); }
    std::string Listing() { return zvmDisassemble(image); }

    // A program that returns a loaded variable may leave a Reference as its result; this looks
    // through it to the object itself.
    ZvmObject* Result() { return ZvmObject::Dereference(context.GetResult()); }
    int64_t ResultInteger() {
        ZvmObject* r = Result();
        EXPECT_TRUE(r && r->GetTypeCode() == kZvmTypeInteger) << Listing();
        // On a wrong type the failure is already recorded; -999 lets the test go on without a bad
        // cast.
        return r && r->GetTypeCode() == kZvmTypeInteger ? static_cast<ZvmInteger*>(r)->GetValue()
                                                        : -999;
    }
    std::u16string ResultText() {
        ZvmObject* r = Result();
        EXPECT_TRUE(r && r->GetTypeCode() == kZvmTypeString) << Listing();
        if (!r || r->GetTypeCode() != kZvmTypeString) return u"<none>";
        const EWideString& t = static_cast<ZvmString*>(r)->GetText();
        return std::u16string(t.GetText(), t.GetLength());
    }

    ZvmExecutionImage image;
    ZvmContext context;
    Assembler code;
    std::vector<std::pair<std::u16string, uint32_t>> functions;
};

TEST_F(ZvmInstructionTest, ACountingLoopCountsToTen) {
    Assembler::Label loop, done;
    code.Enter(u"main");
    code.CreateVariable(kLocal, 4, u"i");
    code.Bind(loop);
    code.LoadVar(kLocal, u"i");
    code.LoadInt(10);
    code.Compare(kZvmCompareLess);
    // Sense 0 jumps when the comparison is false, so the loop ends once i reaches 10.
    code.CondJump(0, done);
    code.LoadVar(kLocal, u"i");
    code.LoadInt(1);
    code.Store(kZvmOpAdd);
    // Store leaves its target on the stack. Without this Free each pass would leave one more
    // object behind.
    code.Free();
    code.Jump(loop);
    code.Bind(done);
    code.LoadVar(kLocal, u"i");
    code.Return(2);
    ASSERT_EQ(Run(), kAxoSuccess) << Listing();
    EXPECT_EQ(ResultInteger(), 10);
    EXPECT_EQ(context.GetState(), ZvmContext::kStopped);
    EXPECT_EQ(context.GetObjectStack().GetLength(), 0u);
}

TEST_F(ZvmInstructionTest, ALocalLoadedByIndexIsTheOneLoadedByName) {
    // Locals are loaded by their frame index or by name; both must reach the
    // same variable, through a nested block, and the copy a Load before
    // Operate makes has the full width whatever the variable's.
    struct Case {
        const char* what;
        bool byIndex;
    } cases[] = {{"by name", false}, {"by index", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The second case needs an empty image, or its code would be added to that of the first.
        image.Clear();
        code = Assembler();
        auto load = [&](const std::u16string& name, int32_t index) {
            if (c.byIndex) {
                code.LoadIndex(kLocal, index);
            } else {
                code.LoadVar(kLocal, name);
            }
        };
        code.Enter(u"main");
        // Type 0 takes the type from the name that follows, here an 8-bit integer.
        code.CreateVariable(kLocal, 0, u"x", u"Int8");
        code.CreateVariable(kLocal, 6, u"t");
        load(u"x", 0);
        code.LoadInt(100);
        code.Store();
        code.Free();
        load(u"t", 1);
        code.LoadString(u"a");
        code.Store();
        code.Free();
        code.Enter(u"");
        code.CreateVariable(kLocal, 4, u"y");
        // Positions run on through the nested block: x is 0 and t is 1 in the outer block, y is 2
        // in the inner one.
        load(u"y", 2);
        load(u"x", 0);
        code.LoadInt(100);
        // 100 + 100 does not fit into Int8, so y receives 200 only if the copy of x was widened
        // before the addition.
        code.Operate(kZvmOpAdd);  // 200 on a copy; x itself would wrap
        code.Store();
        code.Free();
        load(u"t", 1);
        code.LoadString(u"b");
        code.Operate(kZvmOpAdd);  // a String's copy: "ab", t unchanged
        code.Free();
        load(u"y", 2);
        load(u"x", 0);
        code.Store(kZvmOpAdd);  // y += x: 300
        code.Free();
        load(u"y", 2);
        code.Return(2);
        ASSERT_EQ(Run(), kAxoSuccess) << Listing();
        EXPECT_EQ(ResultInteger(), 300);
        auto* r = static_cast<ZvmInteger*>(Result());
        // y was created as a plain Integer; storing a sum made from an Int8 must not narrow it.
        EXPECT_EQ(r->GetMask(), kZvmMaskAll);
    }
}

TEST_F(ZvmInstructionTest, LoadBeforeOperateCopiesAndLoadBeforeStoreAssigns) {
    // Both cases produce 7, so only the final value of x tells them apart: 5 if the sum was made
    // on a copy, 7 if it was written through the Reference.
    struct Case {
        const char* what;
        bool store;
        int64_t local;
    } cases[] = {{"operate", false, 5}, {"store", true, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        image.Clear();
        code = Assembler();
        code.Enter(u"main");
        code.CreateVariable(kLocal, 4, u"x");
        code.LoadVar(kLocal, u"x");
        code.LoadInt(5);
        code.Store();
        code.Free();
        code.LoadVar(kLocal, u"x");
        if (c.store) {
            code.LoadInt(7);
            code.Store();  // x = 7 through the Reference
        } else {
            code.LoadInt(2);
            code.Operate(kZvmOpAdd);  // x + 2 on a copy
        }
        code.Free();
        code.LoadVar(kLocal, u"x");
        code.Return(2);
        ASSERT_EQ(Run(), kAxoSuccess) << Listing();
        EXPECT_EQ(ResultInteger(), c.local);
    }
}

TEST_F(ZvmInstructionTest, ACallPassesArgumentsAndReturnsItsValue) {
    code.LoadInt(3);
    code.LoadInt(4);
    // The operands were pushed from left to right, and Enter binds them in that order: a is 3 and
    // b is 4.
    code.Call(0, 2, u"add");
    code.JumpBy(0);  // keeps the next Return from making this a tail call
    code.Return(2);
    Define(u"add");
    code.Enter(u"add", {{4, u"a"}, {4, u"b"}});
    code.LoadVar(kLocal, u"a");
    code.LoadVar(kLocal, u"b");
    code.Operate(kZvmOpAdd);
    code.Return(2);
    ASSERT_EQ(Run(), kAxoSuccess) << Listing();
    EXPECT_EQ(ResultInteger(), 7);
    EXPECT_EQ(context.GetObjectStack().GetLength(), 0u);
}

TEST_F(ZvmInstructionTest, ATailCallReturnsStraightToTheCallersCaller) {
    code.Call(0, 0, u"outer");
    // With a jump in between, this first call is an ordinary one, so outer has a caller to return
    // to.
    code.JumpBy(0);
    code.Return(2);
    Define(u"outer");
    code.Enter(u"outer");
    code.CreateVariable(kLocal, 4, u"v");
    code.LoadVar(kLocal, u"v");
    code.LoadInt(5);
    code.Store();
    code.Free();
    code.LoadVar(kLocal, u"v");  // a Reference into outer's frame: copied
    // Directly followed by Return, this call gives up outer's frame before inner runs. The
    // argument has to be a value by then, since v goes away with the frame: 5 + 1 = 6.
    code.Call(0, 1, u"inner");
    code.Return(2);
    Define(u"inner");
    code.Enter(u"inner", {{4, u"n"}});
    code.LoadVar(kLocal, u"n");
    code.LoadInt(1);
    code.Operate(kZvmOpAdd);
    code.Return(2);
    ASSERT_EQ(Run(), kAxoSuccess) << Listing();
    EXPECT_EQ(ResultInteger(), 6);
    EXPECT_EQ(context.GetObjectStack().GetLength(), 0u);
    // No namespace may be left over from outer, whose own Return is never reached.
    EXPECT_EQ(context.GetObjectStack().GetNamespaceCount(), 0u);
}

TEST_F(ZvmInstructionTest, AnOutermostTailCallEndsWithZeroWithoutCalling) {
    code.Call(0, 0, u"never");
    code.Return(2);
    Define(u"never");
    // 16 is not a valid instruction, so the run would fail if the function were entered after all.
    // With no caller to return to, the call is skipped and the result is 0.
    code.U8(16);
    ASSERT_EQ(Run(), kAxoSuccess) << Listing();
    EXPECT_EQ(ResultInteger(), 0);
}

TEST_F(ZvmInstructionTest, CallThenReturnThreeThrowsTheArguments) {
    Assembler::Label handler;
    code.EnterTry(handler);
    code.LoadInt(1);
    code.LoadString(u"boom");
    code.Call(0, 2, u"never");
    // Return with operand 3 turns the call before it into a throw: its two arguments go to the
    // handler and the function is not entered, which the invalid byte 16 there would reveal.
    code.Return(3);
    code.Bind(handler);
    // The handler receives what was thrown like arguments, in the order pushed: 1 as code and
    // "boom" as message.
    code.Enter(u"catch", {{4, u"code"}, {6, u"message"}});
    code.LoadVar(kLocal, u"message");
    code.Return(2);
    Define(u"never");
    code.U8(16);
    ASSERT_EQ(Run(), kAxoSuccess) << Listing();
    EXPECT_EQ(ResultText(), u"boom");
}

TEST_F(ZvmInstructionTest, AnErrorInATryBlockReachesTheHandler) {
    Assembler::Label handler;
    code.EnterTry(handler);
    code.Free();  // nothing to free: no error
    // Looking up the unknown name fails here, so the Return after it is not reached and control
    // goes to the handler.
    code.LoadVar(kLocal, u"missing");
    code.Return(1);
    code.Bind(handler);
    code.Enter(u"catch", {{4, u"code"}, {6, u"message"}});
    code.LoadVar(kLocal, u"code");
    code.Return(2);
    ASSERT_EQ(Run(), kAxoSuccess) << Listing();
    // An error that carries a message arrives with this code. It is compared as a positive 64-bit
    // number, 2147483648, not as a negative 32-bit one.
    EXPECT_EQ(ResultInteger(), 0x80000000LL);

    // The same error outside a try block stops the run with its message.
    image.Clear();
    code = Assembler();
    functions.clear();
    code.LoadVar(kLocal, u"missing");
    code.Return(1);
    AxoError e = Run();
    EXPECT_TRUE(IsMessage(e, u8"変数参照：missing\nスタック上に変数が見つかりませんでした。"))
        << (AxoErrorIsText(e) ? AxoErrorText(e) : "");
    // A failed run also ends in the stopped state, just like a successful one.
    EXPECT_EQ(context.GetState(), ZvmContext::kStopped);
}

TEST_F(ZvmInstructionTest, TheHandlerGetsTheMessageOfTheError) {
    Assembler::Label handler;
    code.EnterTry(handler);
    // The stack is empty, so the instruction fails, and its message must reach the handler
    // unchanged.
    code.Compare(kZvmCompareEqual);  // nothing to compare: an error
    code.Bind(handler);
    code.Enter(u"catch", {{4, u"code"}, {6, u"message"}});
    code.LoadVar(kLocal, u"message");
    code.Return(2);
    ASSERT_EQ(Run(), kAxoSuccess) << Listing();
    EXPECT_EQ(ResultText(), u"比較命令にソースオペランドが指定されていません。");
}

TEST_F(ZvmInstructionTest, AnOutermostReturnWithoutValueLeavesNoResult) {
    // Operand 1 returns without a value, where 2 returns the top of the stack.
    code.Return(1);
    AxoError e = Run();
    ASSERT_EQ(e, kAxoSuccess) << AxoErrorText(e);
    EXPECT_EQ(context.GetResult(), nullptr);
}

TEST_F(ZvmInstructionTest, ElementOnAMissingHashNameLetsStoreCreateIt) {
    code.Enter(u"main");
    code.CreateVariable(kLocal, 3, u"h");
    code.LoadVar(kLocal, u"h");
    // The name does not exist yet. The instruction must still leave something that Store can write
    // through, or the 9 would be lost.
    code.ElementName(u"k");
    code.LoadInt(9);
    code.Store();
    code.Free();
    // Store wants its target below its source, so out is loaded before the element is fetched.
    code.LoadVar(kGlobal, u"out");
    code.LoadVar(kLocal, u"h");
    code.LoadString(u"k");
    code.ElementIndirect();
    code.Store();
    code.Return(1);
    // The global has to be in the image before Run. It carries the answer out, since Return with
    // operand 1 gives no result.
    image.GetGlobals().AddNamedGlobal(u"out", new ZvmInteger(0));
    ASSERT_EQ(Run(), kAxoSuccess) << Listing();
    EXPECT_EQ(static_cast<ZvmInteger*>(image.FindGlobalVariable(u"out"))->GetValue(), 9);
}

TEST_F(ZvmInstructionTest, ElementIndirectStoresAndReadsThroughAKey) {
    code.Enter(u"main");
    code.CreateVariable(kLocal, 3, u"h");
    code.LoadVar(kLocal, u"h");
    code.LoadString(u"k");
    code.ElementIndirect();
    code.LoadString(u"v");
    code.Store();
    code.Free();
    code.LoadVar(kGlobal, u"out");
    code.LoadVar(kLocal, u"h");
    // Written through a key from the stack and read back through a name inside the instruction:
    // both forms must reach the same entry.
    code.ElementName(u"k");
    code.Store();
    code.Return(1);
    image.GetGlobals().AddNamedGlobal(u"out", new ZvmString());
    ASSERT_EQ(Run(), kAxoSuccess) << Listing();
    auto* out = static_cast<ZvmString*>(image.FindGlobalVariable(u"out"));
    EXPECT_TRUE(out->GetText() == u"v");
}

TEST_F(ZvmInstructionTest, CallByReferenceCallsTheFunctionValue) {
    // The sizes of the five instructions before it: LoadInt 7, LoadFunction 7, CallByReference 6,
    // JumpBy 5 and Return 2, 27 in all. The address is needed before the code is complete, and the
    // check of Here below fails if a size changes.
    const uint32_t inc = 7 + 7 + 6 + 5 + 2;  // the address after the caller
    code.LoadInt(2);
    code.LoadFunction(inc);
    // The function value lies on top of its arguments and is not included in the count of 1.
    code.CallByReference(0, 1);
    code.JumpBy(0);
    code.Return(2);
    ASSERT_EQ(code.Here(), inc);
    code.Enter(u"inc", {{4, u"n"}});
    code.LoadVar(kLocal, u"n");
    code.LoadInt(1);
    code.Operate(kZvmOpAdd);
    code.Return(2);
    ASSERT_EQ(Run(), kAxoSuccess) << Listing();
    EXPECT_EQ(ResultInteger(), 3);

    image.Clear();
    code = Assembler();
    code.LoadInt(2);
    // The top of the stack is an Integer, which is not accepted as a function here, although it
    // can be assigned to one.
    code.CallByReference(0, 0);
    code.Return(1);
    EXPECT_TRUE(IsMessage(Run(), u8"関数呼出し命令で呼び出し関数を取得できませんでした。"));
}

TEST_F(ZvmInstructionTest, ConditionalJumpTestsIntegersStringsAndRefusesOthers) {
    struct Case {
        int kind;  // 0 Integer 0, 1 empty String, 2 Array
        // Sense 1 jumps on true and 0 on false. An Integer 0 and an empty String are false; an
        // Array is neither and gives an error.
        uint8_t sense;
        int64_t expected;  // 1 jumped, 0 fell through, -1 error
    } cases[] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 0}, {2, 1, -1}};
    for (const Case& c : cases) {
        // Shows kind and sense as two digits: 21 is the Array with sense 1.
        SCOPED_TRACE(c.kind * 10 + c.sense);
        image.Clear();
        code = Assembler();
        Assembler::Label taken;
        if (c.kind == 0) code.LoadInt(0);
        if (c.kind == 1) code.LoadString(u"");
        if (c.kind == 2) code.LoadNew(2);
        code.CondJump(c.sense, taken);
        code.LoadInt(0);
        code.Return(2);
        code.Bind(taken);
        code.LoadInt(1);
        code.Return(2);
        AxoError e = Run();
        if (c.expected < 0) {
            EXPECT_TRUE(IsMessage(e, u8"条件判定命令に判定フラグが指定されていません。"));
        } else {
            ASSERT_EQ(e, kAxoSuccess);
            EXPECT_EQ(ResultInteger(), c.expected);
        }
    }
}

// A file-like object: true at its end.
class FakeFile : public ZvmObject, public ZvmScriptFile {
public:
    explicit FakeFile(bool atEnd) : atEnd_(atEnd) {}
    const WChar* GetTypeName() const override { return u"File"; }
    ZvmObject* Duplicate() override { return new FakeFile(atEnd_); }
    void* GetInterface(const WChar* name) override {
        // The cast matters: this object has two bases, and a void pointer made from plain this
        // would not point to its ZvmScriptFile part.
        if (EWideString(name) == kZvmScriptFileInterface) return static_cast<ZvmScriptFile*>(this);
        return ZvmObject::GetInterface(name);
    }
    int64_t GetScriptFilePosition() override { return 0; }
    EWideString ReadScriptTextLine() override { return EWideString(); }
    bool IsScriptFileEnd() override { return atEnd_; }

private:
    bool atEnd_;
};

TEST_F(ZvmInstructionTest, TheTruthTestAnswersTrueFalseOrUntestable) {
    ZvmInteger zero(0), one(1);
    ZvmString empty, text(u"x");
    ZvmHash hash;
    FakeFile ended(true), open(false);
    // The answers are 0 for true, 6 for false and 3 for what cannot be tested, here null and a
    // Hash.
    EXPECT_EQ(zvmTestCondition(nullptr), 3);
    EXPECT_EQ(zvmTestCondition(&one), 0);
    EXPECT_EQ(zvmTestCondition(&zero), 6);
    EXPECT_EQ(zvmTestCondition(&text), 0);
    EXPECT_EQ(zvmTestCondition(&empty), 6);
    EXPECT_EQ(zvmTestCondition(&ended), 0);
    EXPECT_EQ(zvmTestCondition(&open), 6);
    EXPECT_EQ(zvmTestCondition(&hash), 3);
}

TEST_F(ZvmInstructionTest, AJumpOfZeroGoesOnAndMinusFiveStaysPut) {
    code.JumpBy(0);
    // Offsets count from the end of the 5-byte instruction. This one starts at 5 and ends at 10,
    // so -5 leads back to itself.
    code.JumpBy(-5);
    code.EmitInto(image);
    context.Initialize(&image, false);
    // Run would not return from this endless jump, so the test sets the running state itself and
    // executes one instruction at a time.
    context.SetState(ZvmContext::kRunning);
    ASSERT_EQ(context.ExecuteInstruction(), kAxoSuccess);
    EXPECT_EQ(context.GetInstructionPointer(), 5u);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(context.ExecuteInstruction(), kAxoSuccess);
        EXPECT_EQ(context.GetInstructionPointer(), 5u);
    }
    context.SetState(ZvmContext::kStopped);
}

TEST_F(ZvmInstructionTest, BadCodeAnswersAMessage) {
    struct Case {
        // The instruction code followed by its operands, 32-bit numbers lowest byte first. In the
        // call of 'q', for example, 8 is the instruction, then come the mode 0, an argument count
        // of 0, a name length of 1 and the one UTF-16 unit.
        std::vector<uint8_t> bytes;
        const char8_t* message;
    } cases[] = {
        {{16}, u8"不正な命令コードです。"},
        {{255}, u8"不正な命令コードです。"},
        // Storage 5 (a computed variable name) stays unrunnable.
        {{2, 5, 6, 0, 0, 0, 0}, u8"不正な要素参照です。"},
        {{2, 9, 1}, u8"不正な記憶クラスです。"},
        {{2, 0, 9}, u8"不正な型情報です。"},
        {{3, 0xFF}, u8"ストア命令にソースオペランドが見つかりません。"},
        {{5}, u8"解放する名前空間が存在しません。"},
        {{4, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1}, u8"定義されていない拡張名前空間命令を実行しようとしました。"},
        {{9, 0}, u8"関数の返り値を取得できませんでした。"},
        {{12, 0}, u8"演算命令にソースオペランドが指定されていません。"},
        {{10, 7}, u8"不正な型による要素参照です。"},
        {{10, 4, 0, 0, 0, 0}, u8"要素参照命令にオペランドが指定されていません。"},
        {{8, 0, 1, 0, 0, 0, 0, 0, 0, 0}, u8"関数呼出し命令で引数が取得できませんでした。"},
        {{8, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'q', 0}, u8"関数 'q' が見つかりません。"},
        {{2, 0, 4, 1, 2, 3, 4}, u8"命令ポインタが不正です。"},  // runs off the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(zvmDisassemble(c.bytes.data(), uint32_t(c.bytes.size()), nullptr));
        image.Clear();
        code = Assembler();
        code.Raw(c.bytes.data(), c.bytes.size());
        AxoError e = Run();
        EXPECT_TRUE(IsMessage(e, c.message)) << (AxoErrorIsText(e) ? AxoErrorText(e) : "");
    }
}

// Every instruction cut short by its last operand byte stops with the
// pointer message and reads nothing past the code (the sanitizer checks).
TEST_F(ZvmInstructionTest, ATruncatedLastOperandIsCaught) {
    // This program is never run as a whole; it only supplies one well-formed instruction of each
    // kind to cut.
    Assembler full;
    full.CreateVariable(kLocal, 0, u"v", u"Integer");
    full.LoadInt64(1);
    full.LoadReal(1.5);
    full.LoadVar(kGlobal, u"g");
    full.Store(0);
    full.Enter(u"f", {{4, u"p"}});
    full.JumpBy(0);
    // The label is bound right after the jump, which gives the instruction a valid offset of 0.
    Assembler::Label next;
    full.CondJump(1, next);
    full.Bind(next);
    full.Call(0, 0, u"f");
    full.ElementIndex(3);
    full.CallByReference(0, 0);
    // Split into its instructions, then run each one cut short.
    ZvmExecutionImage whole;
    full.EmitInto(whole);
    uint32_t at = 0;
    std::string line;
    while (at < whole.GetCodeSize()) {
        uint32_t start = at;
        // Decoding moves at past the instruction. The loop relies on that to end, so a failed
        // decode stops the test.
        ASSERT_TRUE(zvmDecodeInstruction(whole.GetCode(), whole.GetCodeSize(), &at, &whole, &line));
        SCOPED_TRACE(line);
        // Leaves out the final byte: a JumpBy of 5 bytes, for example, is run with 4, and reading
        // its offset would pass the end of the code.
        std::vector<uint8_t> cut(whole.GetCode() + start, whole.GetCode() + at - 1);
        image.Clear();
        code = Assembler();
        code.Raw(cut.data(), cut.size());
        EXPECT_TRUE(IsMessage(Run(), u8"命令ポインタが不正です。"));
    }
}

TEST_F(ZvmInstructionTest, ComparisonAndUnaryResultsArePushed) {
    code.LoadInt(3);
    code.LoadInt(5);
    code.Compare(kZvmCompareGreater);
    code.Unary(kZvmUnaryLogicalNot);
    code.Return(2);
    ASSERT_EQ(Run(), kAxoSuccess) << Listing();
    // 3 > 5 is false, and the logical not of false is -1, the script's true.
    EXPECT_EQ(ResultInteger(), -1);
}

TEST_F(ZvmInstructionTest, GlobalsAreReadAndWrittenByName) {
    image.GetGlobals().AddNamedGlobal(u"g", new ZvmInteger(4));
    code.LoadVar(kGlobal, u"g");
    code.LoadInt(6);
    // The product is written back into the global itself: 4 * 6 = 24.
    code.Store(kZvmOpMultiply);
    code.Return(2);
    code.EmitInto(image);
    context.Initialize(&image, false);
    ASSERT_EQ(context.CallFunction(0, nullptr), kAxoSuccess) << Listing();
    EXPECT_EQ(static_cast<ZvmInteger*>(image.FindGlobalVariable(u"g"))->GetValue(), 24);
}

}  // namespace
