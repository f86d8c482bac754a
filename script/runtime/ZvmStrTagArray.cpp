/*
 * Keeps two lists in step: the base array owns the tag strings by ordinal, and m_order holds those
 * ordinals cast to pointers, sorted by text. AddTag stores the tag first and then asks
 * InsertionPoint where its ordinal belongs; FindTag relies on that sorting. Read rebuilds the
 * index by passing each stored tag through AddTag, so the index itself is not written to the file.
 */
#include "script/runtime/ZvmStrTagArray.h"

#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmSaveData.h"

ZvmStrTagArray::~ZvmStrTagArray() {
    RemoveAll();
}

void* ZvmStrTagArray::operator new(size_t size) noexcept {
    return zvmHeapAllocate(size);
}

void ZvmStrTagArray::operator delete(void* p) noexcept {
    zvmHeapFree(p);
}

uint32_t ZvmStrTagArray::InsertionPoint(const WChar* text) const {
    int32_t low = 0;
    int32_t high = int32_t(m_order.GetLength()) - 1;
    // Equal texts move low upward, which finds the end of a run of duplicates: inserting b into a,
    // b, b, c probes 1, 2 and 3 and answers 3.
    while (low <= high) {
        int32_t middle = low + (high - low) / 2;
        const EWideString* tag = GetTag(uint32_t(GetOrderAt(uint32_t(middle))));
        if (WideCompare(text, tag ? tag->GetText() : nullptr) < 0) {
            high = middle - 1;
        } else {
            low = middle + 1;
        }
    }
    return uint32_t(low);
}

int32_t ZvmStrTagArray::AddTag(EWideString* tag) {
    uint32_t ordinal = GetLength();
    SetSize(ordinal + 1);
    // A failed SetSize shows in the length alone. The tag is already owned here, so it is deleted
    // and the caller must not touch it again.
    if (GetLength() != ordinal + 1) {
        delete tag;
        return -1;
    }
    EPtrArray::SetAt(ordinal, tag);
    // Unnamed entries take an ordinal but stay out of the order index, so FindTag cannot meet
    // them.
    if (tag) {
        uint32_t at = InsertionPoint(tag->GetText());
        m_order.InsertAt(at, reinterpret_cast<void*>(intptr_t(ordinal)));
    }
    return int32_t(ordinal);
}

int32_t ZvmStrTagArray::FindTag(const WChar* name) const {
    int32_t low = 0;
    int32_t high = int32_t(m_order.GetLength()) - 1;
    while (low <= high) {
        int32_t middle = low + (high - low) / 2;
        int32_t ordinal = GetOrderAt(uint32_t(middle));
        const EWideString* tag = GetTag(uint32_t(ordinal));
        int32_t c = WideCompare(tag ? tag->GetText() : nullptr, name);
        if (c > 0) {
            high = middle - 1;
        } else if (c < 0) {
            low = middle + 1;
        } else {
            // With duplicates this is whichever one the bisection meets first: for b, b, c it is
            // the second.
            return ordinal;
        }
    }
    return -1;
}

void ZvmStrTagArray::ReleaseTags(std::vector<EWideString*>* tags) {
    for (uint32_t i = GetLength(); i-- > 0;) {
        if (auto* tag = static_cast<EWideString*>(EPtrArray::GetAt(i))) tags->push_back(tag);
    }
    if (GetLength()) SetSize(0);
    if (m_order.GetLength()) m_order.SetSize(0);
}

void ZvmStrTagArray::RemoveAll() {
    m_order.RemoveAll();
    uint32_t i = GetLength();
    while (i > 0) {
        --i;
        delete static_cast<EWideString*>(EPtrArray::GetAt(i));
    }
    EPtrArray::RemoveAll();
}

AxoError ZvmStrTagArray::Write(AxoFileObject* file) const {
    if (!zvmWriteU32(file, GetLength())) return kAxoErrorGeneral;
    for (uint32_t i = 0; i < GetLength(); i++) {
        const EWideString* tag = GetTag(i);
        // A null tag and an empty one are both written as 0, so Read brings either back as an
        // unnamed entry.
        uint32_t n = tag ? tag->GetLength() : 0;
        if (!zvmWriteU32(file, n)) return kAxoErrorGeneral;
        if (n && !zvmWriteUnits(file, tag->GetText(), n)) return kAxoErrorGeneral;
    }
    return kAxoSuccess;
}

AxoError ZvmStrTagArray::Read(AxoFileObject* file) {
    uint32_t count = 0;
    if (!zvmReadU32(file, &count)) return kAxoSuccess;
    // Every tag takes at least its length field: a count or a length that
    // the rest of the file cannot hold is corrupt, and is refused before
    // anything is allocated for it.
    if (uint64_t(count) * 4 > zvmRemainingBytes(file)) return kAxoErrorGeneral;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t n = 0;
        if (!zvmReadU32(file, &n)) return kAxoErrorGeneral;
        if (uint64_t(n) * 2 > zvmRemainingBytes(file)) return kAxoErrorGeneral;
        EWideString* tag = nullptr;
        if (n > 0) {
            tag = new EWideString;
            if (!tag) return kAxoErrorGeneral;
            tag->ReallocBuffer(n);
            if (!tag->GetBuffer() || tag->GetCapacity() < n ||
                !zvmReadUnits(file, tag->GetBuffer(), n)) {
                delete tag;
                return kAxoErrorGeneral;
            }
            tag->SetLength(n);
        }
        // AddTag has already deleted the tag when it fails.
        if (AddTag(tag) < 0) return kAxoErrorGeneral;
    }
    return kAxoSuccess;
}
