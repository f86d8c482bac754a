// Script threads, events and mutexes driven by compiled scripts: the main
// script runs in the fixture's context on the test's thread, the functions
// it starts on threads of their own.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "platform/CodePage.h"
#include "platform/Time.h"
#include "platform/testing/TestSupport.h"
#include "script/bind/ZvmSprite.h"
#include "script/compiler/ZvmCompiler.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmStack.h"
#include "script/system/ZvmFile.h"
#include "script/system/ZvmThread.h"
#include "script/system/ZvmThreadEvent.h"

namespace {

// Turns the Shift JIS error text into UTF-8 so that it compares with the literals here. Without a
// text the result is empty, which is what the tests expect from a good run.
std::string Text(AxoError e) {
    return AxoErrorIsText(e) ? plat::SjisToUtf8(AxoErrorText(e)) : std::string();
}

class ThreadScript : public ::testing::Test {
protected:
    // The runtime has to be up before a script is compiled, and TearDown closes it last.
    void SetUp() override { zvmInitializeRuntime(0, nullptr); }
    void TearDown() override {
        // Threads still running are stopped before the globals they use go.
        for (ZvmAttachable* a = context.GetFirstAttached(); a; a = a->m_attachedNext) {
            // The list can hold other attachables, hence the cast. Many of these scripts loop for
            // ever, so Wait has to stop the thread and not just wait for it to end.
            if (auto* t = dynamic_cast<ZvmThread*>(a)) t->Wait(plat::kInfinite);
        }
        context.Terminate(true);
        zvmCloseRuntime();
    }

    // Compiles and runs the module; the compile error or the run's error.
    std::string Run(const std::string& body) {
        // The declared type names come first, so the test bodies can use Thread, ThreadEvent and
        // ThreadMutex straight away.
        std::string source = "DeclareType Thread, ThreadEvent, ThreadMutex\n" + body;
        compiler.Initialize(&target, "thread.scr");
        ZvmSourceStream stream;
        stream = source.c_str();
        AxoError c = compiler.CompileSource(&stream, "thread.scr");
        if (c) return "compile: " + Text(c);
        compiler.FinishSource();
        // With true the main script runs here, on the test's thread, and the call returns when it
        // has ended. Threads it started may still be running then.
        return Text(context.Initialize(&target, true));
    }

    // Gives the value with a type prefix, so that the integer 3 ("I:3") and the string "3" ("S:3")
    // differ. A reference that refers to nothing reads as "missing", just like a name that does
    // not exist.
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
        // The pointer belongs to the image. The tests check it for null before use and fetch it
        // again after a load.
        return CheckedCast<T>(ZvmObject::Dereference(target.FindGlobalVariable(name)));
    }

    // Members are destroyed in reverse order, so the context goes first and the image it runs goes
    // last.
    ZvmExecutionImage target;
    ZvmCompiler compiler;
    ZvmContext context;
};

// The thread gets x = 4, makes it 5 and returns 50, while v stays 4. The result can be read twice.
// An unknown function name gives 1 and a good start 0, so none is 1 * 10 + 0 = 10, which also
// shows that a finished Thread can be started again.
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

// The function waits on an event that the main script sets late, so the thread is certain to be
// running during the second start, the query and the early read. GetThreadResult(0) does not wait
// and gives nothing, whereas the later call without an argument waits for the 3.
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
    // The variable exists, but an empty Reference dereferences to null, which Global reports as
    // "missing".
    EXPECT_EQ(Global(u"early"), "missing");
    EXPECT_EQ(Global(u"result"), "I:3");
    EXPECT_EQ(Global(u"ended"), "I:0");
}

TEST_F(ThreadScript, AnErrorReachesTheHandlerAndTheDebugOutput) {
    // Starts capturing before the script runs, since the message is written while the thread
    // fails.
    plat::testing::DebugCapture debug;
    // The last script line waits for the thread to end, so the handler has stored its message in s
    // before the checks read it.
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
    // The debug output is in Shift JIS, so the text looked for is converted first.
    EXPECT_NE(debug.All().find(plat::testing::Sjis("スレッドで例外が発生しました；\n")),
              std::string::npos);
}

// Both functions loop without end, so nothing but a stop from outside can finish them. That makes
// the paused and running states below certain and not a matter of timing.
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
    // BeginThread in the script attached the Thread to the context that called it, which is also
    // how TearDown finds it.
    EXPECT_EQ(t->GetParentContext(), &context);
    EXPECT_EQ(context.GetFirstAttached(), t);
    EXPECT_EQ(t->Suspend(plat::kInfinite), 0);
    EXPECT_EQ(t->Suspend(plat::kInfinite), 0);
    EXPECT_EQ(t->Resume(), 0);
    // One of the two suspends is still open, so the context stays paused until the second Resume.
    EXPECT_EQ(t->GetOwnContext().GetState(), ZvmContext::kPaused);
    EXPECT_EQ(t->Resume(), 0);
    EXPECT_EQ(t->GetOwnContext().GetState(), ZvmContext::kRunning);
    EXPECT_TRUE(t->IsRunning());
    // Stack access by key.
    ZvmString key(u"stack");
    int32_t index = -1;
    // The key "stack" gives the index under which the thread's own object stack is reached. Index
    // 1 has no element and gives null.
    EXPECT_EQ(t->GetElementIndex(&index, &key), kAxoSuccess);
    EXPECT_EQ(t->GetElementAt(index), &t->GetOwnContext().GetObjectStack());
    EXPECT_EQ(t->GetElementAt(1), nullptr);

    // A second Thread, counting in its own variable, destroyed while it runs, stops
    // and is joined before it goes, and leaves the context's list.
    auto* other = new ZvmThread;
    // Attached by hand because this Thread was not started by a script. Attaching also enters it
    // in the context's list, which the last check looks at.
    other->AttachContext(&context);
    ASSERT_EQ(other->StartFunctionByName(u"own", nullptr), kAxoSuccess);
    EXPECT_TRUE(other->IsRunning());
    delete other;
    EXPECT_EQ(context.GetFirstAttached(), t);
}

// The event is not signalled and the main script holds the mutex, so neither wait can succeed.
// Both must end with 2 for the result 2 * 10 + 2 = 22, so one SetBreakEvent has to stay in force
// for the second wait as well.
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
    // The handle is signalled when the run has ended, and the result is read after that.
    ASSERT_EQ(plat::WaitForSingleObject(t->GetThreadHandle(), plat::kInfinite), plat::kWaitObject0);
    ZvmObject* result = t->GetOwnContext().GetResult();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->GetTypeCode(), kZvmTypeInteger);
    EXPECT_EQ(static_cast<ZvmInteger*>(result)->GetValue(), 22);
}

// Mutex ownership between the main script and a script thread.
TEST_F(ThreadScript, MutexesExcludeOtherThreadsUntilFullyUnlocked) {
    // Create(1) locks the mutex and Wait locks it again, so the count is 2. Each start of take
    // tries once without waiting, where 4 means timed out and 0 means locked. The first Reset
    // leaves a count of 1, the second frees the mutex. The third take then gets it and keeps it
    // after its function has returned, so the main script's own Wait(0) times out and its Reset
    // leaves the value at 1.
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
    // Switched on before the script starts, so that the thread's wait of 100 is measured on this
    // clock from the beginning.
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
        // Nothing else moves the clock. The thread may enter its wait after some of these steps,
        // so the loop goes on until it has ended and the check below asks for at least 100 elapsed
        // and not for exactly 100.
        plat::AdvanceVirtualClock(10);
        std::this_thread::yield();
    }
    ZvmObject* result = t->GetOwnContext().GetResult();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->GetTypeCode(), kZvmTypeInteger);
    // 4 is the result of a wait that timed out.
    EXPECT_EQ(static_cast<ZvmInteger*>(result)->GetValue(), 4);
    EXPECT_GE(plat::TickCount() - 1000, 100u);
    // The clock serves the whole process, so later tests need the real one back.
    plat::UseVirtualClock(false);
}

// Stops every script thread attached to the context.
void StopThreads(ZvmContext& context) {
    for (ZvmAttachable* a = context.GetFirstAttached(); a; a = a->m_attachedNext) {
        // Stops endless loops as well. A stopped Thread stays in the list, so the walk can go on
        // from it.
        if (auto* t = dynamic_cast<ZvmThread*>(a)) t->Wait(plat::kInfinite);
    }
}

int64_t IntegerOf(ZvmObject* object) {
    ZvmObject* v = ZvmObject::Dereference(object);
    // No counter in these tests reaches -999, so a missing or wrongly typed global stands out in a
    // comparison.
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
    // Read while the thread is paused, which gives the exact count that the save has to contain.
    int64_t counted = IntegerOf(target.FindGlobalVariable(u"n"));
    EMemoryFile saved;
    saved.Create(1024);
    ASSERT_EQ(Text(context.SaveContext(&saved)), "");
    // The save's own pause ended with it.
    EXPECT_TRUE(t->IsRunning());
    // The save's own suspend is gone again and the test's one is left. IsRunning stays true for a
    // paused thread.
    EXPECT_EQ(t->GetSuspendCount(), 1u);

    // The new context works on the same image, so the old thread must have stopped before the load
    // writes the globals it counts in.
    StopThreads(context);
    context.Terminate(true);

    ZvmContext loaded;
    // With false the main script is not run; the state comes from LoadContext instead.
    loaded.Initialize(&target, false);
    saved.Seek(0, 0);
    ASSERT_EQ(Text(loaded.LoadContext(&saved)), "");
    // Looked up again, since t points to the object from before the load.
    ZvmThread* restored = Object<ZvmThread>(u"t");
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetParentContext(), &loaded);
    EXPECT_TRUE(restored->IsRunning());
    // Restarted, still held by the test's pause, with the global loaded once.
    EXPECT_EQ(restored->GetSuspendCount(), 1u);
    EXPECT_EQ(IntegerOf(target.FindGlobalVariable(u"n")), counted);
    EXPECT_EQ(restored->Resume(), 0);
    ASSERT_EQ(restored->Suspend(plat::kInfinite), 0);
    // Not a strict comparison: the thread may not have had its turn between the Resume and the
    // Suspend.
    EXPECT_GE(IntegerOf(target.FindGlobalVariable(u"n")), counted);
    EXPECT_EQ(restored->Resume(), 0);
    // TearDown looks after the fixture's context alone, so the threads of this one are stopped
    // here, before it is terminated.
    StopThreads(loaded);
    loaded.Terminate(true);
}

// One short script and the number it must leave in r. The name becomes part of the test's name, so
// it is limited to letters, digits and underscores.
struct ValueCase {
    const char* name;
    const char* body;  // sets the global r
    int64_t r;
};

class EventValues : public ThreadScript, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(EventValues, GiveTheExpectedValue) {
    const ValueCase& c = GetParam();
    // Declares e, m and r ahead of the body, so a row holds nothing but the calls under test.
    ASSERT_EQ(Run(std::string("ThreadEvent e\nThreadMutex m\nInteger r\n") + c.body), "")
        << c.body;
    EXPECT_EQ(Global(u"r"), "I:" + std::to_string(c.r)) << c.body;
}

// Most rows pack two results into one number, the first times ten. Without an event Wait(0) gives
// 4 and Value gives -1, so r is 4 * 10 - 1 = 39. A second Create fails with 1 after the first gave
// 0, so r is 1. A mutex held once and then twice gives 1 * 10 + 2 = 12. Set(1) leaves a mutex
// locked and Set(0) unlocks it, which gives 1 * 10 + 0 = 10. In the first row the wait succeeds
// although Value is still 0; after Set it is 1.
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
        ValueCase{"FreeMutexLocksAtOnce", "m.Create()\nr := m.Wait(0) * 10 + m.Value()", 1},
        ValueCase{"HeldOnceAndTwice", "m.Create(1)\nr := m.Value() * 10\nm.Wait()\nr += m.Value()",
                  12},
        ValueCase{"SetOneDoesNothingSetZeroUnlocks",
                  "m.Create(1)\nm.Set(1)\nr := m.Value() * 10\nm.Set(0)\nr += m.Value()", 10},
        ValueCase{"DeleteFrees", "m.Create(1)\nm.Delete()\nr := m.Value()", -1}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Collects the dump in memory. When the stream hands out no buffer the result is empty, which fits
// an object that dumps nothing.
std::string DumpOf(ZvmObject& object) {
    EStreamBuffer stream;
    object.Dump(&stream, 0, nullptr);
    uint8_t* bytes = stream.GetBufferAt(0, stream.GetLength());
    return bytes ? std::string(reinterpret_cast<char*>(bytes), stream.GetLength()) : "";
}

// One state to build, save and load. For an event 0 and 1 mean reset and set; for a mutex the
// number is how often it is locked.
struct SavedEventCase {
    bool mutex;
    int32_t value;  // -1 none, else the event's value or the lock count
    const char* dump;
};

// These tests use the objects directly, so they need the runtime but no compiled script.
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
    // A mutex is also a ZvmThreadEvent, so one reference takes both kinds through the same calls.
    ZvmThreadEvent& source = c.mutex ? mutex : event;
    // For -1 nothing is created, and the object is saved without an event.
    if (c.value >= 0) {
        // A mutex for the values 1 and 2 is created locked, which gives the first lock. An event
        // is created reset and, for the value 1, set in the next step.
        ASSERT_EQ(source.CreateEvent(c.mutex ? c.value > 0 : false), kAxoSuccess);
    }
    if (!c.mutex && c.value == 1) source.SetEvent();
    if (c.mutex && c.value == 2) {
        ZvmContext context;
        // This thread already holds the mutex, so a wait of 0 succeeds at once and raises the
        // count from 1 to 2.
        ASSERT_EQ(source.WaitEvent(0, &context), ZvmThreadEvent::kSignalled);
    }
    EXPECT_EQ(source.GetValue(), c.value);
    EXPECT_EQ(DumpOf(source), c.dump);

    EMemoryFile file;
    file.Create(64);
    ASSERT_EQ(source.Serialize(&file, nullptr), kAxoSuccess);
    // Back to the start, so that the load reads the record just written.
    file.Seek(0, 0);
    ZvmThreadEvent loadedEvent;
    ZvmThreadMutex loadedMutex;
    ZvmThreadEvent& loaded = c.mutex ? loadedMutex : loadedEvent;
    ASSERT_EQ(loaded.Deserialize(&file, nullptr), kAxoSuccess);
    EXPECT_EQ(loaded.GetValue(), c.value);
    // There is a handle exactly when the value is not -1.
    EXPECT_EQ(loaded.GetEventHandle() != nullptr, c.value >= 0);
    if (c.mutex && c.value > 0) {
        EXPECT_TRUE(loadedMutex.IsOwnedByCaller());
    }
    if (c.mutex && c.value == 0) {
        ZvmContext context;
        // A mutex saved free must come back as one that can be locked without waiting.
        EXPECT_EQ(loadedMutex.WaitEvent(0, &context), ZvmThreadEvent::kSignalled);
    }
}

// An event dumps as a word, a mutex as its lock count, and an object without event dumps nothing
// in both kinds.
INSTANTIATE_TEST_SUITE_P(Table, SavedEvents,
                         ::testing::Values(SavedEventCase{false, -1, ""},
                                           SavedEventCase{false, 0, "false"},
                                           SavedEventCase{false, 1, "true"},
                                           SavedEventCase{true, -1, ""},
                                           SavedEventCase{true, 0, "0"},
                                           SavedEventCase{true, 1, "1"},
                                           SavedEventCase{true, 2, "2"}));

// The record breaks off after two bytes. The load must report an error and leave the object
// without an event, not half filled.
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

namespace {

// A memory file that asks `accept` before every write: a write it refuses
// fails, which fails the save that makes it.
class ProbeFile : public EMemoryFile {
public:
    std::function<bool()> accept = [] { return true; };
    uint32_t Write(const void* buffer, uint32_t bytes) override {
        // A refused write reports 0 bytes, which the saving code sees as a failed write.
        return accept() ? EMemoryFile::Write(buffer, bytes) : 0;
    }
};

// The value of an Integer global, read while the thread that changes it is
// paused.
int64_t CountOf(ZvmExecutionImage& image, ZvmThread* thread, const char16_t* name) {
    // EXPECT is used because ASSERT needs a function that returns void. The Resume undoes this
    // function's own Suspend and no other, so the suspend count is the same before and after.
    EXPECT_EQ(thread->Suspend(plat::kInfinite), 0);
    int64_t value = IntegerOf(image.FindGlobalVariable(name));
    EXPECT_EQ(thread->Resume(), 0);
    return value;
}

// Waits (without a clock) until the thread has counted past `floor`.
void WaitForCount(ZvmExecutionImage& image, ZvmThread* thread, const char16_t* name,
                  int64_t floor) {
    while (CountOf(image, thread, name) <= floor) std::this_thread::yield();
}

bool Paused(ZvmThread* thread) {
    // Asks for the count and the state together, so a thread whose context has not reached the
    // paused state does not pass.
    return thread->GetSuspendCount() != 0 &&
           thread->GetOwnContext().GetState() == ZvmContext::kPaused;
}

// An Integer parameter gets a copy, but a Reference parameter leads to the caller's object: the
// function sets x to 7 and the global v changes from 4 to 7.
TEST_F(ThreadScript, AReferenceArgumentSharesItsTarget) {
    ASSERT_EQ(Run("Integer v := 4\n"
                  "Function f(Reference x)\n"
                  "x := 7\n"
                  "Return 1\n"
                  "EndFunc\n"),
              "");
    ZvmThread thread;
    thread.AttachContext(&context);
    ZvmReference argument(target.FindGlobalVariable(u"v"));
    EPtrArray arguments;
    // The array holds a pointer to the reference on this stack, so argument has to stay alive
    // around the start.
    arguments.SetAt(0, &argument);
    ASSERT_EQ(thread.StartFunctionByName(u"f", &arguments), kAxoSuccess);
    // Emptied as soon as the start has returned. The run goes on without the array.
    arguments.SetSize(0);
    ASSERT_EQ(plat::WaitForSingleObject(thread.GetThreadHandle(), plat::kInfinite),
              plat::kWaitObject0);
    EXPECT_EQ(Global(u"v"), "I:7");
}

// Script that a thread runs while the main thread takes the same mutex: the
// thread counts only while it holds it.
constexpr const char* kContending =
    "Thread t\n"
    "ThreadMutex m\n"
    "Integer n\n"
    "Function count()\n"
    "While 1\n"
    "If m.Wait() == 0\n"
    "n += 1\n"
    "m.Reset()\n"
    "EndIf\n"
    "EndWhile\n"
    "EndFunc\n"
    "m.Create()\n"
    "t.BeginThread(\"count\")\n";

// Saves while the thread locks and unlocks a mutex (which takes the object
// lock), then with the mutex held by the main thread; loaded into a fresh
// context the thread restarts waiting for the mutex, which the loading
// thread holds, and counts once it is given up.
TEST_F(ThreadScript, AThreadContendingForAMutexIsSavedAndRestarted) {
    ASSERT_EQ(Run(kContending), "");
    ZvmThread* t = Object<ZvmThread>(u"t");
    ZvmThreadMutex* m = Object<ZvmThreadMutex>(u"m");
    ASSERT_NE(t, nullptr);
    ASSERT_NE(m, nullptr);
    // Makes sure that the thread is already going through its lock, count and unlock rounds before
    // the first save.
    WaitForCount(target, t, u"n", 0);
    // Repeated so that the pause can fall at different points of a round. Each save must succeed
    // and leave the thread running with no suspend left over.
    for (int k = 0; k < 20; k++) {
        EMemoryFile scratch;
        scratch.Create(1024);
        ASSERT_EQ(Text(context.SaveContext(&scratch)), "");
        ASSERT_TRUE(t->IsRunning());
        ASSERT_EQ(t->GetSuspendCount(), 0u);
    }

    // The thread frees the mutex in every round, so this wait gets its turn. Once the mutex is
    // held here, n cannot change, because the script counts between Wait and Reset.
    ASSERT_EQ(m->WaitEvent(plat::kInfinite, &context), ZvmThreadEvent::kSignalled);
    EXPECT_TRUE(m->IsOwnedByCaller());
    // Exact from here on, so it can be compared before and after the load.
    const int64_t counted = CountOf(target, t, u"n");
    EMemoryFile saved;
    saved.Create(1024);
    ASSERT_EQ(Text(context.SaveContext(&saved)), "");
    EXPECT_EQ(CountOf(target, t, u"n"), counted);  // it cannot count: the mutex is ours
    // Stopped while it still waits for the mutex, so the stop also has to end that wait.
    StopThreads(context);
    context.Terminate(true);

    ZvmContext loaded;
    loaded.Initialize(&target, false);
    saved.Seek(0, 0);
    ASSERT_EQ(Text(loaded.LoadContext(&saved)), "");
    ZvmThread* restored = Object<ZvmThread>(u"t");
    ZvmThreadMutex* held = Object<ZvmThreadMutex>(u"m");
    ASSERT_NE(restored, nullptr);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(loaded.GetFirstAttached(), restored);
    // With the check above, this shows that the list holds the restored thread once and nothing
    // else.
    EXPECT_EQ(restored->m_attachedNext, nullptr);
    EXPECT_TRUE(restored->IsRunning());
    EXPECT_EQ(held->GetValue(), 1);
    // The lock belongs to the thread that called LoadContext, which is why the restarted script
    // thread has to wait.
    EXPECT_TRUE(held->IsOwnedByCaller());
    EXPECT_EQ(CountOf(target, restored, u"n"), counted);
    // Frees the mutex. WaitForCount returns only when the thread has really passed its wait and
    // counted on.
    held->ResetEvent();
    WaitForCount(target, restored, u"n", counted);
    StopThreads(loaded);
    loaded.Terminate(true);
}

TEST_F(ThreadScript, ADumpPausesRunningThreads) {
    ASSERT_EQ(Run(kContending), "");
    ZvmThread* t = Object<ZvmThread>(u"t");
    ASSERT_NE(t, nullptr);
    WaitForCount(target, t, u"n", 0);
    ZvmFile dump;
    // The dump goes to memory, so its text can be read back below.
    ASSERT_EQ(dump.CreateMemoryFile(0), kAxoSuccess);
    // Repeated for the same reason as the saves above: the thread may be anywhere in its round
    // when it is paused.
    for (int k = 0; k < 20; k++) ASSERT_EQ(dump.DumpContext(&context), kAxoSuccess);
    EXPECT_TRUE(t->IsRunning());
    // No dump left a suspend behind.
    EXPECT_EQ(t->GetSuspendCount(), 0u);
    AxoFileObject* file = dump.GetCurrentFile();
    ASSERT_NE(file, nullptr);
    std::string text(file->GetLength(), '\0');
    // The dumps left the position at the end, and the text is read from the start.
    file->Seek(0, 0);
    ASSERT_EQ(file->Read(text.data(), text.size()), text.size());
    EXPECT_NE(text.find(plat::testing::Sjis("実行中")), std::string::npos);
    // It still counts.
    WaitForCount(target, t, u"n", CountOf(target, t, u"n"));
}

// A thread started by a script thread is paused by the save too; a save
// that fails resumes both.
TEST_F(ThreadScript, ASavePausesThreadsStartedByThreadsAndAFailedOneResumesThem) {
    // The main script starts outer on t, and outer starts inner on u. The event is set after that
    // second start, so once it is signalled both threads exist and u is attached.
    ASSERT_EQ(Run("Thread t, u\n"
                  "ThreadEvent started\n"
                  "Integer a, b\n"
                  "Function inner()\n"
                  "While 1\n"
                  "b += 1\n"
                  "EndWhile\n"
                  "EndFunc\n"
                  "Function outer()\n"
                  "u.BeginThread(\"inner\")\n"
                  "started.Set()\n"
                  "While 1\n"
                  "a += 1\n"
                  "EndWhile\n"
                  "EndFunc\n"
                  "started.Create()\n"
                  "t.BeginThread(\"outer\")\n"),
              "");
    ZvmThread* t = Object<ZvmThread>(u"t");
    ZvmThread* u = Object<ZvmThread>(u"u");
    ZvmThreadEvent* started = Object<ZvmThreadEvent>(u"started");
    ASSERT_NE(t, nullptr);
    ASSERT_NE(u, nullptr);
    ASSERT_NE(started, nullptr);
    ASSERT_EQ(started->WaitEvent(plat::kInfinite, &context), ZvmThreadEvent::kSignalled);
    // u hangs on t's own context and not on the main one, so a save has to go from thread to
    // thread to reach it.
    ASSERT_EQ(u->GetParentContext(), &t->GetOwnContext());

    struct Case {
        const char* name;
        bool fail;
    };
    for (const Case& c : {Case{"saved", false}, Case{"failed", true}}) {
        SCOPED_TRACE(c.name);
        // bothPaused starts true and one bad write makes it false. sawPause proves that there was
        // a write during the pause, without which bothPaused would say nothing.
        bool sawPause = false, bothPaused = true;
        ProbeFile file;
        file.Create(1024);
        // Called before each write of the save. In the failing case the first write made with t
        // paused is refused, so the save breaks off in the middle of the pause.
        file.accept = [&] {
            if (!Paused(t)) return true;  // the header, before the pause
            sawPause = true;
            bothPaused = bothPaused && Paused(u);
            return !c.fail;
        };
        std::string error = Text(context.SaveContext(&file));
        // The save that was refused a write must return an error text, the other one none.
        EXPECT_EQ(error.empty(), !c.fail) << error;
        EXPECT_TRUE(sawPause);
        EXPECT_TRUE(bothPaused);
        // Whether the save succeeded or not, neither thread may keep a suspend.
        for (ZvmThread* thread : {t, u}) {
            EXPECT_TRUE(thread->IsRunning());
            EXPECT_EQ(thread->GetSuspendCount(), 0u);
            EXPECT_EQ(thread->GetOwnContext().GetState(), ZvmContext::kRunning);
        }
    }
    WaitForCount(target, u, u"b", CountOf(target, u, u"b"));
    // TearDown walks the main context's list, which has t but not u, so u is stopped through its
    // parent here.
    StopThreads(t->GetOwnContext());
}

// The loop has no end, so the thread can be over after Terminate only if Terminate stopped it. The
// Thread itself stays in the list until it is destroyed.
TEST_F(ThreadScript, TerminatingTheContextStopsItsThreads) {
    ASSERT_EQ(Run("Integer n\n"
                  "Function spin()\n"
                  "While 1\n"
                  "n += 1\n"
                  "EndWhile\n"
                  "EndFunc\n"),
              "");
    ZvmThread thread;
    // A local Thread, so it is destroyed at the end of the test, before TearDown walks the list.
    thread.AttachContext(&context);
    ASSERT_EQ(thread.StartFunctionByName(u"spin", nullptr), kAxoSuccess);
    context.Terminate(true);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(context.GetFirstAttached(), &thread);
}

// The function drops the only reference to its own Thread and goes on; the
// Thread goes when the run has ended, and leaves the context's list.
TEST_F(ThreadScript, AThreadDroppedByItsOwnFunctionGoesAfterTheRun) {
    // The function first waits on go, so it cannot drop its Thread before the test has finished
    // its preparations.
    ASSERT_EQ(Run("Reference holder\n"
                  "ThreadEvent go\n"
                  "Integer after\n"
                  "Function drop()\n"
                  "go.Wait()\n"
                  "holder.SetReference()\n"
                  "after := 1\n"
                  "Return after\n"
                  "EndFunc\n"
                  "go.Create()\n"),
              "");
    ZvmThreadEvent* go = Object<ZvmThreadEvent>(u"go");
    ASSERT_NE(go, nullptr);
    auto* thread = new ZvmThread;
    auto* holder = static_cast<ZvmReference*>(target.FindGlobalVariable(u"holder"));
    ASSERT_NE(holder, nullptr);
    // Move hands the new Thread over to the global reference, which is then its one owner. The
    // test keeps a bare pointer and must not use it after the event is set.
    ASSERT_EQ(holder->Move(&context, thread), kAxoSuccess);
    ASSERT_EQ(holder->GetOwnedObject(), thread);
    thread->AttachContext(&context);
    ASSERT_EQ(thread->StartFunctionByName(u"drop", nullptr), kAxoSuccess);
    // The Thread is destroyed along with its run, so the test waits on a handle of its own. It has
    // to be made before SetEvent, while the Thread is sure to exist.
    plat::Handle running = plat::DuplicateHandle(thread->GetThreadHandle());
    go->SetEvent();
    ASSERT_EQ(plat::WaitForSingleObject(running, plat::kInfinite), plat::kWaitObject0);
    plat::CloseHandle(running);
    // The assignment comes after the reference was dropped, so a 1 shows that the function ran on
    // to its end.
    EXPECT_EQ(Global(u"after"), "I:1");
    // The Thread has left the list by the time its handle is signalled.
    EXPECT_EQ(context.GetFirstAttached(), nullptr);
    EXPECT_EQ(ZvmObject::Dereference(holder), nullptr);
}

// Records the script threads that left their lock records.
class RecordingWindow : public ZvmWindowLock {
public:
    // The locking members do nothing, since the test looks only at RemoveThreadRecord.
    int32_t LockSpriteTree(uint32_t) override { return 0; }
    void UnlockSpriteTree() override {}
    void Lock() override {}
    void Unlock() override {}
    void RemoveThreadRecord() override {
        // Called on the ending script thread while the vector is later read by the test's thread,
        // so both sides take this mutex.
        std::lock_guard<std::mutex> lock(mutex);
        // Current must still name the script thread at this late point of its run.
        removed.push_back(ZvmThread::Current());
    }
    std::mutex mutex;
    std::vector<ZvmThread*> removed;
};

TEST_F(ThreadScript, AnEndingThreadLeavesItsWindowLockRecords) {
    ASSERT_EQ(Run("Thread t\n"
                  "Integer r\n"
                  "Function f()\n"
                  "Return 2\n"
                  "EndFunc\n"),
              "");
    // Two windows, so that a cleanup which stops after the first one is noticed.
    RecordingWindow first, second;
    zvmAddScriptWindow(&first);
    zvmAddScriptWindow(&second);
    ZvmThread* t = Object<ZvmThread>(u"t");
    ASSERT_NE(t, nullptr);
    t->AttachContext(&context);
    ASSERT_EQ(t->StartFunctionByName(u"f", nullptr), kAxoSuccess);
    ASSERT_EQ(plat::WaitForSingleObject(t->GetThreadHandle(), plat::kInfinite), plat::kWaitObject0);
    // The windows are locals and must be off the runtime's list before they go out of scope. The
    // thread has ended by now, so its cleanup has already reached them.
    zvmRemoveScriptWindow(&first);
    zvmRemoveScriptWindow(&second);
    for (RecordingWindow* w : {&first, &second}) {
        std::lock_guard<std::mutex> lock(w->mutex);
        // Exactly one call for each window, made by this thread.
        EXPECT_EQ(w->removed, std::vector<ZvmThread*>{t});
    }
}

}  // namespace
