// The text scanner of the XML reader.
//
// It differs from its base in two rules only: names go on over '.', '-'
// and ':' (so xml:lang and a.b-c are one name), and in the older syntax
// (mode 1) a backslash inside a quoted value protects the quote after it.
#pragma once

#include <cstdint>

#include "base/text/EStreamWideString.h"

class EDescriptionStream : public EStreamWideString {
    AXO_DECLARE_CLASS(EDescriptionStream, EStreamWideString)

public:
    EDescriptionStream() {}
    EDescriptionStream(const EWideString& text) : EStreamWideString(text) {}

    using EStreamWideString::operator=;

    // In mode 1 the scan for a quote steps over the unit after a backslash.
    uint32_t SkipToChar(WChar c, int mode) override;
    // A word also takes in '.', '-' and ':'.
    uint32_t SkipToken(int* kind) override;
    using EStreamWideString::SkipToken;
};
