/*
 * Compares class names for the name-based identity checks, and takes the memory of engine objects
 * and arrays from the global heap unless a class declares its own operators.
 */
#include "base/AxoObject.h"

#include "base/AxoHeap.h"

int32_t CompareClassName(const char* a, const char* b) {
    if (!a) return (!b || !*b) ? 0 : -1;
    if (!b) return *a ? 1 : 0;
    // Unsigned, so that byte 0xE9 sorts after 'z' (233 - 122 = 111) even where char is signed.
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    while (*x && *x == *y) {
        x++;
        y++;
    }
    return static_cast<int32_t>(*x) - static_cast<int32_t>(*y);
}

void* AxoObject::operator new(size_t size) noexcept { return axoHeapAllocate(0, size, 0); }

void AxoObject::operator delete(void* p) noexcept { axoHeapFree(0, p, 0); }

void* AxoObject::operator new[](size_t size) noexcept { return axoHeapAllocate(0, size, 0); }

void AxoObject::operator delete[](void* p) noexcept { axoHeapFree(0, p, 0); }
