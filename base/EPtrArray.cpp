/*
 * Stores pointers in one heap block that grows in steps, and builds on it a table of named objects
 * kept sorted for bisection. Growth runs from SetAt, InsertAt and InsertArray through SetSize and
 * Reserve to ReallocBuffer. These report no error to the outside: a failed allocation leaves
 * length and capacity as they were, so each caller compares them afterwards. Code that adds a
 * growth path has to make the same check before writing to m_data.
 */
#include "base/EPtrArray.h"

#include <cstring>
#include <new>

#include "base/AxoHeap.h"

// ---------------------------------------------------------------------------
// EPtrArray

EPtrArray::EPtrArray(const EPtrArray& source, int32_t first, int32_t count)
    : m_data(nullptr), m_length(0), m_capacity(0), m_step(source.m_step) {
    if (first < 0 || static_cast<uint32_t>(first) >= source.m_length) return;
    uint32_t start = static_cast<uint32_t>(first);
    uint32_t rest = source.m_length - start;
    uint32_t n = (count < 0 || static_cast<uint32_t>(count) > rest) ? rest : count;
    if (n == 0) return;
    uint32_t s = m_step;
    // Worked out from n, because m_length is still 0 and StepInForce would answer 1. Ten elements
    // with no stored step give s = 5 and room for 15.
    if (s == 0) s = n / 2 ? n / 2 : 1;
    uint64_t room = (static_cast<uint64_t>(n / s) + 1) * s;
    if (room > 0xFFFFFFFFu) return;
    ReallocBuffer(static_cast<uint32_t>(room));
    if (m_capacity < n) return;
    memcpy(m_data, source.m_data + start, n * sizeof(void*));
    m_length = n;
}

EPtrArray::~EPtrArray() {
    if (m_data) axoHeapFree(0, m_data, 0);
}

// Nothing here compares n with the length; a caller that shrinks the storage must do so first, as
// SetLimit does.
void EPtrArray::ReallocBuffer(uint32_t n) {
    if (n == 0) {
        FreeBuffer();
        return;
    }
    size_t bytes = static_cast<size_t>(n) * sizeof(void*);
    void* p = m_data ? axoHeapReallocate(0, m_data, bytes, 0) : axoHeapAllocate(0, bytes, 0);
    if (!p) return;
    m_data = static_cast<void**>(p);
    m_capacity = n;
}

void EPtrArray::FreeBuffer() {
    if (m_data) axoHeapFree(0, m_data, 0);
    m_data = nullptr;
    m_capacity = 0;
}

uint32_t EPtrArray::StepInForce() const {
    if (m_step) return m_step;
    // Half the length makes growth proportional, so repeated appends seldom move the storage.
    return m_length / 2 ? m_length / 2 : 1;
}

bool EPtrArray::Reserve(uint32_t n) {
    if (m_data && n <= m_capacity) return true;
    uint32_t s = StepInForce();
    // Goes to the next multiple of the step above n: at length 10 with no stored step, s is 5 and
    // n = 11 gives 11 - 1 + 5 = 15.
    uint64_t room = static_cast<uint64_t>(n) - n % s + s;
    if (room > 0xFFFFFFFFu) return false;
    ReallocBuffer(static_cast<uint32_t>(room));
    return m_data && n <= m_capacity;
}

void EPtrArray::SetSize(uint32_t n, uint32_t step) {
    if (step) m_step = step;
    if (!Reserve(n)) return;
    // RemoveAt leaves old pointers above the length, so slots that come back into use must be
    // cleared. When n is smaller, the pointers cut off are not deleted, even in an owning array.
    for (uint32_t i = m_length; i < n; i++) m_data[i] = nullptr;
    m_length = n;
}

void EPtrArray::SetLimit(uint32_t n, uint32_t step) {
    if (step) m_step = step;
    if (n >= m_length) ReallocBuffer(n);
}

void EPtrArray::SetAt(uint32_t index, void* p) {
    if (index >= m_length) {
        // index + 1 would wrap to 0 and empty the array.
        if (index == 0xFFFFFFFFu) return;
        SetSize(index + 1);
        if (index >= m_length) return;
    }
    m_data[index] = p;
}

void EPtrArray::InsertAt(uint32_t index, void* p) {
    if (index >= m_length) {
        SetAt(index, p);
        return;
    }
    uint32_t old = m_length;
    if (old == 0xFFFFFFFFu) return;
    SetSize(old + 1);
    if (m_length != old + 1) return;
    // The ranges overlap, hence memmove: inserting at 2 of 5 shifts elements 2 to 4 up to 3 to 5.
    memmove(m_data + index + 1, m_data + index, (old - index) * sizeof(void*));
    m_data[index] = p;
}

void EPtrArray::RemoveAt(uint32_t index, int32_t count) {
    if (index >= m_length || count == 0) return;
    uint32_t rest = m_length - index;
    uint32_t n = (count < 0 || static_cast<uint32_t>(count) > rest) ? rest : count;
    memmove(m_data + index, m_data + index + n, (rest - n) * sizeof(void*));
    m_length -= n;
}

void EPtrArray::RemoveAll() {
    m_length = 0;
    FreeBuffer();
}

int32_t EPtrArray::Find(const void* p, uint32_t start) const {
    for (uint32_t i = start; i < m_length; i++) {
        if (m_data[i] == p) return static_cast<int32_t>(i);
    }
    return -1;
}

void EPtrArray::Swap(uint32_t i, uint32_t j) {
    if (i >= m_length || j >= m_length) return;
    void* t = m_data[i];
    m_data[i] = m_data[j];
    m_data[j] = t;
}

void EPtrArray::InsertArray(uint32_t index, const EPtrArray& source, uint32_t first,
                            int32_t count) {
    if (first >= source.m_length) return;
    uint32_t rest = source.m_length - first;
    uint32_t n = (count < 0 || static_cast<uint32_t>(count) > rest) ? rest : count;
    if (n == 0) return;

    // The source may be this array, whose storage moves as it grows.
    void** copy = nullptr;
    const void* const* from = source.m_data + first;
    if (&source == this) {
        copy = static_cast<void**>(axoHeapAllocate(0, n * sizeof(void*), 0));
        if (!copy) return;
        memcpy(copy, from, n * sizeof(void*));
        from = copy;
    }

    // An index past the end grows the array with nulls first.
    uint32_t at = index;
    // With length 3, index 5 and n = 2, old is 5 and total 7: slots 3 and 4 stay null, nothing
    // shifts, and the copy fills 5 and 6.
    uint32_t old = m_length > at ? m_length : at;
    uint64_t total = static_cast<uint64_t>(old) + n;
    if (total <= 0xFFFFFFFFu) {
        SetSize(static_cast<uint32_t>(total));
        if (m_length == total) {
            memmove(m_data + at + n, m_data + at, (old - at) * sizeof(void*));
            memcpy(m_data + at, from, n * sizeof(void*));
        }
    }
    if (copy) axoHeapFree(0, copy, 0);
}

// ---------------------------------------------------------------------------
// ENamedEntry

ENamedEntry::ENamedEntry(const WChar* name, AxoObject* object) : m_object(object) {
    uint32_t n = TextLength(name);
    ReallocBuffer(n);
    // If the buffer cannot be had, the name is not copied, but the entry still owns the object.
    if (m_buffer && m_capacity >= n) {
        if (n) memcpy(m_buffer, name, n * sizeof(WChar));
        m_buffer[n] = 0;
        m_length = n;
    }
}

ENamedEntry::~ENamedEntry() {
    delete m_object;
}

void ENamedEntry::SetObject(AxoObject* object) {
    // Setting the object already held must not delete it.
    if (m_object != object) delete m_object;
    m_object = object;
}

// Replaces the global-heap operator inherited from AxoObject. Being noexcept, it makes a failed
// new yield null, which ENamedEntryArray::SetAt tests for.
void* ENamedEntry::operator new(size_t size) noexcept {
    return ::operator new(size, std::nothrow);
}

void ENamedEntry::operator delete(void* p) noexcept {
    ::operator delete(p);
}

// ---------------------------------------------------------------------------
// ENamedEntryArray

int32_t ENamedEntryArray::FindIndex(const WChar* name) const {
    int32_t lo = 0;
    int32_t hi = static_cast<int32_t>(m_length) - 1;
    // Names before lo sort below the one sought, names after hi above it, so lo ends as the
    // insertion point. Seeking "d" in "a", "c", "e": mid 1 moves lo to 2, mid 2 moves hi to 1, and
    // 2 is returned.
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        const ENamedEntry* entry = GetAt(static_cast<uint32_t>(mid));
        int32_t c = WideCompare(name, entry ? entry->GetText() : nullptr);
        if (c < 0) {
            hi = mid - 1;
        } else if (c == 0) {
            return mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

int32_t ENamedEntryArray::SetAt(const WChar* name, AxoObject* object) {
    int32_t index = FindIndex(name);
    ENamedEntry* entry = GetAt(static_cast<uint32_t>(index));
    // FindIndex also answers for a missing name, so the name is compared again; at index == length
    // GetAt gives null.
    if (entry && WideCompare(name, entry->GetText()) == 0) {
        entry->SetObject(object);
        return index;
    }
    entry = new ENamedEntry(name, object);
    if (!entry) {
        delete object;
        return -1;
    }
    uint32_t old = m_length;
    InsertAt(static_cast<uint32_t>(index), entry);
    // An unchanged length means the insertion failed. Deleting the entry also deletes the object
    // it took over.
    if (m_length == old) {
        delete entry;
        return -1;
    }
    return index;
}

void ENamedEntryArray::RemoveAll() {
    // DeleteAll calls the RemoveAll of EPtrArray, which is not virtual, so this does not call
    // itself.
    DeleteAll();
}
