// The linear resampler beside libsamplerate's linear converter and soxr's quick setting, on the
// same f32 stereo audio fed in 1024-frame blocks; and the whole data converter from s16 stereo
// 44100 to f32 stereo 48000. Rates are input frames per second.
#include "bench_support.h"
#include "brivane.h"

#include <samplerate.h>
#include <soxr.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Times converters that each stream one second of stereo audio per iteration, in blocks, into an
// output buffer that every call overwrites. Each converter is created once before the timed loop
// and carries its state from one iteration to the next, so setup is not timed and the input acts
// as one repeating stream. main registers the three resamplers for both rate directions and pairs
// ours with each peer; the data converter runs without a peer.
constexpr uint32_t kChannels = 2;
constexpr size_t kBlock = 1024;

using bvbench::rates;

void ours(benchmark::State& state, rates r) {
    const std::vector<float> in = bvbench::stereo_noise_and_tone(r.in);
    // Room for a full block's output plus 2 frames for the rounded-down division and the
    // converter's phase. For 44100 to 48000, 1024 * 48000 / 44100 gives 1114, so 1116 frames; the
    // other way it is 940 + 2 = 942.
    std::vector<float> out((kBlock * r.out / r.in + 2) * kChannels);
    bv_linear_resampler_config cfg =
        bv_linear_resampler_config_init(bv_format_f32, kChannels, r.in, r.out);
    bv_linear_resampler rs;
    bv_linear_resampler_init(&cfg, &rs);
    for (auto _ : state) {
        for (size_t done = 0; done < r.in;) {
            // The last block is short: 44100 frames make 43 full blocks and one of 68. Both counts
            // go in as limits, and nIn comes back as the frames consumed.
            uint64_t nIn = std::min(kBlock, r.in - done);
            uint64_t nOut = out.size() / kChannels;
            bv_linear_resampler_process_pcm_frames(&rs, in.data() + done * kChannels, &nIn,
                                                   out.data(), &nOut);
            // Advances by what was consumed, not what was offered, so input left over is offered
            // again.
            done += nIn;
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * r.in);
}

void libsamplerate_linear(benchmark::State& state, rates r) {
    const std::vector<float> in = bvbench::stereo_noise_and_tone(r.in);
    std::vector<float> out((kBlock * r.out / r.in + 2) * kChannels);
    int error = 0;
    SRC_STATE* src = src_new(SRC_LINEAR, kChannels, &error);
    if (src == nullptr) {
        state.SkipWithError(src_strerror(error));
        return;
    }
    for (auto _ : state) {
        for (size_t done = 0; done < r.in;) {
            // Zeroing leaves end_of_input at 0, which tells the converter that more input follows,
            // so it does not flush its tail between blocks.
            SRC_DATA data{};
            data.data_in = in.data() + done * kChannels;
            data.input_frames = static_cast<long>(std::min(kBlock, r.in - done));
            data.data_out = out.data();
            data.output_frames = static_cast<long>(out.size() / kChannels);
            // Output rate over input rate, about 1.088 for 44100 to 48000.
            data.src_ratio = static_cast<double>(r.out) / r.in;
            src_process(src, &data);
            done += static_cast<size_t>(data.input_frames_used);
            benchmark::DoNotOptimize(out.data());
        }
    }
    src_delete(src);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * r.in);
}

void soxr_quick(benchmark::State& state, rates r) {
    const std::vector<float> in = bvbench::stereo_noise_and_tone(r.in);
    // 64 spare frames instead of 2, as soxr buffers internally and may hand out more for one block
    // than the rate ratio alone gives.
    std::vector<float> out((kBlock * r.out / r.in + 64) * kChannels);
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_QQ, 0);
    soxr_t sx = soxr_create(r.in, r.out, kChannels, &error, &io, &quality, nullptr);
    if (sx == nullptr) {
        state.SkipWithError(error);
        return;
    }
    for (auto _ : state) {
        for (size_t done = 0; done < r.in;) {
            size_t used = 0, made = 0;
            // used and made are separate results: soxr can take input and make no output yet, so
            // only used moves the position.
            soxr_process(sx, in.data() + done * kChannels, std::min(kBlock, r.in - done), &used,
                         out.data(), out.size() / kChannels, &made);
            done += used;
            benchmark::DoNotOptimize(out.data());
        }
    }
    soxr_delete(sx);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * r.in);
}

void data_converter_s16_to_f32(benchmark::State& state) {
    const uint32_t rateIn = 44100, rateOut = 48000;
    const std::vector<float> f = bvbench::stereo_noise_and_tone(rateIn);
    std::vector<int16_t> in(f.size());
    // The count is in samples, not frames, so both channels are converted. This happens before the
    // timed loop.
    bv_pcm_f32_to_s16(in.data(), f.data(), f.size(), bv_dither_mode_none);
    std::vector<float> out((kBlock * rateOut / rateIn + 2) * kChannels);
    bv_data_converter_config cfg = bv_data_converter_config_init(
        bv_format_s16, bv_format_f32, kChannels, kChannels, rateIn, rateOut);
    // Set explicitly here, while the linear_resampler benchmarks keep the order their config
    // starts with.
    cfg.resampling.linear.lpfOrder = 4;
    bv_data_converter dc;
    bv_data_converter_init(&cfg, &dc);
    for (auto _ : state) {
        for (size_t done = 0; done < rateIn;) {
            uint64_t nIn = std::min<size_t>(kBlock, rateIn - done);
            uint64_t nOut = out.size() / kChannels;
            bv_data_converter_process_pcm_frames(&dc, in.data() + done * kChannels, &nIn,
                                                 out.data(), &nOut);
            done += nIn;
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rateIn);
}

} // namespace

int main(int argc, char** argv) {
    for (const rates r : {rates{44100, 48000}, rates{48000, 44100}}) {
        const std::string ourName = "linear_resampler/f32_stereo/" + r.label();
        const std::string srcName = "libsamplerate_linear/f32_stereo/" + r.label();
        const std::string soxrName = "soxr_quick/f32_stereo/" + r.label();
        benchmark::RegisterBenchmark(ourName.c_str(), ours, r);
        benchmark::RegisterBenchmark(srcName.c_str(), libsamplerate_linear, r);
        benchmark::RegisterBenchmark(soxrName.c_str(), soxr_quick, r);
        // Ours is registered once per direction but compared twice. The last value is the input
        // frames of one iteration, the same number the benchmarks report as items.
        bvbench::comparisons().push_back({ourName, srcName, static_cast<double>(r.in)});
        bvbench::comparisons().push_back({ourName, soxrName, static_cast<double>(r.in)});
    }
    benchmark::RegisterBenchmark("data_converter/s16_stereo_44100_to_f32_stereo_48000",
                                 data_converter_s16_to_f32);
    return bvbench::run(argc, argv, "frames/s");
}
