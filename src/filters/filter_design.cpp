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

double lowpass1_pole(uint32_t sampleRate, double cutoff) {
    // At Nyquist the one-pole would still smooth; the resampler relies on equal rates being an
    // exact copy, which a = 0 gives in both formats.
    if (at_or_above_nyquist(cutoff, sampleRate)) return 0;
    return std::exp(-kTwoPi * cutoff / sampleRate);
}

double highpass1_pole(uint32_t sampleRate, double cutoff) {
    // exp(-2 pi f / fs) tends to 0 as fs goes to 0.
    if (sampleRate == 0) return 0;
    return std::exp(-kTwoPi * cutoff / sampleRate);
}

bv_biquad_config lpf2_design(const bv_lpf2_config& config) {
    // Above Nyquist the Q14 rounding of a2 puts a pole outside the unit circle, and even the f32
    // section rings forever from a non-zero state.
    if (at_or_above_nyquist(config.cutoffFrequency, config.sampleRate)) {
        return passthrough(config.format, config.channels);
    }
    const angle_terms t = angle(config.cutoffFrequency, config.sampleRate);
    const double alpha = t.s / (2 * config.q);
    return make(config.format, config.channels, (1 - t.c) / 2, 1 - t.c, (1 - t.c) / 2, 1 + alpha,
                -2 * t.c, 1 - alpha);
}

bv_biquad_config hpf2_design(const bv_hpf2_config& config) {
    // The passband of a high-pass at or above Nyquist is empty; silence is the stable answer.
    if (at_or_above_nyquist(config.cutoffFrequency, config.sampleRate)) {
        return silence(config.format, config.channels);
    }
    const angle_terms t = angle(config.cutoffFrequency, config.sampleRate);
    const double alpha = t.s / (2 * config.q);
    return make(config.format, config.channels, (1 + t.c) / 2, -(1 + t.c), (1 + t.c) / 2, 1 + alpha,
                -2 * t.c, 1 - alpha);
}

bv_biquad_config bpf2_design(const bv_bpf2_config& config) {
    if (at_or_above_nyquist(config.cutoffFrequency, config.sampleRate)) {
        return silence(config.format, config.channels);
    }
    const angle_terms t = angle(config.cutoffFrequency, config.sampleRate);
    const double alpha = t.s / (2 * config.q);
    return make(config.format, config.channels, config.q * alpha, 0, -config.q * alpha, 1 + alpha,
                -2 * t.c, 1 - alpha);
}

// The equalisers keep their formulas at any frequency; only a sample rate of 0, which has no
// frequency axis at all, leaves the signal untouched.
bv_biquad_config notch2_design(const bv_notch2_config& config) {
    if (config.sampleRate == 0) return passthrough(config.format, config.channels);
    const angle_terms t = angle(config.frequency, config.sampleRate);
    const double alpha = t.s / (2 * config.q);
    return make(config.format, config.channels, 1, -2 * t.c, 1, 1 + alpha, -2 * t.c, 1 - alpha);
}

bv_biquad_config peak2_design(const bv_peak2_config& config) {
    if (config.sampleRate == 0) return passthrough(config.format, config.channels);
    const angle_terms t = angle(config.frequency, config.sampleRate);
    const double alpha = t.s / (2 * config.q);
    const double a = shelf_gain(config.gainDB);
    return make(config.format, config.channels, 1 + alpha * a, -2 * t.c, 1 - alpha * a,
                1 + alpha / a, -2 * t.c, 1 - alpha / a);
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
    return make(config.format, config.channels, (h.p - h.m + h.k) * h.a,
                (h.a - 1 - h.p * h.c) * 2 * h.a, (h.p - h.m - h.k) * h.a, h.m + h.p + h.k,
                (h.p * h.c + (h.a - 1)) * -2, h.m + h.p - h.k);
}

bv_biquad_config hishelf2_design(const bv_hishelf2_config& config) {
    if (config.sampleRate == 0) return passthrough(config.format, config.channels);
    const shelf_terms h =
        shelf(config.gainDB, config.shelfSlope, config.frequency, config.sampleRate);
    return make(config.format, config.channels, (h.m + h.p + h.k) * h.a,
                (h.p * h.c + (h.a - 1)) * (-2 * h.a), (h.m + h.p - h.k) * h.a, h.p - h.m + h.k,
                (h.a - 1 - h.p * h.c) * 2, h.p - h.m - h.k);
}

double butterworth_section_q(uint32_t order, uint32_t index) {
    const double theta =
        (order % 2 == 1) ? kPi / order * (index + 1) : kPi / (2 * order) * (2 * index + 1);
    return 1 / (2 * std::sin(kHalfPi - theta));
}

} // namespace bv::filters
