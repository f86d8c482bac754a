// A compiled script program held in memory: the code stream, the string
// literals the instructions name by index, the script functions by name, the
// global variable definitions, the static data space, the module entry
// points, and what linking one module image into another needs.
//
// The compiler writes each module into an image of its own and links it into
// its output image; a context binds the output image and runs it. The image
// has no file form.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "base/EString.h"
#include "base/file/EStreamBuffer.h"
#include "script/runtime/ZvmStack.h"
#include "script/runtime/ZvmString.h"

class ZvmExecutionImage : public AxoObject {
    AXO_DECLARE_CLASS(ZvmExecutionImage, AxoObject)

public:
    // The first word of a literal string operand.
    static constexpr uint32_t kLiteralMarker = 0x80000000u;
    // LinkModule flags.
    static constexpr uint32_t kLinkReplaceVariables = 1;
    static constexpr uint32_t kLinkReplaceFunctions = 2;

    ZvmExecutionImage() = default;
    ~ZvmExecutionImage() override;
    ZvmExecutionImage(const ZvmExecutionImage&) = delete;
    ZvmExecutionImage& operator=(const ZvmExecutionImage&) = delete;

    // Writers.
    void WriteByte(uint8_t value);
    void WriteBytes(const void* data, uint32_t count);
    // u32 length in UTF-16 units, then the units.
    void WriteString(const EWideString& text);
    // u32 0x80000000, then the literal's position.
    void WriteStringLiteral(const EWideString& text);
    // Makes the code readable: the size and a contiguous view of the stream.
    const uint8_t* CommitCode();

    AxoError AddFunction(const EWideString& name, uint32_t address);
    // The function's code address, or null.
    const uint32_t* FindFunction(const WChar* name) const;
    AxoError LinkModule(ZvmExecutionImage& module, uint32_t flags);
    // The element of that name in the live globals, else in the static data.
    ZvmObject* FindGlobalVariable(const WChar* name);
    void Clear();

    // The compiler's bookkeeping: the code offset of a u32 operand holding
    // an index into the live globals or the static data, and of an operand
    // naming a global or data table not resolved yet.
    void AddGlobalReference(uint32_t offset) { m_globalRefs.push_back(offset); }
    void AddStaticReference(uint32_t offset) { m_staticRefs.push_back(offset); }
    void AddDeclaredGlobal(const WChar* name, uint32_t offset);
    void AddDeclaredStatic(const WChar* name, uint32_t offset);
    void AddModuleEntry(uint32_t address) { m_entries.push_back(address); }

    const uint8_t* GetCode() const { return m_code; }
    uint32_t GetCodeSize() const { return m_codeSize; }
    uint32_t GetStreamLength() const { return m_stream.GetLength(); }
    ZvmGlobal& GetGlobals() { return m_globals; }
    ZvmGlobal& GetStaticData() { return m_static; }
    ZvmGlobal& GetGlobalDefinitions() { return m_definitions; }
    const std::vector<uint32_t>& GetModuleEntries() const { return m_entries; }
    const std::vector<uint32_t>& GetGlobalReferences() const { return m_globalRefs; }
    const std::vector<uint32_t>& GetStaticReferences() const { return m_staticRefs; }
    uint32_t GetLiteralCount() const { return static_cast<uint32_t>(m_literals.size()); }
    // Literal k, or null past the end.
    ZvmString* GetLiteral(uint32_t k) const {
        return k < m_literals.size() ? m_literals[k] : nullptr;
    }
    // The operands recorded for a declared name still waiting (null: none).
    const std::vector<uint32_t>* GetDeclaredGlobal(const WChar* name) const;
    // Whether the name has an entry among the declared global (static) names,
    // waiting operands or none.
    bool HasDeclaredGlobal(const WChar* name) const { return HasDeclared(m_declaredGlobals, name); }
    bool HasDeclaredStatic(const WChar* name) const { return HasDeclared(m_declaredStatics, name); }
    // Enters a declared name with no operands yet: the module's declaration
    // of a name whose definition lives in the image it links into.
    void DeclareGlobalName(const WChar* name) { Declare(m_declaredGlobals, name); }
    void DeclareStaticName(const WChar* name) { Declare(m_declaredStatics, name); }
    // Reads or rewrites a 4-byte operand already written to the code stream,
    // committed or not; false when it does not lie wholly inside the stream.
    bool ReadInt32(uint32_t position, int32_t* value) { return Operand(position, value, false); }
    bool PatchInt32(uint32_t position, int32_t value) { return Operand(position, &value, true); }
    uint32_t GetFunctionCount() const { return static_cast<uint32_t>(m_functions.size()); }
    const std::u16string& GetFunctionName(uint32_t i) const { return m_functions[i].name; }

private:
    struct Function {
        std::u16string name;
        std::unique_ptr<uint32_t> address;
    };
    struct OffsetList {
        std::u16string name;
        std::vector<uint32_t> offsets;
    };

    // Bisection in a table sorted by name: the index of the name, or where
    // it goes.
    template <typename T>
    static size_t Find(const std::vector<T>& table, const std::u16string& name);
    // The literal's position, inserting it when absent (operands of the
    // literals that move are rewritten).
    uint32_t LiteralPosition(const std::u16string& text);
    void PatchU32(uint32_t offset, uint32_t value);
    uint32_t ReadU32(uint32_t offset);
    AxoError LinkGlobals(ZvmGlobal& target, ZvmGlobal& module, uint32_t flags);
    AxoError FixVariableReferences(std::vector<uint32_t>& targetOffsets, ZvmGlobal& targetSpace,
                                   const std::vector<uint32_t>& moduleOffsets,
                                   ZvmGlobal& moduleSpace, uint32_t base, uint32_t indexOffset,
                                   uint32_t flags);
    AxoError MergeDeclared(std::vector<OffsetList>& target, const std::vector<OffsetList>& module,
                           uint32_t base);
    void ResolveDeclared(std::vector<OffsetList>& declared, ZvmGlobal& space,
                         std::vector<uint32_t>& references);
    void AddDeclared(std::vector<OffsetList>& table, const WChar* name, uint32_t offset);
    static size_t LowerBound(const std::vector<OffsetList>& table, const std::u16string& name) {
        return static_cast<size_t>(
            std::lower_bound(table.begin(), table.end(), name,
                             [](const OffsetList& e, const std::u16string& n) { return e.name < n; }) -
            table.begin());
    }
    static bool HasDeclared(const std::vector<OffsetList>& table, const WChar* name) {
        std::u16string n = name ? name : u"";
        size_t p = LowerBound(table, n);
        return p < table.size() && table[p].name == n;
    }
    static void Declare(std::vector<OffsetList>& table, const WChar* name) {
        std::u16string n = name ? name : u"";
        size_t p = LowerBound(table, n);
        if (p == table.size() || table[p].name != n) table.insert(table.begin() + p, OffsetList{n, {}});
    }
    bool Operand(uint32_t position, void* value, bool write) {
        if (uint64_t(position) + 4 > m_stream.GetLength()) return false;
        if (m_code && uint64_t(position) + 4 <= m_codeSize) {
            write ? std::memcpy(const_cast<uint8_t*>(m_code) + position, value, 4)
                  : std::memcpy(value, m_code + position, 4);
            return true;
        }
        uint8_t* p = m_stream.GetBufferAt(position, 4);
        if (!p) return false;
        write ? std::memcpy(p, value, 4) : std::memcpy(value, p, 4);
        // Taking the bytes may have merged the stream's blocks: the view of
        // the committed code is taken anew.
        if (m_code) m_code = m_stream.GetBufferAt(0, m_codeSize);
        return true;
    }
    // Composes a message in the error text and answers it.
    AxoError Compose(const char* before, const std::u16string& name, const char* after);

    const uint8_t* m_code = nullptr;
    uint32_t m_codeSize = 0;
    ZvmGlobal m_globals;
    ZvmGlobal m_static;
    std::vector<ZvmString*> m_literals;
    EStreamBuffer m_stream;
    std::vector<uint32_t> m_entries;
    ZvmGlobal m_definitions;
    std::vector<Function> m_functions;
    std::vector<uint32_t> m_globalRefs;
    std::vector<uint32_t> m_staticRefs;
    std::vector<OffsetList> m_declaredGlobals;
    std::vector<OffsetList> m_declaredStatics;
    std::vector<OffsetList> m_literalIndex;
    EString m_error;
};
