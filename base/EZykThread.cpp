/*
 * Runs a thread whose creator is held until it can receive messages. Create starts ThreadProc,
 * which brackets the virtual Run with the library's task start-up and close. The tick count taken
 * just before Run is the zero point for elapsed time, and progress is measured on that same clock.
 */
#include "base/EZykThread.h"

#include "base/ZykLibrary.h"
#include "platform/Debug.h"
#include "platform/Thread.h"
#include "platform/Time.h"

EZykThread::EZykThread()
    : m_thread(nullptr),
      m_readyEvent(nullptr),
      m_threadId(0),
      m_startTime(0),
      m_progressStart(0),
      m_progressScale(0),
      m_progressDuration(0) {}

EZykThread::~EZykThread() {
    if (m_thread && plat::WaitForSingleObject(m_thread, 0) == plat::kWaitTimeout) {
        plat::OutputDebugText("[EZykThread::~EZykThread] the thread is still running\n");
    }
    CloseHandles();
}

AxoError EZykThread::Create(uint32_t stackSize, uint32_t creationFlags) {
    // The handle stays set after the thread ends, so another start needs CloseHandles first.
    if (m_thread) return kAxoErrorGeneral;
    // A suspended thread would never signal ready, and the wait below would
    // never end.
    if (creationFlags & plat::kCreateSuspended) return kAxoErrorGeneral;
    m_readyEvent = plat::CreateEvent(true, false);
    if (!m_readyEvent) return kAxoErrorGeneral;
    uint32_t id = 0;
    m_thread = plat::CreateThread(stackSize, &EZykThread::ThreadProc, this, creationFlags, &id);
    if (!m_thread) {
        plat::CloseHandle(m_readyEvent);
        m_readyEvent = nullptr;
        return kAxoErrorGeneral;
    }
    m_threadId = id;
    // Waiting on either handle covers a thread that ends without signalling; a wait for the event
    // alone would then never return.
    const plat::Handle both[2] = {m_readyEvent, m_thread};
    plat::WaitForMultipleObjects(2, both, false, plat::kInfinite);
    return kAxoSuccess;
}

uint32_t EZykThread::ThreadProc(void* self) {
    auto* thread = static_cast<EZykThread*>(self);
    plat::Msg msg;
    plat::PeekMessage(&msg, nullptr, 0, 0, plat::kPmNoRemove);  // makes the queue
    // The queue must exist by now: the creator may post to the thread as soon as Create returns,
    // and posting to a thread without a queue fails.
    plat::SetEvent(thread->m_readyEvent);
    zykInitializeTask();
    thread->m_startTime = plat::TickCount();
    uint32_t code = thread->Run();
    zykCloseTask();
    return code;
}

uint32_t EZykThread::Run() {
    plat::Msg msg;
    while (plat::GetMessage(&msg, nullptr, 0, 0) > 0) ProcessMessage(&msg);
    return 0;
}

void EZykThread::ProcessMessage(plat::Msg* message) {
    plat::TranslateMessage(message);
    plat::DispatchMessage(message);
}

void EZykThread::CloseHandles() {
    if (m_thread) plat::CloseHandle(m_thread);
    if (m_readyEvent) plat::CloseHandle(m_readyEvent);
    m_thread = nullptr;
    m_readyEvent = nullptr;
}

uint32_t EZykThread::GetElapsedTime() const {
    // Unsigned subtraction stays right across a wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    return plat::TickCount() - m_startTime;
}

void EZykThread::StartProgress(int32_t durationMs, uint32_t scale) {
    m_progressStart = GetElapsedTime();
    m_progressDuration = durationMs;
    m_progressScale = scale;
}

uint32_t EZykThread::GetProgress() const {
    if (m_progressDuration < 1) return 0;
    const int32_t passed = static_cast<int32_t>(GetElapsedTime() - m_progressStart);
    if (passed < 0) return 0;
    // The cap keeps the result within the scale, and 64 bits hold the product: 1500 of 2000 ms at
    // scale 100 gives 75.
    const int64_t part = passed < m_progressDuration ? passed : m_progressDuration;
    return static_cast<uint32_t>(part * static_cast<int64_t>(m_progressScale) / m_progressDuration);
}
