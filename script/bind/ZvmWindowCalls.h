// What other script classes need of a script Window: its window object and a
// way to run a procedure on the Window's own thread.
//
// A script Window answers DynamicCast(kZvmWindowCallsName) with a pointer to
// this interface; zvmGetWindowCalls finds it from any script object.
#pragma once

#include <cstdint>

#include "script/runtime/ZvmObject.h"

class EWindow;

inline constexpr const char* kZvmWindowCallsName = "ZvmWindowCalls";

class ZvmWindowCalls {
public:
    // The Window's window object (handle and window rectangle), or null.
    virtual EWindow* GetWindowObject() = 0;
    // Runs function(parameter) in the Window's thread: directly when the
    // caller is that thread, else through the window's cross-thread call
    // (posted when `post`, else sent). The function's answer goes to
    // `result` when given. 0 when it was run (or posted), 1 without a
    // window object or function, or when the cross-thread call failed.
    virtual int32_t CallInWindowThread(uint32_t (*function)(void*), void* parameter,
                                       uint32_t* result, bool post) = 0;

protected:
    ~ZvmWindowCalls() = default;
};

// The Window calls of a script object, or null when it is not a Window.
inline ZvmWindowCalls* zvmGetWindowCalls(ZvmObject* object) {
    if (object == nullptr) return nullptr;
    return static_cast<ZvmWindowCalls*>(object->DynamicCast(kZvmWindowCallsName));
}
