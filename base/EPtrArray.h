// Growable pointer arrays, owning arrays and sorted tables of named entries.
//
// EPtrArray never owns what it points to. EObjArray<T> owns its elements and
// deletes them, last to first, when they are deleted in bulk or the array
// dies; removing an element hands it back to the caller undeleted.
// ENamedEntryArray keeps named objects sorted by ordinal UTF-16 order of the
// names and finds them by bisection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/AxoObject.h"
#include "base/EString.h"

class EPtrArray : public AxoObject {
    AXO_DECLARE_CLASS(EPtrArray, AxoObject)

public:
    EPtrArray() : m_data(nullptr), m_length(0), m_capacity(0), m_step(0) {}
    // A copy of count elements (-1: to the end) of source from first.
    EPtrArray(const EPtrArray& source, int32_t first, int32_t count);
    EPtrArray(const EPtrArray&) = delete;
    EPtrArray& operator=(const EPtrArray&) = delete;
    ~EPtrArray() override;

    // Resizes the storage to exactly n elements.
    virtual void ReallocBuffer(uint32_t n);
    // Frees the storage; the length is left to the caller.
    virtual void FreeBuffer();

    uint32_t GetLength() const { return m_length; }
    uint32_t GetCapacity() const { return m_capacity; }
    uint32_t GetGrowthStep() const { return m_step; }
    void** GetData() { return m_data; }
    void* const* GetData() const { return m_data; }

    // Sets the length; new slots are null. Storage grows by the step in force
    // (0: half the length, at least 1) and never shrinks here.
    void SetSize(uint32_t n, uint32_t step = 0);
    // Sizes the storage to exactly n when n is at least the length.
    void SetLimit(uint32_t n, uint32_t step = 0);

    // Null when the index is not below the length.
    void* GetAt(uint32_t index) const { return index < m_length ? m_data[index] : nullptr; }
    // Grows to index + 1 when the index is at or past the end.
    void SetAt(uint32_t index, void* p);
    void InsertAt(uint32_t index, void* p);
    void RemoveAt(uint32_t index, int32_t count = 1);
    // Empties the array and frees the storage; elements are not deleted.
    void RemoveAll();
    // First index at or after start holding p, or -1.
    int32_t Find(const void* p, uint32_t start = 0) const;
    // Exchanges two elements; invalid indices do nothing.
    void Swap(uint32_t i, uint32_t j);
    // Inserts count elements (-1: to the end) of source from first at index.
    void InsertArray(uint32_t index, const EPtrArray& source, uint32_t first = 0,
                     int32_t count = -1);

protected:
    // Step in force for growth: the stored one, else half the length, at least 1.
    uint32_t StepInForce() const;
    // Makes room for n elements; false when the storage could not be had.
    bool Reserve(uint32_t n);

    void** m_data;
    uint32_t m_length;
    uint32_t m_capacity;
    uint32_t m_step;
};

// A non-owning array of pointers to T.
template <class T>
class ETypedPtrArray : public EPtrArray {
public:
    ETypedPtrArray() {}
    ETypedPtrArray(const ETypedPtrArray& source, int32_t first, int32_t count)
        : EPtrArray(source, first, count) {}

    T* GetAt(uint32_t index) const { return static_cast<T*>(EPtrArray::GetAt(index)); }
    void SetAt(uint32_t index, T* p) { EPtrArray::SetAt(index, p); }
    void InsertAt(uint32_t index, T* p) { EPtrArray::InsertAt(index, p); }
    int32_t Find(const T* p, uint32_t start = 0) const { return EPtrArray::Find(p, start); }
};

// An array that owns its elements (objects with virtual destructors).
template <class T>
class EObjArray : public EPtrArray {
public:
    EObjArray() {}
    ~EObjArray() override { DeleteElements(); }

    // Deletes every element, last to first, then empties the array.
    void DeleteAll() {
        DeleteElements();
        RemoveAll();
    }

    T* GetAt(uint32_t index) const { return static_cast<T*>(EPtrArray::GetAt(index)); }
    // Storing transfers ownership to the array.
    void SetAt(uint32_t index, T* p) { EPtrArray::SetAt(index, p); }
    void InsertAt(uint32_t index, T* p) { EPtrArray::InsertAt(index, p); }
    int32_t Find(const T* p, uint32_t start = 0) const { return EPtrArray::Find(p, start); }

    // The element at index, created empty (the array grown to index + 1)
    // when the slot is absent or null. Null when it cannot be created.
    T* GetOrCreateAt(uint32_t index) {
        T* p = GetAt(index);
        if (p) return p;
        p = new T();
        if (!p) return nullptr;
        SetAt(index, p);
        if (GetAt(index) != p) {
            delete p;
            return nullptr;
        }
        return p;
    }

private:
    // An element whose destructor removes it (or others) from this array
    // shortens it; the walk goes on from the new last element.
    void DeleteElements() {
        uint32_t i = m_length;
        while (i > 0) {
            --i;
            T* p = static_cast<T*>(m_data[i]);
            if (p) {
                delete p;
                if (i < m_length && m_data[i] == p) m_data[i] = nullptr;
            }
            if (i > m_length) i = m_length;
        }
    }
};

// A wide name with an owned object. Entries come from the ordinary allocator.
class ENamedEntry : public EWideString {
public:
    // Copies the name and takes ownership of the object.
    ENamedEntry(const WChar* name, AxoObject* object);
    ~ENamedEntry() override;

    const EWideString& GetName() const { return *this; }
    AxoObject* GetObject() const { return m_object; }
    // Deletes the object held so far and keeps the new one.
    void SetObject(AxoObject* object);

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* p) noexcept;

private:
    AxoObject* m_object;
};

// Named entries sorted by ordinal UTF-16 order, no two names equal.
class ENamedEntryArray : public EObjArray<ENamedEntry> {
public:
    ENamedEntryArray() {}

    // Index of the entry with exactly this name, else the index where it
    // would be inserted (0 to length): compare the entry there before use.
    int32_t FindIndex(const WChar* name) const;
    // Replaces the object of an existing entry (deleting the old one) or
    // inserts a new entry; the entry's index, or -1 when out of memory (the
    // object is then deleted).
    int32_t SetAt(const WChar* name, AxoObject* object);
    // Destroys every entry, last to first, and empties the array.
    void RemoveAll();
};
