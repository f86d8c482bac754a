/*
 * Tests the parts of a context that native functions lean on: counting and reading arguments,
 * recycling objects, and the object stack. The argument readers are static and work on a plain
 * pointer list, following References and falling back to a default where a slot is empty. The pool
 * tests release objects that were changed beforehand and check that they come back blank.
 * Ownership moves with the calls: a pushed or released object belongs to the context, a popped or
 * allocated one to the caller.
 */
#include "script/runtime/ZvmContext.h"

#include <gtest/gtest.h>

#include <vector>

#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

namespace {

using ContextTest = zvm_test::RuntimeTest;
using zvm_test::IsMessage;

// Casts to "Real" as a plug-in object may.
class RealView : public ZvmObject {
public:
    ZvmReal real{6.25};
    const WChar* GetTypeName() const override { return u"View"; }
    ZvmObject* Duplicate() override { return new RealView; }
    // Returns a pointer to a member, not a new object, so the result must not be deleted and is
    // valid as long as the view lives. Other names go to the base class.
    ZvmObject* CastToType(const WChar* name) override {
        return WideCompare(name, u"Real") == 0 ? &real : ZvmObject::CastToType(name);
    }
};

TEST_F(ContextTest, ArgumentCounts) {
    EPtrArray two;
    // The slots are left unfilled, since just the length of the list matters to the check.
    two.SetSize(2);
    EPtrArray three;
    three.SetSize(3);
    struct Case {
        const EPtrArray* arguments;
        int32_t minimum;
        int32_t maximum;
        bool accepted;
    };
    // A maximum of 0 asks for exactly the minimum: two arguments pass (2, 0) and three do not. A
    // null list counts as empty, so it fails (1, 3) and passes (0, 0).
    const Case cases[] = {
        {&two, 2, 0, true},  {&three, 2, 0, false}, {&two, 1, 3, true},
        {&three, 1, 3, true}, {nullptr, 1, 3, false}, {nullptr, 0, 0, true},
    };
    for (const Case& c : cases) {
        AxoError e = ZvmContext::CheckArgumentCount(c.arguments, c.minimum, c.maximum);
        if (c.accepted) {
            EXPECT_EQ(e, kAxoSuccess) << (&c - cases);
        } else {
            EXPECT_TRUE(IsMessage(e, u8"関数の引数の数が一致しません。")) << (&c - cases);
        }
    }
}

TEST_F(ContextTest, ReadersTakeEachKindOrTheDefault) {
    ZvmReal twoAndHalf(2.5);
    ZvmReal threeAndHalf(3.5);
    ZvmReal minusHalf(-0.5);
    ZvmInteger big(0x1234567890LL);
    ZvmString text(u"word");
    ZvmReference dead;
    ZvmReference toReal(&threeAndHalf);
    RealView view;
    EPtrArray a;
    // Slots 0 and 8 are null, slot 6 is a Reference without a target, and slot 7 is a Reference to
    // 3.5.
    ZvmObject* items[] = {nullptr, &twoAndHalf, &threeAndHalf, &minusHalf, &big,
                          &text,   &dead,       &toReal,       nullptr,    &view};
    for (uint32_t i = 0; i < 10; i++) a.SetAt(i, items[i]);
    const int32_t missing = 11;  // past the list

    struct IntCase {
        int32_t index;
        int32_t value;  // when accepted
        bool accepted;
    };
    // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -0.5 gives 0. A wide
    // Integer keeps its low 32 bits. An unbound Reference, a null slot and an index past the list
    // give the default -9, while the String and the view are refused.
    const IntCase ints[] = {
        {1, 2, true},  {2, 4, true},   {3, 0, true},  {4, 0x34567890, true},
        {6, -9, true}, {7, 4, true},   {8, -9, true}, {missing, -9, true},
        {5, 0, false}, {9, 0, false},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(::testing::Message() << "integer argument " << c.index);
        // The odd starting value shows that the reader stored something, even where the expected
        // value is 0.
        int32_t out = 12345;
        AxoError e = ZvmContext::GetIntegerArgument(&out, &a, c.index, -9);
        if (c.accepted) {
            EXPECT_EQ(e, kAxoSuccess);
            EXPECT_EQ(out, c.value);
        } else {
            EXPECT_TRUE(IsMessage(e, u8"整数型引数に不正な型のオブジェクトが渡されました。"));
        }
    }
    int64_t wide = 0;
    EXPECT_EQ(ZvmContext::GetInteger64Argument(&wide, &a, 4, 0), kAxoSuccess);
    EXPECT_EQ(wide, 0x1234567890LL);

    double real = 0;
    EXPECT_EQ(ZvmContext::GetRealArgument(&real, &a, 4, 0), kAxoSuccess);
    // The number is below 2 to the power 53, so the double holds it exactly and can be compared
    // for equality.
    EXPECT_EQ(real, double(0x1234567890LL));
    EXPECT_EQ(ZvmContext::GetRealArgument(&real, &a, 9, 0), kAxoSuccess);
    EXPECT_EQ(real, 6.25);  // through the object's cast
    EXPECT_EQ(ZvmContext::GetRealArgument(&real, &a, 6, 1.5), kAxoSuccess);
    EXPECT_EQ(real, 1.5);
    EXPECT_TRUE(IsMessage(ZvmContext::GetRealArgument(&real, &a, 5, 0),
                          u8"実数型引数に不正な型のオブジェクトが渡されました。"));

    // Starts with text in it, so the later check for an empty string shows that a null default
    // clears the target instead of leaving it as it was.
    EWideString s(u"before");
    EXPECT_EQ(ZvmContext::GetStringArgument(&s, &a, 5, nullptr), kAxoSuccess);
    EXPECT_TRUE(s == u"word");
    EXPECT_EQ(ZvmContext::GetStringArgument(&s, &a, missing, nullptr), kAxoSuccess);
    EXPECT_TRUE(s == u"");
    EXPECT_EQ(ZvmContext::GetStringArgument(&s, &a, missing, u"dflt"), kAxoSuccess);
    EXPECT_TRUE(s == u"dflt");
    EXPECT_TRUE(IsMessage(ZvmContext::GetStringArgument(&s, &a, 4, nullptr),
                          u8"文字列型引数に不正な型のオブジェクトが渡されました。"));
    // Reading a String's text into that same text changes nothing.
    EXPECT_EQ(ZvmContext::GetStringArgument(&text.GetText(), &a, 5, nullptr), kAxoSuccess);
    EXPECT_TRUE(text.GetText() == u"word");

    // Follows the Reference and returns the Real itself, not a copy. Type names are
    // case-sensitive, and an unbound Reference converts to nothing, not even to its own type.
    EXPECT_EQ(ZvmContext::ConvertArgument(&a, 7, u"Real"), &threeAndHalf);
    EXPECT_EQ(ZvmContext::ConvertArgument(&a, 7, u"real"), nullptr);
    EXPECT_EQ(ZvmContext::ConvertArgument(&a, 6, u"Reference"), nullptr);
}

TEST_F(ContextTest, PoolsRecycleEightOfTheirOwnClass) {
    ZvmContext context;
    // A type code the pools do not serve gives null, so a caller with a variable code has to check
    // the result.
    EXPECT_EQ(context.AllocateObject(0), nullptr);
    EXPECT_EQ(context.AllocateObject(7), nullptr);
    EXPECT_EQ(context.AllocateObject(9), nullptr);

    std::vector<ZvmObject*> nine;
    for (int i = 0; i < 9; i++) nine.push_back(context.AllocateObject(kZvmTypeInteger));
    for (ZvmObject* o : nine) {
        auto* i = static_cast<ZvmInteger*>(o);
        // Leaves a narrow mask and a nonzero value in each object, so the 0 and the full mask
        // found after recycling prove a reset.
        i->SetMask(kZvmMaskUint8);
        i->Store(300);
        context.ReleaseObject(o);  // the ninth is deleted (ASan would see a reuse)
    }
    // One bit stands for each of the eight places, so 0xFF is a full pool.
    EXPECT_EQ(context.GetPoolMask(kZvmTypeInteger), 0xFFu);
    auto* again = static_cast<ZvmInteger*>(context.AllocateObject(kZvmTypeInteger));
    // Compares addresses with the first eight objects; the ninth no longer exists and must not
    // come back.
    EXPECT_TRUE(std::find(nine.begin(), nine.begin() + 8, again) != nine.begin() + 8);
    EXPECT_EQ(again->GetValue(), 0);
    EXPECT_EQ(again->GetMask(), kZvmMaskAll);  // the width does not stick
    context.ReleaseObject(again);

    // A Stack has the Array's type code but is never handed out as one.
    ZvmStack* stack = new ZvmStack;
    // Releasing hands the Stack over, so it is gone after this call, and the Array pool's mask
    // stays 0.
    context.ReleaseObject(stack);
    EXPECT_EQ(context.GetPoolMask(kZvmTypeArray), 0u);

    // A pooled Reference is unbound and unflagged, and what pointed at a
    // released object is detached.
    ZvmInteger target(1);
    auto* r = static_cast<ZvmReference*>(context.AllocateObject(kZvmTypeReference));
    r->SetReference(&target, &context);
    r->SetVariable(true);
    auto* s = static_cast<ZvmString*>(context.AllocateObject(kZvmTypeString));
    s->SetText(u"text");
    // This Reference stays with the test and points at the String that is about to be released, to
    // show that the release clears it.
    ZvmReference toString(s);
    context.ReleaseObject(r);
    context.ReleaseObject(s);
    EXPECT_EQ(target.GetReferenceList(), nullptr);
    EXPECT_EQ(toString.GetTarget(), nullptr);
    auto* r2 = static_cast<ZvmReference*>(context.AllocateObject(kZvmTypeReference));
    // The same address proves that the object came out of the pool, which gives the two checks
    // after it their meaning.
    EXPECT_EQ(r2, r);
    EXPECT_EQ(r2->GetTarget(), nullptr);
    EXPECT_FALSE(r2->IsVariable());
    auto* s2 = static_cast<ZvmString*>(context.AllocateObject(kZvmTypeString));
    EXPECT_EQ(s2->GetText().GetLength(), 0u);
    // An object taken from the pool belongs to the caller, who may delete it instead of releasing
    // it.
    delete r2;
    delete s2;

    context.FreeObjectCache(kZvmTypeInteger);
    EXPECT_EQ(context.GetPoolMask(kZvmTypeInteger), 0u);
}

TEST_F(ContextTest, PushAndPopTheObjectStack) {
    ZvmContext context;
    EXPECT_EQ(context.PopObject(), nullptr);
    auto* a = new ZvmInteger(1);
    auto* b = new ZvmInteger(2);
    EXPECT_EQ(context.PushObject(a), kAxoSuccess);
    EXPECT_EQ(context.PushObject(b), kAxoSuccess);
    EXPECT_EQ(context.PopObject(), b);
    EXPECT_EQ(context.GetObjectStack().GetLength(), 1u);
    // A popped object is the caller's to delete.
    delete b;
    // What stays on the stack dies with the context.
}

}  // namespace
