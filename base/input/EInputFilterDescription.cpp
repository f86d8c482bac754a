// Reading and writing the input filter as a "filter" description element.
#include "base/AxoError.h"
#include "base/input/EInputFilter.h"
#include "base/text/EDescription.h"
#include "base/text/EStreamWideString.h"
#include "platform/CodePage.h"

namespace {

// One word of the "flags" attribute and the bit it stands for. "normal" has the value 0, so
// reading it adds nothing.
struct FlagName {
    const WChar* name;
    uint32_t value;
};

// In the order the writer lists them.
constexpr FlagName kFlagNames[] = {
    {u"normal", kInputFilterNormal},           {u"joy_mouse", kInputFilterJoyMouse},
    {u"stick_mouse", kInputFilterStickMouse},  {u"stick_key", kInputFilterStickKey},
    {u"transparent", kInputFilterTransparent}, {u"context_key", kInputFilterContextKey},
};

// Indexed by device type in both directions, so the order must follow the kInputDevice values:
// "joystick" at index 2 is kInputDeviceJoystick.
constexpr const WChar* kDeviceNames[] = {u"keyboard", u"mouse", u"joystick", u"command"};

// Up, down, left, right: the joystick codes 0-3, or the arrow keys.
constexpr const WChar* kDirectionNames[] = {u"up", u"down", u"left", u"right"};
// Paired by index with kDirectionNames. Mouse keys use this table too, so the wheel codes 0x26 and
// 0x28 read and write as "up" and "down".
constexpr int32_t kArrowKeys[] = {0x26, 0x28, 0x25, 0x27};

constexpr int32_t kDefaultMouseBaseX = 320;
constexpr int32_t kDefaultMouseBaseY = 160;
constexpr double kDefaultJoystickThreshold = 0.01;
constexpr int32_t kDefaultInputCount = 2;

// An exact, case-sensitive match: "JOY_MOUSE" does not name the joy_mouse flag.
bool Same(const EWideString& a, const WChar* b) {
    return WideCompare(a.GetText(), b) == 0;
}

// Null means that either creating or attaching the child failed, so callers need a single check.
EDescription* AppendChild(EDescription& parent, const WChar* tag) {
    EDescription* child = parent.CreateDescription();
    if (!child) return nullptr;
    child->SetTag(tag);
    return parent.AddContent(child) ? child : nullptr;
}

}  // namespace

// The table is emptied before the search, so a null node or one without a filter still clears it,
// while the settings keep their values.
AxoError EInputFilter::LoadInputFilter(EDescription* node) {
    DeleteInputFilter();
    EDescription* filter = node ? node->SearchContent(0, u"filter", nullptr) : nullptr;
    if (!filter) return kAxoErrorGeneral;

    // The bits of known words are ORed together and other tokens, separators included, are passed
    // over: "joy_mouse stick_key" gives 0x1 | 0x4 = 5.
    EStreamWideString flagsText(filter->GetAttrString(u"flags", nullptr));
    uint32_t flags = 0;
    for (;;) {
        int kind;
        const EWideString token = flagsText.GetToken(&kind);
        if (kind == EStreamWideString::kTokenEnd) break;
        for (const FlagName& f : kFlagNames) {
            if (Same(token, f.name)) flags |= f.value;
        }
    }
    SetFlags(flags);
    // SetMouseBase turns joy_mouse on, so calling it without the flag would change the mode just
    // set. Without joy_mouse the mouse settings stay as they were.
    if (flags & kInputFilterJoyMouse) {
        SetMouseBase(filter->GetAttrInteger(u"mouse_base_x", kDefaultMouseBaseX),
                     filter->GetAttrInteger(u"mouse_base_y", kDefaultMouseBaseY),
                     filter->GetAttrInteger(u"mouse_threshold", kDefaultMouseThreshold));
    }
    SetJoystickThreshold(
        float(filter->GetAttrReal(u"joystick_threshold", kDefaultJoystickThreshold)));
    // The setter bounds the count: 100000 becomes 16 and -1 becomes 0.
    SetInputCount(filter->GetAttrInteger(u"joystick_count", kDefaultInputCount));

    // Document order matters, since a later assignment with an equal input replaces the earlier
    // output. The key_assign tag must match in case, and an element lacking either half is
    // skipped.
    for (uint32_t i = 0; i < filter->GetContentsCount(); i++) {
        const EDescription* assign = filter->GetContentAt(int32_t(i));
        if (!Same(assign->m_tag, u"key_assign")) continue;
        const EDescription* input = assign->SearchContent(0, u"input", nullptr);
        const EDescription* output = assign->SearchContent(0, u"output", nullptr);
        if (!input || !output) continue;
        // New records for each element, because the parser expects zeroed ones and leaves fields
        // untouched when a key is faulty.
        EInputKey in, out;
        // The answers are not used: a faulty key keeps code 0 and an empty command, and the pair
        // still enters the table.
        ParseInputKey(in, *input);
        ParseInputKey(out, *output);
        AddFilter(in, out);
    }
    return kAxoSuccess;
}

// Sets the device first, because the meaning of a direction word depends on it: "up" is 0 for a
// joystick and 0x26 for other devices. An unknown or absent device name leaves the keyboard.
AxoError EInputFilter::ParseInputKey(EInputKey& key, const EDescription& node) {
    const EWideString device = node.GetAttrString(u"device", nullptr);
    key.deviceType = kInputDeviceKeyboard;
    for (int32_t i = 0; i < 4; i++) {
        if (Same(device, kDeviceNames[i])) key.deviceType = i;
    }
    key.deviceNumber = node.GetAttrInteger(u"device_number", 0);

    EStreamWideString text(node.GetAttrString(u"key", nullptr));
    const EWideString token = text.GetToken(nullptr);
    for (int32_t i = 0; i < 4; i++) {
        if (Same(token, kDirectionNames[i])) {
            // Direction keys carry no command.
            key.keyCode = key.deviceType == kInputDeviceJoystick ? i : kArrowKeys[i];
            return kAxoSuccess;
        }
    }
    if (Same(token, u"button") || Same(token, u"code")) {
        // The colon is optional: "button:3" and "button 3" both give 3 + 4 = 7.
        text.ReadCharIf(u":");
        const int32_t n = int32_t(text.ReadLargeInteger(0));
        // The addition is unsigned so that a huge button number wraps instead of overflowing a
        // signed integer. WriteInputKey subtracts in the same way.
        key.keyCode = Same(token, u"button") ? int32_t(uint32_t(n) + kJoystickButton0) : n;
    } else if (Same(token, u"ascii")) {
        text.ReadCharIf(u":");
        // Takes the character itself as the code, without folding case: "ascii:A" is 65 and
        // "ascii:a" is 97.
        key.keyCode = text.GetAt(text.GetReadIndex());
    } else if (key.deviceType != kInputDeviceCommand) {
        AxoTrace("%s", PLAT_SJIS(u8"キー指定が不正です。\n"));
        return kAxoErrorGeneral;
    }
    // Also reached by a command record without a key text, whose code then stays 0.
    key.command = node.GetAttrString(u"command", nullptr);
    return kAxoSuccess;
}

// Walks the table without taking the lock, which is why the filter has to be closed.
AxoError EInputFilter::SaveInputFilter(EDescription* node) {
    if (!node) return kAxoErrorGeneral;
    EDescription* filter = AppendChild(*node, u"filter");
    if (!filter) return kAxoErrorGeneral;

    EWideString flags;
    for (const FlagName& f : kFlagNames) {
        // "normal" has no bit to test and is skipped here; it is written below when no other word
        // applies.
        if (!f.value || !(m_flags & f.value)) continue;
        if (!flags.IsEmpty()) flags += u" ";
        flags += f.name;
    }
    filter->SetAttrString(u"flags", flags.IsEmpty() ? u"normal" : flags.GetText());
    // Written under the same condition as LoadInputFilter reads them.
    if (m_flags & kInputFilterJoyMouse) {
        filter->SetAttrInteger(u"mouse_base_x", m_mouseBaseX);
        filter->SetAttrInteger(u"mouse_base_y", m_mouseBaseY);
        filter->SetAttrInteger(u"mouse_threshold", m_mouseThreshold);
    }
    filter->SetAttrReal(u"joystick_threshold", double(m_joystickThreshold));
    filter->SetAttrInteger(u"joystick_count", GetInputCount());

    for (uint32_t i = 0; i < m_commandTable.GetLength(); i++) {
        const EInputKeyAssign* entry = m_commandTable.GetAt(i);
        EDescription* assign = AppendChild(*filter, u"key_assign");
        if (!assign) return kAxoErrorGeneral;
        EDescription* input = AppendChild(*assign, u"input");
        EDescription* output = AppendChild(*assign, u"output");
        if (!input || !output) return kAxoErrorGeneral;
        WriteInputKey(*input, entry->input);
        // Relies on each entry owning an output; a null one would be dereferenced here.
        WriteInputKey(*output, *entry->output);
    }
    return kAxoSuccess;
}

// The inverse of ParseInputKey: picks a text that reads back to the same code.
AxoError EInputFilter::WriteInputKey(EDescription& node, const EInputKey& key) {
    // A type outside the table is written as the keyboard, as it reads back.
    const int32_t type = key.deviceType >= 0 && key.deviceType < 4 ? key.deviceType : 0;
    node.SetAttrString(u"device", kDeviceNames[type]);
    node.SetAttrInteger(u"device_number", key.deviceNumber);

    const int32_t code = key.keyCode;
    if (type == kInputDeviceJoystick) {
        if (code >= kJoystickUp && code <= kJoystickRight) {
            node.SetAttrString(u"key", kDirectionNames[code]);
            // Returns before the command is written, as the reader takes none for direction keys.
            return kAxoSuccess;
        }
        const EWideString text =
            EWideString(u"button:") + EWideString(int32_t(uint32_t(code) - kJoystickButton0), 0);
        node.SetAttrString(u"key", text.GetText());
    } else {
        for (int32_t i = 0; i < 4; i++) {
            if (code == kArrowKeys[i]) {
                node.SetAttrString(u"key", kDirectionNames[i]);
                return kAxoSuccess;
            }
        }
        EWideString text;
        // Only capital letters get the ascii form. 97 becomes "code:97", and 0x1041, an A with the
        // shift bit, becomes "code:4161".
        if (code >= 'A' && code <= 'Z') {
            text = EWideString(u"ascii:") + EWideString(WChar(code));
        } else {
            text = EWideString(u"code:") + EWideString(code, 0);
        }
        node.SetAttrString(u"key", text.GetText());
    }
    if (!key.command.IsEmpty()) node.SetAttrString(u"command", key.command.GetText());
    return kAxoSuccess;
}
