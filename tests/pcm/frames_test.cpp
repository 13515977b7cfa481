// Frame utilities, buffer sizes, volume, gain and blend.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

// Millisecond and frame conversions round down: 479 frames at 48000 Hz are 9.98 ms and give 9. A
// sample rate of 0 gives 0 in both directions instead of a division by zero.
TEST(BufferSize, Arithmetic) {
    EXPECT_EQ(bv_calculate_buffer_size_in_milliseconds_from_frames(480, 48000), 10u);
    EXPECT_EQ(bv_calculate_buffer_size_in_milliseconds_from_frames(479, 48000), 9u);
    EXPECT_EQ(bv_calculate_buffer_size_in_milliseconds_from_frames(480, 0), 0u);
    EXPECT_EQ(bv_calculate_buffer_size_in_frames_from_milliseconds(10, 44100), 441u);
    EXPECT_EQ(bv_calculate_buffer_size_in_frames_from_milliseconds(10, 0), 0u);
    // Scaling never yields an empty buffer: 10 * 0.01 is 0.1, which would truncate to 0, yet the
    // result is 1. Zero and negative factors end at the same floor.
    EXPECT_EQ(bv_scale_buffer_size(10, 0.01f), 1u);
    EXPECT_EQ(bv_scale_buffer_size(480, 1.5f), 720u);
    EXPECT_EQ(bv_scale_buffer_size(480, 0.0f), 1u);
    EXPECT_EQ(bv_scale_buffer_size(480, -2.0f), 1u);
    // 4000000000 * 4 does not fit 32 bits, so the result saturates instead of wrapping to a small
    // size.
    EXPECT_EQ(bv_scale_buffer_size(4000000000u, 4.0f), UINT32_MAX);
}

// The descriptor starts zeroed and gains one field at a time, so each step shows which source
// takes precedence. With nothing set, the sizes are 100 ms (relaxed) and 10 ms (low latency) at
// 48000 Hz.
TEST(BufferSize, FromDescriptor) {
    bv_device_descriptor d;
    std::memset(&d, 0, sizeof(d));
    EXPECT_EQ(
        bv_calculate_buffer_size_in_frames_from_descriptor(&d, 0, bv_performance_profile_relaxed),
        4800u);
    EXPECT_EQ(bv_calculate_buffer_size_in_frames_from_descriptor(
                  &d, 0, bv_performance_profile_low_latency),
              480u);
    d.sampleRate = 44100;
    EXPECT_EQ(bv_calculate_buffer_size_in_frames_from_descriptor(
                  &d, 0, bv_performance_profile_low_latency),
              441u);
    // A nonzero rate argument beats the descriptor's own rate: 10 ms at 96000 Hz is 960 frames,
    // although sampleRate still holds 44100.
    EXPECT_EQ(bv_calculate_buffer_size_in_frames_from_descriptor(
                  &d, 96000, bv_performance_profile_low_latency),
              960u);
    // An explicit period in milliseconds replaces the profile's default, so even a profile value
    // of 7 has no effect. 25 ms at 44100 Hz is 1102.5 frames, rounded down to 1102.
    d.periodSizeInMilliseconds = 25;
    EXPECT_EQ(bv_calculate_buffer_size_in_frames_from_descriptor(
                  &d, 0, static_cast<bv_performance_profile>(7)),
              1102u);
    // A period in frames is returned as it stands, ahead of the milliseconds still set above and
    // whatever rate is passed.
    d.periodSizeInFrames = 333;
    EXPECT_EQ(bv_calculate_buffer_size_in_frames_from_descriptor(&d, 96000,
                                                                 bv_performance_profile_relaxed),
              333u);
    EXPECT_EQ(bv_calculate_buffer_size_in_frames_from_descriptor(nullptr, 48000,
                                                                 bv_performance_profile_relaxed),
              0u);
}

TEST(Frames, CopySilenceOffsetClip) {
    std::vector<uint8_t> a(24, 7), b(24, 0);
    // 4 frames * 2 channels * 3 bytes are exactly the 24 bytes of each vector, so comparing the
    // whole vectors covers the full copy.
    bv_copy_pcm_frames(b.data(), a.data(), 4, bv_format_s24, 2);
    EXPECT_EQ(a, b);
    bv_copy_pcm_frames(b.data(), b.data(), 4, bv_format_s24, 2); // same pointer: nothing
    // 3 frames of 4 one-byte channels cover 12 bytes. Unsigned 8-bit silence is the midpoint 128,
    // not 0, and byte 12 must keep its 7 to show that nothing past the last frame was written.
    bv_silence_pcm_frames(a.data(), 3, bv_format_u8, 4);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(a[static_cast<size_t>(i)], 128);
    EXPECT_EQ(a[12], 7);
    bv_silence_pcm_frames(a.data(), 2, bv_format_s24, 2);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(a[static_cast<size_t>(i)], 0);
    EXPECT_EQ(a[12], 7);
    EXPECT_EQ(bv_offset_pcm_frames_ptr(a.data(), 3, bv_format_s24, 2), a.data() + 18);
    // 2 frames * 3 channels * 4 bytes give 24, one past the end of the vector: fine to form and
    // compare, but not to read.
    EXPECT_EQ(bv_offset_pcm_frames_const_ptr(a.data(), 2, bv_format_f32, 3), a.data() + 24);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    float samples[] = {-2.0f, -1.0f, -0.5f, 0.5f, 1.0f, 1.0001f, INFINITY, -INFINITY, nan};
    bv_clip_samples_f32(samples, 9);
    const float expected[] = {-1.0f, -1.0f, -0.5f, 0.5f, 1.0f, 1.0f, 1.0f, -1.0f};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(samples[i], expected[i]) << i;
    // NaN passes through clipping and equals nothing, itself included, so it is left out of the
    // expected array and tested on its own.
    EXPECT_TRUE(std::isnan(samples[8]));
}

namespace {

// The per-sample formulas, written out independently of the library.
int32_t sat(float v) {
    // NaN must be caught first: it fails both comparisons below and would reach the integer cast,
    // which is undefined for it.
    if (std::isnan(v)) return 0;
    // The bound is 2^31 because INT32_MAX has no exact float. The next lower float is 2147483520,
    // so whatever passes both checks fits the cast, which then truncates toward zero.
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}
// Scales the distance from the midpoint 128: 255 at 0.5 gives 127 * 0.5 = 63.5, truncated to 63,
// hence 191. The offset is added before clamping, so the product must stay small; with the factors
// used here it is at most 384 in magnitude.
uint8_t ref_u8(uint8_t x, float f) {
    const int32_t y = 128 + sat(static_cast<float>(x - 128) * f);
    return static_cast<uint8_t>(std::clamp(y, 0, 255));
}
int16_t ref_s16(int16_t x, float f) {
    return static_cast<int16_t>(std::clamp(sat(static_cast<float>(x) * f), -32768, 32767));
}
// The conversion to float is part of the expected result: large 32-bit samples lose low bits even
// at factor 1.
int32_t ref_s32(int32_t x, float f) {
    return sat(static_cast<float>(x) * f);
}
int32_t ref_s24(int32_t x24, float f) { // x24 sign-extended; returns the stored 24-bit value
    const int32_t v = sat(static_cast<float>(x24 * 256) * f);
    return v >> 8;
}

} // namespace

TEST(Volume, EdgeValues) {
    uint8_t u8[] = {0, 127, 128, 255};
    bv_apply_volume_factor_u8(u8, 4, 0.0f);
    for (uint8_t v : u8)
        EXPECT_EQ(v, 128);
    uint8_t u8b[] = {0, 255};
    bv_apply_volume_factor_u8(u8b, 2, 0.5f);
    EXPECT_EQ(u8b[0], 64);
    EXPECT_EQ(u8b[1], 191);
    // Halves are truncated toward zero on both sides: -1.5 becomes -1 and 16383.5 becomes 16383.
    int16_t s16[] = {-3, 3, -32768, 32767};
    bv_apply_volume_factor_s16(s16, 4, 0.5f);
    EXPECT_EQ(s16[0], -1);
    EXPECT_EQ(s16[1], 1);
    EXPECT_EQ(s16[2], -16384);
    EXPECT_EQ(s16[3], 16383);
    // Three little-endian samples: the largest value, the smallest and an arbitrary one. A 24-bit
    // value is exact in single precision, so a factor of 1 must reproduce every byte.
    uint8_t s24[] = {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x12, 0x34, 0x56};
    uint8_t same[9];
    bv_copy_and_apply_volume_factor_s24(same, s24, 3, 1.0f);
    EXPECT_EQ(std::memcmp(same, s24, 9), 0);
    bv_apply_volume_factor_s24(s24, 1, 0.5f);
    EXPECT_EQ(s24[0], 0xFF); // 0x7FFFFF * 0.5 = 0x3FFFFF
    EXPECT_EQ(s24[1], 0xFF);
    EXPECT_EQ(s24[2], 0x3F);
    // s32: single precision rounds 2147483584 and above to 2^31; a factor of 1 must saturate.
    int32_t s32[] = {2147483584, 2147483647, INT32_MIN, -5};
    bv_apply_volume_factor_s32(s32, 4, 1.0f);
    EXPECT_EQ(s32[0], INT32_MAX);
    EXPECT_EQ(s32[1], INT32_MAX);
    EXPECT_EQ(s32[2], INT32_MIN);
    EXPECT_EQ(s32[3], -5);
    // Factors above 1 saturate integer formats instead of wrapping.
    int16_t loud[] = {30000, -30000};
    bv_apply_volume_factor_s16(loud, 2, 2.0f);
    EXPECT_EQ(loud[0], 32767);
    EXPECT_EQ(loud[1], -32768);
    bv_apply_volume_factor_f32(nullptr, 4, 0.5f); // null buffers do nothing
    bv_copy_and_apply_volume_factor_s16(loud, nullptr, 2, 0.5f);
    // Still the saturated value from above; applying the 0.5 would have left 16383.
    EXPECT_EQ(loud[0], 32767);
}

TEST(Volume, EveryMemberMatchesThePerSampleFormula) {
    // Seeded once outside the loop, so the samples are repeatable but differ from factor to
    // factor.
    std::mt19937 rng(2024);
    const float factors[] = {0.0f, 0.25f, 0.5f, 0.7071f, 1.0f, 1.5f, 3.0f, -1.0f};
    const size_t n = 1000 + 3; // odd, so any block-wise path has a tail
    for (float f : factors) {
        std::vector<uint8_t> u8(n), s24(3 * n);
        std::vector<int16_t> s16(n);
        std::vector<int32_t> s32(n);
        std::vector<float> f32(n);
        for (size_t i = 0; i < n; ++i) {
            u8[i] = static_cast<uint8_t>(rng());
            s16[i] = static_cast<int16_t>(rng());
            s32[i] = static_cast<int32_t>(rng());
            f32[i] = std::uniform_real_distribution<float>(-2, 2)(rng);
        }
        for (auto& b : s24)
            b = static_cast<uint8_t>(rng());
        // Plants the extremes, which random data would rarely hit. At factor -1, for example,
        // -32768 becomes 32768 and has to clamp to 32767.
        u8[0] = 0, u8[1] = 255, s16[0] = -32768, s16[1] = 32767, s32[0] = INT32_MIN,
        s32[1] = INT32_MAX;

        // With n = 1003 this picks 2 channels, since 1003 % 7 is 2. That makes 501 frames and 1002
        // used samples, so the odd last sample lies outside the frame checks and is left to the
        // calls further down that take n samples.
        const uint32_t channels = 1 + static_cast<uint32_t>(n % 7 == 0 ? 7 : 1);
        const uint64_t frames = n / channels;
        const uint64_t used = frames * channels;

        // Through the copying frame member of every format, then the in-place generic member.
        std::vector<uint8_t> u8o(n);
        bv_copy_and_apply_volume_factor_pcm_frames_u8(u8o.data(), u8.data(), frames, channels, f);
        for (size_t i = 0; i < used; ++i)
            ASSERT_EQ(u8o[i], ref_u8(u8[i], f)) << f << " @" << i;
        std::vector<int16_t> s16o = s16;
        bv_apply_volume_factor_pcm_frames(s16o.data(), frames, bv_format_s16, channels, f);
        for (size_t i = 0; i < used; ++i)
            ASSERT_EQ(s16o[i], ref_s16(s16[i], f)) << f << " @" << i;
        std::vector<int32_t> s32o(n);
        bv_copy_and_apply_volume_factor_pcm_frames(s32o.data(), s32.data(), frames, bv_format_s32,
                                                   channels, f);
        for (size_t i = 0; i < used; ++i)
            ASSERT_EQ(s32o[i], ref_s32(s32[i], f)) << f << " @" << i;
        std::vector<float> f32o = f32;
        bv_apply_volume_factor_pcm_frames_f32(f32o.data(), frames, channels, f);
        // Float output is not clipped: a sample near 2 at factor 3 must come out near 6.
        for (size_t i = 0; i < used; ++i)
            ASSERT_EQ(f32o[i], f32[i] * f) << f << " @" << i;
        std::vector<uint8_t> s24o(3 * n);
        bv_copy_and_apply_volume_factor_pcm_frames_s24(s24o.data(), s24.data(), frames, channels,
                                                       f);
        for (size_t i = 0; i < used; ++i) {
            // Puts the three bytes in the upper part of a 32-bit word and shifts back down to
            // extend the sign: 00 00 80 becomes 0x80000000 and then -8388608.
            const int32_t x =
                static_cast<int32_t>((uint32_t{s24[3 * i]} << 8 | uint32_t{s24[3 * i + 1]} << 16 |
                                      uint32_t{s24[3 * i + 2]} << 24)) >>
                8;
            const int32_t want = ref_s24(x, f);
            const int32_t got =
                static_cast<int32_t>((uint32_t{s24o[3 * i]} << 8 | uint32_t{s24o[3 * i + 1]} << 16 |
                                      uint32_t{s24o[3 * i + 2]} << 24)) >>
                8;
            ASSERT_EQ(got, want) << f << " @" << i;
        }

        // Misaligned and in place through the sample members: the same values.
        std::vector<float> shifted(n + 1);
        std::copy(f32.begin(), f32.end(), shifted.begin() + 1);
        bv_apply_volume_factor_f32(shifted.data() + 1, n, f);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(shifted[i + 1], f32[i] * f);
        std::vector<int32_t> s32i = s32;
        bv_apply_volume_factor_s32(s32i.data(), n, f);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(s32i[i], ref_s32(s32[i], f));
        std::vector<uint8_t> u8i = u8;
        bv_apply_volume_factor_pcm_frames_u8(u8i.data(), n, 1, f);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(u8i[i], ref_u8(u8[i], f));
        std::vector<int16_t> s16c(n);
        bv_copy_and_apply_volume_factor_s16(s16c.data(), s16.data(), n, f);
        // Overwrites all n samples of s16o, so its earlier contents don't matter. The members
        // below are likewise compared in pairs, sample count against frame count with one channel.
        bv_copy_and_apply_volume_factor_pcm_frames_s16(s16o.data(), s16.data(), n, 1, f);
        EXPECT_EQ(s16c, s16o);
        std::vector<float> f32c(n);
        bv_copy_and_apply_volume_factor_pcm_frames_f32(f32c.data(), f32.data(), n, 1, f);
        bv_copy_and_apply_volume_factor_f32(f32o.data(), f32.data(), n, f);
        EXPECT_EQ(f32c, f32o);
        std::vector<int32_t> s32c = s32;
        bv_apply_volume_factor_pcm_frames_s32(s32c.data(), n, 1, f);
        bv_copy_and_apply_volume_factor_s32(s32o.data(), s32.data(), n, f);
        EXPECT_EQ(s32c, s32o);
        std::vector<uint8_t> u8c(n);
        bv_copy_and_apply_volume_factor_u8(u8c.data(), u8.data(), n, f);
        EXPECT_EQ(u8c, u8i);
        std::vector<int16_t> s16i = s16;
        bv_apply_volume_factor_s16(s16i.data(), n, f);
        // Scales the source vector itself, so s16 no longer holds the original samples after this;
        // s16i was copied from it beforehand.
        bv_apply_volume_factor_pcm_frames_s16(s16.data(), n, 1, f);
        EXPECT_EQ(s16i, s16);
        std::vector<uint8_t> s24a = s24, s24b = s24;
        bv_apply_volume_factor_s24(s24a.data(), n, f);
        bv_apply_volume_factor_pcm_frames_s24(s24b.data(), n, 1, f);
        EXPECT_EQ(s24a, s24b);
    }
    // Unknown formats do nothing.
    uint8_t bytes[4] = {1, 2, 3, 4};
    // Factor 0 would turn the bytes into silence, 128 or 0, under a known format, so the surviving
    // 1 shows that the call did nothing.
    bv_apply_volume_factor_pcm_frames(bytes, 1, static_cast<bv_format>(0), 4, 0.0f);
    bv_apply_volume_factor_pcm_frames(bytes, 1, static_cast<bv_format>(42), 4, 0.0f);
    EXPECT_EQ(bytes[0], 1);
}

TEST(Gain, FactorAndDecibels) {
    EXPECT_EQ(bv_factor_to_gain_db(1.0f), 0.0f);
    EXPECT_TRUE(std::isinf(bv_factor_to_gain_db(0.0f)) && bv_factor_to_gain_db(0.0f) < 0);
    EXPECT_NEAR(bv_factor_to_gain_db(0.5f), -6.0206f, 1e-4);
    EXPECT_NEAR(bv_gain_db_to_factor(-6.0f), 0.501187f, 1e-6);
    EXPECT_EQ(bv_gain_db_to_factor(0.0f), 1.0f);
    EXPECT_NEAR(bv_gain_db_to_factor(bv_factor_to_gain_db(0.3f)), 0.3f, 1e-6);
    // The exact rounding steps: natural log in double times 1/ln 10, to float, times 20.
    const float f = 0.123f;
    EXPECT_EQ(bv_factor_to_gain_db(f),
              static_cast<float>(std::log(static_cast<double>(f)) * 0.4342944819032518) * 20.0f);
}

TEST(Blend, EndsAndInPlace) {
    float a[] = {1, 2, 3}, b[] = {5, 6, 7}, out[3];
    bv_blend_f32(out, a, b, 0.0f, 3);
    EXPECT_EQ(out[2], 3.0f);
    bv_blend_f32(out, a, b, 1.0f, 3);
    EXPECT_EQ(out[0], 5.0f);
    bv_blend_f32(a, a, b, 0.25f, 3); // out equals A
    // Expects A * (1 - factor) + B * factor, here 0.75 + 1.25 = 2. Literals stand for the inputs
    // because a[0] has already been overwritten.
    EXPECT_EQ(a[0], 1.0f * 0.75f + 5.0f * 0.25f);
    bv_blend_f32(b, a, b, 0.5f, 3); // out equals B
    // Uses the a[1] left by the previous blend, 2 * 0.75 + 6 * 0.25 = 3, so b[1] becomes 4.5. The
    // old b[1] is gone by now and appears as 6.0f.
    EXPECT_EQ(b[1], a[1] * 0.5f + 6.0f * 0.5f);
}
