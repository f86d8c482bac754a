/*
 * Builds module code as one growing byte vector and keeps side tables of the offsets where literal
 * and variable operands sit, so that those operands can be rewritten later. Writers append at the
 * end; DefineVariable and LinkModule go back through PatchInt32 once an index is known or has
 * changed. Offsets count from the start of the image's own code, so linking shifts them by the
 * code length held before the append. The decoder at the end changes nothing and reads through a
 * bounds-checked cursor.
 */
#include "script/compiler/ZvmCompilerImage.h"

#include <cstring>

#include "platform/CodePage.h"

using namespace zvmc;

// Linear search with an exact, case-sensitive compare. The position found is the variable index
// itself, so names must not be reordered once operands carry indices.
int32_t ZvmCompilerImage::Space::Find(const std::u16string& name) const {
    for (size_t i = 0; i < names.size(); i++) {
        if (names[i] == name) return static_cast<int32_t>(i);
    }
    return -1;
}

void ZvmCompilerImage::Clear() {
    m_code.clear();
    m_literals.clear();
    m_literalIndex.clear();
    m_literalOperands.clear();
    m_functions.clear();
    // A fresh Space drops names, relocations and unresolved references together; any left behind
    // would hold offsets into code that is gone.
    m_spaces[0] = Space();
    m_spaces[1] = Space();
    m_entries.clear();
}

void ZvmCompilerImage::WriteBytes(const void* data, uint32_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    m_code.insert(m_code.end(), p, p + count);
}

void ZvmCompilerImage::WriteString(const EWideString& text) {
    WriteUint32(text.GetLength());
    // The count is in bytes, two for each UTF-16 unit: "ab" writes 4 bytes of length and 4 of
    // text.
    WriteBytes(text.GetText(), text.GetLength() * 2);
}

uint32_t ZvmCompilerImage::AddLiteral(const std::u16string& text) {
    auto it = m_literalIndex.find(text);
    if (it != m_literalIndex.end()) return it->second;
    // The index is the position the text is about to take in m_literals, so the vector and the map
    // have to grow together.
    uint32_t index = static_cast<uint32_t>(m_literals.size());
    m_literals.push_back(text);
    m_literalIndex.emplace(text, index);
    return index;
}

void ZvmCompilerImage::WriteStringLiteral(const WChar* text) {
    // A null text is stored as the empty literal.
    uint32_t index = AddLiteral(text ? std::u16string(text) : std::u16string());
    WriteUint32(kLiteralMarker);
    // Recorded between marker and index, so the offset names the index and not the marker. With 10
    // bytes of code before the call, the marker takes 10 to 13 and the offset is 14.
    m_literalOperands.push_back(GetCodeLength());
    WriteUint32(index);
}

bool ZvmCompilerImage::PatchInt32(uint32_t position, int32_t value) {
    // The sum is done in 64 bits, so a position near the top of the 32-bit range cannot wrap round
    // and pass. The copy by memcpy allows operands at unaligned offsets.
    if (uint64_t(position) + 4 > m_code.size()) return false;
    std::memcpy(&m_code[position], &value, 4);
    return true;
}

bool ZvmCompilerImage::ReadInt32(uint32_t position, int32_t* value) const {
    if (uint64_t(position) + 4 > m_code.size()) return false;
    std::memcpy(value, &m_code[position], 4);
    return true;
}

bool ZvmCompilerImage::AddFunction(const std::u16string& name, uint32_t position) {
    // emplace leaves an existing entry alone, which is how LinkModule keeps the first definition
    // of a function.
    return m_functions.emplace(name, position).second;
}

int64_t ZvmCompilerImage::FindFunction(const std::u16string& name) const {
    auto it = m_functions.find(name);
    // The wider return type keeps -1 apart from each possible 32-bit position.
    return it == m_functions.end() ? -1 : int64_t(it->second);
}

int32_t ZvmCompilerImage::DefineVariable(SpaceKind kind, const std::u16string& name) {
    Space& space = m_spaces[kind];
    int32_t found = space.Find(name);
    if (found >= 0) return found;
    space.names.push_back(name);
    int32_t index = static_cast<int32_t>(space.names.size() - 1);
    // Operands written before the definition now know their index.
    auto it = space.unresolved.find(name);
    if (it != space.unresolved.end()) {
        for (uint32_t at : it->second) {
            PatchInt32(at, index);
            // The operand now holds an index of this image, so it joins the relocations; without
            // that, a later link into another image would not renumber it.
            space.relocations.push_back(at);
        }
        space.unresolved.erase(it);
    }
    return index;
}

AxoError ZvmCompilerImage::LinkModule(const ZvmCompilerImage& module, int flags) {
    // Taken before the append: this is where the module's offset 0 lands. With 100 bytes already
    // here, the module's operand at 7 is patched at 107.
    const uint32_t base = GetCodeLength();
    m_code.insert(m_code.end(), module.m_code.begin(), module.m_code.end());

    for (uint32_t at : module.m_literalOperands) {
        int32_t index = 0;
        // Indices are read from the module's own code, which stays unpatched, and not from the
        // copy. An operand that cannot be read or is out of range is skipped and gets no entry in
        // this image's table.
        if (!module.ReadInt32(at, &index) || index < 0 ||
            uint32_t(index) >= module.m_literals.size()) {
            continue;
        }
        PatchInt32(base + at, static_cast<int32_t>(AddLiteral(module.m_literals[index])));
        m_literalOperands.push_back(base + at);
    }

    AxoError result = kAxoSuccess;
    for (const auto& [name, position] : module.m_functions) {
        if (!AddFunction(name, base + position)) {
            result = AXO_ERROR_TEXT(u8"関数が二重に定義されています。");
        }
    }

    for (int kind = 0; kind < 2; kind++) {
        const Space& from = module.m_spaces[kind];
        // The module's variable indices become this image's.
        std::vector<int32_t> map(from.names.size());
        for (size_t i = 0; i < from.names.size(); i++) {
            // Checked before DefineVariable, which answers the existing index with no sign that
            // the name was taken. The operands are still mapped to that existing variable.
            if (m_spaces[kind].Find(from.names[i]) >= 0) {
                result = AXO_ERROR_TEXT(u8"変数が二重に定義されています。");
            }
            // Defining a name also fills in operands of earlier modules that waited for it. If
            // this image has y and the module has x and y, x becomes 1, y stays 0 and the map is
            // {1, 0}.
            map[i] = DefineVariable(SpaceKind(kind), from.names[i]);
        }
        Space& to = m_spaces[kind];
        for (uint32_t at : from.relocations) {
            int32_t index = 0;
            if (!module.ReadInt32(at, &index) || index < 0 || size_t(index) >= map.size()) {
                continue;
            }
            PatchInt32(base + at, map[index]);
            to.relocations.push_back(base + at);
        }
        for (const auto& [name, positions] : from.unresolved) {
            // Looked up after the module's own names are defined, so both older and newly linked
            // definitions count.
            int32_t index = to.Find(name);
            for (uint32_t at : positions) {
                if (index >= 0) {
                    PatchInt32(base + at, index);
                    to.relocations.push_back(base + at);
                } else {
                    to.unresolved[name].push_back(base + at);
                }
            }
        }
    }
    for (uint32_t entry : module.m_entries) m_entries.push_back(base + entry);
    return result;
}

namespace {

std::string Utf8(const std::u16string& text) {
    return plat::Utf16ToUtf8Lenient(text, 4096);
}

// A cursor over the code whose failure is sticky: after one bad read, later reads fail too and the
// numeric ones give 0. Callers can therefore read a whole instruction and test ok() once. It holds
// references, so the image must outlive it.
class Reader {
public:
    Reader(const std::vector<uint8_t>& code, const std::vector<std::u16string>& literals,
           uint32_t at)
        : code_(code), literals_(literals), at_(at) {}

    bool Bytes(void* out, uint32_t n) {
        if (!ok_ || uint64_t(at_) + n > code_.size()) return ok_ = false;
        std::memcpy(out, &code_[at_], n);
        at_ += n;
        return true;
    }
    uint8_t U8() {
        uint8_t v = 0;
        Bytes(&v, 1);
        return v;
    }
    int32_t I32() {
        int32_t v = 0;
        Bytes(&v, 4);
        return v;
    }
    std::string Text() {
        uint32_t n = static_cast<uint32_t>(I32());
        if (!ok_) return {};
        // The first word is either the marker, followed by a table index, or a plain length in
        // units.
        if (n == kLiteralMarker) {
            uint32_t index = static_cast<uint32_t>(I32());
            if (!ok_ || index >= literals_.size()) {
                ok_ = false;
                return {};
            }
            return "\"" + Utf8(literals_[index]) + "\"#" + std::to_string(index);
        }
        // Tested before the string is allocated, so a bad length cannot ask for more memory than
        // the remaining code justifies.
        if (uint64_t(n) * 2 > code_.size() - at_) {
            ok_ = false;
            return {};
        }
        std::u16string s(n, u'\0');
        Bytes(s.data(), n * 2);
        return "\"" + Utf8(s) + "\"";
    }
    bool ok() const { return ok_; }
    uint32_t at() const { return at_; }

private:
    const std::vector<uint8_t>& code_;
    const std::vector<std::u16string>& literals_;
    uint32_t at_;
    bool ok_ = true;
};

}  // namespace

uint32_t ZvmCompilerImage::DecodeInstruction(uint32_t position, std::string* text) const {
    static const char* const kNames[] = {
        "CreateVariable", "Free",   "Load",    "Store",   "Enter",
        "Leave",          "Jump",   "CondJump", "Call",   "Return",
        "Element",        "ElementIndirect", "Operate", "UnaryOperate", "Compare"};
    Reader r(m_code, m_literals, position);
    uint8_t op = r.U8();
    // This test also guards kNames, whose order must follow the Opcode values.
    if (!r.ok() || op > kOpCompare) return 0;
    std::string out = kNames[op];
    auto num = [&](int64_t v) { out += " " + std::to_string(v); };
    switch (op) {
        case kOpCreateVariable: {
            num(r.U8());
            uint8_t type = r.U8();
            num(type);
            if (type == 0) out += " " + r.Text();
            out += " " + r.Text();
            break;
        }
        case kOpLoad: {
            uint8_t storage = r.U8();
            num(storage);
            uint8_t kind = r.U8();
            num(kind);
            // The operand depends on storage and kind together; pairs not listed here carry none
            // and end after these two bytes.
            if (storage == 0) {
                if (kind == 0 || kind == 6) {
                    out += " " + r.Text();
                } else if (kind == 4) {
                    num(r.I32());
                } else if (kind == 5) {
                    double d = 0;
                    r.Bytes(&d, 8);
                    out += " " + std::to_string(d);
                } else if (kind == 7) {
                    int64_t v = 0;
                    r.Bytes(&v, 8);
                    num(v);
                }
            } else if (kind == 4) {
                num(r.I32());
            } else if (kind == 6) {
                out += " " + r.Text();
            }
            break;
        }
        case kOpEnter: {
            out += " " + r.Text();
            int32_t count = r.I32();
            num(count);
            // A count of -1 selects a fixed pair, one byte and one 32-bit number, in place of a
            // parameter list; the loop below then does not run.
            if (count == -1) {
                num(r.U8());
                num(r.I32());
            }
            // Testing ok() stops a huge count at the first read past the end.
            for (int32_t i = 0; i < count && r.ok(); i++) {
                uint8_t type = r.U8();
                num(type);
                if (type == 0) out += " " + r.Text();
                out += " " + r.Text();
            }
            break;
        }
        case kOpJump:
            num(r.I32());
            break;
        case kOpConditionalJump:
            num(r.U8());
            num(r.I32());
            break;
        case kOpCall:
            num(r.U8());
            num(r.I32());
            out += " " + r.Text();
            break;
        case kOpElement:
            num(r.U8());
            out += " " + r.Text();
            break;
        case kOpStore:
        case kOpReturn:
        case kOpOperate:
        case kOpUnaryOperate:
        case kOpCompare:
            num(r.U8());
            break;
        default:
            break;
    }
    // The output text is set only after success. An opcode takes at least one byte, so a good
    // result is never 0: a Jump at 10 answers 15, one byte of opcode and four of operand.
    if (!r.ok()) return 0;
    if (text) *text = out;
    return r.at();
}
