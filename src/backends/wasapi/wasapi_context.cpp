// The WASAPI backend's context: the system check, COM through the context's ole32, and the
// backend's table.
#include "backends/wasapi/com.h"
#include "backends/wasapi/endpoints.h"
#include "backends/wasapi/wasapi.h"

#include <cstring>

namespace {

using verify_version_info_proc = BOOL(WINAPI*)(OSVERSIONINFOEXW*, DWORD, DWORDLONG);
using ver_set_condition_mask_proc = ULONGLONG(WINAPI*)(ULONGLONG, DWORD, BYTE);
using co_create_instance_proc = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
using co_task_mem_free_proc = void(WINAPI*)(LPVOID);
using prop_variant_clear_proc = HRESULT(WINAPI*)(PROPVARIANT*);

// Nothing checks the cast, so Proc must match the export's prototype and calling convention
// exactly. A null address stays null, which lets callers test the typed pointer instead of the raw
// one.
template <typename Proc> Proc symbol_as(void* pSymbol) {
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(pSymbol));
}

// The audio session API needs Windows Vista with its first service pack (6.0 SP1) or later.
bool system_has_wasapi(bv_context* pContext) {
    void* kernel32 = bv_dlopen(pContext, "kernel32.dll");
    if (kernel32 == nullptr) return false;
    const auto verifyVersionInfo =
        symbol_as<verify_version_info_proc>(bv_dlsym(pContext, kernel32, "VerifyVersionInfoW"));
    const auto verSetConditionMask =
        symbol_as<ver_set_condition_mask_proc>(bv_dlsym(pContext, kernel32, "VerSetConditionMask"));
    // Stays false when either export is missing, so a system that cannot be asked counts as
    // unsupported.
    bool supported = false;
    if (verifyVersionInfo != nullptr && verSetConditionMask != nullptr) {
        OSVERSIONINFOEXW version{};
        version.dwOSVersionInfoSize = sizeof(version);
        version.dwMajorVersion = 6;
        version.dwMinorVersion = 0;
        version.wServicePackMajor = 1;
        // Each call adds one condition to the mask it is given and returns the new mask, so every
        // result must feed the next call. The fields are compared in order of weight, with the
        // service pack deciding only when major and minor are equal: 6.0 without a service pack
        // fails, 6.0 SP1 passes, and so does 6.1 without one.
        ULONGLONG conditions = 0;
        conditions = verSetConditionMask(conditions, VER_MAJORVERSION, VER_GREATER_EQUAL);
        conditions = verSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
        conditions = verSetConditionMask(conditions, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
        supported =
            verifyVersionInfo(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
                              conditions) != FALSE;
    }
    // Both function pointers come from this module, so it is closed only after the last call
    // through them.
    bv_dlclose(pContext, kernel32);
    return supported;
}

} // namespace

namespace bv {

namespace wasapi {

// The output is cleared first, so a caller sees null when the entry point is missing. On success
// the caller owns one reference. As with any CoCreateInstance call, COM must already be
// initialised on the calling thread.
HRESULT create_device_enumerator(bv_context* pContext, IMMDeviceEnumerator** ppEnumerator) {
    *ppEnumerator = nullptr;
    const auto coCreateInstance =
        symbol_as<co_create_instance_proc>(pContext->win32.pCoCreateInstance);
    if (coCreateInstance == nullptr) return E_NOINTERFACE;
    return coCreateInstance(kClsidMMDeviceEnumerator, nullptr, CLSCTX_ALL, kIidIMMDeviceEnumerator,
                            reinterpret_cast<void**>(ppEnumerator));
}

// Frees memory that a COM call allocated for its caller, such as a wave format or an endpoint id
// string; a null p is ignored.
void co_task_mem_free(bv_context* pContext, void* p) {
    const auto coTaskMemFree = symbol_as<co_task_mem_free_proc>(pContext->win32.pCoTaskMemFree);
    if (coTaskMemFree != nullptr && p != nullptr) coTaskMemFree(p);
}

// Frees what the value holds, not the PROPVARIANT itself. The value must have been initialised,
// since the call reads its type tag to decide what to free.
void prop_variant_clear(bv_context* pContext, PROPVARIANT* pValue) {
    const auto propVariantClear =
        symbol_as<prop_variant_clear_proc>(pContext->win32.pPropVariantClear);
    if (propVariantClear != nullptr) propVariantClear(pValue);
}

} // namespace wasapi

// readFrames and writeFrames are null because this backend moves its audio inside runDataLoop;
// wakeDataLoop sets the events that loop waits on.
const bv_backend_ops kWasapiOps = {
    .initContext = wasapi_init_context,
    .uninitContext = wasapi_uninit_context,
    .enumerateDevices = wasapi::enumerate_devices,
    .getDeviceInfo = wasapi::get_device_info,
    .initDevice = wasapi_init_device,
    .uninitDevice = wasapi_uninit_device,
    .startDevice = wasapi_start_device,
    .stopDevice = wasapi_stop_device,
    .readFrames = nullptr,
    .writeFrames = nullptr,
    .runDataLoop = wasapi_run_data_loop,
    .wakeDataLoop = wasapi_wake_data_loop,
};

bv_result wasapi_init_context(bv_context* pContext, const bv_context_config*,
                              bv_backend_ops* pCallbacks) {
    if (!system_has_wasapi(pContext)) return BV_NO_BACKEND;
    // Every COM call goes through the context's ole32; without it there is no endpoint to reach.
    if (pContext->win32.pCoCreateInstance == nullptr || pContext->win32.pCoTaskMemFree == nullptr ||
        pContext->win32.pPropVariantClear == nullptr) {
        return BV_NO_BACKEND;
    }
    // wasapi_commands_init expects zeroed state, so the clearing has to come before it.
    std::memset(wasapi_context_state(pContext), 0, sizeof(wasapi_context));
    const bv_result result = wasapi_commands_init(pContext);
    // The caller's table is filled only after the command thread is up, so a failed init leaves
    // *pCallbacks untouched.
    if (result != BV_SUCCESS) return result;
    *pCallbacks = kWasapiOps;
    return BV_SUCCESS;
}

bv_result wasapi_uninit_context(bv_context* pContext) {
    wasapi_commands_uninit(pContext);
    return BV_SUCCESS;
}

} // namespace bv
