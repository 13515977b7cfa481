// The WASAPI backend: endpoints of the MMDevice API, streams of IAudioClient. This header is the
// backend's inside, shared by its files and its tests; the device core reaches the backend only
// through bv::wasapi_init_context and the table it fills.
#pragma once

#include "backends/wasapi/wasapi_backend.h"
#include "brivane.h"

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// Translates a COM or audio-client status into the library's result (also used by the
// DirectSound backend).
bv_result bv_result_from_hresult(HRESULT hr);

namespace bv {

// ---- context state ----

inline constexpr uint32_t kWasapiCommandCapacity = 4;

enum wasapi_command_code : int32_t {
    kWasapiCommandQuit = 1,
    kWasapiCommandCreateService = 2,
};

// A request to the context's command thread. The poster fills code and data; the queue sets
// pEvent to the poster's completion event.
struct wasapi_command {
    int32_t code;
    bv_event* pEvent;
    union {
        // GetService of the render client (playback) or the capture client (other types).
        struct {
            int32_t deviceType;
            IAudioClient* pAudioClient;
            void** ppService;
            bv_result* pResult;
        } createService;
        struct {
            int32_t unused;
        } quit;
    } data;
};

// The backend's state in the context (inside bv_context::backendState).
struct wasapi_context {
    bv_thread commandWorker;
    bv_mutex commandMutex;
    bv_semaphore commandSignal; // counts queued commands
    bv_semaphore commandRoom;   // counts free slots: a poster waits here with no lock held
    uint32_t commandHead;
    uint32_t commandPending;
    wasapi_command commands[kWasapiCommandCapacity];
};

static_assert(sizeof(wasapi_context) <= sizeof(bv_context::backendState));
static_assert(alignof(wasapi_context) <= alignof(bv_context));

inline wasapi_context* wasapi_context_state(bv_context* pContext) {
    return reinterpret_cast<wasapi_context*>(pContext->backendState.reserved);
}

// The command thread. init starts it when the context is made (the state is zeroed), uninit ends
// it when the context goes. post hands a command over and blocks until it has been executed
// (any thread but the command thread; it waits for room when the queue is full).
bv_result wasapi_commands_init(bv_context* pContext);
void wasapi_commands_uninit(bv_context* pContext);
bv_result wasapi_post_command(wasapi_context* pState, const wasapi_command& command);
// What the command thread does with a create-service command.
void wasapi_execute_create_service(const wasapi_command& command);

// ---- device state ----

// The endpoint-notification object every device embeds, laid out as a COM object (method table
// first) so that the system's notification threads can call it as an IMMNotificationClient. It
// lives and dies with the device: AddRef and Release only count.
struct wasapi_notification_client;
struct wasapi_notification_methods {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(wasapi_notification_client*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(wasapi_notification_client*);
    ULONG(STDMETHODCALLTYPE* Release)(wasapi_notification_client*);
    HRESULT(STDMETHODCALLTYPE* OnDeviceStateChanged)(wasapi_notification_client*, LPCWSTR, DWORD);
    HRESULT(STDMETHODCALLTYPE* OnDeviceAdded)(wasapi_notification_client*, LPCWSTR);
    HRESULT(STDMETHODCALLTYPE* OnDeviceRemoved)(wasapi_notification_client*, LPCWSTR);
    HRESULT(STDMETHODCALLTYPE* OnDefaultDeviceChanged)
    (wasapi_notification_client*, EDataFlow, ERole, LPCWSTR);
    HRESULT(STDMETHODCALLTYPE* OnPropertyValueChanged)
    (wasapi_notification_client*, LPCWSTR, const PROPERTYKEY);
};
struct wasapi_notification_client {
    const wasapi_notification_methods* pMethods;
    uint32_t refCount; // accessed atomically; starts at 1
    bv_device* pDevice;
    uint32_t activeCalls; // notifications under way, accessed atomically
};

// Waits until no notification is under way; after unregistering, none can begin.
void wasapi_wait_for_notifications(wasapi_notification_client* pClient);

// The methods of every device's notification client (notification.cpp).
extern const wasapi_notification_methods kWasapiNotificationMethods;

inline IMMNotificationClient* as_com_object(wasapi_notification_client* pClient) {
    return reinterpret_cast<IMMNotificationClient*>(pClient);
}

// The backend's state in a device (inside bv_device::backendState).
struct wasapi_device {
    IAudioClient* pAudioClientPlayback;
    IAudioClient* pAudioClientCapture;
    IAudioRenderClient* pRenderClient;
    IAudioCaptureClient* pCaptureClient;
    IMMDeviceEnumerator* pDeviceEnumerator; // kept while the notification client is registered
    wasapi_notification_client notificationClient;
    HANDLE hEventPlayback;
    HANDLE hEventCapture;
    uint32_t bufferFramesPlayback; // from GetBufferSize
    uint32_t bufferFramesCapture;
    // The request at init, for re-creating a stream after a route change.
    uint32_t savedPeriodSizeInFrames;
    uint32_t savedPeriodSizeInMilliseconds;
    uint32_t savedPeriods;
    bv_performance_profile savedPerformanceProfile;
    uint32_t periodSizeInFramesPlayback;
    uint32_t periodSizeInFramesCapture;
    uint32_t captureRunning; // accessed atomically
    uint32_t playbackRunning;
    bv_bool8 noSystemResampling;
    bv_bool8 noSystemResamplingQuality;
    bv_bool8 noOffload;
    bv_bool8 followDefaultCapture;
    bv_bool8 followDefaultPlayback;
    bv_bool8 playbackDetached;
    bv_bool8 captureDetached;
};

static_assert(sizeof(wasapi_device) <= sizeof(bv_device::backendState));
static_assert(alignof(wasapi_device) <= alignof(bv_device));

inline wasapi_device* wasapi_device_state(bv_device* pDevice) {
    return reinterpret_cast<wasapi_device*>(pDevice->backendState.reserved);
}

// The directions a device type uses.
inline bool wasapi_uses_capture(bv_device_type type) {
    return type == bv_device_type_capture || type == bv_device_type_duplex ||
           type == bv_device_type_loopback;
}
inline bool wasapi_uses_playback(bv_device_type type) {
    return type == bv_device_type_playback || type == bv_device_type_duplex;
}

// captureRunning and playbackRunning, read and written atomically.
inline uint32_t load_running(uint32_t& flag) {
    return std::atomic_ref<uint32_t>(flag).load();
}
inline void store_running(uint32_t& flag, uint32_t value) {
    std::atomic_ref<uint32_t>(flag).store(value);
}

// ---- streams ----

// One direction's stream: what the device asks for, and what the endpoint grants.
struct wasapi_stream_request {
    // in
    bv_format requestedFormat;
    uint32_t requestedChannels;
    uint32_t requestedSampleRate; // 0: the endpoint's
    bv_channel requestedChannelMap[BV_MAX_CHANNELS];
    uint32_t requestedPeriodFrames;       // 0: from the milliseconds
    uint32_t requestedPeriodMilliseconds; // 0: the profile's default
    uint32_t requestedPeriodCount;        // 0: 3
    bv_share_mode shareMode;
    bv_performance_profile performanceProfile;
    bv_bool8 noSystemResampling;
    bv_bool8 noSystemResamplingQuality;
    bv_bool8 noOffload;
    // out
    IAudioClient* pAudioClient;
    IAudioRenderClient* pRenderClient;
    IAudioCaptureClient* pCaptureClient;
    bv_format grantedFormat;
    uint32_t grantedChannels;
    uint32_t grantedSampleRate;
    bv_channel grantedChannelMap[BV_MAX_CHANNELS];
    uint32_t grantedPeriodFrames;
    uint32_t grantedPeriodCount;
    bv_bool32 usesLowLatencyClient;
    char endpointName[BV_DEVICE_NAME_SIZE]; // UTF-8
    bv_device_id id;
};

// Opens the stream of one direction (playback, capture or loopback; duplex is BV_INVALID_ARGS)
// on the endpoint of pDeviceID (null: the default endpoint of the flow). On success the request
// holds the audio client and its service client, which the caller then owns.
bv_result wasapi_init_stream(bv_context* pContext, bv_device_type deviceType,
                             const bv_device_id* pDeviceID, wasapi_stream_request* pRequest);

// ---- the table ----

// The backend's constant table; initContext copies it into the context.
extern const bv_backend_ops kWasapiOps;

bv_result wasapi_uninit_context(bv_context* pContext);
bv_result wasapi_init_device(bv_device* pDevice, const bv_device_config* pConfig,
                             bv_device_descriptor* pDescriptorPlayback,
                             bv_device_descriptor* pDescriptorCapture);
bv_result wasapi_uninit_device(bv_device* pDevice);
bv_result wasapi_start_device(bv_device* pDevice);
bv_result wasapi_stop_device(bv_device* pDevice);
bv_result wasapi_run_data_loop(bv_device* pDevice);
bv_result wasapi_wake_data_loop(bv_device* pDevice);
// Re-creates one direction's stream (playback, capture or loopback) on the endpoint of
// pEndpointId (null: the default endpoint), with the device stopped and its transition lock held.
// The old stream is released first, also when the new one cannot be made.
bv_result wasapi_reinit_direction(bv_device* pDevice, bv_device_type deviceType,
                                  const bv_device_id* pEndpointId);

// Wave formats (also used by the DirectSound backend).
// The sample format a WAVEFORMATEX or WAVEFORMATEXTENSIBLE describes; bv_format_unknown for any
// other. An extensible tag counts only when cbSize holds the extensible part.
bv_format format_from_wave_format(const WAVEFORMATEX* pWF);
// Copies a format into an extensible record: 18 + cbSize bytes at most, the rest zeroed.
void copy_wave_format(const WAVEFORMATEX* pSrc, WAVEFORMATEXTENSIBLE* pDst);
// The channel positions of a speaker mask for `channels` channels, capped at BV_MAX_CHANNELS
// entries; returns the number of entries written.
uint32_t channel_map_from_channel_mask(DWORD channelMask, uint32_t channels, bv_channel* pMap);
// The speaker mask of a channel map.
DWORD channel_mask_from_channel_map(const bv_channel* pMap, uint32_t channels);
// An extensible format for a sample format, channel count (capped at BV_MAX_CHANNELS), rate and
// map (null: the standard Microsoft order). False for a format it cannot describe.
bool make_wave_format(bv_format format, uint32_t channels, uint32_t sampleRate,
                      const bv_channel* pMap, WAVEFORMATEXTENSIBLE* pWF);
// The first format a driver's WAVE_FORMAT_* capability flags offer, in the order 48, 44.1,
// 22.05, 11.025 and 96 kHz at 16 bits, then the same at 8 bits, using the mono or the stereo
// flags (used by the DirectSound and WinMM backends). False when none is set.
bool format_from_capability_flags(DWORD formats, bool stereo, WORD* pBits, DWORD* pSampleRate);

} // namespace bv
