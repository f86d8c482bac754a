#include "platform/Sync.h"

#include "platform/SyncInternal.h"
#include "platform/Thread.h"

namespace plat {
namespace {

struct EventObject : KernelObject {
    EventObject(bool manual, bool initial) : manualReset(manual), state(initial) {}
    bool IsSignalled(uint32_t) override { return state.load(); }
    bool Acquire(uint32_t) override {
        if (!manualReset) state.store(false);
        return false;
    }
    const bool manualReset;
    std::atomic<bool> state;
};

struct MutexObject : KernelObject {
    bool IsSignalled(uint32_t threadId) override {
        uint32_t o = owner.load();
        return o == 0 || o == threadId || !detail::IsThreadAlive(o);
    }
    bool Acquire(uint32_t threadId) override {
        uint32_t o = owner.load();
        if (o == threadId) {
            count++;
            return false;
        }
        owner.store(threadId);
        count = 1;
        return o != 0;  // taken from an ended owner
    }
    std::atomic<uint32_t> owner{0};
    uint32_t count = 0;  // touched only by the owner
};

template <class T>
T* As(Handle h) {
    return dynamic_cast<T*>(h);
}

}  // namespace

namespace detail {

void AddReference(KernelObject* object) {
    object->references.fetch_add(1);
}

void Release(KernelObject* object) {
    if (object->references.fetch_sub(1) == 1) delete object;
}

uint32_t WaitForObjects(uint32_t count, const Handle* handles, bool waitAll, uint32_t timeoutMs,
                        ExtraWaitTest extra, void* extraContext) {
    if (count > kMaximumWaitObjects || (count > 0 && !handles)) return kWaitFailed;
    for (uint32_t i = 0; i < count; i++) {
        if (!handles[i]) return kWaitFailed;
    }
    if (count == 0 && !extra) {
        SleepMs(timeoutMs == kInfinite ? 0 : timeoutMs);
        return timeoutMs == kInfinite ? kWaitFailed : kWaitTimeout;
    }
    const uint32_t self = GetCurrentThreadId();
    uint32_t result = kWaitTimeout;
    WaitForClockWith(timeoutMs, [&](ClockWaitHint* hint) {
        if (waitAll) {
            for (uint32_t i = 0; i < count; i++) {
                if (!handles[i]->IsSignalled(self)) return false;
            }
            if (extra && !extra(extraContext, hint)) return false;
            bool abandoned = false;
            for (uint32_t i = 0; i < count; i++) abandoned |= handles[i]->Acquire(self);
            result = abandoned ? kWaitAbandoned0 : kWaitObject0;
            return true;
        }
        for (uint32_t i = 0; i < count; i++) {
            if (handles[i]->IsSignalled(self)) {
                bool abandoned = handles[i]->Acquire(self);
                result = (abandoned ? kWaitAbandoned0 : kWaitObject0) + i;
                return true;
            }
        }
        if (extra && extra(extraContext, hint)) {
            result = kWaitObject0 + count;
            return true;
        }
        return false;
    });
    return result;
}

}  // namespace detail

Handle CreateEvent(bool manualReset, bool initialState) {
    return new EventObject(manualReset, initialState);
}

bool SetEvent(Handle event) {
    auto* e = As<EventObject>(event);
    if (!e) return false;
    e->state.store(true);
    NotifyClockWaiters();
    return true;
}

bool ResetEvent(Handle event) {
    auto* e = As<EventObject>(event);
    if (!e) return false;
    e->state.store(false);
    return true;
}

Handle CreateMutex(bool initialOwner) {
    auto* m = new MutexObject;
    if (initialOwner) m->Acquire(GetCurrentThreadId());
    return m;
}

bool ReleaseMutex(Handle mutex) {
    auto* m = As<MutexObject>(mutex);
    if (!m || m->owner.load() != GetCurrentThreadId()) return false;
    if (--m->count == 0) {
        m->owner.store(0);
        NotifyClockWaiters();
    }
    return true;
}

Handle DuplicateHandle(Handle handle) {
    if (!handle) return nullptr;
    detail::AddReference(handle);
    return handle;
}

bool CloseHandle(Handle handle) {
    if (!handle) return false;
    detail::Release(handle);
    return true;
}

uint32_t WaitForSingleObject(Handle handle, uint32_t timeoutMs) {
    if (!handle) return kWaitFailed;
    return detail::WaitForObjects(1, &handle, false, timeoutMs, nullptr, nullptr);
}

uint32_t WaitForMultipleObjects(uint32_t count, const Handle* handles, bool waitAll,
                                uint32_t timeoutMs) {
    if (count == 0) return kWaitFailed;
    return detail::WaitForObjects(count, handles, waitAll, timeoutMs, nullptr, nullptr);
}

}  // namespace plat
