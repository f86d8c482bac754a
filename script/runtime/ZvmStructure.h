// The script structure: a Hash of named members that also knows its type
// name, the order in which its members were declared and an optional base
// instance, the member named "parent". Assignment, operators and comparison
// go to the script functions "<type>::@Move", "::@UnaryOperate",
// "::@Operate" and "::@Compare" when the image defines them; member calls go
// to "<type>::<name>".
#pragma once

#include <cstdint>

#include "base/EString.h"
#include "script/runtime/ZvmHash.h"
#include "script/runtime/ZvmStrTagArray.h"

class ZvmStructure : public ZvmHash {
    AXO_DECLARE_CLASS(ZvmStructure, ZvmHash)

public:
    ZvmStructure();
    ~ZvmStructure() override;

    void SetStructureTypeName(const WChar* name) { m_typeName = name ? name : u""; }
    const EWideString& GetStructureTypeName() const { return m_typeName; }
    ZvmStrTagArray& GetMemberOrder() { return m_memberOrder; }
    ZvmObject* GetParent() const { return m_parent; }

    // Sets the member (owned; an object it replaces is deleted), appends the
    // name to the member order and, for "parent", makes it the base
    // instance. Answers 0.
    AxoError AddMember(const WChar* name, ZvmObject* object);

    const WChar* GetTypeName() const override;
    ZvmObject* CastToType(const WChar* name) override;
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
    AxoError Serialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Deserialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) override;

private:
    // The code address of "<type>::<suffix>" in the context's image.
    const uint32_t* FindOverload(ZvmContext* context, const WChar* suffix) const;
    // Runs an overload with the argument objects (owned, deleted here);
    // `message` is its error when it returns a non-zero Integer. With
    // `result`, an Integer is pushed below the return address and its low
    // 32 bits go there when the call succeeded.
    AxoError CallOverload(ZvmContext* context, uint32_t address, EPtrArray* arguments,
                          AxoError message, ZvmObject* resultHolder, int32_t* result);
    // The member-order position of the k-th declared member other than
    // "parent", or -1.
    int32_t DeclaredMember(uint32_t k) const;
    void FindParent();

    EWideString m_typeName;
    ZvmStrTagArray m_memberOrder;
    ZvmObject* m_parent;
};
