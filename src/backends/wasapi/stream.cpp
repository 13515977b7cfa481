// Stream initialisation: one direction's IAudioClient on an endpoint, in event-driven mode, with
// its format, period and service client.
#include "backends/wasapi/com.h"
#include "backends/wasapi/endpoints.h"
#include "backends/wasapi/wasapi.h"
#include "device/backend.h"

#include <cstring>

namespace {

using namespace bv::wasapi;
using bv::wasapi_stream_request;

// Audio-client statuses the initialisation acts on.
constexpr HRESULT kInvalidDevicePeriod = static_cast<HRESULT>(0x88890020u);
// The literal is too large for a signed 32-bit HRESULT, hence the unsigned suffix and the cast.
// The value comes out negative, which is what FAILED tests for.
constexpr HRESULT kBufferSizeNotAligned = static_cast<HRESULT>(0x88890019u);
constexpr HRESULT kDeviceInUse = static_cast<HRESULT>(0x8889000Au);

// Half a second in 100-ns units: the longest exclusive period the retries try.
constexpr REFERENCE_TIME kLongestExclusiveDuration = 5000000;

void post_debug(bv_context* pContext, const char* pMessage) {
    if (pContext->pLog != nullptr) bv_log_post(pContext->pLog, BV_LOG_LEVEL_DEBUG, pMessage);
}

// *ppClient is null after a failure, so initialize_exclusive, which calls this again for a
// replacement client, does not leave its caller holding the one it released.
HRESULT activate_client(IMMDevice* pEndpoint, IAudioClient** ppClient) {
    *ppClient = nullptr;
    return pEndpoint->Activate(kIidIAudioClient, CLSCTX_ALL, nullptr,
                               reinterpret_cast<void**>(ppClient));
}

// Hardware offload where the endpoint offers it for the stream's category.
void enable_offload(IAudioClient* pClient) {
    IAudioClient2* pClient2 = nullptr;
    // A system without IAudioClient2 has no offload to ask for, and the stream goes on without it.
    if (FAILED(pClient->QueryInterface(kIidIAudioClient2, reinterpret_cast<void**>(&pClient2))))
        return;
    BOOL capable = FALSE;
    if (SUCCEEDED(pClient2->IsOffloadCapable(AudioCategory_Other, &capable)) && capable) {
        AudioClientProperties properties;
        std::memset(&properties, 0, sizeof(properties));
        // The first version of the record: size, offload and category.
        properties.cbSize = 12;
        // The three fields set here are four bytes each, which makes the 12 bytes given as the
        // size; members beyond them are not announced to the system.
        properties.bIsOffload = TRUE;
        properties.eCategory = AudioCategory_Other;
        // The result is ignored because offload is optional. The properties take effect only if
        // they are set before the client is initialised, which is why init_stream_on calls this
        // early.
        pClient2->SetClientProperties(&properties);
    }
    release(pClient2);
}

// The result and message of a failed step; a null message posts nothing.
struct step_failure {
    // BV_SUCCESS here is what marks success, despite the name of the type. The messages are string
    // literals, so they can be returned freely; wasapi_init_stream posts them after its cleanup.
    bv_result result;
    const char* pMessage;
};

// The stream's format: the engine's device format in exclusive mode (when the endpoint accepts
// it there), the mix format in shared mode.
step_failure choose_format(bv_context* pContext, IMMDevice* pEndpoint, IAudioClient* pClient,
                           bool exclusive, WAVEFORMATEXTENSIBLE* pFormat) {
    constexpr const char* kMessage = "[WASAPI] Failed to find best device mix format.";
    if (exclusive) {
        // The device format is taken or refused as it stands. There is no search through other
        // formats as in add_exclusive_format, so an endpoint listed with a different exclusive
        // format fails here.
        if (read_device_format(pContext, pEndpoint, pFormat) != device_format_read::ok ||
            pClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &pFormat->Format, nullptr) !=
                S_OK) {
            return {BV_SHARE_MODE_NOT_SUPPORTED, kMessage};
        }
        return {BV_SUCCESS, nullptr};
    }
    WAVEFORMATEX* pMixFormat = nullptr;
    if (FAILED(pClient->GetMixFormat(&pMixFormat)) || pMixFormat == nullptr)
        return {BV_FORMAT_NOT_SUPPORTED, kMessage};
    bv::copy_wave_format(pMixFormat, pFormat);
    // The system allocated the mix format for the caller; the copy in pFormat is what the stream
    // goes on with.
    co_task_mem_free(pContext, pMixFormat);
    return {BV_SUCCESS, nullptr};
}

step_failure exclusive_failure(HRESULT hr) {
    if (hr == E_ACCESSDENIED) {
        return {BV_PERMISSION_DENIED,
                "[WASAPI] Failed to initialize device in exclusive mode. Access denied."};
    }
    if (hr == kDeviceInUse) {
        return {BV_BUSY, "[WASAPI] Failed to initialize device in exclusive mode. Device in use."};
    }
    return {bv_result_from_hresult(hr), "[WASAPI] Failed to initialize device in exclusive mode."};
}

// Exclusive mode: the period doubles while the endpoint refuses it, up to half a second; a
// buffer the endpoint wants aligned is asked for again at the size it named, on a new client.
step_failure initialize_exclusive(IMMDevice* pEndpoint, IAudioClient** ppClient, DWORD flags,
                                  uint64_t periodMicroseconds, const WAVEFORMATEXTENSIBLE& format) {
    const WAVEFORMATEX* pFormat = &format.Format;
    // A REFERENCE_TIME counts units of 100 ns, ten to the microsecond: a period of 10000
    // microseconds becomes 100000.
    auto duration = static_cast<REFERENCE_TIME>(periodMicroseconds * 10);
    // Duration and period are passed as the same value, which event-driven exclusive streams
    // require; the retries below keep them equal too.
    HRESULT hr = (*ppClient)->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, flags, duration, duration,
                                         pFormat, nullptr);
    while (hr == kInvalidDevicePeriod) {
        // Tested before the doubling, so the last attempt can lie above the limit: from 100000 the
        // tries go on through 200000, 400000, 800000, 1600000 and 3200000 to 6400000, and a
        // refusal of that one ends the search.
        if (duration > kLongestExclusiveDuration) {
            return {bv_result_from_hresult(hr),
                    "[WASAPI] Failed to initialize device in exclusive mode."};
        }
        // Doubling zero gives zero, and the loop would not end. The refusal is still in hr and is
        // reported by the check at the end.
        if (duration == 0) break;
        duration *= 2;
        hr = (*ppClient)->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, flags, duration, duration,
                                     pFormat, nullptr);
    }
    if (hr == kBufferSizeNotAligned) {
        UINT32 bufferFrames = 0;
        // After this particular refusal the client reports the nearest aligned buffer size,
        // although it was not initialised. It has to be read before the client is released.
        hr = (*ppClient)->GetBufferSize(&bufferFrames);
        if (FAILED(hr)) return exclusive_failure(hr);
        // A client that refused the alignment cannot be initialised again, so a new one takes its
        // place. It is stored through ppClient so that the caller uses and releases the new one.
        release(*ppClient);
        hr = activate_client(pEndpoint, ppClient);
        if (FAILED(hr)) return exclusive_failure(hr);
        // Turns frames into 100-ns units, rounded to the nearest. At 48000 Hz, 448 frames give
        // 93333.33, and adding 0.5 before the cast yields 93333. Plain truncation could fall one
        // unit short and miss the aligned size.
        duration =
            static_cast<REFERENCE_TIME>(10000000.0 / pFormat->nSamplesPerSec * bufferFrames + 0.5);
        hr = (*ppClient)->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, flags, duration, duration,
                                     pFormat, nullptr);
    }
    if (FAILED(hr)) return exclusive_failure(hr);
    return {BV_SUCCESS, nullptr};
}

// The shared engine's own small periods, when the endpoint offers a period at least as long as
// the one asked for. True when the stream is initialised that way; *pPeriodFrames is then the
// engine's period.
bool initialize_low_latency(bv_context* pContext, IAudioClient* pClient, DWORD flags,
                            const WAVEFORMATEXTENSIBLE& format, uint32_t* pPeriodFrames) {
    IAudioClient3* pClient3 = nullptr;
    // IAudioClient3 is missing on older systems; false then sends the caller to initialize_shared
    // with the client untouched.
    if (FAILED(pClient->QueryInterface(kIidIAudioClient3, reinterpret_cast<void**>(&pClient3))))
        return false;
    UINT32 defaultPeriod = 0;
    UINT32 fundamentalPeriod = 0;
    UINT32 minPeriod = 0;
    UINT32 maxPeriod = 0;
    bool initialized = false;
    if (FAILED(pClient3->GetSharedModeEnginePeriod(&format.Format, &defaultPeriod,
                                                   &fundamentalPeriod, &minPeriod, &maxPeriod))) {
        post_debug(pContext, "[WASAPI] IAudioClient3_GetSharedModeEnginePeriod failed. Falling "
                             "back to IAudioClient.\n");
    } else {
        uint32_t candidate = *pPeriodFrames;
        // Rounds down to a multiple of the fundamental period, the step in which the engine offers
        // periods. Skipping a zero step avoids a division by zero.
        if (fundamentalPeriod != 0) candidate = candidate / fundamentalPeriod * fundamentalPeriod;
        if (candidate > maxPeriod) candidate = maxPeriod;
        if (candidate < minPeriod) candidate = minPeriod;
        // Anything shorter than the request falls back. With a fundamental of 128 frames, a
        // request of 480 becomes 384 and is turned down, unless the minimum lifts it to 480 or
        // more. A request of 512 stays 512 and is used if the maximum allows it.
        if (candidate < *pPeriodFrames) {
            post_debug(pContext, "[WASAPI] Not using IAudioClient3 because the desired period size "
                                 "is larger than the maximum supported by IAudioClient3.\n");
        } else {
            // The conversion flags are not needed: init_stream_on comes here only when no
            // conversion was asked for or the requested rate equals the engine's own.
            const DWORD lowLatencyFlags =
                flags & ~static_cast<DWORD>(AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                            AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY);
            if (SUCCEEDED(pClient3->InitializeSharedAudioStream(lowLatencyFlags, candidate,
                                                                &format.Format, nullptr))) {
                *pPeriodFrames = candidate;
                initialized = true;
            } else {
                post_debug(pContext, "[WASAPI] IAudioClient3_InitializeSharedAudioStream failed. "
                                     "Falling back to IAudioClient.\n");
            }
        }
    }
    // This gives back the extra reference from QueryInterface. The stream was set up on the same
    // object, so the caller carries on with pClient.
    release(pClient3);
    return initialized;
}

step_failure initialize_shared(IAudioClient* pClient, DWORD flags, uint32_t periods,
                               uint64_t periodMicroseconds, const WAVEFORMATEXTENSIBLE& format) {
    // The shared buffer spans all periods: 3 periods of 10000 microseconds make 300000 units, or
    // 30 ms. The period itself is passed as 0 below, as shared mode requires, because the engine
    // sets its own.
    const auto duration = static_cast<REFERENCE_TIME>(periods * periodMicroseconds * 10);
    const HRESULT hr =
        pClient->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, duration, 0, &format.Format, nullptr);
    if (hr == E_ACCESSDENIED)
        return {BV_PERMISSION_DENIED, "[WASAPI] Failed to initialize device. Access denied."};
    if (hr == kDeviceInUse)
        return {BV_BUSY, "[WASAPI] Failed to initialize device. Device in use."};
    if (FAILED(hr)) return {bv_result_from_hresult(hr), "[WASAPI] Failed to initialize device."};
    return {BV_SUCCESS, nullptr};
}

// The service client through the context's command thread.
step_failure create_service(bv_context* pContext, bv_device_type deviceType,
                            wasapi_stream_request* pRequest) {
    void* pService = nullptr;
    // Starts as an error, so that a command which ends without writing a result is not taken for a
    // success.
    bv_result serviceResult = BV_ERROR;
    bv::wasapi_command command;
    std::memset(&command, 0, sizeof(command));
    command.code = bv::kWasapiCommandCreateService;
    command.data.createService.deviceType =
        deviceType == bv_device_type_playback ? bv_device_type_playback : bv_device_type_capture;
    command.data.createService.pAudioClient = pRequest->pAudioClient;
    // The command carries the addresses of this function's locals, and they are read as soon as
    // wasapi_post_command returns. The call therefore has to last until the command has run.
    command.data.createService.ppService = &pService;
    command.data.createService.pResult = &serviceResult;
    bv_result result = bv::wasapi_post_command(bv::wasapi_context_state(pContext), command);
    // There are two results to join: whether the command was handed over, and whether GetService
    // succeeded. The second counts only once the first is good.
    if (result == BV_SUCCESS) result = serviceResult;
    if (result == BV_SUCCESS && pService == nullptr) result = BV_ERROR;
    if (result != BV_SUCCESS) {
        if (pService != nullptr) static_cast<IUnknown*>(pService)->Release();
        return {result, "[WASAPI] Failed to get audio client service."};
    }
    if (deviceType == bv_device_type_playback) {
        pRequest->pRenderClient = static_cast<IAudioRenderClient*>(pService);
    } else {
        pRequest->pCaptureClient = static_cast<IAudioCaptureClient*>(pService);
    }
    return {BV_SUCCESS, nullptr};
}

// Everything after the endpoint and its client exist; the caller releases them on failure.
step_failure init_stream_on(bv_context* pContext, bv_device_type deviceType, IMMDevice* pEndpoint,
                            wasapi_stream_request* pRequest) {
    const bool exclusive = pRequest->shareMode == bv_share_mode_exclusive;
    DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
    // The system converts the rate only for shared streams with a definite requested rate. An
    // exclusive stream talks to the endpoint directly, and a rate of 0 leaves the choice to the
    // engine.
    const bool autoConvert =
        !pRequest->noSystemResampling && pRequest->requestedSampleRate != 0 && !exclusive;
    if (autoConvert) {
        flags |= AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM;
        if (!pRequest->noSystemResamplingQuality) flags |= AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    }
    if (deviceType == bv_device_type_loopback) flags |= AUDCLNT_STREAMFLAGS_LOOPBACK;

    if (!pRequest->noOffload) enable_offload(pRequest->pAudioClient);

    WAVEFORMATEXTENSIBLE format;
    step_failure failure =
        choose_format(pContext, pEndpoint, pRequest->pAudioClient, exclusive, &format);
    if (failure.result != BV_SUCCESS) return failure;
    // Kept before the requested rate overwrites it: the choice of the low-latency path below needs
    // the engine's own rate.
    const uint32_t nativeRate = format.Format.nSamplesPerSec;
    if (autoConvert) {
        format.Format.nSamplesPerSec = pRequest->requestedSampleRate;
        // The average byte rate has to agree with the changed sample rate or the format
        // contradicts itself: stereo 32-bit float has 8 bytes to a frame, so 44100 Hz gives
        // 352800.
        format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * format.Format.nSamplesPerSec;
    }

    // A frame of more channels than a device direction can hold would be misread: such an
    // endpoint is refused rather than cut down.
    const bv_format sampleFormat = bv::format_from_wave_format(&format.Format);
    // The zero checks also protect what follows, since the rate is a divisor in the period
    // computation. The upper limit is tested before the channel map is filled for that many
    // channels.
    if (sampleFormat == bv_format_unknown || format.Format.nChannels == 0 ||
        format.Format.nChannels > BV_MAX_CHANNELS || format.Format.nSamplesPerSec == 0) {
        return {exclusive ? BV_SHARE_MODE_NOT_SUPPORTED : BV_FORMAT_NOT_SUPPORTED,
                "[WASAPI] Native format not supported."};
    }
    pRequest->grantedFormat = sampleFormat;
    pRequest->grantedChannels = format.Format.nChannels;
    pRequest->grantedSampleRate = format.Format.nSamplesPerSec;
    // dwChannelMask belongs to the extensible form alone. For a plain format 0 is passed on, so
    // that no stray value is read as speaker positions.
    const DWORD channelMask =
        format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? format.dwChannelMask : 0;
    bv::channel_map_from_channel_mask(channelMask, pRequest->grantedChannels,
                                      pRequest->grantedChannelMap);

    const uint32_t rate = pRequest->grantedSampleRate;
    const uint32_t periods =
        pRequest->requestedPeriodCount != 0 ? pRequest->requestedPeriodCount : 3;
    pRequest->grantedPeriodCount = periods;
    uint32_t periodFrames = pRequest->requestedPeriodFrames;
    // A period in frames wins over one in milliseconds, and the profile decides when neither is
    // given.
    if (periodFrames == 0) {
        uint32_t milliseconds = pRequest->requestedPeriodMilliseconds;
        if (milliseconds == 0)
            milliseconds =
                pRequest->performanceProfile == bv_performance_profile_low_latency ? 10 : 100;
        // Multiplied in 64 bits, as a high rate times a long period could overflow 32. At 48000
        // Hz, 10 ms gives 480 frames, and at 44100 Hz it gives 441.
        periodFrames = static_cast<uint32_t>(static_cast<uint64_t>(rate) * milliseconds / 1000);
    }
    // Recomputed from the frames so that both ways of asking end in the same unit: 480 frames at
    // 48000 Hz are 10000 microseconds. Fractions are dropped, so 512 frames become 10666.
    const uint64_t periodMicroseconds = static_cast<uint64_t>(periodFrames) * 1000000 / rate;

    bool lowLatency = false;
    if (exclusive) {
        failure = initialize_exclusive(pEndpoint, &pRequest->pAudioClient, flags,
                                       periodMicroseconds, format);
    } else {
        // The engine's small periods come without rate conversion, so this path is tried only when
        // the stream runs at the engine's rate. When it declines, periodFrames is unchanged and
        // the ordinary shared path follows.
        if (!autoConvert || pRequest->requestedSampleRate == nativeRate) {
            lowLatency = initialize_low_latency(pContext, pRequest->pAudioClient, flags, format,
                                                &periodFrames);
        }
        if (!lowLatency)
            failure = initialize_shared(pRequest->pAudioClient, flags, periods, periodMicroseconds,
                                        format);
    }
    if (failure.result != BV_SUCCESS) return failure;

    if (!lowLatency) {
        UINT32 bufferFrames = 0;
        const HRESULT hr = pRequest->pAudioClient->GetBufferSize(&bufferFrames);
        if (FAILED(hr)) {
            return {bv_result_from_hresult(hr),
                    "[WASAPI] Failed to get audio client's actual buffer size."};
        }
        // The system may grant another buffer than the one asked for, so the period is derived
        // from the real size: a shared buffer of 1440 frames in 3 periods gives 480. The
        // low-latency path skips this because it already knows its exact period.
        periodFrames = bufferFrames / periods;
    }
    pRequest->usesLowLatencyClient = lowLatency ? BV_TRUE : BV_FALSE;
    pRequest->grantedPeriodFrames = periodFrames;

    // Comes after the initialisation because GetService fails on a client that is not initialised.
    // On failure wasapi_init_stream releases the client.
    failure = create_service(pContext, deviceType, pRequest);
    if (failure.result != BV_SUCCESS) return failure;

    // The name and the id come last and cannot fail the stream: both were cleared by
    // wasapi_init_stream and stay empty when they cannot be read.
    read_friendly_name(pContext, pEndpoint, pRequest->endpointName, sizeof(pRequest->endpointName));
    endpoint_id(pContext, pEndpoint, &pRequest->id);
    return {BV_SUCCESS, nullptr};
}

} // namespace

namespace bv {

bv_result wasapi_init_stream(bv_context* pContext, bv_device_type deviceType,
                             const bv_device_id* pDeviceID, wasapi_stream_request* pRequest) {
    // The outputs are cleared before the first return, so a caller finds null interfaces and zero
    // grants after any failure, and the cleanup below does not meet stale pointers.
    pRequest->pAudioClient = nullptr;
    pRequest->pRenderClient = nullptr;
    pRequest->pCaptureClient = nullptr;
    pRequest->grantedFormat = bv_format_unknown;
    pRequest->grantedChannels = 0;
    pRequest->grantedSampleRate = 0;
    std::memset(pRequest->grantedChannelMap, 0, sizeof(pRequest->grantedChannelMap));
    pRequest->grantedPeriodFrames = 0;
    pRequest->grantedPeriodCount = 0;
    pRequest->usesLowLatencyClient = BV_FALSE;
    std::memset(pRequest->endpointName, 0, sizeof(pRequest->endpointName));
    std::memset(&pRequest->id, 0, sizeof(pRequest->id));
    // A duplex device is refused as such: a request describes one stream, so each of its
    // directions has to be opened by a call of its own.
    if (deviceType != bv_device_type_playback && deviceType != bv_device_type_capture &&
        deviceType != bv_device_type_loopback) {
        return BV_INVALID_ARGS;
    }

    // A loopback stream captures what the render endpoint plays.
    IMMDevice* pEndpoint = nullptr;
    HRESULT hr = open_endpoint(
        pContext, deviceType == bv_device_type_loopback ? bv_device_type_playback : deviceType,
        pDeviceID, &pEndpoint);
    // open_endpoint has already posted its error, so just the result is passed on.
    if (FAILED(hr)) return bv_result_from_hresult(hr);
    hr = activate_client(pEndpoint, &pRequest->pAudioClient);
    if (FAILED(hr)) {
        release(pEndpoint);
        return bv_result_from_hresult(hr);
    }

    const step_failure failure = init_stream_on(pContext, deviceType, pEndpoint, pRequest);
    // Needed up to here because the exclusive path may activate a second client on it. The audio
    // client does not depend on this reference, so it is dropped on success and failure alike.
    release(pEndpoint);
    if (failure.result != BV_SUCCESS) {
        // Frees whatever the failed step left in the request, so the caller has nothing to
        // release. On success the interfaces pass to the caller, which has to release them.
        release(pRequest->pRenderClient);
        release(pRequest->pCaptureClient);
        release(pRequest->pAudioClient);
        if (failure.pMessage != nullptr) bv_report_error(pContext, nullptr, "%s", failure.pMessage);
        return failure.result;
    }
    return BV_SUCCESS;
}

} // namespace bv
