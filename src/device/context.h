// What the context shares with the rest of the device core beyond the public interface and
// device/backend.h.
#pragma once

#include "brivane.h"

namespace bv {

using init_context_proc = bv_result (*)(bv_context*, const bv_context_config*, bv_backend_ops*);

// The context initialiser of a backend built into this library; null for the others (Custom
// included, whose initialiser comes from the application).
init_context_proc builtin_backend_init(bv_backend backend);

// Fills the summary fields of an info (format list, channel and rate ranges) from its native
// formats.
void derive_device_info_summary(bv_device_info* pInfo);

// The shared platform libraries of a context (COM, windows, registry) and COM on the calling
// thread. Loading fails with BV_FAILED_TO_INIT_BACKEND and leaves nothing loaded when a library is
// missing. Where the platform has no such libraries both are no-ops.
bv_result load_platform_libraries(bv_context* pContext);
void unload_platform_libraries(bv_context* pContext);

// The ole32 functions a context looks up, kept untyped as the context keeps them.
struct ole32_functions {
    void* pCoInitializeEx;
    void* pCoUninitialize;
    void* pCoCreateInstance;
    void* pCoTaskMemFree;
    void* pPropVariantClear;
    void* pStringFromGUID2;
};

// A seam for the tests' stand-in COM layer (internal, never exported): while set, every context
// that loads its platform libraries afterwards calls these in place of the ole32 functions it
// looked up; ole32 itself is loaded and unloaded as usual. Null restores ole32's own. Set it only
// while no context is being initialised; the table must outlive the contexts that use it.
void set_ole32_substitute(const ole32_functions* pFunctions);

} // namespace bv
