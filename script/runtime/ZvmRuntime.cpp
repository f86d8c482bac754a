/*
 * Holds the process-wide state that scripts share: the name tables of the built-in types, the
 * heap, the locks, the per-thread context, and the shared mixer and display. The first of several
 * nested starts builds this state and the last matching close tears it down, both under one start
 * lock, which registration, hook changes and device opening take too. Other subsystems plug in
 * through hook structures and extra table rows. Context reads skip that lock and rely on an open
 * flag and a generation counter instead.
 */
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmPluginObject.h"

#include <atomic>
#include <mutex>

#include "base/AxoError.h"
#include "base/EPtrArray.h"
#include "base/EString.h"
#include "platform/CriticalSection.h"
#include "script/runtime/ZvmStrTagArray.h"

namespace {

// A row of the registration table.
struct Row {
    ZvmStrTagArray** registry;
    // Ends with a null pointer. The array is kept by address and read again at each first start,
    // so it must outlive the runtime.
    const WChar* const* names;
};

// The runtime's own rows, then the rows other subsystems register.
constexpr int kMaxRows = 64;
Row g_rows[kMaxRows] = {
    {&zvmSystemFunctionRegistry, zvmSystemFunctionNames},
    {&zvmReferenceRegistry, zvmReferenceMemberNames},
    {&zvmIntegerRegistry, zvmIntegerMemberNames},
    {&zvmRealRegistry, zvmRealMemberNames},
    {&zvmStringRegistry, zvmStringMemberNames},
    {&zvmArrayRegistry, zvmArrayMemberNames},
    {&zvmHashRegistry, zvmHashMemberNames},
};
// Must equal the number of rows filled in above; zvmRegisterClass writes the next row at this
// index.
int g_rowCount = 7;

// Start-up and close run one at a time; a second caller waits for the
// first instead of using a half-built runtime.
std::recursive_mutex& StartLock() {
    // Built on first use, so a call made during another file's static initialisation still finds a
    // working mutex.
    static std::recursive_mutex m;
    return m;
}

// The object lock lives as long as the process: objects destroyed after the
// last close still take it.
plat::CriticalSection& ObjectLock() {
    static plat::CriticalSection* cs = new plat::CriticalSection;
    return *cs;
}
// Serialises calls on a heap handed in by the caller, which may have been
// made without a lock of its own.
plat::CriticalSection& HandedHeapLock() {
    static plat::CriticalSection* cs = new plat::CriticalSection;
    return *cs;
}

std::atomic<int32_t> g_startCount{0};
// Counts openings, so thread cells set before a close read as unset.
std::atomic<uint32_t> g_generation{0};
std::atomic<bool> g_open{false};

AxoHeapHandle g_runtimeHeap = nullptr;
AxoHeapHandle g_callerHeap = nullptr;
// True only when the runtime created the heap itself; it decides both who destroys the heap and
// whether calls need HandedHeapLock.
bool g_ownHeap = false;
EPtrArray* g_playingResources = nullptr;

// The shared pointers are what the runtime opened and must close. The published ones are what
// callers are handed, and can be replaced without changing what gets closed.
std::atomic<EWaveMixingServer*> g_sharedMixer{nullptr};
std::atomic<EWaveMixingServer*> g_publishedMixer{nullptr};
std::atomic<UvoDrawImage*> g_sharedDisplay{nullptr};
std::atomic<UvoDrawImage*> g_publishedDisplay{nullptr};

ZvmImageServiceHooks g_imageHooks{};
ZvmSoundHooks g_soundHooks{};
ZvmDisplayHooks g_displayHooks{};

struct ThreadCell {
    ZvmContext* context = nullptr;
    uint32_t generation = 0;
};
thread_local ThreadCell t_cell;

// Adds the names in array order. A table that already exists is left alone, and the registry
// pointer is set only once the table is filled.
void BuildRegistry(const Row& row) {
    if (*row.registry) return;
    ZvmStrTagArray* table = new ZvmStrTagArray;
    if (!table) return;
    for (const WChar* const* n = row.names; n && *n; ++n) {
        EWideString* tag = new EWideString(*n);
        if (!tag) break;
        table->AddTag(tag);
    }
    *row.registry = table;
}

}  // namespace

ZvmStrTagArray* zvmSystemFunctionRegistry = nullptr;
ZvmStrTagArray* zvmReferenceRegistry = nullptr;
ZvmStrTagArray* zvmIntegerRegistry = nullptr;
ZvmStrTagArray* zvmRealRegistry = nullptr;
ZvmStrTagArray* zvmStringRegistry = nullptr;
ZvmStrTagArray* zvmArrayRegistry = nullptr;
ZvmStrTagArray* zvmHashRegistry = nullptr;

void zvmInitializeRuntime(uint32_t heapFlags, AxoHeapHandle heap) {
    std::lock_guard<std::recursive_mutex> start(StartLock());
    // fetch_add answers the old count, so only the step from 0 to 1 goes on; nested starts just
    // count and their heap arguments are ignored.
    if (g_startCount.fetch_add(1) + 1 != 1) return;

    if (g_imageHooks.startup) g_imageHooks.startup();
    zvmInstallObjectTable();
    ObjectLock();

    // The no-lock flag is dropped: Strings are made on script and window
    // threads alike, so the runtime heap must lock whatever the caller asks.
    g_callerHeap = heap;
    g_ownHeap = false;
    g_runtimeHeap = heap;
    // A heap from the caller wins over the flags. With zero flags and no heap, the runtime heap
    // stays null and the heap functions pass that null on.
    if (heapFlags != 0 && !heap) {
        g_runtimeHeap = axoHeapCreate(0, 0, heapFlags & ~uint32_t(kAxoHeapNoLock), nullptr);
        g_ownHeap = g_runtimeHeap != nullptr;
    }

    // Example: the first opening makes this 1, its close 2, the next opening 3. A cell stamped 1
    // then no longer matches and reads as unset.
    g_generation.fetch_add(1);
    g_playingResources = new EPtrArray;
    for (int i = 0; i < g_rowCount; i++) BuildRegistry(g_rows[i]);
    // Set last, because threads test this flag without the start lock and must not see the runtime
    // open before its tables exist.
    g_open.store(true);
}

void zvmCloseRuntime() {
    std::lock_guard<std::recursive_mutex> start(StartLock());
    // A close without a matching start changes nothing.
    if (g_startCount.load() <= 0) return;
    // Only the step from 1 to 0 tears down; with two starts, the first close leaves everything
    // running.
    if (g_startCount.fetch_sub(1) - 1 != 0) return;

    // Cleared before anything is freed, so thread contexts read as null from here on.
    g_open.store(false);
    for (int i = 0; i < g_rowCount; i++) {
        // The pointer must also be reset, since BuildRegistry skips a registry that is not null
        // and the next start would keep a deleted table.
        delete *g_rows[i].registry;
        *g_rows[i].registry = nullptr;
    }
    {
        plat::CriticalSectionGuard guard(ObjectLock());
        delete g_playingResources;
        g_playingResources = nullptr;
    }
    g_generation.fetch_add(1);

    // No fault guard here: a fault while releasing reaches the crash reporter.
    if (EWaveMixingServer* mixer = g_sharedMixer.exchange(nullptr)) {
        // Withdrawn before the hook closes the mixer, so zvmGetSharedMixer stops handing it out
        // first.
        g_publishedMixer.store(nullptr);
        if (g_soundHooks.close) g_soundHooks.close(mixer);
    }
    if (UvoDrawImage* display = g_sharedDisplay.exchange(nullptr)) {
        g_publishedDisplay.store(nullptr);
        if (g_displayHooks.release) g_displayHooks.release(display);
    }
    // A heap handed in stays the caller's to destroy. The devices are closed above while the
    // runtime heap still exists.
    if (g_ownHeap && g_runtimeHeap != g_callerHeap) {
        axoHeapDump(g_runtimeHeap, 256);
        axoHeapDestroy(g_runtimeHeap);
    }
    g_runtimeHeap = nullptr;
    g_callerHeap = nullptr;
    g_ownHeap = false;
    // Cleared again because a setter may have published an object even when no shared one was ever
    // opened.
    g_publishedMixer.store(nullptr);
    g_publishedDisplay.store(nullptr);
    if (g_imageHooks.shutdown) g_imageHooks.shutdown();
}

int32_t zvmGetStartCount() {
    return g_startCount.load();
}

ZvmContext* zvmGetRuntimeObject() {
    return nullptr;
}

void zvmSetThreadContext(ZvmContext* context) {
    if (!g_open.load()) return;
    t_cell.context = context;
    t_cell.generation = g_generation.load();
}

ZvmContext* zvmGetThreadContext() {
    // A thread that never set a context has generation 0, which differs from the 1 of the first
    // opening, so it gets null too.
    if (!g_open.load() || t_cell.generation != g_generation.load()) return nullptr;
    return t_cell.context;
}

void zvmLockObjects() {
    ObjectLock().Enter();
}
void zvmUnlockObjects() {
    ObjectLock().Leave();
}
// Constant-initialised: objects destroyed after the last close, or during
// static destruction, still take it.
constinit ZvmGlobalLockState g_zvmGlobalLock;

// The slow path of the global lock. The word is 0 when free, 1 when held, and 2 when held with
// possible sleepers.
void zvmLockGlobalWait() {
    std::atomic<uint32_t>& word = g_zvmGlobalLock.word;
    // A holder usually leaves within a few hundred cycles.
    for (int spin = 0; spin < 128; spin++) {
        // Reset on each turn, because a failed exchange overwrites it with the value it found.
        uint32_t expected = 0;
        // The plain read comes first so that spinning threads do not keep claiming the cache line
        // for writing while the lock is held.
        if (word.load(std::memory_order_relaxed) == 0 &&
            word.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
            return;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    // One that was preempted, or is deleting a large object, takes longer:
    // sleep until it leaves. Taken this way the lock stays marked as waited
    // for, since other sleepers may remain.
    while (word.exchange(2, std::memory_order_acquire) != 0) word.wait(2, std::memory_order_relaxed);
}

void zvmUnlockGlobalWake() {
    // Wakes one sleeper only. The word must have left 2 beforehand, or the woken thread goes back
    // to sleep; once it takes the lock it writes 2 again, which keeps the remaining sleepers
    // accounted for.
    g_zvmGlobalLock.word.notify_one();
}

void* zvmHeapAllocate(size_t size) {
    AxoHeapHandle heap = g_runtimeHeap;
    // A heap the runtime created keeps its own locking, so only a handed-in heap needs the extra
    // lock. Reallocating and freeing must use the same one.
    if (heap && !g_ownHeap) {
        plat::CriticalSectionGuard guard(HandedHeapLock());
        return axoHeapAllocate(heap, size, 0);
    }
    return axoHeapAllocate(heap, size, 0);
}

void* zvmHeapReallocate(void* block, size_t size) {
    AxoHeapHandle heap = g_runtimeHeap;
    if (heap && !g_ownHeap) {
        plat::CriticalSectionGuard guard(HandedHeapLock());
        return axoHeapReallocate(heap, block, size, 0);
    }
    return axoHeapReallocate(heap, block, size, 0);
}

void zvmHeapFree(void* block) {
    if (!block) return;
    AxoHeapHandle heap = g_runtimeHeap;
    if (heap && !g_ownHeap) {
        plat::CriticalSectionGuard guard(HandedHeapLock());
        axoHeapFree(heap, block, 0);
        return;
    }
    axoHeapFree(heap, block, 0);
}

AxoHeapHandle zvmGetRuntimeHeap() {
    return g_runtimeHeap;
}

// Null before the first start and after the last close, which deletes the list.
EPtrArray* zvmGetPlayingResources() {
    return g_playingResources;
}

namespace {

using MixerOpener = EWaveMixingServer* (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);

// The first successful opening wins: if it asked for a rate of 44100, a later call asking for
// 22050 gets that same mixer. Holding the start lock keeps a close from slipping in between the
// open check and the store. A failed opening stores nothing, so a later call can try again.
EWaveMixingServer* OpenSharedMixer(MixerOpener opener, uint32_t bufferMs, uint32_t timerMs,
                                   uint32_t rate, uint32_t channels, uint32_t bits) {
    std::lock_guard<std::recursive_mutex> start(StartLock());
    if (!g_open.load()) return nullptr;
    if (EWaveMixingServer* mixer = g_sharedMixer.load()) return mixer;
    if (!opener) return nullptr;
    EWaveMixingServer* mixer = opener(bufferMs, timerMs, rate, channels, bits);
    if (mixer) {
        g_sharedMixer.store(mixer);
        g_publishedMixer.store(mixer);
    }
    return mixer;
}

}  // namespace

// Shares one slot with zvmOpenSharedSound, so it answers a mixer already opened through the other
// hook.
EWaveMixingServer* zvmOpenSharedSoundDirect(uint32_t bufferMs, uint32_t timerMs, uint32_t rate,
                                            uint32_t channels, uint32_t bits) {
    return OpenSharedMixer(g_soundHooks.openDirect, bufferMs, timerMs, rate, channels, bits);
}

EWaveMixingServer* zvmOpenSharedSound(uint32_t bufferMs, uint32_t timerMs, uint32_t rate,
                                      uint32_t channels, uint32_t bits) {
    return OpenSharedMixer(g_soundHooks.open, bufferMs, timerMs, rate, channels, bits);
}

// Does nothing when a display is already open; the result is fetched with zvmGetDrawImage.
void zvmOpenDrawImage() {
    std::lock_guard<std::recursive_mutex> start(StartLock());
    if (!g_open.load() || g_sharedDisplay.load() || !g_displayHooks.open) return;
    if (UvoDrawImage* display = g_displayHooks.open()) {
        g_sharedDisplay.store(display);
        g_publishedDisplay.store(display);
    }
}

UvoDrawImage* zvmGetDrawImage() {
    return g_sharedDisplay.load();
}

// Changes only the published pointer. The mixer the runtime opened remains the one it closes, and
// one set here is not closed by it.
void zvmSetSharedMixer(EWaveMixingServer* mixer) {
    g_publishedMixer.store(mixer);
}

EWaveMixingServer* zvmGetSharedMixer() {
    return g_publishedMixer.load();
}

void zvmSetDrawImage(UvoDrawImage* display) {
    g_publishedDisplay.store(display);
}

UvoDrawImage* zvmGetPublishedDrawImage() {
    return g_publishedDisplay.load();
}

// The startup hook runs only on a first start, so hooks set while the runtime is open miss it
// until the next opening.
void zvmSetImageServiceHooks(const ZvmImageServiceHooks& hooks) {
    std::lock_guard<std::recursive_mutex> start(StartLock());
    g_imageHooks = hooks;
}

void zvmSetSoundHooks(const ZvmSoundHooks& hooks) {
    std::lock_guard<std::recursive_mutex> start(StartLock());
    g_soundHooks = hooks;
}

void zvmSetDisplayHooks(const ZvmDisplayHooks& hooks) {
    std::lock_guard<std::recursive_mutex> start(StartLock());
    g_displayHooks = hooks;
}

bool zvmRegisterClass(ZvmStrTagArray** registry, const WChar* const* names) {
    if (!registry || !names) return false;
    std::lock_guard<std::recursive_mutex> start(StartLock());
    for (int i = 0; i < g_rowCount; i++) {
        // The registry address is the key: registering it again succeeds but keeps the names given
        // first.
        if (g_rows[i].registry == registry) return true;
    }
    if (g_rowCount >= kMaxRows) {
        AxoTrace("zvmRegisterClass: the registration table is full");
        return false;
    }
    g_rows[g_rowCount] = Row{registry, names};
    // With the runtime already open the table is built at once; otherwise the next start builds
    // it. The row stays after a close, so reopening rebuilds it without a new registration.
    if (g_open.load()) BuildRegistry(g_rows[g_rowCount]);
    g_rowCount++;
    return true;
}
