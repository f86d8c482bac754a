// Prints script code as text, one instruction a line:
//   "0012: Load local name \"x\""
// Names and strings are UTF-8. Used to show code when a test fails and by
// the compiler's tools.
#pragma once

#include <cstdint>
#include <string>

class ZvmExecutionImage;

// The instruction at *offset as text; *offset moves past it. False (with
// the text saying why) when the opcode is unknown or an operand runs past
// the code; *offset is then left at the end of the code.
bool zvmDecodeInstruction(const uint8_t* code, uint32_t size, uint32_t* offset,
                          const ZvmExecutionImage* image, std::string* text);
// Every instruction from the start of the code, a line each.
std::string zvmDisassemble(const uint8_t* code, uint32_t size, const ZvmExecutionImage* image);
// The committed code of the image.
std::string zvmDisassemble(const ZvmExecutionImage& image);
