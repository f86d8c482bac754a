/*
 * Builds EDescription nodes by hand and checks what their accessors give back. Attribute values
 * are kept as text: the typed setters write a number as text and the typed getters parse it, so
 * the tests check both directions and the defaults for texts that do not parse. Children are found
 * by tag without regard to case, attributes by exact name, and the path functions use both to
 * place a value. The last test copies whole trees and uses the reader to make its source.
 */
#include "base/text/EDescription.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstring>
#include <random>
#include <string>

#include "base/text/tests/DescriptionTestSupport.h"

namespace {

using desc_test::Dump;

// A node with a single attribute v holding the text.
EDescription WithValue(const char16_t* text) {
    EDescription node;
    node.SetAttrString(u"v", text);
    return node;
}

// Blanks are skipped, also between digits, and parsing ends at a later sign or a point, so 12-3 is
// 12. A suffix sets the base: 17o is 1*8+7=15. Only the low 32 bits are kept, so 100000000h is 0.
// Digits that do not fit the base, as in 1A or 19o, give the default, while 0x1F ends at the x and
// is 0.
TEST(EDescriptionTest, IntegerTextsAndTheirDefaults) {
    const int32_t kDef = 99;
    struct Case {
        const char16_t* text;
        int32_t expected;
    } cases[] = {
        {u"12", 12},        {u" -12 ", -12},     {u"+7", 7},       {u"1Fh", 31},
        {u"17o", 15},       {u"0FFFFFFFFH", -1}, {u"1 000", 1000}, {u"12-3", 12},
        {u"0x1F", 0},       {u"1.5", 1},         {u"\t42\n", 42},  {u"7FFFFFFFh", INT_MAX},
        {u"100000000h", 0}, {u"", kDef},         {u"+", kDef},     {u"1A", kDef},
        {u"19o", kDef},     {u"x1", kDef},       {u"+-1", kDef},   {u"101b", kDef},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(desc_test::Quote(c.text));
        EXPECT_EQ(WithValue(c.text).GetAttrInteger(u"v", kDef), c.expected);
    }
    EXPECT_EQ(WithValue(u"1").GetAttrInteger(u"missing", kDef), kDef);
}

// The default 7 is given for a missing attribute only. A text that is there but does not begin
// with a hexadecimal digit gives 80000000 instead, and so does an empty one.
TEST(EDescriptionTest, HexadecimalTextsAndTheirDefaults) {
    struct Case {
        const char16_t* text;
        uint32_t expected;
    } cases[] = {
        {u"1F", 31},
        {u"ff", 255},
        {u"1Fh", 31},
        {u"0000ABCD", 0xABCD},
        {u"DEAD BEEF", 0xDEADBEEF},
        {u"", 0x80000000u},
        {u"zz", 0x80000000u},
        {u"-5", 0x80000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(desc_test::Quote(c.text));
        EXPECT_EQ(WithValue(c.text).GetAttrHexadecimal(u"v", 7), c.expected);
    }
    EXPECT_EQ(WithValue(u"1").GetAttrHexadecimal(u"missing", 7), 7u);
}

// The suffix holds for the fraction too: 1.8h is 1 + 8/16 = 1.5. Exponents are not read, so 1e5
// gives the default, and 1.2.3 ends at the second point. Digits on one side of the point are
// enough.
TEST(EDescriptionTest, RealTextsAndTheirDefaults) {
    const double kDef = -99.0;
    struct Case {
        const char16_t* text;
        double expected;
    } cases[] = {
        {u"1.5", 1.5},  {u"-0.25", -0.25}, {u"1.8h", 1.5}, {u"2.", 2.0},
        {u".5", 0.5},   {u"1.2.3", 1.2},   {u"0.3", 0.3},  {u"10o", 8.0},
        {u"1e5", kDef}, {u"", kDef},       {u".", kDef},   {u"-", kDef},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(desc_test::Quote(c.text));
        EXPECT_EQ(WithValue(c.text).GetAttrReal(u"v", kDef), c.expected);
    }
    EXPECT_EQ(WithValue(u"1").GetAttrReal(u"missing", kDef), kDef);
}

// Values from -32768 to 32768 are stored in decimal, others as eight hexadecimal digits with H, in
// two's complement. A leading 0 is added when the first digit is a letter: -40000 is FFFF63C0 and
// becomes 0FFFF63C0H, while 80000000H needs none.
TEST(EDescriptionTest, IntegersReadBackWithTheirStoredTexts) {
    struct Case {
        int32_t value;
        const char16_t* text;
    } cases[] = {
        {0, u"0"},
        {32768, u"32768"},
        {-32768, u"-32768"},
        {32769, u"00008001H"},
        {40000, u"00009C40H"},
        {-40000, u"0FFFF63C0H"},
        {-32769, u"0FFFF7FFFH"},
        {INT_MAX, u"7FFFFFFFH"},
        {INT_MIN, u"80000000H"},
        {-1, u"-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EDescription node;
        node.SetAttrInteger(u"v", c.value);
        EXPECT_EQ(desc_test::Narrow(node.GetAttrString(u"v", nullptr)),
                  desc_test::Narrow(EWideString(c.text)));
        EXPECT_EQ(node.GetAttrInteger(u"v", 12345), c.value);
    }
    EDescription node;
    node.SetAttrHexadecimal(u"h", 0xABCD);
    EXPECT_TRUE(node.GetAttrString(u"h", nullptr) == u"0000ABCD");
    node.SetAttrHexadecimal(u"h", 0xFFFFFFFF);
    EXPECT_EQ(node.GetAttrHexadecimal(u"h", 0), 0xFFFFFFFFu);
}

TEST(EDescriptionTest, RealsReadBackToTheSameValue) {
    EDescription node;
    node.SetAttrReal(u"v", 2.0);
    EXPECT_TRUE(node.GetAttrString(u"v", nullptr) == u"2.");
    node.SetAttrReal(u"v", 0.25);
    EXPECT_TRUE(node.GetAttrString(u"v", nullptr) == u"0.25");

    // Since the getter reads no exponent, even 1e300 and 5e-324 must be stored as plain digits,
    // and enough of them to give back the same double. The literal 9007199254740993 is 2^53+1,
    // which a double cannot hold, so it is rounded before it is stored.
    const double awkward[] = {0.1,        0.3,  1.0 / 3,    -2.5e10,           1e-7,
                              123456.789, 1e22, 1e300,      DBL_MAX,           DBL_MIN,
                              5e-324,     -0.0, 1e15 + 0.3, 9007199254740993.0};
    for (double v : awkward) {
        SCOPED_TRACE(v);
        node.SetAttrReal(u"v", v);
        EXPECT_EQ(node.GetAttrReal(u"v", 42.0), v);
    }
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; i++) {
        // Random bits spread the values over the whole exponent range, and the fixed seed makes a
        // failure repeatable. v == v fails only for NaN, and infinity minus itself is NaN, so what
        // remains is finite.
        uint64_t bits = random();
        double v;
        memcpy(&v, &bits, sizeof v);
        if (!(v == v) || v - v != 0.0) continue;  // no NaN or infinity
        node.SetAttrReal(u"v", v);
        ASSERT_EQ(node.GetAttrReal(u"v", 42.0), v)
            << desc_test::Narrow(node.GetAttrString(u"v", nullptr));
    }
}

TEST(EDescriptionTest, AttributesStaySortedByCaseSensitiveName) {
    EDescription node;
    node.SetAttrString(u"b", u"1");
    node.SetAttrString(u"A", u"2");
    node.SetAttrString(u"a", u"3");
    node.SetTag(u"e");
    EXPECT_EQ(Dump(node), "e[A='2' a='3' b='1']");
    // A null text stores an empty value; the attribute is not removed.
    node.SetAttrString(u"a", nullptr);
    EXPECT_EQ(Dump(node), "e[A='2' a='' b='1']");

    EXPECT_EQ(node.FindAttribute(u"b"), 2);
    EXPECT_EQ(node.FindAttribute(u"B"), -1);
    EXPECT_EQ(node.GetAttrInteger(u"B", -5), -5);
    EXPECT_TRUE(node.GetAttrString(u"B", u"def") == u"def");
    EXPECT_TRUE(node.GetAttrString(u"B", nullptr).IsEmpty());

    node.RemoveAttributeAt(node.FindAttribute(u"A"));
    node.RemoveAttributeAt(7);
    EXPECT_EQ(Dump(node), "e[a='' b='1']");
    node.RemoveAllAttributes();
    EXPECT_EQ(node.GetAttributeCount(), 0u);
}

TEST(EDescriptionTest, ChildrenAreFoundByTagIgnoringCase) {
    EDescription root;
    root.SetTag(u"root");
    const char16_t* tags[] = {u"filter", u"", u"Other", u"FILTER", u"filter"};
    for (const char16_t* t : tags) {
        EDescription* child = root.CreateDescription();
        child->SetTag(t);
        ASSERT_TRUE(root.AddContent(child));
        EXPECT_EQ(child->GetParent(), &root);
    }
    EXPECT_EQ(root.FindContentIndex(0, u"FILTER"), 0);
    EXPECT_EQ(root.FindContentIndex(0, nullptr), 1);
    EXPECT_EQ(root.FindContentIndex(0, u"other"), 2);
    EXPECT_EQ(root.FindContentIndex(5, u"filter"), -1);
    EXPECT_EQ(root.FindContentIndex(-1, u"filter"), -1);
    EXPECT_EQ(root.GetContentAt(5), nullptr);
    EXPECT_EQ(root.GetContentAt(-1), nullptr);

    // Walking every child of a tag by feeding `next` back.
    std::vector<int32_t> found;
    int32_t next = 0;
    // SearchContent sets next to the index after the child it returns, so next - 1 is that child,
    // and to -1 when no more are found: here next runs 1, 4, 5, -1.
    while (EDescription* child = root.SearchContent(next, u"Filter", &next)) {
        EXPECT_EQ(root.GetContentAt(next - 1), child);
        found.push_back(next - 1);
    }
    EXPECT_EQ(found, (std::vector<int32_t>{0, 3, 4}));
    EXPECT_EQ(next, -1);

    EXPECT_EQ(root.GetOrCreateContent(1, u"filter"), root.GetContentAt(3));
    EDescription* made = root.GetOrCreateContent(0, u"new");
    EXPECT_EQ(root.GetContentAt(5), made);
    EXPECT_EQ(made->GetParent(), &root);

    root.RemoveContentAt(0);
    root.RemoveContentAt(99);
    EXPECT_EQ(root.GetContentsCount(), 5u);
    root.RemoveAllContents();
    EXPECT_EQ(root.GetContentsCount(), 0u);
}

TEST(EDescriptionTest, BackslashPathsFindOrCreateElements) {
    EDescription root;
    // Empty parts from leading, doubled and trailing backslashes are skipped, and elements missing
    // on the way are created. The same path in other letter case finds them again instead of
    // adding new ones.
    EDescription* b = root.GetContentByPath(u"\\a\\\\b\\");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Dump(root), "a(b)");
    EXPECT_TRUE(b->m_tag == u"b");
    EXPECT_EQ(b->GetParent(), root.GetContentAt(0));
    EXPECT_EQ(root.GetContentByPath(u"A\\B"), b);
    EXPECT_EQ(root.GetContentByPath(u""), &root);
    EXPECT_EQ(root.GetContentByPath(nullptr), &root);
    EXPECT_EQ(root.GetContentByPath(u"\\\\"), &root);
    // The forward slash is part of a name.
    root.GetContentByPath(u"a/c");
    EXPECT_EQ(Dump(root), "a(b) a/c");
}

TEST(EDescriptionTest, ValuesByPathBecomeAttributesOrChildText) {
    const std::u16string k32(32, u'x'), k33(33, u'y');
    EDescription root;
    // 32 units still make an attribute; one more, or a line feed as in the nine units of
    // two\nlines, moves the value to the text of a child element.
    root.SetValueByPath(u"s\\t", u"name", k32.c_str());
    EXPECT_EQ(Dump(root), "s(t[name='" + std::string(32, 'x') + "'])");

    // A long value replaces the attribute with a child element.
    root.SetValueByPath(u"s\\t", u"name", k33.c_str());
    EXPECT_EQ(Dump(root), "s(t(name('" + std::string(33, 'y') + "')))");
    root.SetValueByPath(u"s\\t", u"name", u"two\nlines");
    EXPECT_EQ(Dump(root), "s(t(name('two\\nlines')))");

    // A short value removes the child again.
    root.SetValueByPath(u"s\\t", u"NAME", u"short");
    EXPECT_EQ(Dump(root), "s(t[NAME='short'])");

    // A same-named child with attributes stays, only its text goes.
    EDescription* t = root.GetContentByPath(u"s\\t");
    EDescription* keep = t->GetOrCreateContent(0, u"k");
    keep->SetAttrString(u"id", u"1");
    keep->SetContentText(nullptr, u"old");
    root.SetValueByPath(u"s\\t", u"k", 40000);
    EXPECT_EQ(Dump(root), "s(t[NAME='short' k='00009C40H'](k[id='1']))");

    // A long value whose element holds other content stays an attribute.
    keep->GetOrCreateContent(0, u"inner");
    // k now holds an element, so its text cannot be set, as in the refusal tested below; the value
    // stays an attribute despite its 33 units.
    root.SetValueByPath(u"s\\t", u"k", k33.c_str());
    EXPECT_EQ(t->GetAttrString(u"k", nullptr) == k33.c_str(), true);
    EXPECT_EQ(Dump(*keep), "k[id='1'](inner)");
}

TEST(EDescriptionTest, ContentTextOnlyReplacesAPlainTextChild) {
    EDescription node;
    EXPECT_EQ(node.SetContentText(nullptr, u"one"), 0);
    EXPECT_EQ(node.SetContentText(nullptr, u"two"), 0);
    EXPECT_EQ(Dump(node), "'two'");
    EXPECT_EQ(node.SetContentText(u"child", u"c"), 0);
    EXPECT_EQ(Dump(node), "'two' child('c')");

    EDescription element;
    element.GetOrCreateContent(0, u"first");
    // Answer 1 means refused: the content is an element, which the text would have to displace, so
    // the node is left as it was.
    EXPECT_EQ(element.SetContentText(nullptr, u"x"), 1);
    EXPECT_EQ(Dump(element), "first");
}

// A node kind of its own, to see that copies and paths keep it.
class MarkedDescription : public EDescription {
public:
    // CopyFrom asks the receiving node for the children it makes, so a plain source copied into
    // this kind gives children of this kind.
    EDescription* CreateDescription() const override { return new MarkedDescription(); }
};

TEST(EDescriptionTest, CopiesAreDeepAndKeepTheNodeKind) {
    EDescription source;
    ASSERT_EQ(desc_test::ReadBytes(
                  source, "<a z=\"1\" b=\"x y\">text<!-- note --><b q=\"\"/>tail</a><c/>", 0, 0),
              0);
    const std::string expected = "a[b='x y' z='1']('text' <!-- note --> b[q=''] 'tail') c";
    ASSERT_EQ(Dump(source), expected);

    EDescription holder;
    MarkedDescription* copy = new MarkedDescription();
    holder.AddContent(copy);
    copy->SetTag(u"old");
    copy->SetAttrString(u"gone", u"1");
    // Tag, attributes and children are all replaced: the tag old and the attribute gone disappear,
    // since the source has neither. The parent pointer stays that of the receiving node.
    copy->CopyFrom(source);
    EXPECT_EQ(Dump(*copy), expected);
    EXPECT_EQ(copy->GetParent(), &holder);
    EDescription* a = copy->GetContentAt(0);
    EXPECT_NE(a, source.GetContentAt(0));
    EXPECT_EQ(a->GetParent(), copy);
    EXPECT_NE(a->DynamicCast("EDescription"), nullptr);
    EXPECT_TRUE(a->IsKindOf("EDescription"));
    EXPECT_NE(dynamic_cast<MarkedDescription*>(a), nullptr);

    // Copying a node from inside the copy's own subtree.
    copy->CopyFrom(*a);
    EXPECT_EQ(Dump(*copy), "a[b='x y' z='1']('text' <!-- note --> b[q=''] 'tail')");

    EDescription constructed(source);
    EXPECT_EQ(Dump(constructed), expected);
    EXPECT_EQ(constructed.GetParent(), nullptr);
    constructed.CopyFrom(constructed);
    EXPECT_EQ(Dump(constructed), expected);
    EXPECT_STREQ(constructed.GetClassName(), "EDescription");
}

}  // namespace
