// brivane record OUT.wav: captures for a number of seconds into a WAV file.
//
// The audio thread only copies captured frames into a lock-free ring; the main thread drains the
// ring into the encoder, so file writes never hold up the device.
#include "common.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace bvcli {

namespace {

struct record_options {
    std::string path;
    double seconds = 0;
    bool loopback = false;
    std::string backend;
    int device = -1;
    std::string format;
    uint32_t channels = 0;
    uint32_t rate = 0;
};

struct recorder {
    bv_pcm_rb ring{};
    uint32_t bytesPerFrame = 0;
    std::atomic<uint64_t> framesDropped{0}; // the ring was full: the main thread fell behind
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);

void on_data(bv_device* pDevice, void*, const void* pInput, uint32_t frameCount) {
    auto* r = static_cast<recorder*>(pDevice->pUserData);
    const auto* in = static_cast<const unsigned char*>(pInput);
    // At most two regions: up to the ring's end, then from its start.
    for (int pass = 0; pass < 2 && frameCount > 0; ++pass) {
        uint32_t frames = frameCount;
        void* pRegion = nullptr;
        if (bv_pcm_rb_acquire_write(&r->ring, &frames, &pRegion) != BV_SUCCESS || frames == 0)
            break;
        std::memcpy(pRegion, in, size_t{frames} * r->bytesPerFrame);
        bv_pcm_rb_commit_write(&r->ring, frames, pRegion);
        in += size_t{frames} * r->bytesPerFrame;
        frameCount -= frames;
    }
    if (frameCount > 0) r->framesDropped.fetch_add(frameCount, std::memory_order_relaxed);
}

// Moves up to `limit` frames from the ring into the encoder; returns the frames moved, or
// UINT64_MAX when the encoder took fewer than it was given.
uint64_t drain(recorder& r, bv_encoder* pEncoder, uint64_t limit) {
    uint64_t moved = 0;
    while (moved < limit) {
        uint32_t frames = static_cast<uint32_t>(std::min<uint64_t>(limit - moved, UINT32_MAX));
        void* pRegion = nullptr;
        if (bv_pcm_rb_acquire_read(&r.ring, &frames, &pRegion) != BV_SUCCESS || frames == 0) break;
        const uint64_t written = bv_encoder_write_pcm_frames(pEncoder, pRegion, frames);
        bv_pcm_rb_commit_read(&r.ring, frames, pRegion);
        if (written != frames) return UINT64_MAX;
        moved += frames;
    }
    return moved;
}

int run_record(const record_options& o) {
    context_owner context;
    if (!open_context(o.backend, context)) return kExitFailure;
    bv_context* pContext = context.context.get();
    const std::string backendName = bv_get_backend_name(pContext->backend);
    if (o.loopback && !bv_context_is_loopback_supported(pContext)) {
        return fail(backendName + " backend", BV_DEVICE_TYPE_NOT_SUPPORTED,
                    "it has no loopback capture");
    }
    const bv_device_type type = o.loopback ? bv_device_type_loopback : bv_device_type_capture;
    // A loopback device records a playback endpoint.
    bv_device_id id{};
    const bv_device_type listed = o.loopback ? bv_device_type_playback : bv_device_type_capture;
    if (!pick_device(pContext, listed, o.device, &id)) return kExitFailure;

    recorder state;
    bv_device_config config = bv_device_config_init(type);
    config.capture.pDeviceID = o.device >= 0 ? &id : nullptr;
    config.capture.format = format_from_name(o.format);
    config.capture.channels = o.channels;
    config.sampleRate = o.rate;
    config.dataCallback = on_data;
    config.pUserData = &state;

    device_owner device;
    bv_result result = bv_device_init(pContext, &config, device.device.get());
    if (result != BV_SUCCESS) return fail(backendName + " capture device", result);
    device.ready = true;
    bv_device* pDevice = device.device.get();
    const bv_format format = pDevice->capture.format;
    const uint32_t channels = pDevice->capture.channels;
    const uint32_t rate = pDevice->sampleRate;
    state.bytesPerFrame = bv_get_bytes_per_sample(format) * channels;

    // Two seconds of room: the main thread drains every 10 ms.
    result = bv_pcm_rb_init(format, channels, rate * 2, nullptr, nullptr, &state.ring);
    if (result != BV_SUCCESS) return fail("capture ring", result);
    struct ring_owner {
        bv_pcm_rb* p;
        ~ring_owner() { bv_pcm_rb_uninit(p); }
    } ringOwner{&state.ring};

    encoder_owner output;
    if (!open_wav_output(o.path, format, channels, rate, output)) return kExitFailure;
    // Declared after the ring and the encoder, so that the device stops before they go away.
    struct stop_first {
        bv_device* p;
        ~stop_first() {
            if (bv_device_is_started(p)) bv_device_stop(p);
        }
    } stopFirst{pDevice};

    install_interrupt_handler();
    result = bv_device_start(pDevice);
    if (result != BV_SUCCESS) return fail(pDevice->capture.name, result);

    const auto target = static_cast<uint64_t>(std::llround(o.seconds * rate));
    uint64_t done = 0;
    progress_line progress;
    while (done < target && !interrupted()) {
        if (!bv_device_is_started(pDevice))
            return fail(pDevice->capture.name, BV_DEVICE_NOT_STARTED);
        const uint64_t moved = drain(state, output.encoder.get(), target - done);
        if (moved == UINT64_MAX) return fail(o.path, BV_IO_ERROR);
        done += moved;
        progress.show(format_duration(done, rate) + " / " + format_duration(target, rate) + "  " +
                      backendName + ": " + pDevice->capture.name);
        if (done < target) sleep_ms(10);
    }
    bv_device_stop(pDevice);
    progress.finish();
    const uint64_t dropped = state.framesDropped.load();
    if (dropped > 0) {
        print_error_line(o.path + ": " + std::to_string(dropped) +
                         " frames were lost: the disk could not keep up");
    }
    return interrupted() ? kExitInterrupted : kExitOk;
}

} // namespace

command add_record(CLI::App& parent) {
    auto o = std::make_shared<record_options>();
    CLI::App* app = parent.add_subcommand("record", "Record from a capture device to a WAV file");
    app->add_option("OUT", o->path, "Output WAV file")->required();
    app->add_option("--seconds", o->seconds, "How long to record")
        ->required()
        ->check(number_in(0.0, 86400.0, true));
    app->add_flag("--loopback", o->loopback,
                  "Record what the playback device plays, where the backend can (default: off, "
                  "the capture device is recorded)");
    add_backend_option(app, o->backend);
    app->add_option("--device", o->device,
                    "Capture (with --loopback: playback) device index, from brivane devices "
                    "(default: the backend's default device)")
        ->check(CLI::NonNegativeNumber);
    add_format_options(app, o->format, o->channels, o->rate,
                       {"the device's own", "the device's own", "the device's own"});
    return {app, [o] { return run_record(*o); }};
}

} // namespace bvcli
