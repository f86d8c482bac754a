// The registry: a tree of keys holding named, typed values.
//
// Each root is kept in one file in the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config, then "pellamor"): "current-user.reg" for
// the current user and "local-machine.reg", a per-user stand-in for the local
// machine. The files are REGEDIT4 text in UTF-8 and may be read and edited by
// hand. Every operation takes an exclusive lock on the root's lock file and
// reads the file afresh, and every change is written back before the lock is
// released (a temporary file, then rename; mode 0600), so that processes
// sharing a store never lose each other's changes.
//
// A file that cannot be parsed is renamed aside (".damaged-N") with a note to
// the debug output, and the root starts empty.
//
// Names and string values are narrow text in the system code page. Key and
// value names compare without ASCII case. A handle may do only what its
// access rights allow: queries need kKeyQueryValue, value changes
// kKeySetValue, creating or deleting subkeys kKeyCreateSubKey, listing
// subkeys kKeyEnumerateSubKeys. The two roots allow everything.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

struct RegKeyObject;
using RegKey = RegKeyObject*;

// The roots, with the handle values the engine knows.
inline RegKey const kRegCurrentUser =
    reinterpret_cast<RegKey>(static_cast<intptr_t>(static_cast<int32_t>(0x80000001u)));
inline RegKey const kRegLocalMachine =
    reinterpret_cast<RegKey>(static_cast<intptr_t>(static_cast<int32_t>(0x80000002u)));

// Value types.
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegQword = 11;

// Access rights.
constexpr uint32_t kKeyQueryValue = 0x0001;
constexpr uint32_t kKeySetValue = 0x0002;
constexpr uint32_t kKeyCreateSubKey = 0x0004;
constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
constexpr uint32_t kKeyNotify = 0x0010;
constexpr uint32_t kKeyCreateLink = 0x0020;
constexpr uint32_t kKeyRead = 0x20019;
constexpr uint32_t kKeyWrite = 0x20006;
constexpr uint32_t kKeyAllAccess = 0xF003F;

// What RegCreateKey found.
constexpr uint32_t kRegCreatedNewKey = 1;
constexpr uint32_t kRegOpenedExistingKey = 2;

// Results, with the system's error codes.
constexpr int32_t kErrorSuccess = 0;
constexpr int32_t kErrorFileNotFound = 2;
constexpr int32_t kErrorAccessDenied = 5;
constexpr int32_t kErrorInvalidHandle = 6;
constexpr int32_t kErrorInvalidParameter = 87;
constexpr int32_t kErrorBadPathname = 161;
constexpr int32_t kErrorMoreData = 234;
constexpr int32_t kErrorNoMoreItems = 259;
constexpr int32_t kErrorKeyDeleted = 1018;
constexpr int32_t kErrorRegistryIoFailed = 1016;

// Key paths are names joined by '\' (a null or empty path names `parent`
// itself). Key names are at most 255 bytes; names holding control
// characters, and names the store cannot keep as text, are refused with
// kErrorInvalidParameter.

// Opens the subkey, creating every missing level (which needs
// kKeyCreateSubKey on `parent`). `disposition` may be null.
int32_t RegCreateKey(RegKey parent, const char* subKey, uint32_t access, RegKey* result,
                     uint32_t* disposition);
// Opens an existing subkey with the given rights.
int32_t RegOpenKey(RegKey parent, const char* subKey, uint32_t access, RegKey* result);
// Closes a handle; closing a root does nothing.
int32_t RegCloseKey(RegKey key);
// Deletes a subkey that has no subkeys of its own; its values go with it.
// Handles still open on it then fail with kErrorKeyDeleted.
int32_t RegDeleteKey(RegKey parent, const char* subKey);

// A null or empty name is the key's default value.
int32_t RegSetValue(RegKey key, const char* name, uint32_t type, const void* data, uint32_t size);
// Size-query protocol: `size` holds the room of `data` on entry and the
// value's size on return. With a null `data` only the size (and type) is
// reported; with too little room the result is kErrorMoreData and `data` is
// left untouched. `type` and `size` may be null.
int32_t RegQueryValue(RegKey key, const char* name, uint32_t* type, void* data, uint32_t* size);
int32_t RegDeleteValue(RegKey key, const char* name);

// Subkeys in ascending order of their names, ignoring ASCII case.
// `nameSize` holds the room of `name` in bytes on entry (the terminator
// included) and the name's length on return; too little room gives
// kErrorMoreData. Past the last subkey: kErrorNoMoreItems.
int32_t RegEnumKey(RegKey key, uint32_t index, char* name, uint32_t* nameSize);
// Values in the order they were first set; name as RegEnumKey, data as
// RegQueryValue. Any output may be null (`nameSize` must be given with `name`).
int32_t RegEnumValue(RegKey key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type,
                     void* data, uint32_t* dataSize);

// The key's class name (always empty here: `classSize` needs room for the
// terminator, else kErrorMoreData), the number of subkeys and the longest
// subkey name, the number of values, the longest value name and the largest
// value size. Every output may be null.
int32_t RegQueryInfoKey(RegKey key, char* className, uint32_t* classSize, uint32_t* subKeys,
                        uint32_t* maxSubKeyLength, uint32_t* values, uint32_t* maxValueNameLength,
                        uint32_t* maxValueSize);

// The folder that holds the store's files: the one set here, else the
// environment variable PELLAMOR_REGISTRY_DIR, else the configuration folder.
// Tests point the store at a folder of their own; null restores the default.
void SetRegistryFolder(const char* folder);
std::string RegistryFolder();

}  // namespace plat
