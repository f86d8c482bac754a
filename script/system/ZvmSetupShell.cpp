// The Setup object's system side: shell folders, disk and system queries,
// starting files, the folder chooser and shortcuts.
#include <cstring>
#include <string>

#include "base/ERegistryKey.h"
#include "base/EWindow.h"
#include "platform/Chooser.h"
#include "platform/FunctionTable.h"
#include "platform/Registry.h"
#include "platform/Session.h"
#include "platform/Shell.h"
#include "platform/Shortcut.h"
#include "platform/Sync.h"
#include "platform/Window.h"
#include "script/bind/ZvmWindowCalls.h"
#include "script/system/ZvmSetup.h"

namespace {

const char kProductKeyNt[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// A value of a key read as text; empty when the key or value is missing.
// Queries only read, so the key is opened for reading.
EWideString ReadString(plat::RegKey root, const char* key, const char* value) {
    ERegistryKey k;
    if (k.Open(root, key, plat::kKeyRead) != 0) return EWideString();
    const EString text = k.QueryString(value, "");
    k.Close();
    return EWideString(text.GetText());
}

EWideString ShellFolder(const char* value) {
    return ReadString(plat::kRegCurrentUser, plat::kShellFoldersKey, value);
}

// The root of a disk query: a final backslash added unless empty.
EString DiskRoot(const WChar* root) {
    EWideString r(root ? root : u"");
    if (!r.IsEmpty() && r.GetAt(r.GetLength() - 1) != u'\\') r += u"\\";
    return EString(r.GetText());
}

// A shortcut name is one plain level: no separator, drive, control
// character or dot level.
bool IsPlainLinkName(const EWideString& name) {
    if (name.IsEmpty() || name == u"." || name == u"..") return false;
    for (uint32_t i = 0; i < name.GetLength(); i++) {
        const WChar c = name.GetAt(i);
        if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

EWideString ZvmSetup::GetDesktopDirectory() { return ShellFolder("Desktop"); }
EWideString ZvmSetup::GetStartMenuDirectory() { return ShellFolder("Programs"); }
EWideString ZvmSetup::GetAppDataDirectory() { return ShellFolder("AppData"); }

EWideString ZvmSetup::GetWindowsDirectory() {
    return EWideString(plat::GetWindowsDirectory().c_str());
}

EWideString ZvmSetup::GetCurrentModulePath() {
    return EWideString(plat::GetModuleFileName().c_str());
}

int ZvmSetup::GetDiskVolumeName(const WChar* root, EWideString* name) {
    std::string label;
    if (!plat::GetVolumeInformation(DiskRoot(root).GetText(), &label, nullptr)) return 1;
    if (name) *name = EWideString(label.c_str());
    return 0;
}

int ZvmSetup::GetDiskSerialNumber(const WChar* root, uint32_t* serial) {
    uint32_t value = 0;
    if (!plat::GetVolumeInformation(DiskRoot(root).GetText(), nullptr, &value)) return 1;
    if (serial) *serial = value;
    return 0;
}

int ZvmSetup::GetDiskFreeSpace(const WChar* root, uint64_t* freeForCaller, uint64_t* totalBytes,
                               uint64_t* totalFree) {
    const EString r = DiskRoot(root);
    auto extended = reinterpret_cast<plat::GetDiskFreeSpaceExFunction>(
        plat::GetProcAddress("kernel32.dll", "GetDiskFreeSpaceExA"));
    if (extended) {
        plat::DiskSpace space{};
        if (!extended(r.GetText(), &space)) return 1;
        if (freeForCaller) *freeForCaller = space.freeForCaller;
        if (totalBytes) *totalBytes = space.totalBytes;
        if (totalFree) *totalFree = space.totalFree;
        return 0;
    }
    plat::DiskClusters clusters{};
    if (!plat::GetDiskFreeSpaceClusters(r.GetText(), &clusters)) return 1;
    const uint64_t cluster = clusters.sectorsPerCluster * clusters.bytesPerSector;
    const uint64_t free = clusters.freeClusters * cluster;
    if (totalBytes) *totalBytes = clusters.totalClusters * cluster;
    if (freeForCaller) *freeForCaller = free;
    if (totalFree) *totalFree = free;
    return 0;
}

EWideString ZvmSetup::GetWindowsProductId() {
    // The system is always of the NT kind and no 32-bit process runs on a
    // 64-bit one here, so the NT key is read in its own view. The value is the
    // store's own, empty unless someone set it; nothing identifies the machine.
    return ReadString(plat::kRegLocalMachine, kProductKeyNt, "ProductId");
}

int ZvmSetup::ShellExecute(const WChar* operation, const WChar* file, const WChar* parameters) {
    const EString verb(operation ? operation : u"");
    const EString target(file ? file : u"");
    const EString arguments(parameters ? parameters : u"");
    // Started directly, never through a shell: the parameters are split into
    // an argument vector and no text is interpreted.
    return plat::ShellExecute(verb.GetText(), target.GetText(), arguments.GetText()) ? 0 : 1;
}

namespace {

// The chooser's request, on the caller's stack while the chooser runs,
// maybe in a Window's thread.
struct BrowseRequest {
    bool chosen = false;
    plat::WindowHandle owner = nullptr;
    plat::Handle done = nullptr;
    plat::Handle signal = nullptr;  // the chooser's own reference to `done`
    EString title;
    char folder[1024] = {};
};

uint32_t BrowseForFolderProc(void* parameter) {
    auto* request = static_cast<BrowseRequest*>(parameter);
    request->chosen = plat::ShowFolderChooser(request->owner, request->title.GetText(), request->folder,
                                              sizeof request->folder);
    // The chooser may leave its owner disabled.
    if (request->owner) plat::EnableWindow(request->owner, true);
    // The request may be gone once the event is set; the reference is ours.
    plat::Handle signal = request->signal;
    plat::SetEvent(signal);
    plat::CloseHandle(signal);
    return 0;
}

}  // namespace

int ZvmSetup::BrowseForFolder(EWideString* path, const WChar* title, ZvmObject* window,
                              plat::WindowHandle owner) {
    ZvmWindowCalls* calls = zvmGetWindowCalls(window);
    if (!owner && calls && calls->GetWindowObject()) owner = calls->GetWindowObject()->GetHandle();
    BrowseRequest request;
    request.owner = owner;
    request.title = EString(title ? title : u"");
    const EString initial(path ? path->GetText() : u"");
    std::strncpy(request.folder, initial.GetText(), sizeof request.folder - 1);
    request.done = plat::CreateEvent(true, false);
    request.signal = plat::DuplicateHandle(request.done);
    if (calls) {
        // Run in the Window's thread; the caller waits for it to close.
        if (calls->CallInWindowThread(&BrowseForFolderProc, &request, nullptr, true) != 0) {
            plat::CloseHandle(request.signal);
            plat::CloseHandle(request.done);
            return 1;
        }
        plat::WaitForSingleObject(request.done, plat::kInfinite);
    } else {
        BrowseForFolderProc(&request);
    }
    plat::CloseHandle(request.done);
    if (!request.chosen) return 2;
    if (path) *path = EWideString(request.folder);
    return 0;
}

int ZvmSetup::CreateShortcut(const WChar* linkPath, const char* target, const char* arguments) {
    const EString link(linkPath ? linkPath : u"");
    return plat::WriteShortcut(link.GetText(), target, arguments, nullptr) ? 0 : 1;
}

int ZvmSetup::InstallCreateShortcutFile(const WChar* folder, const WChar* name, const char* target,
                                        const char* arguments) {
    EWideString link(folder ? folder : u"");
    if (link.IsEmpty() || link.GetAt(link.GetLength() - 1) != u'\\') link += u"\\";
    const EWideString plain(name ? name : u"");
    link += plain;
    link += EWideString(plat::kShortcutExtension);
    // Only a plain name in a shell folder that takes shortcuts is written;
    // the log names the link either way, with the digest of its text only
    // when it was written, so that nothing else is ever removed for it.
    std::string text;
    const bool written = IsPlainLinkName(plain) &&
                         plat::WriteShortcut(EString(link.GetText()).GetText(), target, arguments, &text);
    plat::CriticalSectionGuard guard(GetLock());
    EDescription* element = GetInstalledLog().AddFile(folder ? folder : u"", link.GetText());
    if (element && written) {
        char digest[33];
        MakeMD5Text(digest, text.data(), static_cast<int32_t>(text.size()));
        element->SetAttrString(u"md5", EWideString(digest).GetText());
    } else if (element && element->FindAttribute(u"md5") >= 0) {
        element->RemoveAttributeAt(element->FindAttribute(u"md5"));
    }
    return written ? 0 : 1;
}
