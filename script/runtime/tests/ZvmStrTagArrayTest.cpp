/*
 * Checks the table of tags: numbering, lookup by text, and its saved form. Adding a tag gives it
 * the next ordinal, while a separate order index lists the ordinals by text. The file tests build
 * the expected or damaged bytes by hand with PutU32, then compare what Write produced or what Read
 * accepted.
 */
#include "script/runtime/ZvmStrTagArray.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

namespace {

using zvm_test::RuntimeTest;
using StrTagArrayTest = RuntimeTest;

// Reads from the start and leaves the position at the end, so a caller must seek again before
// reading the file itself.
std::vector<uint8_t> Bytes(EMemoryFile& file) {
    std::vector<uint8_t> out(file.GetLength());
    file.Seek(0, kAxoSeekBegin);
    if (!out.empty()) file.Read(out.data(), uint32_t(out.size()));
    return out;
}

// Lowest byte first: 2 becomes 02 00 00 00.
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

TEST_F(StrTagArrayTest, OrdinalsFollowInsertionAndOrderIndexFollowsText) {
    ZvmStrTagArray* table = new ZvmStrTagArray;
    EXPECT_EQ(table->AddTag(new EWideString(u"b")), 0);
    EXPECT_EQ(table->AddTag(new EWideString(u"a")), 1);
    EXPECT_EQ(table->AddTag(new EWideString(u"b")), 2);
    ASSERT_EQ(table->GetOrderLength(), 3u);
    // Sorted by text the order is a, b, b, which are ordinals 1, 0, 2; the equal tags keep their
    // insertion order.
    EXPECT_EQ(table->GetOrderAt(0), 1);
    EXPECT_EQ(table->GetOrderAt(1), 0);
    EXPECT_EQ(table->GetOrderAt(2), 2);

    EXPECT_EQ(table->FindTag(u"a"), 1);
    int32_t b = table->FindTag(u"b");
    EXPECT_TRUE(b == 0 || b == 2);
    EXPECT_EQ(table->FindTag(u"A"), -1);  // names are compared with case
    EXPECT_EQ(table->FindTag(u"c"), -1);
    EXPECT_EQ(table->FindTag(u""), -1);
    delete table;
}

TEST_F(StrTagArrayTest, WriteThenReadRestoresOrdinalsAndNullTags) {
    ZvmStrTagArray* table = new ZvmStrTagArray;
    table->AddTag(new EWideString(u"zeta"));
    table->AddTag(nullptr);
    table->AddTag(new EWideString(u"\u65e5\u672c"));
    table->AddTag(new EWideString(u""));  // an empty tag is written as length 0
    EMemoryFile file;
    ASSERT_EQ(file.Create(64), kAxoSuccess);
    ASSERT_EQ(table->Write(&file), kAxoSuccess);

    std::vector<uint8_t> expected;
    PutU32(expected, 4);
    PutU32(expected, 4);
    for (char c : std::string("zeta")) {
        expected.push_back(uint8_t(c));
        expected.push_back(0);
    }
    PutU32(expected, 0);
    PutU32(expected, 2);
    // U+65E5 and U+672C as 16-bit units, low byte first; the length before them counts units, not
    // bytes.
    expected.insert(expected.end(), {0xE5, 0x65, 0x2C, 0x67});
    PutU32(expected, 0);
    EXPECT_EQ(Bytes(file), expected);

    ZvmStrTagArray* back = new ZvmStrTagArray;
    file.Seek(0, kAxoSeekBegin);
    ASSERT_EQ(back->Read(&file), kAxoSuccess);
    ASSERT_EQ(back->GetLength(), 4u);
    EXPECT_TRUE(*back->GetTag(0) == u"zeta");
    EXPECT_EQ(back->GetTag(1), nullptr);
    EXPECT_TRUE(*back->GetTag(2) == u"\u65e5\u672c");
    // Null and empty tags are both saved as length 0, so an empty one comes back as null. The null
    // still holds its place, which keeps later ordinals right.
    EXPECT_EQ(back->GetTag(3), nullptr);
    EXPECT_EQ(back->FindTag(u"zeta"), 0);
    EXPECT_EQ(back->FindTag(u"\u65e5\u672c"), 2);
    delete back;
    delete table;
}

TEST_F(StrTagArrayTest, ReadRefusesCountsAndLengthsTheFileCannotHold) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        AxoError result;
        uint32_t tags;
    };
    std::vector<uint8_t> huge;
    PutU32(huge, 0x40000000);  // a billion tags in four bytes
    std::vector<uint8_t> longTag;
    PutU32(longTag, 1);
    PutU32(longTag, 0xFFFFFFFF);  // 2^33 bytes of text
    std::vector<uint8_t> cut;
    PutU32(cut, 2);
    PutU32(cut, 1);
    cut.insert(cut.end(), {'x', 0});
    // Three units need 6 bytes but 2 follow, so Read fails and keeps the one complete tag, x.
    PutU32(cut, 3);
    cut.insert(cut.end(), {'y', 0});  // the second text ends early
    std::vector<uint8_t> noLength;
    PutU32(noLength, 1);
    // A file with no bytes at all counts as an empty table, not an error, unlike a count with
    // nothing behind it.
    const Case cases[] = {
        {"empty file", {}, kAxoSuccess, 0},
        {"oversized count", huge, kAxoErrorGeneral, 0},
        {"oversized length", longTag, kAxoErrorGeneral, 0},
        {"truncated text", cut, kAxoErrorGeneral, 1},
        {"count without tags", noLength, kAxoErrorGeneral, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EMemoryFile file;
        file.Attach(static_cast<const void*>(c.bytes.data()), uint32_t(c.bytes.size()));
        ZvmStrTagArray* table = new ZvmStrTagArray;
        EXPECT_EQ(table->Read(&file), c.result);
        EXPECT_EQ(table->GetLength(), c.tags);
        delete table;
    }
}

}  // namespace
