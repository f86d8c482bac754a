/*
 * Gives scripts an event and a recursive lock that share one name table and one handler table. A
 * script call is looked up by name, reaches a Member handler by index, and the handler calls a
 * virtual operation, so the same six names drive either class. The lock reuses the event's value
 * as its lock count and adds an owner, and both change under the global object lock. A wait goes
 * through the calling context with that lock released, so the lock must check its count again
 * after waking.
 */
#include "script/system/ZvmThreadEvent.h"

#include <cstdio>

#include "platform/Thread.h"
#include "platform/Time.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmSaveData.h"
#include "script/runtime/ZvmValueSupport.h"
#include "script/system/ZvmThread.h"

namespace {

ZvmObject* CreateEventObject() { return new ZvmThreadEvent; }
ZvmObject* CreateMutexObject() { return new ZvmThreadMutex; }

// Registers both classes during static initialisation. The registry pointer and the name table are
// defined further down but are constant-initialised, so they are ready by now and the null below
// cannot overwrite what this run stored.
const bool g_registered = zvmRegisterThreadEventClasses();

AxoError PushInteger(ZvmContext* context, int64_t value) {
    auto* result = static_cast<ZvmInteger*>(context->AllocateObject(kZvmTypeInteger));
    if (!result) return kAxoErrorGeneral;
    result->SetValue(value);
    return context->PushObject(result);
}

// Milliseconds from a script argument: negative values wait without end.
uint32_t TimeOut(int32_t value) {
    // Without this test a script's -5 would become a finite wait of 4294967291 ms.
    return value < 0 ? plat::kInfinite : static_cast<uint32_t>(value);
}

}  // namespace

// Both classes share one name table. The Thread's registration calls this
// too, so that a program that links Threads can always make both.
bool zvmRegisterThreadEventClasses() {
    zvmRegisterClass(&ZvmThreadEvent::s_registry, ZvmThreadEvent::kMemberNames);
    zvmRegisterBoundClass(u"ThreadEvent", CreateEventObject);
    zvmRegisterBoundClass(u"ThreadMutex", CreateMutexObject);
    return true;
}

ZvmStrTagArray* ZvmThreadEvent::s_registry = nullptr;

const WChar* const ZvmThreadEvent::kMemberNames[] = {u"Create", u"Delete", u"Wait",
                                                     u"Set",    u"Reset",  u"Value", nullptr};

// Must stay in the order of kMemberNames: the index found for a name selects the handler here, so
// "Set" at index 3 runs MemberSet.
const ZvmMemberHandler<ZvmThreadEvent> ZvmThreadEvent::kHandlers[] = {
    &ZvmThreadEvent::MemberCreate, &ZvmThreadEvent::MemberDelete, &ZvmThreadEvent::MemberWait,
    &ZvmThreadEvent::MemberSet,    &ZvmThreadEvent::MemberReset,  &ZvmThreadEvent::MemberValue};

ZvmThreadEvent::ZvmThreadEvent() = default;

ZvmThreadEvent::~ZvmThreadEvent() {
    if (m_event) plat::CloseHandle(m_event);
    m_event = nullptr;
}

const WChar* ZvmThreadEvent::GetTypeName() const { return u"ThreadEvent"; }

ZvmObject* ZvmThreadEvent::CastToType(const WChar* name) {
    if (name && WideCompareNoCase(name, u"ThreadEvent") == 0) return this;
    return ZvmObject::CastToType(name);
}

// The copy starts without an event and with value -1. The handle is not shared because each object
// closes its own on destruction.
ZvmObject* ZvmThreadEvent::Duplicate() { return new ZvmThreadEvent; }

// Goes through the virtual operations, so assigning 0 to a mutex unlocks it by one level and
// assigning non-zero leaves it alone. A source that is null or no Integer is refused before
// anything changes, and is not released here.
AxoError ZvmThreadEvent::Move(ZvmContext* context, ZvmObject* source) {
    if (!source || source->GetTypeCode() != kZvmTypeInteger) return MoveError();
    if (static_cast<ZvmInteger*>(source)->GetValue() != 0) {
        SetEvent();
    } else {
        ResetEvent();
    }
    zvmReleaseTemporary(context, source);
    return kAxoSuccess;
}

AxoError ZvmThreadEvent::UnaryOperate(ZvmContext*, int32_t) { return UnaryError(); }
AxoError ZvmThreadEvent::Operate(ZvmContext*, int32_t, ZvmObject*) { return OperateError(); }
AxoError ZvmThreadEvent::Compare(ZvmContext*, int32_t*, int32_t, ZvmObject*) {
    return CompareError();
}

// The four error texts are virtual so that the operators, which the mutex does not override, still
// name the right class.
AxoError ZvmThreadEvent::MoveError() const {
    return AXO_ERROR_TEXT(u8"定義されていない ThreadEvent への代入です");
}
AxoError ZvmThreadEvent::UnaryError() const {
    return AXO_ERROR_TEXT(u8"定義されていない ThreadEvent の単項演算子です");
}
AxoError ZvmThreadEvent::OperateError() const {
    return AXO_ERROR_TEXT(u8"定義されていない ThreadEvent の演算子です");
}
AxoError ZvmThreadEvent::CompareError() const {
    return AXO_ERROR_TEXT(u8"定義されていない ThreadEvent の比較です");
}

AxoError ZvmThreadEvent::GetMemberFunctionIndex(ZvmContext*, int32_t* index, const WChar* name) {
    return zvmFindMember(s_registry, index, name,
                         AXO_ERROR_TEXT(u8"定義されていない Thread のメンバ関数への参照です"));
}

AxoError ZvmThreadEvent::CallMemberFunction(ZvmContext* context, int32_t index,
                                            ZvmArguments* arguments) {
    return zvmCallMember(this, kHandlers, s_registry, context, index, arguments,
                         AXO_ERROR_TEXT(u8"定義されていない Thread のメンバ関数を呼び出しています"));
}

// The value is read back as a signed word: a saved -1 is an object without
// event, not a set one.
AxoError ZvmThreadEvent::Serialize(AxoFileObject* file, ZvmContext*) {
    return zvmWriteU32(file, static_cast<uint32_t>(m_value.load())) ? kAxoSuccess
                                                                     : kAxoErrorGeneral;
}

AxoError ZvmThreadEvent::Deserialize(AxoFileObject* file, ZvmContext*) {
    // CreateEvent refuses while an event exists, so the old one goes first. If the read then
    // fails, the object is left without an event.
    DeleteEvent();
    uint32_t raw = 0;
    if (!zvmReadU32(file, &raw)) return kAxoErrorGeneral;
    int32_t value = static_cast<int32_t>(raw);
    if (value >= 0) {
        if (CreateEvent(value != 0) != kAxoSuccess) return kAxoErrorGeneral;
        // CreateEvent leaves the value at 0 even for a signalled event, so a loaded 1 has to be
        // stored afterwards.
        m_value.store(value != 0 ? 1 : 0);
    }
    return kAxoSuccess;
}

AxoError ZvmThreadEvent::Dump(EStreamBuffer* stream, int32_t, ZvmContext*) {
    int32_t value = m_value.load();
    if (value >= 0) zvmWriteNarrow(stream, value != 0 ? "true" : "false");
    return kAxoSuccess;
}

AxoError ZvmThreadEvent::CreateEvent(bool initial) {
    if (m_event) return kAxoErrorGeneral;
    m_event = plat::CreateEvent(true, initial);
    if (!m_event) return kAxoErrorGeneral;
    // Stays 0 even when `initial` is true. The mutex relies on this: its free state is a signalled
    // event with a lock count of 0.
    m_value.store(0);
    return kAxoSuccess;
}

AxoError ZvmThreadEvent::DeleteEvent() {
    if (m_event) plat::CloseHandle(m_event);
    m_event = nullptr;
    m_value.store(-1);
    return kAxoSuccess;
}

void ZvmThreadEvent::SetEvent() {
    // Without an event the value must stay -1, since that is how scripts and saves recognise this
    // state.
    if (!m_event) return;
    plat::SetEvent(m_event);
    m_value.store(1);
}

void ZvmThreadEvent::ResetEvent() {
    if (!m_event) return;
    plat::ResetEvent(m_event);
    m_value.store(0);
}

int32_t ZvmThreadEvent::WaitEvent(uint32_t milliseconds, ZvmContext* context) {
    if (!context) return kFailed;
    return context->Wait(m_event, milliseconds, 1);
}

AxoError ZvmThreadEvent::MemberCreate(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 2)) return e;
    int32_t flag = 0;
    if (AxoError e = ZvmContext::GetIntegerArgument(&flag, arguments, 1, 0)) return e;
    // A failure reaches the script as the result 1, not as an error of the call; a second Create
    // without a Delete between gives 1. On a mutex a non-zero flag means created and already
    // locked by the caller.
    return PushInteger(context, CreateEvent(flag != 0) == kAxoSuccess ? 0 : 1);
}

AxoError ZvmThreadEvent::MemberDelete(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    DeleteEvent();
    return PushInteger(context, 0);
}

AxoError ZvmThreadEvent::MemberWait(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 2)) return e;
    int32_t timeout = -1;
    if (AxoError e = ZvmContext::GetIntegerArgument(&timeout, arguments, 1, -1)) return e;
    return PushInteger(context, WaitEvent(TimeOut(timeout), context));
}

AxoError ZvmThreadEvent::MemberSet(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 2)) return e;
    int32_t flag = 1;
    if (AxoError e = ZvmContext::GetIntegerArgument(&flag, arguments, 1, 1)) return e;
    // On a mutex, Set with 0 is an unlock and Set with any other flag does nothing. The result is
    // 0 either way.
    if (flag != 0) {
        SetEvent();
    } else {
        ResetEvent();
    }
    return PushInteger(context, 0);
}

AxoError ZvmThreadEvent::MemberReset(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    // The result does not tell whether anything changed: a mutex the caller does not own stays
    // locked and still gives 0.
    ResetEvent();
    return PushInteger(context, 0);
}

AxoError ZvmThreadEvent::MemberValue(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    return PushInteger(context, m_value.load());
}

// ---- ThreadMutex ----

ZvmThreadMutex::ZvmThreadMutex() = default;

ZvmThreadMutex::~ZvmThreadMutex() {
    zvmLockObjects();
    m_owner.SetReference(nullptr, nullptr);
    zvmUnlockObjects();
}

const WChar* ZvmThreadMutex::GetTypeName() const { return u"ThreadMutex"; }

ZvmObject* ZvmThreadMutex::CastToType(const WChar* name) {
    if (name && WideCompareNoCase(name, u"ThreadMutex") == 0) return this;
    // Falling back to the base lets a mutex also be taken as a "ThreadEvent".
    return ZvmThreadEvent::CastToType(name);
}

ZvmObject* ZvmThreadMutex::Duplicate() { return new ZvmThreadMutex; }

AxoError ZvmThreadMutex::MoveError() const {
    return AXO_ERROR_TEXT(u8"定義されていない ThreadMutex への代入です");
}
AxoError ZvmThreadMutex::UnaryError() const {
    return AXO_ERROR_TEXT(u8"定義されていない ThreadMutex の単項演算子です");
}
AxoError ZvmThreadMutex::OperateError() const {
    return AXO_ERROR_TEXT(u8"定義されていない ThreadMutex の演算子です");
}
AxoError ZvmThreadMutex::CompareError() const {
    return AXO_ERROR_TEXT(u8"定義されていない ThreadMutex の比較です");
}

void ZvmThreadMutex::LinkElements() { m_owner.LinkElements(); }
void ZvmThreadMutex::ReleaseReferences(ZvmContext* context) { m_owner.ReleaseReferences(context); }

AxoError ZvmThreadMutex::RestoreReferences(ZvmContext* context) {
    AxoError r = m_owner.RestoreReferences(context);
    // A held mutex whose saved owner was a script thread goes back to it;
    // one saved without owner stays with the loading thread.
    zvmLockObjects();
    // Only one kind of owner may be recorded. If the id from the load stayed and the owning Thread
    // were destroyed later, the loading thread would suddenly pass as the owner.
    if (m_owner.GetTarget()) m_ownerThread = 0;
    zvmUnlockObjects();
    return r;
}

AxoError ZvmThreadMutex::Serialize(AxoFileObject* file, ZvmContext* context) {
    // Held over both writes so that the saved count and owner belong together.
    zvmLockObjects();
    // Only script threads are saved as owners; any other owner is written
    // as the empty Reference.
    AxoError r = zvmWriteU32(file, static_cast<uint32_t>(m_value.load())) ? kAxoSuccess
                                                                           : kAxoErrorGeneral;
    if (!r) r = m_owner.Serialize(file, context);
    zvmUnlockObjects();
    return r;
}

AxoError ZvmThreadMutex::Deserialize(AxoFileObject* file, ZvmContext* context) {
    DeleteEvent();
    uint32_t raw = 0;
    if (!zvmReadU32(file, &raw)) return kAxoErrorGeneral;
    int32_t count = static_cast<int32_t>(raw);
    zvmLockObjects();
    // Read even when the count is -1, because Serialize writes an owner record in every case and
    // the file position must move past it.
    AxoError r = m_owner.Deserialize(file, context) == kAxoSuccess ? kAxoSuccess : kAxoErrorGeneral;
    if (!r && count >= 0) {
        // A free mutex's event is signalled; a held one takes the saved
        // count and keeps the owner read (found again when the references
        // are restored).
        if (ZvmThreadEvent::CreateEvent(count == 0) != kAxoSuccess) {
            r = kAxoErrorGeneral;
        } else if (count > 0) {
            plat::ResetEvent(m_event);
            m_value.store(count);
            // Provisional owner until RestoreReferences finds a saved Thread.
            m_ownerThread = plat::GetCurrentThreadId();
        }
    }
    zvmUnlockObjects();
    return r;
}

AxoError ZvmThreadMutex::Dump(EStreamBuffer* stream, int32_t, ZvmContext*) {
    int32_t count = m_value.load();
    if (count >= 0) {
        char text[16];
        snprintf(text, sizeof text, "%d", count);
        zvmWriteNarrow(stream, text);
    }
    return kAxoSuccess;
}

// Call with the object lock held, as count and owner are read separately. A count of 0 or -1 has
// no owner. A script thread is matched by its Thread object alone; any other thread needs an empty
// owner Reference as well as its own id.
bool ZvmThreadMutex::IsOwnedByCaller() {
    if (m_value.load() <= 0) return false;
    ZvmThread* thread = ZvmThread::Current();
    ZvmObject* owner = m_owner.GetTarget();
    if (thread) return owner == thread;
    return !owner && m_ownerThread != 0 && m_ownerThread == plat::GetCurrentThreadId();
}

void ZvmThreadMutex::TakeOwnership() {
    ZvmThread* thread = ZvmThread::Current();
    m_owner.SetReference(thread, nullptr);
    // Sets one identity and clears the other, so an id left by an earlier owner cannot match
    // later.
    m_ownerThread = thread ? 0 : plat::GetCurrentThreadId();
}

void ZvmThreadMutex::ClearOwner() {
    m_owner.SetReference(nullptr, nullptr);
    m_ownerThread = 0;
}

AxoError ZvmThreadMutex::CreateEvent(bool locked) {
    zvmLockObjects();
    // The event is signalled while the mutex is free.
    AxoError r = ZvmThreadEvent::CreateEvent(!locked);
    // When an event exists already, the base call fails and the present count and owner stay as
    // they are.
    if (r == kAxoSuccess) {
        if (locked) {
            plat::ResetEvent(m_event);
            m_value.store(1);
            TakeOwnership();
        } else {
            ClearOwner();
        }
    }
    zvmUnlockObjects();
    return r;
}

AxoError ZvmThreadMutex::DeleteEvent() {
    zvmLockObjects();
    ZvmThreadEvent::DeleteEvent();
    ClearOwner();
    zvmUnlockObjects();
    return kAxoSuccess;
}

// The count and the owner change under the object lock, also here, so that
// a Lock on another thread never reads them half-changed.
void ZvmThreadMutex::ResetEvent() {
    zvmLockObjects();
    // A caller that is not the owner changes nothing. For the owner each call undoes one lock: a
    // count of 2 drops to 1 and the mutex stays held, the next call reaches 0, clears the owner
    // and wakes the waiters.
    if (m_event && IsOwnedByCaller()) {
        int32_t count = m_value.load() - 1;
        m_value.store(count);
        if (count == 0) {
            ClearOwner();
            plat::SetEvent(m_event);
        }
    }
    zvmUnlockObjects();
}

int32_t ZvmThreadMutex::WaitEvent(uint32_t milliseconds, ZvmContext* context) {
    if (!context) return kFailed;
    zvmLockObjects();
    if (m_event && IsOwnedByCaller()) {
        // The owner must not wait here: the event is unsignalled while the mutex is held, so it
        // would block on itself.
        m_value.store(m_value.load() + 1);
        zvmUnlockObjects();
        return kSignalled;
    }
    // The lock has to be free during the wait, since the owner's ResetEvent needs it to unlock.
    zvmUnlockObjects();
    uint32_t start = plat::TickCount();
    for (;;) {
        // Each round waits only for the time that is left.
        uint32_t left = milliseconds;
        if (milliseconds != plat::kInfinite) {
            // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
            // gives 32. With a limit of 100 ms, 68 are then left.
            uint32_t passed = plat::TickCount() - start;
            left = passed >= milliseconds ? 0 : milliseconds - passed;
        }
        int32_t r = context->Wait(m_event, left, 1);
        if (r != kSignalled) return r;
        zvmLockObjects();
        // The event is manual-reset, so one unlock can wake several waiters. The first to get the
        // object lock finds 0 and takes the mutex; the others find 1 and go round again.
        if (m_event && m_value.load() == 0) {
            plat::ResetEvent(m_event);
            m_value.store(1);
            TakeOwnership();
            zvmUnlockObjects();
            return kSignalled;
        }
        zvmUnlockObjects();
        // A waiter that was woken but lost the race gives up here once its time is used, so a
        // time-out of 0 makes one attempt.
        if (milliseconds != plat::kInfinite && plat::TickCount() - start >= milliseconds) {
            return kTimedOut;
        }
    }
}
