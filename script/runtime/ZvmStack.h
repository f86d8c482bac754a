// The execution context's object stack: operands and local variables.
//
// Name spaces (frames) are added on top of this element list by the
// execution layer; Pop never removes an entry below the innermost one.
#pragma once

#include "script/runtime/ZvmArray.h"

class ZvmStack : public ZvmArray {
    AXO_DECLARE_CLASS(ZvmStack, ZvmArray)

public:
    ZvmStack() {}

    // Appends the object; ownership passes to the stack. Answers 0, or 1
    // when the memory cannot be had (the object is then deleted).
    AxoError Push(ZvmObject* object);
    // Removes and answers the top entry without deleting it; null when the
    // stack is empty or the innermost name space holds no entry.
    ZvmObject* Pop();

    const WChar* GetTypeName() const override;

protected:
    // Entries below this index belong to outer name spaces.
    uint32_t InnermostBase() const { return 0; }
};
