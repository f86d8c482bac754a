/*
 * Implements a tree node that has a tag, a text, named attributes and children it owns. Attribute
 * values are kept as text: the setters format numbers, and the integer and real getters parse them
 * on each call, first to find the radix and then to convert. Children are put in through
 * AddContent, which sets their parent pointer and takes ownership. Paths are walked by tag,
 * creating nodes that are missing, and SetValueByPath chooses whether a value is kept as an
 * attribute or as text inside a child.
 */
#include "base/text/EDescription.h"

#include <charconv>
#include <cmath>
#include <string>

namespace {

bool IsSign(WChar c) {
    return c == '+' || c == '-';
}
// Answers -1 for anything but a hexadecimal digit; units from 0x80 up are turned away before
// HexDigitValue sees them.
int HexValue(WChar c) {
    return c < 0x80 ? HexDigitValue(c) : -1;
}

// The radix that a number text's first scan finds: 10, 16 for a suffix h,
// 8 for a suffix o, or 0 when the text holds no number. Units of 32 and
// below are skipped; one sign may stand before the first digit and, for
// reals, one point anywhere among the digits.
int ScanRadix(const EWideString& s, bool real) {
    bool digit = false, sign = false, point = false;
    for (uint32_t i = 0; i < s.GetLength(); i++) {
        WChar c = s.GetAt(i);
        if (c <= 32) continue;
        // The radix is not known yet, so A to F count as digits. "0FFH" stops at the H and gives
        // 16, while "12AB" gives 10 and is refused later by the second scan.
        if (HexValue(c) >= 0) {
            digit = true;
            continue;
        }
        if (IsSign(c) && !digit && !sign) {
            sign = true;
            continue;
        }
        if (real && c == '.' && !point) {
            point = true;
            continue;
        }
        // Any other unit ends the number: "12px" gives 10, but "+-5" gives 0 because no digit came
        // before the second sign.
        if (!digit) return 0;
        if (c == 'h' || c == 'H') return 16;
        if (c == 'o' || c == 'O') return 8;
        return 10;
    }
    return digit ? 10 : 0;
}

// The second scan of an integer text in the radix; false when a digit does
// not fit the radix. 32-bit arithmetic that wraps, as stored texts expect.
bool ScanInteger(const EWideString& s, int radix, int32_t* out) {
    uint32_t value = 0;
    bool negative = false, digit = false;
    for (uint32_t i = 0; i < s.GetLength(); i++) {
        WChar c = s.GetAt(i);
        if (c <= 32) continue;
        // ScanRadix has already made sure that at most one sign stands before the first digit; a
        // later sign is no digit and ends the loop.
        if (IsSign(c) && !digit) {
            negative = c == '-';
            continue;
        }
        int d = HexValue(c);
        if (d < 0) break;
        // In "19o" the 9 does not fit radix 8, so the whole text is rejected instead of being cut
        // to 1.
        if (d >= radix) return false;
        // Unsigned arithmetic makes the wrap well defined, and "0FFFFFFFFH" becomes -1 through the
        // cast below.
        value = value * uint32_t(radix) + uint32_t(d);
        digit = true;
    }
    *out = static_cast<int32_t>(negative ? 0u - value : value);
    return true;
}

// The second scan of a real text. Decimal texts are converted with correct
// rounding, so that every text SetAttrReal writes reads back to the same
// double; other radixes accumulate digit by digit.
bool ScanReal(const EWideString& s, int radix, double* out) {
    double value = 0.0, scale = 1.0, sign = 1.0;
    bool digit = false, fraction = false;
    std::string decimal;
    for (uint32_t i = 0; i < s.GetLength(); i++) {
        WChar c = s.GetAt(i);
        if (c <= 32) continue;
        if (IsSign(c) && !digit) {
            sign = c == '-' ? -1.0 : 1.0;
            continue;
        }
        if (c == '.' && !fraction) {
            fraction = true;
            decimal += '.';
            continue;
        }
        int d = HexValue(c);
        if (d < 0) break;
        if (d >= radix) return false;
        digit = true;
        // Only digits and the point are collected, so blanks inside the text do not stop
        // from_chars: "1 2.5" is converted as "12.5".
        if (radix == 10) decimal += char('0' + d);
        if (fraction) {
            // For "0.8h" the scale becomes 1/16 and the value 8/16 = 0.5.
            scale /= radix;
            value += d * scale;
        } else {
            value = value * radix + d;
        }
    }
    if (radix == 10 && digit) {
        double exact = 0.0;
        const char* first = decimal.data();
        auto result =
            std::from_chars(first, first + decimal.size(), exact, std::chars_format::fixed);
        // If from_chars reports an error, such as a number out of range, the value accumulated
        // digit by digit stands.
        if (result.ec == std::errc()) value = exact;
    }
    *out = sign * value;
    return true;
}

// The texts of SetAttrInteger: small values in decimal, others as their bit
// pattern in hexadecimal, with a leading 0 before a letter and the suffix H.
EWideString IntegerText(int32_t value) {
    // Both limits are included. Beyond them -40000, for example, becomes "0FFFF63C0H", which
    // ScanInteger reads as the same bit pattern and so returns as -40000.
    if (value >= -32768 && value <= 32768) return EWideString(value, 0);
    EWideString digits = EWideString::FromHexadecimal(static_cast<uint32_t>(value), 8);
    EWideString text;
    if (digits.GetAt(0) >= 'A') text = u"0";
    text += digits;
    text += u"H";
    return text;
}

// The shortest fixed-point text that reads back to the same double, with
// the point always written ("2.", "0.25"). Values without a fixed form
// (infinities, NaN) keep the engine's real text.
EWideString RealText(double value) {
    if (!std::isfinite(value)) return EWideString(value, 0);
    // Room for the longest fixed forms: the largest double has 309 digits before the point, the
    // smallest needs 324 places after it.
    char digits[400];
    auto result =
        std::to_chars(digits, digits + sizeof digits - 1, value, std::chars_format::fixed);
    if (result.ec != std::errc()) return EWideString(value, 0);
    std::string text(digits, result.ptr);
    if (text.find('.') == std::string::npos) text += '.';
    return EWideString(text.c_str(), int32_t(text.size()));
}

// Tabs and line breaks count as control units, a space (32) does not. The text must be terminated
// and not null.
bool HoldsControl(const WChar* s) {
    for (; *s; s++) {
        if (*s < 32) return true;
    }
    return false;
}

}  // namespace

EDescription::EDescription() : m_parent(nullptr) {}

// The copy is a root of its own: the source's parent is not taken over.
EDescription::EDescription(const EDescription& source) : AxoObject(), m_parent(nullptr) {
    CopyFrom(source);
}

// The node does not take itself out of its parent's list, so a child in a tree has to be deleted
// through its parent's RemoveContentAt.
EDescription::~EDescription() {
    RemoveAllContents();
    RemoveAllAttributes();
}

// Children and temporary copies are created here, and the callers treat a null result as a
// failure.
EDescription* EDescription::CreateDescription() const {
    return new EDescription();
}

int EDescription::ReportError(const char*) {
    return 0;
}

int EDescription::ReportWarning(const char*) {
    return 0;
}

EDescription& EDescription::CopyFrom(const EDescription& source) {
    if (&source == this) return *this;
    // A source inside this subtree would be deleted below before it is read:
    // copy it aside first.
    for (const EDescription* p = source.m_parent; p; p = p->m_parent) {
        // Meeting this node among the source's ancestors means that the source lies below it.
        if (p != this) continue;
        EDescription* aside = CreateDescription();
        if (!aside) return *this;
        aside->CopyFrom(source);
        // The copy set aside has no parent, so this call skips the search above and copies
        // directly.
        CopyFrom(*aside);
        delete aside;
        return *this;
    }
    m_tag = source.m_tag;
    m_text = source.m_text;
    RemoveAllAttributes();
    RemoveAllContents();
    for (uint32_t i = 0; i < source.m_attributes.GetLength(); i++) {
        const ENamedEntry* entry = source.m_attributes.GetAt(i);
        // Entries whose object is missing or not an EWideString are left out of the copy.
        const EWideString* value = entry ? CheckedCast<EWideString>(entry->GetObject()) : nullptr;
        if (!value) continue;
        StoreAttribute(entry->GetText(), new EWideString(*value));
    }
    for (uint32_t i = 0; i < source.m_contents.GetLength(); i++) {
        const EDescription* from = source.m_contents.GetAt(i);
        if (!from) continue;
        EDescription* child = CreateDescription();
        if (!child) break;
        child->CopyFrom(*from);
        // AddContent has already deleted the child when it fails, so there is nothing to free
        // here.
        if (!AddContent(child)) break;
    }
    return *this;
}

void EDescription::SetTag(const WChar* tag) {
    m_tag = tag ? tag : u"";
}

void EDescription::SetText(const WChar* text) {
    m_text = text ? text : u"";
}

// ---------------------------------------------------------------------------
// Attributes

const EWideString* EDescription::FindValue(const WChar* name) const {
    int32_t index = m_attributes.FindIndex(name);
    // A negative index turns into a very large unsigned one, so this relies on GetAt answering
    // null beyond the end.
    const ENamedEntry* entry = m_attributes.GetAt(uint32_t(index));
    // Attribute names must match exactly, whereas FindContentIndex compares child tags without
    // regard to case.
    if (!entry || WideCompare(name, entry->GetText()) != 0) return nullptr;
    return CheckedCast<EWideString>(entry->GetObject());
}

// Unlike a bare name search, this also answers -1 for an entry that has no value object.
int32_t EDescription::FindAttribute(const WChar* name) const {
    int32_t index = m_attributes.FindIndex(name);
    const ENamedEntry* entry = m_attributes.GetAt(uint32_t(index));
    if (!entry || WideCompare(name, entry->GetText()) != 0 || !entry->GetObject()) return -1;
    return index;
}

// Takes ownership of the value, so callers pass a new object and must not use it afterwards.
void EDescription::StoreAttribute(const WChar* name, EWideString* value) {
    // The array deletes the value itself when it cannot keep it.
    if (value) m_attributes.SetAt(name ? name : u"", value);
}

void EDescription::RemoveAttributeAt(int32_t index) {
    if (index < 0 || uint32_t(index) >= m_attributes.GetLength()) return;
    ENamedEntry* entry = m_attributes.GetAt(uint32_t(index));
    // The qualified call runs the base array's RemoveAt, and the entry fetched above is then
    // deleted here.
    m_attributes.EPtrArray::RemoveAt(uint32_t(index));
    delete entry;
}

void EDescription::RemoveAllAttributes() {
    m_attributes.RemoveAll();
}

// The default is returned for a missing attribute and also for a text without a number or with a
// digit outside its radix, such as "12AB".
int32_t EDescription::GetAttrInteger(const WChar* name, int32_t def) const {
    const EWideString* value = FindValue(name);
    if (!value) return def;
    int radix = ScanRadix(*value, false);
    int32_t result;
    if (radix == 0 || !ScanInteger(*value, radix, &result)) return def;
    return result;
}

uint32_t EDescription::GetAttrHexadecimal(const WChar* name, uint32_t def) const {
    const EWideString* value = FindValue(name);
    if (!value) return def;
    uint32_t result = 0;
    bool digit = false;
    for (uint32_t i = 0; i < value->GetLength(); i++) {
        WChar c = value->GetAt(i);
        if (c <= 32) continue;
        int d = HexValue(c);
        // The suffix H, or any other unit that is no digit, ends the number, and signs are not
        // accepted. Past eight significant digits only the low 32 bits remain.
        if (d < 0) break;
        result = result * 16 + uint32_t(d);
        digit = true;
    }
    // The default is used only when the attribute is missing; a value with no leading digit, such
    // as "-5", gives 0x80000000.
    return digit ? result : 0x80000000u;
}

double EDescription::GetAttrReal(const WChar* name, double def) const {
    const EWideString* value = FindValue(name);
    if (!value) return def;
    int radix = ScanRadix(*value, true);
    double result;
    if (radix == 0 || !ScanReal(*value, radix, &result)) return def;
    return result;
}

EWideString EDescription::GetAttrString(const WChar* name, const WChar* def) const {
    const EWideString* value = FindValue(name);
    if (value) return *value;
    return EWideString(def ? def : u"");
}

void EDescription::SetAttrInteger(const WChar* name, int32_t value) {
    StoreAttribute(name, new EWideString(IntegerText(value)));
}

void EDescription::SetAttrHexadecimal(const WChar* name, uint32_t value) {
    StoreAttribute(name, new EWideString(EWideString::FromHexadecimal(value, 8)));
}

void EDescription::SetAttrReal(const WChar* name, double value) {
    StoreAttribute(name, new EWideString(RealText(value)));
}

void EDescription::SetAttrString(const WChar* name, const WChar* value) {
    StoreAttribute(name, new EWideString(value ? value : u""));
}

// ---------------------------------------------------------------------------
// Children

EDescription* EDescription::GetContentAt(int32_t index) const {
    // Lets the -1 of a failed search be passed straight in, as SearchContent does.
    if (index < 0) return nullptr;
    return m_contents.GetAt(uint32_t(index));
}

// A null tag looks for a child with an empty tag, the form in which SetContentText stores text.
int32_t EDescription::FindContentIndex(int32_t start, const WChar* tag) const {
    if (start < 0) return -1;
    for (uint32_t i = uint32_t(start); i < m_contents.GetLength(); i++) {
        const EDescription* child = m_contents.GetAt(i);
        if (!child) continue;
        if (tag ? WideCompareNoCase(child->m_tag.GetText(), tag) == 0 : child->m_tag.IsEmpty()) {
            return int32_t(i);
        }
    }
    return -1;
}

EDescription* EDescription::SearchContent(int32_t start, const WChar* tag, int32_t* next) const {
    int32_t index = FindContentIndex(start, tag);
    // Passing this value as the next start continues the search: a hit at 2 gives 3. After the
    // last hit it is -1, which FindContentIndex rejects.
    if (next) *next = index < 0 ? -1 : index + 1;
    return GetContentAt(index);
}

EDescription* EDescription::GetOrCreateContent(int32_t start, const WChar* tag) {
    if (EDescription* found = SearchContent(start, tag, nullptr)) return found;
    EDescription* child = CreateDescription();
    if (!child) return nullptr;
    child->SetTag(tag);
    return AddContent(child) ? child : nullptr;
}

// Takes ownership of the child even on failure: after false it has been deleted and must not be
// touched. The parent pointer is simply overwritten, so the child must not still belong to another
// node.
bool EDescription::AddContent(EDescription* child) {
    if (!child) return false;
    uint32_t count = m_contents.GetLength();
    m_contents.SetAt(count, child);
    // The array's length is the only sign of whether the append worked.
    if (m_contents.GetLength() != count + 1) {
        delete child;
        return false;
    }
    child->m_parent = this;
    return true;
}

void EDescription::RemoveContentAt(int32_t index) {
    if (index < 0 || uint32_t(index) >= m_contents.GetLength()) return;
    EDescription* child = m_contents.GetAt(uint32_t(index));
    // The slot goes first, so the list does not hold a pointer to a deleted child.
    m_contents.RemoveAt(uint32_t(index));
    delete child;
}

void EDescription::RemoveAllContents() {
    m_contents.DeleteAll();
}

// ---------------------------------------------------------------------------
// Paths and values

int EDescription::SetContentText(const WChar* tag, const WChar* text) {
    // The text goes into an untagged first child of the target, not into the target's own m_text.
    // The result is 0 when stored and 1 when not.
    EDescription* target = tag ? GetOrCreateContent(0, tag) : this;
    if (!target) return 1;
    EDescription* first = target->GetContentAt(0);
    if (!first) {
        EDescription* child = target->CreateDescription();
        if (!child) return 1;
        child->SetText(text);
        return target->AddContent(child) ? 0 : 1;
    }
    // A first child with a tag or children of its own is structure, not text, and is not
    // overwritten.
    if (!first->m_tag.IsEmpty() || first->GetContentsCount() != 0) return 1;
    first->SetText(text);
    return 0;
}

EDescription* EDescription::GetContentByPath(const WChar* path) {
    EDescription* node = this;
    if (!path) return node;
    const WChar* p = path;
    while (*p) {
        // Leading, trailing and repeated separators are skipped, so "\A\\B" leads to A and then B,
        // and an empty path is this node itself.
        if (*p == '\\') {
            p++;
            continue;
        }
        const WChar* end = p;
        while (*end && *end != '\\') end++;
        EWideString segment(p, int32_t(end - p));
        // A missing node is added here, so even looking up a path can change the tree.
        node = node->GetOrCreateContent(0, segment.GetText());
        if (!node) return nullptr;
        p = end;
    }
    return node;
}

void EDescription::SetValueByPath(const WChar* path, const WChar* name, const WChar* value) {
    EDescription* node = GetContentByPath(path);
    if (!node) return;
    // A text of 32 units is still short and 33 is long; one control unit makes any length long.
    // Null and empty values take the attribute form.
    bool isLong = value && *value && (HoldsControl(value) || EWideString::TextLength(value) > 32);
    if (isLong) {
        // The old attribute goes first so that the name does not keep a stale short value. The
        // search is repeated after each removal because the positions shift.
        for (int32_t i; (i = node->m_attributes.FindIndex(name)) >= 0;) {
            const ENamedEntry* entry = node->m_attributes.GetAt(uint32_t(i));
            if (!entry || WideCompare(name, entry->GetText()) != 0) break;
            node->RemoveAttributeAt(i);
        }
        // If the child of that name starts with an element rather than text, the long value is
        // stored as an attribute after all.
        if (node->SetContentText(name, value) == 1) node->SetAttrString(name, value);
        return;
    }
    // An earlier long value may still sit in a child of this name, so that child is dealt with
    // before the attribute is set.
    int32_t index = node->FindContentIndex(0, name);
    if (index >= 0) {
        EDescription* child = node->GetContentAt(index);
        if (child->GetContentsCount() <= 1) child->RemoveAllContents();
        if (child->GetAttributeCount() == 0) node->RemoveContentAt(index);
    }
    node->SetAttrString(name, value);
}

void EDescription::SetValueByPath(const WChar* path, const WChar* name, int32_t value) {
    // The text has at most ten units and no control units, so an integer is stored as an
    // attribute. The temporary string lives until the call returns.
    SetValueByPath(path, name, IntegerText(value).GetText());
}
