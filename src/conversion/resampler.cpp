// The resampler front: one algorithm switch over the linear and the sinc resamplers.
#include "conversion/sinc_resampler.h"
#include "core/format.h"

#include <cstring>

namespace {

// Forwards each call on a bv_resampler to the linear resampler embedded in it or to the sinc state
// behind pSinc. Init copies the caller's config, and the algorithm stored there steers every later
// dispatch: the entry points try sinc() first, then linear(), and otherwise report
// BV_INVALID_OPERATION or a count of 0. Init therefore has to come before any other call on the
// object. The last function needs no object from the caller: it sets up a temporary linear
// resampler just to ask it for a count.
bool linear(const bv_resampler* r) {
    return r->config.algorithm == bv_resample_algorithm_linear;
}

// The sinc state exists only after a successful init with that algorithm.
bv_sinc_resampler* sinc(const bv_resampler* r) {
    // Testing the algorithm alone would not do: after a failed sinc init the config still says
    // sinc while pSinc is null, and callers then fall through to the not-linear exit.
    return r->config.algorithm == bv_resample_algorithm_sinc ? r->pSinc : nullptr;
}

} // namespace

extern "C" {

BV_API bv_resampler_config bv_resampler_config_init(bv_format format, uint32_t channels,
                                                    uint32_t sampleRateIn, uint32_t sampleRateOut,
                                                    bv_resample_algorithm algorithm) {
    bv_resampler_config config;
    // Clears the fields not assigned below, so none reaches init with an indeterminate value.
    std::memset(&config, 0, sizeof(config));
    config.format = format;
    config.channels = channels;
    config.sampleRateIn = sampleRateIn;
    config.sampleRateOut = sampleRateOut;
    config.algorithm = algorithm;
    config.linear.lpfOrder = 4;
    config.linear.lpfCutoffScale = 1.0;
    config.externalQuality = 3;
    config.sincQuality = 2;
    return config;
}

BV_API bv_result bv_resampler_init(const bv_resampler_config* pConfig, bv_resampler* pResampler) {
    if (pResampler == nullptr) return BV_INVALID_ARGS;
    // Runs before the remaining checks, so a refused init leaves pSinc null. It also overwrites
    // the old pSinc without destroying it, so a live sinc resampler needs uninit first, and
    // pConfig must not point into *pResampler.
    std::memset(pResampler, 0, sizeof(*pResampler));
    if (pConfig == nullptr) return BV_INVALID_ARGS;
    if (pConfig->format != bv_format_s16 && pConfig->format != bv_format_f32)
        return BV_INVALID_ARGS;
    pResampler->config = *pConfig;
    switch (pConfig->algorithm) {
        case bv_resample_algorithm_linear: {
            if (!bv::valid_channel_count(pConfig->channels)) {
                return BV_INVALID_ARGS;
            }
            // The linear defaults come first, then the two filter settings the caller can choose
            // replace theirs.
            bv_linear_resampler_config linearConfig = bv_linear_resampler_config_init(
                pConfig->format, pConfig->channels, pConfig->sampleRateIn, pConfig->sampleRateOut);
            linearConfig.lpfOrder = pConfig->linear.lpfOrder;
            linearConfig.lpfCutoffScale = pConfig->linear.lpfCutoffScale;
            return bv_linear_resampler_init(&linearConfig, &pResampler->linear);
        }
        case bv_resample_algorithm_sinc: return bv::sinc::create(*pConfig, &pResampler->pSinc);
        // The config is already stored here, so later processing finds neither algorithm and
        // returns BV_INVALID_OPERATION.
        case bv_resample_algorithm_external: return BV_NO_BACKEND;
        default: return BV_INVALID_ARGS;
    }
}

BV_API void bv_resampler_uninit(bv_resampler* pResampler) {
    if (pResampler == nullptr) return;
    bv::sinc::destroy(sinc(pResampler));
    // With pSinc null, a repeated uninit cannot destroy the same state twice, and further sinc
    // calls take the not-linear exit.
    pResampler->pSinc = nullptr;
}

BV_API bv_result bv_resampler_process_pcm_frames(bv_resampler* pResampler, const void* pFramesIn,
                                                 uint64_t* pFrameCountIn, void* pFramesOut,
                                                 uint64_t* pFrameCountOut) {
    if (pResampler == nullptr || (pFrameCountIn == nullptr && pFrameCountOut == nullptr)) {
        return BV_INVALID_ARGS;
    }
    // Writing output needs the input and both counts. Without an output buffer one count may be
    // missing, which the linear path accepts at this level but the sinc path refuses below.
    if (pFramesOut != nullptr &&
        (pFramesIn == nullptr || pFrameCountIn == nullptr || pFrameCountOut == nullptr)) {
        return BV_INVALID_ARGS;
    }
    if (bv_sinc_resampler* s = sinc(pResampler)) {
        if (pFrameCountIn == nullptr || pFrameCountOut == nullptr) return BV_INVALID_ARGS;
        return bv::sinc::process(*s, pFramesIn, pFrameCountIn, pFramesOut, pFrameCountOut);
    }
    if (!linear(pResampler)) return BV_INVALID_OPERATION;
    return bv_linear_resampler_process_pcm_frames(&pResampler->linear, pFramesIn, pFrameCountIn,
                                                  pFramesOut, pFrameCountOut);
}

BV_API bv_result bv_resampler_set_rate(bv_resampler* pResampler, uint32_t sampleRateIn,
                                       uint32_t sampleRateOut) {
    if (pResampler == nullptr || sampleRateIn == 0 || sampleRateOut == 0) return BV_INVALID_ARGS;
    bv_result result = BV_INVALID_OPERATION;
    if (bv_sinc_resampler* s = sinc(pResampler)) {
        result = bv::sinc::set_rate(*s, sampleRateIn, sampleRateOut);
    } else if (linear(pResampler)) {
        result = bv_linear_resampler_set_rate(&pResampler->linear, sampleRateIn, sampleRateOut);
    }
    // The stored rates change only once the resampler has accepted them, so a refused pair leaves
    // the config as it was.
    if (result == BV_SUCCESS) {
        pResampler->config.sampleRateIn = sampleRateIn;
        pResampler->config.sampleRateOut = sampleRateOut;
    }
    return result;
}

BV_API bv_result bv_resampler_set_rate_ratio(bv_resampler* pResampler, float ratio) {
    if (pResampler == nullptr) return BV_INVALID_ARGS;
    if (bv_sinc_resampler* s = sinc(pResampler)) {
        uint32_t n = 0;
        // The ratio is input over output: 1.5 becomes 1500 against 1000, three input frames for
        // two output frames. The conversion truncates, and a ratio giving less than one step, such
        // as 0.0004, is refused, as is NaN.
        if (!bv::resample::ratio_to_rate(ratio, &n)) return BV_INVALID_ARGS;
        return bv::sinc::set_rate(*s, n, 1000);
    }
    if (!linear(pResampler)) return BV_INVALID_OPERATION;
    return bv_linear_resampler_set_rate_ratio(&pResampler->linear, ratio);
}

BV_API uint64_t bv_resampler_get_required_input_frame_count(const bv_resampler* pResampler,
                                                            uint64_t outputFrameCount) {
    // The shared clock's formula uses n - 1 in unsigned arithmetic, which zero would wrap, so a
    // zero count is answered here.
    if (pResampler == nullptr || outputFrameCount == 0) return 0;
    if (const bv_sinc_resampler* s = sinc(pResampler))
        return bv::sinc::required_input(*s, outputFrameCount);
    if (!linear(pResampler)) return 0;
    return bv_linear_resampler_get_required_input_frame_count(&pResampler->linear,
                                                              outputFrameCount);
}

BV_API uint64_t bv_resampler_get_expected_output_frame_count(const bv_resampler* pResampler,
                                                             uint64_t inputFrameCount) {
    // No input gives 0 here even where the clock formula would not: with ti at 0 it yields at
    // least one frame for m = 0.
    if (pResampler == nullptr || inputFrameCount == 0) return 0;
    if (const bv_sinc_resampler* s = sinc(pResampler))
        return bv::sinc::expected_output(*s, inputFrameCount);
    if (!linear(pResampler)) return 0;
    return bv_linear_resampler_get_expected_output_frame_count(&pResampler->linear,
                                                               inputFrameCount);
}

// A result of 0 can also mean a null pointer or a resampler without a usable algorithm.
BV_API uint64_t bv_resampler_get_input_latency(const bv_resampler* pResampler) {
    if (pResampler == nullptr) return 0;
    if (const bv_sinc_resampler* s = sinc(pResampler)) return bv::sinc::input_latency(*s);
    if (!linear(pResampler)) return 0;
    return bv_linear_resampler_get_input_latency(&pResampler->linear);
}

BV_API uint64_t bv_resampler_get_output_latency(const bv_resampler* pResampler) {
    if (pResampler == nullptr) return 0;
    if (const bv_sinc_resampler* s = sinc(pResampler)) return bv::sinc::output_latency(*s);
    if (!linear(pResampler)) return 0;
    return bv_linear_resampler_get_output_latency(&pResampler->linear);
}

BV_API uint64_t bv_calculate_frame_count_after_resampling(uint32_t sampleRateOut,
                                                          uint32_t sampleRateIn,
                                                          uint64_t frameCountIn) {
    // Equal rates return the count unchanged, before any resampler is set up. The parameters here
    // run output rate first, the reverse of bv_resampler_config_init.
    if (sampleRateOut == sampleRateIn) return frameCountIn;
    if (frameCountIn == 0) return 0;
    const bv_resampler_config config = bv_resampler_config_init(
        bv_format_s16, 1, sampleRateIn, sampleRateOut, bv_resample_algorithm_linear);
    // No uninit follows, since that call only destroys sinc state and this resampler is linear. A
    // failed init is reported as 0 frames.
    bv_resampler resampler;
    if (bv_resampler_init(&config, &resampler) != BV_SUCCESS) return 0;
    return bv_resampler_get_expected_output_frame_count(&resampler, frameCountIn);
}

} // extern "C"
