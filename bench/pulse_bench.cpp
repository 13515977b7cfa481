// Jitter and latency of a duplex stream on a private PulseAudio server with a null sink (started
// and stopped here), the library's PulseAudio backend beside PortAudio on the same server
// (PortAudio through ALSA's pulse PCM, the way it reaches a PulseAudio server): the intervals
// between data callbacks (p50, p99, max), and the capture-to-playback latency, measured by an
// impulse the callback writes to the null sink and finds again in what it captures from the
// sink's monitor (frames between writing and finding it, as the callback counts them).
//
//   brivane_bench_pulse [seconds per measurement, default 5]
#include "brivane.h"
#include "callback_timing.h"
#include "support/pulse_server.h"

#include <portaudio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using bvbench::print_row;
using bvbench::summarise;
using bvbench::summary;
using bvbench::timeline;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kPeriod = 480; // 10 ms
constexpr uint32_t kChannels = 2;
constexpr uint64_t kImpulseEvery = kRate / 2;

// The impulse probe: the duplex callback writes one full-scale frame every half second and
// notes how many frames later its input shows it. Audio thread only, storage reserved first.
struct impulse_probe {
    timeline times;
    uint64_t outputFrames = 0;
    uint64_t inputFrames = 0;
    uint64_t lastImpulse = 0;
    bool waiting = false;
    std::vector<double> delays;
    std::atomic<size_t> delayCount{0};
    explicit impulse_probe(size_t callbacks) : times(callbacks), delays(256) {}

    void process(float* pOut, const float* pIn, uint64_t frames) {
        times.mark();
        for (uint64_t f = 0; f < frames; ++f) {
            if (pIn != nullptr && waiting && pIn[f * kChannels] > 0.5f) {
                const size_t i = delayCount.load(std::memory_order_relaxed);
                if (i < delays.size()) {
                    delays[i] = static_cast<double>(inputFrames + f - lastImpulse);
                    delayCount.store(i + 1, std::memory_order_release);
                }
                waiting = false;
            }
        }
        inputFrames += frames;
        for (uint64_t f = 0; f < frames; ++f) {
            const bool impulse = (outputFrames + f) % kImpulseEvery == kImpulseEvery / 2;
            if (impulse && !waiting) {
                lastImpulse = outputFrames + f;
                waiting = true;
            }
            for (uint32_t c = 0; c < kChannels; ++c)
                pOut[f * kChannels + c] = impulse ? 0.9f : 0.0f;
        }
        outputFrames += frames;
    }

    double median_delay() const {
        const size_t n = delayCount.load(std::memory_order_acquire);
        if (n == 0) return -1;
        std::vector<double> sorted(delays.begin(), delays.begin() + static_cast<long>(n));
        std::sort(sorted.begin(), sorted.end());
        return sorted[n / 2];
    }
};

size_t callbacks_for(double seconds) {
    return static_cast<size_t>(seconds * 4 * kRate / kPeriod) + 256;
}

// ---------------------------------------------------------------------------------------------
// The library

void on_brivane_data(bv_device* pDevice, void* pOutput, const void* pInput, uint32_t frames) {
    static_cast<impulse_probe*>(pDevice->pUserData)
        ->process(static_cast<float*>(pOutput), static_cast<const float*>(pInput), frames);
}

// On the PulseAudio backend (the server by its address), or the ALSA backend (its default PCM,
// which reaches the same server).
bool measure_brivane(const bvtest::pulse_server& server, bv_backend backend, double seconds,
                     summary* pOut) {
    bv_context context;
    bv_context_config contextConfig = bv_context_config_init();
    contextConfig.pulse.pServerName = server.address().c_str();
    if (bv_context_init(&backend, 1, &contextConfig, &context) != BV_SUCCESS) return false;
    impulse_probe probe(callbacks_for(seconds));
    bv_device_config config = bv_device_config_init(bv_device_type_duplex);
    config.dataCallback = on_brivane_data;
    config.pUserData = &probe;
    config.sampleRate = kRate;
    config.periodSizeInFrames = kPeriod;
    config.playback.format = config.capture.format = bv_format_f32;
    config.playback.channels = config.capture.channels = kChannels;
    bv_device device;
    bool ok = bv_device_init(&context, &config, &device) == BV_SUCCESS;
    if (ok && bv_device_start(&device) == BV_SUCCESS) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        bv_device_stop(&device);
        summarise(probe.times, pOut);
        pOut->roundTrip = probe.median_delay();
    } else {
        ok = false;
    }
    if (ok) bv_device_uninit(&device);
    bv_context_uninit(&context);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// PortAudio through ALSA's default PCM, which the server's helper points at the server

int on_portaudio_data(const void* pInput, void* pOutput, unsigned long frames,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* pUserData) {
    static_cast<impulse_probe*>(pUserData)->process(static_cast<float*>(pOutput),
                                                    static_cast<const float*>(pInput), frames);
    return paContinue;
}

bool measure_portaudio(double seconds, summary* pOut) {
    if (Pa_Initialize() != paNoError) return false;
    bool ok = false;
    const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(paALSA);
    PaDeviceIndex device = paNoDevice;
    for (PaDeviceIndex i = 0; api >= 0 && i < Pa_GetDeviceCount(); ++i) {
        const PaDeviceInfo* pInfo = Pa_GetDeviceInfo(i);
        if (pInfo->hostApi == api && std::strcmp(pInfo->name, "default") == 0) device = i;
    }
    if (device != paNoDevice) {
        const double latency = static_cast<double>(kPeriod) / kRate;
        PaStreamParameters in{device, static_cast<int>(kChannels), paFloat32, latency, nullptr};
        PaStreamParameters out{device, static_cast<int>(kChannels), paFloat32, latency, nullptr};
        impulse_probe probe(callbacks_for(seconds));
        PaStream* pStream = nullptr;
        if (Pa_OpenStream(&pStream, &in, &out, kRate, kPeriod, paNoFlag, on_portaudio_data,
                          &probe) == paNoError &&
            Pa_StartStream(pStream) == paNoError) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            Pa_StopStream(pStream);
            summarise(probe.times, pOut);
            pOut->roundTrip = probe.median_delay();
            ok = true;
        }
        if (pStream != nullptr) Pa_CloseStream(pStream);
    }
    Pa_Terminate();
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    bvtest::pulse_server server;
    std::string why;
    if (!server.start(&why)) {
        std::fprintf(stderr, "brivane_bench_pulse: no PulseAudio server: %s\n", why.c_str());
        return 1;
    }
    server.pactl("set-default-source nullsink.monitor");
    summary ours, oursAlsa, theirs;
    if (!measure_brivane(server, bv_backend_pulseaudio, seconds, &ours) ||
        !measure_brivane(server, bv_backend_alsa, seconds, &oursAlsa)) {
        std::fprintf(stderr, "brivane_bench_pulse: the library's duplex device did not run\n");
        return 1;
    }
    if (!measure_portaudio(seconds, &theirs)) {
        std::fprintf(stderr, "brivane_bench_pulse: PortAudio's ALSA stream did not run\n");
        return 1;
    }
    std::printf("PulseAudio null sink, %u Hz, period %u frames (%.3f ms), %.1f s per measurement\n",
                kRate, kPeriod, 1000.0 * kPeriod / kRate, seconds);
    struct table {
        const char* pTitle;
        const summary& subject;
    };
    for (const table& t :
         {table{"brivane (PulseAudio backend) beside PortAudio (ALSA pulse PCM)", ours},
          table{"brivane (ALSA backend) beside PortAudio, both on ALSA's pulse PCM", oursAlsa}}) {
        std::printf("\n%s\n%-28s %12s %12s %8s\n", t.pTitle, "", "brivane", "PortAudio", "ratio");
        print_row("callbacks", static_cast<double>(t.subject.callbacks),
                  static_cast<double>(theirs.callbacks), "");
        print_row("callback interval p50", t.subject.p50, theirs.p50, "ms");
        print_row("callback interval p99", t.subject.p99, theirs.p99, "ms");
        print_row("callback interval max", t.subject.max, theirs.max, "ms");
        print_row("capture to playback", t.subject.roundTrip, theirs.roundTrip, "frames (median)");
    }
    return 0;
}
