// One open registry key with typed value access.
//
// Every operation answers 0 for success and 1 for failure; the queries fall
// back to the caller's default whenever the value cannot be read.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "base/EString.h"
#include "platform/Registry.h"

class ERegistryKey : public AxoObject {
    AXO_DECLARE_CLASS(ERegistryKey, AxoObject)

public:
    ERegistryKey();
    ~ERegistryKey() override;

    // Creates the subkey when missing (or opens it), keeping the handle.
    AxoError Create(plat::RegKey parent, const char* subKey, uint32_t access);
    // Opens an existing subkey, keeping the handle.
    AxoError Open(plat::RegKey parent, const char* subKey, uint32_t access);
    // Deletes a subkey (one without subkeys of its own).
    static AxoError Delete(plat::RegKey parent, const char* subKey);
    // 0 when nothing was open or the handle closed; otherwise the system's
    // error code, and the key stays open.
    AxoError Close();

    AxoError SetDWORD(const char* name, uint32_t value);
    AxoError SetQWORD(const char* name, uint32_t low, uint32_t high);
    // The text and its terminating zero.
    AxoError SetString(const char* name, const char* text);

    // The stored value, whatever its type, when it has exactly the size of
    // the result; otherwise the default.
    uint32_t QueryDWORD(const char* name, uint32_t defaultValue);
    uint64_t QueryQWORD(const char* name, uint32_t defaultLow, uint32_t defaultHigh);
    // The stored bytes up to their first zero, whatever the type; a copy of
    // the default when the key or the value cannot be read.
    EString QueryString(const char* name, const char* defaultText);

private:
    plat::RegKey m_key;
    int32_t m_open;
};
