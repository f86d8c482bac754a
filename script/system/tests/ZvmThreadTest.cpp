// Script threads, events and mutexes driven by compiled scripts: the main
// script runs in the fixture's context on the test's thread, the functions
// it starts on threads of their own.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "platform/CodePage.h"
#include "platform/Time.h"
#include "platform/testing/TestSupport.h"
#include "script/compiler/ZvmCompiler.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmStack.h"
#include "script/system/ZvmThread.h"
#include "script/system/ZvmThreadEvent.h"

namespace {

std::string Text(AxoError e) {
    return AxoErrorIsText(e) ? plat::SjisToUtf8(AxoErrorText(e)) : std::string();
}

class ThreadScript : public ::testing::Test {
protected:
    void SetUp() override { zvmInitializeRuntime(0, nullptr); }
    void TearDown() override {
        // Threads still running are stopped before the globals they use go.
        for (ZvmAttachable* a = context.GetFirstAttached(); a; a = a->m_attachedNext) {
            if (auto* t = dynamic_cast<ZvmThread*>(a)) t->Wait(plat::kInfinite);
        }
        context.Terminate(true);
        zvmCloseRuntime();
    }

    // Compiles and runs the module; the compile error or the run's error.
    std::string Run(const std::string& body) {
        std::string source = "DeclareType Thread, ThreadEvent, ThreadMutex\n" + body;
        compiler.Initialize(&target, "thread.scr");
        ZvmSourceStream stream;
        stream = source.c_str();
        AxoError c = compiler.CompileSource(&stream, "thread.scr");
        if (c) return "compile: " + Text(c);
        compiler.FinishSource();
        return Text(context.Initialize(&target, true));
    }

    std::string Global(const char16_t* name) {
        ZvmObject* v = ZvmObject::Dereference(target.FindGlobalVariable(name));
        if (!v) return "missing";
        if (v->GetTypeCode() == kZvmTypeInteger) {
            return "I:" + std::to_string(static_cast<ZvmInteger*>(v)->GetValue());
        }
        if (v->GetTypeCode() == kZvmTypeString) {
            const auto& t = static_cast<ZvmString*>(v)->GetText();
            return "S:" + plat::Utf16ToUtf8Lenient(std::u16string(t.GetText(), t.GetLength()),
                                                    1024);
        }
        return "type " + std::to_string(v->GetTypeCode());
    }

    template <class T>
    T* Object(const char16_t* name) {
        return CheckedCast<T>(ZvmObject::Dereference(target.FindGlobalVariable(name)));
    }

    ZvmExecutionImage target;
    ZvmCompiler compiler;
    ZvmContext context;
};

TEST_F(ThreadScript, FunctionsRunWithCopiedArgumentsAndKeepTheirResult) {
    ASSERT_EQ(Run("Thread t\n"
                  "Integer v := 4, started, r1, r2, none\n"
                  "Function f(Integer x)\n"
                  "x := x + 1\n"
                  "Return x * 10\n"
                  "EndFunc\n"
                  "Function g()\n"
                  "Return 9\n"
                  "EndFunc\n"
                  "started := t.BeginThread(\"f\", v)\n"
                  "r1 := t.GetThreadResult()\n"
                  "r2 := t.GetThreadResult(0)\n"
                  "none := t.BeginThread(\"missing\") * 10 + t.BeginThread(\"g\")\n"),
              "");
    EXPECT_EQ(Global(u"started"), "I:0");
    EXPECT_EQ(Global(u"r1"), "I:50");
    EXPECT_EQ(Global(u"r2"), "I:50");
    EXPECT_EQ(Global(u"v"), "I:4");  // the thread changed its own copy
    EXPECT_EQ(Global(u"none"), "I:10");
}

TEST_F(ThreadScript, ARunningThreadRefusesAStartAndHasNoResultYet) {
    ASSERT_EQ(Run("Thread t\n"
                  "ThreadEvent e\n"
                  "Integer first, again, running, result, ended\n"
                  "Reference early\n"
                  "Function w()\n"
                  "e.Wait()\n"
                  "Return 3\n"
                  "EndFunc\n"
                  "e.Create()\n"
                  "first := t.BeginThread(\"w\")\n"
                  "again := t.BeginThread(\"w\")\n"
                  "running := t.IsThreadRunning()\n"
                  "early := t.GetThreadResult(0)\n"
                  "e.Set()\n"
                  "result := t.GetThreadResult()\n"
                  "ended := t.IsThreadRunning()\n"),
              "");
    EXPECT_EQ(Global(u"first"), "I:0");
    EXPECT_EQ(Global(u"again"), "I:1");
    EXPECT_EQ(Global(u"running"), "I:-1");
    EXPECT_EQ(Global(u"early"), "missing");
    EXPECT_EQ(Global(u"result"), "I:3");
    EXPECT_EQ(Global(u"ended"), "I:0");
}

TEST_F(ThreadScript, AnErrorReachesTheHandlerAndTheDebugOutput) {
    plat::testing::DebugCapture debug;
    ASSERT_EQ(Run("Thread t\n"
                  "String s\n"
                  "Reference x\n"
                  "Function bad()\n"
                  "Integer z := 0\n"
                  "Return 1 / z\n"
                  "EndFunc\n"
                  "Function h(String m)\n"
                  "s := m\n"
                  "EndFunc\n"
                  "t.SetExceptionHandler(\"h\")\n"
                  "t.BeginThread(\"bad\")\n"
                  "x := t.GetThreadResult()\n"),
              "");
    EXPECT_EQ(Global(u"s"), "S:零除算エラー。\n");
    EXPECT_NE(debug.All().find(plat::testing::Sjis("スレッドで例外が発生しました；\n")),
              std::string::npos);
}

TEST_F(ThreadScript, TwoSuspendsNeedTwoResumesAndDestroyingStopsTheThread) {
    ASSERT_EQ(Run("Thread t\n"
                  "Integer n\n"
                  "Function spin()\n"
                  "While 1\n"
                  "n += 1\n"
                  "EndWhile\n"
                  "EndFunc\n"
                  "Function own()\n"
                  "Integer k\n"
                  "While 1\n"
                  "k += 1\n"
                  "EndWhile\n"
                  "EndFunc\n"
                  "t.BeginThread(\"spin\")\n"),
              "");
    ZvmThread* t = Object<ZvmThread>(u"t");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetParentContext(), &context);
    EXPECT_EQ(context.GetFirstAttached(), t);
    EXPECT_EQ(t->Suspend(plat::kInfinite), 0);
    EXPECT_EQ(t->Suspend(plat::kInfinite), 0);
    EXPECT_EQ(t->Resume(), 0);
    EXPECT_EQ(t->GetOwnContext().GetState(), ZvmContext::kPaused);
    EXPECT_EQ(t->Resume(), 0);
    EXPECT_EQ(t->GetOwnContext().GetState(), ZvmContext::kRunning);
    EXPECT_TRUE(t->IsRunning());
    // Stack access by key.
    ZvmString key(u"stack");
    int32_t index = -1;
    EXPECT_EQ(t->GetElementIndex(&index, &key), kAxoSuccess);
    EXPECT_EQ(t->GetElementAt(index), &t->GetOwnContext().GetObjectStack());
    EXPECT_EQ(t->GetElementAt(1), nullptr);

    // A second Thread, counting in its own variable, destroyed while it runs, stops
    // and is joined before it goes, and leaves the context's list.
    auto* other = new ZvmThread;
    other->AttachContext(&context);
    ASSERT_EQ(other->StartFunctionByName(u"own", nullptr), kAxoSuccess);
    EXPECT_TRUE(other->IsRunning());
    delete other;
    EXPECT_EQ(context.GetFirstAttached(), t);
}

TEST_F(ThreadScript, ABrokenContextEndsItsWaitWithTwo) {
    ASSERT_EQ(Run("Thread t\n"
                  "ThreadEvent e\n"
                  "ThreadMutex m\n"
                  "Function w()\n"
                  "Return e.Wait() * 10 + m.Wait()\n"
                  "EndFunc\n"
                  "e.Create()\n"
                  "m.Create(1)\n"),
              "");
    ZvmThread* t = Object<ZvmThread>(u"t");
    ASSERT_NE(t, nullptr);
    t->AttachContext(&context);
    ASSERT_EQ(t->StartFunctionByName(u"w", nullptr), kAxoSuccess);
    // What stopping or pausing the thread's context does to its waits.
    t->GetOwnContext().SetBreakEvent();
    ASSERT_EQ(plat::WaitForSingleObject(t->GetThreadHandle(), plat::kInfinite), plat::kWaitObject0);
    ZvmObject* result = t->GetOwnContext().GetResult();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->GetTypeCode(), kZvmTypeInteger);
    EXPECT_EQ(static_cast<ZvmInteger*>(result)->GetValue(), 22);
}

// Mutex ownership between the main script and a script thread.
TEST_F(ThreadScript, MutexesExcludeOtherThreadsUntilFullyUnlocked) {
    ASSERT_EQ(Run("Thread t\n"
                  "ThreadMutex m\n"
                  "Integer a, b, c, d, e\n"
                  "Function take()\n"
                  "Return m.Wait(0)\n"
                  "EndFunc\n"
                  "m.Create(1)\n"
                  "m.Wait()\n"
                  "t.BeginThread(\"take\")\n"
                  "a := t.GetThreadResult()\n"
                  "m.Reset()\n"
                  "t.BeginThread(\"take\")\n"
                  "b := t.GetThreadResult()\n"
                  "m.Reset()\n"
                  "t.BeginThread(\"take\")\n"
                  "c := t.GetThreadResult()\n"
                  "d := m.Wait(0)\n"
                  "m.Reset()\n"
                  "e := m.Value()\n"),
              "");
    EXPECT_EQ(Global(u"a"), "I:4");  // held twice by the main script
    EXPECT_EQ(Global(u"b"), "I:4");  // still held once
    EXPECT_EQ(Global(u"c"), "I:0");  // free: the thread takes it
    EXPECT_EQ(Global(u"d"), "I:4");  // the thread's now
    EXPECT_EQ(Global(u"e"), "I:1");  // a non-owner's unlock changes nothing
}

TEST_F(ThreadScript, ALockTimesOutOnTheVirtualClock) {
    plat::UseVirtualClock(true, 1000);
    ASSERT_EQ(Run("Thread t\n"
                  "ThreadMutex m\n"
                  "Function take()\n"
                  "Return m.Wait(100)\n"
                  "EndFunc\n"
                  "m.Create(1)\n"
                  "t.BeginThread(\"take\")\n"),
              "");
    ZvmThread* t = Object<ZvmThread>(u"t");
    ASSERT_NE(t, nullptr);
    while (t->IsRunning()) {
        plat::AdvanceVirtualClock(10);
        std::this_thread::yield();
    }
    ZvmObject* result = t->GetOwnContext().GetResult();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->GetTypeCode(), kZvmTypeInteger);
    EXPECT_EQ(static_cast<ZvmInteger*>(result)->GetValue(), 4);
    EXPECT_GE(plat::TickCount() - 1000, 100u);
    plat::UseVirtualClock(false);
}

// Stops every script thread attached to the context.
void StopThreads(ZvmContext& context) {
    for (ZvmAttachable* a = context.GetFirstAttached(); a; a = a->m_attachedNext) {
        if (auto* t = dynamic_cast<ZvmThread*>(a)) t->Wait(plat::kInfinite);
    }
}

int64_t IntegerOf(ZvmObject* object) {
    ZvmObject* v = ZvmObject::Dereference(object);
    return v && v->GetTypeCode() == kZvmTypeInteger ? static_cast<ZvmInteger*>(v)->GetValue()
                                                      : -999;
}

// A thread counting in a global is saved while it runs and, loaded into a
// fresh context over the same image, goes on counting from where it was.
TEST_F(ThreadScript, ARunningThreadIsSavedAndRestartedByALoad) {
    ASSERT_EQ(Run("Thread t\n"
                  "Integer n\n"
                  "Function spin()\n"
                  "While 1\n"
                  "n += 1\n"
                  "EndWhile\n"
                  "EndFunc\n"
                  "t.BeginThread(\"spin\")\n"),
              "");
    ZvmThread* t = Object<ZvmThread>(u"t");
    ASSERT_NE(t, nullptr);
    // Held paused by the test, so that the count is known.
    ASSERT_EQ(t->Suspend(plat::kInfinite), 0);
    int64_t counted = IntegerOf(target.FindGlobalVariable(u"n"));
    EMemoryFile saved;
    saved.Create(1024);
    ASSERT_EQ(Text(context.SaveContext(&saved)), "");
    // The save's own pause ended with it.
    EXPECT_TRUE(t->IsRunning());
    EXPECT_EQ(t->GetSuspendCount(), 1u);

    StopThreads(context);
    context.Terminate(true);

    ZvmContext loaded;
    loaded.Initialize(&target, false);
    saved.Seek(0, 0);
    ASSERT_EQ(Text(loaded.LoadContext(&saved)), "");
    ZvmThread* restored = Object<ZvmThread>(u"t");
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetParentContext(), &loaded);
    EXPECT_TRUE(restored->IsRunning());
    // Restarted, still held by the test's pause, with the global loaded once.
    EXPECT_EQ(restored->GetSuspendCount(), 1u);
    EXPECT_EQ(IntegerOf(target.FindGlobalVariable(u"n")), counted);
    EXPECT_EQ(restored->Resume(), 0);
    ASSERT_EQ(restored->Suspend(plat::kInfinite), 0);
    EXPECT_GE(IntegerOf(target.FindGlobalVariable(u"n")), counted);
    EXPECT_EQ(restored->Resume(), 0);
    StopThreads(loaded);
    loaded.Terminate(true);
}

struct ValueCase {
    const char* name;
    const char* body;  // sets the global r
    int64_t r;
};

class EventValues : public ThreadScript, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(EventValues, GiveTheExpectedValue) {
    const ValueCase& c = GetParam();
    ASSERT_EQ(Run(std::string("ThreadEvent e\nThreadMutex m\nInteger r\n") + c.body), "")
        << c.body;
    EXPECT_EQ(Global(u"r"), "I:" + std::to_string(c.r)) << c.body;
}

INSTANTIATE_TEST_SUITE_P(
    Table, EventValues,
    ::testing::Values(
        ValueCase{"SignalledAtCreateValueZeroUntilSet",
                  "e.Create(1)\nr := e.Wait(0) * 100 + e.Value() * 10\ne.Set()\nr += e.Value()", 1},
        ValueCase{"SetZeroResets", "e.Create()\ne.Set()\ne.Set(0)\nr := e.Wait(0) * 10 + e.Value()",
                  40},
        ValueCase{"CreateTwiceFails", "r := e.Create() * 10 + e.Create()", 1},
        ValueCase{"EventWithoutEventTimesOut", "r := e.Wait(0) * 10 + e.Value()", 39},
        ValueCase{"MissingMutex", "r := m.Value()", -1},
        ValueCase{"FreeMutex", "m.Create()\nr := m.Value()", 0},
        ValueCase{"HeldOnceAndTwice", "m.Create(1)\nr := m.Value() * 10\nm.Wait()\nr += m.Value()",
                  12},
        ValueCase{"SetOneDoesNothingSetZeroUnlocks",
                  "m.Create(1)\nm.Set(1)\nr := m.Value() * 10\nm.Set(0)\nr += m.Value()", 10},
        ValueCase{"DeleteFrees", "m.Create(1)\nm.Delete()\nr := m.Value()", -1}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

std::string DumpOf(ZvmObject& object) {
    EStreamBuffer stream;
    object.Dump(&stream, 0, nullptr);
    uint8_t* bytes = stream.GetBufferAt(0, stream.GetLength());
    return bytes ? std::string(reinterpret_cast<char*>(bytes), stream.GetLength()) : "";
}

struct SavedEventCase {
    bool mutex;
    int32_t value;  // -1 none, else the event's value or the lock count
    const char* dump;
};

class SavedEvents : public ::testing::TestWithParam<SavedEventCase> {
protected:
    void SetUp() override { zvmInitializeRuntime(0, nullptr); }
    void TearDown() override { zvmCloseRuntime(); }
};

// Saved and loaded back, events and mutexes keep their value (a saved -1
// stays an object without event); a mutex held by this thread stays held by
// the loading thread.
TEST_P(SavedEvents, KeepTheirValueAndDump) {
    const SavedEventCase& c = GetParam();
    ZvmThreadEvent event;
    ZvmThreadMutex mutex;
    ZvmThreadEvent& source = c.mutex ? mutex : event;
    if (c.value >= 0) ASSERT_EQ(source.CreateEvent(c.mutex ? c.value > 0 : false), kAxoSuccess);
    if (!c.mutex && c.value == 1) source.SetEvent();
    if (c.mutex && c.value == 2) {
        ZvmContext context;
        ASSERT_EQ(source.WaitEvent(0, &context), ZvmThreadEvent::kSignalled);
    }
    EXPECT_EQ(source.GetValue(), c.value);
    EXPECT_EQ(DumpOf(source), c.dump);

    EMemoryFile file;
    file.Create(64);
    ASSERT_EQ(source.Serialize(&file, nullptr), kAxoSuccess);
    file.Seek(0, 0);
    ZvmThreadEvent loadedEvent;
    ZvmThreadMutex loadedMutex;
    ZvmThreadEvent& loaded = c.mutex ? loadedMutex : loadedEvent;
    ASSERT_EQ(loaded.Deserialize(&file, nullptr), kAxoSuccess);
    EXPECT_EQ(loaded.GetValue(), c.value);
    EXPECT_EQ(loaded.GetEventHandle() != nullptr, c.value >= 0);
    if (c.mutex && c.value > 0) {
        EXPECT_TRUE(loadedMutex.IsOwnedByCaller());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SavedEvents,
                         ::testing::Values(SavedEventCase{false, -1, ""},
                                           SavedEventCase{false, 0, "false"},
                                           SavedEventCase{false, 1, "true"},
                                           SavedEventCase{true, -1, ""},
                                           SavedEventCase{true, 0, "0"},
                                           SavedEventCase{true, 1, "1"},
                                           SavedEventCase{true, 2, "2"}));

TEST(SavedEventRecord, AShortRecordFails) {
    EMemoryFile file;
    file.Create(8);
    file.Write("\x01\x00", 2);
    file.Seek(0, 0);
    ZvmThreadEvent event;
    EXPECT_NE(event.Deserialize(&file, nullptr), kAxoSuccess);
    EXPECT_EQ(event.GetValue(), -1);
}

}  // namespace
