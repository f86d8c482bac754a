// Threads with waitable handles and 32-bit identifiers.
//
// A thread's handle is signalled when the thread has ended, after the layer
// has destroyed the windows it owned and closed its message queue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Sync.h"

namespace plat {

using ThreadProc = uint32_t (*)(void* parameter);

// Creation flags, with the platform's values. Threads cannot start
// suspended here: CreateThread refuses the flag.
constexpr uint32_t kCreateSuspended = 0x4;
constexpr uint32_t kStackSizeIsReservation = 0x10000;

// The exit code of a thread that is still running.
constexpr uint32_t kStillActive = 259;

// Starts `proc(parameter)` on a new thread. `stackSize` 0 takes the default.
// The thread's exit code is the procedure's result. Writes the thread's
// identifier to `threadId` when given. Null on failure.
Handle CreateThread(size_t stackSize, ThreadProc proc, void* parameter, uint32_t flags,
                    uint32_t* threadId);

// The calling thread's identifier: never 0, never reused in the process.
uint32_t GetCurrentThreadId();

// The identifier of the thread behind a thread handle, or 0.
uint32_t GetThreadId(Handle thread);

// kStillActive while the thread runs, then its exit code.
bool GetExitCodeThread(Handle thread, uint32_t* exitCode);

}  // namespace plat
