// What the backends that load a client library at run time share: keeping the library resident
// once loaded, and looking up a table of functions by name.
#pragma once

#include "brivane.h"

#include <dlfcn.h>

namespace bv {

// Client libraries start threads and register process-wide state when they are used; unloaded
// with the context they would leave that behind at every context init. Once loaded, the library
// stays (the context's close only drops its reference).
inline void keep_library_resident(const char* pName) {
    void* pPinned = dlopen(pName, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (pPinned != nullptr) dlclose(pPinned);
}

// Looks every name up into pProcs; false when one is missing (each miss is logged by bv_dlsym).
inline bool load_library_procs(bv_context* pContext, void* pLibrary, const char* const* ppNames,
                               int count, void** pProcs) {
    bool complete = true;
    for (int i = 0; i < count; ++i) {
        pProcs[i] = bv_dlsym(pContext, pLibrary, ppNames[i]);
        if (pProcs[i] == nullptr) complete = false;
    }
    return complete;
}

} // namespace bv
