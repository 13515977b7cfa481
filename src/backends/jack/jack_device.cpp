// A JACK device: one client with one port per physical port (at most 32 a side), interleaved
// through an intermediary buffer per direction, driven by the server's process thread.
//
// JACK orders its threads (process, buffer size, shutdown) and the application's calls through
// its own futexes and sockets, which the code here cannot see. Every callback and every
// application-side step that hands state across therefore also passes through `handoff`, an
// atomic read-modify-write, so that the order the server guarantees is stated in the program as
// well (and race checkers see it).
#include "backends/jack/jack_internal.h"
#include "core/memory.h"
#include "core/thread.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

using bv::jack::api;
using bv::jack::api_view;
using bv::jack::device_state_of;

bool has_capture(const bv_device* pDevice) {
    return pDevice->type == bv_device_type_capture || pDevice->type == bv_device_type_duplex;
}
bool has_playback(const bv_device* pDevice) {
    return pDevice->type == bv_device_type_playback || pDevice->type == bv_device_type_duplex;
}

void pass_handoff(bv_device* pDevice) {
    std::atomic_ref<uint32_t>(device_state_of(pDevice).handoff)
        .fetch_add(1, std::memory_order_acq_rel);
}
bool server_lost(bv_device* pDevice) {
    return std::atomic_ref<uint32_t>(device_state_of(pDevice).serverLost)
               .load(std::memory_order_acquire) != 0;
}
void store_period(uint32_t& period, uint32_t frames) {
    std::atomic_ref<uint32_t>(period).store(frames, std::memory_order_relaxed);
}

float* allocate_staging(bv_device* pDevice, uint32_t channels, uint32_t frames) {
    const size_t bytes = sizeof(float) * channels * static_cast<size_t>(frames);
    auto* pBuffer =
        static_cast<float*>(bv::allocate(pDevice->pContext->allocationCallbacks, bytes));
    if (pBuffer != nullptr) std::memset(pBuffer, 0, bytes);
    return pBuffer;
}

// Closes the client (which drops its ports) and frees both intermediary buffers.
void release_device(bv_device* pDevice) {
    auto& s = device_state_of(pDevice);
    if (s.pClient != nullptr)
        api(pDevice->pContext).jack_client_close(static_cast<bv::jack::client*>(s.pClient));
    bv::release(pDevice->pContext->allocationCallbacks, s.playbackStaging);
    bv::release(pDevice->pContext->allocationCallbacks, s.captureStaging);
    std::memset(&s, 0, sizeof(s));
}

// Registers one own port per physical port of the direction, at most BV_MAX_CHANNELS, and
// describes the side for the core.
bv_result register_side(bv_device* pDevice, bool capture, bv_device_descriptor* pDescriptor) {
    bv_context* pContext = pDevice->pContext;
    auto& s = device_state_of(pDevice);
    const api_view jack = api(pContext);
    auto* pClient = static_cast<bv::jack::client*>(s.pClient);
    // The system's capture ports are outputs of the graph, its playback ports inputs.
    const char** ppPhysical = bv::jack::physical_ports(
        pContext, pClient, capture ? bv::jack::kPortIsOutput : bv::jack::kPortIsInput);
    if (ppPhysical == nullptr) {
        bv_report_error(pContext, pDevice, "%s", "[JACK] Failed to query physical ports.");
        return BV_FAILED_TO_OPEN_BACKEND_DEVICE;
    }
    void** pPorts = capture ? s.capturePorts : s.playbackPorts;
    uint32_t& count = capture ? s.capturePortCount : s.playbackPortCount;
    while (count < BV_MAX_CHANNELS && ppPhysical[count] != nullptr) {
        char name[64];
        std::snprintf(name, sizeof(name), "%s%u", capture ? "capture" : "playback", count);
        pPorts[count] =
            jack.jack_port_register(pClient, name, bv::jack::kPortType,
                                    capture ? bv::jack::kPortIsInput : bv::jack::kPortIsOutput, 0);
        if (pPorts[count] == nullptr) {
            jack.jack_free(static_cast<void*>(ppPhysical));
            bv_report_error(pContext, pDevice, "%s", "[JACK] Failed to register ports.");
            return BV_FAILED_TO_OPEN_BACKEND_DEVICE;
        }
        ++count;
    }
    jack.jack_free(static_cast<void*>(ppPhysical));
    // A server without physical ports in this direction has no endpoint to offer.
    if (count == 0) {
        bv_report_error(pContext, pDevice, "%s", "[JACK] Failed to query physical ports.");
        return BV_FAILED_TO_OPEN_BACKEND_DEVICE;
    }

    const uint32_t period = jack.jack_get_buffer_size(pClient);
    pDescriptor->format = bv_format_f32;
    pDescriptor->channels = count;
    pDescriptor->sampleRate = jack.jack_get_sample_rate(pClient);
    bv_get_standard_channel_map(bv_standard_channel_map_alsa, count, pDescriptor->channelMap);
    pDescriptor->periodSizeInFrames = period;
    pDescriptor->periodCount = 1;

    float* pStaging = allocate_staging(pDevice, count, period);
    if (pStaging == nullptr) return BV_OUT_OF_MEMORY;
    (capture ? s.captureStaging : s.playbackStaging) = pStaging;
    (capture ? s.captureStagingFrames : s.playbackStagingFrames) = period;
    return BV_SUCCESS;
}

// Connects the side's own ports to the physical ports in order, as many as both lists hold:
// ports that vanished since init are left unconnected.
bv_result connect_side(bv_device* pDevice, bool capture) {
    bv_context* pContext = pDevice->pContext;
    auto& s = device_state_of(pDevice);
    const api_view jack = api(pContext);
    auto* pClient = static_cast<bv::jack::client*>(s.pClient);
    const char** ppPhysical = bv::jack::physical_ports(
        pContext, pClient, capture ? bv::jack::kPortIsOutput : bv::jack::kPortIsInput);
    if (ppPhysical == nullptr) {
        bv_report_error(pContext, pDevice, "%s", "[JACK] Failed to retrieve physical ports.");
        return BV_ERROR;
    }
    const uint32_t count = capture ? s.capturePortCount : s.playbackPortCount;
    void* const* pPorts = capture ? s.capturePorts : s.playbackPorts;
    for (uint32_t i = 0; i < count && ppPhysical[i] != nullptr; ++i) {
        const char* pOwn = jack.jack_port_name(static_cast<const bv::jack::port*>(pPorts[i]));
        const int failed = capture ? jack.jack_connect(pClient, ppPhysical[i], pOwn)
                                   : jack.jack_connect(pClient, pOwn, ppPhysical[i]);
        if (failed != 0) {
            jack.jack_free(static_cast<void*>(ppPhysical));
            bv_report_error(pContext, pDevice, "%s", "[JACK] Failed to connect ports.");
            return BV_ERROR;
        }
    }
    jack.jack_free(static_cast<void*>(ppPhysical));
    return BV_SUCCESS;
}

// The process thread. Never more frames than an intermediary buffer holds are processed (a
// buffer whose growth failed keeps its size); the ports' remaining frames get silence.
int on_process(bv::jack::nframes frameCount, void* pArg) {
    auto* pDevice = static_cast<bv_device*>(pArg);
    auto& s = device_state_of(pDevice);
    pass_handoff(pDevice);
    const auto getBuffer = reinterpret_cast<bv::jack::jack_port_get_buffer_proc>(
        bv::jack::context_state(pDevice->pContext).jack_port_get_buffer);

    if (has_capture(pDevice)) {
        const uint32_t channels = s.capturePortCount;
        const uint32_t frames =
            frameCount < s.captureStagingFrames ? frameCount : s.captureStagingFrames;
        for (uint32_t c = 0; c < channels; ++c) {
            const auto* pPort = static_cast<const float*>(
                getBuffer(static_cast<bv::jack::port*>(s.capturePorts[c]), frameCount));
            for (uint32_t f = 0; f < frames; ++f)
                s.captureStaging[f * channels + c] = pPort != nullptr ? pPort[f] : 0.0f;
        }
        if (frames > 0)
            bv_device_handle_backend_data_callback(pDevice, nullptr, s.captureStaging, frames);
    }

    if (has_playback(pDevice)) {
        const uint32_t channels = s.playbackPortCount;
        const uint32_t frames =
            frameCount < s.playbackStagingFrames ? frameCount : s.playbackStagingFrames;
        if (frames > 0)
            bv_device_handle_backend_data_callback(pDevice, s.playbackStaging, nullptr, frames);
        for (uint32_t c = 0; c < channels; ++c) {
            auto* pPort = static_cast<float*>(
                getBuffer(static_cast<bv::jack::port*>(s.playbackPorts[c]), frameCount));
            if (pPort == nullptr) continue;
            for (uint32_t f = 0; f < frames; ++f)
                pPort[f] = s.playbackStaging[f * channels + c];
            for (uint32_t f = frames; f < frameCount; ++f)
                pPort[f] = 0.0f;
        }
    }
    pass_handoff(pDevice);
    return 0;
}

// Replaces one side's intermediary buffer for a new period. On failure the old buffer and its
// size stay, and the process call keeps within it.
bool resize_side(bv_device* pDevice, bool capture, uint32_t frames) {
    auto& s = device_state_of(pDevice);
    float*& pStaging = capture ? s.captureStaging : s.playbackStaging;
    uint32_t& capacity = capture ? s.captureStagingFrames : s.playbackStagingFrames;
    bv_device_direction& side = capture ? pDevice->capture : pDevice->playback;
    if (frames != capacity) {
        float* pGrown =
            allocate_staging(pDevice, capture ? s.capturePortCount : s.playbackPortCount, frames);
        if (pGrown == nullptr) return false;
        bv::release(pDevice->pContext->allocationCallbacks, pStaging);
        pStaging = pGrown;
        // Read by the application too (a state a test can watch).
        std::atomic_ref<uint32_t>(capacity).store(frames, std::memory_order_relaxed);
    }
    store_period(side.internalPeriodSizeInFrames, frames);
    return true;
}

// Called by JACK in turn with the process callback (never during one), and once inside
// jack_activate.
int on_buffer_size(bv::jack::nframes frameCount, void* pArg) {
    auto* pDevice = static_cast<bv_device*>(pArg);
    pass_handoff(pDevice);
    const uint32_t capturePeriod = pDevice->capture.internalPeriodSizeInFrames;
    bool resized = true;
    if (has_capture(pDevice)) resized = resize_side(pDevice, true, frameCount) && resized;
    if (has_playback(pDevice)) resized = resize_side(pDevice, false, frameCount) && resized;
    // The ring holds five capture periods at the client rate: after a large growth it could not
    // take one period, capture would be dropped and playback would starve.
    const bool ringOutgrown = pDevice->type == bv_device_type_duplex &&
                              pDevice->duplexRing.rb.rb.pBuffer != nullptr &&
                              pDevice->capture.internalPeriodSizeInFrames != capturePeriod;
    if (ringOutgrown && bv::device_rebuild_duplex_ring(pDevice, frameCount) != BV_SUCCESS)
        resized = false;
    pass_handoff(pDevice);
    return resized ? 0 : BV_OUT_OF_MEMORY;
}

// JACK's notification thread (and, on some servers, the process thread too) when the server
// goes away; possibly more than once. The client is dead from here on: no deactivation, only
// the close at uninit.
void on_shutdown(void* pArg) {
    auto* pDevice = static_cast<bv_device*>(pArg);
    auto& s = device_state_of(pDevice);
    std::atomic_ref<uint32_t>(s.shutdownsRunning).fetch_add(1, std::memory_order_acq_rel);
    pass_handoff(pDevice);
    std::atomic_ref<uint32_t>(s.serverLost).store(1, std::memory_order_release);
    bv::device_report_stopped(pDevice);
    pass_handoff(pDevice);
    std::atomic_ref<uint32_t>(s.shutdownsRunning).fetch_sub(1, std::memory_order_acq_rel);
}

} // namespace

namespace bv::jack {

bv_result init_device(bv_device* pDevice, const bv_device_config* pConfig,
                      bv_device_descriptor* pPlayback, bv_device_descriptor* pCapture) {
    bv_context* pContext = pDevice->pContext;
    auto& s = device_state_of(pDevice);
    std::memset(&s, 0, sizeof(s));
    const bv_device_type type = pConfig->deviceType;
    if (type == bv_device_type_loopback) return BV_DEVICE_TYPE_NOT_SUPPORTED;
    const bool capture = type == bv_device_type_capture || type == bv_device_type_duplex;
    const bool playback = type == bv_device_type_playback || type == bv_device_type_duplex;
    if ((capture && pCapture->pDeviceID != nullptr && pCapture->pDeviceID->jack != 0) ||
        (playback && pPlayback->pDeviceID != nullptr && pPlayback->pDeviceID->jack != 0))
        return BV_NO_DEVICE;
    if ((capture && pCapture->shareMode == bv_share_mode_exclusive) ||
        (playback && pPlayback->shareMode == bv_share_mode_exclusive))
        return BV_SHARE_MODE_NOT_SUPPORTED;

    const api_view jack = api(pContext);
    client* pClient = open_client(pContext);
    if (pClient == nullptr) {
        bv_report_error(pContext, pDevice, "%s", "[JACK] Failed to open client.");
        return BV_FAILED_TO_OPEN_BACKEND_DEVICE;
    }
    s.pClient = pClient;
    if (jack.jack_set_process_callback(pClient, on_process, pDevice) != 0) {
        release_device(pDevice);
        bv_report_error(pContext, pDevice, "%s", "[JACK] Failed to set process callback.");
        return BV_FAILED_TO_OPEN_BACKEND_DEVICE;
    }
    if (jack.jack_set_buffer_size_callback(pClient, on_buffer_size, pDevice) != 0) {
        release_device(pDevice);
        bv_report_error(pContext, pDevice, "%s", "[JACK] Failed to set buffer size callback.");
        return BV_FAILED_TO_OPEN_BACKEND_DEVICE;
    }
    jack.jack_on_shutdown(pClient, on_shutdown, pDevice);

    bv_result result = BV_SUCCESS;
    if (capture) result = register_side(pDevice, true, pCapture);
    if (result == BV_SUCCESS && playback) result = register_side(pDevice, false, pPlayback);
    if (result != BV_SUCCESS) release_device(pDevice);
    return result;
}

bv_result uninit_device(bv_device* pDevice) {
    auto& s = device_state_of(pDevice);
    // A shutdown callback may still be on its way out of the device (its stop callback can have
    // woken the thread that is uninitialising); the record must outlive it.
    while (std::atomic_ref<uint32_t>(s.shutdownsRunning).load(std::memory_order_acquire) != 0)
        bv_sleep(1);
    release_device(pDevice);
    pass_handoff(pDevice);
    return BV_SUCCESS;
}

bv_result start_device(bv_device* pDevice) {
    bv_context* pContext = pDevice->pContext;
    auto& s = device_state_of(pDevice);
    const api_view jack = api(pContext);
    auto* pClient = static_cast<client*>(s.pClient);
    pass_handoff(pDevice);
    if (server_lost(pDevice) || jack.jack_activate(pClient) != 0) {
        bv_report_error(pContext, pDevice, "%s", "[JACK] Failed to activate the JACK client.");
        return BV_FAILED_TO_START_BACKEND_DEVICE;
    }
    bv_result result = BV_SUCCESS;
    if (has_capture(pDevice)) result = connect_side(pDevice, true);
    if (result == BV_SUCCESS && has_playback(pDevice)) result = connect_side(pDevice, false);
    if (result != BV_SUCCESS && !server_lost(pDevice)) {
        jack.jack_deactivate(pClient);
        pass_handoff(pDevice);
    }
    // A server that went away while the client was being activated reported nothing: the
    // device was not started yet.
    if (result == BV_SUCCESS && server_lost(pDevice)) {
        bv_report_error(pContext, pDevice, "%s", "[JACK] Failed to activate the JACK client.");
        result = BV_FAILED_TO_START_BACKEND_DEVICE;
    }
    return result;
}

bv_result stop_device(bv_device* pDevice) {
    auto& s = device_state_of(pDevice);
    // A client the server shut down is gone already; the server refuses to deactivate it.
    if (!server_lost(pDevice) &&
        api(pDevice->pContext).jack_deactivate(static_cast<client*>(s.pClient)) != 0) {
        bv_report_error(pDevice->pContext, pDevice, "%s",
                        "[JACK] An error occurred when deactivating the JACK client.");
        pass_handoff(pDevice);
        return BV_ERROR;
    }
    pass_handoff(pDevice);
    return BV_SUCCESS;
}

} // namespace bv::jack
