// Device configuration, init and uninit, the state machine with its worker thread, and the
// master volume.
#include "core/memory.h"
#include "core/thread.h"
#include "device/device_internal.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace {

using bv::device_state;
using bv::swap_device_state;

// Duplex belongs to both side tests, so code that checks capture and then playback handles both of
// its directions. Loopback counts as capture alone: its data arrives through pDevice->capture.
bool is_capture_side(bv_device_type type) {
    return type == bv_device_type_capture || type == bv_device_type_duplex ||
           type == bv_device_type_loopback;
}
bool is_playback_side(bv_device_type type) {
    return type == bv_device_type_playback || type == bv_device_type_duplex;
}

// A map whose first entry is 0 means "not set" and passes with no further check;
// complete_client_side fills it in later. A set map needs a channel count from 1 to
// BV_MAX_CHANNELS and no repeated entry, so a map given together with a channel count of 0 is
// refused.
bool is_valid_config_channel_map(const bv_channel* pMap, uint32_t channels) {
    if (pMap[0] == 0) return true;
    if (channels < 1 || channels > BV_MAX_CHANNELS) return false;
    for (uint32_t i = 0; i < channels; ++i) {
        // Compares each pair once. For three channels holding {1, 2, 1}, i = 0 meets j = 2, finds
        // the repeat and refuses the map. Entries past the channel count are not looked at.
        for (uint32_t j = i + 1; j < channels; ++j) {
            if (pMap[i] == pMap[j]) return false;
        }
    }
    return true;
}

// Without a context there is no log to reach, so the message is dropped.
void post_warning(bv_device* pDevice, const char* pMessage) {
    if (pDevice->pContext != nullptr)
        bv_log_post(pDevice->pContext->pLog, BV_LOG_LEVEL_WARNING, pMessage);
}

// Runs on whichever thread completes the stop: the worker in worker_finish_run, the stopping
// caller in device_stop_locked, or the thread that called device_report_stopped. Those paths set
// the stopped state before coming here.
void call_stop_callback(bv_device* pDevice) {
    if (pDevice->stopCallback != nullptr) pDevice->stopCallback(pDevice);
}

// COM on the worker thread, through the context's loaded entry points; without them (any
// platform but Windows) these do nothing.
void worker_com_init(bv_context* pContext) {
    using co_init_proc = long (*)(void*, unsigned long);
    if (pContext->win32.pCoInitializeEx != nullptr)
        reinterpret_cast<co_init_proc>(pContext->win32.pCoInitializeEx)(nullptr, 0);
}
void worker_com_uninit(bv_context* pContext) {
    using co_uninit_proc = void (*)();
    if (pContext->win32.pCoUninitialize != nullptr)
        reinterpret_cast<co_uninit_proc>(pContext->win32.pCoUninitialize)();
}

// Leaves the started state once the backend has stopped, then calls the stop callback, which so
// sees the device stopped. A stop request (stopping) is answered through stoppedEvent after the
// callback; a loop that ended by itself announces nothing, so no stop can later mistake a kept
// signal for its own. Uninitialised is never overwritten.
void worker_finish_run(bv_device* pDevice) {
    // The two swaps tell the two endings apart. If the loop ended while the state was still
    // started, the first swap succeeds and nobody is waiting. If a stop request got in first, the
    // state is stopping, so the first swap fails and the second succeeds. When neither matches,
    // the state is left alone and nothing is signalled.
    const bool requested = !swap_device_state(pDevice, BV_STATE_STARTED, BV_STATE_STOPPED) &&
                           swap_device_state(pDevice, BV_STATE_STOPPING, BV_STATE_STOPPED);
    call_stop_callback(pDevice);
    // Signalled after the callback, so the thread waiting in device_stop_locked returns once the
    // callback has finished and can go on to tear the device down.
    if (requested) bv_event_signal(&pDevice->stoppedEvent);
}

// Body of the worker thread. It sleeps on wakeEvent, and each wake is explained by the device
// state: starting means run one session from backend start to backend stop, uninitialised means
// exit, anything else means sleep again. Start and stop requests are thus passed as a state change
// followed by an event, and their order matters.
uint32_t worker_main(void* pData) {
    bv_device* pDevice = static_cast<bv_device*>(pData);
    bv_context* pContext = pDevice->pContext;
    // Everything this thread runs is the device's own: backend slots and both callbacks.
    const bv::callback_scope worker(pDevice, bv::kWorkerThread);
    worker_com_init(pContext);
    // Bv_device_init waits on stoppedEvent for this first move to stopped, so the state has to
    // change before the signal; otherwise init could return a device that still looks
    // uninitialised.
    swap_device_state(pDevice, BV_STATE_UNINITIALIZED, BV_STATE_STOPPED);
    bv_event_signal(&pDevice->stoppedEvent);

    for (;;) {
        bv_event_wait(&pDevice->wakeEvent);
        // Clears the result of an earlier failed start. device_start_locked reads this field after
        // startedEvent, so it must be settled before that event is signalled.
        pDevice->workerResult = BV_SUCCESS;
        const uint32_t state = device_state(pDevice);
        // Teardown sets this state before it signals wakeEvent, which makes this the way out of
        // the loop.
        if (state == BV_STATE_UNINITIALIZED) break;
        if (state != BV_STATE_STARTING) continue;

        if (pContext->callbacks.startDevice != nullptr) {
            const bv_result result = pContext->callbacks.startDevice(pDevice);
            if (result != BV_SUCCESS) {
                pDevice->workerResult = result;
                // Back to stopped before the starter is released, so that it finds a device it can
                // start again. The stop callback is not called, as the device did not reach the
                // started state.
                swap_device_state(pDevice, BV_STATE_STARTING, BV_STATE_STOPPED);
                bv_event_signal(&pDevice->startedEvent);
                continue;
            }
        }
        swap_device_state(pDevice, BV_STATE_STARTING, BV_STATE_STARTED);
        // Releases the caller of start before the data loop begins, because the loop runs for the
        // whole session and the caller would otherwise block until the device stopped.
        bv_event_signal(&pDevice->startedEvent);

        // A backend with its own loop uses it; the others share the generic read and write loop.
        // Either one returns when a stop is requested or when it ends by itself.
        const bv_result loopResult = pContext->callbacks.runDataLoop != nullptr
                                         ? pContext->callbacks.runDataLoop(pDevice)
                                         : bv::device_read_write_loop(pDevice);
        // A backend failure ends the run by itself: say why before the device stops. The loop
        // is over, so this costs the audio path nothing.
        if (loopResult != BV_SUCCESS) {
            bv_report_error(pContext, pDevice, "The device's data loop failed: %s (%d).",
                            bv_result_description(loopResult), static_cast<int>(loopResult));
        }
        // The backend is stopped while the state is still started or stopping. Changing the state
        // first would let another thread start the device again before the backend had come to
        // rest.
        if (pContext->callbacks.stopDevice != nullptr) pContext->callbacks.stopDevice(pDevice);
        worker_finish_run(pDevice);
    }
    worker_com_uninit(pContext);
    return 0;
}

// The ring that carries a callback-driven duplex device's capture to its playback side, for a
// capture period of the given size.
bv_result init_duplex_ring(bv_device* pDevice, uint32_t capturePeriodSizeInFrames,
                           bv_duplex_rb* pRing) {
    // The ring takes the client's format and channel count together with the client and device
    // rates, so it can be built only after device_post_init has filled in whatever the config left
    // at zero.
    return bv_duplex_rb_init(pDevice->capture.format, pDevice->capture.channels,
                             pDevice->sampleRate, pDevice->capture.internalSampleRate,
                             capturePeriodSizeInFrames, &pDevice->pContext->allocationCallbacks,
                             pRing);
}

// Needs all four objects to exist and no thread to be using them. Teardown therefore calls it
// after the worker has been joined and the backend's device is gone; the partial failures in
// bv_device_init undo their objects one by one instead.
void release_sync_objects(bv_device* pDevice) {
    bv_event_uninit(&pDevice->stoppedEvent);
    bv_event_uninit(&pDevice->startedEvent);
    bv_event_uninit(&pDevice->wakeEvent);
    bv_mutex_uninit(&pDevice->transitionLock);
}

// Teardown after the backend's device exists, shared by uninit and the late init failures
// (where the state is still uninitialised and bv_device_uninit would do nothing).
void teardown(bv_device* pDevice, bool threadStarted, bool ringReady) {
    // Read before anything is released, since the backend call further down still needs the
    // context. The context itself is not freed here; bv_device_uninit does that when the device
    // owns it.
    bv_context* pContext = pDevice->pContext;
    // Under the transition lock, so that a backend's own thread that changes the device under it
    // (stream rerouting) either finishes first or finds the device uninitialised; one that
    // restarted the device meanwhile has it stopped here.
    bv_mutex_lock(&pDevice->transitionLock);
    if (device_state(pDevice) == BV_STATE_STARTED) bv::device_stop_locked(pDevice);
    // Has to come before the wake signal: the worker leaves its loop when it wakes to this state,
    // and with any other it would go back to sleep and the join would hang.
    bv::set_device_state(pDevice, BV_STATE_UNINITIALIZED);
    bv_mutex_unlock(&pDevice->transitionLock);
    if (threadStarted) {
        bv_event_signal(&pDevice->wakeEvent);
        // The worker runs backend slots and uses the converters and events, so it must have ended
        // before any of them are released.
        bv_thread_wait(&pDevice->thread);
    }
    // The backend's device goes before the converters and the ring, because a backend that drives
    // the callbacks from its own thread may use them until its device is closed.
    if (pContext->callbacks.uninitDevice != nullptr) pContext->callbacks.uninitDevice(pDevice);
    // Both sides are released whatever the device type or the stage init reached. A side that was
    // not set up still holds the zeroes that bv_device_init wrote.
    bv_data_converter_uninit(&pDevice->capture.converter);
    bv_data_converter_uninit(&pDevice->playback.converter);
    release_sync_objects(pDevice);
    if (ringReady) bv_duplex_rb_uninit(&pDevice->duplexRing);
}

// Takes the client's half of the settings; the internal fields are filled later by
// adopt_descriptor. A null device ID leaves dst.id at the zeroes set by bv_device_init, and zero
// channels copy no map entries, which leaves the map "not set".
void copy_direction_config(const bv_device_direction_config& src, bv_device_direction& dst) {
    if (src.pDeviceID != nullptr) std::memcpy(&dst.id, src.pDeviceID, sizeof(dst.id));
    dst.shareMode = src.shareMode;
    dst.format = src.format;
    dst.channels = src.channels;
    // Never more entries than the map holds, whatever the side's (unvalidated) count says.
    const uint32_t entries = src.channels < BV_MAX_CHANNELS ? src.channels : BV_MAX_CHANNELS;
    std::memcpy(dst.channelMap, src.channelMap, entries * sizeof(bv_channel));
    dst.channelMixMode = src.channelMixMode;
}

// Builds the request for one direction. The backend's initDevice receives the descriptor by
// pointer and may replace the values with what the hardware really uses; adopt_descriptor then
// reads them back.
void fill_descriptor(const bv_device_config* pConfig, const bv_device_direction_config& side,
                     bv_device_descriptor* pDescriptor) {
    std::memset(pDescriptor, 0, sizeof(*pDescriptor));
    // Borrowed from the caller's config, not copied, so the descriptor must not outlive the
    // bv_device_init call.
    pDescriptor->pDeviceID = side.pDeviceID;
    pDescriptor->shareMode = side.shareMode;
    pDescriptor->format = side.format;
    pDescriptor->channels = side.channels;
    pDescriptor->sampleRate = pConfig->sampleRate;
    std::memcpy(pDescriptor->channelMap, side.channelMap, sizeof(pDescriptor->channelMap));
    pDescriptor->periodSizeInFrames = pConfig->periodSizeInFrames;
    pDescriptor->periodSizeInMilliseconds = pConfig->periodSizeInMilliseconds;
    // Zero periods in the config means 3. The period size has no such default here: both the frame
    // and the millisecond values pass through as given, even when zero.
    pDescriptor->periodCount = pConfig->periods != 0 ? pConfig->periods : 3;
}

// Accepts the backend's answer for one side. Format, channel count and rate are checked before the
// first write, so a refused descriptor leaves the side unchanged. The checks matter because the
// converter and the period arithmetic are built on these values.
bool adopt_descriptor(const bv_device_descriptor& descriptor, bv_device_direction& side) {
    if (descriptor.format == bv_format_unknown || descriptor.channels < 1 ||
        descriptor.channels > BV_MAX_CHANNELS || descriptor.sampleRate == 0)
        return false;
    side.internalFormat = descriptor.format;
    side.internalChannels = descriptor.channels;
    side.internalSampleRate = descriptor.sampleRate;
    std::memcpy(side.internalChannelMap, descriptor.channelMap, sizeof(side.internalChannelMap));
    side.internalPeriods = descriptor.periodCount;
    // A size in frames wins; otherwise the milliseconds are converted at the device's real rate,
    // rounding down: 10 ms at 48000 Hz gives 480 frames, and 5 ms at 44100 Hz gives 220. The
    // product is formed in 64 bits because at 48000 Hz it would pass the 32-bit limit from about
    // 89 seconds.
    side.internalPeriodSizeInFrames =
        descriptor.periodSizeInFrames != 0
            ? descriptor.periodSizeInFrames
            : static_cast<uint32_t>(static_cast<uint64_t>(descriptor.periodSizeInMilliseconds) *
                                    descriptor.sampleRate / 1000);
    return true;
}

// Asks the context for the endpoint's name and falls back to a fixed text when the query fails:
// pDefaultName if no ID was given, pName if one was. A failed query therefore does not fail the
// init.
void name_endpoint(bv_device* pDevice, bv_device_type queryType, const bv_device_id* pID,
                   bv_device_direction& side, const char* pDefaultName, const char* pName) {
    bv_device_info info;
    if (bv_context_get_device_info(pDevice->pContext, queryType, pID, side.shareMode, &info) ==
        BV_SUCCESS) {
        bv_strncpy_s(side.name, sizeof(side.name), info.name, sizeof(side.name) - 1);
    } else {
        bv_strcpy_s(side.name, sizeof(side.name), pID == nullptr ? pDefaultName : pName);
    }
}

// Fills what the client left open from the device's own values, so adopt_descriptor must have run.
// Values already set are kept, which makes a second call harmless to the client's choices.
void complete_client_side(bv_device_direction& side) {
    if (side.format == bv_format_unknown) side.format = side.internalFormat;
    // Must precede the map step, which compares the two counts. A client that gave no count ends
    // up equal to the device and so inherits its map.
    if (side.channels == 0) side.channels = side.internalChannels;
    if (side.channelMap[0] == 0) {
        // With equal counts the device's map is copied and no channel has to move. With 2 client
        // channels on a 6-channel device the maps cannot match, so the client gets the default map
        // for 2 channels, or a zeroed one in plain mode.
        if (side.channels == side.internalChannels) {
            std::memcpy(side.channelMap, side.internalChannelMap, sizeof(side.channelMap));
        } else if (side.channelMixMode == bv_channel_mix_mode_plain) {
            std::memset(side.channelMap, 0, sizeof(side.channelMap));
        } else {
            bv_get_standard_channel_map(bv_standard_channel_map_default, side.channels,
                                        side.channelMap);
        }
    }
}

// Capture converts from the device's format to the client's, playback the other way round, so
// every in/out pair is swapped between the branches. For a client at 48000 Hz on a 44100 Hz
// device, capture resamples 44100 to 48000 and playback 48000 to 44100. The client's rate is
// pDevice->sampleRate, which must not be zero by now.
bv_result build_converter(bv_device* pDevice, bv_device_direction& side, bool captureSide) {
    bv_data_converter_config config;
    if (captureSide) {
        config = bv_data_converter_config_init(side.internalFormat, side.format,
                                               side.internalChannels, side.channels,
                                               side.internalSampleRate, pDevice->sampleRate);
        std::memcpy(config.channelMapIn, side.internalChannelMap, sizeof(config.channelMapIn));
        std::memcpy(config.channelMapOut, side.channelMap, sizeof(config.channelMapOut));
    } else {
        config = bv_data_converter_config_init(side.format, side.internalFormat, side.channels,
                                               side.internalChannels, pDevice->sampleRate,
                                               side.internalSampleRate);
        std::memcpy(config.channelMapIn, side.channelMap, sizeof(config.channelMapIn));
        std::memcpy(config.channelMapOut, side.internalChannelMap, sizeof(config.channelMapOut));
    }
    // These settings do not depend on the direction, so a duplex device mixes each side by that
    // side's own mode but resamples both with the same algorithm and quality.
    config.channelMixMode = side.channelMixMode;
    config.resampling.algorithm = pDevice->resampling.algorithm;
    config.resampling.linear.lpfOrder = pDevice->resampling.linear.lpfOrder;
    config.resampling.externalQuality = static_cast<int32_t>(pDevice->resampling.externalQuality);
    config.resampling.sinc.quality = pDevice->resampling.sinc.quality;
    return bv_data_converter_init(&config, &side.converter);
}

const char* yes_no(bv_bool8 flag) {
    return flag ? "YES" : "NO";
}

// Arrows follow the data: device to client for capture, client to device for playback. The
// client's rate is read from the converter, so the log shows what was really configured.
void post_direction_info(bv_log* pLog, const bv_device_direction& side, const char* pLabel,
                         bool captureSide) {
    const bv_data_converter& c = side.converter;
    const char* pInternal = bv_get_format_name(side.internalFormat);
    const char* pClient = bv_get_format_name(side.format);
    const int internalRate = static_cast<int>(side.internalSampleRate);
    bv_log_postf(pLog, BV_LOG_LEVEL_INFO, "  %s (%s)\n", side.name, pLabel);
    if (captureSide) {
        bv_log_postf(pLog, BV_LOG_LEVEL_INFO, "    Format:      %s -> %s\n", pInternal, pClient);
        bv_log_postf(pLog, BV_LOG_LEVEL_INFO, "    Channels:    %d -> %d\n",
                     static_cast<int>(side.internalChannels), static_cast<int>(side.channels));
        bv_log_postf(pLog, BV_LOG_LEVEL_INFO, "    Sample Rate: %d -> %d\n", internalRate,
                     static_cast<int>(c.config.sampleRateOut));
    } else {
        bv_log_postf(pLog, BV_LOG_LEVEL_INFO, "    Format:      %s -> %s\n", pClient, pInternal);
        bv_log_postf(pLog, BV_LOG_LEVEL_INFO, "    Channels:    %d -> %d\n",
                     static_cast<int>(side.channels), static_cast<int>(side.internalChannels));
        bv_log_postf(pLog, BV_LOG_LEVEL_INFO, "    Sample Rate: %d -> %d\n",
                     static_cast<int>(c.config.sampleRateIn), internalRate);
    }
    // Shown as period size, period count and their product: 480 frames in 3 periods prints as
    // 480*3 (1440).
    bv_log_postf(pLog, BV_LOG_LEVEL_INFO, "    Buffer Size: %d*%d (%d)\n",
                 static_cast<int>(side.internalPeriodSizeInFrames),
                 static_cast<int>(side.internalPeriods),
                 static_cast<int>(side.internalPeriodSizeInFrames * side.internalPeriods));
    bv_log_post(pLog, BV_LOG_LEVEL_INFO, "    Conversion:\n");
    bv_log_postf(pLog, BV_LOG_LEVEL_INFO, "      Pre Format Conversion:    %s\n",
                 yes_no(c.hasPreFormatConversion));
    bv_log_postf(pLog, BV_LOG_LEVEL_INFO, "      Post Format Conversion:   %s\n",
                 yes_no(c.hasPostFormatConversion));
    bv_log_postf(pLog, BV_LOG_LEVEL_INFO, "      Channel Routing:          %s\n",
                 yes_no(c.hasChannelConverter));
    bv_log_postf(pLog, BV_LOG_LEVEL_INFO, "      Resampling:               %s\n",
                 yes_no(c.hasResampler));
    bv_log_postf(pLog, BV_LOG_LEVEL_INFO, "      Passthrough:              %s\n",
                 yes_no(c.isPassthrough));
}

// Must run after device_post_init, since it reports names, adopted values and converter flags. A
// context without a log skips the whole block.
void post_info_block(bv_device* pDevice) {
    bv_log* pLog = pDevice->pContext->pLog;
    if (pLog == nullptr) return;
    bv_log_postf(pLog, BV_LOG_LEVEL_INFO, "[%s]\n",
                 bv_get_backend_name(pDevice->pContext->backend));
    if (pDevice->type == bv_device_type_capture || pDevice->type == bv_device_type_duplex)
        post_direction_info(pLog, pDevice->capture, "Capture", true);
    if (is_playback_side(pDevice->type))
        post_direction_info(pLog, pDevice->playback, "Playback", false);
}

// Checks the config before any device resource is created, so its caller can return the error with
// nothing to undo. A channel count of 0 passes when no map is given, because the count is then
// taken from the device.
bv_result validate(bv_context* pContext, const bv_device_config* pConfig) {
    const bv_device_type type = pConfig->deviceType;
    // Loopback captures too, so its capture side is held to the same limits.
    if (is_capture_side(type)) {
        if (pConfig->capture.channels > BV_MAX_CHANNELS) {
            bv_report_error(pContext, nullptr, "%s",
                            "bv_device_init() called with an invalid config. Capture channel "
                            "count cannot exceed 32.");
            return BV_INVALID_DEVICE_CONFIG;
        }
        // Comes after the count test so that too many channels get their own message; the map
        // check would refuse them as well, but blame the map.
        if (!is_valid_config_channel_map(pConfig->capture.channelMap, pConfig->capture.channels)) {
            bv_report_error(pContext, nullptr, "%s",
                            "bv_device_init() called with invalid config. Capture channel map is "
                            "invalid.");
            return BV_INVALID_DEVICE_CONFIG;
        }
    }
    // A range test that relies on playback being the lowest and loopback the highest device type
    // value. An unset or unknown type ends here.
    if (type < bv_device_type_playback || type > bv_device_type_loopback) {
        bv_report_error(pContext, nullptr, "%s",
                        "bv_device_init() called with an invalid config. Device type is invalid. "
                        "Make sure the device type has been set in the config.");
        return BV_INVALID_DEVICE_CONFIG;
    }
    // Loopback opens a playback endpoint for capturing, and its playback settings are checked too,
    // so both sides of its config must be valid.
    if (is_playback_side(type) || type == bv_device_type_loopback) {
        if (pConfig->playback.channels > BV_MAX_CHANNELS) {
            bv_report_error(pContext, nullptr, "%s",
                            "bv_device_init() called with an invalid config. Playback channel "
                            "count cannot exceed 32.");
            return BV_INVALID_DEVICE_CONFIG;
        }
        if (!is_valid_config_channel_map(pConfig->playback.channelMap,
                                         pConfig->playback.channels)) {
            bv_report_error(pContext, nullptr, "%s",
                            "bv_device_init() called with invalid config. Playback channel map "
                            "is invalid.");
            return BV_INVALID_DEVICE_CONFIG;
        }
    }
    return BV_SUCCESS;
}

} // namespace

namespace bv {

// The caller holds transitionLock. Returns once the outcome is known: for a worker-driven device
// after the worker has reported through startedEvent, otherwise after the backend's start returns.
// On failure the device is stopped again and can be started anew.
bv_result device_start_locked(bv_device* pDevice) {
    // Another thread may have moved the device since the caller looked at it.
    if (!swap_device_state(pDevice, BV_STATE_STOPPED, BV_STATE_STARTING)) {
        if (device_state(pDevice) == BV_STATE_STARTED)
            post_warning(pDevice, "bv_device_start() called when the device is already started.");
        return BV_INVALID_OPERATION;
    }
    bv_context* pContext = pDevice->pContext;
    // The starting state set above is what the worker looks for when it wakes, so the swap has to
    // come before this signal. The worker writes workerResult before startedEvent, which makes it
    // ready to read after the wait.
    if (pDevice->isWorkerDriven) {
        bv_event_signal(&pDevice->wakeEvent);
        bv_event_wait(&pDevice->startedEvent);
        return pDevice->workerResult;
    }
    if (pContext->callbacks.startDevice == nullptr) {
        // Undoes the starting state; left in place, it would make every later start fail at the
        // swap.
        bv::set_device_state(pDevice, BV_STATE_STOPPED);
        return BV_INVALID_OPERATION;
    }
    const bv_result result = pContext->callbacks.startDevice(pDevice);
    bv::set_device_state(pDevice, result == BV_SUCCESS ? BV_STATE_STARTED : BV_STATE_STOPPED);
    return result;
}

// The caller holds transitionLock and must not be the worker, which would be waiting for itself.
// Returns after the stop callback has run. The swap decides between this request and a run that is
// ending by itself, so the callback is called once for each run.
bv_result device_stop_locked(bv_device* pDevice) {
    // A data loop that ended by itself may have stopped the device since the caller looked.
    if (!swap_device_state(pDevice, BV_STATE_STARTED, BV_STATE_STOPPING)) {
        if (device_state(pDevice) == BV_STATE_STOPPED)
            post_warning(pDevice, "bv_device_stop() called when the device is already stopped.");
        return BV_INVALID_OPERATION;
    }
    bv_context* pContext = pDevice->pContext;
    if (pDevice->isWorkerDriven) {
        // Lets a backend break off a blocking wait in its loop so that it notices the stopping
        // state soon. The state was changed first, so a loop woken here already sees it.
        if (pContext->callbacks.wakeDataLoop != nullptr) pContext->callbacks.wakeDataLoop(pDevice);
        // The worker signals stoppedEvent only in answer to the stopping state set above, so
        // this wait cannot be satisfied by an older signal.
        bv_event_wait(&pDevice->stoppedEvent);
        return BV_SUCCESS;
    }
    const bv_result result = pContext->callbacks.stopDevice != nullptr
                                 ? pContext->callbacks.stopDevice(pDevice)
                                 : BV_INVALID_OPERATION;
    // Set even when the backend reports a failed stop. The device then counts as stopped and the
    // error goes to the caller through the return value.
    bv::set_device_state(pDevice, BV_STATE_STOPPED);
    // The transition lock is held here: a start or stop from the callback would deadlock.
    const bv::callback_scope stopCallback(pDevice, bv::kStopCallbackThread);
    call_stop_callback(pDevice);
    return result;
}

// True means the lock is held and the caller must call device_unlock_transitions; false means it
// is not held. Holding it keeps out start, stop and teardown, but a started device can still
// become stopped, because worker_finish_run and device_report_stopped change the state without the
// lock.
bool device_lock_transitions(bv_device* pDevice) {
    // The lock exists while the state is not uninitialised; uninit marks the device under it.
    if (device_state(pDevice) == BV_STATE_UNINITIALIZED) return false;
    bv_mutex_lock(&pDevice->transitionLock);
    // Read again under the lock, as teardown may have marked the device uninitialised while this
    // thread was waiting.
    const uint32_t state = device_state(pDevice);
    if (state == BV_STATE_STOPPED || state == BV_STATE_STARTED) return true;
    bv_mutex_unlock(&pDevice->transitionLock);
    return false;
}

void device_unlock_transitions(bv_device* pDevice) {
    bv_mutex_unlock(&pDevice->transitionLock);
}

// Order matters: the client sides are completed first, then the shared sample rate, then the
// converters, which need all of these. If the playback converter fails, the capture one stays
// initialised, and the caller has to release it, as bv_device_init does through teardown.
bv_result device_post_init(bv_device* pDevice, bv_device_type deviceType) {
    if (is_capture_side(deviceType)) complete_client_side(pDevice->capture);
    if (is_playback_side(deviceType)) complete_client_side(pDevice->playback);
    if (pDevice->sampleRate == 0) {
        // On a duplex device the capture side decides. With capture at 44100 Hz and playback at
        // 48000 Hz the client runs at 44100, and only playback resamples.
        pDevice->sampleRate = is_capture_side(deviceType) ? pDevice->capture.internalSampleRate
                                                          : pDevice->playback.internalSampleRate;
    }
    if (is_capture_side(deviceType)) {
        const bv_result result = build_converter(pDevice, pDevice->capture, true);
        if (result != BV_SUCCESS) return result;
    }
    if (is_playback_side(deviceType)) {
        const bv_result result = build_converter(pDevice, pDevice->playback, false);
        if (result != BV_SUCCESS) return result;
    }
    return BV_SUCCESS;
}

// For a device that stopped without a request. If a stop is already under way the state is
// stopping, the swap fails and false is returned, leaving the stop callback to the requesting side
// so that it does not run twice.
bool device_report_stopped(bv_device* pDevice) {
    if (!swap_device_state(pDevice, BV_STATE_STARTED, BV_STATE_STOPPED)) return false;
    const callback_scope stopCallback(pDevice, kStopCallbackThread);
    call_stop_callback(pDevice);
    return true;
}

// The new ring is built before the old one is released, so a failure leaves the device with the
// ring it had. No lock is taken here, so the caller must make sure no callback is using the ring
// during the exchange.
bv_result device_rebuild_duplex_ring(bv_device* pDevice, uint32_t capturePeriodSizeInFrames) {
    bv_duplex_rb ring;
    const bv_result result = init_duplex_ring(pDevice, capturePeriodSizeInFrames, &ring);
    if (result != BV_SUCCESS) return result;
    bv_duplex_rb_uninit(&pDevice->duplexRing);
    // Ownership moves with this plain struct copy. The local ring must not be uninitialised
    // afterwards, as both would refer to the same storage.
    pDevice->duplexRing = ring;
    return BV_SUCCESS;
}

} // namespace bv

// Zero stands for "not chosen": zero channels and sample rate are taken from the device, zero
// periods become 3, and a zero channel map is filled in. Only the resampling qualities need values
// other than zero.
BV_API bv_device_config bv_device_config_init(bv_device_type deviceType) {
    bv_device_config config;
    std::memset(&config, 0, sizeof(config));
    config.deviceType = deviceType;
    config.resampling.linear.lpfOrder = 4;
    config.resampling.externalQuality = 3;
    config.resampling.sinc.quality = 2;
    return config;
}

BV_API bv_result bv_device_init(bv_context* pContext, const bv_device_config* pConfig,
                                bv_device* pDevice) {
    // A null context is handed to bv_device_init_ex, which creates one and calls back here with
    // it, so the recursion goes one level deep.
    if (pContext == nullptr) return bv_device_init_ex(nullptr, 0, nullptr, pConfig, pDevice);
    if (pDevice == nullptr) {
        bv_report_error(pContext, nullptr, "%s",
                        "bv_device_init() called with invalid arguments (pDevice == NULL).");
        return BV_INVALID_ARGS;
    }
    // Clears the device before the config is looked at, so that a failed init leaves it
    // uninitialised and bv_device_uninit returns at once. A device that is still live must not be
    // passed in, as its handles would be lost.
    std::memset(pDevice, 0, sizeof(*pDevice));
    if (pConfig == nullptr) {
        bv_report_error(pContext, nullptr, "%s",
                        "bv_device_init() called with invalid arguments (pConfig == NULL).");
        return BV_INVALID_ARGS;
    }
    if (pContext->callbacks.initDevice == nullptr) return BV_INVALID_OPERATION;
    bv_result result = validate(pContext, pConfig);
    if (result != BV_SUCCESS) return result;

    pDevice->pContext = pContext;
    pDevice->dataCallback = pConfig->dataCallback;
    pDevice->stopCallback = pConfig->stopCallback;
    pDevice->pUserData = pConfig->pUserData;
    // Tests for 8-byte alignment: an address ending in 4 leaves a remainder of 4 and triggers the
    // warning. Init still goes on.
    if ((reinterpret_cast<uintptr_t>(pDevice) & 7u) != 0 && pContext->errorCallback != nullptr) {
        pContext->errorCallback(pContext, pDevice, BV_LOG_LEVEL_WARNING,
                                "WARNING: bv_device_init() called for a device that is not "
                                "properly aligned. Thread safety is not supported.");
    }
    pDevice->noOutputPreClear = pConfig->noOutputPreClear;
    pDevice->noOutputClip = pConfig->noOutputClip;
    pDevice->type = pConfig->deviceType;
    pDevice->sampleRate = pConfig->sampleRate;
    pDevice->resampling = pConfig->resampling;
    copy_direction_config(pConfig->playback, pDevice->playback);
    copy_direction_config(pConfig->capture, pDevice->capture);
    pDevice->masterVolume = 1.0f;
    pDevice->isWorkerDriven = bv::is_worker_driven(pContext->callbacks) ? 1 : 0;

    // The lock and the events are created before the backend's device, since the backend and the
    // worker may use them from the start. Each failure below releases, in reverse order, just what
    // was created before it.
    result = bv_mutex_init(&pDevice->transitionLock);
    if (result != BV_SUCCESS) {
        bv_report_error(pContext, nullptr, "%s", "Failed to create mutex.");
        return result;
    }
    result = bv_event_init(&pDevice->wakeEvent);
    if (result != BV_SUCCESS) {
        bv_report_error(pContext, nullptr, "%s", "Failed to create worker thread wakeup event.");
        bv_mutex_uninit(&pDevice->transitionLock);
        return result;
    }
    result = bv_event_init(&pDevice->startedEvent);
    if (result != BV_SUCCESS) {
        bv_report_error(pContext, nullptr, "%s", "Failed to create worker thread start event.");
        bv_event_uninit(&pDevice->wakeEvent);
        bv_mutex_uninit(&pDevice->transitionLock);
        return result;
    }
    result = bv_event_init(&pDevice->stoppedEvent);
    if (result != BV_SUCCESS) {
        bv_report_error(pContext, nullptr, "%s", "Failed to create worker thread stop event.");
        bv_event_uninit(&pDevice->startedEvent);
        bv_event_uninit(&pDevice->wakeEvent);
        bv_mutex_uninit(&pDevice->transitionLock);
        return result;
    }

    bv_device_descriptor playbackDescriptor;
    bv_device_descriptor captureDescriptor;
    fill_descriptor(pConfig, pConfig->playback, &playbackDescriptor);
    fill_descriptor(pConfig, pConfig->capture, &captureDescriptor);
    // Both descriptors are passed whatever the device type; those of the sides in use are read
    // back below as the real device settings.
    result =
        pContext->callbacks.initDevice(pDevice, pConfig, &playbackDescriptor, &captureDescriptor);
    if (result != BV_SUCCESS) {
        // A failed initDevice left no backend device to close, so teardown, which calls
        // uninitDevice, must not be used here. From the next step on it must.
        release_sync_objects(pDevice);
        std::memset(pDevice, 0, sizeof(*pDevice));
        return result;
    }

    const bv_device_type type = pDevice->type;
    if ((is_capture_side(type) && !adopt_descriptor(captureDescriptor, pDevice->capture)) ||
        (is_playback_side(type) && !adopt_descriptor(playbackDescriptor, pDevice->playback))) {
        teardown(pDevice, false, false);
        std::memset(pDevice, 0, sizeof(*pDevice));
        return BV_INVALID_ARGS;
    }

    // A loopback device records what a playback endpoint plays, so its ID is looked up among the
    // playback devices although its data is handled as capture.
    if (is_capture_side(type)) {
        const bv_device_id* pID = pConfig->capture.pDeviceID;
        name_endpoint(pDevice,
                      type == bv_device_type_loopback ? bv_device_type_playback
                                                      : bv_device_type_capture,
                      pID, pDevice->capture, "Default Capture Device", "Capture Device");
    }
    if (is_playback_side(type)) {
        name_endpoint(pDevice, bv_device_type_playback, pConfig->playback.pDeviceID,
                      pDevice->playback, "Default Playback Device", "Playback Device");
    }

    result = bv::device_post_init(pDevice, type);
    if (result != BV_SUCCESS) {
        teardown(pDevice, false, false);
        std::memset(pDevice, 0, sizeof(*pDevice));
        return result;
    }

    if (!pDevice->isWorkerDriven) {
        // The backend's callbacks deliver capture and request playback separately, so a duplex
        // device needs the ring to join them. Worker-driven devices get none, and bv_device_uninit
        // uses the same two conditions to decide whether to release it.
        if (type == bv_device_type_duplex) {
            result = init_duplex_ring(pDevice, pDevice->capture.internalPeriodSizeInFrames,
                                      &pDevice->duplexRing);
            if (result != BV_SUCCESS) {
                teardown(pDevice, false, false);
                std::memset(pDevice, 0, sizeof(*pDevice));
                return result;
            }
        }
        // Last step for a callback-driven device: leaving the uninitialised state is what lets
        // start, stop and uninit act on it. On the other branch the worker does this itself.
        bv::set_device_state(pDevice, BV_STATE_STOPPED);
    } else {
        size_t stackSize = pContext->threadStackSize;
        // A size of 0 is passed on unchanged; a non-zero size below the minimum is raised to it.
        if (stackSize != 0 && stackSize < BV_DEVICE_MIN_THREAD_STACK_SIZE)
            stackSize = BV_DEVICE_MIN_THREAD_STACK_SIZE;
        result = bv_thread_create(&pDevice->thread, pContext->threadPriority, stackSize,
                                  worker_main, pDevice, &pContext->allocationCallbacks);
        if (result != BV_SUCCESS) {
            // With no worker to join, threadStarted is false; waiting for a thread that was not
            // created would have no end.
            teardown(pDevice, false, false);
            std::memset(pDevice, 0, sizeof(*pDevice));
            bv_report_error(pContext, nullptr, "%s", "Failed to create worker thread.");
            return result;
        }
        // Holds init until the worker has moved the state to stopped. A start issued right after
        // an earlier return could be refused as uninitialised. The wait also uses up this first
        // signal before any stop waits on the same event.
        bv_event_wait(&pDevice->stoppedEvent);
    }

    post_info_block(pDevice);
    return BV_SUCCESS;
}

// Tries the given backends in order, or every backend value from 0 when no list is given, and
// keeps the first on which both context and device come up. The context is allocated here and then
// belongs to the device. When none works, the result of the last attempt is returned.
BV_API bv_result bv_device_init_ex(const bv_backend* pBackends, uint32_t backendCount,
                                   const bv_context_config* pContextConfig,
                                   const bv_device_config* pConfig, bv_device* pDevice) {
    if (pConfig == nullptr) return BV_INVALID_ARGS;
    bv_allocation_callbacks callbacks;
    if (!bv::copy_allocation_callbacks(
            pContextConfig != nullptr ? &pContextConfig->allocationCallbacks : nullptr, &callbacks))
        return BV_INVALID_ARGS;
    // An empty list is an error, while a null list means "try them all" and its count is ignored.
    if (pBackends != nullptr && backendCount == 0) return BV_NO_BACKEND;
    bv_context* pContext = static_cast<bv_context*>(bv::allocate(callbacks, sizeof(bv_context)));
    if (pContext == nullptr) return BV_OUT_OF_MEMORY;

    const uint32_t count = pBackends != nullptr ? backendCount : BV_BACKEND_COUNT;
    bv_result result = BV_NO_BACKEND;
    for (uint32_t i = 0; i < count; ++i) {
        const bv_backend backend = pBackends != nullptr ? pBackends[i] : static_cast<bv_backend>(i);
        result = bv_context_init(&backend, 1, pContextConfig, pContext);
        if (result != BV_SUCCESS) continue;
        result = bv_device_init(pContext, pConfig, pDevice);
        if (result == BV_SUCCESS) {
            // Set after bv_device_init, which clears the whole device first and would wipe it. It
            // tells bv_device_uninit to free the context too.
            pDevice->ownsContext = 1;
            return BV_SUCCESS;
        }
        // The same memory serves the next backend, so the context must be closed before the loop
        // initialises it again.
        bv_context_uninit(pContext);
    }
    bv::release(callbacks, pContext);
    return result;
}

// Does nothing for a null or already uninitialised device, so a second call is harmless. Otherwise
// it stops the device, tears it down, frees an owned context and clears the memory, in that order,
// since each step still needs what the next one removes.
BV_API void bv_device_uninit(bv_device* pDevice) {
    if (pDevice == nullptr || device_state(pDevice) == BV_STATE_UNINITIALIZED) return;
    // From inside the device's callbacks the teardown would wait for the calling thread itself.
    if (bv::inside_device_callbacks(pDevice)) return;
    if (device_state(pDevice) == BV_STATE_STARTED) bv_device_stop(pDevice);
    const bool ringReady = !pDevice->isWorkerDriven && pDevice->type == bv_device_type_duplex;
    teardown(pDevice, pDevice->isWorkerDriven != 0, ringReady);
    if (pDevice->ownsContext) {
        bv_context* pContext = pDevice->pContext;
        // Copied out because the callbacks live inside the context that is about to be closed, yet
        // are needed afterwards to free its memory.
        const bv_allocation_callbacks callbacks = pContext->allocationCallbacks;
        bv_context_uninit(pContext);
        bv::release(callbacks, pContext);
    }
    std::memset(pDevice, 0, sizeof(*pDevice));
}

// The state tests before the lock give quick, specific errors; the swap in device_start_locked is
// what really decides. If two threads start together, both may pass the tests, but the second
// finds the device started once it gets the lock and receives BV_INVALID_OPERATION.
BV_API bv_result bv_device_start(bv_device* pDevice) {
    if (pDevice == nullptr) return BV_INVALID_ARGS;
    // Refused at once and without posting (this may be the audio thread): from inside the
    // device's callbacks a start would wait for the calling thread itself.
    if (bv::inside_device_callbacks(pDevice)) return BV_INVALID_OPERATION;
    if (device_state(pDevice) == BV_STATE_UNINITIALIZED) {
        bv_report_error(pDevice->pContext, pDevice, "%s",
                        "bv_device_start() called for an uninitialized device.");
        return BV_DEVICE_NOT_INITIALIZED;
    }
    if (device_state(pDevice) == BV_STATE_STARTED) {
        post_warning(pDevice, "bv_device_start() called when the device is already started.");
        return BV_INVALID_OPERATION;
    }

    bv_mutex_lock(&pDevice->transitionLock);
    const bv_result result = bv::device_start_locked(pDevice);
    bv_mutex_unlock(&pDevice->transitionLock);
    return result;
}

// Blocks until the stop is complete, including the stop callback. If the data loop ends by itself
// between the state test and the lock, the locked part notices and returns BV_INVALID_OPERATION.
BV_API bv_result bv_device_stop(bv_device* pDevice) {
    if (pDevice == nullptr) return BV_INVALID_ARGS;
    // As for start: the stop would wait for the calling thread itself.
    if (bv::inside_device_callbacks(pDevice)) return BV_INVALID_OPERATION;
    if (device_state(pDevice) == BV_STATE_UNINITIALIZED) {
        bv_report_error(pDevice->pContext, pDevice, "%s",
                        "bv_device_stop() called for an uninitialized device.");
        return BV_DEVICE_NOT_INITIALIZED;
    }
    if (device_state(pDevice) == BV_STATE_STOPPED) {
        post_warning(pDevice, "bv_device_stop() called when the device is already stopped.");
        return BV_INVALID_OPERATION;
    }

    bv_mutex_lock(&pDevice->transitionLock);
    const bv_result result = bv::device_stop_locked(pDevice);
    bv_mutex_unlock(&pDevice->transitionLock);
    return result;
}

// A snapshot: another thread may change the state before the caller acts on it. The starting and
// stopping states count as not started.
BV_API bv_bool32 bv_device_is_started(const bv_device* pDevice) {
    return pDevice != nullptr && device_state(pDevice) == BV_STATE_STARTED ? BV_TRUE : BV_FALSE;
}

BV_API uint32_t bv_device_get_state(const bv_device* pDevice) {
    return pDevice != nullptr ? device_state(pDevice) : BV_STATE_UNINITIALIZED;
}

BV_API bv_context* bv_device_get_context(bv_device* pDevice) {
    return pDevice != nullptr ? pDevice->pContext : nullptr;
}

BV_API bv_log* bv_device_get_log(bv_device* pDevice) {
    bv_context* pContext = bv_device_get_context(pDevice);
    return pContext != nullptr ? pContext->pLog : nullptr;
}

BV_API bv_result bv_device_set_master_volume(bv_device* pDevice, float volume) {
    // Written as a positive range test so that NaN falls outside it.
    if (pDevice == nullptr || !(volume >= 0.0f && volume <= 1.0f)) return BV_INVALID_ARGS;
    // The field is a plain float, so the atomic access is made here; it lets the volume be changed
    // while the device is running.
    std::atomic_ref<float>(pDevice->masterVolume).store(volume, std::memory_order_seq_cst);
    return BV_SUCCESS;
}

BV_API bv_result bv_device_get_master_volume(bv_device* pDevice, float* pVolume) {
    if (pVolume == nullptr) return BV_INVALID_ARGS;
    if (pDevice == nullptr) {
        *pVolume = 0.0f;
        return BV_INVALID_ARGS;
    }
    *pVolume = bv::master_volume(pDevice);
    return BV_SUCCESS;
}

// Gain is attenuation only: 0 dB gives volume 1, -20 dB gives 0.1, and positive values are
// refused. NaN fails the comparison too. The null device check is left to
// bv_device_set_master_volume.
BV_API bv_result bv_device_set_master_gain_db(bv_device* pDevice, float gainDB) {
    if (!(gainDB <= 0.0f)) return BV_INVALID_ARGS;
    return bv_device_set_master_volume(pDevice, std::pow(10.0f, gainDB / 20.0f));
}

// Inverse of the setter: volume 0.5 gives about -6.02 dB. Volume 0 gives minus infinity, and so
// does a null device, for which the volume read is 0 and the error code is returned as well.
BV_API bv_result bv_device_get_master_gain_db(bv_device* pDevice, float* pGainDB) {
    if (pGainDB == nullptr) return BV_INVALID_ARGS;
    float volume = 0.0f;
    const bv_result result = bv_device_get_master_volume(pDevice, &volume);
    *pGainDB = 20.0f * std::log10(volume);
    return result;
}
