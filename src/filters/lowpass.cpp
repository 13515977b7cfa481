// Low-pass filters: the one-pole bv_lpf1, the second-order bv_lpf2 and the Butterworth cascade
// bv_lpf built from them.
#include "filters/cascade.h"
#include "filters/channel_kernels.h"
#include "filters/first_order.h"
#include "filters/second_order.h"

namespace {

using namespace bv::filters;

// y = (1 - a) x + a y[n-1]. The state is the previous output; in Q14 it is kept at sample scale.
void lpf1_f32(bv_lpf1* pLPF, float* pOut, const float* pIn, uint64_t frameCount) {
    const uint32_t channels = pLPF->channels;
    float state[BV_MAX_CHANNELS];
    for (uint32_t c = 0; c < channels; ++c) {
        state[c] = pLPF->r1[c].f32;
    }
    const float a = pLPF->a.f32;
    // The two gains add up to 1, so a constant input settles at its own level whatever the pole. A
    // pole of 0 gives b = 1, which copies the input; a pole of 1 gives b = 0, which ignores the
    // input and holds the stored output.
    const float b = 1 - a;
    run_channels(channels, pOut, pIn, frameCount, state, [=](float x, float& r1) {
        const float y = b * x + a * r1;
        r1 = y;
        return y;
    });
    for (uint32_t c = 0; c < channels; ++c) {
        pLPF->r1[c].f32 = state[c];
    }
}

// The products are formed in unsigned arithmetic, where overflow wraps instead of being undefined.
// With a pole in 0..16384 the weights a and b add up to 16384, so the sum stays within 32768 *
// 16384 = 2^29 and nothing wraps.
void lpf1_s16(bv_lpf1* pLPF, int16_t* pOut, const int16_t* pIn, uint64_t frameCount) {
    const uint32_t channels = pLPF->channels;
    uint32_t state[BV_MAX_CHANNELS];
    for (uint32_t c = 0; c < channels; ++c) {
        state[c] = wrap(pLPF->r1[c].s32);
    }
    const uint32_t a = wrap(pLPF->a.s32);
    const uint32_t b = wrap(kQ14One) - a;
    run_channels(channels, pOut, pIn, frameCount, state, [=](int16_t x, uint32_t& r1) {
        // The sum goes back to signed before the shift so that a negative one keeps its sign. The
        // shift rounds down and the fraction is not carried over: with a = b = 8192 and a constant
        // input of 100, the output runs 50, 75, 87, 93, 96, 98, 99 and stays at 99.
        const int32_t y = unwrap(wrap(x) * b + a * r1) >> 14;
        r1 = wrap(y);
        // A pole in 0..1 keeps y within the input range; other poles wrap like the state does.
        return static_cast<int16_t>(y);
    });
    for (uint32_t c = 0; c < channels; ++c) {
        // What is stored is a plain output sample, not scaled by the pole, so a later reinit can
        // change the pole without converting the state.
        pLPF->r1[c].s32 = unwrap(state[c]);
    }
}

// Maps the shared Butterworth templates onto the low-pass field names and entry points.
// First-order sections are set up and run through the public bv_lpf1 functions, so they get the
// same null and layout checks as a standalone filter.
struct lowpass_traits {
    using filter = bv_lpf;
    using config = bv_lpf_config;
    using first = bv_lpf1;
    using first_config = bv_lpf1_config;
    using second = bv_lpf2;
    using second_config = bv_lpf2_config;

    // Deduces F so that one accessor serves both a const filter and a mutable one, whose count can
    // then be assigned through the reference.
    template <class F> static auto& first_count(F& f) { return f.lpf1Count; }
    template <class F> static auto& second_count(F& f) { return f.lpf2Count; }
    static first* first_sections(filter& f) { return f.lpf1; }
    static second* second_sections(filter& f) { return f.lpf2; }
    static bv_result first_init(const first_config* c, first* s) { return bv_lpf1_init(c, s); }
    static bv_result first_reinit(const first_config* c, first* s) { return bv_lpf1_reinit(c, s); }
    static bv_result second_init(const second_config* c, second* s) { return bv_lpf2_init(c, s); }
    static bv_result second_reinit(const second_config* c, second* s) {
        return bv_lpf2_reinit(c, s);
    }
    static bv_result first_process(first* s, void* out, const void* in, uint64_t n) {
        return bv_lpf1_process_pcm_frames(s, out, in, n);
    }
};

} // namespace

extern "C" {

BV_API bv_lpf1_config bv_lpf1_config_init(bv_format format, uint32_t channels, uint32_t sampleRate,
                                          double cutoffFrequency) {
    // first_order_reinit reads the format, channels, sample rate and cutoff but not the last
    // value, so that one has no effect on the pole.
    return bv_lpf1_config{format, channels, sampleRate, cutoffFrequency, 0.5};
}

BV_API bv_lpf2_config bv_lpf2_config_init(bv_format format, uint32_t channels, uint32_t sampleRate,
                                          double cutoffFrequency, double q) {
    // A q of exactly 0 becomes 0.707107 here, since lpf2_design divides by 2q; other values pass
    // unchanged.
    return bv_lpf2_config{format, channels, sampleRate, cutoffFrequency, default_q(q)};
}

// Zeroes the filter before looking at the configuration, so after a failed init the channel count
// is 0 and processing returns BV_INVALID_OPERATION.
BV_API bv_result bv_lpf1_init(const bv_lpf1_config* pConfig, bv_lpf1* pLPF) {
    return first_order_init(pConfig, pLPF, lowpass1_pole);
}

// Replaces the pole but leaves r1 alone, so a stream carries on from its last output. The filter
// must have been initialised or zeroed, because its stored format and channels are compared with
// the new ones; a change of either is refused and leaves the filter as it was.
BV_API bv_result bv_lpf1_reinit(const bv_lpf1_config* pConfig, bv_lpf1* pLPF) {
    return first_order_reinit(pConfig, pLPF, lowpass1_pole);
}

BV_API bv_result bv_lpf1_process_pcm_frames(bv_lpf1* pLPF, void* pFramesOut, const void* pFramesIn,
                                            uint64_t frameCount) {
    const bv_result check = first_order_check_process(pLPF, pFramesOut, pFramesIn);
    if (check != BV_SUCCESS) return check;
    // The check above lets only f32 and s16 through, so the else branch is s16.
    if (pLPF->format == bv_format_f32) {
        lpf1_f32(pLPF, static_cast<float*>(pFramesOut), static_cast<const float*>(pFramesIn),
                 frameCount);
    } else {
        lpf1_s16(pLPF, static_cast<int16_t*>(pFramesOut), static_cast<const int16_t*>(pFramesIn),
                 frameCount);
    }
    return BV_SUCCESS;
}

BV_API uint32_t bv_lpf1_get_latency(const bv_lpf1* pLPF) {
    return pLPF == nullptr ? 0 : 1;
}

// A cutoff of half the sample rate or more, such as 24000 at 48000, makes lpf2_design return an
// exact passthrough.
BV_API bv_result bv_lpf2_init(const bv_lpf2_config* pConfig, bv_lpf2* pLPF) {
    return second_order_init(pConfig, pLPF, lpf2_design);
}

BV_API bv_result bv_lpf2_reinit(const bv_lpf2_config* pConfig, bv_lpf2* pLPF) {
    return second_order_reinit(pConfig, pLPF, lpf2_design);
}

BV_API bv_result bv_lpf2_process_pcm_frames(bv_lpf2* pLPF, void* pFramesOut, const void* pFramesIn,
                                            uint64_t frameCount) {
    return second_order_process(pLPF, pFramesOut, pFramesIn, frameCount);
}

BV_API uint32_t bv_lpf2_get_latency(const bv_lpf2* pLPF) {
    return second_order_latency(pLPF);
}

BV_API bv_lpf_config bv_lpf_config_init(bv_format format, uint32_t channels, uint32_t sampleRate,
                                        double cutoffFrequency, uint32_t order) {
    // Limits the order to 8, so 12 becomes 8, while 0 is kept as 0.
    return bv_lpf_config{format, channels, sampleRate, cutoffFrequency,
                         order < kMaxOrder ? order : kMaxOrder};
}

BV_API bv_result bv_lpf_init(const bv_lpf_config* pConfig, bv_lpf* pLPF) {
    return butterworth_init<lowpass_traits>(pConfig, pLPF);
}

BV_API bv_result bv_lpf_reinit(const bv_lpf_config* pConfig, bv_lpf* pLPF) {
    return butterworth_setup<lowpass_traits>(pConfig, pLPF, false);
}

BV_API bv_result bv_lpf_process_pcm_frames(bv_lpf* pLPF, void* pFramesOut, const void* pFramesIn,
                                           uint64_t frameCount) {
    return butterworth_process<lowpass_traits>(pLPF, pFramesOut, pFramesIn, frameCount);
}

BV_API uint32_t bv_lpf_get_latency(const bv_lpf* pLPF) {
    return butterworth_latency<lowpass_traits>(pLPF);
}

} // extern "C"
