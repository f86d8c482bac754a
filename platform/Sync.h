// Waitable objects: events, mutexes and threads behind handles, and waits on
// one or several of them with time-outs on the current clock.
#pragma once

#include <cstdint>

namespace plat {

// A waitable object of the layer. Handles are reference-counted: each
// CloseHandle gives one up, and a thread keeps its own handle alive until it
// has ended.
struct KernelObject;
using Handle = KernelObject*;

// Results of the waits, with the platform's values.
constexpr uint32_t kWaitObject0 = 0x0;
constexpr uint32_t kWaitAbandoned0 = 0x80;
constexpr uint32_t kWaitTimeout = 0x102;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
constexpr uint32_t kMaximumWaitObjects = 64;

// Events: a manual-reset event stays signalled until reset; an auto-reset
// event releases one waiter and resets itself.
Handle CreateEvent(bool manualReset, bool initialState);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);

// In-process mutexes, owned recursively by one thread. A mutex whose owner
// ends without releasing it is abandoned: the next wait takes it and answers
// kWaitAbandoned0 + index.
Handle CreateMutex(bool initialOwner);
bool ReleaseMutex(Handle mutex);

// Named mutexes are shared by every process of the user: one name, one
// mutex. A name that some handle (of any process) holds open already gives
// a handle to the same mutex with last error kErrorAlreadyExists, and
// `initialOwner` is then ignored. The mutex lives in lock files (flock) in
// $XDG_RUNTIME_DIR, or, without it, in a private folder of the user's own
// in the temporary folder; the files are the user's alone (0600), never
// followed through links, and the name is escaped into a file name. A wait
// for a mutex that another process owns polls every 10 ms of the current
// clock. Null on failure (last error set).
Handle CreateMutex(bool initialOwner, const char* name);
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorAccessDeniedSync = 5;

// The last error of the calling thread, for the calls that set one.
uint32_t GetLastError();
void SetLastError(uint32_t code);

// Takes a further reference to an object (a duplicate of the handle).
Handle DuplicateHandle(Handle handle);
bool CloseHandle(Handle handle);

// Waits until the object is signalled (kWaitObject0), the time-out passes
// (kWaitTimeout) or the arguments are bad (kWaitFailed).
uint32_t WaitForSingleObject(Handle handle, uint32_t timeoutMs);

// Waits for any (kWaitObject0 + index of the first signalled) or all of the
// objects. With `waitAll`, the objects are taken together or not at all.
uint32_t WaitForMultipleObjects(uint32_t count, const Handle* handles, bool waitAll,
                                uint32_t timeoutMs);

}  // namespace plat
