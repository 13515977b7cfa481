// The COM, window and registry libraries the Windows backends share, loaded once per context.
// Only plain function pointers are involved, so no platform header is needed here.
#include "device/context.h"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace {
std::atomic<const bv::ole32_functions*> gOle32Substitute{nullptr};
} // namespace

namespace bv {
void set_ole32_substitute(const ole32_functions* pFunctions) {
    gOle32Substitute.store(pFunctions);
}
} // namespace bv

#if defined(_WIN32)

namespace {

// x64 has a single calling convention; 32-bit system functions are stdcall.
#if defined(__i386__)
#define BV_SYSTEM_CALL __attribute__((stdcall))
#else
#define BV_SYSTEM_CALL
#endif

// HRESULT is a 32-bit long on Windows; COINIT_MULTITHREADED is 0.
using co_initialize_ex_proc = long(BV_SYSTEM_CALL*)(void* pReserved, unsigned long coInit);
using co_uninitialize_proc = void(BV_SYSTEM_CALL*)();
constexpr unsigned long kCoInitMultithreaded = 0;
constexpr long kSOk = 0;
constexpr long kSFalse = 1; // COM was initialised on this thread already; still counted

using win32_state = decltype(bv_context::win32);
using win32_slot = void* win32_state::*;

struct named_slot {
    const char* name;
    win32_slot address;
};

struct library_plan {
    const char* name;
    win32_slot handle;
    named_slot symbols[6];
    size_t symbolCount;
};

const library_plan kLibraries[] = {
    {"ole32.dll",
     &win32_state::pOle32,
     {{"CoInitializeEx", &win32_state::pCoInitializeEx},
      {"CoUninitialize", &win32_state::pCoUninitialize},
      {"CoCreateInstance", &win32_state::pCoCreateInstance},
      {"CoTaskMemFree", &win32_state::pCoTaskMemFree},
      {"PropVariantClear", &win32_state::pPropVariantClear},
      {"StringFromGUID2", &win32_state::pStringFromGUID2}},
     6},
    {"user32.dll",
     &win32_state::pUser32,
     {{"GetForegroundWindow", &win32_state::pGetForegroundWindow},
      {"GetDesktopWindow", &win32_state::pGetDesktopWindow}},
     2},
    {"advapi32.dll",
     &win32_state::pAdvapi32,
     {{"RegOpenKeyExA", &win32_state::pRegOpenKeyExA},
      {"RegCloseKey", &win32_state::pRegCloseKey},
      {"RegQueryValueExA", &win32_state::pRegQueryValueExA}},
     3},
};

void close_libraries(bv_context* pContext) {
    // Window library first, then COM, then the registry library.
    bv_dlclose(pContext, pContext->win32.pUser32);
    bv_dlclose(pContext, pContext->win32.pOle32);
    bv_dlclose(pContext, pContext->win32.pAdvapi32);
    std::memset(&pContext->win32, 0, sizeof(pContext->win32));
}

} // namespace

namespace bv {

bv_result load_platform_libraries(bv_context* pContext) {
    for (const library_plan& library : kLibraries) {
        void* handle = bv_dlopen(pContext, library.name);
        if (handle == nullptr) {
            close_libraries(pContext);
            return BV_FAILED_TO_INIT_BACKEND;
        }
        pContext->win32.*library.handle = handle;
        for (size_t i = 0; i < library.symbolCount; ++i) {
            const named_slot& symbol = library.symbols[i];
            pContext->win32.*symbol.address = bv_dlsym(pContext, handle, symbol.name);
        }
    }
    if (const ole32_functions* pSubstitute = gOle32Substitute.load()) {
        pContext->win32.pCoInitializeEx = pSubstitute->pCoInitializeEx;
        pContext->win32.pCoUninitialize = pSubstitute->pCoUninitialize;
        pContext->win32.pCoCreateInstance = pSubstitute->pCoCreateInstance;
        pContext->win32.pCoTaskMemFree = pSubstitute->pCoTaskMemFree;
        pContext->win32.pPropVariantClear = pSubstitute->pPropVariantClear;
        pContext->win32.pStringFromGUID2 = pSubstitute->pStringFromGUID2;
    }
    if (pContext->win32.pCoInitializeEx != nullptr) {
        const auto coInitializeEx =
            reinterpret_cast<co_initialize_ex_proc>(pContext->win32.pCoInitializeEx);
        const long hr = coInitializeEx(nullptr, kCoInitMultithreaded);
        // A thread already in another apartment refuses; it then owes no CoUninitialize.
        pContext->win32.comInitialized = hr == kSOk || hr == kSFalse ? BV_TRUE : BV_FALSE;
    }
    return BV_SUCCESS;
}

void unload_platform_libraries(bv_context* pContext) {
    if (pContext->win32.comInitialized && pContext->win32.pCoUninitialize != nullptr) {
        reinterpret_cast<co_uninitialize_proc>(pContext->win32.pCoUninitialize)();
    }
    close_libraries(pContext);
}

} // namespace bv

#else

namespace bv {

// No COM, window or registry libraries here; the win32 block stays null.
bv_result load_platform_libraries(bv_context*) {
    return BV_SUCCESS;
}
void unload_platform_libraries(bv_context*) {}

} // namespace bv

#endif
