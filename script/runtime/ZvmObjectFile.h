// Single script objects saved and loaded with their type framing: one type
// byte (0xFF for no object), for class objects the type name, then the
// object's own payload.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/file/AxoFileObject.h"
#include "script/runtime/ZvmObject.h"

// Nesting deeper than this is refused on load, so a crafted file cannot
// exhaust the stack.
constexpr int32_t kZvmMaxLoadDepth = 1024;

// Makes a class object (type code 0) by its script type name without
// running its constructor; the execution context's factory installs it.
using ZvmClassObjectFactory = ZvmObject* (*)(ZvmContext* context, const WChar* typeName);
void zvmSetClassObjectFactory(ZvmClassObjectFactory factory);

// Null writes the single byte 0xFF.
AxoError zvmSaveObject(AxoFileObject* file, ZvmObject* object, ZvmContext* context);
// On success `out` holds the new object (null for a saved null); on failure
// it is null.
AxoError zvmLoadObject(AxoFileObject* file, ZvmObject** out, ZvmContext* context);
