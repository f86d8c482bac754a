// The script classes "ThreadEvent" and "ThreadMutex", by which script
// threads and the script's main thread coordinate.
//
// A ThreadEvent is a manual-reset event with a readable value: -1 without
// an event, else 0 or 1 after the last Set or Reset made through it. A
// ThreadMutex is a recursive lock built on such an event, which is
// signalled while the mutex is free. Both share one member table whose
// handlers call the virtual operations the mutex overrides. Every wait goes
// through the calling context, so stopping or pausing that context ends it.
//
// Mutex owners: a script thread is its Thread object (held by the owner
// Reference), any other thread its platform thread id; a free mutex has
// neither. A mutex whose owning Thread is destroyed stays held until it is
// deleted.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/AxoError.h"
#include "platform/Sync.h"
#include "script/runtime/ZvmBinding.h"
#include "script/runtime/ZvmObject.h"
#include "script/runtime/ZvmReference.h"

class ZvmStrTagArray;

// Registers both script classes (again is harmless).
bool zvmRegisterThreadEventClasses();

class ZvmThreadEvent : public ZvmObject {
    AXO_DECLARE_CLASS(ZvmThreadEvent, ZvmObject)

public:
    // Wait results: signalled, failure, the context's break, time-out.
    enum : int32_t { kSignalled = 0, kFailed = 1, kBroken = 2, kTimedOut = 4 };

    static ZvmStrTagArray* s_registry;
    static const WChar* const kMemberNames[];  // 6 names, null-terminated

    ZvmThreadEvent();
    ~ZvmThreadEvent() override;

    const WChar* GetTypeName() const override;
    ZvmObject* CastToType(const WChar* name) override;
    ZvmObject* Duplicate() override;
    // An Integer source sets (non-zero) or resets (zero).
    AxoError Move(ZvmContext* context, ZvmObject* source) override;
    AxoError UnaryOperate(ZvmContext* context, int32_t code) override;
    AxoError Operate(ZvmContext* context, int32_t code, ZvmObject* operand) override;
    AxoError Compare(ZvmContext* context, int32_t* truth, int32_t code,
                     ZvmObject* operand) override;
    AxoError GetMemberFunctionIndex(ZvmContext* context, int32_t* index,
                                    const WChar* name) override;
    AxoError CallMemberFunction(ZvmContext* context, int32_t index,
                                ZvmArguments* arguments) override;
    AxoError Serialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Deserialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) override;

    // 0, or 1 when the event exists already or cannot be made.
    virtual AxoError CreateEvent(bool initial);
    virtual AxoError DeleteEvent();
    virtual void SetEvent();
    virtual void ResetEvent();
    // 0 signalled, 2 the context's break, 4 time-out, 1 failure.
    virtual int32_t WaitEvent(uint32_t milliseconds, ZvmContext* context);

    int32_t GetValue() const { return m_value.load(); }
    plat::Handle GetEventHandle() const { return m_event; }

protected:
    // The type names the assignment and operator errors speak of.
    virtual AxoError MoveError() const;
    virtual AxoError UnaryError() const;
    virtual AxoError OperateError() const;
    virtual AxoError CompareError() const;

    plat::Handle m_event = nullptr;
    std::atomic<int32_t> m_value{-1};

private:
    AxoError MemberCreate(ZvmContext* context, ZvmArguments* arguments);
    AxoError MemberDelete(ZvmContext* context, ZvmArguments* arguments);
    AxoError MemberWait(ZvmContext* context, ZvmArguments* arguments);
    AxoError MemberSet(ZvmContext* context, ZvmArguments* arguments);
    AxoError MemberReset(ZvmContext* context, ZvmArguments* arguments);
    AxoError MemberValue(ZvmContext* context, ZvmArguments* arguments);

    static const ZvmMemberHandler<ZvmThreadEvent> kHandlers[];
};

class ZvmThreadMutex : public ZvmThreadEvent {
    AXO_DECLARE_CLASS(ZvmThreadMutex, ZvmThreadEvent)

public:
    ZvmThreadMutex();
    ~ZvmThreadMutex() override;

    const WChar* GetTypeName() const override;
    // "ThreadMutex", else the ThreadEvent's answer.
    ZvmObject* CastToType(const WChar* name) override;
    ZvmObject* Duplicate() override;
    void LinkElements() override;
    void ReleaseReferences(ZvmContext* context) override;
    AxoError RestoreReferences(ZvmContext* context) override;
    AxoError Serialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Deserialize(AxoFileObject* file, ZvmContext* context) override;
    AxoError Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) override;

    // Create: held by the caller when `locked`.
    AxoError CreateEvent(bool locked) override;
    AxoError DeleteEvent() override;
    // Set does nothing; Reset unlocks.
    void SetEvent() override {}
    void ResetEvent() override;
    // Lock, recursively for its owner.
    int32_t WaitEvent(uint32_t milliseconds, ZvmContext* context) override;

    // The lock count (the value) and whether the calling thread owns it.
    bool IsOwnedByCaller();

protected:
    AxoError MoveError() const override;
    AxoError UnaryError() const override;
    AxoError OperateError() const override;
    AxoError CompareError() const override;

private:
    // Makes the calling thread the owner; the object lock is held.
    void TakeOwnership();
    void ClearOwner();

    // A script thread's Thread object.
    ZvmReference m_owner;
    // Any other owning thread's id (0: none or a script thread).
    uint32_t m_ownerThread = 0;
};
