/*
 * Implements a script value that refers to a function by code address and keeps beside it the name
 * it was looked up by. Assignment goes through Move, which chooses by source type: an integer
 * becomes a bare address, a string is looked up in the context's image, and another function value
 * is copied. Operators, comparisons, element access and member calls are refused with an error or
 * null. Saving writes the address and the name, and loading puts both back without a new lookup.
 */
#include "script/runtime/ZvmFunction.h"

#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmSaveData.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/ZvmValueSupport.h"

namespace {
// A saved name longer than this is refused: no script function name comes
// near it, and a crafted length must not ask for gigabytes.
constexpr uint32_t kMaxSavedNameLength = 0x10000;
}  // namespace

ZvmFunction::ZvmFunction() : m_address(kNoAddress) {
    m_typeCode = kZvmTypeFunction;
}

// The base part is default-constructed rather than copied from other, so a duplicate takes over
// the address and the names but no base-class state.
ZvmFunction::ZvmFunction(const ZvmFunction& other)
    : ZvmObject(),
      m_address(other.m_address),
      m_functionName(other.m_functionName),
      m_memberName(other.m_memberName) {
    m_typeCode = kZvmTypeFunction;
}

void ZvmFunction::SetAddress(uint32_t address) {
    m_address = address;
    m_functionName = u"";
    m_memberName = u"";
}

void ZvmFunction::SetFunctionName(ZvmContext* context, const WChar* name) {
    // The address is reset before the lookup, so a missing context, image or function leaves
    // kNoAddress instead of the old address. The name is kept even then.
    m_address = kNoAddress;
    m_functionName = name ? name : u"";
    m_memberName = u"";
    ZvmExecutionImage* image = context ? context->GetImage() : nullptr;
    if (!image) return;
    if (const uint32_t* a = image->FindFunction(m_functionName.GetText())) m_address = *a;
}

void ZvmFunction::Assign(const ZvmFunction& other) {
    m_address = other.m_address;
    m_functionName = other.m_functionName;
    m_memberName = other.m_memberName;
}

const WChar* ZvmFunction::GetTypeName() const {
    return u"Function";
}

ZvmObject* ZvmFunction::CastToType(const WChar* name) {
    if (name && EWideString(name) == u"Function") return this;
    return ZvmObject::CastToType(name);
}

ZvmObject* ZvmFunction::Duplicate() {
    return new ZvmFunction(*this);
}

AxoError ZvmFunction::Move(ZvmContext* context, ZvmObject* source) {
    ZvmObject* v = Dereference(source);
    if (!v) return AXO_ERROR_TEXT(u8"代入元オブジェクトが存在しません。");
    switch (v->GetTypeCode()) {
        case kZvmTypeInteger:
            // The cast keeps the low 32 bits, so the integer -1 becomes 0xFFFFFFFF, which is
            // kNoAddress.
            SetAddress(static_cast<uint32_t>(static_cast<ZvmInteger*>(v)->GetValue()));
            break;
        case kZvmTypeString: {
            EWideString text(static_cast<ZvmString*>(v)->GetText());
            SetFunctionName(context, text.GetText());
            break;
        }
        case kZvmTypeFunction:
            if (v != this) Assign(*static_cast<ZvmFunction*>(v));
            break;
        // Other source types leave this value unchanged, and the move still reports success.
        default:
            break;
    }
    zvmReleaseTemporary(context, source);
    return kAxoSuccess;
}

AxoError ZvmFunction::UnaryOperate(ZvmContext*, int32_t) {
    return AXO_ERROR_TEXT(u8"定義されていない Function 型の単項演算子です。");
}
AxoError ZvmFunction::Operate(ZvmContext*, int32_t, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"定義されていない Function 型の演算です。");
}
AxoError ZvmFunction::Compare(ZvmContext*, int32_t*, int32_t, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"定義されていない Function 型の比較です。");
}
ZvmObject* ZvmFunction::GetElementAt(int32_t) {
    return nullptr;
}
ZvmObject* ZvmFunction::SetElementAt(int32_t, ZvmObject*) {
    return nullptr;
}
AxoError ZvmFunction::GetMemberFunctionIndex(ZvmContext*, int32_t*, const WChar*) {
    return AXO_ERROR_TEXT(u8"定義されていないメンバ関数を呼び出しています。");
}
AxoError ZvmFunction::CallMemberFunction(ZvmContext*, int32_t, ZvmArguments*) {
    return AXO_ERROR_TEXT(u8"不正なメンバ関数を呼び出そうとしました。");
}

AxoError ZvmFunction::Serialize(AxoFileObject* file, ZvmContext*) {
    if (!zvmWriteU32(file, m_address) || !zvmWriteU32(file, m_functionName.GetLength()) ||
        !zvmWriteUnits(file, m_functionName.GetText(), m_functionName.GetLength())) {
        return AXO_ERROR_TEXT(u8"オブジェクトの保存に失敗しました。");
    }
    return kAxoSuccess;
}

AxoError ZvmFunction::Deserialize(AxoFileObject* file, ZvmContext*) {
    uint32_t address = 0, n = 0;
    // The length is checked before the buffer is sized. Units take two bytes each, so a length of
    // 10 needs 20 bytes left in the file.
    if (!zvmReadU32(file, &address) || !zvmReadU32(file, &n) || n > kMaxSavedNameLength ||
        uint64_t(n) * 2 > zvmRemainingBytes(file)) {
        return AXO_ERROR_TEXT(u8"オブジェクトの読み込みに失敗しました。");
    }
    EWideString name;
    name.SetLength(n);
    if (name.GetLength() != n || (n && !zvmReadUnits(file, name.GetBuffer(), n))) {
        return AXO_ERROR_TEXT(u8"オブジェクトの読み込みに失敗しました。");
    }
    // The fields change only after every read has succeeded, so a failed load leaves the old
    // address and name in place.
    m_address = address;
    m_functionName = name;
    return kAxoSuccess;
}

AxoError ZvmFunction::Dump(EStreamBuffer* stream, int32_t, ZvmContext*) {
    // The address is printed as a signed number, so an unresolved function named Main dumps as
    // Main(-1).
    zvmWriteNarrow(stream, EString(m_functionName.GetText(),
                                   static_cast<int32_t>(m_functionName.GetLength())) +
                               "(" + EString(static_cast<int32_t>(m_address), 0) + ")");
    return kAxoSuccess;
}
