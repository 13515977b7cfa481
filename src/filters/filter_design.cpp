#include "filters/filter_design.h"

#include <cmath>

namespace bv::filters {

namespace {

struct angle_terms {
    double s; // sin w
    double c; // cos w, taken as sin(pi/2 - w) so that every design shares one rounding
};

angle_terms angle(double frequency, uint32_t sampleRate) {
    const double w = kTwoPi * frequency / sampleRate;
    return {std::sin(w), std::sin(kHalfPi - w)};
}

bv_biquad_config make(bv_format format, uint32_t channels, double b0, double b1, double b2,
                      double a0, double a1, double a2) {
    return bv_biquad_config{format, channels, b0, b1, b2, a0, a1, a2};
}

// b0 = 1 with a0 = 1 passes every sample through unchanged, in f32 and in Q14 (16384).
bv_biquad_config passthrough(bv_format format, uint32_t channels) {
    return make(format, channels, 1, 0, 0, 1, 0, 0);
}

bv_biquad_config silence(bv_format format, uint32_t channels) {
    return make(format, channels, 0, 0, 0, 1, 0, 0);
}

double shelf_gain(double gainDB) {
    return std::pow(10.0, gainDB / 40);
}

// Whether the format can hold a designed section's poles. A denominator 1 + a1 z^-1 + a2 z^-2 is
// stable when the three sides of the stability triangle are positive: A(1) = 1 + a1 + a2 (no real
// pole at z = 1 or beyond), A(-1) = 1 - a1 + a2 (none at z = -1) and 1 - a2 (no complex pair on the
// circle). Near DC and Nyquist a designed A(1) or A(-1) shrinks with the square of the distance to
// that edge and soon falls below one step of the format's grid (2^-14 in Q14; in f32 2^-23, the
// spacing of floats in [1, 2), where a1 then lies): rounding alone would decide whether the
// section is stable, and in Q14 the output truncation, which re-enters through 1/A(z), is
// amplified 2^14 / A(+-1) times long before that.
//
// Rounding moves each side by less than two steps in Q14 (a1 and a2 are each truncated by less
// than one) and by less than one in f32 (each is rounded by at most half of one). A section whose
// rounded sides all keep twice that was placed inside by its design, not by the rounding: it keeps
// its coefficients exactly, and in Q14 amplifies its truncation at most 2^12 times at DC and
// Nyquist. Any other section becomes the flat gain its design tends to as its poles reach the edge
// they crowd: poles at DC leave the gain at Nyquist, poles at Nyquist the gain at DC. A low-pass
// near Nyquist so becomes the exact passthrough it is at Nyquist, a high-pass near DC a
// passthrough too, and a band-pass near either edge silence.
struct triangle_sides {
    double atDc;
    double atNyquist;
    double onCircle;
};

constexpr double kF32Step = 1.0 / 8388608;

// The sides of the denominator as the format stores it, in steps of its grid.
triangle_sides rounded_sides(bv_format format, double a1, double a2) {
    const bv_biquad_coefficient n1 = narrow_coefficient(format, a1);
    const bv_biquad_coefficient n2 = narrow_coefficient(format, a2);
    if (format == bv_format_f32) {
        const double r1 = n1.f32;
        const double r2 = n2.f32;
        return {(1 + r1 + r2) / kF32Step, (1 - r1 + r2) / kF32Step, (1 - r2) / kF32Step};
    }
    const int64_t r1 = n1.s32;
    const int64_t r2 = n2.s32;
    return {static_cast<double>(kQ14One + r1 + r2), static_cast<double>(kQ14One - r1 + r2),
            static_cast<double>(kQ14One - r2)};
}

double required_side(bv_format format) {
    return format == bv_format_f32 ? 2 : 4;
}

// The response a design is left with at each end of the band.
struct edge_gains {
    double dc;
    double nyquist;
};

bv_biquad_config held_or_flat(const bv_biquad_config& design, edge_gains gains) {
    // bv_biquad_reinit refuses an a0 of 0; that stays the answer.
    if (design.a0 == 0) return design;
    const triangle_sides sides =
        rounded_sides(design.format, design.a1 / design.a0, design.a2 / design.a0);
    const double required = required_side(design.format);
    if (sides.atDc >= required && sides.atNyquist >= required && sides.onCircle >= required) {
        return design;
    }
    const double gain = sides.atDc <= sides.atNyquist ? gains.nyquist : gains.dc;
    return make(design.format, design.channels, gain, 0, 0, 1, 0, 0);
}

} // namespace

bv_result check_layout(bv_format format, uint32_t channels, bv_format storedFormat,
                       uint32_t storedChannels) {
    if (!is_supported_format(format)) return BV_INVALID_ARGS;
    // An object whose init failed is zeroed and would accept any count: the check keeps the
    // per-channel arrays from being overrun later.
    if (!is_supported_channel_count(channels)) return BV_INVALID_ARGS;
    if (conflicts_with_stored(static_cast<uint32_t>(storedFormat), static_cast<uint32_t>(format)) ||
        conflicts_with_stored(storedChannels, channels)) {
        return BV_INVALID_OPERATION;
    }
    return BV_SUCCESS;
}

bv_biquad_coefficient narrow_coefficient(bv_format format, double value) {
    bv_biquad_coefficient coefficient;
    if (format == bv_format_f32) {
        coefficient.f32 = static_cast<float>(value);
    } else {
        coefficient.s32 = to_q14(value);
    }
    return coefficient;
}

int32_t to_q14(double value) {
    const double scaled = value * kQ14One;
    if (std::isnan(scaled)) return 0;
    if (scaled >= 2147483647.0) return INT32_MAX;
    if (scaled <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(scaled);
}

bool at_or_above_nyquist(double frequency, uint32_t sampleRate) {
    return sampleRate == 0 || frequency >= 0.5 * sampleRate;
}

namespace {

// A pole above 1 (a negative cutoff) would grow without bound; 1 is the cutoff of 0.
double one_pole(uint32_t sampleRate, double cutoff) {
    const double a = std::exp(-kTwoPi * cutoff / sampleRate);
    return a < 1 ? a : 1;
}

} // namespace

double lowpass1_pole(uint32_t sampleRate, double cutoff) {
    // At Nyquist the one-pole would still smooth; the resampler relies on equal rates being an
    // exact copy, which a = 0 gives in both formats.
    if (at_or_above_nyquist(cutoff, sampleRate)) return 0;
    return one_pole(sampleRate, cutoff);
}

double highpass1_pole(uint32_t sampleRate, double cutoff) {
    // exp(-2 pi f / fs) tends to 0 as fs goes to 0.
    if (sampleRate == 0) return 0;
    return one_pole(sampleRate, cutoff);
}

bv_biquad_config lpf2_design(const bv_lpf2_config& config) {
    // Above Nyquist the Q14 rounding of a2 puts a pole outside the unit circle, and even the f32
    // section rings forever from a non-zero state.
    if (at_or_above_nyquist(config.cutoffFrequency, config.sampleRate)) {
        return passthrough(config.format, config.channels);
    }
    const angle_terms t = angle(config.cutoffFrequency, config.sampleRate);
    const double alpha = t.s / (2 * config.q);
    return held_or_flat(make(config.format, config.channels, (1 - t.c) / 2, 1 - t.c, (1 - t.c) / 2,
                             1 + alpha, -2 * t.c, 1 - alpha),
                        {1, 0});
}

bv_biquad_config hpf2_design(const bv_hpf2_config& config) {
    // The passband of a high-pass at or above Nyquist is empty; silence is the stable answer.
    if (at_or_above_nyquist(config.cutoffFrequency, config.sampleRate)) {
        return silence(config.format, config.channels);
    }
    const angle_terms t = angle(config.cutoffFrequency, config.sampleRate);
    const double alpha = t.s / (2 * config.q);
    return held_or_flat(make(config.format, config.channels, (1 + t.c) / 2, -(1 + t.c),
                             (1 + t.c) / 2, 1 + alpha, -2 * t.c, 1 - alpha),
                        {0, 1});
}

bv_biquad_config bpf2_design(const bv_bpf2_config& config) {
    if (at_or_above_nyquist(config.cutoffFrequency, config.sampleRate)) {
        return silence(config.format, config.channels);
    }
    const angle_terms t = angle(config.cutoffFrequency, config.sampleRate);
    const double alpha = t.s / (2 * config.q);
    return held_or_flat(make(config.format, config.channels, config.q * alpha, 0, -config.q * alpha,
                             1 + alpha, -2 * t.c, 1 - alpha),
                        {0, 0});
}

// The equalisers keep their formulas at any frequency; only a sample rate of 0, which has no
// frequency axis at all, leaves the signal untouched.
bv_biquad_config notch2_design(const bv_notch2_config& config) {
    if (config.sampleRate == 0) return passthrough(config.format, config.channels);
    const angle_terms t = angle(config.frequency, config.sampleRate);
    const double alpha = t.s / (2 * config.q);
    return held_or_flat(
        make(config.format, config.channels, 1, -2 * t.c, 1, 1 + alpha, -2 * t.c, 1 - alpha),
        {1, 1});
}

bv_biquad_config peak2_design(const bv_peak2_config& config) {
    if (config.sampleRate == 0) return passthrough(config.format, config.channels);
    const angle_terms t = angle(config.frequency, config.sampleRate);
    const double alpha = t.s / (2 * config.q);
    const double a = shelf_gain(config.gainDB);
    return held_or_flat(make(config.format, config.channels, 1 + alpha * a, -2 * t.c, 1 - alpha * a,
                             1 + alpha / a, -2 * t.c, 1 - alpha / a),
                        {1, 1});
}

namespace {

struct shelf_terms {
    double a;
    double c;
    double k;
    double p;
    double m;
};

shelf_terms shelf(double gainDB, double slope, double frequency, uint32_t sampleRate) {
    const angle_terms t = angle(frequency, sampleRate);
    const double a = shelf_gain(gainDB);
    const double e = (1 / slope - 1) * (1 / a + a) + 2;
    const double k = std::sqrt(e) * (t.s * 0.5) * (std::sqrt(a) + std::sqrt(a));
    return {a, t.c, k, a + 1, (a - 1) * t.c};
}

} // namespace

bv_biquad_config loshelf2_design(const bv_loshelf2_config& config) {
    if (config.sampleRate == 0) return passthrough(config.format, config.channels);
    const shelf_terms h =
        shelf(config.gainDB, config.shelfSlope, config.frequency, config.sampleRate);
    // The low shelf's gain is A^2 at DC and 1 at Nyquist.
    return held_or_flat(make(config.format, config.channels, (h.p - h.m + h.k) * h.a,
                             (h.a - 1 - h.p * h.c) * 2 * h.a, (h.p - h.m - h.k) * h.a,
                             h.m + h.p + h.k, (h.p * h.c + (h.a - 1)) * -2, h.m + h.p - h.k),
                        {h.a * h.a, 1});
}

bv_biquad_config hishelf2_design(const bv_hishelf2_config& config) {
    if (config.sampleRate == 0) return passthrough(config.format, config.channels);
    const shelf_terms h =
        shelf(config.gainDB, config.shelfSlope, config.frequency, config.sampleRate);
    return held_or_flat(make(config.format, config.channels, (h.m + h.p + h.k) * h.a,
                             (h.p * h.c + (h.a - 1)) * (-2 * h.a), (h.m + h.p - h.k) * h.a,
                             h.p - h.m + h.k, (h.a - 1 - h.p * h.c) * 2, h.p - h.m - h.k),
                        {1, h.a * h.a});
}

double butterworth_section_q(uint32_t order, uint32_t index) {
    const double theta =
        (order % 2 == 1) ? kPi / order * (index + 1) : kPi / (2 * order) * (2 * index + 1);
    return 1 / (2 * std::sin(kHalfPi - theta));
}

} // namespace bv::filters
