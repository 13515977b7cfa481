// High-pass filters: the one-pole bv_hpf1, the second-order bv_hpf2 and the Butterworth cascade
// bv_hpf built from them.
#include "filters/cascade.h"
#include "filters/channel_kernels.h"
#include "filters/first_order.h"
#include "filters/second_order.h"

#include <cstring>

namespace {

using namespace bv::filters;

template <class Sample>
void copy_and_clear(bv_hpf1* pHPF, Sample* pOut, const Sample* pIn, uint64_t frameCount) {
    if (pOut != pIn) std::memcpy(pOut, pIn, frameCount * pHPF->channels * sizeof(Sample));
    for (uint32_t c = 0; c < pHPF->channels; ++c) {
        pHPF->r1[c] = bv_biquad_coefficient{};
    }
}

// The one-pole high-pass g (1 - z^-1) / (1 - a z^-1) with g = (1 + a) / 2: a zero at DC, unity
// gain at Nyquist, and the pole of the one-pole low-pass. In transposed form it needs one state:
// y = g x + r1; r1 <- a y - g x. At a = 1 the zero cancels the pole and the section is the identity
// whatever its state, which then has nothing left to carry.
void hpf1_f32(bv_hpf1* pHPF, float* pOut, const float* pIn, uint64_t frameCount) {
    const uint32_t channels = pHPF->channels;
    const float a = pHPF->a.f32;
    if (!(a < 1.0f)) {
        copy_and_clear(pHPF, pOut, pIn, frameCount);
        return;
    }
    float state[BV_MAX_CHANNELS];
    for (uint32_t c = 0; c < channels; ++c) {
        state[c] = pHPF->r1[c].f32;
    }
    const float g = 0.5f * (1.0f + a);
    run_channels(channels, pOut, pIn, frameCount, state, [=](float x, float& r1) {
        const float y = g * x + r1;
        r1 = a * y - g * x;
        return y;
    });
    for (uint32_t c = 0; c < channels; ++c) {
        pHPF->r1[c].f32 = state[c];
    }
}

// Q14 pole a, and g = (16384 + a) / 32768 exactly, so g is kept in Q15. The state carries the
// output with its fraction (Q15), so the output's rounding stays outside the loop; the pole's
// product is truncated toward zero, so without a change of input the state shrinks to exactly 0
// (a DC input settles to an output of exactly 0 rather than a step below it). The state is the
// input filtered by -g (1 - a) / (1 - a z^-1), whose gain never exceeds g: it stays within
// 2^30 + 2^14 for every input, while y itself may reach twice full scale and is saturated.
void hpf1_s16(bv_hpf1* pHPF, int16_t* pOut, const int16_t* pIn, uint64_t frameCount) {
    const uint32_t channels = pHPF->channels;
    const int64_t a = pHPF->a.s32;
    if (a >= kQ14One) {
        copy_and_clear(pHPF, pOut, pIn, frameCount);
        return;
    }
    int32_t state[BV_MAX_CHANNELS];
    for (uint32_t c = 0; c < channels; ++c) {
        state[c] = pHPF->r1[c].s32;
    }
    const int64_t g = kQ14One + a;
    run_channels(channels, pOut, pIn, frameCount, state, [=](int16_t x, int32_t& r1) {
        const int64_t gx = g * x;
        const int64_t y = gx + r1;
        r1 = static_cast<int32_t>(a * y / kQ14One - gx);
        return clamp_s16(static_cast<int32_t>((y + (1 << 14)) >> 15));
    });
    for (uint32_t c = 0; c < channels; ++c) {
        pHPF->r1[c].s32 = state[c];
    }
}

struct highpass_traits {
    using filter = bv_hpf;
    using config = bv_hpf_config;
    using first = bv_hpf1;
    using first_config = bv_hpf1_config;
    using second = bv_hpf2;
    using second_config = bv_hpf2_config;

    template <class F> static auto& first_count(F& f) { return f.hpf1Count; }
    template <class F> static auto& second_count(F& f) { return f.hpf2Count; }
    static first* first_sections(filter& f) { return f.hpf1; }
    static second* second_sections(filter& f) { return f.hpf2; }
    static bv_result first_init(const first_config* c, first* s) { return bv_hpf1_init(c, s); }
    static bv_result first_reinit(const first_config* c, first* s) { return bv_hpf1_reinit(c, s); }
    static bv_result second_init(const second_config* c, second* s) { return bv_hpf2_init(c, s); }
    static bv_result second_reinit(const second_config* c, second* s) {
        return bv_hpf2_reinit(c, s);
    }
    static bv_result first_process(first* s, void* out, const void* in, uint64_t n) {
        return bv_hpf1_process_pcm_frames(s, out, in, n);
    }
};

} // namespace

extern "C" {

BV_API bv_hpf1_config bv_hpf1_config_init(bv_format format, uint32_t channels, uint32_t sampleRate,
                                          double cutoffFrequency) {
    return bv_hpf1_config{format, channels, sampleRate, cutoffFrequency, 0};
}

BV_API bv_hpf2_config bv_hpf2_config_init(bv_format format, uint32_t channels, uint32_t sampleRate,
                                          double cutoffFrequency, double q) {
    return bv_hpf2_config{format, channels, sampleRate, cutoffFrequency, default_q(q)};
}

BV_API bv_result bv_hpf1_init(const bv_hpf1_config* pConfig, bv_hpf1* pHPF) {
    return first_order_init(pConfig, pHPF, highpass1_pole);
}

BV_API bv_result bv_hpf1_reinit(const bv_hpf1_config* pConfig, bv_hpf1* pHPF) {
    return first_order_reinit(pConfig, pHPF, highpass1_pole);
}

BV_API bv_result bv_hpf1_process_pcm_frames(bv_hpf1* pHPF, void* pFramesOut, const void* pFramesIn,
                                            uint64_t frameCount) {
    const bv_result check = first_order_check_process(pHPF, pFramesOut, pFramesIn);
    if (check != BV_SUCCESS) return check;
    if (pHPF->format == bv_format_f32) {
        hpf1_f32(pHPF, static_cast<float*>(pFramesOut), static_cast<const float*>(pFramesIn),
                 frameCount);
    } else {
        hpf1_s16(pHPF, static_cast<int16_t*>(pFramesOut), static_cast<const int16_t*>(pFramesIn),
                 frameCount);
    }
    return BV_SUCCESS;
}

BV_API uint32_t bv_hpf1_get_latency(const bv_hpf1* pHPF) {
    return pHPF == nullptr ? 0 : 1;
}

BV_API bv_result bv_hpf2_init(const bv_hpf2_config* pConfig, bv_hpf2* pHPF) {
    return second_order_init(pConfig, pHPF, hpf2_design);
}

BV_API bv_result bv_hpf2_reinit(const bv_hpf2_config* pConfig, bv_hpf2* pHPF) {
    return second_order_reinit(pConfig, pHPF, hpf2_design);
}

BV_API bv_result bv_hpf2_process_pcm_frames(bv_hpf2* pHPF, void* pFramesOut, const void* pFramesIn,
                                            uint64_t frameCount) {
    return second_order_process(pHPF, pFramesOut, pFramesIn, frameCount);
}

BV_API uint32_t bv_hpf2_get_latency(const bv_hpf2* pHPF) {
    return second_order_latency(pHPF);
}

BV_API bv_hpf_config bv_hpf_config_init(bv_format format, uint32_t channels, uint32_t sampleRate,
                                        double cutoffFrequency, uint32_t order) {
    return bv_hpf_config{format, channels, sampleRate, cutoffFrequency,
                         order < kMaxOrder ? order : kMaxOrder};
}

BV_API bv_result bv_hpf_init(const bv_hpf_config* pConfig, bv_hpf* pHPF) {
    return butterworth_init<highpass_traits>(pConfig, pHPF);
}

BV_API bv_result bv_hpf_reinit(const bv_hpf_config* pConfig, bv_hpf* pHPF) {
    return butterworth_setup<highpass_traits>(pConfig, pHPF, false);
}

BV_API bv_result bv_hpf_process_pcm_frames(bv_hpf* pHPF, void* pFramesOut, const void* pFramesIn,
                                           uint64_t frameCount) {
    return butterworth_process<highpass_traits>(pHPF, pFramesOut, pFramesIn, frameCount);
}

BV_API uint32_t bv_hpf_get_latency(const bv_hpf* pHPF) {
    return butterworth_latency<highpass_traits>(pHPF);
}

} // extern "C"
