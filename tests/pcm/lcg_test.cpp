// The pseudo-random generator behind dithering.
#include "pcm/lcg.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(Lcg, FirstOutputsFromDefaultSeed) {
    bv_lcg g;
    bv_lcg_seed(&g, BV_DEFAULT_LCG_SEED);
    const int32_t expected[] = {208578991, 913132737, -1419011121, -947385183, 1581599215};
    for (const int32_t e : expected) {
        EXPECT_EQ(bv_lcg_rand_s32(&g), e);
        EXPECT_EQ(g.state, e);
    }
}

// The product wraps at 32 bits and the remainder truncates toward zero, so negative states exist
// and the generator stays in (-2^31 + 1, 2^31 - 1).
TEST(Lcg, WrappingProductAndTruncatingRemainder) {
    const struct {
        int32_t state;
        int32_t next;
    } cases[] = {
        {1, 48271},
        {44488, static_cast<int32_t>(44488u * 48271u)},              // 2147480248: no wrap yet
        {44489, static_cast<int32_t>(44489u * 48271u) % 2147483647}, // wraps negative
        {-1, -48271},
        {0, 0},
    };
    for (const auto& c : cases) {
        bv_lcg g{c.state};
        EXPECT_EQ(bv_lcg_rand_s32(&g), c.next) << c.state;
    }
    bv_lcg g{44489};
    EXPECT_LT(bv_lcg_rand_s32(&g), 0);
}

// Ranges need hi > lo: a single value would make the step 2^32.
TEST(Lcg, RangeS32StaysInRangeAndUsesUnsignedDivision) {
    const struct {
        int32_t lo;
        int32_t hi;
    } ranges[] = {{-128, 127},         {-128, 0}, {0, 127}, {-32768, 32767},
                  {-8388608, 8388607}, {5, 6},    {-3, 3}};
    for (const auto& r : ranges) {
        bv_lcg g{BV_DEFAULT_LCG_SEED};
        bv_lcg model{BV_DEFAULT_LCG_SEED};
        const uint32_t step = 4294967295u / static_cast<uint32_t>(r.hi - r.lo + 1) + 1u;
        bool sawLo = false;
        bool sawHi = false;
        for (int i = 0; i < 20000; ++i) {
            const int32_t v = bv_lcg_rand_range_s32(&g, r.lo, r.hi);
            const uint32_t u = static_cast<uint32_t>(bv_lcg_rand_s32(&model));
            ASSERT_EQ(v, static_cast<int32_t>(static_cast<uint32_t>(r.lo) + u / step));
            ASSERT_GE(v, r.lo);
            ASSERT_LE(v, r.hi);
            sawLo = sawLo || v == r.lo;
            sawHi = sawHi || v == r.hi;
        }
        // Small ranges are covered end to end; the wide ones have too many values to expect that.
        if (r.hi - r.lo < 300) {
            EXPECT_TRUE(sawLo && sawHi) << r.lo << ".." << r.hi;
        }
    }
    // The first draw from the default seed, as the dither of a fresh process sees it.
    bv_lcg g{BV_DEFAULT_LCG_SEED};
    EXPECT_EQ(bv_lcg_rand_range_s32(&g, -32768, 32767), 208578991 / 65536 - 32768);
}

TEST(Lcg, RangeF32IsSinglePrecisionArithmetic) {
    const struct {
        float lo;
        float hi;
    } ranges[] = {{-1.0f / 32768, 1.0f / 32767}, {-1.0f / 128, 0.0f}, {0.0f, 1.0f / 127}, {-2, 3}};
    for (const auto& r : ranges) {
        bv_lcg g{BV_DEFAULT_LCG_SEED};
        bv_lcg model{BV_DEFAULT_LCG_SEED};
        for (int i = 0; i < 1000; ++i) {
            const float v = bv_lcg_rand_range_f32(&g, r.lo, r.hi);
            const float unit = static_cast<float>(bv_lcg_rand_s32(&model) / 2147483647.0);
            ASSERT_EQ(v, r.lo + unit * (r.hi - r.lo));
            ASSERT_GE(unit, -1.0f);
            ASSERT_LE(unit, 1.0f);
        }
    }
    bv_lcg g{BV_DEFAULT_LCG_SEED};
    EXPECT_EQ(bv_lcg_rand_f32(&g), static_cast<float>(208578991 / 2147483647.0));
}
