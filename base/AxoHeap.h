// The engine's heaps.
//
// A heap is a chain of large regions carved into blocks with 8-byte headers,
// found first-fit and merged with free neighbours on release. Handle 0 means
// the process-wide global heap. The stack heap hands out memory by bumping a
// pointer and is released all at once. These functions are exported from the
// executable by name for plug-ins.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef void* AxoHeapHandle;
typedef void* AxoStackHeapHandle;

// Called with the retry count when a region cannot be had; 0 or 6 retries,
// anything else gives up.
typedef int (*AxoNoMemoryHook)(int retryCount);

// Flags of heaps and calls; a heap's, a call's and the global flags are ORed.
enum : uint32_t {
    kAxoHeapZeroFill = 1,   // new memory reads as zeros
    kAxoHeapNoLock = 2,     // no lock (in a call: the caller holds it)
    kAxoHeapNoDialog = 4,   // never ask the user when out of memory
};

AxoHeapHandle axoHeapCreate(size_t initialSize, size_t growthSize, uint32_t flags,
                            AxoHeapHandle parent);
void axoHeapDestroy(AxoHeapHandle heap);
void* axoHeapAllocate(AxoHeapHandle heap, size_t size, uint32_t flags);
void axoHeapFree(AxoHeapHandle heap, void* p, uint32_t flags);
void* axoHeapReallocate(AxoHeapHandle heap, void* p, size_t size, uint32_t flags);
ptrdiff_t axoHeapGetLength(AxoHeapHandle heap, const void* p);
void axoHeapLock(AxoHeapHandle heap);
void axoHeapUnlock(AxoHeapHandle heap);
uint32_t axoHeapGetGlobalFlag(void);
uint32_t axoHeapSetGlobalFlag(uint32_t flags);
AxoNoMemoryHook axoHeapHookNoMemory(AxoNoMemoryHook hook);
AxoHeapHandle axoGetGlobalHeap(void);
void axoFreeGlobalHeap(void);
void axoHeapDump(AxoHeapHandle heap, int maxCount);
int axoVerifyHeapChain(AxoHeapHandle heap);

AxoStackHeapHandle axoStackHeapCreate(size_t size, size_t growthSize);
void* axoStackHeapAllocate(AxoStackHeapHandle heap, size_t size);
void axoStackHeapLeave(AxoStackHeapHandle heap, void* p);
void axoStackHeapFree(AxoStackHeapHandle heap);
void axoStackHeapDestroy(AxoStackHeapHandle heap);

}  // extern "C"
