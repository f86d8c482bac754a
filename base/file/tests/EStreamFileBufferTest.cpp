/*
 * Checks EStreamFileBuffer, a byte queue behind a file interface, for what its seeks do and for
 * how it behaves through its two bases. Each seek case starts from a fresh buffer of ten bytes and
 * then compares position, length and the bytes still readable. The second test drives one heap
 * object through both base pointers and deletes it through the second.
 */
#include "base/file/EStreamFileBuffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EStreamFileBufferTest, SeeksSkipFromTheFront) {
    struct Case {
        int32_t offset;
        uint32_t origin;
        const char* rest;
    };
    const Case cases[] = {
        {4, kAxoSeekBegin, "456789"},
        {4, kAxoSeekCurrent, "456789"},  // both count from the reading point
        {-2, kAxoSeekEnd, "89"},
        {0, kAxoSeekEnd, ""},
        {-5, kAxoSeekBegin, "0123456789"},
        {50, kAxoSeekBegin, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << c.origin);
        EStreamFileBuffer f;
        EXPECT_EQ(f.Write("0123456789", 10), 10u);
        // A seek drops bytes: offset -2 from the end skips 10 - 2 = 8 and leaves "89", while -5
        // and 50 are clamped to skipping nothing and everything.
        EXPECT_EQ(f.Seek(c.offset, c.origin), 0u);
        EXPECT_EQ(f.GetPosition(), 0u);
        EXPECT_EQ(f.GetLength(), std::string(c.rest).size());
        char out[16];
        uint32_t n = f.Read(out, 10);
        EXPECT_EQ(std::string(out, n), c.rest);
    }
}

TEST(EStreamFileBufferTest, IsAFileAndAStreamBuffer) {
    AxoFileObject* f = new EStreamFileBuffer;
    EXPECT_EQ(f->GetOpenMode(), 6u);
    EXPECT_STREQ(f->GetClassName(), "EStreamFileBuffer");
    EXPECT_TRUE(f->IsKindOf("AxoFileObject"));
    EXPECT_TRUE(f->IsKindOf("EStreamBuffer"));
    EXPECT_TRUE(f->IsKindOf("AxoObject"));
    EXPECT_FALSE(f->IsKindOf("EMemoryFile"));

    f->Write("abc", 3);
    auto* sb = static_cast<EStreamBuffer*>(f->DynamicCast("EStreamBuffer"));
    ASSERT_NE(sb, nullptr);
    EXPECT_NE(static_cast<void*>(sb), static_cast<void*>(f));
    EXPECT_EQ(sb->GetLength(), 3u);
    // Identity asked through the stream buffer part is the whole object's.
    EXPECT_STREQ(sb->GetClassName(), "EStreamFileBuffer");
    EXPECT_EQ(sb->DynamicCast("AxoFileObject"), static_cast<void*>(f));

    EXPECT_EQ(f->SetEndOfFile(), kAxoErrorGeneral);
    EXPECT_EQ(f->OpenFile(u"x", kAxoFileRead), nullptr);
    AxoFileObject* d = f->Duplicate();
    ASSERT_NE(d, nullptr);
    // The duplicate starts empty although the source holds three bytes.
    EXPECT_EQ(d->GetLength(), 0u);
    delete d;
    // Deleting through the second base frees the whole object.
    delete sb;
}

}  // namespace
