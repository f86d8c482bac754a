/*
 * Gives scripts arithmetic on one double: assignment, operators, comparison, mathematical members,
 * saving and dumping. A right-hand operand goes through Dereference and ReadOperand, so Real,
 * Integer and String values all become a double before m_value is touched. Operators change
 * m_value in place, while the mathematical members leave it alone and push their result through
 * the context. A member call takes two steps: GetMemberFunctionIndex turns a name into an index,
 * and CallMemberFunction applies that index to kHandlers.
 */
#include "script/runtime/ZvmReal.h"

#include <cmath>
#include <cstring>

#include "script/runtime/ZvmBinding.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmSaveData.h"
#include "script/runtime/ZvmValueSupport.h"

namespace {

// A Real, Integer or String operand read as a real; false for other kinds.
bool ReadOperand(ZvmObject* o, double* v) {
    // Callers dereference first, because a Reference has its own type code and would fall to the
    // default case. On false *v is left unwritten.
    if (!o) return false;
    switch (o->GetTypeCode()) {
        case kZvmTypeReal: *v = static_cast<ZvmReal*>(o)->GetValue(); return true;
        case kZvmTypeInteger:
            *v = static_cast<double>(static_cast<ZvmInteger*>(o)->GetValue());
            return true;
        case kZvmTypeString: *v = zvmParseReal(static_cast<ZvmString*>(o)); return true;
        default: return false;
    }
}

AxoError ConversionError() {
    return AXO_ERROR_TEXT(u8"定義されていない Real 型への変換操作です。");
}

using Handler = ZvmMemberHandler<ZvmReal>;
// The index found through zvmRealRegistry selects the entry here, so the order must match the
// registry's names; a swapped pair would run the wrong function without any error.
const Handler kHandlers[] = {
    &ZvmReal::OnPi,  &ZvmReal::OnAbs, &ZvmReal::OnLog,  &ZvmReal::OnPower,
    &ZvmReal::OnSqrt, &ZvmReal::OnSin, &ZvmReal::OnCos, &ZvmReal::OnTan,
    &ZvmReal::OnASin, &ZvmReal::OnACos, &ZvmReal::OnATan,
};

}  // namespace

ZvmReal::ZvmReal(double value) : m_value(value) {
    m_typeCode = kZvmTypeReal;
}

const WChar* ZvmReal::GetTypeName() const {
    return u"Real";
}

ZvmObject* ZvmReal::Duplicate() {
    return new ZvmReal(m_value);
}

AxoError ZvmReal::Move(ZvmContext* context, ZvmObject* source) {
    ZvmObject* s = Dereference(source);
    if (!s) return AXO_ERROR_TEXT(u8"代入元のオブジェクトが存在しません。");
    // The operand is read into a local, so a failed conversion leaves the old value intact.
    double v = 0;
    if (!ReadOperand(s, &v)) return AXO_ERROR_TEXT(u8"定義されていない Real 型への代入操作です。");
    m_value = v;
    // The release gets the source as it was passed in, not the dereferenced value, since the
    // temporary may be the Reference around it.
    zvmReleaseTemporary(context, source);
    return kAxoSuccess;
}

AxoError ZvmReal::UnaryOperate(ZvmContext*, int32_t code) {
    if (code == kZvmUnaryPlus) return kAxoSuccess;
    if (code == kZvmUnaryMinus) {
        m_value = -m_value;
        return kAxoSuccess;
    }
    return AXO_ERROR_TEXT(u8"定義されていない Real 型の単項演算子です。");
}

AxoError ZvmReal::Operate(ZvmContext* context, int32_t code, ZvmObject* operand) {
    ZvmObject* o = Dereference(operand);
    if (!o) return AXO_ERROR_TEXT(u8"代入元のオブジェクトが存在しません。");
    // Reading into a local first also makes an object usable as its own operand: with 3 on both
    // sides, subtraction gives 0.
    double v = 0;
    if (!ReadOperand(o, &v)) return ConversionError();
    switch (code) {
        case kZvmOpAdd: m_value += v; break;
        case kZvmOpSubtract: m_value -= v; break;
        case kZvmOpMultiply: m_value *= v; break;
        // Division by zero is no script error: under IEEE rules 1 / 0 gives infinity and 0 / 0
        // gives NaN.
        case kZvmOpDivide: m_value /= v; break;
        default: return AXO_ERROR_TEXT(u8"定義されていない Real 型の演算です。");
    }
    zvmReleaseTemporary(context, operand);
    return kAxoSuccess;
}

AxoError ZvmReal::Compare(ZvmContext*, int32_t* truth, int32_t code, ZvmObject* operand) {
    double v = 0;
    // A null operand makes ReadOperand answer false, so it is reported as a conversion error,
    // unlike the separate message in Move and Operate.
    if (!ReadOperand(Dereference(operand), &v)) return ConversionError();
    zvmWriteTruth(truth, m_value, v, code);
    return kAxoSuccess;
}

AxoError ZvmReal::GetMemberFunctionIndex(ZvmContext*, int32_t* index, const WChar* name) {
    return zvmFindMember(zvmRealRegistry, index, name,
                         AXO_ERROR_TEXT(u8"定義されていないメンバ関数を呼び出しています。"));
}

AxoError ZvmReal::CallMemberFunction(ZvmContext* context, int32_t index,
                                     ZvmArguments* arguments) {
    return zvmCallMember(this, kHandlers, zvmRealRegistry, context, index, arguments,
                         AXO_ERROR_TEXT(u8"不正なメンバ関数を呼び出そうとしています。"));
}

AxoError ZvmReal::Serialize(AxoFileObject* file, ZvmContext*) {
    uint64_t bits = 0;
    // The bit pattern is saved rather than a text form, so negative zero, infinities and every
    // fraction bit come back unchanged.
    memcpy(&bits, &m_value, sizeof bits);
    if (!zvmWriteU64(file, bits)) return AXO_ERROR_TEXT(u8"実数値の書き出しに失敗しました。");
    return kAxoSuccess;
}

AxoError ZvmReal::Deserialize(AxoFileObject* file, ZvmContext*) {
    uint64_t bits = 0;
    if (!zvmReadU64(file, &bits)) return AXO_ERROR_TEXT(u8"実数値の読み込みに失敗しました。");
    // Copied only after a complete read, so a short file leaves the previous value in place.
    memcpy(&m_value, &bits, sizeof bits);
    return kAxoSuccess;
}

AxoError ZvmReal::Dump(EStreamBuffer* stream, int32_t, ZvmContext*) {
    zvmWriteNarrow(stream, EString(m_value, 0));
    return kAxoSuccess;
}

AxoError ZvmReal::PushFunction(ZvmContext* context, ZvmArguments* arguments,
                               double (*f)(double)) {
    // The argument list has one entry ahead of the script's own arguments, so a call without
    // arguments has a count of 1.
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    return zvmPushReal(context, f(m_value));
}

// The constant scripts have always multiplied by.
AxoError ZvmReal::OnPi(ZvmContext* context, ZvmArguments* arguments) {
    // The literal has fewer digits than a double can hold; a more exact constant would change the
    // results scripts get.
    return PushFunction(context, arguments, [](double x) { return x * 3.14159265359; });
}

AxoError ZvmReal::OnAbs(ZvmContext* context, ZvmArguments* arguments) {
    return PushFunction(context, arguments, [](double x) { return std::fabs(x); });
}

AxoError ZvmReal::OnLog(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 2)) return e;
    // Without an argument this is the natural logarithm; the 10 below is not the base of a plain
    // call.
    if (arguments->GetLength() < 2) return zvmPushReal(context, std::log(m_value));
    double base = 10;
    if (AxoError e = ZvmContext::GetRealArgument(&base, arguments, 1, 10.0)) return e;
    // Change of base: 8 with base 2 gives log(8) / log(2) = 3, up to rounding. Base 1 divides by
    // zero, since log(1) is 0.
    return zvmPushReal(context, std::log(m_value) / std::log(base));
}

AxoError ZvmReal::OnPower(ZvmContext* context, ZvmArguments* arguments) {
    double e = 1.0;
    if (AxoError r = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return r;
    if (AxoError r = ZvmContext::GetRealArgument(&e, arguments, 1, 1.0)) return r;
    // The receiver is the base and the argument the exponent: 2 with argument 3 gives 8.
    return zvmPushReal(context, std::pow(m_value, e));
}

AxoError ZvmReal::OnSqrt(ZvmContext* context, ZvmArguments* arguments) {
    // A negative receiver yields NaN, which is pushed like any other result.
    return PushFunction(context, arguments, [](double x) { return std::sqrt(x); });
}

AxoError ZvmReal::OnSin(ZvmContext* context, ZvmArguments* arguments) {
    // The angle is in radians, as for the other trigonometric members.
    return PushFunction(context, arguments, [](double x) { return std::sin(x); });
}

AxoError ZvmReal::OnCos(ZvmContext* context, ZvmArguments* arguments) {
    return PushFunction(context, arguments, [](double x) { return std::cos(x); });
}

AxoError ZvmReal::OnTan(ZvmContext* context, ZvmArguments* arguments) {
    return PushFunction(context, arguments, [](double x) { return std::tan(x); });
}

AxoError ZvmReal::OnASin(ZvmContext* context, ZvmArguments* arguments) {
    return PushFunction(context, arguments, [](double x) { return std::asin(x); });
}

AxoError ZvmReal::OnACos(ZvmContext* context, ZvmArguments* arguments) {
    return PushFunction(context, arguments, [](double x) { return std::acos(x); });
}

AxoError ZvmReal::OnATan(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 2)) return e;
    if (arguments->GetLength() < 2) return zvmPushReal(context, std::atan(m_value));
    double d = 1.0;
    if (AxoError e = ZvmContext::GetRealArgument(&d, arguments, 1, 1.0)) return e;
    // The receiver is y and the argument x, so the signs of both choose the quadrant: 1 with
    // argument -1 gives three quarters of pi, where the one-argument form on -1 gives minus a
    // quarter.
    return zvmPushReal(context, std::atan2(m_value, d));
}
