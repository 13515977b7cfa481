// Several threads dithering at once share the process-wide generator: no data race (this program
// also runs under ThreadSanitizer) and every result within the reach of its dither.
#include "brivane.h"
#include "pcm/convert_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace {

// Undithered result of x pushed by the most negative and most positive dither: a dithered result
// lies between them. For the float sources both modes reach 2 * lo - hi .. hi; the margin covers
// the rounding of the dither arithmetic.
struct reach {
    int32_t lowest;
    int32_t highest;
};

reach s32_to_s16_reach(int32_t x) {
    return {bv::pcm::s32_to_s16(x, -32768), bv::pcm::s32_to_s16(x, 32767)};
}
reach s16_to_u8_reach(int16_t x) {
    return {bv::pcm::s16_to_u8(x, -128), bv::pcm::s16_to_u8(x, 127)};
}
reach f32_to_s16_reach(float x) {
    const float lo = -1.0f / 32768;
    const float hi = 1.0f / 32767;
    return {bv::pcm::f32_to_s16(x, (2 * lo - hi) * 1.01f), bv::pcm::f32_to_s16(x, hi * 1.01f)};
}
reach f32_to_u8_reach(float x) {
    const float lo = -1.0f / 128;
    const float hi = 1.0f / 127;
    return {bv::pcm::f32_to_u8(x, (2 * lo - hi) * 1.01f), bv::pcm::f32_to_u8(x, hi * 1.01f)};
}

// Converts `total` samples in blocks of varying size with the given routine and mode, and counts
// results outside their reach.
template <class In, class Out, class Reach>
size_t dither_blocks(void (*fn)(void*, const void*, uint64_t, bv_dither_mode), bv_dither_mode mode,
                     const std::vector<In>& in, Reach reachOf, size_t total) {
    std::vector<Out> out(in.size());
    size_t bad = 0;
    size_t done = 0;
    for (size_t block = 1; done < total; block = block * 3 % in.size() + 1) {
        const size_t n = std::min(block, total - done);
        fn(out.data(), in.data(), n, mode);
        for (size_t i = 0; i < n; ++i) {
            const reach r = reachOf(in[i]);
            const int32_t y = out[i];
            if (y < r.lowest || y > r.highest) ++bad;
        }
        done += n;
    }
    return bad;
}

} // namespace

TEST(DitherThreads, ConcurrentDitheringStaysInRange) {
    constexpr size_t kSamplesPerThread = 300000;
    constexpr int kThreads = 6;
    std::atomic<size_t> bad{0};
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &bad, &waiting] {
            std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
            const auto mode = t % 2 == 0 ? bv_dither_mode_triangle : bv_dither_mode_rectangle;
            std::vector<int32_t> s32(4096);
            std::vector<int16_t> s16(4096);
            std::vector<float> f32(4096);
            std::uniform_real_distribution<float> unit(-1.1f, 1.1f);
            for (size_t i = 0; i < 4096; ++i) {
                s32[i] = static_cast<int32_t>(rng());
                s16[i] = static_cast<int16_t>(rng());
                f32[i] = unit(rng);
            }
            // All threads start converting together, so that their calls overlap.
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            size_t local = 0;
            switch (t % 4) {
                case 0:
                    local = dither_blocks<float, int16_t>(bv_pcm_f32_to_s16, mode, f32,
                                                          f32_to_s16_reach, kSamplesPerThread);
                    break;
                case 1:
                    local = dither_blocks<int32_t, int16_t>(bv_pcm_s32_to_s16, mode, s32,
                                                            s32_to_s16_reach, kSamplesPerThread);
                    break;
                case 2:
                    local = dither_blocks<int16_t, uint8_t>(bv_pcm_s16_to_u8, mode, s16,
                                                            s16_to_u8_reach, kSamplesPerThread);
                    break;
                default:
                    local = dither_blocks<float, uint8_t>(bv_pcm_f32_to_u8, mode, f32,
                                                          f32_to_u8_reach, kSamplesPerThread);
                    break;
            }
            bad += local;
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0u);
}
