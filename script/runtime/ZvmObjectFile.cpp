/*
 * Writes and reads one script object as a framed record: a type byte, for generic objects also the
 * type name, then the payload that the object's own virtual Serialize and Deserialize handle.
 * Loading reverses this by creating an empty object of the stored type first and then letting it
 * read its payload. The two sides must agree on the framing byte for byte, because the record
 * carries no overall length. A loader that fails leaves the file position wherever reading
 * stopped.
 */
#include "script/runtime/ZvmObjectFile.h"

#include <atomic>

#include "base/EString.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmHash.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmSaveData.h"
#include "script/runtime/ZvmString.h"

namespace {

// Lies outside the range of loadable type codes (0 to 6), so one byte is enough to tell a missing
// object from a present one.
constexpr uint8_t kNullMarker = 0xFF;

std::atomic<ZvmClassObjectFactory> g_factory{nullptr};
// Counted per thread, so loads running on different threads do not use up each other's nesting
// allowance.
thread_local int32_t t_loadDepth = 0;

AxoError SaveError() {
    return AXO_ERROR_TEXT(u8"オブジェクトの保存に失敗しました。");
}

AxoError LoadError() {
    return AXO_ERROR_TEXT(u8"オブジェクトの読み込みに失敗しました。");
}

struct DepthGuard {
    DepthGuard() { t_loadDepth++; }
    ~DepthGuard() { t_loadDepth--; }
};

}  // namespace

void zvmSetClassObjectFactory(ZvmClassObjectFactory factory) {
    g_factory.store(factory);
}

AxoError zvmSaveObject(AxoFileObject* file, ZvmObject* object, ZvmContext* context) {
    if (!file) return SaveError();
    if (!object) {
        uint8_t b = kNullMarker;
        return file->Write(&b, 1) == 1 ? kAxoSuccess : SaveError();
    }
    object->LinkElements();
    uint8_t type = static_cast<uint8_t>(object->GetTypeCode());
    if (file->Write(&type, 1) != 1) return SaveError();
    if (object->GetTypeCode() == kZvmTypeGeneric) {
        EWideString name(object->GetTypeName());
        if (!zvmWriteU32(file, name.GetLength()) ||
            !zvmWriteUnits(file, name.GetText(), name.GetLength())) {
            return SaveError();
        }
    }
    return object->Serialize(file, context);
}

AxoError zvmLoadObject(AxoFileObject* file, ZvmObject** out, ZvmContext* context) {
    if (!out) return kAxoErrorInvalidParam;
    *out = nullptr;
    uint8_t type = 0;
    if (!file || file->Read(&type, 1) != 1) return LoadError();
    if (type == kNullMarker) return kAxoSuccess;
    // The last type accepted is the string, 6. A script function (8) therefore has no loadable
    // form and is refused here.
    if (type > kZvmTypeString) return AXO_ERROR_TEXT(u8"オブジェクトの型が不正です。");
    // Tested before the guard raises the count, so an outermost load sees 0 and at most 1024 loads
    // can be active inside one another.
    if (t_loadDepth >= kZvmMaxLoadDepth) return LoadError();
    DepthGuard depth;

    ZvmObject* object = nullptr;
    switch (type) {
        case kZvmTypeGeneric: {
            uint32_t n = 0;
            // The length is checked against the rest of the file before any buffer is sized from
            // it. The product is taken in 64 bits: a length of 0x80000000 gives 0x100000000 bytes,
            // where 32 bits would wrap to 0 and pass.
            if (!zvmReadU32(file, &n) || uint64_t(n) * 2 > zvmRemainingBytes(file)) {
                return LoadError();
            }
            EWideString name;
            name.SetLength(n);
            if (name.GetLength() != n || !zvmReadUnits(file, name.GetBuffer(), n)) {
                return LoadError();
            }
            if (ZvmClassObjectFactory factory = g_factory.load()) {
                object = factory(context, name.GetText());
            } else if (context) {
                // Structures and bound classes, without running a constructor.
                object = context->CreateObjectByName(kZvmTypeGeneric, name.GetText(), nullptr);
            }
            break;
        }
        case kZvmTypeReference: object = new ZvmReference(); break;
        case kZvmTypeArray: object = new ZvmArray(); break;
        case kZvmTypeHash: object = new ZvmHash(); break;
        case kZvmTypeInteger: object = new ZvmInteger(0, kZvmMaskAll); break;
        case kZvmTypeReal: object = new ZvmReal(0.0); break;
        case kZvmTypeString: object = new ZvmString(); break;
        default: break;
    }
    if (!object) return AXO_ERROR_TEXT(u8"オブジェクトを生成できませんでした。");
    AxoError r = object->Deserialize(file, context);
    if (r != kAxoSuccess) {
        // The object may be half filled, and nobody else knows it yet, so it is destroyed here
        // while the caller's pointer stays null.
        delete object;
        return r;
    }
    *out = object;
    return kAxoSuccess;
}
