// Little-endian fields of the runtime's save data, read and written one by
// one through a file object.
#pragma once

#include <cstdint>

#include "base/file/AxoFileObject.h"
#include "platform/Types.h"

// True when all four bytes were written.
bool zvmWriteU32(AxoFileObject* file, uint32_t value);
// True when all four bytes were read.
bool zvmReadU32(AxoFileObject* file, uint32_t* value);
// UTF-16 units as little-endian pairs of bytes; true when all were written.
bool zvmWriteUnits(AxoFileObject* file, const WChar* units, uint32_t count);
// True when all units were read.
bool zvmReadUnits(AxoFileObject* file, WChar* units, uint32_t count);
// Bytes between the position and the end of the file.
uint64_t zvmRemainingBytes(AxoFileObject* file);
bool zvmWriteU64(AxoFileObject* file, uint64_t value);
bool zvmReadU64(AxoFileObject* file, uint64_t* value);
