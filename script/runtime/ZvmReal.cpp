#include "script/runtime/ZvmReal.h"

ZvmReal::ZvmReal(double value) : m_value(value) {
    m_typeCode = kZvmTypeReal;
}

const WChar* ZvmReal::GetTypeName() const {
    return u"Real";
}

ZvmObject* ZvmReal::Duplicate() {
    return new ZvmReal(m_value);
}
