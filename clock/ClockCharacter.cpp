/*
 * Reads a character's description from its archive and picks the animation to show at a given
 * minute. Load turns each "image" element into a ClockAnimation that has its file name and times
 * but no pictures yet. FindAnimation returns the first item that ClockItemMatches accepts and
 * loads its pictures on demand, while LoadAnimations fetches the outstanding ones in one go. The
 * archive is closed between calls, so archivePath must stay valid for as long as items may still
 * need loading.
 */
#include "clock/ClockCharacter.h"

#include <memory>

#include "base/file/AxoFileObject.h"
#include "base/file/ERawFile.h"
#include "base/file/EStreamBuffer.h"
#include "base/text/EDescription.h"
#include "base/text/TextEncoding.h"
#include "media/container/OZAVEArchive.h"

namespace {

constexpr uint32_t kMinutesPerDay = 1440;

// "h:m" (the colon optional) as minutes; digits only, each part "0" when empty.
uint32_t ParseTime(const EWideString& text) {
    // Each part is held in 64 bits and capped at 0xFFFFFFFF after every digit, so neither the next
    // digit nor the sum below can overflow. "7:30" leaves 7 and 30, which gives 450.
    uint64_t parts[2] = {0, 0};
    int part = 0;
    for (uint32_t i = 0; i < text.GetLength(); i++) {
        const WChar c = text.GetAt(i);
        if (c >= u'0' && c <= u'9') {
            parts[part] = parts[part] * 10 + uint64_t(c - u'0');
            if (parts[part] > 0xFFFFFFFFu) parts[part] = 0xFFFFFFFFu;
        } else if (c == u':' && part == 0) {
            part = 1;
        } else if (c == u' ' || c == u'\t') {
            if (part == 0 && i > 0) part = 1;  // "h m"
        } else {
            // Any other character, a second colon included, ends the reading, and what was read so
            // far counts.
            break;
        }
    }
    const uint64_t minutes = parts[0] * 60 + parts[1];
    return minutes > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(minutes);
}

// Splits the text at blanks and control characters and collects the bits of the words it knows.
// Unknown words are ignored, and a text without a known word gives 0, which makes a time-of-day
// item.
uint32_t ParseOptions(const EWideString& text) {
    uint32_t options = 0;
    uint32_t i = 0;
    const uint32_t n = text.GetLength();
    while (i < n) {
        while (i < n && text.GetAt(i) <= u' ') i++;
        const uint32_t start = i;
        while (i < n && text.GetAt(i) > u' ') i++;
        if (i == start) break;
        const EWideString word = text.Middle(int32_t(start), int32_t(i - start));
        if (word == u"alarm") options |= kClockItemAlarm;
        if (word == u"timer") options |= kClockItemTimer;
    }
    return options;
}

// Opens the archive over `file`; null when it is not one.
std::unique_ptr<OZAVEArchive> OpenArchive(AxoFileObject* file) {
    if (!file) return nullptr;
    auto archive = std::make_unique<OZAVEArchive>();
    // The archive is opened over `file` without owning it here, so callers declare the file first
    // and the archive is destroyed before it.
    if (archive->Open(file, nullptr) != 0) return nullptr;
    return archive;
}

}  // namespace

AxoFileObject* ClockCharacter::OpenArchiveFile() {
    auto file = std::make_unique<ERawFile>();
    if (file->Open(archivePath.GetText(), kAxoFileRead | kAxoFileShareRead) != 0) return nullptr;
    return file.release();
}

int32_t ClockCharacter::Load(const char* path) {
    archivePath = path;
    std::unique_ptr<AxoFileObject> file(OpenArchiveFile());
    std::unique_ptr<OZAVEArchive> archive = OpenArchive(file.get());
    if (!archive || archive->OpenFileByPath("index.xml") != 0) return 1;
    EStreamBuffer buffer;
    const AxoError read = buffer.ReadFromFile(archive.get());
    // The archive itself serves as the stream and delivers the entry opened above.
    archive->Close();
    archive.reset();
    file.reset();
    if (read != 0) return 1;
    EDescription document;
    if (document.ReadDescription(&buffer, kDescriptionAutomatic, kEncodingShiftJis) != 0) return 1;
    return ReadDescription(document);
}

int32_t ClockCharacter::ReadDescription(EDescription& document) {
    EDescription* character = nullptr;
    for (uint32_t i = 0; i < document.GetContentsCount() && !character; i++) {
        EDescription* child = document.GetContentAt(int32_t(i));
        if (child && WideCompareNoCase(child->m_tag.GetText(), u"character") == 0)
            character = child;
    }
    if (!character) return 1;
    name = EString(character->GetAttrString(u"name", u"キャラクター").GetText());
    theme = character->GetAttrInteger(u"thema", 0);
    timerPage = character->GetAttrInteger(u"timer", 0);
    alarmPage = character->GetAttrInteger(u"alarm", 0);
    // Items of an earlier load go first, so pointers that FindAnimation returned before are no
    // longer valid.
    items.DeleteAll();
    for (uint32_t i = 0; i < character->GetContentsCount(); i++) {
        EDescription* child = character->GetContentAt(int32_t(i));
        if (!child || !(child->m_tag == u"image")) continue;
        auto item = std::make_unique<ClockAnimation>();
        item->file = EString(child->GetAttrString(u"file", u"").GetText());
        item->options = ParseOptions(child->GetAttrString(u"option", u""));
        item->begin = ParseTime(child->GetAttrString(u"begin", u"0:0"));
        // Both times default to minute 0. A time-of-day item without an "end" therefore matches no
        // minute, because the end is exclusive.
        item->end = ParseTime(child->GetAttrString(u"end", u"0:0"));
        const uint32_t at = items.GetLength();
        items.InsertAt(at, item.get());
        // The array takes ownership only if the item really arrived in it; otherwise the
        // unique_ptr deletes it.
        if (items.GetAt(at) == item.get()) item.release();
    }
    return 0;
}

void ClockCharacter::LoadItem(OZAVEArchive* archive, ClockAnimation* item) {
    if (archive->OpenFileByPath(item->file.GetText()) != 0) return;
    // A broken item is released so that it does not count as loaded and a later call tries it
    // again.
    if (item->Load(archive, nullptr, nullptr) != 0) item->Release();
    // Leaves the entry opened above, so that the next item's path is looked up from the same
    // place.
    archive->AscendFile();
}

int32_t ClockCharacter::LoadAnimations() {
    bool missing = false;
    for (uint32_t i = 0; i < items.GetLength() && !missing; i++)
        missing = items.GetAt(i) && !items.GetAt(i)->IsLoaded();
    if (!missing) return 0;  // nothing left to load: the archive need not be opened
    std::unique_ptr<AxoFileObject> file(OpenArchiveFile());
    std::unique_ptr<OZAVEArchive> archive = OpenArchive(file.get());
    if (!archive) return 1;
    for (uint32_t i = 0; i < items.GetLength(); i++) {
        ClockAnimation* item = items.GetAt(i);
        if (!item || item->IsLoaded() || item->file.IsEmpty()) continue;
        LoadItem(archive.get(), item);
    }
    archive->Close();
    return 0;
}

bool ClockItemMatches(const ClockAnimation& item, uint32_t t, const ClockItemState& state) {
    // The end is exclusive: 23:00 to 24:00 parses to 1380 and 1440 and covers the last hour up to
    // 23:59.
    if (item.options == 0) return item.begin <= t && t < item.end;
    if ((item.options & kClockItemAlarm) && state.alarmOn) {
        // The `end` minutes before the alarm time, across midnight, without
        // the alarm minute itself.
        const uint64_t a = uint64_t(state.alarmHour) * 60 + state.alarmMinute;
        // With the alarm at 0:10 and an `end` of 30, a is 10 and s is (10 + 1440 - 30) % 1440 =
        // 1420. As a is not above s, the item matches from 23:40 on or before 0:10.
        const uint64_t s = (a + kMinutesPerDay - item.end % kMinutesPerDay) % kMinutesPerDay;
        if (a > s ? (s <= t && t < a) : (t >= s || t < a)) return true;
    }
    if ((item.options & kClockItemTimer) && state.timerOn) {
        // With a total of 1800 seconds and an `end` of 5, the item matches once 1500 seconds have
        // elapsed.
        if (uint64_t(state.timerElapsed) + uint64_t(item.end) * 60 >= state.timerTotal)
            return true;
    }
    return false;
}

ClockAnimation* ClockCharacter::FindAnimation(int32_t hour, int32_t minute,
                                              const ClockItemState& state) {
    const uint32_t t = uint32_t(hour * 60 + minute);
    // The order in the description decides between several matches, so an alarm or timer item
    // shows over a time-of-day item only if it stands before it.
    for (uint32_t i = 0; i < items.GetLength(); i++) {
        ClockAnimation* item = items.GetAt(i);
        if (!item || !ClockItemMatches(*item, t, state)) continue;
        // Which item matches does not depend on what is loaded, so only the
        // match is loaded, when it is first shown: start-up decodes the one
        // animation of the moment instead of every one of the character.
        if (!item->IsLoaded() && !item->file.IsEmpty()) {
            std::unique_ptr<AxoFileObject> file(OpenArchiveFile());
            if (std::unique_ptr<OZAVEArchive> archive = OpenArchive(file.get())) {
                LoadItem(archive.get(), item);
                archive->Close();
            }
        }
        // The match is returned even when its pictures did not load, and no later item takes its
        // place. `items` keeps ownership.
        return item;
    }
    return nullptr;
}
