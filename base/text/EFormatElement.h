// One node of a compiled format pattern.
//
// A pattern is a small language of literal tokens and strings, token
// classes, character sets, optional parts, alternatives, repetition and
// capture groups. EStreamWideString compiles it into a tree of these nodes
// (rooted in a sequence) and matches, searches and replaces with it. The tree
// lives only for the operation that compiled it.
//
// Pattern syntax, construct by construct:
//   units 0-32     spaces in the text (a run counts once)
//   word, +=       the next token, letters compared without case
//   &text&         the next units, letters without case; &+text& exactly;
//                  &!text& the next token exactly
//   \u  %41        one literal unit
//   %c u           skip to the next u (not consumed)
//   %t %n          any token; a decimal integer
//   %s %x          skip ahead to where the rest of the pattern can start
//   <a-z\>%20>     one unit of a set; <-...> negated; <...>* one or more
//   *              the element before, repeated
//   ( )            a capture group
//   [ ]            an optional part
//   { | }          the first matching alternative
//   \ at the end   only spaces may be left in the text
#pragma once

#include <cstdint>

#include "base/EPtrArray.h"
#include "base/EString.h"

class EFormatElement : public EObjArray<EFormatElement> {
public:
    enum Kind : uint32_t {
        kToken = 0,
        kLiteral = 1,
        kSpace = 2,
        kSkipToChar = 3,
        kAnyToken = 4,
        kSkipAhead = 5,
        kSkipAheadX = 6,
        kInteger = 7,
        kTextEnd = 8,
        kCharSet = 9,
        kRepeat = 10,
        kCaptureStart = 11,
        kCaptureEnd = 12,
        kOptional = 13,
        kAlternatives = 14,
        kSequence = 15,
    };
    enum : uint32_t {
        kFlagExact = 0x1,     // kinds 0 and 1: letters compared with case
        kFlagNegated = 0x2,   // kind 9
        kFlagRepeated = 0x4,  // kind 9: one or more units
    };

    explicit EFormatElement(uint32_t kind, EFormatElement* parent = nullptr);

    EFormatElement* GetChild(int32_t index) const {
        return index >= 0 ? GetAt(static_cast<uint32_t>(index)) : nullptr;
    }
    int32_t GetChildCount() const { return static_cast<int32_t>(GetLength()); }
    // Appends a new child of `kind`; null when memory runs out.
    EFormatElement* AddChild(uint32_t kind);
    // The number of capture groups in this subtree.
    uint32_t CountCaptureGroups() const;
    // Index of a direct child, or -1.
    int32_t IndexOfChild(const EFormatElement* e) const;

    // Set members (kind 9): units below 128 in `set`, others in `text`.
    void AddMember(WChar u);
    // Whether a unit matches the set, negation included.
    bool MatchesUnit(WChar u) const;

    uint32_t kind;
    uint32_t flags;
    EFormatElement* parent;  // not owned; null for the root
    // The literal of kinds 0, 1 and 3; the members of 128 and above of kind 9.
    EWideString text;
    uint32_t set[4];
};
