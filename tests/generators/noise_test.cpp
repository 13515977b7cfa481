// Noise: sample for sample against a model of its definition driven by a generator written here,
// reproducibility, the channel modes, the data source interface, and measured spectra.
#include "brivane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

// The library's generator as its defining formula, in 64-bit arithmetic.
struct model_lcg {
    // Holds the signed remainder of the last step, so it stays between -2147483646 and 2147483646
    // once next() has run. The seed itself is stored as given.
    int64_t state;
    double next() {
        // The multiplication wraps modulo 2^32 and the result is read as a signed number, so about
        // half of the states are negative. State 4321 gives 208578991, which fits. State 913132737
        // gives 2875956175 after the wrap, which reads as -1419011121.
        const auto product = static_cast<int32_t>(static_cast<uint32_t>(state) * 48271u);
        // The remainder keeps the sign of the product and changes only the extreme values:
        // 2147483647 and -2147483647 become 0, and -2147483648 becomes -1. A draw is therefore
        // strictly between -1 and 1.
        state = static_cast<int64_t>(product) % 2147483647;
        return static_cast<double>(state) / 2147483647.0;
    }
};

// All channels take their draws from the one generator, while the filter state is kept per
// channel. The output therefore depends on the order in which value() is called, and frames() has
// to ask for channels in the same order as the library.
struct noise_model {
    model_lcg lcg;
    bv_noise_type type;
    double amplitude;
    // Pink noise only: the draw currently held in each of the 16 rows of a channel.
    double bin[BV_MAX_CHANNELS][16] = {};
    // For pink this is the sum of the channel's row of held draws, for brownian the integrator.
    // White leaves it alone, so it survives a change of type to white and back.
    double acc[BV_MAX_CHANNELS] = {};
    // Number of the next pink sample of the channel, starting at 1. Its trailing zero bits choose
    // the row to renew.
    uint32_t counter[BV_MAX_CHANNELS];

    noise_model(int32_t seed, bv_noise_type t, double a) : lcg{seed}, type(t), amplitude(a) {
        std::fill(std::begin(counter), std::end(counter), 1u);
    }

    double value(uint32_t c) {
        switch (type) {
            case bv_noise_type_white: return lcg.next() * amplitude;
            case bv_noise_type_pink: {
                // Counts trailing zeros, so row 0 is renewed on every second sample, row 1 on
                // every fourth, and so on. Counters 1, 2, 3, 4 give rows 0, 1, 0, 2.
                uint32_t zeros = 0;
                // The limit of 32 ends the loop for a counter that has wrapped to 0, which has no
                // set bit to stop at.
                for (uint32_t v = counter[c]; zeros < 32 && (v & 1u) == 0; v >>= 1)
                    ++zeros;
                // Folds long runs of zeros back into the 16 rows: counter 65536 has 16 trailing
                // zeros and renews row 0.
                const uint32_t row = zeros % 16;
                const double held = lcg.next();
                // Adding the difference between the new and the old draw keeps the sum up to date
                // without adding up all 16 rows. The old draw must still be in the bin here, so
                // the bin is overwritten afterwards.
                acc[c] += held - bin[c][row];
                bin[c][row] = held;
                ++counter[c];
                // A pink sample costs two draws, first the held one and then this one. Swapping
                // them would give each draw the other role and break the match with the library.
                const double fresh = lcg.next();
                // The results are compared exactly, so the order of these operations is part of
                // the model: another grouping could round differently.
                return (fresh + acc[c]) / 10 * amplitude;
            }
            case bv_noise_type_brownian:
                // A leaky integrator. The division lets old input fade by about half a percent per
                // sample and bounds the sum: a constant input of 1 would settle where 1.005 * a =
                // 1 + a, at a = 200.
                acc[c] = (lcg.next() + acc[c]) / 1.005;
                return acc[c] / 20 * amplitude;
        }
        return 0;
    }

    // Frame by frame, channel by channel; a duplicated frame is channel 0's value everywhere.
    std::vector<double> frames(uint64_t count, uint32_t channels, bool duplicate) {
        std::vector<double> out;
        for (uint64_t f = 0; f < count; ++f) {
            // One call per frame, whatever the channel count, so a duplicated stream uses up draws
            // as slowly as a mono one and touches only the state of channel 0.
            const double shared = duplicate ? value(0) : 0;
            for (uint32_t c = 0; c < channels; ++c)
                out.push_back(duplicate ? shared : value(c));
        }
        return out;
    }
};

// A seed of 0 does not reach the generator from here, because the configuration initialiser
// replaces it with the default seed. The noise object is returned by value and has to keep working
// from its new place.
bv_noise make(bv_format format, uint32_t channels, bv_noise_type type, int32_t seed,
              double amplitude, bool duplicate = false) {
    bv_noise_config config = bv_noise_config_init(format, channels, type, seed, amplitude);
    // The initialiser has no parameter for this field and leaves it false, so it is set
    // afterwards.
    config.duplicateChannels = duplicate ? BV_TRUE : BV_FALSE;
    bv_noise n;
    // EXPECT rather than ASSERT, since a fatal GoogleTest assertion can only be used in a function
    // that returns void. The same holds in read().
    EXPECT_EQ(bv_noise_init(&config, &n), BV_SUCCESS);
    return n;
}

// Reads on from wherever n stands and moves it forward. T may be the sample type or a plain byte,
// as the element count comes from the total size in bytes.
template <typename T> std::vector<T> read(bv_noise& n, uint64_t frames) {
    std::vector<T> out(static_cast<size_t>(frames) * n.config.channels *
                       bv_get_bytes_per_sample(n.config.format) / sizeof(T));
    EXPECT_EQ(bv_noise_read_pcm_frames(&n, out.data(), frames), frames);
    return out;
}

const bv_noise_type kTypes[] = {bv_noise_type_white, bv_noise_type_pink, bv_noise_type_brownian};

// Seed 0 selects the default seed. The expected literals are the numerators of three successive
// draws from a start state of 4321: 4321 * 48271 is 208578991, and each later one is the wrapped
// product of the one before.
TEST(Noise, WhiteStartsWithTheGeneratorsFirstDraws) {
    bv_noise n = make(bv_format_f32, 1, bv_noise_type_white, 0, 1.0);
    EXPECT_EQ(n.config.seed, BV_DEFAULT_LCG_SEED);
    const std::vector<float> out = read<float>(n, 3);
    EXPECT_EQ(out[0], static_cast<float>(208578991 / 2147483647.0));
    EXPECT_EQ(out[1], static_cast<float>(913132737 / 2147483647.0));
    EXPECT_EQ(out[2], static_cast<float>(-1419011121 / 2147483647.0));
}

// Reads in uneven pieces carry every piece of state over; the seeds include negative ones and
// the fixed point 0 of the generator.
TEST(Noise, MatchesItsDefinitionSampleForSample) {
    // An amplitude of 2.5 takes samples beyond full scale, which float output must pass on
    // unclamped.
    const struct {
        uint32_t channels;
        bool duplicate;
        int32_t seed;
        double amplitude;
    } cases[] = {{1, false, 4321, 1.0},      {2, false, 99, 0.5},  {5, false, -12345, 0.8},
                 {32, false, 7, 1.0},        {3, true, 2024, 0.7}, {32, true, 1, 1.0},
                 {2, false, 2147483646, 2.5}};
    // 1267 frames in all. The noise object and the model are both created once per case, outside
    // the loop over these pieces, so each piece starts in the middle of the sequence.
    const uint64_t pieces[] = {1, 7, 256, 1000, 3};
    for (const bv_noise_type type : kTypes) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << type << " channels " << c.channels
                                            << " duplicate " << c.duplicate << " seed " << c.seed);
            bv_noise n = make(bv_format_f32, c.channels, type, c.seed, c.amplitude, c.duplicate);
            noise_model model(c.seed, type, c.amplitude);
            for (const uint64_t piece : pieces) {
                const std::vector<float> got = read<float>(n, piece);
                const std::vector<double> want = model.frames(piece, c.channels, c.duplicate);
                for (size_t i = 0; i < got.size(); ++i) {
                    // The model works in double and is narrowed to float only here, at the very
                    // end. The match must be exact, and the first mismatch ends the test because
                    // one wrong draw would shift everything after it.
                    ASSERT_EQ(got[i], static_cast<float>(want[i]))
                        << "piece " << piece << " at " << i;
                }
            }
        }
    }
}

// s16 scales the float without clamping, so loud noise wraps; the other integer formats are the
// float converted without dither.
TEST(Noise, IntegerFormats) {
    constexpr uint64_t kFrames = 2000;
    constexpr uint32_t kChannels = 3;
    const double amplitudes[] = {0.9, 3.0};
    for (const bv_noise_type type : kTypes) {
        for (const double amplitude : amplitudes) {
            SCOPED_TRACE(testing::Message() << "type " << type << " amplitude " << amplitude);
            noise_model model(555, type, amplitude);
            std::vector<float> floats;
            // Narrowed to float before any integer conversion, because the integer formats are
            // derived from the float sample and not from the double.
            for (const double v : model.frames(kFrames, kChannels, false))
                floats.push_back(static_cast<float>(v));

            bv_noise n = make(bv_format_s16, kChannels, type, 555, amplitude);
            const std::vector<int16_t> s16 = read<int16_t>(n, kFrames);
            bool wrapped = false;
            for (size_t i = 0; i < floats.size(); ++i) {
                // Truncates toward zero in a type wide enough for loud samples, and the next line
                // keeps the low 16 bits. A sample of 1.5 scales to 49150 and comes out as 49150 -
                // 65536 = -16386.
                const auto scaled = static_cast<int64_t>(floats[i] * 32767.0f);
                const auto low = static_cast<int16_t>(static_cast<uint16_t>(scaled & 0xFFFF));
                ASSERT_EQ(s16[i], low) << i;
                wrapped = wrapped || scaled != low;
            }
            // White samples stay strictly below the amplitude, so 0.9 cannot wrap, while at 3.0
            // draws beyond about a third of full scale do. Pink and brownian levels depend on sums
            // of draws, so no such claim is made for them.
            if (type == bv_noise_type_white) {
                EXPECT_EQ(wrapped, amplitude > 1);
            }

            const bv_format others[] = {bv_format_u8, bv_format_s24, bv_format_s32};
            for (const bv_format format : others) {
                const size_t bytes = floats.size() * bv_get_bytes_per_sample(format);
                std::vector<unsigned char> expected(bytes);
                // The count is in samples, not frames: 2000 frames of 3 channels are 6000 samples.
                bv_pcm_convert(expected.data(), format, floats.data(), bv_format_f32, floats.size(),
                               bv_dither_mode_none);
                // A new object for each format, as every comparison has to start from the first
                // draw.
                bv_noise m = make(format, kChannels, type, 555, amplitude);
                // The extra byte is a guard behind the output. It is checked first and then
                // removed so that the two vectors have equal length.
                std::vector<unsigned char> got(bytes + 1, 0xEE);
                ASSERT_EQ(bv_noise_read_pcm_frames(&m, got.data(), kFrames), kFrames);
                EXPECT_EQ(got.back(), 0xEE) << format;
                got.pop_back();
                EXPECT_EQ(got, expected) << format;
            }
        }
    }
}

TEST(Noise, SameConfigurationSameOutputOtherSeedOtherOutput) {
    for (const bv_noise_type type : kTypes) {
        SCOPED_TRACE(type);
        bv_noise a = make(bv_format_f32, 2, type, 31337, 1.0);
        bv_noise b = make(bv_format_f32, 2, type, 31337, 1.0);
        bv_noise other = make(bv_format_f32, 2, type, 31338, 1.0);
        const std::vector<float> first = read<float>(a, 1024);
        EXPECT_EQ(first, read<float>(b, 1024));
        const std::vector<float> third = read<float>(other, 1024);
        // Unrelated samples can still coincide by chance, so a few matches among the 2048 are
        // tolerated.
        size_t same = 0;
        for (size_t i = 0; i < first.size(); ++i)
            same += first[i] == third[i];
        EXPECT_LT(same, 8u);
    }
}

TEST(Noise, DuplicatedChannelsAreEqualIndependentOnesDiffer) {
    constexpr uint32_t kChannels = 4;
    for (const bv_noise_type type : kTypes) {
        SCOPED_TRACE(type);
        // The duplicated and the mono stream use the same draws in each frame and so must agree
        // exactly. The split stream draws for every channel in turn.
        bv_noise shared = make(bv_format_f32, kChannels, type, 8080, 1.0, true);
        bv_noise mono = make(bv_format_f32, 1, type, 8080, 1.0);
        bv_noise split = make(bv_format_f32, kChannels, type, 8080, 1.0, false);
        const std::vector<float> s = read<float>(shared, 500);
        const std::vector<float> m = read<float>(mono, 500);
        const std::vector<float> d = read<float>(split, 500);
        // 500 frames with 3 neighbouring pairs each give 1500 comparisons, of which fewer than 5
        // may match by chance.
        size_t equalNeighbours = 0;
        for (size_t f = 0; f < 500; ++f) {
            for (size_t c = 0; c < kChannels; ++c) {
                ASSERT_EQ(s[f * kChannels + c], m[f]) << f << "," << c;
                if (c > 0) equalNeighbours += d[f * kChannels + c] == d[f * kChannels + c - 1];
            }
        }
        EXPECT_LT(equalNeighbours, 5u);
    }
}

TEST(Noise, NullOutputCountsFramesWithoutAdvancing) {
    for (const bv_noise_type type : kTypes) {
        SCOPED_TRACE(type);
        // The first object gets two reads without a buffer, one direct and one through the data
        // source, and must then still produce the same samples as an untouched twin.
        bv_noise skipped = make(bv_format_f32, 2, type, 42, 1.0);
        bv_noise fresh = make(bv_format_f32, 2, type, 42, 1.0);
        EXPECT_EQ(bv_noise_read_pcm_frames(&skipped, nullptr, 777), 777u);
        uint64_t framesRead = 0;
        EXPECT_EQ(bv_data_source_read_pcm_frames(&skipped, nullptr, 5, &framesRead, BV_FALSE),
                  BV_SUCCESS);
        EXPECT_EQ(framesRead, 5u);
        EXPECT_EQ(read<float>(skipped, 64), read<float>(fresh, 64));
    }
}

TEST(Noise, InitValidatesAndPreparesState) {
    const bv_noise_config c = bv_noise_config_init(bv_format_s24, 6, bv_noise_type_pink, -9, 0.25);
    EXPECT_EQ(c.format, bv_format_s24);
    EXPECT_EQ(c.channels, 6u);
    EXPECT_EQ(c.type, bv_noise_type_pink);
    EXPECT_EQ(c.seed, -9);
    EXPECT_EQ(c.amplitude, 0.25);
    EXPECT_EQ(c.duplicateChannels, BV_FALSE);

    bv_noise n;
    // Fills the object with a non-zero pattern, so that a field which init fails to set cannot
    // pass for a prepared one.
    std::memset(&n, 0xA5, sizeof(n));
    ASSERT_EQ(bv_noise_init(&c, &n), BV_SUCCESS);
    EXPECT_EQ(n.lcg.state, -9);
    // Covers all BV_MAX_CHANNELS channels, although only 6 are configured.
    for (uint32_t ch = 0; ch < BV_MAX_CHANNELS; ++ch) {
        EXPECT_EQ(n.state.pink.counter[ch], 1u);
        EXPECT_EQ(n.state.pink.accumulation[ch], 0.0);
        for (const double b : n.state.pink.bin[ch])
            ASSERT_EQ(b, 0.0);
    }
    bv_noise_uninit(&n);

    // The default seed belongs to the configuration initialiser; init takes the seed as given.
    bv_noise_config zero = c;
    zero.seed = 0;
    ASSERT_EQ(bv_noise_init(&zero, &n), BV_SUCCESS);
    EXPECT_EQ(n.lcg.state, 0);

    // Just below the valid range, just above it, and a value that would look like -1 if it were
    // ever treated as signed.
    const uint32_t badChannels[] = {0, BV_MAX_CHANNELS + 1, 0xFFFFFFFF};
    for (const uint32_t channels : badChannels) {
        bv_noise_config bad = c;
        bad.channels = channels;
        // Refilled in each round, because the zeros expected below must come from the failing call
        // itself.
        std::memset(&n, 0xA5, sizeof(n));
        EXPECT_EQ(bv_noise_init(&bad, &n), BV_INVALID_ARGS) << channels;
        EXPECT_EQ(n.config.channels, 0u);
        EXPECT_EQ(n.lcg.state, 0);
    }
    std::memset(&n, 0xA5, sizeof(n));
    // Even without a configuration the object is cleared before the error is returned.
    EXPECT_EQ(bv_noise_init(nullptr, &n), BV_INVALID_ARGS);
    EXPECT_EQ(n.config.channels, 0u);
    EXPECT_EQ(bv_noise_init(&c, nullptr), BV_INVALID_ARGS);
}

TEST(Noise, Setters) {
    bv_noise n = make(bv_format_f32, 1, bv_noise_type_white, 100, 1.0);
    // Restarts the generator only; the configuration goes on showing the seed the object was
    // created with.
    ASSERT_EQ(bv_noise_set_seed(&n, BV_DEFAULT_LCG_SEED), BV_SUCCESS);
    EXPECT_EQ(n.config.seed, 100);
    ASSERT_EQ(bv_noise_set_amplitude(&n, 0.5), BV_SUCCESS);
    // The first draw from the default seed, halved by the new amplitude.
    EXPECT_EQ(read<float>(n, 1)[0], static_cast<float>(208578991 / 2147483647.0 * 0.5));

    // A type change keeps the state the previous type left behind.
    bv_noise changed = make(bv_format_f32, 2, bv_noise_type_brownian, 77, 1.0);
    noise_model model(77, bv_noise_type_brownian, 1.0);
    read<float>(changed, 300);
    model.frames(300, 2, false);
    ASSERT_EQ(bv_noise_set_type(&changed, bv_noise_type_white), BV_SUCCESS);
    model.type = bv_noise_type_white;
    read<float>(changed, 10);
    model.frames(10, 2, false);
    ASSERT_EQ(bv_noise_set_type(&changed, bv_noise_type_brownian), BV_SUCCESS);
    model.type = bv_noise_type_brownian;
    const std::vector<float> got = read<float>(changed, 50);
    const std::vector<double> want = model.frames(50, 2, false);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], static_cast<float>(want[i])) << i;
}

TEST(Noise, UnknownTypeGivesNoFrames) {
    // make() expects success here too: init accepts an unknown type, and it is reading that yields
    // nothing.
    bv_noise n = make(bv_format_f32, 2, static_cast<bv_noise_type>(3), 5, 1.0);
    // Room for 16 frames of 2 channels, filled with a value that noise of amplitude 1 would not be
    // expected to produce.
    std::vector<float> out(32, 9.0f);
    EXPECT_EQ(bv_noise_read_pcm_frames(&n, out.data(), 16), 0u);
    EXPECT_EQ(bv_noise_read_pcm_frames(&n, nullptr, 16), 0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 9.0f; }));
    EXPECT_EQ(n.lcg.state, 5);
    // Starts non-zero so that the 0 checked below must have been written by the call.
    uint64_t framesRead = 3;
    EXPECT_EQ(bv_data_source_read_pcm_frames(&n, out.data(), 16, &framesRead, BV_TRUE), BV_AT_END);
    EXPECT_EQ(framesRead, 0u);
}

TEST(Noise, WorksThroughTheDataSourceInterface) {
    bv_noise n = make(bv_format_s16, 3, bv_noise_type_pink, 64, 0.8);
    bv_noise direct = make(bv_format_s16, 3, bv_noise_type_pink, 64, 0.8);
    bv_format format = bv_format_unknown;
    uint32_t channels = 0;
    // Starts at 1, so the 0 below is a reported value: noise has no sample rate.
    uint32_t rate = 1;
    ASSERT_EQ(bv_data_source_get_data_format(&n, &format, &channels, &rate), BV_SUCCESS);
    EXPECT_EQ(format, bv_format_s16);
    EXPECT_EQ(channels, 3u);
    EXPECT_EQ(rate, 0u);

    std::vector<int16_t> out(3 * 200);
    uint64_t framesRead = 0;
    ASSERT_EQ(bv_data_source_read_pcm_frames(&n, out.data(), 200, &framesRead, BV_TRUE),
              BV_SUCCESS);
    EXPECT_EQ(framesRead, 200u);
    EXPECT_EQ(out, read<int16_t>(direct, 200));
    // Seeking is accepted and changes nothing.
    EXPECT_EQ(bv_data_source_seek_to_pcm_frame(&n, 0), BV_SUCCESS);
    // Only one of the two objects was asked to seek to 0, yet both continue with the same samples
    // instead of starting over.
    EXPECT_EQ(read<int16_t>(n, 50), read<int16_t>(direct, 50));

    uint64_t value = 9;
    EXPECT_EQ(bv_data_source_get_cursor_in_pcm_frames(&n, &value), BV_NOT_IMPLEMENTED);
    EXPECT_EQ(bv_data_source_get_length_in_pcm_frames(&n, &value), BV_NOT_IMPLEMENTED);
    void* mapped = nullptr;
    EXPECT_EQ(bv_data_source_map(&n, &mapped, &value), BV_NOT_IMPLEMENTED);
    EXPECT_EQ(bv_data_source_unmap(&n, 0), BV_NOT_IMPLEMENTED);
    EXPECT_EQ(bv_data_source_read_pcm_frames(&n, out.data(), 0, &framesRead, BV_FALSE), BV_AT_END);
}

// ---- Spectra: Hann-windowed periodograms averaged over a long run.

void fft(std::vector<std::complex<double>>& a) {
    // In-place radix-2 transform without scaling. The length must be a power of two, since both
    // the bit reversal and the doubling of len rely on it.
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        // Steps j through the bit-reversed order by adding one at the top bit and carrying
        // downwards. For n = 8, i = 1, 2, 3 give j = 4, 2, 6.
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j |= bit;
        // Each pair is met twice, once from either side; the condition swaps it only once, as a
        // second swap would undo the first.
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * 3.14159265358979323846 / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            // The factor is built up by repeated multiplication and starts again at 1 in each
            // block, so rounding errors build up over at most len / 2 steps.
            std::complex<double> w(1);
            for (size_t k = 0; k < len / 2; ++k) {
                // Copied, because a[i + k] is overwritten before the difference is formed.
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

constexpr size_t kFftSize = 4096;

// Returns summed, not averaged, power for bins 0 to kFftSize / 2. The common factor is a constant
// offset in dB, which cancels in the differences and slopes taken from it.
std::vector<double> power_spectrum(bv_noise_type type, int32_t seed, size_t segments) {
    bv_noise n = make(bv_format_f32, 1, type, seed, 1.0);
    // Let the integrators settle before measuring.
    read<float>(n, 1 << 16);
    std::vector<double> psd(kFftSize / 2 + 1, 0.0);
    std::vector<std::complex<double>> a(kFftSize);
    for (size_t s = 0; s < segments; ++s) {
        const std::vector<float> x = read<float>(n, kFftSize);
        for (size_t i = 0; i < kFftSize; ++i) {
            // The window limits leakage between bins. Without it the strong low bins of brownian
            // noise would spill into the weak high ones and flatten the measured slope.
            const double hann = 0.5 - 0.5 * std::cos(2 * 3.14159265358979323846 *
                                                     static_cast<double>(i) / kFftSize);
            a[i] = x[i] * hann;
        }
        fft(a);
        // The input is real, so the upper half of the transform mirrors the lower one and is
        // skipped.
        for (size_t k = 0; k < psd.size(); ++k)
            psd[k] += std::norm(a[k]);
    }
    return psd;
}

// Mean power of bins from up to but not including to, in dB. The range must not be empty.
double band_db(const std::vector<double>& psd, size_t from, size_t to) {
    double sum = 0;
    for (size_t k = from; k < to; ++k)
        sum += psd[k];
    return 10 * std::log10(sum / static_cast<double>(to - from));
}

// Least-squares slope of band level against octave number, octaves [2^first, 2^(first+1)) bins.
double octave_slope(const std::vector<double>& psd, size_t first, size_t count) {
    // Needs at least two octaves, or the divisor below is 0, and first + count of at most 11 to
    // stay inside the spectrum. Levels of 0 and -3 dB give (2 * -3 - 1 * -3) / (2 * 1 - 1) = -3 dB
    // per octave.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t o = 0; o < count; ++o) {
        const auto x = static_cast<double>(o);
        const double y = band_db(psd, size_t{1} << (first + o), size_t{2} << (first + o));
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const auto n = static_cast<double>(count);
    return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

TEST(Noise, SpectraHaveTheirSlopes) {
    constexpr int32_t kSeed = 20240611;
    constexpr size_t kSegments = 512;
    SCOPED_TRACE(testing::Message() << "seed " << kSeed);

    // White: 16 equal-width bands between DC and Nyquist all at the same level.
    const std::vector<double> white = power_spectrum(bv_noise_type_white, kSeed, kSegments);
    std::vector<double> bands;
    constexpr size_t kBand = kFftSize / 2 / 16;
    // Bands are 128 bins wide. The first one starts at bin 1 to leave out DC, which the window
    // affects differently.
    for (size_t b = 0; b < 16; ++b)
        bands.push_back(band_db(white, b == 0 ? 1 : b * kBand, (b + 1) * kBand));
    double mean = 0;
    for (const double b : bands)
        mean += b / 16;
    // The largest distance from the mean level, not the distance between the highest and lowest
    // band.
    double spread = 0;
    for (const double b : bands)
        spread = std::max(spread, std::fabs(b - mean));
    EXPECT_LT(spread, 1.0);

    // Pink over 8 octaves, brownian over the 5 between its leak corner and the top octaves where
    // the discrete integrator flattens.
    const double pink = octave_slope(power_spectrum(bv_noise_type_pink, kSeed, kSegments), 2, 8);
    const double brown =
        octave_slope(power_spectrum(bv_noise_type_brownian, kSeed, kSegments), 4, 5);
    // Power falling as 1/f loses half per octave, about -3.01 dB, and power falling as 1/f^2 loses
    // three quarters, about -6.02 dB. The fits use bins 4 to 1023 for pink and 16 to 511 for
    // brownian.
    EXPECT_NEAR(pink, -3.0, 0.7);
    EXPECT_NEAR(brown, -6.0, 1.0);
    std::printf("white spread %.3f dB, pink %.3f dB/octave, brownian %.3f dB/octave\n", spread,
                pink, brown);
}

TEST(Noise, NullArguments) {
    float out[4] = {};
    EXPECT_EQ(bv_noise_read_pcm_frames(nullptr, out, 4), 0u);
    EXPECT_EQ(bv_noise_read_pcm_frames(nullptr, nullptr, 4), 0u);
    EXPECT_EQ(bv_noise_set_amplitude(nullptr, 1), BV_INVALID_ARGS);
    EXPECT_EQ(bv_noise_set_seed(nullptr, 1), BV_INVALID_ARGS);
    EXPECT_EQ(bv_noise_set_type(nullptr, bv_noise_type_pink), BV_INVALID_ARGS);
    // Returns nothing to compare; the check is that the call comes back.
    bv_noise_uninit(nullptr);
}

} // namespace
