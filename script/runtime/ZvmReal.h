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
    ZvmObject* Duplicate() override;

protected:
    double m_value;
};
