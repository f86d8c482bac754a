// Helpers the value classes share: pushing results, comparison truth,
// narrow dump text.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/AxoError.h"
#include "base/EString.h"
#include "base/file/EStreamBuffer.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmString.h"

// Pushes the object as the one result of a handler (deleted without context).
inline AxoError zvmPushResult(ZvmContext* context, ZvmObject* object) {
    if (!context) {
        delete object;
        return kAxoErrorInvalidParam;
    }
    return context->PushObject(object);
}
inline AxoError zvmPushInteger(ZvmContext* context, int64_t value) {
    return zvmPushResult(context, new ZvmInteger(value, kZvmMaskAll));
}
inline AxoError zvmPushReal(ZvmContext* context, double value) {
    return zvmPushResult(context, new ZvmReal(value));
}
inline AxoError zvmPushString(ZvmContext* context, const EWideString& text) {
    ZvmString* s = new ZvmString;
    s->SetText(text);
    return zvmPushResult(context, s);
}
// A pool object of the kind (a new one without context).
inline ZvmObject* zvmAllocate(ZvmContext* context, int32_t kind) {
    if (context) return context->AllocateObject(kind);
    switch (kind) {
        case kZvmTypeInteger: return new ZvmInteger(0, kZvmMaskAll);
        case kZvmTypeReal: return new ZvmReal(0.0);
        case kZvmTypeString: return new ZvmString;
        default: return nullptr;
    }
}

// A pool Integer or Real holding the value, pushed as the result.
inline AxoError zvmPushPoolInteger(ZvmContext* context, int64_t value) {
    auto* r = static_cast<ZvmInteger*>(zvmAllocate(context, kZvmTypeInteger));
    if (!r) return kAxoErrorGeneral;
    r->SetValue(value);
    return zvmPushResult(context, r);
}

// A Real rounded to the nearest integer (halves to even); out of range or
// not a number gives the smallest value, as the processor's conversion does.
inline int64_t zvmRoundToInt64(double v) {
    double r = std::nearbyint(v);
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return INT64_MIN;
    return static_cast<int64_t>(r);
}

// The truth of `a code b` for the comparison codes 0-5; false in `known`
// for any other code. With doubles, not-equal holds for unordered values
// and every other code fails for them.
template <class T>
int32_t zvmCompareTruth(T a, T b, int32_t code, bool* known) {
    *known = true;
    switch (code) {
        case kZvmCompareNotEqual: return a != b ? kZvmTrue : kZvmFalse;
        case kZvmCompareEqual: return a == b ? kZvmTrue : kZvmFalse;
        case kZvmCompareLess: return a < b ? kZvmTrue : kZvmFalse;
        case kZvmCompareLessEqual: return a <= b ? kZvmTrue : kZvmFalse;
        case kZvmCompareGreater: return a > b ? kZvmTrue : kZvmFalse;
        case kZvmCompareGreaterEqual: return a >= b ? kZvmTrue : kZvmFalse;
        default: *known = false; return kZvmFalse;
    }
}
// Writes the truth for a known code; a code above 5 writes nothing.
template <class T>
void zvmWriteTruth(int32_t* truth, T a, T b, int32_t code) {
    bool known = false;
    int32_t t = zvmCompareTruth(a, b, code, &known);
    if (known && truth) *truth = t;
}

inline void zvmWriteNarrow(EStreamBuffer* stream, const EString& text) {
    if (stream && text.GetLength()) stream->Write(text.GetText(), text.GetLength());
}
inline void zvmWriteNarrow(EStreamBuffer* stream, const char* text) {
    zvmWriteNarrow(stream, EString(text));
}

// The integer or real a String's text stands for, parsed on a private copy.
inline int64_t zvmParseInteger(const ZvmString* s) {
    EStreamWideString copy(static_cast<const EWideString&>(s->GetText()));
    return copy.ReadLargeInteger(0);
}
inline double zvmParseReal(const ZvmString* s) {
    EStreamWideString copy(static_cast<const EWideString&>(s->GetText()));
    return copy.ReadReal(0);
}
