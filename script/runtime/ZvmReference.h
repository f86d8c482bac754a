// The script type "Reference": denotes another object without copying it.
//
// A Reference is empty, denotes an empty element slot (holder and index),
// points at a target (linked into the target's reference list) or owns the
// object it denotes (owned object = target). A Reference stored as a script
// variable or argument carries the variable flag, which ends chains: setting
// a Reference to an unflagged Reference follows that one's chain.
//
// Links between References never loop: SetReference refuses a target whose
// chain leads back to the Reference itself (it is left empty), and every
// walk along a chain is bounded.
#pragma once

#include <cstdint>

#include "base/EPtrArray.h"
#include "script/runtime/ZvmObject.h"

class ZvmReference : public ZvmObject {
    AXO_DECLARE_CLASS(ZvmReference, ZvmObject)

public:
    // The Reference's own member count; a target's indices follow them.
    static constexpr int32_t kMemberCount = 5;

    // Storage classes of a saved target.
    enum : uint32_t {
        kStorageNone = 0,
        kStorageStack = 1,
        kStorageGlobal = 3,
        kStorageStatic = 4,
    };

    explicit ZvmReference(ZvmObject* target = nullptr);
    ~ZvmReference() override;

    // Points at the target (null: nothing), first giving up what it held:
    // an owned object passes to the next Reference that points at it, or is
    // released (with a context) and deleted. A target that is an unflagged
    // Reference is followed to the end of its chain of unflagged References.
    void SetReference(ZvmObject* target, ZvmContext* context);
    // Empties the Reference and answers the object it owned (now the
    // caller's), or null.
    ZvmObject* Detach();
    // Hands the References that point at this one on to its target.
    void MoveReferences();
    // True when pointing at `target` would close a loop of References.
    bool WouldCloseLoop(const ZvmObject* target) const;

    ZvmObject* GetTarget() const { return m_target; }
    ZvmObject* GetOwnedObject() const { return m_owned; }
    bool IsVariable() const { return m_variable != 0; }
    void SetVariable(bool variable) { m_variable = variable ? 1 : 0; }
    // The element slot an empty Reference denotes.
    ZvmObject* GetHolder() const { return m_holder; }
    int32_t GetSlotIndex() const { return m_slotIndex; }
    void SetSlot(ZvmObject* holder, int32_t index) {
        m_holder = holder;
        m_slotIndex = index;
    }
    ZvmReference* GetNextReference() const { return m_next; }
    ZvmReference* GetPreviousReference() const { return m_previous; }

    const WChar* GetTypeName() const override;

    // Its own C table for plug-ins, and the base's for other names.

    void* GetInterface(const WChar* name) override;
    ZvmObject* Duplicate() override;
    AxoError Move(ZvmContext* context, ZvmObject* source) override;
    AxoError UnaryOperate(ZvmContext* context, int32_t code) override;
    AxoError Operate(ZvmContext* context, int32_t code, ZvmObject* operand) override;
    AxoError Compare(ZvmContext* context, int32_t* truth, int32_t code,
                     ZvmObject* operand) override;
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
    void DetachReferenceList(ZvmObject* target) override;

    // Finds where the target lives for saving: the storage class and the
    // element indices from that space down to the target, from the
    // containers LinkElements wrote.
    AxoError ComputeStoragePath(ZvmContext* context);
    uint32_t GetStorageClass() const { return m_storageClass; }
    uint32_t GetPathLength() const { return m_path.GetLength(); }
    int32_t GetPathAt(uint32_t i) const {
        return static_cast<int32_t>(reinterpret_cast<intptr_t>(m_path.GetAt(i)));
    }

    // Member handlers, in the order of the names of row 1.
    AxoError OnGetType(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSetReference(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnDetachReference(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnIsIdentity(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnDuplicate(ZvmContext* context, ZvmArguments* arguments);

protected:
    // Unlinks from the target's list; the caller holds the global lock.
    void Unlink();
    // Links at the head of the target's list; the caller holds the lock.
    void LinkAtHead(ZvmObject* target);
    // Gives up an owned object as SetReference does and answers it when it
    // must still be deleted (no other Reference took it over).
    ZvmObject* GiveUpOwned();
    // The Reference reached by stepping along targets that are References
    // while the current one is unflagged (this one when it cannot step).
    ZvmReference* ChainEnd();
    // The Reference that owns what the source chain denotes, or null.
    static ZvmReference* FindOwner(ZvmReference* source);

    ZvmObject* m_target;
    ZvmObject* m_owned;
    uint8_t m_variable;
    ZvmObject* m_holder;
    int32_t m_slotIndex;
    ZvmReference* m_next;
    ZvmReference* m_previous;
    // Filled only while saving and loading.
    uint32_t m_storageClass;
    EPtrArray m_path;

private:
    // The plug-in table: its owner, then the entries.
    void* m_pluginTable[3] = {};
};
