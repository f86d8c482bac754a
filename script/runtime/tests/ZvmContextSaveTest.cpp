// Saving and restoring contexts, and the saved form of References.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "RuntimeTestSupport.h"
#include "ZvmAssembler.h"
#include "base/file/EMemoryFile.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmObjectFile.h"
#include "script/runtime/ZvmReference.h"

namespace {

using zvm_test::Assembler;
using zvm_test::IsMessage;
using Bytes = std::vector<uint8_t>;

// Storage classes as the assembler's operands carry them. The class 3 of a global is also what a
// saved Reference records.
enum : uint8_t { kLocal = 1, kGlobal = 3 };

// Save and Load pass a context through a memory file, so a test can hold the saved bytes, alter
// them or load them into another context. The image belongs to the fixture and is shared by the
// contexts of a test, together with its globals.
class ZvmContextSaveTest : public zvm_test::RuntimeTest {
protected:
    Bytes Save(ZvmContext& c, AxoError* error = nullptr) {
        EMemoryFile file;
        EXPECT_EQ(file.Create(256), kAxoSuccess);
        AxoError e = c.SaveContext(&file);
        // Without an error pointer a failed save fails the test. With one the caller judges the
        // error, and the bytes written so far are still returned.
        if (error) {
            *error = e;
        } else {
            EXPECT_EQ(e, kAxoSuccess) << AxoErrorText(e);
        }
        Bytes out(file.GetLength());
        // Writing left the position at the end, so the file is rewound before it is read back.
        file.Seek(0, kAxoSeekBegin);
        if (!out.empty()) file.Read(out.data(), static_cast<uint32_t>(out.size()));
        return out;
    }
    AxoError Load(ZvmContext& c, const Bytes& bytes) {
        EMemoryFile file;
        EXPECT_EQ(file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size())), kAxoSuccess);
        return c.LoadContext(&file);
    }
    // Follows a Reference to its target first. A null or an object of another type fails the test
    // and gives -999 rather than a bad cast.
    static int64_t IntegerOf(ZvmObject* o) {
        o = ZvmObject::Dereference(o);
        EXPECT_TRUE(o && o->GetTypeCode() == kZvmTypeInteger);
        return o && o->GetTypeCode() == kZvmTypeInteger ? static_cast<ZvmInteger*>(o)->GetValue()
                                                        : -999;
    }

    ZvmExecutionImage image;
};

// for (i = 0; i < 6; i++) g += i * 10 + j, with a local j = 3: stack
// References to locals and to the global come and go throughout.
void SumLoop(Assembler& code) {
    Assembler::Label loop, done;
    code.Enter(u"main");
    code.CreateVariable(kLocal, 4, u"i");
    code.CreateVariable(kLocal, 4, u"j");
    // An assignment pushes the target, then the value. Store leaves its result on the stack and
    // Free drops it, so the stack is level again at the top of the loop.
    code.LoadVar(kLocal, u"j");
    code.LoadInt(3);
    code.Store();
    code.Free();
    code.Bind(loop);
    code.LoadVar(kLocal, u"i");
    code.LoadInt(6);
    code.Compare(kZvmCompareLess);
    // Sense 0 jumps when the comparison was false, that is once i reaches 6. The label is still
    // unbound here and is patched by Bind(done).
    code.CondJump(0, done);
    // The global is pushed before the expression is worked out, so a Reference to it lies on the
    // stack during the arithmetic. For i = 2 the round adds 2 * 10 + 3 = 23.
    code.LoadVar(kGlobal, u"g");
    code.LoadVar(kLocal, u"i");
    code.LoadInt(10);
    code.Operate(kZvmOpMultiply);
    code.LoadVar(kLocal, u"j");
    code.Operate(kZvmOpAdd);
    code.Store(kZvmOpAdd);
    code.Free();
    code.LoadVar(kLocal, u"i");
    code.LoadInt(1);
    code.Store(kZvmOpAdd);
    code.Free();
    code.Jump(loop);
    code.Bind(done);
    // Adding 0 returns a computed Integer instead of the Reference to g that the load pushed.
    code.LoadVar(kGlobal, u"g");
    code.LoadInt(0);
    code.Operate(kZvmOpAdd);
    code.Return(2);
}

TEST_F(ZvmContextSaveTest, AContextSavedAfterAnyInstructionFinishesAliveInAFreshOne) {
    Assembler code;
    SumLoop(code);
    code.EmitInto(image);
    image.GetGlobalDefinitions().AddNamedGlobal(u"g", new ZvmInteger(100));
    // The starting 100, ten times 0 + 1 + 2 + 3 + 4 + 5, and six times j = 3, which makes 268.
    constexpr int64_t kExpected = 100 + 150 + 18;
    // Each pass stops one instruction later than the one before. The loop has no limit of its own
    // and ends in the pass where the program finishes within its steps.
    for (int steps = 1;; steps++) {
        SCOPED_TRACE(steps);
        ZvmContext first;
        ASSERT_EQ(first.Initialize(&image, true), kAxoSuccess);
        first.SetInstructionPointer(0);
        // Stepping by hand needs the start address and the running state set here, since Run is
        // not used until after the save.
        first.SetState(ZvmContext::kRunning);
        for (int k = 0; k < steps && first.GetState() == ZvmContext::kRunning; k++) {
            ASSERT_EQ(first.ExecuteInstruction(), kAxoSuccess);
        }
        if (first.GetState() != ZvmContext::kRunning) {
            // Guards against a program that stops early and would leave few states tested. The
            // full run is 117 instructions: 7 before the loop, 17 in each of six rounds, 4 for the
            // last test and 4 after it.
            EXPECT_GT(steps, 40) << "the loop ran to its end";
            break;
        }
        Bytes saved = Save(first);
        // Running on after the save shows that saving left the context intact. It also leaves g at
        // 268 in the shared image, so the second context reaches 268 again just if loading puts
        // back the saved g.
        ASSERT_EQ(first.Run(ZvmContext::kRunning), kAxoSuccess);
        EXPECT_EQ(IntegerOf(first.GetResult()), kExpected);

        ZvmContext second;
        ASSERT_EQ(second.Initialize(&image, false), kAxoSuccess);
        AxoError e = Load(second, saved);
        ASSERT_EQ(e, kAxoSuccess) << AxoErrorText(e);
        EXPECT_EQ(second.GetState(), ZvmContext::kRunning);
        ASSERT_EQ(second.Run(ZvmContext::kRunning), kAxoSuccess);
        EXPECT_EQ(IntegerOf(second.GetResult()), kExpected);
        second.Terminate(true);
        first.Terminate(false);
    }
}

// A global "a" of three Arrays of six Integers k * 10 + m.
class ZvmReferenceSaveTest : public ZvmContextSaveTest {
protected:
    void SetUp() override {
        ZvmContextSaveTest::SetUp();
        auto* a = new ZvmArray;
        // The element at [k][m] holds k * 10 + m, so a value tells its own place: 25 can come from
        // row 2, slot 5 alone.
        for (int k = 0; k < 3; k++) {
            auto* row = new ZvmArray;
            for (int m = 0; m < 6; m++) row->Append(new ZvmInteger(k * 10 + m));
            a->Append(row);
        }
        image.GetGlobalDefinitions().AddNamedGlobal(u"a", a);
        ASSERT_EQ(context.Initialize(&image, true), kAxoSuccess);
    }
    // Looks the global up anew on each call instead of keeping a pointer, since a load may replace
    // it. The casts are unchecked, so k must name a row that is still there.
    ZvmArray& Row(int k) {
        auto* a = static_cast<ZvmArray*>(image.FindGlobalVariable(u"a"));
        return *static_cast<ZvmArray*>(a->GetElementAt(k));
    }
    // The Reference's payload, saved.
    Bytes SaveReference(ZvmReference& r) {
        // Linking comes before the save, which has to turn a bare pointer to an element into the
        // indices that lead to it from the global.
        image.GetGlobals().LinkElements();
        EMemoryFile file;
        EXPECT_EQ(file.Create(64), kAxoSuccess);
        AxoError e = zvmSaveObject(&file, &r, &context);
        EXPECT_EQ(e, kAxoSuccess) << AxoErrorText(e);
        Bytes out(file.GetLength());
        file.Seek(0, kAxoSeekBegin);
        file.Read(out.data(), static_cast<uint32_t>(out.size()));
        return out;
    }
    // Loads and restores a Reference from the bytes.
    AxoError Restore(const Bytes& bytes, std::unique_ptr<ZvmObject>* out) {
        EMemoryFile file;
        file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
        ZvmObject* o = nullptr;
        AxoError e = zvmLoadObject(&file, &o, &context);
        // Takes ownership before the error is looked at, so an object left by a failed load is
        // freed too.
        out->reset(o);
        if (e) return e;
        // Loading reads the storage class and path; this second step follows the path to the
        // object. Either one can fail, and callers see both errors the same way.
        return o->RestoreReferences(&context);
    }

    // Deletes the object and then removes its slot, so the array gets shorter instead of keeping
    // an empty place. The index must be in range.
    static void DeleteElement(ZvmArray& array, uint32_t index) {
        delete static_cast<ZvmObject*>(array.GetElements().GetAt(index));
        array.GetElements().RemoveAt(index);
    }

    ZvmContext context;
};

TEST_F(ZvmReferenceSaveTest, AReferenceIntoAGlobalArrayIsSavedAsAPathAndFoundAgain) {
    ZvmReference r(Row(2).GetElementAt(5));
    Bytes saved = SaveReference(r);
    // type 1, storage class 3, path length 3: "a" is global 0.
    ASSERT_GE(saved.size(), 21u);
    // After the type byte come four-byte numbers, low byte first: class at 1, path length at 5,
    // then the indices at 9, 13 and 17. That makes 1 + 4 + 4 + 3 * 4 = 21 bytes, and the checks
    // read the low byte of each number.
    EXPECT_EQ(saved[0], kZvmTypeReference);
    EXPECT_EQ(saved[1], 3);
    EXPECT_EQ(saved[5], 3);
    EXPECT_EQ(saved[9], 0);
    EXPECT_EQ(saved[13], 2);
    EXPECT_EQ(saved[17], 5);

    std::unique_ptr<ZvmObject> restored;
    ASSERT_EQ(Restore(saved, &restored), kAxoSuccess);
    // The same object is found, not an equal copy, because the global array was not touched in
    // between.
    EXPECT_EQ(static_cast<ZvmReference*>(restored.get())->GetTarget(), Row(2).GetElementAt(5));
    EXPECT_EQ(IntegerOf(restored.get()), 25);
}

TEST_F(ZvmReferenceSaveTest, AMissingLastElementLeavesASlotAMissingInnerOneFails) {
    ZvmReference r(Row(2).GetElementAt(5));
    Bytes saved = SaveReference(r);
    // Unbinds r before its target is deleted, so what follows depends on the saved bytes alone.
    r.SetReference(nullptr, &context);

    // Row 2 shrinks to five elements: the Reference denotes slot 5 of it.
    DeleteElement(Row(2), 5);
    std::unique_ptr<ZvmObject> restored;
    ASSERT_EQ(Restore(saved, &restored), kAxoSuccess);
    auto* slot = static_cast<ZvmReference*>(restored.get());
    // The path 0, 2, 5 now fails at its last step. The Reference then has no target but remembers
    // the array and the index.
    EXPECT_EQ(slot->GetTarget(), nullptr);
    EXPECT_EQ(slot->GetHolder(), &Row(2));
    EXPECT_EQ(slot->GetSlotIndex(), 5);

    // Row 2 itself gone.
    auto* a = static_cast<ZvmArray*>(image.FindGlobalVariable(u"a"));
    DeleteElement(*a, 2);
    // With two rows left, index 2 fails in the middle of the path. There is no array that could
    // hold the slot, so the restore is an error.
    EXPECT_TRUE(IsMessage(Restore(saved, &restored), u8"参照先オブジェクトが見つかりません。"));
}

TEST_F(ZvmReferenceSaveTest, BadStorageClassesAndPathsAreRefused) {
    // The bytes follow the layout checked above: type, class, count, indices. "short path"
    // announces two indices and holds one, "huge count" announces 0x7FFFFFFF with a single byte
    // left, and "path past the end" asks for global 9 where the image has one global.
    struct Case {
        const char* what;
        Bytes bytes;
        const char8_t* message;
    } cases[] = {
        {"class 2", {1, 2, 0, 0, 0, 0, 0, 0, 0, 0xFF}, u8"不正な記憶クラスです。"},
        {"class 7", {1, 7, 0, 0, 0, 0, 0, 0, 0, 0xFF}, u8"不正な記憶クラスです。"},
        {"short path", {1, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, u8"データの読み込みに失敗しました。"},
        {"huge count", {1, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0}, u8"データの読み込みに失敗しました。"},
        {"no count", {1, 3, 0}, u8"データの読み込みに失敗しました。"},
        {"path past the end", {1, 3, 0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0xFF},
         u8"参照先オブジェクトが見つかりません。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<ZvmObject> restored;
        AxoError e = Restore(c.bytes, &restored);
        EXPECT_TRUE(IsMessage(e, c.message)) << AxoErrorText(e);
    }
}

// Counts the notifications, so a test can see that each beginning is matched by an end. It reports
// itself as not running and has nothing to suspend.
class Watcher : public ZvmAttachable {
public:
    int saves = 0, saveEnds = 0, loads = 0, loadEnds = 0;
    bool IsAttachedRunning() override { return false; }
    void SuspendAttached() override {}
    void ResumeAttached() override {}
    void OnContextSave(ZvmContext*) override { saves++; }
    void OnContextSaveEnd(ZvmContext*) override { saveEnds++; }
    void OnContextLoad(ZvmContext*) override { loads++; }
    void OnContextLoadEnd(ZvmContext*) override { loadEnds++; }
};

TEST_F(ZvmReferenceSaveTest, AttachedThreadsHearTheEndAlsoOfAFailedSaveOrLoad) {
    Watcher w;
    context.AttachObject(&w);
    Bytes good = Save(context);
    EXPECT_EQ(w.saves, 1);
    EXPECT_EQ(w.saveEnds, 1);

    // A Reference to an object in no space cannot be saved.
    ZvmInteger loose(4);
    // loose is a local Integer outside the globals and locals, so no path leads to it and the save
    // has to fail.
    context.PushObject(new ZvmReference(&loose));
    AxoError e = kAxoSuccess;
    Save(context, &e);
    EXPECT_TRUE(IsMessage(e, u8"記憶クラスにないオブジェクトを参照しています。")) << AxoErrorText(e);
    EXPECT_EQ(w.saves, 2);
    EXPECT_EQ(w.saveEnds, 2);
    // Takes the Reference off the stack again before its target goes out of scope and before the
    // loads below.
    delete context.PopObject();

    // Run state 3 does not exist. The state follows the context record's
    // 16-byte header: 64 + 16 + 4.
    Bytes bad = good;
    ASSERT_GT(bad.size(), 88u);
    bad[84] = 3;
    // The load is refused because of the state, yet the watcher hears both its start and its end.
    EXPECT_TRUE(IsMessage(Load(context, bad), u8"コンテキストの読み込みに失敗しました。"));
    EXPECT_EQ(w.loads, 1);
    EXPECT_EQ(w.loadEnds, 1);
    // A failed load does not spoil the context: the untouched bytes still load into it, and the
    // global array has its values again.
    EXPECT_EQ(Load(context, good), kAxoSuccess);
    EXPECT_EQ(w.loadEnds, 2);
    EXPECT_EQ(IntegerOf(Row(1).GetElementAt(4)), 14);
    // The watcher is a local and dies before the fixture's context, so it must be detached first.
    context.DetachObject(&w);
}

}  // namespace
