// The backend enumeration: names, which backends this library has, and the format preference.
#include "brivane.h"

namespace {

constexpr const char* kBackendNames[BV_BACKEND_COUNT] = {
    "WASAPI", "DirectSound", "WinMM",  "Core Audio", "sndio",     "audio(4)", "OSS",  "PulseAudio",
    "ALSA",   "JACK",        "AAudio", "OpenSL|ES",  "Web Audio", "Custom",   "Null",
};

bool in_range(bv_backend backend) {
    return backend >= 0 && backend < BV_BACKEND_COUNT;
}

} // namespace

extern "C" {

BV_API const char* bv_get_backend_name(bv_backend backend) {
    return in_range(backend) ? kBackendNames[backend] : "Unknown";
}

BV_API bv_bool32 bv_is_backend_enabled(bv_backend backend) {
    switch (backend) {
        case bv_backend_wasapi:
        case bv_backend_dsound:
        case bv_backend_winmm:
        case bv_backend_jack:
        case bv_backend_custom:
        case bv_backend_null: return BV_TRUE;
        default: return BV_FALSE;
    }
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
