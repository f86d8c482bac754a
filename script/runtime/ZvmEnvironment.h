// The host's side of script file names and native code: path variables,
// mounted archives, plug-in shared objects, network files, a cursor table.
#pragma once

#include <cstdint>
#include <vector>

#include "base/EPtrArray.h"
#include "base/EString.h"
#include "base/file/ERawFile.h"
#include "media/container/OZAVEArchive.h"
#include "script/runtime/ZvmStrTagArray.h"

class AxoFileObject;
class EInternetSession;
class ZvmContext;

// An archive opened for reading on a raw file of its own, or (mounted flag
// 0) a plain folder whose files are opened from the disk.
class ZvmMountedArchive : public OZAVEArchive {
public:
    ZvmMountedArchive() = default;
    ~ZvmMountedArchive() override;

    // Opens the raw file and the archive over it when not open yet. 0 or 1.
    AxoError OpenArchive();
    bool IsOpen() const { return m_open; }

    ERawFile m_rawFile;
    uint8_t m_mounted = 1;
    EString m_path;
    EString m_passString;

private:
    bool m_open = false;
};

struct ZvmPluginRecord {
    uint8_t initialized = 0;
    EString fileName;
    void* module = nullptr;
    void** descriptor = nullptr;  // the entry points "ZVM_PLUGIN_ENTRYPOINT" answered
};

class ZvmEnvironment {
public:
    ZvmEnvironment() = default;
    ~ZvmEnvironment();
    ZvmEnvironment(const ZvmEnvironment&) = delete;
    ZvmEnvironment& operator=(const ZvmEnvironment&) = delete;

    // The host's settings.
    void SetDefaultContext(ZvmContext* context) { m_defaultContext = context; }
    ZvmContext* GetDefaultContext() const { return m_defaultContext; }
    void SetPathVariable(const WChar* name, const WChar* value);
    void SetBaseFolder(const char* folder) { m_baseFolder = folder ? folder : ""; }
    const EString& GetBaseFolder() const { return m_baseFolder; }
    uint8_t GetRelativePathFlag() const { return m_relativePathFlag; }
    void SetRelativePathFlag(uint8_t flag) { m_relativePathFlag = flag; }
    // Adds a named cursor (the handle stays the host's).
    void AddCursor(const WChar* name, void* handle);

    // "$(" name ")" references replaced by the variables' values; undefined
    // names stay as written.
    EWideString ResolvePath(const WChar* path) const;
    // 0 (also when that archive is mounted already) or 1.
    AxoError MountArchive(const WChar* path, const char* passString);
    // Loads a plug-in shared object of the base folder and initialises it with
    // the context (or the default context). 0 (also when loaded already) or 1.
    AxoError LoadPlugin(const WChar* name, ZvmContext* context);
    // A new file object, or null.
    AxoFileObject* OpenFile(const char* name, uint32_t mode);
    void CreateDirectories(const char* path);
    // The download folder; the internet session is made on first use.
    EString GetTempFolder();
    void* GetCursor(const WChar* name) const;

    uint32_t GetMountCount() const { return static_cast<uint32_t>(m_mounts.size()); }
    ZvmMountedArchive* GetMount(uint32_t i) const { return m_mounts[i]; }
    uint32_t GetPluginCount() const { return static_cast<uint32_t>(m_plugins.size()); }
    ZvmPluginRecord* GetPlugin(uint32_t i) const { return m_plugins[i]; }

private:
    AxoFileObject* OpenNetworkFile(const char* name);
    // The system path of a plug-in the script names, or false when the name
    // leaves the base folder, is a URL, or the file is not a plain file
    // only its owner may change.
    bool FindPluginFile(const EString& name, std::string* systemPath);

    ZvmContext* m_defaultContext = nullptr;
    ENamedEntryArray m_pathVariables;
    EString m_baseFolder;
    uint8_t m_relativePathFlag = 0;
    std::vector<void*> m_cursorHandles;
    ZvmStrTagArray m_cursorNames;
    std::vector<ZvmMountedArchive*> m_mounts;
    std::vector<ZvmPluginRecord*> m_plugins;
    EInternetSession* m_internetSession = nullptr;
};
