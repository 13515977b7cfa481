// The frame loop every filter runs. A recurrence is serial within a channel but channels are
// independent, so the loop keeps all channels of a frame in flight at once: for the common counts
// the channel count is a template argument and the per-channel state lives in registers for the
// whole block, which hides the multiply-add latency chain of one channel behind the others.
#pragma once

#include <cstdint>

namespace bv::filters {

// step(x, state) returns the output sample and advances the state; it is the per-sample
// recurrence and nothing else, so every unrolling gives the same bits.
template <uint32_t Channels, class Sample, class State, class Step>
inline void run_fixed_channels(Sample* pOut, const Sample* pIn, uint64_t frameCount, State* pState,
                               Step step) {
    State state[Channels];
    for (uint32_t c = 0; c < Channels; ++c) {
        state[c] = pState[c];
    }
    for (uint64_t frame = 0; frame < frameCount; ++frame) {
        // All inputs of the frame are read before any output is written, so pOut == pIn is safe
        // and the compiler need not assume the stores feed later loads.
        Sample x[Channels];
        for (uint32_t c = 0; c < Channels; ++c) {
            x[c] = pIn[c];
        }
        for (uint32_t c = 0; c < Channels; ++c) {
            pOut[c] = step(x[c], state[c]);
        }
        pIn += Channels;
        pOut += Channels;
    }
    for (uint32_t c = 0; c < Channels; ++c) {
        pState[c] = state[c];
    }
}

template <class Sample, class State, class Step>
inline void run_any_channels(uint32_t channels, Sample* pOut, const Sample* pIn,
                             uint64_t frameCount, State* pState, Step step) {
    for (uint64_t frame = 0; frame < frameCount; ++frame) {
        for (uint32_t c = 0; c < channels; ++c) {
            const Sample x = pIn[c];
            pOut[c] = step(x, pState[c]);
        }
        pIn += channels;
        pOut += channels;
    }
}

template <class Sample, class State, class Step>
inline void run_channels(uint32_t channels, Sample* pOut, const Sample* pIn, uint64_t frameCount,
                         State* pState, Step step) {
    switch (channels) {
        case 1: run_fixed_channels<1>(pOut, pIn, frameCount, pState, step); break;
        case 2: run_fixed_channels<2>(pOut, pIn, frameCount, pState, step); break;
        case 3: run_fixed_channels<3>(pOut, pIn, frameCount, pState, step); break;
        case 4: run_fixed_channels<4>(pOut, pIn, frameCount, pState, step); break;
        case 6: run_fixed_channels<6>(pOut, pIn, frameCount, pState, step); break;
        case 8: run_fixed_channels<8>(pOut, pIn, frameCount, pState, step); break;
        default: run_any_channels(channels, pOut, pIn, frameCount, pState, step); break;
    }
}

// Saturation of the integer paths' 32-bit results to 16 bits.
inline int16_t clamp_s16(int32_t value) {
    if (value < -32768) return -32768;
    if (value > 32767) return 32767;
    return static_cast<int16_t>(value);
}

// Two's-complement views for wrapping 32-bit arithmetic.
inline uint32_t wrap(int32_t value) {
    return static_cast<uint32_t>(value);
}
inline int32_t unwrap(uint32_t value) {
    return static_cast<int32_t>(value);
}

} // namespace bv::filters
