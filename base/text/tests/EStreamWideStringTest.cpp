/*
 * Checks how a wide text stream is loaded from files and then read piece by piece, as tokens,
 * lines, numbers, words and single characters. Small helpers turn wide text into encoded bytes and
 * wrap bytes as files, either a rewound memory file or a stub that hides its length and reads in
 * pieces. Most tests run a table of rows with a fresh stream for each and compare both the result
 * and the read index left behind. Where several calls share one stream, each continues at the
 * index left by the one before, so their order matters.
 */
#include "base/text/EStreamWideString.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "base/text/TextEncoding.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::u16string Units(const EWideString& s) {
    return std::u16string(s.GetText(), s.GetLength());
}
// Passing the length keeps any zero unit in the text, which a plain pointer would cut off.
EStreamWideString Stream(const std::u16string& s) {
    return EStreamWideString(EWideString(s.data(), int32_t(s.size())));
}

// A file that does not know its length and hands out its bytes in small
// reads, as a network stream does.
class TrickleFile : public AxoFileObject {
public:
    // Takes the bytes by value and moves them in, so the file stays valid after the caller's
    // vector changes. The piece is the most that one read hands out.
    TrickleFile(Bytes bytes, uint32_t piece) : bytes_(std::move(bytes)), piece_(piece) {}
    AxoFileObject* Duplicate() override { return nullptr; }
    // Gives the smallest of what was asked for, what is left and the piece size. At the end that
    // is 0, which still counts as a read.
    uint32_t Read(void* buffer, uint32_t n) override {
        uint32_t left = uint32_t(bytes_.size()) - position_;
        uint32_t k = std::min({n, left, piece_});
        memcpy(buffer, bytes_.data() + position_, k);
        position_ += k;
        reads_++;
        return k;
    }
    uint32_t Write(const void*, uint32_t) override { return 0; }
    // Zero stands for an unknown length here, so a reader cannot size its buffer from it and has
    // to read until the data ends.
    uint32_t GetLength() override { return 0; }
    // The file cannot be moved: a seek is ignored and reports the current position, so bytes
    // already read are gone.
    uint32_t Seek(int32_t, uint32_t) override { return position_; }
    uint32_t GetPosition() override { return 0; }
    int Reads() const { return reads_; }

private:
    Bytes bytes_;
    uint32_t piece_;
    uint32_t position_ = 0;
    // Counts calls to Read, letting a test prove how the end of the data was noticed.
    int reads_ = 0;
};

// A memory file over a copy of the bytes.
class BytesFile {
public:
    // Ends with a seek to the start, because the readers begin at the file's current position and
    // would otherwise find nothing after the write. An empty vector skips the write, as its data
    // pointer may be null.
    explicit BytesFile(const Bytes& bytes) {
        file_.Create(0);
        if (!bytes.empty()) file_.Write(bytes.data(), uint32_t(bytes.size()));
        file_.Seek(0, kAxoSeekBegin);
    }
    EMemoryFile* operator->() { return &file_; }
    EMemoryFile* get() { return &file_; }

private:
    EMemoryFile file_;
};

// The numbers used by the tests are 0 for Shift-JIS, 1 for UTF-8, 2 for 7-bit JIS, 3 for EUC-JP
// and 4 for UTF-16. The size comes from the string's length and not from a terminating zero, since
// UTF-16 bytes contain zeros. The bytes are copied out before the local string is destroyed.
Bytes Encoded(const std::u16string& text, int encoding) {
    EString out;
    EncodeWideText(out, EWideString(text.data(), int32_t(text.size())), encoding);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(out.GetText());
    return Bytes(p, p + out.GetLength());
}

// Starts from a stream that already holds text and stands at index 3, so a load that appends or
// forgets to rewind is caught in each row. A null encoding asks the reader to work it out.
std::u16string Loaded(const Bytes& bytes, const char* encoding) {
    BytesFile file(bytes);
    EStreamWideString s(u"old text");
    s.SetReadIndex(3);
    EXPECT_EQ(s.ReadTextFile(file.get(), encoding), kAxoSuccess);
    EXPECT_EQ(s.GetReadIndex(), 0u);
    return Units(s);
}

// Covers the order in which an encoding is chosen. A given name wins, and a mark in the file is
// then decoded like other data: UTF-8 bytes read as "utf-8" keep U+FEFF in front. Without a name
// the mark decides and is dropped, and without a mark the bytes are guessed.
TEST(EStreamWideStringTest, TextFilesByMarkDeclarationOrGuess) {
    const std::u16string japanese = u"日本語のテキストです。\nABC";
    // The mark FF FE announces low byte first, so 41 00 42 00 is "AB".
    Bytes markedUtf16 = {0xFF, 0xFE, 0x41, 0x00, 0x42, 0x00};
    Bytes markedUtf8 = {0xEF, 0xBB, 0xBF};
    for (uint8_t b : Encoded(japanese, 1)) markedUtf8.push_back(b);

    // The bytes FF FE 41 00 42 00 read as Shift-JIS, mark included.
    EString raw(reinterpret_cast<const char*>(markedUtf16.data()), int32_t(markedUtf16.size()));
    EWideString asShiftJis;
    // The expected text comes from the decoder itself, because the mark's bytes are not sensible
    // Shift-JIS and the row is about the mark being left in, not about how it decodes.
    DecodeEncodedText(asShiftJis, raw, kEncodingShiftJis);

    struct Case {
        const char* what;
        Bytes bytes;
        const char* encoding;
        std::u16string text;
    } cases[] = {
        {"UTF-16 mark", markedUtf16, nullptr, u"AB"},
        {"mark kept with a given encoding", markedUtf16, "shift_jis", Units(asShiftJis)},
        {"UTF-8 mark", markedUtf8, nullptr, japanese},
        {"UTF-8 mark given UTF-8", markedUtf8, "utf-8", u"\uFEFF" + japanese},
        {"empty", {}, nullptr, u""},
        {"guessed Shift-JIS", Encoded(japanese, 0), nullptr, japanese},
        // Ambiguous UTF-8 reads as Shift-JIS; a byte Shift-JIS cannot have decides.
        {"guessed UTF-8", Encoded(u"日本語\nABC", 1), nullptr, u"日本語\nABC"},
        {"guessed 7-bit JIS", Encoded(japanese, 2), nullptr, japanese},
        {"guessed EUC-JP", Encoded(japanese, 3), nullptr, japanese},
        // Names as an XML declaration gives them; unknown names read Shift-JIS.
        {"declared Shift_JIS", Encoded(japanese, 0), "Shift_JIS", japanese},
        {"declared UTF-8", Encoded(japanese, 1), "UTF-8", japanese},
        {"declared ISO-2022-JP", Encoded(japanese, 2), "ISO-2022-JP", japanese},
        {"declared EUC-JP", Encoded(japanese, 3), "EUC-JP", japanese},
        {"declared UTF-16", Encoded(japanese, 4), "UTF-16", japanese},
        {"declared unknown", Encoded(japanese, 0), "windows-1252", japanese},
        // Undecided bytes fall back to the system code page.
        {"undecided", {0x80, 0x0A, 'x'}, nullptr, EStreamWideString("\x80\nx", 3).GetText()},
    };
    for (const Case& c : cases) EXPECT_EQ(Loaded(c.bytes, c.encoding), c.text) << c.what;
}

// With no length to go by, the reader collects pieces until one comes back shorter than it asked
// for.
TEST(EStreamWideStringTest, TextFileOfUnknownLengthIsGathered) {
    Bytes bytes;
    for (int i = 0; i < 10000; i++) bytes.push_back('a' + i % 26);
    // The piece has to fit the size the reader requests. If it were smaller, the first read would
    // already look like the last one, which is what the slow file below shows with 100 bytes.
    TrickleFile file(bytes, 4096);
    EStreamWideString s;
    EXPECT_EQ(s.ReadTextFile(&file, "utf-8"), kAxoSuccess);
    ASSERT_EQ(s.GetLength(), 10000u);
    // The last letter, 'a' + 15 = 'p', would be wrong if a byte were lost or doubled where two
    // pieces join.
    EXPECT_EQ(s.GetAt(9999), u'a' + 9999 % 26);
    EXPECT_EQ(file.Reads(), 3);  // 4096, 4096, then a short read ends it

    // A stream that stalls after a short piece ends the text there.
    TrickleFile slow(bytes, 100);
    EXPECT_EQ(s.ReadTextFile(&slow, nullptr), kAxoSuccess);
    EXPECT_EQ(s.GetLength(), 100u);
}

TEST(EStreamWideStringTest, AnsiAndUnicodeFiles) {
    EStreamWideString s;
    BytesFile sjis(Encoded(u"日本語 text", 0));
    EXPECT_EQ(s.ReadAnsiFile(sjis.get()), kAxoSuccess);
    EXPECT_EQ(Units(s), u"日本語 text");

    // Low byte first, 41 00 is A and 42 30 is U+3042. The fifth byte is half a unit and is dropped
    // without an error.
    BytesFile utf16({0x41, 0x00, 0x42, 0x30, 0x43});
    EXPECT_EQ(s.ReadUnicodeFile(utf16.get()), kAxoSuccess);
    EXPECT_EQ(Units(s), u"Aあ");
    EXPECT_EQ(s.GetReadIndex(), 0u);

    // From the file's position on; a position past the end reads nothing.
    BytesFile tail({'a', 'b', 'c', 'd'});
    tail->Seek(2, kAxoSeekBegin);
    EXPECT_EQ(s.ReadAnsiFile(tail.get()), kAxoSuccess);
    EXPECT_EQ(Units(s), u"cd");
    uint8_t bytes[4] = {'a', 'b', 'c', 'd'};
    EMemoryFile attached;
    attached.Attach(static_cast<const void*>(bytes), 4);
    // The position lies 6 bytes past the end. The remaining length must come out as 0; as a plain
    // unsigned subtraction 4 - 10 would wrap to a huge count.
    attached.Seek(10, kAxoSeekBegin);
    EXPECT_EQ(s.ReadAnsiFile(&attached), kAxoSuccess);
    EXPECT_EQ(Units(s), u"");

    // A file that gives fewer bytes than its length promises.
    class ShortFile : public TrickleFile {
    public:
        ShortFile() : TrickleFile({'x', 'y'}, 4096) {}
        // Promises 8 bytes while only 2 can be read. Unlike the unknown length above, a short read
        // is an error here, because the file had stated its size.
        uint32_t GetLength() override { return 8; }
    };
    ShortFile shortFile;
    EXPECT_EQ(s.ReadAnsiFile(&shortFile), kAxoErrorGeneral);
    // A new file is needed, since the first one has already handed out its two bytes.
    ShortFile shortUnicode;
    EXPECT_EQ(s.ReadUnicodeFile(&shortUnicode), kAxoErrorGeneral);
}

// The kinds in the rows are 0 for words, 1 for signs such as + and =, and 2 for marks such as ; (
// " and >. Signs of kind 1 run together, so "+=" is one token, while marks of kind 2 stand alone,
// so "->>" gives three.
TEST(EStreamWideStringTest, TokensAndTheirKinds) {
    struct Case {
        std::u16string text;
        std::vector<std::pair<std::u16string, int>> tokens;
    } cases[] = {
        {u"abc;def", {{u"abc", 0}, {u";", 2}, {u"def", 0}}},
        {u"+=x", {{u"+=", 1}, {u"x", 0}}},
        {u"a+(b)", {{u"a", 0}, {u"+", 1}, {u"(", 2}, {u"b", 0}, {u")", 2}}},
        {u"  key = \"v\"", {{u"key", 0}, {u"=", 1}, {u"\"", 2}, {u"v", 0}, {u"\"", 2}}},
        {u"a_b?c@d 日本;語", {{u"a_b?c@d", 0}, {u"日本", 0}, {u";", 2}, {u"語", 0}}},
        {u"->>", {{u"-", 1}, {u">", 2}, {u">", 2}}},
        {u"   ", {}},
    };
    for (const Case& c : cases) {
        EStreamWideString s = Stream(c.text);
        for (const auto& [token, kind] : c.tokens) {
            // Set to a value that is no kind, so a call that leaves it untouched fails the check.
            int k = -9;
            EXPECT_EQ(Units(s.GetToken(&k)), token);
            // The label cuts each unit to a char, so Japanese tokens print garbled; the comparison
            // is not affected.
            EXPECT_EQ(k, kind) << "token of " << std::string(token.begin(), token.end());
        }
        int k = -9;
        EXPECT_EQ(Units(s.GetToken(&k)), u"");
        // Blanks alone do not make a token: text of three spaces reports the end at the first
        // call.
        EXPECT_EQ(k, EStreamWideString::kTokenEnd);
    }
    // SkipToken stops before what ends the token; at the end it reports kind 1.
    EStreamWideString s(u"abc;def");
    int kind = -9;
    EXPECT_EQ(s.SkipToken(&kind), 3u);
    EXPECT_EQ(kind, 0);
    s.SetReadIndex(7);
    // The value returned is an index and not a count: nothing is skipped at the end, yet 7 comes
    // back.
    EXPECT_EQ(s.SkipToken(&kind), 7u);
    EXPECT_EQ(kind, 1);
}

TEST(EStreamWideStringTest, LinesAcrossEveryLineEnd) {
    // Each line from where SkipLine leaves the index to the next line end.
    EStreamWideString s(u"one\r\ntwo\nthree\rfour\n\rfive\r\rsix");
    std::vector<std::u16string> lines;
    // The test comes after the body because SkipLine reports a non-zero value when no line
    // follows, and the last line, "six", must still be recorded.
    do {
        std::u16string line;
        // Peeks with GetAt and leaves the read index alone, so SkipLine starts from the beginning
        // of the line just collected.
        for (uint32_t i = s.GetReadIndex(); s.GetAt(i) && s.GetAt(i) != 10 && s.GetAt(i) != 13;
             i++) {
            line += s.GetAt(i);
        }
        lines.push_back(line);
    } while (!s.SkipLine());
    EXPECT_EQ(lines, (std::vector<std::u16string>{u"one", u"two", u"three", u"four", u"five", u"",
                                                  u"six"}));

    struct Case {
        std::u16string text;
        uint32_t after;
    } cases[] = {
        // One line end each: a pair of different units, or a single unit.
        {u"a\r\nb", 3}, {u"a\n\rb", 3}, {u"a\nb", 2}, {u"a\rb", 2}, {u"a\n\nb", 2}, {u"a\r\rb", 2},
    };
    for (const Case& c : cases) {
        EStreamWideString t = Stream(c.text);
        EXPECT_EQ(t.SkipLine(), 0);
        EXPECT_EQ(t.GetReadIndex(), c.after);
    }
    EStreamWideString last(u"tail");
    // Text without a line end is still skipped: the index goes to 4, the end, and the non-zero
    // result says that no line follows.
    EXPECT_NE(last.SkipLine(), 0);
    EXPECT_EQ(last.GetReadIndex(), 4u);
}

// Minus one means no number ahead, 0 a number without a suffix, and otherwise the radix named by
// the suffix h, o, t or b. Digits must fit that radix, so "102b" is refused. A hex number has to
// begin with a decimal digit: "0FFh" counts, "FFh" does not.
TEST(EStreamWideStringTest, NumbersAhead) {
    struct Case {
        std::u16string text;
        int radix;
    } cases[] = {
        {u"12", 0},    {u"12.5", 0},  {u"12 x", 0}, {u"  -  7", 0}, {u".5", 0},    {u"0FFh", 16},
        {u"0ffH", 16}, {u"17o", 8},   {u"19t", 10}, {u"101b", 2},   {u"1e5", -1},  {u"x1", -1},
        {u"1A9o", -1}, {u"102b", -1}, {u"FFh", -1}, {u".", -1},     {u"1.2.3", 0}, {u"+", -1},
        {u"", -1},     {u"   ", -1},  {u"7", 0},    {u"1Ah", 16},   {u"1A", -1},   {u"-x", -1},
    };
    for (const Case& c : cases) {
        EStreamWideString s = Stream(c.text);
        EXPECT_EQ(s.IsNumberAhead(), c.radix) << std::string(c.text.begin(), c.text.end());
        // Trailing blanks too: the look ahead never moves the read index.
        EXPECT_EQ(s.GetReadIndex(), 0u) << std::string(c.text.begin(), c.text.end());
    }
}

// Radix 0 takes the radix from the text, and a suffix is then read too: "0FFh" gives 255 and ends
// at 4. With a given radix, reading stops at the first digit that does not fit: "778" in radix 8
// reads 77, which is 7 * 8 + 7 = 63, and stops at 2. Where no number is found the result is 0 and
// the index does not move.
TEST(EStreamWideStringTest, ReadsIntegersAndReals) {
    struct Case {
        std::u16string text;
        int radix;
        int64_t value;
        uint32_t after;
    } cases[] = {
        {u"0FFh", 0, 255, 4}, {u"-12 ", 0, -12, 3}, {u"101b", 0, 5, 4},     {u"x", 0, 0, 0},
        {u"17o;", 0, 15, 3},  {u"19t", 0, 19, 3},   {u"  + 42,", 0, 42, 6}, {u"ff", 16, 255, 2},
        {u"778", 8, 63, 2},   {u"12", -1, 0, 0},    {u"3.25", 0, 3, 1},     {u"", 0, 0, 0},
        {u"- 5", 10, -5, 3},  {u"9z", 10, 9, 1},
    };
    for (const Case& c : cases) {
        EStreamWideString s = Stream(c.text);
        EXPECT_EQ(s.ReadInteger(c.radix), int32_t(c.value))
            << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(s.GetReadIndex(), c.after) << std::string(c.text.begin(), c.text.end());
    }

    // 64 bits whole, 32 bits cut; overflow wraps instead of trapping.
    EStreamWideString big(u"123456789012345");
    EXPECT_EQ(big.ReadLargeInteger(0), 123456789012345LL);
    // The first read ran to the end, so the index must go back before the same digits are read
    // again.
    big.SetReadIndex(0);
    // Keeps the low 32 bits, 0x860DDF79, which as a signed value is -2045911175.
    EXPECT_EQ(big.ReadInteger(0), int32_t(uint32_t(123456789012345ULL)));
    EStreamWideString huge(u"99999999999999999999999");
    huge.ReadLargeInteger(10);
    // The wrapped value is left unchecked; what counts is that the digits are used up, so reading
    // can go on after them.
    EXPECT_TRUE(huge.IsAtEnd());
    EStreamWideString lowest(u"-9223372036854775808");
    // The digits alone are one more than INT64_MAX, so this works only if the magnitude may wrap
    // before or while the sign is applied.
    EXPECT_EQ(lowest.ReadLargeInteger(0), INT64_MIN);

    // Digits after the point are weighted by the radix: "A.8" in radix 16 is 10 + 8/16 = 10.5 and
    // "1.1b" in radix 2 is 1 + 1/2 = 1.5. A second point ends the number, so "2.5.5" reads as 2.5.
    struct RealCase {
        std::u16string text;
        int radix;
        double value;
    } reals[] = {
        {u"3.25", 0, 3.25}, {u"A.8", 16, 10.5}, {u"-0.5", 0, -0.5}, {u"1.1b", 2, 1.5},
        {u"12", 0, 12.0},   {u".25", 0, 0.25},  {u"2.5.5", 0, 2.5}, {u"x", 0, 0.0},
    };
    for (const RealCase& c : reals) {
        EStreamWideString s = Stream(c.text);
        EXPECT_DOUBLE_EQ(s.ReadReal(c.radix), c.value) << std::string(c.text.begin(), c.text.end());
    }
}

TEST(EStreamWideStringTest, WordsCharactersAndExpectedTokens) {
    EStreamWideString s(u"  first second;third");
    EXPECT_EQ(Units(s.GetWord()), u"first");
    // Words end at blanks only, so the semicolon stays inside, whereas GetToken would split there.
    EXPECT_EQ(Units(s.GetWord()), u"second;third");
    EXPECT_EQ(Units(s.GetWord()), u"");

    EStreamWideString until(u"key=value;rest");
    EXPECT_EQ(Units(until.ReadUntil(u'=', 0)), u"key");
    // The stop character is consumed but not returned; otherwise this would read "=value".
    EXPECT_EQ(Units(until.ReadUntil(u';', 0)), u"value");
    // A stop character that does not occur is no failure: the rest of the text is returned and the
    // stream is at its end.
    EXPECT_EQ(Units(until.ReadUntil(u'#', 0)), u"rest");
    EXPECT_TRUE(until.IsAtEnd());

    EStreamWideString chars(u"  , x");
    // The blanks ahead are passed over before the comma is compared. It is not in the list, so it
    // stays unread for the next call.
    EXPECT_EQ(chars.ReadCharIf(u";"), 0);
    EXPECT_EQ(chars.ReadCharIf(u";,"), u',');
    EXPECT_EQ(chars.ReadCharIf(nullptr), 0);
    // Index 4 is the x: the comma and the blank after it are behind, and the null list took
    // nothing.
    EXPECT_EQ(chars.GetReadIndex(), 4u);

    EStreamWideString end(u"end;");
    EXPECT_TRUE(end.CompareNextToken(u"end"));
    EXPECT_EQ(end.GetReadIndex(), 3u);
    EStreamWideString ending(u" ending");
    // The whole token is compared, so "end" does not match the start of "ending". A mismatch also
    // gives back the leading blank, leaving the index at 0.
    EXPECT_FALSE(ending.CompareNextToken(u"end"));
    EXPECT_FALSE(ending.CompareNextToken(u"END"));
    EXPECT_EQ(ending.GetReadIndex(), 0u);
    EStreamWideString empty(u"  ");
    // A null token asks whether no token is left: true for blanks alone, false while "ending" is
    // still unread.
    EXPECT_TRUE(empty.CompareNextToken(nullptr));
    EXPECT_FALSE(ending.CompareNextToken(nullptr));
}

TEST(EStreamWideStringTest, CopiesAssignmentAndReset) {
    EStreamWideString s(u"a.b c");
    const uint32_t noDot[4] = {0xFFFFFFFF, 0x7C00BFFF, 0x78000000, 0xF8000001};
    // Set before copying, so that the copy and the assigned stream must carry the set along with
    // the text and the index.
    s.SetSeparatorSet(noDot);
    s.SetReadIndex(2);
    EStreamWideString copy(s);
    EXPECT_EQ(copy.GetReadIndex(), 2u);
    // Reading from the copy must not move the source, which is still at 2 when it is assigned
    // further down.
    EXPECT_EQ(Units(copy.GetToken(nullptr)), u"b");

    copy = u"x.y";  // new text rewinds and keeps the classes
    EXPECT_EQ(copy.GetReadIndex(), 0u);
    // The dot stays inside the token under the set copied from the first stream, which shows that
    // assigning plain text leaves the set in place.
    EXPECT_EQ(Units(copy.GetToken(nullptr)), u"x.y");

    EStreamWideString other;
    // Assigning a stream takes over its read index, unlike assigning plain text, which rewinds to
    // 0.
    other = s;
    EXPECT_EQ(other.GetReadIndex(), 2u);
    EXPECT_EQ(Units(other.GetToken(nullptr)), u"b");

    s.ResetText();
    // A reset leaves one zero unit that counts towards the length, so the length is 1 and not 0.
    EXPECT_EQ(s.GetLength(), 1u);
    EXPECT_EQ(s.GetAt(0), 0);
    EXPECT_GE(s.GetCapacity(), 15u);
    EXPECT_EQ(s.GetReadIndex(), 0u);
    EXPECT_STREQ(s.GetClassName(), "EStreamWideString");
    EXPECT_TRUE(s.IsKindOf("EWideString"));
}

}  // namespace
