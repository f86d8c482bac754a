// The execution context: start-up, the run loop, pausing, locking and
// waiting from other threads (on the virtual clock), and the factory.
#include <gtest/gtest.h>

#include <thread>

#include "RuntimeTestSupport.h"
#include "ZvmAssembler.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmString.h"

namespace {

using zvm_test::Assembler;
using zvm_test::IsMessage;

// Runs on the virtual clock, so a timed wait ends when the test advances the clock and not when
// real time passes.
class ZvmExecutionTest : public zvm_test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        plat::UseVirtualClock(true);
    }
    void TearDown() override {
        plat::UseVirtualClock(false);
        RuntimeTest::TearDown();
    }
    // Passes false to Initialize, so the loaded code waits for the test to start it with Run,
    // CallFunction or ExecuteInstruction.
    void Load(Assembler& code) {
        code.EmitInto(image);
        ASSERT_EQ(context.Initialize(&image, false), kAxoSuccess);
    }
    // Spins in real time, outside the virtual clock, and returns only once the state is seen.
    // Start the thread that will set the state before calling it.
    void WaitForState(int32_t state) {
        while (context.GetState() != state) std::this_thread::yield();
    }

    // Declared before the context, which is given its address, so the context is destroyed first.
    ZvmExecutionImage image;
    ZvmContext context;
};

// The cast is unchecked, so the object must really be a ZvmString.
std::u16string Text(ZvmObject* o) {
    const EWideString& t = static_cast<ZvmString*>(o)->GetText();
    return std::u16string(t.GetText(), t.GetLength());
}

// Module code appending its letter to the global "log".
void LogModule(ZvmExecutionImage& module, const char16_t* letter) {
    Assembler code;
    // The variable is found by name at run time, so a module can use log without defining it, as
    // the second module in the next test does.
    code.LoadVar(3, u"log");
    code.LoadString(letter);
    code.Store(kZvmOpAdd);
    code.Free();
    code.Return(1);
    code.EmitInto(module);
}

TEST_F(ZvmExecutionTest, InitializeBuildsTheGlobalsAndRunsTheModulesInLinkOrder) {
    ZvmExecutionImage a, b;
    LogModule(a, u"a");
    a.GetGlobalDefinitions().AddNamedGlobal(u"log", new ZvmString(u">"));
    LogModule(b, u"b");
    b.GetGlobalDefinitions().AddNamedGlobal(u"count", new ZvmInteger(3));
    for (ZvmExecutionImage* m : {&a, &b}) {
        // Read before the link, while it is still the address at which this module's code will
        // start.
        uint32_t base = image.GetStreamLength();
        image.CommitCode();
        ASSERT_EQ(image.LinkModule(*m, 0), kAxoSuccess);
        image.AddModuleEntry(base);
    }
    ASSERT_EQ(context.Initialize(&image, true), kAxoSuccess) << zvmDisassemble(image);
    EXPECT_EQ(Text(image.FindGlobalVariable(u"log")), u">ab");
    // Start-up works on copies. Had the run changed the definition itself, the second Initialize
    // below would give >abab and not >ab.
    EXPECT_EQ(Text(image.GetGlobalDefinitions().GetElementAt(0)), u">")
        << "the definitions keep their initial values";
    EXPECT_EQ(static_cast<ZvmInteger*>(image.FindGlobalVariable(u"count"))->GetValue(), 3);
    EXPECT_EQ(context.GetState(), ZvmContext::kStopped);

    // Starting again rebuilds the globals from their definitions.
    ASSERT_EQ(context.Initialize(&image, true), kAxoSuccess);
    EXPECT_EQ(Text(image.FindGlobalVariable(u"log")), u">ab");
    context.Terminate(true);
    EXPECT_EQ(image.GetGlobals().GetLength(), 0u);
}

// Without a Return the instruction pointer runs off the end of the code. The run has to report
// that and still leave the context stopped.
TEST_F(ZvmExecutionTest, ARunThatEndsWithoutExitStopsWithThePointerMessage) {
    Assembler code;
    code.LoadInt(1);
    code.Free();
    Load(code);
    EXPECT_TRUE(IsMessage(context.Run(ZvmContext::kRunning), u8"命令ポインタが不正です。"));
    EXPECT_EQ(context.GetState(), ZvmContext::kStopped);
}

TEST_F(ZvmExecutionTest, APausedRunWaitsForRunningAndLockUnlockResumesIt) {
    Assembler code;
    code.LoadInt(8);
    code.Return(2);
    Load(code);
    // Starts as an error, so the success checked after the join can only come from Run.
    AxoError result = kAxoErrorGeneral;
    std::thread runner([&] { result = context.Run(ZvmContext::kPaused); });
    // Waits until the loop on the other thread has reported idle; before that, the state read next
    // might still be the one from before Run.
    ASSERT_EQ(context.WaitForIdle(plat::kInfinite), 0);
    EXPECT_EQ(context.GetState(), ZvmContext::kPaused);
    EXPECT_EQ(context.GetResult(), nullptr) << "nothing ran while paused";
    // Locking a paused context holds it; the last Unlock sets it running.
    ASSERT_EQ(context.Lock(plat::kInfinite), 0);
    EXPECT_EQ(context.GetLockCount(), 1);
    ASSERT_EQ(context.Unlock(), kAxoSuccess);
    runner.join();
    EXPECT_EQ(result, kAxoSuccess);
    ASSERT_NE(context.GetResult(), nullptr);
    EXPECT_EQ(static_cast<ZvmInteger*>(context.GetResult())->GetValue(), 8);
    EXPECT_EQ(context.GetState(), ZvmContext::kStopped);
}

TEST_F(ZvmExecutionTest, LockAnswersOneWhenStoppedAndPausesARunningLoop) {
    Assembler code;
    // The jump leads back to itself, so this loop ends only when the test sets the state to
    // kStopped.
    code.JumpBy(-5);
    Load(code);
    // An answer of 1 means that nothing was locked: the count stays 0 and no Unlock is owed.
    EXPECT_EQ(context.Lock(plat::kInfinite), 1);
    EXPECT_EQ(context.GetLockCount(), 0);

    AxoError result = kAxoErrorGeneral;
    std::thread runner([&] { result = context.Run(ZvmContext::kRunning); });
    WaitForState(ZvmContext::kRunning);
    ASSERT_EQ(context.Lock(plat::kInfinite), 0);
    EXPECT_EQ(context.GetState(), ZvmContext::kPaused);
    // Kept to show that the loop stands still while locked, since the pointer must be the same
    // after the nested Lock. Two Locks need two Unlocks, and the first only lowers the count.
    uint32_t ip = context.GetInstructionPointer();
    EXPECT_EQ(context.Lock(plat::kInfinite), 0) << "nested on the owning thread";
    EXPECT_EQ(context.GetInstructionPointer(), ip);
    context.Unlock();
    EXPECT_EQ(context.GetState(), ZvmContext::kPaused) << "only the last Unlock resumes";
    context.Unlock();
    EXPECT_EQ(context.GetState(), ZvmContext::kRunning);
    context.SetState(ZvmContext::kStopped);
    runner.join();
    EXPECT_EQ(result, kAxoSuccess);
}

TEST_F(ZvmExecutionTest, ALockThatTimesOutRestoresTheStateAndTheMutex) {
    Assembler code;
    code.Return(1);
    Load(code);
    context.SetState(ZvmContext::kRunning);  // running, but no loop reports idle
    int32_t answer = -1;
    std::thread locker([&] { answer = context.Lock(500); });
    // The clock may move only after the locker is blocked on it. Advancing earlier could use up
    // the 500 before the wait begins, and the join would then never return.
    plat::WaitForBlockedClockWaiters(1);
    plat::AdvanceVirtualClock(500);
    locker.join();
    EXPECT_EQ(answer, ZvmContext::kWaitTimedOut);
    EXPECT_EQ(context.GetState(), ZvmContext::kRunning);
    EXPECT_EQ(context.GetLockCount(), 0);
    // Asked from the test's thread with no waiting time, so it succeeds only if the locker thread
    // has released the mutex.
    EXPECT_EQ(context.LockMutex(0), 0) << "the mutex was given back";
    context.UnlockMutex();
    context.SetState(ZvmContext::kStopped);
}

TEST_F(ZvmExecutionTest, WaitAnswersTheBreakTheHandleOrTheTimeOut) {
    Assembler code;
    code.Return(1);
    Load(code);
    plat::Handle event = plat::CreateEvent(true, false);

    context.SetBreakEvent();
    EXPECT_EQ(context.Wait(event, 500, 1), ZvmContext::kWaitBroken);
    // The break event stays set until it is reset, and left set it could answer the next wait in
    // place of the handle.
    context.ResetBreakEvent();
    plat::SetEvent(event);
    EXPECT_EQ(context.Wait(event, 500, 1), ZvmContext::kWaitSignalled);
    // Reset so that the next wait has nothing to answer it and must run into its time limit.
    plat::ResetEvent(event);

    int32_t answer = -1;
    std::thread waiter([&] { answer = context.Wait(event, 500, 1); });
    plat::WaitForBlockedClockWaiters(1);
    plat::AdvanceVirtualClock(500);
    waiter.join();
    EXPECT_EQ(answer, ZvmContext::kWaitTimedOut);
    plat::CloseHandle(event);

    ZvmContext fresh;  // never initialised: no events, a plain sleep
    std::thread sleeper([&] { answer = fresh.Wait(nullptr, 200, 1); });
    plat::WaitForBlockedClockWaiters(1);
    plat::AdvanceVirtualClock(200);
    sleeper.join();
    EXPECT_EQ(answer, ZvmContext::kWaitTimedOut);
}

// A string with a known text plays the bound class, so a test can tell from the text that this
// function made the object.
ZvmObject* MakeGadget() {
    return new ZvmString(u"gadget");
}

TEST_F(ZvmExecutionTest, TheFactoryMakesObjectsByTypeName) {
    int32_t constructor = 0;
    // The caller owns what the factory makes, hence the unique_ptr.
    std::unique_ptr<ZvmObject> i32(context.CreateObjectByName(0, u"int32", &constructor));
    ASSERT_NE(i32, nullptr);
    EXPECT_EQ(constructor, -1);
    auto* n = static_cast<ZvmInteger*>(i32.get());
    n->Store(-5);
    EXPECT_EQ(n->GetValue(), -5);
    // 2147483653 is 2147483648 + 5 and is stored as 5. Plain 32-bit wrapping would give
    // -2147483643, so int32 keeps the sign apart and drops only what exceeds 31 bits.
    n->Store(2147483653LL);
    EXPECT_EQ(n->GetValue(), 5);

    std::unique_ptr<ZvmObject> wide(context.CreateObjectByName(0, u"Integer", nullptr));
    // Integer keeps the full 64-bit range, so this value comes back unchanged where int32 would
    // cut it.
    static_cast<ZvmInteger*>(wide.get())->Store(INT64_MIN + 1);
    EXPECT_EQ(static_cast<ZvmInteger*>(wide.get())->GetValue(), INT64_MIN + 1);

    std::unique_ptr<ZvmObject> var(context.CreateObjectByName(0, u"VAR", nullptr));
    ASSERT_NE(var, nullptr);
    EXPECT_TRUE(var->IsReference());
    EXPECT_EQ(context.CreateObjectByName(0, u"Nothing", nullptr), nullptr);
    EXPECT_EQ(context.CreateObjectByName(7, u"", nullptr), nullptr);

    ASSERT_TRUE(zvmRegisterBoundClass(u"Gadget", &MakeGadget));
    // Registered as Gadget and asked for as gadget: the lookup ignores case.
    std::unique_ptr<ZvmObject> gadget(context.CreateObjectByName(0, u"gadget", nullptr));
    ASSERT_NE(gadget, nullptr);
    EXPECT_EQ(Text(gadget.get()), u"gadget");
}

// A class-typed placeholder as the compiler leaves it in the static data.
class Placeholder : public ZvmObject {
public:
    // Start-up looks up the bound class by this name, so it must match the registered one.
    const WChar* GetTypeName() const override { return u"Gadget"; }
    ZvmObject* Duplicate() override { return new Placeholder(); }
};

TEST_F(ZvmExecutionTest, StartUpMakesClassTypedStaticDataByName) {
    // Registered here as well, so that this test does not depend on the factory test having run
    // first.
    ASSERT_TRUE(zvmRegisterBoundClass(u"Gadget", &MakeGadget));
    Assembler code;
    code.Return(1);
    code.EmitInto(image);
    image.GetStaticData().AddNamedGlobal(u"thing", new Placeholder());
    image.GetStaticData().AddNamedGlobal(u"n", new ZvmInteger(4));
    image.AddModuleEntry(0);
    ASSERT_EQ(context.Initialize(&image, true), kAxoSuccess);
    ZvmObject* thing = image.FindGlobalVariable(u"thing");
    ASSERT_NE(thing, nullptr);
    // The placeholder has been replaced by the object MakeGadget returned, while the plain integer
    // beside it keeps its value 4.
    EXPECT_EQ(Text(thing), u"gadget");
    EXPECT_EQ(static_cast<ZvmInteger*>(image.FindGlobalVariable(u"n"))->GetValue(), 4);

    EStreamBuffer out;
    context.DumpState(&out);
    uint32_t n = 0;
    // Built with an explicit length, so the dump needs no terminating zero.
    std::string text(reinterpret_cast<char*>(out.GetBuffer(0, &n)), out.GetLength());
    EXPECT_EQ(text.find("\n[stack]\n"), 0u) << text;
    EXPECT_NE(text.find("\n[data]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"thing\" = String"), std::string::npos) << text;
}

TEST_F(ZvmExecutionTest, CallFunctionCopiesValuesAndRepointsReferences) {
    Assembler code;
    // n is declared with 4 and receives a copy, so adding 1 makes the copy 11 and leaves the
    // caller's 10. r is declared with 1 and is pointed at the caller's target, so storing 7
    // reaches it.
    code.Enter(u"f", {{4, u"n"}, {1, u"r"}});
    code.LoadVar(1, u"n");
    code.LoadInt(1);
    code.Store(kZvmOpAdd);  // changes the copy only
    code.Free();
    code.LoadVar(1, u"r");
    code.LoadInt(7);
    code.Store();  // assigns through the Reference
    code.Return(1);
    Load(code);
    ZvmInteger value(10), target(0);
    ZvmReference reference(&target);
    EPtrArray arguments;
    arguments.SetAt(0, &value);
    arguments.SetAt(1, &reference);
    ASSERT_EQ(context.CallFunction(0, &arguments), kAxoSuccess) << zvmDisassemble(image);
    // The array holds addresses of this test's local objects, so it is emptied before it goes out
    // of scope.
    arguments.SetSize(0);
    EXPECT_EQ(value.GetValue(), 10);
    EXPECT_EQ(target.GetValue(), 7);
}

TEST_F(ZvmExecutionTest, AnArgumentThatIsNoReferenceBecomesTheThisParameterItself) {
    Assembler code;
    code.Enter(u"m", {{1, u"this"}});
    code.Return(1);
    Load(code);
    context.GetArgumentList().Append(new ZvmInteger(1));
    context.SetState(ZvmContext::kRunning);
    // Runs just the Enter instruction. The frame is still open afterwards, so the this parameter
    // can be inspected before the Return would close it.
    ASSERT_EQ(context.ExecuteInstruction(), kAxoSuccess);
    ZvmObject* self = context.GetThisObject();
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self->GetTypeCode(), kZvmTypeInteger);
    context.SetState(ZvmContext::kStopped);
}

TEST_F(ZvmExecutionTest, AnUnknownFunctionNameIsReported) {
    // No image has been loaded, yet the call answers with a message naming the function.
    EXPECT_TRUE(IsMessage(context.CallNativeFunction(u"nothing"), u8"関数 'nothing' が見つかりません。"));
}

// Counts the calls it receives; the running flag lets a test choose whether the context sees it as
// active.
class Attached : public ZvmAttachable {
public:
    bool running = true;
    int suspended = 0, resumed = 0;
    bool IsAttachedRunning() override { return running; }
    void SuspendAttached() override { suspended++; }
    void ResumeAttached() override { resumed++; }
};

TEST_F(ZvmExecutionTest, AttachedThreadsAreSuspendedResumedAndMoved) {
    Attached a, b;
    b.running = false;
    context.AttachObject(&a);
    context.AttachObject(&b);
    // New objects go to the front, so the list is b, then a. Only a is suspended and resumed,
    // because b reports that it is not running.
    EXPECT_EQ(context.GetFirstAttached(), &b);
    context.SuspendAttached();
    context.ResumeAttached();
    EXPECT_EQ(a.suspended, 1);
    EXPECT_EQ(a.resumed, 1);
    EXPECT_EQ(b.suspended, 0);

    ZvmContext other;
    other.AttachObject(&b);  // leaves the first context
    EXPECT_EQ(context.GetFirstAttached(), &a);
    // b stood before a, so moving it away must also clear a's link back to it.
    EXPECT_EQ(a.m_attachedPrevious, nullptr);
    EXPECT_EQ(b.m_attachedContext, &other);
    // The context is a fixture member and outlives both locals, so neither may still be attached
    // to it when the test ends.
    context.DetachObject(&a);
    EXPECT_EQ(context.GetFirstAttached(), nullptr);
    EXPECT_EQ(a.m_attachedContext, nullptr);
}

TEST_F(ZvmExecutionTest, TheDestructorForgetsItsAttachedThreads) {
    Attached a;
    {
        ZvmContext temporary;
        temporary.AttachObject(&a);
    }
    // The object outlives the context here, so a pointer left in place would dangle.
    EXPECT_EQ(a.m_attachedContext, nullptr);
}

}  // namespace
