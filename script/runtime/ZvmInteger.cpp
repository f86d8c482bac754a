#include "script/runtime/ZvmInteger.h"

ZvmInteger::ZvmInteger(int64_t value, uint64_t mask) : m_value(value), m_mask(mask) {
    m_typeCode = kZvmTypeInteger;
}

const WChar* ZvmInteger::GetTypeName() const {
    return u"Integer";
}

ZvmObject* ZvmInteger::Duplicate() {
    return new ZvmInteger(m_value, kZvmMaskAll);
}
