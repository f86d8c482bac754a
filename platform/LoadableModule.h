// Shared objects loaded by absolute path, with symbol look-ups confined to
// the object's own definitions. Nothing is ever unloaded.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

using ModuleHandle = void*;

// Loads the shared object at an absolute Linux path (UTF-8), resolving all
// its symbols now and keeping them to itself. A relative path is refused so
// that the loader never searches library folders. Null on failure, with the
// loader's text in `error` when given.
ModuleHandle LoadModule(const char* absolutePath, std::string* error = nullptr);

// The address of `name` when the module itself defines it; null when it is
// missing or only reachable through one of the module's dependencies (a
// plain look-up would hand out libc's functions by name).
void* FindModuleSymbol(ModuleHandle module, const char* name);

// The same for the running executable's own exports (those it was linked to
// export dynamically); symbols of its libraries are never answered.
void* FindExecutableSymbol(const char* name);

// One argument of a native call made at run time.
struct NativeArgument {
    enum Kind { kInt32, kDouble, kPointer } kind;
    union {
        int32_t i32;
        double real;
        void* pointer;
    };
};

// Calls `function` with the default calling convention and the arguments in
// order, for an int32 result. False when the call cannot be prepared.
bool CallNative(void* function, const NativeArgument* arguments, uint32_t count, int32_t* result);

}  // namespace plat
