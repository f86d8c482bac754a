// What the value classes need of a script file object: the file class
// answers this interface through GetInterface(kZvmScriptFileInterface), so
// Integers and Strings read files without depending on the file bindings.
#pragma once

#include <cstdint>

#include "base/EString.h"
#include "script/runtime/ZvmObject.h"

class AxoFileObject;

inline constexpr const WChar* kZvmScriptFileInterface = u"ZvmScriptFile";

class ZvmScriptFile {
public:
    virtual ~ZvmScriptFile() = default;
    // The current 64-bit position.
    virtual int64_t GetScriptFilePosition() = 0;
    // The next line of text, without its line break; empty at the end.
    virtual EWideString ReadScriptTextLine() = 0;
    virtual bool IsScriptFileEnd() = 0;
    // The open file that reads and writes go to, not handed over; null
    // while nothing is open.
    virtual AxoFileObject* GetScriptOpenFile() { return nullptr; }
};

// The file interface of an object, or null when it is no file.
inline ZvmScriptFile* zvmAsScriptFile(ZvmObject* object) {
    return object ? static_cast<ZvmScriptFile*>(object->GetInterface(kZvmScriptFileInterface))
                  : nullptr;
}
