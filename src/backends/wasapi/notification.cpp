// Endpoint notifications and stream rerouting. The system calls the device's notification client
// on its own threads; a change that concerns the device stops it, re-creates the affected stream
// on the new default endpoint and restarts it, all under the device's transition lock so that no
// start, stop or uninit of the application interleaves.
#include "backends/wasapi/com.h"
#include "backends/wasapi/endpoints.h"
#include "backends/wasapi/wasapi.h"
#include "device/backend.h"

#include <atomic>
#include <cstring>
#include <cwchar>

namespace {

using bv::wasapi::release;

using bv::wasapi_device;
using bv::wasapi_notification_client;

void post_debug(bv_device* pDevice, const char* pMessage) {
    bv_log* pLog = pDevice->pContext->pLog;
    if (pLog != nullptr) bv_log_post(pLog, BV_LOG_LEVEL_DEBUG, pMessage);
}

// An unreadable endpoint is stored as a zero id and a missing default arrives as a null pointer.
// Neither counts as a match, so two unknown endpoints are not taken for the same one.
bool same_endpoint(LPCWSTR pEndpointId, const bv_device_id& id) {
    return pEndpointId != nullptr && id.wasapi[0] != 0 && std::wcscmp(pEndpointId, id.wasapi) == 0;
}

// Counts a notification under way for its scope's life.
class active_call {
  public:
    explicit active_call(wasapi_notification_client* pClient) : pClient_(pClient) {
        // The counter is a plain integer in the client, so it is reached through atomic_ref
        // wherever it is used: callbacks on system threads change it while
        // wasapi_wait_for_notifications polls it.
        std::atomic_ref<uint32_t>(pClient_->activeCalls).fetch_add(1);
    }
    ~active_call() { std::atomic_ref<uint32_t>(pClient_->activeCalls).fetch_sub(1); }
    // A copy would lower the count a second time for a single increase, and the unsigned counter
    // could then wrap or reach zero while a callback still runs.
    active_call(const active_call&) = delete;
    active_call& operator=(const active_call&) = delete;

  private:
    wasapi_notification_client* pClient_;
};

// The notification's device, or null when it is not initialised: a notification during the
// device's init or uninit returns at once.
bv_device* initialised_device(wasapi_notification_client* pClient) {
    bv_device* pDevice = pClient->pDevice;
    // The state is read here without the transition lock. The callbacks that go on to change the
    // device take that lock afterwards and give up when it is refused.
    return bv::device_state(pDevice) != BV_STATE_UNINITIALIZED ? pDevice : nullptr;
}

// The stream type a direction re-opens: loopback devices capture by loopback.
bv_device_type stream_type(const bv_device* pDevice, bool playback) {
    if (playback) return bv_device_type_playback;
    return pDevice->type == bv_device_type_loopback ? bv_device_type_loopback
                                                    : bv_device_type_capture;
}

// Re-opens one direction on the endpoint of pEndpointId (null: the default endpoint) and
// rebuilds its converter. A failure leaves the direction detached, without a stream, and says so.
bool reattach(bv_device* pDevice, bool playback, const bv_device_id* pEndpointId) {
    wasapi_device* pState = bv::wasapi_device_state(pDevice);
    bv_bool8& detached = playback ? pState->playbackDetached : pState->captureDetached;
    post_debug(pDevice, "=== CHANGING DEVICE ===\n");
    const bv_device_type type = stream_type(pDevice, playback);
    // Called with the transition lock held and the device not running, since this releases the old
    // client before it opens a new one. The converter comes second because it depends on the
    // internal format, channels and rate that this call writes.
    bv_result result = bv::wasapi_reinit_direction(pDevice, type, pEndpointId);
    if (result == BV_SUCCESS) result = bv::device_post_init(pDevice, type);
    if (result != BV_SUCCESS) {
        // The mark makes a later notification try again: on_device_state_changed reopens detached
        // directions, and on_default_device_changed does not skip them even when the endpoint is
        // the same.
        detached = 1;
        bv_report_error(pDevice->pContext, pDevice, "%s",
                        "[WASAPI] Reinitializing device after route change failed.");
        return false;
    }
    detached = 0;
    return true;
}

HRESULT STDMETHODCALLTYPE query_interface(wasapi_notification_client* pClient, REFIID riid,
                                          void** ppObject) {
    if (ppObject == nullptr) return E_POINTER;
    // Both interfaces are served by the same pointer, since the three IUnknown methods come first
    // in the notification interface's method table.
    if (std::memcmp(&riid, &bv::wasapi::kIidIUnknown, sizeof(IID)) == 0 ||
        std::memcmp(&riid, &bv::wasapi::kIidIMMNotificationClient, sizeof(IID)) == 0) {
        // The reference belongs to whoever receives the pointer, as COM requires, and is given
        // back through release_ref.
        std::atomic_ref<uint32_t>(pClient->refCount).fetch_add(1);
        *ppObject = pClient;
        return S_OK;
    }
    *ppObject = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE add_ref(wasapi_notification_client* pClient) {
    // fetch_add gives the count before the change, while AddRef returns the one after it, hence
    // the addition.
    return std::atomic_ref<uint32_t>(pClient->refCount).fetch_add(1) + 1;
}

// Reaching zero frees nothing here: the count satisfies the COM contract but does not govern how
// long the client lives.
ULONG STDMETHODCALLTYPE release_ref(wasapi_notification_client* pClient) {
    return std::atomic_ref<uint32_t>(pClient->refCount).fetch_sub(1) - 1;
}

HRESULT STDMETHODCALLTYPE on_device_state_changed(wasapi_notification_client* pClient,
                                                  LPCWSTR pDeviceId, DWORD newState) {
    // Declared first so that it is destroyed last: the call stays counted until the lock has been
    // given back and the device is no longer touched.
    const active_call call(pClient);
    bv_device* pDevice = initialised_device(pClient);
    // The order matters: the lock is tried only for an initialised device, and a false from it
    // means it is not held, so this path must not unlock.
    if (pDevice == nullptr || !bv::device_lock_transitions(pDevice)) return S_OK;
    wasapi_device* pState = bv::wasapi_device_state(pDevice);
    const bool playbackConcerned =
        pState->followDefaultPlayback && same_endpoint(pDeviceId, pDevice->playback.id);
    // The check of the device type keeps the capture id from being considered on a device that
    // does not capture.
    const bool captureConcerned = pState->followDefaultCapture &&
                                  bv::wasapi_uses_capture(pDevice->type) &&
                                  same_endpoint(pDeviceId, pDevice->capture.id);
    if (playbackConcerned || captureConcerned) {
        // The state is a bit mask. Disabled, unplugged and not present all lack the active bit, so
        // one test covers every way an endpoint can become unusable.
        if ((newState & DEVICE_STATE_ACTIVE) == 0) {
            // The endpoint went away: the device waits, detached, for it to come back.
            if (bv::device_state(pDevice) == BV_STATE_STARTED) {
                if (pState->followDefaultPlayback) pState->playbackDetached = 1;
                if (pState->followDefaultCapture) pState->captureDetached = 1;
                // The transition lock is already held by this callback, which is why the locked
                // variants of stop and start are used here.
                bv::device_stop_locked(pDevice);
            }
        } else {
            bool reattached = false;
            if (pState->followDefaultCapture && pState->captureDetached)
                reattached = reattach(pDevice, false, nullptr) || reattached;
            // The call stands to the left of the || so that it runs even after the capture side
            // was reattached; the other way round, the true value would skip it and leave playback
            // detached.
            if (pState->followDefaultPlayback && pState->playbackDetached)
                reattached = reattach(pDevice, true, nullptr) || reattached;
            // Starting waits for both directions. If one side of a duplex device reopens and the
            // other fails, the device stays stopped and the failed side keeps its mark for a later
            // notification.
            if (reattached && !pState->captureDetached && !pState->playbackDetached)
                bv::device_start_locked(pDevice);
        }
    }
    bv::device_unlock_transitions(pDevice);
    return S_OK;
}

// An added endpoint matters to the device once it becomes active or the default, which the other
// callbacks report. Nothing of the client is touched, so no active_call is needed.
HRESULT STDMETHODCALLTYPE on_device_added(wasapi_notification_client*, LPCWSTR) {
    return S_OK;
}

HRESULT STDMETHODCALLTYPE on_device_removed(wasapi_notification_client*, LPCWSTR) {
    return S_OK;
}

// Which direction a default change of `flow` concerns, if any: playback devices take render,
// capture devices capture, duplex and loopback devices the direction the flow names.
bool concerned_direction(const bv_device* pDevice, EDataFlow flow, bool* pPlayback) {
    // For a duplex device a change of eCapture sets *pPlayback to false and returns true. When the
    // result is false the caller must not use *pPlayback.
    switch (pDevice->type) {
        case bv_device_type_playback: *pPlayback = true; return flow == eRender;
        case bv_device_type_capture: *pPlayback = false; return flow == eCapture;
        case bv_device_type_duplex:
        case bv_device_type_loopback:
            *pPlayback = flow == eRender;
            return flow == eRender || flow == eCapture;
        default: return false;
    }
}

HRESULT STDMETHODCALLTYPE on_default_device_changed(wasapi_notification_client* pClient,
                                                    EDataFlow flow, ERole role,
                                                    LPCWSTR pDefaultDeviceId) {
    const active_call call(pClient);
    bv_device* pDevice = initialised_device(pClient);
    if (pDevice == nullptr) return S_OK;
    // The system announces a default once for each role, so one change by the user can arrive
    // several times. Following the console role alone moves the stream once, and it is the role
    // open_endpoint asks for.
    if (role != eConsole) {
        post_debug(pDevice, "[WASAPI] Stream rerouting: role != eConsole\n");
        return S_OK;
    }
    bool playback = false;
    if (!concerned_direction(pDevice, flow, &playback)) {
        post_debug(pDevice, "[WASAPI] Stream rerouting abandoned because dataFlow does match "
                            "device type.\n");
        return S_OK;
    }
    wasapi_device* pState = bv::wasapi_device_state(pDevice);
    const bool allowed = playback ? pState->followDefaultPlayback : pState->followDefaultCapture;
    if (!allowed) {
        post_debug(pDevice, "[WASAPI] Stream rerouting abandoned because automatic stream routing "
                            "has been disabled by the device config.\n");
        return S_OK;
    }
    const bv_device_direction& side = playback ? pDevice->playback : pDevice->capture;
    // An exclusive stream holds the endpoint in a format negotiated with that endpoint, so it is
    // not moved to another one behind the application's back.
    if (side.shareMode == bv_share_mode_exclusive) {
        post_debug(pDevice, "[WASAPI] Stream rerouting abandoned because the device shared mode "
                            "is exclusive.\n");
        return S_OK;
    }

    // The tests above read settings; the detached mark and the endpoint id are read after this
    // point, because another notification may rewrite them through reattach while it holds the
    // lock.
    if (!bv::device_lock_transitions(pDevice)) return S_OK;
    bv_bool8& detached = playback ? pState->playbackDetached : pState->captureDetached;
    // Already there (a default written again unchanged is announced too): nothing to move.
    if (detached == 0 && same_endpoint(pDefaultDeviceId, side.id)) {
        bv::device_unlock_transitions(pDevice);
        return S_OK;
    }
    const bool wasStarted = bv::device_state(pDevice) == BV_STATE_STARTED;
    // Stopped before reattach, which releases the audio client that the running device is using.
    if (wasStarted) bv::device_stop_locked(pDevice);
    if (pDefaultDeviceId == nullptr) {
        // No default endpoint any more: wait, detached, for the next one.
        if (wasStarted) detached = 1;
    } else {
        // The endpoint the notification names: asking for the default again could race with
        // the system's own bookkeeping of the change.
        bv_device_id newDefault;
        const bool named =
            bv::wasapi::copy_endpoint_id(pDefaultDeviceId, &newDefault) == BV_SUCCESS;
        const bool wasDetached = detached != 0;
        // An id too long to store falls back to asking for the default endpoint, and newDefault,
        // which then holds nothing usable, is not passed on. The old detached mark was saved above
        // because this call overwrites it.
        if (reattach(pDevice, playback, named ? &newDefault : nullptr)) {
            const bool otherDetached =
                pDevice->type == bv_device_type_duplex &&
                (playback ? pState->captureDetached : pState->playbackDetached) != 0;
            // A detached device was stopped by a notification, so it restarts although it was not
            // running now. One that was stopped but not detached is reopened and stays stopped. If
            // both sides of a duplex device are detached, the first to return finds the other
            // missing and does not start; the second one does.
            if ((wasDetached && !otherDetached) || (!wasDetached && wasStarted))
                bv::device_start_locked(pDevice);
        }
    }
    bv::device_unlock_transitions(pDevice);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE on_property_value_changed(wasapi_notification_client*, LPCWSTR,
                                                    const PROPERTYKEY) {
    return S_OK;
}

} // namespace

namespace bv {

// The system calls through this table by position, so the entries have to keep the order of
// IMMNotificationClient: the three IUnknown methods, then the five notifications. Each function
// takes the client as its first parameter, where a C++ method has its this pointer.
const wasapi_notification_methods kWasapiNotificationMethods = {
    query_interface,
    add_ref,
    release_ref,
    on_device_state_changed,
    on_device_added,
    on_device_removed,
    on_default_device_changed,
    on_property_value_changed,
};

// Polls in steps of a millisecond until no counted callback is running. It must not be called from
// such a callback, whose own count would keep it waiting forever. It waits for calls under way and
// does not stop new ones from arriving.
void wasapi_wait_for_notifications(wasapi_notification_client* pClient) {
    while (std::atomic_ref<uint32_t>(pClient->activeCalls).load() != 0)
        Sleep(1);
}

bv_result wasapi_reinit_direction(bv_device* pDevice, bv_device_type deviceType,
                                  const bv_device_id* pEndpointId) {
    wasapi_device* pState = wasapi_device_state(pDevice);
    const bool playback = deviceType == bv_device_type_playback;
    bv_device_direction& side = playback ? pDevice->playback : pDevice->capture;
    // A reference to the pointer in the device state, so that the release below and the later
    // assignment act on the state itself. Loopback counts as capture here, as does every type
    // other than playback.
    IAudioClient*& pClient = playback ? pState->pAudioClientPlayback : pState->pAudioClientCapture;
    // The old stream goes first, whatever becomes of the new one: a released client is never
    // used again.
    if (playback) {
        release(pState->pRenderClient);
    } else {
        release(pState->pCaptureClient);
    }
    release(pClient);
    // The replacement client has not been started, so a mark left over from the old one would be
    // wrong.
    store_running(playback ? pState->playbackRunning : pState->captureRunning, 0);

    // Built from what the application asked for, not from what the old stream was granted, so that
    // the new endpoint is negotiated with from the start and does not inherit the limits of the
    // previous one.
    wasapi_stream_request request;
    std::memset(&request, 0, sizeof(request));
    request.requestedFormat = side.format;
    request.requestedChannels = side.channels;
    request.requestedSampleRate = pDevice->sampleRate;
    std::memcpy(request.requestedChannelMap, side.channelMap, sizeof(request.requestedChannelMap));
    request.requestedPeriodFrames = pState->savedPeriodSizeInFrames;
    request.requestedPeriodMilliseconds = pState->savedPeriodSizeInMilliseconds;
    request.requestedPeriodCount = pState->savedPeriods;
    request.shareMode = side.shareMode;
    request.performanceProfile = pState->savedPerformanceProfile;
    request.noSystemResampling = pState->noSystemResampling;
    request.noSystemResamplingQuality = pState->noSystemResamplingQuality;
    request.noOffload = pState->noOffload;
    bv_result result = wasapi_init_stream(pDevice->pContext, deviceType, pEndpointId, &request);
    // wasapi_init_stream has released whatever it created by then, so there is nothing to free.
    // The direction is left without a stream, which reattach records as detached.
    if (result != BV_SUCCESS) return result;

    UINT32 bufferFrames = 0;
    // A client in event-driven mode cannot start without an event handle. The device's existing
    // event is used again, so whoever waits on it need not know that the client changed.
    HRESULT hr = request.pAudioClient->SetEventHandle(playback ? pState->hEventPlayback
                                                               : pState->hEventCapture);
    if (SUCCEEDED(hr)) hr = request.pAudioClient->GetBufferSize(&bufferFrames);
    if (FAILED(hr)) {
        // The request still owns the new interfaces until the assignments below, so a failure has
        // to give them back here.
        release(request.pRenderClient);
        release(request.pCaptureClient);
        release(request.pAudioClient);
        return bv_result_from_hresult(hr);
    }
    // From here on the device state owns the client and its service interface; the request is a
    // plain record and releases nothing.
    pClient = request.pAudioClient;
    if (playback) {
        pState->pRenderClient = request.pRenderClient;
        pState->bufferFramesPlayback = bufferFrames;
        pState->periodSizeInFramesPlayback = request.grantedPeriodFrames;
    } else {
        pState->pCaptureClient = request.pCaptureClient;
        pState->bufferFramesCapture = bufferFrames;
        pState->periodSizeInFramesCapture = request.grantedPeriodFrames;
    }
    side.internalFormat = request.grantedFormat;
    side.internalChannels = request.grantedChannels;
    side.internalSampleRate = request.grantedSampleRate;
    std::memcpy(side.internalChannelMap, request.grantedChannelMap,
                sizeof(side.internalChannelMap));
    side.internalPeriodSizeInFrames = request.grantedPeriodFrames;
    side.internalPeriods = request.grantedPeriodCount;
    std::memcpy(side.name, request.endpointName, sizeof(side.name));
    // The notifications compare against this id, so it has to name the endpoint really opened,
    // including when the default was asked for with a null id.
    side.id = request.id;
    return BV_SUCCESS;
}

} // namespace bv
