/*
 * Writes EDescription trees to bytes and checks them in two ways: byte for byte against fixed
 * documents, and by reading them back and comparing dumps. WriteBytes takes the node, an indent in
 * tabs, a mode and an encoding number; the mode picks the escape style and whether a declaration
 * is written, so the reader must be given a mode that fits. TreeMaker supplies random trees for
 * the round trip. The later tests take up adjacent texts, numbers and a whole Shift-JIS document.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/text/EDescription.h"
#include "base/text/TextEncoding.h"
#include "base/text/tests/DescriptionTestSupport.h"
#include "platform/testing/TestSupport.h"

namespace {

using desc_test::Dump;
using desc_test::DumpChildren;
using desc_test::ReadBytes;
using desc_test::WriteBytes;

// The parent makes the child, so that it has the parent's node kind, and holds it after
// AddContent. The returned pointer is good until the child is removed.
EDescription* AddElement(EDescription& parent, const char16_t* tag) {
    EDescription* child = parent.CreateDescription();
    child->SetTag(tag);
    parent.AddContent(child);
    return child;
}

void AddText(EDescription& parent, const char16_t* text) {
    EDescription* child = parent.CreateDescription();
    child->SetText(text);
    parent.AddContent(child);
}

TEST(EDescriptionWriterTest, DocumentLinesAreByteExact) {
    EDescription root;
    EDescription* a = AddElement(root, u"a");
    a->SetAttrString(u"y", u"2");
    a->SetAttrString(u"x", u"a b");
    AddText(*a, u"hi");
    // Mode 2 adds the declaration, which names the encoding: shift_jis for 0 and utf-8 for 1. root
    // has no tag, so only its children appear. The attributes come out sorted, although y was set
    // before x.
    EXPECT_EQ(WriteBytes(root, 0, 2, 0),
              "<?xml version=\"1.0\" encoding=\"shift_jis\"?>\r\n"
              "<a x=\"a&#32;b\" y=\"2\">hi</a>\r\n");

    a->RemoveAllContents();
    AddElement(*a, u"b");
    EXPECT_EQ(WriteBytes(root, 0, 2, 1),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<a x=\"a&#32;b\" y=\"2\">\r\n"
              "\t<b/>\r\n"
              "</a>\r\n");

    // Text with a line feed gets lines of its own, indented one level more.
    EDescription* outer = AddElement(root, u"o");
    EDescription* inner = AddElement(*outer, u"i");
    AddText(*inner, u"one\ntwo\n");
    root.RemoveContentAt(0);
    // A line feed is written as &#10; followed by a real line break. The reader shrinks raw
    // breaks, so only the reference carries the line feed; the break and the tabs are layout.
    EXPECT_EQ(WriteBytes(root, 0, 0, 0),
              "<o>\r\n"
              "\t<i>\r\n"
              "\t\tone&#10;\r\n"
              "\t\ttwo&#10;\r\n"
              "\t</i>\r\n"
              "</o>\r\n");

    // Comments, the delimiters and a document root among the children.
    EDescription doc;
    EDescription* comment = AddElement(doc, u"!--");
    comment->SetText(u"!-- note -->");
    EDescription* p = AddElement(doc, u"p");
    // With an element beside them, the texts of p get lines of their own. The final tab and the
    // lone blank are written as references, because the reader drops raw blanks at the ends of a
    // text.
    AddText(*p, u"<&\">\t");
    AddElement(*p, u"q");
    AddText(*p, u" ");
    EXPECT_EQ(WriteBytes(doc, 1, 1, 0),
              "\t<!-- note -->\r\n"
              "\t<p>\r\n"
              "\t\t&lt;&amp;&quot;&gt;&#9;\r\n"
              "\t\t<q/>\r\n"
              "\t\t&#32;\r\n"
              "\t</p>\r\n");
}

TEST(EDescriptionWriterTest, ValuesAreEscapedByMode) {
    EDescription e;
    e.SetTag(u"e");
    e.SetAttrString(u"v", u"a \"b\"&c\\\n");
    // Mode 0 writes entities, mode 1 backslash escapes, and mode 2 entities behind a declaration,
    // matching how the reader takes each mode. In mode 1 the backslash itself has to be doubled,
    // while blank and & need no escape.
    EXPECT_EQ(WriteBytes(e, 0, 0, 0), "<e v=\"a&#32;&quot;b&quot;&amp;c\\&#10;\"/>\r\n");
    // A quote before a hexadecimal digit takes three digits, so b stays b.
    EXPECT_EQ(WriteBytes(e, 0, 1, 0), "<e v=\"a \\x022b\\x22&c\\\\\\n\"/>\r\n");
    std::string declared = WriteBytes(e, 0, 2, 0);
    EXPECT_EQ(declared.substr(declared.find('\n') + 1),
              "<e v=\"a&#32;&quot;b&quot;&amp;c\\&#10;\"/>\r\n");
}

TEST(EDescriptionWriterTest, LongStartTagsWrapBeforeAnAttribute) {
    struct Case {
        int indent;
        int units;  // name and value together
        bool wraps;
    } cases[] = {{0, 74, true}, {0, 73, false}, {2, 70, true}, {2, 69, false}};
    // Without indent an attribute of 74 units wraps and one of 73 does not; two indent levels
    // lower the limit by 4, to 70. The value has one unit less than c.units because the name n
    // counts as one.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.indent << " " << c.units);
        EDescription a;
        a.SetTag(u"a");
        std::u16string value(size_t(c.units - 1), u'v');
        a.SetAttrString(u"n", value.c_str());
        a.SetAttrString(u"z", u"1");
        const std::string tabs(size_t(c.indent), '\t');
        const std::string n = "n=\"" + std::string(size_t(c.units - 1), 'v') + "\"";
        // The line is long by then either way, so z always starts a line.
        std::string expected = c.wraps ? tabs + "<a\r\n" + tabs + "  " + n : tabs + "<a " + n;
        expected += "\r\n" + tabs + "  z=\"1\"/>\r\n";
        EXPECT_EQ(WriteBytes(a, c.indent, 0, 0), expected);
    }
}

// Random trees of the kinds the reader produces.
class TreeMaker {
public:
    explicit TreeMaker(uint32_t seed) : random_(seed) {}

    // Picks up to four children, and none from depth 4 on, since Pick(1) is 0; that ends the
    // recursion. Texts hold at least one unit, as an empty one would leave nothing to read back.
    // Two texts may stand side by side, and the writer has to keep them apart.
    void Fill(EDescription& node, int depth) {
        int children = Pick(depth < 4 ? 5 : 1);
        for (int i = 0; i < children; i++) {
            int kind = Pick(4);
            if (kind == 0) {
                std::u16string t = Text(1 + Pick(12));
                AddText(node, t.c_str());
                continue;
            }
            if (kind == 1) {
                std::u16string t = u"!--" + Text(Pick(6), true) + u"-->";
                AddElement(node, u"!--")->SetText(t.c_str());
                continue;
            }
            EDescription* e = AddElement(node, Name().c_str());
            for (int k = Pick(4); k > 0; k--)
                e->SetAttrString(Name().c_str(), Text(Pick(10)).c_str());
            Fill(*e, depth + 1);
        }
    }

private:
    // Gives 0 to n - 1; n must be above 0.
    int Pick(int n) { return int(random_() % uint32_t(n)); }
    std::u16string Name() {
        static const char16_t* names[] = {u"a", u"item", u"x:y", u"b.c", u"d-e", u"Z", u"set_1"};
        return names[Pick(7)];
    }
    // Draws from markup characters, blanks, controls and Japanese characters, which the encodings
    // of the round trip can carry. For comments '-' and '>' are left out, so that the text cannot
    // end the comment early.
    std::u16string Text(int n, bool comment = false) {
        static const std::u16string units =
            u"ab Z09\t\n\r<>\"&';#\\/=?!-.\u3042\u6F22\u30FC\u00F7\x01\x1F";
        std::u16string s;
        while (int(s.size()) < n) {
            char16_t c = units[size_t(Pick(int(units.size())))];
            if (comment && (c == '-' || c == '>')) continue;
            s += c;
        }
        return s;
    }

    std::mt19937 random_;
};

TEST(EDescriptionWriterTest, WrittenTreesReadBackEqual) {
    struct Form {
        int writeMode, readMode, encoding;
    } forms[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 1}, {2, 0, 3}, {2, 2, 2}, {2, 0, 4}};
    // Trees written in mode 0 or 1 have no declaration, so the reader gets the same mode; after
    // mode 2 the declaration lets it read in mode 0 too. Sixty seeds and six forms make 360 round
    // trips.
    for (uint32_t seed = 1; seed <= 60; seed++) {
        EDescription tree;
        TreeMaker(seed).Fill(tree, 0);
        const std::string expected = DumpChildren(tree);
        for (const Form& f : forms) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " mode " << f.writeMode
                                            << " encoding " << f.encoding);
            std::string bytes = WriteBytes(tree, 0, f.writeMode, f.encoding);
            EDescription back;
            ASSERT_EQ(ReadBytes(back, bytes, f.readMode, f.encoding), 0) << bytes;
            ASSERT_EQ(DumpChildren(back), expected) << bytes;
            ASSERT_EQ(WriteBytes(back, 0, f.writeMode, f.encoding), bytes);
        }
    }
}

TEST(EDescriptionWriterTest, AdjacentTextsAndOddReadsWriteBackEqual) {
    // Texts parted by what the reader keeps no node for, and what else it
    // reads that the writer must give back.
    struct Case {
        const char* bytes;
        const char* tree;
    } cases[] = {
        {"<a><!-- open", "a(<!-- open-->)"},
        {"<a><\\/:", "a(\\/:)"},
        {"<a>x<?p q?>y</a>", "a('x' 'y')"},
        {"x<?p?>y<?p?>z", "'x' 'y' 'z'"},
        {"<a>x<!--c-->y<?p?>z<b/></a>", "a('x' <!--c--> 'y' 'z' b)"},
        {"<a>x<!DOCTYPE d>y</a>", "a('x' 'y')"},
        {"<a>x<>y</a>", "a('x' 'y')"},
        {"<a>x&#10;<?p?>&#32;y</a>", "a('x\\n' ' y')"},
    };
    // An instruction, a doctype or an empty tag gives no node but does part the text around it
    // into two nodes, and that split must survive writing and reading in both escape styles.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EDescription tree;
        ASSERT_EQ(ReadBytes(tree, c.bytes, 0, 0), 0);
        ASSERT_EQ(DumpChildren(tree), c.tree);
        for (int mode : {0, 1}) {
            std::string bytes = WriteBytes(tree, 0, mode, 0);
            EDescription back;
            ASSERT_EQ(ReadBytes(back, bytes, mode, 0), 0) << bytes;
            EXPECT_EQ(DumpChildren(back), c.tree) << bytes;
        }
    }

    // A text that begins with U+FEFF is not taken for a byte-order mark.
    EDescription marked;
    ASSERT_EQ(ReadBytes(marked, "\xEF\xBB\xBF\xEF\xBB\xBFx", 0, 1), 0);
    ASSERT_EQ(DumpChildren(marked), "'\\uFEFFx'");
    for (int encoding : {1, 4}) {
        std::string bytes = WriteBytes(marked, 0, 2, encoding);
        // A UTF-16 document begins with its own mark.
        if (encoding == 4) {
            EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
        }
        EDescription back;
        ASSERT_EQ(ReadBytes(back, bytes, 2, 0), 0);
        EXPECT_EQ(DumpChildren(back), "'\\uFEFFx'") << encoding;
    }

    // Nor is one that begins with U+FFFE, in UTF-16 without a declaration,
    // taken for the big-endian mark: the file begins with the little-endian one.
    EDescription reversed;
    // The length is given because the bytes hold a zero. FE FF marks big-endian order, FF FE is
    // then the unit U+FFFE, and 00 78 is x. Written little-endian below, the same unit comes out
    // as FE FF behind the mark FF FE.
    ASSERT_EQ(ReadBytes(reversed, std::string("\xFE\xFF\xFF\xFE\0x", 6), 1, 4), 0);
    ASSERT_EQ(DumpChildren(reversed), "'\\uFFFEx'");
    const std::string bytes = WriteBytes(reversed, 0, 1, 4);
    EXPECT_EQ(bytes.substr(0, 4), "\xFF\xFE\xFE\xFF");
    EDescription back;
    ASSERT_EQ(ReadBytes(back, bytes, 1, 4), 0);
    EXPECT_EQ(DumpChildren(back), "'\\uFFFEx'");

    EDescription a;
    a.SetTag(u"a");
    AddText(a, u"x");
    AddText(a, u"y");
    // With only a line break between them the two texts would read back as one, so the writer puts
    // in an instruction, for which the reader keeps no node.
    EXPECT_EQ(WriteBytes(a, 0, 0, 0), "<a>\r\n\tx\r\n\t<?split?>\r\n\ty\r\n</a>\r\n");
}

TEST(EDescriptionWriterTest, NumbersWrittenReadBackToTheSameValue) {
    EDescription root;
    EDescription* e = AddElement(root, u"n");
    // These lie on both sides of the change from decimal to hexadecimal text and at the ends of
    // the range. The default 5 used on reading is none of them, so a lost attribute shows.
    const int32_t ints[] = {0, -1, 32768, 32769, -32769, 0x7FFFFFFF, int32_t(0x80000000)};
    const double reals[] = {0.1, -2.5, 1.0 / 3, 6.02214076e23, 1e-9};
    for (int i = 0; i < 7; i++)
        e->SetAttrInteger(EWideString(std::to_string(i).c_str()).GetText(), ints[i]);
    for (int i = 0; i < 5; i++)
        e->SetAttrReal(EWideString(("r" + std::to_string(i)).c_str()).GetText(), reals[i]);
    e->SetAttrHexadecimal(u"h", 0xFEDCBA98);
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        EDescription back;
        ASSERT_EQ(ReadBytes(back, WriteBytes(root, 0, mode, 0), mode, 0), 0);
        const EDescription* n = back.GetContentAt(0);
        ASSERT_NE(n, nullptr);
        for (int i = 0; i < 7; i++) {
            EXPECT_EQ(n->GetAttrInteger(EWideString(std::to_string(i).c_str()).GetText(), 5),
                      ints[i]);
        }
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(n->GetAttrReal(EWideString(("r" + std::to_string(i)).c_str()).GetText(), 5.0),
                      reals[i]);
        }
        EXPECT_EQ(n->GetAttrHexadecimal(u"h", 5), 0xFEDCBA98u);
    }
}

TEST(EDescriptionWriterTest, ACharacterIndexReadsWritesAndReadsBack) {
    const std::string index = plat::testing::Sjis(reinterpret_cast<const char*>(
        u8"<?xml version=\"1.0\" encoding=\"shift_jis\"?>\r\n"
        u8"<!-- 時刻ごとの画像 -->\r\n"
        u8"<character name=\"ルモ\" version=\"2\" scale=\"1.5\">\r\n"
        u8"\t<image time=\"0700\" file=\"images\\morning.oza\"/>\r\n"
        u8"\t<image time=\"1200\" file=\"images\\noon.oza\" loop=1 />\r\n"
        u8"\t<message>おはよう、&amp; 今日も\r\n\t\t&#10;よろしく</message>\r\n"
        u8"</character>\r\n"));
    EDescription doc;
    // The declaration makes mode 2 read entities, so the backslashes in the file names stay plain
    // characters and the \n in images\noon.oza is no line feed. In the message the raw break and
    // tabs before &#10; vanish, and only the reference leaves a line feed.
    ASSERT_EQ(ReadBytes(doc, index, 2, 0), 0);
    const char* kTree =
        "<!-- \\u6642\\u523B\\u3054\\u3068\\u306E\\u753B\\u50CF --> "
        "character[name='\\u30EB\\u30E2' scale='1.5' version='2']("
        "image[file='images\\\\morning.oza' time='0700'] "
        "image[file='images\\\\noon.oza' loop='1' time='1200'] "
        "message('\\u304A\\u306F\\u3088\\u3046\\u3001& \\u4ECA\\u65E5\\u3082\\n"
        "\\u3088\\u308D\\u3057\\u304F'))";
    EXPECT_EQ(DumpChildren(doc), kTree);
    EDescription* character = doc.GetContentAt(1);
    EXPECT_EQ(character->GetAttrReal(u"scale", 0), 1.5);
    // The path matches without regard to case and gives the first image; 0700 is read as decimal
    // 700, since a leading 0 does not make it octal.
    EXPECT_EQ(character->GetContentByPath(u"IMAGE")->GetAttrInteger(u"time", 0), 700);

    // Both rounds read with the caller's number 0, so the UTF-8 bytes of the second are decoded by
    // their declaration.
    for (int encoding : {0, 1}) {
        std::string bytes = WriteBytes(doc, 0, 2, encoding);
        EDescription back;
        ASSERT_EQ(ReadBytes(back, bytes, 2, 0), 0);
        EXPECT_EQ(DumpChildren(back), kTree);
    }
}

}  // namespace
