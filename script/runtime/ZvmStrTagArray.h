// A table of names in insertion order with an index sorted by text.
//
// The position of a tag in the table is its ordinal; member indices, stack
// variable names and image names are ordinals. The order index lists the
// ordinals of the non-null tags sorted by UTF-16 code units, so a name is
// found by bisection. The table itself lives on the runtime heap; its tags
// are ordinary engine strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/AxoError.h"
#include "base/EPtrArray.h"
#include "base/EString.h"

class AxoFileObject;

class ZvmStrTagArray : public EPtrArray {
    AXO_DECLARE_CLASS(ZvmStrTagArray, EPtrArray)

public:
    ZvmStrTagArray() {}
    ~ZvmStrTagArray() override;

    // Appends the tag (owned; null for an unnamed entry) and answers its
    // ordinal. Equal names go after the ones already there.
    int32_t AddTag(EWideString* tag);
    // The ordinal of a tag equal to the name (case counts), or -1.
    int32_t FindTag(const WChar* name) const;
    // Deletes every tag, last to first, and empties both arrays.
    void RemoveAll();
    // Empties both arrays keeping their storage, and hands the tags over
    // (now the caller's), the last ordinal first.
    void ReleaseTags(std::vector<EWideString*>* tags);

    // The tag of an ordinal, null for an unnamed entry or past the end.
    const EWideString* GetTag(uint32_t ordinal) const {
        return static_cast<const EWideString*>(GetAt(ordinal));
    }
    // The order index: position i holds the ordinal of the i-th name.
    uint32_t GetOrderLength() const { return m_order.GetLength(); }
    int32_t GetOrderAt(uint32_t i) const {
        return static_cast<int32_t>(reinterpret_cast<intptr_t>(m_order.GetAt(i)));
    }

    // Little-endian: u32 count, then per tag u32 length in UTF-16 units
    // (0 for an empty or null tag) and the units. Write answers 0, or 1 on a
    // short write. Read appends to what the table holds: 0, also when the
    // file ends before the count; 1 when a count or length needs more bytes
    // than the file still holds (the tags read so far stay).
    AxoError Write(AxoFileObject* file) const;
    AxoError Read(AxoFileObject* file);

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* p) noexcept;

private:
    // Where a new text goes in the order index (after equal ones).
    uint32_t InsertionPoint(const WChar* text) const;

    EPtrArray m_order;
};
