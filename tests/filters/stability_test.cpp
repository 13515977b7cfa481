// Every filter the library designs keeps its poles inside the unit circle, in f32 and in Q14, for
// every design frequency from DC up to a hair under Nyquist. Every design the format can hold keeps
// its formula's coefficients bit for bit. Near DC a low-, high- or band-pass the format cannot hold
// moves its poles to the nearest place it can, keeping its numerator and shape; every other
// section the format cannot hold becomes the flat gain its design tends to at that edge.
#include "filter_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using bvfilt::coefficient_value;
using bvfilt::pole_radius;

constexpr bv_format kFormats[] = {bv_format_f32, bv_format_s16};

// Storage for one filter of any kind.
struct any_filter {
    bv_lpf1 lpf1;
    bv_hpf1 hpf1;
    bv_lpf2 lpf2;
    bv_hpf2 hpf2;
    bv_bpf2 bpf2;
    bv_notch2 notch2;
    bv_peak2 peak2;
    bv_loshelf2 loshelf2;
    bv_hishelf2 hishelf2;
    bv_lpf lpf;
    bv_hpf hpf;
    bv_bpf bpf;
};

struct filter_kind {
    std::string name;
    bv_result (*init)(any_filter&, bv_format, uint32_t sampleRate, double frequency,
                      uint32_t variant);
    uint32_t variant; // the order of a cascade, or which setting of a single section
    std::vector<const bv_biquad*> (*sections)(const any_filter&);
    std::vector<bv_biquad_coefficient> (*poles)(const any_filter&); // one-pole coefficients
    bv_result (*process)(any_filter&, void*, const void*, uint64_t);
};

constexpr uint32_t kChannels = 2;

// Second-order settings: q for the low-, high- and band-pass sections, then each equaliser's own.
constexpr double kQs[] = {0.707107, 2.5, 4};

// The filter of a kind lives in member Member; Make builds its configuration, Sections and Poles
// list its second-order sections and one-pole coefficients.
template <auto Member, auto Make, auto Init, auto Process, auto Sections, auto Poles>
filter_kind kind_of(std::string name, uint32_t setting) {
    return {std::move(name),
            [](any_filter& f, bv_format format, uint32_t fs, double frequency, uint32_t v) {
                const auto config = Make(format, fs, frequency, v);
                return Init(&config, &(f.*Member));
            },
            setting,
            [](const any_filter& f) { return Sections(f.*Member); },
            [](const any_filter& f) { return Poles(f.*Member); },
            [](any_filter& f, void* out, const void* in, uint64_t frames) {
                return Process(&(f.*Member), out, in, frames);
            }};
}

constexpr auto kNoSections = [](const auto&) { return std::vector<const bv_biquad*>{}; };
constexpr auto kNoPoles = [](const auto&) { return std::vector<bv_biquad_coefficient>{}; };
constexpr auto kOneSection = [](const auto& f) { return std::vector<const bv_biquad*>{&f.bq}; };
constexpr auto kOnePole = [](const auto& f) { return std::vector<bv_biquad_coefficient>{f.a}; };

template <class Section>
std::vector<const bv_biquad*> sections_of(uint32_t count, const Section* pSections) {
    std::vector<const bv_biquad*> s;
    for (uint32_t i = 0; i < count; ++i)
        s.push_back(&pSections[i].bq);
    return s;
}

std::vector<filter_kind> kinds() {
    std::vector<filter_kind> k;
    k.push_back(
        kind_of<&any_filter::lpf1,
                [](bv_format fmt, uint32_t fs, double fc, uint32_t) {
                    return bv_lpf1_config_init(fmt, kChannels, fs, fc);
                },
                bv_lpf1_init, bv_lpf1_process_pcm_frames, kNoSections, kOnePole>("lpf1", 0));
    k.push_back(
        kind_of<&any_filter::hpf1,
                [](bv_format fmt, uint32_t fs, double fc, uint32_t) {
                    return bv_hpf1_config_init(fmt, kChannels, fs, fc);
                },
                bv_hpf1_init, bv_hpf1_process_pcm_frames, kNoSections, kOnePole>("hpf1", 0));
    for (uint32_t v = 0; v < 3; ++v) {
        const std::string q = "_q" + std::to_string(kQs[v]).substr(0, 3);
        if (v < 2) {
            k.push_back(
                kind_of<&any_filter::lpf2,
                        [](bv_format fmt, uint32_t fs, double fc, uint32_t setting) {
                            return bv_lpf2_config_init(fmt, kChannels, fs, fc, kQs[setting]);
                        },
                        bv_lpf2_init, bv_lpf2_process_pcm_frames, kOneSection, kNoPoles>("lpf2" + q,
                                                                                         v));
            k.push_back(
                kind_of<&any_filter::hpf2,
                        [](bv_format fmt, uint32_t fs, double fc, uint32_t setting) {
                            return bv_hpf2_config_init(fmt, kChannels, fs, fc, kQs[setting]);
                        },
                        bv_hpf2_init, bv_hpf2_process_pcm_frames, kOneSection, kNoPoles>("hpf2" + q,
                                                                                         v));
        }
        if (v != 1) {
            k.push_back(
                kind_of<&any_filter::bpf2,
                        [](bv_format fmt, uint32_t fs, double fc, uint32_t setting) {
                            return bv_bpf2_config_init(fmt, kChannels, fs, fc, kQs[setting]);
                        },
                        bv_bpf2_init, bv_bpf2_process_pcm_frames, kOneSection, kNoPoles>("bpf2" + q,
                                                                                         v));
        }
    }
    // Setting 0: a notch of q 1, a peak of +6 dB and q 1, shelves of +6 dB and slope 1; setting 1:
    // a notch of q 10, a peak of -6 dB and q 4, shelves of -6 dB and slope 0.5.
    for (uint32_t v = 0; v < 2; ++v) {
        const std::string s = v == 0 ? "_a" : "_b";
        k.push_back(kind_of<&any_filter::notch2,
                            [](bv_format fmt, uint32_t fs, double fc, uint32_t setting) {
                                return bv_notch2_config_init(fmt, kChannels, fs,
                                                             setting == 0 ? 1 : 10, fc);
                            },
                            bv_notch2_init, bv_notch2_process_pcm_frames, kOneSection, kNoPoles>(
            "notch2" + s, v));
        k.push_back(kind_of<&any_filter::peak2,
                            [](bv_format fmt, uint32_t fs, double fc, uint32_t setting) {
                                return bv_peak2_config_init(fmt, kChannels, fs,
                                                            setting == 0 ? 6 : -6,
                                                            setting == 0 ? 1 : 4, fc);
                            },
                            bv_peak2_init, bv_peak2_process_pcm_frames, kOneSection, kNoPoles>(
            "peak2" + s, v));
        k.push_back(
            kind_of<&any_filter::loshelf2,
                    [](bv_format fmt, uint32_t fs, double fc, uint32_t setting) {
                        return bv_loshelf2_config_init(fmt, kChannels, fs, setting == 0 ? 6 : -6,
                                                       setting == 0 ? 1 : 0.5, fc);
                    },
                    bv_loshelf2_init, bv_loshelf2_process_pcm_frames, kOneSection, kNoPoles>(
                "loshelf2" + s, v));
        k.push_back(
            kind_of<&any_filter::hishelf2,
                    [](bv_format fmt, uint32_t fs, double fc, uint32_t setting) {
                        return bv_hishelf2_config_init(fmt, kChannels, fs, setting == 0 ? 6 : -6,
                                                       setting == 0 ? 1 : 0.5, fc);
                    },
                    bv_hishelf2_init, bv_hishelf2_process_pcm_frames, kOneSection, kNoPoles>(
                "hishelf2" + s, v));
    }
    for (uint32_t order = 0; order <= 8; ++order) {
        const std::string suffix = "_order" + std::to_string(order);
        k.push_back(kind_of<&any_filter::lpf,
                            [](bv_format fmt, uint32_t fs, double fc, uint32_t n) {
                                return bv_lpf_config_init(fmt, kChannels, fs, fc, n);
                            },
                            bv_lpf_init, bv_lpf_process_pcm_frames,
                            [](const bv_lpf& f) { return sections_of(f.lpf2Count, f.lpf2); },
                            [](const bv_lpf& f) {
                                return f.lpf1Count == 1 ? std::vector{f.lpf1[0].a}
                                                        : std::vector<bv_biquad_coefficient>{};
                            }>("lpf" + suffix, order));
        k.push_back(kind_of<&any_filter::hpf,
                            [](bv_format fmt, uint32_t fs, double fc, uint32_t n) {
                                return bv_hpf_config_init(fmt, kChannels, fs, fc, n);
                            },
                            bv_hpf_init, bv_hpf_process_pcm_frames,
                            [](const bv_hpf& f) { return sections_of(f.hpf2Count, f.hpf2); },
                            [](const bv_hpf& f) {
                                return f.hpf1Count == 1 ? std::vector{f.hpf1[0].a}
                                                        : std::vector<bv_biquad_coefficient>{};
                            }>("hpf" + suffix, order));
        if (order % 2 == 0) {
            k.push_back(
                kind_of<&any_filter::bpf,
                        [](bv_format fmt, uint32_t fs, double fc, uint32_t n) {
                            return bv_bpf_config_init(fmt, kChannels, fs, fc, n);
                        },
                        bv_bpf_init, bv_bpf_process_pcm_frames,
                        [](const bv_bpf& f) { return sections_of(f.bpf2Count, f.bpf2); }, kNoPoles>(
                    "bpf" + suffix, order));
        }
    }
    return k;
}

// Design frequencies from DC to a hair under Nyquist: the ordinary range and, densely, both edges.
// A negative frequency designs nothing useful, but must not make a filter grow either.
std::vector<double> sweep(uint32_t sampleRate) {
    const double nyquist = sampleRate / 2.0;
    std::vector<double> f = {-100, 0,  1e-6, 0.01, 0.1, 0.5, 1,   2,
                             5,    10, 20,   50,   100, 200, 500, 1000};
    f.erase(
        std::remove_if(f.begin(), f.end(), [&](double v) { return std::fabs(v) >= nyquist / 2; }),
        f.end());
    for (double d : {0.5 * nyquist, 0.1 * nyquist, 1000.0, 200.0, 100.0, 50.0, 20.0, 10.0, 5.0, 2.0,
                     1.0, 0.5, 0.1, 0.01, 1e-6}) {
        if (d < nyquist / 2) f.push_back(nyquist - d);
    }
    return f;
}

// In Q14 the output truncation re-enters a section through 1 / A(z); at DC and Nyquist that
// amplifies it 16384 / A(+-1) times (A in Q14 steps), which the designs keep at most 4096.
void expect_truncation_gain_bounded(const bv_biquad& bq) {
    if (bq.format != bv_format_s16) return;
    const int64_t atDc = 16384 + int64_t{bq.a1.s32} + bq.a2.s32;
    const int64_t atNyquist = 16384 - int64_t{bq.a1.s32} + bq.a2.s32;
    EXPECT_GE(atDc, 4);
    EXPECT_GE(atNyquist, 4);
}

std::vector<unsigned char> test_input(bv_format format, size_t frames) {
    // A quarter of full scale: every design here has a gain of at most 4 (a band-pass of q 4).
    std::vector<float> f = bvfilt::f32_signal(kChannels, frames, 3);
    for (float& v : f)
        v *= 0.25f;
    f.resize(2 * f.size(), 0.0f); // then as long again of silence
    std::vector<unsigned char> bytes;
    if (format == bv_format_f32) {
        bytes.resize(f.size() * sizeof(float));
        std::memcpy(bytes.data(), f.data(), bytes.size());
    } else {
        std::vector<int16_t> s(f.size());
        for (size_t i = 0; i < f.size(); ++i)
            s[i] = static_cast<int16_t>(std::lround(f[i] * 32767));
        bytes.resize(s.size() * sizeof(int16_t));
        std::memcpy(bytes.data(), s.data(), bytes.size());
    }
    return bytes;
}

class FilterStability : public testing::TestWithParam<bv_format> {};

// Every kind, order and setting at every design frequency of the sweep, at ordinary rates, an odd
// one and the reduced rate of 48000 -> 48100: all poles inside the unit circle, the one-pole
// coefficients within 0..1, and a signal followed by silence comes out bounded (finite in f32,
// never pinned at full scale in s16).
TEST_P(FilterStability, EveryDesignUpToNyquistIsStable) {
    const bv_format format = GetParam();
    const size_t frames = 2048;
    const std::vector<unsigned char> in = test_input(format, frames);
    std::vector<unsigned char> out(in.size());
    const uint64_t total = 2 * frames;
    for (uint32_t sampleRate : {481u, 8000u, 44100u, 44101u, 48000u, 192000u}) {
        for (double frequency : sweep(sampleRate)) {
            for (const filter_kind& kind : kinds()) {
                SCOPED_TRACE(kind.name + " at " + std::to_string(frequency) + " Hz of " +
                             std::to_string(sampleRate));
                any_filter f;
                ASSERT_EQ(kind.init(f, format, sampleRate, frequency, kind.variant), BV_SUCCESS);
                for (const bv_biquad* bq : kind.sections(f)) {
                    ASSERT_LT(pole_radius(*bq), 1.0) << "a1 " << coefficient_value(*bq, bq->a1)
                                                     << ", a2 " << coefficient_value(*bq, bq->a2);
                    expect_truncation_gain_bounded(*bq);
                }
                for (bv_biquad_coefficient a : kind.poles(f)) {
                    const double value = format == bv_format_f32 ? a.f32 : a.s32 / 16384.0;
                    EXPECT_TRUE(value >= 0 && value <= 1) << value;
                }
                ASSERT_EQ(kind.process(f, out.data(), in.data(), total), BV_SUCCESS);
                if (format == bv_format_f32) {
                    const auto* y = reinterpret_cast<const float*>(out.data());
                    const float* end = y + total * kChannels;
                    ASSERT_TRUE(std::all_of(y, end, [](float v) { return std::fabs(v) < 2; }));
                } else {
                    const auto* y = reinterpret_cast<const int16_t*>(out.data());
                    const int16_t* end = y + total * kChannels;
                    ASSERT_TRUE(
                        std::all_of(y, end, [](int16_t v) { return v > -32768 && v < 32767; }));
                }
            }
        }
    }
}

const filter_kind& kind_named(const std::string& name) {
    static const std::vector<filter_kind> all = kinds();
    const auto it =
        std::find_if(all.begin(), all.end(), [&](const filter_kind& k) { return k.name == name; });
    EXPECT_NE(it, all.end()) << name;
    return it != all.end() ? *it : all.front();
}

int32_t q14(double value) {
    return static_cast<int32_t>(value * 16384);
}

// The sections the format cannot hold near Nyquist, the equalisers it cannot hold near DC, and
// the low-, high- and band-pass at a design frequency of exactly 0 (a double pole on z = 1, with
// nowhere to move it) become the flat gain their response tends to at the other end of the band,
// exactly (b0 alone, every other coefficient 0). A high-pass of cutoff 0 so passes its input, as
// the one-pole high-pass does.
TEST(FilterEdges, SectionsTheFormatCannotHoldBecomeTheirFlatGain) {
    const double shelf = std::pow(std::pow(10.0, 6 / 40.0), 2); // +6 dB: A^2
    const struct {
        const char* kind;
        bv_format format;
        double frequency;
        double gain;
    } cases[] = {
        {"lpf2_q0.7", bv_format_f32, 23999.5, 1},
        {"lpf2_q0.7", bv_format_s16, 23990, 1},
        {"lpf2_q2.5", bv_format_f32, 0, 0},
        {"lpf2_q0.7", bv_format_s16, 0, 0},
        {"hpf2_q0.7", bv_format_f32, 0, 1},
        {"hpf2_q2.5", bv_format_s16, 0, 1},
        {"hpf2_q0.7", bv_format_f32, 23999.5, 0},
        {"hpf2_q0.7", bv_format_s16, 23990, 0},
        {"bpf2_q0.7", bv_format_f32, 0, 0},
        {"bpf2_q4.0", bv_format_s16, 23990, 0},
        {"notch2_a", bv_format_f32, 23999.9, 1},
        {"notch2_b", bv_format_s16, 10, 1},
        {"peak2_a", bv_format_f32, 0.5, 1},
        {"peak2_a", bv_format_s16, 23990, 1},
        {"loshelf2_a", bv_format_f32, 23999.9, shelf},
        {"loshelf2_a", bv_format_s16, 10, 1},
        {"hishelf2_a", bv_format_f32, 0.5, shelf},
        {"hishelf2_a", bv_format_s16, 23990, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.format == bv_format_f32 ? " f32 " : " s16 ") +
                     std::to_string(c.frequency) + " Hz");
        const filter_kind& kind = kind_named(c.kind);
        any_filter f;
        ASSERT_EQ(kind.init(f, c.format, 48000, c.frequency, kind.variant), BV_SUCCESS);
        const bv_biquad& bq = *kind.sections(f).at(0);
        if (c.format == bv_format_f32) {
            EXPECT_EQ(bq.b0.f32, static_cast<float>(c.gain));
        } else {
            EXPECT_EQ(bq.b0.s32, q14(c.gain));
        }
        EXPECT_TRUE(bq.b1.s32 == 0 && bq.b2.s32 == 0 && bq.a1.s32 == 0 && bq.a2.s32 == 0);
    }
}

// The textbook low-, high- or band-pass section ("lpf2", "hpf2", "bpf2") as the biquad stores it
// in a format, with w and cos w as the designs take them.
bv_biquad formula_section(const std::string& kind, bv_format format, uint32_t sampleRate,
                          double frequency, double q) {
    const double w = 6.283185307179586 * frequency / sampleRate;
    const double sn = std::sin(w), cs = std::sin(1.5707963267948966 - w);
    const double alpha = sn / (2 * q);
    double b0 = (1 - cs) / 2, b1 = 1 - cs, b2 = (1 - cs) / 2;
    if (kind == "hpf2") {
        b0 = (1 + cs) / 2, b1 = -(1 + cs), b2 = (1 + cs) / 2;
    } else if (kind == "bpf2") {
        b0 = q * alpha, b1 = 0, b2 = -q * alpha;
    }
    const bv_biquad_config formula =
        bv_biquad_config_init(format, 1, b0, b1, b2, 1 + alpha, -2 * cs, 1 - alpha);
    bv_biquad bq;
    EXPECT_EQ(bv_biquad_init(&formula, &bq), BV_SUCCESS);
    return bq;
}

// The section the library designs for one of those kinds.
bv_biquad designed_section(const std::string& kind, bv_format format, uint32_t sampleRate,
                           double frequency, double q) {
    bv_biquad got{};
    if (kind == "lpf2") {
        bv_lpf2 f;
        const bv_lpf2_config cfg = bv_lpf2_config_init(format, 1, sampleRate, frequency, q);
        EXPECT_EQ(bv_lpf2_init(&cfg, &f), BV_SUCCESS);
        got = f.bq;
    } else if (kind == "hpf2") {
        bv_hpf2 f;
        const bv_hpf2_config cfg = bv_hpf2_config_init(format, 1, sampleRate, frequency, q);
        EXPECT_EQ(bv_hpf2_init(&cfg, &f), BV_SUCCESS);
        got = f.bq;
    } else {
        bv_bpf2 f;
        const bv_bpf2_config cfg = bv_bpf2_config_init(format, 1, sampleRate, frequency, q);
        EXPECT_EQ(bv_bpf2_init(&cfg, &f), BV_SUCCESS);
        got = f.bq;
    }
    return got;
}

double grid_step(bv_format format) {
    return format == bv_format_f32 ? 1.0 / 8388608 : 1.0 / 16384;
}

// The sides of a stored section's stability triangle, in steps of its format's grid.
struct sides {
    double atDc, atNyquist, onCircle;
};

sides sides_of(const bv_biquad& bq) {
    const double a1 = coefficient_value(bq, bq.a1);
    const double a2 = coefficient_value(bq, bq.a2);
    const double step = grid_step(bq.format);
    return {(1 + a1 + a2) / step, (1 - a1 + a2) / step, (1 - a2) / step};
}

// |A(e^jw)| of a stored section's denominator.
double denominator_magnitude(const bv_biquad& bq, double frequency, double sampleRate) {
    const std::complex<double> z1 = std::polar(1.0, -2 * bvfilt::kPi * frequency / sampleRate);
    return std::abs(1.0 + coefficient_value(bq, bq.a1) * z1 +
                    coefficient_value(bq, bq.a2) * z1 * z1);
}

struct near_dc_case {
    const char* kind; // lpf2, hpf2 or bpf2
    double q;
    bv_format format;
    uint32_t sampleRate;
    double frequency;
};

std::string describe(const near_dc_case& c) {
    return std::string(c.kind) + " q " + std::to_string(c.q) +
           (c.format == bv_format_f32 ? " f32 " : " s16 ") + std::to_string(c.frequency) +
           " Hz of " + std::to_string(c.sampleRate);
}

double margin_steps(bv_format format) {
    return format == bv_format_f32 ? 2 : 4;
}

// Below the lowest design frequency the format holds (about fs/13000 in f32, fs/400 in Q14), far
// below it, and at a q so high that only the pair's distance to the circle falls short.
constexpr near_dc_case kNearDcCases[] = {
    {"lpf2", 0.707107, bv_format_s16, 48000, 100}, {"lpf2", 0.707107, bv_format_s16, 48000, 20},
    {"lpf2", 2.5, bv_format_f32, 48000, 0.5},      {"lpf2", 0.707107, bv_format_f32, 192000, 2},
    {"hpf2", 0.707107, bv_format_f32, 48000, 2},   {"hpf2", 0.707107, bv_format_s16, 48000, 20},
    {"hpf2", 2.5, bv_format_s16, 44100, 50},       {"hpf2", 2.5, bv_format_f32, 44100, 0.01},
    {"hpf2", 0.3, bv_format_s16, 48000, 10},       {"hpf2", 0.707107, bv_format_s16, 8000, 1e-6},
    {"hpf2", 0.707107, bv_format_f32, 8000, 1e-6}, {"bpf2", 0.707107, bv_format_f32, 48000, 0.5},
    {"bpf2", 4, bv_format_s16, 44100, 30},         {"bpf2", 0.707107, bv_format_s16, 481, 0.1},
    {"bpf2", 20000, bv_format_s16, 48000, 2000},   {"lpf2", 3e6, bv_format_f32, 48000, 1000},
};

// Near DC the rounded numerator stays, except that the high- and band-pass keep their zero at DC
// exactly, and the denominator sits inside the margin of the triangle (4 Q14 steps, 2 f32 steps
// of 2^-23) on every side, and on it (no further than rounding takes it) at DC, or on the circle's
// side where only that one fell short (a q beyond what the format holds, which then becomes the
// highest it holds at the designed frequency).
TEST(FilterEdges, PassSectionsNearDcKeepTheirNumeratorAndSitOnTheMargin) {
    for (const near_dc_case& c : kNearDcCases) {
        SCOPED_TRACE(describe(c));
        const std::string kind = c.kind;
        const bv_biquad got = designed_section(kind, c.format, c.sampleRate, c.frequency, c.q);
        const bv_biquad formula = formula_section(kind, c.format, c.sampleRate, c.frequency, c.q);
        const double margin = margin_steps(c.format);
        const sides formulaSides = sides_of(formula);
        ASSERT_TRUE(formulaSides.atDc < margin || formulaSides.onCircle < margin)
            << "not a near-DC case: " << formulaSides.atDc << " " << formulaSides.onCircle;

        EXPECT_EQ(got.b0.s32, formula.b0.s32);
        EXPECT_EQ(got.b2.s32, formula.b2.s32);
        if (kind == "lpf2") {
            EXPECT_EQ(got.b1.s32, formula.b1.s32);
        } else if (c.format == bv_format_f32) {
            EXPECT_EQ(got.b1.f32, formula.b1.f32);
            EXPECT_EQ(double{got.b0.f32} + got.b1.f32 + got.b2.f32, 0.0);
        } else {
            EXPECT_EQ(int64_t{got.b0.s32} + got.b1.s32 + got.b2.s32, 0);
            EXPECT_LE(std::abs(got.b1.s32 - formula.b1.s32), 1);
        }

        const sides s = sides_of(got);
        EXPECT_GE(s.atDc, margin);
        EXPECT_GE(s.atNyquist, margin);
        EXPECT_GE(s.onCircle, margin);
        if (formulaSides.atDc < margin) {
            EXPECT_LT(s.atDc, margin + 2);
        } else {
            // Only the pair's distance to the circle fell short: a2 moves, the frequency stays.
            EXPECT_LT(s.onCircle, margin + 2);
            EXPECT_EQ(got.a1.s32, formula.a1.s32);
        }
    }
}

// The moved poles keep the section's shape: from DC to eight times the new frequency its
// denominator's magnitude is within 0.5 dB (or half a grid step, at the bottom of a resonance) of
// the textbook design of the same q at the frequency whose A(1) is the stored one. Moving a1 alone
// would swing the poles along their circle into a resonance 10 dB and more off the textbook
// denominator.
TEST(FilterEdges, PassSectionsNearDcKeepTheirShapeAtTheLowestFrequencyTheFormatHolds) {
    for (const near_dc_case& c : kNearDcCases) {
        SCOPED_TRACE(describe(c));
        const std::string kind = c.kind;
        const bv_biquad formula = formula_section(kind, c.format, c.sampleRate, c.frequency, c.q);
        if (sides_of(formula).atDc >= margin_steps(c.format)) continue; // the frequency stays
        const bv_biquad got = designed_section(kind, c.format, c.sampleRate, c.frequency, c.q);
        const double atDc = sides_of(got).atDc * grid_step(c.format);
        // A(1) = 2 (1 - cos w) / (1 + sin w / (2 q)) grows with w up to Nyquist: bisect for it.
        double lo = 0, hi = bvfilt::kPi;
        for (int i = 0; i < 200; ++i) {
            const double w = (lo + hi) / 2;
            const double a = 2 * (1 - std::cos(w)) / (1 + std::sin(w) / (2 * c.q));
            (a < atDc ? lo : hi) = w;
        }
        const double moved = lo * c.sampleRate / (2 * bvfilt::kPi);
        const double alpha = std::sin(lo) / (2 * c.q);
        const double a1 = -2 * std::cos(lo) / (1 + alpha);
        const double a2 = (1 - alpha) / (1 + alpha);
        for (double ratio = 0; ratio <= 8; ratio += 0.0625) {
            const double frequency = ratio * moved;
            const std::complex<double> z1 =
                std::polar(1.0, -2 * bvfilt::kPi * frequency / c.sampleRate);
            const double expected = std::abs(1.0 + a1 * z1 + a2 * z1 * z1);
            const double actual = denominator_magnitude(got, frequency, c.sampleRate);
            ASSERT_LE(std::fabs(actual - expected), 0.06 * expected + 0.5 * grid_step(c.format))
                << bvfilt::to_db(actual) << " dB against " << bvfilt::to_db(expected) << " dB at "
                << frequency << " Hz, moved to " << moved << " Hz";
        }
    }
}

// A mono signal (full scale 1) through a filter of the sweep on both of its channels; the first
// channel comes back, at full scale 1.
std::vector<double> run_both_channels(const filter_kind& kind, bv_format format,
                                      uint32_t sampleRate, double frequency,
                                      const std::vector<double>& in) {
    any_filter f;
    EXPECT_EQ(kind.init(f, format, sampleRate, frequency, kind.variant), BV_SUCCESS);
    std::vector<double> out(in.size());
    if (format == bv_format_f32) {
        std::vector<float> frames(in.size() * kChannels);
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i] = static_cast<float>(in[i / kChannels]);
        EXPECT_EQ(kind.process(f, frames.data(), frames.data(), in.size()), BV_SUCCESS);
        for (size_t i = 0; i < in.size(); ++i)
            out[i] = frames[i * kChannels];
    } else {
        std::vector<int16_t> frames(in.size() * kChannels);
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i] = static_cast<int16_t>(std::lround(in[i / kChannels] * 32767));
        EXPECT_EQ(kind.process(f, frames.data(), frames.data(), in.size()), BV_SUCCESS);
        for (size_t i = 0; i < in.size(); ++i)
            out[i] = frames[i * kChannels] / 32768.0;
    }
    return out;
}

// The amplitude of one tone in the second half of a signal (a whole number of its periods), by
// correlation, so that a DC offset and the truncation noise of Q14 do not count.
double tone_amplitude(const std::vector<double>& y, double frequency, uint32_t sampleRate) {
    double c = 0, s = 0;
    const size_t half = y.size() / 2;
    for (size_t i = half; i < y.size(); ++i) {
        const double phase = 2 * bvfilt::kPi * frequency * static_cast<double>(i) / sampleRate;
        c += y[i] * std::cos(phase);
        s += y[i] * std::sin(phase);
    }
    return 2 * std::hypot(c, s) / static_cast<double>(y.size() - half);
}

// What the near-DC designs are for, run through the recurrence: a DC blocker of 2 Hz in f32 and an
// order-4 high-pass of 20 Hz in s16 remove a DC input and pass 1 kHz, and an s16 low-pass of
// 100 Hz (a subwoofer crossover) passes a 30 Hz tone. Each of them was a passthrough or silence
// while the format's limit turned such sections into flat gains. In s16 the DC that stays is the
// truncation the margin amplifies (at most 4096 LSB); the low-pass's gain is that of the one Q14
// step its numerator keeps over the four of A(1).
TEST(FilterEdges, NearDcPassFiltersStillFilter) {
    const uint32_t fs = 48000;
    const struct {
        const char* kind;
        bv_format format;
        double frequency;
        double dcLeft;               // the largest DC output for a DC input of 0.5
        double tone, toneLo, toneHi; // a tone of amplitude 0.5 and its gain range, dB
    } cases[] = {
        {"hpf2_q0.7", bv_format_f32, 2, 0.005, 1000, -0.1, 0.1},
        {"hpf_order4", bv_format_s16, 20, 4096 / 32768.0, 1000, -0.5, 0.5},
        {"lpf2_q0.7", bv_format_s16, 100, 0.5, 30, -20, -6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.format == bv_format_f32 ? " f32 " : " s16 ") +
                     std::to_string(c.frequency) + " Hz");
        const filter_kind& kind = kind_named(c.kind);
        const std::vector<double> dc(4 * fs, 0.5);
        const std::vector<double> settled = run_both_channels(kind, c.format, fs, c.frequency, dc);
        double mean = 0;
        for (size_t i = 3 * fs; i < settled.size(); ++i)
            mean += settled[i];
        mean /= fs;
        EXPECT_LE(std::fabs(mean), c.dcLeft);

        std::vector<double> tone(2 * fs);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5 * std::sin(2 * bvfilt::kPi * c.tone * static_cast<double>(i) / fs);
        const double gain = bvfilt::to_db(
            tone_amplitude(run_both_channels(kind, c.format, fs, c.frequency, tone), c.tone, fs) /
            0.5);
        EXPECT_GE(gain, c.toneLo);
        EXPECT_LE(gain, c.toneHi);
    }
}

// Designs whose rounded poles keep clear of the triangle's sides reach the biquad exactly as their
// formula gives them, down to the last bit: ordinary ones, the 44100 <-> 48000 resampler's
// sections (160 Hz, cutoff 73.5) and the ones nearest the edges that still hold (a Q14 low-pass
// 1000 Hz under Nyquist, a Q14 high-pass at 150 Hz, f32 high-passes of 5 Hz at 48 kHz and 20 Hz at
// 192 kHz).
TEST(FilterEdges, DesignsTheFormatCanHoldKeepTheirFormulaBitForBit) {
    const struct {
        const char* kind; // lpf2, hpf2 or bpf2
        bv_format format;
        uint32_t sampleRate;
        double frequency, q;
    } cases[] = {
        {"lpf2", bv_format_f32, 48000, 1000, 0.707107},
        {"lpf2", bv_format_s16, 48000, 1000, 0.707107},
        {"lpf2", bv_format_s16, 48000, 23000, 0.707107},
        {"lpf2", bv_format_f32, 48000, 23995, 0.707107},
        {"lpf2", bv_format_f32, 160, 73.5, 0.5411961},
        {"lpf2", bv_format_s16, 160, 73.5, 1.3065630},
        {"hpf2", bv_format_s16, 48000, 150, 0.707107},
        {"hpf2", bv_format_f32, 192000, 20, 0.707107},
        {"hpf2", bv_format_f32, 48000, 5, 0.707107},
        {"hpf2", bv_format_s16, 44100, 2000, 3},
        {"bpf2", bv_format_s16, 44100, 3000, 4},
        {"bpf2", bv_format_f32, 48000, 100, 0.707107},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.format == bv_format_f32 ? " f32 " : " s16 ") +
                     std::to_string(c.frequency) + " Hz of " + std::to_string(c.sampleRate));
        const std::string kind = c.kind;
        const bv_biquad expected = formula_section(kind, c.format, c.sampleRate, c.frequency, c.q);

        const bv_biquad got = designed_section(kind, c.format, c.sampleRate, c.frequency, c.q);
        EXPECT_EQ(got.b0.s32, expected.b0.s32);
        EXPECT_EQ(got.b1.s32, expected.b1.s32);
        EXPECT_EQ(got.b2.s32, expected.b2.s32);
        EXPECT_EQ(got.a1.s32, expected.a1.s32);
        EXPECT_EQ(got.a2.s32, expected.a2.s32);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, FilterStability, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<bv_format>& p) {
                             return std::string(p.param == bv_format_f32 ? "F32" : "S16");
                         });

} // namespace
