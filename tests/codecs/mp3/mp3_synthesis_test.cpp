// The synthesis kernels of every instruction set the CPU runs give the same samples bit for bit,
// whatever the number of slots per call, the input layout of the layers and the output stride;
// the filterbank itself is checked against the standard in mp3_frame_test.cpp.
#include "codecs/mp3/mp3.h"
#include "codecs/mp3/mp3_synthesis_kernels.h"
#include "pcm/convert_simd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kSlots = 600;

// Subband samples of kSlots slots, slot-major (the Layer III layout): quiet, loud enough to
// clamp, and silent stretches.
std::vector<float> subband_samples() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> s(size_t{kSlots} * 32);
    for (uint32_t t = 0; t < kSlots; ++t) {
        const float level = t % 97 < 5 ? 4.0f : (t % 61 < 9 ? 0.0f : 0.2f);
        for (uint32_t k = 0; k < 32; ++k)
            s[t * 32 + k] = d(rng) * level;
    }
    return s;
}

struct shape {
    const char* name;
    std::vector<uint32_t> calls; // slots per call, repeated until kSlots are done
    bool subbandMajor;           // Layers I and II hand the slots of a subband side by side
    size_t outStride;            // 2: channel 1 of an interleaved stereo buffer
};

// One channel's output through `kernels` in calls of the shape's sizes.
template <typename Sample>
std::vector<Sample> run(const bv::mp3::synthesis_kernels& kernels, const std::vector<float>& s,
                        const shape& sh) {
    auto pState = std::make_unique<mp3_synthesis_state>();
    // Channel 1 of a stereo buffer whose channel 0 holds a pattern that must stay; the buffer
    // ends with the last sample, so that the sanitizer sees any access past it.
    const size_t offset = sh.outStride - 1;
    std::vector<Sample> out(size_t{kSlots} * 32 * sh.outStride);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<Sample>(static_cast<int>(i % 7) - 3);
    std::vector<float> block(36 * 32);
    uint32_t t = 0;
    for (size_t c = 0; t < kSlots; ++c) {
        uint32_t n = sh.calls[c % sh.calls.size()];
        if (n > kSlots - t) n = kSlots - t;
        const bv::mp3::synthesis_history h{pState->v[1], &pState->oldest[1]};
        Sample* pOut = out.data() + size_t{t} * 32 * sh.outStride + offset;
        const float* pIn = s.data() + size_t{t} * 32;
        size_t subbandStride = 1;
        size_t slotStride = 32;
        if (sh.subbandMajor) {
            for (uint32_t l = 0; l < n; ++l) {
                for (uint32_t k = 0; k < 32; ++k)
                    block[k * 36 + l] = pIn[l * 32 + k];
            }
            pIn = block.data();
            subbandStride = 36;
            slotStride = 1;
        }
        if constexpr (sizeof(Sample) == 2) {
            kernels.s16(h, pIn, subbandStride, slotStride, n, pOut, sh.outStride);
        } else {
            kernels.f32(h, pIn, subbandStride, slotStride, n, pOut, sh.outStride);
        }
        t += n;
    }
    std::vector<Sample> channel(size_t{kSlots} * 32);
    size_t overwritten = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (i % sh.outStride == offset) {
            channel[i / sh.outStride] = out[i];
        } else {
            overwritten += out[i] == static_cast<Sample>(static_cast<int>(i % 7) - 3) ? 0 : 1;
        }
    }
    EXPECT_EQ(overwritten, 0u) << sh.name << ": samples outside the channel changed";
    return channel;
}

TEST(Mp3Synthesis, EveryKernelGivesTheSameSamplesForEveryCallShape) {
    std::vector<std::pair<const char*, const bv::mp3::synthesis_kernels*>> forms = {
        {"baseline", &bv::mp3::baseline_synthesis()}};
    if (bv::pcm::cpu_supports_avx2()) {
        ASSERT_NE(bv::mp3::avx2_synthesis_built(), nullptr) << "an x86 build has the AVX2 form";
        forms.emplace_back("avx2", bv::mp3::avx2_synthesis_built());
    }
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx512f")) {
        ASSERT_NE(bv::mp3::avx512_synthesis_built(), nullptr) << "an x86 build has AVX-512F";
        forms.emplace_back("avx512", bv::mp3::avx512_synthesis_built());
    }
#endif
    // The widest form the CPU runs is the one in use.
    EXPECT_EQ(&bv::mp3::active_synthesis(), forms.back().second);
    const std::vector<shape> shapes = {
        {"Layer III granules", {18}, false, 2},
        {"Layer II frames", {36}, true, 2},
        {"Layer I frames", {12}, true, 1},
        {"uneven calls", {1, 7, 2, 9, 16, 3, 5, 8, 4, 6, 11}, false, 1},
        {"uneven calls, subband-major", {3, 13, 1, 8, 2, 36, 5}, true, 2},
    };
    const std::vector<float> s = subband_samples();
    // The reference: the baseline kernel one slot at a time.
    const shape single = {"single slots", {1}, false, 1};
    const std::vector<int16_t> want = run<int16_t>(bv::mp3::baseline_synthesis(), s, single);
    int clamped = 0;
    for (const int16_t v : want)
        clamped += v == 32767 || v == -32768 ? 1 : 0;
    EXPECT_GT(clamped, 100) << "the input reaches the clamp";
    for (const auto& [name, kernels] : forms) {
        for (const shape& sh : shapes) {
            const std::vector<int16_t> got = run<int16_t>(*kernels, s, sh);
            EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(int16_t)), 0)
                << name << ", " << sh.name;
            const std::vector<float> gotF = run<float>(*kernels, s, sh);
            size_t mismatches = 0;
            for (size_t i = 0; i < want.size(); ++i)
                mismatches += gotF[i] == static_cast<float>(want[i]) / 32768.0f ? 0 : 1;
            EXPECT_EQ(mismatches, 0u) << name << ", " << sh.name << " as f32";
        }
    }
}

} // namespace
