#include "platform/Thread.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "platform/SyncInternal.h"

namespace plat {
namespace {

struct ThreadObject : KernelObject {
    bool IsSignalled(uint32_t) override { return ended.load(); }
    std::atomic<bool> ended{false};
    std::atomic<uint32_t> exitCode{kStillActive};
    uint32_t id = 0;
    ThreadProc proc = nullptr;
    void* parameter = nullptr;
};

// Never destroyed: threads may end while the process exits.
struct ThreadRegistry {
    std::mutex mutex;
    std::unordered_set<uint32_t> alive;
    std::atomic<uint32_t> nextId{1};
};
ThreadRegistry& Registry() {
    static ThreadRegistry* registry = new ThreadRegistry;
    return *registry;
}

// The calling thread's identity. Its destructor ends the thread's messaging
// for threads that this layer did not start (they have no orderly end).
struct ThreadIdentity {
    uint32_t id = 0;
    bool ended = false;
    ~ThreadIdentity() {
        if (id == 0 || ended) return;
        detail::EndThreadMessaging(false);
        std::lock_guard<std::mutex> lock(Registry().mutex);
        Registry().alive.erase(id);
    }
};
thread_local ThreadIdentity t_identity;

uint32_t NewThreadId() {
    ThreadRegistry& r = Registry();
    uint32_t id = r.nextId.fetch_add(1);
    std::lock_guard<std::mutex> lock(r.mutex);
    r.alive.insert(id);
    return id;
}

void* ThreadMain(void* arg) {
    auto* t = static_cast<ThreadObject*>(arg);
    t_identity.id = t->id;
    uint32_t code = t->proc(t->parameter);
    detail::EndThreadMessaging(true);
    t_identity.ended = true;
    {
        std::lock_guard<std::mutex> lock(Registry().mutex);
        Registry().alive.erase(t->id);
    }
    t->exitCode.store(code);
    t->ended.store(true);
    NotifyClockWaiters();
    detail::Release(t);  // the thread's own reference
    return nullptr;
}

}  // namespace

namespace detail {
bool IsThreadAlive(uint32_t threadId) {
    std::lock_guard<std::mutex> lock(Registry().mutex);
    return Registry().alive.count(threadId) != 0;
}
}  // namespace detail

Handle CreateThread(size_t stackSize, ThreadProc proc, void* parameter, uint32_t flags,
                    uint32_t* threadId) {
    if (!proc || (flags & kCreateSuspended)) return nullptr;
    auto* t = new ThreadObject;
    t->proc = proc;
    t->parameter = parameter;
    t->id = NewThreadId();
    t->references.store(2);  // the caller's handle and the thread's own

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize != 0) {
        // Small stacks of the original sizes are too tight for this build
        // (and its sanitizers); they are a floor, not a limit.
        const size_t floor = 256 * 1024;
        pthread_attr_setstacksize(&attr, stackSize < floor ? floor : stackSize);
    }
    pthread_t thread;
    const uint32_t id = t->id;
    int rc = pthread_create(&thread, &attr, &ThreadMain, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::lock_guard<std::mutex> lock(Registry().mutex);
        Registry().alive.erase(id);
        delete t;
        return nullptr;
    }
    if (threadId) *threadId = id;
    return t;
}

uint32_t GetCurrentThreadId() {
    if (t_identity.id == 0) t_identity.id = NewThreadId();
    return t_identity.id;
}

uint32_t GetThreadId(Handle thread) {
    auto* t = dynamic_cast<ThreadObject*>(thread);
    return t ? t->id : 0;
}

bool GetExitCodeThread(Handle thread, uint32_t* exitCode) {
    auto* t = dynamic_cast<ThreadObject*>(thread);
    if (!t || !exitCode) return false;
    *exitCode = t->exitCode.load();
    return true;
}

}  // namespace plat
