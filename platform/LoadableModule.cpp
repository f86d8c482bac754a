/*
 * Opens shared objects, finds symbols in them and calls functions whose parameters are known only
 * at run time, through libffi. Both symbol look-ups go through one helper, which compares link map
 * entries to tell whose symbol was found. An address found this way can be given to CallNative
 * with a list of tagged arguments.
 */
#include "platform/LoadableModule.h"

#include <dlfcn.h>
#include <ffi.h>
#include <link.h>

#include <vector>

namespace plat {

namespace {

// The object's link map entry, which identifies it among those loaded.
const link_map* MapOf(void* handle) {
    link_map* map = nullptr;
    if (!handle || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return nullptr;
    return map;
}

void* FindOwn(void* handle, const char* name) {
    const link_map* own = MapOf(handle);
    if (!own || !name || !*name) return nullptr;
    dlerror();
    // dlsym searches the handle's dependencies too, so a hit here may still belong to another
    // object.
    void* address = dlsym(handle, name);
    if (!address) return nullptr;
    // Only a definition inside this very object counts.
    Dl_info info;
    link_map* where = nullptr;
    if (dladdr1(address, &info, reinterpret_cast<void**>(&where), RTLD_DL_LINKMAP) == 0) return nullptr;
    return where == own ? address : nullptr;
}

}  // namespace

ModuleHandle LoadModule(const char* absolutePath, std::string* error) {
    if (!absolutePath || absolutePath[0] != '/') {
        if (error) *error = "not an absolute path";
        return nullptr;
    }
    void* handle = dlopen(absolutePath, RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        const char* text = dlerror();
        *error = text ? text : "cannot load";
    }
    return handle;
}

void* FindModuleSymbol(ModuleHandle module, const char* name) { return FindOwn(module, name); }

void* FindExecutableSymbol(const char* name) {
    // Opened on the first call and kept; a null path gives the main program's handle.
    static void* const self = dlopen(nullptr, RTLD_NOW);
    return FindOwn(self, name);
}

bool CallNative(void* function, const NativeArgument* arguments, uint32_t count, int32_t* result) {
    if (!function) return false;
    // types[i] describes the argument that values[i] points at. The pointers lead into the
    // caller's array, which must stay unchanged until ffi_call returns.
    std::vector<ffi_type*> types(count);
    std::vector<void*> values(count);
    for (uint32_t i = 0; i < count; ++i) {
        const NativeArgument& a = arguments[i];
        switch (a.kind) {
            case NativeArgument::kInt32:
                types[i] = &ffi_type_sint32;
                values[i] = const_cast<int32_t*>(&a.i32);
                break;
            case NativeArgument::kDouble:
                types[i] = &ffi_type_double;
                values[i] = const_cast<double*>(&a.real);
                break;
            default:
                types[i] = &ffi_type_pointer;
                values[i] = const_cast<void**>(&a.pointer);
                break;
        }
    }
    ffi_cif cif;
    if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, count, &ffi_type_sint32, types.data()) != FFI_OK) return false;
    // libffi widens small integer results to a whole ffi_arg, so an int32_t here would be too
    // small; the cast below takes the low 32 bits.
    ffi_arg returned = 0;
    ffi_call(&cif, reinterpret_cast<void (*)()>(function), &returned, values.data());
    if (result) *result = static_cast<int32_t>(returned);
    return true;
}

}  // namespace plat
