// The script runtime's process-wide layer.
//
// The runtime is started and closed by count: the first zvmInitializeRuntime
// builds the global state and the member-name registries, the matching last
// zvmCloseRuntime tears them down. Start-up and close are serialised, so a
// second caller waits until the first has finished.
//
// Member names: every script class that binds members owns a registry slot
// (a ZvmStrTagArray pointer) and a null-terminated array of its member names
// in index order. The runtime's own classes (rows 0-6) are fixed here; other
// subsystems add their row with zvmRegisterClass from their own start-up
// function. Registries exist exactly while the runtime is open.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/AxoHeap.h"
#include "platform/Types.h"

class EPtrArray;
class EWaveMixingServer;
class UvoDrawImage;
class ZvmContext;
class ZvmStrTagArray;

// Start-up and close. heapFlags != 0 with a null heap makes the runtime a
// heap of its own (always with locking: script objects are made on several
// threads); otherwise the heap handed in is used (null: the global heap).
void zvmInitializeRuntime(uint32_t heapFlags, AxoHeapHandle heap);
void zvmCloseRuntime();
// Calls of zvmInitializeRuntime not yet matched by zvmCloseRuntime.
int32_t zvmGetStartCount();
// Nothing in this system fills the runtime context slot: always null.
ZvmContext* zvmGetRuntimeObject();

// The calling thread's current context (null when it never set one, or
// when the runtime was closed since).
void zvmSetThreadContext(ZvmContext* context);
ZvmContext* zvmGetThreadContext();

// The two global locks, both recursive. The global lock guards every change
// of a reference list; the object lock guards the runtime's object lists.
// They exist for the whole process, so objects that outlive the runtime
// can still detach their References.
void zvmLockObjects();
void zvmUnlockObjects();
inline void zvmLockGlobal();
inline void zvmUnlockGlobal();

// Blocks of the runtime heap (null on failure).
void* zvmHeapAllocate(size_t size);
void* zvmHeapReallocate(void* block, size_t size);
void zvmHeapFree(void* block);
// The runtime heap: the one made at start-up, the one handed in, or null
// (the global heap).
AxoHeapHandle zvmGetRuntimeHeap();

// The sound resources currently playing; null while the runtime is closed.
// Changed only under zvmLockObjects.
EPtrArray* zvmGetPlayingResources();

// The shared sound output and display, made on demand while the runtime is
// open and released at the last close. Until the sound and display services
// install their hooks the openers answer null.
EWaveMixingServer* zvmOpenSharedSoundDirect(uint32_t bufferMs, uint32_t timerMs, uint32_t rate,
                                            uint32_t channels, uint32_t bits);
EWaveMixingServer* zvmOpenSharedSound(uint32_t bufferMs, uint32_t timerMs, uint32_t rate,
                                      uint32_t channels, uint32_t bits);
void zvmOpenDrawImage();
UvoDrawImage* zvmGetDrawImage();
// The pointers that sound resources, sprites and the movie sprite read.
void zvmSetSharedMixer(EWaveMixingServer* mixer);
EWaveMixingServer* zvmGetSharedMixer();
void zvmSetDrawImage(UvoDrawImage* display);
UvoDrawImage* zvmGetPublishedDrawImage();

// Hooks of the services above the runtime; null members do nothing.
struct ZvmImageServiceHooks {
    void (*startup)();   // counted start of the system image services
    void (*shutdown)();
};
struct ZvmSoundHooks {
    // The direct opener tries the direct device only; the other one falls
    // back to other outputs. Both answer an owned mixer or null.
    EWaveMixingServer* (*openDirect)(uint32_t bufferMs, uint32_t timerMs, uint32_t rate,
                                     uint32_t channels, uint32_t bits);
    EWaveMixingServer* (*open)(uint32_t bufferMs, uint32_t timerMs, uint32_t rate,
                               uint32_t channels, uint32_t bits);
    void (*close)(EWaveMixingServer* mixer);  // closes and deletes it
};
struct ZvmDisplayHooks {
    UvoDrawImage* (*open)();                // made and set up for the primary display
    void (*release)(UvoDrawImage* display);  // releases and deletes it
};
void zvmSetImageServiceHooks(const ZvmImageServiceHooks& hooks);
void zvmSetSoundHooks(const ZvmSoundHooks& hooks);
void zvmSetDisplayHooks(const ZvmDisplayHooks& hooks);

// Adds a class's member names to the registration table. The registry is
// built at each start-up (at once when the runtime is open already) and
// deleted at close. A slot registered twice keeps its first names. False
// when the table is full.
bool zvmRegisterClass(ZvmStrTagArray** registry, const WChar* const* names);

// Registries of the runtime's own rows, with their names in index order.
extern ZvmStrTagArray* zvmSystemFunctionRegistry;  // row 0: built-in functions
extern ZvmStrTagArray* zvmReferenceRegistry;       // row 1
extern ZvmStrTagArray* zvmIntegerRegistry;         // row 2
extern ZvmStrTagArray* zvmRealRegistry;            // row 3
extern ZvmStrTagArray* zvmStringRegistry;          // row 4
extern ZvmStrTagArray* zvmArrayRegistry;           // row 5
extern ZvmStrTagArray* zvmHashRegistry;            // row 6
extern const WChar* const zvmSystemFunctionNames[];
extern const WChar* const zvmReferenceMemberNames[];
extern const WChar* const zvmIntegerMemberNames[];
extern const WChar* const zvmRealMemberNames[];
extern const WChar* const zvmStringMemberNames[];
extern const WChar* const zvmArrayMemberNames[];
extern const WChar* const zvmHashMemberNames[];

// The global lock is taken for every Reference a running script makes and
// drops, so it is entered inline: a re-entry by its owner only counts, a free
// lock is taken with one compare-and-swap and left with one exchange. A
// thread that finds it held spins a little, then marks the lock as waited
// for and sleeps until the holder leaves and wakes it.
struct ZvmGlobalLockState {
    // 0 free, 1 held, 2 held with threads asleep on it.
    std::atomic<uint32_t> word{0};
    // The holder's thread pointer; read by other threads only to learn that
    // they do not hold the lock.
    std::atomic<const void*> owner{nullptr};
    // Entries by the holder; touched only by the holder.
    uint32_t depth = 0;
};
extern ZvmGlobalLockState g_zvmGlobalLock;
// The contended paths of zvmLockGlobal and zvmUnlockGlobal.
void zvmLockGlobalWait();
void zvmUnlockGlobalWake();

inline void zvmLockGlobal() {
    ZvmGlobalLockState& s = g_zvmGlobalLock;
    const void* self = __builtin_thread_pointer();
    if (s.owner.load(std::memory_order_relaxed) == self) {
        s.depth++;
        return;
    }
    uint32_t expected = 0;
    if (!s.word.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
        zvmLockGlobalWait();
    }
    s.owner.store(self, std::memory_order_relaxed);
    s.depth = 1;
}

inline void zvmUnlockGlobal() {
    ZvmGlobalLockState& s = g_zvmGlobalLock;
    if (--s.depth != 0) return;
    s.owner.store(nullptr, std::memory_order_relaxed);
    if (s.word.exchange(0, std::memory_order_release) == 2) zvmUnlockGlobalWake();
}
