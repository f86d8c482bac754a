/*
 * Checks conversion between byte strings and 16-bit text in five encodings (index 0 to 4), the
 * lookup of encoding names, the guessing of an encoding from bare bytes, and the backslash
 * escapes. Most tests are tables: a loop passes each row through Decode or Encode, which call the
 * library, expect success and hand back plain standard containers to compare. The round-trip tests
 * join both directions instead, so they need no expected bytes. Tests share no state, and a new
 * case is normally just a new row.
 */
#include "base/text/TextEncoding.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/testing/TestSupport.h"

namespace {

using plat::testing::Sjis;
using Bytes = std::vector<uint8_t>;

// Bytes in a buffer of exactly their size, so that the sanitizer reports any
// read past the end.
class ExactBytes {
public:
    explicit ExactBytes(const Bytes& bytes) : data_(new char[bytes.size() + 1]) {
        for (size_t i = 0; i < bytes.size(); i++) data_[i] = char(bytes[i]);
        text_.Borrow(data_.get(), int32_t(bytes.size()));
    }
    const EString& Get() const { return text_; }

private:
    // Declared before text_, so it is destroyed after it: members go in reverse order, and the
    // buffer outlives the string set up over it.
    std::unique_ptr<char[]> data_;
    EString text_;
};

// Takes the length from the string and not from a terminator, so text with embedded zero units,
// such as a\0b, is compared whole.
std::u16string Units(const EWideString& s) {
    return std::u16string(s.GetText(), s.GetLength());
}
// Reads through uint8_t so that bytes from 0x80 up compare as positive numbers with the tables,
// whatever the sign of char. Zero bytes are kept, as UTF-16 output needs them.
Bytes BytesOf(const EString& s) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.GetText());
    return Bytes(p, p + s.GetLength());
}
EWideString Wide(const std::u16string& s) {
    return EWideString(s.data(), int32_t(s.size()));
}

// Uses EXPECT and not ASSERT because a fatal gtest assertion may stand only in a function
// returning void. After a failure the caller still compares whatever is in out.
std::u16string Decode(const Bytes& bytes, int encoding) {
    ExactBytes exact(bytes);
    EWideString out;
    EXPECT_EQ(DecodeEncodedText(out, exact.Get(), encoding), kAxoSuccess);
    return Units(out);
}

Bytes Encode(const std::u16string& text, int encoding) {
    EString out;
    EXPECT_EQ(EncodeWideText(out, Wide(text), encoding), kAxoSuccess);
    return BytesOf(out);
}

constexpr uint8_t ESC = 0x1B;

// The two lookups differ only on names they do not know: FindEncodingName falls back to 0,
// LookUpEncodingName answers -1. Letter case is ignored, but a trailing space is not trimmed, so
// "utf-8 " is unknown. Empty and null names count as unknown too.
TEST(TextEncodingTest, NamesAndIndices) {
    struct Case {
        const char* name;
        int index;
    } cases[] = {
        {"shift_jis", 0},    {"Shift_JIS", 0}, {"UTF-8", 1},  {"utf-8", 1},
        {"ISO-2022-JP", 2},  {"EUC-JP", 3},    {"utf-16", 4}, {"UTF-16", 4},
        {"windows-1252", 0}, {"", 0},          {nullptr, 0},  {"utf-8 ", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(FindEncodingName(c.name), c.index) << c.name;
    // The usual other names, which only the strict lookup tells from unknown ones.
    const Case others[] = {
        {"UTF8", 1},        {"SJIS", 0},   {"x-sjis", 0},      {"Windows-31J", 0},
        {"cp932", 0},       {"eucJP", 3},  {"csISO2022JP", 2}, {"utf16", 4},
        {"shift_jis", 0},   {"EUC-JP", 3}, {"latin1", -1},     {"windows-1252", -1},
        {"", -1},           {nullptr, -1}, {"utf-8 ", -1},     {"utf-16be", -1},
    };
    for (const Case& c : others) {
        EXPECT_EQ(LookUpEncodingName(c.name), c.index) << c.name;
        // One table serves both functions: "latin1" must give -1 above and 0 here, while "eucJP"
        // must give 3 from both.
        EXPECT_EQ(FindEncodingName(c.name), c.index < 0 ? 0 : c.index) << c.name;
    }
    EXPECT_STREQ(GetEncodingName(0), "shift_jis");
    EXPECT_STREQ(GetEncodingName(2), "iso-2022-jp");
    EXPECT_STREQ(GetEncodingName(4), "utf-16");
    // 5 is one past the last index and -1 just before the first; both ends must give null and not
    // a neighbouring entry.
    EXPECT_EQ(GetEncodingName(5), nullptr);
    EXPECT_EQ(GetEncodingName(-1), nullptr);
}

// The same character shows how the encodings relate: あ is U+3042, stored as E3 81 82 in UTF-8 and
// 42 30 in UTF-16. Its JIS code 24 22 stands between escapes in ISO-2022-JP, and EUC-JP adds 0x80
// to each byte, giving A4 A2. Undecodable input yields "?" and decoding still succeeds. In 8F A1
// A1 the first two bytes are taken as a pair without a character, and the last A1, left alone,
// becomes U+00A1. Byte order marks stay in the text as U+FEFF.
TEST(TextEncodingTest, DecodesEveryEncoding) {
    struct Case {
        int encoding;
        Bytes bytes;
        std::u16string text;
    } cases[] = {
        // Shift-JIS: ASCII, hiragana, half-width katakana.
        {0, {'a', 'b', 'c'}, u"abc"},
        {0, {0x82, 0xA0, 0x82, 0xA2, 0x41}, u"あいA"},
        {0, {0x93, 0xFA, 0x96, 0x7B}, u"日本"},
        {0, {0xB1}, u"\uFF71"},
        {0, {}, u""},
        // UTF-8: valid text and a mark (bad forms and four-byte ones below).
        {1, {'A', 0xE3, 0x81, 0x82}, u"Aあ"},
        {1, {0xE6, 0x97, 0xA5, 0xE6, 0x9C, 0xAC}, u"日本"},
        {1, {0xC3, 0xA9}, u"é"},
        {1, {0xEF, 0xBB, 0xBF, 'x'}, u"\uFEFFx"},
        {1, {'a', 0, 'b'}, std::u16string(u"a\0b", 3)},
        // ISO-2022-JP: both escapes back to one-byte mode, and the older two-byte one.
        {2, {ESC, '$', 'B', 0x24, 0x22, ESC, '(', 'B', 'A'}, u"あA"},
        {2, {ESC, '$', '@', 0x24, 0x22, ESC, '(', 'J', 'A'}, u"あA"},
        {2, {ESC, '$', 'B', 0x46, 0x7C, 0x4B, 0x5C}, u"日本"},
        {2, {ESC, '$', 'B', 0x24}, u"?"},  // missing second byte counts as 0
        {2, {ESC, '$'}, u"\x1B$"},         // too short to be an escape
        {2,
         {ESC, 'x', 'y', 'A'},
         u"\x1Bxy"
         u"A"},
        // EUC-JP: two-byte codes, half-width katakana, no three-byte form.
        {3, {0xA4, 0xA2, 'A'}, u"あA"},
        {3, {0x8E, 0xB1}, u"\uFF71"},
        {3, {0xC6, 0xFC, 0xCB, 0xDC}, u"日本"},
        {3, {0x8F, 0xA1, 0xA1}, u"?\u00A1"},
        {3, {0xA4}, u"\u00A4"},  // a last high byte is one unit
        // UTF-16 little-endian; an odd last byte is dropped.
        {4, {0x41, 0x00, 0x42}, u"A"},
        {4, {0x42, 0x30, 0x41, 0x00}, u"あA"},
        {4, {0xFF, 0xFE}, u"\uFEFF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.bytes, c.encoding), c.text) << "encoding " << c.encoding;
    }
}

TEST(TextEncodingTest, Utf8BeyondSixteenBitsAndBadForms) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::u16string text;
    } decoded[] = {
        {"first four-byte code point", {0xF0, 0x90, 0x80, 0x80}, u"\U00010000"},
        {"emoji", {0xF0, 0x9F, 0x98, 0x80}, u"\U0001F600"},
        {"last code point", {0xF4, 0x8F, 0xBF, 0xBF}, u"\U0010FFFF"},
        {"between texts", {'a', 0xF0, 0x9F, 0x98, 0x80, 'b'}, u"a\U0001F600b"},
        {"stray continuation", {0x80, 0x41}, u"?A"},
        {"truncated at the end", {0xE3, 0x81}, u"?"},
        {"truncated before ASCII", {0xE3, 0x81, 0x41}, u"?A"},
        {"truncated four-byte", {0xF0, 0x9F, 0x98, 'x'}, u"?x"},
        {"overlong two-byte", {0xC0, 0xAF}, u"??"},
        {"overlong three-byte", {0xE0, 0x80, 0xAF}, u"???"},
        {"overlong four-byte", {0xF0, 0x80, 0x80, 0xAF}, u"????"},
        {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, u"????"},
        {"never used", {0xFF, 0xFE, 'a'}, u"??a"},
        {"lone high surrogate", {0xED, 0xA0, 0xBD, 'a'}, u"?a"},
        {"lone low surrogate", {0xED, 0xB8, 0x80}, u"?"},
        // Older files hold a pair as two three-byte sequences.
        {"pair one by one", {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, u"\U0001F600"},
    };
    for (const Case& c : decoded) EXPECT_EQ(Decode(c.bytes, kEncodingUtf8), c.text) << c.what;

    struct Back {
        const char* what;
        std::u16string text;
        Bytes bytes;
    } encoded[] = {
        {"first four-byte code point", u"\U00010000", {0xF0, 0x90, 0x80, 0x80}},
        {"emoji", u"\U0001F600", {0xF0, 0x9F, 0x98, 0x80}},
        {"last code point", u"\U0010FFFF", {0xF4, 0x8F, 0xBF, 0xBF}},
        {"last unit below the surrogates", u"\uD7FF", {0xED, 0x9F, 0xBF}},
        {"first unit above them", u"\uE000", {0xEE, 0x80, 0x80}},
        {"lone high surrogate", u"\xD83D" u"a", {'?', 'a'}},
        {"high surrogate at the end", u"a\xD83D", {'a', '?'}},
        {"lone low surrogate", u"\xDE00", {'?'}},
        {"pair in the wrong order", u"\xDE00\xD83D", {'?', '?'}},
    };
    for (const Back& c : encoded) EXPECT_EQ(Encode(c.text, kEncodingUtf8), c.bytes) << c.what;
}

// ISO-2022-JP output must end in one-byte mode, so "Aあい" closes with ESC ( B though nothing
// follows. A half-width katakana is written in one-byte mode as well, which is why the one between
// 日 and 本 forces a switch out and back in. A unit that cannot be encoded becomes "?" without any
// escape.
TEST(TextEncodingTest, EncodesEveryEncoding) {
    struct Case {
        int encoding;
        std::u16string text;
        Bytes bytes;
    } cases[] = {
        {0, u"abc", {'a', 'b', 'c'}},
        {0, u"あいA", {0x82, 0xA0, 0x82, 0xA2, 0x41}},
        {0, u"\uFF71", {0xB1}},
        {0, u"", {}},
        {1, u"A", {'A'}},
        {1, u"あ", {0xE3, 0x81, 0x82}},
        {1, u"é", {0xC3, 0xA9}},
        {2, u"あA", {ESC, '$', 'B', 0x24, 0x22, ESC, '(', 'B', 'A'}},
        {2, u"Aあい", {'A', ESC, '$', 'B', 0x24, 0x22, 0x24, 0x24, ESC, '(', 'B'}},
        {2,
         u"日\uFF71本",
         {ESC, '$', 'B', 0x46, 0x7C, ESC, '(', 'B', 0xB1, ESC, '$', 'B', 0x4B, 0x5C, ESC, '(',
          'B'}},
        {2, u"\xD800", {'?'}},
        {3, u"あA", {0xA4, 0xA2, 'A'}},
        {3, u"\uFF71", {0x8E, 0xB1}},
        {3, u"\xD800", {'?'}},
        {4, u"Aあ", {0x41, 0x00, 0x42, 0x30}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encode(c.text, c.encoding), c.bytes) << "encoding " << c.encoding;
    }
}

TEST(TextEncodingTest, JapaneseAndAsciiTextSurvivesEveryEncoding) {
    const std::u16string text =
        u"日本語のテキスト、カタカナ。\r\nASCII: 0123 ~\\ \"q\" {x}\t漢字・記号「」";
    // Runs up to kEncodingCount, so an encoding added to the library is tested here without a
    // change.
    for (int encoding = 0; encoding < kEncodingCount; encoding++) {
        EXPECT_EQ(Decode(Encode(text, encoding), encoding), text) << "encoding " << encoding;
    }
    // Half-width katakana go out of 7-bit JIS as single 8-bit bytes, which
    // read back as those byte values; every other encoding keeps them.
    const std::u16string kana = u"ｶﾀｶﾅ";
    for (int encoding : {0, 1, 3, 4}) {
        EXPECT_EQ(Decode(Encode(kana, encoding), encoding), kana) << "encoding " << encoding;
    }
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(Encode(kana, 2), (Bytes{0xB6, 0xC0, 0xB6, 0xC5}));
}

// The outputs start as "keep", so a conversion that cleared or partly wrote its output before
// rejecting the index would show up.
TEST(TextEncodingTest, AnUnknownIndexChangesNothing) {
    const std::string message = Sjis("不正な文字エンコーディングが指定されました。");
    for (int encoding : {-1, 5, 100}) {
        EWideString wide(u"keep");
        AxoError e = DecodeEncodedText(wide, EString("x"), encoding);
        EXPECT_EQ(AxoErrorText(e), message);
        EXPECT_EQ(Units(wide), u"keep");
        EString narrow("keep");
        e = EncodeWideText(narrow, EWideString(u"x"), encoding);
        EXPECT_EQ(AxoErrorText(e), message);
        EXPECT_EQ(std::string(narrow.GetText()), "keep");
    }
}

// The guess goes by which byte sequences are possible, so one more byte can change it: E3 81 82
// passes as Shift-JIS while the lead byte 82 is last, but a line feed after it cannot be a trail
// byte, and the guess becomes UTF-8. A result of -1 means that no encoding fits.
TEST(TextEncodingTest, GuessesUnmarkedBytes) {
    struct Case {
        Bytes bytes;
        int guess;
    } cases[] = {
        {{'p', 'l', 'a', 'i', 'n'}, 0},
        {{}, 0},
        {{0x82, 0xA0}, 0},
        {{0xE3, 0x81, 0x82}, 0},  // still readable as Shift-JIS
        {{0xE3, 0x81, 0x82, 0x0A}, 1},
        {{0xA4, 0xA2}, 0},
        {{0xA4, 0xA2, 0x0A}, 3},
        {{ESC, '$', 'B', 0x24, 0x22, ESC, '(', 'B'}, 2},
        {{'a', ESC, '$'}, 0},  // an escape cut short is no evidence
        {{0x80, 0x0A}, -1},
        {{0xFF}, 3},
    };
    for (const Case& c : cases) {
        ExactBytes exact(c.bytes);
        EXPECT_EQ(GuessEncoding(exact.Get()), c.guess) << "case of " << c.bytes.size() << " bytes";
    }
    // Real text in each encoding. UTF-8 that Shift-JIS can also read whole
    // is taken as Shift-JIS; a trail byte that Shift-JIS cannot have decides.
    const std::u16string text = u"日本語のテキストです。\n";
    // The short UTF-8 sample ends in 9E 0A. Shift-JIS would pair the two, and 0A is no trail byte,
    // so it is told apart where the longer text is not.
    struct Sample {
        int encoding;
        std::u16string text;
        int guess;
    } samples[] = {
        {0, text, 0}, {1, u"日本語\n", 1}, {1, text, 0}, {2, text, 2}, {3, text, 3},
    };
    for (const Sample& s : samples) {
        ExactBytes exact(Encode(s.text, s.encoding));
        EXPECT_EQ(GuessEncoding(exact.Get()), s.guess) << "encoding " << s.encoding;
    }
}

// \x takes at most three hexadecimal digits: \x4142 is U+0414 followed by "2". With no digit at
// all it gives zero, and the next character stays. Octal stops at the first digit that is not
// octal, so \18 is 1 and then "8". An unknown escape yields the character itself, and a lone
// backslash at the end vanishes.
TEST(TextEncodingTest, DecodesEscapes) {
    struct Case {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"plain", u"plain"},
        {u"\\x41", u"A"},
        {u"\\101", u"A"},
        {u"\\x414", u"\u0414"},
        {u"\\x4142",
         u"\u0414"
         u"2"},
        {u"\\xg", std::u16string(u"\0g", 2)},
        {u"\\18",
         u"\u0001"
         u"8"},
        {u"\\0", std::u16string(u"\0", 1)},
        {u"\\q", u"q"},
        {u"\\n\\r\\t\\v\\b\\a\\f", u"\n\r\t\v\b\a\f"},
        {u"\\?\\\\\\\"\\'", u"?\\\"'"},
        {u"end\\", u"end"},
        {u"\\あ", u"あ"},
    };
    for (const Case& c : cases) {
        EWideString s = Wide(c.in);
        EXPECT_EQ(DecodeEscapeSequences(s), kAxoSuccess);
        EXPECT_EQ(Units(s), c.out);
    }
}

// As the decoder reads up to three hexadecimal digits, a two-digit code gets a leading zero when
// the next character is itself such a digit. The quote in "A is written \x022, because \x22A would
// read back as the single unit 0x22A; before g no zero is needed.
TEST(TextEncodingTest, EncodesEscapes) {
    struct Case {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"plain あ", u"plain あ"},
        {u"a\nb\rc\td\\", u"a\\nb\\rc\\td\\\\"},
        {u"\"", u"\\x22"},
        {u"\"A", u"\\x022A"},
        {u"'g", u"\\x27g"},
        {std::u16string(u"\0", 1), u"\\x00"},
        {u"\x1F"
         u"f",
         u"\\x01Ff"},
    };
    for (const Case& c : cases) {
        EWideString s = Wide(c.in);
        EXPECT_EQ(EncodeEscapeSequences(s), kAxoSuccess);
        EXPECT_EQ(Units(s), c.out);
    }
}

TEST(TextEncodingTest, EscapesReadBackToTheSameText) {
    // Texts drawn from the units that matter: controls, quotes, backslashes,
    // hexadecimal and octal digits, letters and a few wide units.
    static const char16_t kAlphabet[] = u"\0\x01\n\r\t\x1F \"'\\xX0178aAfFgG?あ\uFFFF";
    // The count comes from sizeof, less the terminator, because the alphabet begins with a zero
    // unit and a search for the end would find it empty.
    const std::u16string alphabet(kAlphabet, sizeof kAlphabet / sizeof kAlphabet[0] - 1);
    uint32_t seed = 12345;
    for (int round = 0; round < 300; round++) {
        std::u16string text;
        // Lengths run from 0 to 16 in turn, so the empty text is covered as well.
        int length = round % 17;
        for (int i = 0; i < length; i++) {
            seed = seed * 1103515245 + 12345;
            // Uses the upper bits of the generator, whose low bits repeat after short periods. The
            // fixed seed makes a failing round repeatable.
            text += alphabet[(seed >> 16) % alphabet.size()];
        }
        EWideString s = Wide(text);
        EncodeEscapeSequences(s);
        DecodeEscapeSequences(s);
        ASSERT_EQ(Units(s), text) << "round " << round;
    }
}

}  // namespace
