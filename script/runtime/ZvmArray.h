// The script type "Array": an ordered list of owned objects whose slots may
// be empty. It is the base of the context's Stack and of the global spaces.
#pragma once

#include <cstdint>

#include "base/EPtrArray.h"
#include "script/runtime/ZvmObject.h"

class ZvmArray : public ZvmObject {
    AXO_DECLARE_CLASS(ZvmArray, ZvmObject)

public:
    ZvmArray();
    // Elements are deleted from the last to the first.
    ~ZvmArray() override;

    // The owning element list; a null slot is empty.
    EObjArray<ZvmObject>& GetElements() { return m_elements; }
    const EObjArray<ZvmObject>& GetElements() const { return m_elements; }
    uint32_t GetLength() const { return m_elements.GetLength(); }
    // Appends the object (owned); false when the memory cannot be had (the
    // object then stays the caller's).
    bool Append(ZvmObject* object);
    // Deletes every element, last to first, and empties the array.
    void DeleteAllElements() { m_elements.DeleteAll(); }

    const WChar* GetTypeName() const override;

    // Its own C table for plug-ins, and the base's for other names.

    void* GetInterface(const WChar* name) override;
    // A new Array with the Duplicate of every element (empty slots stay).
    ZvmObject* Duplicate() override;
    // An Integer key gives its low 32 bits.
    AxoError GetElementIndex(int32_t* index, ZvmObject* key) override;
    // Null for an empty slot or an index not below the count (unsigned).
    ZvmObject* GetElementAt(int32_t index) override;
    // A negative index stores nothing; past the end the array grows.
    ZvmObject* SetElementAt(int32_t index, ZvmObject* object) override;
    void LinkElements() override;
    void ReleaseReferences(ZvmContext* context) override;
    AxoError RestoreReferences(ZvmContext* context) override;
    AxoError Move(ZvmContext* context, ZvmObject* source) override;
    AxoError UnaryOperate(ZvmContext* context, int32_t code) override;
    AxoError Operate(ZvmContext* context, int32_t code, ZvmObject* operand) override;
    AxoError Compare(ZvmContext* context, int32_t* truth, int32_t code,
                     ZvmObject* operand) override;
    AxoError GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                    const WChar* name) override;
    AxoError CallMemberFunction(ZvmContext* context, int32_t index,
                                ZvmArguments* arguments) override;
    AxoError Serialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Deserialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) override;

    // Member handlers, in the order of the names of row 5.
    AxoError OnGetLength(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnIsEmpty(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnFind(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSwap(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnPush(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnPop(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnInsert(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnRemove(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnDetach(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnMerge(ZvmContext* context, ZvmArguments* arguments);

protected:
    // The Duplicate of every element appended to `copy`; false when memory
    // ran out.
    bool DuplicateElementsInto(ZvmArray* copy);

    EObjArray<ZvmObject> m_elements;

private:
    // The plug-in table: its owner, then the entries.
    void* m_pluginTable[7] = {};
};
