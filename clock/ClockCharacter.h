// A character: an archive beside the program with a description
// "index.xml", timed animations for the sprite "ID_CHAR" and the numbers of
// the skin pages and background that go with it.
#pragma once

#include <cstdint>

#include "base/EPtrArray.h"
#include "base/EString.h"
#include "graphics/image/UvoAnimation.h"

class AxoFileObject;
class EDescription;
class OZAVEArchive;

// Option bits of a timed item.
enum : uint32_t {
    kClockItemAlarm = 0x1,
    kClockItemTimer = 0x2,
};

// One timed item of a character, with its animation once loaded.
class ClockAnimation : public UvoAnimation {
public:
    uint32_t options = 0;  // 0: a time-of-day item
    uint32_t begin = 0;    // minutes after midnight
    uint32_t end = 1;      // time of day, or a length in minutes for alarm and timer items
    EString file;          // path inside the archive

    bool IsLoaded() const { return record != nullptr || GetImageCount() != 0; }
};

// What the matching of alarm and timer items needs of the clock's state.
struct ClockItemState {
    bool alarmOn = false;
    uint32_t alarmHour = 0;
    uint32_t alarmMinute = 0;
    bool timerOn = false;
    uint32_t timerElapsed = 0;  // seconds
    uint32_t timerTotal = 0;    // seconds
};

class ClockCharacter {
public:
    ClockCharacter() = default;
    virtual ~ClockCharacter() = default;
    ClockCharacter(const ClockCharacter&) = delete;
    ClockCharacter& operator=(const ClockCharacter&) = delete;

    // Reads "index.xml" of the archive at `path`. 0, or 1 when the archive
    // or the entry does not open or no "character" element is found.
    int32_t Load(const char* path);
    // Loads the animations of the items not loaded yet; missing or broken
    // ones are tried again next time. 0, or 1 when the archive does not open.
    int32_t LoadAnimations();
    // The first item that matches the time of day, or null. The match is
    // loaded first when it is not yet (a missing or broken one is tried
    // again next time).
    ClockAnimation* FindAnimation(int32_t hour, int32_t minute, const ClockItemState& state);

    EString archivePath;
    EString name;
    int32_t theme = 0;
    int32_t timerPage = 0;
    int32_t alarmPage = 0;
    EObjArray<ClockAnimation> items;

protected:
    // The archive file, opened for shared reading; the caller deletes it.
    // Null when it does not open.
    virtual AxoFileObject* OpenArchiveFile();

private:
    int32_t ReadDescription(EDescription& document);
    // Loads the item's file from the open archive (released when broken).
    static void LoadItem(OZAVEArchive* archive, ClockAnimation* item);
};

// Whether an item matches at minute `t` of the day (0..1439).
bool ClockItemMatches(const ClockAnimation& item, uint32_t t, const ClockItemState& state);
