#include "platform/Sync.h"

#include "platform/SyncInternal.h"
#include "platform/Thread.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <string>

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
    // Waits that have this event among their objects. A set that finds
    // none, or finds the event set already, has nobody to wake: a waiter
    // counts itself before its first look at the state, and a set stores
    // the state before it looks at the count, so one of the two always
    // sees the other.
    std::atomic<uint32_t> waiters{0};
};

// Counts the waits on the events among `handles` for as long as it lives.
class EventWaitCount {
public:
    EventWaitCount(uint32_t count, const Handle* handles) : count_(count), handles_(handles) {
        for (uint32_t i = 0; i < count_; i++) {
            if (auto* e = dynamic_cast<EventObject*>(handles_[i])) e->waiters.fetch_add(1);
        }
    }
    ~EventWaitCount() {
        for (uint32_t i = 0; i < count_; i++) {
            if (auto* e = dynamic_cast<EventObject*>(handles_[i])) e->waiters.fetch_sub(1);
        }
    }
    EventWaitCount(const EventWaitCount&) = delete;
    EventWaitCount& operator=(const EventWaitCount&) = delete;

private:
    const uint32_t count_;
    const Handle* const handles_;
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

// A mutex shared across processes. `presence` is held shared while the
// handle is open, so an exclusive try tells whether another handle exists;
// `owner` is held exclusive by the owning thread.
struct NamedMutexObject : KernelObject {
    ~NamedMutexObject() override {
        if (owner >= 0) close(owner);
        if (presence >= 0) close(presence);
    }
    bool IsSignalled(uint32_t threadId) override {
        const uint32_t o = ownerThread.load();
        if (o == threadId) return true;
        if (o != 0 && detail::IsThreadAlive(o)) return false;
        if (held) return true;  // ours already, from an ended owner or a wait for all
        if (flock(owner, LOCK_EX | LOCK_NB) == 0) {
            held = true;
            return true;
        }
        return false;
    }
    bool Acquire(uint32_t threadId) override {
        const uint32_t o = ownerThread.load();
        if (o == threadId) {
            count++;
            return false;
        }
        ownerThread.store(threadId);
        count = 1;
        return o != 0;
    }
    uint32_t PollIntervalMs() const override { return 10; }
    int presence = -1;
    int owner = -1;
    bool held = false;  // this process holds `owner`
    std::atomic<uint32_t> ownerThread{0};
    uint32_t count = 0;
};

thread_local uint32_t t_lastError = 0;

// The folder of the lock files: $XDG_RUNTIME_DIR, else a private folder of
// the user's own in the temporary folder, which must be a real folder owned
// by the user with no access for others.
bool LockFolder(std::string* folder) {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        *folder = runtime;
        return true;
    }
    const char* tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/pellamor-" +
                      std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077) != 0) {
        return false;
    }
    *folder = dir;
    return true;
}

// Letters, digits, '-' and '_' stay; every other byte becomes %XX.
std::string EscapeName(const char* name) {
    std::string out;
    for (const char* p = name; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

int OpenLockFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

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
    auto pollLater = [&](ClockWaitHint* hint) {
        for (uint32_t i = 0; i < count && hint; i++) {
            if (uint32_t ms = handles[i]->PollIntervalMs()) hint->PollAt(TickCount() + ms);
        }
        return false;
    };
    const EventWaitCount counted(count, handles);
    WaitForClockWith(timeoutMs, [&](ClockWaitHint* hint) {
        if (waitAll) {
            for (uint32_t i = 0; i < count; i++) {
                if (!handles[i]->IsSignalled(self)) return pollLater(hint);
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
        return pollLater(hint);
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
    // A waiter woken by the new state may close the last handle at once;
    // the event lives on until the count has been read.
    detail::AddReference(e);
    const bool wasSet = e->state.exchange(true);
    const bool waited = e->waiters.load() > 0;
    detail::Release(e);
    if (!wasSet && waited) NotifyClockWaiters();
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

Handle CreateMutex(bool initialOwner, const char* name) {
    if (!name || !*name) {
        SetLastError(0);
        return CreateMutex(initialOwner);
    }
    // The session prefixes name the same mutexes here.
    for (const char* prefix : {"Local\\", "Global\\"}) {
        if (strncmp(name, prefix, strlen(prefix)) == 0) name += strlen(prefix);
    }
    const std::string escaped = EscapeName(name);
    std::string folder;
    if (escaped.empty() || escaped.size() > 200) {
        SetLastError(kErrorInvalidName);
        return nullptr;
    }
    if (!LockFolder(&folder)) {
        SetLastError(kErrorAccessDeniedSync);
        return nullptr;
    }
    const std::string base = folder + "/pellamor-mutex-" + escaped;
    const int guard = OpenLockFile(folder + "/pellamor-mutex.guard");
    auto* m = new NamedMutexObject;
    m->presence = OpenLockFile(base + ".open");
    m->owner = OpenLockFile(base + ".owner");
    if (guard < 0 || m->presence < 0 || m->owner < 0) {
        if (guard >= 0) close(guard);
        delete m;
        SetLastError(kErrorAccessDeniedSync);
        return nullptr;
    }
    // Under the guard no other opening can come between the test and the
    // shared lock that marks this handle as open.
    while (flock(guard, LOCK_EX) != 0 && errno == EINTR) {
    }
    const bool existed = flock(m->presence, LOCK_EX | LOCK_NB) != 0;
    while (flock(m->presence, LOCK_SH) != 0 && errno == EINTR) {
    }
    close(guard);
    if (!existed && initialOwner && flock(m->owner, LOCK_EX | LOCK_NB) == 0) {
        m->held = true;
        m->Acquire(GetCurrentThreadId());
    }
    SetLastError(existed ? kErrorAlreadyExists : 0);
    return m;
}

uint32_t GetLastError() {
    return t_lastError;
}

void SetLastError(uint32_t code) {
    t_lastError = code;
}

bool ReleaseMutex(Handle mutex) {
    if (auto* n = As<NamedMutexObject>(mutex)) {
        if (n->ownerThread.load() != GetCurrentThreadId()) return false;
        if (--n->count == 0) {
            n->ownerThread.store(0);
            n->held = false;
            flock(n->owner, LOCK_UN);
            NotifyClockWaiters();
        }
        return true;
    }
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
