/*
 * Holds a running script's variables and temporaries as one array of owned objects cut into nested
 * name spaces, and the global variables as a second array with names. Each name space records the
 * element index where it starts, and its tags run parallel to the elements from that base, which
 * is how a name becomes an index. PushNamespace opens one at the current top, AddNamedVariable and
 * ReleaseTemporaries work on the innermost, and PopNamespace ends everything from its base up.
 */
#include "script/runtime/ZvmStack.h"

#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmSaveData.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/ZvmValueSupport.h"

namespace {

AxoError MoveError() {
    return AXO_ERROR_TEXT(u8"定義されていない代入操作です。");
}
AxoError UnaryError() {
    return AXO_ERROR_TEXT(u8"定義されていない単項演算子です。");
}
AxoError OperateError() {
    return AXO_ERROR_TEXT(u8"定義されていない演算操作です。");
}
AxoError CompareError() {
    return AXO_ERROR_TEXT(u8"定義されていない比較操作です。");
}
AxoError MemberError() {
    return AXO_ERROR_TEXT(u8"定義されていない関数の呼び出しです。");
}

bool WriteWide(AxoFileObject* file, const EWideString& s) {
    return zvmWriteU32(file, s.GetLength()) && zvmWriteUnits(file, s.GetText(), s.GetLength());
}

bool ReadWide(AxoFileObject* file, EWideString* s) {
    uint32_t n = 0;
    // The count is checked against the bytes left before memory is asked for: a length of 1000
    // units needs 2000 bytes. The product is formed in 64 bits, so a huge count cannot wrap past
    // the test.
    if (!zvmReadU32(file, &n) || uint64_t(n) * 2 > zvmRemainingBytes(file)) return false;
    s->SetLength(n);
    if (s->GetLength() != n) return false;
    return n == 0 || zvmReadUnits(file, s->GetBuffer(), n);
}

// One dump line's head: tabs, "[k]" and the quoted name when there is one.
EString DumpHead(int32_t level, uint32_t k, const EWideString* name) {
    EString line;
    // The loop includes level itself, so level 0 already indents by one tab. Level 0, k 3 and the
    // name x give a tab followed by [3] "x" = and a space.
    for (int32_t t = 0; t <= level; t++) line += "\t";
    line += "[";
    line += EString(static_cast<int32_t>(k), 0);
    line += "]";
    if (name) {
        line += " \"";
        line += EString(name->GetText(), static_cast<int32_t>(name->GetLength()));
        line += "\"";
    }
    line += " = ";
    return line;
}

void DumpCount(EStreamBuffer* stream, uint32_t n) {
    zvmWriteNarrow(stream, EString(PLAT_SJIS(u8"要素数 = ")) +
                               EString(static_cast<int32_t>(n), 0) + "\r\n");
}

void DumpElement(EStreamBuffer* stream, ZvmObject* e, int32_t level, ZvmContext* context) {
    if (!e) {
        zvmWriteNarrow(stream, "<nothing>");
        return;
    }
    zvmWriteNarrow(stream, EString(e->GetTypeName()) + " : ");
    e->Dump(stream, level + 1, context);
}

}  // namespace

// ---- ZvmNameSpace ---------------------------------------------------------

ZvmNameSpace::~ZvmNameSpace() {
    for (EWideString* tag : spareTags) delete tag;
}

EWideString* ZvmNameSpace::MakeTag(const WChar* text) {
    if (spareTags.empty()) return new EWideString(text);
    EWideString* tag = spareTags.back();
    spareTags.pop_back();
    // A name space reused by the same code names its variables alike.
    if (*tag != text) *tag = text;
    return tag;
}

// ---- ZvmStack -------------------------------------------------------------

ZvmStack::~ZvmStack() {
    Clear();
}

AxoError ZvmStack::PushGrowing(ZvmObject* object) {
    if (!Append(object)) {
        // The object is taken over even on failure, so a caller must not touch it after an error.
        delete object;
        return kAxoErrorGeneral;
    }
    return kAxoSuccess;
}

AxoError ZvmStack::PushNamespace(const WChar* name) {
    std::unique_ptr<ZvmNameSpace> space;
    if (!m_spare.empty()) {
        // A spare was reset by PopNamespace, so only its name and base need setting here.
        space = std::move(m_spare.back());
        m_spare.pop_back();
    } else {
        space = std::make_unique<ZvmNameSpace>();
    }
    // Spare name spaces mostly come back under the name they had.
    const WChar* text = name ? name : u"";
    if (space->name != text) space->name = text;
    space->base = m_elements.GetLength();
    m_spaces.push_back(std::move(space));
    return kAxoSuccess;
}

void ZvmStack::ShrinkTo(uint32_t keep, ZvmContext* context) {
    uint32_t n = m_elements.GetLength();
    if (keep >= n) return;
    // There are two passes: every object in the range lets go of its references while its
    // neighbours are still alive, and only then does deletion start. A single pass would release
    // references after some of those neighbours were gone.
    for (uint32_t i = n; i-- > keep;) {
        if (ZvmObject* e = m_elements.GetAt(i)) e->ReleaseReferences(context);
    }
    for (uint32_t i = m_elements.GetLength(); i-- > keep;) {
        // The length is tested again on each turn, since ending one object may have shortened the
        // array.
        if (i >= m_elements.GetLength()) continue;
        ZvmObject* e = m_elements.GetAt(i);
        // The slot is emptied first, so the array does not hold a pointer to an object that is
        // being ended.
        m_elements.SetAt(i, nullptr);
        // A plain Integer ends alike in the pool (its references are gone
        // already), and the next variable or temporary takes it from there.
        if (context && e && e->GetTypeCode() == kZvmTypeInteger &&
            e->GetClassName() == ZvmInteger::kClassName) {
            // The class name is tested as well as the type code, so an object that answers the
            // Integer type code under another class name is deleted and never enters the pool.
            context->ReleaseObject(e);
        } else {
            delete e;
        }
    }
    if (m_elements.GetLength() > keep) m_elements.SetSize(keep);
}

AxoError ZvmStack::PopNamespace(EWideString* name, ZvmContext* context) {
    if (m_spaces.empty()) return AXO_ERROR_TEXT(u8"解放する名前空間が存在しません。");
    std::unique_ptr<ZvmNameSpace> space = std::move(m_spaces.back());
    m_spaces.pop_back();
    // The name space has already left m_spaces, so code run by the dying objects finds the
    // enclosing one as innermost. The local pointer keeps the base readable meanwhile.
    ShrinkTo(space->base, context);
    if (name && *name != space->name) *name = space->name;
    // Kept for the next name space: entering a block allocates nothing.
    if (m_spare.size() < kSpareNamespaces) {
        // The tags stay for the next use, a bounded number of them.
        space->names.ReleaseTags(&space->spareTags);
        constexpr size_t kSpareTags = 32;
        if (space->spareTags.size() > kSpareTags) {
            // Tags are dropped from the front: of 40 spare tags, indices 0 to 7 are deleted and
            // erased, and 32 stay.
            for (size_t i = 0; i + kSpareTags < space->spareTags.size(); i++) {
                delete space->spareTags[i];
            }
            space->spareTags.erase(space->spareTags.begin(),
                                   space->spareTags.end() - kSpareTags);
        }
        // These are reset now because PushNamespace hands out a spare without clearing them; a
        // left-over call boundary flag would cut lookups off from outer variables.
        space->flags = 0;
        space->namedDepth = 0;
        space->handler = 0;
        m_spare.push_back(std::move(space));
    }
    return kAxoSuccess;
}

AxoError ZvmStack::AddNamedVariable(const WChar* name, ZvmObject* object) {
    ZvmNameSpace* n = Innermost();
    if (!n) {
        delete object;
        return AXO_ERROR_TEXT(u8"スタック上に名前空間が存在しません。");
    }
    // Temporaries already on the stack get null tags, so tag and element positions stay in step.
    // With base 10, two names and three temporaries the count is 15: the names grow from 2 to 5,
    // the object lands at element 15 under tag 5, and namedDepth becomes 6.
    uint32_t count = m_elements.GetLength();
    while (n->names.GetLength() < count - n->base) n->names.AddTag(nullptr);
    if (AxoError e = Push(object)) return e;
    n->names.AddTag(n->MakeTag(name ? name : u""));
    // Everything below the new variable now counts as named, so ReleaseTemporaries keeps the
    // temporaries under it until the name space closes.
    n->namedDepth = m_elements.GetLength() - n->base;
    return kAxoSuccess;
}

AxoError ZvmStack::ReleaseTemporaries(ZvmContext* context) {
    ZvmNameSpace* n = Innermost();
    if (!n) return AXO_ERROR_TEXT(u8"名前空間が存在しません。");
    ShrinkTo(n->base + n->namedDepth, context);
    return kAxoSuccess;
}

void ZvmStack::Clear() {
    DeleteAllElements();
    m_spaces.clear();
}

void ZvmStack::GetVisibleRange(uint32_t* first, uint32_t* frameBase) const {
    // Walks outward from the frame next to the innermost and stops at the first one flagged as a
    // boundary. With four frames and frame 1 flagged, k reaches 2, and the answer is first 2 with
    // the base of frame 2. Without such a flag every frame is visible.
    uint32_t c = static_cast<uint32_t>(m_spaces.size());
    // The innermost frame's own boundary flag marks the caller's frame while
    // a called function runs in frames opened after it: never looked at.
    for (uint32_t k = 1; k < c; k++) {
        if (m_spaces[c - 1 - k]->flags & ZvmNameSpace::kCallBoundary) {
            *first = c - k;
            *frameBase = m_spaces[c - k]->base;
            return;
        }
    }
    *first = 0;
    *frameBase = c ? m_spaces[0]->base : 0;
}

AxoError ZvmStack::GetElementIndex(int32_t* index, ZvmObject* key) {
    if (!key) return AXO_ERROR_TEXT(u8"スタックに対する不正な型の指標が指定されました。");
    uint32_t first = 0, frameBase = 0;
    if (key->GetTypeCode() == kZvmTypeInteger) {
        GetVisibleRange(&first, &frameBase);
        *index = static_cast<int32_t>(
            frameBase + static_cast<uint32_t>(static_cast<ZvmInteger*>(key)->GetValue()));
        return kAxoSuccess;
    }
    if (key->GetTypeCode() != kZvmTypeString) {
        return AXO_ERROR_TEXT(u8"スタックに対する不正な型の指標が指定されました。");
    }
    GetVisibleRange(&first, &frameBase);
    const WChar* text = static_cast<ZvmString*>(key)->GetText().GetText();
    // The search runs innermost first, so an inner variable hides an outer one of the same name,
    // and frames before first are not searched.
    for (uint32_t s = static_cast<uint32_t>(m_spaces.size()); s-- > first;) {
        const ZvmNameSpace* n = m_spaces[s].get();
        if (!n) return AXO_ERROR_TEXT(u8"スタックに名前空間が存在しません。");
        int32_t t = n->names.FindTag(text);
        if (t >= 0) {
            *index = static_cast<int32_t>(n->base + static_cast<uint32_t>(t));
            return kAxoSuccess;
        }
    }
    return AXO_ERROR_TEXT(u8"スタック上に変数が見つかりませんでした。");
}

const WChar* ZvmStack::GetTypeName() const {
    return u"Stack";
}
// This override and the ones after it refuse assignment, operators, comparison and member calls
// whatever the arguments, so a script cannot use the stack as an ordinary value.
AxoError ZvmStack::Move(ZvmContext*, ZvmObject*) {
    return MoveError();
}
AxoError ZvmStack::UnaryOperate(ZvmContext*, int32_t) {
    return UnaryError();
}
AxoError ZvmStack::Operate(ZvmContext*, int32_t, ZvmObject*) {
    return OperateError();
}
AxoError ZvmStack::Compare(ZvmContext*, int32_t*, int32_t, ZvmObject*) {
    return CompareError();
}
AxoError ZvmStack::GetMemberFunctionIndex(ZvmContext*, int32_t*, const WChar*) {
    return MemberError();
}
AxoError ZvmStack::CallMemberFunction(ZvmContext*, int32_t, ZvmArguments*) {
    return MemberError();
}

AxoError ZvmStack::Serialize(AxoFileObject* file, ZvmContext* context) {
    // The elements go out first because Deserialize checks each name space against the number of
    // elements it has loaded. The field order below must match the reads there.
    if (AxoError e = ZvmArray::Serialize(file, context)) return e;
    if (!zvmWriteU32(file, static_cast<uint32_t>(m_spaces.size()))) return kAxoErrorGeneral;
    for (const auto& n : m_spaces) {
        if (!zvmWriteU32(file, n->flags) || !WriteWide(file, n->name) ||
            !zvmWriteU32(file, n->base) || !zvmWriteU32(file, n->namedDepth) ||
            !zvmWriteU32(file, n->handler)) {
            return kAxoErrorGeneral;
        }
        if (AxoError e = n->names.Write(file)) return e;
    }
    return kAxoSuccess;
}

AxoError ZvmStack::Deserialize(AxoFileObject* file, ZvmContext* context) {
    // Old name spaces go before the elements are replaced, as their bases refer to the old
    // entries.
    m_spaces.clear();
    if (AxoError e = ZvmArray::Deserialize(file, context)) return e;
    uint32_t count = 0;
    if (!zvmReadU32(file, &count)) return kAxoErrorGeneral;
    // Each record takes at least 24 bytes.
    if (uint64_t(count) * 24 > zvmRemainingBytes(file)) return kAxoErrorGeneral;
    uint32_t elements = m_elements.GetLength();
    uint32_t lastBase = 0;
    for (uint32_t i = 0; i < count; i++) {
        auto n = std::make_unique<ZvmNameSpace>();
        if (!zvmReadU32(file, &n->flags) || !ReadWide(file, &n->name) ||
            !zvmReadU32(file, &n->base) || !zvmReadU32(file, &n->namedDepth) ||
            !zvmReadU32(file, &n->handler)) {
            m_spaces.clear();
            return kAxoErrorGeneral;
        }
        if (AxoError e = n->names.Read(file)) {
            m_spaces.clear();
            return e;
        }
        // A saved frame must lie inside the saved entries, nested in order:
        // anything else would let Pop and the lookups reach past the stack.
        if (n->base > elements || n->base < lastBase ||
            uint64_t(n->base) + n->namedDepth > elements ||
            n->names.GetLength() > elements - n->base) {
            // Bases may repeat, since an empty name space starts where the next one does, but they
            // may not fall. With 10 elements, base 6 and a named depth of 5 reach 11 and are
            // refused. Testing the base against the element count first keeps the later
            // subtraction from wrapping.
            m_spaces.clear();
            return AXO_ERROR_TEXT(u8"スタックの名前空間が不正です。");
        }
        lastBase = n->base;
        m_spaces.push_back(std::move(n));
    }
    return kAxoSuccess;
}

AxoError ZvmStack::Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) {
    uint32_t n = m_elements.GetLength();
    DumpCount(stream, n);
    size_t s = 0;
    for (uint32_t k = 0; k < n; k++) {
        const ZvmNameSpace* owner = nullptr;
        for (size_t j = 0; j < m_spaces.size(); j++) {
            if (m_spaces[j]->base <= k) owner = m_spaces[j].get();
        }
        // Bases do not fall from one frame to the next, so s only moves forward; several name
        // spaces starting at k each get a heading line.
        while (s < m_spaces.size() && m_spaces[s]->base == k) {
            EString head;
            for (int32_t t = 0; t <= level; t++) head += "\t";
            const EWideString& nm = m_spaces[s]->name;
            zvmWriteNarrow(stream, head + PLAT_SJIS(u8"名前空間 : ") +
                                       EString(nm.GetText(), static_cast<int32_t>(nm.GetLength())) +
                                       "\r\n");
            s++;
        }
        const EWideString* name = owner ? owner->names.GetTag(k - owner->base) : nullptr;
        zvmWriteNarrow(stream, DumpHead(level, k, name));
        DumpElement(stream, m_elements.GetAt(k), level, context);
        if (k + 1 < n) zvmWriteNarrow(stream, "\r\n");
    }
    return kAxoSuccess;
}

// ---- ZvmGlobal ------------------------------------------------------------

AxoError ZvmGlobal::AddNamedGlobal(const WChar* name, ZvmObject* object) {
    // The name is added only once the element is in, so a name's position equals its element's
    // index. The object is taken over by the call and deleted on failure.
    if (!Append(object)) {
        delete object;
        return kAxoErrorGeneral;
    }
    m_names.AddTag(new EWideString(name ? name : u""));
    return kAxoSuccess;
}

void ZvmGlobal::Clear() {
    m_names.RemoveAll();
    DeleteAllElements();
}

const WChar* ZvmGlobal::GetTypeName() const {
    return u"Global";
}

ZvmObject* ZvmGlobal::Duplicate() {
    auto* copy = new ZvmGlobal();
    if (!DuplicateElementsInto(copy)) {
        delete copy;
        return nullptr;
    }
    for (uint32_t i = 0; i < m_names.GetLength(); i++) {
        const EWideString* t = m_names.GetTag(i);
        copy->m_names.AddTag(t ? new EWideString(*t) : nullptr);
    }
    return copy;
}

AxoError ZvmGlobal::Move(ZvmContext*, ZvmObject*) {
    return MoveError();
}
AxoError ZvmGlobal::UnaryOperate(ZvmContext*, int32_t) {
    return UnaryError();
}
AxoError ZvmGlobal::Operate(ZvmContext*, int32_t, ZvmObject*) {
    return OperateError();
}
AxoError ZvmGlobal::Compare(ZvmContext*, int32_t*, int32_t, ZvmObject*) {
    return CompareError();
}

AxoError ZvmGlobal::GetElementIndex(int32_t* index, ZvmObject* key) {
    if (key && key->GetTypeCode() == kZvmTypeInteger) {
        *index = static_cast<int32_t>(static_cast<ZvmInteger*>(key)->GetValue());
        return kAxoSuccess;
    }
    if (key && key->GetTypeCode() == kZvmTypeString) {
        int32_t t = m_names.FindTag(static_cast<ZvmString*>(key)->GetText().GetText());
        if (t < 0) return AXO_ERROR_TEXT(u8"指標が範囲外です。");
        *index = t;
        return kAxoSuccess;
    }
    return AXO_ERROR_TEXT(u8"定義されていないグローバル空間への要素参照です。");
}

AxoError ZvmGlobal::GetMemberFunctionIndex(ZvmContext*, int32_t* index, const WChar* name) {
    // The indices answered here are the ones CallMemberFunction dispatches on, so both must change
    // together.
    EWideString n(name ? name : u"");
    if (n == EWideString(u"GetLength")) {
        *index = 0;
        return kAxoSuccess;
    }
    if (n == EWideString(u"GetTagName")) {
        *index = 1;
        return kAxoSuccess;
    }
    return MemberError();
}

AxoError ZvmGlobal::CallMemberFunction(ZvmContext* context, int32_t index,
                                       ZvmArguments* arguments) {
    if (index == 0) return OnGetLength(context, arguments);
    if (index == 1) return OnGetTagName(context, arguments);
    return MemberError();
}

AxoError ZvmGlobal::OnGetTagName(ZvmContext* context, ZvmArguments* arguments) {
    int32_t i = 0;
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    if (AxoError e = ZvmContext::GetIntegerArgument(&i, arguments, 1, 0)) return e;
    // The sign is tested before the cast, which would turn -1 into 4294967295. A negative index or
    // a null tag pushes an empty string instead of failing.
    const EWideString* t = i >= 0 ? m_names.GetTag(static_cast<uint32_t>(i)) : nullptr;
    return zvmPushString(context, t ? *t : EWideString());
}

AxoError ZvmGlobal::Serialize(AxoFileObject* file, ZvmContext* context) {
    // Names go before the elements here, the reverse of ZvmStack, and Deserialize reads them in
    // this same order.
    if (AxoError e = m_names.Write(file)) return e;
    return ZvmArray::Serialize(file, context);
}

AxoError ZvmGlobal::Deserialize(AxoFileObject* file, ZvmContext* context) {
    m_names.RemoveAll();
    if (AxoError e = m_names.Read(file)) return e;
    if (AxoError e = ZvmArray::Deserialize(file, context)) return e;
    // More names than elements would name slots that do not exist.
    if (m_names.GetLength() > m_elements.GetLength()) {
        m_names.RemoveAll();
        return AXO_ERROR_TEXT(u8"大域変数空間の名前が不正です。");
    }
    return kAxoSuccess;
}

AxoError ZvmGlobal::Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) {
    uint32_t n = m_elements.GetLength();
    DumpCount(stream, n);
    for (uint32_t k = 0; k < n; k++) {
        zvmWriteNarrow(stream, DumpHead(level, k, m_names.GetTag(k)));
        DumpElement(stream, m_elements.GetAt(k), level, context);
        if (k + 1 < n) zvmWriteNarrow(stream, "\r\n");
    }
    return kAxoSuccess;
}
