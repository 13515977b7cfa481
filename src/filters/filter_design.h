// Coefficient design and the configuration checks shared by every filter. The designs work in
// double precision and return un-normalised biquad coefficients; bv_biquad_reinit normalises and
// narrows them to the filter's format.
#pragma once

#include "brivane.h"

#include <cstdint>

namespace bv::filters {

// The constants are written out so that every build computes the same arguments for sin and exp.
inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kHalfPi = 1.5707963267948966;
// What a q of exactly 0 in a configuration initialiser stands for.
inline constexpr double kDefaultQ = 0.707107;
inline constexpr uint32_t kMaxOrder = 8;
inline constexpr int32_t kQ14One = 16384;

inline bool is_supported_format(bv_format format) {
    return format == bv_format_f32 || format == bv_format_s16;
}

inline bool is_supported_channel_count(uint32_t channels) {
    return channels >= 1 && channels <= BV_MAX_CHANNELS;
}

// A zero stored value means "not yet configured" and accepts anything.
inline bool conflicts_with_stored(uint32_t stored, uint32_t wanted) {
    return stored != 0 && stored != wanted;
}

// Checks common to every set-up: format, channel count, then consistency with what the object
// already holds. Null pointers are the caller's check.
bv_result check_layout(bv_format format, uint32_t channels, bv_format storedFormat,
                       uint32_t storedChannels);

inline double default_q(double q) {
    return q == 0 ? kDefaultQ : q;
}

// value x 16384 truncated toward zero, saturated to the int32 range; NaN gives 0 so that no
// configuration, however broken, reaches an undefined float-to-integer conversion.
int32_t to_q14(double value);

// A coefficient slot of the format: the value rounded to single precision for f32, in Q14 for s16.
bv_biquad_coefficient narrow_coefficient(bv_format format, double value);

// A sample rate of 0 has no Nyquist frequency; it counts as "at or above" so that no design ever
// divides by it.
bool at_or_above_nyquist(double frequency, uint32_t sampleRate);

// The pole of the one-pole sections, exp(-2 pi f / fs), never above 1 (a cutoff of 0 or below, or
// NaN, gives 1). Only the low-pass turns a cutoff at or above Nyquist into 0 (an exact
// passthrough); the high-pass takes 0 only for a sample rate of 0.
double lowpass1_pole(uint32_t sampleRate, double cutoff);
double highpass1_pole(uint32_t sampleRate, double cutoff);

bv_biquad_config lpf2_design(const bv_lpf2_config& config);
bv_biquad_config hpf2_design(const bv_hpf2_config& config);
bv_biquad_config bpf2_design(const bv_bpf2_config& config);
bv_biquad_config notch2_design(const bv_notch2_config& config);
bv_biquad_config peak2_design(const bv_peak2_config& config);
bv_biquad_config loshelf2_design(const bv_loshelf2_config& config);
bv_biquad_config hishelf2_design(const bv_hishelf2_config& config);

// q of second-order section `index` of a Butterworth cascade of `order` (1..8).
double butterworth_section_q(uint32_t order, uint32_t index);

} // namespace bv::filters
