/*
 * Tests the pointer arrays, from bare slots up to sorted entries that own a named object. The
 * plain array is driven by tables that pair an edit with the slots it should leave, written as
 * small numbers instead of addresses. The owning arrays are checked through Tracked objects, which
 * write their ids to a log when destroyed, so the log shows both which objects died and in what
 * order. These logs are declared outside the block that holds the array, because the array's
 * destructor still writes to them.
 */
#include "base/EPtrArray.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Distinct addresses to store.
char g_items[64];
void* Item(int i) {
    return &g_items[i];
}

// Turns each slot back into the number given to Item, with -1 for null. It works only for pointers
// into g_items, since the subtraction has no meaning for others.
std::vector<int> Slots(const EPtrArray& a) {
    std::vector<int> out;
    for (uint32_t i = 0; i < a.GetLength(); i++) {
        void* p = a.GetAt(i);
        out.push_back(p ? static_cast<int>(static_cast<char*>(p) - g_items) : -1);
    }
    return out;
}

void Fill(EPtrArray& a, int count) {
    for (int i = 0; i < count; i++) a.SetAt(static_cast<uint32_t>(i), Item(i));
}

// When storage must grow, the capacity is newSize - newSize mod step + step, the next multiple
// strictly above the new size. With step 4, size 1 gives 4 but size 4 gives 8; with step 3, size
// 11 gives 11 - 2 + 3 = 12. Step 0 means half the old length, or 1 for an empty array, so even
// size 0 allocates one slot.
TEST(EPtrArrayTest, GrowthCapacity) {
    struct Case {
        uint32_t limit;  // exact storage to start from
        uint32_t length;
        uint32_t step;
        uint32_t newSize;
        uint32_t capacity;
    } cases[] = {
        {0, 0, 0, 1, 2},      // empty, step 0: 1 - 1 mod 1 + 1
        {10, 10, 0, 11, 15},  // step 0 is half the length: 5
        {0, 0, 4, 1, 4},     {0, 0, 4, 4, 8}, {10, 10, 3, 11, 12}, {10, 10, 0, 10, 10},  // fits
        {10, 10, 0, 3, 10},  // shrinking keeps the storage
        {0, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        EPtrArray a;
        // The limit has to come first to make the storage exact. Growing straight from empty to 10
        // with step 0 would give 10 - 0 + 1 = 11 slots, and a row asking for 11 would then fit
        // without growing.
        if (c.limit) a.SetLimit(c.limit);
        if (c.length) a.SetSize(c.length);
        ASSERT_EQ(a.GetLength(), c.length);
        a.SetSize(c.newSize, c.step);
        EXPECT_EQ(a.GetLength(), c.newSize) << c.length << " -> " << c.newSize;
        EXPECT_EQ(a.GetCapacity(), c.capacity) << c.length << " -> " << c.newSize;
    }
    // The step stays in force.
    EPtrArray a;
    a.SetSize(1, 8);
    EXPECT_EQ(a.GetCapacity(), 8u);
    // No step is passed, so the earlier 8 applies: 9 - 1 + 8 = 16.
    a.SetSize(9);
    EXPECT_EQ(a.GetCapacity(), 16u);
    EXPECT_EQ(a.GetGrowthStep(), 8u);
    // A limit below the length is ignored; at or above it is exact.
    a.SetLimit(3);
    EXPECT_EQ(a.GetCapacity(), 16u);
    a.SetLimit(9);
    EXPECT_EQ(a.GetCapacity(), 9u);
}

// Storing or inserting past the end fills the gap with nulls, while a removal that runs too far is
// cut at the end and an invalid index changes nothing. In the last row the array is inserted into
// itself at slot 1, giving 0, then the original 0 1 2, then the old tail 1 2. The source must
// therefore be read as it was before the tail moved.
TEST(EPtrArrayTest, StoringInsertingRemoving) {
    struct Case {
        const char* what;
        int initial;
        void (*edit)(EPtrArray&);
        std::vector<int> slots;
    } cases[] = {
        {"set past end", 0, [](EPtrArray& a) { a.SetAt(5, Item(9)); }, {-1, -1, -1, -1, -1, 9}},
        {"set inside", 3, [](EPtrArray& a) { a.SetAt(1, Item(9)); }, {0, 9, 2}},
        {"insert past end",
         3,
         [](EPtrArray& a) { a.InsertAt(10, Item(9)); },
         {0, 1, 2, -1, -1, -1, -1, -1, -1, -1, 9}},
        {"insert at end", 3, [](EPtrArray& a) { a.InsertAt(3, Item(9)); }, {0, 1, 2, 9}},
        {"insert front", 3, [](EPtrArray& a) { a.InsertAt(0, Item(9)); }, {9, 0, 1, 2}},
        {"insert middle", 3, [](EPtrArray& a) { a.InsertAt(1, Item(9)); }, {0, 9, 1, 2}},
        {"remove cut at end", 5, [](EPtrArray& a) { a.RemoveAt(2, 100); }, {0, 1}},
        {"remove middle", 5, [](EPtrArray& a) { a.RemoveAt(1, 2); }, {0, 3, 4}},
        {"remove one", 5, [](EPtrArray& a) { a.RemoveAt(4); }, {0, 1, 2, 3}},
        {"remove past end", 5, [](EPtrArray& a) { a.RemoveAt(5, 1); }, {0, 1, 2, 3, 4}},
        {"swap", 3, [](EPtrArray& a) { a.Swap(0, 2); }, {2, 1, 0}},
        {"swap invalid", 3, [](EPtrArray& a) { a.Swap(0, 3); }, {0, 1, 2}},
        {"insert array",
         3,
         [](EPtrArray& a) {
             EPtrArray b;
             b.SetAt(0, Item(7));
             b.SetAt(1, Item(8));
             b.SetAt(2, Item(9));
             // The third argument is the first source slot. With no count, everything from there
             // on is taken, here 8 and 9.
             a.InsertArray(1, b, 1);
         },
         {0, 8, 9, 1, 2}},
        {"insert array counted",
         3,
         [](EPtrArray& a) {
             EPtrArray b;
             Fill(b, 4);
             // Starts at source slot 2 and takes one element, so only item 2 is added.
             a.InsertArray(3, b, 2, 1);
         },
         {0, 1, 2, 2}},
        {"insert array past end",
         2,
         [](EPtrArray& a) {
             EPtrArray b;
             Fill(b, 1);
             // Slots 2 and 3 do not exist yet and become null before the source's item 0 lands in
             // slot 4.
             a.InsertArray(4, b);
         },
         {0, 1, -1, -1, 0}},
        {"insert array first past source",
         2,
         [](EPtrArray& a) {
             EPtrArray b;
             Fill(b, 1);
             // The source has just slot 0, so starting at 1 leaves nothing to insert.
             a.InsertArray(0, b, 1);
         },
         {0, 1}},
        {"insert itself", 3, [](EPtrArray& a) { a.InsertArray(1, a); }, {0, 0, 1, 2, 1, 2}},
    };
    for (const Case& c : cases) {
        EPtrArray a;
        Fill(a, c.initial);
        c.edit(a);
        EXPECT_EQ(Slots(a), c.slots) << c.what;
    }
}

TEST(EPtrArrayTest, LookupsAndRangeCopies) {
    EPtrArray a;
    Fill(a, 10);
    // Puts the same pointer in slots 2 and 7, so that the start argument of Find decides which one
    // is reported.
    a.SetAt(7, Item(2));
    EXPECT_EQ(a.GetAt(10), nullptr);
    EXPECT_EQ(a.GetAt(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(a.Find(Item(2)), 2);
    EXPECT_EQ(a.Find(Item(2), 3), 7);
    EXPECT_EQ(a.Find(Item(2), 8), -1);
    EXPECT_EQ(a.Find(Item(2), 10), -1);
    EXPECT_EQ(a.Find(Item(30)), -1);

    // A count of -1 copies through to the end, and a count that is too large is cut there.
    // Starting at the length gives an empty copy with no storage at all. The 2 in the first row's
    // sixth place is the duplicate from slot 7.
    struct Case {
        int32_t first;
        int32_t count;
        std::vector<int> slots;
        uint32_t capacity;
    } cases[] = {
        {2, -1, {2, 3, 4, 5, 6, 2, 8, 9}, 12},  // step 0: half of 8
        {8, 100, {8, 9}, 3},
        {0, 3, {0, 1, 2}, 4},
        {10, 1, {}, 0},
    };
    for (const Case& c : cases) {
        EPtrArray copy(a, c.first, c.count);
        EXPECT_EQ(Slots(copy), c.slots) << c.first;
        EXPECT_EQ(copy.GetCapacity(), c.capacity) << c.first;
    }
    // The length stays 10; the call is there to set the step. The copy inherits it and gets 5 - 1
    // + 4 = 8 slots.
    a.SetSize(10, 4);
    EPtrArray stepped(a, 0, 5);
    EXPECT_EQ(stepped.GetGrowthStep(), 4u);
    EXPECT_EQ(stepped.GetCapacity(), 8u);

    a.RemoveAll();
    EXPECT_EQ(a.GetLength(), 0u);
    EXPECT_EQ(a.GetCapacity(), 0u);
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_STREQ(a.GetClassName(), "EPtrArray");
}

// An engine object that records its destruction and may leave its array.
class Tracked : public AxoObject {
public:
    Tracked(int id, std::vector<int>* log, EPtrArray* owner = nullptr)
        : id_(id), log_(log), owner_(owner) {}
    ~Tracked() override {
        log_->push_back(id_);
        if (owner_) {
            // Find gives -1 if the array has already let go of this slot, and then there is
            // nothing to remove.
            int32_t i = owner_->Find(this);
            if (i >= 0) owner_->RemoveAt(static_cast<uint32_t>(i));
        }
    }

private:
    int id_;
    // Neither the log nor the owner belongs to the object. Both are used in the destructor, so
    // they must outlive it.
    std::vector<int>* log_;
    EPtrArray* owner_;
};

TEST(EObjArrayTest, DeletesLastToFirst) {
    std::vector<int> log;
    {
        EObjArray<Tracked> a;
        for (int i = 0; i < 4; i++) a.SetAt(static_cast<uint32_t>(i), new Tracked(i, &log));
        a.SetAt(5, new Tracked(5, &log));  // slot 4 stays null
        Tracked* kept = a.GetAt(1);
        a.RemoveAt(1);  // handed back undeleted
        EXPECT_TRUE(log.empty());
        delete kept;
        EXPECT_EQ(log, (std::vector<int>{1}));
        log.clear();
        a.DeleteAll();
        // After the removal the slots hold 0, 2, 3, null, 5. Deleting from the end passes over the
        // null.
        EXPECT_EQ(log, (std::vector<int>{5, 3, 2, 0}));
        EXPECT_EQ(a.GetLength(), 0u);
        EXPECT_EQ(a.GetCapacity(), 0u);
        log.clear();
        a.SetAt(0, new Tracked(10, &log));
        a.SetAt(1, new Tracked(11, &log));
    }
    EXPECT_EQ(log, (std::vector<int>{11, 10}));
}

// Each element shrinks the array from its own destructor while the array is still being emptied,
// first by DeleteAll and then by the array's destructor. An id logged twice would mean a double
// delete, and a missing id a leak.
TEST(EObjArrayTest, ElementsThatRemoveThemselvesAreDeletedOnce) {
    std::vector<int> log;
    {
        EObjArray<Tracked> a;
        for (int i = 0; i < 5; i++) a.InsertAt(static_cast<uint32_t>(i), new Tracked(i, &log, &a));
        a.DeleteAll();
        EXPECT_EQ(log, (std::vector<int>{4, 3, 2, 1, 0}));
        log.clear();
        for (int i = 0; i < 3; i++) a.InsertAt(static_cast<uint32_t>(i), new Tracked(i, &log, &a));
    }
    EXPECT_EQ(log, (std::vector<int>{2, 1, 0}));
}

TEST(EObjArrayTest, GetOrCreateAt) {
    EObjArray<EWideString> a;
    // Extends the empty array to three slots but creates an object only in the one asked for; slot
    // 1 is still null at the end.
    EWideString* s = a.GetOrCreateAt(2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(a.GetLength(), 3u);
    EXPECT_EQ(s->GetLength(), 0u);
    *s = u"x";
    EXPECT_EQ(a.GetOrCreateAt(2), s);
    // Being inside the length is not enough to have an object: slot 0 was null, so one is created
    // now.
    EXPECT_NE(a.GetOrCreateAt(0), nullptr);
    EXPECT_EQ(a.GetAt(1), nullptr);
}

TEST(ENamedEntryTest, OwnsItsObject) {
    std::vector<int> log;
    {
        ENamedEntry e(u"name", new Tracked(1, &log));
        EXPECT_EQ(e.GetName().GetLength(), 4u);
        EXPECT_EQ(e.GetName().GetCapacity(), 4u);
        e.SetObject(new Tracked(2, &log));
        EXPECT_EQ(log, (std::vector<int>{1}));
        // Deleting the old object before noticing that it is also the new one would leave the
        // entry with a dangling pointer.
        e.SetObject(e.GetObject());  // the same object stays alive
        EXPECT_EQ(log, (std::vector<int>{1}));
    }
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    ENamedEntry* heap = new ENamedEntry(u"", nullptr);
    ASSERT_NE(heap, nullptr);
    // Even an empty name has a capacity of 1, whereas the four-character name above has exactly 4.
    EXPECT_EQ(heap->GetCapacity(), 1u);
    delete heap;
}

std::vector<std::u16string> Names(const ENamedEntryArray& a) {
    std::vector<std::u16string> out;
    for (uint32_t i = 0; i < a.GetLength(); i++) out.emplace_back(a.GetAt(i)->GetText());
    return out;
}

// The result is the position of the name or, if it is absent, the place where it belongs. With b,
// d, dd stored, "da" falls between d and dd and gives 2, and "dda" gives 3, one past the end. Both
// "c" and "d" give 1, so a caller must compare the entry there to know whether it was found. Null
// is treated like the empty name, and "B" sorts before "b" because case counts.
TEST(ENamedEntryArrayTest, FindIndexBisects) {
    ENamedEntryArray a;
    EXPECT_EQ(a.FindIndex(u"x"), 0);
    for (const WChar* n : {u"dd", u"b", u"d"}) a.SetAt(n, nullptr);
    ASSERT_EQ(Names(a), (std::vector<std::u16string>{u"b", u"d", u"dd"}));
    struct Case {
        const WChar* name;
        int32_t index;
    } cases[] = {{u"", 0},   {nullptr, 0}, {u"a", 0},   {u"b", 0}, {u"c", 1}, {u"d", 1},
                 {u"da", 2}, {u"dd", 2},   {u"dda", 3}, {u"e", 3}, {u"B", 0}};
    for (const Case& c : cases) EXPECT_EQ(a.FindIndex(c.name), c.index);
}

TEST(ENamedEntryArrayTest, SetAtInsertsOrReplacesInUtf16Order) {
    std::vector<int> log;
    {
        ENamedEntryArray a;
        // UTF-16 order puts a surrogate pair below U+E000..U+FFFF.
        const WChar* names[] = {u"\uFF01", u"zeta", u"\U0001F600", u"Alpha",
                                u"alpha",  u"",     u"al",         u"\u00E9"};
        // Ids follow the order of the names array, not the sorted order: U+FF01 is 0, zeta is 1,
        // the surrogate pair is 2, and so on. The logs below are read with these numbers.
        int id = 0;
        for (const WChar* n : names) a.SetAt(n, new Tracked(id++, &log));
        EXPECT_EQ(Names(a), (std::vector<std::u16string>{u"", u"Alpha", u"al", u"alpha", u"zeta",
                                                         u"\u00E9", u"\U0001F600", u"\uFF01"}));
        for (uint32_t i = 1; i < a.GetLength(); i++) {
            // Strictly less, so this rules out duplicates as well as wrong order.
            EXPECT_LT(WideCompare(a.GetAt(i - 1)->GetText(), a.GetAt(i)->GetText()), 0);
        }
        // Replacing keeps the count and deletes the old object.
        uint32_t count = a.GetLength();
        // Returns the index of the entry, here the fifth in sorted order. The log then shows id 1,
        // the object zeta held before.
        EXPECT_EQ(a.SetAt(u"zeta", new Tracked(100, &log)), 4);
        EXPECT_EQ(a.GetLength(), count);
        EXPECT_EQ(log, (std::vector<int>{1}));
        int32_t i = a.FindIndex(u"al");
        ASSERT_EQ(i, 2);
        EXPECT_EQ(a.GetAt(2)->Compare(u"al"), 0);
        log.clear();
        a.RemoveAll();
        // Last to first: U+FF01, the pair, é, zeta, alpha, al, Alpha, "".
        EXPECT_EQ(log, (std::vector<int>{0, 2, 7, 100, 4, 6, 3, 5}));
        EXPECT_EQ(a.GetLength(), 0u);
        log.clear();
        a.SetAt(u"b", new Tracked(1, &log));
        a.SetAt(u"a", new Tracked(2, &log));
    }
    // In sorted order "b" (id 1) comes after "a" (id 2), so deleting from the end logs 1 first.
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
}

}  // namespace
