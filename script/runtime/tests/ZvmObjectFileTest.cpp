/*
 * Saves script objects into memory files and loads them back, comparing exact bytes so that a
 * change of the stored layout shows up. A record starts with a type byte, where 0xFF stands for no
 * object, followed by little-endian fields, and containers hold further records inside. Save and
 * Load wrap the two runtime calls, and the tests build on them for round trips, damaged input, the
 * nesting limit and objects made by name through an installed factory. That factory is shared
 * state, so the test that sets it also clears it.
 */
#include "script/runtime/ZvmObjectFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmHash.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

namespace {

using zvm_test::IsMessage;
using ObjectFileTest = zvm_test::RuntimeTest;
using Bytes = std::vector<uint8_t>;

// Takes the object without owning it and returns everything that was written. The position stands
// at the end after saving, so the file is rewound before it is read.
Bytes Save(ZvmObject* object) {
    EMemoryFile file;
    EXPECT_EQ(file.Create(64), kAxoSuccess);
    EXPECT_EQ(zvmSaveObject(&file, object, nullptr), kAxoSuccess);
    Bytes out(file.GetLength());
    file.Seek(0, kAxoSeekBegin);
    if (!out.empty()) file.Read(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

AxoError Load(const Bytes& bytes, std::unique_ptr<ZvmObject>* out) {
    EMemoryFile file;
    file.Attach(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    // Deliberately not a valid object: the loader must overwrite it even when it fails. If it did
    // not, the unique_ptr would end up deleting this address.
    ZvmObject* o = reinterpret_cast<ZvmObject*>(1);
    AxoError e = zvmLoadObject(&file, &o, nullptr);
    out->reset(o);
    return e;
}

TEST_F(ObjectFileTest, GoldenPayloads) {
    EXPECT_EQ(Save(nullptr), Bytes{0xFF});
    ZvmString empty;
    EXPECT_EQ(Save(&empty), (Bytes{6, 0, 0, 0, 0}));
    ZvmInteger i(-2, kZvmMaskInt8);
    // Eight bytes of value and then eight of mask, low byte first. Storing the mask is what lets a
    // sized integer keep its store rule after loading.
    EXPECT_EQ(Save(&i), (Bytes{4, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0x7F, 0, 0, 0, 0, 0, 0, 0x80}));
    ZvmArray array;
    // Setting slot 1 of an empty array makes it two long. Slot 0 has no object and is written as
    // 0xFF, and the bytes after type 5 are the double 1.0.
    array.SetElementAt(1, new ZvmReal(1.0));
    EXPECT_EQ(Save(&array), (Bytes{2, 2, 0, 0, 0, 0xFF, 5, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));

    // a -> Integer 1, b without object, no default element.
    ZvmHash hash;
    hash.SetIntegerElement(u"a", 1);
    ZvmString b(u"b");
    int32_t index = 0;
    // Asking for the index of an unknown name adds an entry without an object, and that entry is
    // saved too.
    hash.GetElementIndex(&index, &b);
    // Type 3 and a count of 2, then the first entry: a name length of 1, the name as a 16-bit
    // character and an integer record with a full mask. The tail has the entry b with no object,
    // and the last 0xFF stands for the missing default element.
    Bytes expected{3, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 4};
    for (uint8_t x : {1, 0, 0, 0, 0, 0, 0, 0}) expected.push_back(x);
    for (int k = 0; k < 8; k++) expected.push_back(0xFF);
    const Bytes tail{1, 0, 0, 0, 'b', 0, 0xFF, 0xFF};
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(Save(&hash), expected);
}

TEST_F(ObjectFileTest, EveryTypeRoundTrips) {
    auto* hash = new ZvmHash;
    hash->SetStringElement(u"name", u"value");
    hash->SetDefaultElement(new ZvmInteger(3, kZvmMaskUint16));
    ZvmArray root;
    root.Append(new ZvmInteger(INT64_MIN));
    root.Append(new ZvmReal(-0.5));
    root.Append(new ZvmString(u"text"));
    root.Append(nullptr);
    root.Append(hash);
    Bytes saved = Save(&root);
    std::unique_ptr<ZvmObject> loaded;
    ASSERT_EQ(Load(saved, &loaded), kAxoSuccess);
    ASSERT_TRUE(loaded && loaded->GetTypeCode() == kZvmTypeArray);
    // Saving the loaded tree again and comparing bytes covers each value at once, including the
    // null slot that keeps the hash at index 4.
    EXPECT_EQ(Save(loaded.get()), saved);
    auto* h = static_cast<ZvmHash*>(static_cast<ZvmArray*>(loaded.get())->GetElementAt(4));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(static_cast<ZvmInteger*>(h->GetDefaultElement())->GetMask(), kZvmMaskUint16);

    // A Stack saves as type 2 and comes back as an Array.
    ZvmStack stack;
    stack.Push(new ZvmInteger(1));
    // Loading replaces the earlier tree and frees it, so h must not be used from here on.
    ASSERT_EQ(Load(Save(&stack), &loaded), kAxoSuccess);
    EXPECT_STREQ(loaded->GetClassName(), "ZvmArray");
    // A stored null loads with success, so callers cannot take a null result as a sign of failure.
    ASSERT_EQ(Load(Bytes{0xFF}, &loaded), kAxoSuccess);
    EXPECT_EQ(loaded, nullptr);
}

TEST_F(ObjectFileTest, BadInputIsRefused) {
    struct Case {
        Bytes bytes;
        const char8_t* message;
    };
    // The rows cover missing bytes, an unknown type, a class name that no factory knows, and
    // counts far larger than the data behind them. A damaged element reports its own message
    // through the array around it: in the row ending in 4 the second slot is an integer without
    // its bytes. Hash names must ascend strictly and may not contain a zero character, as the last
    // rows show.
    const Case cases[] = {
        {{}, u8"オブジェクトの読み込みに失敗しました。"},
        {{7}, u8"オブジェクトの型が不正です。"},
        {{0, 1, 0, 0, 0, 'X', 0}, u8"オブジェクトを生成できませんでした。"},
        {{0, 0xFF, 0xFF, 0xFF, 0xFF}, u8"オブジェクトの読み込みに失敗しました。"},
        {{4, 1, 2, 3}, u8"整数値の読み込みに失敗しました。"},
        {{6, 3, 0, 0, 0, 'a', 0}, u8"文字列の読み込みに失敗しました。"},
        {{2}, u8"配列オブジェクトの読み込みに失敗しました。"},
        {{2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, u8"配列オブジェクトの読み込みに失敗しました。"},
        {{2, 2, 0, 0, 0, 0xFF, 4}, u8"整数値の読み込みに失敗しました。"},
        {{3, 0xFF, 0xFF, 0xFF, 0x3F, 0xFF}, u8"連想配列の読み込みに失敗しました。"},
        {{3, 1, 0, 0, 0, 9, 0, 0, 0, 'a', 0}, u8"連想配列の読み込みに失敗しました。"},
        // Names out of order, and a repeated name.
        {{3, 2, 0, 0, 0, 1, 0, 0, 0, 'b', 0, 0xFF, 1, 0, 0, 0, 'a', 0, 0xFF, 0xFF},
         u8"連想配列の読み込みに失敗しました。"},
        {{3, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0xFF, 1, 0, 0, 0, 'a', 0, 0xFF, 0xFF},
         u8"連想配列の読み込みに失敗しました。"},
        {{3, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0xFF, 0xFF}, u8"連想配列の読み込みに失敗しました。"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ZvmObject> loaded;
        EXPECT_TRUE(IsMessage(Load(c.bytes, &loaded), c.message)) << (&c - cases);
        // A failed load hands out nothing, not even the part that was read before the error.
        EXPECT_EQ(loaded, nullptr) << (&c - cases);
    }
    // Null slots keep their place and ascending names load.
    std::unique_ptr<ZvmObject> loaded;
    // A name length of 0xFFFFFFFF marks an empty slot. B comes before a by character code, so the
    // order that is checked depends on letter case.
    ASSERT_EQ(Load(Bytes{3, 3, 0, 0, 0, 1, 0, 0, 0, 'B', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         1, 0, 0, 0, 'a', 0, 0xFF, 0xFF},
                   &loaded),
              kAxoSuccess);
    auto* h = static_cast<ZvmHash*>(loaded.get());
    EXPECT_EQ(h->GetLength(), 3u);
    EXPECT_EQ(h->GetEntries().GetAt(1), nullptr);
}

TEST_F(ObjectFileTest, NestingIsLimited) {
    // Builds depth - 1 arrays that hold one element each and an empty array at the centre. For a
    // depth of 2 that is 2, 1, 0, 0, 0 followed by 2, 0, 0, 0, 0.
    auto nested = [](int depth) {
        Bytes b;
        for (int i = 0; i < depth - 1; i++) {
            for (uint8_t x : {2, 1, 0, 0, 0}) b.push_back(x);
        }
        for (uint8_t x : {2, 0, 0, 0, 0}) b.push_back(x);
        return b;
    };
    std::unique_ptr<ZvmObject> loaded;
    // The limit itself still loads; one level more is refused.
    EXPECT_EQ(Load(nested(kZvmMaxLoadDepth), &loaded), kAxoSuccess);
    EXPECT_TRUE(IsMessage(Load(nested(kZvmMaxLoadDepth + 1), &loaded),
                          u8"オブジェクトの読み込みに失敗しました。"));
    EXPECT_EQ(loaded, nullptr);
}

TEST_F(ObjectFileTest, ClassObjectsComeFromTheInstalledFactory) {
    zvmSetClassObjectFactory([](ZvmContext*, const WChar* name) -> ZvmObject* {
        return WideCompare(name, u"Hash") == 0 ? new ZvmHash : nullptr;
    });
    std::unique_ptr<ZvmObject> loaded;
    // Type 0 carries a class name of four characters. The object made for it then reads the rest
    // itself: a count of 0 and no default element.
    EXPECT_EQ(Load(Bytes{0, 4, 0, 0, 0, 'H', 0, 'a', 0, 's', 0, 'h', 0, 0, 0, 0, 0, 0xFF},
                   &loaded),
              kAxoSuccess);
    // Cleared before the checks that can leave the test early, so that other tests do not inherit
    // the factory.
    zvmSetClassObjectFactory(nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetTypeCode(), kZvmTypeHash);
}

}  // namespace
