/*
 * Checks how script classes find members by name and call them by index when a derived class
 * extends a bound base. Each class has a list of names, a table of handlers and a static registry
 * that the fixture fills before a test body runs. The base takes indices from 0 and the derived
 * class continues after them, handing lower indices back through a callback. Handlers push their
 * result on the context's object stack, where CallValue collects it. The tests also cover indices
 * out of range, refused arguments and a class without bindings.
 */
#include "script/runtime/ZvmBinding.h"

#include <gtest/gtest.h>

#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

namespace {

// The result is taken from the context's allocator and stays on its stack until a caller pops it.
// CallValue does so and deletes it.
AxoError PushValue(ZvmContext* context, int64_t value) {
    auto* result = static_cast<ZvmInteger*>(context->AllocateObject(kZvmTypeInteger));
    result->SetValue(value);
    return context->PushObject(result);
}

// A bound class with two members over a base that binds none.
class BindingBase : public ZvmObject {
    AXO_DECLARE_CLASS(BindingBase, ZvmObject)

public:
    static ZvmStrTagArray* s_registry;
    static const WChar* const kNames[];
    // Must list the handlers in the order of kNames, because the index found by name also picks
    // the handler.
    static const ZvmMemberHandler<BindingBase> kHandlers[];
    // Reads the registry, so it gives the real count once SetUp has registered the names.
    static int32_t MemberRange() { return zvmRegistrySize(s_registry); }

    const WChar* GetTypeName() const override { return u"BindingBase"; }
    ZvmObject* Duplicate() override { return new BindingBase; }
    AxoError GetMemberFunctionIndex(ZvmContext*, int32_t* index, const WChar* name) override {
        return zvmFindMember(s_registry, index, name, AXO_ERROR_TEXT(u8"基底の参照です。"));
    }
    AxoError CallMemberFunction(ZvmContext* context, int32_t index,
                                ZvmArguments* arguments) override {
        return zvmCallMember(this, kHandlers, s_registry, context, index, arguments,
                             AXO_ERROR_TEXT(u8"基底の呼び出しです。"));
    }
    AxoError OnAlpha(ZvmContext* c, ZvmArguments* a) {
        // The object itself sits in slot 0 and counts as an argument. A maximum of 0 asks for
        // exactly the minimum, so this takes the object and nothing else.
        if (AxoError e = ZvmContext::CheckArgumentCount(a, 1, 0)) return e;
        return PushValue(c, 100);
    }
    AxoError OnBeta(ZvmContext* c, ZvmArguments* a) {
        // One to two arguments: the object and an optional Integer. Without the Integer the
        // default 7 applies and the result is 207.
        if (AxoError e = ZvmContext::CheckArgumentCount(a, 1, 2)) return e;
        int32_t n = 0;
        if (AxoError e = ZvmContext::GetIntegerArgument(&n, a, 1, 7)) return e;
        return PushValue(c, 200 + n);
    }
};
ZvmStrTagArray* BindingBase::s_registry = nullptr;
// The position in this list is the member's index, so Beta is 0 and Alpha is 1. The null ends the
// list and is not counted as a member.
const WChar* const BindingBase::kNames[] = {u"Beta", u"Alpha", nullptr};
const ZvmMemberHandler<BindingBase> BindingBase::kHandlers[] = {&BindingBase::OnBeta,
                                                                &BindingBase::OnAlpha};

// Its own members follow all of the base's.
class BindingDerived : public BindingBase {
    AXO_DECLARE_CLASS(BindingDerived, BindingBase)

public:
    static ZvmStrTagArray* s_registry;
    static const WChar* const kNames[];
    static const ZvmMemberHandler<BindingDerived> kHandlers[];
    // Counts the inherited members too, so a class derived from this one could start its own
    // indices here: 1 + 2 = 3.
    static int32_t MemberRange() {
        return zvmRegistrySize(s_registry) + BindingBase::MemberRange();
    }

    AxoError GetMemberFunctionIndex(ZvmContext* c, int32_t* index, const WChar* name) override {
        // Gamma is entry 0 of its own registry and becomes 0 + 2 = 2. Beta and Alpha are found
        // through the callback with the base's indices unchanged. When both lookups fail, the
        // caller gets this class's message and not the base's.
        return zvmFindMember(s_registry, BindingBase::MemberRange(), index, name,
                             AXO_ERROR_TEXT(u8"派生の参照です。"), [&](int32_t* baseIndex) {
                                 return BindingBase::GetMemberFunctionIndex(c, baseIndex, name);
                             });
    }
    AxoError CallMemberFunction(ZvmContext* c, int32_t index, ZvmArguments* a) override {
        // Takes the base's range off the index before using its own table, so 2 becomes handler 0.
        // Indices 0 and 1 go to the callback, while -1 and 3 end in this class's own message.
        return zvmCallMember(this, kHandlers, s_registry, BindingBase::MemberRange(), c, index, a,
                             AXO_ERROR_TEXT(u8"派生の呼び出しです。"), [&](int32_t baseIndex) {
                                 return BindingBase::CallMemberFunction(c, baseIndex, a);
                             });
    }
    AxoError OnGamma(ZvmContext* c, ZvmArguments* a) { return PushValue(c, 300); }
};
ZvmStrTagArray* BindingDerived::s_registry = nullptr;
const WChar* const BindingDerived::kNames[] = {u"Gamma", nullptr};
const ZvmMemberHandler<BindingDerived> BindingDerived::kHandlers[] = {&BindingDerived::OnGamma};

class BindingTest : public zvm_test::RuntimeTest {
protected:
    // The registries start as null. Lookups, calls and MemberRange all read them, so they are
    // filled before any test body runs.
    void SetUp() override {
        zvmRegisterClass(&BindingBase::s_registry, BindingBase::kNames);
        zvmRegisterClass(&BindingDerived::s_registry, BindingDerived::kNames);
        RuntimeTest::SetUp();
    }

    // Calls by index and answers the pushed Integer's value, or -1.
    int64_t CallValue(ZvmObject* object, int32_t index, AxoError* result) {
        EPtrArray arguments;
        // Slot 0 carries the object the member is called on, as the handlers' argument counts
        // expect. No further argument is passed, so Beta falls back to its default.
        arguments.SetAt(0, object);
        *result = object->CallMemberFunction(&context_, index, &arguments);
        ZvmObject* top = context_.PopObject();
        // An empty stack pops as null and gives -1, as does a result of another type, so -1 tells
        // a test that no Integer was pushed.
        int64_t v = top && top->GetTypeCode() == kZvmTypeInteger
                        ? static_cast<ZvmInteger*>(top)->GetValue()
                        : -1;
        delete top;
        return v;
    }

    ZvmContext context_;
};

TEST_F(BindingTest, BaseIndicesDerivedOffsetsAndTheRangeEnd) {
    BindingDerived object;
    struct Case {
        const char16_t* name;
        int32_t index;
        int64_t value;
    };
    // 207 is 200 plus Beta's default of 7. Gamma's index 2 follows the two members of the base.
    const Case cases[] = {{u"Beta", 0, 207}, {u"Alpha", 1, 100}, {u"Gamma", 2, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "member " << c.index);
        int32_t index = -1;
        ASSERT_EQ(object.GetMemberFunctionIndex(&context_, &index, c.name), kAxoSuccess);
        EXPECT_EQ(index, c.index);
        // Starts as a value other than success, so the check below passes just when the call wrote
        // its answer.
        AxoError result = 1;
        EXPECT_EQ(CallValue(&object, index, &result), c.value);
        EXPECT_EQ(result, kAxoSuccess);
    }
    EXPECT_EQ(BindingDerived::MemberRange(), 3);

    // Member names are case-sensitive: gamma is not Gamma. The 5 makes the -1 checked further down
    // stand out as stored by a lookup.
    int32_t index = 5;
    EXPECT_TRUE(zvm_test::IsMessage(object.GetMemberFunctionIndex(&context_, &index, u"gamma"),
                                    u8"派生の参照です。"));
    BindingBase base;
    EXPECT_TRUE(
        zvm_test::IsMessage(base.GetMemberFunctionIndex(&context_, &index, u"Gamma"),
                            u8"基底の参照です。"));
    EXPECT_EQ(index, -1);  // a class without binding base stores the lookup's -1
    EPtrArray arguments;
    arguments.SetAt(0, &object);
    // 3 is the first index past the derived range, -1 lies below it, and 2 is the first past the
    // base's own range.
    EXPECT_TRUE(zvm_test::IsMessage(object.CallMemberFunction(&context_, 3, &arguments),
                                    u8"派生の呼び出しです。"));
    EXPECT_TRUE(zvm_test::IsMessage(object.CallMemberFunction(&context_, -1, &arguments),
                                    u8"派生の呼び出しです。"));
    EXPECT_TRUE(zvm_test::IsMessage(base.CallMemberFunction(&context_, 2, &arguments),
                                    u8"基底の呼び出しです。"));
    // None of the refused calls left an object behind.
    EXPECT_EQ(context_.GetObjectStack().GetLength(), 0u);
}

TEST_F(BindingTest, AHandlerRefusingItsArgumentsPushesNothing) {
    BindingBase object;
    ZvmInteger extra(1);
    EPtrArray arguments;
    arguments.SetAt(0, &object);
    arguments.SetAt(1, &extra);
    arguments.SetAt(2, &extra);
    // Three arguments are one more than Beta takes. The text is the one for argument counts, not
    // the class's own, which shows that the handler was reached and that its refusal came through
    // unchanged.
    EXPECT_TRUE(zvm_test::IsMessage(object.CallMemberFunction(&context_, 0, &arguments),
                                    u8"関数の引数の数が一致しません。"));
    EXPECT_EQ(context_.GetObjectStack().GetLength(), 0u);
}

// A class that binds nothing keeps the base answer.
class Unbound : public ZvmObject {
public:
    const WChar* GetTypeName() const override { return u"Unbound"; }
    ZvmObject* Duplicate() override { return new Unbound; }
};

TEST_F(BindingTest, TheBaseCallPushesIntegerZeroAndAnswersItsMessage) {
    Unbound object;
    int32_t index = 0;
    EXPECT_TRUE(zvm_test::IsMessage(object.GetMemberFunctionIndex(&context_, &index, u"Any"),
                                    u8"定義されていないメンバ関数の呼び出しです。"));
    // Starts as success, so the message must come from the call. The value 0 differs from
    // CallValue's -1 and so proves that an Integer was pushed along with the error.
    AxoError result = 0;
    EXPECT_EQ(CallValue(&object, 0, &result), 0);
    EXPECT_TRUE(zvm_test::IsMessage(result, u8"定義されていないメンバ関数の呼び出しです。"));
}

}  // namespace
