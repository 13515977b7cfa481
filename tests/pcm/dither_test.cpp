// Dithered conversion: the draws from the process-wide generator, their order and count, and
// the results against a model written from the documented formulas.
#include "brivane.h"
#include "pcm/convert_kernels.h"
#include "pcm/lcg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using routine = void (*)(void*, const void*, uint64_t, bv_dither_mode);

// The model's dither: one draw per sample for rectangle, two for triangle (lower half first).
// Integer and float dither values are both exact as doubles.
template <int32_t Lo, int32_t Hi> double int_dither(bv_lcg& g, bv_dither_mode mode) {
    if (mode == bv_dither_mode_rectangle) return bv_lcg_rand_range_s32(&g, Lo, Hi);
    const int32_t a = bv_lcg_rand_range_s32(&g, Lo, 0);
    return a + bv_lcg_rand_range_s32(&g, 0, Hi);
}
double float_dither(bv_lcg& g, bv_dither_mode mode, float lo, float hi) {
    if (mode == bv_dither_mode_rectangle) return bv_lcg_rand_range_f32(&g, lo, hi);
    const float a = bv_lcg_rand_range_f32(&g, lo, 0.0f);
    return a + bv_lcg_rand_range_f32(&g, 0.0f, hi);
}

int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(v, INT32_MIN), INT32_MAX));
}
float clamp1(float v) {
    return std::min(std::max(v, -1.0f), 1.0f);
}
// x such that 256 * x + d is the lowest value >= b (on), or the highest value < b (below).
int32_t scaled_by_256_near(int64_t b, int64_t d, bool below) {
    const int64_t target = below ? b - 1 - d : b - d;
    const int64_t q = target >= 0 ? target / 256 : -((-target) / 256);
    if (below) return static_cast<int32_t>(q * 256 > target ? q - 1 : q);
    return static_cast<int32_t>(q * 256 < target ? q + 1 : q);
}

struct dithered_pair {
    const char* name;
    routine fn;
    bv_format in;
    bv_format out;
    double (*draw)(bv_lcg& g, bv_dither_mode mode);
    // The output for input `in` and dither d.
    int32_t (*model)(const unsigned char* in, double d);
    // Writes an input whose dithered value lands on output step k (or just below it), so that a
    // dither off by the smallest amount changes the result.
    void (*on_step)(unsigned char* in, double d, int32_t k, bool below);
    int32_t kLo;
    int32_t kHi;
};

using bv::pcm::read_f32;
using bv::pcm::read_s16;
using bv::pcm::read_s24;
using bv::pcm::read_s32;

const dithered_pair kDithered[] = {
    {"s16_to_u8", bv_pcm_s16_to_u8, bv_format_s16, bv_format_u8, int_dither<-128, 127>,
     [](const unsigned char* p, double d) {
         const int32_t t = std::clamp(read_s16(p) + static_cast<int32_t>(d), -32768, 32767);
         return (t >> 8) + 128;
     },
     [](unsigned char* p, double d, int32_t k, bool below) {
         bv::pcm::write_s16(p, static_cast<int16_t>(256 * k - static_cast<int32_t>(d) - below));
     },
     -126, 126},
    {"s24_to_u8", bv_pcm_s24_to_u8, bv_format_s24, bv_format_u8, int_dither<-8388608, 8388607>,
     [](const unsigned char* p, double d) {
         const int64_t w = read_s24(p) * 256;
         return (clamp32(w + static_cast<int64_t>(d)) >> 24) + 128;
     },
     [](unsigned char* p, double d, int32_t k, bool below) {
         bv::pcm::write_s24(p,
                            scaled_by_256_near(int64_t{k} << 24, static_cast<int64_t>(d), below));
     },
     -126, 126},
    {"s24_to_s16", bv_pcm_s24_to_s16, bv_format_s24, bv_format_s16, int_dither<-32768, 32767>,
     [](const unsigned char* p, double d) {
         const int64_t w = read_s24(p) * 256;
         return clamp32(w + static_cast<int64_t>(d)) >> 16;
     },
     [](unsigned char* p, double d, int32_t k, bool below) {
         bv::pcm::write_s24(p,
                            scaled_by_256_near(int64_t{k} << 16, static_cast<int64_t>(d), below));
     },
     -32000, 32000},
    {"s32_to_u8", bv_pcm_s32_to_u8, bv_format_s32, bv_format_u8, int_dither<-8388608, 8388607>,
     [](const unsigned char* p, double d) {
         return (clamp32(int64_t{read_s32(p)} + static_cast<int64_t>(d)) >> 24) + 128;
     },
     [](unsigned char* p, double d, int32_t k, bool below) {
         bv::pcm::write_s32(
             p, static_cast<int32_t>((int64_t{k} << 24) - static_cast<int64_t>(d) - below));
     },
     -126, 126},
    {"s32_to_s16", bv_pcm_s32_to_s16, bv_format_s32, bv_format_s16, int_dither<-32768, 32767>,
     [](const unsigned char* p, double d) {
         return clamp32(int64_t{read_s32(p)} + static_cast<int64_t>(d)) >> 16;
     },
     [](unsigned char* p, double d, int32_t k, bool below) {
         bv::pcm::write_s32(
             p, static_cast<int32_t>((int64_t{k} << 16) - static_cast<int64_t>(d) - below));
     },
     -32000, 32000},
    {"f32_to_u8", bv_pcm_f32_to_u8, bv_format_f32, bv_format_u8,
     [](bv_lcg& g, bv_dither_mode m) { return float_dither(g, m, -0.0078125f, 0.0078740157f); },
     [](const unsigned char* p, double d) {
         const float t = read_f32(p) + static_cast<float>(d);
         return t != t ? 128 : static_cast<int32_t>((clamp1(t) + 1.0f) * 127.5f);
     },
     [](unsigned char* p, double d, int32_t k, bool below) {
         float e = static_cast<float>(k) / 127.5f - 1.0f;
         if (below) e = std::nextafter(e, -2.0f);
         bv::pcm::write_f32(p, e - static_cast<float>(d));
     },
     1, 254},
    {"f32_to_s16", bv_pcm_f32_to_s16, bv_format_f32, bv_format_s16,
     [](bv_lcg& g, bv_dither_mode m) {
         return float_dither(g, m, -0.000030517578125f, 0.000030518509f);
     },
     [](const unsigned char* p, double d) {
         const float t = read_f32(p) + static_cast<float>(d);
         return t != t ? 0 : static_cast<int32_t>(clamp1(t) * 32767.0f);
     },
     [](unsigned char* p, double d, int32_t k, bool below) {
         float e = static_cast<float>(k) / 32767.0f;
         if (below) e = std::nextafter(e, -2.0f);
         bv::pcm::write_f32(p, e - static_cast<float>(d));
     },
     -32000, 32000},
};

int32_t read_output(bv_format f, const unsigned char* p) {
    return f == bv_format_u8 ? bv::pcm::read_u8(p) : bv::pcm::read_s16(p);
}

// Inputs at the clamping edges and in between, for one format.
std::vector<unsigned char> dither_inputs(bv_format f, size_t n) {
    std::mt19937 rng(99);
    std::vector<unsigned char> b(n * bv_get_bytes_per_sample(f));
    for (size_t i = 0; i < n; ++i) {
        unsigned char* p = &b[i * bv_get_bytes_per_sample(f)];
        const uint32_t r = static_cast<uint32_t>(rng());
        const bool edge = i % 5 == 0;
        switch (f) {
            case bv_format_s16: {
                const int16_t edges[] = {-32768, -32767, 32767, 32766, 0, -1, 127, 128};
                bv::pcm::write_s16(p, edge ? edges[r % 8] : static_cast<int16_t>(r));
                break;
            }
            case bv_format_s24: {
                const int32_t edges[] = {-8388608, -8388607, 8388607, 8388606, 0, -1, 127, 128};
                bv::pcm::write_s24(p, edge ? edges[r % 8] : static_cast<int32_t>(r));
                break;
            }
            case bv_format_s32: {
                const int32_t edges[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, 0,
                                         -1,        32767,         32768};
                bv::pcm::write_s32(p, edge ? edges[r % 8] : static_cast<int32_t>(r));
                break;
            }
            case bv_format_f32: {
                const float edges[] = {-1.0f,
                                       1.0f,
                                       0.0f,
                                       -0.0f,
                                       0.99999f,
                                       -1.5f,
                                       std::numeric_limits<float>::quiet_NaN(),
                                       std::numeric_limits<float>::infinity()};
                const float x = static_cast<float>(static_cast<int32_t>(r)) * 0x1.2p-31f;
                bv::pcm::write_f32(p, edge ? edges[r % 8] : x);
                break;
            }
            default: break;
        }
    }
    return b;
}

} // namespace

// CTest runs every test in a process of its own (gtest_discover_tests), so this test sees the
// generator exactly as the library set it up at load. Run among other tests in one process it
// cannot know that, and skips.
TEST(Dither, FirstRectangleDrawOfFreshProcess) {
    if (::testing::UnitTest::GetInstance()->test_to_run_count() != 1) {
        GTEST_SKIP() << "needs a process of its own, as under ctest";
    }
    EXPECT_EQ(bv::dither_lcg_take().state, BV_DEFAULT_LCG_SEED);
    // The first draw from 4321 is 208578991; over -32768..32767 the step is 65536, so the dither
    // is 208578991 / 65536 - 32768 = -29586 and x + d lands exactly on 5 * 65536.
    const int32_t x = 29586 + 5 * 65536;
    int16_t y = 0;
    bv_pcm_s32_to_s16(&y, &x, 1, bv_dither_mode_rectangle);
    EXPECT_EQ(y, 5);
    EXPECT_EQ(bv::dither_lcg_take().state, 208578991);
    // The same draw with x one lower falls just below 5 * 65536, which pins d from both sides.
    bv::dither_lcg_store(bv_lcg{BV_DEFAULT_LCG_SEED});
    const int32_t below = x - 1;
    bv_pcm_s32_to_s16(&y, &below, 1, bv_dither_mode_rectangle);
    EXPECT_EQ(y, 4);
}

// Each dithered routine and mode, from several generator states, against the model: once on
// inputs at the clamping edges and in between, once on inputs whose dithered values sit on output
// steps (which the model's own dither sequence tells). The state left behind shows the number of
// draws.
TEST(Dither, MatchesModelFromCurrentState) {
    constexpr size_t n = 3001;
    const int32_t states[] = {BV_DEFAULT_LCG_SEED, 1, -123456789, 2147483646};
    std::mt19937 rng(5);
    for (const dithered_pair& p : kDithered) {
        const size_t inBytes = bv_get_bytes_per_sample(p.in);
        const size_t outBytes = bv_get_bytes_per_sample(p.out);
        for (const bv_dither_mode mode : {bv_dither_mode_rectangle, bv_dither_mode_triangle}) {
            for (const int32_t state : states) {
                for (const bool onSteps : {false, true}) {
                    std::vector<unsigned char> in = dither_inputs(p.in, n);
                    std::vector<double> d(n);
                    bv_lcg model{state};
                    for (size_t i = 0; i < n; ++i)
                        d[i] = p.draw(model, mode);
                    if (onSteps) {
                        std::uniform_int_distribution<int32_t> step(p.kLo, p.kHi);
                        for (size_t i = 0; i < n; ++i)
                            p.on_step(&in[i * inBytes], d[i], step(rng), i % 2 != 0);
                    }
                    bv::dither_lcg_store(bv_lcg{state});
                    std::vector<unsigned char> out(n * outBytes);
                    p.fn(out.data(), in.data(), n, mode);
                    for (size_t i = 0; i < n; ++i) {
                        ASSERT_EQ(read_output(p.out, &out[i * outBytes]),
                                  p.model(&in[i * inBytes], d[i]))
                            << p.name << " mode " << mode << " state " << state << " sample " << i
                            << (onSteps ? " on a step" : "");
                    }
                    EXPECT_EQ(bv::dither_lcg_take().state, model.state) << p.name;
                }
            }
        }
    }
}

// dst == src works for the dithered routines too: they all narrow.
TEST(Dither, InPlaceEqualsOutOfPlace) {
    constexpr size_t n = 777;
    for (const dithered_pair& p : kDithered) {
        const std::vector<unsigned char> in = dither_inputs(p.in, n);
        std::vector<unsigned char> out(n * bv_get_bytes_per_sample(p.out));
        bv::dither_lcg_store(bv_lcg{42});
        p.fn(out.data(), in.data(), n, bv_dither_mode_triangle);
        std::vector<unsigned char> buffer = in;
        bv::dither_lcg_store(bv_lcg{42});
        p.fn(buffer.data(), buffer.data(), n, bv_dither_mode_triangle);
        EXPECT_EQ(std::memcmp(buffer.data(), out.data(), out.size()), 0) << p.name;
    }
}

// Only dithering calls with samples to convert move the generator.
TEST(Dither, OtherCallsLeaveTheGeneratorAlone) {
    const routine neverDither[] = {bv_pcm_u8_to_u8,   bv_pcm_u8_to_s16,  bv_pcm_u8_to_s24,
                                   bv_pcm_u8_to_s32,  bv_pcm_u8_to_f32,  bv_pcm_s16_to_s16,
                                   bv_pcm_s16_to_s24, bv_pcm_s16_to_s32, bv_pcm_s16_to_f32,
                                   bv_pcm_s24_to_s24, bv_pcm_s24_to_s32, bv_pcm_s24_to_f32,
                                   bv_pcm_s32_to_s24, bv_pcm_s32_to_s32, bv_pcm_s32_to_f32,
                                   bv_pcm_f32_to_s24, bv_pcm_f32_to_s32, bv_pcm_f32_to_f32};
    std::vector<unsigned char> in(4 * 100, 0x3c);
    std::vector<unsigned char> out(4 * 100);
    bv::dither_lcg_store(bv_lcg{555});
    for (const routine fn : neverDither) {
        for (const bv_dither_mode mode : {bv_dither_mode_rectangle, bv_dither_mode_triangle}) {
            fn(out.data(), in.data(), 100, mode);
        }
    }
    for (const dithered_pair& p : kDithered) {
        p.fn(out.data(), in.data(), 100, bv_dither_mode_none);
        p.fn(out.data(), in.data(), 100, static_cast<bv_dither_mode>(3));
        p.fn(out.data(), in.data(), 0, bv_dither_mode_triangle);
        bv_convert_pcm_frames_format(out.data(), p.out, in.data(), p.in, 10, 10,
                                     bv_dither_mode_none);
    }
    EXPECT_EQ(bv::dither_lcg_take().state, 555);
}

TEST(Dither, ConvertPassesTheModeOn) {
    constexpr size_t frames = 50;
    constexpr uint32_t channels = 3;
    const std::vector<unsigned char> in = dither_inputs(bv_format_f32, frames * channels);
    std::vector<int16_t> direct(frames * channels);
    std::vector<int16_t> viaFrames(frames * channels);
    bv::dither_lcg_store(bv_lcg{9});
    bv_pcm_f32_to_s16(direct.data(), in.data(), frames * channels, bv_dither_mode_triangle);
    bv::dither_lcg_store(bv_lcg{9});
    bv_convert_pcm_frames_format(viaFrames.data(), bv_format_s16, in.data(), bv_format_f32, frames,
                                 channels, bv_dither_mode_triangle);
    EXPECT_EQ(viaFrames, direct);
}
