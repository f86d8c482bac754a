// What the user's session and machine offer an installer: starting files
// and documents, restarting the session, disk and system queries, removal of
// files beneath a root, and deletion at the next start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// --- Starting files -------------------------------------------------------

// How a file is started: the program and its whole argument vector
// (argv[0] included). Never through a shell.
struct LaunchRequest {
    std::string program;
    std::vector<std::string> argv;
};

class Launcher {
public:
    virtual ~Launcher() = default;
    // True when the program was started.
    virtual bool Launch(const LaunchRequest& request) = 0;
};
// Installs a launcher (null restores the one that spawns processes).
void SetLauncher(Launcher* launcher);

// Splits a command line the way the engine's programs split theirs: blanks
// separate arguments; double quotes group; 2n backslashes before a quote
// give n backslashes and the quote acts, 2n+1 give n and a literal quote;
// other backslashes are literal; "" inside quotes is a literal quote.
std::vector<std::string> SplitCommandLine(const std::string& line);

// Starts `file` (engine text) with the verb: "open", "explore" or empty
// (anything else fails). URLs (http, https, ftp), folders and documents go
// to xdg-open; an executable file runs with the parameters split by
// SplitCommandLine. False when refused or nothing could be started.
bool ShellExecute(const char* verb, const char* file, const char* parameters);

// --- Restarting the session -----------------------------------------------

class SessionService {
public:
    virtual ~SessionService() = default;
    // Asks for a restart (interactive: the user's own authorisation, never
    // forced). True when the request was accepted.
    virtual bool RequestReboot() = 0;
};
// Installs the session service (null restores the headless one, which
// records each request and accepts it without restarting anything).
void SetSessionService(SessionService* service);
bool RequestReboot();
// The headless record: requests made since the last call.
int TakeRebootRequests();

// --- Queries ----------------------------------------------------------------

struct DiskSpace {
    uint64_t freeForCaller;
    uint64_t totalBytes;
    uint64_t totalFree;
};
struct DiskClusters {
    uint64_t sectorsPerCluster;
    uint64_t bytesPerSector;
    uint64_t freeClusters;
    uint64_t totalClusters;
};
// The volume of an engine root ("C:\"): the label (always empty here) and
// the serial (from the file system's id). False when the root has no folder.
bool GetVolumeInformation(const char* root, std::string* label, uint32_t* serial);
// Byte counts of the root's file system.
bool GetDiskFreeSpaceEx(const char* root, DiskSpace* space);
// The same in 512-byte sectors and clusters of the file system's block size.
bool GetDiskFreeSpaceClusters(const char* root, DiskClusters* clusters);
// The running executable as an engine path (empty when unknown).
std::string GetModuleFileName();
// The user's system folder as an engine path: "windows" in the data folder
// ($XDG_DATA_HOME, else ~/.local/share) under "pellamor"; made when missing.
std::string GetWindowsDirectory();

// --- Removal ----------------------------------------------------------------

enum class RemoveResult {
    kRemoved,  // gone now
    kMissing,  // was not there
    kKept,     // refused: outside the roots, a link, not a regular file or
               // real folder, not empty, or the check said no
    kInUse,    // held open without delete sharing: try again later
    kFailed,   // the system refused
};

// Removes the file at the engine path when it lies beneath one of the roots
// (engine paths), is a regular file reached without following any link
// below the root, and `check` (given an open descriptor of it, may be
// empty) agrees.
using RemoveCheck = bool (*)(int fd, void* context);
RemoveResult RemoveFileBeneath(const std::vector<std::string>& roots, const char* path,
                               RemoveCheck check, void* context);
// Removes the folder at the engine path when it lies beneath one of the
// roots, is a real folder (no link) and is empty. The roots themselves are
// removed only when `allowRoot`.
RemoveResult RemoveFolderBeneath(const std::vector<std::string>& roots, const char* path,
                                 bool allowRoot);

// Files that could not be removed now go to a per-user list in the current
// user's registry (key kPendingDeletionsKey): the root they lie beneath, the
// path below it, and the identity, size and change time the file had when
// it was checked. The next start of the library removes each by the same
// rules, and only while it is that same, unchanged file.
extern const char* const kPendingDeletionsKey;
bool SchedulePendingDeletion(const std::vector<std::string>& roots, const char* path);
// Works through the list; entries still in use stay. Answers the number
// removed.
int RunPendingDeletions();

}  // namespace plat
