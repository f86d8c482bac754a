// The engine's application base: starts the library, the image services and
// the script runtime for the object's lifetime, and offers the profile
// functions that keep an application's values under
// HKEY_CURRENT_USER\Software\<registry key>\<application name>\<section>.
#pragma once

#include <cstdint>

#include "base/EString.h"

class CEngineApp {
public:
    CEngineApp();
    virtual ~CEngineApp();
    CEngineApp(const CEngineApp&) = delete;
    CEngineApp& operator=(const CEngineApp&) = delete;

    void SetRegistryKey(const char* key) { m_registryKey = key; }
    void SetApplicationName(const char* name) { m_applicationName = name; }
    const EString& GetApplicationName() const { return m_applicationName; }

    // A REG_DWORD value; a missing value, or one of another type, gives the
    // default.
    uint32_t GetProfileInt(const char* section, const char* entry, uint32_t defaultValue) const;
    // A REG_SZ value; a missing value, or one of another type, gives the
    // default.
    EString GetProfileString(const char* section, const char* entry,
                             const char* defaultText) const;
    // 0 or 1.
    int32_t WriteProfileInt(const char* section, const char* entry, uint32_t value);
    int32_t WriteProfileString(const char* section, const char* entry, const char* text);

private:
    EString SectionPath(const char* section) const;

    EString m_registryKey;
    EString m_applicationName;
};
