// The decoder's sinc output conversion: aligned with the input (no filter delay), the stream's
// closed-form length with the filter's tail flushed, and seeks that land on a straight decode's
// frames.
#include "brivane.h"
#include "decoding/sinc_decode_checks.h"
#include "decoding/wav_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using sincdecode::decoder_guard;
using sincdecode::open_decoder;
using sincdecode::read_rest;

constexpr double kPi = 3.14159265358979323846;

struct rates {
    uint32_t in;
    uint32_t out;
};
constexpr rates kRates[] = {{44100, 48000}, {48000, 44100}, {96000, 44100}, {8000, 48000}};
constexpr uint32_t kLevels[] = {0, 1, 2, 3, 4};

std::string describe(uint32_t level, rates r) {
    return "level " + std::to_string(level) + ", " + std::to_string(r.in) + " -> " +
           std::to_string(r.out);
}

// A mono s16 tone of amplitude 0.5, in cycles per input frame.
std::vector<int16_t> tone(uint64_t frames, double cyclesPerFrame) {
    std::vector<int16_t> samples(frames);
    for (uint64_t n = 0; n < frames; ++n)
        samples[n] = static_cast<int16_t>(
            std::lround(16384.0 * std::sin(2.0 * kPi * cyclesPerFrame * static_cast<double>(n))));
    return samples;
}

// round(n * out / in), exactly.
uint64_t nearest_output(uint64_t n, rates r) {
    return (2 * n * r.out + r.in) / (2 * uint64_t{r.in});
}

// The output frame k lies at input time k * in / out: a tone comes out as the same tone sampled at
// those times, wherever the filter's window lies inside the stream; the stream's closed-form
// length comes out; and its last 2 ms carry the tone's energy.
TEST(DecoderSinc, AlignedToneWithItsTail) {
    for (const uint32_t level : kLevels) {
        for (const rates r : kRates) {
            SCOPED_TRACE(describe(level, r));
            // Long enough that most of it lies a latency (with the FFT low-pass, a block and
            // more) away from both ends.
            const uint64_t frames = r.in + 37;
            const double cycles = std::min(r.in, r.out) / 16.0 / r.in; // per input frame
            const auto file = wavfixture::wav_s16(tone(frames, cycles), 1, r.in);
            decoder_guard g;
            open_decoder(g, file, bv_format_f32, 1, r.out, level);
            const uint64_t length = bv_calculate_frame_count_after_resampling(r.out, r.in, frames);
            EXPECT_EQ(bv_decoder_get_length_in_pcm_frames(&g.decoder), length);
            const uint64_t latency = bv_data_converter_get_input_latency(&g.decoder.converter);
            ASSERT_GT(latency, 0u);

            const std::vector<float> y = read_rest<float>(g.decoder, 1, 1000);
            ASSERT_EQ(y.size(), length);

            double worst = 0.0;
            uint64_t checked = 0;
            for (uint64_t k = 0; k < length; ++k) {
                const double t = static_cast<double>(k) * r.in / r.out;
                if (t < static_cast<double>(latency) ||
                    t + static_cast<double>(latency) + 1.0 >= static_cast<double>(frames)) {
                    continue;
                }
                const double expected = 0.5 * std::sin(2.0 * kPi * cycles * t);
                worst = std::max(worst, std::fabs(y[k] - expected));
                ++checked;
            }
            EXPECT_GT(checked, length / 4);
            EXPECT_LT(worst, 1e-4);

            // The last 2 ms: a tone of amplitude 0.5 has a mean square of 0.125.
            const uint64_t tail = r.out / 500;
            double energy = 0.0;
            for (uint64_t k = length - tail; k < length; ++k)
                energy += double{y[k]} * y[k];
            energy /= static_cast<double>(tail);
            EXPECT_GT(energy, 0.125 * 0.85);
            EXPECT_LT(energy, 0.125 * 1.15);
        }
    }
}

// An impulse at input frame n peaks at output frame round(n * out / in), at the stream's start,
// its middle and within its last few frames.
TEST(DecoderSinc, ImpulsesLandOnTheirOutputFrames) {
    for (const uint32_t level : kLevels) {
        for (const rates r : kRates) {
            SCOPED_TRACE(describe(level, r));
            const uint64_t frames = r.in / 5 + 11;
            // Apart by more than any filter's reach, none halfway between two output frames.
            std::vector<uint64_t> positions;
            for (uint64_t n : {uint64_t{2}, frames / 3, frames / 3 + 1, 2 * frames / 3, frames - 3,
                               frames - 1}) {
                while (std::fabs(std::fmod(static_cast<double>(n) * r.out / r.in, 1.0) - 0.5) < 0.1)
                    n -= 1;
                positions.push_back(n);
            }
            std::vector<int16_t> samples(frames, 0);
            for (size_t i = 0; i < positions.size(); ++i) {
                // One impulse per decode, so neighbours cannot shift a peak.
                std::fill(samples.begin(), samples.end(), int16_t{0});
                const uint64_t n = positions[i];
                samples[n] = 16384;
                const auto file = wavfixture::wav_s16(samples, 1, r.in);
                decoder_guard one;
                open_decoder(one, file, bv_format_f32, 1, r.out, level);
                const std::vector<float> y = read_rest<float>(one.decoder, 1, 4096);
                ASSERT_EQ(y.size(), bv_calculate_frame_count_after_resampling(r.out, r.in, frames));
                const auto peak = static_cast<uint64_t>(
                    std::max_element(y.begin(), y.end(),
                                     [](float a, float b) { return std::fabs(a) < std::fabs(b); }) -
                    y.begin());
                EXPECT_EQ(peak, nearest_output(n, r)) << "impulse at " << n;
                EXPECT_GT(y[peak], 0.0f);
            }
        }
    }
}

TEST(DecoderSinc, SeekGivesTheStraightDecodesFrames) {
    for (const uint32_t level : kLevels) {
        for (const rates r : kRates) {
            SCOPED_TRACE(describe(level, r));
            const uint64_t frames = r.in / 4 + 101;
            const auto file = wavfixture::wav_s16(wavfixture::signal_s16(frames, 2), 2, r.in);
            sincdecode::check_seeks<float>(file, bv_format_f32, 2, r.out, level);
        }
    }
    SCOPED_TRACE("s16 output");
    const auto file = wavfixture::wav_s16(wavfixture::signal_s16(20000, 2), 2, 44100);
    sincdecode::check_seeks<int16_t>(file, bv_format_s16, 2, 48000, 2);
}

} // namespace
