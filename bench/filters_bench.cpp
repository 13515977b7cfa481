// Filter throughput in frames per second: the biquad and the eighth-order low-pass cascade, f32
// and s16, on stereo blocks of 512 and 4096 frames (what an audio callback hands over), processed
// in place as a mixer would.
#include "brivane.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t kChannels = 2;
constexpr uint32_t kRate = 48000;

// A stereo block of noise-like content near full scale, in either format.
std::vector<unsigned char> block(bv_format format, size_t frames) {
    // The storage is bytes so that one function serves both formats. 4096 stereo frames take 32768
    // bytes in f32 and 16384 in s16.
    std::vector<unsigned char> bytes(frames * kChannels * bv_get_bytes_per_sample(format));
    // The fixed seed gives identical content in every run and for both formats.
    uint32_t state = 0x12345678u;
    for (size_t i = 0; i < frames * kChannels; ++i) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^23 lie in 0 to just under 2, so v runs from -0.8 to just
        // under 0.8. In s16 the extreme is -0.8 * 32767, rounded to -26214, which leaves headroom
        // before clipping.
        const double v = 0.8 * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
        if (format == bv_format_f32) {
            reinterpret_cast<float*>(bytes.data())[i] = static_cast<float>(v);
        } else {
            reinterpret_cast<int16_t*>(bytes.data())[i] =
                static_cast<int16_t>(std::lround(v * 32767));
        }
    }
    return bytes;
}

// Measures one biquad on a block whose length comes from the benchmark's argument. The
// coefficients give unity gain at DC: 0.0133592 + 0.0267184 + 0.0133592 = 0.0534368, the same as
// 1.0 - 1.6474600 + 0.7008968. Changing one of them alone would break that balance.
void run_biquad(benchmark::State& state, bv_format format) {
    const auto frames = static_cast<size_t>(state.range(0));
    // A 2 kHz Butterworth-like low-pass: a realistic pole radius, no denormals.
    const bv_biquad_config cfg = bv_biquad_config_init(format, kChannels, 0.0133592, 0.0267184,
                                                       0.0133592, 1.0, -1.6474600, 0.7008968);
    bv_biquad bq;
    if (bv_biquad_init(&cfg, &bq) != BV_SUCCESS) {
        state.SkipWithError("bv_biquad_init failed");
        return;
    }
    // The block is prepared ahead of the loop, so generating it isn't timed.
    std::vector<unsigned char> buffer = block(format, frames);
    for (auto _ : state) {
        bv_biquad_process_pcm_frames(&bq, buffer.data(), buffer.data(), frames);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(frames));
}

void run_lpf8(benchmark::State& state, bv_format format) {
    const auto frames = static_cast<size_t>(state.range(0));
    // The 2000 Hz cutoff at 48000 Hz matches the biquad's, so the two benchmarks differ mainly in
    // filter order.
    const bv_lpf_config cfg = bv_lpf_config_init(format, kChannels, kRate, 2000, 8);
    bv_lpf lpf;
    if (bv_lpf_init(&cfg, &lpf) != BV_SUCCESS) {
        state.SkipWithError("bv_lpf_init failed");
        return;
    }
    std::vector<unsigned char> buffer = block(format, frames);
    for (auto _ : state) {
        bv_lpf_process_pcm_frames(&lpf, buffer.data(), buffer.data(), frames);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    // Frames are counted, not samples: 1000 iterations of 512 stereo frames are 512,000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(frames));
}

// BENCHMARK registers a function that takes only the state, so each format gets a thin wrapper
// whose name appears in the output.
void BM_biquad_f32_stereo(benchmark::State& state) {
    run_biquad(state, bv_format_f32);
}
void BM_biquad_s16_stereo(benchmark::State& state) {
    run_biquad(state, bv_format_s16);
}
void BM_lpf8_f32_stereo(benchmark::State& state) {
    run_lpf8(state, bv_format_f32);
}
void BM_lpf8_s16_stereo(benchmark::State& state) {
    run_lpf8(state, bv_format_s16);
}

// Each Arg becomes state.range(0) and a suffix on the name, as in "BM_biquad_f32_stereo/512".
// Removing the arguments would leave range(0) without a value to read.
BENCHMARK(BM_biquad_f32_stereo)->Arg(512)->Arg(4096);
BENCHMARK(BM_biquad_s16_stereo)->Arg(512)->Arg(4096);
BENCHMARK(BM_lpf8_f32_stereo)->Arg(512)->Arg(4096);
BENCHMARK(BM_lpf8_s16_stereo)->Arg(512)->Arg(4096);

} // namespace

// There is no peer to compare with here, so the library's own main is enough and the ratio table
// isn't needed.
BENCHMARK_MAIN();
