// The opcode numbers of the script instruction set and the marker that opens
// a string-literal operand. The execution context reads these, the compiler
// writes them and the disassembler prints them.
#pragma once

#include <cstdint>

#include "script/runtime/ZvmExecutionImage.h"

enum ZvmOpcode : uint8_t {
    kZvmOpCreateVariable = 0,
    kZvmOpFree = 1,
    kZvmOpLoad = 2,
    kZvmOpStore = 3,
    kZvmOpEnter = 4,
    kZvmOpLeave = 5,
    kZvmOpJump = 6,
    kZvmOpConditionalJump = 7,
    kZvmOpCall = 8,
    kZvmOpReturn = 9,
    kZvmOpElement = 10,
    kZvmOpElementIndirect = 11,
    kZvmOpOperate = 12,
    kZvmOpUnaryOperate = 13,
    kZvmOpCompare = 14,
    kZvmOpCallByReference = 15,
    // The first number that is no instruction.
    kZvmOpCount = 16,
};

// The first word of a string operand that names a literal by its position
// in the image's literal table instead of holding the text.
constexpr uint32_t kZvmLiteralMarker = ZvmExecutionImage::kLiteralMarker;
