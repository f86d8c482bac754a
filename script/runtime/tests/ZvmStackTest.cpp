/*
 * Checks the value stack and the global space of the script runtime. A stack holds one row of
 * entries, and a name space marks where its part of them begins (base) and how far its named
 * variables reach (namedDepth). The tests push entries and open name spaces, then look at indexes,
 * lengths and errors; lookup by name or number goes through GetElementIndex. Later tests write
 * stacks and globals to a memory file and read them back.
 */
#include "script/runtime/ZvmStack.h"

#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "base/file/EMemoryFile.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmObjectFile.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmSaveData.h"
#include "script/runtime/ZvmString.h"

namespace {

using zvm_test::IsMessage;

class ZvmStackTest : public zvm_test::RuntimeTest {};

// Looks a name up through GetElementIndex with a String key, so it serves stacks and globals
// alike. A failed lookup gives -1 whatever the callee left in index; the error itself is passed on
// when the caller asks for it.
int32_t IndexOf(ZvmObject* space, const WChar* name, AxoError* error = nullptr) {
    ZvmString key(name);
    int32_t index = -1;
    AxoError e = space->GetElementIndex(&index, &key);
    if (error) *error = e;
    return e == kAxoSuccess ? index : -1;
}

TEST_F(ZvmStackTest, PopNeverGoesBelowTheInnermostBase) {
    ZvmStack stack;
    for (int i = 0; i < 3; i++) stack.Push(new ZvmInteger(i));
    // The base becomes 3, so Pop gives null while the length is 3 and the entries below remain.
    stack.PushNamespace(u"f");
    EXPECT_EQ(stack.Pop(), nullptr);
    EXPECT_EQ(stack.GetLength(), 3u);
    stack.Push(new ZvmInteger(9));
    std::unique_ptr<ZvmObject> top(stack.Pop());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(static_cast<ZvmInteger*>(top.get())->GetValue(), 9);
}

TEST_F(ZvmStackTest, NamesAreVisibleUpToACallBoundary) {
    ZvmStack stack;
    stack.PushNamespace(u"A");
    stack.AddNamedVariable(u"x", new ZvmInteger(1));
    stack.PushNamespace(u"B");
    stack.AddNamedVariable(u"y", new ZvmInteger(2));
    EXPECT_EQ(IndexOf(&stack, u"x"), 0);
    // A call from inside B: the context marks B and the callee opens C.
    stack.GetNamespace(1)->flags |= ZvmNameSpace::kCallBoundary;
    // x is entry 0 and y entry 1, so C starts at base 2. The mark on B keeps the search from
    // reaching A, where x was still found a moment ago.
    stack.PushNamespace(u"C");
    stack.Push(new ZvmInteger(3));
    AxoError e = kAxoSuccess;
    EXPECT_EQ(IndexOf(&stack, u"x", &e), -1);
    EXPECT_TRUE(IsMessage(e, u8"スタック上に変数が見つかりませんでした。"));
    // A number counts from the innermost base, not from the bottom of the stack: 2 + 0 = 2.
    ZvmInteger zero(0);
    int32_t index = -1;
    ASSERT_EQ(stack.GetElementIndex(&index, &zero), kAxoSuccess);
    EXPECT_EQ(index, 2) << "Integer key 0 names C's first entry";
}

TEST_F(ZvmStackTest, TheInnerOfTwoEqualNamesWins) {
    ZvmStack stack;
    stack.PushNamespace(u"outer");
    stack.AddNamedVariable(u"v", new ZvmInteger(1));
    stack.PushNamespace(u"inner");
    stack.AddNamedVariable(u"v", new ZvmInteger(2));
    // The outer v is entry 0 and the inner one entry 1, so the innermost name space has to be
    // searched first.
    EXPECT_EQ(IndexOf(&stack, u"v"), 1);
}

TEST_F(ZvmStackTest, ANamedVariableCountsTheTemporariesBeforeIt) {
    ZvmStack stack;
    stack.Push(new ZvmInteger(0));  // below the name space: base 1
    stack.PushNamespace(u"f");
    stack.Push(new ZvmInteger(10));
    stack.Push(new ZvmInteger(11));
    stack.AddNamedVariable(u"y", new ZvmInteger(12));
    EXPECT_EQ(IndexOf(&stack, u"y"), 1 + 2);
    // The depth counts entries from the base up to and including the last named one: 10, 11 and y
    // make 3.
    EXPECT_EQ(stack.Innermost()->namedDepth, 3u);

    stack.Push(new ZvmInteger(13));
    stack.Push(new ZvmInteger(14));
    ZvmContext context;
    // Cuts the stack back to base + namedDepth, 1 + 3 = 4. Entries 13 and 14 go, while 10 and 11
    // stay because they lie below y and removing them would shift its index.
    ASSERT_EQ(stack.ReleaseTemporaries(&context), kAxoSuccess);
    ASSERT_EQ(stack.GetLength(), 4u);
    EXPECT_EQ(static_cast<ZvmInteger*>(stack.GetElementAt(3))->GetValue(), 12);
}

TEST_F(ZvmStackTest, NameSpaceErrorsChangeNothing) {
    ZvmStack stack;
    stack.Push(new ZvmInteger(1));
    EWideString name;
    ZvmContext context;
    EXPECT_TRUE(IsMessage(stack.PopNamespace(&name, &context), u8"解放する名前空間が存在しません。"));
    EXPECT_TRUE(IsMessage(stack.AddNamedVariable(u"v", new ZvmInteger(2)),
                          u8"スタック上に名前空間が存在しません。"));
    EXPECT_TRUE(IsMessage(stack.ReleaseTemporaries(&context), u8"名前空間が存在しません。"));
    ZvmReal r(1.0);
    int32_t index = 0;
    EXPECT_TRUE(IsMessage(stack.GetElementIndex(&index, &r),
                          u8"スタックに対する不正な型の指標が指定されました。"));
    EXPECT_EQ(stack.GetLength(), 1u);
}

TEST_F(ZvmStackTest, AReusedNameSpaceNamesOnlyItsNewVariables) {
    // A closed name space is kept with its names for the next one; what it
    // named before must not be found again, and new names must be.
    ZvmStack stack;
    EWideString left;
    stack.PushNamespace(u"f");
    stack.AddNamedVariable(u"a", new ZvmInteger(1));
    stack.AddNamedVariable(u"b", new ZvmInteger(2));
    stack.AddNamedVariable(u"c", new ZvmInteger(3));
    ASSERT_EQ(stack.PopNamespace(&left, nullptr), kAxoSuccess);
    EXPECT_EQ(left, EWideString(u"f"));

    stack.PushNamespace(u"g");
    // b was at offset 1 under f and is now at 0, and an unnamed entry takes offset 1 before d.
    // Left-over names would show here: an old b on the temporary, or an old c still found at 2.
    stack.AddNamedVariable(u"b", new ZvmInteger(4));
    stack.Push(new ZvmInteger(5));
    stack.AddNamedVariable(u"d", new ZvmInteger(6));
    EXPECT_EQ(IndexOf(&stack, u"a"), -1);
    EXPECT_EQ(IndexOf(&stack, u"c"), -1);
    EXPECT_EQ(IndexOf(&stack, u"b"), 0);
    EXPECT_EQ(IndexOf(&stack, u"d"), 2);
    const ZvmNameSpace* n = stack.Innermost();
    EXPECT_EQ(n->name, EWideString(u"g"));
    EXPECT_EQ(n->names.GetTag(1), nullptr) << "the temporary stays unnamed";
    ASSERT_EQ(stack.PopNamespace(&left, nullptr), kAxoSuccess);
    EXPECT_EQ(left, EWideString(u"g"));

    // Again under the first name, and with no variables at all.
    stack.PushNamespace(u"f");
    // No variable is added this time, so no new name can cover an old one; the list has to be
    // emptied by closing or reopening the name space.
    EXPECT_EQ(IndexOf(&stack, u"b"), -1);
    EXPECT_EQ(stack.Innermost()->names.GetLength(), 0u);
    ASSERT_EQ(stack.PopNamespace(&left, nullptr), kAxoSuccess);
    EXPECT_EQ(left, EWideString(u"f"));
}

TEST_F(ZvmStackTest, PushAndPopInPlaceAgreeWithGrowth) {
    // Entries pushed past every capacity step come back in order.
    ZvmStack stack;
    for (int i = 0; i < 100; i++) ASSERT_EQ(stack.Push(new ZvmInteger(i)), kAxoSuccess);
    EXPECT_EQ(stack.GetLength(), 100u);
    EXPECT_EQ(static_cast<ZvmInteger*>(stack.Top())->GetValue(), 99);
    // The length after a pop equals the value just popped: taking 99 leaves 99 entries, taking 0
    // leaves none.
    for (int i = 99; i >= 0; i--) {
        std::unique_ptr<ZvmObject> top(stack.Pop());
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(static_cast<ZvmInteger*>(top.get())->GetValue(), i);
        EXPECT_EQ(stack.GetLength(), static_cast<uint32_t>(i));
    }
    EXPECT_EQ(stack.Pop(), nullptr);
    EXPECT_EQ(stack.Top(), nullptr);
}

TEST_F(ZvmStackTest, PopNamespaceDeletesItsEntriesAndGivesItsName) {
    ZvmStack stack;
    stack.Push(new ZvmInteger(1));
    stack.PushNamespace(u"block");
    stack.AddNamedVariable(u"a", new ZvmInteger(2));
    stack.Push(new ZvmInteger(3));
    EWideString name;
    ZvmContext context;
    // Entries 2 and 3 go with the name space, and the 1 below its base stays.
    ASSERT_EQ(stack.PopNamespace(&name, &context), kAxoSuccess);
    EXPECT_TRUE(name == u"block");
    EXPECT_EQ(stack.GetLength(), 1u);
    EXPECT_EQ(stack.GetNamespaceCount(), 0u);
}

TEST_F(ZvmStackTest, AStackComesBackWithItsNameSpaces) {
    ZvmStack stack;
    stack.Push(new ZvmInteger(5));
    stack.PushNamespace(u"f");
    stack.AddNamedVariable(u"x", new ZvmInteger(6));
    stack.Innermost()->flags = ZvmNameSpace::kTryBlock;
    stack.Innermost()->handler = 77;
    EMemoryFile file;
    file.Create(64);
    ASSERT_EQ(stack.Serialize(&file, nullptr), kAxoSuccess);
    file.Seek(0, kAxoSeekBegin);
    ZvmStack loaded;
    ASSERT_EQ(loaded.Deserialize(&file, nullptr), kAxoSuccess);
    ASSERT_EQ(loaded.GetNamespaceCount(), 1u);
    ZvmNameSpace* n = loaded.Innermost();
    EXPECT_EQ(n->base, 1u);
    EXPECT_EQ(n->namedDepth, 1u);
    EXPECT_EQ(n->handler, 77u);
    EXPECT_EQ(n->flags, uint32_t(ZvmNameSpace::kTryBlock));
    EXPECT_EQ(IndexOf(&loaded, u"x"), 1);
}

TEST_F(ZvmStackTest, ASavedNameSpaceBeyondTheEntriesIsRefused) {
    // With one entry saved, a name space fits only if base + namedDepth is at most 1. The rows
    // break this by the base alone (2 + 0), by the depth alone (0 + 2) and by the sum (1 + 1),
    // where base and depth would each pass a separate check.
    struct Case {
        uint32_t base, depth;
    } cases[] = {{2, 0}, {0, 2}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base * 10 + c.depth);
        EMemoryFile file;
        file.Create(64);
        zvmWriteU32(&file, 1);  // one element
        ZvmInteger one(1);
        zvmSaveObject(&file, &one, nullptr);
        // The values follow the order in which Deserialize reads them, so a change of the saved
        // layout must be made here too.
        zvmWriteU32(&file, 1);  // one name space
        zvmWriteU32(&file, 0);
        zvmWriteU32(&file, 0);
        zvmWriteU32(&file, c.base);
        zvmWriteU32(&file, c.depth);
        zvmWriteU32(&file, 0);
        zvmWriteU32(&file, 0);  // no names
        file.Seek(0, kAxoSeekBegin);
        ZvmStack loaded;
        EXPECT_NE(loaded.Deserialize(&file, nullptr), kAxoSuccess);
        EXPECT_EQ(loaded.GetNamespaceCount(), 0u);
        // With no name space there is no base to hold Pop back, so the entry can be taken.
        std::unique_ptr<ZvmObject> entry(loaded.Pop());
        EXPECT_NE(entry, nullptr) << "the entries stay, without frames";
    }
}

TEST_F(ZvmStackTest, GlobalNamesIndexItsElements) {
    ZvmGlobal global;
    global.AddNamedGlobal(u"a", new ZvmInteger(1));
    global.AddNamedGlobal(u"b", new ZvmInteger(2));
    EXPECT_EQ(IndexOf(&global, u"b"), 1);
    AxoError e = kAxoSuccess;
    IndexOf(&global, u"c", &e);
    // An unknown name gives the message for an index out of range, unlike the stack, which has its
    // own wording.
    EXPECT_TRUE(IsMessage(e, u8"指標が範囲外です。"));
    ZvmReal r(0.0);
    int32_t index = 0;
    EXPECT_TRUE(IsMessage(global.GetElementIndex(&index, &r),
                          u8"定義されていないグローバル空間への要素参照です。"));

    zvm_test::MemberCall call;
    ASSERT_EQ(call(&global, u"GetTagName", {new ZvmInteger(1)}), kAxoSuccess);
    EXPECT_EQ(call.Text(), u"b");
    // An index past the two globals succeeds with an empty name instead of an error.
    ASSERT_EQ(call(&global, u"GetTagName", {new ZvmInteger(5)}), kAxoSuccess);
    EXPECT_EQ(call.Text(), u"");
    ASSERT_EQ(call(&global, u"GetLength"), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 2);
    // Member names are matched with case.
    EXPECT_TRUE(IsMessage(call(&global, u"getlength"), u8"定義されていない関数の呼び出しです。"));
}

TEST_F(ZvmStackTest, AGlobalSavedAndLoadedKeepsItsNamesInOrder) {
    ZvmGlobal global;
    global.AddNamedGlobal(u"z", new ZvmInteger(1));
    global.AddNamedGlobal(u"a", new ZvmString(u"t"));
    EMemoryFile file;
    file.Create(64);
    ASSERT_EQ(global.Serialize(&file, nullptr), kAxoSuccess);
    file.Seek(0, kAxoSeekBegin);
    ZvmGlobal loaded;
    ASSERT_EQ(loaded.Deserialize(&file, nullptr), kAxoSuccess);
    ASSERT_EQ(loaded.GetLength(), 2u);
    // z was added before a, so a loader that sorted the names would swap them.
    EXPECT_TRUE(*loaded.GetNameIndex().GetTag(0) == u"z");
    EXPECT_TRUE(*loaded.GetNameIndex().GetTag(1) == u"a");
    std::unique_ptr<ZvmObject> copy(global.Duplicate());
    EXPECT_EQ(IndexOf(copy.get(), u"a"), 1);
}

TEST_F(ZvmStackTest, DumpsNameTheEntries) {
    ZvmStack stack;
    stack.PushNamespace(u"main");
    stack.AddNamedVariable(u"n", new ZvmInteger(4));
    EStreamBuffer out;
    stack.Dump(&out, 0, nullptr);
    uint32_t n = 0;
    std::string text(reinterpret_cast<char*>(out.GetBuffer(0, &n)), out.GetLength());
    EXPECT_NE(text.find(plat::testing::Sjis("名前空間 : main")), std::string::npos) << text;
    EXPECT_NE(text.find("[0] \"n\" = Integer : "), std::string::npos) << text;
}

}  // namespace
