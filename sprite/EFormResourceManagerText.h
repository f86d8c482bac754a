// Small text helpers of the skin manager and its style readers.
#pragma once

#include <string>

#include "base/EString.h"
#include "base/text/EDescription.h"
#include "platform/CodePage.h"

namespace skin_text {

// An attribute's text, empty when it is missing.
inline EWideString Attr(const EDescription* element, const WChar* name) {
    return element->GetAttrString(name, u"");
}

// Wide text in the system code page.
inline std::string Narrow(const WChar* text) {
    return plat::Utf16ToSjis(text ? std::u16string(text) : std::u16string());
}

}  // namespace skin_text
