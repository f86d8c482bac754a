// The script type "Hash": named elements kept sorted by name (UTF-16 code
// units, case counts), with an optional default element copied into an
// element read while still empty. Bindings use a Hash as a parameter record
// through the named-element operations.
#pragma once

#include <cstdint>

#include "base/EPtrArray.h"
#include "base/EString.h"
#include "script/runtime/ZvmObject.h"

class ZvmHash : public ZvmObject {
    AXO_DECLARE_CLASS(ZvmHash, ZvmObject)

public:
    ZvmHash();
    ~ZvmHash() override;

    // Entries in name order; an entry's object may be null (a reserved
    // name), and a slot may be null after loading an empty one.
    ENamedEntryArray& GetEntries() { return m_entries; }
    uint32_t GetLength() const { return m_entries.GetLength(); }
    ZvmObject* GetDefaultElement() const { return m_default; }
    // Takes ownership; the old default element is deleted.
    void SetDefaultElement(ZvmObject* element);
    // The index of the entry with exactly this name, or -1.
    int32_t FindEntry(const WChar* name) const;
    // The entry's object, or null when absent or empty.
    ZvmObject* GetNamedElement(const WChar* name) const;
    // Stores the object (owned) under the name, replacing and deleting an
    // entry's old object; the entry's index, -1 when out of memory (the
    // object is then deleted).
    int32_t SetNamedElement(const WChar* name, ZvmObject* object);
    // Deletes all entries; the default element stays.
    void RemoveAllEntries() { m_entries.RemoveAll(); }

    // Parameter records.
    int32_t GetIntegerElement(const WChar* name, int32_t defaultValue) const;
    double GetRealElement(const WChar* name, double defaultValue) const;
    EWideString& GetStringElement(EWideString& out, const WChar* name,
                                  const WChar* defaultValue) const;
    void SetIntegerElement(const WChar* name, int32_t value);
    void SetRealElement(const WChar* name, double value);
    void SetStringElement(const WChar* name, const WChar* text);
    // The Duplicate of each of the source's set elements replaces or joins
    // this Hash's; default elements are untouched.
    void CopyFrom(const ZvmHash& source);

    // "ZVM_HASH_INTERFACE" (exact name): the hash's own C table.
    void* GetInterface(const WChar* name) override;
    const WChar* GetTypeName() const override;
    ZvmObject* Duplicate() override;
    AxoError Move(ZvmContext* context, ZvmObject* source) override;
    AxoError UnaryOperate(ZvmContext* context, int32_t code) override;
    AxoError Operate(ZvmContext* context, int32_t code, ZvmObject* operand) override;
    AxoError Compare(ZvmContext* context, int32_t* truth, int32_t code,
                     ZvmObject* operand) override;
    // A name key reserves a slot for an absent name.
    AxoError GetElementIndex(int32_t* index, ZvmObject* key) override;
    ZvmObject* GetElementAt(int32_t index) override;
    ZvmObject* SetElementAt(int32_t index, ZvmObject* object) override;
    AxoError GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                    const WChar* name) override;
    AxoError CallMemberFunction(ZvmContext* context, int32_t index,
                                ZvmArguments* arguments) override;
    void LinkElements() override;
    void ReleaseReferences(ZvmContext* context) override;
    AxoError RestoreReferences(ZvmContext* context) override;
    AxoError Serialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Deserialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) override;

    // Member handlers, in the order of the names of row 6.
    AxoError OnGetLength(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnIsEmpty(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnGetTagName(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnFindTagIndex(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnOrderIndex(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnRemove(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnRemoveAll(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSetDefaultElement(ZvmContext* context, ZvmArguments* arguments);

protected:
    // The entry of a set object with exactly this name, or null.
    ENamedEntry* FindSetEntry(const WChar* name) const;
    // The index of the name, inserting an entry without object when absent;
    // -1 when out of memory.
    int32_t ReserveName(const WChar* name);

    ENamedEntryArray m_entries;
    ZvmObject* m_default;
    // {owner, 6 entries} of the C table.
    void* m_hashTable[7] = {};
};
