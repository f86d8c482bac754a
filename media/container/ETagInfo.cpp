/*
 * Turns tagged text into key/value items and back, and looks values up. Parse empties the list and
 * hands each key with its value lines to AddItem; Format walks the items in order and puts back
 * the line end and doubled "#" that Parse took away. The numeric getters go from a known index to
 * its key, to the first matching item, and read its text afresh at each call.
 */
#include "media/container/ETagInfo.h"

#include "base/text/EStreamWideString.h"

namespace {

// The enum values in the header index this table, so both must keep one order: kRewindPoint is 8,
// and so is "rewind-point".
const WChar* const kKnownKeys[ETagInfo::kKnownKeyCount] = {
    u"title", u"vocal-player", u"composer", u"arranger",   u"source",  u"track", u"release-date",
    u"genre", u"rewind-point", u"hot-spot", u"resolution", u"comment", u"words", u"reference-file",
};

constexpr WChar kCr = 0x0D;
constexpr WChar kLf = 0x0A;

uint32_t Length(const WChar* s) {
    uint32_t n = 0;
    while (s[n]) n++;
    return n;
}

// Index of the next CR LF at or after `from`, or `length` when none.
uint32_t FindLineEnd(const WChar* text, uint32_t from, uint32_t length) {
    for (uint32_t i = from; i + 1 < length; i++) {
        if (text[i] == kCr && text[i + 1] == kLf) return i;
    }
    return length;
}

int32_t ReadNumber(EStreamWideString& s) {
    return s.ReadInteger(0);
}

}  // namespace

const WChar* ETagInfo::GetKnownKey(uint32_t index) {
    return index < kKnownKeyCount ? kKnownKeys[index] : nullptr;
}

bool ETagInfo::AddItem(const WChar* key, const WChar* value) {
    ETagItem* item = new ETagItem;
    if (!item) return false;
    item->key = key ? key : u"";
    item->value = value ? value : u"";
    const uint32_t n = GetLength();
    InsertAt(n, item);
    // Success is judged by the array itself: one longer, with the item at its end. Otherwise the
    // item still belongs to this method and is deleted.
    if (GetLength() != n + 1 || GetAt(n) != item) {
        delete item;
        return false;
    }
    return true;
}

bool ETagInfo::AddKnownItem(uint32_t keyIndex, const WChar* value) {
    const WChar* key = GetKnownKey(keyIndex);
    return key && AddItem(key, value);
}

void ETagInfo::Parse(const WChar* text) {
    // The old items go first, so `text` must not point into a value of this object.
    DeleteAll();
    if (!text) return;
    const uint32_t length = Length(text);
    // Text without a leading "#" becomes one comment item, untrimmed. Empty text also lands here
    // and gives an empty comment, while null gives no items.
    if (text[0] != u'#') {
        AddItem(kKnownKeys[kComment], text);
        return;
    }
    uint32_t at = 0;
    while (at < length && text[at] == u'#') {
        at++;
        while (at < length && text[at] <= 0x20) at++;
        const uint32_t keyStart = at;
        while (at < length && text[at] > 0x20) at++;
        EWideString key(text + keyStart, static_cast<int32_t>(at - keyStart));
        at = FindLineEnd(text, at, length);
        at = at < length ? at + 2 : length;
        EWideString value;
        // `at` stands on a line start at each pass, so only a single "#" there ends the value; one
        // inside a line is plain text.
        while (at < length && !(text[at] == u'#' && (at + 1 >= length || text[at + 1] != u'#'))) {
            const uint32_t from = text[at] == u'#' ? at + 1 : at;  // "##" stands for "#"
            const uint32_t end = FindLineEnd(text, at, length);
            const uint32_t next = end < length ? end + 2 : length;
            value.Append(text + from, static_cast<int32_t>(next - from));
            at = next;
        }
        // Trailing blanks and line ends are cut, so "abc" CR LF CR LF is kept as "abc"; line ends
        // inside the value stay.
        uint32_t keep = value.GetLength();
        while (keep > 0 && value.GetAt(keep - 1) <= 0x20) keep--;
        AddItem(key.GetText(), value.Left(static_cast<int32_t>(keep)).GetText());
    }
}

void ETagInfo::Format(EWideString& out) const {
    static const WChar kMark[] = {0xFEFF, 0};
    static const WChar kLineEnd[] = {kCr, kLf, 0};
    out = kMark;
    for (uint32_t i = 0; i < GetLength(); i++) {
        const ETagItem* item = GetItem(i);
        if (!item) continue;
        out += u"#";
        out += item->key;
        out += kLineEnd;
        const WChar* v = item->value.GetText();
        const uint32_t length = item->value.GetLength();
        for (uint32_t at = 0; at < length;) {
            if (v[at] == u'#') out += u"#";
            const uint32_t end = FindLineEnd(v, at, length);
            const uint32_t next = end < length ? end + 2 : length;
            out.Append(v + at, static_cast<int32_t>(next - at));
            at = next;
        }
        const uint32_t n = out.GetLength();
        // The next "#" must start a line. An empty value adds nothing here, because the text
        // already ends with the key's CR LF.
        if (n < 2 || out.GetAt(n - 2) != kCr || out.GetAt(n - 1) != kLf) out += kLineEnd;
    }
}

const WChar* ETagInfo::FindValue(const WChar* key) const {
    if (!key) return nullptr;
    for (uint32_t i = 0; i < GetLength(); i++) {
        const ETagItem* item = GetItem(i);
        if (item && item->key == key) return item->value.GetText();
    }
    return nullptr;
}

const WChar* ETagInfo::GetKnownValue(uint32_t keyIndex) const {
    const WChar* key = GetKnownKey(keyIndex);
    return key ? FindValue(key) : nullptr;
}

int32_t ETagInfo::GetRewindPoint() const {
    const WChar* v = GetKnownValue(kRewindPoint);
    if (!v) return 0;
    EStreamWideString s(v);
    return ReadNumber(s);
}

int32_t ETagInfo::GetResolution() const {
    const WChar* v = GetKnownValue(kResolution);
    if (!v) return 0;
    EStreamWideString s(v);
    return ReadNumber(s);
}

plat::Point ETagInfo::GetHotSpot() const {
    plat::Point p = {0, 0};
    const WChar* v = GetKnownValue(kHotSpot);
    if (!v) return p;
    EStreamWideString s(v);
    // The stream is passed by reference, so the comma is looked for where x ended: "12,34" gives
    // 12 and 34, "12" leaves y at 0.
    p.x = ReadNumber(s);
    if (s.ReadCharIf(u",")) p.y = ReadNumber(s);
    return p;
}
