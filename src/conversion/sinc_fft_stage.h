// The first stage of the two-stage band-limited resampler: a sharp linear-phase low-pass applied
// by FFT overlap-save, at the input rate times `factor` (1, or 2 when the second stage needs the
// room). Each transform takes a window of `window` input frames, of which the last `block` are
// new, and gives factor x block filtered frames. Blocks are anchored to the absolute input
// position (block b ends at input frame (b + 1) x block), so the output never depends on how the
// input was split.
//
// The taps near the centre, tapered, are applied directly and the transforms take only the
// rest: the transforms' single-precision rounding is then that of a much smaller signal.
//
// Filtered frame q is the filter's output at stage time q: its content is input time
// (q - delay) / factor, with delay = (taps - 1) / 2, a multiple of the factor. The frames of the
// last two transforms are kept.
#pragma once

#include "brivane.h"
#include "conversion/fft.h"
#include "conversion/sinc_dot.h"

#include <cstdint>

namespace bv::sinc {

struct fft_stage {
    uint32_t channels;
    uint32_t factor;              // stage rate / input rate
    uint32_t taps;                // odd, fixed at init
    uint32_t window;              // input frames per transform (a power of two)
    uint32_t block;               // new input frames per transform
    bv::fft::real_plan* pForward; // window points
    bv::fft::real_plan* pInverse; // factor x window points (the same plan when factor is 1)
    float* pResponse;    // the filter's factor x window point spectrum, scaled by 1 / points
    float* pInput;       // channels x window input frames, channel-major: [blockEnd - window, ...)
    float* pOutput;      // channels x 2 x factor x window: the last two transforms, by block parity
    float* pWork;        // factor x window floats
    float* pScratch;     // the transforms' scratch
    float* pCentre;      // factor rows of centreRow taps: the direct part, by output phase
    uint32_t centreHalf; // the direct part spans taps delay - centreHalf .. delay + centreHalf
    uint32_t centreRow;  // input frames each direct frame takes (0: no direct part)
    void* pMemory;       // the one allocation all of these live in
    int64_t validFrom;   // first filtered frame since the restart: earlier ones read as silence
    int64_t validTo;     // one past the last filtered frame
    uint64_t next;       // absolute index of the next input frame
    uint64_t blockEnd;   // one past the current block's last input frame
};

// Window and block for a filter of `taps` taps at this factor: the smallest power-of-two window
// of at least four times the overlap and 256 frames. False when it would exceed the FFT's size.
bool fft_stage_fits(uint32_t factor, uint32_t taps);
uint32_t fft_stage_block(uint32_t factor, uint32_t taps);

// Sizes everything for the channel count and taps (the filter itself is set by fft_stage_design).
// With a centreHalf (stage frames, rounded down to a multiple of the factor), the taps that near
// the centre are applied directly where the filter is long enough; 0 for none.
bv_result fft_stage_create(uint32_t channels, uint32_t factor, uint32_t taps, uint32_t centreHalf,
                           fft_stage** ppOut);
void fft_stage_destroy(fft_stage* p);

// The filter: Kaiser-windowed sinc at `beta` with its transition band centred on `cutoff` (cycles
// per stage frame), gain `factor` (the zero-stuffed input has 1 / factor of the level). Allocates
// nothing.
void fft_stage_design(fft_stage& s, double cutoff, double beta);

// Forgets the input and restarts at absolute input frame `first` inside block `index` (the input
// before `first` counts as silence): the window of that block starts at
// block_first_input(s, index), or the stream's start.
void fft_stage_restart(fft_stage& s, uint64_t first, uint64_t index);
uint64_t fft_stage_window_start(const fft_stage& s, uint64_t index);

// Takes up to n interleaved frames (null: silence) of the current block; when it completes, the
// block is filtered. Returns the frames taken.
// The direct part runs on the given inner products.
uint64_t fft_stage_load(fft_stage& s, const float* in, uint64_t n, const dot_kernels& k);
uint64_t fft_stage_load(fft_stage& s, const int16_t* in, uint64_t n, const dot_kernels& k);

// Input frames still missing from the current block.
inline uint64_t fft_stage_missing(const fft_stage& s) {
    return s.blockEnd - s.next;
}

// Filtered frames [q, q + n) of channel c into dst: silence before validFrom and outside the two
// kept transforms.
void fft_stage_copy(const fft_stage& s, uint32_t c, int64_t q, float* dst, uint32_t n);

} // namespace bv::sinc
