/*
 * Feeds documents to the EDescription reader and compares the tree it builds, dumped as a compact
 * string, with an expected one. Most tables hand bytes to ReadBytes with a mode and an encoding
 * number; the tests of reports, tokens and entities start one step later, from wide text. The node
 * under test holds the document: parsed elements become its children, so DumpChildren shows them
 * without the holder's tag. RecordingDescription also logs the messages, and its children share
 * the log because the reader makes them through CreateDescription. Further tests bound the nesting
 * depth and run huge input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file/EStreamBuffer.h"
#include "base/text/EDescription.h"
#include "base/text/EDescriptionStream.h"
#include "base/text/TextEncoding.h"
#include "base/text/tests/DescriptionTestSupport.h"
#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"

namespace {

using desc_test::Dump;
using desc_test::ReadBytes;

TEST(EDescriptionReaderTest, DocumentsGiveTheirTrees) {
    struct Case {
        const char* what;
        std::string bytes;
        // Decides how attribute values are unescaped: 0 reads entities, while 2 reads backslash
        // escapes unless the document has an XML declaration, which makes it read entities too. So
        // \x41 gives A in mode 2, but stays four characters behind a declaration.
        int mode;
        int encoding;
        const char* tree;
        AxoError answer;
    };
    // C3 A9 is UTF-8 for U+00E9; read as Shift-JIS it is two half-width katakana.
    const std::string kAmbiguous = "<a x=\"\xC3\xA9\"/>";
    // An unquoted value ends at a blank and not at '>', so v=1> w=2 stores '1>' and '2'. Of two
    // attributes named b the later value, 4, stays. In text a run of blanks and line breaks
    // shrinks to one blank and is dropped at the ends, but a blank written as &#32; counts and is
    // kept.
    const Case cases[] = {
        {"empty buffer", "", 0, 0, "", 0},
        {"declared utf-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + kAmbiguous, 0, 0,
         "a[x='\\u00E9']", 0},
        {"declared in capitals", "<?xml encoding=\"UTF-8\" ?>" + kAmbiguous, 2, 0, "a[x='\\u00E9']",
         0},
        {"no declaration: the caller's encoding", kAmbiguous, 0, 1, "a[x='\\u00E9']", 0},
        {"declared euc-jp", "<?xml encoding=\"euc-jp\"?><a>\xA4\xA2</a>", 0, 0, "a('\\u3042')", 0},
        {"declared iso-2022-jp", "<?xml encoding=\"iso-2022-jp\"?><a>\x1B$B$\"\x1B(B</a>", 0, 0,
         "a('\\u3042')", 0},
        {"the declaration is skipped in the tree", "<?xml version=\"1.0\"?>\r\n<a/>\r\n", 0, 0, "a",
         0},
        {"mode 2 without declaration: backslash escapes", "<a v=\"x\\\"y\" w=\"\\x41\\n\"/>", 2, 0,
         "a[v='x\"y' w='A\\n']", 0},
        {"mode 0: the backslash does not protect", "<a v=\"x\\\"y\"/>", 0, 0,
         "a[v='x\\\\' y='']('>')", 1},
        {"mode 2 with declaration reads entities", "<?xml?><a v=\"&lt;\\x41\"/>", 2, 0,
         "a[v='<\\\\x41']", 0},
        {"entities in values", "<a v=\"&lt;&#65;&amp;&nbsp;\"/>", 0, 0, "a[v='<A& ']", 0},
        {"broken references in values", "<a v=\"&foo;&#x41;& lt ;&\" w=\"a&b\"/>", 0, 0,
         "a[v='&foo;A<&' w='a&b']", 0},
        {"blanks and line breaks", "<a>  Hello   world \n   next</a>", 0, 0,
         "a('Hello   world next')", 0},
        {"references always count", "<a>&#10;&#32;x&#9;\r\n</a>", 0, 0, "a('\\n x\\t')", 0},
        {"text around an element", "<p>x<b/>y</p>", 0, 0, "p('x' b 'y')", 0},
        {"attributes sorted by name", "<a z=\"1\" b=\"2\" B=\"3\" b=\"4\"/>", 0, 0,
         "a[B='3' b='4' z='1']", 0},
        {"names with . - :", "<x:a xml:lang=\"ja\" a.b-c=\"1\"/>", 0, 0,
         "x:a[a.b-c='1' xml:lang='ja']", 0},
        {"empty element with a blank", "<a/ >", 0, 0, "a", 0},
        {"unquoted values", "<a v=1> w=2 u />", 0, 0, "a[u='' v='1>' w='2']", 0},
        {"end tags ignore case", "<A>x</a>y", 0, 0, "A('x') 'y'", 0},
        {"unclosed elements", "<a><b>x", 0, 0, "a(b('x'))", 0},
        {"truncated value", "<a x=\"never closed", 0, 0, "a[x='never closed']", 0},
        {"truncated start tag", "<a x", 0, 0, "a[x='']", 0},
        {"comments", "<a><!-- c -- d --><!----></a>", 0, 0, "a(<!-- c -- d --> <!---->)", 0},
        {"comment to the end is closed", "<a><!-- open", 0, 0, "a(<!-- open-->)", 0},
        {"comment cut after a dash", "<a><!-- x -", 0, 0, "a(<!-- x -->)", 0},
        {"comment cut after its dashes", "<!--", 0, 0, "<!---->", 0},
        {"doctype and instructions", "<!DOCTYPE a><a><?pi x?>b</a>", 0, 0, "a('b')", 0},
        {"an empty tag is dropped", "<>x", 0, 0, "'x'", 0},
        {"a last < is dropped", "<a>x<", 0, 0, "a('x')", 0},
        {"unknown entity", "<a>&foo;</a>", 0, 0, "a('&foo;')", 0},
        {"references with a suffix", "<a>&#41h;&#101o;</a>", 0, 0, "a('AA')", 0},
        {"missing semicolons", "<a>&#65 B&lt x</a>", 0, 0, "a('AB<x')", 0},
        {"nested elements", "<r><s id=\"1\"><t/></s><s id=\"2\">two</s></r>", 0, 0,
         "r(s[id='1'](t) s[id='2']('two'))", 0},
        {"mismatched end tag", "<a><b></a>", 0, 0, "a(b('>'))", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EDescription root;
        // Content read before an error stays in the node, so the tree is compared for rows that
        // answer 1 as well: the end tag that does not fit b leaves b open, and its '>' becomes
        // text.
        EXPECT_EQ(ReadBytes(root, c.bytes, c.mode, c.encoding), c.answer);
        EXPECT_EQ(desc_test::DumpChildren(root), c.tree);
    }
}

// A section joins the text around it in one node, and its blanks, line breaks and references are
// taken as they stand. An unclosed section runs to the end of the input. The keyword must be in
// capitals: in lower case the construct is dropped up to its '>', and only the y after it remains.
TEST(EDescriptionReaderTest, CdataSectionsAndCharacterReferences) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* tree;
    } cases[] = {
        {"cdata as text", "<a><![CDATA[x>y]]></a>", "a('x>y')"},
        {"cdata joins the text around it", "<a>one <![CDATA[<b> & ]]>two</a>",
         "a('one <b> & two')"},
        {"cdata blanks and line breaks kept", "<a>\n  <![CDATA[ line\r\n\ttwo ]]>\n</a>",
         "a(' line\\r\\n\\ttwo ')"},
        {"references stay unexpanded in cdata", "<a><![CDATA[&lt;&#65;]]></a>", "a('&lt;&#65;')"},
        {"empty cdata", "<a><![CDATA[]]>x</a>", "a('x')"},
        {"cdata to the end", "<a><![CDATA[open", "a('open')"},
        {"lower-case cdata is no section", "<a><![cdata[x]]>y</a>", "a('y')"},
        {"hexadecimal references in text", "<a>&#x41;&#X42;&#x3042;</a>", "a('AB\\u3042')"},
        {"beyond 16 bits in text", "<a>&#x1F600;&#128512;</a>",
         "a('\\uD83D\\uDE00\\uD83D\\uDE00')"},
        {"references in attributes", "<a v=\"&#x41;&#66;&#x1f600;\"/>", "a[v='AB\\uD83D\\uDE00']"},
        {"no character in text", "<a>&#xD800;&#65535;&#x110000;&#99999999999999999999;</a>",
         "a('&#xD800;&#65535;&#x110000;&#99999999999999999999;')"},
        {"no character in attributes", "<a v=\"&#xDFFF;&#xFDEF;\"/>", "a[v='&#xDFFF;&#xFDEF;']"},
    };
    // A reference above FFFF becomes two UTF-16 units: 1F600 less 10000 is F600, whose upper ten
    // bits, 3D, give D83D and whose lower ten bits, 200, give DE00. Surrogates, noncharacters such
    // as FFFF and numbers above 10FFFF name no character, so those references stay as written and
    // the answer is still 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EDescription root;
        EXPECT_EQ(ReadBytes(root, c.bytes, 0, kEncodingUtf8), 0);
        EXPECT_EQ(desc_test::DumpChildren(root), c.tree);
    }
}

// A byte-order mark wins over the declaration, and the declaration over the caller's number, which
// counts only when neither names an encoding. Names match without regard to case and in several
// spellings, such as SJIS and CP932. A UTF-16 declaration is recognised without a mark, in both
// byte orders.
TEST(EDescriptionReaderTest, DeclarationsAndByteOrderMarksGiveTheEncoding) {
    struct Case {
        const char* what;
        std::string bytes;
        int mode;
        int encoding;  // the caller's
        const char* tree;
    };
    // C3 A9 is U+00E9 in UTF-8 and two half-width katakana in Shift-JIS;
    // 82 A0 is U+3042 in Shift-JIS and bad UTF-8.
    const std::string kUtf8 = "<a x=\"\xC3\xA9\"/>";
    const std::string kSjis = "<a x=\"\x82\xA0\"/>";
    const std::string kUtf8Mark = "\xEF\xBB\xBF";
    auto decl = [](const std::string& attributes) { return "<?xml " + attributes + "?>"; };
    auto utf16 = [](const std::u16string& text, bool bigEndian) {
        std::string out;
        for (char16_t u : text) {
            char low = char(u & 0xFF), high = char(u >> 8);
            out += bigEndian ? high : low;
            out += bigEndian ? low : high;
        }
        return out;
    };
    const std::u16string kWide = u"<?xml version='1.0' encoding='UTF-16'?><a x=\"\u3042\"/>";
    // The caller's number disagrees with the declared name: Shift-JIS rows pass 1, under which 82
    // A0 would be bad UTF-8, and rows declaring UTF-8 pass 0, under which C3 A9 would become
    // katakana. A reader that ignored the declaration would therefore fail.
    const Case cases[] = {
        {"single quotes", decl("version='1.0' encoding='utf-8'") + kUtf8, 0, 0, "a[x='\\u00E9']"},
        {"UTF8", decl("version=\"1.0\" encoding=\"UTF8\"") + kUtf8, 0, 0, "a[x='\\u00E9']"},
        {"Utf-8 in mode 2", decl("encoding='Utf-8'") + kUtf8, 2, 0, "a[x='\\u00E9']"},
        {"Shift_JIS", decl("encoding=\"Shift_JIS\"") + kSjis, 0, 1, "a[x='\\u3042']"},
        {"SJIS", decl("encoding='SJIS'") + kSjis, 0, 1, "a[x='\\u3042']"},
        {"x-sjis", decl("encoding='x-sjis'") + kSjis, 0, 1, "a[x='\\u3042']"},
        {"windows-31j", decl("encoding='Windows-31J'") + kSjis, 0, 1, "a[x='\\u3042']"},
        {"cp932", decl("encoding='CP932'") + kSjis, 0, 1, "a[x='\\u3042']"},
        {"EUC-JP", decl("encoding='EUC-JP'") + "<a x=\"\xA4\xA2\"/>", 0, 0, "a[x='\\u3042']"},
        {"eucjp", decl("encoding='eucjp'") + "<a x=\"\xA4\xA2\"/>", 0, 0, "a[x='\\u3042']"},
        {"ISO-2022-JP", decl("encoding='ISO-2022-JP'") + "<a x=\"\x1B$B$\"\x1B(B\"/>", 0, 0,
         "a[x='\\u3042']"},
        {"no name: the caller's encoding", decl("version='1.0'") + kUtf8, 0, 1, "a[x='\\u00E9']"},
        {"utf-8 mark, no declaration, mode 2", kUtf8Mark + "<a v=\"\\x41\"/>", 2, 0, "a[v='A']"},
        {"utf-8 mark and declaration", kUtf8Mark + decl("encoding='utf-8'") + kUtf8, 2, 0,
         "a[x='\\u00E9']"},
        {"utf-8 mark over a declared shift_jis", kUtf8Mark + decl("encoding='shift_jis'") + kUtf8,
         0, 0, "a[x='\\u00E9']"},
        {"utf-8 mark in mode 1", kUtf8Mark + "<a x=\"\xC3\xA9\"/>", 1, 0, "a[x='\\u00E9']"},
        {"utf-16 little-endian mark", "\xFF\xFE" + utf16(kWide, false), 2, 0, "a[x='\\u3042']"},
        {"utf-16 big-endian mark", "\xFE\xFF" + utf16(kWide, true), 2, 0, "a[x='\\u3042']"},
        {"utf-16 declaration without a mark", utf16(kWide, false), 0, 0, "a[x='\\u3042']"},
        {"big-endian declaration without a mark", utf16(kWide, true), 2, 0, "a[x='\\u3042']"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EDescription root;
        EXPECT_EQ(ReadBytes(root, c.bytes, c.mode, c.encoding), 0);
        EXPECT_EQ(desc_test::DumpChildren(root), c.tree);
    }
}

TEST(EDescriptionReaderTest, ReadingReplacesContentAndConsumesTheSource) {
    EDescription root;
    root.SetTag(u"kept");
    root.SetAttrString(u"old", u"1");
    root.GetOrCreateContent(0, u"old");
    EStreamBuffer source;
    const std::string text = "<new/>";
    source.Write(text.data(), uint32_t(text.size()));
    EXPECT_EQ(root.ReadDescription(&source, 0, 0), 0);
    EXPECT_EQ(source.GetLength(), 0u);
    EXPECT_EQ(Dump(root), "kept(new)");
    EXPECT_EQ(root.GetContentAt(0)->GetParent(), &root);

    // An unknown encoding leaves the node as it was.
    source.Write(text.data(), uint32_t(text.size()));
    // The first read kept the tag but dropped the attribute, so it is set again: the dump then
    // shows that the failed call cleared neither attributes nor children. The source was refilled
    // because the first read emptied it.
    root.SetAttrString(u"old", u"2");
    AxoError e = root.ReadDescription(&source, 1, 9);
    EXPECT_TRUE(AxoErrorIsText(e));
    EXPECT_EQ(Dump(root), "kept[old='2'](new)");
}

// Records what the reader reports, with the tag of the node told.
class RecordingDescription : public EDescription {
public:
    // The log is borrowed and must outlive the node and its children, so the tests declare it
    // first.
    explicit RecordingDescription(std::vector<std::string>* log) : log_(log) {}
    // Children get the same log, so that a message reported on an inner node such as b is recorded
    // with that node's tag; plain EDescription children would leave it out.
    EDescription* CreateDescription() const override { return new RecordingDescription(log_); }
    // Messages arrive in Shift-JIS and are stored as UTF-8, to compare with the u8 literals of the
    // tests. Returning 0 does not turn the read into a success: rows that log an E message still
    // answer 1.
    int ReportError(const char* message) override {
        log_->push_back("E[" + desc_test::Narrow(m_tag) + "] " + plat::SjisToUtf8(message));
        return 0;
    }
    int ReportWarning(const char* message) override {
        log_->push_back("W[" + desc_test::Narrow(m_tag) + "] " + plat::SjisToUtf8(message));
        return 0;
    }

private:
    std::vector<std::string>* log_;
};

// Since C++20 a u8 literal is an array of char8_t, which std::string does not accept; reading its
// bytes through a const char pointer is allowed.
std::string U8(const char8_t* s) {
    return reinterpret_cast<const char*>(s);
}

// An unsupported name stops the read before the node is touched, so tag and attribute stay. A
// UTF-8 mark does not help here, although it overrides a declared shift_jis in the table above:
// the name is checked even when the mark settles the encoding.
TEST(EDescriptionReaderTest, AnUndeclaredEncodingIsAnErrorWithItsName) {
    for (const char* declaration : {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
                                    "\xEF\xBB\xBF<?xml encoding='ISO-8859-1'?>"}) {
        SCOPED_TRACE(declaration);
        std::vector<std::string> log;
        RecordingDescription root(&log);
        root.SetTag(u"kept");
        root.SetAttrString(u"old", u"1");
        EXPECT_EQ(ReadBytes(root, std::string(declaration) + "<a/>", 2, 0), 1);
        EXPECT_EQ(log, std::vector<std::string>{
                           U8(u8"E[kept] XML 宣言の文字エンコーディング 'ISO-8859-1' には対応していません。")});
        EXPECT_EQ(Dump(root), "kept[old='1']");
    }
}

// Errors make the answer 1, warnings leave it 0, and the prefix names the node that got the
// message: a bad attribute of b is reported on its parent a, but an end tag that does not fit b on
// b itself.
TEST(EDescriptionReaderTest, ErrorsAndWarningsWithWhereReadingStopped) {
    struct Case {
        std::u16string text;
        const char* tree;
        AxoError answer;
        std::vector<std::string> reports;
        size_t stop;  // read index afterwards; npos for the end of the text
    };
    const size_t kEnd = std::u16string::npos;
    // Two rows stop early. In the second, index 8 is the x found where the '>' of the end tag
    // should be. In the third, a still takes 'x>y' and its end tag, which closes at index 12, and
    // the root then stops at 13 without reading z.
    const Case cases[] = {
        {u"<a><b></a>rest",
         "a(b('>rest'))",
         1,
         {U8(u8"E[b] </a> に対応するタグがありません。")},
         kEnd},
        {u"<a></a  x>more", "a", 1, {U8(u8"E[a] </a> の閉じ括弧がありません。")}, 8},
        {u"<a><b/x>y</a>z",
         "a(b 'x>y')",
         1,
         {U8(u8"E[a] 書式中に不正な / 記号を見つけました。")},
         13},
        {u"<a =x>y</a>z",
         "a('>y') 'z'",
         1,
         {U8(u8"E[] <a> タグに不正なタグ属性 '=' が指定されています。")},
         kEnd},
        {u"<a><b x=1 \"q\">in</b>out</a>",
         "a(b[x='1']('>in') 'out')",
         1,
         {U8(u8"E[a] <b> タグに不正なタグ属性 '\"' が指定されています。")},
         kEnd},
        {u"<a>&foo;</a>",
         "a('&foo;')",
         0,
         {U8(u8"W[a] & 記号は &amp; と記述しなければなりません。\n")},
         kEnd},
        {u"<a>&#x41;&#xZ;</a>",
         "a('A&#xZ;')",
         0,
         {U8(u8"W[a] &#xxx; 構文で文字コードの指定が不正です。\n")},
         kEnd},
        {u"<a>&#xDC00;x</a>",
         "a('&#xDC00;x')",
         0,
         {U8(u8"W[a] &#xxx; 構文で文字ではないコードが指定されています。\n")},
         kEnd},
        {u"<a>&#65 B</a>",
         "a('AB')",
         0,
         {U8(u8"W[a] &#xxx; 構文がセミコロンで閉じられていません。\n")},
         kEnd},
        {u"<a>&lt x</a>",
         "a('<x')",
         0,
         {U8(u8"W[a] 特殊文字の終端はセミコロンで終わらなければなりません。\n")},
         kEnd},
        {u"&amp;&#38;&",
         "'&&&'",
         0,
         {U8(u8"W[] & 記号は &amp; と記述しなければなりません。\n")},
         kEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(desc_test::Quote(EWideString(c.text.c_str())));
        std::vector<std::string> log;
        RecordingDescription root(&log);
        EDescriptionStream text(EWideString(c.text.c_str()));
        EXPECT_EQ(root.ParseXML(text, 0), c.answer);
        EXPECT_EQ(desc_test::DumpChildren(root), c.tree);
        EXPECT_EQ(log, c.reports);
        EXPECT_EQ(text.GetReadIndex(), c.stop == kEnd ? c.text.size() : c.stop);
    }
}

TEST(EDescriptionReaderTest, NestingIsBoundedInsteadOfExhaustingTheStack) {
    // Leaves the elements open, which is no error to the reader, so an answer of 1 can only come
    // from the depth.
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; i++) s += "<e>";
        return s;
    };
    auto depthOf = [](const EDescription& root) {
        int depth = 0;
        for (const EDescription* n = root.GetContentAt(0); n; n = n->GetContentAt(0)) depth++;
        return depth;
    };

    EDescription root;
    EXPECT_EQ(ReadBytes(root, nested(kMaxDescriptionDepth), 0, 0), 0);
    EXPECT_EQ(depthOf(root), kMaxDescriptionDepth);

    // One above the bound and far above it must end alike: the tree keeps the levels up to the
    // bound, and the message is logged once, not again for each level on the way up.
    for (int depth : {kMaxDescriptionDepth + 1, 100000}) {
        SCOPED_TRACE(depth);
        std::vector<std::string> log;
        RecordingDescription deep(&log);
        EXPECT_EQ(ReadBytes(deep, nested(depth), 0, 0), 1);
        EXPECT_EQ(depthOf(deep), kMaxDescriptionDepth);
        EXPECT_EQ(log, std::vector<std::string>{"E[e] " + U8(u8"XML 要素の入れ子が深すぎます。")});
    }

    // The bound counts from the node being read, and siblings do not add up.
    std::string wide;
    for (int i = 0; i < 3000; i++) wide += "<e/><f>x</f>";
    EXPECT_EQ(ReadBytes(root, wide, 0, 0), 0);
    EXPECT_EQ(root.GetContentsCount(), 6000u);
}

TEST(EDescriptionReaderTest, HugeValuesAndManyAttributes) {
    std::string value(1 << 18, 'v');
    // The value has no ';', so each of the 37450 '&' is a broken reference that must stay as
    // written; the unchanged length of 262144 shows that none was expanded or lost.
    for (size_t i = 0; i < value.size(); i += 7) value[i] = '&';
    EDescription root;
    EXPECT_EQ(ReadBytes(root, "<a v=\"" + value + "\"/>", 0, 0), 0);
    EXPECT_EQ(root.GetContentAt(0)->GetAttrString(u"v", nullptr).GetLength(), value.size());

    // Many '&' sharing one far ';' behind many blanks: each must not scan
    // the blanks again.
    std::u16string shared = std::u16string(1 << 17, u'&') + std::u16string(1 << 17, u' ') + u";";
    EWideString decoded(shared.c_str(), int32_t(shared.size()));
    // Only blanks stand between the last '&' and the ';', and they name no character, so the text
    // of 262145 units comes back unchanged with answer 0.
    EXPECT_EQ(DecodeXmlEntities(decoded), 0);
    EXPECT_EQ(std::u16string(decoded.GetText(), decoded.GetLength()), shared);

    // Many attributes in descending order of their names.
    std::string tag = "<a";
    const int kCount = 5000;
    // Names run from n999999 down to n995000. With six digits in each, text order equals number
    // order, so every new attribute belongs in front of those before it, the costliest case for
    // sorting by insertion.
    for (int i = 1; i <= kCount; i++) tag += " n" + std::to_string(1000000 - i) + "=" + "1";
    // An unquoted value runs on to the next blank, so the last one needs a blank before the tag
    // closes.
    tag += " />";
    EXPECT_EQ(ReadBytes(root, tag, 0, 0), 0);
    const EDescription* a = root.GetContentAt(0);
    ASSERT_EQ(a->GetAttributeCount(), uint32_t(kCount));
    const ENamedEntryArray& attributes = a->GetAttributes();
    for (uint32_t i = 1; i < attributes.GetLength(); i++) {
        ASSERT_LT(WideCompare(attributes.GetAt(i - 1)->GetText(), attributes.GetAt(i)->GetText()),
                  0);
    }
}

// Kind 0 is a name, 1 another single character, 2 a quote and -1 the end of the text, with an
// empty token. A name may contain ':', '.' and '-', but '-' cannot begin one, so -x gives '-'
// alone.
TEST(EDescriptionReaderTest, StreamTokensTakeInNamePunctuation) {
    struct Case {
        const char16_t* text;
        const char16_t* token;
        int kind;
    } cases[] = {
        {u"xml:lang=", u"xml:lang", 0},
        {u"a.b-c d", u"a.b-c", 0},
        {u"-x", u"-", 1},
        {u"=\"v\"", u"=", 1},
        {u"\"v\"", u"\"", 2},
        {u"a;b", u"a", 0},
        {u"   ", u"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(desc_test::Quote(EWideString(c.text)));
        EDescriptionStream s(EWideString(c.text));
        int kind = 99;
        EXPECT_TRUE(s.GetToken(&kind) == c.token);
        EXPECT_EQ(kind, c.kind);
    }
    // The base scanner stops names at the same punctuation.
    EStreamWideString plain(u"xml:lang");
    EXPECT_TRUE(plain.GetToken(nullptr) == u"xml");

    // In mode 1 a backslash protects the quote; in mode 0 it does not.
    EDescriptionStream quoted(EWideString(u"a\\\"b\\\\\"c"));
    // In mode 1 the quote at index 2 is protected, and the backslash at 5 is itself protected by
    // the one at 4, so the quote at 6 ends the value and reading goes on at 7. The result leaves
    // out that quote and keeps the backslashes.
    EXPECT_TRUE(quoted.ReadUntil('"', 1) == u"a\\\"b\\\\");
    EXPECT_EQ(quoted.GetReadIndex(), 7u);
    quoted.SetReadIndex(0);
    EXPECT_TRUE(quoted.ReadUntil('"', 0) == u"a\\");
    EDescriptionStream dangling(EWideString(u"ab\\"));
    EXPECT_TRUE(dangling.ReadUntil('\'', 1) == u"ab\\");
    EXPECT_TRUE(dangling.IsAtEnd());
}

TEST(EDescriptionReaderTest, EntityDecodingOfValues) {
    struct Case {
        const char16_t* in;
        // The row for reference 0 expects a single zero unit, which would end a plain char16_t
        // text; that is why this is a string with a length and the comparison below passes
        // GetLength.
        std::u16string out;
    } cases[] = {
        {u"plain", u"plain"},
        {u"&lt;&gt;&quot;&amp;&nbsp;", u"<>\"& "},
        {u"& amp ;x", u"&x"},
        {u"&#65;&#0066;", u"AB"},
        {u"&#x41;&#X42;", u"AB"},
        {u"&#x1F600;&#128512;", u"\U0001F600\U0001F600"},
        {u"&#0;", std::u16string(1, u'\0')},
        // References to no character stay as written.
        {u"&#;&#x;&#xD800;&#56832;&#xFFFE;&#xFDD0;&#x110000;", u"&#;&#x;&#xD800;&#56832;&#xFFFE;&#xFDD0;&#x110000;"},
        {u"&#99999999999999999999999;", u"&#99999999999999999999999;"},
        {u"&apos;&foo;&lt;", u"&apos;&foo;<"},
        {u"a & b &lt; c", u"a & b < c"},
        {u"no & semicolon & here", u"no & semicolon & here"},
        {u"&&&&;", u"&&&&;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(desc_test::Quote(EWideString(c.in)));
        EWideString value(c.in);
        EXPECT_EQ(DecodeXmlEntities(value), 0);
        EXPECT_EQ(std::u16string(value.GetText(), value.GetLength()), c.out);
    }
}

}  // namespace
