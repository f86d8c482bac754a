/*
 * Exercises the clipboard from both sides: blocks set through the engine's calls are read back as
 * desktop text, and desktop text is read back in the narrow and wide formats. Put hands over a
 * block, and ReadNarrow and ReadWide fetch one, so they need the clipboard opened first. The
 * headless clipboard is shared by the tests and reset before each.
 */
#include "platform/Clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace plat {
namespace {

// Puts text in a format the way the engine does: a movable block with the
// terminator.
void Put(uint32_t format, const void* data, size_t bytes) {
    GlobalHandle h = GlobalAlloc(kGmemMoveable, bytes);
    std::memcpy(GlobalLock(h), data, bytes);
    GlobalUnlock(h);
    // A failed assertion here returns from this helper only; the calling test carries on.
    ASSERT_EQ(SetClipboardData(format, h), h);
    EXPECT_EQ(GlobalFree(h), h);  // the clipboard's now
}

// Finds the end by the terminator in the block. The marker for a missing format makes a comparison
// fail where a null pointer would crash.
std::string ReadNarrow() {
    GlobalHandle h = GetClipboardData(kCfText);
    if (!h) return "<none>";
    return std::string(static_cast<const char*>(GlobalLock(h)));
}

std::u16string ReadWide() {
    GlobalHandle h = GetClipboardData(kCfUnicodeText);
    if (!h) return u"<none>";
    return std::u16string(static_cast<const char16_t*>(GlobalLock(h)));
}

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override { SetHeadlessClipboardText("", false); }
};

TEST_F(ClipboardTest, UnicodeTextReachesTheDesktopAndBothFormatsComeBack) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    const char narrow[] = "\x93\xfa\x96\x7b";  // CP932
    const char16_t wide[] = u"\u65e5\u672c\u2603";  // the snowman has no CP932 form
    Put(kCfText, narrow, sizeof narrow);
    Put(kCfUnicodeText, wide, sizeof wide);
    ASSERT_TRUE(CloseClipboard());
    std::string desktop;
    ASSERT_TRUE(GetHeadlessClipboardText(&desktop));
    EXPECT_EQ(desktop, "\xE6\x97\xA5\xE6\x9C\xAC\xE2\x98\x83");  // from the UTF-16 form

    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(IsClipboardFormatAvailable(kCfText));
    EXPECT_EQ(ReadWide(), wide);
    // The question mark was not in the narrow text put in: after the close, this format is made
    // from the wide text, whose snowman has no CP932 form.
    EXPECT_EQ(ReadNarrow(), "\x93\xfa\x96\x7b?");
    CloseClipboard();
}

TEST_F(ClipboardTest, TextSetInTheSystemCodePageAloneIsMadeWide) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    const char narrow[] = "abc\x82\xa0";  // "abc" and hiragana a
    Put(kCfText, narrow, sizeof narrow);
    EXPECT_EQ(ReadWide(), u"abc\u3042");  // made while still open
    CloseClipboard();
    std::string desktop;
    GetHeadlessClipboardText(&desktop);
    EXPECT_EQ(desktop, "abc\xE3\x81\x82");
}

TEST_F(ClipboardTest, OutsideTextIsCleanedAndBounded) {
    // The case with a zero inside passes its length, 5, or the string would stop at "ab" before
    // the clipboard saw it. The split literals keep the "b" from being read as part of the hex
    // escape.
    struct Case {
        const char* what;
        std::string utf8;
        std::u16string wide;
        std::string narrow;
    } cases[] = {
        {"plain", "hello", u"hello", "hello"},
        {"bad byte", "a\xFF" "b", u"a\uFFFD" "b", "a?b"},
        {"cut sequence", "a\xE6\x97", u"a\uFFFD", "a?"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD", "?"},
        {"surrogate half", "\xED\xA0\x80", u"\uFFFD", "?"},
        {"zero ends it", std::string("ab\0cd", 5), u"ab", "ab"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600", "?"},
    };
    for (const Case& c : cases) {
        SetHeadlessClipboardText(c.utf8);
        ASSERT_TRUE(OpenClipboard(nullptr));
        EXPECT_EQ(ReadWide(), c.wide) << c.what;
        EXPECT_EQ(ReadNarrow(), c.narrow) << c.what;
        CloseClipboard();
    }
    // Bounded: no more than the limit is taken, never half a character.
    EXPECT_EQ(ClipboardTextToUtf16(std::string(10, 'x'), 8).size(), 4u);
    // The limit counts bytes of UTF-16: 8 bytes hold four units, but 2 hold just one, and this
    // character needs a surrogate pair.
    EXPECT_EQ(ClipboardTextToUtf16("\xF0\x9F\x98\x80", 2).size(), 0u);
}

TEST_F(ClipboardTest, OneOpenerAtATimeAndNothingWithoutOpening) {
    EXPECT_EQ(GetClipboardData(kCfText), nullptr);
    EXPECT_FALSE(EmptyClipboard());
    EXPECT_FALSE(CloseClipboard());
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(IsClipboardFormatAvailable(kCfUnicodeText));
    EXPECT_EQ(GetClipboardData(kCfText), nullptr);
    EXPECT_EQ(GetClipboardData(2), nullptr);  // not text
    GlobalHandle h = GlobalAlloc(kGmemMoveable, 4);
    EXPECT_EQ(SetClipboardData(2, h), nullptr);
    // Null means it was freed: a refused block stays with the caller, unlike one the clipboard
    // accepted.
    EXPECT_EQ(GlobalFree(h), nullptr);
    CloseClipboard();
    EXPECT_EQ(GlobalAlloc(kGmemMoveable, size_t{1} << 30), nullptr);
}

}  // namespace
}  // namespace plat
