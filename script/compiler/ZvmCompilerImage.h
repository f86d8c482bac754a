// The compiler's module image: the code a module compiles into, with the
// tables that linking needs.
//
// It keeps the operations the compiler writes through (bytes, plain and
// literal string operands, functions, global and static definitions with
// their relocation lists, references to names other modules define, module
// entry points) and links one module into another. It has no file form.
// The instruction encoding is the execution context's; DecodeInstruction
// prints one instruction for listings.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/AxoError.h"
#include "base/EString.h"

namespace zvmc {

// Opcodes of the instruction set.
enum Opcode : uint8_t {
    kOpCreateVariable = 0,
    kOpFree = 1,
    kOpLoad = 2,
    kOpStore = 3,
    kOpEnter = 4,
    kOpLeave = 5,
    kOpJump = 6,
    kOpConditionalJump = 7,
    kOpCall = 8,
    kOpReturn = 9,
    kOpElement = 10,
    kOpElementIndirect = 11,
    kOpOperate = 12,
    kOpUnaryOperate = 13,
    kOpCompare = 14,
};

// The marker of a literal reference in a string operand.
constexpr uint32_t kLiteralMarker = 0x80000000u;

}  // namespace zvmc

class ZvmCompilerImage {
public:
    // A variable space: names in definition order (index = variable index).
    struct Space {
        std::vector<std::u16string> names;
        // Code offsets of the i32 index operands that name this space.
        std::vector<uint32_t> relocations;
        // Names used but not defined here, with the offsets of their operands.
        std::map<std::u16string, std::vector<uint32_t>> unresolved;

        int32_t Find(const std::u16string& name) const;
    };
    enum SpaceKind { kGlobal = 0, kStatic = 1 };

    ZvmCompilerImage() = default;
    ZvmCompilerImage(const ZvmCompilerImage&) = delete;
    ZvmCompilerImage& operator=(const ZvmCompilerImage&) = delete;

    // Empties code, literals, functions, variable spaces and entries.
    void Clear();

    void WriteByte(uint8_t b) { m_code.push_back(b); }
    void WriteBytes(const void* data, uint32_t count);
    void WriteInt32(int32_t v) { WriteBytes(&v, 4); }
    void WriteUint32(uint32_t v) { WriteBytes(&v, 4); }
    // A plain string operand: u32 length in UTF-16 units, then the units.
    void WriteString(const EWideString& text);
    // A literal reference: the text enters the literal table once.
    void WriteStringLiteral(const WChar* text);
    // Rewrites the 4 bytes at a position already written; false outside.
    bool PatchInt32(uint32_t position, int32_t value);
    bool ReadInt32(uint32_t position, int32_t* value) const;
    // The code is always contiguous here; kept for the callers' protocol.
    void CommitCode() {}

    uint32_t GetCodeLength() const { return static_cast<uint32_t>(m_code.size()); }
    const std::vector<uint8_t>& GetCode() const { return m_code; }
    const std::vector<std::u16string>& GetLiterals() const { return m_literals; }

    // Functions by name; false when the name is taken.
    bool AddFunction(const std::u16string& name, uint32_t position);
    // The function's code position, or -1.
    int64_t FindFunction(const std::u16string& name) const;
    const std::map<std::u16string, uint32_t>& GetFunctions() const { return m_functions; }

    Space& GetSpace(SpaceKind kind) { return m_spaces[kind]; }
    const Space& GetSpace(SpaceKind kind) const { return m_spaces[kind]; }
    // Defines a variable; its index, or the existing index of the name.
    int32_t DefineVariable(SpaceKind kind, const std::u16string& name);

    const std::vector<uint32_t>& GetModuleEntries() const { return m_entries; }
    void AddModuleEntry(uint32_t position) { m_entries.push_back(position); }

    // Appends the module's code and tables: literal operands move to this
    // image's literal table, function addresses and variable operands are
    // rebased, references to names defined here are resolved and the rest
    // wait for a later module. A function or variable name defined twice is
    // refused (its first definition stays); linking goes on.
    AxoError LinkModule(const ZvmCompilerImage& module, int flags);

    // One instruction at `position` as text; answers the next position, or 0
    // when the instruction is unknown or runs past the end of the code.
    uint32_t DecodeInstruction(uint32_t position, std::string* text) const;

private:
    uint32_t AddLiteral(const std::u16string& text);

    std::vector<uint8_t> m_code;
    std::vector<std::u16string> m_literals;
    std::map<std::u16string, uint32_t> m_literalIndex;
    // Offsets of the u32 index of every literal operand written.
    std::vector<uint32_t> m_literalOperands;
    std::map<std::u16string, uint32_t> m_functions;
    Space m_spaces[2];
    std::vector<uint32_t> m_entries;
};
