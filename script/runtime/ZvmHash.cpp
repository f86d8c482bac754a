/*
 * Implements a script value that maps names to objects, kept in one array sorted by name, so an
 * element can be reached by name or by position. An entry may hold a name without an object, and
 * lookups of elements treat that like a missing name. GetElementIndex turns a key into a position,
 * reserving new names, for GetElementAt and SetElementAt to use. Inserting or removing a name
 * shifts the entries behind it, so a position holds only until the next such change. The Hash owns
 * its default element, which is duplicated into an unset entry when that entry is read.
 */
#include "script/runtime/ZvmHash.h"

#include <cmath>
#include <vector>

#include "script/runtime/ZvmBinding.h"
#include "script/runtime/ZvmObjectFile.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmSaveData.h"
#include "script/runtime/ZvmValueSupport.h"

namespace {

// Stands in the saved data where a name length would be and marks a slot with no entry.
// Deserialize tests for it before it treats the word as a length.
constexpr uint32_t kNullSlot = 0xFFFFFFFFu;

// Gives null both for a missing entry and for an entry without an object, so callers need a single
// test for "unset".
ZvmObject* ObjectOf(const ENamedEntry* entry) {
    return entry ? static_cast<ZvmObject*>(entry->GetObject()) : nullptr;
}

AxoError LoadError() {
    return AXO_ERROR_TEXT(u8"連想配列の読み込みに失敗しました。");
}


// The name a String or Real key stands for; false for other keys.
bool KeyName(ZvmObject* key, EWideString* name) {
    // Integer keys are not converted here: GetElementIndex takes them as positions before it asks
    // for a name.
    if (!key) return false;
    if (key->GetTypeCode() == kZvmTypeString) {
        *name = static_cast<ZvmString*>(key)->GetText();
        return true;
    }
    if (key->GetTypeCode() == kZvmTypeReal) {
        *name = EWideString(static_cast<ZvmReal*>(key)->GetValue(), 0);
        return true;
    }
    return false;
}

using Handler = ZvmMemberHandler<ZvmHash>;
// The order has to agree with zvmHashRegistry, because zvmCallMember receives both tables with a
// single index, the one GetMemberFunctionIndex looked up in the registry.
const Handler kHandlers[] = {
    &ZvmHash::OnGetLength,     &ZvmHash::OnIsEmpty, &ZvmHash::OnGetTagName,
    &ZvmHash::OnFindTagIndex,  &ZvmHash::OnOrderIndex, &ZvmHash::OnRemove,
    &ZvmHash::OnRemoveAll,     &ZvmHash::OnSetDefaultElement,
};

}  // namespace

ZvmHash::ZvmHash() : m_default(nullptr) {
    m_typeCode = kZvmTypeHash;
}

ZvmHash::~ZvmHash() {
    delete m_default;
    m_default = nullptr;
    m_entries.RemoveAll();
}

// Takes ownership of the element; null clears the default. Passing the current default again
// returns early, since it would otherwise be deleted and then kept.
void ZvmHash::SetDefaultElement(ZvmObject* element) {
    if (element == m_default) return;
    delete m_default;
    m_default = element;
}

// FindIndex answers the insertion position when the name is absent, so the entry found there must
// be compared. With "a" and "c" stored, "b" gives position 1, whose entry is "c", and the result
// is -1.
int32_t ZvmHash::FindEntry(const WChar* name) const {
    int32_t i = m_entries.FindIndex(name);
    const ENamedEntry* e = m_entries.GetAt(static_cast<uint32_t>(i));
    return e && WideCompare(e->GetText(), name) == 0 ? i : -1;
}

// Stricter than FindEntry: a name that was only reserved and has no object yet counts as absent.
ENamedEntry* ZvmHash::FindSetEntry(const WChar* name) const {
    int32_t i = FindEntry(name);
    ENamedEntry* e = i < 0 ? nullptr : m_entries.GetAt(static_cast<uint32_t>(i));
    return e && e->GetObject() ? e : nullptr;
}

ZvmObject* ZvmHash::GetNamedElement(const WChar* name) const {
    return ObjectOf(FindSetEntry(name));
}

// Answers the position of the name, inserting an entry without an object when there is none. An
// insertion moves the entries behind it up by one.
int32_t ZvmHash::ReserveName(const WChar* name) {
    int32_t i = FindEntry(name);
    if (i >= 0) return i;
    // FindEntry has reduced the miss to -1, so the search runs again for the position that keeps
    // the array sorted.
    i = m_entries.FindIndex(name);
    ENamedEntry* e = new ENamedEntry(name, nullptr);
    if (!e) return -1;
    uint32_t n = m_entries.GetLength();
    m_entries.InsertAt(static_cast<uint32_t>(i), e);
    // An unchanged length means the array did not take the entry, which therefore still belongs to
    // this method and is deleted here.
    if (m_entries.GetLength() != n + 1) {
        delete e;
        return -1;
    }
    return i;
}

// The object belongs to the Hash from the call on, whatever the outcome: if the name cannot be
// reserved it is deleted here, so the caller must not free it after a -1.
int32_t ZvmHash::SetNamedElement(const WChar* name, ZvmObject* object) {
    int32_t i = ReserveName(name);
    if (i < 0) {
        delete object;
        return -1;
    }
    m_entries.GetAt(static_cast<uint32_t>(i))->SetObject(object);
    return i;
}

// The default is returned for an unset name and for types without a conversion. Otherwise an
// integer is cut to 32 bits, a real is rounded, and a string is parsed from a copy so that reading
// does not disturb the element's own text.
int32_t ZvmHash::GetIntegerElement(const WChar* name, int32_t defaultValue) const {
    ZvmObject* o = GetNamedElement(name);
    if (!o) return defaultValue;
    switch (o->GetTypeCode()) {
        case kZvmTypeInteger:
            return static_cast<int32_t>(static_cast<ZvmInteger*>(o)->GetValue());
        case kZvmTypeReal:
            return static_cast<int32_t>(zvmRoundToInt64(static_cast<ZvmReal*>(o)->GetValue()));
        case kZvmTypeString: {
            EStreamWideString copy(static_cast<const EWideString&>(static_cast<ZvmString*>(o)->GetText()));
            return copy.ReadInteger(0);
        }
        default:
            return defaultValue;
    }
}

double ZvmHash::GetRealElement(const WChar* name, double defaultValue) const {
    ZvmObject* o = GetNamedElement(name);
    if (!o) return defaultValue;
    switch (o->GetTypeCode()) {
        case kZvmTypeReal: return static_cast<ZvmReal*>(o)->GetValue();
        case kZvmTypeInteger: return static_cast<double>(static_cast<ZvmInteger*>(o)->GetValue());
        case kZvmTypeString: return zvmParseReal(static_cast<ZvmString*>(o));
        default: return defaultValue;
    }
}

EWideString& ZvmHash::GetStringElement(EWideString& out, const WChar* name,
                                       const WChar* defaultValue) const {
    ZvmObject* o = GetNamedElement(name);
    // An unset name is given the generic type code, which no case lists, so it falls to the
    // default text together with the types that have no conversion.
    switch (o ? o->GetTypeCode() : kZvmTypeGeneric) {
        case kZvmTypeInteger:
            out = EWideString(static_cast<int32_t>(static_cast<ZvmInteger*>(o)->GetValue()), 0);
            break;
        case kZvmTypeReal:
            out = EWideString(static_cast<ZvmReal*>(o)->GetValue(), 0);
            break;
        case kZvmTypeString:
            out = static_cast<ZvmString*>(o)->GetText();
            break;
        default:
            out = defaultValue ? defaultValue : u"";
            break;
    }
    return out;
}

// An element that is already an integer is updated in place, so pointers to it stay valid; an
// element of another type is replaced by a new object. The Real and String setters follow the same
// pattern.
void ZvmHash::SetIntegerElement(const WChar* name, int32_t value) {
    ZvmObject* o = GetNamedElement(name);
    if (o && o->GetTypeCode() == kZvmTypeInteger) {
        static_cast<ZvmInteger*>(o)->Store(value);  // the element keeps its width
        return;
    }
    SetNamedElement(name, new ZvmInteger(value, kZvmMaskAll));
}

void ZvmHash::SetRealElement(const WChar* name, double value) {
    ZvmObject* o = GetNamedElement(name);
    if (o && o->GetTypeCode() == kZvmTypeReal) {
        static_cast<ZvmReal*>(o)->SetValue(value);
        return;
    }
    SetNamedElement(name, new ZvmReal(value));
}

void ZvmHash::SetStringElement(const WChar* name, const WChar* text) {
    ZvmObject* o = GetNamedElement(name);
    if (o && o->GetTypeCode() == kZvmTypeString) {
        static_cast<ZvmString*>(o)->SetText(text ? text : u"");
        return;
    }
    SetNamedElement(name, new ZvmString(text ? text : u""));
}

// Merges rather than replaces: {a:1, b:2} copied from {b:3, c:4} ends as {a:1, b:3, c:4}. Names
// without an object and the source's default element are not carried over.
void ZvmHash::CopyFrom(const ZvmHash& source) {
    ZvmDuplicationScope scope(&source);
    // Copies first: the source may live inside this Hash.
    struct Copy {
        EWideString name;
        ZvmObject* object;
    };
    std::vector<Copy> copies;
    for (uint32_t i = 0; i < source.m_entries.GetLength(); i++) {
        const ENamedEntry* e = source.m_entries.GetAt(i);
        if (ZvmObject* o = ObjectOf(e)) copies.push_back({EWideString(e->GetText()), o->Duplicate()});
    }
    for (Copy& c : copies) {
        if (c.object) SetNamedElement(c.name.GetText(), c.object);
    }
}

const WChar* ZvmHash::GetTypeName() const {
    return u"Hash";
}

ZvmObject* ZvmHash::Duplicate() {
    ZvmHash* copy = new ZvmHash;
    if (copy) copy->CopyFrom(*this);
    return copy;
}

AxoError ZvmHash::Move(ZvmContext*, ZvmObject* source) {
    ZvmObject* s = Dereference(source);
    if (!s) return AXO_ERROR_TEXT(u8"代入元オブジェクトが存在しません。");
    if (s->GetTypeCode() != kZvmTypeHash) {
        return AXO_ERROR_TEXT(u8"定義されていない Hash 型への代入です。");
    }
    if (s != this) {
        // The source may be stored inside this Hash, and emptying the entries would destroy it.
        // Its contents are therefore duplicated into a temporary first and copied from there.
        ZvmHash copy;
        copy.CopyFrom(*static_cast<ZvmHash*>(s));
        m_entries.RemoveAll();
        CopyFrom(copy);
    }
    if (source != this) delete source;
    return kAxoSuccess;
}

AxoError ZvmHash::UnaryOperate(ZvmContext*, int32_t) {
    return AXO_ERROR_TEXT(u8"定義されていない Hash 型の単項演算子です。");
}

// Addition is the one operator accepted, and only with another Hash. It merges through CopyFrom,
// so where both sides have a name the operand's element wins.
AxoError ZvmHash::Operate(ZvmContext*, int32_t code, ZvmObject* operand) {
    ZvmObject* o = Dereference(operand);
    if (!o) return AXO_ERROR_TEXT(u8"代入元オブジェクトが存在しません。");
    if (code != kZvmOpAdd || o->GetTypeCode() != kZvmTypeHash) {
        return AXO_ERROR_TEXT(u8"定義されていない Hash 型への演算です。");
    }
    CopyFrom(*static_cast<ZvmHash*>(o));
    if (operand != this) delete operand;
    return kAxoSuccess;
}

AxoError ZvmHash::Compare(ZvmContext*, int32_t*, int32_t, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"定義されていない Hash 型の比較です。");
}

// An integer key is a position and must already exist, while a String or Real key is a name and is
// reserved when absent. Merely asking for a name can thus add an entry: with "a" and "c" stored,
// "b" gets index 1 and "c" moves to 2.
AxoError ZvmHash::GetElementIndex(int32_t* index, ZvmObject* key) {
    ZvmObject* k = Dereference(key);
    if (k && k->GetTypeCode() == kZvmTypeInteger) {
        int32_t i = static_cast<int32_t>(static_cast<ZvmInteger*>(k)->GetValue());
        if (index) *index = i;
        if (i < 0 || static_cast<uint32_t>(i) >= GetLength()) {
            return AXO_ERROR_TEXT(u8"Hash 型の指標が範囲外です。");
        }
        return kAxoSuccess;
    }
    EWideString name;
    if (!KeyName(k, &name)) return AXO_ERROR_TEXT(u8"Hash 型への指標を文字列に変換できません。");
    int32_t i = ReserveName(name.GetText());
    if (i < 0) return kAxoErrorGeneral;
    if (index) *index = i;
    return kAxoSuccess;
}

// An unset entry is filled with a duplicate of the default on first access. The duplicate is
// stored in the entry, so a later change to it persists and does not touch the default or other
// entries.
ZvmObject* ZvmHash::GetElementAt(int32_t index) {
    // A negative index turns into a very large unsigned one, which lies past the end and gives
    // null.
    ENamedEntry* e = m_entries.GetAt(static_cast<uint32_t>(index));
    if (!e) return nullptr;
    if (ZvmObject* o = ObjectOf(e)) return o;
    if (!m_default) return nullptr;
    ZvmObject* copy = m_default->Duplicate();
    e->SetObject(copy);
    return copy;
}

ZvmObject* ZvmHash::SetElementAt(int32_t index, ZvmObject* object) {
    ENamedEntry* e = m_entries.GetAt(static_cast<uint32_t>(index));
    if (!e) return nullptr;
    // Storing the object already held is skipped, so SetObject is not asked to replace an object
    // with itself.
    if (e->GetObject() != object) e->SetObject(object);
    return object;
}

// The index answered here refers to zvmHashRegistry and is what CallMemberFunction expects.
AxoError ZvmHash::GetMemberFunctionIndex(ZvmContext*, int32_t* index, const WChar* name) {
    return zvmFindMember(zvmHashRegistry, index, name,
                         AXO_ERROR_TEXT(u8"定義されていない関数を呼び出しています。"));
}

AxoError ZvmHash::CallMemberFunction(ZvmContext* context, int32_t index,
                                     ZvmArguments* arguments) {
    return zvmCallMember(this, kHandlers, zvmHashRegistry, context, index, arguments,
                         AXO_ERROR_TEXT(u8"不正な関数を呼び出そうとしました。"));
}

// Tells each element its container and its position, then descends into it. The positions are
// those at the time of the call, so they have to be linked anew after an insertion or removal
// shifts entries.
void ZvmHash::LinkElements() {
    for (uint32_t i = 0; i < m_entries.GetLength(); i++) {
        if (ZvmObject* o = ObjectOf(m_entries.GetAt(i))) {
            o->SetContainer(this, static_cast<int32_t>(i));
            o->LinkElements();
        }
    }
}

// Elements release their references first, then the Hash releases its own through the base class.
void ZvmHash::ReleaseReferences(ZvmContext* context) {
    for (uint32_t i = 0; i < m_entries.GetLength(); i++) {
        if (ZvmObject* o = ObjectOf(m_entries.GetAt(i))) o->ReleaseReferences(context);
    }
    ZvmObject::ReleaseReferences(context);
}

AxoError ZvmHash::RestoreReferences(ZvmContext* context) {
    for (uint32_t i = 0; i < m_entries.GetLength(); i++) {
        if (ZvmObject* o = ObjectOf(m_entries.GetAt(i))) o->RestoreReferences(context);
    }
    return kAxoSuccess;
}

// The layout is the entry count, then for each slot the name length, the name's units and the
// object, and last the default element. An empty slot is the marker word alone. Deserialize reads
// in exactly this order, so the two must change together.
AxoError ZvmHash::Serialize(AxoFileObject* file, ZvmContext* context) {
    uint32_t n = m_entries.GetLength();
    zvmWriteU32(file, n);
    for (uint32_t i = 0; i < n; i++) {
        const ENamedEntry* e = m_entries.GetAt(i);
        if (!e) {
            zvmWriteU32(file, kNullSlot);
            continue;
        }
        zvmWriteU32(file, e->GetLength());
        zvmWriteUnits(file, e->GetText(), e->GetLength());
        if (AxoError r = zvmSaveObject(file, ObjectOf(e), context)) return r;
    }
    return zvmSaveObject(file, m_default, context);
}

// Names must come strictly ascending and without zero units: saved index
// paths address entries by position, so the order is checked, not mended.
AxoError ZvmHash::Deserialize(AxoFileObject* file, ZvmContext* context) {
    uint32_t n = 0;
    if (!zvmReadU32(file, &n)) return LoadError();
    // The old entries go as soon as the count has been read; a failure further on leaves the
    // entries loaded up to that point.
    m_entries.RemoveAll();
    // Each slot takes at least its length word; the slots grow as they are
    // read, so nested counts cannot claim more memory than the data holds.
    if (uint64_t(n) * 4 > zvmRemainingBytes(file)) return LoadError();
    const ENamedEntry* previous = nullptr;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t length = 0;
        if (!zvmReadU32(file, &length)) return LoadError();
        if (length == kNullSlot) {
            // The base array's SetAt is named explicitly to put the slot at position i as saved,
            // with no search by name.
            m_entries.EObjArray<ENamedEntry>::SetAt(i, nullptr);
            continue;
        }
        // The product is formed in 64 bits: a length of 0x80000000 would wrap to 0 in 32 bits and
        // pass the test.
        if (uint64_t(length) * 2 > zvmRemainingBytes(file)) return LoadError();
        EWideString name;
        name.SetLength(length);
        if (name.GetLength() != length || !zvmReadUnits(file, name.GetBuffer(), length)) {
            return LoadError();
        }
        // The entry is built from zero-terminated text, so a zero inside the name would cut it
        // short and could break the order.
        for (uint32_t k = 0; k < length; k++) {
            if (name.GetAt(k) == 0) return LoadError();
        }
        // Equal names are refused as well as descending ones: after "a" and "c", both "c" and "b"
        // fail. Empty slots do not update previous, so the order is checked across them.
        if (previous && WideCompare(previous->GetText(), name.GetText()) >= 0) return LoadError();
        ZvmObject* o = nullptr;
        if (AxoError r = zvmLoadObject(file, &o, context)) return r;
        ENamedEntry* e = new ENamedEntry(name.GetText(), o);
        m_entries.EObjArray<ENamedEntry>::SetAt(i, e);
        previous = e;
    }
    ZvmObject* d = nullptr;
    AxoError r = zvmLoadObject(file, &d, context);
    // Runs before the result is returned, so the previous default is dropped even when loading the
    // new one fails.
    SetDefaultElement(d);
    return r;
}

// Writes the element count and then one line per slot, indented one tab deeper than level.
// Elements dump themselves at level + 1, so nested containers step to the right.
AxoError ZvmHash::Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) {
    uint32_t n = m_entries.GetLength();
    zvmWriteNarrow(stream, EString(PLAT_SJIS(u8"要素数 = ")) +
                               EString(static_cast<int32_t>(n), 0) + "\r\n");
    for (uint32_t i = 0; i < n; i++) {
        EString text;
        for (int32_t t = 0; t < level; t++) text += "\t";
        text += "\t[";
        text += EString(static_cast<int32_t>(i), 0);
        text += "] ";
        const ENamedEntry* e = m_entries.GetAt(i);
        if (e) {
            text += "\"";
            text += EString(e->GetText(), static_cast<int32_t>(e->GetLength()));
            text += "\" : ";
            zvmWriteNarrow(stream, text);
            if (ZvmObject* o = ObjectOf(e)) {
                text = EString(o->GetTypeName()) + " : ";
                zvmWriteNarrow(stream, text);
                if (AxoError r = o->Dump(stream, level + 1, context)) return r;
                // The index and name have already been written, so text is started afresh here and
                // in the branch below; appending would print them twice.
                text = "";
            } else {
                text = "<nothing>";
            }
        } else {
            text += ": <nothing>";
        }
        // Line breaks go between slots only. The last line is left open, so the caller decides
        // what follows it.
        if (i + 1 < n) text += "\r\n";
        zvmWriteNarrow(stream, text);
    }
    return kAxoSuccess;
}

AxoError ZvmHash::OnGetLength(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    return zvmPushInteger(context, GetLength());
}

// Answers -1 for empty and 0 for filled. Unlike GetElementIndex it does not reserve a name it
// fails to find, so a script can test for a name without adding it.
AxoError ZvmHash::OnIsEmpty(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    ZvmObject* key = ZvmContext::GetArgument(arguments, 1);
    if (!key) return AXO_ERROR_TEXT(u8"指標が指定されていません。");
    bool empty;
    if (key->GetTypeCode() == kZvmTypeInteger) {
        // The position stays in 64 bits for the range test, so 0x100000000 counts as out of range
        // instead of being cut to 0.
        int64_t i = static_cast<ZvmInteger*>(key)->GetValue();
        empty = i < 0 || i >= GetLength() || !ObjectOf(m_entries.GetAt(uint32_t(i)));
    } else if (key->GetTypeCode() == kZvmTypeString) {
        EWideString name(static_cast<ZvmString*>(key)->GetText());
        empty = !FindSetEntry(name.GetText());
    } else {
        return AXO_ERROR_TEXT(u8"指標は整数、または文字列でなければなりません。");
    }
    return zvmPushInteger(context, empty ? -1 : 0);
}

AxoError ZvmHash::OnGetTagName(ZvmContext* context, ZvmArguments* arguments) {
    int32_t i = 0;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&i, arguments, 1, 0)) return e;
    // A position without an entry gives an empty string, not an error.
    const ENamedEntry* entry = m_entries.GetAt(static_cast<uint32_t>(i));
    return zvmPushString(context, entry ? EWideString(entry->GetName()) : EWideString());
}

AxoError ZvmHash::OnFindTagIndex(ZvmContext* context, ZvmArguments* arguments) {
    EWideString name;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    if (AxoError e = ZvmContext::GetStringArgument(&name, arguments, 1, u"")) return e;
    // FindSetEntry decides first, so a name that is reserved but has no object answers -1 although
    // FindEntry alone would give its position.
    return zvmPushInteger(context, FindSetEntry(name.GetText()) ? FindEntry(name.GetText()) : -1);
}

AxoError ZvmHash::OnOrderIndex(ZvmContext* context, ZvmArguments* arguments) {
    EWideString name;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    if (AxoError e = ZvmContext::GetStringArgument(&name, arguments, 1, u"")) return e;
    // Answers the position even for an absent name, namely where it would be inserted: with "a"
    // and "c" stored, "b" gives 1 and "d" gives 2.
    return zvmPushInteger(context, m_entries.FindIndex(name.GetText()));
}

AxoError ZvmHash::OnRemove(ZvmContext* context, ZvmArguments* arguments) {
    EWideString name;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    if (AxoError e = ZvmContext::GetStringArgument(&name, arguments, 1, u"")) return e;
    // Uses FindEntry, so names without an object can be removed too. The entries behind the
    // removed one move down by one, and an unknown name is no error.
    int32_t i = FindEntry(name.GetText());
    if (i >= 0) {
        delete m_entries.GetAt(static_cast<uint32_t>(i));
        m_entries.RemoveAt(static_cast<uint32_t>(i), 1);
    }
    return zvmPushInteger(context, 0);
}

AxoError ZvmHash::OnRemoveAll(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    // The default element survives, so names reserved afterwards are still filled from it.
    m_entries.RemoveAll();
    return zvmPushInteger(context, 0);
}

AxoError ZvmHash::OnSetDefaultElement(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 2)) return e;
    ZvmObject* o = ZvmContext::GetArgument(arguments, 1);
    // The Hash keeps a duplicate, since SetDefaultElement takes ownership and the argument itself
    // is not handed over. Without an argument object the default is cleared.
    SetDefaultElement(o ? o->Duplicate() : nullptr);
    return zvmPushInteger(context, 0);
}
