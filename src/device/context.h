// What the device layer and the backends share with the context beyond the public interface.
#pragma once

#include "brivane.h"

// Posts a formatted message at error level to the context's log, then hands the same text to the
// context's error callback with the device concerned (null during device init). Does nothing for
// a null context. Callers return the result that caused the message themselves.
void bv_report_error(bv_context* pContext, bv_device* pDevice, const char* pFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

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

} // namespace bv
