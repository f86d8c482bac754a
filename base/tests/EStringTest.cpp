/*
 * Checks the narrow and wide string classes through tables of inputs and expected results: texts,
 * lengths, exact buffer capacities and, for some operations, whether a buffer exists at all. The
 * expected capacities mostly follow one rule, GrowthCapacity(n) = n + n / 2 + 1; a few
 * constructors and assignments size the buffer differently. Narrow texts hold the double-byte
 * encoding that Sjis() produces, and several cases hinge on a trail byte that equals an ASCII
 * character. The Text and Narrow helpers turn results into standard strings, so both widths can
 * share one table.
 */
#include "base/EString.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/testing/TestSupport.h"

namespace {

using plat::testing::Sjis;

// Reads by length and not up to the terminator, so a wrong GetLength or a zero inside the text
// shows up as a mismatch.
std::string Text(const EString& s) {
    return std::string(s.GetText(), s.GetLength());
}

std::u16string Text(const EWideString& s) {
    return std::u16string(s.GetText(), s.GetLength());
}

// An ASCII wide text as narrow, for tables shared by both widths.
std::string Narrow(const EWideString& s) {
    std::string out;
    // The cast keeps the low byte of each unit, so this works for ASCII alone: U+0130 would come
    // out as '0'.
    for (uint32_t i = 0; i < s.GetLength(); i++) out += static_cast<char>(s.GetText()[i]);
    return out;
}

// A bare nullptr would fit both the narrow and the wide pointer overloads and not compile, so the
// tests pass a null that has a type.
const char* const kNull = nullptr;
const WChar* const kWideNull = nullptr;

// The capacity does not count the terminator: EString(7, 40) has length and capacity 40, and the
// loop still expects a zero at index 40. Texts from a C string or a count get
// GrowthCapacity(length), so "abc" gives 3 + 1 + 1 = 5. A single character starts at 15 and a
// number at 32, unless its width asks for more.
TEST(EStringTest, ConstructionCapacities) {
    struct Case {
        const char* what;
        EString s;
        uint32_t length;
        uint32_t capacity;
        // False for default, null and zero-length counted strings, which stay without an
        // allocation. A plain "" and a null of the other width do get a buffer, of capacity 1.
        bool buffer;
    } cases[] = {
        {"default", EString(), 0, 0, false},
        {"C string", EString("abcde"), 5, 8, true},
        {"empty C string", EString(""), 0, 1, true},
        {"null C string", EString(kNull), 0, 0, false},
        {"counted", EString("abcdef", 3), 3, 5, true},
        {"counted to terminator", EString("abc", -1), 3, 5, true},
        {"count 0", EString("abc", 0), 0, 0, false},
        {"counted empty", EString("", -1), 0, 0, false},
        {"character", EString('x'), 1, 15, true},
        {"character 0", EString('\0'), 1, 15, true},
        {"decimal", EString(7, 3), 3, 32, true},
        {"wide decimal", EString(7, 40), 40, 40, true},
        {"real", EString(1.5, 0), 3, 32, true},
        {"from wide", EString(u"abc"), 3, 5, true},
        {"from null wide", EString(kWideNull), 0, 1, true},
    };
    // Taken by reference because copying a Case would copy its EString, and a copy is sized anew:
    // "abcde" would then show 5 instead of 8.
    for (const Case& c : cases) {
        EXPECT_EQ(c.s.GetLength(), c.length) << c.what;
        EXPECT_EQ(c.s.GetCapacity(), c.capacity) << c.what;
        EXPECT_EQ(c.s.GetBuffer() != nullptr, c.buffer) << c.what;
        if (c.s.GetBuffer()) {
            EXPECT_EQ(c.s.GetBuffer()[c.s.GetLength()], 0) << c.what;
        }
    }
    // A copy is sized to the text alone.
    EString five("abcde");
    EXPECT_EQ(EString(five).GetCapacity(), 5u);
    EString empty;
    // The copy of a string without a buffer does get one, so copying does not preserve the null
    // buffer.
    EString copyOfEmpty(empty);
    EXPECT_EQ(copyOfEmpty.GetCapacity(), 1u);
    EXPECT_NE(copyOfEmpty.GetBuffer(), nullptr);
    EXPECT_EQ(EWideString(u"abcde").GetCapacity(), 8u);
    EXPECT_EQ(EWideString(kNull).GetCapacity(), 1u);
    EXPECT_EQ(EStringBase<char>::GrowthCapacity(0), 1u);
    EXPECT_EQ(EStringBase<char>::GrowthCapacity(10), 16u);
    // 0xAAAAAAAA + 0x55555555 + 1 is 2^32, which is 0 in 32 bits; the expected result is 1, so a
    // capacity of 0 does not come out.
    EXPECT_EQ(EStringBase<char>::GrowthCapacity(0xAAAAAAAAu), 1u);  // wraps to 0
}

// The buffer grows when the new length reaches the capacity, not when it passes it. Length 6 fits
// into 8, but length 8 does not and gives 8 + 4 + 1 = 13.
TEST(EStringTest, AppendAndAssignGrowth) {
    EString s("abc");
    ASSERT_EQ(s.GetCapacity(), 5u);
    struct Step {
        const char* append;
        const char* text;
        uint32_t capacity;
    } steps[] = {
        {"de", "abcde", 8},  // reaching the capacity grows it to G(5)
        {"f", "abcdef", 8},
        {"gh", "abcdefgh", 13},
        {"", "abcdefgh", 13},
    };
    // The steps build on one another: s carries its text and capacity into the next row, so the
    // order of the rows matters.
    for (const Step& st : steps) {
        s += st.append;
        EXPECT_EQ(Text(s), st.text);
        EXPECT_EQ(s.GetCapacity(), st.capacity) << st.text;
    }
    // The text being appended lies in the buffer that has to grow, since 8 + 8 exceeds 13. The
    // source must stay readable until it has been copied.
    s += s;
    EXPECT_EQ(Text(s), "abcdefghabcdefgh");

    EString t;
    t = s;
    // Assignment asks for one more than the length, while the copy constructor takes the length
    // itself.
    EXPECT_EQ(t.GetCapacity(), 17u);  // L + 1
    const char* before = t.GetBuffer();
    t = EString();
    EXPECT_EQ(t.GetLength(), 0u);
    EXPECT_EQ(t.GetCapacity(), 17u);  // emptied, buffer kept
    EXPECT_EQ(t.GetBuffer(), before);
    t = "abc";
    // Assigning a C string sizes the buffer afresh, to GrowthCapacity(3), although the 17 already
    // there would have held it.
    EXPECT_EQ(t.GetCapacity(), 5u);
    t = t.GetText();  // its own buffer: nothing happens
    EXPECT_EQ(Text(t), "abc");
    // The source starts one character into the buffer that the assignment replaces, so it has to
    // be read before that buffer is released or overwritten.
    t = t.GetText() + 1;  // a text inside its own buffer
    EXPECT_EQ(Text(t), "bc");
    // Assigning null leaves an empty string with a buffer, unlike constructing from the same null,
    // which allocates nothing.
    t = kNull;
    EXPECT_EQ(t.GetLength(), 0u);
    EXPECT_EQ(t.GetCapacity(), 1u);

    EString sum = EString("ab") + "cd";
    EXPECT_EQ(Text(sum), "abcd");
    EXPECT_EQ(Text("x" + sum), "xabcd");
    EXPECT_EQ(Text(sum + sum), "abcdabcd");
    EXPECT_EQ(Text(EWideString(u"ab") + u"cd" + EWideString(u"e")), u"abcde");
}

// While borrowed, GetBuffer is the caller's pointer and the capacity reads 0. The second block
// borrows again before each operation, because the first change turns the string into the owner of
// a copy.
TEST(EStringTest, BorrowedBufferIsCopiedBeforeAnyChangeAndNeverFreed) {
    char text[] = "  hello";
    {
        EString s;
        s.Borrow(text);
        EXPECT_TRUE(s.IsBorrowed());
        EXPECT_EQ(s.GetCapacity(), 0u);
        EXPECT_EQ(s.GetBuffer(), text);
        s += "!";
        EXPECT_FALSE(s.IsBorrowed());
        EXPECT_EQ(Text(s), "  hello!");
        // The copy is sized for the result: 7 characters plus 1 make 8, and GrowthCapacity(8) is
        // 13.
        EXPECT_EQ(s.GetCapacity(), 13u);
    }
    {
        EString s;
        s.Borrow(text, 4);
        s.TrimLeft();
        EXPECT_EQ(Text(s), "he");
        // At this point s owns the buffer made for the trim, so Borrow is also exercised on a
        // string that has memory of its own to give up.
        s.Borrow(text + 2);
        s.Reverse();
        EXPECT_EQ(Text(s), "olleh");
        s.Borrow(text);
        s.ReallocBuffer(20);
        EXPECT_EQ(s.GetCapacity(), 20u);
        EXPECT_EQ(Text(s), "  hello");
        s.Borrow(text);
        s = "other";
        EXPECT_EQ(Text(s), "other");
        s.Borrow(text);
        // On a borrowed string this just drops the pointer; the array is still borrowed and read
        // afterwards.
        s.FreeBuffer();
        EXPECT_EQ(s.GetBuffer(), nullptr);
        s.Borrow(text);
    }  // a stack buffer given back to the heap would be caught here
    // Appending, trimming and reversing have run on strings that pointed here, so an edit in place
    // would show in this array.
    EXPECT_STREQ(text, "  hello");

    WChar wide[] = u"abc";
    {
        EWideString w;
        w.Borrow(wide);
        w += u"d";
        EXPECT_EQ(Text(w), u"abcd");
        w.Borrow(wide);
    }
    EXPECT_EQ(std::u16string(wide), u"abc");
}

// A positive width is the exact length of the result, sign included: short numbers are padded with
// zeros after the sign, and long ones lose their leading digits. So -12345 at width 3 keeps the
// sign and two digits, "-45". A width of 0 or less gives the plain number.
TEST(EStringTest, IntegerTexts) {
    struct Case {
        int32_t value;
        int32_t width;
        const char* text;
    } cases[] = {
        {7, 3, "007"},
        {-7, 3, "-07"},
        {12345, 3, "345"},
        {-12345, 3, "-45"},
        {0, 0, "0"},
        {0, 4, "0000"},
        {9, 0, "9"},
        {10, 0, "10"},
        {-1, 0, "-1"},
        {2147483647, 0, "2147483647"},
        {INT32_MIN, 0, "-2147483648"},
        {INT32_MIN, 5, "-3648"},
        {42, -3, "42"},
    };
    // INT32_MIN has no positive counterpart in 32 bits, so turning it into digits by plain
    // negation would overflow. At width 5 it keeps the sign and the last four digits, "-3648".
    for (const Case& c : cases) {
        EXPECT_EQ(Text(EString(c.value, c.width)), c.text) << c.value << " " << c.width;
        EXPECT_EQ(Narrow(EWideString(c.value, c.width)), c.text) << c.value << " " << c.width;
    }

    // The digit count works like the width above: 0 means as many as needed, a smaller count keeps
    // the low digits (0x12345 at 2 gives "45"), and a count beyond the eight digits of 32 bits
    // pads with zeros.
    struct HexCase {
        uint32_t value;
        int32_t digits;
        const char* text;
    } hex[] = {
        {255, 0, "FF"},
        {255, 4, "00FF"},
        {0, 0, "0"},
        {0xABC, 0, "ABC"},
        {0x12345, 2, "45"},
        {0xFFFFFFFFu, 0, "FFFFFFFF"},
        {0xDEADBEEF, 0, "DEADBEEF"},
        {1, 10, "0000000001"},
    };
    for (const HexCase& c : hex) {
        EXPECT_EQ(Text(EString::FromHexadecimal(c.value, c.digits)), c.text) << c.value;
        EXPECT_EQ(Narrow(EWideString::FromHexadecimal(c.value, c.digits)), c.text) << c.value;
    }

    // The rejected characters are mostly the direct neighbours of the accepted ranges: '/' and ':'
    // around the decimal digits, 'G' and 'g' after the letters. The full-width zero U+FF10 is
    // refused as well, so wide input is not folded to ASCII.
    struct DigitCase {
        int32_t c;
        int32_t value;
    } digits[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},
                  {'G', -1}, {'g', -1}, {'/', -1}, {':', -1}, {0, -1},   {u'\uFF10', -1}};
    for (const DigitCase& d : digits) EXPECT_EQ(HexDigitValue(d.c), d.value) << d.c;
}

// With 0 decimals the text is rounded to nine places, then trailing zeros go but the point stays:
// 0.0000000004 becomes "0." and 0.9999999996 carries over to "1.". Any other count in the table is
// a fixed number of places. Halves round away from zero, as -0.25 to "-0.3", and a negative zero
// loses its sign.
TEST(EStringTest, RealTexts) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int32_t decimals;
        const char* text;
    } cases[] = {
        {1.5, 0, "1.5"},
        {2.0, 0, "2."},
        {2.0, 2, "2.00"},
        {-0.25, 1, "-0.3"},
        {-0.0, 0, "0."},
        {0.0, 3, "0.000"},
        {0.1, 0, "0.1"},
        {123.456, 3, "123.456"},
        {123.456, 0, "123.456"},
        {0.0000000004, 0, "0."},
        {0.9999999996, 0, "1."},
        {1.9999999999, 0, "2."},
        {2.0, 12, "2.000000000000"},
        {1e9, 0, "1000000000."},
        {-3.75, 0, "-3.75"},
        // Too large for the scaled 64-bit form: exact digits instead of 0.0.
        {9999999999.0, 0, "9999999999."},
        {-12345678901.25, 0, "-12345678901.25"},
        {1e30, 0, "1000000000000000019884624838656."},
        {1e30, 2, "1000000000000000019884624838656.00"},
        {1e17, 2, "100000000000000000.00"},
        {std::nan(""), 0, "0.0"},
        {inf, 0, "0.0"},
        {-inf, 0, "-0.0"},
    };
    // Values without digits still give a number: NaN and infinity print "0.0", and negative
    // infinity keeps its sign as "-0.0". A caller cannot tell them from zero by the value.
    for (const Case& c : cases) {
        EXPECT_EQ(Text(EString(c.value, c.decimals)), c.text) << c.value << " " << c.decimals;
        EXPECT_EQ(Narrow(EWideString(c.value, c.decimals)), c.text) << c.value;
    }

    // Large magnitudes read back to the same value.
    const double large[] = {
        1e10,     12345678901.123456,     3.0e15 + 0.5,       9.2e18, 9223372036854775808.0,
        -4.5e200, 1.7976931348623157e308, 123456789.987654321};
    // Most of these do not fit a signed 64-bit integer once multiplied by 10^9; 1e10 already gives
    // 1e19 against a limit of about 9.2e18. The last one does fit, and nine places are enough to
    // read it back because doubles of that size lie about 1.5e-8 apart.
    for (double v : large) {
        EString s(v, 0);
        EXPECT_EQ(std::strtod(s.GetText(), nullptr), v) << s.GetText();
        // The largest double has 309 digits before the point, far beyond the starting capacity of
        // 32, so the terminator is checked on a grown buffer too.
        EXPECT_EQ(s.GetText()[s.GetLength()], 0);
    }
}

// A negative count means the whole text or all that follows the start, and a count that is too
// large is cut to what is there. A start at or past the end, as in Middle(5, 1) on five
// characters, gives an empty result and not an error.
TEST(EStringTest, Substrings) {
    EString s("abcde");
    struct Case {
        EString result;
        const char* text;
    } cases[] = {
        {s.Left(-1), "abcde"}, {s.Left(100), "abcde"}, {s.Left(2), "ab"},
        {s.Left(0), ""},       {s.Right(2), "de"},     {s.Right(-1), "abcde"},
        {s.Right(9), "abcde"}, {s.Right(0), ""},       {s.Middle(3, -1), "de"},
        {s.Middle(5, 1), ""},  {s.Middle(1, 2), "bc"}, {s.Middle(1, 100), "bcde"},
        {s.Middle(9), ""},     {s.Middle(0), "abcde"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(c.result), c.text);
        if (!*c.text) {
            // Empty results hold no buffer at all, so a caller that uses GetBuffer on a substring
            // has to expect null.
            EXPECT_EQ(c.result.GetBuffer(), nullptr);
        }
    }
    EXPECT_EQ(s.Left(2).GetCapacity(), 4u);
    EWideString w(u"abcde");
    EXPECT_EQ(Text(w.Left(2)), u"ab");
    EXPECT_EQ(Text(w.Right(2)), u"de");
    EXPECT_EQ(Text(w.Middle(3, -1)), u"de");
    EXPECT_EQ(w.Middle(5, 1).GetBuffer(), nullptr);
}

// The result is the difference of the first characters that differ, with the end of a text
// counting as 0. CompareNoCase folds letters to upper case, but when the string itself ends first
// it takes the other character unfolded: "ab" against "abc" gives -'c', where the free function
// gives -'C'. '[' and '{' are 0x20 apart like a letter's two cases and must stay different.
TEST(EStringTest, Comparison) {
    struct Case {
        EString s;
        const char* text;
        int32_t compare;
        int32_t noCase;
    } cases[] = {
        {EString("abc"), "abc", 0, 0},
        {EString("ab"), "abc", -'c', -'c'},
        {EString("abc"), "ab", 'c', 'C'},
        {EString("abc"), "ABC", 'a' - 'A', 0},
        {EString("abc"), "ABD", 'a' - 'A', 'C' - 'D'},
        {EString("a["), "A{", 'a' - 'A', '[' - '{'},
        {EString("\x82\xa0"), "A", static_cast<signed char>(0x82) - 'A', 0x82 - 'A'},
        {EString(""), "x", -'x', -'x'},
        {EString(""), "", 0, 0},
        {EString(""), nullptr, 0, 0},
        {EString("x"), nullptr, 'x', 1},
        {EString(), "", 0, -1},
        {EString(), "x", -'x', -1},
        {EString(), nullptr, 0, 0},
        {EString("a"), "\xe0", 'a' - static_cast<signed char>(0xe0), 'A' - 0xe0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.s.Compare(c.text), c.compare)
            << Text(c.s) << " / " << (c.text ? c.text : "null");
        // This one reads bytes as unsigned while Compare reads them as signed, so the two can
        // order texts differently: "a" against 0xE0 is 97 + 32 = 129 for Compare but 65 - 224 =
        // -159 here. A string without a buffer also compares as -1 with "", though one made from
        // "" gives 0.
        EXPECT_EQ(c.s.CompareNoCase(c.text), c.noCase)
            << Text(c.s) << " / " << (c.text ? c.text : "null");
    }
    // Signed bytes here, unsigned for class names.
    EXPECT_LT(EString("\x82\xa0").Compare("A"), 0);
    EXPECT_GT(CompareClassName("\x82\xa0", "A"), 0);

    struct FreeCase {
        const char* a;
        const char* b;
        int32_t result;
    } free[] = {
        {"abc", "ABC", 0},     {"abc", "abd", 'C' - 'D'},
        {"ab", "abc", -'C'},   {"abc", "ab", 'C'},
        {nullptr, nullptr, 0}, {nullptr, "", 0},
        {nullptr, "x", -1},    {"", nullptr, 0},
        {"x", nullptr, 1},     {"\x82\xa0", "A", 0x82 - 'A'},
        {"[", "{", '[' - '{'},
    };
    for (const FreeCase& c : free) {
        EXPECT_EQ(CompareNoCase(c.a, c.b), c.result);
        EWideString a(c.a), b(c.b);
        // A wide string made from null is empty but has a buffer, so null has to be passed on by
        // hand or the null rows would test "" instead.
        const WChar* wa = c.a ? a.GetText() : nullptr;
        const WChar* wb = c.b ? b.GetText() : nullptr;
        // The conversion turns the two bytes 0x82 0xA0 into one wide character, whose difference
        // from 'A' is not the one the table gives for bytes.
        if (c.a && static_cast<unsigned char>(c.a[0]) >= 0x80) continue;
        EXPECT_EQ(WideCompareNoCase(wa, wb), c.result);
    }
    EXPECT_EQ(WideCompare(u"abc", u"ABC"), 'a' - 'A');
    // The order is by 16-bit unit and not by code point: the emoji starts with the surrogate
    // 0xD83D, so it sorts below U+FF01 although its code point is higher.
    EXPECT_EQ(WideCompare(u"\uFF01", u"\U0001F600"), 0xFF01 - 0xD83D);
    EXPECT_EQ(WideCompare(u"ab", u"abc"), -'c');
    EXPECT_EQ(WideCompare(nullptr, u"x"), -1);
    EXPECT_EQ(EWideString(u"\uFF01").Compare(u"\u0041"), 0xFF01 - 0x41);
    EXPECT_EQ(EWideString(u"ab").Compare(u"abc"), -'c');
    EXPECT_EQ(EWideString(u"ab").Compare(nullptr), 'a');
    // The member treats a missing buffer as an empty text and gives -'b', while the free function
    // above answers -1 for a null pointer.
    EXPECT_EQ(EWideString().Compare(u"b"), -'b');
}

TEST(EStringTest, CaseInsensitiveComparisonKeepsDoubleByteCharactersApart) {
    // ア and ヂ differ only in a trail byte that looks like a letter's case.
    const std::string a = Sjis("ア"), di = Sjis("ヂ");
    // The rows below mean something only if the two characters share a lead byte and their trail
    // bytes are 'A' and 'a', so the encoding is pinned first.
    ASSERT_EQ(a, "\x83\x41");
    ASSERT_EQ(di, "\x83\x61");
    struct Case {
        std::string left;
        std::string right;
        bool equal;
    } cases[] = {
        {a, di, false},
        {"x" + a, "X" + di, false},
        {"abc" + a + "def", "ABC" + a + "DEF", true},
        {Sjis("表a"), Sjis("表A"), true},  // 表 ends on 0x5C; a is a letter again
        {Sjis("日本語テキスト"), Sjis("日本語テキスト"), true},
    };
    for (const Case& c : cases) {
        EString s(c.left.c_str());
        EXPECT_EQ(s.CompareNoCase(c.right.c_str()) == 0, c.equal) << c.left;
        EXPECT_EQ(CompareNoCase(c.left.c_str(), c.right.c_str()) == 0, c.equal) << c.left;
    }
}

// The path is the bytes 95 5C 5C 78. The character search steps over whole double-byte characters,
// so it passes the 5C at index 1 and finds the real separator at 2, yet it still matches a lead
// byte, as the search for 0x95 shows.
TEST(EStringTest, Find) {
    // 表 is 0x95 0x5C: its trail byte is a backslash.
    EString path(Sjis("表\\x").c_str());
    ASSERT_EQ(path.GetLength(), 4u);
    EXPECT_EQ(path.Find('\\'), 2);
    EXPECT_EQ(path.Find('\\', 3), -1);
    EXPECT_EQ(path.Find('x', 0), 3);
    EXPECT_EQ(path.Find('\x95'), 0);
    EXPECT_EQ(path.Find("\\"), 1);  // the text search is byte by byte

    EString s("abcabc");
    // An empty or null text is found at the start position itself, unless that is the end of the
    // string: start 2 gives 2, start 6 of six characters gives -1.
    struct Case {
        const char* text;
        int32_t start;
        int32_t index;
    } cases[] = {{"ca", 0, 2},       {"abc", 1, 3}, {"", 2, 2},  {"", 6, -1},    {"x", 0, -1},
                 {"abcabcd", 0, -1}, {"c", 6, -1},  {"c", 5, 5}, {nullptr, 1, 1}};
    for (const Case& c : cases) EXPECT_EQ(s.Find(c.text, c.start), c.index) << c.text;
    EXPECT_EQ(s.Find('c', 3), 5);
    EXPECT_EQ(s.Find('c', 6), -1);
    EXPECT_EQ(EString().Find('a'), -1);
    EXPECT_EQ(EWideString(u"abcb").Find(u'b', 2), 3);
    EXPECT_EQ(EWideString(u"abcb").Find(u'b', 4), -1);

    // A text whose last byte is a lead byte.
    EString cut(Sjis("a表").c_str(), 2);
    EXPECT_EQ(cut.Find('\\'), -1);
    cut.Reverse();
    // The literal is split because "\x95a" would be read as one hexadecimal escape that takes in
    // the 'a'.
    EXPECT_EQ(Text(cut),
              "\x95"
              "a");
}

// Control characters go along with the blanks, as 0x01 shows, but 0x7F stays. Each side is trimmed
// on its own string, and a text of blanks ends up empty.
TEST(EStringTest, Trimming) {
    struct Case {
        const char* text;
        const char* left;
        const char* right;
    } cases[] = {
        {"  \t x", "x", "  \t x"},
        {"x \r\n", "x \r\n", "x"},
        {" \x01x\x7f ", "x\x7f ", " \x01x\x7f"},
        {"   ", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EString l(c.text), r(c.text);
        uint32_t capacity = l.GetCapacity();
        l.TrimLeft();
        r.TrimRight();
        EXPECT_EQ(Text(l), c.left);
        EXPECT_EQ(Text(r), c.right);
        // Trimming shortens the text within its buffer and does not allocate a smaller one.
        EXPECT_EQ(l.GetCapacity(), capacity);
    }
}

// Both slashes separate, and the last one stays with the directory, so directory and name together
// give the path again. The extension is what follows the last point of the name: the point in
// "dir.x\\name" belongs to the directory and does not count.
TEST(EStringTest, FileNameParts) {
    struct Case {
        std::string path;
        std::string name;
        std::string extension;
        std::string directory;
    } cases[] = {
        {"dir.x\\name", "name", "", "dir.x\\"},
        {"a\\b.tar.gz", "b.tar.gz", "gz", "a\\"},
        {"c:/x/y.txt", "y.txt", "txt", "c:/x/"},
        {"c:\\x/y\\", "", "", "c:\\x/y\\"},
        {"plain", "plain", "", ""},
        {"a.", "a.", "", ""},
        {"", "", "", ""},
        // Trail bytes equal to a backslash are not separators.
        {Sjis("ソ\\表.txt"), Sjis("表.txt"), "txt", Sjis("ソ\\")},
        {Sjis("a.b\\表"), Sjis("表"), "", "a.b\\"},
        {Sjis("表"), Sjis("表"), "", ""},
    };
    for (const Case& c : cases) {
        EString s(c.path.c_str());
        EXPECT_EQ(std::string(s.GetFileNamePart()), c.name) << c.path;
        EXPECT_EQ(std::string(s.GetFileExtensionPart()), c.extension) << c.path;
        EXPECT_EQ(Text(s.GetFileDirectory()), c.directory) << c.path;
    }
    // The extension pointer of a name without a point is the end of the text.
    EString noExt("dir.x\\name");
    EXPECT_EQ(noExt.GetFileExtensionPart(), noExt.GetBuffer() + noExt.GetLength());
    // A string without a buffer gets one.
    EString none;
    EXPECT_STREQ(none.GetFileNamePart(), "");
    // Asking for a part allocates a buffer of GrowthCapacity(10), so the returned pointer is not
    // null. The call therefore changes the string it is made on.
    EXPECT_EQ(none.GetCapacity(), 16u);

    // The title drops the last extension alone, so "file.tar.gz" keeps "file.tar". A name that
    // starts with its only point, such as ".hidden", has an empty title.
    struct WideCase {
        const WChar* path;
        const WChar* title;
        const WChar* directory;
    } wide[] = {
        {u"c:\\dir\\file.tar.gz", u"file.tar", u"c:\\dir\\"},
        {u"file", u"file", u""},
        {u"dir.x/name", u"name", u"dir.x/"},
        {u"dir/.hidden", u"", u"dir/"},
        {u"", u"", u""},
    };
    for (const WideCase& c : wide) {
        EWideString s(c.path);
        EXPECT_EQ(Text(s.GetFileTitle()), c.title);
        EXPECT_EQ(Text(s.GetFileDirectory()), c.directory);
    }
    EWideString noBuffer;
    EXPECT_EQ(noBuffer.GetFileTitle().GetLength(), 0u);
    EXPECT_EQ(noBuffer.GetCapacity(), 16u);
}

// The root is the text up to and including a colon, provided no separator comes before it. A
// relative path with its own root replaces the base, and one that starts with a separator is put
// behind the base's root: "c:\\a" and "\\x" give "c:\\x". Otherwise the two are joined, with a
// backslash added unless the base is empty or already ends in a separator.
TEST(EStringTest, PathRootsAndCombinedPaths) {
    struct Case {
        const WChar* base;
        const WChar* relative;
        const WChar* combined;
    } cases[] = {
        {u"dir", u"f", u"dir\\f"},
        {u"dir\\", u"f", u"dir\\f"},
        {u"dir/", u"f", u"dir/f"},
        {u"", u"f", u"f"},
        {u"dir", u"", u"dir"},
        {u"dir", nullptr, u"dir"},
        {u"dir", u"sub/f", u"dir\\sub/f"},
        {u"c:\\a", u"d:\\x", u"d:\\x"},
        {u"c:\\a", u"\\x", u"c:\\x"},
        {u"a\\b", u"/x", u"/x"},
        {u"http://host/a", u"/b", u"http:/b"},
        {u"c:\\a", u"x/y:z", u"c:\\a\\x/y:z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(EWideString(c.base).CombinePath(c.relative)), c.combined);
    }
    EXPECT_EQ(Text(EWideString(u"c:\\x").GetPathRoot()), u"c:");
    EXPECT_EQ(Text(EWideString(u"http://h").GetPathRoot()), u"http:");
    EXPECT_EQ(Text(EWideString(u"a\\b:c").GetPathRoot()), u"");
    EXPECT_EQ(Text(EWideString(u"rel").GetPathRoot()), u"");
}

// A negative count repeats the reversed text: "ab" at -2 gives "baba", and 0 gives an empty one.
// Reversing keeps the two bytes of a character in order, since swapping them would make a
// different character.
TEST(EStringTest, RepeatReverseReplace) {
    const std::string a = Sjis("ア");
    struct Case {
        std::string text;
        int32_t count;
        std::string result;
    } cases[] = {
        {"ab", -2, "baba"},
        {"ab", 0, ""},
        {"ab", 3, "ababab"},
        {"ab", 1, "ab"},
        {"", 5, ""},
        {"x" + a, -1, a + "x"},
        {a + "yz", -2, "zy" + a + "zy" + a},
    };
    for (const Case& c : cases) {
        EString s(c.text.c_str());
        EXPECT_EQ(Text(s.Repeat(c.count)), c.result) << c.text << " " << c.count;
    }
    EString r(("x" + a + "y").c_str());
    r.Reverse();
    EXPECT_EQ(Text(r), "y" + a + "x");
    EXPECT_EQ(Text(EWideString(u"ab").Repeat(-2)), u"baba");
    EXPECT_EQ(Text(EWideString(u"ab").Repeat(2)), u"abab");
    EXPECT_EQ(EWideString(u"ab").Repeat(0).GetLength(), 0u);

    // Matches are taken from left to right without overlap, and inserted text is not searched
    // again; otherwise replacing "xy" by "xyxy" would not end. A null replacement deletes the
    // matches, and an empty or null search text changes nothing.
    struct ReplaceCase {
        const WChar* text;
        const WChar* search;
        const WChar* replacement;
        const WChar* result;
    } replace[] = {
        {u"aXbXc", u"X", u"--", u"a--b--c"}, {u"aaa", u"aa", u"b", u"ba"},
        {u"aXbX", u"X", nullptr, u"ab"},     {u"abc", u"", u"x", u"abc"},
        {u"abc", nullptr, u"x", u"abc"},     {u"abc", u"d", u"x", u"abc"},
        {u"abc", u"abc", u"", u""},          {u"xyxy", u"xy", u"xyxy", u"xyxyxyxy"},
    };
    for (const ReplaceCase& c : replace) {
        EXPECT_EQ(Text(EWideString(c.text).Replace(c.search, c.replacement)), c.result);
    }
}

// The counts are in units of the source: two wide units of the first text give four bytes, while
// two bytes of the narrow one give a single wide character. The capacity follows the converted
// length, here 2 + 2 + 1 = 5 bytes, and not the three units that came in.
TEST(EStringTest, ConversionThroughTheSystemCodePage) {
    EString narrow(u"日本a");
    EXPECT_EQ(Text(narrow), Sjis("日本a"));
    EXPECT_EQ(narrow.GetCapacity(), EString::GrowthCapacity(5));
    EXPECT_EQ(Text(EString(u"日本a", 2)), Sjis("日本"));
    EWideString wide(Sjis("日本a").c_str());
    EXPECT_EQ(Text(wide), u"日本a");
    EXPECT_EQ(Text(EWideString(Sjis("日本a").c_str(), 2)), u"日");

    // What the system code page cannot hold becomes '?'.
    EXPECT_EQ(Text(EString(u"a\u4E02b")), "a?b");
    EString assigned;
    assigned = u"xy";
    EXPECT_EQ(Text(assigned), "xy");
    assigned = kWideNull;
    EXPECT_EQ(assigned.GetLength(), 0u);
    EXPECT_NE(assigned.GetBuffer(), nullptr);
    EWideString wideAssigned;
    wideAssigned = Sjis("表").c_str();
    EXPECT_EQ(Text(wideAssigned), u"表");

    // A counted text ending on a lead byte, in a buffer without a terminator.
    auto exact = std::make_unique<char[]>(2);
    exact[0] = 'a';
    exact[1] = '\x95';
    EXPECT_EQ(Text(EWideString(exact.get(), 2)), u"a?");
}

// Classes are told apart by name at run time. Both string classes descend from AxoObject but not
// from each other, so a checked cast from one to the other gives null instead of a wrong pointer.
TEST(EStringTest, ClassIdentity) {
    EString s;
    EWideString w;
    EXPECT_STREQ(s.GetClassName(), "EString");
    EXPECT_STREQ(w.GetClassName(), "EWideString");
    EXPECT_TRUE(s.IsKindOf("AxoObject"));
    EXPECT_FALSE(s.IsKindOf("EWideString"));
    EXPECT_EQ(w.DynamicCast("EWideString"), &w);
    AxoObject* o = &s;
    EXPECT_EQ(CheckedCast<EString>(o), &s);
    EXPECT_EQ(CheckedCast<EWideString>(o), nullptr);
}

}  // namespace
