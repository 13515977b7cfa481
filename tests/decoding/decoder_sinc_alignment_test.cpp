// The decoder's sinc output conversion: aligned with the input (no filter delay), the stream's
// closed-form length with the filter's tail flushed, and seeks that land on a straight decode's
// frames.
#include "brivane.h"
#include "decoding/wav_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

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

struct decoder_guard {
    bv_decoder decoder{};
    bool open = false;
    ~decoder_guard() {
        if (open) bv_decoder_uninit(&decoder);
    }
};

void open_decoder(decoder_guard& g, const std::vector<uint8_t>& file, bv_format format,
                  uint32_t channels, uint32_t rate, uint32_t level) {
    bv_decoder_config config = bv_decoder_config_init(format, channels, rate);
    config.resampling.algorithm = bv_resample_algorithm_sinc;
    config.resampling.sinc.quality = level;
    ASSERT_EQ(bv_decoder_init_memory(file.data(), file.size(), &config, &g.decoder), BV_SUCCESS);
    g.open = true;
}

// Everything from the cursor on, read in blocks of `chunk` frames until a short read.
template <typename T>
std::vector<T> read_rest(bv_decoder& decoder, uint32_t channels, uint64_t chunk) {
    std::vector<T> out;
    std::vector<T> block(chunk * channels);
    for (;;) {
        const uint64_t got = bv_decoder_read_pcm_frames(&decoder, block.data(), chunk);
        out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(got * channels));
        if (got < chunk) break;
    }
    return out;
}

// Input frames of a mono s16 stream: a tone, or impulses.
std::vector<int16_t> tone(uint64_t frames, double cyclesPerFrame) {
    std::vector<int16_t> samples(frames);
    for (uint64_t n = 0; n < frames; ++n)
        samples[n] = static_cast<int16_t>(
            std::lround(16384.0 * std::sin(2.0 * M_PI * cyclesPerFrame * static_cast<double>(n))));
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
            const uint64_t frames = r.in / 4 + 37;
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
                const double expected = 0.5 * std::sin(2.0 * M_PI * cycles * t);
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

// After a seek the decoder gives the straight decode's frames from that frame on, bit for bit,
// in any order of seeks and for any block size of the reads.
template <typename T> void check_seeks(bv_format format, uint32_t level, rates r) {
    const uint32_t channels = 2;
    const uint64_t frames = r.in / 4 + 101;
    const auto file = wavfixture::wav_s16(wavfixture::signal_s16(frames, channels), channels, r.in);
    decoder_guard g;
    open_decoder(g, file, format, channels, r.out, level);
    const std::vector<T> straight = read_rest<T>(g.decoder, channels, 100000);
    const uint64_t length = straight.size() / channels;
    ASSERT_EQ(length, bv_calculate_frame_count_after_resampling(r.out, r.in, frames));

    for (const uint64_t chunk : {uint64_t{1}, uint64_t{333}, uint64_t{4096}}) {
        SCOPED_TRACE("blocks of " + std::to_string(chunk));
        decoder_guard other;
        open_decoder(other, file, format, channels, r.out, level);
        ASSERT_TRUE(read_rest<T>(other.decoder, channels, chunk) == straight);
    }

    for (const uint64_t target : {length / 2, uint64_t{1}, length - 1, uint64_t{0}, length / 3 + 7,
                                  uint64_t{2}, length - 40, length, length + 5}) {
        SCOPED_TRACE("seek to " + std::to_string(target));
        ASSERT_EQ(bv_decoder_seek_to_pcm_frame(&g.decoder, target), BV_SUCCESS);
        uint64_t cursor = 0;
        EXPECT_EQ(bv_decoder_get_cursor_in_pcm_frames(&g.decoder, &cursor), BV_SUCCESS);
        EXPECT_EQ(cursor, target);
        const std::vector<T> rest = read_rest<T>(g.decoder, channels, 777);
        const uint64_t from = std::min(target, length) * channels;
        ASSERT_EQ(rest.size(), straight.size() - from);
        for (size_t i = 0; i < rest.size(); ++i)
            ASSERT_EQ(rest[i], straight[from + i]) << "sample " << i;
    }
}

TEST(DecoderSinc, SeekGivesTheStraightDecodesFrames) {
    for (const uint32_t level : kLevels) {
        for (const rates r : kRates) {
            SCOPED_TRACE(describe(level, r));
            check_seeks<float>(bv_format_f32, level, r);
        }
    }
    SCOPED_TRACE("s16 output");
    check_seeks<int16_t>(bv_format_s16, 2, {44100, 48000});
}

} // namespace
