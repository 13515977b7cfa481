/*
 * Exercises the linear resampler, and the front end that wraps it, through their public calls,
 * checking exact frame counts, bit-identical output and measured sound levels. Most checks build a
 * resampler with a small factory, feed it a generated sine or constant in one call or many, and
 * look at the counts written back, the samples, or the position fields in the struct. The frame
 * counts passed to a process call are read and then overwritten: capacity going in, frames used or
 * made coming out. Resamplers are copied by value wherever several questions must be asked of one
 * stream state.
 */
#include "filters/filter_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace {

// A failed init is recorded with EXPECT and the struct is still returned, because the fatal ASSERT
// macros need a function that returns void. The order defaults to 4, so checks that depend on
// another filter order, or on having no filter at all, pass it explicitly.
bv_linear_resampler make(bv_format format, uint32_t channels, uint32_t in, uint32_t out,
                         uint32_t order = 4) {
    bv_linear_resampler_config cfg = bv_linear_resampler_config_init(format, channels, in, out);
    cfg.lpfOrder = order;
    bv_linear_resampler r;
    EXPECT_EQ(bv_linear_resampler_init(&cfg, &r), BV_SUCCESS) << in << ">" << out;
    return r;
}

// Feeds `input` (interleaved frames) in blocks chosen by `next_block` and collects all output.
template <typename T, typename Blocks>
std::vector<T> run_blocks(bv_linear_resampler& r, const std::vector<T>& input, Blocks next_block) {
    // The channel count comes from the resampler itself, so the input must hold whole frames of
    // that many channels; otherwise the division below drops the partial frame at the end.
    const uint32_t ch = r.config.channels;
    const uint64_t frames = input.size() / ch;
    std::vector<T> output;
    uint64_t done = 0;
    for (;;) {
        // The request is clamped to what remains, so once the input is used up this is 0 and later
        // rounds can only collect output. A chooser that returns 0 also gives rounds with no input
        // or no room for output.
        uint64_t in = std::min<uint64_t>(next_block(), frames - done);
        uint64_t want = next_block();
        std::vector<T> out(want * ch);
        EXPECT_EQ(bv_linear_resampler_process_pcm_frames(&r, input.data() + done * ch, &in,
                                                         out.data(), &want),
                  BV_SUCCESS);
        // After the call both counts hold what really happened, not what was offered. The read
        // position must move by the frames consumed, since a round that runs out of output room
        // leaves input to be offered again.
        done += in;
        output.insert(output.end(), out.begin(), out.begin() + static_cast<long>(want * ch));
        if (done == frames && want == 0) break;
    }
    return output;
}

std::vector<float> sine(uint64_t frames, uint32_t channels, double hz, double rate) {
    std::vector<float> v(frames * channels);
    for (uint64_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            // Each channel is shifted by its index in radians, so the channels of a frame differ
            // and mixing them up would change the result. The amplitude of 0.5 is the reference
            // level that the gain and alias figures further down are measured against.
            v[i * channels + c] = static_cast<float>(
                0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate + c));
        }
    }
    return v;
}

// The running hash can be passed back in as `h`, so hashing a stream piece by piece gives the same
// value as hashing it in one go. The drift check relies on this to compare ten minutes of output
// without keeping a second copy.
uint64_t fnv1a(const void* p, size_t n, uint64_t h = 1469598103934665603ull) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

} // namespace

TEST(LinearResampler, RatesAreReduced) {
    const bv_linear_resampler up = make(bv_format_f32, 2, 44100, 48000);
    // The greatest common divisor of 44100 and 48000 is 300, giving 147 and 160. One output frame
    // therefore moves the input position by 147/160 of a frame: whole part 0, fraction 147 counted
    // in units of 1/160.
    EXPECT_EQ(up.config.sampleRateIn, 147u);
    EXPECT_EQ(up.config.sampleRateOut, 160u);
    EXPECT_EQ(up.inAdvanceInt, 0u);
    EXPECT_EQ(up.inAdvanceFrac, 147u);
    EXPECT_EQ(up.lpf.sampleRate, 160u);
    // The filter is designed at the reduced rates: cutoff 73.5 at 160.
    bv_lpf2_config section = bv_lpf2_config_init(bv_format_f32, 2, 160, 73.5, 0.0);
    // This replaces the 0.0 passed above. The value is 1 / (2 sin(3π/8)), about 0.5412, the
    // quality factor of one of the two second-order sections that make up a fourth-order
    // Butterworth low-pass. The comparison is exact, so the expression has to round to the same
    // double as the one the resampler uses.
    section.q = 1.0 / (2 * std::sin(3.141592653589793 / 2 - 3.141592653589793 / 8));
    bv_lpf2 expected;
    ASSERT_EQ(bv_lpf2_init(&section, &expected), BV_SUCCESS);
    EXPECT_EQ(up.lpf.lpf2[0].bq.b0.f32, expected.bq.b0.f32);
    EXPECT_EQ(up.lpf.lpf2[0].bq.a1.f32, expected.bq.a1.f32);

    const bv_linear_resampler down = make(bv_format_s16, 1, 48000, 44100);
    // Here the step is 160/147, which is 1 whole frame and 13/147. A fresh position starts at 1
    // and 0, meaning one input frame has to be taken in before the first output frame can be made.
    EXPECT_EQ(down.inAdvanceInt, 1u);
    EXPECT_EQ(down.inAdvanceFrac, 13u);
    EXPECT_EQ(down.inTimeInt, 1u);
    EXPECT_EQ(down.inTimeFrac, 0u);
}

TEST(LinearResampler, FreshDownsamplerConsumption) {
    bv_linear_resampler r = make(bv_format_f32, 1, 2, 1);
    std::vector<float> in(10, 0.75f), out(10, 9.0f);
    uint64_t nIn = 10, nOut = 1;
    ASSERT_EQ(bv_linear_resampler_process_pcm_frames(&r, in.data(), &nIn, out.data(), &nOut),
              BV_SUCCESS);
    // The step is two input frames per output frame, yet only one is taken. Input is consumed when
    // an output frame needs it, not ahead of time after the last one.
    EXPECT_EQ(nIn, 1u);
    EXPECT_EQ(nOut, 1u);
    EXPECT_EQ(out[0], 0.0f); // the first frame lies on the zero frame before the input

    bv_linear_resampler r2 = make(bv_format_f32, 1, 2, 1);
    nIn = 10, nOut = 4;
    ASSERT_EQ(bv_linear_resampler_process_pcm_frames(&r2, in.data(), &nIn, out.data(), &nOut),
              BV_SUCCESS);
    // The first output frame takes 1 input frame and each of the three after it takes 2, so 1 + 3
    // x 2 = 7 of the 10 offered are used.
    EXPECT_EQ(nIn, 7u);
    EXPECT_EQ(nOut, 4u);

    // Nothing wanted: nothing consumed, even when input is offered.
    nIn = 10, nOut = 0;
    ASSERT_EQ(bv_linear_resampler_process_pcm_frames(&r2, in.data(), &nIn, out.data(), &nOut),
              BV_SUCCESS);
    EXPECT_EQ(nIn, 0u);
}

TEST(LinearResampler, FrameCountAnswers) {
    const bv_linear_resampler up = make(bv_format_f32, 1, 1, 2);
    // With a step of one half, output frames 1 and 3 each take in a new input frame while 2 and 4
    // fall halfway and reuse what is held, so four frames need two.
    EXPECT_EQ(bv_linear_resampler_get_required_input_frame_count(&up, 4), 2u);
    EXPECT_EQ(bv_linear_resampler_get_required_input_frame_count(&up, 0), 0u);
    EXPECT_EQ(bv_linear_resampler_get_required_input_frame_count(nullptr, 4), 0u);
    // The arguments are output rate, input rate, then input frames. Swapping the first two still
    // compiles and gives a plausible number, so the order matters when adding cases. A zero rate
    // or zero frames answers 0.
    EXPECT_EQ(bv_calculate_frame_count_after_resampling(48000, 44100, 44100), 48000u);
    EXPECT_EQ(bv_calculate_frame_count_after_resampling(44100, 48000, 48000), 44100u);
    EXPECT_EQ(bv_calculate_frame_count_after_resampling(44100, 44100, 12345), 12345u);
    EXPECT_EQ(bv_calculate_frame_count_after_resampling(48000, 44100, 0), 0u);
    EXPECT_EQ(bv_calculate_frame_count_after_resampling(48000, 0, 10), 0u);

    const bv_linear_resampler order5 = make(bv_format_s16, 1, 44100, 48000, 5);
    // The latency is one frame for the interpolation plus one per filter order: 1 + 5 = 6. In
    // output frames that is 6 x 160 / 147 = 960 / 147, which integer division cuts from 6.53 to 6.
    EXPECT_EQ(bv_linear_resampler_get_input_latency(&order5), 6u);
    EXPECT_EQ(bv_linear_resampler_get_output_latency(&order5), 6u * 160 / 147);
    EXPECT_EQ(bv_linear_resampler_get_input_latency(nullptr), 0u);
}

TEST(LinearResampler, AnswersMatchWhatProcessingDoes) {
    // From many mid-stream states: the expected output of m frames is what processing m frames
    // produces, and the required input for n frames is the least input that produces n.
    const struct {
        uint32_t in, out;
    } rates[] = {{44100, 48000}, {48000, 44100}, {1, 4},        {4, 1},       {2, 1},  {1, 2},
                 {3, 7},         {8000, 44100},  {44100, 8000}, {1000, 1000}, {97, 89}};
    std::mt19937 rng(11);
    for (const auto& rt : rates) {
        bv_linear_resampler r = make(bv_format_f32, 1, rt.in, rt.out, 2);
        // The resampler is carried from step to step without being reset, so the questions below
        // are asked from many different fractional positions and not just from the fresh one.
        for (int step = 0; step < 200; ++step) {
            // Advance to some state.
            uint64_t nIn = rng() % 7, nOut = rng() % 7;
            std::vector<float> scratchIn(nIn + 1), scratchOut(nOut + 1);
            ASSERT_EQ(bv_linear_resampler_process_pcm_frames(&r, scratchIn.data(), &nIn,
                                                             scratchOut.data(), &nOut),
                      BV_SUCCESS);

            const uint64_t m = rng() % 40;
            // Probing a copy leaves `r` where it was, so the prediction and each processing run
            // start from the same state. The output room of 100000 frames is far above what 39
            // input frames can give at these ratios, so input is the limit here.
            bv_linear_resampler probe = r;
            uint64_t in = m, out = 100000;
            std::vector<float> src(m + 1), dst(100000);
            ASSERT_EQ(
                bv_linear_resampler_process_pcm_frames(&probe, src.data(), &in, dst.data(), &out),
                BV_SUCCESS);
            ASSERT_EQ(bv_linear_resampler_get_expected_output_frame_count(&r, m), out)
                << rt.in << ">" << rt.out << " m=" << m << " ti=" << r.inTimeInt
                << " tf=" << r.inTimeFrac;

            // At least one frame is asked for, because the least-input check below has no meaning
            // for zero output: no smaller input could give fewer than 0 frames.
            const uint64_t n = 1 + rng() % 30;
            const uint64_t need = bv_linear_resampler_get_required_input_frame_count(&r, n);
            std::vector<float> big(need + 1);
            probe = r;
            in = need, out = n;
            ASSERT_EQ(
                bv_linear_resampler_process_pcm_frames(&probe, big.data(), &in, dst.data(), &out),
                BV_SUCCESS);
            ASSERT_EQ(out, n) << rt.in << ">" << rt.out;
            ASSERT_EQ(in, need);
            // Zero is a real answer: when upsampling, the frames already held can yield more
            // output without new input. The guard also keeps `need - 1` from wrapping around to a
            // huge unsigned count.
            if (need > 0) {
                probe = r;
                in = need - 1, out = n;
                ASSERT_EQ(bv_linear_resampler_process_pcm_frames(&probe, big.data(), &in,
                                                                 dst.data(), &out),
                          BV_SUCCESS);
                ASSERT_LT(out, n) << rt.in << ">" << rt.out;
            }
        }
    }
}

TEST(LinearResampler, UpsamplerMidStreamCanYieldMoreThanOneExtraFrame) {
    // 44100 > 48000 from a state with inTimeInt 0: 11 input frames give c + 2 frames.
    bv_linear_resampler r = make(bv_format_s16, 1, 44100, 48000);
    // The position is set by hand to 150/160 past the held frame. Output frame k then lies at 150
    // + 147k, and with 11 more input frames it must stay below 12 x 160 = 1920. The last that fits
    // is k = 12, at 1914, so 13 frames come out while c is 1760 / 147 = 11.
    r.inTimeInt = 0;
    r.inTimeFrac = 150;
    const uint64_t c = 11 * 160 / 147;
    const uint64_t expected = bv_linear_resampler_get_expected_output_frame_count(&r, 11);
    EXPECT_EQ(expected, c + 2);
    std::vector<int16_t> in(11), out(64);
    uint64_t nIn = 11, nOut = 64;
    ASSERT_EQ(bv_linear_resampler_process_pcm_frames(&r, in.data(), &nIn, out.data(), &nOut),
              BV_SUCCESS);
    EXPECT_EQ(nOut, expected);
}

TEST(LinearResampler, NoDriftOverTenMinutes) {
    // Ten minutes at 44100 > 48000, fed in random block sizes: the output count equals the closed
    // form and the output is bit-identical to processing everything in one call.
    const uint64_t frames = 44100ull * 600;
    const std::vector<float> input = sine(frames, 1, 997.0, 44100.0);
    const uint64_t expected = bv_calculate_frame_count_after_resampling(48000, 44100, frames);
    EXPECT_EQ(expected, 48000ull * 600);

    bv_linear_resampler whole = make(bv_format_f32, 1, 44100, 48000);
    // The 16 spare frames let an overlong result show up in the count. With exactly `expected`
    // frames of room the call would stop there and hide the excess.
    std::vector<float> out(expected + 16);
    uint64_t nIn = frames, nOut = out.size();
    ASSERT_EQ(bv_linear_resampler_process_pcm_frames(&whole, input.data(), &nIn, out.data(), &nOut),
              BV_SUCCESS);
    EXPECT_EQ(nIn, frames);
    EXPECT_EQ(nOut, expected);
    const uint64_t wholeHash = fnv1a(out.data(), nOut * sizeof(float));

    const uint32_t seed = 20261222;
    std::mt19937 rng(seed);
    bv_linear_resampler pieces = make(bv_format_f32, 1, 44100, 48000);
    // Starts from the same value as the default argument of `fnv1a`; the chained hash could not
    // match the one-call hash otherwise.
    uint64_t done = 0, produced = 0, hash = 1469598103934665603ull;
    std::vector<float> block(8192);
    while (true) {
        // The input and output sizes are drawn separately, so some rounds are stopped by lack of
        // input and others by lack of room. Either can be 0.
        uint64_t in = std::min<uint64_t>(rng() % 5000, frames - done);
        uint64_t want = rng() % 5000;
        block.resize(want + 1);
        ASSERT_EQ(bv_linear_resampler_process_pcm_frames(&pieces, input.data() + done, &in,
                                                         block.data(), &want),
                  BV_SUCCESS);
        done += in;
        produced += want;
        hash = fnv1a(block.data(), want * sizeof(float), hash);
        if (done == frames && want == 0) {
            // Drain only what the input still yields.
            uint64_t none = 0, more = 4096;
            ASSERT_EQ(bv_linear_resampler_process_pcm_frames(&pieces, input.data(), &none,
                                                             block.data(), &more),
                      BV_SUCCESS);
            EXPECT_EQ(more, 0u);
            break;
        }
    }
    EXPECT_EQ(produced, expected) << "seed " << seed;
    EXPECT_EQ(hash, wholeHash) << "seed " << seed;
}

TEST(LinearResampler, BlockSizesDoNotChangeTheOutput) {
    const struct {
        bv_format format;
        uint32_t channels, in, out;
    } cases[] = {{bv_format_f32, 2, 48000, 44100},  {bv_format_s16, 2, 44100, 48000},
                 {bv_format_s16, 3, 48000, 22050},  {bv_format_f32, 6, 8000, 48000},
                 {bv_format_f32, 32, 96000, 44100}, {bv_format_s16, 1, 44100, 44100}};
    for (const auto& c : cases) {
        const std::vector<float> f = sine(3000, c.channels, 1234.5, c.in);
        std::vector<int16_t> s(f.size());
        for (size_t i = 0; i < f.size(); ++i)
            s[i] = static_cast<int16_t>(f[i] * 32767);
        // The seed is derived from the case, so a failing case repeats with the same block sizes
        // however the others in the table change.
        std::mt19937 rng(c.channels * 7 + c.in);
        bv_linear_resampler a = make(c.format, c.channels, c.in, c.out);
        bv_linear_resampler b = make(c.format, c.channels, c.in, c.out);
        if (c.format == bv_format_f32) {
            // One side offers the whole 3000 frames with room for 100000, more than the 18000 that
            // the steepest case, 8000 to 48000, can give. The other side moves at most 36 frames
            // at a time, so filter history and position must survive many call boundaries without
            // changing a single sample.
            EXPECT_EQ(run_blocks(a, f, [] { return uint64_t{100000}; }),
                      run_blocks(b, f, [&] { return uint64_t{rng() % 37}; }));
        } else {
            EXPECT_EQ(run_blocks(a, s, [] { return uint64_t{100000}; }),
                      run_blocks(b, s, [&] { return uint64_t{rng() % 37}; }));
        }
    }
}

TEST(LinearResampler, NullBuffers) {
    // A null input feeds zeros; a null output advances the same way without writing.
    bv_linear_resampler a = make(bv_format_f32, 2, 48000, 44100);
    bv_linear_resampler b = a;
    std::vector<float> zeros(2 * 500, 0.0f), out(2 * 600);
    uint64_t inA = 500, outA = 600, inB = 500, outB = 600;
    ASSERT_EQ(bv_linear_resampler_process_pcm_frames(&a, zeros.data(), &inA, out.data(), &outA),
              BV_SUCCESS);
    ASSERT_EQ(bv_linear_resampler_process_pcm_frames(&b, nullptr, &inB, nullptr, &outB),
              BV_SUCCESS);
    EXPECT_EQ(inA, inB);
    EXPECT_EQ(outA, outB);
    EXPECT_EQ(a.inTimeInt, b.inTimeInt);
    EXPECT_EQ(a.inTimeFrac, b.inTimeFrac);
    EXPECT_EQ(std::memcmp(&a.x1, &b.x1, sizeof(a.x1)), 0);
    uint64_t n = 1;
    // Both count pointers are required even though both buffers may be null, since without the
    // counts a caller could not learn how far the stream moved.
    EXPECT_EQ(bv_linear_resampler_process_pcm_frames(&a, zeros.data(), nullptr, out.data(), &n),
              BV_INVALID_ARGS);
    EXPECT_EQ(bv_linear_resampler_process_pcm_frames(&a, zeros.data(), &n, out.data(), nullptr),
              BV_INVALID_ARGS);
    EXPECT_EQ(bv_linear_resampler_process_pcm_frames(nullptr, zeros.data(), &n, out.data(), &n),
              BV_INVALID_ARGS);
}

TEST(LinearResampler, RateChanges) {
    bv_linear_resampler r = make(bv_format_f32, 1, 44100, 48000);
    std::vector<float> in(1000, 0.25f), out(2000);
    uint64_t nIn = 333, nOut = 2000;
    ASSERT_EQ(bv_linear_resampler_process_pcm_frames(&r, in.data(), &nIn, out.data(), &nOut),
              BV_SUCCESS);
    ASSERT_EQ(bv_linear_resampler_set_rate(&r, 48000, 44100), BV_SUCCESS);
    EXPECT_EQ(r.config.sampleRateIn, 160u);
    EXPECT_EQ(r.config.sampleRateOut, 147u);
    // The fraction is counted in units of one output-rate step, so changing the output rate from
    // 160 to 147 changes its denominator. A fraction left at, say, 150 would lie outside the new
    // range of 0 to 146.
    EXPECT_LT(r.inTimeFrac, 147u);

    // Refused changes leave everything as it was.
    const bv_linear_resampler before = r;
    EXPECT_EQ(bv_linear_resampler_set_rate(&r, 0, 44100), BV_INVALID_ARGS);
    for (float bad : {0.0001f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity(), 1e10f}) {
        EXPECT_EQ(bv_linear_resampler_set_rate_ratio(&r, bad), BV_INVALID_ARGS) << bad;
    }
    // The rates passed next are valid, so the refusal has to come from the filter order. Writing
    // it into the struct directly reaches a failure that the set-rate arguments alone cannot
    // cause. The order is put back before the byte-for-byte comparison, which would otherwise
    // report the edit itself.
    r.config.lpfOrder = 9;
    EXPECT_EQ(bv_linear_resampler_set_rate(&r, 22050, 44100), BV_INVALID_ARGS);
    r.config.lpfOrder = before.config.lpfOrder;
    EXPECT_EQ(std::memcmp(&r, &before, sizeof(r)), 0);

    ASSERT_EQ(bv_linear_resampler_set_rate_ratio(&r, 1.5f), BV_SUCCESS);
    // The ratio is input over output, so 1.5 becomes 3 to 2, and values above 1 mean downsampling.
    EXPECT_EQ(r.config.sampleRateIn, 3u);
    EXPECT_EQ(r.config.sampleRateOut, 2u);
}

TEST(LinearResampler, LargeCoprimeRatesStayExact) {
    // With order 0 there is no filter, so a constant input must come out exactly constant: the
    // Q12 interpolation weight stays within 0..4096 however large the reduced rates are.
    bv_linear_resampler r = make(bv_format_s16, 1, 4000037, 4194301, 0);
    EXPECT_EQ(r.config.sampleRateOut, 4194301u); // coprime: nothing to reduce
    std::vector<int16_t> in(5000, 1000), out(6000);
    uint64_t nIn = 5000, nOut = 6000;
    ASSERT_EQ(bv_linear_resampler_process_pcm_frames(&r, in.data(), &nIn, out.data(), &nOut),
              BV_SUCCESS);
    // The first frames ramp up from the zero frame before the input.
    for (uint64_t i = 3; i < nOut; ++i)
        ASSERT_EQ(out[i], 1000) << i;
    // Rescaling the position to other large rates keeps it inside the new denominator.
    ASSERT_EQ(bv_linear_resampler_set_rate(&r, 4194287, 4000019), BV_SUCCESS);
    EXPECT_LT(r.inTimeFrac, r.config.sampleRateOut);
    nIn = 5000, nOut = 6000;
    ASSERT_EQ(bv_linear_resampler_process_pcm_frames(&r, in.data(), &nIn, out.data(), &nOut),
              BV_SUCCESS);
    // The check starts at index 0 this time: the frames held from the first call are already 1000,
    // and a rate change keeps them, so there is no second ramp from zero.
    for (uint64_t i = 0; i < nOut; ++i)
        ASSERT_EQ(out[i], 1000) << i;
}

TEST(LinearResampler, MeasuredQuality) {
    // A sine resampled both ways: signal-to-noise against the ideal sine at the output rate, and
    // the level of everything else. Figures are printed for the record; the floors catch a
    // broken filter or interpolator, not small changes.
    const struct {
        uint32_t in, out;
        double hz, minSnrDb;
    } cases[] = {{44100, 48000, 1000, 40},
                 {44100, 48000, 5000, 25},
                 {48000, 44100, 1000, 40},
                 {48000, 44100, 5000, 25},
                 {48000, 44100, 20000, 0}};
    for (const auto& c : cases) {
        const uint64_t frames = c.in; // one second
        const std::vector<float> in = sine(frames, 1, c.hz, c.in);
        bv_linear_resampler r = make(bv_format_f32, 1, c.in, c.out);
        std::vector<float> out(c.out + 16);
        uint64_t nIn = frames, nOut = out.size();
        ASSERT_EQ(bv_linear_resampler_process_pcm_frames(&r, in.data(), &nIn, out.data(), &nOut),
                  BV_SUCCESS);
        // Fit amplitude and phase at the output rate (least squares on sin and cos), skipping the
        // filter's start-up.
        const size_t skip = 2000;
        // These are the sums of the two-by-two normal equations for fitting A sin + B cos to the
        // output. Because phase and amplitude are both free, the filter's delay and its loss in
        // the passband end up in the fit and are not counted as noise.
        double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
        for (size_t i = skip; i < nOut; ++i) {
            const double t = 2 * std::numbers::pi * c.hz * static_cast<double>(i) / c.out;
            const double s = std::sin(t), co = std::cos(t);
            ss += s * s, sc += s * co, cc += co * co, ys += out[i] * s, yc += out[i] * co;
        }
        const double det = ss * cc - sc * sc;
        const double A = (ys * cc - yc * sc) / det, B = (yc * ss - ys * sc) / det;
        double signal = 0, noise = 0;
        for (size_t i = skip; i < nOut; ++i) {
            const double t = 2 * std::numbers::pi * c.hz * static_cast<double>(i) / c.out;
            const double fit = A * std::sin(t) + B * std::cos(t);
            signal += fit * fit;
            // Whatever the fitted sine cannot explain is noise: mirror images, aliases and
            // interpolation error alike.
            noise += (out[i] - fit) * (out[i] - fit);
        }
        const double snr = 10 * std::log10(signal / noise);
        // The fitted amplitude is the root of A² + B², compared with the 0.5 that was fed in, so 0
        // dB means no loss. Half of that amplitude would print about -6 dB.
        std::cout << "[quality] " << c.in << " > " << c.out << " sine " << c.hz << " Hz: SNR "
                  << snr << " dB, gain " << 20 * std::log10(std::sqrt(A * A + B * B) / 0.5)
                  << " dB\n";
        RecordProperty("snr_" + std::to_string(c.in) + "_" + std::to_string(c.out) + "_" +
                           std::to_string(static_cast<int>(c.hz)),
                       std::to_string(snr));
        EXPECT_GT(snr, c.minSnrDb) << c.in << ">" << c.out << " " << c.hz;
    }
}

TEST(LinearResampler, MeasuredAliasing) {
    // A tone above the output's Nyquist frequency should vanish; what is left is aliasing.
    const struct {
        // Each tone lies above 22050 Hz, half the output rate, and folds back to 44100 minus its
        // frequency: 23000 lands on 21100 and 40000 on 4100. The ones nearest 22050 are the
        // hardest for the filter to suppress.
        uint32_t in, out;
        double hz, maxDb;
    } cases[] = {{48000, 44100, 23000, -20},
                 {48000, 44100, 23800, -20},
                 {96000, 44100, 30000, -15},
                 {96000, 44100, 40000, -25}};
    for (const auto& c : cases) {
        const std::vector<float> in = sine(c.in, 1, c.hz, c.in);
        bv_linear_resampler r = make(bv_format_f32, 1, c.in, c.out);
        std::vector<float> out(c.out + 16);
        uint64_t nIn = c.in, nOut = out.size();
        ASSERT_EQ(bv_linear_resampler_process_pcm_frames(&r, in.data(), &nIn, out.data(), &nOut),
                  BV_SUCCESS);
        double energy = 0;
        for (size_t i = 2000; i < nOut; ++i)
            energy += static_cast<double>(out[i]) * out[i];
        const double rms = std::sqrt(energy / static_cast<double>(nOut - 2000));
        // The reference is the level of the untouched input sine, 0.5 / √2 or about 0.354. A limit
        // of -20 dB therefore allows a residue of about 0.035.
        const double db = 20 * std::log10(rms / (0.5 / std::sqrt(2.0)));
        std::cout << "[quality] " << c.in << " > " << c.out << " sine " << c.hz
                  << " Hz: alias level " << db << " dB\n";
        EXPECT_LT(db, c.maxDb);
    }
}

namespace {

// A whole number of periods of a 0.5-amplitude sine, as f32 or as s16 (0.5 x 32767), to be fed
// over and over: `period` frames per cycle, 1000 cycles.
template <typename T> std::vector<T> sine_block(uint32_t period) {
    std::vector<T> block(static_cast<size_t>(period) * 1000);
    for (size_t i = 0; i < block.size(); ++i) {
        const double v = 0.5 * std::sin(2 * std::numbers::pi * static_cast<double>(i) / period);
        if constexpr (sizeof(T) == sizeof(float)) {
            block[i] = static_cast<T>(v);
        } else {
            // Rounds to nearest instead of truncating, so the crest reaches the intended level:
            // with a period of 100, frame 25 gives 16383.5, stored as 16384, which reads back as
            // exactly 0.5 of full scale.
            block[i] = static_cast<T>(std::lround(v * 32767));
        }
    }
    return block;
}

// The largest magnitude that `seconds` of the sine block give through a mono resampler, in units
// of full scale; a failure to process gives infinity.
template <typename T>
double resampled_peak(bv_linear_resampler& r, double seconds, const std::vector<T>& block) {
    // Each pass restarts at the beginning of the block, so each call has to consume the whole of
    // what it was offered or the sine would jump in phase. Room for twice the block guarantees
    // that while the output rate stays below twice the input rate.
    std::vector<T> output(2 * block.size());
    const auto frames = static_cast<uint64_t>(seconds * r.config.sampleRateIn);
    T lowest = 0, highest = 0;
    double sum = 0; // carries any NaN or infinity along
    for (uint64_t done = 0; done < frames;) {
        uint64_t nIn = std::min<uint64_t>(block.size(), frames - done);
        uint64_t nOut = output.size();
        if (bv_linear_resampler_process_pcm_frames(&r, block.data(), &nIn, output.data(), &nOut) !=
            BV_SUCCESS) {
            return std::numeric_limits<double>::infinity();
        }
        done += nIn;
        for (uint64_t i = 0; i < nOut; ++i) {
            const T v = output[i];
            // A comparison with NaN is false, so a NaN would slip past both extremes unseen. The
            // sum below catches it, and it also stays non-finite if infinities of opposite sign
            // meet.
            lowest = v < lowest ? v : lowest;
            highest = v > highest ? v : highest;
            sum += v;
        }
    }
    if (!std::isfinite(sum)) return std::numeric_limits<double>::infinity();
    const double peak = std::max(-static_cast<double>(lowest), static_cast<double>(highest));
    return sizeof(T) == sizeof(float) ? peak : peak / 32768;
}

// The caller supplies the same sine in both sample types and the format picks one. The process
// call takes either pointer type, so this choice is what keeps samples and format matched.
double resampled_peak(bv_format format, uint32_t in, uint32_t out, uint32_t order, double seconds,
                      const std::vector<float>& f32, const std::vector<int16_t>& s16) {
    bv_linear_resampler r = make(format, 1, in, out, order);
    return format == bv_format_f32 ? resampled_peak(r, seconds, f32)
                                   : resampled_peak(r, seconds, s16);
}

} // namespace

// Holds no state. The parameter is the sample format, supplied by the instantiation below, so each
// body runs once per format and builds its own resamplers.
class NearlyEqualRates : public testing::TestWithParam<bv_format> {};

// Rates one apart design the filter a hair under its Nyquist frequency, where a rounded section's
// poles would leave the unit circle: two minutes of a 0.5-amplitude sine through every order
// stays a 0.5-amplitude sine, in both directions.
TEST_P(NearlyEqualRates, ASineStaysBelowFullScaleForMinutes) {
    const bv_format format = GetParam();
    const std::vector<float> f32 = sine_block<float>(100);
    const std::vector<int16_t> s16 = sine_block<int16_t>(100);
    const struct {
        uint32_t in, out;
    } pairs[] = {{44100, 44101}, {44101, 44100}, {48000, 47999}, {47999, 48000}};
    for (const auto& p : pairs) {
        for (uint32_t order = 1; order <= 8; ++order) {
            // For 44100 to 44101 the cutoff is 22050 against a Nyquist frequency of 22050.5. The
            // 120 seconds are 5292000 input frames, or 53 passes over the 100000-frame block, long
            // enough for a slowly growing error to pass the limit of 0.5005.
            const double peak = resampled_peak(format, p.in, p.out, order, 120, f32, s16);
            EXPECT_LT(peak, 0.5 * 1.001) << p.in << " > " << p.out << ", order " << order;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, NearlyEqualRates, testing::Values(bv_format_f32, bv_format_s16),
                         [](const testing::TestParamInfo<bv_format>& p) {
                             // The returned text becomes part of the test name, where googletest
                             // accepts letters, digits and underscores, and each parameter must
                             // give a different one.
                             return std::string(p.param == bv_format_f32 ? "F32" : "S16");
                         });

// Every rate r to r + 1 and r - 1, from the reduced rates a ratio of 1.01 or 1.001 gives to the
// highest common rate, every order, both formats: each section of the filter has its poles inside
// the unit circle, and a second of the sine stays at its level. Moving a running resampler to
// such a pair keeps it so.
TEST(LinearResampler, RatesOneApartKeepTheirFilterStable) {
    const std::vector<float> f32 = sine_block<float>(37);
    const std::vector<int16_t> s16 = sine_block<int16_t>(37);
    for (uint32_t rate : {100u, 1000u, 8000u, 11025u, 22050u, 32000u, 44100u, 48000u, 88200u,
                          96000u, 176400u, 192000u}) {
        for (uint32_t other : {rate - 1, rate + 1}) {
            for (uint32_t order = 1; order <= 8; ++order) {
                for (bv_format format : {bv_format_f32, bv_format_s16}) {
                    // The same two checks run for 12 rates, 2 neighbours, 8 orders and 2 formats,
                    // 384 combinations, and EXPECT carries on after a failure. The trace tells
                    // which combination a message belongs to.
                    SCOPED_TRACE(std::to_string(rate) + " > " + std::to_string(other) + ", order " +
                                 std::to_string(order) +
                                 (format == bv_format_f32 ? ", f32" : ", s16"));
                    bv_linear_resampler r = make(format, 1, rate, other, order);
                    for (uint32_t i = 0; i < r.lpf.lpf2Count; ++i) {
                        // A pole inside the unit circle means the section's response to any input
                        // dies away. This judges the coefficients directly, so it can reveal a
                        // slow instability that one second of sine would be too short to show.
                        EXPECT_LT(bvfilt::pole_radius(r.lpf.lpf2[i].bq), 1.0) << "section " << i;
                    }
                    EXPECT_LT(resampled_peak(format, rate, other, order, 1, f32, s16), 0.5 * 1.01);
                }
            }
        }
    }
    for (bv_format format : {bv_format_f32, bv_format_s16}) {
        for (uint32_t order : {2u, 5u, 8u}) {
            bv_linear_resampler r = make(format, 1, 44100, 48000, order);
            const bool isF32 = format == bv_format_f32;
            EXPECT_LT(isF32 ? resampled_peak(r, 0.5, f32) : resampled_peak(r, 0.5, s16), 0.51);
            // The filter is redesigned while it still carries history from the first run. The new
            // rates share no divisor, so the 10 seconds below are 480000 input frames, 13 passes
            // over the 37000-frame block.
            ASSERT_EQ(bv_linear_resampler_set_rate(&r, 48000, 47999), BV_SUCCESS);
            EXPECT_LT(isF32 ? resampled_peak(r, 10, f32) : resampled_peak(r, 10, s16), 0.5 * 1.01)
                << "order " << order;
        }
    }
}

TEST(Resampler, FrontEnd) {
    bv_resampler r;
    bv_resampler_config cfg =
        bv_resampler_config_init(bv_format_f32, 2, 44100, 48000, bv_resample_algorithm_external);
    EXPECT_EQ(cfg.linear.lpfOrder, 4u);
    EXPECT_EQ(cfg.externalQuality, 3);
    EXPECT_EQ(cfg.sincQuality, 2u);
    // The configuration is reused from here on with one bad field at a time, each restored before
    // the next is tried, so every refusal has a single cause. The 33 channels are one more than
    // the largest count used successfully elsewhere, 32.
    EXPECT_EQ(bv_resampler_init(&cfg, &r), BV_NO_BACKEND);
    cfg.algorithm = bv_resample_algorithm_linear;
    cfg.format = bv_format_u8;
    EXPECT_EQ(bv_resampler_init(&cfg, &r), BV_INVALID_ARGS);
    cfg.format = bv_format_f32;
    cfg.channels = 33;
    EXPECT_EQ(bv_resampler_init(&cfg, &r), BV_INVALID_ARGS);
    cfg.channels = 2;
    cfg.algorithm = static_cast<bv_resample_algorithm>(7);
    EXPECT_EQ(bv_resampler_init(&cfg, &r), BV_INVALID_ARGS);
    cfg.algorithm = bv_resample_algorithm_linear;
    ASSERT_EQ(bv_resampler_init(&cfg, &r), BV_SUCCESS);
    EXPECT_EQ(bv_resampler_get_input_latency(&r), 5u);
    // These answers hold for a fresh stream, so they have to be asked before anything is
    // processed. From that state 147 input frames give exactly 160 output frames, and the reverse
    // question gives 147 back.
    EXPECT_EQ(bv_resampler_get_expected_output_frame_count(&r, 0), 0u);
    EXPECT_EQ(bv_resampler_get_expected_output_frame_count(&r, 147), 160u);
    EXPECT_EQ(bv_resampler_get_required_input_frame_count(&r, 160), 147u);

    std::vector<float> in(2 * 100), out(2 * 200);
    uint64_t nIn = 100, nOut = 200;
    // Stricter than the linear resampler beneath it: a null input is refused when there is an
    // output buffer to fill, while both buffers null, as tried a few lines below, advances the
    // stream.
    EXPECT_EQ(bv_resampler_process_pcm_frames(&r, nullptr, &nIn, out.data(), &nOut),
              BV_INVALID_ARGS);
    EXPECT_EQ(bv_resampler_process_pcm_frames(&r, in.data(), nullptr, nullptr, nullptr),
              BV_INVALID_ARGS);
    EXPECT_EQ(bv_resampler_process_pcm_frames(nullptr, in.data(), &nIn, out.data(), &nOut),
              BV_INVALID_ARGS);
    ASSERT_EQ(bv_resampler_process_pcm_frames(&r, nullptr, &nIn, nullptr, &nOut), BV_SUCCESS);
    EXPECT_EQ(bv_resampler_set_rate(&r, 0, 48000), BV_INVALID_ARGS);
    ASSERT_EQ(bv_resampler_set_rate(&r, 48000, 96000), BV_SUCCESS);
    // The front end keeps the rates as the caller gave them, whereas the linear resampler inside
    // holds the reduced pair, here 1 to 2.
    EXPECT_EQ(r.config.sampleRateIn, 48000u);
    EXPECT_EQ(r.linear.config.sampleRateOut, 2u);
    EXPECT_EQ(bv_resampler_set_rate_ratio(nullptr, 1.0f), BV_INVALID_ARGS);
    EXPECT_EQ(bv_resampler_set_rate_ratio(&r, 0.0001f), BV_INVALID_ARGS);
}
