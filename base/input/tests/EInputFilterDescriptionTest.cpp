/*
 * Checks that filter descriptions survive the way from XML text to an EInputFilter and back. The
 * tests go from single key elements through the settings and the assignment table to a whole
 * filter that is saved and read again. Records and tables are turned into short strings such as
 * "2/0/7/", so one comparison covers each field and, for tables, the order too. No filter is
 * opened on a window, so the tests need neither messages nor joysticks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "base/input/EInputFilter.h"
#include "base/text/EDescription.h"

namespace {

// Passed for both reading and writing, so that text written by one test step can be read by the
// next.
constexpr int kUtf8 = 1;

// Cuts each character to a char, so the result is exact for ASCII text only.
std::string Narrow(const EWideString& s) {
    std::string out;
    for (uint32_t i = 0; i < s.GetLength(); i++) out += char(s.GetAt(i));
    return out;
}

// Widens character by character and needs a non-null ASCII string; callers test optional texts
// first.
EWideString Wide(const char* ascii) {
    EWideString out;
    for (const char* p = ascii; *p; p++) out += EWideString(WChar(*p));
    return out;
}

// A document read from XML text, written here with single quotes.
void Read(EDescription& document, std::string xml) {
    // Single quotes let the XML stand in C++ literals without escapes. Each one is replaced, so an
    // apostrophe inside a value would become a double quote as well.
    for (char& c : xml) {
        if (c == '\'') c = '"';
    }
    EStreamBuffer source;
    source.Write(xml.data(), uint32_t(xml.size()));
    // ASSERT_EQ needs a function returning void. A failure here leaves only this helper, and the
    // calling test goes on with whatever the document holds.
    ASSERT_EQ(document.ReadDescription(&source, kDescriptionXml, kUtf8), kAxoSuccess) << xml;
}

// Writes the children and not the document itself, because the saved "filter" element hangs below
// an untagged root. The bytes can be handed straight back to Read.
std::string Write(EDescription& document) {
    EMemoryFile file;
    file.Create(0);
    for (uint32_t i = 0; i < document.GetContentsCount(); i++) {
        document.GetContentAt(int32_t(i))->WriteDescription(&file, 0, kDescriptionXml, kUtf8);
    }
    std::string bytes(file.GetLength(), '\0');
    // Back to the start, so that the read covers the bytes just written.
    file.Seek(0, kAxoSeekBegin);
    if (!bytes.empty()) file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

std::string Attr(const EDescription& node, const WChar* name) {
    if (node.FindAttribute(name) < 0) return "<none>";
    return Narrow(node.GetAttrString(name, nullptr));
}

// Gives type/number/code/command. Button 3 of joystick 0 becomes "2/0/7/", with nothing after the
// last slash when there is no command.
std::string Describe(const EInputKey& k) {
    return std::to_string(k.deviceType) + "/" + std::to_string(k.deviceNumber) + "/" +
           std::to_string(k.keyCode) + "/" + Narrow(k.command);
}

// Keeps the order of the table, so comparing the result checks the sorting along with the
// contents.
std::vector<std::string> Table(const EInputFilter& f) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < f.GetFilterCount(); i++) {
        const EInputKeyAssign* e = f.GetFilterAt(i);
        out.push_back(Describe(e->input) + " -> " + Describe(*e->output));
    }
    return out;
}

// Takes each key text through parsing, writing and parsing again. Several spellings may lead to
// one record, and the writer then settles on one form: "code:41h", "code:65" and "ascii:A" all
// give 65 and are written as "ascii:A".
TEST(EInputFilterDescriptionTest, KeyTextsReadAndWriteBack) {
    struct Case {
        const char* device;  // null: no attribute
        const char* key;
        const char* command;
        AxoError answer;
        const char* record;  // type/number/code/command
        const char* writtenKey;
        const char* writtenCommand;
    } cases[] = {
        {"joystick", "button:3", nullptr, 0, "2/0/7/", "button:3", "<none>"},
        {"joystick", "button 3", nullptr, 0, "2/0/7/", "button:3", "<none>"},
        {"joystick", "button:0", "fire", 0, "2/0/4/fire", "button:0", "fire"},
        {"keyboard", "code:41h", nullptr, 0, "0/0/65/", "ascii:A", "<none>"},
        {"keyboard", "code:65", nullptr, 0, "0/0/65/", "ascii:A", "<none>"},
        {"keyboard", "ascii:A", nullptr, 0, "0/0/65/", "ascii:A", "<none>"},
        {"keyboard", "ascii:a", nullptr, 0, "0/0/97/", "code:97", "<none>"},
        {"keyboard", "ascii", nullptr, 0, "0/0/0/", "code:0", "<none>"},
        {"keyboard", "code:1041h", nullptr, 0, "0/0/4161/", "code:4161", "<none>"},
        // Direction keys carry no command, neither read nor written.
        {"keyboard", "up", "ignored", 0, "0/0/38/", "up", "<none>"},
        {nullptr, "left", nullptr, 0, "0/0/37/", "left", "<none>"},
        {"mouse", "down", nullptr, 0, "1/0/40/", "down", "<none>"},
        {"joystick", "up", "ignored", 0, "2/0/0/", "up", "<none>"},
        {"joystick", "right", nullptr, 0, "2/0/3/", "right", "<none>"},
        {"mouse", "code:1", nullptr, 0, "1/0/1/", "code:1", "<none>"},
        // Names are case-sensitive: another device name reads as the keyboard.
        {"JOYSTICK", "up", nullptr, 0, "0/0/38/", "up", "<none>"},
        {"keyboard", "UP", "x", 1, "0/0/0/", "code:0", "<none>"},
        {"keyboard", nullptr, "x", 1, "0/0/0/", "code:0", "<none>"},
        {"command", nullptr, "jump", 0, "3/0/0/jump", "code:0", "jump"},
        {"command", "code:0", "jump", 0, "3/0/0/jump", "code:0", "jump"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device ? c.device : "-") + " " + (c.key ? c.key : "-"));
        EDescription node;
        node.SetTag(u"input");
        // A null in the table leaves the attribute out altogether, which is a different case from
        // an empty text.
        if (c.device) node.SetAttrString(u"device", Wide(c.device).GetText());
        if (c.key) node.SetAttrString(u"key", Wide(c.key).GetText());
        if (c.command) node.SetAttrString(u"command", Wide(c.command).GetText());
        // A new record for each case: after a faulty key the expected "0/0/0/" rests on the fields
        // starting at zero.
        EInputKey key;
        EXPECT_EQ(EInputFilter::ParseInputKey(key, node), c.answer);
        EXPECT_EQ(Describe(key), c.record);

        EDescription written;
        // Also done after a faulty key, whose code 0 is written as the valid text "code:0".
        ASSERT_EQ(EInputFilter::WriteInputKey(written, key), kAxoSuccess);
        EXPECT_EQ(Attr(written, u"key"), c.writtenKey);
        EXPECT_EQ(Attr(written, u"command"), c.writtenCommand);
        EInputKey again;
        EInputFilter::ParseInputKey(again, written);
        // A valid case must return to the record in the table. A faulty one is compared with its
        // own first record, since the text written for it now parses.
        EXPECT_EQ(Describe(again), c.answer == 0 ? std::string(c.record) : Describe(key));
    }
}

// Each row gives the attributes, the settings expected after loading and the flag text expected
// after saving. The flag values are sums of bits: 0x302 is stick_mouse 0x2, transparent 0x100 and
// context_key 0x200. Their words come back in the order of the writer's table, not in that of the
// source text.
TEST(EInputFilterDescriptionTest, SettingsAreReadWithDefaultsAndRanges) {
    struct Case {
        const char* attributes;
        uint32_t flags;
        int32_t baseX, baseY, mouseThreshold;
        float joystickThreshold;
        int32_t inputCount;
        const char* savedFlags;
    } cases[] = {
        {"", 0, 320, 160, 16, 0.01f, 2, "normal"},
        {"flags='normal'", 0, 320, 160, 16, 0.01f, 2, "normal"},
        {"flags='joy_mouse stick_key'", 5, 320, 160, 16, 0.01f, 2, "joy_mouse stick_key"},
        {"flags='JOY_MOUSE stick_key'", 4, 320, 160, 16, 0.01f, 2, "stick_key"},
        {"flags='context_key,transparent;stick_mouse'", 0x302, 320, 160, 16, 0.01f, 2,
         "stick_mouse transparent context_key"},
        {"flags='joy_mouse' mouse_base_x='100' mouse_base_y='-7' mouse_threshold='10h'", 1, 100, -7,
         16, 0.01f, 2, "joy_mouse"},
        // Mouse settings only count with joy_mouse.
        {"mouse_base_x='100' mouse_threshold='4'", 0, 320, 160, 16, 0.01f, 2, "normal"},
        // A threshold below 1 would step the mouse for ever.
        {"flags='joy_mouse' mouse_threshold='0'", 1, 320, 160, 16, 0.01f, 2, "joy_mouse"},
        {"flags='joy_mouse' mouse_threshold='-3'", 1, 320, 160, 16, 0.01f, 2, "joy_mouse"},
        {"joystick_threshold='0.25' joystick_count='4'", 0, 320, 160, 16, 0.25f, 4, "normal"},
        {"joystick_threshold='7' joystick_count='100000'", 0, 320, 160, 16, 1.0f, kMaxInputSlots,
         "normal"},
        {"joystick_threshold='-0.5' joystick_count='-1'", 0, 320, 160, 16, 0.0f, 0, "normal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        EDescription document;
        Read(document, std::string("<filter ") + c.attributes + "/>");
        // A new filter for each row. Without joy_mouse the loader leaves the mouse base alone, so
        // 320, 160 and 16 in those rows are the values a filter is constructed with.
        EInputFilter filter;
        ASSERT_EQ(filter.LoadInputFilter(&document), kAxoSuccess);
        EXPECT_EQ(filter.GetFlags(), c.flags);
        int32_t x, y, t;
        filter.GetMouseBase(&x, &y, &t);
        EXPECT_EQ(x, c.baseX);
        EXPECT_EQ(y, c.baseY);
        EXPECT_EQ(t, c.mouseThreshold);
        // Shows the limits at work as well: 7 is brought down to 1 and -0.5 up to 0.
        EXPECT_FLOAT_EQ(filter.GetJoystickThreshold(), c.joystickThreshold);
        EXPECT_EQ(filter.GetInputCount(), c.inputCount);

        EDescription saved;
        ASSERT_EQ(filter.SaveInputFilter(&saved), kAxoSuccess);
        // The saved document was empty, so the filter is its first child.
        const EDescription* element = saved.GetContentAt(0);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(Narrow(element->m_tag), "filter");
        EXPECT_EQ(Attr(*element, u"flags"), c.savedFlags);
        // Bit 1 is joy_mouse; the mouse attributes must appear with it and be absent otherwise.
        EXPECT_EQ(element->FindAttribute(u"mouse_base_x") >= 0, (c.flags & 1) != 0);
        // The default -99 can never be a slot count, so a missing attribute fails the comparison
        // instead of passing by chance.
        EXPECT_EQ(element->GetAttrInteger(u"joystick_count", -99), c.inputCount);
        // An exact comparison: the float is stored as a double and must come back unchanged. The
        // default -1 lies outside the range from 0 to 1 and so reveals a missing attribute.
        EXPECT_EQ(float(element->GetAttrReal(u"joystick_threshold", -1)), c.joystickThreshold);
    }
}

// The assignments are given out of order, with one input repeated and some elements incomplete, to
// show which of them reach the table and where they are placed.
TEST(EInputFilterDescriptionTest, AssignmentsFormASortedTableLaterOnesWinning) {
    EDescription document;
    Read(document,
         "<config><other/><FILTER>"
         "<key_assign><input device='keyboard' key='ascii:B'/>"
         "<output device='keyboard' key='code:1'/></key_assign>"
         "<key_assign><input device='mouse' key='code:1'/>"
         "<output device='joystick' device_number='1' key='button:2'/></key_assign>"
         "<key_assign><input device='keyboard' key='ascii:A'/>"
         "<output device='command' command='jump'/></key_assign>"
         "<key_assign><input device='keyboard' key='ascii:B'/>"
         "<output device='keyboard' key='code:2'/></key_assign>"
         "<key_assign><input device='joystick' device_number='-1' key='left'/>"
         "<output device='keyboard' key='ascii:Z'/></key_assign>"
         // Skipped: no output, a tag of another case, no input.
         "<key_assign><input device='keyboard' key='ascii:C'/></key_assign>"
         "<Key_Assign><input device='keyboard' key='ascii:D'/>"
         "<output device='keyboard' key='ascii:E'/></Key_Assign>"
         "<key_assign><output device='keyboard' key='ascii:F'/></key_assign>"
         // Child tags are found ignoring case; a bad key still assigns.
         "<key_assign><INPUT device='keyboard' key='code:7'/>"
         "<Output device='keyboard' key='nonsense' command='lost'/></key_assign>"
         "</FILTER><filter><key_assign><input key='ascii:Q'/><output key='ascii:R'/>"
         "</key_assign></filter></config>");
    EInputFilter filter;
    // The first "filter" child of the node given counts, found ignoring case.
    EXPECT_EQ(filter.LoadInputFilter(&document), 1);
    // Starts from "config". Its upper-case FILTER comes before the lower-case one, so the
    // assignment of Q to R must not appear in the table.
    ASSERT_EQ(filter.LoadInputFilter(document.GetContentAt(0)), kAxoSuccess);
    // Sorted by device type, then number, then code. The second assignment for B (66) has replaced
    // code 1 by 2, "button:2" has become 2 + 4 = 6, and the unreadable output of key 7 is a zero
    // record without its command "lost".
    EXPECT_EQ(Table(filter), (std::vector<std::string>{
                                 "0/0/7/ -> 0/0/0/",
                                 "0/0/65/ -> 3/0/0/jump",
                                 "0/0/66/ -> 0/0/2/",
                                 "1/0/1/ -> 2/1/6/",
                                 "2/-1/2/ -> 0/0/90/",
                             }));
    const EInputKey* out = filter.GetFilter(EInputKey(kInputDeviceMouse, 0, 1));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Describe(*out), "2/1/6/");
    // The command text is part of the key, so the same mouse button with the text "x" finds
    // nothing.
    EXPECT_EQ(filter.GetFilter(EInputKey(kInputDeviceMouse, 0, 1, u"x")), nullptr);

    // Loading a description without a filter empties the table.
    EDescription empty;
    Read(empty, "<other/>");
    // The five entries from before must be gone even though the answer is 1.
    EXPECT_EQ(filter.LoadInputFilter(&empty), 1);
    EXPECT_EQ(filter.GetFilterCount(), 0u);
}

// Adds inputs in mixed order to check the signed comparison and the command text as the last
// criterion: code -5 comes before 90, joystick -1 before 1, and the empty command before "a" and
// "b".
TEST(EInputFilterDescriptionTest, TableEditsKeepOrderAndReplaceEqualInputs) {
    EInputFilter filter;
    const EInputKey keys[] = {
        {kInputDeviceCommand, 0, 0, u"b"}, {kInputDeviceKeyboard, 0, 'Z'},
        {kInputDeviceJoystick, 1, 4},      {kInputDeviceJoystick, -1, 4},
        {kInputDeviceCommand, 0, 0, u"a"}, {kInputDeviceCommand, 0, 0},
        {kInputDeviceKeyboard, 0, -5},
    };
    for (const EInputKey& k : keys) {
        ASSERT_EQ(filter.AddFilter(k, EInputKey(kInputDeviceKeyboard, 0, 1)), kAxoSuccess);
    }
    // Z is added a second time with another output. The table keeps its seven entries, and the one
    // for Z now gives 2.
    ASSERT_EQ(filter.AddFilter(keys[1], EInputKey(kInputDeviceKeyboard, 0, 2)), kAxoSuccess);
    EXPECT_EQ(Table(filter), (std::vector<std::string>{
                                 "0/0/-5/ -> 0/0/1/",
                                 "0/0/90/ -> 0/0/2/",
                                 "2/-1/4/ -> 0/0/1/",
                                 "2/1/4/ -> 0/0/1/",
                                 "3/0/0/ -> 0/0/1/",
                                 "3/0/0/a -> 0/0/1/",
                                 "3/0/0/b -> 0/0/1/",
                             }));
    // Takes out the command "a" from between its neighbours.
    filter.RemoveFilter(keys[4]);
    filter.RemoveFilter(EInputKey(kInputDeviceMouse, 0, 1));  // absent
    // Seven less one: removing an input that is not in the table changes nothing.
    EXPECT_EQ(filter.GetFilterCount(), 6u);
    EXPECT_EQ(filter.GetFilter(keys[4]), nullptr);
    // The first entry of the table, code -5, is still found after the removal.
    EXPECT_NE(filter.GetFilter(keys[6]), nullptr);
}

// Covers each form of key text on several devices, with settings that differ from the defaults, so
// that a value lost on the way cannot be hidden by a default. "button:31" is code 35, the last
// joystick code, and "code:28h" on the mouse is 40, which is written as "down".
TEST(EInputFilterDescriptionTest, SavedFilterReadsBackToTheSameFilter) {
    EDescription document;
    Read(document,
         "<filter flags='joy_mouse stick_mouse context_key' mouse_base_x='200'"
         " mouse_base_y='100' mouse_threshold='8' joystick_threshold='0.3' joystick_count='3'>"
         "<key_assign><input device='keyboard' key='ascii:A'/>"
         "<output device='joystick' device_number='0' key='button:0'/></key_assign>"
         "<key_assign><input device='keyboard' key='code:1041h'/>"
         "<output device='keyboard' key='ascii:b'/></key_assign>"
         "<key_assign><input device='keyboard' key='up'/>"
         "<output device='joystick' device_number='2' key='up'/></key_assign>"
         "<key_assign><input device='mouse' key='code:28h'/>"
         "<output device='joystick' key='down'/></key_assign>"
         "<key_assign><input device='mouse' key='code:5'/>"
         "<output device='command' command='menu\\open'/></key_assign>"
         "<key_assign><input device='joystick' device_number='1' key='button:31'/>"
         "<output device='keyboard' key='code:20h' command='space'/></key_assign>"
         "<key_assign><input device='joystick' device_number='1' key='left'/>"
         "<output device='mouse' key='code:1'/></key_assign>"
         "<key_assign><input device='command' command='jump'/>"
         "<output device='command' key='code:0' command='leap'/></key_assign>"
         "</filter>");
    EInputFilter first;
    ASSERT_EQ(first.LoadInputFilter(&document), kAxoSuccess);
    // All eight inputs differ, so none replaces another and the count equals the number of
    // elements.
    ASSERT_EQ(first.GetFilterCount(), 8u);

    EDescription saved;
    ASSERT_EQ(first.SaveInputFilter(&saved), kAxoSuccess);
    // Goes through XML text instead of handing the description over directly, so the writing and
    // reading of the attributes is tested too, including the backslash in the command.
    const std::string xml = Write(saved);
    EDescription reread;
    Read(reread, xml);
    EInputFilter second;
    ASSERT_EQ(second.LoadInputFilter(&reread), kAxoSuccess);

    EXPECT_EQ(second.GetFlags(), first.GetFlags());
    int32_t x1, y1, t1, x2, y2, t2;
    first.GetMouseBase(&x1, &y1, &t1);
    second.GetMouseBase(&x2, &y2, &t2);
    EXPECT_EQ(std::vector<int32_t>({x2, y2, t2}), std::vector<int32_t>({x1, y1, t1}));
    // Compares with the source values as well; otherwise two filters that had both lost the
    // settings would count as equal.
    EXPECT_EQ(std::vector<int32_t>({x1, y1, t1}), std::vector<int32_t>({200, 100, 8}));
    // Exact on purpose: 0.3 is rounded to a float on the first load, and that same float has to
    // return from the text.
    EXPECT_EQ(second.GetJoystickThreshold(), first.GetJoystickThreshold());
    EXPECT_EQ(second.GetInputCount(), 3);
    // Equal strings in equal order mean that inputs, outputs and commands have all been kept.
    EXPECT_EQ(Table(second), Table(first));

    // Saving again gives the same text.
    EDescription savedAgain;
    ASSERT_EQ(second.SaveInputFilter(&savedAgain), kAxoSuccess);
    // Holds because the flags are listed in a fixed order and the assignments in table order,
    // whatever order the source text had.
    EXPECT_EQ(Write(savedAgain), xml);
}

}  // namespace
