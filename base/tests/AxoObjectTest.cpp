/*
 * Checks run-time class names and casts on small class trees declared with the AXO_DECLARE_CLASS
 * macros. The trees go from a plain two-level chain to an object with two engine bases, where a
 * correct cast has to change the address. CheckedCast is then given inputs it cannot convert, and
 * must answer null each time. The remaining tests cover where engine objects are allocated and how
 * two class names compare.
 */
#include "base/AxoObject.h"
#include "base/AxoHeap.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Animal : public AxoObject {
    AXO_DECLARE_CLASS(Animal, AxoObject)
};

class Dog : public Animal {
    AXO_DECLARE_CLASS(Dog, Animal)
public:
    int barks = 0;
};

class Holder : public AxoObject {
    AXO_DECLARE_CLASS(Holder, AxoObject)
public:
    int held = 7;
};

// Two engine bases: the second base sits at an offset inside the object.
class DogHolder : public Dog, public Holder {
    AXO_DECLARE_CLASS2(DogHolder, Dog, Holder)
};

// Its DynamicCast throws an int, so the CheckedCast test can show that an exception from the cast
// ends as null instead of reaching the caller.
class Throwing : public AxoObject {
public:
    void* DynamicCast(const char*) override { throw 1; }
};

TEST(AxoObjectTest, NamesAndKindsThroughTwoLevels) {
    Dog dog;
    AxoObject* o = &dog;
    EXPECT_STREQ(o->GetClassName(), "Dog");
    EXPECT_TRUE(o->IsKindOf("Dog"));
    EXPECT_TRUE(o->IsKindOf("Animal"));
    EXPECT_TRUE(o->IsKindOf("AxoObject"));
    EXPECT_FALSE(o->IsKindOf("Holder"));
    // Null and empty names match no class, not even the root.
    EXPECT_FALSE(o->IsKindOf(nullptr));
    EXPECT_FALSE(o->IsKindOf(""));
    EXPECT_EQ(o->DynamicCast("AxoObject"), static_cast<void*>(o));
    EXPECT_EQ(o->DynamicCast("Animal"), static_cast<void*>(static_cast<Animal*>(&dog)));
    EXPECT_EQ(o->DynamicCast("Cat"), nullptr);
}

TEST(AxoObjectTest, TwoBasesCastToTheAdjustedSubobject) {
    DogHolder dh;
    Dog* asDog = &dh;
    // Dog has no Holder base. The answer is true because the virtual call reaches DogHolder, which
    // looks through both of its bases.
    EXPECT_TRUE(asDog->IsKindOf("Holder"));
    EXPECT_TRUE(asDog->IsKindOf("Animal"));
    Holder* h = CheckedCast<Holder>(asDog);
    // static_cast adds the offset of the Holder part, so equality proves that the cast returned
    // the adjusted address and not that of the Dog part.
    ASSERT_EQ(h, static_cast<Holder*>(&dh));
    EXPECT_EQ(h->held, 7);
    EXPECT_EQ(CheckedCast<Dog>(asDog), asDog);
    EXPECT_EQ(CheckedCast<DogHolder>(asDog), &dh);
}

TEST(AxoObjectTest, CheckedCastGivesNullForNullMismatchAndFault) {
    EXPECT_EQ(CheckedCast<Dog>(nullptr), nullptr);
    Holder holder;
    EXPECT_EQ(CheckedCast<Dog>(&holder), nullptr);
    Throwing t;
    EXPECT_EQ(CheckedCast<Dog>(&t), nullptr);
}

TEST(AxoObjectTest, EngineObjectsLiveOnTheGlobalHeap) {
    Dog* d = new Dog;
    ASSERT_NE(d, nullptr);
    EXPECT_GE(axoHeapGetLength(0, d), static_cast<ptrdiff_t>(sizeof(Dog)));
    delete d;
}

// A mismatch yields the difference of the two bytes, read as unsigned: 0xff against 0x01 gives
// 0xfe. A string that ends early counts as zero there, so "ab" against "abc" gives 0 - 'c'. Null
// equals the empty string, but against real text it gives a plain -1 or 1.
TEST(CompareClassNameTest, Table) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"abc", "abd", -1}, {"ab", "abc", -'c'}, {"abc", "ab", 'c'}, {nullptr, "", 0},
        {"", nullptr, 0},   {nullptr, nullptr, 0}, {nullptr, "a", -1}, {"a", nullptr, 1},
        {"same", "same", 0}, {"\xff", "\x01", 0xfe},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareClassName(c.a, c.b), c.expected)
            << (c.a ? c.a : "(null)") << " vs " << (c.b ? c.b : "(null)");
    }
}

}  // namespace
