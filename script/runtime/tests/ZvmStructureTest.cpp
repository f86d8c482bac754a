// Script structures: members declared by constructors, overloads, base
// instances held in "parent", member functions, Integer keys, saving.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuntimeTestSupport.h"
#include "ZvmAssembler.h"
#include "base/file/EMemoryFile.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmHash.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmObjectFile.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/ZvmStructure.h"

namespace {

using zvm_test::Assembler;
using zvm_test::IsMessage;
using Param = Assembler::Param;

// Scopes for CreateVariable and LoadVar. Parameters are loaded through kLocal like ordinary
// locals, while kThis makes CreateVariable add the variable to the object being constructed.
enum : uint8_t { kLocal = 1, kThis = 2 };

// Each test assembles a small program into code, notes where its functions start with Define, and
// runs it with Run. The program's first instructions must be those of main, because Run starts at
// address 0 and main is never registered by name.
class ZvmStructureTest : public zvm_test::RuntimeTest {
protected:
    AxoError Run() {
        // The code has to be in the image, and the functions registered with their addresses,
        // before the context is initialised with that image and the call is made.
        code.EmitInto(image);
        for (auto& [name, address] : functions) image.AddFunction(EWideString(name.c_str()), address);
        EXPECT_EQ(context.Initialize(&image, false), kAxoSuccess);
        return context.CallFunction(0, nullptr);
    }
    // Has to be called directly before the function's Enter, since the address recorded is the
    // place where the next instruction will go.
    void Define(const std::u16string& name) { functions.emplace_back(name, code.Here()); }
    std::string Listing() { return zvmDisassemble(image); }
    int64_t ResultInteger() {
        // The result may be a reference, so it is followed to the object before its type is
        // tested. When it is no Integer the expectation fails with the listing, and -999 is
        // returned instead of casting the wrong type.
        ZvmObject* r = ZvmObject::Dereference(context.GetResult());
        EXPECT_TRUE(r && r->GetTypeCode() == kZvmTypeInteger) << Listing();
        return r && r->GetTypeCode() == kZvmTypeInteger ? static_cast<ZvmInteger*>(r)->GetValue()
                                                        : -999;
    }
    // The constructor "::<type>" declaring Integer members, and a "parent"
    // of the base type when given.
    void Constructor(const std::u16string& type, const std::vector<std::u16string>& members,
                     const std::u16string& base = u"") {
        Define(u"::" + type);
        code.Enter(u"::" + type, {{1, u"this"}});
        // Type 0 with a type name declares a member structure. The base comes ahead of the type's
        // own members, under the name "parent", by which the base overload test reaches it.
        if (!base.empty()) code.CreateVariable(kThis, 0, u"parent", base);
        for (const std::u16string& m : members) code.CreateVariable(kThis, 4, m);
        // Return(1) leaves without a value. The functions that push a result first end with
        // Return(2).
        code.Return(1);
    }
    // Pushes a copy of member `name` of local `var` (Operate with 0 copies).
    void LoadMemberValue(const std::u16string& var, const std::u16string& name) {
        code.LoadVar(kLocal, var);
        code.ElementName(name);
        // Adding 0 keeps the number as it is: a member holding 5 gives 5 + 0 = 5, as a separate
        // result.
        code.LoadInt(0);
        code.Operate(kZvmOpAdd);
    }
    void SetMember(const std::u16string& var, const std::u16string& name, int32_t value) {
        code.LoadVar(kLocal, var);
        code.ElementName(name);
        code.LoadInt(value);
        code.Store();
        // The value left by Store is dropped, so the helper leaves nothing behind for the code
        // that follows it.
        code.Free();
    }

    // Declared ahead of context, which is initialised with its address, so that it is destroyed
    // after the context.
    ZvmExecutionImage image;
    ZvmContext context;
    Assembler code;
    // Pairs of name and start address, collected while the code is assembled and registered once
    // it is in the image.
    std::vector<std::pair<std::u16string, uint32_t>> functions;
};

// "P::@Operate" answering its table value; the main code adds 5 to a "P".
TEST_F(ZvmStructureTest, OperateOverloadResultsDecideTheOperation) {
    // The three kinds of value the overload can return: the number 0, the number 1, or a String.
    enum Answer { kZero, kOne, kText };
    struct Case {
        const char* what;
        Answer answer;
    } cases[] = {{"0: stored", kZero}, {"1: overload message", kOne}, {"\"x\": its text", kText}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The three programs share one fixture, so image, assembler and function list are all
        // emptied. Entries left in the list would register addresses of the previous program.
        image.Clear();
        code = Assembler();
        functions.clear();
        code.Enter(u"main");
        code.CreateVariable(kLocal, 0, u"s", u"P");
        code.LoadVar(kLocal, u"s");
        code.LoadInt(5);
        // A Store with an operator is a compound assignment, here s += 5. Since s is a structure,
        // it goes to P::@Operate with the 5 as b.
        code.Store(kZvmOpAdd);
        code.Free();
        LoadMemberValue(u"s", u"v");
        code.Return(2);
        Constructor(u"P", {u"v"});
        Define(u"P::@Operate");
        // Type 1 is used for the objects the function works on through its parameter, type 4 for
        // the plain Integer that tells which operation was asked for.
        code.Enter(u"P::@Operate", {{1, u"this"}, {4, u"op"}, {1, u"b"}});
        code.LoadVar(kLocal, u"this");
        code.ElementName(u"v");
        code.LoadVar(kLocal, u"b");
        // The body stores b into v whatever op says. A v of 5 afterwards therefore shows that the
        // overload ran and received the right operand.
        code.Store();
        code.Free();
        if (c.answer == kText) {
            code.LoadString(u"x");
        } else {
            code.LoadInt(c.answer == kOne ? 1 : 0);
        }
        code.Return(2);
        AxoError e = Run();
        // A result of 0 means success, and main goes on to return v, which is 5. A result of 1
        // ends the run with the fixed message that the overload returned an error. A String ends
        // it with the String's own text, here "x".
        if (c.answer == kZero) {
            ASSERT_EQ(e, kAxoSuccess) << Listing();
            EXPECT_EQ(ResultInteger(), 5);
        } else if (c.answer == kOne) {
            EXPECT_TRUE(IsMessage(e, u8"@Operate オーバーロード関数がエラーを返しました。"))
                << AxoErrorText(e);
        } else {
            EXPECT_TRUE(IsMessage(e, u8"x")) << AxoErrorText(e);
        }
    }
}

TEST_F(ZvmStructureTest, CompareOverloadWritesItsResultArgument) {
    code.Enter(u"main");
    code.CreateVariable(kLocal, 0, u"s", u"P");
    code.LoadVar(kLocal, u"s");
    code.LoadVar(kLocal, u"s");
    // Both operands are s itself. The answer is not worked out from them but comes from the
    // overload.
    code.Compare(kZvmCompareLess);
    code.Return(2);
    Constructor(u"P", {});
    Define(u"P::@Compare");
    // The second parameter, result, stands for the comparison's answer, so a Store into it reaches
    // the caller.
    code.Enter(u"P::@Compare", {{1, u"this"}, {1, u"result"}, {4, u"code"}, {1, u"b"}});
    code.LoadVar(kLocal, u"result");
    // No other instruction in this program produces -1, so finding it as the final result proves
    // that it came through the result argument.
    code.LoadInt(-1);
    code.Store();
    code.Free();
    // The return value reports success or failure, as with @Operate, and is kept apart from the
    // comparison's answer.
    code.LoadInt(0);
    code.Return(2);
    ASSERT_EQ(Run(), kAxoSuccess) << Listing();
    EXPECT_EQ(ResultInteger(), -1);
}

TEST_F(ZvmStructureTest, ABaseOverloadServesTheDerivedStructureThroughParent) {
    code.Enter(u"main");
    code.CreateVariable(kLocal, 0, u"s", u"B");
    code.LoadVar(kLocal, u"s");
    code.LoadInt(7);
    // B has no @Operate of its own, only A has one. The operation on s must therefore be passed on
    // to the A instance held in parent, where the overload stores 7 into w.
    code.Store(kZvmOpAdd);
    code.Free();
    LoadMemberValue(u"s", u"w");  // found in the base instance
    code.Return(2);
    Constructor(u"A", {u"w"});
    Constructor(u"B", {u"own"}, u"A");
    Define(u"A::@Operate");
    code.Enter(u"A::@Operate", {{1, u"this"}, {4, u"op"}, {1, u"b"}});
    code.LoadVar(kLocal, u"this");
    code.ElementName(u"w");
    code.LoadVar(kLocal, u"b");
    code.Store();
    code.Free();
    code.LoadInt(0);
    code.Return(2);
    ASSERT_EQ(Run(), kAxoSuccess) << Listing();
    EXPECT_EQ(ResultInteger(), 7);
}

TEST_F(ZvmStructureTest, AssignmentCopiesTheCommonMembersAndMemberFunctionsRun) {
    code.Enter(u"main");
    code.CreateVariable(kLocal, 0, u"s", u"P");
    code.CreateVariable(kLocal, 0, u"t", u"P");
    // Only t is given a value. The 3 can reach s.v through the structure assignment that follows
    // and in no other way.
    SetMember(u"t", u"v", 3);
    code.LoadVar(kLocal, u"s");
    code.LoadVar(kLocal, u"t");
    code.Store();
    code.Free();
    code.LoadVar(kLocal, u"s");
    // The first operand 2 calls a member function of the object on the stack, and the second
    // counts the arguments, where that object is the one. The function adds v to itself, so 3 + 3
    // gives 6.
    code.Call(2, 1, u"twice");
    // A jump of zero does nothing by itself, but it separates Call from Return, so that this is
    // not a tail call.
    code.JumpBy(0);
    code.Return(2);
    Constructor(u"P", {u"v"});
    Define(u"P::twice");
    code.Enter(u"P::twice", {{1, u"this"}});
    code.LoadVar(kLocal, u"this");
    code.ElementName(u"v");
    code.LoadVar(kLocal, u"this");
    code.ElementName(u"v");
    code.Operate(kZvmOpAdd);
    code.Return(2);
    ASSERT_EQ(Run(), kAxoSuccess) << Listing();
    EXPECT_EQ(ResultInteger(), 6);
}

TEST_F(ZvmStructureTest, FailuresWithoutOverloads) {
    // Done by hand instead of through Run, because the image holds just the constructor of P and
    // nothing is to be called.
    Constructor(u"P", {u"v"});
    code.EmitInto(image);
    for (auto& [name, address] : functions) image.AddFunction(EWideString(name.c_str()), address);
    ASSERT_EQ(context.Initialize(&image, false), kAxoSuccess);
    // Starts at a value that is no address, so the later comparison shows that CreateObjectByName
    // has filled it in.
    int32_t constructor = -1;
    std::unique_ptr<ZvmObject> made(context.CreateObjectByName(0, u"P", &constructor));
    ASSERT_TRUE(made && made->IsKindOf(ZvmStructure::kClassName));
    EXPECT_EQ(std::u16string(made->GetTypeName()), u"P");
    EXPECT_EQ(constructor, static_cast<int32_t>(functions[0].second));
    // No "::Q" was registered, so there is no such type and no object is made.
    EXPECT_EQ(context.CreateObjectByName(0, u"Q", &constructor), nullptr);

    // The image knows no @Operate, @Compare or other function of P, so each operation below finds
    // no overload and has to report its own message.
    ZvmStructure s;
    s.SetStructureTypeName(u"P");
    auto* hash = new ZvmHash;
    EXPECT_TRUE(IsMessage(s.Move(&context, hash), u8"構造体への定義されていない代入操作です。"));
    // The refused Move has not taken the Hash over, so it is still the test's to delete.
    delete hash;
    ZvmInteger one(1);
    int32_t truth = 0;
    EXPECT_TRUE(IsMessage(s.Operate(&context, kZvmOpAdd, &one),
                          u8"構造体への定義されていない演算操作です。"));
    EXPECT_TRUE(IsMessage(s.UnaryOperate(&context, kZvmUnaryMinus),
                          u8"構造体への定義されていない演算操作です。"));
    EXPECT_TRUE(IsMessage(s.Compare(&context, &truth, kZvmCompareEqual, &one),
                          u8"構造体への定義されていない比較操作です。"));
    int32_t index = 0;
    EXPECT_TRUE(IsMessage(s.GetMemberFunctionIndex(&context, &index, u"none"),
                          u8"構造体の定義されていない関数を呼び出しています。"));
    s.AddMember(u"v", new ZvmInteger(4));
    // The null result and the 4 read back show that the member was not replaced. Taking in one
    // would also put an object from the stack among members made with new.
    EXPECT_EQ(s.SetElementAt(0, &one), nullptr);
    EXPECT_EQ(static_cast<ZvmInteger*>(s.GetElementAt(0))->GetValue(), 4);
}

// B declares x, parent (an A with member w), y.
class ZvmStructureKeys : public zvm_test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        b.SetStructureTypeName(u"B");
        // Passed on to b by AddMember and not deleted by any test. The pointer is kept so that
        // results can be compared with this very instance.
        a = new ZvmStructure;
        a->SetStructureTypeName(u"A");
        a->AddMember(u"w", new ZvmInteger(30));
        b.AddMember(u"x", new ZvmInteger(10));
        // Placed between x and y on purpose: Integer keys must skip it when counting the own
        // members, and the saved order must keep it.
        b.AddMember(u"parent", a);
        b.AddMember(u"y", new ZvmInteger(20));
    }
    // The value the key reaches, or the message.
    std::string Reach(ZvmObject* key) {
        int32_t index = -1;
        AxoError e = b.GetElementIndex(&index, key);
        // The key is used up here, before either return, so the tables can create their keys in
        // place with new.
        delete key;
        if (e) return AxoErrorText(e);
        ZvmObject* o = b.GetElementAt(index);
        // The cast relies on the keys in use reaching Integer members, not the structure in
        // parent.
        return o ? std::to_string(static_cast<ZvmInteger*>(o)->GetValue()) : "null";
    }

    ZvmStructure b;
    ZvmStructure* a;
};

TEST_F(ZvmStructureKeys, CastToTypeGoesThroughParent) {
    // The structure itself is returned when its own type name matches. Otherwise the search goes
    // on in parent, and null means that no level has the name.
    EXPECT_EQ(b.CastToType(u"B"), &b);
    EXPECT_EQ(b.CastToType(u"A"), a);
    EXPECT_EQ(b.CastToType(u"C"), nullptr);
    EXPECT_EQ(b.CastToType(u"b"), nullptr) << "case counts";
}

TEST_F(ZvmStructureKeys, IntegerAndNameKeysReachOwnMembersThenTheBase) {
    // Reach returns the message bytes as the runtime holds them, so the expected UTF-8 literals
    // are converted to Shift_JIS before comparing.
    auto sjis = [](const char8_t* t) {
        return plat::testing::Sjis(reinterpret_cast<const char*>(t));
    };
    struct Case {
        // Integer keys number the own members without parent, x = 0 and y = 1, and continue in the
        // base with w = 2. Key 3 lies past both and fails. Names are looked up in the same order.
        ZvmObject* key;
        std::string expected;
    } cases[] = {
        {new ZvmInteger(0), "10"},
        {new ZvmInteger(1), "20"},
        {new ZvmInteger(2), "30"},  // the base's first member
        {new ZvmInteger(3), sjis(u8"構造体メンバへの指標が不正です。")},
        {new ZvmString(u"y"), "20"},
        {new ZvmString(u"w"), "30"},
        {new ZvmString(u"z"), sjis(u8"未定義のメンバ変数を参照しています。")},
    };
    for (Case& c : cases) EXPECT_EQ(Reach(c.key), c.expected);
}

TEST_F(ZvmStructureKeys, DuplicateAndSaveKeepTypeOrderAndParent) {
    std::unique_ptr<ZvmObject> copy(b.Duplicate());
    auto* d = static_cast<ZvmStructure*>(copy.get());
    EXPECT_EQ(std::u16string(d->GetTypeName()), u"B");
    ASSERT_NE(d->GetParent(), nullptr);
    // The parent must be a new instance too. A shared one would belong to both structures.
    EXPECT_NE(d->GetParent(), a);
    EXPECT_EQ(d->CastToType(u"A"), d->GetParent());
    // The order counts parent as well: x, parent, y.
    EXPECT_EQ(d->GetMemberOrder().GetLength(), 3u);

    // Saved as a type-0 object and read back through a factory.
    EMemoryFile file;
    ASSERT_EQ(file.Create(64), kAxoSuccess);
    AxoError saved = zvmSaveObject(&file, &b, nullptr);
    ASSERT_EQ(saved, kAxoSuccess) << AxoErrorText(saved);
    // Saving has moved the position to the end of what was written, so it goes back before
    // loading.
    file.Seek(0, kAxoSeekBegin);
    // The loader finds just a type name for a class object and needs the factory to make the
    // instance. It serves the outer B and the nested A alike.
    zvmSetClassObjectFactory([](ZvmContext*, const WChar* name) -> ZvmObject* {
        auto* s = new ZvmStructure;
        s->SetStructureTypeName(name);
        return s;
    });
    ZvmObject* loaded = nullptr;
    AxoError e = zvmLoadObject(&file, &loaded, nullptr);
    // The factory is global, so it is taken away before the assertion, which would leave the test
    // early on failure.
    zvmSetClassObjectFactory(nullptr);
    ASSERT_EQ(e, kAxoSuccess) << AxoErrorText(e);
    std::unique_ptr<ZvmObject> owner(loaded);
    auto* l = static_cast<ZvmStructure*>(loaded);
    ASSERT_NE(l->GetParent(), nullptr);
    EXPECT_EQ(std::u16string(l->GetParent()->GetTypeName()), u"A");
    int32_t index = -1;
    // Key 2 gives 30 again after loading, as it did in b, so both the member order and the way
    // into the base have survived.
    ZvmInteger k(2);
    ASSERT_EQ(l->GetElementIndex(&index, &k), kAxoSuccess);
    EXPECT_EQ(static_cast<ZvmInteger*>(l->GetElementAt(index))->GetValue(), 30);
}

}  // namespace
