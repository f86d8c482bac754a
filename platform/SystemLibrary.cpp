/*
 * Opens the first candidate library that loads and resolves functions from it by name; failures
 * leave null pointers and a line in the debug output.
 */
#include "platform/SystemLibrary.h"

#include <dlfcn.h>

#include <string>

#include "platform/Debug.h"

namespace plat {

SystemLibrary::SystemLibrary(const char* what, std::initializer_list<const char*> names)
    : m_what(what) {
    std::string tried;
    for (const char* name : names) {
        m_handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (m_handle) return;
        const char* why = dlerror();
        tried += "\n  ";
        tried += why ? why : name;
    }
    OutputDebugText(("Pellamor: " + std::string(what) + " is not available:" + tried + "\n").c_str());
}

void* SystemLibrary::Find(const char* name) {
    // The constructor has already reported a library that did not open, so no further line is
    // written per function.
    if (!m_handle) return nullptr;
    dlerror();
    void* address = dlsym(m_handle, name);
    if (!address)
        OutputDebugText(("Pellamor: " + std::string(m_what) + " lacks " + name + "\n").c_str());
    return address;
}

}  // namespace plat
