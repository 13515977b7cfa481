// A PulseAudio device: one stream per direction on the context's server connection, driven by
// the streams' write and read callbacks on the context's main loop thread (duplex through the
// duplex ring). Every callback runs with the main loop's lock held, which the application's
// steps here take too: a step that clears `delivering` under the lock knows that no callback is
// inside the data path afterwards.
#include "backends/pulseaudio/pulse_internal.h"

#include <atomic>
#include <cstring>

namespace {

using bv::pulse::api;
using bv::pulse::api_view;
using bv::pulse::device_state_of;
using bv::pulse::loop_lock;

// Opens, runs and closes the streams of a device. init_device opens them corked, start_device lets
// the callbacks deliver, fills the first playback buffer and uncorks, and stop_device shuts the
// data path, lets playback run out, then corks and flushes. In between, the server's write and
// read requests pass audio to and from bv_device_handle_backend_data_callback on the main loop's
// thread. Two flags in the device state join the threads: delivering opens the data path, and
// serverLost records that a stream has failed.
bool has_capture(const bv_device* pDevice) {
    return pDevice->type == bv_device_type_capture || pDevice->type == bv_device_type_duplex;
}
bool has_playback(const bv_device* pDevice) {
    return pDevice->type == bv_device_type_playback || pDevice->type == bv_device_type_duplex;
}

// 1 from start_device until stop_device, a failed start or a lost stream clears it. The field is a
// plain integer that init_device zeroes with the rest of the state, so both threads have to reach
// it through this reference.
std::atomic_ref<uint32_t> delivering(bv_device* pDevice) {
    return std::atomic_ref<uint32_t>(device_state_of(pDevice).delivering);
}
// Set by on_stream_state and cleared only by the memset in init_device, so a device that has lost
// its server cannot be started again without a new initialization.
std::atomic_ref<uint32_t> server_lost(bv_device* pDevice) {
    return std::atomic_ref<uint32_t>(device_state_of(pDevice).serverLost);
}

// Null for a direction that was not opened or is already closed.
pa_stream* stream_of(bv_device* pDevice, bool capture) {
    auto& s = device_state_of(pDevice);
    return static_cast<pa_stream*>(capture ? s.pCaptureStream : s.pPlaybackStream);
}

void signal_loop(bv_context* pContext) {
    api(pContext).pa_threaded_mainloop_signal(bv::pulse::mainloop(pContext), 0);
}

// ---------------------------------------------------------------------------------------------
// The audio path (main loop thread, lock held)

// Hands the server as many frames as it asked for, written straight into its buffers.
void fill_playback(bv_device* pDevice, pa_stream* pStream, size_t bytesWanted) {
    const api_view pa = api(pDevice->pContext);
    const uint32_t frameBytes =
        bv::frame_bytes(pDevice->playback.internalFormat, pDevice->playback.internalChannels);
    // The server may grant a smaller buffer than was asked for, so this repeats until less than
    // one frame is left. With 8-byte frames, 4096 bytes wanted and 2048 granted, it writes 256
    // frames and goes round for the other 2048.
    while (bytesWanted >= frameBytes) {
        void* pData = nullptr;
        // Goes in as the size wanted and comes back as the size of the buffer granted.
        size_t bytes = bytesWanted;
        if (pa.pa_stream_begin_write(pStream, &pData, &bytes) < 0 || pData == nullptr) return;
        const auto frames = static_cast<uint32_t>(bytes / frameBytes);
        // A buffer that was begun has to be either written or cancelled; one too small for a
        // single frame is given back.
        if (frames == 0) {
            pa.pa_stream_cancel_write(pStream);
            return;
        }
        bv_device_handle_backend_data_callback(pDevice, pData, nullptr, frames);
        // The size is rounded down to whole frames, so a partial frame never shifts the samples
        // after it. No free callback is passed, because the memory came from pa_stream_begin_write
        // and belongs to the library.
        if (pa.pa_stream_write(pStream, pData, static_cast<size_t>(frames) * frameBytes, nullptr, 0,
                               PA_SEEK_RELATIVE) < 0)
            return;
        bytesWanted -= static_cast<size_t>(frames) * frameBytes;
    }
}

void on_write(pa_stream* pStream, size_t bytes, void* pArg) {
    auto* pDevice = static_cast<bv_device*>(pArg);
    // A request that arrives while the device is not delivering is left unanswered; start_device
    // makes up for it by asking for the writable size.
    if (delivering(pDevice).load(std::memory_order_acquire) == 0) return;
    fill_playback(pDevice, pStream, bytes);
}

// Takes every fragment the server has; holes (data lost by the server) are dropped.
void on_read(pa_stream* pStream, size_t, void* pArg) {
    auto* pDevice = static_cast<bv_device*>(pArg);
    const api_view pa = api(pDevice->pContext);
    const uint32_t frameBytes =
        bv::frame_bytes(pDevice->capture.internalFormat, pDevice->capture.internalChannels);
    for (;;) {
        const void* pData = nullptr;
        size_t bytes = 0;
        // Zero bytes means the queue is empty, and nothing may be dropped then. A hole looks
        // different: a null pointer with a nonzero size, which still has to be dropped.
        if (pa.pa_stream_peek(pStream, &pData, &bytes) < 0 || bytes == 0) return;
        const auto frames = static_cast<uint32_t>(bytes / frameBytes);
        // Fragments that arrive while delivering is 0 are skipped but still dropped below, so old
        // audio does not pile up in the queue.
        if (pData != nullptr && frames > 0 &&
            delivering(pDevice).load(std::memory_order_acquire) != 0)
            bv_device_handle_backend_data_callback(pDevice, nullptr, pData, frames);
        // Moves on to the next fragment; without it the next peek would return the same one and
        // the loop would not end.
        pa.pa_stream_drop(pStream);
    }
}

// A stream that fails or ends while the device runs has lost its server (or been killed by it):
// the device stops and the core calls the stop callback, once per run.
void on_stream_state(pa_stream* pStream, void* pArg) {
    auto* pDevice = static_cast<bv_device*>(pArg);
    const pa_stream_state_t state = api(pDevice->pContext).pa_stream_get_state(pStream);
    if (!PA_STREAM_IS_GOOD(state)) {
        // Stored before delivering is cleared, so start_device and stop_device can tell a lost
        // stream from an ordinary stop.
        server_lost(pDevice).store(1, std::memory_order_release);
        // The exchange lets one caller alone see the 1. When both streams of a duplex device fail,
        // the second finds 0 and reports nothing, and the same holds for a failure during opening
        // or after a stop.
        if (delivering(pDevice).exchange(0, std::memory_order_acq_rel) != 0)
            bv::device_report_stopped(pDevice);
    }
    // Sent on good states too, because open_stream waits for READY through this signal.
    signal_loop(pDevice->pContext);
}

// ---------------------------------------------------------------------------------------------
// Opening a stream (application thread)

struct endpoint_spec {
    bv_context* pContext;
    pa_sample_spec spec;
    pa_channel_map map;
    // Stays false when the server answers that it knows no such endpoint, which a finished
    // operation alone does not reveal.
    bool found;
};

// Copies the spec and map by value, since pInfo is gone once the callback returns. The closing
// call with a nonzero eol wakes open_stream.
void on_sink_spec(pa_context*, const pa_sink_info* pInfo, int eol, void* pArg) {
    auto* pSpec = static_cast<endpoint_spec*>(pArg);
    if (eol == 0 && pInfo != nullptr) {
        pSpec->spec = pInfo->sample_spec;
        pSpec->map = pInfo->channel_map;
        pSpec->found = true;
    }
    if (eol != 0) signal_loop(pSpec->pContext);
}

// Sources arrive in a structure type of their own, so they need a separate callback with the same
// protocol as on_sink_spec.
void on_source_spec(pa_context*, const pa_source_info* pInfo, int eol, void* pArg) {
    auto* pSpec = static_cast<endpoint_spec*>(pArg);
    if (eol == 0 && pInfo != nullptr) {
        pSpec->spec = pInfo->sample_spec;
        pSpec->map = pInfo->channel_map;
        pSpec->found = true;
    }
    if (eol != 0) signal_loop(pSpec->pContext);
}

struct stream_wait {
    bv_context* pContext;
    pa_stream* pStream;
};

// True once the stream is ready or can no longer become so. A stream that was not connected yet
// counts as settled as well, so the test has a use only after a connect call has succeeded.
bool stream_settled(void* pArg) {
    const auto* pWait = static_cast<const stream_wait*>(pArg);
    const pa_stream_state_t state = api(pWait->pContext).pa_stream_get_state(pWait->pStream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
}

// Translates the descriptor's request into a sample spec and map for the endpoint's native ones.
bool compose_spec(const bv_device_descriptor* pDescriptor, const endpoint_spec& native,
                  pa_sample_spec* pSpec, pa_channel_map* pMap) {
    bv_format format = pDescriptor->format;
    // The format falls back in steps: the one requested, then the endpoint's own, then f32 when
    // the endpoint's has no counterpart here. Channels and rate below follow the same pattern and
    // end at 2 and 48000.
    if (format == bv_format_unknown) format = bv::pulse::format_from_pulse(native.spec.format);
    if (format == bv_format_unknown) format = bv_format_f32;
    uint32_t channels = pDescriptor->channels != 0 ? pDescriptor->channels : native.spec.channels;
    if (channels == 0) channels = 2;
    // Bounds the count before it is used to index the local map and the one sent to the server.
    if (channels > BV_MAX_CHANNELS) channels = BV_MAX_CHANNELS;
    pSpec->format = bv::pulse::format_to_pulse(format);
    pSpec->channels = static_cast<uint8_t>(channels);
    pSpec->rate = pDescriptor->sampleRate != 0 ? pDescriptor->sampleRate : native.spec.rate;
    if (pSpec->rate == 0) pSpec->rate = 48000;

    std::memset(pMap, 0, sizeof(*pMap));
    pMap->channels = static_cast<uint8_t>(channels);
    // The endpoint's own map fits only when the channel counts agree. With no map requested, a
    // six-channel sink opened with six channels keeps its layout, while the same sink opened with
    // two gets the standard stereo map.
    if (pDescriptor->channelMap[0] == BV_CHANNEL_NONE && native.map.channels == channels) {
        *pMap = native.map;
        return true;
    }
    bv_channel ours[BV_MAX_CHANNELS];
    if (pDescriptor->channelMap[0] != BV_CHANNEL_NONE) {
        bv_channel_map_copy(ours, pDescriptor->channelMap, channels);
    } else {
        bv_get_standard_channel_map(bv_standard_channel_map_default, channels, ours);
    }
    for (uint32_t c = 0; c < channels; ++c) {
        pMap->map[c] = bv::pulse::channel_to_pulse(ours[c]);
        // A channel without a PulseAudio position fails the whole request, which open_stream
        // reports as BV_INVALID_DEVICE_CONFIG before any stream exists.
        if (pMap->map[c] == PA_CHANNEL_POSITION_INVALID) return false;
    }
    return true;
}

// Opens one direction's stream on the named (or the default) endpoint, corked, and answers the
// format, map and buffer the server granted in the descriptor.
bv_result open_stream(bv_device* pDevice, bool capture, bv_device_descriptor* pDescriptor,
                      bv_performance_profile profile) {
    bv_context* pContext = pDevice->pContext;
    const api_view pa = api(pContext);
    pa_context* pServer = bv::pulse::server(pContext);
    auto& s = device_state_of(pDevice);

    char name[sizeof(bv_device_id::pulse)];
    const char* pName = nullptr;
    if (pDescriptor->pDeviceID != nullptr) {
        const char* pId = pDescriptor->pDeviceID->pulse;
        // The id must be non-empty and terminated within its array, so the copy below can be
        // passed on as a C string.
        if (pId[0] == 0 || std::memchr(pId, 0, sizeof(name)) == nullptr) return BV_NO_DEVICE;
        std::memcpy(name, pId, sizeof(name));
        pName = name;
    }

    const loop_lock lock(pContext);
    endpoint_spec native{};
    native.pContext = pContext;
    // The information request needs a name, so the server's aliases for its defaults stand in for
    // a missing id. The connect calls below still get the null pName, which leaves the choice of
    // endpoint to the server.
    const char* pQueried = pName != nullptr ? pName
                           : capture        ? "@DEFAULT_SOURCE@"
                                            : "@DEFAULT_SINK@";
    pa_operation* pQuery =
        capture ? pa.pa_context_get_source_info_by_name(pServer, pQueried, on_source_spec, &native)
                : pa.pa_context_get_sink_info_by_name(pServer, pQueried, on_sink_spec, &native);
    if (!bv::pulse::wait_operation(pContext, pQuery) || !native.found) {
        bv_report_error(pContext, pDevice, "%s", "[PulseAudio] Failed to find the endpoint.");
        // An endpoint the caller named is reported as missing; failing to find the default counts
        // as a backend that could not be opened.
        return pName != nullptr ? BV_NO_DEVICE : BV_FAILED_TO_OPEN_BACKEND_DEVICE;
    }

    pa_sample_spec spec;
    pa_channel_map map;
    if (!compose_spec(pDescriptor, native, &spec, &map)) return BV_INVALID_DEVICE_CONFIG;
    pa_stream* pStream =
        pa.pa_stream_new(pServer, capture ? "brivane capture" : "brivane playback", &spec, &map);
    if (pStream == nullptr) {
        bv_report_error(pContext, pDevice, "%s", "[PulseAudio] Failed to create a stream.");
        return BV_FAILED_TO_OPEN_BACKEND_DEVICE;
    }
    (capture ? s.pCaptureStream : s.pPlaybackStream) = pStream;
    // The stream is already stored in the device state, so the failure returns below need no
    // cleanup: init_device calls release_device. The callback is set before connecting so that the
    // first state changes wake the wait.
    pa.pa_stream_set_state_callback(pStream, on_stream_state, pDevice);

    const uint32_t frameBytes =
        bv::frame_bytes(bv::pulse::format_from_pulse(spec.format), spec.channels);
    uint32_t period =
        bv_calculate_buffer_size_in_frames_from_descriptor(pDescriptor, spec.rate, profile);
    // Falls back to 10 ms, which is 480 frames at 48000 Hz.
    if (period == 0) period = spec.rate / 100;
    const uint32_t periods = pDescriptor->periodCount != 0 ? pDescriptor->periodCount : 1;
    pa_buffer_attr attr;
    // The value -1 leaves the maximum length and the prebuffering to the server.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    // Sizes are in bytes. For stereo f32 with 8-byte frames, a period of 480 frames and 3 periods,
    // minreq and fragsize are 3840 and tlength is 11520. Playback uses minreq and tlength, capture
    // uses fragsize.
    attr.minreq = period * frameBytes;
    attr.tlength = period * periods * frameBytes;
    attr.fragsize = period * frameBytes;
    // Corked, so that no audio moves before start_device; the latency flag asks the server to fit
    // the endpoint's own latency to the buffer sizes requested here.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    int connected;
    if (capture) {
        // Set before the connect call, so the data callbacks are in place when the stream comes
        // up.
        pa.pa_stream_set_read_callback(pStream, on_read, pDevice);
        connected = pa.pa_stream_connect_record(pStream, pName, &attr, flags);
    } else {
        pa.pa_stream_set_write_callback(pStream, on_write, pDevice);
        connected = pa.pa_stream_connect_playback(pStream, pName, &attr, flags, nullptr, nullptr);
    }
    stream_wait wait{pContext, pStream};
    // The wait also ends when the stream fails or time runs out, so the state is read again and
    // READY alone counts.
    if (connected < 0 ||
        !bv::pulse::wait_until(pContext, stream_settled, &wait, bv::pulse::kServerTimeoutMs) ||
        pa.pa_stream_get_state(pStream) != PA_STREAM_READY) {
        bv_report_error(pContext, pDevice, "[PulseAudio] Failed to connect the stream: %s",
                        pa.pa_strerror(pa.pa_context_errno(pServer)));
        return BV_FAILED_TO_OPEN_BACKEND_DEVICE;
    }

    // The server may have settled on other values than those requested, so the descriptor is
    // rewritten from the stream. These pointers belong to the stream and are read here, under the
    // lock.
    const pa_sample_spec* pGranted = pa.pa_stream_get_sample_spec(pStream);
    const pa_channel_map* pGrantedMap = pa.pa_stream_get_channel_map(pStream);
    const pa_buffer_attr* pGrantedAttr = pa.pa_stream_get_buffer_attr(pStream);
    pDescriptor->format = bv::pulse::format_from_pulse(pGranted->format);
    pDescriptor->channels = pGranted->channels;
    pDescriptor->sampleRate = pGranted->rate;
    for (uint32_t c = 0; c < pGranted->channels && c < BV_MAX_CHANNELS; ++c)
        pDescriptor->channelMap[c] = bv::pulse::channel_from_pulse(pGrantedMap->map[c]);
    // The size the server works in is the fragment for capture and the minimum request for
    // playback.
    const uint32_t grantedPeriodBytes = capture ? pGrantedAttr->fragsize : pGrantedAttr->minreq;
    pDescriptor->periodSizeInFrames =
        grantedPeriodBytes >= frameBytes ? grantedPeriodBytes / frameBytes : period;
    // Only playback has a target length to derive a count from: 11520 bytes over a period of 3840
    // gives 3. Capture reports the count that was requested, or 1.
    pDescriptor->periodCount =
        !capture && grantedPeriodBytes != 0 && pGrantedAttr->tlength >= grantedPeriodBytes
            ? pGrantedAttr->tlength / grantedPeriodBytes
            : periods;
    return BV_SUCCESS;
}

void close_stream(bv_device* pDevice, bool capture) {
    auto& s = device_state_of(pDevice);
    pa_stream* pStream = stream_of(pDevice, capture);
    // Makes the function usable after a partial open, for a direction the device does not have,
    // and a second time.
    if (pStream == nullptr) return;
    const api_view pa = api(pDevice->pContext);
    // Callbacks go before the disconnect: its state change would otherwise reach on_stream_state,
    // which would record an intended close as a lost server.
    pa.pa_stream_set_state_callback(pStream, nullptr, nullptr);
    pa.pa_stream_set_write_callback(pStream, nullptr, nullptr);
    pa.pa_stream_set_read_callback(pStream, nullptr, nullptr);
    // Only a stream that is being created or is ready can be disconnected; one that failed just
    // gives up its reference.
    if (PA_STREAM_IS_GOOD(pa.pa_stream_get_state(pStream))) pa.pa_stream_disconnect(pStream);
    pa.pa_stream_unref(pStream);
    (capture ? s.pCaptureStream : s.pPlaybackStream) = nullptr;
}

// Shared by uninit_device and the failure path of init_device. Holding the lock keeps the loop's
// thread out of both streams while they are taken apart.
void release_device(bv_device* pDevice) {
    const loop_lock lock(pDevice->pContext);
    close_stream(pDevice, true);
    close_stream(pDevice, false);
}

// With the lock held: corks or uncorks a stream and waits (bounded) for the server's answer.
bool cork(bv_device* pDevice, pa_stream* pStream, bool corked) {
    // Waiting here releases the lock, so stream callbacks can run before this returns. False means
    // the request was not sent or went unanswered in time.
    bv_context* pContext = pDevice->pContext;
    return bv::pulse::wait_operation(
        pContext,
        api(pContext).pa_stream_cork(pStream, corked ? 1 : 0, bv::pulse::signal_success, pContext));
}

} // namespace

namespace bv::pulse {

bv_result init_device(bv_device* pDevice, const bv_device_config* pConfig,
                      bv_device_descriptor* pPlayback, bv_device_descriptor* pCapture) {
    auto& s = device_state_of(pDevice);
    // Null stream pointers let release_device skip what was not opened, and both flags have to
    // start at 0.
    std::memset(&s, 0, sizeof(s));
    const bv_device_type type = pConfig->deviceType;
    if (type == bv_device_type_loopback) return BV_DEVICE_TYPE_NOT_SUPPORTED;
    const bool capture = type == bv_device_type_capture || type == bv_device_type_duplex;
    const bool playback = type == bv_device_type_playback || type == bv_device_type_duplex;
    // Looks only at the directions in use; the share mode of the other descriptor has no effect.
    if ((capture && pCapture->shareMode == bv_share_mode_exclusive) ||
        (playback && pPlayback->shareMode == bv_share_mode_exclusive))
        return BV_SHARE_MODE_NOT_SUPPORTED;
    bv_result result = BV_SUCCESS;
    if (capture) result = open_stream(pDevice, true, pCapture, pConfig->performanceProfile);
    if (result == BV_SUCCESS && playback)
        result = open_stream(pDevice, false, pPlayback, pConfig->performanceProfile);
    // Also covers duplex, where a playback stream that fails to open must take the capture stream
    // already opened with it.
    if (result != BV_SUCCESS) release_device(pDevice);
    return result;
}

bv_result uninit_device(bv_device* pDevice) {
    release_device(pDevice);
    return BV_SUCCESS;
}

bv_result start_device(bv_device* pDevice) {
    bv_context* pContext = pDevice->pContext;
    const api_view pa = api(pContext);
    // Held through the whole start. The loop's callbacks get their turn only while cork waits for
    // the server's answer.
    const loop_lock lock(pContext);
    if (server_lost(pDevice).load(std::memory_order_acquire) != 0) {
        bv_report_error(pContext, pDevice, "%s", "[PulseAudio] The server has gone away.");
        return BV_FAILED_TO_START_BACKEND_DEVICE;
    }
    // Set before uncorking, because the callbacks can run inside cork's wait and would discard
    // audio if they still found 0.
    delivering(pDevice).store(1, std::memory_order_release);
    // What the server asked for while the stream was corked is not asked again: the first
    // buffer is filled here, before the stream runs.
    if (has_playback(pDevice)) {
        pa_stream* pStream = stream_of(pDevice, false);
        const size_t writable = pa.pa_stream_writable_size(pStream);
        // The value -1 is how the library reports an error here, and taken as a size it would ask
        // for an enormous buffer.
        if (writable != static_cast<size_t>(-1)) fill_playback(pDevice, pStream, writable);
    }
    bool started = true;
    // In duplex, capture is uncorked first, and playback is left alone if that fails.
    if (has_capture(pDevice)) started = cork(pDevice, stream_of(pDevice, true), false);
    if (started && has_playback(pDevice)) started = cork(pDevice, stream_of(pDevice, false), false);
    // Checks the flag again, since a stream may have been lost while cork was waiting.
    if (!started || server_lost(pDevice).load(std::memory_order_acquire) != 0) {
        delivering(pDevice).store(0, std::memory_order_release);
        bv_report_error(pContext, pDevice, "%s", "[PulseAudio] Failed to start the stream.");
        return BV_FAILED_TO_START_BACKEND_DEVICE;
    }
    return BV_SUCCESS;
}

} // namespace bv::pulse

namespace {

// With the lock held: lets what was written play out, for at most the buffer's length and a
// margin.
void drain_playback(bv_device* pDevice, pa_stream* pStream) {
    bv_context* pContext = pDevice->pContext;
    const api_view pa = api(pContext);
    const pa_buffer_attr* pAttr = pa.pa_stream_get_buffer_attr(pStream);
    const uint32_t frameBytes =
        bv::frame_bytes(pDevice->playback.internalFormat, pDevice->playback.internalChannels);
    const uint32_t rate =
        pDevice->playback.internalSampleRate != 0 ? pDevice->playback.internalSampleRate : 48000;
    // Turns the buffer's length into milliseconds: 11520 bytes at 8 bytes a frame are 1440 frames,
    // or 30 ms at 48000 Hz, which gives a bound of 230 ms. Without buffer attributes the bound is
    // 200 ms, and a long buffer is cut off at 2200 ms.
    const uint64_t bufferMs = pAttr != nullptr && frameBytes != 0
                                  ? static_cast<uint64_t>(pAttr->tlength) / frameBytes * 1000 / rate
                                  : 0;
    const auto boundMs = static_cast<uint32_t>((bufferMs < 2000 ? bufferMs : 2000) + 200);
    // The result is dropped on purpose: stop_device corks and flushes next, whether or not the
    // buffer ran empty.
    bv::pulse::wait_operation(
        pContext, pa.pa_stream_drain(pStream, bv::pulse::signal_success, pContext), boundMs);
}

} // namespace

namespace bv::pulse {

bv_result stop_device(bv_device* pDevice) {
    bv_context* pContext = pDevice->pContext;
    const api_view pa = api(pContext);
    const loop_lock lock(pContext);
    // From here on no callback enters the data path.
    delivering(pDevice).store(0, std::memory_order_release);
    // A lost stream has nothing left to drain or cork, and the device already counts as stopped.
    if (server_lost(pDevice).load(std::memory_order_acquire) != 0) return BV_SUCCESS;
    bool stopped = true;
    if (has_playback(pDevice)) {
        pa_stream* pStream = stream_of(pDevice, false);
        // Comes before the cork, since a corked stream does not play and its drain would only run
        // into the bound. With delivering at 0, on_write adds nothing new, so the buffer can run
        // empty.
        drain_playback(pDevice, pStream);
        // The call stands left of the && so that it runs whatever stopped holds; the capture
        // branch does the same.
        stopped = cork(pDevice, pStream, true) && stopped;
        // Throws away what the bounded drain left behind, so the next start does not begin with
        // old audio.
        wait_operation(pContext, pa.pa_stream_flush(pStream, signal_success, pContext));
    }
    if (has_capture(pDevice)) {
        pa_stream* pStream = stream_of(pDevice, true);
        stopped = cork(pDevice, pStream, true) && stopped;
        // Discards recorded audio that was not read yet, which would otherwise be delivered at the
        // start of the next run.
        wait_operation(pContext, pa.pa_stream_flush(pStream, signal_success, pContext));
    }
    // Losing the server while stopping is not an error: the failed answers are then explained by
    // the loss, and the audio has ended anyway.
    if (!stopped && server_lost(pDevice).load(std::memory_order_acquire) == 0) {
        bv_report_error(pContext, pDevice, "%s", "[PulseAudio] Failed to stop the stream.");
        return BV_ERROR;
    }
    return BV_SUCCESS;
}

} // namespace bv::pulse
