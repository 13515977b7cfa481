// The channel converter on 4096-frame blocks, in frames per second: the special cases (mono to
// stereo, stereo to mono) and a weighted downmix (5.1 to stereo), in f32 and s16.
#include "bench_support.h"
#include "brivane.h"

#include <string>
#include <vector>

namespace {

// Frames handled per iteration. At 4096 frames the mono f32 input is 16384 bytes and its stereo
// output 32768.
constexpr uint64_t kFrames = 4096;

struct layout_pair {
    const char* name;
    uint32_t in, out;
};

void convert(benchmark::State& state, bv_format format, layout_pair p) {
    bv_channel_converter_config cfg = bv_channel_converter_config_init(
        format, p.in, nullptr, p.out, nullptr, bv_channel_mix_mode_spatial);
    bv_channel_converter cc;
    if (bv_channel_converter_init(&cfg, &cc) != BV_SUCCESS) {
        state.SkipWithError("init failed");
        return;
    }
    const uint32_t bps = bv_get_bytes_per_sample(format);
    // The fill byte 0x21 repeats through each sample: an s16 sample reads 0x2121, or 8481, and an
    // f32 sample is about 5.5e-19, which is small but still a normal float.
    std::vector<unsigned char> in(kFrames * p.in * bps, 0x21), out(kFrames * p.out * bps);
    for (auto _ : state) {
        bv_channel_converter_process_pcm_frames(&cc, out.data(), in.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counting frames rather than bytes keeps the rates comparable between formats and layouts.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFrames));
}

} // namespace

int main(int argc, char** argv) {
    const layout_pair pairs[] = {
        {"mono_to_stereo", 1, 2}, {"stereo_to_mono", 2, 1}, {"5.1_to_stereo", 6, 2}};
    for (bv_format format : {bv_format_f32, bv_format_s16}) {
        for (const layout_pair& p : pairs) {
            // The name carries both choices, for example "channel_converter/s16/5.1_to_stereo".
            // Two formats by three layouts give six benchmarks.
            const std::string name = std::string("channel_converter/") +
                                     (format == bv_format_f32 ? "f32/" : "s16/") + p.name;
            benchmark::RegisterBenchmark(name.c_str(), convert, format, p);
        }
    }
    // No comparisons are registered in this program, so print_ratios returns before it prints a
    // table.
    return bvbench::run(argc, argv, "frames/s");
}
