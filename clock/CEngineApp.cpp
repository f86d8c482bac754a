/*
 * Ties the engine's services to one object's lifetime and keeps an application's settings under
 * the current user's registry key. Reads and writes both build their key path in SectionPath, so
 * the registry key and application name must be set before the first profile call. Reads open an
 * existing key and fall back to the caller's default, while writes create the key and reduce the
 * outcome to 0 or 1.
 */
#include "clock/CEngineApp.h"

#include <vector>

#include "base/ERegistryKey.h"
#include "base/ZykLibrary.h"
#include "graphics/loader/UvoMediaLoader.h"
#include "platform/Registry.h"
#include "script/runtime/ZvmRuntime.h"

CEngineApp::CEngineApp() {
    zykInitializeLibrary();
    uvoStartupGdiplus();
    zvmInitializeRuntime(2, nullptr);
}

// Closes the services in the reverse of the constructor's order. The member strings are destroyed
// after this body has run, when the library is already closed, so both buffers have to be given up
// first.
CEngineApp::~CEngineApp() {
    // The names live on the library's heap, which closes below.
    m_registryKey.FreeBuffer();
    m_applicationName.FreeBuffer();
    zvmCloseRuntime();
    uvoShutdownGdiplus();
    zykCloseLibrary();
}

EString CEngineApp::SectionPath(const char* section) const {
    EString path("Software\\");
    path += m_registryKey;
    path += "\\";
    path += m_applicationName;
    path += "\\";
    path += section;
    return path;
}

uint32_t CEngineApp::GetProfileInt(const char* section, const char* entry,
                                   uint32_t defaultValue) const {
    plat::RegKey key = nullptr;
    if (plat::RegOpenKey(plat::kRegCurrentUser, SectionPath(section).GetText(),
                         plat::kKeyQueryValue, &key) != plat::kErrorSuccess)
        return defaultValue;
    uint32_t type = 0, value = 0, size = sizeof value;
    const int32_t r = plat::RegQueryValue(key, entry, &type, &value, &size);
    plat::RegCloseKey(key);
    // Type and size are both checked, so `value` is returned only when the query filled all four
    // bytes of it.
    if (r != plat::kErrorSuccess || type != plat::kRegDword || size != sizeof value)
        return defaultValue;
    return value;
}

EString CEngineApp::GetProfileString(const char* section, const char* entry,
                                     const char* defaultText) const {
    plat::RegKey key = nullptr;
    if (plat::RegOpenKey(plat::kRegCurrentUser, SectionPath(section).GetText(),
                         plat::kKeyQueryValue, &key) != plat::kErrorSuccess)
        return EString(defaultText);
    uint32_t type = 0, size = 0;
    EString result(defaultText);
    // This first query passes no buffer and asks just for the type and the size in bytes.
    if (plat::RegQueryValue(key, entry, &type, nullptr, &size) == plat::kErrorSuccess &&
        type == plat::kRegSz) {
        // The extra zero byte ends the text even when the registry value was stored without its
        // terminator.
        std::vector<char> data(size + 1, 0);
        if (plat::RegQueryValue(key, entry, &type, data.data(), &size) == plat::kErrorSuccess)
            result = EString(data.data());
    }
    plat::RegCloseKey(key);
    return result;
}

int32_t CEngineApp::WriteProfileInt(const char* section, const char* entry, uint32_t value) {
    ERegistryKey key;
    if (key.Create(plat::kRegCurrentUser, SectionPath(section).GetText(), plat::kKeyWrite) != 0)
        return 1;
    return key.SetDWORD(entry, value) == 0 ? 0 : 1;
}

int32_t CEngineApp::WriteProfileString(const char* section, const char* entry, const char* text) {
    ERegistryKey key;
    if (key.Create(plat::kRegCurrentUser, SectionPath(section).GetText(), plat::kKeyWrite) != 0)
        return 1;
    return key.SetString(entry, text ? text : "") == 0 ? 0 : 1;
}
