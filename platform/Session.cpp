/*
 * Starts programs and documents, passes on restart requests, answers disk and folder queries, and
 * removes files beneath given roots, at once or at a later start. For a removal the engine path
 * becomes a system path, FindBeneath splits it into a root and the levels below, OpenParent walks
 * those levels by descriptor, and the last one is unlinked by name in the folder reached.
 * Scheduled deletions keep the same root and levels in the registry with a fingerprint, and
 * RunPendingDeletions sends them down the same walk. The installed launcher and session service
 * are borrowed pointers guarded by one mutex.
 */
#include "platform/Session.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/Debug.h"
#include "platform/File.h"
#include "platform/Registry.h"

extern char** environ;

namespace plat {

namespace {

// ---- Starting files ---------------------------------------------------------

class SpawningLauncher : public Launcher {
public:
    bool Launch(const LaunchRequest& request) override {
        std::vector<char*> argv;
        // The pointers borrow the strings of `request`, which must stay unchanged until the spawn
        // call returns. The const_cast only meets the signature of posix_spawn.
        for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
        // The argument vector has no length of its own; the null pointer marks its end.
        argv.push_back(nullptr);
        pid_t pid = 0;
        // A program named without a folder is looked up on PATH; a path is run as it is.
        const bool search = request.program.find('/') == std::string::npos;
        const int e = search ? posix_spawnp(&pid, request.program.c_str(), nullptr, nullptr, argv.data(), environ)
                             : posix_spawn(&pid, request.program.c_str(), nullptr, nullptr, argv.data(), environ);
        // The spawn functions return the error number instead of setting errno, so zero means
        // success.
        if (e != 0) return false;
        // The child is reaped when it ends; nobody waits for it here.
        std::thread([pid] {
            // `pid` is captured by value because the thread outlives this call. Without the wait,
            // each ended child would stay a zombie until this process exits; a wait interrupted by
            // a signal is repeated.
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    }
};

// Guards gLauncher and gSession. As a function-local static it is built on first use, so it is
// ready even for calls made during static initialisation.
std::mutex& ServiceMutex() {
    static std::mutex m;
    return m;
}
// Neither pointer is owned here: whoever installs an object keeps it alive while it can still be
// used. Null selects the built-in behaviour.
Launcher* gLauncher = nullptr;
SessionService* gSession = nullptr;
std::atomic<int> gRebootRequests{0};

// The lock covers only the choice of launcher. Launch runs after it is released, so an installed
// launcher must outlive calls already under way, even once it has been replaced.
Launcher* CurrentLauncher() {
    static SpawningLauncher spawning;
    std::lock_guard<std::mutex> lock(ServiceMutex());
    return gLauncher ? gLauncher : &spawning;
}

// Only `s` is lowered, and only its ASCII letters, so `prefix` must be given in lower case. A
// string shorter than the prefix does not match.
bool StartsWithNoCase(const std::string& s, const char* prefix) {
    for (size_t i = 0; prefix[i]; i++) {
        if (i >= s.size()) return false;
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool IsUrl(const std::string& file) {
    return StartsWithNoCase(file, "http://") || StartsWithNoCase(file, "https://") ||
           StartsWithNoCase(file, "ftp://");
}

// ---- Removal ------------------------------------------------------------------

class Descriptor {
public:
    // Sole owner of one file descriptor, closed on destruction; a negative value means none is
    // held. Copying is deleted because two owners would close the same number twice, by then
    // perhaps reused for another file.
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void Reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    int Get() const { return fd_; }

private:
    int fd_;
};

// Empty parts are dropped, so "a//b/" gives {"a", "b"}. The parts "." and ".." are kept, and it is
// up to the callers to refuse them.
std::vector<std::string> SplitSlash(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

std::string WithoutFinalSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The root the system path lies beneath and the levels below it; false when
// it lies beneath none (or, without `allowRoot`, is a root itself).
bool FindBeneath(const std::vector<std::string>& roots, const std::string& path, bool allowRoot,
                 std::string* root, std::vector<std::string>* below) {
    const std::string p = WithoutFinalSlash(path);
    // The first root that matches wins. Roots that are empty or have no system path are passed
    // over.
    for (const std::string& engineRoot : roots) {
        std::string r;
        if (engineRoot.empty() || !ToSystemPath(engineRoot.c_str(), &r)) continue;
        r = WithoutFinalSlash(r);
        if (p == r) {
            // Passing on instead of failing matters when roots are nested: the path may equal this
            // root and still lie beneath another one in the list.
            if (!allowRoot) continue;
            // The root itself: its last level, below its parent.
            const size_t slash = r.rfind('/');
            // "/" has no parent to remove it from, so it can't be split. Otherwise "/a/b" becomes
            // root "/a" with the single level "b", and "/b" becomes root "/" with "b".
            if (slash == std::string::npos || r.size() == 1) continue;
            *root = slash == 0 ? "/" : r.substr(0, slash);
            *below = {r.substr(slash + 1)};
            return true;
        }
        // The closing slash makes the comparison stop at a whole level: root "/a/b" takes in
        // "/a/b/c" but not "/a/bc". The root "/" already ends in one.
        const std::string prefix = r == "/" ? r : r + "/";
        if (p.compare(0, prefix.size(), prefix) != 0) continue;
        *root = r;
        *below = SplitSlash(p.substr(prefix.size()));
        if (below->empty()) continue;
        return true;
    }
    return false;
}

// Opens the folder holding the last level, walking from the root without
// following a link on the way.
bool OpenParent(const std::string& root, const std::vector<std::string>& below, Descriptor* parent) {
    // The root is opened by its full path, so links in it are followed; the ban on links starts
    // with the levels below.
    parent->Reset(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent->Get() < 0) return false;
    // The last level is left out because the caller acts on it by name. With a single level the
    // loop does not run and the root itself is the parent. `below` must not be empty.
    for (size_t i = 0; i + 1 < below.size(); i++) {
        if (below[i] == "." || below[i] == "..") return false;
        // Each level is opened relative to the descriptor of the one before, so renaming a folder
        // higher up can't redirect the walk. O_NOFOLLOW makes a link fail here.
        const int next = openat(parent->Get(), below[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return false;
        // Closes the previous folder, which had to stay open until openat had used it.
        parent->Reset(next);
    }
    return below.back() != "." && below.back() != "..";
}

// Identity and state of a file that was checked, so that a later removal
// can tell it is the same, unchanged file.
struct Fingerprint {
    // Seven fields of eight bytes each, 56 in all, leave no padding. SameFingerprint compares raw
    // bytes and EncodeEntry stores them, so a field of another size could bring in padding with
    // undefined content. Changing the total size also makes DecodeEntry refuse entries already
    // stored.
    uint64_t device;
    uint64_t inode;
    uint64_t size;
    int64_t changeSeconds;
    int64_t changeNanoseconds;
    int64_t modifySeconds;
    int64_t modifyNanoseconds;
};

Fingerprint FingerprintOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev),     static_cast<uint64_t>(st.st_ino),
            static_cast<uint64_t>(st.st_size),    static_cast<int64_t>(st.st_ctim.tv_sec),
            static_cast<int64_t>(st.st_ctim.tv_nsec), static_cast<int64_t>(st.st_mtim.tv_sec),
            static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

bool SameFingerprint(const Fingerprint& a, const Fingerprint& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Removes the regular file `name` of the open folder when the check agrees.
RemoveResult RemoveEntry(int parent, const std::string& name, RemoveCheck check, void* context,
                         const Fingerprint* expected) {
    // Only a regular file is opened at all (a device or pipe could act on it).
    struct stat entry;
    // Looks at the entry itself, not at what a link points to, so a link is seen as a link and
    // kept.
    if (fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? RemoveResult::kMissing : RemoveResult::kFailed;
    }
    if (!S_ISREG(entry.st_mode)) return RemoveResult::kKept;
    // The entry may have been replaced since fstatat. O_NOFOLLOW refuses a link put in its place,
    // and O_NONBLOCK keeps the open from waiting on a pipe.
    Descriptor file(openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0) {
        if (errno == ENOENT) return RemoveResult::kMissing;
        // ELOOP is how O_NOFOLLOW reports a link as the last level.
        return errno == ELOOP ? RemoveResult::kKept : RemoveResult::kFailed;
    }
    struct stat st;
    if (fstat(file.Get(), &st) != 0) return RemoveResult::kFailed;
    // From here on the facts come from the open descriptor, so type, fingerprint and check all
    // concern one and the same file.
    if (!S_ISREG(st.st_mode)) return RemoveResult::kKept;
    if (expected && !SameFingerprint(FingerprintOf(st), *expected)) return RemoveResult::kKept;
    if (check && !check(file.Get(), context)) return RemoveResult::kKept;
    // Asked after the check and just before the removal, by device and inode, so the answer does
    // not depend on the name used to open the file.
    if (IsHeldWithoutDeleteSharing(st.st_dev, st.st_ino)) return RemoveResult::kInUse;
    // The name must still be the file that was checked.
    struct stat now;
    if (fstatat(parent, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return RemoveResult::kFailed;
    // unlinkat takes a name, not a descriptor. Had the name been given to another file during the
    // check, that unchecked file would be the one removed, so a different device or inode keeps
    // it.
    if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) return RemoveResult::kKept;
    if (unlinkat(parent, name.c_str(), 0) != 0) {
        return errno == ENOENT ? RemoveResult::kMissing : RemoveResult::kFailed;
    }
    return RemoveResult::kRemoved;
}

}  // namespace

void SetLauncher(Launcher* launcher) {
    std::lock_guard<std::mutex> lock(ServiceMutex());
    gLauncher = launcher;
}

// An argument is pushed even when it is empty, so a bare "" on the line yields an empty string. A
// quote left open runs to the end of the line.
std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = line.size();
    while (true) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) i++;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            const char c = line[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    slashes++;
                    i++;
                }
                if (i < n && line[i] == '"') {
                    // Half the backslashes survive. With three before a quote, one is kept and the
                    // quote is literal; with two, one is kept and the quote stays unread, so that
                    // the next round treats it as opening or closing.
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2 == 1) {
                        arg += '"';
                        i++;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (c == '"') {
                // A doubled quote inside quotes adds one quote and leaves the quoted state on;
                // outside quotes the same pair opens and closes.
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                i++;
                continue;
            }
            arg += c;
            i++;
        }
        out.push_back(arg);
    }
    return out;
}

bool ShellExecute(const char* verb, const char* file, const char* parameters) {
    const std::string v = verb ? verb : "";
    // The comparison is case-sensitive, and a null verb counts as empty.
    if (!v.empty() && v != "open" && v != "explore") return false;
    if (!file || !*file) return false;
    const std::string target = file;
    LaunchRequest request;
    // Tested before the path conversion, since a URL is not an engine path and has no file to look
    // at.
    if (IsUrl(target)) {
        request.program = "xdg-open";
        request.argv = {"xdg-open", target};
        return CurrentLauncher()->Launch(request);
    }
    std::string path;
    if (!ToSystemPath(file, &path)) return false;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    // The regular-file test is needed because folders usually carry the execute bit too. With
    // "explore" even an executable goes to xdg-open, and then the parameters are not used.
    if (S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0 && v != "explore") {
        request.program = path;
        request.argv = {path};
        for (std::string& a : SplitCommandLine(parameters ? parameters : "")) request.argv.push_back(std::move(a));
    } else {
        request.program = "xdg-open";
        request.argv = {"xdg-open", path};
    }
    return CurrentLauncher()->Launch(request);
}

// ---- Restarting the session -------------------------------------------------

void SetSessionService(SessionService* service) {
    std::lock_guard<std::mutex> lock(ServiceMutex());
    gSession = service;
}

bool RequestReboot() {
    SessionService* service;
    {
        // The pointer is copied under the lock and called outside it. The mutex is not recursive,
        // so a service that calls SetSessionService from its own RequestReboot would otherwise
        // deadlock.
        std::lock_guard<std::mutex> lock(ServiceMutex());
        service = gSession;
    }
    if (service) return service->RequestReboot();
    gRebootRequests++;
    return true;
}

// Reads and clears in one atomic step, so a request arriving at the same moment is counted either
// now or by the next call, not lost.
int TakeRebootRequests() { return gRebootRequests.exchange(0); }

// ---- Queries ------------------------------------------------------------------

namespace {

bool StatRoot(const char* root, struct statvfs* out) {
    std::string path;
    if (!root || !ToSystemPath(root, &path)) return false;
    return statvfs(path.c_str(), out) == 0;
}

}  // namespace

bool GetVolumeInformation(const char* root, std::string* label, uint32_t* serial) {
    struct statvfs vfs;
    if (!StatRoot(root, &vfs)) return false;
    if (label) label->clear();
    // Only the low 32 bits of the file system id are kept.
    if (serial) *serial = static_cast<uint32_t>(vfs.f_fsid);
    return true;
}

bool GetDiskFreeSpaceEx(const char* root, DiskSpace* space) {
    struct statvfs vfs;
    if (!StatRoot(root, &vfs) || !space) return false;
    // The block counts are in units of f_frsize; f_bsize stands in when that is zero. For example,
    // 1000 available blocks of 4096 bytes give 4096000 bytes.
    const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    // f_bavail leaves out blocks reserved for privileged users, while f_bfree below includes them,
    // so the two free figures can differ.
    space->freeForCaller = static_cast<uint64_t>(vfs.f_bavail) * unit;
    space->totalBytes = static_cast<uint64_t>(vfs.f_blocks) * unit;
    space->totalFree = static_cast<uint64_t>(vfs.f_bfree) * unit;
    return true;
}

bool GetDiskFreeSpaceClusters(const char* root, DiskClusters* clusters) {
    struct statvfs vfs;
    if (!StatRoot(root, &vfs) || !clusters) return false;
    const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    clusters->bytesPerSector = 512;
    // A 4096-byte unit gives 8 sectors per cluster. Units below 512 give 1, which keeps the
    // divisor below from being zero; ten blocks of 256 bytes then count as 2560 / 512 = 5
    // clusters.
    clusters->sectorsPerCluster = unit >= 512 ? unit / 512 : 1;
    // Free clusters are those the caller may use.
    clusters->freeClusters = static_cast<uint64_t>(vfs.f_bavail) * unit / (clusters->sectorsPerCluster * 512);
    clusters->totalClusters = static_cast<uint64_t>(vfs.f_blocks) * unit / (clusters->sectorsPerCluster * 512);
    return true;
}

std::string GetModuleFileName() {
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    return SystemPathToEngine(std::string(buffer, static_cast<size_t>(n)));
}

std::string GetWindowsDirectory() {
    std::string base;
    const char* data = getenv("XDG_DATA_HOME");
    // A relative value is ignored, as the XDG rules ask, and the home folder is used instead.
    if (data && data[0] == '/') {
        base = data;
    } else {
        const char* home = getenv("HOME");
        if (!home || home[0] != '/') return std::string();
        base = std::string(home) + "/.local/share";
    }
    const std::string pellamor = base + "/pellamor";
    const std::string windows = pellamor + "/windows";
    // mkdir makes one level at a time, so the order runs from the outside in. The results are not
    // looked at because a folder that already exists also makes it fail.
    mkdir(base.c_str(), 0700);
    mkdir(pellamor.c_str(), 0700);
    mkdir(windows.c_str(), 0700);
    return SystemPathToEngine(windows);
}

// ---- Removal ----------------------------------------------------------------------

RemoveResult RemoveFileBeneath(const std::vector<std::string>& roots, const char* path,
                               RemoveCheck check, void* context) {
    std::string system, root;
    std::vector<std::string> below;
    if (!path || !ToSystemPath(path, &system)) return RemoveResult::kKept;
    // `allowRoot` is false: a path equal to a root is kept unless it also lies beneath another
    // root.
    if (!FindBeneath(roots, system, false, &root, &below)) return RemoveResult::kKept;
    Descriptor parent;
    if (!OpenParent(root, below, &parent)) {
        return errno == ENOENT ? RemoveResult::kMissing : RemoveResult::kKept;
    }
    return RemoveEntry(parent.Get(), below.back(), check, context, nullptr);
}

RemoveResult RemoveFolderBeneath(const std::vector<std::string>& roots, const char* path,
                                 bool allowRoot) {
    std::string system, root;
    std::vector<std::string> below;
    if (!path || !ToSystemPath(path, &system)) return RemoveResult::kKept;
    if (!FindBeneath(roots, system, allowRoot, &root, &below)) return RemoveResult::kKept;
    Descriptor parent;
    if (!OpenParent(root, below, &parent)) {
        return errno == ENOENT ? RemoveResult::kMissing : RemoveResult::kKept;
    }
    const std::string& name = below.back();
    // Opening with O_DIRECTORY and O_NOFOLLOW turns away files and links, which are reported as
    // kept.
    Descriptor folder(openat(parent.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.Get() < 0) return errno == ENOENT ? RemoveResult::kMissing : RemoveResult::kKept;
    // AT_REMOVEDIR removes only an empty folder, so the system itself tests for emptiness as part
    // of the removal.
    if (unlinkat(parent.Get(), name.c_str(), AT_REMOVEDIR) != 0) {
        if (errno == ENOENT) return RemoveResult::kMissing;
        // POSIX allows either code for a folder that is not empty.
        return errno == ENOTEMPTY || errno == EEXIST ? RemoveResult::kKept : RemoveResult::kFailed;
    }
    return RemoveResult::kRemoved;
}

// ---- Deletion at the next start ---------------------------------------------

const char* const kPendingDeletionsKey = "Software\\Pellamor\\PendingDeletions";

namespace {

// An entry: the root, a zero byte, the levels below it joined by '/', a zero
// byte, then the fingerprint.
std::string EncodeEntry(const std::string& root, const std::vector<std::string>& below,
                        const Fingerprint& print) {
    // A path can't contain a zero byte, so zero separates the fields without escaping. Root "/a"
    // with levels "b" and "c" takes 2 + 1 + 3 + 1 bytes plus 56 for the fingerprint, 63 in all.
    std::string joined;
    for (const std::string& level : below) joined += (joined.empty() ? "" : "/") + level;
    std::string bytes = root;
    bytes += '\0';
    bytes += joined;
    bytes += '\0';
    bytes.append(reinterpret_cast<const char*>(&print), sizeof print);
    return bytes;
}

bool DecodeEntry(const std::string& bytes, std::string* root, std::vector<std::string>* below,
                 Fingerprint* print) {
    const size_t first = bytes.find('\0');
    if (first == std::string::npos) return false;
    const size_t second = bytes.find('\0', first + 1);
    // The fingerprint may itself contain zero bytes, so its start is taken from the second zero
    // and its length must match exactly.
    if (second == std::string::npos || bytes.size() != second + 1 + sizeof *print) return false;
    *root = bytes.substr(0, first);
    *below = SplitSlash(bytes.substr(first + 1, second - first - 1));
    // Copied rather than cast, because the bytes inside the string need not be aligned for the
    // struct.
    std::memcpy(print, bytes.data() + second + 1, sizeof *print);
    // The bytes come from the registry and did not pass through FindBeneath in this run, so the
    // shape of root and levels is tested again. The outputs may be filled in even when the answer
    // is false.
    if (root->empty() || (*root)[0] != '/' || below->empty()) return false;
    for (const std::string& level : *below) {
        if (level == "." || level == "..") return false;
    }
    return true;
}

}  // namespace

bool SchedulePendingDeletion(const std::vector<std::string>& roots, const char* path) {
    std::string system, root;
    std::vector<std::string> below;
    if (!path || !ToSystemPath(path, &system)) return false;
    if (!FindBeneath(roots, system, false, &root, &below)) return false;
    Descriptor parent;
    if (!OpenParent(root, below, &parent)) return false;
    struct stat st;
    // Only an existing regular file can be scheduled. Its state at this moment becomes the
    // fingerprint, so any later write makes the pending removal keep it.
    if (fstatat(parent.Get(), below.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    const std::string entry = EncodeEntry(root, below, FingerprintOf(st));
    RegKey key = nullptr;
    if (RegCreateKey(kRegCurrentUser, kPendingDeletionsKey, kKeyAllAccess, &key, nullptr) != kErrorSuccess) {
        return false;
    }
    // Values are numbered; a free number is the next after the largest.
    uint32_t values = 0;
    RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr);
    // The count is only a starting point, as earlier deletions leave gaps. With values "2" and "3"
    // present it starts at 3, finds that taken and settles on 4.
    uint32_t number = values + 1;
    for (;; number++) {
        const std::string name = std::to_string(number);
        if (RegQueryValue(key, name.c_str(), nullptr, nullptr, nullptr) == kErrorFileNotFound) break;
    }
    const int32_t written = RegSetValue(key, std::to_string(number).c_str(), kRegBinary, entry.data(),
                                        static_cast<uint32_t>(entry.size()));
    RegCloseKey(key);
    return written == kErrorSuccess;
}

int RunPendingDeletions() {
    RegKey key = nullptr;
    if (RegOpenKey(kRegCurrentUser, kPendingDeletionsKey, kKeyAllAccess, &key) != kErrorSuccess) return 0;
    // All entries are read before any is handled, because deleting a value while enumerating would
    // shift the indexes and skip others.
    std::vector<std::pair<std::string, std::string>> entries;
    for (uint32_t index = 0;; index++) {
        char name[256];
        uint32_t nameSize = sizeof name;
        uint32_t dataSize = 0;
        // The first call passes no buffer and learns the data size; the second reads into a string
        // of that size. The name size is passed by pointer, so it is set again in between.
        if (RegEnumValue(key, index, name, &nameSize, nullptr, nullptr, &dataSize) != kErrorSuccess) break;
        std::string data(dataSize, '\0');
        nameSize = sizeof name;
        if (RegEnumValue(key, index, name, &nameSize, nullptr, data.data(), &dataSize) != kErrorSuccess) break;
        data.resize(dataSize);
        entries.emplace_back(name, data);
    }
    int removed = 0;
    for (const auto& [name, data] : entries) {
        std::string root;
        std::vector<std::string> below;
        Fingerprint print{};
        RemoveResult result = RemoveResult::kKept;
        if (DecodeEntry(data, &root, &below, &print)) {
            Descriptor parent;
            if (OpenParent(root, below, &parent)) {
                // No check function is available at this point; the stored fingerprint takes its
                // place.
                result = RemoveEntry(parent.Get(), below.back(), nullptr, nullptr, &print);
            } else {
                result = RemoveResult::kMissing;
            }
        }
        // Only an entry still in use stays for another start. Every other outcome, including a
        // failed removal or an entry that can't be decoded, drops it from the list.
        if (result == RemoveResult::kInUse) continue;
        if (result == RemoveResult::kRemoved) removed++;
        RegDeleteValue(key, name.c_str());
    }
    RegCloseKey(key);
    return removed;
}

}  // namespace plat
