// The script execution context: the part that objects and handlers use.
//
// A context holds the object stack, on which every member handler leaves
// exactly one result, the argument list of the call in progress, and nine
// pools of released temporaries indexed by type code. The argument readers
// need no running instruction. The run loop, the execution image and the
// object factory are added by the execution layer.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "base/EString.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmStack.h"

class ZvmContext : public AxoObject {
    AXO_DECLARE_CLASS(ZvmContext, AxoObject)

public:
    static constexpr int32_t kPoolCount = 9;
    static constexpr int32_t kPoolSlots = 8;

    ZvmContext();
    ~ZvmContext() override;
    ZvmContext(const ZvmContext&) = delete;
    ZvmContext& operator=(const ZvmContext&) = delete;

    ZvmStack& GetObjectStack() { return m_stack; }
    // The arguments of the call in progress (owned by the context).
    ZvmArray& GetArgumentList() { return m_arguments; }
    ZvmArguments* GetArguments() { return &m_arguments.GetElements(); }

    // Pushes onto the object stack (ownership passes); answers 0.
    AxoError PushObject(ZvmObject* object);
    // Removes the top of the object stack and hands it to the caller.
    ZvmObject* PopObject();

    // A recycled or new object of pool kind 1-6 or 8 (an Integer with value
    // 0 and the all-ones mask, a Real 0.0, an empty Reference, Array, Hash
    // or String); null for any other kind or a kind whose class is absent.
    ZvmObject* AllocateObject(int32_t kind);
    // Recycles a temporary into the pool of its type code, or deletes it
    // when the pool is full or the object is not of the pool's own class.
    // Null is ignored.
    void ReleaseObject(ZvmObject* object);
    // Deletes the objects one pool holds.
    void FreeObjectCache(int32_t pool);
    // Bit i set: slot i of the pool holds an object.
    uint32_t GetPoolMask(int32_t pool) const {
        return pool >= 0 && pool < kPoolCount ? m_pools[pool].mask : 0;
    }

    // Argument readers. Arguments are read through Dereference; an index
    // past the list, a null slot or a Reference without target gives the
    // default. The count includes the object slot of a member call.
    // 0 when minimum <= count <= maximum (maximum 0: exactly minimum).
    static AxoError CheckArgumentCount(const ZvmArguments* arguments, int32_t minimum,
                                       int32_t maximum);
    // An Integer gives its low 32 bits, a Real its value rounded to the
    // nearest integer (halves to even), others their cast to "Integer".
    static AxoError GetIntegerArgument(int32_t* out, const ZvmArguments* arguments,
                                       int32_t index, int32_t defaultValue);
    static AxoError GetInteger64Argument(int64_t* out, const ZvmArguments* arguments,
                                         int32_t index, int64_t defaultValue);
    static AxoError GetRealArgument(double* out, const ZvmArguments* arguments, int32_t index,
                                    double defaultValue);
    // A null default gives the empty text.
    static AxoError GetStringArgument(EWideString* out, const ZvmArguments* arguments,
                                      int32_t index, const WChar* defaultValue);
    // The dereferenced argument's CastToType(typeName), or null.
    static ZvmObject* ConvertArgument(const ZvmArguments* arguments, int32_t index,
                                      const WChar* typeName);
    // The dereferenced argument at index, or null.
    static ZvmObject* GetArgument(const ZvmArguments* arguments, int32_t index);

private:
    struct Pool {
        uint32_t mask;
        ZvmObject* slots[kPoolSlots];
    };
    // Puts a pooled object back into its fresh state.
    void ResetPooled(int32_t kind, ZvmObject* object);

    ZvmStack m_stack;
    ZvmArray m_arguments;
    Pool m_pools[kPoolCount];
};
