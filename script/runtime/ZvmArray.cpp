/*
 * Implements the script's Array on a list whose slots own their objects and may be null. Much of
 * the code is about who deletes an element: arguments are taken out of the caller's list or
 * duplicated, and contents that come from another Array are duplicated into a temporary one, whose
 * slots are then handed over and emptied. A script call finds its member's index by name, and that
 * index picks a handler from a table kept in registry order. The handlers check their argument
 * count, read parameters from slot 1 on and push one result on success.
 */
#include "script/runtime/ZvmArray.h"

#include "script/runtime/ZvmBinding.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmObjectFile.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmSaveData.h"
#include "script/runtime/ZvmValueSupport.h"

ZvmArray::ZvmArray() {
    m_typeCode = kZvmTypeArray;
}

ZvmArray::~ZvmArray() {
    m_elements.DeleteAll();
}

bool ZvmArray::Append(ZvmObject* object) {
    // The list grows by writing at its current length. Reading length and slot back is how a
    // failed growth shows, and the caller then still owns the object.
    uint32_t n = m_elements.GetLength();
    m_elements.SetAt(n, object);
    return m_elements.GetLength() == n + 1 && m_elements.GetAt(n) == object;
}

const WChar* ZvmArray::GetTypeName() const {
    return u"Array";
}

bool ZvmArray::DuplicateElementsInto(ZvmArray* copy) {
    ZvmDuplicationScope scope(this);
    uint32_t n = m_elements.GetLength();
    // The slots are made first, so an empty one keeps its position: [a, null, b] becomes three
    // slots with the middle one null.
    copy->m_elements.SetSize(n);
    if (copy->m_elements.GetLength() != n) return false;
    for (uint32_t i = 0; i < n; i++) {
        ZvmObject* e = m_elements.GetAt(i);
        if (e) copy->m_elements.SetAt(i, e->Duplicate());
    }
    return true;
}

ZvmObject* ZvmArray::Duplicate() {
    ZvmArray* copy = new ZvmArray;
    if (copy && !DuplicateElementsInto(copy)) {
        delete copy;
        return nullptr;
    }
    return copy;
}

AxoError ZvmArray::GetElementIndex(int32_t* index, ZvmObject* key) {
    // A Reference to an Integer works as a key too. Only the low 32 bits survive, so 4294967297
    // selects element 1 and 4294967295 becomes -1. On an error *index is left as it was.
    ZvmObject* k = Dereference(key);
    if (!k || k->GetTypeCode() != kZvmTypeInteger) {
        return AXO_ERROR_TEXT(u8"Array 型の指標は整数型でなければなりません。");
    }
    *index = static_cast<int32_t>(static_cast<ZvmInteger*>(k)->GetValue());
    return kAxoSuccess;
}

ZvmObject* ZvmArray::GetElementAt(int32_t index) {
    return m_elements.GetAt(static_cast<uint32_t>(index));
}

ZvmObject* ZvmArray::SetElementAt(int32_t index, ZvmObject* object) {
    if (index < 0) return nullptr;
    uint32_t i = static_cast<uint32_t>(index);
    if (i < m_elements.GetLength()) {
        ZvmObject* old = m_elements.GetAt(i);
        // Storing the object that is already there must stop here, or the delete below would
        // destroy the element just stored.
        if (old == object) return object;
        // The slot gets its new object before the old one is deleted, so the old one's destructor
        // cannot meet itself in this array.
        m_elements.SetAt(i, object);
        delete old;
        return object;
    }
    m_elements.SetAt(i, object);
    // A null answer means the object was not stored and is still the caller's to delete, as
    // OnInsert does.
    return i < m_elements.GetLength() && m_elements.GetAt(i) == object ? object : nullptr;
}

void ZvmArray::LinkElements() {
    for (uint32_t i = 0; i < m_elements.GetLength(); i++) {
        if (ZvmObject* e = m_elements.GetAt(i)) {
            // The element learns its container and slot before its own elements are linked, so a
            // nested structure is linked from the outside in. The index is a snapshot: inserting
            // or removing elements does not update it here.
            e->SetContainer(this, static_cast<int32_t>(i));
            e->LinkElements();
        }
    }
}

void ZvmArray::ReleaseReferences(ZvmContext* context) {
    for (uint32_t i = 0; i < m_elements.GetLength(); i++) {
        if (ZvmObject* e = m_elements.GetAt(i)) e->ReleaseReferences(context);
    }
    ZvmObject::ReleaseReferences(context);
}

AxoError ZvmArray::RestoreReferences(ZvmContext* context) {
    for (uint32_t i = 0; i < m_elements.GetLength(); i++) {
        if (ZvmObject* e = m_elements.GetAt(i)) e->RestoreReferences(context);
    }
    return kAxoSuccess;
}

namespace {

using Handler = ZvmMemberHandler<ZvmArray>;
// The position in this table is the member index, so it must match the order of names in
// zvmArrayRegistry. zvmCallMember checks the index against the registry's count and not this
// table's, so a name added there needs its handler here.
const Handler kHandlers[] = {
    &ZvmArray::OnGetLength, &ZvmArray::OnIsEmpty, &ZvmArray::OnFind,   &ZvmArray::OnSwap,
    &ZvmArray::OnPush,      &ZvmArray::OnPop,     &ZvmArray::OnInsert, &ZvmArray::OnRemove,
    &ZvmArray::OnDetach,    &ZvmArray::OnMerge,
};

// What an Array keeps of an argument: a Reference's Duplicate, otherwise
// the argument itself, whose list slot is cleared so the caller does not
// release it after the call.
ZvmObject* TakeArgument(ZvmArguments* arguments, int32_t index) {
    auto* o = static_cast<ZvmObject*>(arguments->GetAt(static_cast<uint32_t>(index)));
    if (!o) return nullptr;
    // The Reference itself stays in the list for the caller to release; the Array owns only the
    // duplicate.
    if (o->IsReference()) return o->Duplicate();
    arguments->SetAt(static_cast<uint32_t>(index), nullptr);
    return o;
}

}  // namespace

AxoError ZvmArray::Move(ZvmContext* context, ZvmObject* source) {
    // Source may be a Reference to an Array or the Array itself. The error returns below leave
    // this array unchanged and do not release source.
    ZvmObject* s = Dereference(source);
    if (!s) return AXO_ERROR_TEXT(u8"代入元オブジェクトが存在しません。");
    if (s->GetTypeCode() != kZvmTypeArray) {
        return AXO_ERROR_TEXT(u8"定義されていない Array 型への変換です。");
    }
    // Assigning an array to itself keeps its elements and only releases source.
    if (s != this) {
        // Copied first, so an element that refers back into this array is
        // still alive while it is duplicated.
        ZvmArray copy;
        static_cast<ZvmArray*>(s)->DuplicateElementsInto(&copy);
        DeleteAllElements();
        // The source may have been an element of this array and be deleted by now, so the loop
        // reads only from the copy.
        for (uint32_t i = 0; i < copy.m_elements.GetLength(); i++) {
            m_elements.SetAt(i, copy.m_elements.GetAt(i));
        }
        // The elements now have two lists pointing at them. The temporary must forget them before
        // its destructor deletes what it still holds.
        copy.m_elements.RemoveAll();
    }
    zvmReleaseTemporary(context, source);
    return kAxoSuccess;
}

AxoError ZvmArray::UnaryOperate(ZvmContext*, int32_t) {
    return AXO_ERROR_TEXT(u8"定義されていない Array 型の単項演算子です。");
}

AxoError ZvmArray::Operate(ZvmContext* context, int32_t code, ZvmObject* operand) {
    if (code != kZvmOpAdd) return AXO_ERROR_TEXT(u8"定義されていない Array 型の演算です。");
    // Only a Reference that leads to an object is duplicated. Another operand, including a
    // Reference without a target, is appended itself and from then on belongs to the array, so it
    // is not released here.
    ZvmObject* target = operand && operand->IsReference() ? Dereference(operand) : nullptr;
    if (!target) {
        if (operand && !Append(operand)) return kAxoErrorGeneral;
        return kAxoSuccess;
    }
    ZvmObject* copy = target->Duplicate();
    if (copy && !Append(copy)) {
        delete copy;
        return kAxoErrorGeneral;
    }
    // The array holds its own duplicate, so the operand is no longer needed. On a failed append it
    // is left to the caller.
    zvmReleaseTemporary(context, operand);
    return kAxoSuccess;
}

AxoError ZvmArray::Compare(ZvmContext*, int32_t*, int32_t, ZvmObject*) {
    // OnFind counts an error as no match, so a plain Array nested in the searched one is never
    // found.
    return AXO_ERROR_TEXT(u8"定義されていない Array 型の比較演算です。");
}

AxoError ZvmArray::GetMemberFunctionIndex(ZvmContext*, int32_t* index, const WChar* name) {
    // Array has no binding base, so the index is simply the name's position in the registry, or -1
    // together with the message.
    return zvmFindMember(zvmArrayRegistry, index, name,
                         AXO_ERROR_TEXT(u8"定義されていない関数を呼び出しています。"));
}

AxoError ZvmArray::CallMemberFunction(ZvmContext* context, int32_t index,
                                      ZvmArguments* arguments) {
    return zvmCallMember(this, kHandlers, zvmArrayRegistry, context, index, arguments,
                         AXO_ERROR_TEXT(u8"不正な関数を呼び出そうとしました。"));
}

AxoError ZvmArray::Serialize(AxoFileObject* file, ZvmContext* context) {
    uint32_t n = m_elements.GetLength();
    // The count comes first because Deserialize reads it to know how many objects follow. Empty
    // slots are saved as well, which keeps the indices of the others.
    zvmWriteU32(file, n);
    for (uint32_t i = 0; i < n; i++) {
        if (AxoError e = zvmSaveObject(file, m_elements.GetAt(i), context)) return e;
    }
    return kAxoSuccess;
}

AxoError ZvmArray::Deserialize(AxoFileObject* file, ZvmContext* context) {
    uint32_t n = 0;
    if (!zvmReadU32(file, &n)) return AXO_ERROR_TEXT(u8"配列オブジェクトの読み込みに失敗しました。");
    // The old elements go once the count has been read, so a later failure leaves a partly loaded
    // array and not the former contents.
    DeleteAllElements();
    // Every element takes at least its type byte, so a count the remaining
    // data cannot hold is refused. The slots grow as elements arrive, so
    // nested counts cannot add up to more memory than the data stands for.
    if (n > zvmRemainingBytes(file)) return AXO_ERROR_TEXT(u8"配列オブジェクトの読み込みに失敗しました。");
    for (uint32_t i = 0; i < n; i++) {
        ZvmObject* o = nullptr;
        if (AxoError e = zvmLoadObject(file, &o, context)) {
            // With a count of 5 and a failure at element 2, the array still gets 5 slots: 0 and 1
            // loaded, the others null.
            m_elements.SetSize(n);  // the rest stays empty
            return e;
        }
        m_elements.SetAt(i, o);
        // A length that did not grow means the slot could not be had, so the loaded object has no
        // owner and is deleted here.
        if (m_elements.GetLength() != i + 1) {
            delete o;
            return kAxoErrorGeneral;
        }
    }
    return kAxoSuccess;
}

AxoError ZvmArray::Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) {
    uint32_t n = m_elements.GetLength();
    zvmWriteNarrow(stream, EString(PLAT_SJIS(u8"要素数 = ")) +
                               EString(static_cast<int32_t>(n), 0) + "\r\n");
    for (uint32_t i = 0; i < n; i++) {
        ZvmObject* e = m_elements.GetAt(i);
        if (!e) continue;
        EString line;
        // Level 1 gives two tabs before "[0] = Integer : ", one from this loop and one from the
        // bracket text. The element then writes its own value one level deeper.
        for (int32_t t = 0; t < level; t++) line += "\t";
        line += "\t[";
        line += EString(static_cast<int32_t>(i), 0);
        line += "] = ";
        line += EString(e->GetTypeName());
        line += " : ";
        zvmWriteNarrow(stream, line);
        e->Dump(stream, level + 1, context);
        // The break depends on the index and not on what follows, so an array whose last slots are
        // empty ends with a line break.
        if (i + 1 < n) zvmWriteNarrow(stream, "\r\n");
    }
    return kAxoSuccess;
}

AxoError ZvmArray::OnGetLength(ZvmContext* context, ZvmArguments* arguments) {
    // The count includes slot 0, which the handlers here do not read, so 1 means a call without
    // parameters. A maximum of 0 asks for exactly the minimum.
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    return zvmPushInteger(context, GetLength());
}

AxoError ZvmArray::OnIsEmpty(ZvmContext* context, ZvmArguments* arguments) {
    int32_t i = 0;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&i, arguments, 1, 0)) return e;
    // The script gets -1 for an empty slot and also for an index outside the array, 0 for a slot
    // that holds an object.
    return zvmPushInteger(context, GetElementAt(i) ? 0 : -1);
}

AxoError ZvmArray::OnFind(ZvmContext* context, ZvmArguments* arguments) {
    int32_t start = 0;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 3)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&start, arguments, 2, 0)) return e;
    ZvmObject* what = ZvmContext::GetArgument(arguments, 1);
    int32_t found = -1;
    // In [5, 7, 7] a search for 7 gives 1, or 2 when started at 2. A negative start turns into a
    // huge unsigned index, so the loop does not run and the answer is -1, as it is for a missing
    // search value.
    for (uint32_t i = static_cast<uint32_t>(start); what && i < GetLength(); i++) {
        ZvmObject* e = m_elements.GetAt(i);
        int32_t truth = kZvmFalse;
        // An element that refuses the comparison is passed over.
        if (e && e->Compare(context, &truth, kZvmCompareEqual, what) == kAxoSuccess &&
            truth != kZvmFalse) {
            found = static_cast<int32_t>(i);
            break;
        }
    }
    return zvmPushInteger(context, found);
}

AxoError ZvmArray::OnSwap(ZvmContext* context, ZvmArguments* arguments) {
    int32_t i = 0;
    int32_t j = 0;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 3, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&i, arguments, 1, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&j, arguments, 2, 0)) return e;
    m_elements.Swap(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
    return zvmPushInteger(context, 0);
}

AxoError ZvmArray::OnPush(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    // The raw slot decides: a Reference without a target is still accepted, and only an empty slot
    // is refused.
    if (!ZvmContext::GetArgument(arguments, 1) && !arguments->GetAt(1)) {
        return AXO_ERROR_TEXT(u8"第1引数が指定されていません。");
    }
    // Read before the append, this is the index the new element will have, and it is the result of
    // the call.
    uint32_t at = GetLength();
    ZvmObject* o = TakeArgument(arguments, 1);
    if (o && !Append(o)) delete o;
    return zvmPushInteger(context, at);
}

// The removed element goes to a Reference that owns it: the script sees the
// element, and it is freed with the Reference instead of being lost.
AxoError ZvmArray::OnPop(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    ZvmReference* r = new ZvmReference();
    uint32_t n = GetLength();
    // An empty array, or an empty last slot, gives a Reference without a target.
    if (n) {
        ZvmObject* last = m_elements.GetAt(n - 1);
        m_elements.RemoveAt(n - 1, 1);
        if (last) r->Move(nullptr, last);
    }
    return zvmPushResult(context, r);
}

AxoError ZvmArray::OnInsert(ZvmContext* context, ZvmArguments* arguments) {
    int32_t i = 0;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 3, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&i, arguments, 1, 0)) return e;
    // The argument checks come before TakeArgument, because after it the object may be out of the
    // caller's list and an early return would lose it.
    if (!arguments->GetAt(2)) return AXO_ERROR_TEXT(u8"第2引数が指定されていません。");
    if (i < 0) i = 0;
    ZvmObject* o = TakeArgument(arguments, 2);
    // Below the length, later elements move up by one. From the length on, the object is stored at
    // its index and the array grows: length 3 and index 5 give length 6.
    if (static_cast<uint32_t>(i) >= GetLength()) {
        if (o && !SetElementAt(i, o)) delete o;
    } else {
        m_elements.InsertAt(static_cast<uint32_t>(i), o);
    }
    return zvmPushInteger(context, 0);
}

AxoError ZvmArray::OnRemove(ZvmContext* context, ZvmArguments* arguments) {
    int32_t i = 0;
    int32_t count = -1;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 3)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&i, arguments, 1, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&count, arguments, 2, -1)) return e;
    if (i < 0) i = 0;
    uint32_t n = GetLength();
    uint32_t from = static_cast<uint32_t>(i);
    if (from < n) {
        // The sum is taken in 64 bits so that a large count cannot wrap. With 4 elements, from 2
        // and count 3 give 5, which is cut to 4, so slots 2 and 3 go. A negative count, the
        // default, removes up to the end.
        uint32_t end = count < 0 || uint64_t(from) + uint32_t(count) > n ? n : from + count;
        // Runs from end - 1 down to from. The test comes before the decrement takes effect, so
        // from 0 also ends properly, and a count of 0 deletes nothing.
        for (uint32_t k = end; k-- > from;) {
            delete m_elements.GetAt(k);
            // Cleared at once, so nothing that walks the array during the next delete meets a
            // freed element.
            m_elements.SetAt(k, nullptr);
        }
        m_elements.RemoveAt(from, static_cast<int32_t>(end - from));
    }
    return zvmPushInteger(context, 0);
}

AxoError ZvmArray::OnDetach(ZvmContext* context, ZvmArguments* arguments) {
    int32_t i = 0;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&i, arguments, 1, 0)) return e;
    ZvmObject* o = GetElementAt(i);
    // The slot is dropped without deleting its object, which passes to the pushed result, and
    // later elements move down by one. An empty slot within the array is removed too, and the
    // script then gets a Reference without a target.
    if (static_cast<uint32_t>(i) < GetLength()) m_elements.RemoveAt(static_cast<uint32_t>(i), 1);
    return zvmPushResult(context, o ? o : new ZvmReference());
}

AxoError ZvmArray::OnMerge(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    ZvmObject* o = ZvmContext::GetArgument(arguments, 1);
    if (!o || o->GetTypeCode() != kZvmTypeArray) {
        return AXO_ERROR_TEXT(u8"引数が指定されていません。");
    }
    // Duplicating first fixes the number of elements to add. Merging an array of 3 with itself
    // gives 6, where a loop over the growing array would not end.
    ZvmArray copy;
    static_cast<ZvmArray*>(o)->DuplicateElementsInto(&copy);
    for (uint32_t k = 0; k < copy.m_elements.GetLength(); k++) {
        m_elements.SetAt(GetLength(), copy.m_elements.GetAt(k));
    }
    // Ownership has moved to this array, so the temporary must be empty before it is destroyed.
    copy.m_elements.RemoveAll();
    return zvmPushInteger(context, 0);
}
