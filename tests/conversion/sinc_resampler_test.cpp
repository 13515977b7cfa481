// The sinc algorithm of bv_resampler: arguments, exact time-keeping and frame counts, block-size
// independence, the vector inner products against the scalar one, and rate changes. Its
// frequency-domain quality is measured by sinc_oracle_test.cpp.
#include "conversion/sinc_dot.h"
#include "conversion/sinc_resampler.h"
#include "pcm/convert_simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace {

bv_resampler_config sinc_config(bv_format format, uint32_t channels, uint32_t in, uint32_t out,
                                uint32_t quality = 2) {
    bv_resampler_config c =
        bv_resampler_config_init(format, channels, in, out, bv_resample_algorithm_sinc);
    c.sincQuality = quality;
    return c;
}

// A resampler released at the end of the scope.
struct sinc_resampler {
    bv_resampler r;
    bv_result result;
    explicit sinc_resampler(const bv_resampler_config& c)
        : r(), result(bv_resampler_init(&c, &r)) {}
    ~sinc_resampler() { bv_resampler_uninit(&r); }
    sinc_resampler(const sinc_resampler&) = delete;
    sinc_resampler& operator=(const sinc_resampler&) = delete;
};

template <typename T>
std::vector<T> noise_and_tones(uint32_t channels, size_t frames, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> noise(-0.2, 0.2);
    std::vector<T> v(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            const double x = 0.6 * std::sin(0.003 * static_cast<double>(i) * (c + 1)) + noise(rng);
            if constexpr (std::is_same_v<T, float>) {
                v[i * channels + c] = static_cast<float>(x);
            } else {
                v[i * channels + c] = static_cast<int16_t>(std::lrint(x * 32767.0));
            }
        }
    }
    return v;
}

// Feeds the input in blocks of sizes from `sizes` (cycled; output room likewise) and collects
// everything the input gives.
template <typename T>
std::vector<T> run_blocks(bv_resampler& r, const std::vector<T>& input,
                          const std::vector<uint64_t>& sizes) {
    const uint32_t ch = r.config.channels;
    const uint64_t frames = input.size() / ch;
    std::vector<T> output;
    uint64_t done = 0;
    for (size_t k = 0;; ++k) {
        uint64_t in = std::min<uint64_t>(sizes[k % sizes.size()], frames - done);
        uint64_t want = sizes[(k + 1) % sizes.size()];
        std::vector<T> out(want * ch);
        EXPECT_EQ(
            bv_resampler_process_pcm_frames(&r, input.data() + done * ch, &in, out.data(), &want),
            BV_SUCCESS);
        done += in;
        output.insert(output.end(), out.begin(), out.begin() + static_cast<long>(want * ch));
        if (want == 0 && done == frames) break;
    }
    return output;
}

struct arg_case {
    const char* name;
    bv_format format;
    uint32_t channels;
    uint32_t in;
    uint32_t out;
    uint32_t quality;
    bv_result expected;
};

TEST(SincResampler, InitArguments) {
    const arg_case cases[] = {
        {"level 0", bv_format_f32, 1, 44100, 48000, 0, BV_SUCCESS},
        {"level 4, 32 channels", bv_format_s16, 32, 48000, 44100, 4, BV_SUCCESS},
        {"level 5", bv_format_f32, 2, 44100, 48000, 5, BV_INVALID_ARGS},
        {"no channels", bv_format_f32, 0, 44100, 48000, 2, BV_INVALID_ARGS},
        {"33 channels", bv_format_f32, 33, 44100, 48000, 2, BV_INVALID_ARGS},
        {"u8", bv_format_u8, 2, 44100, 48000, 2, BV_INVALID_ARGS},
        {"rate 0 in", bv_format_f32, 2, 0, 48000, 2, BV_INVALID_ARGS},
        {"rate 0 out", bv_format_f32, 2, 44100, 0, 2, BV_INVALID_ARGS},
        {"256 times down", bv_format_f32, 1, 256 * 1000, 1000, 0, BV_SUCCESS},
        {"beyond 256 times down", bv_format_f32, 1, 256 * 1000 + 1, 1000, 0, BV_INVALID_ARGS},
        {"a file's absurd rate", bv_format_f32, 2, 4000000000u, 44100, 2, BV_INVALID_ARGS},
        {"far up", bv_format_f32, 2, 1, 4000000000u, 2, BV_SUCCESS},
    };
    for (const arg_case& c : cases) {
        sinc_resampler s(sinc_config(c.format, c.channels, c.in, c.out, c.quality));
        EXPECT_EQ(s.result, c.expected) << c.name;
        EXPECT_EQ(s.r.pSinc != nullptr, c.expected == BV_SUCCESS) << c.name;
    }
    // A filter made long for going 256 times down keeps its length when the rate turns up; its
    // table stays within 4 Mi coefficients (an exact one would need 4001 rows of about 17600 taps).
    sinc_resampler far(sinc_config(bv_format_f32, 1, 256 * 1000, 1000, 0));
    ASSERT_EQ(far.result, BV_SUCCESS);
    EXPECT_GT(far.r.pSinc->taps, 80u * 200);
    ASSERT_EQ(bv_resampler_set_rate(&far.r, 1000, 4001), BV_SUCCESS);
    EXPECT_LE(far.r.pSinc->tableCapacity, uint64_t{1} << 22);
    EXPECT_NE(far.r.pSinc->phases, 0u);

    sinc_resampler s(sinc_config(bv_format_f32, 2, 44100, 48000));
    EXPECT_EQ(bv_resampler_set_rate(&s.r, 0, 48000), BV_INVALID_ARGS);
    EXPECT_EQ(bv_resampler_set_rate(&s.r, 300 * 1000, 1000), BV_INVALID_ARGS);
    EXPECT_EQ(bv_resampler_set_rate_ratio(&s.r, 0.0001f), BV_INVALID_ARGS);
    EXPECT_EQ(bv_resampler_set_rate_ratio(&s.r, NAN), BV_INVALID_ARGS);
    uint64_t in = 1;
    uint64_t out = 1;
    float frame[2] = {};
    EXPECT_EQ(bv_resampler_process_pcm_frames(&s.r, nullptr, &in, frame, &out), BV_INVALID_ARGS);
    EXPECT_EQ(bv_resampler_process_pcm_frames(&s.r, frame, &in, nullptr, nullptr), BV_INVALID_ARGS);
}

// The taps, and so the latency, that the documented levels give, with the structure (one stage,
// or the FFT low-pass at the input rate times `factor` before the table) and the exact or
// interpolated table each rate pair takes. With the low-pass the latency holds its delay and the
// block it is read late by.
TEST(SincResampler, LatenciesAndTables) {
    struct latency_case {
        uint32_t in, out, quality;
        uint64_t inputLatency, outputLatency;
        bool interpolated;
        uint32_t factor; // 0: one stage
    };
    const latency_case cases[] = {
        {44100, 48000, 0, 476, 518, false, 2},   {44100, 48000, 1, 961, 1045, false, 2},
        {48000, 44100, 1, 954, 876, false, 2},   {96000, 44100, 0, 947, 435, false, 1},
        {8000, 48000, 1, 961, 5766, false, 2},   {44100, 44101, 0, 476, 476, true, 2},
        {44100, 48000, 2, 1923, 2093, false, 2}, {48000, 44100, 2, 1912, 1756, false, 2},
        {96000, 44100, 2, 3825, 1757, false, 1}, {8000, 48000, 4, 312, 1872, false, 0},
        {44100, 44101, 2, 1923, 1923, true, 2},  {256000, 1000, 0, 8824, 34, false, 0},
    };
    for (const latency_case& c : cases) {
        sinc_resampler s(sinc_config(bv_format_f32, 1, c.in, c.out, c.quality));
        ASSERT_EQ(s.result, BV_SUCCESS);
        EXPECT_EQ(bv_resampler_get_input_latency(&s.r), c.inputLatency) << c.in << ">" << c.out;
        EXPECT_EQ(bv_resampler_get_output_latency(&s.r), c.outputLatency) << c.in << ">" << c.out;
        EXPECT_EQ(s.r.pSinc->phases != 0, c.interpolated) << c.in << ">" << c.out;
        EXPECT_EQ(s.r.pSinc->pStage != nullptr ? s.r.pSinc->factor : 0, c.factor)
            << c.in << ">" << c.out;
    }
}

// An impulse at input frame n0 comes out centred on output time (n0 + input latency) x out / in:
// at 1:3 that is an output frame, and the largest one.
TEST(SincResampler, ImpulseLandsWhereTheLatencySays) {
    for (uint32_t quality = 0; quality <= 4; ++quality) {
        sinc_resampler s(sinc_config(bv_format_f32, 1, 16000, 48000, quality));
        const uint64_t latency = bv_resampler_get_input_latency(&s.r);
        const size_t n0 = 500;
        // Room for the impulse's whole response after the latency.
        std::vector<float> x(std::max<size_t>(2000, n0 + 2 * latency + 1000), 0.0f);
        x[n0] = 1.0f;
        const std::vector<float> y = run_blocks(s.r, x, {x.size()});
        const auto peak = static_cast<uint64_t>(std::max_element(y.begin(), y.end()) - y.begin());
        EXPECT_EQ(peak, (n0 + latency) * 3) << "level " << quality;
    }
}

struct stream_case {
    const char* name;
    bv_format format;
    uint32_t channels;
    uint32_t in, out, quality;
};

const stream_case kStreams[] = {
    {"f32 mono up", bv_format_f32, 1, 44100, 48000, 2},
    {"f32 stereo down", bv_format_f32, 2, 48000, 44100, 1},
    {"s16 stereo down 2.18", bv_format_s16, 2, 96000, 44100, 0},
    {"s16 5 channels up 6", bv_format_s16, 5, 8000, 48000, 3},
    {"f32 3 channels interpolated", bv_format_f32, 3, 44100, 44101, 2},
    {"s16 32 channels interpolated", bv_format_s16, 32, 44101, 44100, 0},
    {"f32 equal rates", bv_format_f32, 2, 48000, 48000, 4},
    {"f32 mono up 6, two stages", bv_format_f32, 1, 8000, 48000, 1},
};

template <typename T> void check_block_independence(const stream_case& c) {
    const size_t frames = 20000;
    const std::vector<T> x = noise_and_tones<T>(c.channels, frames, 7);
    const bv_resampler_config cfg = sinc_config(c.format, c.channels, c.in, c.out, c.quality);
    sinc_resampler whole(cfg);
    ASSERT_EQ(whole.result, BV_SUCCESS) << c.name;
    const std::vector<T> reference = run_blocks(whole.r, x, {frames * 2});
    for (const std::vector<uint64_t>& sizes :
         std::vector<std::vector<uint64_t>>{{1}, {1, 7, 3}, {64, 1}, {1023, 4096, 17}, {5000, 2}}) {
        sinc_resampler split(cfg);
        const std::vector<T> y = run_blocks(split.r, x, sizes);
        ASSERT_EQ(y.size(), reference.size()) << c.name << " first block " << sizes[0];
        EXPECT_EQ(std::memcmp(y.data(), reference.data(), y.size() * sizeof(T)), 0)
            << c.name << " first block " << sizes[0];
    }
    // Everything that one call produced: the expected count of a fresh resampler.
    sinc_resampler fresh(cfg);
    EXPECT_EQ(reference.size() / c.channels,
              bv_resampler_get_expected_output_frame_count(&fresh.r, frames))
        << c.name;
}

TEST(SincResampler, AnySplitOfTheInputGivesTheOutputOfOneCall) {
    for (const stream_case& c : kStreams) {
        if (c.format == bv_format_f32) {
            check_block_independence<float>(c);
        } else {
            check_block_independence<int16_t>(c);
        }
    }
}

// From states reached by feeding odd amounts, the required input for n frames is exactly what
// processing needs for n (one frame less gives fewer), and the expected output for m frames is
// what processing m frames gives. Each probe runs on a resampler brought to the same state.
TEST(SincResampler, FrameCountAnswersMatchProcessing) {
    std::mt19937 rng(3);
    const std::vector<float> in(20000, 0.25f);
    std::vector<float> out(20000);
    for (const stream_case& c : kStreams) {
        const bv_resampler_config cfg = sinc_config(bv_format_f32, 1, c.in, c.out, 0);
        std::vector<uint64_t> feeds;
        for (int step = 0; step < 12; ++step) {
            feeds.push_back(std::uniform_int_distribution<uint64_t>(0, 3000)(rng));
            const uint64_t n = std::uniform_int_distribution<uint64_t>(1, 2000)(rng);
            const uint64_t m = std::uniform_int_distribution<uint64_t>(0, 3000)(rng);
            struct probe {
                uint64_t offered, wanted;
            };
            uint64_t need = 0;
            uint64_t yields = 0;
            uint64_t yieldsShort = 0;
            for (int kind = 0; kind < 3; ++kind) {
                sinc_resampler s(cfg);
                for (uint64_t f : feeds) {
                    uint64_t i = f;
                    uint64_t o = out.size();
                    ASSERT_EQ(bv_resampler_process_pcm_frames(&s.r, in.data(), &i, out.data(), &o),
                              BV_SUCCESS);
                }
                if (kind == 0) {
                    need = bv_resampler_get_required_input_frame_count(&s.r, n);
                    yields = bv_resampler_get_expected_output_frame_count(&s.r, m);
                    yieldsShort = bv_resampler_get_expected_output_frame_count(&s.r, need - 1);
                    EXPECT_LT(yieldsShort, n);
                }
                const probe p = kind == 0   ? probe{need, n}
                                : kind == 1 ? probe{need - 1, n}
                                            : probe{m, out.size()};
                uint64_t i = p.offered;
                uint64_t o = p.wanted;
                ASSERT_EQ(bv_resampler_process_pcm_frames(&s.r, in.data(), &i, out.data(), &o),
                          BV_SUCCESS);
                const uint64_t expectOut = kind == 0 ? n : kind == 1 ? yieldsShort : yields;
                EXPECT_EQ(o, expectOut) << c.name << " step " << step << " probe " << kind;
                if (kind < 2) {
                    EXPECT_EQ(i, p.offered) << c.name << " step " << step;
                }
            }
        }
    }
}

// Ten minutes at 44100 fed in blocks of 4096 give the closed form of a fresh resampler: k output
// frames need floor((k - 1) x 147 / 160) + 1 input frames, so m input frames give
// floor((160 m - 1) / 147) + 1 = exactly 600 x 48000, none lost or invented.
TEST(SincResampler, TenMinutesStreamedGiveTheClosedFormLength) {
    const uint64_t frames = 600ull * 44100;
    sinc_resampler s(sinc_config(bv_format_f32, 1, 44100, 48000, 0));
    std::vector<float> in(4096, 0.5f);
    std::vector<float> out(8192);
    uint64_t consumed = 0;
    uint64_t produced = 0;
    while (consumed < frames) {
        uint64_t i = std::min<uint64_t>(in.size(), frames - consumed);
        uint64_t o = out.size();
        ASSERT_EQ(bv_resampler_process_pcm_frames(&s.r, in.data(), &i, out.data(), &o), BV_SUCCESS);
        consumed += i;
        produced += o;
        if (i == 0 && o == 0) break;
    }
    // Drain what the input already allows.
    for (;;) {
        uint64_t i = 0;
        uint64_t o = out.size();
        ASSERT_EQ(bv_resampler_process_pcm_frames(&s.r, in.data(), &i, out.data(), &o), BV_SUCCESS);
        if (o == 0) break;
        produced += o;
    }
    EXPECT_EQ(consumed, frames);
    EXPECT_EQ(produced, (frames * 160 - 1) / 147 + 1);
    EXPECT_EQ(produced, 600u * 48000);
    // The DC level passes unchanged: rows sum to 1.
    EXPECT_NEAR(out[0], 0.5f, 1e-6f);
}

// The whole stream through the given inner products and through the scalar ones.
template <typename T>
void expect_same_output(const bv_resampler_config& cfg, const bv::sinc::dot_kernels& kernels,
                        const char* stream, const char* form) {
    sinc_resampler vector(cfg);
    sinc_resampler scalar(cfg);
    vector.r.pSinc->pDot = &kernels;
    scalar.r.pSinc->pDot = &bv::sinc::kScalarDot;
    const std::vector<T> x = noise_and_tones<T>(cfg.channels, 6000, 5);
    const std::vector<T> a = run_blocks(vector.r, x, {777});
    const std::vector<T> b = run_blocks(scalar.r, x, {777});
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(T)), 0) << stream << ", " << form;
}

// Every inner product the CPU can run gives the scalar form's bits, single and paired, and so
// does the whole resampler with each form against the scalar one (the active form is the
// widest the CPU has).
TEST(SincResampler, VectorInnerProductsEqualTheScalarOne) {
    std::vector<std::pair<const char*, const bv::sinc::dot_kernels*>> forms;
    if (bv::sinc::sse2_dot_built() != nullptr)
        forms.emplace_back("sse2", bv::sinc::sse2_dot_built());
    if (bv::sinc::avx2_dot_built() != nullptr && bv::pcm::cpu_supports_avx2())
        forms.emplace_back("avx2", bv::sinc::avx2_dot_built());
#if defined(__x86_64__)
    ASSERT_FALSE(forms.empty()) << "an x86-64 build has at least the SSE2 form";
#endif
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (const uint32_t n : {4u, 8u, 12u, 16u, 20u, 28u, 32u, 44u, 80u, 240u, 1344u}) {
        for (int trial = 0; trial < 50; ++trial) {
            std::vector<float> x(2 * n), h(2 * n);
            for (uint32_t i = 0; i < 2 * n; ++i) {
                x[i] = d(rng) * (trial % 2 ? 1e-3f : 1.0f);
                h[i] = d(rng);
            }
            const float expect[2] = {bv::sinc::kScalarDot.dot(x.data(), h.data(), n),
                                     bv::sinc::kScalarDot.dot(x.data() + n, h.data() + n, n)};
            float pair[2];
            bv::sinc::kScalarDot.dot2(x.data(), h.data(), x.data() + n, h.data() + n, n, pair);
            EXPECT_EQ(std::memcmp(pair, expect, sizeof(pair)), 0) << "scalar pair, n " << n;
            for (const auto& [name, k] : forms) {
                const float got = k->dot(x.data(), h.data(), n);
                EXPECT_EQ(std::memcmp(&got, expect, sizeof(float)), 0)
                    << name << " n " << n << ": " << got << " vs " << expect[0];
                k->dot2(x.data(), h.data(), x.data() + n, h.data() + n, n, pair);
                EXPECT_EQ(std::memcmp(pair, expect, sizeof(pair)), 0) << name << " pair, n " << n;
            }
        }
    }
    // Runs of output frames of a channel pair (each frame its own window and row, runs that are
    // not a whole number of passes, stereo and an interleaved stride wider than the pair) give
    // each frame's pair of scalar inner products.
    for (const uint32_t n : {4u, 16u, 20u, 24u, 28u, 32u, 80u}) {
        const size_t span = 4 * n + 7;
        std::vector<float> x(2 * span), h(5 * n);
        for (float& v : x)
            v = d(rng);
        for (float& v : h)
            v = d(rng);
        for (const auto& [frames, stride] :
             {std::pair<uint32_t, size_t>{1, 5}, {2, 5}, {7, 5}, {16, 5}, {7, 2}, {16, 2}}) {
            std::vector<uint32_t> offsets(frames);
            std::vector<const float*> rows(frames);
            std::vector<float> expect(frames * stride, -7.0f);
            for (uint32_t f = 0; f < frames; ++f) {
                offsets[f] = static_cast<uint32_t>(rng() % (span - n));
                rows[f] = h.data() + (rng() % 5) * n;
                expect[f * stride] = bv::sinc::kScalarDot.dot(x.data() + offsets[f], rows[f], n);
                expect[f * stride + 1] =
                    bv::sinc::kScalarDot.dot(x.data() + span + offsets[f], rows[f], n);
            }
            std::vector<std::pair<const char*, const bv::sinc::dot_kernels*>> all = forms;
            all.emplace_back("scalar", &bv::sinc::kScalarDot);
            for (const auto& [name, k] : all) {
                std::vector<float> got(frames * stride, -7.0f);
                k->frames(x.data(), span, offsets.data(), rows.data(), n, frames, got.data(),
                          stride);
                EXPECT_EQ(std::memcmp(got.data(), expect.data(), got.size() * sizeof(float)), 0)
                    << name << " frames " << frames << ", stride " << stride << ", n " << n;
            }
        }
    }
    // The short filters of the FFT low-pass's direct part, one or two phases added into the
    // interleaved outputs, over runs with and without a tail; the AVX-512 form has only these.
    std::vector<std::pair<const char*, const bv::sinc::dot_kernels*>> centres = forms;
    if (bv::sinc::avx512_dot_built() != nullptr && bv::pcm::cpu_supports_avx512f())
        centres.emplace_back("avx512", bv::sinc::avx512_dot_built());
    for (const uint32_t phases : {1u, 2u}) {
        for (const uint32_t taps : {1u, 15u, 29u}) {
            for (const uint32_t n : {7u, 16u, 37u, 1790u}) {
                std::vector<float> x(n + taps), h(phases * taps), y0(phases * n);
                for (float& v : x)
                    v = d(rng);
                for (float& v : h)
                    v = d(rng);
                for (float& v : y0)
                    v = d(rng);
                std::vector<float> expect = y0;
                bv::sinc::kScalarDot.centre(x.data(), h.data(), taps, phases, expect.data(), n);
                for (uint32_t p = 0; p < phases; ++p) {
                    float direct = 0.0f;
                    for (uint32_t t = 0; t < taps; ++t)
                        direct = direct + h[p * taps + t] * x[n - 1 + t];
                    EXPECT_EQ(expect[(n - 1) * phases + p], y0[(n - 1) * phases + p] + direct)
                        << "scalar, phases " << phases << ", taps " << taps;
                }
                for (const auto& [name, k] : centres) {
                    std::vector<float> got = y0;
                    k->centre(x.data(), h.data(), taps, phases, got.data(), n);
                    EXPECT_EQ(std::memcmp(got.data(), expect.data(), got.size() * sizeof(float)), 0)
                        << name << ", phases " << phases << ", taps " << taps << ", n " << n;
                }
            }
        }
    }
    for (const stream_case& c : kStreams) {
        const bv_resampler_config cfg = sinc_config(c.format, c.channels, c.in, c.out, c.quality);
        {
            sinc_resampler fresh(cfg);
            ASSERT_EQ(fresh.r.pSinc->pDot, &bv::sinc::active_dot());
        }
        for (const auto& [name, k] : forms) {
            if (c.format == bv_format_f32) {
                expect_same_output<float>(cfg, *k, c.name, name);
            } else {
                expect_same_output<int16_t>(cfg, *k, c.name, name);
            }
        }
    }
}

// The s16 path is the f32 path on samples scaled by 2^15 (exact in float), rounded half away
// from zero and clamped: full-scale square waves overshoot (Gibbs) and clamp rather than wrap.
TEST(SincResampler, S16IsTheF32PathRoundedAndClamped) {
    for (const stream_case& c : kStreams) {
        const size_t frames = 6000;
        std::vector<int16_t> x(frames * c.channels);
        std::vector<float> xf(x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] = (i / (37 * c.channels)) % 2 ? int16_t{32767} : int16_t{-32768};
            if (i % 5 == 0) x[i] = static_cast<int16_t>(i * 7919 % 65536 - 32768);
            xf[i] = static_cast<float>(x[i]) / 32768.0f;
        }
        sinc_resampler s16(sinc_config(bv_format_s16, c.channels, c.in, c.out, c.quality));
        sinc_resampler f32(sinc_config(bv_format_f32, c.channels, c.in, c.out, c.quality));
        const std::vector<int16_t> y = run_blocks(s16.r, x, {1000});
        const std::vector<float> yf = run_blocks(f32.r, xf, {1000});
        ASSERT_EQ(y.size(), yf.size()) << c.name;
        int clamped = 0;
        for (size_t j = 0; j < y.size(); ++j) {
            const float v = yf[j] * 32768.0f;
            const float r = v >= 0 ? std::floor(v + 0.5f) : std::ceil(v - 0.5f);
            const int16_t expect = r >= 32767.0f    ? int16_t{32767}
                                   : r <= -32768.0f ? int16_t{-32768}
                                                    : static_cast<int16_t>(r);
            clamped += r > 32767.0f || r < -32768.0f;
            ASSERT_EQ(y[j], expect) << c.name << " sample " << j << " (" << v << ")";
        }
        if (c.in != c.out) {
            EXPECT_GT(clamped, 0) << c.name;
        }
    }
}

// A tone keeps its shape across rate changes: the second difference of the output never jumps
// beyond what the new rate itself brings (a lost or repeated stretch of time would be a click
// many times larger), and the taps stay as they were.
TEST(SincResampler, RateChangesAreClickFree) {
    struct change {
        const char* name;
        uint32_t in, out;
        float ratio; // used when nonzero
    };
    const change changes[] = {
        {"slightly faster", 44100, 47000, 0},
        {"down below the input", 44100, 40000, 0},
        {"large reduced terms", 44100, 44099, 0},
        {"ratio 0.95", 0, 0, 0.95f},
    };
    for (const change& ch : changes) {
        sinc_resampler s(sinc_config(bv_format_f32, 1, 44100, 48000, 2));
        const uint32_t taps = s.r.pSinc->taps;
        const size_t frames = 44100;
        std::vector<float> x(frames);
        for (size_t i = 0; i < frames; ++i)
            x[i] = static_cast<float>(
                0.8 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 44100));
        std::vector<float> y(2 * frames);
        uint64_t in = frames / 2;
        uint64_t out = y.size();
        ASSERT_EQ(bv_resampler_process_pcm_frames(&s.r, x.data(), &in, y.data(), &out), BV_SUCCESS);
        const uint64_t before = out;
        if (ch.ratio != 0) {
            ASSERT_EQ(bv_resampler_set_rate_ratio(&s.r, ch.ratio), BV_SUCCESS) << ch.name;
        } else {
            ASSERT_EQ(bv_resampler_set_rate(&s.r, ch.in, ch.out), BV_SUCCESS) << ch.name;
        }
        EXPECT_EQ(s.r.pSinc->taps, taps) << ch.name;
        uint64_t in2 = frames - in;
        uint64_t out2 = y.size() - before;
        ASSERT_EQ(
            bv_resampler_process_pcm_frames(&s.r, x.data() + in, &in2, y.data() + before, &out2),
            BV_SUCCESS);
        const size_t settled = 2 * bv_resampler_get_output_latency(&s.r) + 10;
        // Frame `before` is one old step after the frame before it and one new step before the
        // next: there the divided difference (scaled to the new step) stands for the second
        // difference, without the tone's slope that the unequal steps bring in.
        const double stepOld = 44100.0 / 48000.0;
        const double stepNew = ch.ratio != 0 ? ch.ratio : static_cast<double>(ch.in) / ch.out;
        auto second = [&](size_t j) {
            if (j != before) return std::fabs(y[j + 1] - 2 * y[j] + y[j - 1]);
            const double divided = 2.0 *
                                   ((y[j + 1] - y[j]) / stepNew - (y[j] - y[j - 1]) / stepOld) /
                                   (stepOld + stepNew);
            return static_cast<float>(std::fabs(divided) * stepNew * stepNew);
        };
        float steady = 0;
        for (size_t j = settled; j < before - 1; ++j)
            steady = std::max(steady, second(j));
        float around = 0;
        for (size_t j = before - 200; j < before + 200; ++j)
            around = std::max(around, second(j));
        // The tone's output frequency rises by at most 48000 / 40000: its second difference by
        // 1.44 times.
        EXPECT_LT(around, steady * 1.5f) << ch.name;
        EXPECT_GT(around, steady * 0.5f) << ch.name;
    }
}

TEST(SincResampler, DataConverterCarriesTheAlgorithm) {
    bv_data_converter_config cfg =
        bv_data_converter_config_init(bv_format_s16, bv_format_f32, 2, 1, 44100, 48000);
    EXPECT_EQ(cfg.resampling.sinc.quality, 2u);
    EXPECT_EQ(cfg.resampling.algorithm, bv_resample_algorithm_linear);
    cfg.resampling.algorithm = bv_resample_algorithm_sinc;
    cfg.resampling.sinc.quality = 5;
    bv_data_converter dc;
    EXPECT_EQ(bv_data_converter_init(&cfg, &dc), BV_INVALID_ARGS);
    bv_data_converter_uninit(&dc);
    cfg.resampling.sinc.quality = 1;
    ASSERT_EQ(bv_data_converter_init(&cfg, &dc), BV_SUCCESS);
    ASSERT_TRUE(dc.hasResampler);
    ASSERT_NE(dc.resampler.pSinc, nullptr);
    EXPECT_EQ(dc.resampler.pSinc->quality, 1u);
    EXPECT_EQ(dc.resampler.pSinc->channels, 1u);
    EXPECT_EQ(bv_data_converter_get_input_latency(&dc),
              bv_resampler_get_input_latency(&dc.resampler));
    const uint64_t need = bv_data_converter_get_required_input_frame_count(&dc, 480);
    std::vector<int16_t> in(need * 2, 1000);
    std::vector<float> out(480);
    uint64_t i = need;
    uint64_t o = 480;
    ASSERT_EQ(bv_data_converter_process_pcm_frames(&dc, in.data(), &i, out.data(), &o), BV_SUCCESS);
    EXPECT_EQ(i, need);
    EXPECT_EQ(o, 480u);
    EXPECT_EQ(bv_data_converter_set_rate(&dc, 44100, 44000), BV_SUCCESS);
    bv_data_converter_uninit(&dc);
    EXPECT_FALSE(dc.hasResampler);
    bv_data_converter_uninit(&dc); // a second uninit is harmless

    // The one-shot form releases its converter (the leak checker of the sanitizer stage).
    cfg.resampling.sinc.quality = 2;
    std::vector<int16_t> block(4410 * 2, 500);
    std::vector<float> result(4800);
    EXPECT_EQ(bv_convert_frames_ex(nullptr, 0, block.data(), 4410, &cfg),
              (4410u * 160 - 1) / 147 + 1);
    EXPECT_GT(bv_convert_frames_ex(result.data(), 4800, block.data(), 4410, &cfg), 4000u);
}

} // namespace
