/*
 * Checks how References link to script objects, own them, re-point and become empty, and how
 * operations and member calls pass through them to the target. Ownership is observed through
 * Probe, whose living instances must be back at zero after each ownership case and at the end of
 * every fixture test. The ownership cases run from a table in one shared context, with its object
 * pools emptied in between. The later tests mostly go through Call, which finds a member by name
 * and hands back the pushed result for the caller to free.
 */
#include "script/runtime/ZvmReference.h"

#include <gtest/gtest.h>

#include <functional>

#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

namespace {

// Counts its living instances, so ownership shows in the count.
int g_alive = 0;
class Probe : public ZvmObject {
public:
    Probe() { g_alive++; }
    ~Probe() override { g_alive--; }
    const WChar* GetTypeName() const override { return u"Probe"; }
    // A copy is counted like any other instance, which lets a test tell a copied Probe from a
    // moved one.
    ZvmObject* Duplicate() override { return new Probe; }
};

class ReferenceTest : public zvm_test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        g_alive = 0;
    }
    // Runs after the test body, when probes on its stack are already gone. A positive count is a
    // leak, a negative one a double free.
    void TearDown() override {
        EXPECT_EQ(g_alive, 0) << "a probe leaked or was freed twice";
        RuntimeTest::TearDown();
    }

    // Calls a Reference member by name with up to one explicit argument and
    // answers the pushed result (owned by the caller).
    ZvmObject* Call(ZvmReference* r, const char16_t* name, ZvmObject* argument = nullptr,
                    bool withArgument = false) {
        int32_t index = -1;
        EXPECT_EQ(r->GetMemberFunctionIndex(&context_, &index, name), kAxoSuccess);
        EPtrArray arguments;
        // Entry 0 is the object the member is called on; explicit arguments start at 1.
        arguments.SetAt(0, r);
        // withArgument separates a call without an argument from one that passes null explicitly.
        if (withArgument) arguments.SetAt(1, argument);
        uint32_t depth = context_.GetObjectStack().GetLength();
        EXPECT_EQ(r->CallMemberFunction(&context_, index, &arguments), kAxoSuccess);
        EXPECT_EQ(context_.GetObjectStack().GetLength(), depth + 1);  // exactly one result
        return context_.PopObject();
    }

    // Consumes the object: it is deleted even when its type is wrong, so a result of Call can be
    // passed straight in. Null or another type yields 0, but the expectations above have failed by
    // then.
    int64_t IntegerOf(ZvmObject* o) {
        EXPECT_NE(o, nullptr);
        EXPECT_EQ(o ? o->GetTypeCode() : -1, kZvmTypeInteger);
        int64_t v = o && o->GetTypeCode() == kZvmTypeInteger
                        ? static_cast<ZvmInteger*>(o)->GetValue()
                        : 0;
        delete o;
        return v;
    }

    // Outlives TearDown, so a probe still held by the context at that point is counted as a leak.
    ZvmContext context_;
};

TEST_F(ReferenceTest, Ownership) {
    struct Case {
        const char* name;
        std::function<void(ZvmContext&)> run;
    };
    const Case cases[] = {
        {"assigning a temporary to an empty Reference owns it",
         [](ZvmContext& c) {
             auto* r = new ZvmReference;
             auto* p = new Probe;
             EXPECT_EQ(r->Move(&c, p), kAxoSuccess);
             EXPECT_EQ(r->GetOwnedObject(), p);
             EXPECT_EQ(r->GetTarget(), p);
             // Pointing at an object also enters the Reference in that object's list. With r as
             // its sole entry there is no heir, so deleting r frees the Probe.
             EXPECT_EQ(p->GetReferenceList(), r);
             delete r;
             EXPECT_EQ(g_alive, 0);
         }},
        {"ownership passes to another Reference when the owner goes",
         [](ZvmContext& c) {
             auto* owner = new ZvmReference;
             auto* p = new Probe;
             owner->Move(&c, p);
             // Constructing from an object merely points at it, even when another Reference owns
             // it. This one becomes the owner only when the first goes, which is why the count
             // stays at 1 after that delete.
             auto* other = new ZvmReference(p);
             EXPECT_EQ(other->GetOwnedObject(), nullptr);
             delete owner;
             EXPECT_EQ(g_alive, 1);
             EXPECT_EQ(other->GetOwnedObject(), p);
             delete other;
             EXPECT_EQ(g_alive, 0);
         }},
        {"a chain of unflagged References shortens, a flagged one ends it",
         [](ZvmContext&) {
             Probe p;
             // p lives on the stack, so these References must not own it. It is declared first and
             // therefore destroyed last, after they have unlinked themselves.
             ZvmReference d(&p);
             ZvmReference b(&d);  // b -> d -> p
             ZvmReference a;
             a.SetReference(&b, nullptr);
             EXPECT_EQ(a.GetTarget(), &d);  // past unflagged b, never to the value
             b.SetVariable(true);
             a.SetReference(&b, nullptr);
             EXPECT_EQ(a.GetTarget(), &b);
             // Dereference follows the whole chain a -> b -> d -> p. The flag stops the shortening
             // in SetReference, not this walk.
             EXPECT_EQ(ZvmObject::Dereference(&a), &p);
         }},
        {"a destroyed target leaves its References empty",
         [](ZvmContext&) {
             auto* p = new Probe;
             ZvmReference first(p);
             ZvmReference second(p);
             // The dying object has to clear every Reference in its list, not just the first;
             // otherwise the two destructors would later work on freed memory.
             delete p;
             EXPECT_EQ(first.GetTarget(), nullptr);
             EXPECT_EQ(second.GetTarget(), nullptr);
             EXPECT_EQ(ZvmObject::Dereference(&first), nullptr);
         }},
        {"an empty Array slot is filled by assignment",
         [](ZvmContext& c) {
             ZvmArray array;
             array.SetElementAt(1, new Probe);
             ZvmReference slot;
             // The Reference remembers the array and index 3, where no element exists yet. The
             // assignment puts the string there and the array grows to 3 + 1 = 4 elements.
             slot.SetSlot(&array, 3);
             auto* s = new ZvmString(u"x");
             EXPECT_EQ(slot.Move(&c, s), kAxoSuccess);
             EXPECT_EQ(array.GetLength(), 4u);
             EXPECT_EQ(array.GetElementAt(3), s);
             EXPECT_EQ(slot.GetTarget(), s);
             EXPECT_EQ(slot.GetOwnedObject(), nullptr);  // the array owns it
         }},
        {"a slot filled from an owning Reference takes the object itself",
         [](ZvmContext& c) {
             ZvmArray array;
             auto* source = new ZvmReference;
             auto* p = new Probe;
             source->Move(&c, p);
             ZvmReference slot;
             slot.SetSlot(&array, 0);
             EXPECT_EQ(slot.Move(&c, source), kAxoSuccess);  // source goes to the pool
             EXPECT_EQ(array.GetElementAt(0), p);
             EXPECT_EQ(slot.GetTarget(), p);
             // One living Probe shows that the object was moved out of source and not copied. The
             // Move also consumed source, so it is not deleted here.
             EXPECT_EQ(g_alive, 1);
         }},
        {"a refused cycle leaves the Reference empty",
         [](ZvmContext&) {
             Probe p;
             ZvmReference b(&p);
             b.SetVariable(true);
             ZvmReference a(&b);  // a -> b (flagged)
             // a is unflagged, so b is led past it to a's target, which is b itself. The refusal
             // does not restore the former target: b no longer points at p, and a -> b ends in
             // nothing.
             b.SetReference(&a, nullptr);  // would make b -> b
             EXPECT_EQ(b.GetTarget(), nullptr);
             EXPECT_EQ(a.GetTarget(), &b);
             EXPECT_EQ(ZvmObject::Dereference(&a), nullptr);
             ZvmReference self;
             self.SetReference(&self, nullptr);
             EXPECT_EQ(self.GetTarget(), nullptr);
         }},
        {"re-pointing into the owned object frees it without a dangling target",
         [](ZvmContext& c) {
             auto* array = new ZvmArray;
             auto* inner = new Probe;
             array->SetElementAt(0, inner);
             ZvmReference r;
             r.Move(&c, array);
             // inner exists only as an element of the array that r owns. Letting go of the array
             // destroys inner as well, so r has to end up empty instead of keeping the address it
             // was just given.
             r.SetReference(inner, &c);  // the array and its element go
             EXPECT_EQ(g_alive, 0);
             EXPECT_EQ(r.GetTarget(), nullptr);
         }},
        {"an Array holding a Reference to itself is duplicated",
         [](ZvmContext&) {
             auto* array = new ZvmArray;
             // The array owns this Reference, while the Reference merely points back at the array,
             // so deleting the array is enough to free both.
             array->SetElementAt(0, new ZvmReference(array));
             array->SetElementAt(1, new Probe);
             auto* copy = static_cast<ZvmArray*>(array->Duplicate());
             ASSERT_NE(copy, nullptr);
             auto* back = static_cast<ZvmReference*>(copy->GetElementAt(0));
             ASSERT_TRUE(back && back->IsReference());
             // An unflagged Reference otherwise duplicates into a copy of its target; doing so
             // here would enter the same array again without end. The new Reference therefore aims
             // at the original array, not at the copy.
             EXPECT_EQ(back->GetTarget(), array);  // points back, copies nothing
             // The original Probe and the one in the copied array.
             EXPECT_EQ(g_alive, 2);
             delete array;
             EXPECT_EQ(back->GetTarget(), nullptr);
             delete copy;
         }},
    };
    // The count is checked after every case so that a leak is reported under the name of the case
    // that caused it. A failed ASSERT inside a case leaves only its lambda, and the loop goes on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run(context_);
        EXPECT_EQ(g_alive, 0);
        // Empties the pools, so that an object recycled by one case is not handed out again in the
        // next.
        for (int32_t k = 0; k < ZvmContext::kPoolCount; k++) context_.FreeObjectCache(k);
    }
}

TEST_F(ReferenceTest, SetReferenceMemberRepointsTheFlaggedReferenceItself) {
    Probe x;
    Probe y;
    ZvmReference variable(&x);
    variable.SetVariable(true);
    // outer -> variable -> x. As variable is flagged, the chain is not shortened past it.
    ZvmReference outer(&variable);
    // The call on outer acts on the flagged Reference at its end: variable moves from x to y and
    // outer stays where it was. The pushed result belongs to this test and is simply freed.
    delete Call(&outer, u"SetReference", &y, true);
    EXPECT_EQ(outer.GetTarget(), &variable);
    EXPECT_EQ(variable.GetTarget(), &y);
    EXPECT_EQ(IntegerOf(Call(&variable, u"SetReference")), 0);  // no argument: nothing
    EXPECT_EQ(variable.GetTarget(), nullptr);
}

TEST_F(ReferenceTest, MembersAnswerThroughTheChain) {
    ZvmReference empty;
    EXPECT_EQ(IntegerOf(Call(&empty, u"IsIdentity")), kZvmTrue);  // both denote nothing
    ZvmInteger value(9);
    ZvmReference r(&value);
    // Without an argument the comparison is against nothing, and r does denote an object.
    EXPECT_EQ(IntegerOf(Call(&r, u"IsIdentity")), kZvmFalse);
    // The argument is compared by identity and stays with the caller, so a stack object may be
    // passed.
    EXPECT_EQ(IntegerOf(Call(&r, u"IsIdentity", &value, true)), kZvmTrue);

    ZvmObject* type = Call(&r, u"GetType");
    ASSERT_EQ(type->GetTypeCode(), kZvmTypeString);
    EXPECT_TRUE(static_cast<ZvmString*>(type)->GetText() == u"Integer");
    delete type;
    type = Call(&empty, u"GetType");
    EXPECT_TRUE(static_cast<ZvmString*>(type)->GetText() == u"");
    delete type;

    // The answer is a new Integer, which IntegerOf may delete without touching value on the stack.
    EXPECT_EQ(IntegerOf(Call(&r, u"Duplicate")), 9);
    ZvmObject* nothing = Call(&empty, u"Duplicate");
    ASSERT_TRUE(nothing->IsReference());
    EXPECT_EQ(static_cast<ZvmReference*>(nothing)->GetTarget(), nullptr);
    delete nothing;

    auto* owner = new ZvmReference;
    owner->Move(&context_, new ZvmInteger(4));
    // Detaching empties the owner and hands the object over. Had owner kept its claim, deleting it
    // below would free the Integer a second time.
    ZvmObject* detached = Call(owner, u"DetachReference");
    EXPECT_EQ(owner->GetTarget(), nullptr);
    EXPECT_EQ(IntegerOf(detached), 4);  // now the caller's
    delete owner;
}

TEST_F(ReferenceTest, MemberIndicesOfATargetFollowTheReferencesOwn) {
    ZvmReference empty;
    int32_t index = -1;
    EXPECT_EQ(empty.GetMemberFunctionIndex(&context_, &index, u"Duplicate"), kAxoSuccess);
    // Reference has five members of its own, indices 0 to 4, and this is the last. Index 5 is the
    // first that belongs to the target.
    EXPECT_EQ(index, 4);
    EXPECT_TRUE(zvm_test::IsMessage(
        empty.GetMemberFunctionIndex(&context_, &index, u"Other"),
        u8"参照先のないオブジェクトに対してメンバ関数を呼び出そうとしています。"));
    EXPECT_TRUE(zvm_test::IsMessage(
        empty.UnaryOperate(&context_, kZvmUnaryMinus),
        u8"参照先のないオブジェクトに対して単項演算子を実行しようとしています。"));
    EPtrArray arguments;
    EXPECT_TRUE(zvm_test::IsMessage(
        empty.CallMemberFunction(&context_, 5, &arguments),
        u8"参照先のないオブジェクトに対してメンバ関数を呼び出そうとしています。"));

    // A target without members of its own: its call index is shifted back.
    Probe p;
    ZvmReference r(&p);
    EXPECT_TRUE(zvm_test::IsMessage(r.GetMemberFunctionIndex(&context_, &index, u"Other"),
                                    u8"定義されていないメンバ関数の呼び出しです。"));
    // Index 5 becomes the target's index 5 - 5 = 0. Probe defines no members, so the refusal comes
    // from the base class and not from the Reference.
    EXPECT_TRUE(zvm_test::IsMessage(r.CallMemberFunction(&context_, 5, &arguments),
                                    u8"定義されていないメンバ関数の呼び出しです。"));
    delete context_.PopObject();  // the base pushed its Integer 0
}

// Answers its operations with a replacement of another type.
class Promoting : public ZvmObject {
public:
    const WChar* GetTypeName() const override { return u"Promoting"; }
    ZvmObject* Duplicate() override { return new Promoting; }
    AxoError UnaryOperate(ZvmContext*, int32_t) override {
        SetResultReplacement(new ZvmInteger(-1));
        return kAxoSuccess;
    }
};

TEST_F(ReferenceTest, OperationsAndCopiesGoThroughToTheTarget) {
    Promoting target;
    ZvmReference r(&target);
    EXPECT_EQ(r.UnaryOperate(&context_, kZvmUnaryLogicalNot), kAxoSuccess);
    EXPECT_EQ(target.GetResultReplacement(), nullptr);  // moved to the Reference
    // An operation whose result has another type leaves a new object as a replacement. The
    // Reference takes it over from its target, and taking it from the Reference makes it the
    // caller's to free.
    ZvmObject* result = r.TakeResultReplacement();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(IntegerOf(result), -1);

    // A value copy for an unflagged Reference, a new pointing one for a
    // variable, and an empty slot Reference keeps its slot.
    ZvmInteger value(12);
    ZvmReference plain(&value);
    EXPECT_EQ(IntegerOf(plain.Duplicate()), 12);
    ZvmReference variable(&value);
    variable.SetVariable(true);
    auto* copy = static_cast<ZvmReference*>(variable.Duplicate());
    ASSERT_TRUE(copy->IsReference());
    EXPECT_EQ(copy->GetTarget(), &value);
    // The flag belongs to the variable itself; a copy of it is an ordinary Reference to the same
    // object.
    EXPECT_FALSE(copy->IsVariable());
    delete copy;
    ZvmArray holder;
    ZvmReference slot;
    slot.SetSlot(&holder, 2);
    copy = static_cast<ZvmReference*>(slot.Duplicate());
    EXPECT_EQ(copy->GetHolder(), &holder);
    EXPECT_EQ(copy->GetSlotIndex(), 2);
    delete copy;
}

}  // namespace
