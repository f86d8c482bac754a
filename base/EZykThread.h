// The base of the engine's worker threads.
//
// The thread makes its message queue, tells its creator it is ready,
// becomes a library task and runs a message loop until the quit message.
// Stopping it is the owner's business: post the quit message to the
// thread's identifier and wait on its handle before destroying the object.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "platform/Message.h"
#include "platform/Sync.h"

class EZykThread : public AxoObject {
    AXO_DECLARE_CLASS(EZykThread, AxoObject)

public:
    EZykThread();
    // Closes the handles; it neither stops the thread nor waits for it.
    ~EZykThread() override;

    // Starts the thread and returns once it is ready (or has already
    // ended): 0, or 1 when a thread was started before or none could be.
    // A thread cannot start suspended: that flag answers 1.
    virtual AxoError Create(uint32_t stackSize, uint32_t creationFlags);
    // The thread's work: by default the message loop until the quit message.
    virtual uint32_t Run();
    // Translates and dispatches one message.
    virtual void ProcessMessage(plat::Msg* message);

    void CloseHandles();

    // Milliseconds since the thread began its work (wrapping at 2^32).
    uint32_t GetElapsedTime() const;
    void StartProgress(int32_t durationMs, uint32_t scale);
    // The share of the duration passed since StartProgress, in units of the
    // scale: 0 without a duration.
    uint32_t GetProgress() const;

    plat::Handle GetThreadHandle() const { return m_thread; }
    uint32_t GetThreadId() const { return m_threadId; }

private:
    static uint32_t ThreadProc(void* self);

    plat::Handle m_thread;
    plat::Handle m_readyEvent;
    uint32_t m_threadId;
    uint32_t m_startTime;
    uint32_t m_progressStart;
    uint32_t m_progressScale;
    int32_t m_progressDuration;
};
