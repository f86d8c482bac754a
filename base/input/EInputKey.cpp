/*
 * Places input records and table entries on the global heap, and gives records the total order
 * that the command table is sorted by.
 */
#include "base/input/EInputKey.h"

#include "base/AxoHeap.h"

void* EInputKey::operator new(size_t size) noexcept {
    return axoHeapAllocate(0, size, 0);
}

void EInputKey::operator delete(void* p) noexcept {
    axoHeapFree(0, p, 0);
}

void* EInputKeyAssign::operator new(size_t size) noexcept {
    return axoHeapAllocate(0, size, 0);
}

void EInputKeyAssign::operator delete(void* p) noexcept {
    axoHeapFree(0, p, 0);
}

// Compares the fields instead of subtracting them, which could overflow; device number -1 sorts
// before 1.
int32_t CompareInputKey(const EInputKey& a, const EInputKey& b) {
    if (a.deviceType != b.deviceType) return a.deviceType < b.deviceType ? -1 : 1;
    if (a.deviceNumber != b.deviceNumber) return a.deviceNumber < b.deviceNumber ? -1 : 1;
    if (a.keyCode != b.keyCode) return a.keyCode < b.keyCode ? -1 : 1;
    return WideCompare(a.command.GetText(), b.command.GetText());
}
