/*
 * Checks what script objects inherit from their common base: finding interfaces by name, the block
 * handed to C code, following references, and the answers for operations a class does not provide.
 * The block is made on the first request, filled from entries that can be installed for the whole
 * process, and released when its object dies. Tests that install entries must withdraw them again.
 */
#include "script/runtime/ZvmObject.h"

#include <gtest/gtest.h>

#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

namespace {

using ObjectTest = zvm_test::RuntimeTest;

TEST_F(ObjectTest, GetInterfaceAndCastToTypeLetterCase) {
    ZvmInteger value(5);
    void* table = value.GetInterface(u"ZVM_OBJECT");
    ASSERT_NE(table, nullptr);
    struct Case {
        const char16_t* name;
        void* expected;
    };
    // Interface names ignore case but must match in full. The name with an underscore after ZVM
    // leads to the table and the one without it to the object itself, so the two pointers differ.
    const Case interfaces[] = {
        {u"zvm_object", table}, {u"Zvm_Object", table}, {u"ZVMOBJECT", &value}, {u"ZVM_OBJ", nullptr},
        {u"ZvmObject", &value}, {u"zvmobject", &value}, {u"Integer", nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : interfaces) {
        EXPECT_EQ(value.GetInterface(c.name), c.expected);
    }
    // The owner stands two words before the table.
    auto* words = static_cast<void**>(table);
    EXPECT_EQ(words[-2], &value);

    // Type names, unlike interface names, must match in case as well.
    const Case casts[] = {
        {u"Integer", &value}, {u"integer", nullptr}, {u"INTEGER", nullptr}, {u"Real", nullptr},
    };
    for (const Case& c : casts) {
        EXPECT_EQ(value.CastToType(c.name), c.expected);
    }
}

int g_released = 0;
ZVM_OBJECT* g_releasedTable = nullptr;
// Takes the place of entry 1 and runs when the object is destroyed. A cleared owner tells such an
// entry that the object is already going and must not be deleted again.
void ReleaseEntry(ZVM_OBJECT* table) {
    g_released++;
    g_releasedTable = table;
    // The owner is cleared before the entry runs.
    EXPECT_EQ(reinterpret_cast<void**>(table)[-2], nullptr);
}

TEST_F(ObjectTest, InterfaceBlockIsFilledFromTheInstalledEntriesAndLetGo) {
    ZVM_OBJECT entries{};
    entries.entries[1] = reinterpret_cast<ZvmObjectEntry>(&ReleaseEntry);
    zvmSetObjectTableEntries(&entries);
    // The entries are installed before the object is asked for its table, since the block takes
    // them over when it is filled.
    auto* value = new ZvmInteger(1);
    auto* table = static_cast<ZVM_OBJECT*>(value->GetInterface(u"ZVM_OBJECT"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->entries[1], entries.entries[1]);
    EXPECT_EQ(value->GetInterface(u"ZVM_OBJECT"), table);  // made once
    delete value;
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(g_releasedTable, table);
    // The installed pointer refers to a local variable and must be withdrawn before the test
    // returns.
    zvmSetObjectTableEntries(nullptr);
}

TEST_F(ObjectTest, DereferenceFollowsChainsToTheirEnd) {
    ZvmInteger value(3);
    ZvmReference inner(&value);
    inner.SetVariable(true);  // a flagged link keeps the chain two long
    ZvmReference outer(&inner);
    ZvmReference empty;
    // GetTarget goes one link and Dereference goes to the end. A reference without a target ends
    // in null, as does a null start.
    EXPECT_EQ(outer.GetTarget(), &inner);
    EXPECT_EQ(ZvmObject::Dereference(&outer), &value);
    EXPECT_EQ(ZvmObject::Dereference(&value), &value);
    EXPECT_EQ(ZvmObject::Dereference(&empty), nullptr);
    EXPECT_EQ(ZvmObject::Dereference(nullptr), nullptr);
}

// A class that keeps every slot it may keep.
class Plain : public ZvmObject {
public:
    // These two are enough to make the class concrete; the other slots answer from the base.
    const WChar* GetTypeName() const override { return u"Plain"; }
    ZvmObject* Duplicate() override { return new Plain; }
};

TEST_F(ObjectTest, BaseAnswersOfTheSlotsAClassDoesNotBind) {
    ZvmInteger value(3);
    int32_t index = 7;
    ZvmInteger key(0);
    EXPECT_TRUE(zvm_test::IsMessage(value.GetElementIndex(&index, &key),
                                    u8"定義されていない要素参照です。"));
    EXPECT_EQ(value.GetElementAt(0), nullptr);
    Plain plain;
    // The base refuses without using the file or the context, so null will do for both.
    EXPECT_TRUE(zvm_test::IsMessage(plain.Serialize(nullptr, nullptr),
                                    u8"オブジェクトのシリアル化処理が定義されていません。"));
    EXPECT_TRUE(zvm_test::IsMessage(plain.Deserialize(nullptr, nullptr),
                                    u8"オブジェクトの再構成処理が定義されていません。"));
}

}  // namespace
