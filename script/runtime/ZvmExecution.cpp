// The execution context's run loop, object factory, calls by name, script
// exceptions, and the events and locks other threads control it with.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/file/ERawFile.h"
#include "platform/Time.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmEnvironment.h"
#include "script/runtime/ZvmPluginObject.h"
#include "script/runtime/ZvmValueSupport.h"
#include "platform/LoadableModule.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmFunction.h"
#include "script/runtime/ZvmHash.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmScriptFile.h"
#include "script/runtime/ZvmStrTagArray.h"
#include "script/runtime/ZvmStructure.h"

namespace {

// One built-in type name: the kind of object it makes and, for integers, the mask given to
// SetMask. The signed types narrower than 64 bits combine bit 63 with their value bits, so Int8
// has the low seven bits and bit 63, whereas Uint8 has just the low eight.
struct BuiltInType {
    const WChar* name;
    int32_t kind;
    uint64_t mask;
};
// Sorted by name, ASCII case ignored.
constexpr BuiltInType kBuiltInTypes[] = {
    {u"Array", kZvmTypeArray, kZvmMaskAll},
    {u"Hash", kZvmTypeHash, kZvmMaskAll},
    {u"Int16", kZvmTypeInteger, 0x8000000000007FFFull},
    {u"Int32", kZvmTypeInteger, 0x800000007FFFFFFFull},
    {u"Int64", kZvmTypeInteger, kZvmMaskAll},
    {u"Int8", kZvmTypeInteger, 0x800000000000007Full},
    {u"Integer", kZvmTypeInteger, kZvmMaskAll},
    {u"Real", kZvmTypeReal, kZvmMaskAll},
    {u"Reference", kZvmTypeReference, kZvmMaskAll},
    {u"String", kZvmTypeString, kZvmMaskAll},
    {u"Uint16", kZvmTypeInteger, 0xFFFFull},
    {u"Uint32", kZvmTypeInteger, 0xFFFFFFFFull},
    {u"Uint8", kZvmTypeInteger, 0xFFull},
    {u"Var", kZvmTypeReference, kZvmMaskAll},
};

// Binary search over the half-open range lo to hi, which works only while the table stays sorted.
// "Hash" is found after comparing with "Real", "Int32" and "Hash". Null means the name is not
// built in.
const BuiltInType* FindBuiltInType(const WChar* name) {
    size_t lo = 0, hi = sizeof kBuiltInTypes / sizeof kBuiltInTypes[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int32_t c = WideCompareNoCase(kBuiltInTypes[mid].name, name);
        if (c == 0) return &kBuiltInTypes[mid];
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return nullptr;
}

struct BoundClass {
    std::u16string name;
    ZvmBoundClassFactory factory;
};
// Guards the table of bound classes, both when registering and when looking up.
std::mutex g_boundMutex;
std::vector<BoundClass>& BoundClasses() {
    // A local static exists from its first use on, so classes can be registered from static
    // initialisers in other source files whatever their order.
    static std::vector<BoundClass> table;
    return table;
}

std::atomic<const ZvmSystemFunction*> g_systemTable{kZvmBuiltInFunctions};
std::atomic<uint32_t> g_systemCount{kZvmBuiltInFunctionCount};

// The arguments parameter is unused, because CallNativeFunction works on the context's own
// argument list.
AxoError CallByName(ZvmContext* context, ZvmArguments*, const WChar* name) {
    return context->CallNativeFunction(name);
}

// Installs the String member "Call"'s way into the contexts once.
struct NativeCallerInstaller {
    NativeCallerInstaller() { zvmSetNativeCaller(&CallByName); }
};

}  // namespace

// Replaces the table that CallNativeFunction indexes with positions from the registry, so entries
// must be in registry order. A null table sets the count to 0 and switches system functions off.
void zvmSetSystemFunctionTable(const ZvmSystemFunction* table, uint32_t count) {
    g_systemCount.store(table ? count : 0);
    g_systemTable.store(table);
}

// The first registration of a name stays, case ignored. A repeated one changes nothing and still
// returns true; false means a null argument.
bool zvmRegisterBoundClass(const WChar* name, ZvmBoundClassFactory factory) {
    if (!name || !factory) return false;
    std::lock_guard<std::mutex> lock(g_boundMutex);
    auto& table = BoundClasses();
    for (const BoundClass& c : table) {
        if (WideCompareNoCase(c.name.c_str(), name) == 0) return true;
    }
    table.push_back({std::u16string(name), factory});
    return true;
}

// Answers 0 for a true condition, 6 for a false one and 3 for an object that cannot be tested,
// null included. A non-zero integer, a non-empty string and a script file at its end count as
// true.
int32_t zvmTestCondition(ZvmObject* object) {
    if (!object) return 3;
    switch (object->GetTypeCode()) {
        case kZvmTypeInteger:
            return static_cast<ZvmInteger*>(object)->GetValue() != 0 ? 0 : 6;
        case kZvmTypeString:
            return static_cast<ZvmString*>(object)->GetText().IsEmpty() ? 6 : 0;
        default:
            break;
    }
    if (ZvmScriptFile* file = zvmAsScriptFile(object)) return file->IsScriptFileEnd() ? 0 : 6;
    return 3;
}

ZvmContext::ZvmContext() : m_thisName(u"this") {
    // The static makes the installer run once, when the first context is constructed, also if
    // several threads construct contexts at the same time.
    static NativeCallerInstaller installer;
    memset(m_pools, 0, sizeof m_pools);
}

// Lets go of the plug-in interface and result, then detaches the attached objects without stopping
// their threads. The object caches are freed last, after the stack and arguments have given up
// what they held.
ZvmContext::~ZvmContext() {
    FreePluginInterface();
    delete m_result;
    m_result = nullptr;
    CloseHandles();
    zvmLockObjects();
    for (ZvmAttachable* a = m_attached; a;) {
        // Read before the links are cleared, or the walk would lose the rest of the list.
        ZvmAttachable* next = a->m_attachedNext;
        a->m_attachedContext = nullptr;
        a->m_attachedPrevious = nullptr;
        a->m_attachedNext = nullptr;
        a = next;
    }
    m_attached = nullptr;
    zvmUnlockObjects();
    m_stack.Clear();
    m_arguments.DeleteAllElements();
    for (int32_t k = 0; k < kPoolCount; k++) FreeObjectCache(k);
}

void ZvmContext::CloseHandles() {
    for (plat::Handle* h : {&m_breakEvent, &m_idleEvent, &m_stateEvent, &m_mutex}) {
        // Each handle is nulled once closed, so a second call finds nothing left to close.
        if (*h) plat::CloseHandle(*h);
        *h = nullptr;
    }
}

AxoError ZvmContext::ComposeError(const EString& text) {
    // Kept in the member first: callers may pass a temporary, and the error is built from the
    // stored text.
    m_lastError = text;
    return AxoErrorFromText(m_lastError.GetText());
}

// Prepares a constructor call from running code: the return address is pushed, m_ip moves to the
// constructor and the object becomes the sole argument. Nothing is executed here; the run loop
// carries on from the new address.
AxoError ZvmContext::StartConstructor(ZvmObject* object, int32_t constructor) {
    ZvmReference* r = static_cast<ZvmReference*>(NewReference(object));
    if (AxoError e = EnterFunction(static_cast<uint32_t>(constructor))) {
        // The reference is not in the argument list yet, so it has to be deleted here.
        delete r;
        return e;
    }
    ClearArguments();
    m_arguments.Append(r);
    return kAxoSuccess;
}

// Resets the run state and, with start set, builds the static data and globals and runs the module
// entries. The order matters: module code may use globals, and these may use static data. The
// first error ends the start-up with what was built so far left in place.
AxoError ZvmContext::Initialize(ZvmExecutionImage* image, bool start) {
    m_image = image;
    m_stack.Clear();
    ClearArguments();
    m_ip = 0;
    m_state.store(kStopped);
    m_lastError = "";
    m_thisName.SetText(u"this");
    // Events and the mutex are made only when missing, so a context can be initialised again with
    // the same handles.
    if (!m_breakEvent) m_breakEvent = plat::CreateEvent(true, false);
    if (!m_idleEvent) m_idleEvent = plat::CreateEvent(true, false);
    if (!m_stateEvent) m_stateEvent = plat::CreateEvent(false, false);
    if (!m_mutex) m_mutex = plat::CreateMutex(false);
    m_lastTick = plat::TickCount();
    // Without start the call ends after the reset, and a null image is accepted.
    if (!start) return kAxoSuccess;
    InitializePlugins();
    if (!image) return AXO_ERROR_TEXT(u8"実行イメージが設定されていません。");

    // Runs a constructor with the object as its only argument.
    auto construct = [this](ZvmObject* object, int32_t constructor) -> AxoError {
        // -1 is how CreateObjectByName reports that there is no constructor to run.
        if (constructor == -1) return kAxoSuccess;
        ZvmReference argument(object);
        EPtrArray arguments;
        arguments.SetAt(0, &argument);
        AxoError e = CallFunction(static_cast<uint32_t>(constructor), &arguments);
        // The array holds the address of a local reference, so it is emptied before that reference
        // goes out of scope. CallFunction has made its own copy by then.
        arguments.SetSize(0);
        return e;
    };

    ZvmGlobal& statics = image->GetStaticData();
    for (uint32_t k = 0; k < statics.GetLength(); k++) {
        ZvmObject* old = statics.GetElementAt(static_cast<int32_t>(k));
        // A generic element that is not a ZvmGlobal stands in for an object of the type it names
        // and is replaced here; the others keep their values.
        if (!old || old->GetTypeCode() != kZvmTypeGeneric || CheckedCast<ZvmGlobal>(old)) continue;
        int32_t constructor = -1;
        EWideString type(old->GetTypeName());
        ZvmObject* object = CreateObjectByName(0, type.GetText(), &constructor);
        if (!object) continue;
        if (object->IsReference()) static_cast<ZvmReference*>(object)->SetVariable(true);
        // The new object takes the slot before the old one is deleted and before its constructor
        // runs, so script code finds the finished list.
        statics.GetElements().SetAt(k, object);
        delete old;
        AxoError e = construct(object, constructor);
        // Run puts back the stopped state it found. Any other state means it was changed
        // meanwhile, and the start-up ends with e as the result.
        if (e || m_state.load() != kStopped) return e;
    }

    ZvmGlobal& globals = image->GetGlobals();
    ZvmGlobal& definitions = image->GetGlobalDefinitions();
    // Globals are rebuilt from the definitions, which stay untouched because plain initial values
    // are duplicated. A later Initialize therefore starts from the same values.
    globals.Clear();
    for (uint32_t k = 0; k < definitions.GetLength(); k++) {
        ZvmObject* initial = definitions.GetElementAt(static_cast<int32_t>(k));
        const EWideString* name = definitions.GetNameIndex().GetTag(k);
        int32_t constructor = -1;
        ZvmObject* object = nullptr;
        if (initial && initial->GetTypeCode() == kZvmTypeGeneric) {
            EWideString type(initial->GetTypeName());
            object = CreateObjectByName(0, type.GetText(), &constructor);
        } else if (initial) {
            object = initial->Duplicate();
        }
        // A definition without a value, or with a type nobody can create, becomes an empty
        // reference variable.
        if (!object) object = AllocateObject(kZvmTypeReference);
        if (object && object->IsReference()) static_cast<ZvmReference*>(object)->SetVariable(true);
        // Added before its constructor runs, so the constructor can already reach the global by
        // name.
        if (AxoError e = globals.AddNamedGlobal(name ? name->GetText() : u"", object)) return e;
        AxoError e = construct(object, constructor);
        if (e || m_state.load() != kStopped) return e;
    }

    for (uint32_t entry : image->GetModuleEntries()) {
        AxoError e = CallFunction(entry, nullptr);
        if (e || m_state.load() != kStopped) return e;
    }
    return kAxoSuccess;
}

// A partial call just resets the run state. A full one also stops the attached threads, empties
// the image's globals and static data, and ends the plug-ins.
void ZvmContext::Terminate(bool full) {
    m_stack.Clear();
    ClearArguments();
    m_ip = 0;
    m_state.store(kStopped);
    m_lastError = "";
    if (!full) return;
    // The attached threads run on the globals: they stop before those go.
    StopAttached();
    if (m_image) {
        // References are released before the elements are cleared, for the globals and then
        // likewise for the static data.
        m_image->GetGlobals().ReleaseReferences(this);
        m_image->GetGlobals().Clear();
        m_image->GetStaticData().ReleaseReferences(this);
        m_image->GetStaticData().Clear();
    }
    if (m_breakEvent) plat::CloseHandle(m_breakEvent);
    m_breakEvent = nullptr;
    TerminatePlugins();
}

// Runs a function from the host and returns when the run ends. No return address is pushed, unlike
// in EnterFunction. The arguments passed must not belong to m_arguments, which is cleared before
// they are copied.
AxoError ZvmContext::CallFunction(uint32_t address, const EPtrArray* arguments) {
    m_ip = address;
    MarkTopFrame();
    ClearArguments();
    for (uint32_t i = 0; arguments && i < arguments->GetLength(); i++) {
        auto* a = static_cast<ZvmObject*>(arguments->GetAt(i));
        ZvmObject* copy = nullptr;
        if (a && a->IsReference()) {
            // A reference is passed as a new reference to the same target, so the function can
            // change the caller's object. Other values are duplicated.
            copy = NewReference(static_cast<ZvmReference*>(a)->GetTarget());
        } else if (a) {
            copy = a->Duplicate();
        }
        // Append did not take the copy, so it still belongs to this function; deleting a null copy
        // does no harm.
        if (!m_arguments.Append(copy)) delete copy;
    }
    return Run(kRunning);
}

// Executes instructions until the state is neither running nor paused, then puts back the state
// found on entry. A call nested in a running script thus leaves that script running. An error sets
// the state to stopped instead.
AxoError ZvmContext::Run(int32_t state) {
    if (!m_idleEvent) m_idleEvent = plat::CreateEvent(true, false);
    if (!m_stateEvent) m_stateEvent = plat::CreateEvent(false, false);
    plat::ResetEvent(m_idleEvent);
    int32_t previous = SetState(state);
    auto pauseCheck = [this] {
        if (m_state.load() != kPaused) return;
        while (m_state.load() == kPaused) {
            // Tells WaitForIdle, and through it Lock, that no instruction is being executed.
            plat::SetEvent(m_idleEvent);
            // SetState signals this event. The limit of 100 ms makes the loop look at the state
            // again even when a signal was missed.
            plat::WaitForSingleObject(m_stateEvent, 100);
        }
        plat::ResetEvent(m_idleEvent);
    };
    // A pause asked for between the pause check and the test of the state
    // must pause the loop, not end it: a paused state goes back to the check.
    for (;;) {
        pauseCheck();
        int32_t now = m_state.load();
        if (now == kPaused) continue;
        if (now != kRunning) break;
        AxoError r = ExecuteInstruction();
        if (r != kAxoSuccess) {
            // A thread in WaitForIdle must be released on this way out too.
            plat::SetEvent(m_idleEvent);
            SetState(kStopped);
            return r;
        }
    }
    plat::SetEvent(m_idleEvent);
    SetState(previous);
    return kAxoSuccess;
}

// Executes one instruction at m_ip. A failing handler becomes a script exception first, and its
// error reaches the caller only when no try block takes it.
AxoError ZvmContext::ExecuteInstruction() {
    if (m_state.load(std::memory_order_relaxed) != kRunning) return kAxoSuccess;
    if (!m_image) {
        m_state.store(kStopped);
        return AXO_ERROR_TEXT(u8"実行イメージが設定されていません。");
    }
    if (m_ip >= m_image->GetCodeSize()) {
        m_state.store(kStopped);
        return AXO_ERROR_TEXT(u8"命令ポインタが不正です。");
    }
    // m_ip moves past the opcode first, so the handler finds it at the operands.
    uint8_t op = m_image->GetCode()[m_ip++];
    AxoError r;
    switch (op) {
        case 0: r = OpCreateVariable(); break;
        case 1: r = OpFree(); break;
        case 2: r = OpLoad(); break;
        case 3: r = OpStore(); break;
        case 4: r = OpEnter(); break;
        case 5: r = OpLeave(); break;
        case 6: r = OpJump(); break;
        case 7: r = OpConditionalJump(); break;
        case 8: r = OpCall(); break;
        case 9: r = OpReturn(); break;
        case 10: r = OpElement(); break;
        case 11: r = OpElementIndirect(); break;
        case 12: r = OpOperate(); break;
        case 13: r = OpUnaryOperate(); break;
        case 14: r = OpCompare(); break;
        case 15: r = OpCallByReference(); break;
        // Returned directly: an unknown opcode is not offered to the script's try blocks and ends
        // the run.
        default: return AXO_ERROR_TEXT(u8"不正な命令コードです。");
    }
    if (r == kAxoSuccess) return kAxoSuccess;
    // The error becomes a script exception: (0x80000000, message).
    ClearArguments();
    m_arguments.Append(NewInteger(0x80000000LL));
    auto* message = static_cast<ZvmString*>(AllocateObject(kZvmTypeString));
    message->SetText(EWideString(AxoErrorText(r)));
    m_arguments.Append(message);
    // With a handler found, m_ip already points to it and the run goes on as if nothing had
    // failed.
    if (RaiseScriptException() == kAxoSuccess) return kAxoSuccess;
    return r;
}

// With an environment the name goes through its mounts and base folder; without one it is opened
// as a plain file. The caller owns the result, which is null on failure.
AxoFileObject* ZvmContext::OpenFile(const WChar* name, uint32_t mode) {
    EString path(name ? name : u"");
    if (m_environment) return m_environment->OpenFile(path.GetText(), mode);
    auto* file = new ERawFile();
    if (file->Open(path.GetText(), mode) != kAxoSuccess) {
        delete file;
        return nullptr;
    }
    return file;
}

// The exchange yields the previous state in one step, so a change by another thread in between is
// not lost. The event then wakes a paused run loop.
int32_t ZvmContext::SetState(int32_t state) {
    int32_t previous = m_state.exchange(state);
    if (m_stateEvent) plat::SetEvent(m_stateEvent);
    return previous;
}

// Waits for the handle and, when bit 0 of flags is set, for the break event. The codes array runs
// parallel to the handles, because positions shift: with a null handle the break event is at index
// 0, and codes[0] is kWaitBroken.
int32_t ZvmContext::Wait(plat::Handle handle, uint32_t milliseconds, uint32_t flags) {
    plat::Handle handles[2];
    int32_t codes[2];
    uint32_t n = 0;
    if (handle) {
        handles[n] = handle;
        codes[n++] = kWaitSignalled;
    }
    if ((flags & 1) && m_breakEvent) {
        handles[n] = m_breakEvent;
        codes[n++] = kWaitBroken;
    }
    // With nothing to wait for, the call is a plain sleep that reports a timeout.
    if (n == 0) {
        plat::SleepMs(milliseconds);
        return kWaitTimedOut;
    }
    uint32_t r = plat::WaitForMultipleObjects(n, handles, false, milliseconds);
    if (r == plat::kWaitTimeout) return kWaitTimedOut;
    if (r < n) return codes[r];
    // An abandoned mutex, whose owner ended without releasing it, counts like a signalled handle.
    if (r >= plat::kWaitAbandoned0 && r < plat::kWaitAbandoned0 + n) {
        return codes[r - plat::kWaitAbandoned0];
    }
    return kWaitFailed;
}

AxoError ZvmContext::SetBreakEvent() {
    if (m_breakEvent) plat::SetEvent(m_breakEvent);
    return kAxoSuccess;
}

AxoError ZvmContext::ResetBreakEvent() {
    if (m_breakEvent) plat::ResetEvent(m_breakEvent);
    return kAxoSuccess;
}

int32_t ZvmContext::WaitForIdle(uint32_t milliseconds) {
    if (!m_idleEvent) return kWaitTimedOut;
    return plat::WaitForSingleObject(m_idleEvent, milliseconds) == plat::kWaitObject0
               ? kWaitSignalled
               : kWaitTimedOut;
}

int32_t ZvmContext::LockMutex(uint32_t milliseconds) {
    if (!m_mutex) return kWaitTimedOut;
    uint32_t r = plat::WaitForSingleObject(m_mutex, milliseconds);
    // An abandoned mutex has still passed to this thread, so this counts as success and needs an
    // UnlockMutex.
    return r == plat::kWaitObject0 || r == plat::kWaitAbandoned0 ? 0 : kWaitTimedOut;
}

AxoError ZvmContext::UnlockMutex() {
    if (m_mutex) plat::ReleaseMutex(m_mutex);
    return kAxoSuccess;
}

// Pauses the run loop from another thread. On 0 the caller holds the mutex and must call Unlock;
// on 1 the context was stopped and nothing is held. The time limit applies to the mutex and to the
// idle wait separately, so the call can take up to twice as long.
int32_t ZvmContext::Lock(uint32_t milliseconds) {
    if (m_state.load() == kStopped) return 1;
    if (LockMutex(milliseconds) != 0) return kWaitTimedOut;
    int32_t previous = SetState(kPaused);
    // A paused state alone is not enough: the current instruction may still be running until the
    // loop signals idle.
    if (WaitForIdle(milliseconds) == kWaitSignalled) {
        m_lockCount.fetch_add(1);
        return 0;
    }
    // The loop did not pause in time, so both steps are undone in reverse order.
    SetState(previous);
    UnlockMutex();
    return kWaitTimedOut;
}

AxoError ZvmContext::Unlock() {
    UnlockMutex();
    // fetch_sub gives the count before the subtraction, so 1 means the last lock. After two locks
    // the first Unlock sees 2 and stays paused, and the second sees 1 and resumes.
    if (m_lockCount.fetch_sub(1) == 1) SetState(kRunning);
    return kAxoSuccess;
}

// Looks for the type among the built-in names, then the extended classes, then the image's script
// structures. The object comes back unconstructed: when *constructor is not -1, the caller must
// run that address with the object as argument.
ZvmObject* ZvmContext::CreateObjectByName(int32_t kind, const WChar* typeName,
                                          int32_t* constructor) {
    if (constructor) *constructor = -1;
    uint64_t mask = kZvmMaskAll;
    if (kind == 0 && typeName) {
        if (const BuiltInType* t = FindBuiltInType(typeName)) {
            kind = t->kind;
            mask = t->mask;
        }
    }
    // Kinds in this range need no type name. The mask is the full one unless a name such as Uint8
    // narrowed it above.
    if (kind >= kZvmTypeReference && kind <= kZvmTypeString) {
        ZvmObject* o = AllocateObject(kind);
        if (o && kind == kZvmTypeInteger) {
            static_cast<ZvmInteger*>(o)->SetValue(0);
            static_cast<ZvmInteger*>(o)->SetMask(mask);
        } else if (o && kind == kZvmTypeReal) {
            static_cast<ZvmReal*>(o)->SetValue(0.0);
        }
        return o;
    }
    if (ZvmObject* o = CreateExtendedObject(kind, typeName, constructor)) return o;
    // A script structure: the image defines its constructor. The compiler
    // names it "<name>::<name>"; an image may also carry it as "::<name>".
    if (!typeName || !m_image) return nullptr;
    // For a type "P" this looks up "P::P" first and "::P" second. Without either the type is
    // unknown and the result is null.
    EWideString constructorName(typeName);
    constructorName += u"::";
    constructorName += typeName;
    const uint32_t* address = m_image->FindFunction(constructorName.GetText());
    if (!address) {
        constructorName = u"::";
        constructorName += typeName;
        address = m_image->FindFunction(constructorName.GetText());
    }
    if (!address) return nullptr;
    auto* structure = new ZvmStructure;
    if (!structure) return nullptr;
    structure->SetStructureTypeName(typeName);
    if (constructor) *constructor = static_cast<int32_t>(*address);
    return structure;
}

// Asks the bound classes, then the host's export, then the plug-ins in load order. The first to
// deliver an object wins, but a bound class found by name decides the result even when its factory
// returns null.
ZvmObject* ZvmContext::CreateExtendedObject(int32_t, const WChar* typeName, int32_t*) {
    if (!typeName) return nullptr;
    ZvmBoundClassFactory factory = nullptr;
    {
        // The lock covers just the look-up. The factory runs after it is released and may itself
        // create or register bound classes without blocking on this mutex.
        std::lock_guard<std::mutex> lock(g_boundMutex);
        for (const BoundClass& c : BoundClasses()) {
            if (WideCompareNoCase(c.name.c_str(), typeName) == 0) {
                factory = c.factory;
                break;
            }
        }
    }
    if (factory) return factory();
    // The host's own export, looked up once.
    using HostCreate = ZvmObject* (*)(ZvmContext*, const WChar*);
    static const auto hostCreate = reinterpret_cast<HostCreate>(plat::FindExecutableSymbol("zvm_CreateExtendedObject"));
    if (hostCreate) {
        if (ZvmObject* object = hostCreate(this, typeName)) return object;
    }
    if (!m_environment) return nullptr;
    for (uint32_t i = 0; i < m_environment->GetPluginCount(); ++i) {
        auto* descriptor = reinterpret_cast<ZVM_PLUGIN_DESCRIPTOR*>(m_environment->GetPlugin(i)->descriptor);
        if (!descriptor || !descriptor->CreateExtendedObject) continue;
        if (ZVM_OBJECT* table = descriptor->CreateExtendedObject(GetPluginInterface(), typeName)) {
            return zvmHandleObject(table);
        }
    }
    return nullptr;
}

// Enters a script function from running code: the current m_ip is pushed as the return address and
// the innermost namespace is marked, so that PopFrame knows where to stop. When the push fails,
// m_ip is unchanged.
AxoError ZvmContext::EnterFunction(uint32_t address) {
    if (AxoError e = m_stack.Push(NewInteger(m_ip))) return e;
    m_ip = address;
    MarkTopFrame();
    return kAxoSuccess;
}

// Looks for the name in the image, the system table, the host's exports and the plug-ins, in that
// order. An image function is merely entered and runs in the loop later, with its arguments kept;
// the others finish here, and their arguments are cleared.
AxoError ZvmContext::CallNativeFunction(const WChar* name) {
    const WChar* n = name ? name : u"";
    if (m_image) {
        if (const uint32_t* address = m_image->FindFunction(n)) return EnterFunction(*address);
    }
    if (m_nativeCallsAllowed && zvmSystemFunctionRegistry) {
        int32_t k = zvmSystemFunctionRegistry->FindTag(n);
        const ZvmSystemFunction* table = g_systemTable.load();
        // The registry may know more names than the installed table has entries, so the position
        // is checked against the count and the entry against null.
        if (k >= 0 && table && static_cast<uint32_t>(k) < g_systemCount.load() && table[k]) {
            AxoError r = table[k](this, GetArguments());
            ClearArguments();
            return r;
        }
    }
    const EString narrow(n);
    if (m_nativeCallsAllowed && !narrow.IsEmpty()) {
        // Host and plug-in exports come only from that object's own
        // definitions: a plain look-up would let script text reach any
        // library function (libc's "system" among them).
        using HostFunction = AxoError (*)(ZvmContext*, ZvmArguments*);
        // Host exports carry a prefix: a script's "Foo" is looked up as "zvm_Foo". Plug-in exports
        // are looked up by the bare name.
        const EString hostName = EString("zvm_") + narrow;
        if (auto host = reinterpret_cast<HostFunction>(plat::FindExecutableSymbol(hostName.GetText()))) {
            AxoError r = host(this, GetArguments());
            ClearArguments();
            return r;
        }
        for (uint32_t i = 0; m_environment && i < m_environment->GetPluginCount(); ++i) {
            void* function = plat::FindModuleSymbol(m_environment->GetPlugin(i)->module, narrow.GetText());
            if (!function) continue;
            int32_t result = 0;
            // A plug-in call that does not succeed ends the search, and the script gets the
            // not-found error below.
            if (!CallPluginExport(function, &result)) break;
            ClearArguments();
            return zvmPushPoolInteger(this, result);
        }
    }
    return ComposeError(EString(PLAT_SJIS(u8"関数 '")) + EString(n) +
                        PLAT_SJIS(u8"' が見つかりません。"));
}

// Finds the element named "this" on the stack and follows references to the object itself. The
// result is null when no such element can be found.
ZvmObject* ZvmContext::GetThisObject() {
    int32_t index = -1;
    if (m_stack.GetElementIndex(&index, &m_thisName) != kAxoSuccess) return nullptr;
    return ZvmObject::Dereference(m_stack.GetElementAt(index));
}

// Marks the caller's innermost namespace before the function opens its own; an empty stack is left
// as it is.
void ZvmContext::MarkTopFrame() {
    if (ZvmNameSpace* n = m_stack.Innermost()) n->flags |= ZvmNameSpace::kCallBoundary;
}

// Pops the namespaces a function opened, down to the one marked at the call. That one belongs to
// the caller and stays, without its mark. If no mark exists, the stack is emptied of namespaces.
void ZvmContext::PopFrame() {
    while (ZvmNameSpace* n = m_stack.Innermost()) {
        if (n->flags & ZvmNameSpace::kCallBoundary) {
            n->flags &= ~uint32_t(ZvmNameSpace::kCallBoundary);
            return;
        }
        m_stack.PopNamespace(&m_scratchName, this);
    }
}

// Compares addresses and follows no references, so a reference to the object does not count as the
// object.
bool ZvmContext::IsOnCurrentFrameStack(const ZvmObject* object) const {
    if (!object) return false;
    uint32_t first = 0, base = 0;
    m_stack.GetVisibleRange(&first, &base);
    const auto& elements = m_stack.GetElements();
    for (uint32_t i = base; i < elements.GetLength(); i++) {
        if (elements.GetAt(i) == object) return true;
    }
    return false;
}

// Unwinds to the nearest enclosing try block and continues at its handler. The arguments are left
// alone, as they carry the exception. Without a try block nothing is popped and an error is
// returned.
AxoError ZvmContext::RaiseScriptException() {
    uint32_t c = m_stack.GetNamespaceCount();
    for (uint32_t i = c; i-- > 0;) {
        ZvmNameSpace* n = m_stack.GetNamespace(i);
        if (!n || !(n->flags & ZvmNameSpace::kTryBlock)) continue;
        // Pops what lies above the try block: with c = 5 and i = 2 that is two namespaces, 4 and
        // 3, which leaves 2 as the innermost.
        for (uint32_t k = c - 1 - i; k > 0; k--) m_stack.PopNamespace(&m_scratchName, this);
        m_stack.ReleaseTemporaries(this);
        n = m_stack.Innermost();
        // With the try mark gone, an exception raised inside the handler goes to the next outer
        // block. The call mark goes too, since the calls made from here have been abandoned.
        n->flags &= ~uint32_t(ZvmNameSpace::kTryBlock | ZvmNameSpace::kCallBoundary);
        m_ip = n->handler;
        n->handler = 0;
        return kAxoSuccess;
    }
    return AXO_ERROR_TEXT(u8"処理されない例外が投げられました。");
}

void ZvmContext::AttachObject(ZvmAttachable* object) {
    if (!object) return;
    // Detached before the lock is taken here, because DetachObject takes the same lock itself. An
    // object is thus in one context's list at most.
    if (object->m_attachedContext) object->m_attachedContext->DetachObject(object);
    zvmLockObjects();
    object->m_attachedPrevious = nullptr;
    object->m_attachedNext = m_attached;
    if (m_attached) m_attached->m_attachedPrevious = object;
    m_attached = object;
    object->m_attachedContext = this;
    zvmUnlockObjects();
}

void ZvmContext::DetachObject(ZvmAttachable* object) {
    if (!object) return;
    zvmLockObjects();
    // An object attached to another context, or to none, is left untouched.
    if (object->m_attachedContext == this) {
        if (object->m_attachedPrevious) {
            object->m_attachedPrevious->m_attachedNext = object->m_attachedNext;
        } else if (m_attached == object) {
            m_attached = object->m_attachedNext;
        }
        if (object->m_attachedNext) {
            object->m_attachedNext->m_attachedPrevious = object->m_attachedPrevious;
        }
        object->m_attachedPrevious = nullptr;
        object->m_attachedNext = nullptr;
        object->m_attachedContext = nullptr;
    }
    zvmUnlockObjects();
}

namespace {

// Guards the hold counts of attached objects.
std::mutex g_holdMutex;
// Signalled when the hold count of an object falls to zero.
std::condition_variable g_holdReleased;

}  // namespace

// Blocks until no walk holds the object. It should have left the list by then, or a new walk could
// take another hold. Calling it on an object from inside that object's own visit would wait
// forever.
void ZvmAttachable::WaitUntilUnheld() {
    std::unique_lock<std::mutex> lock(g_holdMutex);
    g_holdReleased.wait(lock, [this] { return m_attachedHolds == 0; });
}

// The walk holds one object at a time and visits it with the object lock
// free: a thread that a visit waits for (to reach its next pause, say) may
// need that lock first, and waiting for it under the lock would never end.
// Holding only the object visited lets any other listed object be
// destroyed meanwhile. When the visited object left the list during its
// visit, the walk goes on from the head, past the objects it has visited.
void ZvmContext::ForEachAttached(const std::function<void(ZvmAttachable*)>& visit) {
    std::vector<ZvmAttachable*> visited;
    zvmLockObjects();
    ZvmAttachable* a = m_attached;
    while (a) {
        if (std::find(visited.begin(), visited.end(), a) != visited.end()) {
            a = a->m_attachedNext;
            continue;
        }
        {
            std::lock_guard<std::mutex> hold(g_holdMutex);
            // Taken while the object lock is still held, so the object cannot leave the list
            // between being found and being held.
            a->m_attachedHolds++;
        }
        zvmUnlockObjects();
        visit(a);
        zvmLockObjects();
        visited.push_back(a);
        // The successor is read before the hold is dropped, as the object may be destroyed right
        // afterwards. Objects met again after a restart from the head are skipped by their address
        // in visited.
        ZvmAttachable* next = a->m_attachedContext == this ? a->m_attachedNext : m_attached;
        {
            std::lock_guard<std::mutex> hold(g_holdMutex);
            if (--a->m_attachedHolds == 0) g_holdReleased.notify_all();
        }
        a = next;
    }
    zvmUnlockObjects();
}

void ZvmContext::SuspendAttached() {
    ForEachAttached([](ZvmAttachable* a) {
        if (a->IsAttachedRunning()) a->SuspendAttached();
    });
}

void ZvmContext::ResumeAttached() {
    ForEachAttached([](ZvmAttachable* a) {
        if (a->IsAttachedRunning()) a->ResumeAttached();
    });
}

// Every object is asked first and waited for afterwards, with no object
// held: one that ends by destroying itself waits for its holds.
void ZvmContext::StopAttached() {
    // Each handle returned by StopAttached passes to this function, which waits without a time
    // limit and closes it. A null handle means there is nothing to wait for.
    std::vector<plat::Handle> stopping;
    ForEachAttached([&stopping](ZvmAttachable* a) {
        if (plat::Handle h = a->StopAttached()) stopping.push_back(h);
    });
    for (plat::Handle h : stopping) {
        plat::WaitForSingleObject(h, plat::kInfinite);
        plat::CloseHandle(h);
    }
}

// The image's sets are skipped when no image is set; the stack and arguments belong to the context
// and are linked in either case.
void ZvmContext::LinkAllElements() {
    if (m_image) {
        m_image->GetGlobals().LinkElements();
        m_image->GetStaticData().LinkElements();
    }
    m_stack.LinkElements();
    m_arguments.LinkElements();
}

void ZvmContext::DumpState(EStreamBuffer* stream) {
    // Linking comes first here too, so that the dump sees the elements linked as they are for a
    // save.
    LinkAllElements();
    // The numbers are the lengths of the headings without the terminating zero: two line breaks
    // plus the seven characters of "[stack]" make 9. Change text and number together.
    stream->Write("\n[stack]\n", 9);
    m_stack.Dump(stream, 0, this);
    if (m_image) {
        stream->Write("\n[global]\n", 10);
        m_image->GetGlobals().Dump(stream, 0, this);
        stream->Write("\n[data]\n", 8);
        m_image->GetStaticData().Dump(stream, 0, this);
    }
}
