// System libraries that only some features need, opened when a feature first
// asks for them instead of at start-up. Each library has a table of the
// functions the engine calls, filled once under the loader's lock; a library
// or a function that cannot be found leaves the table unusable, which the
// feature treats as its own failure (no device, no graph, no file) after a
// line in the debug output.
#pragma once

#include <initializer_list>

namespace plat {

class SystemLibrary {
public:
    // Opens the first of `names` (file names, searched the system's way) that
    // loads; `what` names the feature in the debug output.
    SystemLibrary(const char* what, std::initializer_list<const char*> names);
    SystemLibrary(const SystemLibrary&) = delete;
    SystemLibrary& operator=(const SystemLibrary&) = delete;

    bool IsOpen() const { return m_handle != nullptr; }

    // The function `name` into `slot`; false (and a debug line) when the
    // library is not open or lacks it.
    template <class Function>
    bool Bind(Function& slot, const char* name) {
        slot = reinterpret_cast<Function>(Find(name));
        return slot != nullptr;
    }

private:
    void* Find(const char* name);

    const char* m_what;
    void* m_handle = nullptr;
};

// Fills a table whose members are the functions of LIST (an X-macro list
// of function names, each member named and typed as the function itself)
// from `library`; true when every function was found.
#define PEL_BIND_FUNCTION_TABLE(library, table, LIST)                     \
    [&] {                                                                 \
        bool pelAllFound = (library).IsOpen();                            \
        LIST(PEL_BIND_ONE_FUNCTION_, library, table)                      \
        return pelAllFound;                                               \
    }()
#define PEL_BIND_ONE_FUNCTION_(name, library, table) \
    pelAllFound = pelAllFound && (library).Bind((table).name, #name);
#define PEL_DECLARE_FUNCTION_MEMBER_(name, unused1, unused2) decltype(&::name) name = nullptr;
// Members of a table struct for every function of LIST.
#define PEL_FUNCTION_MEMBERS(LIST) LIST(PEL_DECLARE_FUNCTION_MEMBER_, _, _)

}  // namespace plat
