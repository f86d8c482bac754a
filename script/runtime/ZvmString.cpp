#include "script/runtime/ZvmString.h"

ZvmString::ZvmString() {
    m_typeCode = kZvmTypeString;
}

ZvmString::ZvmString(const WChar* text) : m_text(text) {
    m_typeCode = kZvmTypeString;
}

const WChar* ZvmString::GetTypeName() const {
    return u"String";
}

ZvmObject* ZvmString::Duplicate() {
    ZvmString* copy = new ZvmString;
    if (copy) copy->SetText(m_text);
    return copy;
}
