// Files and engine paths.
//
// The engine names files with Shift-JIS (CP932) text, `\` or `/` as
// separators and maybe a drive letter. This layer owns the one policy that
// turns such a name into a Linux path:
//
// - The text is split at `\` and `/` (never inside a double-byte
//   character), "." and ".." are resolved lexically (".." stops at the root),
//   and each part is converted to UTF-8.
// - A drive letter maps through the drive table to a folder. The table holds
//   C: -> "/" until changed; a letter without an entry has no root, and
//   every name on it fails. "C:name" counts from the drive's root.
// - A name that begins with a separator counts from "/", any other name from
//   the current folder.
// - When a part of the name does not exist exactly, an entry of the same
//   folder whose name differs only in ASCII case stands in for it (the first
//   in byte order when several do). A missing last part is kept as written,
//   so a new file gets the name the engine gave.
//
// Share modes are enforced between the handles of this process only; other
// processes are not restricted. Handles are never inherited by children.
// Failures set a thread-local error code with the system's numbering.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

using FileHandle = int;
constexpr FileHandle kInvalidFileHandle = -1;

// Access rights.
enum : uint32_t {
    kFileAccessRead = 0x80000000u,
    kFileAccessWrite = 0x40000000u,
};

// Share modes: what other handles on the same file may do.
enum : uint32_t {
    kFileShareRead = 1,
    kFileShareWrite = 2,
    kFileShareDelete = 4,
};

// Dispositions.
enum : uint32_t {
    kFileCreateNew = 1,         // fails when the file exists (exclusive)
    kFileCreateAlways = 2,      // creates, or truncates an existing file
    kFileOpenExisting = 3,      // fails when the file is missing
    kFileOpenAlways = 4,        // opens, or creates a missing file
    kFileTruncateExisting = 5,  // opens and truncates; needs write access
};

// Move methods of SeekFile.
enum : uint32_t {
    kFileBegin = 0,
    kFileCurrent = 1,
    kFileEnd = 2,
};

// Drive types.
enum : uint32_t {
    kDriveUnknown = 0,
    kDriveNoRootDir = 1,
    kDriveRemovable = 2,
    kDriveFixed = 3,
    kDriveRemote = 4,
    kDriveCdRom = 5,
    kDriveRamDisk = 6,
};

// Error codes.
enum : uint32_t {
    kFileErrorNone = 0,
    kFileErrorFileNotFound = 2,
    kFileErrorPathNotFound = 3,
    kFileErrorTooManyOpenFiles = 4,
    kFileErrorAccessDenied = 5,
    kFileErrorInvalidHandle = 6,
    kFileErrorGeneral = 31,
    kFileErrorSharingViolation = 32,
    kFileErrorFileExists = 80,
    kFileErrorInvalidParameter = 87,
    kFileErrorDiskFull = 112,
    kFileErrorNegativeSeek = 131,
    kFileErrorAlreadyExists = 183,
};

// The code of the calling thread's last failure (or, after CreateFile with
// kFileCreateAlways or kFileOpenAlways, kFileErrorAlreadyExists when the file
// was there).
uint32_t GetLastFileError();
void SetLastFileError(uint32_t code);

// Maps drive `letter` (either case) to a Linux folder given in UTF-8, with the
// type GetDriveType answers; a null folder removes the letter.
void SetDriveRoot(char letter, const char* folder, uint32_t type = kDriveFixed);
// The type of the drive whose root is named ("X:\", "X:" or "X:/"); a root of
// "/" or "\" is the Linux root. kDriveNoRootDir for a letter without an entry
// or whose folder is missing, kDriveUnknown for a null or malformed root.
uint32_t GetDriveType(const char* root);

// An engine path as a Linux path (UTF-8, absolute, case fallback applied).
// False, with the error set, for a null or empty name or a drive with no root.
bool ToSystemPath(const char* enginePath, std::string* systemPath);
// A Linux path (UTF-8) as engine text; characters without a Shift-JIS form
// become '?'.
std::string SystemPathToEngine(const std::string& systemPath);
// The full form of an engine path, lexically: a drive path as "X:\a\b",
// any other as an absolute Linux-style path ("/a/b") in Shift-JIS. A
// trailing separator is kept. Empty for a null or empty name.
std::string GetFullPathName(const char* enginePath);

FileHandle CreateFile(const char* enginePath, uint32_t access, uint32_t share,
                      uint32_t disposition);
bool CloseFile(FileHandle file);
// Transfers answer the bytes moved in `done`; a read at the end succeeds
// with 0.
bool ReadFile(FileHandle file, void* buffer, uint32_t bytes, uint32_t* done);
bool WriteFile(FileHandle file, const void* buffer, uint32_t bytes, uint32_t* done);
// 64-bit move; a resulting negative position fails and leaves the position.
bool SeekFile(FileHandle file, int64_t distance, uint32_t method, uint64_t* position);
bool GetFileSize(FileHandle file, uint64_t* size);
// Ends the file at the current position; needs write access.
bool SetEndOfFile(FileHandle file);
// A second handle on the same open file, sharing its position; `access`
// may not exceed the original's.
FileHandle DuplicateFile(FileHandle file, uint32_t access);

// Fails with a sharing violation while a handle without kFileShareDelete is
// open on the file.
bool DeleteFile(const char* enginePath);
// Whether a handle of this layer without kFileShareDelete is open on the
// file with that device and inode number (DeleteFile would refuse it).
bool IsHeldWithoutDeleteSharing(uint64_t device, uint64_t inode);
// True when an entry of that name exists (file or folder).
bool FileExists(const char* enginePath);
// Creates one folder level. Fails when the name is taken
// (kFileErrorAlreadyExists) or its parent is missing (kFileErrorPathNotFound).
bool CreateDirectory(const char* enginePath);
// Creates a new, empty file "<prefix><unique>" in `folder` exclusively
// (readable and writable by the user only), open for reading and writing
// without sharing; its engine path goes to `enginePath`.
FileHandle CreateTemporaryFile(const char* folder, const char* prefix, std::string* enginePath);

// Creates the file exclusively (never through an existing name or link),
// readable and writable by the user only, open for reading and writing
// without sharing. Fails with kFileErrorFileExists when the name is taken.
FileHandle CreatePrivateFile(const char* enginePath);

// Standard input (0) or output (1) as a new handle of this layer: a
// duplicate of descriptor 0 or 1 with read or write access, closed with
// CloseFile. Invalid for any other number or when the duplicate fails.
FileHandle GetStandardHandle(int which);
// Whether the file's position can be moved (false for pipes and terminals).
bool IsSeekableFile(FileHandle file);
// Moves or renames a file; fails with kFileErrorAlreadyExists when the new
// name is taken.
bool MoveFile(const char* fromEnginePath, const char* toEnginePath);
// One entry of FindFiles: the name without folder, in engine text.
struct FoundFile {
    std::string name;
    uint32_t attributes;  // 0x10 for a folder
    uint64_t size;
};
constexpr uint32_t kFileAttributeFolder = 0x10;
// The entries of the folder of "folder\pattern" whose names match the
// pattern (`*` any run, `?` one character, ASCII case ignored, "*.*" every
// name), in the system's order; "." and ".." and names that have no engine
// form (a backslash, or no Shift-JIS form) are left out. False when the
// folder cannot be read.
bool FindFiles(const char* enginePattern, std::vector<FoundFile>* out);
// The number of CreateFile calls that reached the file system so far.
uint64_t GetFileOpenCount();

}  // namespace plat
