/*
 * Looks functions up by name in a fixed table whose entries can be switched off and on. Removal
 * only clears an entry's flag and keeps its pointer, so a restore just sets the flags again.
 * Lookups, removals and restores take the same mutex, so a lookup sees a removal or restore whole.
 */
#include "platform/FunctionTable.h"

#include <cstring>
#include <mutex>

namespace plat {
namespace {

struct Entry {
    const char* module;
    const char* name;
    void* function;
    bool present;
};

// Null matches nothing, not even another null. Equality needs both terminators at the same place,
// so "a" and "ab" differ at the second character.
bool SameText(const char* a, const char* b) {
    if (!a || !b) return false;
    for (;; a++, b++) {
        auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
        if (lower(*a) != lower(*b)) return false;
        if (!*a) return true;
    }
}

struct Table {
    std::mutex mutex;
    Entry entries[4] = {
        {"user32.dll", "TrackMouseEvent",
         reinterpret_cast<void*>(static_cast<TrackMouseEventFunction>(&TrackMouseEvent)), true},
        {"user32.dll", "UpdateLayeredWindow",
         reinterpret_cast<void*>(static_cast<UpdateLayeredWindowFunction>(&UpdateLayeredWindow)),
         true},
        {"imm32.dll", "ImmGetCompositionStringW",
         reinterpret_cast<void*>(
             static_cast<ImmGetCompositionStringWFunction>(&ImmGetCompositionStringW)),
         true},
        {"kernel32.dll", "GetDiskFreeSpaceExA",
         reinterpret_cast<void*>(static_cast<GetDiskFreeSpaceExFunction>(&GetDiskFreeSpaceEx)), true},
    };
};

Table& T() {
    // Never freed, so lookups still work while other static objects are destroyed at exit.
    static Table* t = new Table;
    return *t;
}

}  // namespace

void* GetProcAddress(const char* module, const char* name) {
    std::lock_guard<std::mutex> lock(T().mutex);
    for (const Entry& e : T().entries) {
        // Only the module ignores case; the function name must match exactly.
        if (e.present && SameText(e.module, module) && name && std::strcmp(e.name, name) == 0) {
            return e.function;
        }
    }
    return nullptr;
}

void RemoveFunction(const char* name) {
    std::lock_guard<std::mutex> lock(T().mutex);
    for (Entry& e : T().entries) {
        if (!name || std::strcmp(e.name, name) == 0) e.present = false;
    }
}

void RestoreFunctions() {
    std::lock_guard<std::mutex> lock(T().mutex);
    for (Entry& e : T().entries) e.present = true;
}

}  // namespace plat
