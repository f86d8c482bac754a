// The built-in functions, on the virtual clock.
#include <gtest/gtest.h>

#include <thread>
#include <variant>
#include <vector>

#include "RuntimeTestSupport.h"
#include "ZvmAssembler.h"
#include "base/ZykLibrary.h"
#include "base/file/EMemoryFile.h"
#include "platform/Time.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/ZvmStructure.h"

namespace {

using zvm_test::Assembler;
using zvm_test::IsMessage;
using Argument = std::variant<int32_t, const char16_t*>;

// Calls the built-in functions directly through a context, with the clock under the test's
// control. No script has to run for this, except in the sleep test, which installs its own
// program.
class ZvmSystemFunctionTest : public zvm_test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // The clock is switched before the context is initialised, because the script's current
        // time is counted from that moment on this clock.
        plat::UseVirtualClock(true, 1000);
        Assembler code;
        // The context needs an image to be initialised with. A single return is enough, since the
        // functions are called from outside.
        code.Return(1);
        code.EmitInto(image);
        ASSERT_EQ(context.Initialize(&image, false), kAxoSuccess);
    }
    void TearDown() override {
        context.Terminate(true);
        plat::UseVirtualClock(false);
        RuntimeTest::TearDown();
    }
    // Calls the function by name; its result is left in `result`.
    AxoError Call(ZvmContext& c, const char16_t* name, std::vector<Argument> arguments = {}) {
        for (const Argument& a : arguments) {
            if (const int32_t* i = std::get_if<int32_t>(&a)) {
                c.GetArgumentList().Append(new ZvmInteger(*i));
            } else {
                c.GetArgumentList().Append(new ZvmString(std::get<const char16_t*>(a)));
            }
        }
        // The depth before the call tells a result apart from objects that were already on the
        // stack. A call that pushes nothing, as a failing one may, leaves result null.
        uint32_t depth = c.GetObjectStack().GetLength();
        AxoError e = c.CallNativeFunction(name);
        // Cleared after failures too. Otherwise the next call would find these arguments ahead of
        // its own.
        c.ClearArguments();
        result.reset(c.GetObjectStack().GetLength() > depth ? c.PopObject() : nullptr);
        return e;
    }
    int64_t Value() {
        EXPECT_TRUE(result && result->GetTypeCode() == kZvmTypeInteger);
        // Tested again after the expectation, because EXPECT does not stop the test and the cast
        // needs an Integer.
        return result && result->GetTypeCode() == kZvmTypeInteger
                   ? static_cast<ZvmInteger*>(result.get())->GetValue()
                   : -999;
    }
    int64_t Member(const char16_t* name) {
        // The last result must be a structure with Integer members. Callers ask for this right
        // after a function that returns one.
        auto* s = static_cast<ZvmStructure*>(result.get());
        ZvmObject* m = s->GetNamedElement(name);
        EXPECT_NE(m, nullptr) << "member missing";
        return m ? static_cast<ZvmInteger*>(m)->GetValue() : -999;
    }

    ZvmExecutionImage image;
    ZvmContext context;
    // Owns the object popped by the latest Call. The next Call replaces it, so values must be read
    // before then.
    std::unique_ptr<ZvmObject> result;
};

TEST_F(ZvmSystemFunctionTest, TheTableAnswersEachFunction) {
    // Read before the table runs, since rows below switch item 0 to 0 and back. The expected value
    // after a reset with -1 is the one found at the start.
    const int64_t detected = static_cast<int32_t>(zykGetEnabledProcessorType());
    // The rows run in order on one context and build on each other. Item 1 is a switch: setting it
    // to 5 answers 5, yet reading it back gives -1, the value for on. Item 0 set to -1 returns to
    // the detected type, and the unknown item 9 reads as 0.
    struct Case {
        const char16_t* name;
        std::vector<Argument> arguments;
        int64_t expected;
    } cases[] = {
        {u"GetSystemPerformance", {}, detected},
        {u"GetSystemPerformance", {0}, detected},
        {u"GetSystemPerformance", {1}, -1},  // smooth glyphs are on at start
        {u"SetSystemPerformance", {1, 0}, 0},
        {u"GetSystemPerformance", {1}, 0},
        {u"SetSystemPerformance", {1, 5}, 5},
        {u"GetSystemPerformance", {1}, -1},
        {u"GetSystemPerformance", {2}, 0},
        {u"GetSystemPerformance", {9}, 0},
        {u"SetSystemPerformance", {0, 0}, 0},
        {u"GetSystemPerformance", {}, 0},
        {u"SetSystemPerformance", {0, -1}, detected},
        {u"GetSystemPerformance", {}, detected},
        {u"AddModule", {u"none.so"}, 0},
        {u"OpenToAddArchiveFile", {u"a.arc"}, 1},
        {u"OpenToAddArchiveFile", {u"a.arc", u"pass"}, 1},
        {u"Sleep", {0}, 0},
        {u"Sleep", {-5}, 0},
    };
    for (Case& c : cases) {
        // The names are plain ASCII, so narrowing them character by character gives readable text.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        ASSERT_EQ(Call(context, c.name, c.arguments), kAxoSuccess);
        EXPECT_EQ(Value(), c.expected);
    }
    // Every call above must have left exactly the one result that Call has popped again.
    EXPECT_EQ(context.GetObjectStack().GetLength(), 0u);

    // Argument counts.
    struct Count {
        const char16_t* name;
        std::vector<Argument> arguments;
    } counts[] = {
        {u"GetSystemPerformance", {0, 1}}, {u"SetSystemPerformance", {0}}, {u"GetCurrentTime", {1}},
        {u"GetLocalTime", {1}},            {u"Exit", {1}},                 {u"Sleep", {}},
        {u"OpenToAddArchiveFile", {}},
    };
    // Each row has too many or too few arguments, and the function must refuse it instead of using
    // a default.
    for (Count& c : counts) EXPECT_NE(Call(context, c.name, c.arguments), kAxoSuccess);

    // Comes last because it leaves the context stopped.
    ASSERT_EQ(Call(context, u"Exit"), kAxoSuccess);
    EXPECT_EQ(Value(), 0);
    EXPECT_EQ(context.GetState(), ZvmContext::kStopped);
}

TEST_F(ZvmSystemFunctionTest, GetCurrentTimeCountsTicksAndSurvivesSaveAndLoad) {
    ASSERT_EQ(Call(context, u"GetCurrentTime"), kAxoSuccess);
    // The clock stands at 1000, but the function counts from the context's start and so answers 0.
    EXPECT_EQ(Value(), 0);
    plat::AdvanceVirtualClock(250);
    ASSERT_EQ(Call(context, u"GetCurrentTime"), kAxoSuccess);
    EXPECT_EQ(Value(), 250);

    EMemoryFile file;
    ASSERT_EQ(file.Create(256), kAxoSuccess);
    ASSERT_EQ(context.SaveContext(&file), kAxoSuccess);
    // The clock moves on after saving, and the first context keeps counting to 350. Those 100 ms
    // must not show up in the loaded one.
    plat::AdvanceVirtualClock(100);
    ASSERT_EQ(Call(context, u"GetCurrentTime"), kAxoSuccess);
    EXPECT_EQ(Value(), 350);

    ZvmContext fresh;
    ASSERT_EQ(fresh.Initialize(&image, false), kAxoSuccess);
    file.Seek(0, kAxoSeekBegin);
    ASSERT_EQ(fresh.LoadContext(&file), kAxoSuccess);
    plat::AdvanceVirtualClock(40);
    ASSERT_EQ(Call(fresh, u"GetCurrentTime"), kAxoSuccess);
    EXPECT_EQ(Value(), 290) << "the saved 250 and the 40 since the load";
    // TearDown ends just the fixture's own context, so this one is ended here.
    fresh.Terminate(true);
}

TEST_F(ZvmSystemFunctionTest, LocalTimeAndMemoryStatusComeAsStructures) {
    ASSERT_EQ(Call(context, u"GetLocalTime"), kAxoSuccess);
    ASSERT_TRUE(result && result->IsKindOf(ZvmStructure::kClassName));
    EXPECT_EQ(std::u16string(result->GetTypeName()), u"Time");
    // These values come from the real calendar, not the virtual clock, so they can be checked for
    // their ranges but not for exact numbers.
    EXPECT_GE(Member(u"nYear"), 2000);
    EXPECT_GE(Member(u"nMonth"), 1);
    EXPECT_LE(Member(u"nMonth"), 12);
    EXPECT_GE(Member(u"nWeek"), 0);
    EXPECT_LE(Member(u"nWeek"), 6);
    // Declared in order: Integer key 3 is "nWeek".
    int32_t index = -1;
    // Integer keys start at 0, so 3 is the fourth member. The same object must be reached by
    // position and by name.
    ZvmInteger key(3);
    ASSERT_EQ(result->GetElementIndex(&index, &key), kAxoSuccess);
    EXPECT_EQ(result->GetElementAt(index), static_cast<ZvmHash*>(result.get())->GetNamedElement(u"nWeek"));

    ASSERT_EQ(Call(context, u"GetMemoryStatus"), kAxoSuccess);
    EXPECT_EQ(std::u16string(result->GetTypeName()), u"MemoryStatus");
    EXPECT_GT(Member(u"nTotalPhys"), 0);
    EXPECT_LE(Member(u"nAvailPhys"), Member(u"nTotalPhys"));
    EXPECT_GT(Member(u"nTotalVirtual"), 0);
    EXPECT_LE(Member(u"nAvailVirtual"), Member(u"nTotalVirtual"));
}

TEST_F(ZvmSystemFunctionTest, ALongSleepEndsSoonAfterExitFromAnotherThread) {
    Assembler code;
    code.LoadInt(2500);
    code.Call(0, 1, u"Sleep");
    code.JumpBy(0);  // not a tail call
    code.Return(2);
    // Replaces the fixture's single return with the sleeping program, after which the context has
    // to be initialised anew.
    image.Clear();
    code.EmitInto(image);
    ASSERT_EQ(context.Initialize(&image, false), kAxoSuccess);
    uint32_t start = plat::TickCount();
    // Starts as an error, so success can be seen only if the thread has stored it. It is read
    // after join, when the thread no longer writes to it.
    AxoError ran = kAxoErrorGeneral;
    std::thread runner([&] { ran = context.CallFunction(0, nullptr); });
    // Each step waits until the sleeper has polled the current time.
    for (int step = 0; step < 3; step++) {
        // Moving the clock before the sleeper has looked at it would merge two steps, and the
        // total at the end would no longer be certain.
        plat::WaitForClockIdle(1);
        plat::AdvanceVirtualClock(100);
    }
    // The sleeper has now seen 300 ms and waits again, so the stop arrives in the middle of the
    // sleep.
    plat::WaitForClockIdle(1);
    // The function is called straight from the table with an empty list of its own, leaving the
    // argument list of the running context alone.
    EPtrArray none;
    // "Exit" stops the sleeping context; its result joins the stack.
    ASSERT_EQ(kZvmBuiltInFunctions[8](&context, &none), kAxoSuccess);
    // The sleeper waits on the virtual clock, so it needs one more step to wake and notice the
    // stop.
    plat::AdvanceVirtualClock(100);
    runner.join();
    EXPECT_EQ(ran, kAxoSuccess);
    // Three steps before the stop and one after make 400. Sleeping to the end would have taken
    // 2500.
    EXPECT_EQ(plat::TickCount() - start, 400u) << "one 100 ms step after the stop";
    EXPECT_EQ(context.GetState(), ZvmContext::kStopped);
}

}  // namespace
