// Sample-format conversion throughput beside memcpy of the same number of output bytes.
//
// Every cross-format conversion runs undithered, plus the triangle-dithered f32 to s16, on a
// 4096-byte input block (what an audio callback converts at a time) and on a 16 MiB input buffer
// (beyond the caches). Each is followed by memcpy of its output size; the table printed at the end
// gives conversion throughput over memcpy throughput, both in output bytes per second.
#include "bench_support.h"
#include "brivane.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using routine = void (*)(void*, const void*, uint64_t, bv_dither_mode);

struct conversion {
    const char* name;
    bv_format in;
    bv_format out;
    routine fn;
    bv_dither_mode mode;
};

const conversion kConversions[] = {
    {"u8_to_s16", bv_format_u8, bv_format_s16, bv_pcm_u8_to_s16, bv_dither_mode_none},
    {"u8_to_s24", bv_format_u8, bv_format_s24, bv_pcm_u8_to_s24, bv_dither_mode_none},
    {"u8_to_s32", bv_format_u8, bv_format_s32, bv_pcm_u8_to_s32, bv_dither_mode_none},
    {"u8_to_f32", bv_format_u8, bv_format_f32, bv_pcm_u8_to_f32, bv_dither_mode_none},
    {"s16_to_u8", bv_format_s16, bv_format_u8, bv_pcm_s16_to_u8, bv_dither_mode_none},
    {"s16_to_s24", bv_format_s16, bv_format_s24, bv_pcm_s16_to_s24, bv_dither_mode_none},
    {"s16_to_s32", bv_format_s16, bv_format_s32, bv_pcm_s16_to_s32, bv_dither_mode_none},
    {"s16_to_f32", bv_format_s16, bv_format_f32, bv_pcm_s16_to_f32, bv_dither_mode_none},
    {"s24_to_u8", bv_format_s24, bv_format_u8, bv_pcm_s24_to_u8, bv_dither_mode_none},
    {"s24_to_s16", bv_format_s24, bv_format_s16, bv_pcm_s24_to_s16, bv_dither_mode_none},
    {"s24_to_s32", bv_format_s24, bv_format_s32, bv_pcm_s24_to_s32, bv_dither_mode_none},
    {"s24_to_f32", bv_format_s24, bv_format_f32, bv_pcm_s24_to_f32, bv_dither_mode_none},
    {"s32_to_u8", bv_format_s32, bv_format_u8, bv_pcm_s32_to_u8, bv_dither_mode_none},
    {"s32_to_s16", bv_format_s32, bv_format_s16, bv_pcm_s32_to_s16, bv_dither_mode_none},
    {"s32_to_s24", bv_format_s32, bv_format_s24, bv_pcm_s32_to_s24, bv_dither_mode_none},
    {"s32_to_f32", bv_format_s32, bv_format_f32, bv_pcm_s32_to_f32, bv_dither_mode_none},
    {"f32_to_u8", bv_format_f32, bv_format_u8, bv_pcm_f32_to_u8, bv_dither_mode_none},
    {"f32_to_s16", bv_format_f32, bv_format_s16, bv_pcm_f32_to_s16, bv_dither_mode_none},
    {"f32_to_s24", bv_format_f32, bv_format_s24, bv_pcm_f32_to_s24, bv_dither_mode_none},
    {"f32_to_s32", bv_format_f32, bv_format_s32, bv_pcm_f32_to_s32, bv_dither_mode_none},
    {"f32_to_s16_triangle", bv_format_f32, bv_format_s16, bv_pcm_f32_to_s16,
     bv_dither_mode_triangle},
};

struct input_size {
    const char* label;
    size_t bytes;
};
const input_size kSizes[] = {{"4KiB", 4096}, {"16MiB", 16u << 20}};

// A buffer starting on a 64-byte boundary, so that conversions and memcpy see the same alignment
// from run to run.
class aligned_buffer {
  public:
    explicit aligned_buffer(size_t size, unsigned char fill = 0) : storage_(size + 64, fill) {
        const auto address = reinterpret_cast<uintptr_t>(storage_.data());
        data_ = storage_.data() + ((64 - address % 64) % 64);
    }
    unsigned char* data() { return data_; }

  private:
    std::vector<unsigned char> storage_;
    unsigned char* data_;
};

// Audio-like input: floats mostly within -1..1 (some beyond, to exercise clamping), integers over
// their whole range.
void fill_input(bv_format format, size_t samples, unsigned char* b) {
    std::mt19937 rng(2024);
    const size_t bytes = bv_get_bytes_per_sample(format);
    std::uniform_real_distribution<float> unit(-1.1f, 1.1f);
    for (size_t i = 0; i < samples; ++i) {
        if (format == bv_format_f32) {
            const float f = unit(rng);
            std::memcpy(&b[i * bytes], &f, bytes);
        } else {
            const uint32_t r = static_cast<uint32_t>(rng());
            std::memcpy(&b[i * bytes], &r, bytes);
        }
    }
}

void register_pair(const conversion& c, const input_size& s) {
    const size_t samples = s.bytes / bv_get_bytes_per_sample(c.in);
    const size_t outBytes = samples * bv_get_bytes_per_sample(c.out);
    const std::string name = std::string(c.name) + "/" + s.label;
    const std::string copyName = name + "/memcpy";
    bvbench::comparisons().push_back({name, copyName, static_cast<double>(outBytes)});

    benchmark::RegisterBenchmark(name.c_str(), [c, samples, outBytes](benchmark::State& state) {
        aligned_buffer in(samples * bv_get_bytes_per_sample(c.in));
        aligned_buffer out(outBytes);
        fill_input(c.in, samples, in.data());
        for (auto _ : state) {
            c.fn(out.data(), in.data(), samples, c.mode);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                                static_cast<int64_t>(outBytes));
    });
    benchmark::RegisterBenchmark(copyName.c_str(), [outBytes](benchmark::State& state) {
        aligned_buffer in(outBytes, 0x5a);
        aligned_buffer out(outBytes);
        for (auto _ : state) {
            std::memcpy(out.data(), in.data(), outBytes);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                                static_cast<int64_t>(outBytes));
    });
}

} // namespace

int main(int argc, char** argv) {
    for (const input_size& s : kSizes) {
        for (const conversion& c : kConversions)
            register_pair(c, s);
    }
    return bvbench::run(argc, argv, "out B/s");
}
