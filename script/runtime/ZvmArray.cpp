#include "script/runtime/ZvmArray.h"

#include "script/runtime/ZvmInteger.h"

ZvmArray::ZvmArray() {
    m_typeCode = kZvmTypeArray;
}

ZvmArray::~ZvmArray() {
    m_elements.DeleteAll();
}

bool ZvmArray::Append(ZvmObject* object) {
    uint32_t n = m_elements.GetLength();
    m_elements.SetAt(n, object);
    return m_elements.GetLength() == n + 1 && m_elements.GetAt(n) == object;
}

const WChar* ZvmArray::GetTypeName() const {
    return u"Array";
}

bool ZvmArray::DuplicateElementsInto(ZvmArray* copy) {
    ZvmDuplicationScope scope(this);
    uint32_t n = m_elements.GetLength();
    copy->m_elements.SetSize(n);
    if (copy->m_elements.GetLength() != n) return false;
    for (uint32_t i = 0; i < n; i++) {
        ZvmObject* e = m_elements.GetAt(i);
        if (e) copy->m_elements.SetAt(i, e->Duplicate());
    }
    return true;
}

ZvmObject* ZvmArray::Duplicate() {
    ZvmArray* copy = new ZvmArray;
    if (copy && !DuplicateElementsInto(copy)) {
        delete copy;
        return nullptr;
    }
    return copy;
}

AxoError ZvmArray::GetElementIndex(int32_t* index, ZvmObject* key) {
    ZvmObject* k = Dereference(key);
    if (!k || k->GetTypeCode() != kZvmTypeInteger) {
        return AXO_ERROR_TEXT(u8"Array 型の指標は整数型でなければなりません。");
    }
    *index = static_cast<int32_t>(static_cast<ZvmInteger*>(k)->GetValue());
    return kAxoSuccess;
}

ZvmObject* ZvmArray::GetElementAt(int32_t index) {
    return m_elements.GetAt(static_cast<uint32_t>(index));
}

ZvmObject* ZvmArray::SetElementAt(int32_t index, ZvmObject* object) {
    if (index < 0) return nullptr;
    uint32_t i = static_cast<uint32_t>(index);
    if (i < m_elements.GetLength()) {
        ZvmObject* old = m_elements.GetAt(i);
        if (old == object) return object;
        m_elements.SetAt(i, object);
        delete old;
        return object;
    }
    m_elements.SetAt(i, object);
    return i < m_elements.GetLength() && m_elements.GetAt(i) == object ? object : nullptr;
}

void ZvmArray::LinkElements() {
    for (uint32_t i = 0; i < m_elements.GetLength(); i++) {
        if (ZvmObject* e = m_elements.GetAt(i)) {
            e->SetContainer(this, static_cast<int32_t>(i));
            e->LinkElements();
        }
    }
}

void ZvmArray::ReleaseReferences(ZvmContext* context) {
    for (uint32_t i = 0; i < m_elements.GetLength(); i++) {
        if (ZvmObject* e = m_elements.GetAt(i)) e->ReleaseReferences(context);
    }
    ZvmObject::ReleaseReferences(context);
}

AxoError ZvmArray::RestoreReferences(ZvmContext* context) {
    for (uint32_t i = 0; i < m_elements.GetLength(); i++) {
        if (ZvmObject* e = m_elements.GetAt(i)) e->RestoreReferences(context);
    }
    return kAxoSuccess;
}
