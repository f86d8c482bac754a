// The control notifications of a window-bound sprite tree, queued for other
// threads instead of travelling up as callbacks.
//
// The queue changes only under the tree lock. A waiting reader waits for the
// command event outside the lock and takes the lock only to take or copy
// the oldest command. A queued command that stays in the queue is never
// handed out by pointer (another thread could delete it): readers that keep
// it queued get a copy, made under the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/AxoObject.h"
#include "platform/Sync.h"
#include "platform/Types.h"

class ESpriteTreeLock;

// One queued control notification.
class EWndSpriteCmd : public AxoObject {
    AXO_DECLARE_CLASS(EWndSpriteCmd, AxoObject)

public:
    std::u16string id;    // the sender's name: the path after its last separator
    std::u16string path;  // names from below the root down to the sender, "\"-separated
    uint32_t notification = 0;
    uint32_t parameter = 0;
};

class ESpriteCommandQueue {
public:
    explicit ESpriteCommandQueue(ESpriteTreeLock* lock);
    ~ESpriteCommandQueue();
    ESpriteCommandQueue(const ESpriteCommandQueue&) = delete;
    ESpriteCommandQueue& operator=(const ESpriteCommandQueue&) = delete;

    bool IsEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void EnableCommandQueue(bool on) { m_enabled.store(on, std::memory_order_relaxed); }
    // Under the lock: the flag set to `on`, every queued command deleted.
    void FlushCommandQueue(bool on);
    // Under the lock: appends a command; its id is the part of the path after
    // the last backslash or slash.
    void QueueCommand(const WChar* path, uint32_t notification, uint32_t parameter);
    // 0, 1 (the queue turned out empty) or 4 (time-out, *out null). With
    // remove the oldest command moves to *out (the caller owns it); without,
    // the result only says one is waiting and *out stays null.
    int32_t WaitCommand(EWndSpriteCmd** out, uint32_t timeoutMs, bool remove);
    // The same, copying the oldest command into the caller's record; with
    // remove the queued command is deleted.
    int32_t GetCommand(EWndSpriteCmd* out, uint32_t timeoutMs, bool remove);

    size_t GetCount();

private:
    // Under the lock, after the event was seen: the oldest command, copied
    // and/or taken out. 0 or 1 as above.
    int32_t TakeOldest(EWndSpriteCmd* copy, EWndSpriteCmd** taken, bool remove);

    ESpriteTreeLock* m_lock;
    std::atomic<bool> m_enabled{false};
    plat::Handle m_event;  // manual reset: set while commands are queued
    std::vector<std::unique_ptr<EWndSpriteCmd>> m_queue;
};
