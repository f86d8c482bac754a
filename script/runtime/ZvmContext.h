// The script execution context.
//
// A context binds one execution image and runs its instructions: it holds
// the object stack with its name spaces, on which every member handler
// leaves exactly one result, the argument list of the call in progress, the
// instruction pointer and the run state, and nine pools of released
// temporaries indexed by type code. It makes objects by type name, calls
// script and built-in functions by name, turns instruction errors into
// script exceptions, and offers the events and locks by which other threads
// pause it or wait for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "base/EString.h"
#include "base/file/EStreamBuffer.h"
#include "platform/Sync.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmStack.h"
#include "script/runtime/ZvmString.h"

class AxoFileObject;
class ZvmContext;
class ZvmEnvironment;
struct ZVM_CONTEXT_TABLE;
struct ZvmPluginRecord;
class ZvmExecutionImage;
class WOXFile;

// What a context needs of an object attached to it (a script thread): it is
// suspended and resumed with the context, told about saves and loads, and
// linked into the context's list.
class ZvmAttachable {
public:
    virtual ~ZvmAttachable() = default;
    virtual bool IsAttachedRunning() = 0;
    virtual void SuspendAttached() = 0;
    virtual void ResumeAttached() = 0;
    // A save or load of the context begins; the end notifications follow
    // also when the save or load failed.
    virtual void OnContextSave(ZvmContext*) {}
    virtual void OnContextLoad(ZvmContext*) {}
    virtual void OnContextSaveEnd(ZvmContext*) {}
    virtual void OnContextLoadEnd(ZvmContext*) {}
    // Asks the object to stop. Answers a handle, the caller's to close,
    // that is signalled once it stopped, or null when there is nothing to
    // wait for.
    virtual plat::Handle StopAttached() { return nullptr; }

    // A context's walk of its list holds the object it is visiting (see
    // ZvmContext::ForEachAttached). A destructor leaves the list and then
    // waits here until no walk holds the object any more.
    void WaitUntilUnheld();

    ZvmAttachable* m_attachedPrevious = nullptr;
    ZvmAttachable* m_attachedNext = nullptr;
    ZvmContext* m_attachedContext = nullptr;
    // Walks holding the object; changed under the hold lock of the context
    // code.
    int32_t m_attachedHolds = 0;
};

// A built-in system function: row-0 registry index k runs table entry k.
using ZvmSystemFunction = AxoError (*)(ZvmContext* context, ZvmArguments* arguments);
// Installs the built-in function table (null: none). The entries stand in
// the order of the system function names.
void zvmSetSystemFunctionTable(const ZvmSystemFunction* table, uint32_t count);
// The runtime's own nine built-in functions, the table in force until
// another is installed.
constexpr uint32_t kZvmBuiltInFunctionCount = 9;
extern const ZvmSystemFunction kZvmBuiltInFunctions[kZvmBuiltInFunctionCount];
// The process-wide smooth-glyph switch the performance functions read and
// set (kind 1); on at start. The font images follow it.
bool zvmGetSmoothGlyphs();
void zvmSetSmoothGlyphs(bool on);

// A class that scripts create by name (a bound class), made with its
// default constructor.
using ZvmBoundClassFactory = ZvmObject* (*)();
// Registers a script class name (ASCII case ignored on look-up); a name
// registered twice keeps its first factory. False when out of memory.
bool zvmRegisterBoundClass(const WChar* name, ZvmBoundClassFactory factory);

// The truth of a condition: 0 true, 6 false, 3 not testable.
int32_t zvmTestCondition(ZvmObject* object);

class ZvmContext : public AxoObject {
    AXO_DECLARE_CLASS(ZvmContext, AxoObject)

public:
    static constexpr int32_t kPoolCount = 9;
    static constexpr int32_t kPoolSlots = 8;

    // Run states.
    enum : int32_t { kStopped = 0, kRunning = 1, kPaused = 2 };
    // Wait results.
    enum : int32_t { kWaitSignalled = 0, kWaitFailed = 1, kWaitBroken = 2, kWaitTimedOut = 4 };

    ZvmContext();
    ~ZvmContext() override;
    ZvmContext(const ZvmContext&) = delete;
    ZvmContext& operator=(const ZvmContext&) = delete;

    // Binds the image; with `start`, rebuilds the static data and globals
    // and runs every module entry in link order.
    virtual AxoError Initialize(ZvmExecutionImage* image, bool start);
    virtual void Terminate(bool full);
    // Runs the script function at the address with copies of the arguments.
    virtual AxoError CallFunction(uint32_t address, const EPtrArray* arguments);
    // The run loop: runs in `state` until the state leaves running.
    virtual AxoError Run(int32_t state);
    virtual AxoError ExecuteInstruction();
    // A file of this system opened for the script (null on failure).
    virtual AxoFileObject* OpenFile(const WChar* name, uint32_t mode);
    // Answers the previous state.
    virtual int32_t SetState(int32_t state);
    // 0 the handle, 2 the break event (flags bit 0), 4 time-out, 1 failure.
    virtual int32_t Wait(plat::Handle handle, uint32_t milliseconds, uint32_t flags);
    virtual AxoError SetBreakEvent();
    virtual AxoError ResetBreakEvent();
    // The instruction pointer, run state, elapsed time, globals, object
    // stack and arguments as a record container over the file; loading
    // needs a context over the same image.
    virtual AxoError SaveContext(AxoFileObject* file);
    virtual AxoError LoadContext(AxoFileObject* file);
    // Called last by SaveContext and LoadContext with the container.
    virtual AxoError OnSaveContext(WOXFile* container);
    virtual AxoError OnLoadContext(WOXFile* container);
    // kind 0 finds the type by name; 1-6 are the built-in kinds. The
    // constructor address (or -1) goes to `constructor` when given.
    virtual ZvmObject* CreateObjectByName(int32_t kind, const WChar* typeName,
                                          int32_t* constructor);
    virtual ZvmObject* CreateExtendedObject(int32_t kind, const WChar* typeName,
                                            int32_t* constructor);
    // Script function, then built-in function, by name.
    virtual AxoError CallNativeFunction(const WChar* name);

    int32_t GetState() const { return m_state.load(); }
    ZvmExecutionImage* GetImage() const { return m_image; }
    uint32_t GetInstructionPointer() const { return m_ip; }
    void SetInstructionPointer(uint32_t ip) { m_ip = ip; }
    // The value the outermost function returned (owned by the context).
    ZvmObject* GetResult() const { return m_result; }
    // Hands the result over to the caller.
    ZvmObject* TakeResult() {
        ZvmObject* r = m_result;
        m_result = nullptr;
        return r;
    }
    // The context's C table for plug-ins, made on first request and kept
    // for the context's life.
    ZVM_CONTEXT_TABLE* GetPluginInterface();
    // Calls the plug-in's initialise entry with this context's table; false
    // without a descriptor.
    bool InitializePlugin(ZvmPluginRecord* plugin);
    // Off, CallNativeFunction reaches script functions only (no built-in,
    // host or plug-in code). On by default.
    void SetNativeCallsAllowed(bool allowed) { m_nativeCallsAllowed = allowed; }
    bool GetNativeCallsAllowed() const { return m_nativeCallsAllowed; }
    ZvmEnvironment* GetEnvironment() const { return m_environment; }
    void SetEnvironment(ZvmEnvironment* environment) { m_environment = environment; }
    uint64_t GetElapsedTime() const { return m_elapsed; }
    // Adds the ticks since the last update to the elapsed time and answers
    // it (a 32-bit difference, so the counter's wrap-around is harmless).
    uint64_t UpdateElapsedTime();

    // 0 when the idle event comes in time, else 4.
    int32_t WaitForIdle(uint32_t milliseconds);
    int32_t LockMutex(uint32_t milliseconds);
    AxoError UnlockMutex();
    // Pauses a running context and holds its mutex: 0, 1 (not running) or
    // 4 (time-out).
    int32_t Lock(uint32_t milliseconds);
    AxoError Unlock();
    int32_t GetLockCount() const { return m_lockCount.load(); }
    plat::Handle GetIdleEvent() const { return m_idleEvent; }
    plat::Handle GetBreakEvent() const { return m_breakEvent; }

    // The value of the variable "this" in the current name spaces, or null.
    ZvmObject* GetThisObject();
    // Marks the innermost name space as a call boundary.
    void MarkTopFrame();
    // Closes name spaces down to the nearest marked one and clears its mark.
    void PopFrame();
    // Whether the object is an entry of the current function's frame.
    bool IsOnCurrentFrameStack(const ZvmObject* object) const;
    // 0 when a try block takes the exception, else the unhandled message.
    AxoError RaiseScriptException();
    // The last composed error message, as an error value.
    AxoError ComposeError(const EString& text);

    void AttachObject(ZvmAttachable* object);
    void DetachObject(ZvmAttachable* object);
    void SuspendAttached();
    void ResumeAttached();
    ZvmAttachable* GetFirstAttached() const { return m_attached; }
    // Calls `visit` for every attached object, outside the object lock: a
    // visit may wait for a thread that first needs that lock. The object
    // visited is held (its destructor waits for the visit to return); an
    // object that leaves the list during the walk is not visited.
    void ForEachAttached(const std::function<void(ZvmAttachable*)>& visit);
    // Stops every attached object and waits until all have stopped.
    void StopAttached();

    void LinkAllElements();
    void DumpState(EStreamBuffer* stream);

    // Deletes every argument, last first, and empties the list (keeping its
    // storage for the next call).
    void ClearArguments();

    ZvmStack& GetObjectStack() { return m_stack; }
    // The arguments of the call in progress (owned by the context).
    ZvmArray& GetArgumentList() { return m_arguments; }
    ZvmArguments* GetArguments() { return &m_arguments.GetElements(); }

    // Pushes onto the object stack (ownership passes); answers 0.
    AxoError PushObject(ZvmObject* object);
    // Removes the top of the object stack and hands it to the caller.
    ZvmObject* PopObject();

    // A recycled or new object of pool kind 1-6 or 8 (an Integer with value
    // 0 and the all-ones mask, a Real 0.0, an empty Reference, Array, Hash
    // or String); null for any other kind or a kind whose class is absent.
    ZvmObject* AllocateObject(int32_t kind);
    // Recycles a temporary into the pool of its type code, or deletes it
    // when the pool is full or the object is not of the pool's own class.
    // Null is ignored.
    void ReleaseObject(ZvmObject* object);
    // Deletes the objects one pool holds.
    void FreeObjectCache(int32_t pool);
    // Bit i set: slot i of the pool holds an object.
    uint32_t GetPoolMask(int32_t pool) const {
        return pool >= 0 && pool < kPoolCount ? m_pools[pool].mask : 0;
    }

    // Argument readers. Arguments are read through Dereference; an index
    // past the list, a null slot or a Reference without target gives the
    // default. The count includes the object slot of a member call.
    // 0 when minimum <= count <= maximum (maximum 0: exactly minimum).
    static AxoError CheckArgumentCount(const ZvmArguments* arguments, int32_t minimum,
                                       int32_t maximum);
    // An Integer gives its low 32 bits, a Real its value rounded to the
    // nearest integer (halves to even), others their cast to "Integer".
    static AxoError GetIntegerArgument(int32_t* out, const ZvmArguments* arguments,
                                       int32_t index, int32_t defaultValue);
    static AxoError GetInteger64Argument(int64_t* out, const ZvmArguments* arguments,
                                         int32_t index, int64_t defaultValue);
    static AxoError GetRealArgument(double* out, const ZvmArguments* arguments, int32_t index,
                                    double defaultValue);
    // A null default gives the empty text.
    static AxoError GetStringArgument(EWideString* out, const ZvmArguments* arguments,
                                      int32_t index, const WChar* defaultValue);
    // The dereferenced argument's CastToType(typeName), or null.
    static ZvmObject* ConvertArgument(const ZvmArguments* arguments, int32_t index,
                                      const WChar* typeName);
    // The dereferenced argument at index, or null.
    static ZvmObject* GetArgument(const ZvmArguments* arguments, int32_t index);

private:
    // Operand readers: false when the operand runs past the code.
    bool ReadU8(uint8_t* out);
    bool ReadI32(int32_t* out);
    bool ReadU64(uint64_t* out);
    // A string operand; literals are borrowed, not copied. The literal
    // object itself, when the operand names one, goes to `literal`.
    AxoError ReadStringOperand(EWideString* out, ZvmString** literal = nullptr);
    // The variable space of a storage class, or an error.
    AxoError SpaceOf(uint8_t storage, ZvmObject** space);
    // Pushes a return address, jumps and marks the caller's frame.
    AxoError EnterFunction(uint32_t address);
    // Starts a constructor on the object, as the next code to run.
    AxoError StartConstructor(ZvmObject* object, int32_t constructor);
    // Fills the argument list with `count` popped objects in push order.
    AxoError GatherArguments(uint32_t count, bool duplicateFrameObjects);
    // The member call of Call and CallByReference.
    AxoError CallMember(ZvmObject* target, const WChar* name, bool fallBack, bool* fellBack);
    // A new Reference to the object (pooled).
    ZvmObject* NewReference(ZvmObject* target);
    ZvmObject* NewInteger(int64_t value);
    // What the value's Duplicate makes, from the pool where that is alike.
    ZvmObject* DuplicateValue(ZvmObject* value);
    // The end of a Load of a variable: pushes its copy or a Reference to it.
    AxoError PushLoaded(ZvmObject* element);
    // A pushable copy of a value an operation will change.
    ZvmObject* FreshCopy(ZvmObject* value);
    // Pushes an operand after an operation, or the result it replaced.
    AxoError PushOperated(ZvmObject* operand);
    void CloseHandles();
    // Tells every attached object that a save or load begins or ended.
    void NotifyAttached(void (ZvmAttachable::*notification)(ZvmContext*));

    AxoError OpCreateVariable();
    AxoError OpFree();
    AxoError OpLoad();
    AxoError OpStore();
    AxoError OpEnter();
    AxoError OpLeave();
    AxoError OpJump();
    AxoError OpConditionalJump();
    AxoError OpCall();
    AxoError OpReturn();
    AxoError OpElement();
    AxoError OpElementIndirect();
    AxoError OpOperate();
    AxoError OpUnaryOperate();
    AxoError OpCompare();
    AxoError OpCallByReference();
    // The common tail of the element instructions.
    AxoError FinishElement(ZvmObject* container, ZvmObject* key, bool indirect,
                           const EWideString* name);

    struct Pool {
        uint32_t mask;
        ZvmObject* slots[kPoolSlots];
    };
    // Puts a pooled object back into its fresh state.
    void ResetPooled(int32_t kind, ZvmObject* object);

    void FreePluginInterface();
    // The environment's plug-ins: initialised at start, terminated at a
    // full termination.
    void InitializePlugins();
    void TerminatePlugins();
    // A plug-in export called with C arguments made from the argument list.
    bool CallPluginExport(void* function, int32_t* result);

    ZvmEnvironment* m_environment = nullptr;
    void* m_pluginInterface = nullptr;
    bool m_nativeCallsAllowed = true;
    ZvmExecutionImage* m_image = nullptr;
    ZvmStack m_stack;
    ZvmArray m_arguments;
    uint32_t m_ip = 0;
    ZvmObject* m_result = nullptr;
    std::atomic<int32_t> m_state{kStopped};
    EString m_lastError;
    uint64_t m_elapsed = 0;
    uint32_t m_lastTick = 0;
    ZvmString m_thisName;
    plat::Handle m_breakEvent = nullptr;
    plat::Handle m_idleEvent = nullptr;
    plat::Handle m_stateEvent = nullptr;
    plat::Handle m_mutex = nullptr;
    std::atomic<int32_t> m_lockCount{0};
    ZvmAttachable* m_attached = nullptr;
    // Keys the instructions look elements up with, reused: a container
    // reads a key during GetElementIndex and keeps nothing of it.
    ZvmInteger m_keyInteger;
    ZvmString m_keyString;
    EWideString m_scratchName;
    Pool m_pools[kPoolCount];
};
