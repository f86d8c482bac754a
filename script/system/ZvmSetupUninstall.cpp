// The Setup object's uninstall side: the uninstall key and its values, the
// uninstaller's walk through the installed-files log, deletion now or at
// the next start, and the restart request.
#include <unistd.h>

#include <string>
#include <vector>

#include "base/ERegistryKey.h"
#include "platform/Debug.h"
#include "platform/File.h"
#include "platform/Registry.h"
#include "platform/Session.h"
#include "platform/Shell.h"
#include "platform/Shortcut.h"
#include "script/system/ZvmSetup.h"

namespace {

const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// The key of a script's uninstall name. An empty name would be the list
// itself and a "\" would reach other keys, so both are refused.
bool UninstallKeyPath(const WChar* keyName, EString* path) {
    const EWideString name(keyName ? keyName : u"");
    if (name.IsEmpty() || name.Find(u'\\') >= 0) return false;
    *path = EString(kUninstallKey);
    *path += EString(name.GetText());
    return true;
}

// Opens an existing uninstall key; queries read only.
bool OpenUninstallKey(const WChar* keyName, uint32_t access, ERegistryKey* key) {
    EString path;
    return UninstallKeyPath(keyName, &path) && key->Open(plat::kRegLocalMachine, path.GetText(), access) == 0;
}

struct RecordField {
    const char* value;
    EWideString ZvmSetup::UninstallInfoRecord::*field;
};
const RecordField kRecordFields[] = {
    {"DisplayName", &ZvmSetup::UninstallInfoRecord::displayName},
    {"DisplayIcon", &ZvmSetup::UninstallInfoRecord::displayIcon},
    {"UninstallString", &ZvmSetup::UninstallInfoRecord::uninstallString},
    {"UninstallPath", &ZvmSetup::UninstallInfoRecord::uninstallPath},
    {"InstallLocation", &ZvmSetup::UninstallInfoRecord::installLocation},
    {"Publisher", &ZvmSetup::UninstallInfoRecord::publisher},
    {"VersionMajor", &ZvmSetup::UninstallInfoRecord::versionMajor},
    {"VersionMinor", &ZvmSetup::UninstallInfoRecord::versionMinor},
};

void Trace(const char* what, const EWideString& path) {
    plat::OutputDebugText((std::string(what) + EString(path.GetText()).GetText() + "\n").c_str());
}

// Whether the open file's bytes have the digest the log gave them.
bool DigestMatches(int fd, void* context) {
    const EWideString& expected = *static_cast<const EWideString*>(context);
    ZvmSetup::MD5Context md5;
    ZvmSetup::MD5Init(&md5);
    std::vector<uint8_t> piece(ZvmSetup::kCopyBlock);
    for (;;) {
        const ssize_t n = read(fd, piece.data(), piece.size());
        if (n < 0) return false;
        if (n == 0) break;
        ZvmSetup::MD5Update(&md5, piece.data(), static_cast<uint64_t>(n));
    }
    uint8_t digest[16];
    char text[33];
    ZvmSetup::MD5Final(&md5, digest);
    ZvmSetup::MD5DigestText(text, digest);
    return WideCompareNoCase(EWideString(text).GetText(), expected.GetText()) == 0;
}

bool EndsWithShortcutExtension(const EWideString& path) {
    const EWideString extension(plat::kShortcutExtension);
    return path.GetLength() >= extension.GetLength() &&
           WideCompareNoCase(path.Middle(static_cast<int32_t>(path.GetLength() - extension.GetLength())).GetText(),
                             extension.GetText()) == 0;
}

// A log path below a folder. Paths that begin with a separator are absolute
// in the file service (the shell folders are written so) and stay as they are.
EWideString Combine(const EWideString& folder, const EWideString& path) {
    if (!path.IsEmpty() && (path.GetAt(0) == u'\\' || path.GetAt(0) == u'/')) return path;
    return folder.CombinePath(path.GetText());
}

std::vector<std::string> ShortcutRoots() {
    std::vector<std::string> roots;
    for (const auto& [name, folder] : plat::ShellFolderValues()) {
        if (name == "Programs" || name == "Desktop") roots.push_back(folder);
    }
    return roots;
}

}  // namespace

int ZvmSetup::RegisterUninstall(const WChar* keyName, const UninstallInfoRecord& record) {
    EString path;
    if (!UninstallKeyPath(keyName, &path)) return 1;
    ERegistryKey key;
    if (key.Create(plat::kRegLocalMachine, path.GetText(), plat::kKeyAllAccess) != 0) return 1;
    // Empty fields write nothing, so that a value written before stays.
    for (const RecordField& f : kRecordFields) {
        const EWideString& text = record.*f.field;
        if (!text.IsEmpty()) key.SetString(f.value, EString(text.GetText()).GetText());
    }
    key.Close();
    return 0;
}

int ZvmSetup::GetUninstallInfo(const WChar* keyName, UninstallInfoRecord* record) {
    ERegistryKey key;
    if (!OpenUninstallKey(keyName, plat::kKeyRead, &key)) return 1;
    for (const RecordField& f : kRecordFields) {
        const EString text = key.QueryString(f.value, "");
        if (record) record->*f.field = EWideString(text.GetText());
    }
    key.Close();
    return 0;
}

uint32_t ZvmSetup::GetRegUninstallInteger32(const WChar* keyName, const WChar* valueName,
                                            uint32_t defaultValue) {
    ERegistryKey key;
    if (!OpenUninstallKey(keyName, plat::kKeyRead, &key)) return defaultValue;
    const uint32_t value = key.QueryDWORD(EString(valueName ? valueName : u"").GetText(), defaultValue);
    key.Close();
    return value;
}

int64_t ZvmSetup::GetRegUninstallInteger64(const WChar* keyName, const WChar* valueName,
                                           int64_t defaultValue) {
    ERegistryKey key;
    if (!OpenUninstallKey(keyName, plat::kKeyRead, &key)) return defaultValue;
    const uint64_t d = static_cast<uint64_t>(defaultValue);
    const uint64_t value = key.QueryQWORD(EString(valueName ? valueName : u"").GetText(),
                                          static_cast<uint32_t>(d), static_cast<uint32_t>(d >> 32));
    key.Close();
    return static_cast<int64_t>(value);
}

EWideString ZvmSetup::GetRegUninstallString(const WChar* keyName, const WChar* valueName,
                                            const WChar* defaultValue) {
    ERegistryKey key;
    if (!OpenUninstallKey(keyName, plat::kKeyRead, &key)) return EWideString(defaultValue ? defaultValue : u"");
    const EString def(defaultValue ? defaultValue : u"");
    const EString text = key.QueryString(EString(valueName ? valueName : u"").GetText(), def.GetText());
    key.Close();
    return EWideString(text.GetText());
}

int ZvmSetup::SetRegUninstallInteger32(const WChar* keyName, const WChar* valueName, uint32_t value) {
    ERegistryKey key;
    if (!OpenUninstallKey(keyName, plat::kKeyAllAccess, &key)) return 1;
    const AxoError e = key.SetDWORD(EString(valueName ? valueName : u"").GetText(), value);
    key.Close();
    return e == 0 ? 0 : 1;
}

int ZvmSetup::SetRegUninstallInteger64(const WChar* keyName, const WChar* valueName, uint64_t value) {
    ERegistryKey key;
    if (!OpenUninstallKey(keyName, plat::kKeyAllAccess, &key)) return 1;
    const AxoError e = key.SetQWORD(EString(valueName ? valueName : u"").GetText(),
                                    static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32));
    key.Close();
    return e == 0 ? 0 : 1;
}

int ZvmSetup::SetRegUninstallString(const WChar* keyName, const WChar* valueName, const WChar* text) {
    ERegistryKey key;
    if (!OpenUninstallKey(keyName, plat::kKeyAllAccess, &key)) return 1;
    const AxoError e = key.SetString(EString(valueName ? valueName : u"").GetText(),
                                     EString(text ? text : u"").GetText());
    key.Close();
    return e == 0 ? 0 : 1;
}

int ZvmSetup::UnRegisterUninstall(const WChar* keyName) {
    EString path;
    if (!UninstallKeyPath(keyName, &path)) return 1;
    return ERegistryKey::Delete(plat::kRegLocalMachine, path.GetText()) == 0 ? 0 : 1;
}

// The uninstaller removes only what it can tell it installed:
// - regular files whose bytes still have the log's "md5", beneath the base
//   folder, and shortcut files of that kind beneath the shortcut folders;
// - folders only when they are real (no link) and empty, beneath the base
//   folder (the base folder too) or the shortcut folders (never those).
// Changed files, files without digest, links and anything outside stay, with
// a note to the debug output. A file that is already gone counts as removed:
// there is nothing left that a restart could delete.
int ZvmSetup::Uninstall(const WChar* baseFolder) {
    EWideString base(baseFolder ? baseFolder : u"");
    if (base.IsEmpty() || base.GetAt(base.GetLength() - 1) != u'\\') base += u"\\";
    m_rebootNeeded = false;
    EFileList log;
    {
        plat::CriticalSectionGuard guard(m_lock);
        log.CopyFrom(m_log);
    }
    const EDescription* root = nullptr;
    for (uint32_t i = 0; i < log.GetContentsCount(); i++) {
        const EDescription* child = log.GetContentAt(static_cast<int32_t>(i));
        if (child && WideCompareNoCase(child->m_tag.GetText(), u"setup") == 0) {
            root = child;
            break;
        }
    }
    std::vector<std::string> roots = {EString(base.GetText()).GetText()};
    UninstallDirectory(base, root, roots);
    // The base folder goes too once nothing is left in it.
    if (root) plat::RemoveFolderBeneath(roots, roots[0].c_str(), true);
    return 0;
}

void ZvmSetup::UninstallDirectory(const EWideString& folder, const EDescription* element,
                                  const std::vector<std::string>& roots) {
    if (!element) return;
    const EWideString own = Combine(folder, element->GetAttrString(u"path", u""));
    const std::vector<std::string> shortcutRoots = ShortcutRoots();
    for (uint32_t i = 0; i < element->GetContentsCount(); i++) {
        const EDescription* child = element->GetContentAt(static_cast<int32_t>(i));
        if (!child) continue;
        const EWideString childPath = Combine(own, child->GetAttrString(u"path", u""));
        const EString narrow(childPath.GetText());
        if (child->m_tag == u"file") {
            const EWideString md5 = child->GetAttrString(u"md5", u"");
            if (md5.GetLength() != 32) {
                Trace("uninstall keeps a file without digest: ", childPath);
                continue;
            }
            EWideString expected = md5;
            plat::RemoveResult result =
                plat::RemoveFileBeneath(roots, narrow.GetText(), &DigestMatches, &expected);
            const std::vector<std::string>* used = &roots;
            if (result == plat::RemoveResult::kKept && EndsWithShortcutExtension(childPath)) {
                result = plat::RemoveFileBeneath(shortcutRoots, narrow.GetText(), &DigestMatches, &expected);
                used = &shortcutRoots;
            }
            switch (result) {
                case plat::RemoveResult::kRemoved:
                case plat::RemoveResult::kMissing:
                    break;
                case plat::RemoveResult::kKept:
                    Trace("uninstall keeps a changed, linked or outside file: ", childPath);
                    break;
                case plat::RemoveResult::kInUse:
                case plat::RemoveResult::kFailed:
                    m_rebootNeeded = true;
                    plat::SchedulePendingDeletion(*used, narrow.GetText());
                    break;
            }
        } else if (child->m_tag == u"directory") {
            UninstallDirectory(own, child, roots);
            EWideString level = childPath;
            if (!level.IsEmpty() && level.GetAt(level.GetLength() - 1) == u'\\') {
                level = level.Left(static_cast<int32_t>(level.GetLength()) - 1);
            }
            const EString narrowLevel(level.GetText());
            if (plat::RemoveFolderBeneath(roots, narrowLevel.GetText(), true) == plat::RemoveResult::kKept) {
                plat::RemoveFolderBeneath(shortcutRoots, narrowLevel.GetText(), false);
            }
        }
    }
}

void ZvmSetup::DeleteInstalledFile(const char* path) {
    if (!path || !*path) return;
    if (plat::DeleteFile(path)) return;
    // A file that is already gone needs no restart.
    const uint32_t error = plat::GetLastFileError();
    if (error == plat::kFileErrorFileNotFound || error == plat::kFileErrorPathNotFound) return;
    m_rebootNeeded = true;
    // Deferred by the same rules, beneath the file's own folder.
    const EWideString wide(path);
    const EWideString folder = EFileList::GetDirectoryPart(wide.GetText());
    if (!folder.IsEmpty()) {
        plat::SchedulePendingDeletion({EString(folder.GetText()).GetText()}, path);
    }
}

int ZvmSetup::RebootWindows() {
    // The session is asked to restart with the user's own authorisation; it
    // is never forced, which would lose other programs' unsaved work.
    if (!plat::RequestReboot()) {
        plat::OutputDebugText("Failed to ExitWindowsEx\n");
        return 0;
    }
    return 1;
}
