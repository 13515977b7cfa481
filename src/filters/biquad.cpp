// The direct-form II transposed biquad under every second-order filter, alone and as a chain of
// sections run together.
#include "filters/biquad_chain.h"
#include "filters/channel_kernels.h"
#include "filters/filter_design.h"

#include <cstring>

namespace {

using namespace bv::filters;

// One format's recurrence: its sample type, coefficients, per-channel state and one step.
struct f32_path {
    using sample = float;
    struct coefficients {
        float b0, b1, b2, a1, a2;
    };
    struct state {
        float r1, r2;
    };
    static coefficients load(const bv_biquad& bq) {
        return {bq.b0.f32, bq.b1.f32, bq.b2.f32, bq.a1.f32, bq.a2.f32};
    }
    static state load_state(const bv_biquad& bq, uint32_t c) {
        return {bq.r1[c].f32, bq.r2[c].f32};
    }
    static void store_state(bv_biquad& bq, uint32_t c, const state& s) {
        bq.r1[c].f32 = s.r1;
        bq.r2[c].f32 = s.r2;
    }
    static float step(const coefficients& k, float x, state& s) {
        const float y = x * k.b0 + s.r1;
        s.r1 = (x * k.b1 - y * k.a1) + s.r2;
        s.r2 = x * k.b2 - y * k.a2;
        return y;
    }
};

// Q14 coefficients; the states carry the Q14 scale, so only the output is shifted down. The
// states follow the unclamped output: clamping is a property of the 16-bit output, not of the
// filter.
struct s16_path {
    using sample = int16_t;
    struct coefficients {
        uint32_t b0, b1, b2, a1, a2;
    };
    struct state {
        uint32_t r1, r2;
    };
    static coefficients load(const bv_biquad& bq) {
        return {wrap(bq.b0.s32), wrap(bq.b1.s32), wrap(bq.b2.s32), wrap(bq.a1.s32),
                wrap(bq.a2.s32)};
    }
    static state load_state(const bv_biquad& bq, uint32_t c) {
        return {wrap(bq.r1[c].s32), wrap(bq.r2[c].s32)};
    }
    static void store_state(bv_biquad& bq, uint32_t c, const state& s) {
        bq.r1[c].s32 = unwrap(s.r1);
        bq.r2[c].s32 = unwrap(s.r2);
    }
    static int16_t step(const coefficients& k, int16_t x, state& s) {
        const uint32_t ux = wrap(x);
        const int32_t y = unwrap(k.b0 * ux + s.r1) >> 14;
        const uint32_t uy = wrap(y);
        s.r1 = k.b1 * ux - k.a1 * uy + s.r2;
        s.r2 = k.b2 * ux - k.a2 * uy;
        return clamp_s16(y);
    }
};

template <class Path>
void process_one(bv_biquad* pBQ, typename Path::sample* pOut, const typename Path::sample* pIn,
                 uint64_t frameCount) {
    const uint32_t channels = pBQ->channels;
    typename Path::state state[BV_MAX_CHANNELS];
    for (uint32_t c = 0; c < channels; ++c) {
        state[c] = Path::load_state(*pBQ, c);
    }
    const typename Path::coefficients k = Path::load(*pBQ);
    run_channels(
        channels, pOut, pIn, frameCount, state,
        [k](typename Path::sample x, typename Path::state& s) { return Path::step(k, x, s); });
    for (uint32_t c = 0; c < channels; ++c) {
        Path::store_state(*pBQ, c, state[c]);
    }
}

// Every section of a chain over one frame before the next frame. A single section on one or two
// channels is bound by the latency of its recurrence; with the sections of a cascade in one loop
// the processor overlaps section n+1 of one frame with section n of the next, and the result is
// the same as running the sections one after the other.
template <class Path, uint32_t Sections, uint32_t Channels>
void process_chain_fixed(bv_biquad* const* ppSections, typename Path::sample* pFrames,
                         uint64_t frameCount) {
    typename Path::coefficients k[Sections];
    typename Path::state state[Sections][Channels];
    for (uint32_t i = 0; i < Sections; ++i) {
        k[i] = Path::load(*ppSections[i]);
        for (uint32_t c = 0; c < Channels; ++c) {
            state[i][c] = Path::load_state(*ppSections[i], c);
        }
    }
    for (uint64_t frame = 0; frame < frameCount; ++frame) {
        for (uint32_t c = 0; c < Channels; ++c) {
            typename Path::sample x = pFrames[c];
            for (uint32_t i = 0; i < Sections; ++i) {
                x = Path::step(k[i], x, state[i][c]);
            }
            pFrames[c] = x;
        }
        pFrames += Channels;
    }
    for (uint32_t i = 0; i < Sections; ++i) {
        for (uint32_t c = 0; c < Channels; ++c) {
            Path::store_state(*ppSections[i], c, state[i][c]);
        }
    }
}

// The stereo f32 chain with the two channels in the lanes of one vector: each lane performs
// exactly the scalar operations of its channel, in the same order, so the bits are those of the
// scalar recurrence while one instruction serves both channels.
typedef float f32x2 __attribute__((vector_size(8)));

template <uint32_t Sections>
void process_chain_f32_stereo(bv_biquad* const* ppSections, float* pFrames, uint64_t frameCount) {
    f32x2 b0[Sections], b1[Sections], b2[Sections], a1[Sections], a2[Sections];
    f32x2 r1[Sections], r2[Sections];
    for (uint32_t i = 0; i < Sections; ++i) {
        const bv_biquad& bq = *ppSections[i];
        b0[i] = f32x2{bq.b0.f32, bq.b0.f32};
        b1[i] = f32x2{bq.b1.f32, bq.b1.f32};
        b2[i] = f32x2{bq.b2.f32, bq.b2.f32};
        a1[i] = f32x2{bq.a1.f32, bq.a1.f32};
        a2[i] = f32x2{bq.a2.f32, bq.a2.f32};
        r1[i] = f32x2{bq.r1[0].f32, bq.r1[1].f32};
        r2[i] = f32x2{bq.r2[0].f32, bq.r2[1].f32};
    }
    for (uint64_t frame = 0; frame < frameCount; ++frame) {
        f32x2 x = f32x2{pFrames[0], pFrames[1]};
        for (uint32_t i = 0; i < Sections; ++i) {
            const f32x2 y = x * b0[i] + r1[i];
            r1[i] = (x * b1[i] - y * a1[i]) + r2[i];
            r2[i] = x * b2[i] - y * a2[i];
            x = y;
        }
        pFrames[0] = x[0];
        pFrames[1] = x[1];
        pFrames += 2;
    }
    for (uint32_t i = 0; i < Sections; ++i) {
        bv_biquad& bq = *ppSections[i];
        bq.r1[0].f32 = r1[i][0];
        bq.r1[1].f32 = r1[i][1];
        bq.r2[0].f32 = r2[i][0];
        bq.r2[1].f32 = r2[i][1];
    }
}

template <class Path, uint32_t Channels>
bool process_chain_channels(bv_biquad* const* ppSections, uint32_t count,
                            typename Path::sample* pFrames, uint64_t frameCount) {
    switch (count) {
        case 2:
            process_chain_fixed<Path, 2, Channels>(ppSections, pFrames, frameCount);
            return true;
        case 3:
            process_chain_fixed<Path, 3, Channels>(ppSections, pFrames, frameCount);
            return true;
        case 4:
            process_chain_fixed<Path, 4, Channels>(ppSections, pFrames, frameCount);
            return true;
        default: return false;
    }
}

// The fused loop pays off where a single section leaves the processor idle: one and two channels.
// Wider layouts already keep enough independent recurrences in flight.
template <class Path>
bool process_chain(bv_biquad* const* ppSections, uint32_t count, void* pFrames,
                   uint64_t frameCount) {
    auto* pSamples = static_cast<typename Path::sample*>(pFrames);
    switch (ppSections[0]->channels) {
        case 1: return process_chain_channels<Path, 1>(ppSections, count, pSamples, frameCount);
        case 2: return process_chain_channels<Path, 2>(ppSections, count, pSamples, frameCount);
        default: return false;
    }
}

bool process_chain_f32(bv_biquad* const* ppSections, uint32_t count, void* pFrames,
                       uint64_t frameCount) {
    if (ppSections[0]->channels != 2) {
        return process_chain<f32_path>(ppSections, count, pFrames, frameCount);
    }
    auto* pSamples = static_cast<float*>(pFrames);
    switch (count) {
        case 2: process_chain_f32_stereo<2>(ppSections, pSamples, frameCount); return true;
        case 3: process_chain_f32_stereo<3>(ppSections, pSamples, frameCount); return true;
        case 4: process_chain_f32_stereo<4>(ppSections, pSamples, frameCount); return true;
        default: return false;
    }
}

} // namespace

extern "C" {

BV_API bv_biquad_config bv_biquad_config_init(bv_format format, uint32_t channels, double b0,
                                              double b1, double b2, double a0, double a1,
                                              double a2) {
    return bv_biquad_config{format, channels, b0, b1, b2, a0, a1, a2};
}

BV_API bv_result bv_biquad_init(const bv_biquad_config* pConfig, bv_biquad* pBQ) {
    if (pBQ == nullptr) return BV_INVALID_ARGS;
    std::memset(pBQ, 0, sizeof(*pBQ));
    if (pConfig == nullptr || !is_supported_channel_count(pConfig->channels)) {
        return BV_INVALID_ARGS;
    }
    return bv_biquad_reinit(pConfig, pBQ);
}

BV_API bv_result bv_biquad_reinit(const bv_biquad_config* pConfig, bv_biquad* pBQ) {
    if (pConfig == nullptr || pBQ == nullptr) return BV_INVALID_ARGS;
    if (pConfig->a0 == 0) return BV_INVALID_ARGS;
    const bv_result layout =
        check_layout(pConfig->format, pConfig->channels, pBQ->format, pBQ->channels);
    if (layout != BV_SUCCESS) return layout;

    const double a0 = pConfig->a0;
    pBQ->format = pConfig->format;
    pBQ->channels = pConfig->channels;
    pBQ->b0 = narrow_coefficient(pConfig->format, pConfig->b0 / a0);
    pBQ->b1 = narrow_coefficient(pConfig->format, pConfig->b1 / a0);
    pBQ->b2 = narrow_coefficient(pConfig->format, pConfig->b2 / a0);
    pBQ->a1 = narrow_coefficient(pConfig->format, pConfig->a1 / a0);
    pBQ->a2 = narrow_coefficient(pConfig->format, pConfig->a2 / a0);
    return BV_SUCCESS;
}

BV_API bv_result bv_biquad_process_pcm_frames(bv_biquad* pBQ, void* pFramesOut,
                                              const void* pFramesIn, uint64_t frameCount) {
    if (pBQ == nullptr || pFramesOut == nullptr || pFramesIn == nullptr) return BV_INVALID_ARGS;
    // A filter whose init failed has no layout to run.
    if (!is_supported_channel_count(pBQ->channels)) return BV_INVALID_OPERATION;
    if (pBQ->format == bv_format_f32) {
        process_one<f32_path>(pBQ, static_cast<float*>(pFramesOut),
                              static_cast<const float*>(pFramesIn), frameCount);
    } else if (pBQ->format == bv_format_s16) {
        process_one<s16_path>(pBQ, static_cast<int16_t*>(pFramesOut),
                              static_cast<const int16_t*>(pFramesIn), frameCount);
    } else {
        return BV_INVALID_OPERATION;
    }
    return BV_SUCCESS;
}

BV_API uint32_t bv_biquad_get_latency(const bv_biquad* pBQ) {
    return pBQ == nullptr ? 0 : 2;
}

} // extern "C"

namespace bv::filters {

bv_result process_biquad_chain(bv_biquad* const* ppSections, uint32_t count, void* pFrames,
                               uint64_t frameCount) {
    if (count == 0) return BV_SUCCESS;
    const bv_biquad& first = *ppSections[0];
    bool uniform = is_supported_channel_count(first.channels);
    for (uint32_t i = 1; i < count && uniform; ++i) {
        uniform =
            ppSections[i]->format == first.format && ppSections[i]->channels == first.channels;
    }
    // The integer recurrence is bound by multiplier throughput, not latency: fusing its sections
    // only adds register pressure, so s16 runs section by section.
    if (uniform && first.format == bv_format_f32 &&
        process_chain_f32(ppSections, count, pFrames, frameCount)) {
        return BV_SUCCESS;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const bv_result result =
            bv_biquad_process_pcm_frames(ppSections[i], pFrames, pFrames, frameCount);
        if (result != BV_SUCCESS) return result;
    }
    return BV_SUCCESS;
}

} // namespace bv::filters
