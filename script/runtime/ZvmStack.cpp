#include "script/runtime/ZvmStack.h"

AxoError ZvmStack::Push(ZvmObject* object) {
    if (!Append(object)) {
        delete object;
        return kAxoErrorGeneral;
    }
    return kAxoSuccess;
}

ZvmObject* ZvmStack::Pop() {
    uint32_t n = m_elements.GetLength();
    if (n == 0 || InnermostBase() >= n) return nullptr;
    ZvmObject* top = m_elements.GetAt(n - 1);
    m_elements.SetAt(n - 1, nullptr);
    m_elements.SetSize(n - 1);
    return top;
}

const WChar* ZvmStack::GetTypeName() const {
    return u"Stack";
}
