// The DirectSound backend's context: dsound.dll, the playback and capture objects of an endpoint,
// enumeration and device information, and the backend's table.
#include "backends/dsound/dsound.h"
#include "backends/wasapi/wasapi.h"
#include "core/os.h"
#include "device/backend.h"

#include <atomic>
#include <cstring>

namespace {

// Null means dsound_init_context resolves the functions from the DLL. The pointer is read once for
// each context initialised, so changing it later does not reach contexts that already hold their
// copy.
std::atomic<const bv::dsound_functions*> gSubstitute{nullptr};

using window_proc = HWND(WINAPI*)();

// The pointer goes through a plain function pointer type before it takes its real signature. A
// null symbol stays null, which is what the callers test for.
template <typename Proc> Proc symbol_as(void* pSymbol) {
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(pSymbol));
}

// Sixteen zero bytes stand for the default endpoint, because the enumeration leaves the id zeroed
// when DirectSound passes no GUID.
bool is_zero_guid(const uint8_t* pGuid) {
    for (int i = 0; i < 16; ++i) {
        if (pGuid[i] != 0) return false;
    }
    return true;
}

// The GUID of an id for the create functions: null for the default endpoint.
const GUID* guid_of(const bv_device_id* pId, GUID* pStorage) {
    // A missing id and a zeroed id both give null, which the DirectSound create functions take as
    // the default device.
    if (pId == nullptr || is_zero_guid(pId->dsound)) return nullptr;
    // The returned pointer is pStorage itself, so the caller has to keep that GUID alive until its
    // create call has returned.
    std::memcpy(pStorage, pId->dsound, sizeof(GUID));
    return pStorage;
}

// The window the cooperative level is set for: the foreground one, else the desktop.
HWND cooperative_window(bv_context* pContext) {
    // Either symbol may be null, and the foreground call may return no window. The result is
    // therefore null only when both ways have failed.
    HWND hWnd = nullptr;
    if (auto foreground = symbol_as<window_proc>(pContext->win32.pGetForegroundWindow)) {
        hWnd = foreground();
    }
    if (hWnd == nullptr) {
        if (auto desktop = symbol_as<window_proc>(pContext->win32.pGetDesktopWindow)) {
            hWnd = desktop();
        }
    }
    return hWnd;
}

// DirectSound's ANSI enumeration gives names in the system code page, while the library's names
// are UTF-8. A null description becomes an empty name, and pName must have room for
// BV_DEVICE_NAME_SIZE bytes.
void copy_description(const char* pDescription, char* pName) {
    bv::os::system_code_page_to_utf8(pDescription != nullptr ? pDescription : "", pName,
                                     BV_DEVICE_NAME_SIZE);
}

// ---- enumeration ----

struct enumeration {
    bv_context* pContext;
    // Switched from playback to capture between the two passes of dsound_enumerate_devices, so
    // that one callback serves both.
    bv_device_type deviceType;
    bv_device_enum_proc callback;
    void* pUserData;
    // Set when the client's callback returns false; the capture pass is then skipped as well.
    bool stopped;
};

// Called by DirectSound for each endpoint. The entry without a GUID is the primary device: its id
// stays zero and it is marked as the default, so guid_of later turns that id back into null.
BOOL CALLBACK on_enumerated_device(LPGUID pGuid, LPCSTR pDescription, LPCSTR, LPVOID pData) {
    auto* pEnum = static_cast<enumeration*>(pData);
    bv_device_info info;
    std::memset(&info, 0, sizeof(info));
    if (pGuid != nullptr) {
        std::memcpy(info.id.dsound, pGuid, sizeof(GUID));
    } else {
        info.isDefault = BV_TRUE;
    }
    copy_description(pDescription, info.name);
    // Returning FALSE only ends the enumeration that is running, so the flag has to carry the
    // client's wish to the next pass.
    if (pEnum->callback(pEnum->pContext, pEnum->deviceType, &info, pEnum->pUserData) == BV_FALSE) {
        pEnum->stopped = true;
        return FALSE;
    }
    return TRUE;
}

// The search for one endpoint's description.
struct search {
    const uint8_t* pGuid; // 16 bytes; zero: the primary device
    // Points at the caller's name buffer, which is written only when an endpoint matches.
    char* pName;
    bool found;
    bool isDefault;
};

BOOL CALLBACK on_searched_device(LPGUID pGuid, LPCSTR pDescription, LPCSTR, LPVOID pData) {
    auto* pSearch = static_cast<search*>(pData);
    // An entry without a GUID matches only a zero id, and any other entry must match in all 16
    // bytes. An id of zeros thus finds the primary device and no other.
    const bool match = pGuid == nullptr ? is_zero_guid(pSearch->pGuid)
                                        : std::memcmp(pGuid, pSearch->pGuid, sizeof(GUID)) == 0;
    if (!match) return TRUE;
    copy_description(pDescription, pSearch->pName);
    pSearch->found = true;
    pSearch->isDefault = pGuid == nullptr;
    // FALSE ends the enumeration at the first match, so a later entry cannot overwrite the name.
    return FALSE;
}

// Opens the endpoint only for as long as the query takes. Both ways out after a successful open
// release the object.
bv_result playback_native_formats(bv_context* pContext, const bv_device_id* pId,
                                  bv_device_info* pInfo) {
    IDirectSound* pPlayback = nullptr;
    bv_result result = bv::dsound_open_playback(pContext, pId, bv_share_mode_shared, &pPlayback);
    if (result != BV_SUCCESS) return result;
    DSCAPS caps;
    std::memset(&caps, 0, sizeof(caps));
    // DirectSound recognises the structure by its size, so this must be set before GetCaps.
    caps.dwSize = sizeof(caps);
    const HRESULT hr = pPlayback->GetCaps(&caps);
    if (FAILED(hr)) {
        bv_report_error(pContext, nullptr,
                        "[DirectSound] IDirectSound_GetCaps() failed for playback device.");
        pPlayback->Release();
        return bv_result_from_hresult(hr);
    }
    DWORD mask = 0;
    // The function needs somewhere to put the speaker mask; only the channel count is used here,
    // while init_playback uses both.
    const uint32_t channels = bv::dsound_playback_channels(pPlayback, caps, &mask);
    // A device with this flag takes any rate between its two limits, so the standard rates inside
    // the range are listed, both ends included. Otherwise the maximum rate is the one entry.
    if ((caps.dwFlags & DSCAPS_CONTINUOUSRATE) != 0) {
        for (const uint32_t rate : bv::kDsoundStandardRates) {
            if (rate >= caps.dwMinSecondarySampleRate && rate <= caps.dwMaxSecondarySampleRate) {
                bv_device_info_add_native_data_format(pInfo, bv_format_unknown, channels, rate, 0);
            }
        }
    } else {
        bv_device_info_add_native_data_format(pInfo, bv_format_unknown, channels,
                                              caps.dwMaxSecondarySampleRate, 0);
    }
    pPlayback->Release();
    return result;
}

bv_result capture_native_formats(bv_context* pContext, const bv_device_id* pId,
                                 bv_device_info* pInfo) {
    IDirectSoundCapture* pCapture = nullptr;
    // Shared mode is asked for because dsound_open_capture refuses exclusive mode outright.
    bv_result result = bv::dsound_open_capture(pContext, pId, bv_share_mode_shared, &pCapture);
    if (result != BV_SUCCESS) return result;
    WORD channels = 0;
    WORD bits = 0;
    DWORD rate = 0;
    result = bv::dsound_capture_caps(pContext, pCapture, &channels, &bits, &rate);
    // Released before the result is looked at, so a failed query does not leave the object open.
    pCapture->Release();
    if (result != BV_SUCCESS) return result;
    bv_format format = bv_format_unknown;
    // The bit depth decides the sample format. A depth outside these four adds no entry and fails
    // the whole query.
    switch (bits) {
        case 8: format = bv_format_u8; break;
        case 16: format = bv_format_s16; break;
        case 24: format = bv_format_s24; break;
        case 32: format = bv_format_s32; break;
        default: return BV_FORMAT_NOT_SUPPORTED;
    }
    bv_device_info_add_native_data_format(pInfo, format, channels, rate, 0);
    return BV_SUCCESS;
}

// The function pointers in the context's state may lead into this library, so no DirectSound call
// may follow. The library is loaded even when a substitute table is set, so closing it is right in
// both cases.
bv_result dsound_uninit_context(bv_context* pContext) {
    bv_dlclose(pContext, bv::dsound_context_state(pContext)->hDSoundDLL);
    return BV_SUCCESS;
}

} // namespace

namespace bv {

// Keeps the pointer and not a copy, so the table must stay valid while contexts may still be
// initialised from it. Null brings back the lookup in the DLL.
void set_dsound_substitute(const dsound_functions* pFunctions) {
    gSubstitute.store(pFunctions);
}

// On success the caller owns one reference to the object. On failure *ppPlayback stays null.
bv_result dsound_open_playback(bv_context* pContext, const bv_device_id* pId,
                               bv_share_mode shareMode, IDirectSound** ppPlayback) {
    *ppPlayback = nullptr;
    // Filled by guid_of only when the id names a specific endpoint; otherwise null is passed and
    // this storage is not read.
    GUID guid;
    IDirectSound* pPlayback = nullptr;
    const dsound_functions& f = dsound_context_state(pContext)->functions;
    if (FAILED(f.DirectSoundCreate(guid_of(pId, &guid), &pPlayback, nullptr)) ||
        pPlayback == nullptr) {
        bv_report_error(pContext, nullptr,
                        "[DirectSound] DirectSoundCreate() failed for playback device.");
        return BV_FAILED_TO_OPEN_BACKEND_DEVICE;
    }
    // Shared mode still needs the priority level, since DirectSound does not let a lower level set
    // the primary buffer's format, which init_playback does.
    const DWORD level = shareMode == bv_share_mode_exclusive ? DSSCL_EXCLUSIVE : DSSCL_PRIORITY;
    const HRESULT hr = pPlayback->SetCooperativeLevel(cooperative_window(pContext), level);
    if (FAILED(hr)) {
        // The object has not been handed out yet, so it must be released here.
        pPlayback->Release();
        bv_report_error(
            pContext, nullptr,
            "[DirectSound] IDirectSound_SetCooperateiveLevel() failed for playback device.");
        return bv_result_from_hresult(hr);
    }
    *ppPlayback = pPlayback;
    return BV_SUCCESS;
}

bv_result dsound_open_capture(bv_context* pContext, const bv_device_id* pId,
                              bv_share_mode shareMode, IDirectSoundCapture** ppCapture) {
    *ppCapture = nullptr;
    // Refused before anything is created. Capture objects have no cooperative level, so there is
    // no step like the one in dsound_open_playback either.
    if (shareMode == bv_share_mode_exclusive) return BV_SHARE_MODE_NOT_SUPPORTED;
    GUID guid;
    IDirectSoundCapture* pCapture = nullptr;
    const dsound_functions& f = dsound_context_state(pContext)->functions;
    if (FAILED(f.DirectSoundCaptureCreate(guid_of(pId, &guid), &pCapture, nullptr)) ||
        pCapture == nullptr) {
        bv_report_error(pContext, nullptr,
                        "[DirectSound] DirectSoundCaptureCreate() failed for capture device.");
        return BV_FAILED_TO_OPEN_BACKEND_DEVICE;
    }
    *ppCapture = pCapture;
    return BV_SUCCESS;
}

uint32_t dsound_playback_channels(IDirectSound* pPlayback, const DSCAPS& caps,
                                  DWORD* pChannelMask) {
    // A device without a stereo primary buffer is treated as mono, and its speaker configuration
    // is not asked for.
    if ((caps.dwFlags & DSCAPS_PRIMARYSTEREO) == 0) {
        *pChannelMask = SPEAKER_FRONT_CENTER;
        return 1;
    }
    *pChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    DWORD config = 0;
    // The stereo mask is already stored at this point, so a failed query, like an unlisted
    // configuration below, gives plain stereo.
    if (FAILED(pPlayback->GetSpeakerConfig(&config))) return 2;
    // The macro strips the speaker geometry that shares the value with the configuration. Each
    // mask must have as many bits set as the count returned beside it: 0x60F has four in its low
    // digit and two above, which makes 6.
    switch (DSSPEAKER_CONFIG(config)) {
        case DSSPEAKER_MONO: *pChannelMask = SPEAKER_FRONT_CENTER; return 1;
        case DSSPEAKER_QUAD: *pChannelMask = 0x33; return 4;
        case DSSPEAKER_SURROUND: *pChannelMask = 0x107; return 4;
        case DSSPEAKER_5POINT1: *pChannelMask = 0x3F; return 6;
        case DSSPEAKER_5POINT1_SURROUND: *pChannelMask = 0x60F; return 6;
        case DSSPEAKER_7POINT1: *pChannelMask = 0xFF; return 8;
        case DSSPEAKER_7POINT1_SURROUND: *pChannelMask = 0x63F; return 8;
        default: return 2;
    }
}

// On failure the outputs are left untouched. A count of 0 passes through with 16 bits and 48000,
// and init_capture refuses it; a claim of 40 channels comes out as 32.
bv_result dsound_capture_caps(bv_context* pContext, IDirectSoundCapture* pCapture, WORD* pChannels,
                              WORD* pBits, DWORD* pSampleRate) {
    DSCCAPS caps;
    std::memset(&caps, 0, sizeof(caps));
    caps.dwSize = sizeof(caps);
    const HRESULT hr = pCapture->GetCaps(&caps);
    if (FAILED(hr)) {
        bv_report_error(pContext, nullptr,
                        "[DirectSound] IDirectSoundCapture_GetCaps() failed for capture device.");
        return bv_result_from_hresult(hr);
    }
    // A driver may claim any count; the library's maps hold 32.
    const DWORD channels = caps.dwChannels > BV_MAX_CHANNELS ? BV_MAX_CHANNELS : caps.dwChannels;
    *pChannels = static_cast<WORD>(channels);
    // Other channel counts, and no flag at all, get 48 kHz at 16 bits.
    if ((channels != 1 && channels != 2) ||
        !format_from_capability_flags(caps.dwFormats, channels == 2, pBits, pSampleRate)) {
        *pBits = 16;
        *pSampleRate = 48000;
    }
    return BV_SUCCESS;
}

// The rate must be the one the device runs at: init_capture passes the rate from the capabilities,
// init_playback the one the primary buffer answered with.
uint32_t dsound_period_size(const bv_device_descriptor* pDescriptor, uint32_t nativeRate,
                            bv_performance_profile profile) {
    return period_with_minimum(pDescriptor, nativeRate, profile, 20);
}

bv_result dsound_enumerate_devices(bv_context* pContext, bv_device_enum_proc callback,
                                   void* pUserData) {
    const dsound_functions& f = dsound_context_state(pContext)->functions;
    // This lives on the stack, which works because DirectSound makes its callbacks before the
    // enumerate call returns.
    enumeration e{pContext, bv_device_type_playback, callback, pUserData, false};
    f.DirectSoundEnumerateA(on_enumerated_device, &e);
    if (e.stopped) return BV_SUCCESS;
    e.deviceType = bv_device_type_capture;
    f.DirectSoundCaptureEnumerateA(on_enumerated_device, &e);
    return BV_SUCCESS;
}

bv_result dsound_get_device_info(bv_context* pContext, bv_device_type deviceType,
                                 const bv_device_id* pDeviceID, bv_device_info* pInfo) {
    const bool playback = deviceType == bv_device_type_playback;
    if (pDeviceID != nullptr) {
        const dsound_functions& f = dsound_context_state(pContext)->functions;
        // The search writes the endpoint's name straight into the caller's structure.
        search s{pDeviceID->dsound, pInfo->name, false, false};
        (playback ? f.DirectSoundEnumerateA : f.DirectSoundCaptureEnumerateA)(on_searched_device,
                                                                              &s);
        // The id matches no endpoint that is present now, for example because the device has been
        // unplugged since it was enumerated.
        if (!s.found) return BV_NO_DEVICE;
        if (s.isDefault) pInfo->isDefault = BV_TRUE;
    } else {
        // A zero id is what the enumeration gives for the primary device, so the id stored here
        // can be used later to open the same default endpoint.
        std::memset(&pInfo->id, 0, sizeof(pInfo->id));
        std::strcpy(pInfo->name, playback ? "Default Playback Device" : "Default Capture Device");
        pInfo->isDefault = BV_TRUE;
    }
    // A null id is passed on as it is, and guid_of makes it the default endpoint.
    return playback ? playback_native_formats(pContext, pDeviceID, pInfo)
                    : capture_native_formats(pContext, pDeviceID, pInfo);
}

// Starting and stopping are null because dsound_run_data_loop does both itself. It also locks the
// buffers directly and polls the device state, so reading, writing and waking have no entries.
const bv_backend_ops kDsoundOps = {
    .initContext = dsound_init_context,
    .uninitContext = dsound_uninit_context,
    .enumerateDevices = dsound_enumerate_devices,
    .getDeviceInfo = dsound_get_device_info,
    .initDevice = dsound_init_device,
    .uninitDevice = dsound_uninit_device,
    .startDevice = nullptr,
    .stopDevice = nullptr,
    .readFrames = nullptr,
    .writeFrames = nullptr,
    .runDataLoop = dsound_run_data_loop,
    .wakeDataLoop = nullptr,
};

bv_result dsound_init_context(bv_context* pContext, const bv_context_config*,
                              bv_backend_ops* pCallbacks) {
    dsound_context* pState = dsound_context_state(pContext);
    // Cleared first, so that each function pointer is null until it is filled in.
    std::memset(pState, 0, sizeof(*pState));
    pState->hDSoundDLL = bv_dlopen(pContext, "dsound.dll");
    if (pState->hDSoundDLL == nullptr) {
        if (pContext->pLog != nullptr) {
            bv_log_postf(pContext->pLog, BV_LOG_LEVEL_INFO, "Failed to load library: %s\n",
                         "dsound.dll");
        }
        return BV_API_NOT_FOUND;
    }
    // The table is copied, so this context no longer depends on the substitute after init.
    if (const dsound_functions* pSubstitute = gSubstitute.load()) {
        pState->functions = *pSubstitute;
    } else {
        void* h = pState->hDSoundDLL;
        pState->functions.DirectSoundCreate =
            symbol_as<dsound_create_proc>(bv_dlsym(pContext, h, "DirectSoundCreate"));
        pState->functions.DirectSoundEnumerateA =
            symbol_as<dsound_enumerate_proc>(bv_dlsym(pContext, h, "DirectSoundEnumerateA"));
        pState->functions.DirectSoundCaptureCreate = symbol_as<dsound_capture_create_proc>(
            bv_dlsym(pContext, h, "DirectSoundCaptureCreate"));
        pState->functions.DirectSoundCaptureEnumerateA =
            symbol_as<dsound_enumerate_proc>(bv_dlsym(pContext, h, "DirectSoundCaptureEnumerateA"));
    }
    const dsound_functions& f = pState->functions;
    // All four are required, whichever source they came from, because the code that uses them
    // calls them without a check.
    if (f.DirectSoundCreate == nullptr || f.DirectSoundEnumerateA == nullptr ||
        f.DirectSoundCaptureCreate == nullptr || f.DirectSoundCaptureEnumerateA == nullptr) {
        bv_dlclose(pContext, pState->hDSoundDLL);
        // Cleared so that the state does not keep a handle that has been closed.
        pState->hDSoundDLL = nullptr;
        return BV_API_NOT_FOUND;
    }
    *pCallbacks = kDsoundOps;
    // The callbacks are written only on this path; a failed init leaves the caller's table as it
    // was.
    return BV_SUCCESS;
}

} // namespace bv
