// Endpoints of the MMDevice API as device infos: ids, UTF-8 names, the default per direction,
// and the native formats (the mix format, and an exclusive-mode format where one is accepted).
#include "backends/wasapi/endpoints.h"

#include "backends/wasapi/com.h"
#include "backends/wasapi/wasapi.h"
#include "core/os.h"
#include "device/backend.h"

#include <cstring>
#include <cwchar>

namespace {

using namespace bv::wasapi;

// Counted in UTF-16 units with the terminator included: copy_endpoint_id takes an id only when its
// length is below this number, so that a stored id still ends in a zero.
constexpr size_t kEndpointIdCapacity = sizeof(bv_device_id::wasapi) / sizeof(wchar_t);

void post_warning(bv_context* pContext, const char* pMessage) {
    if (pContext->pLog != nullptr) bv_log_post(pContext->pLog, BV_LOG_LEVEL_WARNING, pMessage);
}

// The endpoint id of the default endpoint of a flow, in a device id; zero when there is none.
void default_endpoint_id(bv_context* pContext, IMMDeviceEnumerator* pEnumerator, EDataFlow flow,
                         bv_device_id* pId) {
    // Cleared before the lookup, so that a failure leaves a zero id, which fill_endpoint_info
    // matches with no endpoint.
    std::memset(pId, 0, sizeof(*pId));
    IMMDevice* pDevice = nullptr;
    // The role has to stay the one open_endpoint asks for, and the one on_default_device_changed
    // reacts to. Otherwise the endpoint flagged as default in a listing could differ from the one
    // a default stream opens.
    if (FAILED(pEnumerator->GetDefaultAudioEndpoint(flow, eConsole, &pDevice))) return;
    endpoint_id(pContext, pDevice, pId);
    release(pDevice);
}

// Id, default flag and name of an endpoint. The default id is zero when it is not known.
void fill_endpoint_info(bv_context* pContext, IMMDevice* pDevice, const bv_device_id& defaultId,
                        bv_device_info* pInfo) {
    endpoint_id(pContext, pDevice, &pInfo->id);
    // An endpoint whose id could not be read has a zero id, and so has an unknown default. The
    // test of the first character keeps these two empty strings from comparing equal and flagging
    // the endpoint as default.
    pInfo->isDefault =
        pInfo->id.wasapi[0] != 0 && std::wcscmp(pInfo->id.wasapi, defaultId.wasapi) == 0 ? BV_TRUE
                                                                                         : BV_FALSE;
    read_friendly_name(pContext, pDevice, pInfo->name, sizeof(pInfo->name));
}

// One direction of the enumeration; false once the application asked to stop.
void enumerate_flow(bv_context* pContext, IMMDeviceEnumerator* pEnumerator, EDataFlow flow,
                    bv_device_enum_proc callback, void* pUserData) {
    const bv_device_type deviceType =
        flow == eRender ? bv_device_type_playback : bv_device_type_capture;
    bv_device_id defaultId;
    default_endpoint_id(pContext, pEnumerator, flow, &defaultId);
    IMMDeviceCollection* pCollection = nullptr;
    // Asking for active endpoints leaves out the disabled, unplugged and absent ones, which could
    // not be opened. A failure here ends this direction without a message, whereas a failed count
    // below posts an error.
    if (FAILED(pEnumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &pCollection))) return;
    UINT count = 0;
    if (FAILED(pCollection->GetCount(&count))) {
        bv_report_error(pContext, nullptr, "[WASAPI] Failed to get device count.");
        release(pCollection);
        return;
    }
    for (UINT i = 0; i < count; ++i) {
        IMMDevice* pDevice = nullptr;
        // An endpoint that cannot be fetched is skipped, so the callback may run fewer times than
        // the count says.
        if (FAILED(pCollection->Item(i, &pDevice))) continue;
        bv_device_info info;
        // Zeroed for each endpoint: read_friendly_name writes nothing when it fails, and without
        // this the record would carry garbage as its name. The native formats also stay empty
        // here, since reading them takes an audio client, which get_device_info activates.
        std::memset(&info, 0, sizeof(info));
        fill_endpoint_info(pContext, pDevice, defaultId, &info);
        // The record holds copies of the id and the name, so the endpoint can go before the
        // callback runs and no early exit has to release it.
        release(pDevice);
        // The record lives on this stack frame, so the callback has to copy what it wants to keep.
        // The break, rather than a return, still releases the collection.
        if (callback(pContext, deviceType, &info, pUserData) == BV_FALSE) break;
    }
    release(pCollection);
}

// The endpoint's device format, with the warning of device information when it cannot be read.
bool read_device_format_for_info(bv_context* pContext, IMMDevice* pDevice,
                                 WAVEFORMATEXTENSIBLE* pFormat) {
    switch (read_device_format(pContext, pDevice, pFormat)) {
        case device_format_read::ok: return true;
        case device_format_read::no_store:
            post_warning(pContext,
                         "[WASAPI] Failed to open property store for device info retrieval.");
            return false;
        case device_format_read::no_value:
            post_warning(pContext,
                         "[WASAPI] Failed to retrieve device format for device info retrieval.");
            return false;
    }
    // Reached by none of the three enumerators, which all return inside the switch; it gives the
    // function a result for any other value.
    return false;
}

// Compared with S_OK and not tested with SUCCEEDED, because S_FALSE is a success code that means
// the format as given is not supported. The null last argument asks for no closest match, which
// exclusive mode does not offer.
bool exclusive_accepts(IAudioClient* pClient, const WAVEFORMATEX* pFormat) {
    return pClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, pFormat, nullptr) == S_OK;
}

// The exclusive-mode format of an endpoint: its device format when accepted, else the first
// standard-layout combination of format (by preference) and common rate that is.
void add_exclusive_format(bv_context* pContext, IMMDevice* pDevice, IAudioClient* pClient,
                          bv_device_info* pInfo) {
    WAVEFORMATEXTENSIBLE deviceFormat;
    // The warning has been posted by then. Without a device format there is no channel count to
    // search with, so the endpoint is left with its mix format alone.
    if (!read_device_format_for_info(pContext, pDevice, &deviceFormat)) return;
    const bv_format format = bv::format_from_wave_format(&deviceFormat.Format);
    // A format with no bv_format equivalent could not be reported to the application, so it goes
    // to the search even if the endpoint would accept it.
    if (format != bv_format_unknown && exclusive_accepts(pClient, &deviceFormat.Format)) {
        bv_device_info_add_native_data_format(pInfo, format, deviceFormat.Format.nChannels,
                                              deviceFormat.Format.nSamplesPerSec,
                                              BV_NATIVE_FORMAT_EXCLUSIVE);
        return;
    }
    // The search keeps the channel count of the device format: nothing else has named one yet.
    static constexpr bv_format kFormats[] = {bv_format_s16, bv_format_f32, bv_format_s32,
                                             bv_format_s24, bv_format_u8};
    // The order is the preference, since the first accepted pair ends the search. Formats are the
    // outer loop: an endpoint taking s16 at 44100 and f32 at 48000 is reported as s16 at 44100,
    // found on the second of at most 70 tries.
    static constexpr uint32_t kRates[] = {48000,  44100,  32000, 24000, 22050, 88200,  96000,
                                          176400, 192000, 16000, 11025, 8000,  352800, 384000};
    const uint32_t channels = deviceFormat.Format.nChannels;
    for (const bv_format candidate : kFormats) {
        for (const uint32_t rate : kRates) {
            WAVEFORMATEXTENSIBLE wf;
            if (!bv::make_wave_format(candidate, channels, rate, nullptr, &wf)) continue;
            if (exclusive_accepts(pClient, &wf.Format)) {
                bv_device_info_add_native_data_format(pInfo, candidate, wf.Format.nChannels, rate,
                                                      BV_NATIVE_FORMAT_EXCLUSIVE);
                return;
            }
        }
    }
    post_warning(pContext,
                 "[WASAPI] Failed to find suitable device format for device info retrieval.");
}

} // namespace

namespace bv::wasapi {

// The endpoint's friendly name in UTF-8; left as it is when the name cannot be read.
void read_friendly_name(bv_context* pContext, IMMDevice* pDevice, char* pName, size_t nameSize) {
    IPropertyStore* pProperties = nullptr;
    // Nothing is written to pName on this path, so the caller has to have put a valid string there
    // beforehand.
    if (FAILED(pDevice->OpenPropertyStore(STGM_READ, &pProperties))) return;
    PROPVARIANT value;
    // Initialised before GetValue so that clearing it below is valid even when GetValue fails and
    // fills in nothing.
    PropVariantInit(&value);
    // GetValue also succeeds for a property that is absent, with an empty variant, so the type has
    // to be checked before the string pointer is read.
    if (SUCCEEDED(pProperties->GetValue(kKeyFriendlyName, &value)) && value.vt == VT_LPWSTR &&
        value.pwszVal != nullptr) {
        // A failed conversion may leave part of a name behind, so it becomes an empty string. This
        // needs a buffer of at least one byte.
        if (bv::os::wide_to_utf8(value.pwszVal, pName, nameSize) == SIZE_MAX) pName[0] = '\0';
    }
    prop_variant_clear(pContext, &value);
    release(pProperties);
}

// The endpoint of an id, or the default endpoint of the direction for a null id.
HRESULT open_endpoint(bv_context* pContext, bv_device_type deviceType,
                      const bv_device_id* pDeviceID, IMMDevice** ppDevice) {
    *ppDevice = nullptr;
    IMMDeviceEnumerator* pEnumerator = nullptr;
    HRESULT hr = create_device_enumerator(pContext, &pEnumerator);
    if (FAILED(hr)) {
        bv_report_error(pContext, nullptr, "[WASAPI] Failed to create IMMDeviceEnumerator.");
        return hr;
    }
    if (pDeviceID != nullptr) {
        hr = pEnumerator->GetDevice(pDeviceID->wasapi, ppDevice);
    } else {
        const EDataFlow flow = deviceType == bv_device_type_capture ? eCapture : eRender;
        // The endpoint handed out carries a reference the caller has to release; it does not
        // depend on the enumerator, which is released just below on both paths.
        hr = pEnumerator->GetDefaultAudioEndpoint(flow, eConsole, ppDevice);
    }
    release(pEnumerator);
    if (FAILED(hr)) bv_report_error(pContext, nullptr, "[WASAPI] Failed to retrieve IMMDevice.");
    return hr;
}

// Writes *pFormat only when it returns ok. It leaves reporting to the caller, because
// read_device_format_for_info words a warning for each cause while choose_format turns any failure
// into one error.
device_format_read read_device_format(bv_context* pContext, IMMDevice* pDevice,
                                      WAVEFORMATEXTENSIBLE* pFormat) {
    IPropertyStore* pProperties = nullptr;
    if (FAILED(pDevice->OpenPropertyStore(STGM_READ, &pProperties)))
        return device_format_read::no_store;
    PROPVARIANT value;
    PropVariantInit(&value);
    device_format_read read = device_format_read::no_value;
    // A blob shorter than the basic WAVEFORMATEX header is refused, as its fields could not all be
    // read. One that ends right after the header is enough.
    if (SUCCEEDED(pProperties->GetValue(kKeyDeviceFormat, &value)) && value.vt == VT_BLOB &&
        value.blob.pBlobData != nullptr && value.blob.cbSize >= sizeof(WAVEFORMATEX)) {
        // The property's own size bounds what is read of it.
        WAVEFORMATEXTENSIBLE bounded;
        // Zeroed so that the extensible fields a short blob does not reach read as zero.
        std::memset(&bounded, 0, sizeof(bounded));
        size_t bytes = value.blob.cbSize;
        if (bytes > sizeof(bounded)) bytes = sizeof(bounded);
        std::memcpy(&bounded, value.blob.pBlobData, bytes);
        // Keeps cbSize from claiming more extra bytes than were copied. With a header of 18 bytes,
        // a 30-byte blob that claims 22 extra gives 30 < 40, and cbSize becomes 12. A 60-byte blob
        // is first cut to the 40 bytes of the structure, so a claim of 42 becomes 22.
        if (bytes < sizeof(WAVEFORMATEX) + bounded.Format.cbSize) {
            bounded.Format.cbSize = static_cast<WORD>(bytes - sizeof(WAVEFORMATEX));
        }
        bv::copy_wave_format(&bounded.Format, pFormat);
        read = device_format_read::ok;
    }
    prop_variant_clear(pContext, &value);
    release(pProperties);
    return read;
}

void endpoint_id(bv_context* pContext, IMMDevice* pDevice, bv_device_id* pId) {
    std::memset(pId, 0, sizeof(*pId));
    LPWSTR pEndpointId = nullptr;
    if (SUCCEEDED(pDevice->GetId(&pEndpointId))) {
        // The result can be ignored: an id too long to store leaves the zeros written above, the
        // same outcome as a failed GetId.
        copy_endpoint_id(pEndpointId, pId);
        co_task_mem_free(pContext, pEndpointId);
    }
}

bv_result copy_endpoint_id(const wchar_t* pEndpointId, bv_device_id* pId) {
    const size_t length = std::wcslen(pEndpointId);
    // Returns before pId is touched, so the caller has to clear the id beforehand, as endpoint_id
    // does, or disregard it, as on_default_device_changed does.
    if (length >= kEndpointIdCapacity) return BV_ERROR;
    // The whole array is cleared, not just terminated: the copy below leaves out the terminator
    // and relies on these zeros for it.
    std::memset(pId->wasapi, 0, sizeof(pId->wasapi));
    std::memcpy(pId->wasapi, pEndpointId, length * sizeof(wchar_t));
    return BV_SUCCESS;
}

// BV_SUCCESS says that the enumerator was created and both directions were tried. A direction
// whose endpoints could not be listed does not show in the result.
bv_result enumerate_devices(bv_context* pContext, bv_device_enum_proc callback, void* pUserData) {
    IMMDeviceEnumerator* pEnumerator = nullptr;
    const HRESULT hr = create_device_enumerator(pContext, &pEnumerator);
    if (FAILED(hr)) {
        bv_report_error(pContext, nullptr, "[WASAPI] Failed to create device enumerator.");
        return bv_result_from_hresult(hr);
    }
    // Stopping one direction still lets the other be listed.
    enumerate_flow(pContext, pEnumerator, eRender, callback, pUserData);
    enumerate_flow(pContext, pEnumerator, eCapture, callback, pUserData);
    release(pEnumerator);
    return BV_SUCCESS;
}

// pInfo is not cleared here, so a name that cannot be read stays what the caller put there. The
// id, the default flag and the name are filled first, so they are set even when a later step fails
// and an error is returned.
bv_result get_device_info(bv_context* pContext, bv_device_type deviceType,
                          const bv_device_id* pDeviceID, bv_device_info* pInfo) {
    IMMDevice* pDevice = nullptr;
    HRESULT hr = open_endpoint(pContext, deviceType, pDeviceID, &pDevice);
    if (FAILED(hr)) return bv_result_from_hresult(hr);

    bv_device_id defaultId;
    std::memset(&defaultId, 0, sizeof(defaultId));
    IMMDeviceEnumerator* pEnumerator = nullptr;
    // Failing here costs the default flag and nothing else: defaultId stays zero, the endpoint is
    // reported as not default, and the function goes on.
    if (SUCCEEDED(create_device_enumerator(pContext, &pEnumerator))) {
        default_endpoint_id(pContext, pEnumerator,
                            deviceType == bv_device_type_capture ? eCapture : eRender, &defaultId);
        release(pEnumerator);
    } else {
        bv_report_error(pContext, nullptr, "[WASAPI] Failed to create device enumerator.");
    }
    fill_endpoint_info(pContext, pDevice, defaultId, pInfo);

    IAudioClient* pClient = nullptr;
    hr = pDevice->Activate(kIidIAudioClient, CLSCTX_ALL, nullptr,
                           reinterpret_cast<void**>(&pClient));
    if (FAILED(hr)) {
        bv_report_error(pContext, nullptr,
                        "[WASAPI] Failed to activate audio client for device info retrieval.");
        release(pDevice);
        return bv_result_from_hresult(hr);
    }
    WAVEFORMATEX* pMixFormat = nullptr;
    hr = pClient->GetMixFormat(&pMixFormat);
    if (FAILED(hr)) {
        bv_report_error(pContext, nullptr,
                        "[WASAPI] Failed to retrieve mix format for device info retrieval.");
        release(pClient);
        release(pDevice);
        return bv_result_from_hresult(hr);
    }
    WAVEFORMATEXTENSIBLE mixFormat;
    // Copied into a local so that the block GetMixFormat allocated, which the caller owns, can be
    // freed at once instead of on each later path.
    copy_wave_format(pMixFormat, &mixFormat);
    co_task_mem_free(pContext, pMixFormat);
    bv_device_info_add_native_data_format(pInfo, format_from_wave_format(&mixFormat.Format),
                                          mixFormat.Format.nChannels,
                                          mixFormat.Format.nSamplesPerSec, 0);

    // The exclusive format is an extra: when none is found a warning is posted and the call still
    // succeeds with the mix format.
    add_exclusive_format(pContext, pDevice, pClient, pInfo);
    release(pClient);
    release(pDevice);
    return BV_SUCCESS;
}

} // namespace bv::wasapi
