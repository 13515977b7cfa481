// Kaiser-windowed sinc filters for the band-limited resampler: the quality levels, the filter
// length a rate pair needs, and the coefficient tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bv::sinc {

constexpr uint32_t kMaxQuality = 4;
// Beyond this reduction of the rate the kernel (taps = base taps x in / out) and the history
// would grow without bound; a rate that far down is refused.
constexpr uint32_t kMaxDownsampling = 256;

struct level {
    double passband;      // passband edge, fraction of the lower rate's Nyquist frequency
    double attenuationDb; // stopband attenuation, from 1.0 of the lower Nyquist frequency up
    uint32_t phases;      // interpolated table: rows per input frame when upsampling
};

const level& quality_level(uint32_t quality);

// Taps of the kernel for this reduced rate pair: the Kaiser estimate for the level's transition
// band, scaled by in / out when downsampling, rounded up to a multiple of 16 (the inner
// product's block).
uint32_t taps_for(uint32_t quality, uint32_t in, uint32_t out);

// Rows of an interpolated table for this rate pair: the level's phases scaled down with the
// cutoff when downsampling (the kernel is that much smoother per input frame), at least 16.
uint32_t interpolated_phases(uint32_t quality, uint32_t in, uint32_t out);

struct kernel {
    double cutoff; // centre of the transition band, cycles per input frame
    double beta;   // Kaiser window shape
    uint32_t taps;
};

// The kernel of `taps` taps for the rate pair: the stopband starts at the lower rate's Nyquist
// frequency and the transition band is as wide as that length allows at the level's attenuation
// (so a length kept across a rate change narrows the passband when the rate goes down). The
// passband never shrinks below half the lower Nyquist frequency.
kernel design(uint32_t quality, uint32_t in, uint32_t out, uint32_t taps);

// The two-stage structure: a sharp low-pass at the input rate times `factor` (its stopband from
// the lower rate's Nyquist frequency, its passband the level's), then a short interpolator whose
// transition band runs from that passband edge to the stage's rate minus it. Frequencies are in
// cycles per stage frame.
//
// Taps of the low-pass: odd, (taps - 1) / 2 a multiple of the factor, so its delay is a whole
// number of input frames.
uint32_t prefilter_taps(uint32_t quality, uint32_t in, uint32_t out, uint32_t factor);
// Taps of the interpolator after it, a multiple of the inner product's quantum of 4.
uint32_t interpolator_taps(uint32_t quality, uint32_t in, uint32_t out, uint32_t factor);
// The two kernels for the rate pair with the lengths kept. The low-pass, as design(): the stopband
// from the lower Nyquist frequency, the transition as wide as its taps need. The interpolator:
// its transition band from that passband edge to the first image of the stopband edge (the
// stage rate minus it), as wide as its taps allow, the passband narrowed where that is too
// little room.
struct two_stage_kernels {
    kernel prefilter;
    kernel interpolator;
};
two_stage_kernels two_stage(uint32_t quality, uint32_t in, uint32_t out, uint32_t factor,
                            uint32_t taps, uint32_t interpolatorTaps);
// taps values of the Kaiser-windowed sinc with its transition centred on `cutoff` (cycles per
// frame), symmetric about tap `centre` = (taps - 1) / 2, unscaled.
void kaiser_sinc(double cutoff, double beta, uint32_t taps, float* pOut);

// Fills `rows` rows of kernel.taps coefficients: row r holds h(i - (taps/2 - 1) - r / phases)
// for tap i, the kernel at the fraction r / phases of the way from one input frame to the next,
// each row scaled to a sum of exactly 1 in double before rounding to float. `phases` is out' for
// an exact table (rows = out') and the interpolation's phase count otherwise (rows = phases + 1).
// False when its scratch row cannot be allocated.
bool fill_table(const kernel& k, uint32_t phases, uint32_t rows, float* pTable);

} // namespace bv::sinc
