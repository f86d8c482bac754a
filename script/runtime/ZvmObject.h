// The protocol of every script object.
//
// Script values, script functions, plug-in objects and the script classes of
// the other subsystems all derive from ZvmObject. The instructions drive them
// only through the virtual operations below, in this order. Operations that
// can fail answer 0 or a message text (AxoError). Truth values are -1 and 0.
//
// Each object keeps the head of the list of References whose target it is;
// the References chain themselves through that list. Every change of such a
// list happens under the runtime's global lock (zvmLockGlobal).
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "base/EPtrArray.h"
#include "platform/Types.h"

class AxoFileObject;
class EStreamBuffer;
class ZvmContext;
class ZvmObject;
class ZvmReference;

// The argument list of a call: element 0 is the object of a member call, the
// explicit arguments follow. The list may or may not own its elements.
using ZvmArguments = EPtrArray;

// Type codes.
enum : int32_t {
    kZvmTypeGeneric = 0,  // structures, plug-in objects, bound classes
    kZvmTypeReference = 1,
    kZvmTypeArray = 2,  // also Stack and Global
    kZvmTypeHash = 3,
    kZvmTypeInteger = 4,
    kZvmTypeReal = 5,
    kZvmTypeString = 6,
    kZvmTypeFunction = 8,
    kZvmTypeDestroyed = -1,
};

// Unary operator codes.
enum : int32_t {
    kZvmUnaryPlus = 0,
    kZvmUnaryMinus = 1,
    kZvmUnaryBitNot = 2,
    kZvmUnaryLogicalNot = 3,
};

// Binary operator codes.
enum : int32_t {
    kZvmOpAdd = 0,
    kZvmOpSubtract = 1,
    kZvmOpMultiply = 2,
    kZvmOpDivide = 3,
    kZvmOpRemainder = 4,
    kZvmOpBitAnd = 5,
    kZvmOpBitOr = 6,
    kZvmOpBitXor = 7,
    kZvmOpLogicalAnd = 8,
    kZvmOpLogicalOr = 9,
};

// Comparison codes.
enum : int32_t {
    kZvmCompareNotEqual = 0,
    kZvmCompareEqual = 1,
    kZvmCompareLess = 2,
    kZvmCompareLessEqual = 3,
    kZvmCompareGreater = 4,
    kZvmCompareGreaterEqual = 5,
};

constexpr int32_t kZvmTrue = -1;
constexpr int32_t kZvmFalse = 0;

// The C table through which plug-ins reach any script object: 32 entry
// points, each taking the table first. The entries' types and their default
// forwarding belong to the plug-in interface; here they are opaque.
using ZvmObjectEntry = void (*)();
struct ZVM_OBJECT {
    ZvmObjectEntry entries[32];
};

// The block handed out for ZVM_OBJECT: the owner stands two pointer-sized
// words before the table.
struct ZvmInterfaceBlock {
    ZvmObject* owner;
    void* reserved;
    ZVM_OBJECT table;
};

// Installs the entries every new interface block is filled with (copied);
// null leaves new tables zero. Entry 1 is called with the table when an
// object with a block is destroyed (its owner word cleared first).
void zvmSetObjectTableEntries(const ZVM_OBJECT* entries);

class ZvmObject : public AxoObject {
    AXO_DECLARE_CLASS(ZvmObject, AxoObject)

public:
    ZvmObject();
    ~ZvmObject() override;
    ZvmObject(const ZvmObject&) = delete;
    ZvmObject& operator=(const ZvmObject&) = delete;

    // The script type name.
    virtual const WChar* GetTypeName() const = 0;
    // This object when the name equals the type name (UTF-16 units, case
    // counts), else null.
    virtual ZvmObject* CastToType(const WChar* name);
    // A new object with the same type and value, owned by the caller.
    virtual ZvmObject* Duplicate() = 0;
    // Assignment of the source's value; on success the source goes to the
    // context's ReleaseObject, on failure it stays the caller's.
    virtual AxoError Move(ZvmContext* context, ZvmObject* source);
    // In place; a result of another type goes to the result replacement.
    virtual AxoError UnaryOperate(ZvmContext* context, int32_t code);
    virtual AxoError Operate(ZvmContext* context, int32_t code, ZvmObject* operand);
    // Writes -1 or 0; the operand stays the caller's.
    virtual AxoError Compare(ZvmContext* context, int32_t* truth, int32_t code,
                             ZvmObject* operand);
    virtual AxoError GetElementIndex(int32_t* index, ZvmObject* key);
    virtual ZvmObject* GetElementAt(int32_t index);
    // Stores the object (deleting the one it replaces) and answers it; null
    // when nothing was stored (the object then stays the caller's).
    virtual ZvmObject* SetElementAt(int32_t index, ZvmObject* object);
    // The member-binding scheme (ZvmBinding.h).
    virtual AxoError GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                            const WChar* name);
    virtual AxoError CallMemberFunction(ZvmContext* context, int32_t index,
                                        ZvmArguments* arguments);
    // Makes every object held directly point back (container and index).
    virtual void LinkElements();
    // Empties this object's reference list and releases what it holds.
    virtual void ReleaseReferences(ZvmContext* context);
    virtual AxoError RestoreReferences(ZvmContext* context);
    virtual AxoError Serialize(AxoFileObject* file, ZvmContext* context);
    virtual AxoError Deserialize(AxoFileObject* file, ZvmContext* context);
    virtual AxoError Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context);
    // On a plain object: detaches its whole reference list from `target`
    // (itself). A Reference answers it for its own place in a list.
    virtual void DetachReferenceList(ZvmObject* target);
    // Made once on first request; null when the memory cannot be had.
    virtual ZvmInterfaceBlock* CreateInterfaceBlock();
    // "ZVM_OBJECT" gives the C table, "ZvmObject" this object (ASCII case
    // ignored); anything else null.
    virtual void* GetInterface(const WChar* name);

    // The object a chain of References finally denotes; null for null, for a
    // Reference without target, and for links that loop.
    static ZvmObject* Dereference(ZvmObject* object);

    int32_t GetTypeCode() const { return m_typeCode; }
    bool IsReference() const { return m_typeCode == kZvmTypeReference; }
    ZvmObject* GetContainer() const { return m_container; }
    int32_t GetContainerIndex() const { return m_index; }
    void SetContainer(ZvmObject* container, int32_t index) {
        m_container = container;
        m_index = index;
    }
    // The most recently linked Reference to this object, or null.
    ZvmReference* GetReferenceList() const { return m_references; }
    // The result replacement of the last operation, handed over to the caller.
    ZvmObject* TakeResultReplacement() {
        ZvmObject* r = m_result;
        m_result = nullptr;
        return r;
    }
    ZvmObject* GetResultReplacement() const { return m_result; }
    // Deletes a replacement still set, then keeps the new one (owned).
    void SetResultReplacement(ZvmObject* result);
    ZvmInterfaceBlock* GetInterfaceBlock() const { return m_interface; }

protected:
    // Detaches every Reference that points at this object; the caller holds
    // the global lock.
    void DetachAllReferences() { ZvmObject::DetachReferenceList(this); }

    int32_t m_typeCode;
    ZvmObject* m_container;
    int32_t m_index;
    ZvmReference* m_references;
    ZvmObject* m_result;
    ZvmInterfaceBlock* m_interface;

    friend class ZvmReference;
    friend class ZvmContext;
};

// Marks an object as being duplicated on this thread while alive. A
// Reference duplicated meanwhile whose target is so marked makes a new
// pointing Reference instead of copying the target again, so containers
// that hold References back into themselves copy in bounded time.
class ZvmDuplicationScope {
public:
    explicit ZvmDuplicationScope(const ZvmObject* object);
    ~ZvmDuplicationScope();
    ZvmDuplicationScope(const ZvmDuplicationScope&) = delete;
    ZvmDuplicationScope& operator=(const ZvmDuplicationScope&) = delete;

    static bool IsActive(const ZvmObject* object);

private:
    const ZvmObject* object_;
    ZvmDuplicationScope* outer_;
};

// Hands a temporary to the context's pools, or deletes it without context.
void zvmReleaseTemporary(ZvmContext* context, ZvmObject* object);
