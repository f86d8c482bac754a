// The member-binding scheme of script classes.
//
// A bound class has a registry (its member names, ZvmRuntime.h) and a table
// of handlers in the same order. Its member indices start after all of its
// binding bases' members: a class's range size is its own name count plus
// its bases' range size. A class implements GetMemberFunctionIndex and
// CallMemberFunction with the two helpers below:
//
//   AxoError ZvmSprite::GetMemberFunctionIndex(ZvmContext* c, int32_t* i, const WChar* n) {
//       return zvmFindMember(s_registry, ZvmResource::MemberRange(), i, n, kLookupMessage,
//           [&](int32_t* bi) { return ZvmResource::GetMemberFunctionIndex(c, bi, n); });
//   }
//   AxoError ZvmSprite::CallMemberFunction(ZvmContext* c, int32_t i, ZvmArguments* a) {
//       return zvmCallMember(this, kHandlers, s_registry, ZvmResource::MemberRange(), c, i, a,
//           kCallMessage, [&](int32_t bi) { return ZvmResource::CallMemberFunction(c, bi, a); });
//   }
//
// A handler checks its argument count, reads its arguments with the readers
// of ZvmContext, pushes exactly one result with PushObject and answers 0 or
// a message text.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "script/runtime/ZvmObject.h"
#include "script/runtime/ZvmStrTagArray.h"

template <class T>
using ZvmMemberHandler = AxoError (T::*)(ZvmContext* context, ZvmArguments* arguments);

// A class's own member count; 0 while the runtime is closed.
inline int32_t zvmRegistrySize(const ZvmStrTagArray* registry) {
    return registry ? static_cast<int32_t>(registry->GetLength()) : 0;
}

// GetMemberFunctionIndex of a class without a binding base.
inline AxoError zvmFindMember(const ZvmStrTagArray* registry, int32_t* index, const WChar* name,
                              AxoError message) {
    int32_t k = registry ? registry->FindTag(name) : -1;
    if (index) *index = k;
    return k >= 0 ? kAxoSuccess : message;
}

// GetMemberFunctionIndex of a class whose bases cover `baseRange` indices;
// `baseLookup(int32_t* index)` asks the binding base.
template <class BaseLookup>
AxoError zvmFindMember(const ZvmStrTagArray* registry, int32_t baseRange, int32_t* index,
                       const WChar* name, AxoError message, BaseLookup&& baseLookup) {
    int32_t k = registry ? registry->FindTag(name) : -1;
    if (k >= 0) {
        if (index) *index = k + baseRange;
        return kAxoSuccess;
    }
    int32_t baseIndex = -1;
    if (baseLookup(&baseIndex) != kAxoSuccess) return message;
    if (index) *index = baseIndex;
    return kAxoSuccess;
}

// CallMemberFunction of a class whose bases cover `baseRange` indices;
// `baseCall(int32_t index)` hands the call to the binding base.
template <class T, class BaseCall>
AxoError zvmCallMember(T* object, const ZvmMemberHandler<T>* handlers,
                       const ZvmStrTagArray* registry, int32_t baseRange, ZvmContext* context,
                       int32_t index, ZvmArguments* arguments, AxoError message,
                       BaseCall&& baseCall) {
    if (index >= 0 && index < baseRange) return baseCall(index);
    int64_t own = int64_t(index) - baseRange;
    if (own < 0 || own >= zvmRegistrySize(registry)) return message;
    return (object->*handlers[own])(context, arguments);
}

// CallMemberFunction of a class without a binding base.
template <class T>
AxoError zvmCallMember(T* object, const ZvmMemberHandler<T>* handlers,
                       const ZvmStrTagArray* registry, ZvmContext* context, int32_t index,
                       ZvmArguments* arguments, AxoError message) {
    return zvmCallMember(object, handlers, registry, 0, context, index, arguments, message,
                         [](int32_t) { return kAxoErrorGeneral; });
}
