/*
 * Delivers committed input method text to a focused window and checks what arrives. The window
 * procedure records composition messages, the result string and character bytes in file globals,
 * then passes each message to DefWindowProc. The fixture clears those globals and creates the
 * window before each test. Other tests detach the window's context, change settings through it,
 * and look up the read function by name.
 */
#include "platform/Ime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FunctionTable.h"
#include "platform/Message.h"
#include "platform/Window.h"
#include "platform/testing/TestSupport.h"

namespace plat {
namespace {

std::vector<uint32_t> g_messages;
std::u16string g_result;
std::string g_chars;  // the kWmChar bytes

LResult Proc(WindowHandle w, uint32_t m, WParam wp, LParam lp) {
    if (m >= kWmImeStartComposition && m <= kWmImeComposition) g_messages.push_back(m);
    if (m == kWmChar) g_chars += static_cast<char>(wp);
    // The result is read while the composition message is being handled. Once the composition is
    // over, the same query answers kImmErrorNoData.
    if (m == kWmImeComposition && (lp & kGcsResultStr)) {
        ImeContext c = ImmGetContext(w);
        // The first call passes no buffer and gets the size in bytes, the second fills the text.
        // Half the bytes are UTF-16 units, so three units need 6 bytes.
        const int32_t bytes = ImmGetCompositionStringW(c, kGcsResultStr, nullptr, 0);
        std::u16string text(bytes > 0 ? bytes / 2 : 0, u'\0');
        ImmGetCompositionStringW(c, kGcsResultStr, text.data(), bytes);
        g_result = text;
        ImmReleaseContext(w, c);
    }
    return DefWindowProc(w, m, wp, lp);
}

class ImeTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_messages.clear();
        g_result.clear();
        g_chars.clear();
        WindowClass c{};
        c.proc = &Proc;
        c.className = "ImeTestClass";
        RegisterClass(&c);
        w = CreateWindowEx(0, "ImeTestClass", "i", kWsPopup | kWsVisible, 0, 0, 10, 10, nullptr,
                           nullptr, nullptr, nullptr);
        Pump();
    }
    void TearDown() override { DestroyWindow(w); }
    static void Pump() { testing::PumpMessages(); }
    WindowHandle w = nullptr;
};

TEST_F(ImeTest, CommitArrivesAsACompositionAndItsDefaultIsSystemCodePageCharacters) {
    ASSERT_EQ(GetFocus(), w);
    // The literal is split because a hex escape takes every hex digit after it, so \xA5a would be
    // read as one escape.
    ASSERT_TRUE(DeliverImeCommit("\xE6\x97\xA5" "a\xFF"));  // "日a" and a bad byte
    Pump();
    EXPECT_EQ(g_messages, (std::vector<uint32_t>{kWmImeStartComposition, kWmImeComposition,
                                                 kWmImeEndComposition}));
    EXPECT_EQ(g_result, u"\u65e5a\uFFFD");
    // U+65E5 becomes the two bytes 93 FA, and U+FFFD, which the code page lacks, becomes a
    // question mark.
    EXPECT_EQ(g_chars, "\x93\xfa" "a?");
    // Outside the composition there is nothing to read.
    ImeContext c = ImmGetContext(w);
    EXPECT_EQ(ImmGetCompositionStringW(c, kGcsResultStr, nullptr, 0), kImmErrorNoData);
    ImmReleaseContext(w, c);
}

TEST_F(ImeTest, AWindowWithoutAContextTakesNoText) {
    ImeContext own = ImmAssociateContext(w, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(ImmGetContext(w), nullptr);
    EXPECT_FALSE(DeliverImeCommit("x"));
    EXPECT_EQ(HeadlessIme().focus, nullptr);
    // Associating a context returns the previous one, here null. Putting the window's own context
    // back also makes it the service's focus again.
    EXPECT_EQ(ImmAssociateContext(w, own), nullptr);
    EXPECT_EQ(HeadlessIme().focus, w);
    EXPECT_FALSE(DeliverImeCommit(""));
}

TEST_F(ImeTest, CompositionWindowFontAndOpenStatusReachTheService) {
    ImeContext c = ImmGetContext(w);
    CompositionForm f{kCfsPoint, {12, 34}, {0, 0, 0, 0}};
    ASSERT_TRUE(ImmSetCompositionWindow(c, &f));
    EXPECT_EQ(HeadlessIme().compositionPoint, (Point{12, 34}));
    uint8_t font[kLogFontSize] = {};
    ASSERT_TRUE(ImmSetCompositionFont(c, font));
    EXPECT_EQ(HeadlessIme().fontBytes, kLogFontSize);
    ASSERT_TRUE(ImmSetOpenStatus(c, true));
    EXPECT_TRUE(ImmGetOpenStatus(c));
    EXPECT_TRUE(HeadlessIme().open);
    ImmReleaseContext(w, c);
    EXPECT_FALSE(ImmDestroyContext(c));  // a window's own context stays
    ImeContext mine = ImmCreateContext();
    EXPECT_TRUE(ImmDestroyContext(mine));
    EXPECT_FALSE(ImmSetOpenStatus(mine, true));
}

TEST_F(ImeTest, WithoutTheLookedUpFunctionTheResultIsLeftToTheDefault) {
    // Removal affects lookups by name until RestoreFunctions, so the pointer is fetched again
    // afterwards.
    RemoveFunction("ImmGetCompositionStringW");
    EXPECT_EQ(GetProcAddress("imm32.dll", "ImmGetCompositionStringW"), nullptr);
    RestoreFunctions();
    auto get = reinterpret_cast<ImmGetCompositionStringWFunction>(
        GetProcAddress("imm32.dll", "ImmGetCompositionStringW"));
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get(nullptr, kGcsResultStr, nullptr, 0), kImmErrorGeneral);
}

}  // namespace
}  // namespace plat
