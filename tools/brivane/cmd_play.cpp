// brivane play FILE: decodes on the device's audio thread and plays until the end or Ctrl-C.
#include "common.h"
#include "identify.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace bvcli {

namespace {

struct play_options {
    std::string path;
    std::string backend;
    int device = -1;
    float volume = 1.0f;
};

// Shared between the audio thread (the data callback) and the main thread. The callback only
// decodes and stores to the atomics: no locks, no allocation, no output.
struct player {
    bv_decoder* pDecoder = nullptr;
    std::atomic<uint64_t> framesDecoded{0};
    std::atomic<bool> atEnd{false};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

void on_data(bv_device* pDevice, void* pOutput, const void*, uint32_t frameCount) {
    auto* p = static_cast<player*>(pDevice->pUserData);
    if (p->atEnd.load(std::memory_order_acquire)) return; // the output arrives silenced
    const uint64_t got = bv_decoder_read_pcm_frames(p->pDecoder, pOutput, frameCount);
    p->framesDecoded.fetch_add(got, std::memory_order_relaxed);
    if (got < frameCount) p->atEnd.store(true, std::memory_order_release);
}

std::string status_text(const player& p, uint64_t length, uint32_t rate, const bv_device& device,
                        const std::string& backendName) {
    const uint64_t position = std::min(p.framesDecoded.load(std::memory_order_relaxed), length);
    const uint32_t buffer =
        device.playback.internalPeriodSizeInFrames * device.playback.internalPeriods;
    return format_duration(position, rate) + " / " + format_duration(length, rate) + "  " +
           backendName + ": " + device.playback.name + "  buffer " + std::to_string(buffer) +
           " frames";
}

// The whole file, read before playing: a decoder over a file would do I/O on the audio thread,
// a decoder over memory does none.
struct file_bytes {
    void* pData = nullptr;
    size_t size = 0;
    file_bytes() = default;
    file_bytes(const file_bytes&) = delete;
    file_bytes& operator=(const file_bytes&) = delete;
    ~file_bytes() { std::free(pData); }
};

// bv_vfs_open_and_read_file wants explicit callbacks (a null record is refused).
const bv_allocation_callbacks kHeap = {
    nullptr, [](size_t size, void*) { return std::malloc(size); },
    [](void* p, size_t size, void*) { return std::realloc(p, size); },
    [](void* p, void*) { std::free(p); }};

int run_play(const play_options& o) {
    bv_default_vfs vfs;
    bv_default_vfs_init(&vfs, nullptr);
    file_bytes file;
    bv_result opened =
        bv_vfs_open_and_read_file(&vfs, o.path.c_str(), &file.pData, &file.size, &kHeap);
    if (opened != BV_SUCCESS) return fail(o.path, opened);
    // The memory decoder refuses an empty block as an argument error; for the user it is a file
    // with nothing to decode, as `brivane info` says.
    const auto* pBytes = static_cast<const unsigned char*>(file.pData);
    if (file.size == 0) return fail_to_open(o.path, BV_INVALID_FILE, pBytes, 0);

    decoder_owner decoder;
    const bv_decoder_config decoderConfig = bv_decoder_config_init_default();
    opened = bv_decoder_init_memory(file.pData, file.size, &decoderConfig, decoder.decoder.get());
    if (opened != BV_SUCCESS) {
        return fail_to_open(o.path, opened, pBytes, std::min(file.size, kIdentifyBytes));
    }
    decoder.ready = true;
    bv_decoder* pDecoder = decoder.decoder.get();

    context_owner context;
    if (!open_context(o.backend, context)) return kExitFailure;
    bv_context* pContext = context.context.get();
    const std::string backendName = bv_get_backend_name(pContext->backend);

    bv_device_id id{};
    if (!pick_device(pContext, bv_device_type_playback, o.device, &id)) return kExitFailure;

    player state;
    state.pDecoder = pDecoder;
    bv_device_config config = bv_device_config_init(bv_device_type_playback);
    config.playback.pDeviceID = o.device >= 0 ? &id : nullptr;
    config.playback.format = pDecoder->outputFormat;
    config.playback.channels = pDecoder->outputChannels;
    config.sampleRate = pDecoder->outputSampleRate;
    config.dataCallback = on_data;
    config.pUserData = &state;

    device_owner device;
    bv_result result = bv_device_init(pContext, &config, device.device.get());
    if (result != BV_SUCCESS) return fail(backendName + " playback device", result);
    device.ready = true;
    bv_device* pDevice = device.device.get();
    result = bv_device_set_master_volume(pDevice, o.volume);
    if (result != BV_SUCCESS) return fail("--volume", result);

    // Said only now, so that a failure before this point stays a single line on stderr.
    if (o.backend.empty() && pContext->backend == bv_backend_null) {
        std::fputs("brivane: no sound service found: playing on the Null backend, silently, in "
                   "real time\n",
                   stderr);
    }
    // Asked before the audio thread reads the decoder: a compressed stream's length is counted by
    // walking it, which moves the decoder's position.
    const uint64_t length = bv_decoder_get_length_in_pcm_frames(pDecoder);
    install_interrupt_handler();
    result = bv_device_start(pDevice);
    if (result != BV_SUCCESS) return fail(pDevice->playback.name, result);

    const uint32_t rate = pDecoder->outputSampleRate;
    progress_line progress;
    while (!state.atEnd.load(std::memory_order_acquire) && !interrupted()) {
        if (!bv_device_is_started(pDevice))
            return fail(pDevice->playback.name, BV_DEVICE_NOT_STARTED);
        progress.show(status_text(state, length, rate, *pDevice, backendName));
        sleep_ms(100);
    }
    // The last frames are still in the device's buffer: let them play out.
    const uint32_t internalRate = pDevice->playback.internalSampleRate;
    if (!interrupted() && internalRate != 0) {
        const uint64_t buffered = uint64_t{pDevice->playback.internalPeriodSizeInFrames} *
                                  pDevice->playback.internalPeriods;
        sleep_ms(static_cast<uint32_t>(buffered * 1000 / internalRate));
    }
    progress.show(status_text(state, length, rate, *pDevice, backendName));
    progress.finish();
    if (interrupted()) return kExitInterrupted;
    // The audio thread stopped reading the decoder before it set atEnd, which was seen above.
    warn_if_cut_off(o.path, pDecoder);
    // The owners stop and uninitialise the device, then the context and the decoder.
    return kExitOk;
}

} // namespace

command add_play(CLI::App& parent) {
    auto o = std::make_shared<play_options>();
    CLI::App* app = parent.add_subcommand("play", "Play an audio file (Ctrl-C stops)");
    app->add_option("FILE", o->path, "Audio file")->required();
    add_backend_option(app, o->backend);
    app->add_option("--device", o->device,
                    "Playback device index, from brivane devices (default: the backend's default "
                    "device)")
        ->check(CLI::NonNegativeNumber);
    app->add_option("--volume", o->volume, "Master volume, 0 to 1 (default: 1)")
        ->check(number_in(0.0, 1.0));
    return {app, [o] { return run_play(*o); }};
}

} // namespace bvcli
