#include "script/runtime/ZvmInteger.h"

#include <cmath>

#include "script/runtime/ZvmBinding.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmSaveData.h"
#include "script/runtime/ZvmScriptFile.h"
#include "script/runtime/ZvmValueSupport.h"

namespace {

// Arithmetic wraps in unsigned form: the language defines the low 64 bits.
int64_t Wrap(uint64_t v) {
    return static_cast<int64_t>(v);
}

// Shift counts are their low 8 bits; 64 or more shifts everything out.
int64_t ShiftLeftBy(int64_t v, int32_t n) {
    uint32_t c = static_cast<uint32_t>(n) & 0xFF;
    return c >= 64 ? 0 : Wrap(static_cast<uint64_t>(v) << c);
}
int64_t ShiftRightBy(int64_t v, int32_t n) {
    uint32_t c = static_cast<uint32_t>(n) & 0xFF;
    if (c >= 64) return v < 0 ? -1 : 0;
    return v >> c;
}


enum class Operand { kMissing, kInteger, kOther };

// An operand read as an integer: Integer, String parsed, Real rounded (when
// allowed), a file's position.
Operand ReadOperand(ZvmObject* o, bool allowReal, int64_t* v) {
    if (!o) return Operand::kMissing;
    switch (o->GetTypeCode()) {
        case kZvmTypeInteger: *v = static_cast<ZvmInteger*>(o)->GetValue(); return Operand::kInteger;
        case kZvmTypeString: *v = zvmParseInteger(static_cast<ZvmString*>(o)); return Operand::kInteger;
        case kZvmTypeReal:
            if (!allowReal) return Operand::kOther;
            *v = zvmRoundToInt64(static_cast<ZvmReal*>(o)->GetValue());
            return Operand::kInteger;
        default:
            break;
    }
    if (ZvmScriptFile* f = zvmAsScriptFile(o)) {
        *v = f->GetScriptFilePosition();
        return Operand::kInteger;
    }
    return Operand::kOther;
}

using Handler = ZvmMemberHandler<ZvmInteger>;
const Handler kHandlers[] = {
    &ZvmInteger::OnChar,       &ZvmInteger::OnFormat,      &ZvmInteger::OnAbs,
    &ZvmInteger::OnTestBit,    &ZvmInteger::OnSetBit,      &ZvmInteger::OnResetBit,
    &ZvmInteger::OnRotateLeft, &ZvmInteger::OnRotateRight, &ZvmInteger::OnShiftLeft,
    &ZvmInteger::OnShiftRight,
};

}  // namespace

ZvmInteger::ZvmInteger(int64_t value, uint64_t mask) : m_value(value), m_mask(mask) {
    m_typeCode = kZvmTypeInteger;
}

const WChar* ZvmInteger::GetTypeName() const {
    return u"Integer";
}

ZvmObject* ZvmInteger::Duplicate() {
    return new ZvmInteger(m_value, kZvmMaskAll);
}

AxoError ZvmInteger::Move(ZvmContext* context, ZvmObject* source) {
    ZvmObject* s = Dereference(source);
    if (!s) return AXO_ERROR_TEXT(u8"代入元オブジェクトが存在しません。");
    int64_t v = 0;
    if (ReadOperand(s, true, &v) != Operand::kInteger) {
        return AXO_ERROR_TEXT(u8"定義されていない Integer 型への代入操作です。");
    }
    Store(v);
    zvmReleaseTemporary(context, source);
    return kAxoSuccess;
}

AxoError ZvmInteger::UnaryOperate(ZvmContext*, int32_t code) {
    switch (code) {
        case kZvmUnaryPlus: return kAxoSuccess;
        case kZvmUnaryMinus: Store(Wrap(0 - static_cast<uint64_t>(m_value))); return kAxoSuccess;
        case kZvmUnaryBitNot: Store(~m_value); return kAxoSuccess;
        case kZvmUnaryLogicalNot: Store(m_value == 0 ? -1 : 0); return kAxoSuccess;
        default: return AXO_ERROR_TEXT(u8"Integer 型に未定義の単項演算子です。");
    }
}

AxoError ZvmInteger::Operate(ZvmContext* context, int32_t code, ZvmObject* operand) {
    ZvmObject* o = Dereference(operand);
    if (!o) return AXO_ERROR_TEXT(u8"代入元オブジェクトが存在しません。");
    if (o->GetTypeCode() == kZvmTypeReal) {
        // Mixed arithmetic is done by a Real that replaces this result.
        auto* real = static_cast<ZvmReal*>(zvmAllocate(context, kZvmTypeReal));
        if (!real) return kAxoErrorGeneral;
        real->SetValue(static_cast<double>(m_value));
        SetResultReplacement(real);
        return real->Operate(context, code, operand);
    }
    int64_t v = 0;
    if (ReadOperand(o, false, &v) != Operand::kInteger) {
        return AXO_ERROR_TEXT(u8"定義されていない Integer 型への変換操作です。");
    }
    const uint64_t x = static_cast<uint64_t>(m_value);
    const uint64_t u = static_cast<uint64_t>(v);
    switch (code) {
        case kZvmOpAdd: Store(Wrap(x + u)); break;
        case kZvmOpSubtract: Store(Wrap(x - u)); break;
        case kZvmOpMultiply: Store(Wrap(x * u)); break;
        case kZvmOpDivide:
        case kZvmOpRemainder:
            if (v == 0) return AXO_ERROR_TEXT(u8"零除算エラー。\n");
            // The smallest value divided by -1 wraps to itself with remainder
            // 0, where the processor would trap.
            if (v == -1) {
                Store(code == kZvmOpDivide ? Wrap(0 - x) : 0);
            } else {
                Store(code == kZvmOpDivide ? m_value / v : m_value % v);
            }
            break;
        case kZvmOpBitAnd: Store(m_value & v); break;
        case kZvmOpBitOr: Store(m_value | v); break;
        case kZvmOpBitXor: Store(m_value ^ v); break;
        case kZvmOpLogicalAnd:
        case kZvmOpLogicalOr: {
            // A String is true by having text; it is not parsed here.
            bool other = o->GetTypeCode() == kZvmTypeString
                             ? !static_cast<ZvmString*>(o)->GetText().IsEmpty()
                             : v != 0;
            bool t = code == kZvmOpLogicalAnd ? (m_value != 0 && other) : (m_value != 0 || other);
            Store(t ? -1 : 0);
            break;
        }
        default:
            return AXO_ERROR_TEXT(u8"未定義の二項演算子です。");
    }
    zvmReleaseTemporary(context, operand);
    return kAxoSuccess;
}

AxoError ZvmInteger::Compare(ZvmContext*, int32_t* truth, int32_t code, ZvmObject* operand) {
    ZvmObject* o = Dereference(operand);
    if (o && o->GetTypeCode() == kZvmTypeReal) {
        zvmWriteTruth(truth, static_cast<double>(m_value), static_cast<ZvmReal*>(o)->GetValue(),
                      code);
        return kAxoSuccess;
    }
    if (!o || (o->GetTypeCode() != kZvmTypeInteger && o->GetTypeCode() != kZvmTypeString)) {
        return AXO_ERROR_TEXT(u8"定義されていない Integer 型への変換です。");
    }
    int64_t v = 0;
    ReadOperand(o, false, &v);
    zvmWriteTruth(truth, m_value, v, code);
    return kAxoSuccess;
}

AxoError ZvmInteger::GetMemberFunctionIndex(ZvmContext*, int32_t* index, const WChar* name) {
    return zvmFindMember(zvmIntegerRegistry, index, name,
                         AXO_ERROR_TEXT(u8"定義されていないメンバ関数を呼び出しています。"));
}

AxoError ZvmInteger::CallMemberFunction(ZvmContext* context, int32_t index,
                                        ZvmArguments* arguments) {
    return zvmCallMember(this, kHandlers, zvmIntegerRegistry, context, index, arguments,
                         AXO_ERROR_TEXT(u8"不正なメンバ関数を呼び出そうとしました。"));
}

AxoError ZvmInteger::Serialize(AxoFileObject* file, ZvmContext*) {
    if (!zvmWriteU64(file, static_cast<uint64_t>(m_value)) || !zvmWriteU64(file, m_mask)) {
        return AXO_ERROR_TEXT(u8"整数値の保存に失敗しました。");
    }
    return kAxoSuccess;
}

AxoError ZvmInteger::Deserialize(AxoFileObject* file, ZvmContext*) {
    uint64_t value = 0;
    uint64_t mask = 0;
    if (!zvmReadU64(file, &value) || !zvmReadU64(file, &mask)) {
        return AXO_ERROR_TEXT(u8"整数値の読み込みに失敗しました。");
    }
    m_value = static_cast<int64_t>(value);
    m_mask = mask;
    return kAxoSuccess;
}

EString ZvmInteger::DumpText(int64_t value) {
    char text[24];
    if (value >= -65536 && value <= 65536) {
        snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    } else {
        snprintf(text, sizeof text, "0%llXH", static_cast<unsigned long long>(value));
    }
    return EString(text);
}

AxoError ZvmInteger::Dump(EStreamBuffer* stream, int32_t, ZvmContext*) {
    zvmWriteNarrow(stream, DumpText(m_value));
    return kAxoSuccess;
}

EWideString ZvmInteger::Format(int64_t value, int32_t radix, int32_t width) {
    bool negative = false;
    uint64_t magnitude = static_cast<uint64_t>(value);
    uint64_t base = 10;
    if (radix < 2) {
        negative = value < 0;
        if (negative) magnitude = 0 - magnitude;
        int64_t r = -static_cast<int64_t>(radix);
        base = r < 2 ? 10 : static_cast<uint64_t>(r);
    } else {
        base = static_cast<uint64_t>(radix);
    }
    uint32_t length;
    if (width >= 1 && width <= 256) {
        length = static_cast<uint32_t>(width);
    } else {
        length = 1;
        for (uint64_t m = magnitude / base; m; m /= base) length++;
        if (negative) length++;
    }
    WChar units[258];
    uint64_t m = magnitude;
    for (uint32_t i = length; i-- > 0;) {
        uint64_t d = m % base;
        m /= base;
        units[i] = d < 10 ? WChar(u'0' + d) : d < 16 ? WChar(u'A' + d - 10) : WChar(u'?');
    }
    if (negative) units[0] = u'-';
    return EWideString(units, static_cast<int32_t>(length));
}

AxoError ZvmInteger::OnChar(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    return zvmPushString(context, EWideString(static_cast<WChar>(m_value & 0xFFFF)));
}

AxoError ZvmInteger::OnFormat(ZvmContext* context, ZvmArguments* arguments) {
    int32_t radix = 0;
    int32_t width = 0;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 3)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&radix, arguments, 1, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&width, arguments, 2, 0)) return e;
    return zvmPushString(context, Format(m_value, radix, width));
}

AxoError ZvmInteger::OnAbs(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    return zvmPushInteger(context, m_value < 0 ? Wrap(0 - static_cast<uint64_t>(m_value)) : m_value);
}

AxoError ZvmInteger::OnTestBit(ZvmContext* context, ZvmArguments* arguments) {
    int32_t n = 0;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&n, arguments, 1, 0)) return e;
    bool set = n >= 0 && n < 64 && ((static_cast<uint64_t>(m_value) >> n) & 1);
    return zvmPushInteger(context, set ? -1 : 0);
}

AxoError ZvmInteger::StoreBitResult(ZvmContext* context, ZvmArguments* arguments,
                                    int64_t (*op)(int64_t value, int32_t n)) {
    int32_t n = 0;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&n, arguments, 1, 0)) return e;
    Store(op(m_value, n));
    return zvmPushInteger(context, m_value);
}

AxoError ZvmInteger::OnSetBit(ZvmContext* context, ZvmArguments* arguments) {
    return StoreBitResult(context, arguments,
                          [](int64_t v, int32_t n) { return v | ShiftLeftBy(1, n); });
}

AxoError ZvmInteger::OnResetBit(ZvmContext* context, ZvmArguments* arguments) {
    return StoreBitResult(context, arguments,
                          [](int64_t v, int32_t n) { return v & ~ShiftLeftBy(1, n); });
}

// The rotations bring in the sign through the arithmetic right shift, as
// scripts have always seen them.
AxoError ZvmInteger::OnRotateLeft(ZvmContext* context, ZvmArguments* arguments) {
    return StoreBitResult(context, arguments, [](int64_t v, int32_t n) {
        return ShiftRightBy(v, 64 - n) | ShiftLeftBy(v, n);
    });
}

AxoError ZvmInteger::OnRotateRight(ZvmContext* context, ZvmArguments* arguments) {
    return StoreBitResult(context, arguments, [](int64_t v, int32_t n) {
        return ShiftLeftBy(v, 64 - n) | ShiftRightBy(v, n);
    });
}

AxoError ZvmInteger::OnShiftLeft(ZvmContext* context, ZvmArguments* arguments) {
    return StoreBitResult(context, arguments, ShiftLeftBy);
}

AxoError ZvmInteger::OnShiftRight(ZvmContext* context, ZvmArguments* arguments) {
    return StoreBitResult(context, arguments, ShiftRightBy);
}
