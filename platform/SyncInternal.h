// Inside the layer: the waitable objects and the wait that all waits share.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Sync.h"
#include "platform/Time.h"

namespace plat {

struct KernelObject {
    std::atomic<int> references{1};
    virtual ~KernelObject() = default;
    // Asked under the clock's lock (see WaitForClock), so that waits take
    // objects one at a time.
    virtual bool IsSignalled(uint32_t threadId) = 0;
    // Takes the object for the thread; answers true when it was abandoned.
    virtual bool Acquire(uint32_t threadId) { return false; }
    // Objects that other processes change (and nothing here notifies of)
    // are polled this often while a wait needs them; 0 for none.
    virtual uint32_t PollIntervalMs() const { return 0; }
};

namespace detail {

void AddReference(KernelObject* object);
void Release(KernelObject* object);

// The common wait. `extra`, when given, is polled after the objects (under
// the clock's lock) and ends the wait with kWaitObject0 + count; with
// `waitAll` the objects and `extra` must all be ready together.
using ExtraWaitTest = bool (*)(void* context, ClockWaitHint* hint);
uint32_t WaitForObjects(uint32_t count, const Handle* handles, bool waitAll, uint32_t timeoutMs,
                        ExtraWaitTest extra, void* extraContext);

// Whether the thread with this identifier is still running.
bool IsThreadAlive(uint32_t threadId);

// Ends the calling thread's part in the message and window service: its
// windows are destroyed (with their messages when `orderly`), messages sent
// to it answer 0, and posts to it fail. Defined by the message service.
void EndThreadMessaging(bool orderly);

}  // namespace detail
}  // namespace plat
