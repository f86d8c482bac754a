// The root of every engine class, and class identity by name.
//
// The engine does not use the compiler's type information: each class keeps
// its name as a static string, and identity questions are answered by walking
// the chain of bases comparing names. Engine objects live on the global heap.
#pragma once

#include <cstddef>
#include <cstdint>

// Ordinal comparison of two zero-terminated byte strings; null counts as
// empty. The result is the difference of the first differing bytes.
extern "C++" int32_t CompareClassName(const char* a, const char* b);

class AxoObject {
public:
    static constexpr const char kClassName[] = "AxoObject";
    static const char* StaticClassName() { return kClassName; }

    virtual ~AxoObject() = default;
    virtual const char* GetClassName() const { return kClassName; }
    virtual bool IsKindOf(const char* name) const {
        return CompareClassName(name, kClassName) == 0;
    }
    // The object seen as the class called `name`, or null.
    virtual void* DynamicCast(const char* name) {
        return AxoObject::IsKindOf(name) ? static_cast<void*>(this) : nullptr;
    }

    // Allocation from the global heap. A failed allocation gives null (the
    // new-expression then yields null), never an exception.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* p) noexcept;
    static void* operator new[](size_t size) noexcept;
    static void operator delete[](void* p) noexcept;
    // Placement forms stay available to derived classes.
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
};

// Declares the class-name protocol of a class with one engine base.
#define AXO_DECLARE_CLASS(Class, Base)                                              \
public:                                                                             \
    static constexpr const char kClassName[] = #Class;                              \
    static const char* StaticClassName() { return kClassName; }                     \
    const char* GetClassName() const override { return kClassName; }                \
    bool IsKindOf(const char* name) const override {                                \
        return CompareClassName(name, kClassName) == 0 || Base::IsKindOf(name);     \
    }                                                                               \
    void* DynamicCast(const char* name) override {                                  \
        if (CompareClassName(name, kClassName) == 0) return static_cast<Class*>(this); \
        return Base::DynamicCast(name);                                             \
    }                                                                               \
                                                                                    \
private:

// Declares the class-name protocol of a class with two engine bases: its own
// name first, then the first base's chain, then the second base's.
#define AXO_DECLARE_CLASS2(Class, Base1, Base2)                                     \
public:                                                                             \
    static constexpr const char kClassName[] = #Class;                              \
    static const char* StaticClassName() { return kClassName; }                     \
    const char* GetClassName() const override { return kClassName; }                \
    bool IsKindOf(const char* name) const override {                                \
        return CompareClassName(name, kClassName) == 0 || Base1::IsKindOf(name) ||   \
               Base2::IsKindOf(name);                                               \
    }                                                                               \
    void* DynamicCast(const char* name) override {                                  \
        if (CompareClassName(name, kClassName) == 0) return static_cast<Class*>(this); \
        if (Base1::IsKindOf(name)) return Base1::DynamicCast(name);                 \
        if (Base2::IsKindOf(name)) return Base2::DynamicCast(name);                 \
        return nullptr;                                                             \
    }                                                                               \
                                                                                    \
private:

// Casts an untyped engine object to T by class name. Null for a null object
// or a name that does not match; any exception raised while asking the object
// also gives null.
template <class T>
T* CheckedCast(AxoObject* p) {
    if (!p) return nullptr;
    try {
        return static_cast<T*>(p->DynamicCast(T::StaticClassName()));
    } catch (...) {
        return nullptr;
    }
}
