// Interim heap over the C allocator, with the exported interface of the
// engine's heaps. It is replaced by the region heap.
#include "base/AxoHeap.h"

#include <stdlib.h>
#include <string.h>

namespace {
struct Header {
    size_t size;
    uint64_t magic;
};
constexpr uint64_t kMagic = 0x41786f48656170ull;
uint32_t g_globalFlags = 0;
AxoNoMemoryHook g_hook = nullptr;
int g_globalHeapToken = 0;
AxoHeapHandle g_global = nullptr;

Header* HeaderOf(const void* p) {
    if (!p || (reinterpret_cast<uintptr_t>(p) & 7)) return nullptr;
    Header* h = const_cast<Header*>(static_cast<const Header*>(p)) - 1;
    return h->magic == kMagic ? h : nullptr;
}
}  // namespace

extern "C" {

AxoHeapHandle axoHeapCreate(size_t, size_t, uint32_t, AxoHeapHandle) {
    return calloc(1, 16);
}
void axoHeapDestroy(AxoHeapHandle heap) {
    if (heap == g_global) g_global = nullptr;
    free(heap);
}
void* axoHeapAllocate(AxoHeapHandle, size_t size, uint32_t flags) {
    size = (size + 7) & ~size_t(7);
    if (size == 0) size = 8;
    Header* h = static_cast<Header*>(calloc(1, sizeof(Header) + size));
    if (!h) return nullptr;
    h->size = size;
    h->magic = kMagic;
    return h + 1;
}
void axoHeapFree(AxoHeapHandle, void* p, uint32_t) {
    Header* h = HeaderOf(p);
    if (!h) return;
    h->magic = 0;
    free(h);
}
void* axoHeapReallocate(AxoHeapHandle heap, void* p, size_t size, uint32_t flags) {
    if (!p) return axoHeapAllocate(heap, size, flags);
    Header* h = HeaderOf(p);
    if (!h) return nullptr;
    void* n = axoHeapAllocate(heap, size, flags);
    if (!n) return nullptr;
    memcpy(n, p, h->size < size ? h->size : size);
    axoHeapFree(heap, p, 0);
    return n;
}
ptrdiff_t axoHeapGetLength(AxoHeapHandle, const void* p) {
    Header* h = HeaderOf(p);
    return h ? static_cast<ptrdiff_t>(h->size) : -1;
}
void axoHeapLock(AxoHeapHandle) {}
void axoHeapUnlock(AxoHeapHandle) {}
uint32_t axoHeapGetGlobalFlag(void) { return g_globalFlags; }
uint32_t axoHeapSetGlobalFlag(uint32_t flags) { return g_globalFlags = flags; }
AxoNoMemoryHook axoHeapHookNoMemory(AxoNoMemoryHook hook) { return g_hook = hook; }
AxoHeapHandle axoGetGlobalHeap(void) {
    if (!g_global) g_global = &g_globalHeapToken;
    return g_global;
}
void axoFreeGlobalHeap(void) { g_global = nullptr; }
void axoHeapDump(AxoHeapHandle, int) {}
int axoVerifyHeapChain(AxoHeapHandle) { return 0; }

AxoStackHeapHandle axoStackHeapCreate(size_t, size_t) { return calloc(1, 16); }
void* axoStackHeapAllocate(AxoStackHeapHandle, size_t size) { return calloc(1, size ? size : 1); }
void axoStackHeapLeave(AxoStackHeapHandle, void*) {}
void axoStackHeapFree(AxoStackHeapHandle) {}
void axoStackHeapDestroy(AxoStackHeapHandle heap) { free(heap); }

}  // extern "C"
