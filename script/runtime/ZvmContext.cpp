/*
 * Serves running scripts in three ways: it passes results to and from the stack, recycles objects
 * through small pools, and reads the arguments of member handlers as C++ values. A pool belongs to
 * one type code and has a mask whose set bits mark the slots that hold an object. ReleaseObject
 * resets an object before storing it, so AllocateObject can hand it out without further work. The
 * readers follow References, take the default when nothing is there, and otherwise convert the
 * object or answer with a message.
 */
#include "script/runtime/ZvmContext.h"

#include <cmath>
#include <cstring>

#include "script/runtime/ZvmFunction.h"
#include "script/runtime/ZvmHash.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmString.h"

namespace {

// For an occupancy mask, the index of its lowest clear bit, -1 when full.
struct LowestClearTable {
    // Mask 0x05 has bits 0 and 2 set, so index[5] is 1. Only index[255] keeps the -1 it starts
    // with.
    int8_t index[256];
    constexpr LowestClearTable() : index() {
        for (int m = 0; m < 256; m++) {
            index[m] = -1;
            for (int b = 0; b < 8; b++) {
                if (!(m & (1 << b))) {
                    index[m] = int8_t(b);
                    break;
                }
            }
        }
    }
};
constexpr LowestClearTable kLowestClear;

// The class each pool keeps; objects of any other class with the same type
// code (a Stack, a Global, a derived class) are deleted, never handed out
// as something they are not. Null: the kind is never pooled.
const char* const kPoolClass[ZvmContext::kPoolCount] = {
    nullptr,                     // 0: generic objects are never kept
    ZvmReference::kClassName,    // 1
    ZvmArray::kClassName,        // 2
    ZvmHash::kClassName,         // 3
    ZvmInteger::kClassName,      // 4
    ZvmReal::kClassName,         // 5
    ZvmString::kClassName,       // 6
    nullptr,                     // 7: no such type
    ZvmFunction::kClassName,     // 8
};

// Finds an occupied slot: mask 0x06 gives 1, and -1 means that the pool is empty.
int32_t LowestSetBit(uint32_t mask) {
    for (int32_t b = 0; b < ZvmContext::kPoolSlots; b++) {
        if (mask & (1u << b)) return b;
    }
    return -1;
}

// Gives the raw slot without following a Reference. A missing list, an index out of range and an
// empty slot look alike, so the readers use their default for any of them.
ZvmObject* ArgumentAt(const ZvmArguments* arguments, int32_t index) {
    if (!arguments || index < 0 || uint32_t(index) >= arguments->GetLength()) return nullptr;
    return static_cast<ZvmObject*>(arguments->GetAt(uint32_t(index)));
}

// A Real rounded to the nearest integer (halves to even, the default
// rounding mode); out of range or not a number gives the smallest value,
// as the processor's conversion does.
int64_t RoundReal(double v) {
    // 2.5 becomes 2, 3.5 becomes 4 and -1.5 becomes -2.
    double r = std::nearbyint(v);
    // The range test is negated as a whole because comparisons with NaN are false, which sends NaN
    // to INT64_MIN as well. The upper bound is exclusive: 2^63 is exact as a double but does not
    // fit an int64_t.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(r);
}

AxoError IntegerTypeError() {
    return AXO_ERROR_TEXT(u8"整数型引数に不正な型のオブジェクトが渡されました。");
}

// The 64-bit value an integer argument stands for.
AxoError ReadInteger(int64_t* out, const ZvmArguments* arguments, int32_t index,
                     int64_t defaultValue) {
    ZvmObject* o = ZvmContext::GetArgument(arguments, index);
    if (!o) {
        *out = defaultValue;
        return kAxoSuccess;
    }
    // A Real is rounded here and does not go through CastToType, so the rounding rule above holds
    // for integer arguments.
    if (o->GetTypeCode() == kZvmTypeReal) {
        *out = RoundReal(static_cast<ZvmReal*>(o)->GetValue());
        return kAxoSuccess;
    }
    if (o->GetTypeCode() != kZvmTypeInteger) {
        o = ZvmContext::ConvertArgument(arguments, index, u"Integer");
        // The type is checked again after the conversion, since the cast below relies on it. On
        // this error *out is not written.
        if (!o || o->GetTypeCode() != kZvmTypeInteger) return IntegerTypeError();
    }
    *out = static_cast<ZvmInteger*>(o)->GetValue();
    return kAxoSuccess;
}

}  // namespace

AxoError ZvmContext::PushObject(ZvmObject* object) {
    return m_stack.Push(object);
}

ZvmObject* ZvmContext::PopObject() {
    return m_stack.Pop();
}

ZvmObject* ZvmContext::AllocateObject(int32_t kind) {
    // Kinds 0 and 7 have no pool class, so they give null like a kind out of range.
    if (kind < 0 || kind >= kPoolCount || !kPoolClass[kind]) return nullptr;
    Pool& pool = m_pools[kind];
    int32_t slot = LowestSetBit(pool.mask);
    if (slot >= 0) {
        // Bit and slot are cleared together, which ends the pool's hold on the object; it now
        // belongs to the caller.
        pool.mask &= ~(1u << slot);
        ZvmObject* o = pool.slots[slot];
        pool.slots[slot] = nullptr;
        return o;
    }
    // A new object must start in the state ResetPooled restores, such as 0 with the full mask for
    // an Integer, because callers cannot tell a new one from a recycled one.
    switch (kind) {
        case kZvmTypeReference: return new ZvmReference();
        case kZvmTypeArray: return new ZvmArray();
        case kZvmTypeHash: return new ZvmHash();
        case kZvmTypeInteger: return new ZvmInteger(0, kZvmMaskAll);
        case kZvmTypeReal: return new ZvmReal(0.0);
        case kZvmTypeString: return new ZvmString();
        case kZvmTypeFunction: return new ZvmFunction();
        default: return nullptr;
    }
}

void ZvmContext::ClearArguments() {
    EPtrArray& list = m_arguments.GetElements();
    // An argument whose destructor takes others out of the list shortens
    // it; the walk goes on from the new last one.
    for (uint32_t i = list.GetLength(); i > 0;) {
        --i;
        auto* p = static_cast<ZvmObject*>(list.GetAt(i));
        if (p) {
            delete p;
            // The slot is cleared only if it still holds this object, because the destructor may
            // have shortened or changed the list.
            if (i < list.GetLength() && list.GetAt(i) == p) list.SetAt(i, nullptr);
        }
        // If deleting element 4 of 5 cuts the list to 2, i becomes 2 and the next turn goes on
        // with element 1.
        if (i > list.GetLength()) i = list.GetLength();
    }
    if (list.GetLength()) list.SetSize(0);
}

void ZvmContext::ResetPooled(int32_t kind, ZvmObject* object) {
    // Links to a former replacement or container must not follow the object to its next user. The
    // casts below rely on ReleaseObject having matched the exact class to kind.
    if (object->GetResultReplacement()) object->SetResultReplacement(nullptr);
    object->SetContainer(nullptr, 0);
    switch (kind) {
        case kZvmTypeReference: {
            auto* r = static_cast<ZvmReference*>(object);
            r->SetReference(nullptr, this);
            r->SetVariable(false);
            break;
        }
        case kZvmTypeArray:
            // The elements are deleted, not pooled; only the emptied Array is kept.
            static_cast<ZvmArray*>(object)->DeleteAllElements();
            break;
        case kZvmTypeHash: {
            auto* h = static_cast<ZvmHash*>(object);
            h->RemoveAllEntries();
            h->SetDefaultElement(nullptr);
            break;
        }
        case kZvmTypeInteger: {
            // The mask comes back too: a recycled Integer must not keep the
            // width of the sized variable it last served.
            auto* i = static_cast<ZvmInteger*>(object);
            i->SetValue(0);
            i->SetMask(kZvmMaskAll);
            break;
        }
        case kZvmTypeReal:
            static_cast<ZvmReal*>(object)->SetValue(0.0);
            break;
        case kZvmTypeString:
            static_cast<ZvmString*>(object)->SetText(u"");
            break;
        case kZvmTypeFunction:
            static_cast<ZvmFunction*>(object)->SetAddress(ZvmFunction::kNoAddress);
            break;
        default:
            break;
    }
}

void ZvmContext::ReleaseObject(ZvmObject* object) {
    // Takes over the object: it ends up in a pool or deleted, so the caller must not use the
    // pointer afterwards.
    if (!object) return;
    int32_t kind = object->GetTypeCode();
    if (kind < 0 || kind >= kPoolCount || !kPoolClass[kind]) {
        delete object;
        return;
    }
    // Only objects of exactly the pooled class go back to the pool; the
    // same name text usually is the same literal, tried first.
    const char* className = object->GetClassName();
    if (className != kPoolClass[kind] && CompareClassName(className, kPoolClass[kind]) != 0) {
        delete object;
        return;
    }
    Pool& pool = m_pools[kind];
    // The table covers eight slots, hence the mask to 8 bits. A full pool gives -1 and the object
    // is deleted.
    int32_t slot = kLowestClear.index[pool.mask & 0xFF];
    if (slot < 0) {
        delete object;
        return;
    }
    // The object stays alive in the pool, so whatever still refers to it has to be detached first,
    // or it would later reach the object's next user. The global lock is held for this step only.
    if (object->GetReferenceList()) {
        zvmLockGlobal();
        object->ZvmObject::DetachReferenceList(object);
        zvmUnlockGlobal();
    }
    ResetPooled(kind, object);
    pool.slots[slot] = object;
    // Filling slot 1 of a pool with mask 0x05 gives 0x07. AllocateObject and FreeObjectCache look
    // only at slots whose bit is set.
    pool.mask |= 1u << slot;
}

void ZvmContext::FreeObjectCache(int32_t pool) {
    if (pool < 0 || pool >= kPoolCount) return;
    Pool& p = m_pools[pool];
    for (int32_t s = 0; s < kPoolSlots; s++) {
        if (p.mask & (1u << s)) {
            ZvmObject* o = p.slots[s];
            // The object leaves the pool before its destructor runs, so an allocation made
            // meanwhile cannot hand out the object being deleted.
            p.slots[s] = nullptr;
            p.mask &= ~(1u << s);
            delete o;
        }
    }
    p.mask = 0;
}

ZvmObject* ZvmContext::GetArgument(const ZvmArguments* arguments, int32_t index) {
    // Null stands for a missing argument, an empty slot or a Reference without a target.
    return ZvmObject::Dereference(ArgumentAt(arguments, index));
}

AxoError ZvmContext::CheckArgumentCount(const ZvmArguments* arguments, int32_t minimum,
                                        int32_t maximum) {
    int64_t count = arguments ? arguments->GetLength() : 0;
    // A maximum of 0 means exactly the minimum: (2, 0) accepts only 2, while (2, 3) accepts 2 or
    // 3. A null list counts as 0 arguments.
    int32_t top = maximum == 0 ? minimum : maximum;
    if (count >= minimum && count <= top) return kAxoSuccess;
    return AXO_ERROR_TEXT(u8"関数の引数の数が一致しません。");
}

AxoError ZvmContext::GetIntegerArgument(int32_t* out, const ZvmArguments* arguments,
                                        int32_t index, int32_t defaultValue) {
    int64_t v = 0;
    AxoError e = ReadInteger(&v, arguments, index, defaultValue);
    // Keeps the low 32 bits, so 4294967295 arrives as -1. A Real of 1e30 is first read as
    // INT64_MIN and so arrives as 0. On an error *out keeps its value.
    if (e == kAxoSuccess) *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return e;
}

AxoError ZvmContext::GetInteger64Argument(int64_t* out, const ZvmArguments* arguments,
                                          int32_t index, int64_t defaultValue) {
    return ReadInteger(out, arguments, index, defaultValue);
}

AxoError ZvmContext::GetRealArgument(double* out, const ZvmArguments* arguments, int32_t index,
                                     double defaultValue) {
    ZvmObject* o = GetArgument(arguments, index);
    if (!o) {
        *out = defaultValue;
        return kAxoSuccess;
    }
    // An Integer is converted directly; beyond 2^53 a double cannot hold each whole number, so
    // large values may be rounded.
    if (o->GetTypeCode() == kZvmTypeInteger) {
        *out = static_cast<double>(static_cast<ZvmInteger*>(o)->GetValue());
        return kAxoSuccess;
    }
    if (o->GetTypeCode() != kZvmTypeReal) {
        o = ConvertArgument(arguments, index, u"Real");
        if (!o || o->GetTypeCode() != kZvmTypeReal) {
            return AXO_ERROR_TEXT(u8"実数型引数に不正な型のオブジェクトが渡されました。");
        }
    }
    *out = static_cast<ZvmReal*>(o)->GetValue();
    return kAxoSuccess;
}

AxoError ZvmContext::GetStringArgument(EWideString* out, const ZvmArguments* arguments,
                                       int32_t index, const WChar* defaultValue) {
    ZvmObject* o = GetArgument(arguments, index);
    // A null default is read as the empty string, so callers may pass nullptr.
    if (!o) {
        *out = defaultValue ? defaultValue : u"";
        return kAxoSuccess;
    }
    if (o->GetTypeCode() != kZvmTypeString) {
        o = ConvertArgument(arguments, index, u"String");
        if (!o || o->GetTypeCode() != kZvmTypeString) {
            return AXO_ERROR_TEXT(u8"文字列型引数に不正な型のオブジェクトが渡されました。");
        }
    }
    const EWideString& text = static_cast<ZvmString*>(o)->GetText();
    // The caller may pass the argument's own text as out, and then there is nothing to assign.
    if (&text != out) *out = text;
    return kAxoSuccess;
}

ZvmObject* ZvmContext::ConvertArgument(const ZvmArguments* arguments, int32_t index,
                                       const WChar* typeName) {
    ZvmObject* o = GetArgument(arguments, index);
    // The object itself decides whether it can become the named type. The readers test the result
    // for null and for its type code before they cast it.
    return o ? o->CastToType(typeName) : nullptr;
}
