/*
 * Gives file operations with Windows-style results on top of POSIX calls. Shift-JIS paths with
 * drive letters are split, resolved and converted to UTF-8 system paths, with a search for names
 * that differ in case; the result is then opened. A handle is a plain file descriptor, and a table
 * beside it records the file's identity, access and share mode, against which later opens, reads,
 * writes and deletes are checked. One mutex guards that table and another the drive table. Error
 * codes are kept per thread, and several calls leave the last code alone when they succeed.
 */
#include "platform/File.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "platform/CodePage.h"

namespace plat {
namespace {

// Not a success flag: ReadFile, for one, leaves an old code here when it succeeds, while an open
// that succeeds may set kFileErrorAlreadyExists.
thread_local uint32_t tLastError = 0;

// ENOENT cannot tell a missing file from a missing folder, so OpenSystemPath and CreateDirectory
// refine that case themselves.
uint32_t ErrorFromErrno(int e) {
    switch (e) {
        case ENOENT:
            return kFileErrorFileNotFound;
        case ENOTDIR:
            return kFileErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return kFileErrorAccessDenied;
        case EEXIST:
            return kFileErrorFileExists;
        case EMFILE:
        case ENFILE:
            return kFileErrorTooManyOpenFiles;
        case ENOSPC:
            return kFileErrorDiskFull;
        case EBADF:
            return kFileErrorInvalidHandle;
        case EINVAL:
            return kFileErrorInvalidParameter;
        default:
            return kFileErrorGeneral;
    }
}

// Answers false so that a bool function can record the code and leave in one statement.
bool Fail(uint32_t code) {
    tLastError = code;
    return false;
}

// ---- Drive table -----------------------------------------------------------

struct Drive {
    std::string folder;
    uint32_t type = kDriveFixed;
};

std::mutex& DriveMutex() {
    static std::mutex m;
    return m;
}

std::map<char, Drive>& Drives() {
    // Drive C starts at the system root. The map is not destroyed at exit, so late calls still
    // find it; callers hold DriveMutex.
    static auto* drives = new std::map<char, Drive>{{'C', Drive{"/", kDriveFixed}}};
    return *drives;
}

char UpperLetter(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Hands out a copy, which stays valid after the lock is gone even if SetDriveRoot changes the
// table.
bool LookUpDrive(char letter, Drive* out) {
    std::lock_guard<std::mutex> lock(DriveMutex());
    auto it = Drives().find(UpperLetter(letter));
    if (it == Drives().end()) return false;
    *out = it->second;
    return true;
}

// ---- Engine paths ----------------------------------------------------------

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

struct EnginePath {
    char drive = 0;                  // upper-case letter, 0 for none
    bool rooted = false;             // begins with a separator (after the drive)
    bool trailing = false;           // ends with a separator
    std::vector<std::string> parts;  // Shift-JIS, "." and ".." still in
};

// Splits at separators, stepping over double-byte characters whole.
EnginePath ParseEnginePath(const char* path) {
    EnginePath p;
    size_t i = 0;
    if (IsLetter(path[0]) && path[1] == ':') {
        p.drive = UpperLetter(path[0]);
        i = 2;
    }
    p.rooted = IsSeparator(path[i]);
    std::string part;
    bool lastWasSeparator = false;
    for (; path[i]; ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        // The second byte of a Shift-JIS character can equal a backslash, as in 0x83 0x5C. Taking
        // both bytes together keeps such a name in one piece; a lead byte at the very end counts
        // as a single byte.
        if (IsLeadByte(c) && path[i + 1]) {
            part += path[i];
            part += path[++i];
            lastWasSeparator = false;
        } else if (IsSeparator(path[i])) {
            // Empty parts are dropped, so "c:\data\\a.txt" gives drive C and the parts "data" and
            // "a.txt".
            if (!part.empty()) p.parts.push_back(part);
            part.clear();
            lastWasSeparator = true;
        } else {
            part += path[i];
            lastWasSeparator = false;
        }
    }
    if (!part.empty()) p.parts.push_back(part);
    // A path that is just a separator is rooted but not trailing, which keeps GetFullPathName from
    // writing the separator twice.
    p.trailing = lastWasSeparator && !p.parts.empty();
    return p;
}

// Resolves "." and ".." in place; ".." at the root stays at the root.
void ResolveDots(std::vector<std::string>& parts) {
    std::vector<std::string> out;
    for (auto& part : parts) {
        if (part == ".") continue;
        if (part == "..") {
            // Works on the text alone: "link\.." drops "link" even where it is a symbolic link
            // leading elsewhere.
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(std::move(part));
    }
    parts = std::move(out);
}

std::vector<std::string> SplitSystemPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

std::string CurrentFolder() {
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) {
        // ERANGE means the buffer was too small, so it is doubled and tried again; after other
        // failures the root stands in.
        if (errno != ERANGE) return "/";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

bool EqualNoCaseAscii(const std::string& a, const char* b) {
    size_t n = a.size();
    for (size_t i = 0; i < n; ++i) {
        // Testing b[i] first stops at the end of the shorter name, and the check after the loop
        // refuses a longer one. Bytes outside ASCII must match exactly.
        if (!b[i] || UpperLetter(a[i]) != UpperLetter(b[i])) return false;
    }
    return b[n] == 0;
}

// The entry of `folder` whose name equals `name` but for ASCII case; empty
// when there is none.
std::string FindNoCase(const std::string& folder, const std::string& name) {
    DIR* dir = opendir(folder.empty() ? "/" : folder.c_str());
    if (!dir) return {};
    std::string best;
    while (dirent* entry = readdir(dir)) {
        // Several entries can differ in case alone. Taking the smallest makes the choice
        // independent of the folder's listing order: "data" finds "DATA" before "Data".
        if (EqualNoCaseAscii(name, entry->d_name) && (best.empty() || best > entry->d_name)) {
            best = entry->d_name;
        }
    }
    closedir(dir);
    return best;
}

// Joins the parts under `root`, replacing each missing part by a match that
// differs in case only.
std::string JoinWithCaseFallback(const std::string& root, const std::vector<std::string>& parts) {
    std::string path = root;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    bool searching = true;
    for (const auto& part : parts) {
        std::string folder = path;
        if (path != "/") path += '/';
        std::string candidate = path + part;
        struct stat st;
        // The exact name wins over a case variant. lstat counts a symbolic link as present even
        // when its target is missing.
        if (searching && lstat(candidate.c_str(), &st) != 0) {
            std::string match = FindNoCase(folder, part);
            if (!match.empty()) {
                candidate = path + match;
            } else {
                // Nothing below a missing folder can exist.
                searching = false;
            }
        }
        // A part without a match keeps the caller's spelling, so the path can still name a file
        // about to be created: with /Data on disk, "data" and "New.txt" give /Data/New.txt.
        path = candidate;
    }
    return path;
}

// ---- Handles and share modes ------------------------------------------------

struct OpenFileRecord {
    dev_t device;
    ino_t inode;
    uint32_t access;
    uint32_t share;
};

// Guards Handles(). An open keeps it from the system call through the share check to the new
// entry, so two threads cannot both pass the check before either is recorded.
std::mutex& HandleMutex() {
    static std::mutex m;
    return m;
}

std::map<int, OpenFileRecord>& Handles() {
    static auto* handles = new std::map<int, OpenFileRecord>;
    return *handles;
}

std::atomic<uint64_t> gOpenCount{0};

// True when a new handle with `access` and `share` may join the handles
// already open on the file. Caller holds HandleMutex.
bool ShareAllows(dev_t device, ino_t inode, uint32_t access, uint32_t share) {
    // The check runs both ways: the newcomer's access must be shared by each earlier handle, and
    // their access must be shared by the newcomer. A reader that shares reading refuses a writer,
    // and a second reader that shares nothing is refused as well. Handles of other processes are
    // not seen.
    for (const auto& [fd, rec] : Handles()) {
        if (rec.device != device || rec.inode != inode) continue;
        if ((access & kFileAccessRead) && !(rec.share & kFileShareRead)) return false;
        if ((access & kFileAccessWrite) && !(rec.share & kFileShareWrite)) return false;
        if ((rec.access & kFileAccessRead) && !(share & kFileShareRead)) return false;
        if ((rec.access & kFileAccessWrite) && !(share & kFileShareWrite)) return false;
    }
    return true;
}

// Copies the record out, so reads and writes run without holding the mutex.
bool FindHandle(FileHandle file, OpenFileRecord* out) {
    std::lock_guard<std::mutex> lock(HandleMutex());
    auto it = Handles().find(file);
    if (it == Handles().end()) return Fail(kFileErrorInvalidHandle);
    *out = it->second;
    return true;
}

FileHandle OpenSystemPath(const std::string& path, uint32_t access, uint32_t share,
                          uint32_t disposition, mode_t permissions) {
    if (disposition < kFileCreateNew || disposition > kFileTruncateExisting) {
        Fail(kFileErrorInvalidParameter);
        return kInvalidFileHandle;
    }
    // Emptying a file on request needs write access. kFileCreateAlways is let through without it
    // and handled further down.
    if (disposition == kFileTruncateExisting && !(access & kFileAccessWrite)) {
        Fail(kFileErrorAccessDenied);
        return kInvalidFileHandle;
    }
    int flags = O_CLOEXEC;
    if ((access & kFileAccessRead) && (access & kFileAccessWrite)) {
        flags |= O_RDWR;
    } else if (access & kFileAccessWrite) {
        flags |= O_WRONLY;
    } else {
        // Also taken when neither access bit is set. Such a handle can be measured with
        // GetFileSize, but ReadFile and WriteFile refuse it.
        flags |= O_RDONLY;
    }
    // O_EXCL makes the test for an existing file and the creation one step. O_TRUNC is left out on
    // purpose, since it would empty the file before the share check.
    if (disposition == kFileCreateNew) flags |= O_CREAT | O_EXCL;
    if (disposition == kFileCreateAlways || disposition == kFileOpenAlways) flags |= O_CREAT;

    std::lock_guard<std::mutex> lock(HandleMutex());
    // Counts attempts, so opens that fail from here on are included; arguments refused above are
    // not.
    gOpenCount++;
    struct stat before;
    // Has to be asked before the open, because O_CREAT gives no sign of whether the file was
    // already there.
    bool existed = stat(path.c_str(), &before) == 0;
    int fd;
    do {
        fd = open(path.c_str(), flags, permissions);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        uint32_t code = ErrorFromErrno(errno);
        if (code == kFileErrorFileNotFound) {
            // A missing folder on the way is a missing path.
            std::string parent = path.substr(0, path.find_last_of('/'));
            struct stat st;
            // For "/a/b/c.txt" the folder looked at is "/a/b". An empty parent means the file sits
            // directly in the root, which exists.
            if (!parent.empty() && stat(parent.c_str(), &st) != 0) code = kFileErrorPathNotFound;
        }
        Fail(code);
        return kInvalidFileHandle;
    }
    struct stat st;
    // The system lets a folder be opened for reading, so it is turned away here.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        Fail(kFileErrorAccessDenied);
        return kInvalidFileHandle;
    }
    // The share check comes before any truncation, so that a refused open
    // leaves the file as it was.
    if (!ShareAllows(st.st_dev, st.st_ino, access, share)) {
        close(fd);
        Fail(kFileErrorSharingViolation);
        return kInvalidFileHandle;
    }
    // A file that kFileCreateAlways has just created is empty already, and kFileOpenAlways keeps
    // the content it finds.
    bool truncate =
        (disposition == kFileCreateAlways && existed) || disposition == kFileTruncateExisting;
    if (truncate && st.st_size != 0) {
        // Holds a system call result: 0 is success.
        int ok;
        if (access & kFileAccessWrite) {
            ok = ftruncate(fd, 0);
        } else {
            // Replacing a file opened for reading only still empties it.
            int w = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            ok = w < 0 ? -1 : ftruncate(w, 0);
            if (w >= 0) close(w);
        }
        if (ok != 0) {
            uint32_t code = ErrorFromErrno(errno);
            close(fd);
            Fail(code);
            return kInvalidFileHandle;
        }
    }
    Handles()[fd] = OpenFileRecord{st.st_dev, st.st_ino, access, share};
    // A successful open of an existing file reports kFileErrorAlreadyExists for these two
    // dispositions, which lets the caller tell it from a new file.
    bool announce = existed && (disposition == kFileCreateAlways || disposition == kFileOpenAlways);
    tLastError = announce ? kFileErrorAlreadyExists : kFileErrorNone;
    return fd;
}

}  // namespace

uint32_t GetLastFileError() {
    return tLastError;
}
void SetLastFileError(uint32_t code) {
    tLastError = code;
}

// A null folder removes the drive, and a character that is no letter is ignored. Files already
// open are unaffected, as paths are looked up when opening.
void SetDriveRoot(char letter, const char* folder, uint32_t type) {
    if (!IsLetter(letter)) return;
    std::lock_guard<std::mutex> lock(DriveMutex());
    if (folder) {
        Drives()[UpperLetter(letter)] = Drive{folder, type};
    } else {
        Drives().erase(UpperLetter(letter));
    }
}

uint32_t GetDriveType(const char* root) {
    if (!root) return kDriveUnknown;
    if (IsSeparator(root[0]) && root[1] == 0) return kDriveFixed;
    if (!IsLetter(root[0]) || root[1] != ':') return kDriveUnknown;
    // Accepts the bare root of a drive, such as "C:" or "C:\"; anything longer, such as "C:\x", is
    // kDriveUnknown.
    if (root[2] != 0 && !(IsSeparator(root[2]) && root[3] == 0)) return kDriveUnknown;
    Drive drive;
    if (!LookUpDrive(root[0], &drive)) return kDriveNoRootDir;
    struct stat st;
    if (stat(drive.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kDriveNoRootDir;
    return drive.type;
}

// Succeeds for files that do not exist; the failures are a null or empty path and a drive that is
// not in the table.
bool ToSystemPath(const char* enginePath, std::string* systemPath) {
    if (!enginePath || !enginePath[0]) return Fail(kFileErrorPathNotFound);
    EnginePath p = ParseEnginePath(enginePath);
    std::string root;
    std::vector<std::string> parts;
    // p.rooted is not consulted once a drive is given, so "C:foo" and "C:\foo" name the same file.
    if (p.drive) {
        Drive drive;
        if (!LookUpDrive(p.drive, &drive)) return Fail(kFileErrorPathNotFound);
        root = drive.folder;
    } else if (p.rooted) {
        root = "/";
    } else {
        // Relative names are resolved lexically against the current folder.
        root = "/";
        parts = SplitSystemPath(CurrentFolder());
    }
    // Conversion follows the split because separators have to be judged on the Shift-JIS bytes.
    for (const auto& part : p.parts) parts.push_back(SjisToUtf8(part));
    // The current folder is already in front of a relative name, so ".." can climb it: "..\save"
    // in /opt/game becomes /opt/save. A drive's folder is joined afterwards, so "C:\..\x" is x in
    // that folder.
    ResolveDots(parts);
    *systemPath = JoinWithCaseFallback(root, parts);
    return true;
}

std::string SystemPathToEngine(const std::string& systemPath) {
    return Utf8ToSjis(systemPath);
}

std::string GetFullPathName(const char* enginePath) {
    if (!enginePath || !enginePath[0]) return {};
    // Builds the name from text alone and leaves the drive letter unmapped: "c:data\..\x\" becomes
    // "C:\x\". Without a drive the result uses forward slashes.
    EnginePath p = ParseEnginePath(enginePath);
    std::vector<std::string> parts;
    if (!p.drive && !p.rooted) {
        for (auto& part : SplitSystemPath(CurrentFolder())) parts.push_back(Utf8ToSjis(part));
    }
    parts.insert(parts.end(), p.parts.begin(), p.parts.end());
    ResolveDots(parts);
    char separator = p.drive ? '\\' : '/';
    std::string full;
    if (p.drive) {
        full += p.drive;
        full += ':';
    }
    full += separator;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) full += separator;
        full += parts[i];
    }
    if (p.trailing && !parts.empty()) full += separator;
    return full;
}

FileHandle CreateFile(const char* enginePath, uint32_t access, uint32_t share,
                      uint32_t disposition) {
    std::string path;
    if (!ToSystemPath(enginePath, &path)) return kInvalidFileHandle;
    // These permissions are narrowed by the process's umask; temporary and private files ask for
    // 0600 instead.
    return OpenSystemPath(path, access, share, disposition, 0666);
}

bool CloseFile(FileHandle file) {
    {
        std::lock_guard<std::mutex> lock(HandleMutex());
        // The entry goes before the descriptor is closed. The other way round, another thread
        // could be given the same number in between and lose its new entry here.
        if (Handles().erase(file) == 0) return Fail(kFileErrorInvalidHandle);
    }
    close(file);
    return true;
}

bool ReadFile(FileHandle file, void* buffer, uint32_t bytes, uint32_t* done) {
    if (done) *done = 0;
    OpenFileRecord rec;
    if (!FindHandle(file, &rec)) return false;
    if (!(rec.access & kFileAccessRead)) return Fail(kFileErrorAccessDenied);
    auto* out = static_cast<char*>(buffer);
    uint32_t total = 0;
    // Keeps reading until the request is filled or the file ends. Asking for 150 bytes of a
    // 100-byte file succeeds with 100 in `done`, so the end shows as a short count, not an error.
    while (total < bytes) {
        ssize_t n = read(file, out + total, bytes - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes moved before the failure are still reported, as the file position has advanced
            // past them.
            if (done) *done = total;
            return Fail(ErrorFromErrno(errno));
        }
        if (n == 0) break;
        total += static_cast<uint32_t>(n);
    }
    if (done) *done = total;
    return true;
}

bool WriteFile(FileHandle file, const void* buffer, uint32_t bytes, uint32_t* done) {
    if (done) *done = 0;
    OpenFileRecord rec;
    if (!FindHandle(file, &rec)) return false;
    if (!(rec.access & kFileAccessWrite)) return Fail(kFileErrorAccessDenied);
    auto* in = static_cast<const char*>(buffer);
    uint32_t total = 0;
    // The system may take part of the data in one call, so the rest is offered again from where it
    // stopped.
    while (total < bytes) {
        ssize_t n = write(file, in + total, bytes - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done) *done = total;
            return Fail(ErrorFromErrno(errno));
        }
        total += static_cast<uint32_t>(n);
    }
    if (done) *done = total;
    return true;
}

bool SeekFile(FileHandle file, int64_t distance, uint32_t method, uint64_t* position) {
    OpenFileRecord rec;
    if (!FindHandle(file, &rec)) return false;
    int whence;
    switch (method) {
        case kFileBegin:
            whence = SEEK_SET;
            break;
        case kFileCurrent:
            whence = SEEK_CUR;
            break;
        case kFileEnd:
            whence = SEEK_END;
            break;
        default:
            return Fail(kFileErrorInvalidParameter);
    }
    off_t result = lseek(file, static_cast<off_t>(distance), whence);
    // `whence` is known to be valid here, so EINVAL is read as a position before the start of the
    // file.
    if (result < 0) return Fail(errno == EINVAL ? kFileErrorNegativeSeek : ErrorFromErrno(errno));
    if (position) *position = static_cast<uint64_t>(result);
    return true;
}

bool GetFileSize(FileHandle file, uint64_t* size) {
    OpenFileRecord rec;
    if (!FindHandle(file, &rec)) return false;
    struct stat st;
    if (fstat(file, &st) != 0) return Fail(ErrorFromErrno(errno));
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool SetEndOfFile(FileHandle file) {
    OpenFileRecord rec;
    if (!FindHandle(file, &rec)) return false;
    if (!(rec.access & kFileAccessWrite)) return Fail(kFileErrorAccessDenied);
    off_t position = lseek(file, 0, SEEK_CUR);
    // Cuts the file at the current position, or extends it with zero bytes when the position lies
    // past the end. The position itself stays.
    if (position < 0 || ftruncate(file, position) != 0) return Fail(ErrorFromErrno(errno));
    return true;
}

FileHandle DuplicateFile(FileHandle file, uint32_t access) {
    // Held from lookup to the new entry. CloseFile must remove the entry under this mutex before
    // closing, so the descriptor stays open meanwhile.
    std::lock_guard<std::mutex> lock(HandleMutex());
    auto it = Handles().find(file);
    if (it == Handles().end()) {
        Fail(kFileErrorInvalidHandle);
        return kInvalidFileHandle;
    }
    OpenFileRecord rec = it->second;
    // The copy may have less access than the original but not more: a read-write handle can give a
    // read-only one, not the reverse.
    if (access & ~rec.access) {
        Fail(kFileErrorAccessDenied);
        return kInvalidFileHandle;
    }
    // The system duplicate shares one file position with the original, so a seek or read on either
    // moves both. Each still needs its own CloseFile.
    int copy = fcntl(file, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        Fail(ErrorFromErrno(errno));
        return kInvalidFileHandle;
    }
    // The copy is the same open file: its share mode is the original's.
    Handles()[copy] = OpenFileRecord{rec.device, rec.inode, access, rec.share};
    tLastError = kFileErrorNone;
    return copy;
}

bool DeleteFile(const char* enginePath) {
    std::string path;
    if (!ToSystemPath(enginePath, &path)) return false;
    // Held through the unlink so that no open can slip in after the sharing check.
    std::lock_guard<std::mutex> lock(HandleMutex());
    struct stat st;
    // lstat and unlink both act on a symbolic link itself, not on its target.
    if (lstat(path.c_str(), &st) != 0) return Fail(ErrorFromErrno(errno));
    if (S_ISDIR(st.st_mode)) return Fail(kFileErrorAccessDenied);
    for (const auto& [fd, rec] : Handles()) {
        if (rec.device == st.st_dev && rec.inode == st.st_ino && !(rec.share & kFileShareDelete)) {
            return Fail(kFileErrorSharingViolation);
        }
    }
    // Handles that do share deletion go on working: the name disappears, and the data stays until
    // the last one closes.
    if (unlink(path.c_str()) != 0) return Fail(ErrorFromErrno(errno));
    return true;
}

// The same test as in DeleteFile, which cannot call this because it already holds the mutex.
bool IsHeldWithoutDeleteSharing(uint64_t device, uint64_t inode) {
    std::lock_guard<std::mutex> lock(HandleMutex());
    for (const auto& [fd, rec] : Handles()) {
        if (rec.device == device && rec.inode == inode && !(rec.share & kFileShareDelete)) return true;
    }
    return false;
}

bool FileExists(const char* enginePath) {
    std::string path;
    if (!ToSystemPath(enginePath, &path)) return false;
    struct stat st;
    // Folders count as well, while a symbolic link with a missing target does not.
    return stat(path.c_str(), &st) == 0;
}

bool CreateDirectory(const char* enginePath) {
    std::string path;
    if (!ToSystemPath(enginePath, &path)) return Fail(kFileErrorPathNotFound);
    if (mkdir(path.c_str(), 0755) == 0) {
        tLastError = kFileErrorNone;
        return true;
    }
    // Mapped by hand, since ErrorFromErrno would give kFileErrorFileExists. ENOENT means a missing
    // parent: one level is created, not a chain.
    if (errno == EEXIST) return Fail(kFileErrorAlreadyExists);
    if (errno == ENOENT) return Fail(kFileErrorPathNotFound);
    return Fail(ErrorFromErrno(errno));
}

FileHandle CreateTemporaryFile(const char* folder, const char* prefix, std::string* enginePath) {
    std::string folderPath;
    if (!ToSystemPath(folder, &folderPath)) return kInvalidFileHandle;
    static std::atomic<uint32_t> counter{0};
    // `folder` is neither null nor empty by now, because ToSystemPath has refused both.
    std::string engineFolder = folder;
    if (!IsSeparator(engineFolder.back())) engineFolder += '\\';
    std::string utf8Prefix = SjisToUtf8(prefix ? prefix : "");
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        // Time separates successive runs, the process id in the upper bits separates processes,
        // and the multiplied counter spreads calls within one process over all 32 bits.
        uint32_t unique = static_cast<uint32_t>(now.tv_nsec) ^
                          (static_cast<uint32_t>(getpid()) << 16) ^
                          (counter.fetch_add(1) * 0x9E3779B9u);
        char name[16];
        snprintf(name, sizeof name, "%08X", unique);
        std::string path = folderPath + (folderPath.back() == '/' ? "" : "/") + utf8Prefix + name;
        FileHandle file =
            OpenSystemPath(path, kFileAccessRead | kFileAccessWrite, 0, kFileCreateNew, 0600);
        if (file != kInvalidFileHandle) {
            if (enginePath) *enginePath = engineFolder + (prefix ? prefix : "") + name;
            return file;
        }
        // A name clash is worth another try; any other error would come back each time. After 100
        // clashes the last code is still kFileErrorFileExists.
        if (tLastError != kFileErrorFileExists) return kInvalidFileHandle;
    }
    return kInvalidFileHandle;
}

FileHandle CreatePrivateFile(const char* enginePath) {
    std::string path;
    if (!ToSystemPath(enginePath, &path)) return kInvalidFileHandle;
    // Fails if the file exists, so the owner-only permissions apply to a file made by this call.
    return OpenSystemPath(path, kFileAccessRead | kFileAccessWrite, 0, kFileCreateNew, 0600);
}

uint64_t GetFileOpenCount() {
    return gOpenCount.load();
}

FileHandle GetStandardHandle(int which) {
    if (which != 0 && which != 1) {
        Fail(kFileErrorInvalidParameter);
        return kInvalidFileHandle;
    }
    // Gives out a duplicate, so CloseFile on it leaves the process's own standard stream open.
    int copy = fcntl(which, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        Fail(ErrorFromErrno(errno));
        return kInvalidFileHandle;
    }
    struct stat st;
    if (fstat(copy, &st) != 0) {
        close(copy);
        Fail(ErrorFromErrno(errno));
        return kInvalidFileHandle;
    }
    std::lock_guard<std::mutex> lock(HandleMutex());
    Handles()[copy] = OpenFileRecord{st.st_dev, st.st_ino,
                                     which == 0 ? kFileAccessRead : kFileAccessWrite,
                                     kFileShareRead | kFileShareWrite | kFileShareDelete};
    tLastError = kFileErrorNone;
    return copy;
}

bool IsSeekableFile(FileHandle file) {
    OpenFileRecord rec;
    if (!FindHandle(file, &rec)) return false;
    // A move by 0 changes nothing but fails on pipes and the like. That answer does not set the
    // last error.
    return lseek(file, 0, SEEK_CUR) != static_cast<off_t>(-1);
}

bool MoveFile(const char* fromEnginePath, const char* toEnginePath) {
    std::string from, to;
    if (!ToSystemPath(fromEnginePath, &from) || !ToSystemPath(toEnginePath, &to)) return false;
    // RENAME_NOREPLACE makes the system refuse an existing target in the same step. The target has
    // been through the case search too, so moving to "SAVE.DAT" is refused when "save.dat" is
    // there.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return Fail(errno == EEXIST ? kFileErrorAlreadyExists : ErrorFromErrno(errno));
    }
    tLastError = kFileErrorNone;
    return true;
}

namespace {

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Matches a Shift-JIS name against a pattern of `*` and `?`; a double-byte
// character counts as one for `?`.
bool MatchWildcard(const char* p, const char* n) {
    while (*p) {
        if (*p == '*') {
            while (*p == '*') ++p;
            if (!*p) return true;
            // Tries the rest of the pattern at each tail of the name, the empty one included. For
            // "*.TXT" and "a.b.txt" the tail ".b.txt" fails at the b, and ".txt" then matches.
            for (const char* t = n;; ) {
                if (MatchWildcard(p, t)) return true;
                if (!*t) return false;
                // Steps over whole characters, so the second byte of one is not mistaken for the
                // start of another.
                t += IsLeadByte(*t) && t[1] ? 2 : 1;
            }
        }
        if (!*n) return false;
        const int step = IsLeadByte(*n) && n[1] ? 2 : 1;
        if (*p == '?') {
            ++p;
        } else {
            const int pstep = IsLeadByte(*p) && p[1] ? 2 : 1;
            if (pstep != step) return false;
            // Case is folded for single bytes alone. In a double-byte character the second byte
            // may look like a letter, and folding it would make different characters equal.
            if (step == 1 ? FoldAscii(*p) != FoldAscii(*n) : (p[0] != n[0] || p[1] != n[1])) return false;
            p += pstep;
        }
        n += step;
    }
    // The pattern is used up, so the name must be too.
    return !*n;
}

}  // namespace

bool FindFiles(const char* enginePattern, std::vector<FoundFile>* out) {
    if (!enginePattern || !out) return Fail(kFileErrorInvalidParameter);
    std::string text(enginePattern);
    size_t cut = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        // Skips the second byte, which may look like a backslash, so the cut falls on a real
        // separator.
        if (IsLeadByte(text[i]) && i + 1 < text.size()) {
            ++i;
            continue;
        }
        if (IsSeparator(text[i])) cut = i;
    }
    // The separator stays with the folder, so a pattern such as "\*.dat" searches "\" and not an
    // empty path.
    std::string folder = cut == std::string::npos ? "." : text.substr(0, cut + 1);
    std::string pattern = cut == std::string::npos ? text : text.substr(cut + 1);
    // As on Windows, "*.*" also finds names without a dot.
    if (pattern == "*.*") pattern = "*";
    std::string path;
    if (!ToSystemPath(folder.c_str(), &path)) return false;
    DIR* dir = opendir(path.c_str());
    if (!dir) return Fail(ErrorFromErrno(errno));
    while (dirent* entry = readdir(dir)) {
        const std::string utf8 = entry->d_name;
        if (utf8 == "." || utf8 == "..") continue;
        // An engine path would split such a name in two, so it could not be opened by the name
        // reported.
        if (utf8.find('\\') != std::string::npos) continue;
        const std::string engine = Utf8ToSjis(utf8);
        // A name that does not survive the trip to Shift-JIS and back would lead to a different
        // file or none, so it is left out.
        if (SjisToUtf8(engine) != utf8) continue;
        if (!MatchWildcard(pattern.c_str(), engine.c_str())) continue;
        struct stat st;
        const std::string full = path + (path.back() == '/' ? "" : "/") + utf8;
        if (stat(full.c_str(), &st) != 0) continue;
        // Matches are added to whatever `out` already holds, in the folder's own order. Finding
        // none is still a success.
        out->push_back(FoundFile{engine, S_ISDIR(st.st_mode) ? kFileAttributeFolder : 0u,
                                 static_cast<uint64_t>(st.st_size)});
    }
    closedir(dir);
    tLastError = kFileErrorNone;
    return true;
}

}  // namespace plat
