// A small assembler for the runtime's tests: one call per instruction,
// labels patched when bound. Literal string operands go through the image's
// literal table when the code is emitted.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "script/runtime/ZvmDisassembler.h"
#include "script/runtime/ZvmExecutionImage.h"

namespace zvm_test {

// Code is built in bytes_ with an eight-byte placeholder for each literal string, so Here() is
// already the final offset of the next instruction while the strings wait in literals_. EmitInto
// must come last, once the labels in use are bound.
class Assembler {
public:
    // A label has no position while at is -1. A jump to a label that is not bound keeps its
    // operand at 0, which means the instruction right after the jump.
    struct Label {
        int64_t at = -1;
        std::vector<uint32_t> uses;  // offsets of i32 operands to patch
    };
    struct Param {
        uint8_t kind;
        std::u16string name;
        std::u16string type;  // for kind 0
    };

    uint32_t Here() const { return static_cast<uint32_t>(bytes_.size()); }

    // Patches the jumps written before this point. Jumps written later find at already set and are
    // patched by Use.
    void Bind(Label& label) {
        label.at = Here();
        for (uint32_t use : label.uses) PatchOffset(use, label);
    }

    void U8(uint8_t v) { bytes_.push_back(v); }
    void I32(int32_t v) { Raw(&v, 4); }
    void U64(uint64_t v) { Raw(&v, 8); }
    void Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    // A string operand through the literal table.
    void Literal(const std::u16string& text) {
        // The offset is taken before the placeholder is appended, so it names the first of the
        // eight bytes that EmitInto replaces.
        literals_.push_back({Here(), text});
        I32(static_cast<int32_t>(ZvmExecutionImage::kLiteralMarker));
        I32(0);
    }
    // A string operand written inline.
    void Inline(const std::u16string& text) {
        // The length counts UTF-16 code units, and no terminator follows them.
        I32(static_cast<int32_t>(text.size()));
        for (char16_t c : text) {
            uint16_t u = c;
            Raw(&u, 2);
        }
    }

    // Instructions.
    void CreateVariable(uint8_t storage, uint8_t kind, const std::u16string& name,
                        const std::u16string& type = u"") {
        U8(0);
        U8(storage);
        U8(kind);
        // The type operand exists just for kind 0 and comes before the name. Enter writes its
        // parameters in the same order.
        if (kind == 0) Literal(type);
        Literal(name);
    }
    void Free() { U8(1); }
    void LoadInt(int32_t v) { Head(2, 0, 4), I32(v); }
    void LoadInt64(int64_t v) { Head(2, 0, 7), U64(static_cast<uint64_t>(v)); }
    void LoadReal(double d) {
        uint64_t bits;
        // Copies the bit pattern, so the exact double reaches the code, including negative zero.
        memcpy(&bits, &d, 8);
        Head(2, 0, 5), U64(bits);
    }
    void LoadString(const std::u16string& s) { Head(2, 0, 6), Literal(s); }
    void LoadFunction(uint32_t address) { Head(2, 0, 8), I32(static_cast<int32_t>(address)); }
    void LoadNew(uint8_t kind) { Head(2, 0, kind); }
    void LoadClass(const std::u16string& type) { Head(2, 0, 0), Literal(type); }
    // Differs from LoadString by the storage byte alone: with storage 0 the same bytes would load
    // the name as a string constant.
    void LoadVar(uint8_t storage, const std::u16string& name) { Head(2, storage, 6), Literal(name); }
    void LoadIndex(uint8_t storage, int32_t index) { Head(2, storage, 4), I32(index); }
    void LoadSpace(uint8_t storage) { Head(2, storage, 1); }
    // The default 0xFF is a plain assignment, as in SumLoop's j = 3, while an operator code makes
    // a compound one such as g += x.
    void Store(uint8_t op = 0xFF) { U8(3), U8(op); }
    void Enter(const std::u16string& name, const std::vector<Param>& params = {}) {
        U8(4);
        Literal(name);
        I32(static_cast<int32_t>(params.size()));
        for (const Param& p : params) {
            U8(p.kind);
            if (p.kind == 0) Literal(p.type);
            Literal(p.name);
        }
    }
    // Shares opcode 4 with Enter. The -1 stands where Enter puts its parameter count and marks the
    // block as a try entry, followed by the offset of the handler.
    void EnterTry(Label& handler) {
        U8(4);
        Literal(u"");
        I32(-1);
        U8(0);
        Use(handler);
    }
    void Leave() { U8(5); }
    void Jump(Label& target) { U8(6), Use(target); }
    // The offset counts from the byte after the operand, as in PatchOffset, so 0 goes on with the
    // next instruction.
    void JumpBy(int32_t offset) { U8(6), I32(offset); }
    void CondJump(uint8_t sense, Label& target) { U8(7), U8(sense), Use(target); }
    void Call(uint8_t callClass, uint32_t count, const std::u16string& name) {
        U8(8), U8(callClass), I32(static_cast<int32_t>(count)), Literal(name);
    }
    void Return(uint8_t flag) { U8(9), U8(flag); }
    void ElementIndex(int32_t index) { U8(10), U8(4), I32(index); }
    void ElementName(const std::u16string& name) { U8(10), U8(6), Literal(name); }
    void ElementIndirect() { U8(11); }
    void Operate(uint8_t op) { U8(12), U8(op); }
    void Unary(uint8_t op) { U8(13), U8(op); }
    void Compare(uint8_t code) { U8(14), U8(code); }
    void CallByReference(uint8_t callClass, uint32_t count) {
        U8(15), U8(callClass), I32(static_cast<int32_t>(count));
    }

    // Writes the code into the image (literals through its table) and
    // commits it.
    void EmitInto(ZvmExecutionImage& image) {
        // literals_ is in ascending order because Literal records offsets at the growing end of
        // bytes_, so one index walks it in step with i. Enter(u"main") at the start gives byte 0,
        // then the literal at 1, then plain bytes from 9.
        size_t next = 0;
        for (size_t i = 0; i < bytes_.size();) {
            if (next < literals_.size() && literals_[next].at == i) {
                const std::u16string& t = literals_[next].text;
                image.WriteStringLiteral(EWideString(t.c_str()));
                // Skips the marker and the zero after it. Jump offsets were computed with these
                // eight bytes counted, so the operand in the image must take up the same room.
                i += 8;
                next++;
                continue;
            }
            size_t end = next < literals_.size() ? literals_[next].at : bytes_.size();
            image.WriteBytes(bytes_.data() + i, static_cast<uint32_t>(end - i));
            i = end;
        }
        image.CommitCode();
    }

private:
    struct LiteralUse {
        size_t at;
        std::u16string text;
    };
    void Head(uint8_t op, uint8_t storage, uint8_t mode) { U8(op), U8(storage), U8(mode); }
    void Use(Label& label) {
        // The operand's position is taken before the zero is appended, since Bind and PatchOffset
        // need its first byte.
        uint32_t at = Here();
        I32(0);
        label.uses.push_back(at);
        if (label.at >= 0) PatchOffset(at, label);
    }
    void PatchOffset(uint32_t at, const Label& label) {
        // Relative to the end of the four-byte operand: an operand at 10 and a label at 2 give 2 -
        // 14 = -12. The 64-bit arithmetic keeps backward jumps from wrapping as unsigned.
        int32_t offset = static_cast<int32_t>(label.at - (int64_t(at) + 4));
        memcpy(bytes_.data() + at, &offset, 4);
    }

    std::vector<uint8_t> bytes_;
    std::vector<LiteralUse> literals_;
};

}  // namespace zvm_test
