#include "script/runtime/ZvmObject.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "base/AxoHeap.h"
#include "base/EString.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmRuntime.h"

// Plug-ins find the owner two pointer-sized words before the table.
static_assert(offsetof(ZvmInterfaceBlock, table) == 2 * sizeof(void*));
static_assert(sizeof(ZVM_OBJECT) == 32 * sizeof(void*));

namespace {

std::atomic<const ZVM_OBJECT*> g_objectEntries{nullptr};

thread_local ZvmDuplicationScope* t_duplicating = nullptr;

}  // namespace

void zvmSetObjectTableEntries(const ZVM_OBJECT* entries) {
    g_objectEntries.store(entries);
}

void zvmReleaseTemporary(ZvmContext* context, ZvmObject* object) {
    if (context) {
        context->ReleaseObject(object);
    } else {
        delete object;
    }
}

ZvmObject::ZvmObject()
    : m_typeCode(kZvmTypeGeneric),
      m_container(nullptr),
      m_index(0),
      m_references(nullptr),
      m_result(nullptr),
      m_interface(nullptr) {}

ZvmObject::~ZvmObject() {
    if (m_references) {
        zvmLockGlobal();
        DetachAllReferences();
        zvmUnlockGlobal();
    }
    delete m_result;
    m_result = nullptr;
    if (m_interface) {
        ZvmInterfaceBlock* block = m_interface;
        m_interface = nullptr;
        block->owner = nullptr;
        // With no owner the entry only lets the plug-in side let go.
        if (ZvmObjectEntry release = block->table.entries[1]) {
            reinterpret_cast<void (*)(ZVM_OBJECT*)>(release)(&block->table);
        }
        axoHeapFree(0, block, 0);
    }
    m_typeCode = kZvmTypeDestroyed;
}

void ZvmObject::SetResultReplacement(ZvmObject* result) {
    if (m_result == result) return;
    delete m_result;
    m_result = result;
}

ZvmObject* ZvmObject::CastToType(const WChar* name) {
    return WideCompare(name, GetTypeName()) == 0 ? this : nullptr;
}

// The base answers of the slots every value class supplies itself.
AxoError ZvmObject::Move(ZvmContext*, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"定義されていない代入操作です。");
}

AxoError ZvmObject::UnaryOperate(ZvmContext*, int32_t) {
    return AXO_ERROR_TEXT(u8"定義されていない単項演算子です。");
}

AxoError ZvmObject::Operate(ZvmContext*, int32_t, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"定義されていない演算操作です。");
}

AxoError ZvmObject::Compare(ZvmContext*, int32_t*, int32_t, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"定義されていない比較操作です。");
}

AxoError ZvmObject::GetElementIndex(int32_t*, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"定義されていない要素参照です。");
}

ZvmObject* ZvmObject::GetElementAt(int32_t) {
    return nullptr;
}

ZvmObject* ZvmObject::SetElementAt(int32_t, ZvmObject*) {
    return nullptr;
}

AxoError ZvmObject::GetMemberFunctionIndex(ZvmContext*, int32_t*, const WChar*) {
    return AXO_ERROR_TEXT(u8"定義されていないメンバ関数の呼び出しです。");
}

AxoError ZvmObject::CallMemberFunction(ZvmContext* context, int32_t, ZvmArguments*) {
    // A failing member call still leaves one result on the stack.
    ZvmInteger* zero = new ZvmInteger(0, kZvmMaskAll);
    if (context) {
        context->PushObject(zero);
    } else {
        delete zero;
    }
    return AXO_ERROR_TEXT(u8"定義されていないメンバ関数の呼び出しです。");
}

void ZvmObject::LinkElements() {}

void ZvmObject::ReleaseReferences(ZvmContext*) {
    zvmLockGlobal();
    DetachAllReferences();
    zvmUnlockGlobal();
}

AxoError ZvmObject::RestoreReferences(ZvmContext*) {
    return kAxoSuccess;
}

AxoError ZvmObject::Serialize(AxoFileObject*, ZvmContext*) {
    return AXO_ERROR_TEXT(u8"オブジェクトのシリアル化処理が定義されていません。");
}

AxoError ZvmObject::Deserialize(AxoFileObject*, ZvmContext*) {
    return AXO_ERROR_TEXT(u8"オブジェクトの再構成処理が定義されていません。");
}

AxoError ZvmObject::Dump(EStreamBuffer*, int32_t, ZvmContext*) {
    return kAxoSuccess;
}

void ZvmObject::DetachReferenceList(ZvmObject* target) {
    if (m_references) m_references->DetachReferenceList(target);
    m_references = nullptr;
}

ZvmInterfaceBlock* ZvmObject::CreateInterfaceBlock() {
    if (m_interface) return m_interface;
    auto* block = static_cast<ZvmInterfaceBlock*>(
        axoHeapAllocate(0, sizeof(ZvmInterfaceBlock), kAxoHeapZeroFill));
    if (!block) return nullptr;
    memset(block, 0, sizeof *block);
    block->owner = this;
    if (const ZVM_OBJECT* entries = g_objectEntries.load()) block->table = *entries;
    m_interface = block;
    return block;
}

void* ZvmObject::GetInterface(const WChar* name) {
    if (WideCompareNoCase(name, u"ZVM_OBJECT") != 0) {
        return WideCompareNoCase(name, u"ZvmObject") == 0 ? this : nullptr;
    }
    ZvmInterfaceBlock* block = CreateInterfaceBlock();
    return block ? &block->table : nullptr;
}

ZvmObject* ZvmObject::Dereference(ZvmObject* object) {
    if (!object || !object->IsReference()) return object;
    // Two walkers at different speeds: when the faster meets the slower the
    // links loop, and the chain denotes nothing.
    auto next = [](ZvmObject* o) -> ZvmObject* {
        return static_cast<ZvmReference*>(o)->GetTarget();
    };
    ZvmObject* slow = object;
    ZvmObject* fast = object;
    for (;;) {
        for (int step = 0; step < 2; step++) {
            fast = next(fast);
            if (!fast || !fast->IsReference()) return fast;
        }
        slow = next(slow);
        if (slow == fast) return nullptr;
    }
}

ZvmDuplicationScope::ZvmDuplicationScope(const ZvmObject* object)
    : object_(object), outer_(t_duplicating) {
    t_duplicating = this;
}

ZvmDuplicationScope::~ZvmDuplicationScope() {
    t_duplicating = outer_;
}

bool ZvmDuplicationScope::IsActive(const ZvmObject* object) {
    for (const ZvmDuplicationScope* s = t_duplicating; s; s = s->outer_) {
        if (s->object_ == object) return true;
    }
    return false;
}
