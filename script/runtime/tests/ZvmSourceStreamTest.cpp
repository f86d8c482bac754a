/*
 * Checks the script text stream: how it scans for a character or an element across quotes and
 * brackets, what its copies carry over, and where its memory lives. The scanning tests are table
 * driven: a row gives the text and the index at which scanning must stop. The last test opens and
 * closes the runtime in its own body, because it inspects the heap and what closing reports.
 */
#include "script/runtime/ZvmSourceStream.h"

#include <gtest/gtest.h>

#include "base/AxoHeap.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

namespace {

using SourceStreamTest = zvm_test::RuntimeTest;

TEST_F(SourceStreamTest, SkipToCharHonoursQuotesBracketsAndEscapes) {
    struct Case {
        const char16_t* text;
        uint32_t start;
        char16_t c;
        int plain;
        uint32_t stop;
    };
    // In a(b,c),d the commas stand at 3 and 6: with plain 0 the bracketed one is skipped and the
    // scan stops at 6, with plain 1 it stops at 3. A character that is not found gives the text
    // length, as 3 for abc.
    const Case cases[] = {
        {u"a(b,c),d", 0, u',', 0, 6},
        {u"a(b,c),d", 0, u',', 1, 3},
        {u"\"x,y\",z", 0, u',', 0, 5},
        {u"\"a\\\"b\"", 1, u'"', 0, 5},    // the escaped quote is passed over
        {u"{[\"}\"],(x)},y", 0, u',', 0, 11},  // nested groups, a brace inside quotes
        {u"(a,[b,c", 0, u',', 0, 7},      // unclosed: the end
        {u"'a,b'", 0, u',', 0, 5},
        {u"abc", 0, u',', 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        ZvmSourceStream s(c.text);
        s.SetReadIndex(c.start);
        EXPECT_EQ(s.SkipToChar(c.c, c.plain), c.stop);
        EXPECT_EQ(s.GetReadIndex(), c.stop);
    }
}

TEST_F(SourceStreamTest, TokensAndElements) {
    struct Case {
        const char16_t* text;
        bool element;
        uint32_t stop;
        int kind;
    };
    // SkipElement takes a whole bracketed group, so [1,[2,3]]x stops at 9, after the outer
    // bracket. Kind -1 in the element rows is a filler that is not compared.
    const Case cases[] = {
        {u"<=x", false, 2, ZvmSourceStream::kTokenSymbol},
        {u"<x", false, 1, ZvmSourceStream::kTokenSymbol},
        {u">=", false, 2, ZvmSourceStream::kTokenSymbol},
        {u"abc def", false, 3, ZvmSourceStream::kTokenWord},
        {u"[1,[2,3]]x", true, 9, -1},
        {u"\"a]b\"c", true, 5, -1},
        {u"(open", true, 5, -1},
        {u"word(", true, 4, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
        ZvmSourceStream s(c.text);
        if (c.element) {
            EXPECT_EQ(s.SkipElement(), c.stop);
        } else {
            int kind = -7;
            EXPECT_EQ(s.SkipToken(&kind), c.stop);
            EXPECT_EQ(kind, c.kind);
        }
    }
}

TEST_F(SourceStreamTest, DuplicateKeepsTextReadIndexAndClasses) {
    ZvmSourceStream s(u"0123456789");
    s.SetReadIndex(5);
    const uint32_t noSymbols[4] = {0, 0, 0, 0};
    s.SetSymbolSet(noSymbols);
    ZvmSourceStream* copy = s.Duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(*copy == u"0123456789");
    EXPECT_EQ(copy->GetReadIndex(), 5u);
    EXPECT_EQ(copy->GetSymbolSet()[1], 0u);
    delete copy;

    ZvmSourceStream assigned;
    assigned = s;
    EXPECT_EQ(assigned.GetReadIndex(), 5u);
    // New text restarts reading at 0, whereas assignment from a stream took over index 5.
    assigned = u"new";
    EXPECT_EQ(assigned.GetReadIndex(), 0u);
}

TEST(SourceStreamHeap, TextAndObjectsComeFromTheRuntimeHeap) {
    zvmInitializeRuntime(2, nullptr);
    AxoHeapHandle heap = zvmGetRuntimeHeap();
    ASSERT_NE(heap, nullptr);
    ZvmSourceStream* s = new ZvmSourceStream(u"abc");
    EXPECT_GT(axoHeapGetLength(heap, s), 0);
    EXPECT_GT(axoHeapGetLength(heap, s->GetBuffer()), 0);

    s->FreeBuffer();
    // The capacity leaves out the terminator: it is 0 here although one unit is stored.
    s->ReallocBuffer(0);  // an empty text still has its terminator
    ASSERT_NE(s->GetBuffer(), nullptr);
    EXPECT_EQ(s->GetBuffer()[0], u'\0');
    EXPECT_EQ(s->GetCapacity(), 0u);
    EXPECT_EQ(s->GetLength(), 0u);
    *s = u"grows from nothing";
    EXPECT_TRUE(*s == u"grows from nothing");
    EXPECT_GT(axoHeapGetLength(heap, s->GetBuffer()), 0);
    // Must come before the runtime closes, or the object and its buffer would still be on the
    // heap.
    delete s;

    plat::testing::DebugCapture debug;
    zvmCloseRuntime();
    EXPECT_EQ(debug.All(), "");  // nothing left on the heap
}

}  // namespace
