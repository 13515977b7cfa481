// The backend enumeration: names, the backends built into this library, and the format
// preference.
#include "backends/jack/jack_backend.h"
#include "backends/null/null_backend.h"
#if defined(__linux__)
#include "backends/alsa/alsa_backend.h"
#include "backends/pulseaudio/pulse_backend.h"
#endif
#if defined(_WIN32)
#include "backends/dsound/dsound_backend.h"
#include "backends/wasapi/wasapi_backend.h"
#include "backends/winmm/winmm_backend.h"
#endif
#include "device/context.h"

namespace {

struct builtin_backend {
    bv_backend backend;
    bv::init_context_proc initContext;
};

// The built-in backends and their context initialisers. Each platform backend adds its line here,
// under the condition of the systems it is built for. A value without a line is not part of this
// build: bv_is_backend_enabled says so and context init passes it over.
// One line per backend, under the condition of its systems.
// clang-format off
constexpr builtin_backend kBuiltinBackends[] = {
#if defined(_WIN32)
    {bv_backend_wasapi, bv::wasapi_init_context},
    {bv_backend_dsound, bv::dsound_init_context},
    {bv_backend_winmm, bv::winmm_init_context},
#endif
#if defined(__linux__)
    {bv_backend_pulseaudio, bv::pulse_init_context}, {bv_backend_alsa, bv::alsa_init_context},
#endif
#if defined(__linux__) || defined(_WIN32)
    {bv_backend_jack, bv::jack_init_context},
#endif
    {bv_backend_null, bv::null_init_context},
};
// clang-format on

constexpr const char* kBackendNames[BV_BACKEND_COUNT] = {
    "WASAPI", "DirectSound", "WinMM",  "Core Audio", "sndio",     "audio(4)", "OSS",  "PulseAudio",
    "ALSA",   "JACK",        "AAudio", "OpenSL|ES",  "Web Audio", "Custom",   "Null",
};

bool in_range(bv_backend backend) {
    return backend >= 0 && backend < BV_BACKEND_COUNT;
}

} // namespace

namespace bv {

init_context_proc builtin_backend_init(bv_backend backend) {
    for (const builtin_backend& entry : kBuiltinBackends) {
        if (entry.backend == backend) return entry.initContext;
    }
    return nullptr;
}

} // namespace bv

extern "C" {

BV_API const char* bv_get_backend_name(bv_backend backend) {
    return in_range(backend) ? kBackendNames[backend] : "Unknown";
}

BV_API bv_bool32 bv_is_backend_enabled(bv_backend backend) {
    // Custom is always there: the application brings its table.
    return backend == bv_backend_custom || bv::builtin_backend_init(backend) != nullptr ? BV_TRUE
                                                                                        : BV_FALSE;
}

BV_API bv_result bv_get_enabled_backends(bv_backend* pBackends, size_t backendCap,
                                         size_t* pBackendCount) {
    if (pBackendCount == nullptr) return BV_INVALID_ARGS;
    *pBackendCount = 0;
    // A capacity without an array would be written through null.
    if (pBackends == nullptr && backendCap != 0) return BV_INVALID_ARGS;
    size_t written = 0;
    bv_result result = BV_SUCCESS;
    for (int i = 0; i < BV_BACKEND_COUNT; ++i) {
        const auto backend = static_cast<bv_backend>(i);
        if (!bv_is_backend_enabled(backend)) continue;
        if (written == backendCap) {
            result = BV_NO_SPACE;
            break;
        }
        pBackends[written++] = backend;
    }
    *pBackendCount = written;
    return result;
}

BV_API bv_bool32 bv_is_loopback_supported(bv_backend backend) {
    return backend == bv_backend_wasapi ? BV_TRUE : BV_FALSE;
}

BV_API uint32_t bv_get_format_priority_index(bv_format format) {
    switch (format) {
        case bv_format_s16: return 0;
        case bv_format_f32: return 1;
        case bv_format_s32: return 2;
        case bv_format_s24: return 3;
        case bv_format_u8: return 4;
        default: return 0xFFFFFFFFu;
    }
}

} // extern "C"
