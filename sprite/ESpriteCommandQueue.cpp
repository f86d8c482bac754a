/*
 * Passes control notifications from the sprite tree to waiting threads. Producers append under the
 * tree lock and set the event; readers wait on the event first, then take the lock and go through
 * TakeOldest, which resets the event once the queue is empty.
 */
#include "sprite/ESpriteCommandQueue.h"

#include "platform/Time.h"
#include "sprite/ESpriteTreeLock.h"

namespace {

// Holds the tree lock for one scope, when it could be taken.
class TreeHold {
public:
    explicit TreeHold(ESpriteTreeLock* lock) : m_lock(lock), m_held(lock->Lock(plat::kInfinite) == 0) {}
    ~TreeHold() {
        if (m_held) m_lock->Unlock();
    }
    bool held() const { return m_held; }

private:
    ESpriteTreeLock* m_lock;
    bool m_held;
};

}  // namespace

ESpriteCommandQueue::ESpriteCommandQueue(ESpriteTreeLock* lock)
    : m_lock(lock), m_event(plat::CreateEvent(true, false)) {}

ESpriteCommandQueue::~ESpriteCommandQueue() {
    plat::CloseHandle(m_event);
}

void ESpriteCommandQueue::FlushCommandQueue(bool on) {
    TreeHold hold(m_lock);
    if (!hold.held()) return;
    m_enabled.store(on, std::memory_order_relaxed);
    m_queue.clear();
    plat::ResetEvent(m_event);
}

void ESpriteCommandQueue::QueueCommand(const WChar* path, uint32_t notification,
                                       uint32_t parameter) {
    // Built before the lock is taken, so the tree is held only for the append; if the lock fails,
    // the unique_ptr frees the command.
    auto command = std::make_unique<EWndSpriteCmd>();
    if (path) command->path = path;
    const size_t cut = command->path.find_last_of(u"\\/");
    // For "page\list/ok" the id is "ok"; a path that ends in a separator gives an empty id.
    command->id = cut == std::u16string::npos ? command->path : command->path.substr(cut + 1);
    command->notification = notification;
    command->parameter = parameter;
    TreeHold hold(m_lock);
    if (!hold.held()) return;
    m_queue.push_back(std::move(command));
    plat::SetEvent(m_event);
}

int32_t ESpriteCommandQueue::TakeOldest(EWndSpriteCmd* copy, EWndSpriteCmd** taken, bool remove) {
    if (!m_queue.empty() && !m_queue.front()) m_queue.erase(m_queue.begin());
    // Another reader may have emptied the queue between the wait and the lock. The event is reset
    // so that the next wait blocks.
    if (m_queue.empty()) {
        plat::ResetEvent(m_event);
        return 1;
    }
    EWndSpriteCmd* front = m_queue.front().get();
    if (copy) {
        copy->id = front->id;
        copy->path = front->path;
        copy->notification = front->notification;
        copy->parameter = front->parameter;
    }
    if (remove) {
        if (taken) *taken = m_queue.front().release();
        m_queue.erase(m_queue.begin());
        if (m_queue.empty()) plat::ResetEvent(m_event);
    }
    return 0;
}

int32_t ESpriteCommandQueue::WaitCommand(EWndSpriteCmd** out, uint32_t timeoutMs, bool remove) {
    if (out) *out = nullptr;
    if (plat::WaitForSingleObject(m_event, timeoutMs) != plat::kWaitObject0) return 4;
    TreeHold hold(m_lock);
    if (!hold.held()) return 1;
    EWndSpriteCmd* taken = nullptr;
    const int32_t r = TakeOldest(nullptr, &taken, remove);
    if (out) {
        *out = taken;
    } else {
        // Without an out pointer nobody receives the released command, so it is deleted here; when
        // remove is false the pointer is null and nothing happens.
        delete taken;
    }
    return r;
}

int32_t ESpriteCommandQueue::GetCommand(EWndSpriteCmd* out, uint32_t timeoutMs, bool remove) {
    if (plat::WaitForSingleObject(m_event, timeoutMs) != plat::kWaitObject0) return 4;
    TreeHold hold(m_lock);
    if (!hold.held()) return 1;
    return TakeOldest(out, nullptr, remove);
}

size_t ESpriteCommandQueue::GetCount() {
    TreeHold hold(m_lock);
    return m_queue.size();
}
