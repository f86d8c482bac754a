/*
 * Gives a script structure its operators, member lookup, copying and storage, with the members
 * kept as named elements of a hash. An inherited structure is itself an element, named "parent";
 * m_parent is a cached pointer to it and must be looked up again when the elements are replaced.
 * m_memberOrder holds the names in declaration order, which integer keys and the dump follow.
 * Operators first look for a script function and run it through CallOverload; without one,
 * assignment goes member by member, while the other operators pass to the parent or fail. Element
 * indexes run on into the parent after the own entries.
 */
#include "script/runtime/ZvmStructure.h"

#include <initializer_list>

#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/ZvmValueSupport.h"

namespace {

constexpr WChar kParentName[] = u"parent";
// The byte that must stand at a function's address before CallMemberFunction accepts it as an
// entry point.
constexpr uint8_t kEnterOpcode = 4;

// Answers null both for a missing entry and for an entry that holds no object, so callers need one
// test for the two cases.
ZvmObject* ObjectOf(const ENamedEntry* entry) {
    return entry ? static_cast<ZvmObject*>(entry->GetObject()) : nullptr;
}

bool IsParentName(const EWideString* name) {
    return name && WideCompare(name->GetText(), kParentName) == 0;
}

// Deletes the objects of an owning argument list and empties it.
void DeleteArguments(EPtrArray* arguments) {
    for (uint32_t i = 0; i < arguments->GetLength(); i++) {
        delete static_cast<ZvmObject*>(arguments->GetAt(i));
    }
    // The array holds plain pointers, so it is emptied here to keep the deleted objects from being
    // reached or deleted again.
    arguments->RemoveAll();
}

// Overload arguments are wrapped in references, so the function works on the original objects and
// DeleteArguments can drop the wrappers while the targets live on. Null when the allocation fails,
// which Fill detects.
ZvmObject* ReferenceTo(ZvmContext* context, ZvmObject* target) {
    auto* r = static_cast<ZvmReference*>(context->AllocateObject(kZvmTypeReference));
    if (r) r->SetReference(target, context);
    return r;
}

ZvmObject* IntegerOf(ZvmContext* context, int64_t value) {
    auto* i = static_cast<ZvmInteger*>(context->AllocateObject(kZvmTypeInteger));
    if (i) {
        i->SetValue(value);
        i->SetMask(kZvmMaskAll);
    }
    return i;
}

// Appends to an owning list; false (and every object deleted) when one of
// them could not be made.
bool Fill(EPtrArray* list, std::initializer_list<ZvmObject*> objects) {
    // The objects in the initializer list have been allocated before this runs, so stopping at the
    // first null would leak the later ones. Each is appended, nulls included, and a failure then
    // deletes the whole list; deleting null does nothing.
    bool complete = true;
    for (ZvmObject* o : objects) {
        if (!o) complete = false;
        list->SetAt(list->GetLength(), o);
    }
    if (!complete) DeleteArguments(list);
    return complete;
}

AxoError OutOfMemory() {
    return AXO_ERROR_TEXT(u8"メモリが不足しています。");
}

}  // namespace

ZvmStructure::ZvmStructure() : m_parent(nullptr) {
    m_typeCode = kZvmTypeGeneric;
}

// m_parent is cleared but not deleted, because it merely points at an element that the hash holds.
ZvmStructure::~ZvmStructure() {
    m_parent = nullptr;
    m_memberOrder.RemoveAll();
}

// A null name is stored as the empty name. The name joins m_memberOrder after the hash has
// accepted the element, so a failed insertion leaves the order untouched. Adding "parent" also
// refreshes the cached pointer.
AxoError ZvmStructure::AddMember(const WChar* name, ZvmObject* object) {
    const WChar* n = name ? name : u"";
    if (SetNamedElement(n, object) < 0) return OutOfMemory();
    m_memberOrder.AddTag(new EWideString(n));
    if (WideCompare(n, kParentName) == 0) m_parent = object;
    return kAxoSuccess;
}

const WChar* ZvmStructure::GetTypeName() const {
    return m_typeName.GetText();
}

// Walks up the chain of parents. If a structure of type B has a parent of type A, asking for "A"
// returns the embedded parent object, not this one; with no match and no parent left the answer is
// null.
ZvmObject* ZvmStructure::CastToType(const WChar* name) {
    if (name && WideCompare(name, m_typeName.GetText()) == 0) return this;
    return m_parent ? m_parent->CastToType(name) : nullptr;
}

void ZvmStructure::FindParent() {
    m_parent = GetNamedElement(kParentName);
}

ZvmObject* ZvmStructure::Duplicate() {
    auto* copy = new ZvmStructure;
    if (!copy) return nullptr;
    copy->CopyFrom(*this);
    copy->m_typeName = m_typeName;
    // The pointer is looked up among the copy's own elements; taking over m_parent would tie the
    // copy to the source's parent, which may be deleted first.
    copy->FindParent();
    for (uint32_t i = 0; i < m_memberOrder.GetLength(); i++) {
        const EWideString* tag = m_memberOrder.GetTag(i);
        // Each name is allocated anew so that the two order lists do not share strings. A null tag
        // stays null to keep the positions equal.
        copy->m_memberOrder.AddTag(tag ? new EWideString(*tag) : nullptr);
    }
    return copy;
}

// Builds the full function name from the type name and the suffix: type "Point" with "::@Move"
// looks up "Point::@Move". The answer is the function's code address, or null without a context,
// an image or such a function.
const uint32_t* ZvmStructure::FindOverload(ZvmContext* context, const WChar* suffix) const {
    ZvmExecutionImage* image = context ? context->GetImage() : nullptr;
    if (!image) return nullptr;
    EWideString name = m_typeName + suffix;
    return image->FindFunction(name.GetText());
}

// Runs a script function to its end inside the current native call and turns its return value into
// an error or success. The arguments are deleted here on each path, so callers must not touch them
// afterwards. A non-zero integer gives the caller's message, a non-empty string becomes the error
// text, and other results, including no value, mean success.
AxoError ZvmStructure::CallOverload(ZvmContext* context, uint32_t address, EPtrArray* arguments,
                                    AxoError message, ZvmObject* resultHolder,
                                    int32_t* result) {
    ZvmStack& stack = context->GetObjectStack();
    // The holder goes below the return address, so it is still on the stack when the function has
    // returned and is popped after the return value.
    if (resultHolder) context->PushObject(resultHolder);
    // A negative return address makes the function's return stop this
    // nested run and come back here.
    ZvmObject* back = IntegerOf(context, -int64_t(context->GetInstructionPointer()));
    if (!back) {
        DeleteArguments(arguments);
        return OutOfMemory();
    }
    // Measured after the holder but before the return address, which the function's return takes
    // off again. With 5 objects and a holder the base is 6; a length of 7 after the call means a
    // value was returned, 6 means none.
    uint32_t base = stack.GetLength();
    context->PushObject(back);
    AxoError r = context->CallFunction(address, arguments);
    DeleteArguments(arguments);
    if (r) return r;
    // A function that returned nothing leaves the stack as it was.
    ZvmObject* returned = stack.GetLength() > base ? context->PopObject() : nullptr;
    // The holder has to come off whether or not the function reports an error, so this precedes
    // the checks of the returned value. The result is therefore written even when an error
    // follows.
    if (resultHolder) {
        ZvmObject* holder = context->PopObject();
        if (holder && holder->GetTypeCode() == kZvmTypeInteger && result) {
            *result = static_cast<int32_t>(static_cast<ZvmInteger*>(holder)->GetValue());
        }
        context->ReleaseObject(holder);
    }
    // The function may return a reference, so the target is examined, but it is the returned
    // object itself that gets released.
    ZvmObject* value = Dereference(returned);
    if (value && value->GetTypeCode() == kZvmTypeInteger &&
        static_cast<ZvmInteger*>(value)->GetValue() != 0) {
        context->ReleaseObject(returned);
        return message;
    }
    if (value && value->GetTypeCode() == kZvmTypeString &&
        static_cast<ZvmString*>(value)->GetText().GetLength() != 0) {
        // The text is copied before the release, since the String may not outlive it.
        EString text(static_cast<ZvmString*>(value)->GetText().GetText());
        context->ReleaseObject(returned);
        return context->ComposeError(text);
    }
    // The nested run ended by stopping the context; without this the calling script would not go
    // on after the operator.
    context->SetState(ZvmContext::kRunning);
    context->ReleaseObject(returned);
    return kAxoSuccess;
}

// Assigns through the "@Move" function if the type has one, otherwise member by member. The
// built-in way requires the same type name on both sides, so a derived structure is not accepted
// for its parent type.
AxoError ZvmStructure::Move(ZvmContext* context, ZvmObject* source) {
    if (const uint32_t* address = FindOverload(context, u"::@Move")) {
        EPtrArray arguments;
        if (!Fill(&arguments, {ReferenceTo(context, this), ReferenceTo(context, Dereference(source))})) {
            return OutOfMemory();
        }
        AxoError r = CallOverload(context, *address, &arguments,
                                  AXO_ERROR_TEXT(u8"@Move オーバーロード関数がエラーを返しました。"),
                                  nullptr, nullptr);
        // Move consumes its source when it succeeds.
        if (!r && source != this) zvmReleaseTemporary(context, source);
        return r;
    }
    ZvmObject* s = Dereference(source);
    if (!s) return AXO_ERROR_TEXT(u8"代入元のオブジェクトが存在しません。");
    if (!s->IsKindOf(ZvmStructure::kClassName) ||
        WideCompare(s->GetTypeName(), m_typeName.GetText()) != 0) {
        return AXO_ERROR_TEXT(u8"構造体への定義されていない代入操作です。");
    }
    // Assigning a structure to itself skips the copying, but a temporary reference that led to it
    // is still released below.
    if (s != this) {
        ENamedEntryArray& from = static_cast<ZvmStructure*>(s)->GetEntries();
        // Members are matched by name, not by position, and those without an object on either side
        // are skipped. "parent" is an element too, so inherited members are assigned through the
        // parent's own Move. If one member fails, those assigned before it keep their new values.
        for (uint32_t i = 0; i < from.GetLength(); i++) {
            const ENamedEntry* e = from.GetAt(i);
            ZvmObject* value = ObjectOf(e);
            if (!value) continue;
            ZvmObject* mine = GetNamedElement(e->GetText());
            if (!mine) continue;
            // A member's Move consumes its source on success. Handing it a fresh reference lets it
            // consume that and leaves the source structure's member in place; on failure the
            // reference is still ours to delete.
            auto* reference = new ZvmReference();
            if (!reference) return OutOfMemory();
            reference->SetReference(value, nullptr);
            if (AxoError r = mine->Move(context, reference)) {
                delete reference;
                return r;
            }
        }
    }
    if (source != this) zvmReleaseTemporary(context, source);
    return kAxoSuccess;
}

AxoError ZvmStructure::UnaryOperate(ZvmContext* context, int32_t code) {
    if (const uint32_t* address = FindOverload(context, u"::@UnaryOperate")) {
        EPtrArray arguments;
        if (!Fill(&arguments, {ReferenceTo(context, this), IntegerOf(context, code)})) {
            return OutOfMemory();
        }
        return CallOverload(context, *address, &arguments,
                            AXO_ERROR_TEXT(u8"@UnaryOperate オーバーロード関数がエラーを返しました。"),
                            nullptr, nullptr);
    }
    // The parent is asked as an object of its own, so its type's overload is tried next and
    // receives the parent, not this structure, as its first argument.
    if (m_parent) return m_parent->UnaryOperate(context, code);
    return AXO_ERROR_TEXT(u8"構造体への定義されていない演算操作です。");
}

AxoError ZvmStructure::Operate(ZvmContext* context, int32_t code, ZvmObject* operand) {
    if (const uint32_t* address = FindOverload(context, u"::@Operate")) {
        EPtrArray arguments;
        if (!Fill(&arguments, {ReferenceTo(context, this), IntegerOf(context, code),
                               ReferenceTo(context, Dereference(operand))})) {
            return OutOfMemory();
        }
        AxoError r = CallOverload(context, *address, &arguments,
                                  AXO_ERROR_TEXT(u8"@Operate オーバーロード関数がエラーを返しました。"),
                                  nullptr, nullptr);
        // Like the built-in operations, a successful one consumes its operand.
        if (!r && operand != this) zvmReleaseTemporary(context, operand);
        return r;
    }
    if (m_parent) return m_parent->Operate(context, code, operand);
    return AXO_ERROR_TEXT(u8"構造体への定義されていない演算操作です。");
}

AxoError ZvmStructure::Compare(ZvmContext* context, int32_t* truth, int32_t code,
                               ZvmObject* operand) {
    if (const uint32_t* address = FindOverload(context, u"::@Compare")) {
        // The function's return value is reserved for errors, so the truth value travels through
        // this integer: the function gets a reference to it as its second argument, and
        // CallOverload reads it back into truth. It starts at 0, which is the answer if the
        // function never sets it.
        ZvmObject* holder = IntegerOf(context, 0);
        if (!holder) return OutOfMemory();
        EPtrArray arguments;
        if (!Fill(&arguments, {ReferenceTo(context, this), ReferenceTo(context, holder),
                               IntegerOf(context, code),
                               ReferenceTo(context, Dereference(operand))})) {
            // The holder is not on the object stack yet and not in the argument list either, so it
            // must be deleted separately.
            delete holder;
            return OutOfMemory();
        }
        return CallOverload(context, *address, &arguments,
                            AXO_ERROR_TEXT(u8"@Compare オーバーロード関数がエラーを返しました。"),
                            holder, truth);
    }
    if (m_parent) return m_parent->Compare(context, truth, code, operand);
    return AXO_ERROR_TEXT(u8"構造体への定義されていない比較操作です。");
}

// Converts a position among the members other than "parent" into a position in m_memberOrder, or
// -1 past the end. With the order parent, x, y, k = 1 skips parent, counts x as 0 and returns 2
// for y.
int32_t ZvmStructure::DeclaredMember(uint32_t k) const {
    uint32_t seen = 0;
    for (uint32_t i = 0; i < m_memberOrder.GetLength(); i++) {
        if (IsParentName(m_memberOrder.GetTag(i))) continue;
        if (seen++ == k) return static_cast<int32_t>(i);
    }
    return -1;
}

// Resolves a name or an integer to an index for GetElementAt. A name finds an own element before
// an inherited one of the same name. An integer counts declared members, leaving out "parent", and
// continues into the parent's members.
AxoError ZvmStructure::GetElementIndex(int32_t* index, ZvmObject* key) {
    const int32_t own = static_cast<int32_t>(GetLength());
    // The parent's answer, its index placed after the own elements.
    auto fromParent = [&](ZvmObject* parentKey, AxoError none) -> AxoError {
        if (!m_parent) return none;
        int32_t i = 0;
        AxoError r = m_parent->GetElementIndex(&i, parentKey);
        if (r) return r;
        // With 3 own entries, a parent's answer of 1 becomes 4; GetElementAt(4) subtracts the same
        // 3 and asks the parent for 1. Both must use the entry count, which includes "parent", and
        // not the declared count.
        if (index) *index = i + own;
        return kAxoSuccess;
    };
    ZvmObject* k = Dereference(key);
    if (k && k->GetTypeCode() == kZvmTypeString) {
        int32_t i = FindEntry(static_cast<ZvmString*>(k)->GetText().GetText());
        if (i >= 0) {
            if (index) *index = i;
            // An entry without an object does not hide an inherited member; the search goes on in
            // the parent.
            if (ObjectOf(m_entries.GetAt(static_cast<uint32_t>(i)))) return kAxoSuccess;
        }
        return fromParent(k, AXO_ERROR_TEXT(u8"未定義のメンバ変数を参照しています。"));
    }
    if (k && k->GetTypeCode() == kZvmTypeInteger) {
        uint32_t position = static_cast<uint32_t>(static_cast<ZvmInteger*>(k)->GetValue());
        if (index) *index = static_cast<int32_t>(position);
        // With the order parent, x, y this gives 2: positions 0 and 1 are x and y, and position 3
        // is passed on as 1 in the parent. A negative key becomes a large unsigned position and so
        // falls past the declared members.
        uint32_t declared = m_memberOrder.GetLength() - (m_parent ? 1u : 0u);
        // Keeps 0 - 1 from wrapping to 4294967295, which would make nearly any position look
        // declared.
        if (m_memberOrder.GetLength() == 0) declared = 0;
        if (position < declared) {
            int32_t at = DeclaredMember(position);
            const EWideString* name = at >= 0 ? m_memberOrder.GetTag(uint32_t(at)) : nullptr;
            int32_t i = name ? FindEntry(name->GetText()) : -1;
            if (i >= 0 && ObjectOf(m_entries.GetAt(static_cast<uint32_t>(i)))) {
                if (index) *index = i;
                return kAxoSuccess;
            }
            return AXO_ERROR_TEXT(u8"指標でポイントされる構造体メンバが不正です。");
        }
        // A local integer is enough as the key, since it is needed just for the duration of the
        // parent's lookup.
        ZvmInteger rest(int64_t(position - declared), kZvmMaskAll);
        return fromParent(&rest, AXO_ERROR_TEXT(u8"構造体メンバへの指標が不正です。"));
    }
    return fromParent(k, AXO_ERROR_TEXT(u8"未定義のメンバ変数を参照しています。"));
}

ZvmObject* ZvmStructure::GetElementAt(int32_t index) {
    const int32_t own = static_cast<int32_t>(GetLength());
    if (index >= 0 && index < own) return ObjectOf(m_entries.GetAt(static_cast<uint32_t>(index)));
    if (index >= own && m_parent) return m_parent->GetElementAt(index - own);
    return nullptr;
}

// Nothing is stored, whatever the index; members are put in by name through AddMember.
ZvmObject* ZvmStructure::SetElementAt(int32_t, ZvmObject*) {
    return nullptr;
}

// The index handed out is the function's code address, which CallMemberFunction takes as its jump
// target. The lookup uses this structure's own type name and does not go on to the parent.
AxoError ZvmStructure::GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                              const WChar* name) {
    EWideString suffix(u"::");
    suffix += name ? name : u"";
    if (const uint32_t* address = FindOverload(context, suffix.GetText())) {
        if (index) *index = static_cast<int32_t>(*address);
        return kAxoSuccess;
    }
    return AXO_ERROR_TEXT(u8"構造体の定義されていない関数を呼び出しています。");
}

AxoError ZvmStructure::CallMemberFunction(ZvmContext* context, int32_t index, ZvmArguments*) {
    if (!context) return AXO_ERROR_TEXT(u8"不正な関数エントリです。");
    // The return address is read before the instruction pointer moves. It is pushed without the
    // minus sign CallOverload uses, because the function continues in the current run and there is
    // no nested one to stop.
    ZvmObject* back = IntegerOf(context, context->GetInstructionPointer());
    if (!back) return OutOfMemory();
    if (AxoError e = context->PushObject(back)) return e;
    uint32_t address = static_cast<uint32_t>(index);
    context->SetInstructionPointer(address);
    ZvmExecutionImage* image = context->GetImage();
    // The size test must come first, as it keeps the opcode read inside the code. The function
    // body is not run here: the call marks the frame and leaves the instruction pointer at the
    // entry.
    if (image && address < image->GetCodeSize() && image->GetCode()[address] == kEnterOpcode) {
        context->MarkTopFrame();
        return kAxoSuccess;
    }
    return AXO_ERROR_TEXT(u8"不正な関数エントリです。");
}

AxoError ZvmStructure::Serialize(AxoFileObject* file, ZvmContext* context) {
    // The elements come before the order list, and Deserialize must read them in the same
    // sequence. The parent pointer is not written, since it can be found again by name.
    if (AxoError r = ZvmHash::Serialize(file, context)) return r;
    return m_memberOrder.Write(file);
}

AxoError ZvmStructure::Deserialize(AxoFileObject* file, ZvmContext* context) {
    // Dropped before the elements are read, because the old parent object may go away with them.
    // The lookup at the end also runs after a failed read, so the pointer matches whatever
    // elements are there.
    m_parent = nullptr;
    m_memberOrder.RemoveAll();
    AxoError r = ZvmHash::Deserialize(file, context);
    if (!r) r = m_memberOrder.Read(file);
    FindParent();
    return r;
}

// Writes the member count, "parent" included, then one entry per name in declaration order,
// indented by level + 1 tabs, for example [0] "x" : followed by the type name and the value.
// Nested structures indent one tab deeper.
AxoError ZvmStructure::Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) {
    uint32_t n = m_memberOrder.GetLength();
    zvmWriteNarrow(stream, EString(PLAT_SJIS(u8"要素数 = ")) +
                               EString(static_cast<int32_t>(n), 0) + "\r\n");
    for (uint32_t k = 0; k < n; k++) {
        EString text;
        for (int32_t t = 0; t <= level; t++) text += "\t";
        text += "[";
        text += EString(static_cast<int32_t>(k), 0);
        text += "] \"";
        const EWideString* name = m_memberOrder.GetTag(k);
        if (name) text += EString(name->GetText(), static_cast<int32_t>(name->GetLength()));
        text += "\" : ";
        ZvmObject* o = name ? GetNamedElement(name->GetText()) : nullptr;
        if (o) {
            text += EString(o->GetTypeName());
            text += " : ";
            // The text so far is written out before the member dumps itself straight into the
            // stream, or the label would land after the value. It is then emptied so that the
            // write below adds just the line break.
            zvmWriteNarrow(stream, text);
            if (AxoError r = o->Dump(stream, level + 1, context)) return r;
            text = "";
        } else {
            text += "<nothing>";
        }
        // The last entry gets no line break, so the caller decides what follows; a nested dump
        // thus does not leave a blank line.
        if (k + 1 < n) text += "\r\n";
        zvmWriteNarrow(stream, text);
    }
    return kAxoSuccess;
}
