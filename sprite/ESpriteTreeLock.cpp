/*
 * Guards a sprite tree with a mutex and lets another thread run in step with the window thread's
 * frames through two manual-reset events. Holds are counted for the window thread only, and that
 * count tells SuspendLock and ResumeLock how often to release and retake the mutex.
 */
#include "sprite/ESpriteTreeLock.h"

#include "platform/Thread.h"
#include "platform/Time.h"

ESpriteTreeLock::ESpriteTreeLock()
    : m_mutex(plat::CreateMutex(false)),
      m_paintSignal(plat::CreateEvent(true, false)),
      m_paintRelease(plat::CreateEvent(true, true)) {}

ESpriteTreeLock::~ESpriteTreeLock() {
    plat::CloseHandle(m_paintRelease);
    plat::CloseHandle(m_paintSignal);
    plat::CloseHandle(m_mutex);
}

bool ESpriteTreeLock::IsWindowThread() const {
    const uint32_t owner = GetOwnerThread();
    // Until an owner is set, no thread passes as the window thread.
    return owner != 0 && owner == plat::GetCurrentThreadId();
}

int32_t ESpriteTreeLock::Lock(uint32_t timeoutMs) {
    const bool window = IsWindowThread();
    // Earlier holds are retaken first, so that the count matches the mutex again.
    if (window && m_suspended) ResumeLock();
    const uint32_t r = plat::WaitForSingleObject(m_mutex, timeoutMs);
    if (r == plat::kWaitTimeout) return 4;
    // An abandoned mutex is handed over like a released one; a failed wait
    // leaves the caller without the lock, so it must not count as a hold.
    if (r != plat::kWaitObject0 && r != plat::kWaitAbandoned0) return 1;
    if (window) ++m_holds;
    return 0;
}

int32_t ESpriteTreeLock::Unlock() {
    const bool window = IsWindowThread();
    // The mutex is already released while suspended, so only the count drops; at zero nothing is
    // left to resume.
    if (window && m_suspended) {
        if (--m_holds <= 0) {
            m_holds = 0;
            m_suspended = false;
        }
        return 0;
    }
    if (!plat::ReleaseMutex(m_mutex)) return 1;
    if (window && m_holds > 0) --m_holds;
    return 0;
}

void ESpriteTreeLock::SuspendLock() {
    if (!IsWindowThread() || m_suspended) return;
    for (int32_t i = 0; i < m_holds; ++i) plat::ReleaseMutex(m_mutex);
    m_suspended = true;
}

void ESpriteTreeLock::ResumeLock() {
    if (!IsWindowThread() || !m_suspended) return;
    for (int32_t i = 0; i < m_holds; ++i) plat::WaitForSingleObject(m_mutex, plat::kInfinite);
    m_suspended = false;
}

int32_t ESpriteTreeLock::SyncTimePaint(uint32_t timeoutMs) {
    plat::ResetEvent(m_paintRelease);
    plat::ResetEvent(m_paintSignal);
    return plat::WaitForSingleObject(m_paintSignal, timeoutMs) == plat::kWaitObject0 ? 0 : 4;
}

void ESpriteTreeLock::AsyncTimePaint() {
    plat::SetEvent(m_paintRelease);
}

// While no thread has asked for a frame the release event stays set, and the wait returns at once.
void ESpriteTreeLock::MeetFrame() {
    plat::SetEvent(m_paintSignal);
    plat::WaitForSingleObject(m_paintRelease, kFrameWaitMs);
}
