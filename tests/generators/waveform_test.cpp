// Waveforms: measured against their configuration, checked at exact phase points in every output
// format, and driven through the generic data source interface.
#include "brivane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The sine test at exact phase points compares results for equality, so the precision of this
// constant matters.
constexpr double kTwoPi = 6.283185307179586;

// Returns the generator by value; tests also copy it to get several generators in the same state.
bv_waveform make(bv_format format, uint32_t channels, uint32_t sampleRate, bv_waveform_type type,
                 double amplitude, double frequency) {
    const bv_waveform_config config =
        bv_waveform_config_init(format, channels, sampleRate, type, amplitude, frequency);
    bv_waveform w;
    EXPECT_EQ(bv_waveform_init(&config, &w), BV_SUCCESS);
    return w;
}

// Continues from the current phase and moves it forward. The frame count is checked here, so
// callers may ignore the result when they only want to advance.
template <typename T> std::vector<T> read(bv_waveform& w, uint64_t frames) {
    // Sized by the format, so that a packed 24-bit read into bytes has all of its room.
    std::vector<T> out(static_cast<size_t>(frames) * w.config.channels *
                       bv_get_bytes_per_sample(w.config.format) / sizeof(T));
    EXPECT_EQ(bv_waveform_read_pcm_frames(&w, out.data(), frames), frames);
    return out;
}

// Frequency from the interpolated positions of the first and last zero crossings, amplitude from
// the mean power: neither looks at the generator's phase.
struct measured_tone {
    double frequency;
    // Derived from the power by a relation that holds for sines only; a square wave would read too
    // high.
    double amplitude;
    float peak;
    float trough;
};

// The signal needs at least two zero crossings, as the frequency comes from the distance between
// the first and the last.
measured_tone measure(const std::vector<float>& x, double sampleRate) {
    double first = -1;
    double last = -1;
    size_t crossings = 0;
    double power = 0;
    for (size_t n = 0; n + 1 < x.size(); ++n) {
        // Zero counts as positive, so a sample exactly on the axis produces one crossing and not
        // two.
        if ((x[n] < 0) != (x[n + 1] < 0)) {
            // Linear interpolation between two samples: 0.3 followed by -0.1 crosses at n + 0.75.
            // The signs differ, so the divisor cannot be 0.
            const double at =
                static_cast<double>(n) + x[n] / (static_cast<double>(x[n]) - x[n + 1]);
            if (crossings == 0) first = at;
            last = at;
            ++crossings;
        }
    }
    for (const float v : x)
        power += static_cast<double>(v) * v;
    measured_tone m{};
    // Crossings are half a cycle apart, so 101 of them span 50 cycles. Spread over 2400 samples at
    // 48000 Hz that makes 50 / 2400 * 48000 = 1000 Hz.
    m.frequency = static_cast<double>(crossings - 1) / 2 / (last - first) * sampleRate;
    // The mean power of a sine is half its squared amplitude.
    m.amplitude = std::sqrt(2 * power / static_cast<double>(x.size()));
    m.peak = *std::max_element(x.begin(), x.end());
    m.trough = *std::min_element(x.begin(), x.end());
    return m;
}

TEST(Waveform, ConfigAndInit) {
    const bv_waveform_config c =
        bv_waveform_config_init(bv_format_s24, 5, 44100, bv_waveform_type_triangle, 0.7, 261.5);
    EXPECT_EQ(c.format, bv_format_s24);
    EXPECT_EQ(c.channels, 5u);
    EXPECT_EQ(c.sampleRate, 44100u);
    EXPECT_EQ(c.type, bv_waveform_type_triangle);
    EXPECT_EQ(c.amplitude, 0.7);
    EXPECT_EQ(c.frequency, 261.5);

    bv_waveform w;
    // Non-zero filling, so that the zero phase expected below must come from init.
    std::memset(&w, 0xA5, sizeof(w));
    ASSERT_EQ(bv_waveform_init(&c, &w), BV_SUCCESS);
    EXPECT_EQ(w.config.format, c.format);
    EXPECT_EQ(w.config.channels, c.channels);
    EXPECT_EQ(w.config.sampleRate, c.sampleRate);
    EXPECT_EQ(w.config.type, c.type);
    EXPECT_EQ(w.config.amplitude, c.amplitude);
    EXPECT_EQ(w.config.frequency, c.frequency);
    EXPECT_EQ(w.time, 0.0);
    // The step is in cycles per frame, not radians. The tolerance is about one rounding step of a
    // double of this size.
    EXPECT_NEAR(w.advance, 261.5 / 44100, 1e-18);
    bv_waveform_uninit(&w);
}

TEST(Waveform, SineFrequencyAndAmplitudeMatchTheConfiguration) {
    const struct {
        double frequency;
        double amplitude;
    } tones[] = {{50, 1.0}, {440, 0.3}, {1000, 0.75}, {1234.5, 0.5}, {9999, 1.0}, {20000, 0.6}};
    // Also the number of frames read, so each tone is measured over one second. All the
    // frequencies then fit a whole number of half cycles, which keeps the mean power free of a
    // partial-cycle error.
    constexpr uint32_t kRate = 48000;
    for (const auto& t : tones) {
        SCOPED_TRACE(t.frequency);
        bv_waveform w =
            make(bv_format_f32, 1, kRate, bv_waveform_type_sine, t.amplitude, t.frequency);
        const measured_tone m = measure(read<float>(w, kRate), kRate);
        EXPECT_NEAR(m.frequency / t.frequency, 1.0, 1e-5);
        EXPECT_NEAR(m.amplitude / t.amplitude, 1.0, 1e-3);
        // Sampling can only miss the crest by half a step.
        const double lowestPeak = t.amplitude * std::cos(kTwoPi * t.frequency / kRate / 2) - 1e-6;
        EXPECT_LE(m.peak, t.amplitude + 1e-6);
        EXPECT_GE(m.peak, lowestPeak);
        EXPECT_GE(m.trough, -t.amplitude - 1e-6);
        EXPECT_LE(m.trough, -lowestPeak);
    }

    // Full scale in 16 bits reaches the symmetric extremes, never -32768.
    bv_waveform w = make(bv_format_s16, 2, kRate, bv_waveform_type_sine, 1.0, 1000);
    const std::vector<int16_t> s16 = read<int16_t>(w, kRate);
    EXPECT_EQ(*std::max_element(s16.begin(), s16.end()), 32767);
    EXPECT_EQ(*std::min_element(s16.begin(), s16.end()), -32767);
}

// A quarter cycle per frame visits phases 0, 1/4, 1/2 and 3/4 exactly.
TEST(Waveform, ShapesHitTheirValuesAtPhasePoints) {
    constexpr double A = 0.5;
    const struct {
        bv_waveform_type type;
        // Two cycles of four frames. The square is high for the first half, the sawtooth rises
        // from -A, and the triangle starts at its peak.
        double expected[8];
    } shapes[] = {
        {bv_waveform_type_square, {A, A, -A, -A, A, A, -A, -A}},
        {bv_waveform_type_sawtooth, {-A, -A / 2, 0, A / 2, -A, -A / 2, 0, A / 2}},
        {bv_waveform_type_triangle, {A, 0, -A, 0, A, 0, -A, 0}},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.type);
        // Rate 4 and frequency 1 give a step of 0.25, which binary floating point holds exactly.
        // The phase adds up without rounding, and so the values can be compared for equality.
        bv_waveform w = make(bv_format_f32, 3, 4, s.type, A, 1);
        const std::vector<float> out = read<float>(w, 8);
        for (size_t f = 0; f < 8; ++f) {
            for (size_t c = 0; c < 3; ++c) {
                EXPECT_EQ(out[f * 3 + c], static_cast<float>(s.expected[f])) << f << "," << c;
            }
        }
    }
    // The sine takes its phase unwrapped, so the platform's own sin of the same product is exact.
    bv_waveform w = make(bv_format_f32, 2, 4, bv_waveform_type_sine, A, 1);
    const std::vector<float> out = read<float>(w, 8);
    for (size_t f = 0; f < 8; ++f) {
        const auto expected =
            static_cast<float>(std::sin(0.25 * static_cast<double>(f) * kTwoPi) * A);
        EXPECT_EQ(out[f * 2], expected) << f;
        EXPECT_EQ(out[f * 2 + 1], expected) << f;
    }
}

// A square wave outputs exactly +A then -A; integer formats truncate toward zero. Above full scale
// u8, s24 and s32 clamp while s16 wraps around; the wrap stays defined for absurd levels.
TEST(Waveform, EveryOutputFormatForATableOfLevels) {
    // Each pair holds the values for the positive and the negative half. In s16, level 1.5 scales
    // to 49150, which wraps to -16386, and 2.0 scales to 65534, which wraps to -2. At 1e30 the -1
    // and 0 are the low 16 bits of the largest and smallest signed 64-bit integers. In u8, level
    // 0.5 fits (0.5 + 1) * 127.5 = 191.25, cut to 191.
    const struct {
        double level;
        uint8_t u8[2];
        int16_t s16[2];
        int32_t s24[2];
        int32_t s32[2];
    } levels[] = {
        {1.0, {255, 0}, {32767, -32767}, {8388607, -8388607}, {2147483647, -2147483647}},
        {0.5, {191, 63}, {16383, -16383}, {4194303, -4194303}, {1073741823, -1073741823}},
        {0.25, {159, 95}, {8191, -8191}, {2097151, -2097151}, {536870911, -536870911}},
        {0.0, {127, 127}, {0, 0}, {0, 0}, {0, 0}},
        {1.5, {255, 0}, {-16386, 16386}, {8388607, -8388607}, {2147483647, -2147483647}},
        {2.0, {255, 0}, {-2, 2}, {8388607, -8388607}, {2147483647, -2147483647}},
        {1e30, {255, 0}, {-1, 0}, {8388607, -8388607}, {2147483647, -2147483647}},
    };
    constexpr uint32_t kChannels = 2;
    for (const auto& l : levels) {
        SCOPED_TRACE(l.level);
        // Makes a new generator for each format, so every read starts at phase 0 and sees the
        // positive half first.
        const auto square = [&](bv_format format) {
            return make(format, kChannels, 4, bv_waveform_type_square, l.level, 1);
        };
        // Frames 0 and 1 are the positive half, 2 and 3 the negative one.
        bv_waveform w = square(bv_format_f32);
        const std::vector<float> f32 = read<float>(w, 4);
        w = square(bv_format_u8);
        const std::vector<uint8_t> u8 = read<uint8_t>(w, 4);
        w = square(bv_format_s16);
        const std::vector<int16_t> s16 = read<int16_t>(w, 4);
        w = square(bv_format_s24);
        // Read as bytes, since no standard type is three bytes wide: 4 frames of 2 channels take
        // 24 bytes.
        const std::vector<uint8_t> s24 = read<uint8_t>(w, 4);
        w = square(bv_format_s32);
        const std::vector<int32_t> s32 = read<int32_t>(w, 4);
        for (size_t i = 0; i < 4 * kChannels; ++i) {
            // Samples 0 to 3 belong to the two positive frames, 4 to 7 to the two negative ones.
            const size_t half = i / (2 * kChannels);
            const double sign = half == 0 ? 1.0 : -1.0;
            EXPECT_EQ(f32[i], static_cast<float>(sign * l.level)) << i;
            EXPECT_EQ(u8[i], l.u8[half]) << i;
            EXPECT_EQ(s16[i], l.s16[half]) << i;
            // The packed bytes are little-endian, lowest first.
            const uint32_t packed = static_cast<uint32_t>(s24[3 * i]) |
                                    static_cast<uint32_t>(s24[3 * i + 1]) << 8 |
                                    static_cast<uint32_t>(s24[3 * i + 2]) << 16;
            // Moving the value up by 8 bits puts its sign bit at the top of the 32-bit word, and
            // the division brings it back down exactly. Bytes 01 00 80 become 0x80000100 and then
            // -8388607.
            const int32_t s24Value = static_cast<int32_t>(packed << 8) / 256;
            EXPECT_EQ(s24Value, l.s24[half]) << i;
            EXPECT_EQ(s32[i], l.s32[half]) << i;
        }
    }
}

TEST(Waveform, SeekingEqualsReadingUpToTheSameFrame) {
    const bv_waveform_type types[] = {bv_waveform_type_sine, bv_waveform_type_square,
                                      bv_waveform_type_triangle, bv_waveform_type_sawtooth};
    for (const bv_waveform_type type : types) {
        SCOPED_TRACE(type);
        // Three copies of one generator reach frame 100 in different ways: by a seek, by a read
        // without a buffer, and by a real read. From there they must produce the same signal.
        bv_waveform seeked = make(bv_format_f32, 2, 48000, type, 0.8, 441);
        bv_waveform skipped = seeked;
        bv_waveform played = seeked;
        ASSERT_EQ(bv_waveform_seek_to_pcm_frame(&seeked, 100), BV_SUCCESS);
        // Without a buffer the waveform still advances its phase, unlike noise, which stays where
        // it is.
        ASSERT_EQ(bv_waveform_read_pcm_frames(&skipped, nullptr, 100), 100u);
        read<float>(played, 100);
        const std::vector<float> a = read<float>(seeked, 256);
        const std::vector<float> b = read<float>(skipped, 256);
        const std::vector<float> c = read<float>(played, 256);
        for (size_t i = 0; i < a.size(); ++i) {
            // The square can flip one frame early or late at an edge if the phases differ by a
            // rounding step; none of its edges fall that close here.
            EXPECT_NEAR(a[i], b[i], 1e-6) << i;
            EXPECT_NEAR(a[i], c[i], 1e-6) << i;
        }
    }
}

// The phase carries over a change of frequency or rate; only the step size changes. The sawtooth
// shows the phase directly: v = 2 * frac(t) - 1.
TEST(Waveform, FrequencyAndRateChangesContinueFromTheSamePhase) {
    const struct {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        bv_result (*change)(bv_waveform*);
        double newAdvance;
    } changes[] = {
        {"frequency", [](bv_waveform* w) { return bv_waveform_set_frequency(w, 1000); },
         1000.0 / 48000},
        {"rate", [](bv_waveform* w) { return bv_waveform_set_sample_rate(w, 24000); },
         440.0 / 24000},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        bv_waveform w = make(bv_format_f32, 1, 48000, bv_waveform_type_sawtooth, 1.0, 440);
        read<float>(w, 1000);
        ASSERT_EQ(c.change(&w), BV_SUCCESS);
        const std::vector<float> out = read<float>(w, 3);
        // 1000 frames at 440 Hz end at phase 9.1667, where the sawtooth is 2 * 0.1667 - 1 =
        // -0.6667. The first sample after the change must still have this value. With the step for
        // 1000 Hz the next phase is 9.1875, which gives -0.625.
        const double phase0 = 1000 * 440.0 / 48000;
        for (size_t i = 0; i < out.size(); ++i) {
            const double phase = phase0 + static_cast<double>(i) * c.newAdvance;
            const double expected = 2 * (phase - std::floor(phase)) - 1;
            // The generator reaches this phase through many small additions while the expected
            // value uses one product, so rounding has to be allowed for.
            EXPECT_NEAR(out[i], expected, 1e-5) << i;
        }
    }
    // The sine across a frequency change moves by no more than the larger step allows.
    bv_waveform w = make(bv_format_f32, 1, 48000, bv_waveform_type_sine, 1.0, 440);
    std::vector<float> out = read<float>(w, 777);
    ASSERT_EQ(bv_waveform_set_frequency(&w, 880), BV_SUCCESS);
    const std::vector<float> after = read<float>(w, 200);
    // Joined into one signal, so that the step across the change is held to the same limit as all
    // others.
    out.insert(out.end(), after.begin(), after.end());
    // A unit sine moves at most 2 * pi * f / rate per frame, here about 0.115 for 880 Hz. A phase
    // reset at the change could exceed this.
    const double biggestStep = kTwoPi * 880 / 48000 + 1e-6;
    for (size_t i = 1; i < out.size(); ++i) {
        ASSERT_LE(std::fabs(out[i] - out[i - 1]), biggestStep) << i;
    }
    // Amplitude and type changes take effect on the next frame.
    ASSERT_EQ(bv_waveform_set_type(&w, bv_waveform_type_square), BV_SUCCESS);
    ASSERT_EQ(bv_waveform_set_amplitude(&w, 0.125), BV_SUCCESS);
    // The sign depends on where the phase stands at this point, so only the magnitude is checked.
    // 0.125 is exact in float.
    const float next = read<float>(w, 1)[0];
    EXPECT_EQ(std::fabs(next), 0.125f);
}

// Unknown types produce nothing, whatever the output; an unknown format still produces frames
// but writes no bytes.
TEST(Waveform, UnknownTypeGivesNoFramesUnknownFormatWritesNothing) {
    // Init accepts the type, as make() expects success; the refusal comes when reading.
    bv_waveform w = make(bv_format_f32, 2, 48000, static_cast<bv_waveform_type>(7), 1.0, 440);
    std::vector<float> out(32, 9.0f);
    EXPECT_EQ(bv_waveform_read_pcm_frames(&w, out.data(), 16), 0u);
    EXPECT_EQ(bv_waveform_read_pcm_frames(&w, nullptr, 16), 0u);
    // A read that gives no frames must not move the phase either, with or without a buffer.
    EXPECT_EQ(w.time, 0.0);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 9.0f; }));
    // Starts non-zero, so the 0 below has to be written by the call.
    uint64_t framesRead = 5;
    EXPECT_EQ(bv_data_source_read_pcm_frames(&w, out.data(), 16, &framesRead, BV_FALSE), BV_AT_END);
    EXPECT_EQ(framesRead, 0u);

    const bv_format odd[] = {bv_format_unknown, static_cast<bv_format>(99)};
    for (const bv_format format : odd) {
        bv_waveform u = make(format, 2, 48000, bv_waveform_type_sine, 1.0, 440);
        // The buffer has a fixed size and read() is not used, since that helper takes its size
        // from the format.
        std::vector<unsigned char> bytes(64, 0x5A);
        EXPECT_EQ(bv_waveform_read_pcm_frames(&u, bytes.data(), 16), 16u);
        EXPECT_TRUE(
            std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0x5A; }));
        // The 16 frames count as played, so the phase moves on although nothing was written.
        EXPECT_NEAR(u.time, 16 * 440.0 / 48000, 1e-12);
    }
}

TEST(Waveform, WorksThroughTheDataSourceInterface) {
    bv_waveform w = make(bv_format_s16, 2, 44100, bv_waveform_type_sine, 0.9, 1000);
    // Copied before the first read, so both objects start from the same phase.
    bv_waveform direct = w;

    bv_format format = bv_format_unknown;
    uint32_t channels = 0;
    uint32_t rate = 0;
    ASSERT_EQ(bv_data_source_get_data_format(&w, &format, &channels, &rate), BV_SUCCESS);
    EXPECT_EQ(format, bv_format_s16);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(rate, 44100u);

    std::vector<int16_t> viaSource(2 * 300);
    uint64_t framesRead = 0;
    ASSERT_EQ(bv_data_source_read_pcm_frames(&w, viaSource.data(), 300, &framesRead, BV_TRUE),
              BV_SUCCESS);
    EXPECT_EQ(framesRead, 300u);
    EXPECT_EQ(viaSource, read<int16_t>(direct, 300));

    uint64_t cursor = 0;
    ASSERT_EQ(bv_data_source_get_cursor_in_pcm_frames(&w, &cursor), BV_SUCCESS);
    // The phase is a sum of rounded steps, so the position worked out from it may lie just below a
    // whole frame and be cut to the one before. The checks below allow the same single frame.
    EXPECT_TRUE(cursor == 300 || cursor == 299) << cursor;
    ASSERT_EQ(bv_data_source_seek_to_pcm_frame(&w, 48000), BV_SUCCESS);
    ASSERT_EQ(bv_data_source_get_cursor_in_pcm_frames(&w, &cursor), BV_SUCCESS);
    EXPECT_TRUE(cursor == 48000 || cursor == 47999) << cursor;
    // A relative seek: from frame 48000 it ends at 48100 and reports the 100 frames it passed.
    ASSERT_EQ(bv_data_source_seek_pcm_frames(&w, 100, &framesRead, BV_FALSE), BV_SUCCESS);
    EXPECT_EQ(framesRead, 100u);
    ASSERT_EQ(bv_data_source_get_cursor_in_pcm_frames(&w, &cursor), BV_SUCCESS);
    EXPECT_TRUE(cursor == 48100 || cursor == 48099) << cursor;

    // Starts at 7 to show that the call sets the length to 0 even though it reports that lengths
    // are not implemented.
    uint64_t length = 7;
    EXPECT_EQ(bv_data_source_get_length_in_pcm_frames(&w, &length), BV_NOT_IMPLEMENTED);
    EXPECT_EQ(length, 0u);
    void* mapped = nullptr;
    uint64_t mappedFrames = 4;
    EXPECT_EQ(bv_data_source_map(&w, &mapped, &mappedFrames), BV_NOT_IMPLEMENTED);
    EXPECT_EQ(bv_data_source_unmap(&w, 0), BV_NOT_IMPLEMENTED);
    // A read of nothing is the end of this read.
    EXPECT_EQ(bv_data_source_read_pcm_frames(&w, viaSource.data(), 0, &framesRead, BV_FALSE),
              BV_AT_END);
}

// A zero rate or frequency makes the step infinite, zero or NaN: reads still run, and positions
// with no frame index report 0 rather than converting infinity or NaN.
TEST(Waveform, DegenerateRatesKeepTheCursorDefined) {
    const struct {
        uint32_t rate;
        double frequency;
        bool fromTheStart; // else set after some frames, so the phase is already past 0
    } cases[] = {{48000, 0, true},  {0, 440, true},  {0, 0, true},
                 {48000, 0, false}, {0, 440, false}, {0, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz rate, " << c.frequency << " Hz, "
                                        << (c.fromTheStart ? "from the start" : "later"));
        // The later cases begin with an ordinary 440 Hz tone and switch after 8 frames. The phase
        // is then above 0, so a step of 0 leads to a division of a positive number by 0, whereas
        // from the start it would be 0 by 0.
        bv_waveform w =
            c.fromTheStart ? make(bv_format_s16, 1, c.rate, bv_waveform_type_sine, 1.0, c.frequency)
                           : make(bv_format_s16, 1, 48000, bv_waveform_type_sine, 1.0, 440);
        std::vector<int16_t> out(8);
        if (!c.fromTheStart) {
            EXPECT_EQ(bv_waveform_read_pcm_frames(&w, out.data(), 8), 8u);
            bv_waveform_set_sample_rate(&w, c.rate);
            bv_waveform_set_frequency(&w, c.frequency);
        }
        // Only the frame counts are checked, as the sample values have no defined meaning for such
        // steps.
        EXPECT_EQ(bv_waveform_read_pcm_frames(&w, out.data(), 8), 8u);
        EXPECT_EQ(bv_waveform_read_pcm_frames(&w, nullptr, 8), 8u);
        // Starts at 1, so the 0 expected below must have been written.
        uint64_t cursor = 1;
        EXPECT_EQ(bv_data_source_get_cursor_in_pcm_frames(&w, &cursor), BV_SUCCESS);
        EXPECT_EQ(cursor, 0u);
    }
}

TEST(Waveform, NullArguments) {
    const bv_waveform_config c =
        bv_waveform_config_init(bv_format_f32, 1, 48000, bv_waveform_type_sine, 1.0, 440);
    bv_waveform w;
    // Either missing pointer is enough for init to refuse.
    EXPECT_EQ(bv_waveform_init(nullptr, &w), BV_INVALID_ARGS);
    EXPECT_EQ(bv_waveform_init(&c, nullptr), BV_INVALID_ARGS);
    float out[4] = {};
    // Reading reports a count and not a result code, so a missing generator shows as 0 frames,
    // with or without a buffer.
    EXPECT_EQ(bv_waveform_read_pcm_frames(nullptr, out, 4), 0u);
    EXPECT_EQ(bv_waveform_read_pcm_frames(nullptr, nullptr, 4), 0u);
    EXPECT_EQ(bv_waveform_seek_to_pcm_frame(nullptr, 0), BV_INVALID_ARGS);
    EXPECT_EQ(bv_waveform_set_amplitude(nullptr, 1), BV_INVALID_ARGS);
    EXPECT_EQ(bv_waveform_set_frequency(nullptr, 1), BV_INVALID_ARGS);
    EXPECT_EQ(bv_waveform_set_type(nullptr, bv_waveform_type_square), BV_INVALID_ARGS);
    EXPECT_EQ(bv_waveform_set_sample_rate(nullptr, 1), BV_INVALID_ARGS);
    // There is no result to compare; the call only has to return.
    bv_waveform_uninit(nullptr);
}

} // namespace
