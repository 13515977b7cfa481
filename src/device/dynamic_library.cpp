// Run-time loading of platform libraries: every platform service is reached this way, never
// linked, so the library loads where a service is missing.
#include "core/os.h"

namespace {

bv_log* log_of(bv_context* pContext) {
    return pContext != nullptr ? pContext->pLog : nullptr;
}

// %s of a null pointer is undefined; callers passing null still get a readable line.
const char* printable(const char* name) {
    return name != nullptr ? name : "(null)";
}

} // namespace

extern "C" {

BV_API void* bv_dlopen(bv_context* pContext, const char* filename) {
    bv_log* pLog = log_of(pContext);
    // Debug-level posts are refused by the log; the line documents the step for a debug build of
    // the log and costs nothing otherwise.
    bv_log_postf(pLog, BV_LOG_LEVEL_DEBUG, "Loading library: %s\n", printable(filename));
    void* handle = filename != nullptr ? bv::os::dl_open(filename) : nullptr;
    // A missing library is routine (an absent service), hence info rather than an error.
    if (handle == nullptr)
        bv_log_postf(pLog, BV_LOG_LEVEL_INFO, "Failed to load library: %s\n", printable(filename));
    return handle;
}

BV_API void* bv_dlsym(bv_context* pContext, void* handle, const char* symbol) {
    bv_log* pLog = log_of(pContext);
    bv_log_postf(pLog, BV_LOG_LEVEL_DEBUG, "Loading symbol: %s\n", printable(symbol));
    void* address =
        handle != nullptr && symbol != nullptr ? bv::os::dl_symbol(handle, symbol) : nullptr;
    if (address == nullptr)
        bv_log_postf(pLog, BV_LOG_LEVEL_WARNING, "Failed to load symbol: %s\n", printable(symbol));
    return address;
}

BV_API void bv_dlclose(bv_context* pContext, void* handle) {
    (void)pContext;
    if (handle != nullptr) bv::os::dl_close(handle);
}

} // extern "C"
