/*
 * Builds a bytecode image and links other images into it. Code is written into m_stream as a run
 * of bytes, and CommitCode publishes it through m_code and m_codeSize. Beside the code, tables
 * sorted by name record functions, literals and declared variables, with the byte offsets of the
 * operands that refer to them. LinkModule appends another image's committed code, then uses those
 * offsets to rebase every recorded position and rewrite the operands. An image's own code must
 * therefore be committed before it is linked into another.
 */
#include "script/runtime/ZvmExecutionImage.h"

#include <algorithm>
#include <cstring>

namespace {

// A null pointer becomes an empty string, so the lookups by name below need no null check of their
// own.
std::u16string ToU16(const WChar* text) {
    return text ? std::u16string(text) : std::u16string();
}

std::u16string ToU16(const EWideString& text) {
    return std::u16string(text.GetText(), text.GetLength());
}

EString Narrow(const std::u16string& s) {
    return EString(s.c_str(), static_cast<int32_t>(s.size()));
}

}  // namespace

ZvmExecutionImage::~ZvmExecutionImage() {
    Clear();
}

// Binary search for the first entry whose name is not less than the given one. The result may be
// table.size() or an entry with another name, so callers compare the name before using it;
// otherwise it is the place to insert that keeps the table sorted. In a table of "a", "c",
// searching for "b" gives 1.
template <typename T>
size_t ZvmExecutionImage::Find(const std::vector<T>& table, const std::u16string& name) {
    size_t lo = 0, hi = table.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (table[mid].name < name) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

void ZvmExecutionImage::WriteByte(uint8_t value) {
    m_stream.Write(&value, 1);
}

void ZvmExecutionImage::WriteBytes(const void* data, uint32_t count) {
    if (count) m_stream.Write(data, count);
}

// The length prefix counts 16-bit units, not bytes, and no terminator is written: a text of two
// units takes 4 + 2 * 2 = 8 bytes.
void ZvmExecutionImage::WriteString(const EWideString& text) {
    uint32_t n = text.GetLength();
    WriteBytes(&n, 4);
    // Units are written little-endian, as the readers expect.
    for (uint32_t i = 0; i < n; i++) {
        // Split by shifts, so the byte order does not depend on the host: 0x3042 goes out as 0x42,
        // 0x30.
        uint16_t u = text.GetAt(i);
        uint8_t b[2] = {uint8_t(u & 0xFF), uint8_t(u >> 8)};
        WriteBytes(b, 2);
    }
}

// Overwrites four bytes already in the stream. Nothing is written when the stream cannot give a
// buffer for that range, and ReadU32 likewise yields 0.
void ZvmExecutionImage::PatchU32(uint32_t offset, uint32_t value) {
    if (uint8_t* p = m_stream.GetBufferAt(offset, 4)) memcpy(p, &value, 4);
}

uint32_t ZvmExecutionImage::ReadU32(uint32_t offset) {
    uint32_t v = 0;
    if (uint8_t* p = m_stream.GetBufferAt(offset, 4)) memcpy(&v, p, 4);
    return v;
}

// Returns the literal's index, adding the literal if it is new. m_literalIndex and m_literals run
// in parallel, so an insertion must use the same p in both. Since the order is by name, an index
// is not stable: a later insertion in front of it raises it by one, and only operands listed in
// offsets are corrected.
uint32_t ZvmExecutionImage::LiteralPosition(const std::u16string& text) {
    size_t p = Find(m_literalIndex, text);
    if (p < m_literalIndex.size() && m_literalIndex[p].name == text) {
        return static_cast<uint32_t>(p);
    }
    m_literalIndex.insert(m_literalIndex.begin() + p, OffsetList{text, {}});
    auto* s = new ZvmString();
    s->SetText(EWideString(text.c_str()));
    m_literals.insert(m_literals.begin() + p, s);
    // The literals after p moved one place on: their operands follow.
    for (size_t k = p + 1; k < m_literalIndex.size(); k++) {
        for (uint32_t o : m_literalIndex[k].offsets) PatchU32(o, static_cast<uint32_t>(k));
    }
    return static_cast<uint32_t>(p);
}

void ZvmExecutionImage::WriteStringLiteral(const EWideString& text) {
    uint32_t marker = kLiteralMarker;
    WriteBytes(&marker, 4);
    uint32_t p = LiteralPosition(ToU16(text));
    // The offset is taken after the marker and before the index, so it names the first byte of the
    // operand itself: with the marker at 40, 44 is recorded. Without this entry a later insertion
    // would leave the operand pointing at the wrong literal.
    m_literalIndex[p].offsets.push_back(m_stream.GetLength());
    WriteBytes(&p, 4);
}

// Bytes written after this call do not count as code until the next commit or link. The pointer is
// a view into the stream's own buffer, and an empty stream gives null with size 0.
const uint8_t* ZvmExecutionImage::CommitCode() {
    m_codeSize = m_stream.GetLength();
    m_code = m_codeSize ? m_stream.GetBufferAt(0, m_codeSize) : nullptr;
    if (!m_code) m_codeSize = 0;
    return m_code;
}

AxoError ZvmExecutionImage::AddFunction(const EWideString& name, uint32_t address) {
    std::u16string n = ToU16(name);
    size_t p = Find(m_functions, n);
    if (p < m_functions.size() && m_functions[p].name == n) {
        // An entry may exist without an address; such a name can still be defined once. Only a
        // second address is an error.
        if (m_functions[p].address) {
            return AXO_ERROR_TEXT(u8"既に定義されている関数を追加しようとしました。");
        }
        m_functions[p].address = std::make_unique<uint32_t>(address);
        return kAxoSuccess;
    }
    m_functions.insert(m_functions.begin() + p, Function{n, std::make_unique<uint32_t>(address)});
    return kAxoSuccess;
}

// Null means either an unknown name or one that has no address yet. The address lives in its own
// allocation, so the pointer survives insertions into the table, but not a link that replaces the
// function.
const uint32_t* ZvmExecutionImage::FindFunction(const WChar* name) const {
    std::u16string n = ToU16(name);
    size_t p = Find(m_functions, n);
    if (p < m_functions.size() && m_functions[p].name == n) return m_functions[p].address.get();
    return nullptr;
}

void ZvmExecutionImage::AddDeclared(std::vector<OffsetList>& table, const WChar* name,
                                    uint32_t offset) {
    std::u16string n = ToU16(name);
    size_t p = Find(table, n);
    if (p == table.size() || table[p].name != n) table.insert(table.begin() + p, OffsetList{n, {}});
    table[p].offsets.push_back(offset);
}

void ZvmExecutionImage::AddDeclaredGlobal(const WChar* name, uint32_t offset) {
    AddDeclared(m_declaredGlobals, name, offset);
}

void ZvmExecutionImage::AddDeclaredStatic(const WChar* name, uint32_t offset) {
    AddDeclared(m_declaredStatics, name, offset);
}

// A name whose offsets were emptied by ResolveDeclared counts as no longer declared, although its
// entry stays in the table.
const std::vector<uint32_t>* ZvmExecutionImage::GetDeclaredGlobal(const WChar* name) const {
    std::u16string n = ToU16(name);
    size_t p = Find(m_declaredGlobals, n);
    if (p < m_declaredGlobals.size() && m_declaredGlobals[p].name == n &&
        !m_declaredGlobals[p].offsets.empty()) {
        return &m_declaredGlobals[p].offsets;
    }
    return nullptr;
}

AxoError ZvmExecutionImage::Compose(const char* before, const std::u16string& name,
                                    const char* after) {
    // The text is built in a member because the error is made from a pointer to it, and a local
    // would be gone on return. The next call overwrites it.
    m_error = EString(before);
    m_error += Narrow(name);
    m_error += after;
    return AxoErrorFromText(m_error.GetText());
}

// Adds duplicates of the module's variables to the target, so the module keeps its own objects.
// Without kLinkReplaceVariables a name present on both sides ends the link with an error.
AxoError ZvmExecutionImage::LinkGlobals(ZvmGlobal& target, ZvmGlobal& module, uint32_t flags) {
    for (uint32_t k = 0; k < module.GetLength(); k++) {
        const EWideString* name = module.GetNameIndex().GetTag(k);
        ZvmObject* object = module.GetElementAt(static_cast<int32_t>(k));
        if (!name || !object) return AXO_ERROR_TEXT(u8"不正な大域変数を発見しました。");
        int32_t found = target.FindName(name->GetText());
        ZvmObject* copy = object->Duplicate();
        if (!copy) return AXO_ERROR_TEXT(u8"内部エラーが発生しました。");
        if (found < 0) {
            if (AxoError e = target.AddNamedGlobal(name->GetText(), copy)) return e;
            continue;
        }
        if (!(flags & kLinkReplaceVariables)) {
            delete copy;
            return Compose(PLAT_SJIS(u8"変数 '"), ToU16(*name), PLAT_SJIS(u8"' が異なるモジュールで二重に定義されています。"));
        }
        target.GetElements().SetAt(static_cast<uint32_t>(found), nullptr);
        delete target.GetElements().GetAt(static_cast<uint32_t>(found));
        target.GetElements().SetAt(static_cast<uint32_t>(found), copy);
    }
    return kAxoSuccess;
}

AxoError ZvmExecutionImage::FixVariableReferences(std::vector<uint32_t>& targetOffsets,
                                                  ZvmGlobal& targetSpace,
                                                  const std::vector<uint32_t>& moduleOffsets,
                                                  ZvmGlobal& moduleSpace, uint32_t base,
                                                  uint32_t indexOffset, uint32_t flags) {
    for (uint32_t o : moduleOffsets) {
        // Summed in 64 bits so that a large offset cannot wrap round and pass the check. With 100
        // bytes of code, position 96 is the last one accepted.
        uint64_t position = uint64_t(o) + base;
        // The whole 4-byte operand must lie inside the code, not only its
        // first byte: a position near the end would otherwise patch past it.
        if (position + 4 > m_codeSize) return AXO_ERROR_TEXT(u8"不正な変数ポインタがあります");
        uint32_t pos = static_cast<uint32_t>(position);
        uint32_t value = ReadU32(pos);
        // Without replacement the operand is shifted by a constant: value 2 with indexOffset 5
        // becomes 7. With replacement a variable may already sit at an unrelated index in the
        // target, so the old index is turned into a name and looked up there.
        if (!(flags & kLinkReplaceVariables)) {
            PatchU32(pos, value + indexOffset);
        } else {
            const EWideString* name = value < moduleSpace.GetNameIndex().GetLength()
                                          ? moduleSpace.GetNameIndex().GetTag(value)
                                          : nullptr;
            if (!name) return AXO_ERROR_TEXT(u8"不正な変数参照があります");
            int32_t found = targetSpace.FindName(name->GetText());
            if (found < 0) return Compose(PLAT_SJIS(u8"変数 \""), ToU16(*name), PLAT_SJIS(u8"\" が見つかりません。"));
            PatchU32(pos, static_cast<uint32_t>(found));
        }
        // Stored relative to this image's start, so that this image can in turn be linked as a
        // module.
        targetOffsets.push_back(pos);
    }
    return kAxoSuccess;
}

// Moves only the recorded positions; the operands themselves stay as they are until
// ResolveDeclared finds the name. Offsets for a name known to both sides end up in one list.
AxoError ZvmExecutionImage::MergeDeclared(std::vector<OffsetList>& target,
                                          const std::vector<OffsetList>& module, uint32_t base) {
    for (const OffsetList& entry : module) {
        size_t p = Find(target, entry.name);
        if (p == target.size() || target[p].name != entry.name) {
            target.insert(target.begin() + p, OffsetList{entry.name, {}});
        }
        for (uint32_t o : entry.offsets) {
            uint64_t position = uint64_t(o) + base;
            if (position + 4 > m_codeSize) return AXO_ERROR_TEXT(u8"不正な変数ポインタがあります");
            target[p].offsets.push_back(static_cast<uint32_t>(position));
        }
    }
    return kAxoSuccess;
}

// The compiler writes 0 for a name it cannot resolve yet and records the
// operand among the declared names. Once the image defines the name, its
// index is written there and the operands become ordinary reference
// positions, so later links rebase them; names still undefined wait.
void ZvmExecutionImage::ResolveDeclared(std::vector<OffsetList>& declared, ZvmGlobal& space,
                                        std::vector<uint32_t>& references) {
    for (OffsetList& entry : declared) {
        if (entry.offsets.empty()) continue;
        int32_t index = space.FindName(EWideString(entry.name.c_str()).GetText());
        if (index < 0) continue;
        for (uint32_t o : entry.offsets) {
            PatchU32(o, static_cast<uint32_t>(index));
            references.push_back(o);
        }
        // Emptied so that the next link does not add the same positions to the references again.
        entry.offsets.clear();
    }
}

// Each step changes this image directly, so an error return leaves the earlier steps in effect.
// The module's code is copied first and fixed up in the copy; the module's own bytes are not
// patched.
AxoError ZvmExecutionImage::LinkModule(ZvmExecutionImage& module, uint32_t flags) {
    uint32_t base = m_codeSize;
    uint32_t globalsBefore = m_definitions.GetLength();
    uint32_t staticsBefore = m_static.GetLength();
    if (AxoError e = LinkGlobals(m_definitions, module.m_definitions, flags)) return e;
    if (AxoError e = LinkGlobals(m_static, module.m_static, flags)) return e;

    if (m_stream.GetLength() != base) {
        // Code written since the last commit belongs before the module.
        base = m_stream.GetLength();
    }
    WriteBytes(module.m_code, module.m_codeSize);
    // The size must include the appended code before the steps below, since their range checks
    // compare against it.
    m_codeSize = m_stream.GetLength();
    m_code = m_codeSize ? m_stream.GetBufferAt(0, m_codeSize) : nullptr;
    if (m_codeSize && !m_code) return AXO_ERROR_TEXT(u8"内部エラーが発生しました。");

    // When variables are replaced, the module's entry points take the place of the existing ones;
    // otherwise they are added after them. An entry at 12 with base 100 becomes 112.
    if (flags & kLinkReplaceVariables) m_entries.clear();
    for (uint32_t entry : module.m_entries) m_entries.push_back(entry + base);

    for (const Function& f : module.m_functions) {
        if (!f.address) continue;
        size_t p = Find(m_functions, f.name);
        bool present = p < m_functions.size() && m_functions[p].name == f.name;
        if (present && m_functions[p].address && !(flags & kLinkReplaceFunctions)) {
            return Compose(PLAT_SJIS(u8"関数 '"), f.name, PLAT_SJIS(u8"' が異なるモジュールで二重に定義されています。"));
        }
        // The rebased address must fall on a byte of the code: with base 100 and a module of 50
        // bytes, 49 gives 149 and passes, 50 gives 150 and is refused.
        uint64_t address = uint64_t(*f.address) + base;
        if (address >= m_codeSize) {
            return Compose(PLAT_SJIS(u8""), f.name, PLAT_SJIS(u8" : 不正な関数アドレスが指定されています。"));
        }
        auto holder = std::make_unique<uint32_t>(static_cast<uint32_t>(address));
        if (present) {
            m_functions[p].address = std::move(holder);
        } else {
            m_functions.insert(m_functions.begin() + p, Function{f.name, std::move(holder)});
        }
    }

    if (AxoError e = FixVariableReferences(m_globalRefs, m_globals, module.m_globalRefs,
                                           module.m_globals, base, globalsBefore, flags)) {
        return e;
    }
    if (AxoError e = FixVariableReferences(m_staticRefs, m_static, module.m_staticRefs,
                                           module.m_static, base, staticsBefore, flags)) {
        return e;
    }
    if (AxoError e = MergeDeclared(m_declaredGlobals, module.m_declaredGlobals, base)) return e;
    if (AxoError e = MergeDeclared(m_declaredStatics, module.m_declaredStatics, base)) return e;

    // The module's literal indexes mean nothing here, so each operand is rewritten from the text.
    // If this image has "b" and the module "a" and "c", "a" is inserted at 0, the operands of "b"
    // are patched to 1, and "c" gets 2. Recording each position lets later insertions in this same
    // loop correct it too.
    for (const OffsetList& entry : module.m_literalIndex) {
        if (entry.offsets.empty()) continue;
        uint32_t p = LiteralPosition(entry.name);
        for (uint32_t o : entry.offsets) {
            uint32_t position = o + base;
            if (uint64_t(o) + base + 4 > m_codeSize) continue;
            m_literalIndex[p].offsets.push_back(position);
            PatchU32(position, p);
        }
    }

    // Runs after both variables and declared names are merged, because either image may define
    // what the other only declared.
    ResolveDeclared(m_declaredGlobals, m_definitions, m_globalRefs);
    ResolveDeclared(m_declaredStatics, m_static, m_staticRefs);

    // Patching may have merged the stream's blocks: take the view anew.
    m_code = m_codeSize ? m_stream.GetBufferAt(0, m_codeSize) : nullptr;
    return kAxoSuccess;
}

ZvmObject* ZvmExecutionImage::FindGlobalVariable(const WChar* name) {
    ZvmString key(name ? name : u"");
    // The global space is searched first, so it hides a static of the same name. An index whose
    // element is null does not end the search.
    for (ZvmGlobal* space : {&m_globals, &m_static}) {
        int32_t index = -1;
        if (space->GetElementIndex(&index, &key) == kAxoSuccess) {
            if (ZvmObject* o = space->GetElementAt(index)) return o;
        }
    }
    return nullptr;
}

void ZvmExecutionImage::Clear() {
    // Dropped along with the stream below, since it points into that stream's buffer.
    m_code = nullptr;
    m_codeSize = 0;
    m_globals.Clear();
    m_static.Clear();
    // The table holds plain pointers made in LiteralPosition, so clearing the vector alone would
    // not free the strings.
    for (size_t k = m_literals.size(); k-- > 0;) delete m_literals[k];
    m_literals.clear();
    m_stream.Delete();
    m_entries.clear();
    m_definitions.Clear();
    m_functions.clear();
    m_globalRefs.clear();
    m_staticRefs.clear();
    m_declaredGlobals.clear();
    m_declaredStatics.clear();
    m_literalIndex.clear();
}
