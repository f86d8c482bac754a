// The script class "Thread": one script function of the calling script's
// image run on a thread of its own, with an execution context of its own
// that shares the image (and so the global space) of the context that
// started it. That context keeps the Thread in its attached list, so that
// its saves, loads and dumps pause and restart the thread.
//
// A script thread's identity (the thread context it sets, the owner of the
// mutexes it holds) is its Thread object.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>

#include "base/AxoError.h"
#include "base/EString.h"
#include "base/EZykThread.h"
#include "script/runtime/ZvmBinding.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmObject.h"

class ZvmStrTagArray;

class ZvmThread : public ZvmObject, public EZykThread, public ZvmAttachable {
    AXO_DECLARE_CLASS2(ZvmThread, ZvmObject, EZykThread)

public:
    // Results beyond 0 and 1: a time-out, and a thread asked to wait for
    // itself.
    enum : int32_t { kTimedOut = 4, kPending = 5 };

    static ZvmStrTagArray* s_registry;
    static const WChar* const kMemberNames[];  // 4 names, null-terminated

    ZvmThread();
    // The Thread whose function runs on the calling thread, or null.
    static ZvmThread* Current();
    // Leaves the parent's list, then stops and joins a running thread.
    ~ZvmThread() override;
    // A Thread deleted by its own function (which dropped the last
    // reference to it) still runs that function: the thread procedure
    // destroys it after the run. Any other delete destroys it at once.
    static void operator delete(ZvmThread* thread, std::destroying_delete_t);
    // The allocation, and its release when a construction failed.
    static void* operator new(size_t size) noexcept { return AxoObject::operator new(size); }
    static void operator delete(void* block) noexcept { AxoObject::operator delete(block); }

    // Script-object operations.
    const WChar* GetTypeName() const override;
    ZvmObject* CastToType(const WChar* name) override;
    ZvmObject* Duplicate() override;
    AxoError Move(ZvmContext* context, ZvmObject* source) override;
    AxoError UnaryOperate(ZvmContext* context, int32_t code) override;
    AxoError Operate(ZvmContext* context, int32_t code, ZvmObject* operand) override;
    AxoError Compare(ZvmContext* context, int32_t* truth, int32_t code,
                     ZvmObject* operand) override;
    // An Integer key gives its value, the String "stack" 0.
    AxoError GetElementIndex(int32_t* index, ZvmObject* key) override;
    // 0: the own object stack; anything else null.
    ZvmObject* GetElementAt(int32_t index) override;
    ZvmObject* SetElementAt(int32_t index, ZvmObject* object) override;
    AxoError GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                    const WChar* name) override;
    AxoError CallMemberFunction(ZvmContext* context, int32_t index,
                                ZvmArguments* arguments) override;
    // The global space belongs to the context that shares the image: these
    // cover the own object stack only.
    void LinkElements() override;
    void ReleaseReferences(ZvmContext* context) override;
    AxoError RestoreReferences(ZvmContext* context) override;
    AxoError Serialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Deserialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) override;

    // Thread operations.
    // Leaves the context it was attached to, joins the parent's list and
    // binds the own context to the parent's image and environment.
    virtual void AttachContext(ZvmContext* parent);
    // 0 started, 1 running already or not started. References among the
    // arguments are shared, other arguments copied.
    virtual AxoError StartFunction(uint32_t entry, const ZvmArguments* arguments);
    AxoError StartFunctionByName(const WChar* name, const ZvmArguments* arguments);
    bool IsRunning();
    // Stop and join: 0, 4 time-out, 5 on the thread itself.
    virtual int32_t Wait(uint32_t milliseconds);
    // Nested suspends count. 0, 4 time-out, 5 on the thread itself.
    virtual int32_t Suspend(uint32_t milliseconds);
    virtual int32_t Resume();

    // The attached-object protocol of the parent context.
    bool IsAttachedRunning() override { return IsRunning(); }
    void SuspendAttached() override;
    void ResumeAttached() override;
    void OnContextSave(ZvmContext*) override;
    void OnContextLoad(ZvmContext*) override;
    void OnContextSaveEnd(ZvmContext*) override;
    void OnContextLoadEnd(ZvmContext*) override;
    // Stops this thread and the threads it started; the handle is signalled
    // when this one has ended.
    plat::Handle StopAttached() override;

    ZvmContext* GetParentContext() const { return m_parent; }
    ZvmContext& GetOwnContext() { return m_context; }
    uint32_t GetSuspendCount() const { return m_suspendCount.load(); }
    const EWideString& GetExceptionHandler() const { return m_handler; }

protected:
    // The thread procedure.
    uint32_t Run() override;

private:
    AxoError BeginThread(ZvmContext* context, ZvmArguments* arguments);
    AxoError IsThreadRunning(ZvmContext* context, ZvmArguments* arguments);
    AxoError GetThreadResult(ZvmContext* context, ZvmArguments* arguments);
    AxoError SetExceptionHandler(ZvmContext* context, ZvmArguments* arguments);
    bool OnOwnThread() const;
    // The return value of the last run, or the one a load brought back.
    ZvmObject* Result() const;
    // Every thread attached to the own context (threads started by this
    // thread) follows this one's pause and restart.
    void ForEachChild(void (ZvmAttachable::*notification)(ZvmContext*));
    // Asks the run to stop and wakes its waits.
    void RequestStop();
    // Starts the thread procedure (EZykThread::Create) under the launch lock.
    AxoError Launch();

    static const ZvmMemberHandler<ZvmThread> kHandlers[];

    // The own context: a run asked for while the thread is suspended starts
    // paused, so that a suspend that comes before the run begins holds.
    class OwnContext : public ZvmContext {
    public:
        explicit OwnContext(ZvmThread* thread) : m_thread(thread) {}
        int32_t SetState(int32_t state) override;

    private:
        ZvmThread* m_thread;
    };

    ZvmContext* m_parent = nullptr;
    // Orders the suspend count's changes with the run state's.
    std::recursive_mutex m_stateLock;
    // A stop asked for: a run that has not begun yet ends at once.
    bool m_stopping = false;
    OwnContext m_context{this};
    std::atomic<uint32_t> m_suspendCount{0};
    EWideString m_handler;
    bool m_restored = false;
    ZvmObject* m_loadedResult = nullptr;
    uint32_t m_saved[4] = {0, 0, 0, 0};
    // Deleted on its own thread: destroyed when the run has ended.
    bool m_destroyAtEnd = false;
    // Held while a start waits for the thread to be ready.
    std::mutex m_launchLock;
};
