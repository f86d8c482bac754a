// The tree lock of a window-bound sprite tree and its frame handshake.
//
// The window thread handles every message of its window under this lock and
// counts its own holds, so that it can let go of all of them for a while
// (SuspendLock) and take them back (ResumeLock, or its next Lock). Other
// threads take the lock with a time-out before they touch the tree; their
// holds are not counted. A thread that wants to run once per frame calls
// SyncTimePaint: the window thread signals it just before each tick or
// paint (MeetFrame) and then waits, at most 100 ms, for AsyncTimePaint.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Sync.h"

class ESpriteTreeLock {
public:
    ESpriteTreeLock();
    ~ESpriteTreeLock();
    ESpriteTreeLock(const ESpriteTreeLock&) = delete;
    ESpriteTreeLock& operator=(const ESpriteTreeLock&) = delete;

    // The window thread, set at every message that reaches the window
    // procedure; read by any thread.
    void SetOwnerThread(uint32_t threadId) { m_owner.store(threadId, std::memory_order_relaxed); }
    uint32_t GetOwnerThread() const { return m_owner.load(std::memory_order_relaxed); }
    bool IsWindowThread() const;

    // 0 when held (an abandoned mutex is held all the same), 4 on time-out,
    // 1 when the wait failed (the lock is then not held and the window
    // thread's count stays as it was).
    int32_t Lock(uint32_t timeoutMs);
    // 0, or 1 when the mutex could not be released.
    int32_t Unlock();
    void SuspendLock();
    void ResumeLock();

    // 0 once the window thread reaches its next tick or paint, 4 on time-out.
    int32_t SyncTimePaint(uint32_t timeoutMs);
    void AsyncTimePaint();
    // The window thread, before a tick or a paint.
    void MeetFrame();

    // The window thread's state, for its own use and for tests.
    int32_t GetHoldCount() const { return m_holds; }
    bool IsSuspended() const { return m_suspended; }

    static constexpr uint32_t kFrameWaitMs = 100;

private:
    plat::Handle m_mutex;
    plat::Handle m_paintSignal;   // manual reset, not set
    plat::Handle m_paintRelease;  // manual reset, set
    std::atomic<uint32_t> m_owner{0};
    // Touched by the window thread only.
    int32_t m_holds = 0;
    bool m_suspended = false;
};
