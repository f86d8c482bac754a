/*
 * Runs a script function on a system thread of its own, in a private context that shares the image
 * and environment of the context the Thread is attached to. BeginThread attaches, copies the
 * arguments over and launches; Run executes the function, passes an error's text to the named
 * handler and clears up. Stop, suspend and resume act through the context's state, a nested
 * suspend count and the break event, with m_stateLock keeping flag, count and state in step. After
 * a load, Deserialize has filled the stack and the saved state, and OnContextLoadEnd launches the
 * function again.
 */
#include "script/system/ZvmThread.h"

#include <climits>

#include "platform/CodePage.h"
#include "platform/Debug.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "script/bind/ZvmSprite.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmObjectFile.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmSaveData.h"
#include "script/runtime/ZvmStack.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/ZvmValueSupport.h"
#include "script/system/ZvmThreadEvent.h"

namespace {

// Set by Run for as long as it executes and null in other threads. Each system thread sees its own
// copy, so OnOwnThread needs no lock.
thread_local ZvmThread* t_current = nullptr;

ZvmObject* CreateThreadObject() { return new ZvmThread; }

// The variable exists for its initialiser, which registers the class and its name during static
// initialisation.
const bool g_registered = [] {
    zvmRegisterClass(&ZvmThread::s_registry, ZvmThread::kMemberNames);
    zvmRegisterBoundClass(u"Thread", CreateThreadObject);
    return zvmRegisterThreadEventClasses();
}();

// Unlike a null object pushed on, a failed allocation is reported as an error here.
AxoError PushInteger(ZvmContext* context, int64_t value) {
    auto* result = static_cast<ZvmInteger*>(context->AllocateObject(kZvmTypeInteger));
    if (!result) return kAxoErrorGeneral;
    result->SetValue(value);
    return context->PushObject(result);
}

// A new Reference to the target from the context's pool.
ZvmObject* NewReference(ZvmContext* context, ZvmObject* target) {
    auto* r = static_cast<ZvmReference*>(context->AllocateObject(kZvmTypeReference));
    // Without a target the Reference stays unset; GetThreadResult uses that as its answer when
    // there is no result to give.
    if (r && target) r->SetReference(target, context);
    return r;
}

// What a thread works on or hands back: a Reference shares its target,
// anything else is copied.
ZvmObject* ShareOrCopy(ZvmContext* context, ZvmObject* object) {
    // The context passed in is the receiving side's: the thread's own for arguments, the caller's
    // for a result.
    if (!object) return nullptr;
    if (object->IsReference()) {
        return NewReference(context, static_cast<ZvmReference*>(object)->GetTarget());
    }
    return object->Duplicate();
}

}  // namespace

// A constant initialiser, so it is in place before g_registered runs and cannot wipe the table
// that registration fills.
ZvmStrTagArray* ZvmThread::s_registry = nullptr;

const WChar* const ZvmThread::kMemberNames[] = {u"BeginThread", u"IsThreadRunning",
                                                u"GetThreadResult", u"SetExceptionHandler",
                                                nullptr};

// Keep the order of kMemberNames: the index found for a name is handed on together with this
// table.
const ZvmMemberHandler<ZvmThread> ZvmThread::kHandlers[] = {
    &ZvmThread::BeginThread, &ZvmThread::IsThreadRunning, &ZvmThread::GetThreadResult,
    &ZvmThread::SetExceptionHandler};

ZvmThread::ZvmThread() = default;

// The list is left first and a walk visiting this Thread is waited for, so
// that no save, dump or stop reaches it while it goes.
ZvmThread::~ZvmThread() {
    zvmLockObjects();
    if (ZvmContext* attached = m_attachedContext) attached->DetachObject(this);
    zvmUnlockObjects();
    WaitUntilUnheld();
    if (m_destroyAtEnd) {
        // On its own thread, after the run: there is nothing to join.
        EZykThread::CloseHandles();
    } else if (IsRunning()) {
        // Wait asks the function to stop and then joins it, so the context and stack are not
        // destroyed while the run still uses them.
        Wait(plat::kInfinite);
    }
    m_parent = nullptr;
    delete m_loadedResult;
}

// A destroying delete gets the object before its destructor has run, so it can put the destruction
// off. When the function drops its own Thread, only the flag is set and Run destroys and frees the
// object at its end; destroying it here would pull the context from under the running function.
void ZvmThread::operator delete(ZvmThread* thread, std::destroying_delete_t) {
    if (thread->OnOwnThread()) {
        thread->m_destroyAtEnd = true;
        return;
    }
    thread->~ZvmThread();
    AxoObject::operator delete(thread);
}

// The result of a run comes before one read from a save. The object stays the Thread's, so callers
// share or copy it.
ZvmObject* ZvmThread::Result() const {
    return m_context.GetResult() ? m_context.GetResult() : m_loadedResult;
}

ZvmThread* ZvmThread::Current() { return t_current; }

bool ZvmThread::OnOwnThread() const { return t_current == this; }

const WChar* ZvmThread::GetTypeName() const { return u"Thread"; }

ZvmObject* ZvmThread::CastToType(const WChar* name) {
    if (name && WideCompareNoCase(name, u"Thread") == 0) return this;
    return ZvmObject::CastToType(name);
}

// The copy is a new, idle Thread without function, context or result. A Thread given to
// BeginThread by value therefore arrives idle; a Reference to it shares the original.
ZvmObject* ZvmThread::Duplicate() { return new ZvmThread; }

AxoError ZvmThread::Move(ZvmContext*, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"定義されていない Thread への代入です");
}
AxoError ZvmThread::UnaryOperate(ZvmContext*, int32_t) {
    return AXO_ERROR_TEXT(u8"定義されていない Thread の単項演算子です");
}
AxoError ZvmThread::Operate(ZvmContext*, int32_t, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"定義されていない Thread の演算子です");
}
AxoError ZvmThread::Compare(ZvmContext*, int32_t*, int32_t, ZvmObject*) {
    return AXO_ERROR_TEXT(u8"定義されていない Thread の比較です");
}

// Accepts an Integer or the exact, case-sensitive text "stack". Integers are not range checked
// here: 1 succeeds, and GetElementAt then answers null for it.
AxoError ZvmThread::GetElementIndex(int32_t* index, ZvmObject* key) {
    ZvmObject* k = ZvmObject::Dereference(key);
    if (k && k->GetTypeCode() == kZvmTypeInteger) {
        if (index) *index = static_cast<int32_t>(static_cast<ZvmInteger*>(k)->GetValue());
        return kAxoSuccess;
    }
    if (k && k->GetTypeCode() == kZvmTypeString) {
        const EWideString& text = static_cast<ZvmString*>(k)->GetText();
        if (text.GetLength() == 5 && std::u16string_view(text.GetText(), 5) == u"stack") {
            if (index) *index = 0;
            return kAxoSuccess;
        }
    }
    return AXO_ERROR_TEXT(u8"定義されていないメンバへの参照です");
}

ZvmObject* ZvmThread::GetElementAt(int32_t index) {
    // Hands out the member itself, so the pointer is good only as long as the Thread and must not
    // be deleted.
    return index == 0 ? &m_context.GetObjectStack() : nullptr;
}

ZvmObject* ZvmThread::SetElementAt(int32_t, ZvmObject*) { return nullptr; }

AxoError ZvmThread::GetMemberFunctionIndex(ZvmContext*, int32_t* index, const WChar* name) {
    return zvmFindMember(s_registry, index, name,
                         AXO_ERROR_TEXT(u8"定義されていない Thread のメンバ関数への参照です"));
}

AxoError ZvmThread::CallMemberFunction(ZvmContext* context, int32_t index,
                                       ZvmArguments* arguments) {
    return zvmCallMember(this, kHandlers, s_registry, context, index, arguments,
                         AXO_ERROR_TEXT(u8"定義されていない Thread のメンバ関数を呼び出しています"));
}

// The own context shares the image, and with it the global space, with the
// context the thread is attached to: that context links, releases, saves
// and restores the globals itself. Walking them from here too would restore
// them twice, and would never end when a global holds this Thread.
void ZvmThread::LinkElements() {
    ZvmStack& stack = m_context.GetObjectStack();
    // The index 0 is the one under which GetElementAt returns the stack.
    stack.SetContainer(this, 0);
    stack.LinkElements();
}

void ZvmThread::ReleaseReferences(ZvmContext* context) {
    // Dropped by its own function: the stack is still in use, and the end
    // of the run clears it.
    if (OnOwnThread()) return;
    m_context.GetObjectStack().ReleaseReferences(context);
}

AxoError ZvmThread::RestoreReferences(ZvmContext* context) {
    // The break event and the saved state are put back even if the stack reports an error, which
    // is returned last.
    AxoError r = m_context.GetObjectStack().RestoreReferences(context);
    m_context.ResetBreakEvent();
    m_context.SetState(static_cast<int32_t>(m_saved[0]));
    return r;
}

AxoError ZvmThread::Serialize(AxoFileObject* file, ZvmContext* context) {
    // The order is the file format and must match Deserialize: four 32-bit words, handler name,
    // result, stack, then two zero words. The name's length is in characters and its text has no
    // terminator, so a name of 5 writes the word 5 and 10 bytes.
    bool ok = zvmWriteU32(file, static_cast<uint32_t>(m_context.GetState())) &&
              zvmWriteU32(file, m_context.GetInstructionPointer()) &&
              zvmWriteU32(file, m_suspendCount.load()) &&
              zvmWriteU32(file, m_handler.GetLength());
    if (ok && m_handler.GetLength() > 0) {
        uint32_t n = m_handler.GetLength() * 2;
        ok = file->Write(m_handler.GetText(), n) == n;
    }
    if (!ok) return kAxoErrorGeneral;
    if (AxoError e = zvmSaveObject(file, Result(), &m_context)) return e;
    if (AxoError e = m_context.GetObjectStack().Serialize(file, context)) return e;
    // The global space is the attached context's: an empty one keeps the
    // saved layout.
    return zvmWriteU32(file, 0) && zvmWriteU32(file, 0) ? kAxoSuccess : kAxoErrorGeneral;
}

AxoError ZvmThread::Deserialize(AxoFileObject* file, ZvmContext* context) {
    // The words go into a local array first, so a short file, an unknown state or an impossible
    // length is refused before the Thread changes.
    uint32_t saved[4];
    for (uint32_t& v : saved) {
        if (!zvmReadU32(file, &v)) return kAxoErrorGeneral;
    }
    // Only the three run states exist.
    if (saved[0] > uint32_t(ZvmContext::kPaused)) return kAxoErrorGeneral;
    // The name cannot be longer than what is left of the file.
    uint64_t left = file->GetLength() - file->GetPosition();
    // The length is widened before doubling: 0x80000000 characters would wrap to 0 bytes in 32
    // bits and pass the test.
    if (uint64_t(saved[3]) * 2 > left) return kAxoErrorGeneral;
    // Attaching binds the own context to the loading context's image, so
    // that the restart after the load reaches this thread.
    if (context && m_parent != context) AttachContext(context);
    std::u16string name(saved[3], u'\0');
    if (saved[3] > 0 && file->Read(name.data(), saved[3] * 2) != saved[3] * 2) {
        return kAxoErrorGeneral;
    }
    // The words outlive this call: RestoreReferences takes the state from them, and
    // OnContextLoadEnd decides by it whether to launch.
    for (int k = 0; k < 4; k++) m_saved[k] = saved[k];
    m_context.SetInstructionPointer(saved[1]);
    m_suspendCount.store(saved[2]);
    m_restored = true;
    m_handler = EWideString(name.c_str());
    // A result left from an earlier run has to go, since Result prefers it and would hide the
    // loaded one.
    delete m_context.TakeResult();
    delete m_loadedResult;
    m_loadedResult = nullptr;
    if (AxoError e = zvmLoadObject(file, &m_loadedResult, &m_context)) return e;
    if (AxoError e = m_context.GetObjectStack().Deserialize(file, context)) return e;
    // The saved global space is read and dropped: the loading context
    // restores its own.
    ZvmGlobal scratch;
    // The error is kept until the scratch space has been released and cleared, so both outcomes
    // clean up alike.
    AxoError e = scratch.Deserialize(file, context);
    scratch.ReleaseReferences(context);
    scratch.Clear();
    return e;
}

AxoError ZvmThread::Dump(EStreamBuffer* stream, int32_t level, ZvmContext* context) {
    if (!IsRunning()) {
        zvmWriteNarrow(stream, PLAT_SJIS(u8"停止"));
        return kAxoSuccess;
    }
    zvmWriteNarrow(stream, PLAT_SJIS(u8"実行中"));
    // At level 2 the word "stack" follows three tabs, and the stack itself is dumped at level 4.
    EString line;
    for (int32_t k = 0; k < level; k++) line += "\t";
    line += "\tstack ";
    zvmWriteNarrow(stream, line);
    return m_context.GetObjectStack().Dump(stream, level + 2, context);
}

// Not for use during a run, as Initialize binds the own context anew. A null parent only leaves
// the old list; environment and image stay as they were.
void ZvmThread::AttachContext(ZvmContext* parent) {
    if (m_attachedContext && m_attachedContext != parent) m_attachedContext->DetachObject(this);
    m_parent = parent;
    if (!parent) return;
    if (m_attachedContext != parent) parent->AttachObject(this);
    m_context.SetEnvironment(parent->GetEnvironment());
    m_context.Initialize(parent->GetImage(), false);
}

AxoError ZvmThread::StartFunction(uint32_t entry, const ZvmArguments* arguments) {
    // Everything below resets the context a running function works in, so a second start is
    // refused before anything is touched.
    if (IsRunning()) return kAxoErrorGeneral;
    EZykThread::CloseHandles();
    m_context.SetInstructionPointer(entry);
    m_context.GetObjectStack().Clear();
    m_context.MarkTopFrame();
    m_context.ClearArguments();
    delete m_context.TakeResult();
    delete m_loadedResult;
    m_loadedResult = nullptr;
    m_context.ResetBreakEvent();
    m_restored = false;
    {
        // A stop request left from the last run would make SetState turn the new run into a
        // stopped one.
        std::lock_guard<std::recursive_mutex> hold(m_stateLock);
        m_stopping = false;
    }
    for (uint32_t i = 0; arguments && i < arguments->GetLength(); i++) {
        ZvmObject* copy = ShareOrCopy(&m_context, static_cast<ZvmObject*>(arguments->GetAt(i)));
        // The argument list takes over the copy; if it refuses, the copy is deleted here.
        if (!m_context.GetArgumentList().Append(copy)) delete copy;
    }
    return Launch();
}

AxoError ZvmThread::Launch() {
    // Held until Create has finished; Run takes the same lock before it frees a Thread that was
    // dropped meanwhile.
    std::lock_guard<std::mutex> hold(m_launchLock);
    return EZykThread::Create(0, 0);
}

AxoError ZvmThread::StartFunctionByName(const WChar* name, const ZvmArguments* arguments) {
    ZvmExecutionImage* image = m_context.GetImage();
    // Without an image, as before the first attach, or with an unknown name nothing is started and
    // the last result stays.
    const uint32_t* entry = image && name ? image->FindFunction(name) : nullptr;
    if (!entry) return kAxoErrorGeneral;
    return StartFunction(*entry, arguments);
}

bool ZvmThread::IsRunning() {
    plat::Handle h = GetThreadHandle();
    // A zero timeout only polls: the handle is signalled once the thread has ended, so a timeout
    // means it still runs. A finished thread keeps its handle until CloseHandles.
    return h && plat::WaitForSingleObject(h, 0) == plat::kWaitTimeout;
}

// Flag and state change under one lock, so a run that is just starting cannot set itself running
// in between. The event comes after, so that whoever it wakes finds the stopped state.
void ZvmThread::RequestStop() {
    {
        std::lock_guard<std::recursive_mutex> hold(m_stateLock);
        m_stopping = true;
        m_context.SetState(ZvmContext::kStopped);
    }
    m_context.SetBreakEvent();
}

// This also stops the function, which is why GetThreadResult waits through the context instead. On
// the own thread it returns kPending, as waiting for itself would never end. After kTimedOut the
// stop request stays in force and the handle stays open.
int32_t ZvmThread::Wait(uint32_t milliseconds) {
    plat::Handle h = GetThreadHandle();
    if (!h) return 0;
    RequestStop();
    if (OnOwnThread()) return kPending;
    if (plat::WaitForSingleObject(h, milliseconds) != plat::kWaitObject0) return kTimedOut;
    EZykThread::CloseHandles();
    return 0;
}

// Only a request to run is altered, and a stop outranks a suspension: with both pending, kRunning
// becomes kStopped and the second test no longer applies. The lock is recursive because
// RequestStop, Suspend and Resume call SetState while holding it.
int32_t ZvmThread::OwnContext::SetState(int32_t state) {
    std::lock_guard<std::recursive_mutex> hold(m_thread->m_stateLock);
    if (state == kRunning && m_thread->m_stopping) state = kStopped;
    if (state == kRunning && m_thread->m_suspendCount.load() != 0) state = kPaused;
    return ZvmContext::SetState(state);
}

int32_t ZvmThread::Suspend(uint32_t milliseconds) {
    {
        std::lock_guard<std::recursive_mutex> hold(m_stateLock);
        // Suspensions nest: two calls take the count from 0 to 2, and only the second Resume lets
        // the function go on. A nested call returns at once, without waiting for idle.
        if (m_suspendCount.fetch_add(1) != 0) return 0;
        m_context.SetState(ZvmContext::kPaused);
    }
    if (OnOwnThread()) return kPending;
    m_context.SetBreakEvent();
    int32_t r = m_context.WaitForIdle(milliseconds);
    // After a timeout the event stays set, so that a function still busy can notice it; the last
    // Resume clears it.
    if (r == 0) m_context.ResetBreakEvent();
    return r;
}

int32_t ZvmThread::Resume() {
    {
        std::lock_guard<std::recursive_mutex> hold(m_stateLock);
        uint32_t count = m_suspendCount.load();
        if (count == 0) return 0;
        // The count is lowered before the state is set, since SetState turns kRunning into kPaused
        // while it is not 0. A stopped context is not revived: only kPaused moves on.
        m_suspendCount.store(count - 1);
        if (count != 1) return 0;
        m_context.ResetBreakEvent();
        if (m_context.GetState() == ZvmContext::kPaused) m_context.SetState(ZvmContext::kRunning);
    }
    return OnOwnThread() ? kPending : 0;
}

void ZvmThread::ForEachChild(void (ZvmAttachable::*notification)(ZvmContext*)) {
    m_context.ForEachAttached([this, notification](ZvmAttachable* a) {
        (a->*notification)(&m_context);
    });
}

plat::Handle ZvmThread::StopAttached() {
    // The duplicate is the caller's to close and stays usable when this Thread closes its own
    // handle. It is null if nothing ran, but attached objects are stopped either way.
    plat::Handle h = IsRunning() ? plat::DuplicateHandle(GetThreadHandle()) : nullptr;
    if (h) RequestStop();
    m_context.StopAttached();
    return h;
}

// The function is halted before its children are notified; ResumeAttached goes the other way
// round, so that it continues only after they have been released.
void ZvmThread::SuspendAttached() {
    Suspend(plat::kInfinite);
    ForEachChild(&ZvmAttachable::OnContextSave);
}

void ZvmThread::ResumeAttached() {
    ForEachChild(&ZvmAttachable::OnContextSaveEnd);
    Resume();
}

// If Serialize falls between this and OnContextSaveEnd, a running function is saved with this
// suspension counted, 1 instead of 0. The Resume in OnContextLoadEnd takes it off again.
void ZvmThread::OnContextSave(ZvmContext*) {
    if (IsRunning()) Suspend(plat::kInfinite);
    ForEachChild(&ZvmAttachable::OnContextSave);
}

void ZvmThread::OnContextSaveEnd(ZvmContext*) {
    ForEachChild(&ZvmAttachable::OnContextSaveEnd);
    if (IsRunning()) Resume();
}

void ZvmThread::OnContextLoad(ZvmContext*) {
    if (IsRunning()) Suspend(plat::kInfinite);
    ForEachChild(&ZvmAttachable::OnContextLoad);
}

void ZvmThread::OnContextLoadEnd(ZvmContext*) {
    ForEachChild(&ZvmAttachable::OnContextLoadEnd);
    if (m_restored && m_saved[0] != 0) {
        // Cleared first, so that a later load end does not launch the same saved state twice.
        m_restored = false;
        if (!IsRunning()) {
            {
                std::lock_guard<std::recursive_mutex> hold(m_stateLock);
                m_stopping = false;
            }
            EZykThread::CloseHandles();
            Launch();
        }
        // A saved count of 1 drops to 0 here and the function runs; a saved 2 leaves it paused, as
        // the script had suspended it once itself.
        Resume();
    } else if (IsRunning()) {
        Resume();
    }
}

uint32_t ZvmThread::Run() {
    t_current = this;
    zvmSetThreadContext(&m_context);
    // A suspension made before the thread got this far is honoured by starting paused.
    int32_t state = m_suspendCount.load() != 0 ? ZvmContext::kPaused : ZvmContext::kRunning;
    AxoError error = m_context.Run(state);
    if (error != kAxoSuccess) {
        const char* text = AxoErrorText(error);
        ZvmExecutionImage* image = m_context.GetImage();
        const uint32_t* handler =
            m_handler.GetLength() > 0 && image ? image->FindFunction(m_handler.GetText()) : nullptr;
        if (handler) {
            ZvmString message;
            message.SetText(EWideString(text));
            EPtrArray arguments;
            arguments.SetAt(0, &message);
            // What the failed function left on the stack is cleared before the handler starts on
            // it.
            m_context.GetObjectStack().Clear();
            m_context.CallFunction(*handler, &arguments);
            // The array holds the address of a local, so it is emptied once the call is over.
            arguments.SetSize(0);
        }
        EString out(PLAT_SJIS(u8"スレッドで例外が発生しました；\n"));
        out += text;
        out += "\n\n";
        plat::OutputDebugText(out.GetText());
    }
    // A leftover suspension would make the next start begin paused.
    m_suspendCount.store(0);
    m_context.Terminate(false);
    zvmRemoveThreadRecordsOfAllWindows();
    zvmSetThreadContext(nullptr);
    t_current = nullptr;
    if (m_destroyAtEnd) {
        // The function dropped its own Thread. The start that launched it
        // may still be waiting on the thread's events: it ends first.
        { std::lock_guard<std::mutex> launched(m_launchLock); }
        // Completes what operator delete put off. t_current is already null, so it is
        // m_destroyAtEnd that keeps the destructor from joining its own thread. No member may be
        // used after this.
        this->~ZvmThread();
        AxoObject::operator delete(this);
    }
    return 0;
}

// Argument 1 names the function and the rest are passed to it. The script gets 0 when the thread
// was started and 1 when one is already running or the start failed.
AxoError ZvmThread::BeginThread(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, INT_MAX)) return e;
    EWideString name;
    if (AxoError e = ZvmContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
    // A running thread keeps its context: attaching would rebind the
    // context it runs in.
    if (IsRunning()) return PushInteger(context, 1);
    if (m_parent != context || m_attachedContext != context) AttachContext(context);
    // The thread works on its own copies; the caller's arguments stay the
    // caller's.
    EPtrArray rest;
    for (uint32_t i = 2; i < arguments->GetLength(); i++) {
        // Argument 2 becomes the function's argument 0; a count of 5 passes three on.
        rest.SetAt(i - 2, arguments->GetAt(i));
    }
    AxoError r = StartFunctionByName(name.GetText(), &rest);
    rest.SetSize(0);
    return PushInteger(context, r == kAxoSuccess ? 0 : 1);
}

AxoError ZvmThread::IsThreadRunning(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 0)) return e;
    return PushInteger(context, IsRunning() ? kZvmTrue : kZvmFalse);
}

AxoError ZvmThread::GetThreadResult(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 1, 2)) return e;
    int32_t timeout = -1;
    if (AxoError e = ZvmContext::GetIntegerArgument(&timeout, arguments, 1, -1)) return e;
    if (IsRunning()) {
        // Any negative timeout, the default included, waits without limit; 500 waits 500
        // milliseconds. An unfinished wait gives an unset Reference and no error.
        uint32_t ms = timeout < 0 ? plat::kInfinite : static_cast<uint32_t>(timeout);
        if (context->Wait(GetThreadHandle(), ms, 1) != 0) {
            return context->PushObject(NewReference(context, nullptr));
        }
    }
    // The result is not taken out of the Thread, so it can be asked for again until the next
    // start.
    ZvmObject* result = Result();
    ZvmObject* out = result ? ShareOrCopy(context, result) : NewReference(context, nullptr);
    return context->PushObject(out);
}

AxoError ZvmThread::SetExceptionHandler(ZvmContext* context, ZvmArguments* arguments) {
    if (AxoError e = ZvmContext::CheckArgumentCount(arguments, 2, 0)) return e;
    EWideString name;
    if (AxoError e = ZvmContext::GetStringArgument(&name, arguments, 1, nullptr)) return e;
    // The name is looked up only when a run fails, so an unknown one is accepted here and leaves
    // just the debug text. An empty name switches the handler off.
    m_handler = name;
    return PushInteger(context, 0);
}
