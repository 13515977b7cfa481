#include "filters/filter_design.h"

#include <algorithm>
#include <cmath>

namespace bv::filters {

namespace {

struct angle_terms {
    double w;
    double s; // sin w
    double c; // cos w, taken as sin(pi/2 - w) so that every design shares one rounding
};

angle_terms angle(double frequency, uint32_t sampleRate) {
    const double w = kTwoPi * frequency / sampleRate;
    return {w, std::sin(w), std::sin(kHalfPi - w)};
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
// Nyquist. Any other section is replaced, in one of two ways:
//
// - Poles crowding z = -1 (a design near Nyquist, or of too high a q above fs/4): the section
//   becomes the flat gain its design tends to there, its gain at DC. A low-pass so becomes the
//   exact passthrough it is at Nyquist, and a high-pass or band-pass silence.
// - Poles crowding z = +1 (a design near DC, or of too high a q below fs/4): a low-, high- or
//   band-pass keeps its rounded numerator, and its poles move to the nearest place the format
//   holds with the margin (see nearest_held_near_dc). An equaliser there becomes its gain at
//   Nyquist instead: its passband includes DC, where its designed gain is the ratio
//   B(1) / A(1) of two vanishing numbers, and a moved A(1) under a kept B(1) would cut what the
//   design boosts or passes (a +6 dB peak at 0.5 Hz would become a 30 dB cut there).
struct triangle_sides {
    double atDc;
    double atNyquist;
    double onCircle;
};

constexpr double kF32Step = 1.0 / 8388608;

double grid_step(bv_format format) {
    return format == bv_format_f32 ? kF32Step : 1.0 / kQ14One;
}

// The number the format stores for value, and the nearest stored numbers at or above and at or
// below it (for values within +-2, where no Q14 slot saturates).
double stored_value(bv_format format, double value) {
    const bv_biquad_coefficient c = narrow_coefficient(format, value);
    return format == bv_format_f32 ? double{c.f32} : static_cast<double>(c.s32) / kQ14One;
}

double stored_at_least(bv_format format, double value) {
    if (format == bv_format_s16) return std::ceil(value * kQ14One) / kQ14One;
    const float f = static_cast<float>(value);
    return f >= value ? f : std::nextafter(f, 4.0f);
}

double stored_at_most(bv_format format, double value) {
    if (format == bv_format_s16) return std::floor(value * kQ14One) / kQ14One;
    const float f = static_cast<float>(value);
    return f <= value ? f : std::nextafter(f, -4.0f);
}

// The sides of the denominator as the format stores it, in steps of its grid.
triangle_sides rounded_sides(bv_format format, double a1, double a2) {
    const double r1 = stored_value(format, a1);
    const double r2 = stored_value(format, a2);
    const double step = grid_step(format);
    return {(1 + r1 + r2) / step, (1 - r1 + r2) / step, (1 - r2) / step};
}

double required_side(bv_format format) {
    return format == bv_format_f32 ? 2 : 4;
}

// The poles of a design near DC as offsets from z = 1: the poles are 1 + u and 1 + u' (a conjugate
// pair or two real ones), with u + u' = -(a1 + 2) and u u' = A(1), both normalised by a0. The
// designs give them in a form that does not cancel, since 1 + a1 + a2 taken from the coefficients
// loses all its digits once the design frequency falls below about 1e-8 of the sample rate.
// `movable` holds when the design itself, before rounding, has its poles inside the unit circle:
// only then is there a nearest stable design to move to.
struct dc_offsets {
    bool movable;
    double sum;
    double product;
};

// Equalisers keep the flat gain near DC.
constexpr dc_offsets kKeepFlat{false, 0, 0};

// The low-, high- and band-pass share the denominator (1 + alpha, -2c, 1 - alpha), where
// A(1) = 2 (1 - c) / (1 + alpha) with 1 - c = 2 sin^2(w / 2). Its poles lie inside for
// 0 < w < pi and alpha > 0; a cutoff of 0 (a double pole on z = 1), a negative frequency or q, or
// values that are not finite keep the flat gain.
dc_offsets pass_dc_offsets(const angle_terms& t, double alpha) {
    const double h = std::sin(t.w / 2);
    const double oneMinusC = 2 * h * h;
    const double sum = -2 * (oneMinusC + alpha) / (1 + alpha);
    const double product = 2 * oneMinusC / (1 + alpha);
    const bool movable = alpha > 0 && product > 0 && std::isfinite(sum) && std::isfinite(product);
    return {movable, sum, product};
}

// The nearest section the format holds to a design whose poles crowd z = +1. Scaling both offsets
// u and u' by k keeps the poles' shape, the section's q, and raises its frequency by k while A(1)
// grows by k^2; k = sqrt(margin / A(1)) puts A(1) on the margin, and for a pair it is also the
// nearest point of the z-plane at that distance from z = 1. (Moving a1 alone would keep the poles'
// radius and swing them along the circle into a sharp resonance near the new frequency.) The
// scaled coefficients are rounded by the format, then clamped by whole steps into the triangle
// the margin leaves: a2 first, then a1 within what that a2 allows, a range that is never empty
// for a2 of at least margin - 1. A design that only missed the margin by its rounding, or by a
// pole pair close to the circle, is clamped alone. The lowest effective frequency so becomes
// about sqrt(margin) / (2 pi) of the sample rate: about fs/13000 in f32 and fs/400 in Q14.
//
// The rounded numerator stays as it is, except that a design with an exact zero at DC (the high-
// and band-pass) keeps it exactly: b1 becomes -(b0 + b2) as stored, which is the f32 rounding of b1
// already and in Q14 at most one step from its truncation. In Q14 a low-pass whose numerator
// truncates to nothing stays silent, and one whose numerator keeps only a few steps has its DC
// gain set by those steps over the margin.
bv_biquad_config nearest_held_near_dc(const bv_biquad_config& design, const dc_offsets& poles) {
    const bv_format format = design.format;
    const double margin = required_side(format) * grid_step(format);
    double n1 = stored_value(format, design.a1 / design.a0);
    double n2 = stored_value(format, design.a2 / design.a0);
    if (poles.product < margin) {
        // k (u + u'), with k u k u' = margin; the ratio keeps its digits for any tiny product.
        const double scaledSum = std::sqrt(margin) * (poles.sum / std::sqrt(poles.product));
        n1 = stored_value(format, -2 - scaledSum);
        n2 = stored_value(format, 1 + scaledSum + margin);
    }
    n2 = std::clamp(n2, stored_at_least(format, margin - 1), stored_at_most(format, 1 - margin));
    n1 = std::clamp(n1, stored_at_least(format, margin - 1 - n2),
                    stored_at_most(format, 1 + n2 - margin));

    const double b0 = design.b0 / design.a0;
    double b1 = design.b1 / design.a0;
    const double b2 = design.b2 / design.a0;
    if (design.b0 + design.b1 + design.b2 == 0) {
        b1 = -(stored_value(format, b0) + stored_value(format, b2));
    }
    return make(format, design.channels, b0, b1, b2, 1, n1, n2);
}

// The response a design is left with at each end of the band.
struct edge_gains {
    double dc;
    double nyquist;
};

bv_biquad_config held(const bv_biquad_config& design, edge_gains gains, const dc_offsets& poles) {
    // bv_biquad_reinit refuses an a0 of 0; that stays the answer.
    if (design.a0 == 0) return design;
    const triangle_sides sides =
        rounded_sides(design.format, design.a1 / design.a0, design.a2 / design.a0);
    const double required = required_side(design.format);
    if (sides.atDc >= required && sides.atNyquist >= required && sides.onCircle >= required) {
        return design;
    }
    const bool nearDc = sides.atDc <= sides.atNyquist;
    if (nearDc && poles.movable) return nearest_held_near_dc(design, poles);
    const double gain = nearDc ? gains.nyquist : gains.dc;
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
    return held(make(config.format, config.channels, (1 - t.c) / 2, 1 - t.c, (1 - t.c) / 2,
                     1 + alpha, -2 * t.c, 1 - alpha),
                {1, 0}, pass_dc_offsets(t, alpha));
}

bv_biquad_config hpf2_design(const bv_hpf2_config& config) {
    // The passband of a high-pass at or above Nyquist is empty; silence is the stable answer.
    if (at_or_above_nyquist(config.cutoffFrequency, config.sampleRate)) {
        return silence(config.format, config.channels);
    }
    const angle_terms t = angle(config.cutoffFrequency, config.sampleRate);
    const double alpha = t.s / (2 * config.q);
    return held(make(config.format, config.channels, (1 + t.c) / 2, -(1 + t.c), (1 + t.c) / 2,
                     1 + alpha, -2 * t.c, 1 - alpha),
                {0, 1}, pass_dc_offsets(t, alpha));
}

bv_biquad_config bpf2_design(const bv_bpf2_config& config) {
    if (at_or_above_nyquist(config.cutoffFrequency, config.sampleRate)) {
        return silence(config.format, config.channels);
    }
    const angle_terms t = angle(config.cutoffFrequency, config.sampleRate);
    const double alpha = t.s / (2 * config.q);
    return held(make(config.format, config.channels, config.q * alpha, 0, -config.q * alpha,
                     1 + alpha, -2 * t.c, 1 - alpha),
                {0, 0}, pass_dc_offsets(t, alpha));
}

// The equalisers keep their formulas at any frequency; only a sample rate of 0, which has no
// frequency axis at all, leaves the signal untouched.
bv_biquad_config notch2_design(const bv_notch2_config& config) {
    if (config.sampleRate == 0) return passthrough(config.format, config.channels);
    const angle_terms t = angle(config.frequency, config.sampleRate);
    const double alpha = t.s / (2 * config.q);
    return held(
        make(config.format, config.channels, 1, -2 * t.c, 1, 1 + alpha, -2 * t.c, 1 - alpha),
        {1, 1}, kKeepFlat);
}

bv_biquad_config peak2_design(const bv_peak2_config& config) {
    if (config.sampleRate == 0) return passthrough(config.format, config.channels);
    const angle_terms t = angle(config.frequency, config.sampleRate);
    const double alpha = t.s / (2 * config.q);
    const double a = shelf_gain(config.gainDB);
    return held(make(config.format, config.channels, 1 + alpha * a, -2 * t.c, 1 - alpha * a,
                     1 + alpha / a, -2 * t.c, 1 - alpha / a),
                {1, 1}, kKeepFlat);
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
    return held(make(config.format, config.channels, (h.p - h.m + h.k) * h.a,
                     (h.a - 1 - h.p * h.c) * 2 * h.a, (h.p - h.m - h.k) * h.a, h.m + h.p + h.k,
                     (h.p * h.c + (h.a - 1)) * -2, h.m + h.p - h.k),
                {h.a * h.a, 1}, kKeepFlat);
}

bv_biquad_config hishelf2_design(const bv_hishelf2_config& config) {
    if (config.sampleRate == 0) return passthrough(config.format, config.channels);
    const shelf_terms h =
        shelf(config.gainDB, config.shelfSlope, config.frequency, config.sampleRate);
    return held(make(config.format, config.channels, (h.m + h.p + h.k) * h.a,
                     (h.p * h.c + (h.a - 1)) * (-2 * h.a), (h.m + h.p - h.k) * h.a, h.p - h.m + h.k,
                     (h.a - 1 - h.p * h.c) * 2, h.p - h.m - h.k),
                {1, h.a * h.a}, kKeepFlat);
}

double butterworth_section_q(uint32_t order, uint32_t index) {
    const double theta =
        (order % 2 == 1) ? kPi / order * (index + 1) : kPi / (2 * order) * (2 * index + 1);
    return 1 / (2 * std::sin(kHalfPi - theta));
}

} // namespace bv::filters
