// The script type "Function": a script function named by its code address
// in the context's execution image, so that scripts can hold, pass and call
// functions indirectly.
#pragma once

#include <cstdint>

#include "base/EString.h"
#include "script/runtime/ZvmObject.h"

class ZvmFunction : public ZvmObject {
    AXO_DECLARE_CLASS(ZvmFunction, ZvmObject)

public:
    static constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

    ZvmFunction();
    ZvmFunction(const ZvmFunction& other);

    uint32_t GetAddress() const { return m_address; }
    const EWideString& GetFunctionName() const { return m_functionName; }
    const EWideString& GetMemberName() const { return m_memberName; }
    // Address set, both names emptied.
    void SetAddress(uint32_t address);
    // Looks the name up in the context's image; -1 when it is not there.
    void SetFunctionName(ZvmContext* context, const WChar* name);
    void Assign(const ZvmFunction& other);

    const WChar* GetTypeName() const override;
    ZvmObject* CastToType(const WChar* name) override;
    ZvmObject* Duplicate() override;
    AxoError Move(ZvmContext* context, ZvmObject* source) override;
    AxoError UnaryOperate(ZvmContext* context, int32_t code) override;
    AxoError Operate(ZvmContext* context, int32_t code, ZvmObject* operand) override;
    AxoError Compare(ZvmContext* context, int32_t* truth, int32_t code,
                     ZvmObject* operand) override;
    ZvmObject* GetElementAt(int32_t index) override;
    ZvmObject* SetElementAt(int32_t index, ZvmObject* object) override;
    AxoError GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                    const WChar* name) override;
    AxoError CallMemberFunction(ZvmContext* context, int32_t index,
                                ZvmArguments* arguments) override;
    void LinkElements() override {}
    void ReleaseReferences(ZvmContext*) override {}
    AxoError RestoreReferences(ZvmContext*) override { return kAxoSuccess; }
    AxoError Serialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Deserialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) override;

private:
    uint32_t m_address;
    EWideString m_functionName;
    EWideString m_memberName;
};
