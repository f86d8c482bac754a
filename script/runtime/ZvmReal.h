// The script type "Real": one IEEE double.
#pragma once

#include "script/runtime/ZvmObject.h"

class ZvmReal : public ZvmObject {
    AXO_DECLARE_CLASS(ZvmReal, ZvmObject)

public:
    explicit ZvmReal(double value = 0.0);

    double GetValue() const { return m_value; }
    void SetValue(double value) { m_value = value; }
    // Plug-ins and native calls write the value in place.
    double* GetValuePointer() { return &m_value; }

    const WChar* GetTypeName() const override;

    // Its own C table for plug-ins, and the base's for other names.

    void* GetInterface(const WChar* name) override;
    ZvmObject* Duplicate() override;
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

    // Member handlers, in the order of the names of row 3.
    AxoError OnPi(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnAbs(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnLog(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnPower(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSqrt(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnSin(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnCos(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnTan(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnASin(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnACos(ZvmContext* context, ZvmArguments* arguments);
    AxoError OnATan(ZvmContext* context, ZvmArguments* arguments);

protected:
    // Pushes f(value) for a member without arguments.
    AxoError PushFunction(ZvmContext* context, ZvmArguments* arguments, double (*f)(double));

    double m_value;

private:
    // The plug-in table: its owner, then the entries.
    void* m_pluginTable[3] = {};
};
