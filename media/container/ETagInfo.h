// The tagged description text of image and sound files: lines of "#" and a
// key, each followed by the lines of its value.
//
// Parse reads such text into key/value items in the order of the text,
// Format writes items back (a value line that begins with "#" gets it
// doubled). Lines end with CR LF; a lone LF does not end a line.
#pragma once

#include <cstdint>

#include "base/EPtrArray.h"
#include "base/EString.h"
#include "platform/WindowTypes.h"

class ETagInfo : public EObjArray<AxoObject> {
public:
    class ETagItem : public AxoObject {
        AXO_DECLARE_CLASS(ETagItem, AxoObject)

    public:
        EWideString key;
        EWideString value;
    };

    // Built-in keys, by index.
    enum : uint32_t {
        kTitle = 0,
        kVocalPlayer = 1,
        kComposer = 2,
        kArranger = 3,
        kSource = 4,
        kTrack = 5,
        kReleaseDate = 6,
        kGenre = 7,
        kRewindPoint = 8,
        kHotSpot = 9,
        kResolution = 10,
        kComment = 11,
        kWords = 12,
        kReferenceFile = 13,
        kKnownKeyCount = 14,
    };

    ETagInfo() = default;
    ~ETagInfo() override = default;

    // The built-in key of an index, or null.
    static const WChar* GetKnownKey(uint32_t index);

    ETagItem* GetItem(uint32_t index) const { return static_cast<ETagItem*>(GetAt(index)); }

    // Replaces the items by those of the text (null: no items).
    void Parse(const WChar* text);
    // The items as text, starting with the byte-order mark U+FEFF.
    void Format(EWideString& out) const;
    // Appends an item; false when memory cannot be had.
    bool AddItem(const WChar* key, const WChar* value);
    bool AddKnownItem(uint32_t keyIndex, const WChar* value);
    // The value of the first item whose key equals `key` exactly, or null.
    const WChar* FindValue(const WChar* key) const;
    const WChar* GetKnownValue(uint32_t keyIndex) const;

    // "rewind-point" and "resolution" as integers; 0 when missing.
    int32_t GetRewindPoint() const;
    int32_t GetResolution() const;
    // "hot-spot": x, and y after a comma; missing parts are 0.
    plat::Point GetHotSpot() const;
};
