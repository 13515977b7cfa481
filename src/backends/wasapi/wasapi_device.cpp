// A WASAPI device: its streams and their events, the notification client, start, and stop with
// the playback drain.
#include "backends/wasapi/com.h"
#include "backends/wasapi/wasapi.h"
#include "core/os.h"
#include "device/backend.h"

#include <cstring>

namespace {

using bv::wasapi::release;

using bv::wasapi_device;

// Takes the handle by reference and nulls it, so a second release of the same side does not close
// it twice.
void close_event(HANDLE& h) {
    if (h != nullptr) CloseHandle(h);
    h = nullptr;
}

using bv::load_running;
using bv::store_running;

// Zeros in the descriptor pass through unchanged and mean "choose for me" to wasapi_init_stream,
// for instance a period count of 0 becomes 3. The three no* switches come from the device state,
// not from config, so wasapi_init_device has to store them before it opens a side.
void fill_request(const wasapi_device& state, const bv_device_descriptor& descriptor,
                  const bv_device_config& config, bv::wasapi_stream_request* pRequest) {
    std::memset(pRequest, 0, sizeof(*pRequest));
    pRequest->requestedFormat = descriptor.format;
    pRequest->requestedChannels = descriptor.channels;
    pRequest->requestedSampleRate = descriptor.sampleRate;
    std::memcpy(pRequest->requestedChannelMap, descriptor.channelMap,
                sizeof(pRequest->requestedChannelMap));
    pRequest->requestedPeriodFrames = descriptor.periodSizeInFrames;
    pRequest->requestedPeriodMilliseconds = descriptor.periodSizeInMilliseconds;
    pRequest->requestedPeriodCount = descriptor.periodCount;
    pRequest->shareMode = descriptor.shareMode;
    pRequest->performanceProfile = config.performanceProfile;
    pRequest->noSystemResampling = state.noSystemResampling;
    pRequest->noSystemResamplingQuality = state.noSystemResamplingQuality;
    pRequest->noOffload = state.noOffload;
}

// Overwrites the request in the descriptor with what the endpoint granted, so the caller must
// convert to these values. The period comes back in frames, even if it was asked for in
// milliseconds.
void answer_descriptor(const bv::wasapi_stream_request& request,
                       bv_device_descriptor* pDescriptor) {
    pDescriptor->format = request.grantedFormat;
    pDescriptor->channels = request.grantedChannels;
    pDescriptor->sampleRate = request.grantedSampleRate;
    std::memcpy(pDescriptor->channelMap, request.grantedChannelMap,
                sizeof(pDescriptor->channelMap));
    pDescriptor->periodSizeInFrames = request.grantedPeriodFrames;
    pDescriptor->periodCount = request.grantedPeriodCount;
}

// Hands the stream's event to its client and reads the buffer it got.
bv_result attach_event(IAudioClient* pClient, HANDLE hEvent, uint32_t* pBufferFrames) {
    // An event-driven stream needs its event before Start, so this happens during init while the
    // client is still stopped.
    HRESULT hr = pClient->SetEventHandle(hEvent);
    if (FAILED(hr)) return bv_result_from_hresult(hr);
    UINT32 bufferFrames = 0;
    hr = pClient->GetBufferSize(&bufferFrames);
    if (FAILED(hr)) return bv_result_from_hresult(hr);
    *pBufferFrames = bufferFrames;
    return BV_SUCCESS;
}

// Also serves for a half-opened side: wasapi_init_device zeroes the state first, so whatever was
// never opened is still null here. The service client goes before the audio client it came from.
void release_capture_side(wasapi_device* pState) {
    release(pState->pCaptureClient);
    release(pState->pAudioClientCapture);
    close_event(pState->hEventCapture);
}

void release_playback_side(wasapi_device* pState) {
    release(pState->pRenderClient);
    release(pState->pAudioClientPlayback);
    close_event(pState->hEventPlayback);
}

// One side of init: the stream, its event (playback's starts signalled, so the data loop's first
// pass fills the buffer at once), and the answer in the descriptor.
bv_result init_side(bv_device* pDevice, const bv_device_config& config, bv_device_type type,
                    bv_device_descriptor* pDescriptor) {
    // On failure this function releases nothing itself. What it has opened so far is already in
    // the device state, and the caller frees it with the matching release function.
    wasapi_device* pState = bv::wasapi_device_state(pDevice);
    bv_context* pContext = pDevice->pContext;
    const bool playback = type == bv_device_type_playback;
    bv::wasapi_stream_request request;
    fill_request(*pState, *pDescriptor, config, &request);
    bv_result result = bv::wasapi_init_stream(pContext, type, pDescriptor->pDeviceID, &request);
    if (result != BV_SUCCESS) return result;

    IAudioClient*& pClient = playback ? pState->pAudioClientPlayback : pState->pAudioClientCapture;
    HANDLE& hEvent = playback ? pState->hEventPlayback : pState->hEventCapture;
    // Ownership moves into the device state at once, before the next step that can fail, so the
    // event and buffer errors below can simply return.
    pClient = request.pAudioClient;
    if (playback) {
        pState->pRenderClient = request.pRenderClient;
    } else {
        pState->pCaptureClient = request.pCaptureClient;
    }
    // Auto-reset: one wait consumes one signal. Capture starts unsignalled because there is
    // nothing to read until the endpoint delivers its first packet.
    hEvent = CreateEventW(nullptr, FALSE, playback ? TRUE : FALSE, nullptr);
    if (hEvent == nullptr) {
        bv_report_error(pContext, pDevice, "%s",
                        playback ? "[WASAPI] Failed to create event for playback."
                                 : "[WASAPI] Failed to create event for capture.");
        return bv::os::last_error_result();
    }
    uint32_t& bufferFrames = playback ? pState->bufferFramesPlayback : pState->bufferFramesCapture;
    result = attach_event(pClient, hEvent, &bufferFrames);
    if (result != BV_SUCCESS) return result;
    (playback ? pState->periodSizeInFramesPlayback : pState->periodSizeInFramesCapture) =
        request.grantedPeriodFrames;
    bv_device_direction& side = playback ? pDevice->playback : pDevice->capture;
    // Records the endpoint that was really opened, which the config does not tell when its device
    // id was null and the default was taken.
    side.id = request.id;
    answer_descriptor(request, pDescriptor);
    return BV_SUCCESS;
}

// Endpoint notifications; a device without them still works, it only does not follow the
// system's changes.
bv_result register_notifications(bv_device* pDevice) {
    wasapi_device* pState = bv::wasapi_device_state(pDevice);
    // A failure to create the enumerator fails the device's init, whereas a refused registration
    // below is tolerated.
    const HRESULT hr =
        bv::wasapi::create_device_enumerator(pDevice->pContext, &pState->pDeviceEnumerator);
    if (FAILED(hr)) {
        bv_report_error(pDevice->pContext, pDevice, "%s",
                        "[WASAPI] Failed to create device enumerator.");
        return bv_result_from_hresult(hr);
    }
    if (FAILED(pState->pDeviceEnumerator->RegisterEndpointNotificationCallback(
            bv::as_com_object(&pState->notificationClient)))) {
        // uninit takes a non-null enumerator as the sign that the callback is registered, so it is
        // kept only in that case.
        release(pState->pDeviceEnumerator);
    }
    return BV_SUCCESS;
}

bool is_exclusive(const bv_device_direction& side) {
    return side.shareMode == bv_share_mode_exclusive;
}

// Waits for the queued playback to play out: one buffer's duration in exclusive mode; in shared
// mode until the buffer is empty or stops draining.
void drain_playback(bv_device* pDevice) {
    wasapi_device* pState = bv::wasapi_device_state(pDevice);
    const uint32_t rate = pDevice->playback.internalSampleRate;
    // The time the whole buffer takes to play: 1056 frames at 48000 Hz give 22 ms. The product is
    // 64-bit so that large buffers do not overflow. A rate of 0 gives 1 ms, and so does a result
    // that rounds down to 0, such as 40 frames at 48000 Hz, so the waits below never have a zero
    // timeout.
    uint64_t milliseconds =
        rate != 0 ? static_cast<uint64_t>(pState->bufferFramesPlayback) * 1000 / rate : 1;
    if (milliseconds == 0) milliseconds = 1;
    const auto timeout = static_cast<DWORD>(milliseconds);
    if (is_exclusive(pDevice->playback)) {
        WaitForSingleObject(pState->hEventPlayback, timeout);
        return;
    }
    // No real free count is expected to equal this start value, so the first pass cannot be
    // mistaken for a stalled buffer.
    uint32_t lastFree = UINT32_MAX;
    for (;;) {
        UINT32 padding = 0;
        // A stream that can no longer report its padding, for instance because its endpoint was
        // removed, ends the drain instead of holding up the stop.
        if (FAILED(pState->pAudioClientPlayback->GetCurrentPadding(&padding))) break;
        const uint32_t buffer = pState->bufferFramesPlayback;
        // The test keeps the unsigned subtraction from wrapping. With a buffer of 1000 frames,
        // paddings of 600, 200 and 0 give 400, 800 and 1000 free, and the loop ends at 1000.
        // Paddings of 600 and 600 give 400 twice, so the endpoint has stopped consuming and the
        // loop ends there.
        const uint32_t free = padding < buffer ? buffer - padding : 0;
        if (free == buffer || free == lastFree) break;
        lastFree = free;
        // The timeout limits each pass to one buffer's duration, so an endpoint that no longer
        // signals cannot block the stop here.
        WaitForSingleObject(pState->hEventPlayback, timeout);
        // Drops a signal that arrived after the wait ended, so the next pass waits for fresh
        // progress.
        ResetEvent(pState->hEventPlayback);
    }
}

} // namespace

namespace bv {

bv_result wasapi_init_device(bv_device* pDevice, const bv_device_config* pConfig,
                             bv_device_descriptor* pDescriptorPlayback,
                             bv_device_descriptor* pDescriptorCapture) {
    // Null pointers and handles are what the release functions, start, stop and wake go by to tell
    // which parts exist, so this must come before anything is opened.
    std::memset(pDevice->backendState.reserved, 0, sizeof(wasapi_device));
    wasapi_device* pState = wasapi_device_state(pDevice);
    // The client points back at the device and is embedded in it, so the device must not move or
    // be freed while the callback is registered. It starts with one reference and no calls under
    // way.
    pState->notificationClient = {&kWasapiNotificationMethods, 1, pDevice, 0};
    pState->noSystemResampling = pConfig->wasapi.noSystemResampling;
    pState->noSystemResamplingQuality = pConfig->wasapi.noSystemResamplingQuality;
    pState->noOffload = pConfig->wasapi.noOffload;
    // Taken from the config rather than from the grant, so a stream re-created on another endpoint
    // starts from the original wish and not from the old endpoint's answer.
    pState->savedPeriodSizeInFrames = pConfig->periodSizeInFrames;
    pState->savedPeriodSizeInMilliseconds = pConfig->periodSizeInMilliseconds;
    pState->savedPeriods = pConfig->periods;
    pState->savedPerformanceProfile = pConfig->performanceProfile;
    const bv_device_type type = pConfig->deviceType;
    // Nothing has been opened at this point, so the return needs no cleanup.
    if (type == bv_device_type_loopback && pConfig->playback.shareMode == bv_share_mode_exclusive)
        return BV_INVALID_DEVICE_CONFIG;

    if (bv::wasapi_uses_capture(type)) {
        // Loopback records what an endpoint plays, yet it is read through a capture client, so it
        // uses the capture descriptor and the capture half of the state.
        const bv_device_type streamType =
            type == bv_device_type_loopback ? bv_device_type_loopback : bv_device_type_capture;
        const bv_result result = init_side(pDevice, *pConfig, streamType, pDescriptorCapture);
        if (result != BV_SUCCESS) {
            release_capture_side(pState);
            return result;
        }
    }
    if (bv::wasapi_uses_playback(type)) {
        const bv_result result =
            init_side(pDevice, *pConfig, bv_device_type_playback, pDescriptorPlayback);
        // In a duplex device the capture stream is already open by now, so both sides are
        // released; for plain playback the capture half is still null.
        if (result != BV_SUCCESS) {
            release_playback_side(pState);
            release_capture_side(pState);
            return result;
        }
    }

    // Devices on the default endpoint follow it when it changes.
    if (!pConfig->wasapi.noDefaultDeviceFollow) {
        // Each direction decides for itself: a duplex device with a null capture id and a given
        // playback id follows the default for capture only. Loopback sets neither flag.
        pState->followDefaultCapture =
            (type == bv_device_type_capture || type == bv_device_type_duplex) &&
            pConfig->capture.pDeviceID == nullptr;
        pState->followDefaultPlayback =
            bv::wasapi_uses_playback(type) && pConfig->playback.pDeviceID == nullptr;
    }

    // Comes last, so that notification threads, which can call in as soon as the client is
    // registered, find the streams and follow flags already set.
    const bv_result result = register_notifications(pDevice);
    if (result != BV_SUCCESS) {
        release_playback_side(pState);
        release_capture_side(pState);
        return result;
    }
    store_running(pState->captureRunning, 0);
    store_running(pState->playbackRunning, 0);
    return BV_SUCCESS;
}

bv_result wasapi_uninit_device(bv_device* pDevice) {
    wasapi_device* pState = wasapi_device_state(pDevice);
    // Notifications first: none may arrive while the streams go.
    if (pState->pDeviceEnumerator != nullptr) {
        pState->pDeviceEnumerator->UnregisterEndpointNotificationCallback(
            as_com_object(&pState->notificationClient));
        release(pState->pDeviceEnumerator);
        // A notification that began before may still be reading the device.
        wasapi_wait_for_notifications(&pState->notificationClient);
    }
    release_playback_side(pState);
    release_capture_side(pState);
    return BV_SUCCESS;
}

// Both directions are checked before either is started, so a duplex device with one endpoint
// missing fails without leaving its capture stream running.
bv_result wasapi_start_device(bv_device* pDevice) {
    wasapi_device* pState = wasapi_device_state(pDevice);
    const bv_device_type type = pDevice->type;
    // A direction whose endpoint went away and could not be re-opened has no stream to run.
    if ((bv::wasapi_uses_capture(type) && pState->pCaptureClient == nullptr) ||
        (bv::wasapi_uses_playback(type) && pState->pRenderClient == nullptr)) {
        bv_report_error(pDevice->pContext, pDevice, "%s",
                        "[WASAPI] Cannot start the device: its endpoint is gone.");
        return BV_NO_DEVICE;
    }
    if (bv::wasapi_uses_capture(type)) {
        const HRESULT hr = pState->pAudioClientCapture->Start();
        if (FAILED(hr)) {
            bv_report_error(pDevice->pContext, pDevice, "%s",
                            "[WASAPI] Failed to start internal capture device.");
            return bv_result_from_hresult(hr);
        }
        // Set only after Start has succeeded, so the flag never claims a capture stream that
        // failed to start.
        store_running(pState->captureRunning, 1);
    }
    // Playback starts in the data loop, once the first data is queued.
    return BV_SUCCESS;
}

// Carries on after an error so that every stream gets its Stop and Reset; if several calls fail,
// the last failure is the one returned. A direction that lost its stream is skipped and does not
// count as an error.
bv_result wasapi_stop_device(bv_device* pDevice) {
    wasapi_device* pState = wasapi_device_state(pDevice);
    bv_context* pContext = pDevice->pContext;
    const bv_device_type type = pDevice->type;
    bv_result result = BV_SUCCESS;
    if (bv::wasapi_uses_capture(type) && pState->pAudioClientCapture != nullptr) {
        HRESULT hr = pState->pAudioClientCapture->Stop();
        if (FAILED(hr)) {
            bv_report_error(pContext, pDevice, "%s",
                            "[WASAPI] Failed to stop internal capture device.");
            result = bv_result_from_hresult(hr);
        }
        // Reset drops the packets still queued, so a later start does not deliver old audio. It is
        // valid only on a stopped stream, hence the order.
        hr = pState->pAudioClientCapture->Reset();
        if (FAILED(hr)) {
            bv_report_error(pContext, pDevice, "%s",
                            "[WASAPI] Failed to reset internal capture device.");
            result = bv_result_from_hresult(hr);
        }
        store_running(pState->captureRunning, 0);
    }
    if (bv::wasapi_uses_playback(type) && pState->pAudioClientPlayback != nullptr) {
        // Must come before Stop, since the endpoint consumes the buffer only while the stream
        // runs, and Reset would then throw the rest away. A stream that the data loop never
        // started has nothing playing and would only cost a wait.
        if (load_running(pState->playbackRunning) != 0) drain_playback(pDevice);
        HRESULT hr = pState->pAudioClientPlayback->Stop();
        if (FAILED(hr)) {
            bv_report_error(pContext, pDevice, "%s",
                            "[WASAPI] Failed to stop internal playback device.");
            result = bv_result_from_hresult(hr);
        }
        hr = pState->pAudioClientPlayback->Reset();
        if (FAILED(hr)) {
            bv_report_error(pContext, pDevice, "%s",
                            "[WASAPI] Failed to reset internal playback device.");
            result = bv_result_from_hresult(hr);
        }
        store_running(pState->playbackRunning, 0);
    }
    return result;
}

// The events are auto-reset and stay signalled until a wait consumes them, so a wake sent just
// before the loop begins to wait is not lost. A duplex device has both events set, whichever one
// the loop is waiting on.
bv_result wasapi_wake_data_loop(bv_device* pDevice) {
    wasapi_device* pState = wasapi_device_state(pDevice);
    if (bv::wasapi_uses_capture(pDevice->type) && pState->hEventCapture != nullptr)
        SetEvent(pState->hEventCapture);
    if (bv::wasapi_uses_playback(pDevice->type) && pState->hEventPlayback != nullptr)
        SetEvent(pState->hEventPlayback);
    return BV_SUCCESS;
}

} // namespace bv
