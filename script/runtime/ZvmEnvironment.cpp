/*
 * Turns the names scripts use for files, archives, plug-ins and cursors into things the host
 * provides. MountArchive and LoadPlugin expand path variables through ResolvePath and add to lists
 * the environment owns; ZvmContext later walks the plug-in list for exports and object factories.
 * OpenFile sends writes to the base folder, URLs to the network classes, and other reads through
 * the mounts before the base folder. The base folder must be set first, because relative names,
 * the temp folder and the plug-in check build on it. One internet session is made on demand and
 * then shared.
 */
#include "script/runtime/ZvmEnvironment.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/file/EMemoryFile.h"
#include "base/net/EFtpConnection.h"
#include "base/net/EHttpConnection.h"
#include "base/net/EInternetFile.h"
#include "platform/File.h"
#include "platform/LoadableModule.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmFilePath.h"

namespace {

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Returns a new file that the caller owns, or null; a file that fails to open is deleted here.
AxoFileObject* OpenRaw(const EString& path, uint32_t mode) {
    auto* file = new ERawFile();
    if (file->Open(path.GetText(), mode) == kAxoSuccess) return file;
    delete file;
    return nullptr;
}

// A path variable's value.
class ZvmPathValue : public AxoObject {
public:
    explicit ZvmPathValue(const WChar* value) : text(value ? value : u"") {}
    EWideString text;
};

}  // namespace

ZvmMountedArchive::~ZvmMountedArchive() {
    // The archive reads through m_rawFile, so it is closed before that file.
    if (m_open) Close();
    m_rawFile.Close();
}

// Does nothing when already open. After a failure it can be called again, since both the raw file
// and the flag are back in the closed state.
AxoError ZvmMountedArchive::OpenArchive() {
    if (m_open) return kAxoSuccess;
    m_rawFile.Close();
    if (m_rawFile.Open(m_path.GetText(), kAxoFileRead | kAxoFileShareRead) != kAxoSuccess) return 1;
    if (Open(&m_rawFile, nullptr) != kAxoSuccess) {
        m_rawFile.Close();
        return 1;
    }
    m_open = true;
    return kAxoSuccess;
}

ZvmEnvironment::~ZvmEnvironment() {
    for (ZvmMountedArchive* mount : m_mounts) delete mount;
    // Plug-ins stay loaded: their code may still be referenced.
    for (ZvmPluginRecord* plugin : m_plugins) delete plugin;
    delete m_internetSession;
}

void ZvmEnvironment::SetPathVariable(const WChar* name, const WChar* value) {
    if (name) m_pathVariables.SetAt(name, new ZvmPathValue(value));
}

void ZvmEnvironment::AddCursor(const WChar* name, void* handle) {
    // Names and handles are parallel lists: GetCursor uses the position of the name as the index
    // of the handle.
    m_cursorNames.AddTag(new EWideString(name ? name : u""));
    m_cursorHandles.push_back(handle);
}

// Copies the path and replaces known references in one pass. With Data set to "D:\x", "$(Data)\a"
// becomes "D:\x\a". An inserted value is not scanned again, so a variable that refers to itself
// cannot loop.
EWideString ZvmEnvironment::ResolvePath(const WChar* path) const {
    const EWideString source(path ? path : u"");
    EWideString result;
    const WChar* text = source.GetText();
    const uint32_t n = source.GetLength();
    uint32_t i = 0;
    while (i < n) {
        if (text[i] == u'$' && i + 1 < n && text[i + 1] == u'(') {
            uint32_t end = i + 2;
            while (end < n && text[end] != u')') ++end;
            if (end < n) {
                const EWideString name(text + i + 2, static_cast<int32_t>(end - i - 2));
                const int32_t at = m_pathVariables.FindIndex(name.GetText());
                const ENamedEntry* entry =
                    at >= 0 && static_cast<uint32_t>(at) < m_pathVariables.GetLength()
                        ? m_pathVariables.GetAt(static_cast<uint32_t>(at))
                        : nullptr;
                // The entry's name is compared again, so a position that does not belong to this
                // name is not taken for a match.
                if (entry && entry->GetName().Compare(name.GetText()) == 0 && entry->GetObject()) {
                    result.Append(static_cast<const ZvmPathValue*>(entry->GetObject())->text.GetText());
                    i = end + 1;
                    continue;
                }
            }
        }
        // For an undefined name just the "$" is copied and the scan goes on behind it. With X set
        // to "a", "$($(X))" therefore gives "$(a)".
        result.Append(text + i, 1);
        ++i;
    }
    return result;
}

AxoError ZvmEnvironment::MountArchive(const WChar* path, const char* passString) {
    auto* mount = new ZvmMountedArchive();
    mount->m_path = EString(ResolvePath(path).GetText());
    mount->m_passString = passString ? passString : "";
    // Paths are compared after expansion and without regard to case. A second mount of the same
    // archive is dropped, and the first one keeps its pass string.
    for (ZvmMountedArchive* existing : m_mounts) {
        if (existing->m_path.CompareNoCase(mount->m_path.GetText()) == 0) {
            delete mount;
            return kAxoSuccess;
        }
    }
    // A mount that fails to open stays listed; later look-ups try again.
    m_mounts.push_back(mount);
    return mount->OpenArchive();
}

bool ZvmEnvironment::FindPluginFile(const EString& name, std::string* systemPath) {
    // Never a URL: only code already on this machine is loaded.
    if (name.IsEmpty() || name.Find("://") >= 0) return false;
    // A relative name is made absolute under the base folder, so the loader
    // never searches library folders; the real file (links followed) must
    // lie inside the base folder and outside its download folder.
    if (m_baseFolder.IsEmpty()) return false;
    const EString joined = ResolveFilePath(m_baseFolder, name.GetText());
    const EString temp = ResolveFilePath(m_baseFolder, "temp");
    std::string file, folder, download;
    if (!plat::ToSystemPath(joined.GetText(), &file) || !plat::ToSystemPath(m_baseFolder.GetText(), &folder)) {
        return false;
    }
    plat::ToSystemPath(temp.GetText(), &download);
    // realpath answers null for a path that does not exist, and otherwise a string from malloc,
    // hence the free calls below. A download folder not made yet is null and excludes nothing.
    char* realFile = realpath(file.c_str(), nullptr);
    char* realFolder = realpath(folder.c_str(), nullptr);
    char* realDownload = download.empty() ? nullptr : realpath(download.c_str(), nullptr);
    auto inside = [](const char* path, const char* dir) {
        if (!path || !dir) return false;
        // The closing slash makes the test stop at a folder boundary: "/app" must not match
        // "/app2/x.so".
        std::string prefix(dir);
        if (prefix.empty() || prefix.back() != '/') prefix += '/';
        return std::strncmp(path, prefix.c_str(), prefix.size()) == 0;
    };
    bool good = inside(realFile, realFolder) && !inside(realFile, realDownload);
    // The resolved path is handed on, so the mode check and the loader see the file itself and not
    // a link to it.
    if (good) *systemPath = realFile;
    std::free(realFile);
    std::free(realFolder);
    std::free(realDownload);
    if (!good) return false;
    // A plain file that only its owner can change.
    struct stat info;
    if (stat(systemPath->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Mode 0644 passes, while 0664 fails on the group's write bit.
    return (info.st_mode & (S_IWOTH | S_IWGRP)) == 0;
}

// Returns 0 as soon as the module is loaded and listed. A missing entry point or a failed
// initialisation shows only in the record's descriptor and initialized fields.
AxoError ZvmEnvironment::LoadPlugin(const WChar* name, ZvmContext* context) {
    const EString path(ResolvePath(name).GetText());
    for (ZvmPluginRecord* plugin : m_plugins) {
        if (plugin->fileName.CompareNoCase(path.GetText()) == 0) return kAxoSuccess;
    }
    std::string systemPath;
    if (!FindPluginFile(path, &systemPath)) return 1;
    void* module = plat::LoadModule(systemPath.c_str());
    if (!module) return 1;
    auto* record = new ZvmPluginRecord();
    record->fileName = path;
    record->module = module;
    // Listed before the entry point is looked up: a module without one still offers its exports to
    // CallNativeFunction.
    m_plugins.push_back(record);
    using EntryPoint = void** (*)();
    if (auto entry = reinterpret_cast<EntryPoint>(plat::FindModuleSymbol(module, "ZVM_PLUGIN_ENTRYPOINT"))) {
        record->descriptor = entry();
        if (!context) context = m_defaultContext;
        if (record->descriptor && context && context->InitializePlugin(record)) record->initialized = 1;
    }
    return kAxoSuccess;
}

void ZvmEnvironment::CreateDirectories(const char* path) {
    if (!path) return;
    const EString whole(path);
    const int32_t colon = whole.Find(':');
    // Starts behind the root. For "C:\a\b\f.txt" the colon is at 1, so the scan begins at 3 and
    // makes "C:\a" and "C:\a\b". The last part is made only when a separator follows it.
    uint32_t i = colon >= 0 ? static_cast<uint32_t>(colon) + 2 : 2;
    for (; i < whole.GetLength(); ++i) {
        if (!IsSeparator(whole.GetAt(i))) continue;
        const EString prefix = whole.Left(static_cast<int32_t>(i));
        if (!plat::FileExists(prefix.GetText())) plat::CreateDirectory(prefix.GetText());
    }
}

EString ZvmEnvironment::GetTempFolder() {
    EString folder = ResolveFilePath(m_baseFolder, "temp");
    if (!m_internetSession) {
        m_internetSession = new EInternetSession();
        m_internetSession->Open(nullptr, 0, nullptr, nullptr, 0);
        // The separator goes on before the call, because CreateDirectories would otherwise leave
        // out "temp" itself.
        folder.Append("\\");
        CreateDirectories(folder.GetText());
        m_internetSession->SetTempFolder(folder.GetText(), 0x100000);
    } else {
        folder.Append("\\");
    }
    return folder;
}

AxoFileObject* ZvmEnvironment::OpenNetworkFile(const char* name) {
    if (StartsWith(name, "http://")) {
        auto* file = new ESyncHttpFile();
        if (file->Open(name, 10000, false, "ZorbelaScript", nullptr, 0, nullptr) == kAxoSuccess) return file;
        delete file;
        return nullptr;
    }
    if (StartsWith(name, "https://")) {
        // Called for its side effect: it makes m_internetSession, which the next open needs.
        GetTempFolder();
        auto* file = new EInternetFile();
        if (file->Open(m_internetSession, name, nullptr, nullptr, 0, 0x20000002) == kAxoSuccess) return file;
        delete file;
        return nullptr;
    }
    // OpenFile passes on just the three URL schemes, so what is left here is FTP.
    auto* file = new ESyncFtpFile();
    if (file->Open(name, nullptr, nullptr, 10000) == kAxoSuccess) return file;
    delete file;
    return nullptr;
}

AxoFileObject* ZvmEnvironment::OpenFile(const char* name, uint32_t mode) {
    if (!name) return nullptr;
    // Writing goes straight to the base folder; neither mounts nor URLs are considered.
    if (mode & kAxoFileWrite) {
        const EString path = ResolveFilePath(m_baseFolder, name);
        if (mode & kAxoFileCreate) CreateDirectories(path.GetText());
        return OpenRaw(path, mode);
    }
    if (StartsWith(name, "http://") || StartsWith(name, "https://") || StartsWith(name, "ftp://")) {
        return OpenNetworkFile(name);
    }
    // Mounts are tried in the order they were added and the first that delivers the file wins. Any
    // failure moves on to the next mount.
    for (ZvmMountedArchive* mount : m_mounts) {
        if (mount->m_mounted == 0) {
            if (AxoFileObject* file = OpenRaw(ResolveFilePath(mount->m_path, name), mode)) return file;
            continue;
        }
        if (mount->OpenArchive() != kAxoSuccess) continue;
        // Archive paths start with a backslash and use no forward slashes: "img/a.png" becomes
        // "\img\a.png".
        EString inner(IsSeparator(name[0]) ? "" : "\\");
        inner.Append(name);
        for (uint32_t i = 0; i < inner.GetLength(); ++i) {
            if (inner.GetBuffer()[i] == '/') inner.GetBuffer()[i] = '\\';
        }
        const char* pass = mount->m_passString.IsEmpty() ? nullptr : mount->m_passString.GetText();
        if (mount->OpenFileByPath(inner.GetText(), pass, 0) != kAxoSuccess) continue;
        // The entry is copied out, so that the archive is free for the next.
        auto* copy = new EMemoryFile();
        bool good = copy->Create(0) == kAxoSuccess;
        char buffer[4096];
        while (good) {
            const uint32_t got = mount->Read(buffer, sizeof buffer);
            if (got == 0) break;
            good = copy->Write(buffer, got) == got;
        }
        // Called even when copying failed, so the entry is closed before the next look-up. An
        // error here discards the copy as well.
        const bool checked = mount->AscendFile() == kAxoSuccess;
        if (!good || !checked) {
            delete copy;
            continue;
        }
        copy->Seek(0, kAxoSeekBegin);
        copy->SetParentFile(mount);
        return copy;
    }
    return OpenRaw(ResolveFilePath(m_baseFolder, name), mode);
}

void* ZvmEnvironment::GetCursor(const WChar* name) const {
    const int32_t at = m_cursorNames.FindTag(name ? name : u"");
    if (at < 0 || static_cast<size_t>(at) >= m_cursorHandles.size()) return nullptr;
    return m_cursorHandles[static_cast<size_t>(at)];
}
