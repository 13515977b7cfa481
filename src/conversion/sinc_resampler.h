// The band-limited resampler behind bv_resampler's sinc algorithm: a polyphase Kaiser-windowed
// sinc over a planar history of the last input frames, with the linear resampler's exact clock.
//
// Output frame j lies at input time j * in' / out' - taps / 2 (the input latency is taps / 2
// frames): the kernel is centred between history frames taps/2 - 1 and taps/2 of the window
// that ends with the newest frame, at the clock's fraction tf / out' of the way. An exact table
// has one row per fraction (out' rows); for large reduced rates an interpolated one has
// phases + 1 rows, the two rows around the fraction giving two inner products that are blended
// linearly.
//
// For most levels and rate pairs a two-stage structure is faster: a sharp FFT low-pass at the
// input rate times a factor (sinc_fft_stage.h), then the polyphase table above as a short
// interpolator over the filtered frames. The clock, the history and the table then count stage
// frames; `position` still counts input frames. The structure is chosen at init and kept.
//
// The interpolator reads the filtered frames one block late (stage frame p is filtered frame
// p - lag, lag = factor x (block - 1)): so every input frame loaded gives `factor` stage frames at
// once, and the frame counts follow the clock frame by frame as with one stage. The latency is
// (taps / 2 + delay + lag) / factor input frames.
#pragma once

#include "brivane.h"
#include "conversion/resample_clock.h"
#include "conversion/sinc_dot.h"
#include "conversion/sinc_fft_stage.h"

struct bv_sinc_resampler {
    bv_format format; // s16 or f32
    uint32_t channels;
    uint32_t quality;
    bv::resample::clock clock;
    uint32_t advanceInt;  // in' / out'
    uint32_t advanceFrac; // in' mod out'
    uint32_t taps;        // fixed at init, so the latency never changes
    uint32_t phases;      // 0: exact table (out' rows); else interpolated (phases + 1 rows)
    float* pTable;
    uint64_t tableCapacity; // floats
    float* pHistory;        // channels x span floats, channel-major
    uint32_t span;          // history floats per channel: taps + a block of new frames
    uint32_t fill;          // next history slot; the window is [fill - taps, fill)
    uint64_t position;      // index of the next input frame: 0 at init, set by align
    uint64_t inputEnd;      // position where the input ended (UINT64_MAX while it has not)
    const bv::sinc::dot_kernels* pDot;
    bv::sinc::fft_stage* pStage; // the low-pass before the table, or null for one stage
    uint32_t factor;             // stage frames per input frame: 1 for one stage
    uint32_t stageDelay;         // the low-pass's delay in stage frames (0 for one stage)
    uint32_t stageLag;           // filtered frames read this many stage frames late
    uint64_t stagePushed;        // stage frames put into the history since the restart
    uint32_t ahead;              // history frames past the clock's position (two stages only)
};

namespace bv::sinc {

// Validates (channels 1..32, quality 0..4, non-zero rates, no more than 256 times down) and
// builds the resampler in memory from the default allocator.
bv_result create(const bv_resampler_config& config, bv_sinc_resampler** ppOut);
void destroy(bv_sinc_resampler* p);
bv_result process(bv_sinc_resampler& r, const void* pIn, uint64_t* pCountIn, void* pOut,
                  uint64_t* pCountOut);
// Keeps the taps, the history and the (rescaled) position. Nothing changes on failure.
bv_result set_rate(bv_sinc_resampler& r, uint32_t rateIn, uint32_t rateOut);
uint64_t required_input(const bv_sinc_resampler& r, uint64_t outputFrames);
uint64_t expected_output(const bv_sinc_resampler& r, uint64_t inputFrames);
uint64_t input_latency(const bv_sinc_resampler& r);
uint64_t output_latency(const bv_sinc_resampler& r);

// Latency-free streams for file conversion. An aligned resampler produces output frame k at input
// time k * in' / out' exactly (not taps / 2 frames late): align clears the history and sets the
// clock for output frame k, after which the next frame loaded must be input frame
// aligned_first_input(r, k), and `position` counts from there. Frame 0 starts at input frame 0.
uint64_t aligned_first_input(const bv_sinc_resampler& r, uint64_t outputIndex);
void align(bv_sinc_resampler& r, uint64_t outputIndex);
// Records that the input ends at `position`: what is loaded later is the silence that flushes the
// filter's tail. align forgets it.
inline void end_input(bv_sinc_resampler& r) {
    if (r.inputEnd == UINT64_MAX) r.inputEnd = r.position;
}
inline bool input_ended(const bv_sinc_resampler& r) {
    return r.inputEnd != UINT64_MAX;
}
inline uint64_t input_end(const bv_sinc_resampler& r) {
    return r.inputEnd;
}

} // namespace bv::sinc
