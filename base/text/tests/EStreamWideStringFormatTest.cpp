// Format patterns: matching, searching, replacing and expanding captures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/EFormatElement.h"
#include "base/text/EStreamWideString.h"
#include "platform/testing/TestSupport.h"

namespace {

using plat::testing::Sjis;
using Texts = std::vector<std::u16string>;

// The length is passed along with the pointer, so a zero unit inside the text is kept and compared
// instead of ending the string early.
std::u16string Units(const EWideString& s) {
    return std::u16string(s.GetText(), s.GetLength());
}

// Flattens the captures so that a whole list is compared at once. An empty slot becomes "<null>",
// which keeps a group without a string apart from one that captured nothing: rows expecting u""
// demand a string object that is there and empty.
Texts CapturesOf(const EFormatCaptures& captures) {
    Texts texts;
    for (uint32_t i = 0; i < captures.GetLength(); i++) {
        const EWideString* s = captures.GetAt(i);
        texts.push_back(s ? Units(*s) : u"<null>");
    }
    return texts;
}

// Used for failure labels and messages, not for expected values. It reads up to the first zero
// unit.
std::string Narrow(const std::u16string& s) {
    return std::string(EString(s.c_str()).GetText());
}

// Each row matches one pattern against one text from index 0. Blanks count in both captures and
// indices: (%n) on "  -  12x" captures "  -  12" and ends at 2 + 1 + 2 + 2 = 7. A group inside a
// repeated part adds one capture per pass, so [(<0-9>*),]* on "1,22,333,x" gives three and stops
// at 9, after the third comma. A group on a branch not taken still adds an empty capture, so later
// groups keep their numbers: {(a)|b|(c)} on "c" gives "" and "c".
TEST(EStreamWideStringFormatTest, ParsesPatterns) {
    struct Case {
        std::u16string pattern;
        std::u16string text;
        Texts captures;     // expected on success
        // Compared for successful rows only. It may fall short of the text's end, because a
        // pattern need not use up the text: &Key& on "KEYS" stops at 3.
        uint32_t after;     // read index after a match
        // Also selects the branch below: null means that the match must succeed. The message is
        // passed through Sjis before it is compared, since the library reports its errors in that
        // encoding.
        const char* error;  // UTF-8 message of a failed match, or null
    } cases[] = {
        // Tokens compare without letter case; captures take what their group spans.
        {u"key = (%t)", u"KEY = value", {u"value"}, 11, nullptr},
        {u"key=(%t)", u"key=value", {u"value"}, 9, nullptr},
        {u"key=(%t)", u"key = value", {}, 0, " = が = と一致しません。"},
        {u"名前 = (%t)", u"名前 = 太郎", {u"太郎"}, 7, nullptr},
        {u"&!Key&", u"key", {}, 0, "key が Key と一致しません。"},
        {u"&!Key&", u"Key", {}, 3, nullptr},
        {u"&+Key&", u"KEY", {}, 0, "KEY が Key と一致しません。"},
        {u"&Key&", u"KEYS", {}, 3, nullptr},
        {u"&abcdef&", u"abc", {}, 0, "abc が abcdef と一致しません。"},
        {u"%41%42\\;", u"ab;", {}, 3, nullptr},
        {u"&&x", u"x", {}, 1, nullptr},
        // Character sets.
        {u"<0-9>*", u"123abc", {}, 3, nullptr},
        {u"<0-9>", u"123", {}, 1, nullptr},
        {u"<-0-9>", u"a1", {}, 1, nullptr},
        {u"<-0-9>", u"1a", {}, 0, "文字コードが適合しません。"},
        {u"<a-zA-Z>", u"あ", {}, 0, "文字コードが適合しません。"},
        {u"<あい>*", u"いあう", {}, 2, nullptr},
        {u"<-あ>", u"あ", {}, 0, "文字コードが適合しません。"},
        {u"<%41%4>*", u"A@A!", {}, 3, nullptr},
        {u"<z-a>", u"m", {}, 0, "文字コードが適合しません。"},
        {u"<z-a>", u"a", {}, 1, nullptr},
        {u"<\\>>", u">", {}, 1, nullptr},
        {u"<a-c>", u"", {}, 0, "文字コードが適合しません。"},
        // Numbers, skips and the end of the text.
        {u"(%n)", u"  -  12x", {u"  -  12"}, 7, nullptr},
        {u"%n", u"   ", {}, 3, nullptr},
        {u"%n", u"-", {}, 0, "10進数字列ではありません。"},
        {u"%cx(%t)", u"abxy", {u"xy"}, 4, nullptr},
        {u"%c;", u"abc", {}, 0, "; 記号が見つかりません。"},
        {u"%s end", u"x y z end", {}, 9, nullptr},
        {u"%x (%n)", u"a b 7", {u"7"}, 5, nullptr},
        {u"abc %s", u"abc def", {}, 0, "適合する書式が見つかりません。"},
        {u"x\\", u"x  ", {}, 3, nullptr},
        {u"x\\", u"x y", {}, 0, "末尾に不正な文字を発見しました。"},
        {u"x", u"x y", {}, 1, nullptr},
        {u"%t %t", u"a ;", {}, 3, nullptr},
        // Optional parts and alternatives keep every group's place.
        {u"[(%n)] end", u"end", {u""}, 3, nullptr},
        {u"[(%n)] end", u"42 end", {u"42"}, 6, nullptr},
        {u"{a|(b)} c", u"b c", {u"b"}, 3, nullptr},
        {u"{a|(b)} c", u"a c", {u""}, 3, nullptr},
        {u"{(a)|b|(c)}", u"c", {u"", u"c"}, 1, nullptr},
        {u"{a|b|c}", u"d", {}, 0, "d が c と一致しません。"},
        {u"{a|[(x)]} (%t)", u"q", {u"", u"q"}, 1, nullptr},
        // Repetition of the element before.
        {u"&a&*", u"aaab", {}, 3, nullptr},
        {u"[(<0-9>*),]*", u"1,22,333,x", {u"1", u"22", u"333"}, 9, nullptr},
        {u"(a)*", u"a a", {u"a"}, 1, nullptr},
    };
    for (const Case& c : cases) {
        const std::string label = Narrow(c.pattern) + " on " + Narrow(c.text);
        EStreamWideString text(EWideString(c.text.c_str()));
        EStreamWideString pattern(EWideString(c.pattern.c_str()));
        EString errorText;
        EFormatCaptures captures;
        // Planted so that leftovers show up. A failed match must leave the list empty, and a
        // successful one must replace the old entry, even when the pattern has no group and the
        // expected list is empty.
        captures.SetAt(0, new EWideString(u"stale"));
        AxoError r = text.ParseFormatted(&pattern, &errorText, &captures);
        if (c.error) {
            // An assertion rather than an expectation, because the next line reads the result as a
            // text error. A failure here ends the test, so later rows do not run.
            ASSERT_TRUE(AxoErrorIsText(r)) << label;
            EXPECT_EQ(std::string(AxoErrorText(r)), Sjis(c.error)) << label;
            // The same message arrives twice, in the returned error and in the caller's string,
            // and both must agree.
            EXPECT_EQ(std::string(errorText.GetText()), Sjis(c.error)) << label;
            // A failed match gives back what it had read: key=(%t) on "key = value" gets past
            // "key" before it fails, yet the index is 0 again.
            EXPECT_EQ(text.GetReadIndex(), 0u) << label;
            EXPECT_EQ(captures.GetLength(), 0u) << label;
        } else {
            EXPECT_EQ(r, kAxoSuccess) << label << ": " << AxoErrorText(r);
            EXPECT_EQ(CapturesOf(captures), c.captures) << label;
            EXPECT_EQ(text.GetReadIndex(), c.after) << label;
        }
        // The pattern can be used again.
        EXPECT_EQ(pattern.GetReadIndex(), 0u) << label;
    }
}

// These patterns are refused while being compiled, before the text matters. A second group opened
// inside an open one is an error even with an optional part around it, and %4 needs two hex
// digits, so "%4", "%4g" and "%4a" at the end of the pattern all fail.
TEST(EStreamWideStringFormatTest, CompileErrors) {
    struct Case {
        std::u16string pattern;
        const char* message;
    } cases[] = {
        {u"(a))", "')' 括弧に対応する '(' 括弧がありません。"},
        {u"((a))", "() 括弧が二重に定義されています。"},
        {u"[((a))]", "() 括弧が二重に定義されています。"},
        {u"{a|b)}", "')' 括弧に対応する '(' 括弧がありません。"},
        {u"%q", "%q は定義されていないトークンタイプの指定です。"},
        {u"x %", "% は定義されていないトークンタイプの指定です。"},
        {u"%4", "%## による文字コードの書式が不正です。"},
        {u"%4g", "%## による文字コードの書式が不正です。"},
        {u"%4a", "%## による文字コードの書式が不正です。"},
    };
    // The match puts this heading, with its full-width colon, in front of the compiler's message.
    // The replace further down returns the heading without colon or detail.
    const std::string prefix = Sjis("書式構文のエラー：");
    for (const Case& c : cases) {
        EStreamWideString text(u"a");
        EStreamWideString pattern(EWideString(c.pattern.c_str()));
        EString errorText;
        AxoError r = text.ParseFormatted(&pattern, &errorText, nullptr);
        ASSERT_TRUE(AxoErrorIsText(r)) << Narrow(c.pattern);
        EXPECT_EQ(std::string(AxoErrorText(r)), prefix + Sjis(c.message)) << Narrow(c.pattern);
        // The pattern must be rewound after a failed compile too. The search and the replace below
        // reuse the same stream and would otherwise start in the middle of it.
        EXPECT_EQ(pattern.GetReadIndex(), 0u);
        // Search and replace refuse the same patterns.
        EXPECT_EQ(text.FindFormatted(&pattern, 0), -1);
        EWideString result(u"kept");
        r = text.ReplaceFormatted(&result, &pattern, u"x", 0);
        EXPECT_EQ(std::string(AxoErrorText(r)), Sjis("書式構文のエラー"));
    }
    // Without an error text the compiler's detail is left out.
    EStreamWideString text(u"a");
    EStreamWideString pattern(u"(a))");
    // The colon stays even though nothing follows it, so the result equals the prefix exactly.
    EXPECT_EQ(std::string(AxoErrorText(text.ParseFormatted(&pattern, nullptr, nullptr))), prefix);
}

// Looks at the compiled tree directly, without matching a text, so a change in the order or
// nesting of elements shows here first.
TEST(EStreamWideStringFormatTest, CompilesTheElementTree) {
    EStreamWideString pattern(u"{a|(b)[(c)]} %c] <-x%41-C>* &+t&");
    EFormatElement root(EFormatElement::kSequence);
    EStreamWideString text;
    EString errorText;
    ASSERT_EQ(text.CompileElements(&root, &pattern, &errorText), kAxoSuccess);
    // The elements looked at below sit at 0, 2, 4 and 6. The three between them correspond to the
    // three blanks outside the braces, so a blank in a pattern takes a place of its own. The
    // assertion guards the GetChild calls that follow.
    ASSERT_EQ(root.GetChildCount(), 7);
    // Counts through the whole tree: (b) lies inside an alternative and (c) inside an optional
    // part within it.
    EXPECT_EQ(root.CountCaptureGroups(), 2u);
    EFormatElement* alternatives = root.GetChild(0);
    EXPECT_EQ(alternatives->kind, EFormatElement::kAlternatives);
    ASSERT_EQ(alternatives->GetChildCount(), 2);
    EXPECT_EQ(alternatives->GetChild(1)->kind, EFormatElement::kSequence);
    EXPECT_EQ(alternatives->GetChild(1)->parent, alternatives);
    // Index 3 and not 1, because (b) takes up three places in the sequence ahead of the optional
    // part.
    EXPECT_EQ(alternatives->GetChild(1)->GetChild(3)->kind, EFormatElement::kOptional);
    EXPECT_EQ(root.IndexOfChild(alternatives), 0);
    // Direct children only are searched, so a grandchild is not found.
    EXPECT_EQ(root.IndexOfChild(alternatives->GetChild(0)), -1);
    EFormatElement* skip = root.GetChild(2);
    EXPECT_EQ(skip->kind, EFormatElement::kSkipToChar);
    // The character after %c is taken as it stands and kept as the element's text. Here a bracket
    // that would otherwise close an optional part is plain data.
    EXPECT_EQ(Units(skip->text), u"]");
    EFormatElement* set = root.GetChild(4);
    EXPECT_EQ(set->kind, EFormatElement::kCharSet);
    // The leading '-' inside the brackets sets one flag and the '*' after them the other, so both
    // must be present together.
    EXPECT_EQ(set->flags, EFormatElement::kFlagNegated | EFormatElement::kFlagRepeated);
    // %41 is the hex code of 'A', so %41-C is the range A to C. The set is negated, therefore x
    // and A to C must fail and D, just past the range, must match.
    for (WChar u : {u'x', u'A', u'B', u'C'}) EXPECT_FALSE(set->MatchesUnit(u)) << char(u);
    EXPECT_TRUE(set->MatchesUnit(u'D'));
    EFormatElement* literal = root.GetChild(6);
    EXPECT_EQ(literal->kind, EFormatElement::kLiteral);
    // The marks and the sign are stripped from the text and survive only as a flag. That flag is
    // what makes &+Key& reject "KEY" while &Key& accepts it.
    EXPECT_EQ(literal->flags, EFormatElement::kFlagExact);
    EXPECT_EQ(Units(literal->text), u"t");
}

// The result counts from the start of the text, not from the read index: searching "end x end"
// from 3 gives 6. A blank before the match is not part of the position, so (%n) in "ab 12" gives
// 3, although %n accepts leading blanks. An empty pattern is never found.
TEST(EStreamWideStringFormatTest, FindsWherePatternsCanStart) {
    struct Case {
        std::u16string pattern;
        std::u16string text;
        uint32_t from;
        int32_t at;
    } cases[] = {
        {u"end", u"x y end", 0, 4},   {u"&b&", u"abc", 0, 1},   {u"<0-9>", u"ab1", 0, 2},
        {u"nope", u"a b", 0, -1},     {u"[x] y", u"a y", 0, 2}, {u"{b|c}", u"a c b", 0, 2},
        {u"(%n)", u"ab 12", 0, 3},    {u"&x&*", u"abxx", 0, 2}, {u"%s end", u"a end", 0, 0},
        {u"end", u"end x end", 3, 6}, {u"", u"abc", 0, -1},
    };
    for (const Case& c : cases) {
        EStreamWideString text(EWideString(c.text.c_str()));
        text.SetReadIndex(c.from);
        EStreamWideString pattern(EWideString(c.pattern.c_str()));
        EXPECT_EQ(text.FindFormatted(&pattern, 0), c.at)
            << Narrow(c.pattern) << " in " << Narrow(c.text);
        // Searching only looks; the read index stays where the caller set it, found or not.
        EXPECT_EQ(text.GetReadIndex(), c.from);
    }
}

// Unmatched text is copied through and each match is replaced by the expanded replacement. With
// %cx on "axb", the first match is "a", giving R. The second is empty, right before the x, giving
// another R, after which the x is copied to move on. No x lies ahead of b, so the result is
// "RRxb".
TEST(EStreamWideStringFormatTest, ReplacesEveryMatch) {
    struct Case {
        std::u16string pattern;
        std::u16string text;
        std::u16string replacement;
        std::u16string result;
    } cases[] = {
        {u"&a&", u"banana", u"o", u"bonono"},
        // %n also matches where only spaces are left: once more at the end.
        {u"(%n)", u"a 1 b 22", u"<%0%>", u"a <1> b <22><>"},
        {u"(%t) = (%t)", u"a = 1; b = 2", u"%1%:%0%", u"1:a; 2:b"},
        {u"x", u"nothing here", u"y", u"nothing here"},
        {u"", u"ab", u"-", u"ab"},
        {u"[x]", u"ab", u"-", u"ab"},
        // Empty matches: each is replaced once and the search steps past it.
        {u"%cx", u"axb", u"R", u"RRxb"},
        {u"%n", u"a", u"R", u"aR"},
        {u"<0-9>*", u"a12b3", u"#", u"a#b#"},
    };
    for (const Case& c : cases) {
        EStreamWideString text(EWideString(c.text.c_str()));
        EStreamWideString pattern(EWideString(c.pattern.c_str()));
        // Holds old text so that a replace which appends instead of overwriting fails, also in the
        // rows without a match.
        EWideString result(u"old");
        EXPECT_EQ(text.ReplaceFormatted(&result, &pattern, c.replacement.c_str(), 0), kAxoSuccess);
        EXPECT_EQ(Units(result), c.result) << Narrow(c.pattern) << " in " << Narrow(c.text);
        EXPECT_EQ(text.GetReadIndex(), 0u);
    }
    // Only the text from the read index on is searched and returned.
    EStreamWideString text(u"aa|aa");
    // Index 3 is just past the bar, so "aa" becomes "bb" and "aa|" does not appear in the result.
    text.SetReadIndex(3);
    EStreamWideString pattern(u"&a&");
    EWideString result;
    text.ReplaceFormatted(&result, &pattern, u"b", 0);
    EXPECT_EQ(Units(result), u"bb");
}

// A number between percent signs names a capture and a doubled sign gives a single one. Reading
// goes left to right, so in "%1%%0%" the middle signs close one reference and open the next,
// giving "BA". References without a matching capture vanish, while a lone sign with no partner
// stays, as in "100%".
TEST(EStreamWideStringFormatTest, ExpandsCaptureReferences) {
    struct Case {
        std::u16string text;
        std::u16string result;
    } cases[] = {
        {u"x%0%y%%z%", u"xAy%z%"},
        {u"%7%", u""},
        {u"% 1 %", u"B"},
        {u"%-0%", u"A"},
        {u"%-1%", u""},
        {u"%+1x%", u"B"},
        {u"%x%", u""},
        {u"100%", u"100%"},
        {u"%%", u"%"},
        {u"plain", u"plain"},
        {u"%1%%0%", u"BA"},
    };
    // One list serves every row, so expanding must leave the captures unchanged.
    EFormatCaptures captures;
    captures.SetAt(0, new EWideString(u"A"));
    captures.SetAt(1, new EWideString(u"B"));
    EStreamWideString stream;
    for (const Case& c : cases) {
        // Expansion rewrites this string in place, so each row works on its own copy.
        EWideString text(c.text.c_str());
        EXPECT_EQ(stream.ExpandCaptures(&text, &captures), kAxoSuccess);
        EXPECT_EQ(Units(text), c.result) << Narrow(c.text);
    }
    EWideString text(u"a%0%b");
    // Without a capture list a reference still disappears, just like one with an unknown number.
    stream.ExpandCaptures(&text, nullptr);
    EXPECT_EQ(Units(text), u"ab");
}

TEST(EStreamWideStringFormatTest, SelfReferringAndDeepPatternsEnd) {
    // A repeated skip-ahead searches for itself; deep nesting exhausts the
    // recursion bound. Each operation must still come back.
    std::u16string deep(2000, u'[');
    const std::u16string patterns[] = {u"%s*", u"[%s]*", u"{%s|x}*", u"[[%s]*]*", deep};
    for (const std::u16string& p : patterns) {
        EStreamWideString text(u"a b x");
        EStreamWideString pattern(EWideString(p.c_str()));
        EString errorText;
        EFormatCaptures captures;
        // The result is ignored on purpose: whether these patterns match is not the point, only
        // that the call returns.
        text.ParseFormatted(&pattern, &errorText, &captures);
        // A match may have moved the index; rewinding lets the search and the replace see the
        // whole text.
        text.SetReadIndex(0);
        int32_t at = text.FindFormatted(&pattern, 0);
        EXPECT_GE(at, -1);
        EWideString result;
        text.ReplaceFormatted(&result, &pattern, u"-", 0);
    }
    EStreamWideString text(u"a");
    EStreamWideString pattern(EWideString(deep.c_str()));
    // Running into the bound must surface as a text error, not as a successful match.
    EXPECT_TRUE(AxoErrorIsText(text.ParseFormatted(&pattern, nullptr, nullptr)));
}

}  // namespace
