/*
 * Implements a script value that stands for another object and forwards operations to it. A
 * Reference is empty, points at its target, or owns it, in which case m_owned equals m_target.
 * References to one object form a doubly linked list headed by the object's m_references, so they
 * can be redirected, emptied or made owner when something goes away. An empty Reference may
 * remember a holder and slot, which Move fills on first assignment. Saving turns a pointing link
 * into a path of indices from a storage root; Deserialize reads the path back, and
 * RestoreReferences must follow once the objects on it exist.
 */
#include "script/runtime/ZvmReference.h"

#include <vector>

#include "base/AxoError.h"
#include "script/runtime/ZvmBinding.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmObjectFile.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/ZvmSaveData.h"
#include "script/runtime/ZvmValueSupport.h"

namespace {

// Walks from `start` while `next` answers the following Reference, and
// answers the last one reached; null when the links loop. Two walkers at
// different speeds find a loop without a bound on the chain's length.
template <class Next>
ZvmReference* WalkChain(ZvmReference* start, Next next) {
    // For a loop A, B, A: after one round fast is back on A and slow is on B; after the second
    // both are on A, so the answer is null.
    ZvmReference* slow = start;
    ZvmReference* fast = start;
    for (;;) {
        for (int step = 0; step < 2; step++) {
            // Each single step is checked, so the result is exactly the last Reference and not one
            // short of it. The slow walker only repeats links that fast has already passed, so its
            // next is never null.
            ZvmReference* n = next(fast);
            if (!n) return fast;
            fast = n;
        }
        slow = next(slow);
        if (slow == fast) return nullptr;
    }
}

ZvmReference* AsReference(ZvmObject* o) {
    // The IsReference test is what makes the static_cast valid; null passes through as null.
    return o && o->IsReference() ? static_cast<ZvmReference*>(o) : nullptr;
}

// The next Reference of a chain of unflagged References.
ZvmReference* NextUnflagged(ZvmReference* r) {
    // A flagged Reference ends the walk even if it points at another Reference, so it counts as a
    // destination of its own.
    return r->IsVariable() ? nullptr : AsReference(r->GetTarget());
}

AxoError NoTargetMember() {
    return AXO_ERROR_TEXT(u8"参照先のないオブジェクトに対してメンバ関数を呼び出そうとしています。");
}

// Scoped hold on the runtime's global lock, which guards the reference lists. Holders nest, as
// when the destructor calls MoveReferences, so the lock must be reentrant within a thread.
class ZvmGlobalLock {
public:
    ZvmGlobalLock() { zvmLockGlobal(); }
    ~ZvmGlobalLock() { zvmUnlockGlobal(); }
    ZvmGlobalLock(const ZvmGlobalLock&) = delete;
    ZvmGlobalLock& operator=(const ZvmGlobalLock&) = delete;
};

// Indexed by the positions found in zvmReferenceRegistry, so both orders must agree. Indices from
// kMemberCount upwards belong to the target.
const ZvmMemberHandler<ZvmReference> kHandlers[ZvmReference::kMemberCount] = {
    &ZvmReference::OnGetType,    &ZvmReference::OnSetReference, &ZvmReference::OnDetachReference,
    &ZvmReference::OnIsIdentity, &ZvmReference::OnDuplicate,
};

// Pushes a pool Integer holding `value` as a handler's result.
AxoError PushInteger(ZvmContext* context, int64_t value) {
    auto* result = static_cast<ZvmInteger*>(context->AllocateObject(kZvmTypeInteger));
    if (!result) return kAxoErrorGeneral;
    result->SetMask(kZvmMaskAll);
    result->SetValue(value);
    return context->PushObject(result);
}

// Pushes a new empty Reference from the pool.
AxoError PushEmptyReference(ZvmContext* context) {
    // Gives a handler with no object to return a result to push, so the script still receives a
    // value.
    ZvmObject* empty = context->AllocateObject(kZvmTypeReference);
    if (!empty) return kAxoErrorGeneral;
    return context->PushObject(empty);
}

}  // namespace

// The links are cleared before SetReference runs, because it reads m_owned and m_target to decide
// what to give up.
ZvmReference::ZvmReference(ZvmObject* target)
    : m_target(nullptr),
      m_owned(nullptr),
      m_variable(0),
      m_holder(nullptr),
      m_slotIndex(0),
      m_next(nullptr),
      m_previous(nullptr),
      m_storageClass(kStorageNone) {
    m_typeCode = kZvmTypeReference;
    if (target) SetReference(target, nullptr);
}

ZvmReference::~ZvmReference() {
    // References to this one are moved on while m_target is still set. If B points at A and A owns
    // a value, B is linked to the value first, and giving up the value then makes B its owner
    // instead of deleting it.
    if (m_references) {
        ZvmGlobalLock lock;
        MoveReferences();
    }
    if (m_target) SetReference(nullptr, nullptr);
}

const WChar* ZvmReference::GetTypeName() const {
    return u"Reference";
}

void ZvmReference::Unlink() {
    // Needs m_target still set, so callers clear it afterwards.
    if (!m_target) return;
    if (m_previous) {
        // With no predecessor this is either the list head or not linked at all, as an owner is
        // between Deserialize and RestoreReferences. The test for the head keeps an unlinked
        // Reference from overwriting the list.
        m_previous->m_next = m_next;
    } else if (m_target->m_references == this) {
        m_target->m_references = m_next;
    }
    if (m_next) m_next->m_previous = m_previous;
    m_next = nullptr;
    m_previous = nullptr;
}

void ZvmReference::LinkAtHead(ZvmObject* target) {
    // The Reference must not be in a list already, or its old neighbours would keep pointing at
    // it. The caller sets m_target to the same object.
    m_previous = nullptr;
    m_next = target->m_references;
    if (m_next) m_next->m_previous = this;
    target->m_references = this;
}

ZvmObject* ZvmReference::GiveUpOwned() {
    // Precondition: m_owned is not null. The result is an object the caller must delete, or null
    // when another Reference has inherited it.
    ZvmObject* owned = m_owned;
    Unlink();
    m_target = nullptr;
    m_owned = nullptr;
    // This Reference is already unlinked, so the head is a different one that points at the
    // object; making it owner keeps m_owned equal to m_target there.
    if (ZvmReference* heir = owned->m_references) {
        heir->m_owned = owned;
        return nullptr;
    }
    return owned;
}

bool ZvmReference::WouldCloseLoop(const ZvmObject* target) const {
    // Follows m_target through flagged References too, unlike NextUnflagged. With A to B to C,
    // asking C about A meets C after B and answers true. A chain that already loops without
    // meeting this Reference is refused as well.
    if (target == this) return true;
    ZvmReference* r = AsReference(const_cast<ZvmObject*>(target));
    if (!r) return false;
    bool meets = false;
    ZvmReference* end = WalkChain(r, [&](ZvmReference* x) -> ZvmReference* {
        ZvmReference* n = AsReference(x->m_target);
        if (n == this) meets = true;
        return meets ? nullptr : n;
    });
    return meets || !end;
}

void ZvmReference::SetReference(ZvmObject* target, ZvmContext* context) {
    ZvmGlobalLock lock;
    if (target && !m_owned && !m_target && !target->IsReference()) {
        // The common case, an empty Reference pointed at a value: nothing to
        // give up, no chain to follow, no loop possible.
        m_holder = nullptr;
        m_slotIndex = 0;
        m_target = target;
        LinkAtHead(target);
        return;
    }
    // Going on would give up the object and then delete the very target just linked.
    if (target && target == m_owned) return;
    // An object given up is deleted only after the new link is made: the
    // new target may lie inside it, and then its destruction empties this
    // Reference instead of leaving it pointing at freed memory.
    ZvmObject* doomed = nullptr;
    if (m_owned) {
        // GiveUpOwned unlinks as well; ownership may pass to another Reference, and then doomed
        // stays null.
        doomed = GiveUpOwned();
    } else if (m_target) {
        Unlink();
    }
    m_holder = nullptr;
    m_slotIndex = 0;
    m_target = nullptr;

    if (target) {
        // A Reference target is replaced by the last Reference of its unflagged chain, not by the
        // value behind it: if B points at C and C at a number, naming B links to C. On refusal
        // this Reference stays empty.
        ZvmObject* reached = target;
        if (ZvmReference* r = AsReference(target)) reached = WalkChain(r, NextUnflagged);
        if (!reached || WouldCloseLoop(reached)) {
            // A loop of References would make every walk along it endless.
            AxoTrace("ZvmReference::SetReference: target refused, it would close a loop");
        } else {
            m_target = reached;
            LinkAtHead(reached);
        }
    }

    if (doomed) {
        // Links inside the object are released while it is still whole. Without a context that
        // step is skipped and only the destructor runs.
        if (context) doomed->ReleaseReferences(context);
        delete doomed;
    }
}

ZvmObject* ZvmReference::Detach() {
    ZvmGlobalLock lock;
    Unlink();
    ZvmObject* owned = m_owned;
    m_target = nullptr;
    m_owned = nullptr;
    m_holder = nullptr;
    m_slotIndex = 0;
    return owned;
}

void ZvmReference::MoveReferences() {
    ZvmGlobalLock lock;
    // The whole list is taken off first and rebuilt. After B to A to a value, calling this on A
    // leaves B pointing straight at the value; if A is empty, B becomes empty too.
    ZvmReference* r = m_references;
    m_references = nullptr;
    ZvmReference* keep = nullptr;
    while (r) {
        // Saved before relinking, since LinkAtHead overwrites m_next.
        ZvmReference* next = r->m_next;
        r->m_next = nullptr;
        r->m_previous = nullptr;
        if (r->m_owned == this) {
            // Its owner keeps it; only pointing References move on.
            r->m_next = keep;
            if (keep) keep->m_previous = r;
            keep = r;
        } else {
            r->m_target = m_target;
            r->m_holder = nullptr;
            r->m_slotIndex = 0;
            if (m_target) {
                r->LinkAtHead(m_target);
            }
        }
        r = next;
    }
    if (keep) {
        keep->m_previous = nullptr;
        m_references = keep;
    }
}

ZvmReference* ZvmReference::ChainEnd() {
    // On a looping chain it falls back to this Reference, so callers can use the result without a
    // null check.
    ZvmReference* end = WalkChain(this, NextUnflagged);
    return end ? end : this;
}

ZvmReference* ZvmReference::FindOwner(ZvmReference* source) {
    ZvmReference* end = WalkChain(source, [](ZvmReference* r) -> ZvmReference* {
        return r->m_owned ? nullptr : AsReference(r->m_target);
    });
    if (!end) return nullptr;
    if (end->m_owned) return end;
    ZvmObject* t = end->m_target;
    if (!t) return nullptr;
    for (ZvmReference* q = t->m_references; q; q = q->m_next) {
        if (q->m_owned) return q;
    }
    return nullptr;
}

ZvmObject* ZvmReference::Duplicate() {
    if (m_target) {
        // A Reference back into an object being copied points at it: copying
        // it again would never end.
        if (m_variable || ZvmDuplicationScope::IsActive(m_target)) return new ZvmReference(m_target);
        // An unflagged Reference is copied by value: the caller receives a copy of the target, not
        // another Reference.
        return m_target->Duplicate();
    }
    ZvmReference* copy = new ZvmReference();
    // The copy of an empty Reference keeps the slot, so a first assignment through it fills the
    // same element.
    if (copy) copy->SetSlot(m_holder, m_slotIndex);
    return copy;
}

AxoError ZvmReference::Move(ZvmContext* context, ZvmObject* source) {
    // Once there is a target, assignment changes the target's value and leaves the link alone.
    if (m_target) return m_target->Move(context, source);
    if (!source) return AXO_ERROR_TEXT(u8"代入元オブジェクトが存在しません。");

    if (!m_holder) {
        // An empty Reference without a slot takes over the source's link, or its slot if the
        // source is empty too. The slot is set after SetReference, which clears it.
        if (ZvmReference* s = AsReference(source)) {
            ZvmObject* holder = s->m_holder;
            int32_t index = s->m_slotIndex;
            SetReference(s->m_target, context);
            SetSlot(holder, index);
            // Released only after the new link is made. If the temporary owns a value and is
            // destroyed, GiveUpOwned finds this Reference at the head of the list and passes the
            // value on instead of deleting it.
            zvmReleaseTemporary(context, s);
        } else {
            // A plain value is not copied: this Reference becomes its owner, so the source is not
            // released here.
            ZvmGlobalLock lock;
            m_owned = source;
            m_target = source;
            m_holder = nullptr;
            m_slotIndex = 0;
            LinkAtHead(source);
        }
        return kAxoSuccess;
    }

    // An empty element slot: filled on first assignment.
    ZvmObject* holder = m_holder;
    int32_t index = m_slotIndex;
    SetReference(holder->GetElementAt(index), context);
    if (m_target) return m_target->Move(context, source);

    ZvmObject* store = source;
    if (ZvmReference* s = AsReference(source); s && s->m_target) {
        // An object owned by a Reference is handed to the holder without copying; one owned
        // elsewhere is duplicated, so it never has two owners. An empty source Reference is itself
        // stored as the element.
        if (ZvmReference* owner = FindOwner(s)) {
            ZvmGlobalLock lock;
            store = owner->m_owned;
            // Cleared first, or SetReference would return early on target == m_owned and leave
            // this owner in place beside the holder. Afterwards the former owner merely points at
            // the object.
            owner->m_owned = nullptr;
            owner->SetReference(store, nullptr);
        } else {
            store = s->m_target->Duplicate();
        }
        zvmReleaseTemporary(context, s);
    }
    if (!store) return kAxoSuccess;
    // Getting the same object back is the sign that the holder took it, so this Reference then
    // points without owning.
    if (holder->SetElementAt(index, store) == store) {
        SetReference(store, context);
    } else {
        // The holder did not take it (a negative index): this Reference owns
        // it, so nothing is lost.
        SetReference(nullptr, context);
        ZvmGlobalLock lock;
        m_owned = store;
        m_target = store;
        LinkAtHead(store);
    }
    return kAxoSuccess;
}

AxoError ZvmReference::UnaryOperate(ZvmContext* context, int32_t code) {
    if (!m_target) {
        return AXO_ERROR_TEXT(u8"参照先のないオブジェクトに対して単項演算子を実行しようとしています。");
    }
    AxoError r = m_target->UnaryOperate(context, code);
    // An operation may leave its result in a replacement object on the target. It is moved up to
    // this Reference, where the caller looks, and through a chain it rises one level per call.
    if (r == kAxoSuccess && m_target->GetResultReplacement()) {
        SetResultReplacement(m_target->TakeResultReplacement());
    }
    return r;
}

AxoError ZvmReference::Operate(ZvmContext* context, int32_t code, ZvmObject* operand) {
    if (!m_target) {
        return AXO_ERROR_TEXT(u8"参照先のないオブジェクトに対して二項演算子を実行しようとしています。");
    }
    AxoError r = m_target->Operate(context, code, operand);
    // Moved up for the same reason as in UnaryOperate, and only after success.
    if (r == kAxoSuccess && m_target->GetResultReplacement()) {
        SetResultReplacement(m_target->TakeResultReplacement());
    }
    return r;
}

AxoError ZvmReference::Compare(ZvmContext* context, int32_t* truth, int32_t code,
                               ZvmObject* operand) {
    if (!m_target) {
        return AXO_ERROR_TEXT(u8"参照先のないオブジェクトに対して比較演算子を実行しようとしています。");
    }
    return m_target->Compare(context, truth, code, operand);
}

AxoError ZvmReference::GetElementIndex(int32_t* index, ZvmObject* key) {
    if (!m_target) {
        return AXO_ERROR_TEXT(u8"参照先のないオブジェクトに対してメンバ変数を参照しようとしています。");
    }
    return m_target->GetElementIndex(index, key);
}

ZvmObject* ZvmReference::GetElementAt(int32_t index) {
    return m_target ? m_target->GetElementAt(index) : nullptr;
}

ZvmObject* ZvmReference::SetElementAt(int32_t index, ZvmObject* object) {
    return m_target ? m_target->SetElementAt(index, object) : nullptr;
}

AxoError ZvmReference::GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                              const WChar* name) {
    // The Reference's own names are tried first, so they hide equal names of the target and work
    // even when there is none.
    int32_t k = zvmReferenceRegistry ? zvmReferenceRegistry->FindTag(name) : -1;
    if (k >= 0) {
        if (index) *index = k;
        return kAxoSuccess;
    }
    if (!m_target) return NoTargetMember();
    AxoError r = m_target->GetMemberFunctionIndex(context, index, name);
    // Shifts the target's numbering past the own members: its index 2 becomes kMemberCount + 2.
    // CallMemberFunction undoes this, so both must use the same offset, and the target should not
    // change in between.
    if (r == kAxoSuccess && index) *index += kMemberCount;
    return r;
}

AxoError ZvmReference::CallMemberFunction(ZvmContext* context, int32_t index,
                                          ZvmArguments* arguments) {
    if (index >= 0 && index < kMemberCount) {
        // Only the own handlers need this check here, since they push their results through the
        // context.
        if (!context) return kAxoErrorInvalidParam;
        return (this->*kHandlers[index])(context, arguments);
    }
    if (!m_target) return NoTargetMember();
    // An index of kMemberCount + 2 reaches the target as 2; a negative one goes there too and
    // stays negative.
    return m_target->CallMemberFunction(context, index - kMemberCount, arguments);
}

void ZvmReference::LinkElements() {
    // Only the owner records itself as container; a pointing Reference would overwrite the
    // object's true place in the tree.
    if (!m_owned) return;
    m_owned->LinkElements();
    // The index -1 marks the step from a Reference into its owned object; RestoreReferences
    // recognises it when it follows a saved path.
    m_owned->SetContainer(this, -1);
}

void ZvmReference::ReleaseReferences(ZvmContext* context) {
    ZvmGlobalLock lock;
    // Done first, while m_target still tells where the incoming References should go.
    MoveReferences();
    if (m_owned) {
        // Null here means that another Reference inherited the object, which therefore lives on.
        if (ZvmObject* doomed = GiveUpOwned()) {
            if (context) doomed->ReleaseReferences(context);
            delete doomed;
        }
    } else {
        Unlink();
        m_target = nullptr;
    }
    m_holder = nullptr;
    m_slotIndex = 0;
    // MoveReferences may have kept this Reference's own owner in the list, so the list is not
    // necessarily empty yet.
    DetachAllReferences();
}

void ZvmReference::DetachReferenceList(ZvmObject* target) {
    // Iterative, so a long list costs no stack.
    ZvmReference* r = this;
    while (r && r->m_target == target) {
        // Read before Unlink, which clears m_next; Unlink in turn needs m_target, so that is
        // cleared last.
        ZvmReference* next = r->m_next;
        r->Unlink();
        // The target is going away: an owner must not delete it again.
        if (r->m_owned == target) r->m_owned = nullptr;
        r->m_target = nullptr;
        r->m_holder = nullptr;
        r->m_slotIndex = 0;
        r = next;
    }
}

AxoError ZvmReference::OnGetType(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    auto* result = static_cast<ZvmString*>(context->AllocateObject(kZvmTypeString));
    if (!result) return kAxoErrorGeneral;
    ZvmObject* denoted = Dereference(this);
    // An empty Reference reports an empty type name instead of an error.
    result->SetText(denoted ? denoted->GetTypeName() : u"");
    return context->PushObject(result);
}

AxoError ZvmReference::OnSetReference(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 2)) return e;
    ZvmObject* target = arguments->GetLength() > 1
                            ? static_cast<ZvmObject*>(arguments->GetAt(1))
                            : nullptr;
    // The last Reference of the unflagged chain is repointed, so others that lead to it see the
    // new target. Without an argument it is emptied, which may delete the object it owned.
    ChainEnd()->SetReference(target, context);
    return PushInteger(context, 0);
}

AxoError ZvmReference::OnDetachReference(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    ZvmObject* owned = ChainEnd()->Detach();
    if (!owned) return PushEmptyReference(context);
    return context->PushObject(owned);
}

AxoError ZvmReference::OnIsIdentity(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 2)) return e;
    ZvmObject* other = ZvmContext::GetArgument(arguments, 1);
    // Compares addresses, not values: two separate Reals of 1.0 are not identical.
    return PushInteger(context, other == Dereference(this) ? kZvmTrue : kZvmFalse);
}

AxoError ZvmReference::OnDuplicate(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    ZvmObject* denoted = Dereference(this);
    // Copies the denoted object directly, because Duplicate on a flagged Reference would only give
    // another Reference to the same object.
    ZvmObject* copy = denoted ? denoted->Duplicate() : nullptr;
    if (!copy) return PushEmptyReference(context);
    return context->PushObject(copy);
}

namespace {

// A walk up the containers longer than this cannot come from a real tree.
constexpr uint32_t kMaxPathDepth = 4096;

}  // namespace

AxoError ZvmReference::ComputeStoragePath(ZvmContext* context) {
    m_path.RemoveAll();
    m_storageClass = kStorageNone;
    // An owned object is saved in full beside the Reference, so it needs no path.
    if (m_owned) return kAxoSuccess;
    std::vector<int32_t> path;
    ZvmObject* current = m_target;
    if (!current) {
        // An empty Reference with a slot is described by its holder plus the slot index, and one
        // without a slot has no path.
        if (!m_holder) return kAxoSuccess;
        current = m_holder;
        path.push_back(m_slotIndex);
    }
    // Climbs through the containers that LinkElements recorded, so those must be up to date.
    // Stopping at the depth limit normally leaves current on something other than a root, which
    // ends in the error below.
    while (ZvmObject* container = current->GetContainer()) {
        if (path.size() >= kMaxPathDepth) break;
        path.push_back(current->GetContainerIndex());
        current = container;
    }
    ZvmExecutionImage* image = context ? context->GetImage() : nullptr;
    if (context && current == &context->GetObjectStack()) {
        m_storageClass = kStorageStack;
    } else if (image && current == &image->GetGlobals()) {
        m_storageClass = kStorageGlobal;
    } else if (image && current == &image->GetStaticData()) {
        m_storageClass = kStorageStatic;
    } else {
        return AXO_ERROR_TEXT(u8"記憶クラスにないオブジェクトを参照しています。");
    }
    // Indices were collected from the object upwards but are followed from the root down. Element
    // 2 of global 3 is gathered as 2, 3 and stored as 3, 2.
    for (auto i = path.rbegin(); i != path.rend(); ++i) {
        m_path.SetAt(m_path.GetLength(), reinterpret_cast<void*>(static_cast<intptr_t>(*i)));
    }
    return kAxoSuccess;
}

AxoError ZvmReference::Serialize(AxoFileObject* file, ZvmContext* context) {
    if (AxoError e = ComputeStoragePath(context)) return e;
    // Layout: storage class, index count, indices, then the owned object. Deserialize reads in the
    // same order, so the two must change together.
    bool ok = zvmWriteU32(file, m_storageClass) && zvmWriteU32(file, m_path.GetLength());
    for (uint32_t i = 0; ok && i < m_path.GetLength(); i++) {
        ok = zvmWriteU32(file, static_cast<uint32_t>(GetPathAt(i)));
    }
    // The path is only scratch space here and is dropped whether or not the writes succeeded.
    m_path.RemoveAll();
    if (!ok) return AXO_ERROR_TEXT(u8"オブジェクトの保存に失敗しました。");
    return zvmSaveObject(file, m_owned, context);
}

// The class and count are checked as well as the indices, and the count is
// bounded by the bytes still in the file: saved data is outside input.
AxoError ZvmReference::Deserialize(AxoFileObject* file, ZvmContext* context) {
    uint32_t storage = 0, n = 0;
    m_path.RemoveAll();
    // The product is taken in 64 bits: a count of 0x40000000 times 4 would wrap to 0 in 32 bits
    // and pass the test.
    if (!zvmReadU32(file, &storage) || !zvmReadU32(file, &n) ||
        uint64_t(n) * 4 > zvmRemainingBytes(file)) {
        return AXO_ERROR_TEXT(u8"データの読み込みに失敗しました。");
    }
    // Stored as read; RestoreReferences reports an error for a value it does not know.
    m_storageClass = storage;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t index = 0;
        if (!zvmReadU32(file, &index)) {
            m_path.RemoveAll();
            return AXO_ERROR_TEXT(u8"データの読み込みに失敗しました。");
        }
        // The cast through int32_t brings a saved 0xFFFFFFFF back as -1, the mark for a step into
        // an owned object.
        m_path.SetAt(i, reinterpret_cast<void*>(static_cast<intptr_t>(static_cast<int32_t>(index))));
    }
    SetReference(nullptr, context);
    ZvmObject* owned = nullptr;
    AxoError r = zvmLoadObject(file, &owned, context);
    if (r == kAxoSuccess && owned) {
        // Set without joining the object's list; RestoreReferences makes that link.
        m_owned = owned;
        m_target = owned;
    }
    return r;
}

AxoError ZvmReference::RestoreReferences(ZvmContext* context) {
    if (m_owned) {
        {
            ZvmGlobalLock lock;
            // Neither head of the list nor behind another entry means not linked yet, so a second
            // call does not insert this Reference twice.
            if (m_owned->m_references != this && !m_previous) LinkAtHead(m_owned);
        }
        m_path.RemoveAll();
        return m_owned->RestoreReferences(context);
    }
    // Drops any old link but leaves m_path and m_storageClass, which are needed below.
    SetReference(nullptr, context);
    ZvmExecutionImage* image = context ? context->GetImage() : nullptr;
    ZvmObject* current = nullptr;
    switch (m_storageClass) {
        case kStorageNone: m_path.RemoveAll(); return kAxoSuccess;
        case kStorageStack: current = context ? &context->GetObjectStack() : nullptr; break;
        case kStorageGlobal: current = image ? &image->GetGlobals() : nullptr; break;
        case kStorageStatic: current = image ? &image->GetStaticData() : nullptr; break;
        default: break;
    }
    if (!current) {
        m_path.RemoveAll();
        return AXO_ERROR_TEXT(u8"不正な記憶クラスです。");
    }
    uint32_t n = m_path.GetLength();
    for (uint32_t i = 0; i < n; i++) {
        int32_t index = GetPathAt(i);
        // From a Reference, -1 leads into its owned object; other steps use GetElementAt. For
        // global path 3, 2 this takes global 3 and then its element 2. An empty path denotes the
        // root itself.
        ZvmObject* next = index == -1 && current->IsReference()
                              ? static_cast<ZvmReference*>(current)->m_owned
                              : current->GetElementAt(index);
        if (!next) {
            m_path.RemoveAll();
            // A missing last element is an empty slot, as ComputeStoragePath wrote it, so holder
            // and index are remembered for Move. A gap earlier in the path is an error.
            if (i + 1 == n) {
                m_holder = current;
                m_slotIndex = index;
                return kAxoSuccess;
            }
            m_holder = nullptr;
            return AXO_ERROR_TEXT(u8"参照先オブジェクトが見つかりません。");
        }
        current = next;
    }
    m_path.RemoveAll();
    // A crafted path may lead back to this Reference or around a chain.
    if (WouldCloseLoop(current)) return AXO_ERROR_TEXT(u8"参照先オブジェクトが見つかりません。");
    // Linked directly because SetReference would follow an unflagged chain, which may be only
    // partly restored at this moment, and could settle on a different object than the saved one.
    ZvmGlobalLock lock;
    m_target = current;
    LinkAtHead(current);
    return kAxoSuccess;
}

AxoError ZvmReference::Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) {
    if (!m_target) {
        zvmWriteNarrow(stream, "<null>");
        return kAxoSuccess;
    }
    EString text("Type = ");
    text += EString(m_target->GetTypeName());
    if (m_owned) {
        text += " : ";
        zvmWriteNarrow(stream, text);
        return m_owned->Dump(stream, level, context);
    }
    // An object outside the known storage roots is no failure for a dump: just its type is
    // written.
    if (ComputeStoragePath(context) != kAxoSuccess) {
        zvmWriteNarrow(stream, text);
        return kAxoSuccess;
    }
    static const char* const kTags[] = {"[nothing]", "", "[stack]", "[global]", "[data]"};
    // Replaces the type text, so a pointing Reference shows only its path, such as [global][3][2].
    // The table is indexed by class plus one, so its order depends on the values of the storage
    // classes.
    text = m_storageClass == kStorageNone ? kTags[0] : kTags[m_storageClass + 1];
    for (uint32_t i = 0; i < m_path.GetLength(); i++) {
        text += "[";
        text += EString(GetPathAt(i), 0);
        text += "]";
    }
    m_path.RemoveAll();
    zvmWriteNarrow(stream, text);
    return kAxoSuccess;
}
