// The Null backend: one playback and one capture endpoint with no hardware behind them. Writes
// are discarded and reads are silence, both paced by the clock; an operation thread per device
// keeps the simulated clock so that starting and suspending it happen in one place.
#include "backends/null/null_backend.h"

#include "core/os.h"
#include "core/thread.h"
#include "device/backend.h"

#include <atomic>
#include <cstring>

namespace {

constexpr uint32_t kRequestNone = 0;
constexpr uint32_t kRequestStart = 1;
constexpr uint32_t kRequestSuspend = 2;
constexpr uint32_t kRequestKill = 3;

constexpr const char* kPlaybackName = "NULL Playback Device";
constexpr const char* kCaptureName = "NULL Capture Device";

// Detected once per process on the first start; every later reader sees it set.
std::atomic<uint64_t> g_clockFrequency{0};

auto& null_state(bv_device* pDevice) {
    return pDevice->backendState.null_device;
}

uint32_t load_started(bv_device* pDevice) {
    return std::atomic_ref<uint32_t>(null_state(pDevice).isStarted).load();
}

// Pacing waits also end once the device has been asked to stop, so that a stop is answered
// within one sleep rather than after the rest of a period. The transfer then returns short and
// the period it waited for is left uncounted: the clock did not run through it.
bool keep_pacing(bv_device* pDevice) {
    return load_started(pDevice) != 0 && bv::device_state(pDevice) == BV_STATE_STARTED;
}
void store_started(bv_device* pDevice, uint32_t value) {
    std::atomic_ref<uint32_t>(null_state(pDevice).isStarted).store(value);
}

// The clock inputs are written by the operation thread and read by the worker; atomics keep
// those reads whole.
int64_t load_origin(bv_device* pDevice) {
    return std::atomic_ref<int64_t>(null_state(pDevice).clockOrigin).load();
}
double load_elapsed(bv_device* pDevice) {
    return std::atomic_ref<double>(null_state(pDevice).elapsedBeforePause).load();
}

double seconds_since(int64_t origin) {
    const uint64_t frequency = g_clockFrequency.load();
    if (frequency == 0) return 0.0;
    const int64_t now = static_cast<int64_t>(bv::os::clock_ticks());
    return static_cast<double>(now - origin) / static_cast<double>(frequency);
}

uint64_t cursor_frames(bv_device* pDevice) {
    const uint32_t rate =
        pDevice->type == bv_device_type_capture || pDevice->type == bv_device_type_duplex
            ? pDevice->capture.internalSampleRate
            : pDevice->playback.internalSampleRate;
    const double seconds = load_elapsed(pDevice) + seconds_since(load_origin(pDevice));
    return static_cast<uint64_t>(seconds * rate);
}

uint32_t operation_thread(void* pData) {
    bv_device* pDevice = static_cast<bv_device*>(pData);
    auto& s = null_state(pDevice);
    for (;;) {
        bv_event_wait(&s.requestEvent);
        const uint32_t operation = s.operation;
        s.operation = kRequestNone;
        if (operation == kRequestKill) break;
        bv_result result = BV_SUCCESS;
        if (operation == kRequestStart) {
            if (g_clockFrequency.load() == 0) g_clockFrequency.store(bv::os::clock_frequency());
            std::atomic_ref<int64_t>(s.clockOrigin)
                .store(static_cast<int64_t>(bv::os::clock_ticks()));
        } else if (operation == kRequestSuspend) {
            const double banked = load_elapsed(pDevice) + seconds_since(load_origin(pDevice));
            std::atomic_ref<double>(s.elapsedBeforePause).store(banked);
            std::atomic_ref<int64_t>(s.clockOrigin)
                .store(static_cast<int64_t>(bv::os::clock_ticks()));
        } else {
            result = BV_INVALID_OPERATION;
        }
        s.requestResult = result;
        bv_event_signal(&s.requestDoneEvent);
        bv_semaphore_release(&s.requestSemaphore);
    }
    s.requestResult = BV_SUCCESS;
    bv_event_signal(&s.requestDoneEvent);
    bv_semaphore_release(&s.requestSemaphore);
    return 0;
}

bv_result post_request(bv_device* pDevice, uint32_t operation) {
    auto& s = null_state(pDevice);
    const bv_result waited = bv_semaphore_wait(&s.requestSemaphore);
    if (waited != BV_SUCCESS) return waited;
    s.operation = operation;
    if (bv_event_signal(&s.requestEvent) != BV_SUCCESS) return BV_ERROR;
    if (bv_event_wait(&s.requestDoneEvent) != BV_SUCCESS) return BV_ERROR;
    return s.requestResult;
}

void fill_info(bv_device_type type, bv_device_info* pInfo) {
    bv_strcpy_s(pInfo->name, sizeof(pInfo->name),
                type == bv_device_type_playback ? kPlaybackName : kCaptureName);
    pInfo->isDefault = BV_TRUE;
}

bv_result null_uninit_context(bv_context* pContext) {
    return pContext->backend == bv_backend_null ? BV_SUCCESS : BV_INVALID_ARGS;
}

bv_result null_enumerate(bv_context* pContext, bv_device_enum_proc callback, void* pUserData) {
    bv_device_info info;
    std::memset(&info, 0, sizeof(info));
    fill_info(bv_device_type_playback, &info);
    if (!callback(pContext, bv_device_type_playback, &info, pUserData)) return BV_SUCCESS;
    std::memset(&info, 0, sizeof(info));
    fill_info(bv_device_type_capture, &info);
    callback(pContext, bv_device_type_capture, &info, pUserData);
    return BV_SUCCESS;
}

bv_result null_get_device_info(bv_context*, bv_device_type type, const bv_device_id* pDeviceID,
                               bv_device_info* pInfo) {
    if (pDeviceID != nullptr && pDeviceID->nullbackend != 0) return BV_NO_DEVICE;
    fill_info(type, pInfo);
    bv_device_info_add_native_data_format(pInfo, bv_format_unknown, 0, 0, 0);
    return BV_SUCCESS;
}

void complete_descriptor(bv_device_descriptor* pDescriptor, bv_performance_profile profile) {
    if (pDescriptor->format == bv_format_unknown) pDescriptor->format = bv_format_f32;
    if (pDescriptor->channels == 0) pDescriptor->channels = 2;
    if (pDescriptor->sampleRate == 0) pDescriptor->sampleRate = 48000;
    if (pDescriptor->channelMap[0] == 0)
        bv_get_standard_channel_map(bv_standard_channel_map_default, pDescriptor->channels,
                                    pDescriptor->channelMap);
    if (pDescriptor->periodSizeInFrames == 0) {
        uint32_t milliseconds = pDescriptor->periodSizeInMilliseconds;
        if (milliseconds == 0) milliseconds = profile == bv_performance_profile_relaxed ? 100 : 10;
        pDescriptor->periodSizeInFrames = static_cast<uint32_t>(
            static_cast<uint64_t>(pDescriptor->sampleRate) * milliseconds / 1000);
    }
}

bv_result null_init_device(bv_device* pDevice, const bv_device_config* pConfig,
                           bv_device_descriptor* pPlayback, bv_device_descriptor* pCapture) {
    auto& s = null_state(pDevice);
    std::memset(&s, 0, sizeof(s));
    if (pConfig->deviceType == bv_device_type_loopback) return BV_DEVICE_TYPE_NOT_SUPPORTED;
    const bv_device_type type = pConfig->deviceType;
    if (type == bv_device_type_capture || type == bv_device_type_duplex)
        complete_descriptor(pCapture, pConfig->performanceProfile);
    if (type == bv_device_type_playback || type == bv_device_type_duplex)
        complete_descriptor(pPlayback, pConfig->performanceProfile);

    bv_result result = bv_event_init(&s.requestEvent);
    if (result != BV_SUCCESS) return result;
    result = bv_event_init(&s.requestDoneEvent);
    if (result != BV_SUCCESS) {
        bv_event_uninit(&s.requestEvent);
        return result;
    }
    result = bv_semaphore_init(1, &s.requestSemaphore);
    if (result != BV_SUCCESS) {
        bv_event_uninit(&s.requestDoneEvent);
        bv_event_uninit(&s.requestEvent);
        return result;
    }
    bv_context* pContext = pDevice->pContext;
    result = bv_thread_create(&s.simThread, pContext->threadPriority, 0, operation_thread, pDevice,
                              &pContext->allocationCallbacks);
    if (result != BV_SUCCESS) {
        bv_semaphore_uninit(&s.requestSemaphore);
        bv_event_uninit(&s.requestDoneEvent);
        bv_event_uninit(&s.requestEvent);
    }
    return result;
}

bv_result null_uninit_device(bv_device* pDevice) {
    auto& s = null_state(pDevice);
    post_request(pDevice, kRequestKill);
    bv_thread_wait(&s.simThread);
    bv_semaphore_uninit(&s.requestSemaphore);
    bv_event_uninit(&s.requestDoneEvent);
    bv_event_uninit(&s.requestEvent);
    return BV_SUCCESS;
}

bv_result null_start_device(bv_device* pDevice) {
    post_request(pDevice, kRequestStart);
    store_started(pDevice, 1);
    return BV_SUCCESS;
}

bv_result null_stop_device(bv_device* pDevice) {
    post_request(pDevice, kRequestSuspend);
    store_started(pDevice, 0);
    return BV_SUCCESS;
}

bv_result null_write_frames(bv_device* pDevice, const void*, uint32_t frameCount,
                            uint32_t* pFramesWritten) {
    auto& s = null_state(pDevice);
    const bool startedOnEntry = load_started(pDevice) != 0;
    uint32_t written = 0;
    while (written < frameCount) {
        const uint32_t take = frameCount - written < s.playbackPeriodFramesLeft
                                  ? frameCount - written
                                  : s.playbackPeriodFramesLeft;
        written += take;
        s.playbackPeriodFramesLeft -= take;
        if (s.playbackPeriodFramesLeft == 0) {
            // The simulated endpoint starts playing once a whole period has been queued.
            if (load_started(pDevice) == 0 && !startedOnEntry) {
                post_request(pDevice, kRequestStart);
                store_started(pDevice, 1);
            }
        }
        if (written == frameCount) break;
        while (keep_pacing(pDevice) && cursor_frames(pDevice) < s.playbackFramesDone)
            bv_sleep(10);
        // A stop that cut the wait short: the period is not due, so it is not queued, and the
        // position never runs ahead of the clock by more than the one period playback leads.
        if (cursor_frames(pDevice) < s.playbackFramesDone) break;
        s.playbackFramesDone += pDevice->playback.internalPeriodSizeInFrames;
        s.playbackPeriodFramesLeft = pDevice->playback.internalPeriodSizeInFrames;
    }
    if (pFramesWritten != nullptr) *pFramesWritten = written;
    return BV_SUCCESS;
}

bv_result null_read_frames(bv_device* pDevice, void* pFrames, uint32_t frameCount,
                           uint32_t* pFramesRead) {
    auto& s = null_state(pDevice);
    const bv_format format = pDevice->capture.internalFormat;
    const uint32_t channels = pDevice->capture.internalChannels;
    uint32_t read = 0;
    while (read < frameCount) {
        const uint32_t take = frameCount - read < s.capturePeriodFramesLeft
                                  ? frameCount - read
                                  : s.capturePeriodFramesLeft;
        // The format's silence, so that u8 endpoints deliver 128 rather than full negative swing.
        bv_silence_pcm_frames(bv_offset_pcm_frames_ptr(pFrames, read, format, channels), take,
                              format, channels);
        read += take;
        s.capturePeriodFramesLeft -= take;
        if (read == frameCount) break;
        const uint32_t period = pDevice->capture.internalPeriodSizeInFrames;
        while (keep_pacing(pDevice) && cursor_frames(pDevice) < s.captureFramesDone + period)
            bv_sleep(10);
        // A stop that cut the wait short: the period has not elapsed, so it is not delivered.
        if (cursor_frames(pDevice) < s.captureFramesDone + period) break;
        s.captureFramesDone += period;
        s.capturePeriodFramesLeft = period;
    }
    if (pFramesRead != nullptr) *pFramesRead = read;
    return BV_SUCCESS;
}

// Worker-driven through blocking transfers: the device's worker runs the default loop, so there
// is no data loop of its own to run or wake.
constexpr bv_backend_ops kNullOps = {
    .initContext = bv::null_init_context,
    .uninitContext = null_uninit_context,
    .enumerateDevices = null_enumerate,
    .getDeviceInfo = null_get_device_info,
    .initDevice = null_init_device,
    .uninitDevice = null_uninit_device,
    .startDevice = null_start_device,
    .stopDevice = null_stop_device,
    .readFrames = null_read_frames,
    .writeFrames = null_write_frames,
    .runDataLoop = nullptr,
    .wakeDataLoop = nullptr,
};

} // namespace

namespace bv {

bv_result null_init_context(bv_context*, const bv_context_config*, bv_backend_ops* pCallbacks) {
    *pCallbacks = kNullOps;
    return BV_SUCCESS;
}

} // namespace bv
