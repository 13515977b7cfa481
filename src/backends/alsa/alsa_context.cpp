// The ALSA backend's context: the library loaded at run time, the check that a default PCM
// opens, enumeration by the name hints, device information, and the backend's table.
#include "backends/alsa/alsa_backend.h"
#include "backends/alsa/alsa_internal.h"
#include "backends/common/loaded_library.h"

#include <cstdlib>
#include <cstring>

namespace {

using bv::alsa::api;
using bv::alsa::api_view;
using bv::alsa::context_state;

constexpr const char* kLibraryName = "libasound.so.2";

constexpr const char* kProcNames[] = {
#define BV_ALSA_NAME(name) #name,
    BV_ALSA_FUNCTIONS(BV_ALSA_NAME)
#undef BV_ALSA_NAME
};
static_assert(sizeof(kProcNames) / sizeof(kProcNames[0]) == bv::alsa::kProcCount);
static_assert(bv::alsa::kProcCount <= sizeof(bv_context::backendState.alsa.procs) /
                                          sizeof(bv_context::backendState.alsa.procs[0]));

void silent_handler(const char*, int, const char*, int, const char*, ...) {}

// Without hardware the library prints to stderr for every PCM that fails to open, which every
// application without sound would show. The backend reports its own failures through the
// context's log; the library's are dropped (optional: a library without the hook just talks).
void quiet_library_diagnostics(bv_context* pContext) {
    using set_handler_proc = int (*)(snd_lib_error_handler_t);
    void* pSymbol =
        bv_dlsym(pContext, context_state(pContext).pLibrary, "snd_lib_error_set_handler");
    if (pSymbol != nullptr) reinterpret_cast<set_handler_proc>(pSymbol)(silent_handler);
}

bool load_symbols(bv_context* pContext) {
    auto& s = context_state(pContext);
    return bv::load_library_procs(pContext, s.pLibrary, kProcNames, bv::alsa::kProcCount, s.procs);
}

void release_context(bv_context* pContext) {
    auto& s = context_state(pContext);
    bv_dlclose(pContext, s.pLibrary);
    std::memset(&s, 0, sizeof(s));
}

// Whether the PCM opens in the direction (without blocking on a busy device).
bool opens(bv_context* pContext, const char* pName, snd_pcm_stream_t stream) {
    const api_view alsa = api(pContext);
    snd_pcm_t* pPcm = nullptr;
    if (alsa.snd_pcm_open(&pPcm, pName, stream, SND_PCM_NONBLOCK) < 0) return false;
    alsa.snd_pcm_close(pPcm);
    return true;
}

// A hardware PCM, listed only on request: the raw and plug devices of the cards and their
// per-card aliases.
bool is_hardware(const char* pName) {
    return std::strncmp(pName, "hw:", 3) == 0 || std::strncmp(pName, "plughw:", 7) == 0 ||
           std::strstr(pName, "CARD=") != nullptr;
}

// The native formats of a PCM in a direction: each format it takes, with its widest channel
// count (at most 32) and its highest rate.
bool describe(bv_context* pContext, const char* pName, snd_pcm_stream_t stream,
              bv_device_info* pInfo) {
    const api_view alsa = api(pContext);
    snd_pcm_t* pPcm = nullptr;
    if (alsa.snd_pcm_open(&pPcm, pName, stream, SND_PCM_NONBLOCK) < 0) return false;
    snd_pcm_hw_params_t* pParams = nullptr;
    bool described = false;
    if (alsa.snd_pcm_hw_params_malloc(&pParams) == 0) {
        if (alsa.snd_pcm_hw_params_any(pPcm, pParams) >= 0 &&
            alsa.snd_pcm_hw_params_set_access(pPcm, pParams, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0) {
            unsigned int channels = 0;
            unsigned int rate = 0;
            int dir = 0;
            alsa.snd_pcm_hw_params_get_channels_max(pParams, &channels);
            alsa.snd_pcm_hw_params_get_rate_max(pParams, &rate, &dir);
            if (channels > BV_MAX_CHANNELS) channels = BV_MAX_CHANNELS;
            for (const bv_format format : bv::alsa::kFormatsByPriority) {
                if (alsa.snd_pcm_hw_params_test_format(pPcm, pParams,
                                                       bv::alsa::format_to_alsa(format)) == 0)
                    bv_device_info_add_native_data_format(pInfo, format, channels, rate, 0);
            }
            described = true;
        }
        alsa.snd_pcm_hw_params_free(pParams);
    }
    alsa.snd_pcm_close(pPcm);
    return described;
}

void fill_name(const char* pName, const char* pDescription, bv_device_info* pInfo) {
    bv_strcpy_s(pInfo->id.alsa, sizeof(pInfo->id.alsa), pName);
    // Descriptions come in lines ("card\ndevice"): one line for the name.
    bv_strcpy_s(pInfo->name, sizeof(pInfo->name),
                pDescription != nullptr && pDescription[0] != 0 ? pDescription : pName);
    for (char* p = pInfo->name; *p != 0; ++p) {
        if (*p == '\n') *p = ' ';
    }
    pInfo->isDefault = std::strcmp(pName, "default") == 0 ? BV_TRUE : BV_FALSE;
}

bv_result uninit_context(bv_context* pContext) {
    if (pContext->backend != bv_backend_alsa) return BV_INVALID_ARGS;
    release_context(pContext);
    return BV_SUCCESS;
}

bv_result enumerate_devices(bv_context* pContext, bv_device_enum_proc callback, void* pUserData) {
    const api_view alsa = api(pContext);
    void** ppHints = nullptr;
    if (alsa.snd_device_name_hint(-1, "pcm", &ppHints) < 0 || ppHints == nullptr) {
        bv_report_error(pContext, nullptr, "%s", "[ALSA] Failed to list PCMs.");
        return BV_ERROR;
    }
    const bool verbose = context_state(pContext).useVerboseDeviceEnumeration != 0;
    bool go_on = true;
    for (void** ppHint = ppHints; go_on && *ppHint != nullptr; ++ppHint) {
        char* pName = alsa.snd_device_name_get_hint(*ppHint, "NAME");
        char* pDescription = alsa.snd_device_name_get_hint(*ppHint, "DESC");
        char* pDirection = alsa.snd_device_name_get_hint(*ppHint, "IOID");
        const bool listed =
            pName != nullptr && std::strcmp(pName, "null") != 0 && (verbose || !is_hardware(pName));
        struct side {
            bv_device_type type;
            const char* pIoid;
        };
        for (const side& s :
             {side{bv_device_type_playback, "Output"}, side{bv_device_type_capture, "Input"}}) {
            if (!listed || !go_on) break;
            if (pDirection != nullptr && std::strcmp(pDirection, s.pIoid) != 0) continue;
            bv_device_info info;
            std::memset(&info, 0, sizeof(info));
            fill_name(pName, pDescription, &info);
            go_on = callback(pContext, s.type, &info, pUserData) != BV_FALSE;
        }
        std::free(pName);
        std::free(pDescription);
        std::free(pDirection);
    }
    alsa.snd_device_name_free_hint(ppHints);
    return BV_SUCCESS;
}

bv_result get_device_info(bv_context* pContext, bv_device_type type, const bv_device_id* pDeviceID,
                          bv_device_info* pInfo) {
    if (type != bv_device_type_playback && type != bv_device_type_capture)
        return BV_DEVICE_TYPE_NOT_SUPPORTED;
    const char* pName = bv::alsa::pcm_name(pDeviceID);
    if (pName == nullptr) return BV_NO_DEVICE;
    fill_name(pName, nullptr, pInfo);
    const snd_pcm_stream_t stream =
        type == bv_device_type_playback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
    if (!describe(pContext, pName, stream, pInfo)) return BV_NO_DEVICE;
    return BV_SUCCESS;
}

// Worker-driven: the device's worker thread reads and writes through the core's default loop.
constexpr bv_backend_ops kAlsaOps = {
    .initContext = bv::alsa_init_context,
    .uninitContext = uninit_context,
    .enumerateDevices = enumerate_devices,
    .getDeviceInfo = get_device_info,
    .initDevice = bv::alsa::init_device,
    .uninitDevice = bv::alsa::uninit_device,
    .startDevice = bv::alsa::start_device,
    .stopDevice = bv::alsa::stop_device,
    .readFrames = bv::alsa::read_frames,
    .writeFrames = bv::alsa::write_frames,
    .runDataLoop = nullptr,
    .wakeDataLoop = bv::alsa::wake_data_loop,
};

} // namespace

namespace bv::alsa {

api_view api(bv_context* pContext) {
    const auto& s = context_state(pContext);
    api_view view;
#define BV_ALSA_VIEW_ASSIGN(name)                                                                  \
    view.name = reinterpret_cast<decltype(&::name)>(s.procs[k_##name]);
    BV_ALSA_FUNCTIONS(BV_ALSA_VIEW_ASSIGN)
#undef BV_ALSA_VIEW_ASSIGN
    return view;
}

snd_pcm_format_t format_to_alsa(bv_format format) {
    switch (format) {
        case bv_format_u8: return SND_PCM_FORMAT_U8;
        case bv_format_s16: return SND_PCM_FORMAT_S16_LE;
        case bv_format_s24: return SND_PCM_FORMAT_S24_3LE;
        case bv_format_s32: return SND_PCM_FORMAT_S32_LE;
        case bv_format_f32: return SND_PCM_FORMAT_FLOAT_LE;
        default: return SND_PCM_FORMAT_UNKNOWN;
    }
}

const char* pcm_name(const bv_device_id* pDeviceID) {
    if (pDeviceID == nullptr) return "default";
    // An id without a terminator names no PCM.
    if (pDeviceID->alsa[0] == 0 ||
        std::memchr(pDeviceID->alsa, 0, sizeof(pDeviceID->alsa)) == nullptr)
        return nullptr;
    return pDeviceID->alsa;
}

} // namespace bv::alsa

namespace bv {

bv_result alsa_init_context(bv_context* pContext, const bv_context_config* pConfig,
                            bv_backend_ops* pCallbacks) {
    auto& s = alsa::context_state(pContext);
    std::memset(&s, 0, sizeof(s));
    s.pLibrary = bv_dlopen(pContext, kLibraryName);
    if (s.pLibrary == nullptr) return BV_NO_BACKEND;
    bv::keep_library_resident(kLibraryName);
    if (!load_symbols(pContext)) {
        release_context(pContext);
        return BV_NO_BACKEND;
    }
    quiet_library_diagnostics(pContext);
    // Without sound hardware or a configured plugin the default PCM opens in neither direction:
    // the backend has nothing to offer and the order goes on.
    if (!opens(pContext, "default", SND_PCM_STREAM_PLAYBACK) &&
        !opens(pContext, "default", SND_PCM_STREAM_CAPTURE)) {
        release_context(pContext);
        return BV_NO_BACKEND;
    }
    s.useVerboseDeviceEnumeration = pConfig->alsa.useVerboseDeviceEnumeration;
    *pCallbacks = kAlsaOps;
    return BV_SUCCESS;
}

} // namespace bv
