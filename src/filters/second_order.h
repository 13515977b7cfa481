// The second-order filters are a design on top of one bv_biquad: these templates give each of
// them the same set-up, processing and latency behaviour.
#pragma once

#include "filters/filter_design.h"

#include <cstring>

namespace bv::filters {

// The templates below call a design by plain function pointer and hand it a dereferenced
// configuration, so each of them rules out a null pConfig first.
template <class Config> using design_fn = bv_biquad_config (*)(const Config&);

template <class Filter, class Config>
bv_result second_order_init(const Config* pConfig, Filter* pFilter, design_fn<Config> design) {
    if (pFilter == nullptr) return BV_INVALID_ARGS;
    // Clearing comes before the pConfig test, so a failed init still leaves a filter of all zero
    // bytes, not indeterminate memory.
    std::memset(pFilter, 0, sizeof(*pFilter));
    if (pConfig == nullptr) return BV_INVALID_ARGS;
    const bv_biquad_config coefficients = design(*pConfig);
    // Only init tests the channel count, and it does so before the biquad is touched.
    if (!is_supported_channel_count(pConfig->channels)) return BV_INVALID_ARGS;
    return bv_biquad_reinit(&coefficients, &pFilter->bq);
}

// Unlike init, this does not clear the filter first: whatever bq already holds is still there when
// bv_biquad_reinit receives the new coefficients.
template <class Filter, class Config>
bv_result second_order_reinit(const Config* pConfig, Filter* pFilter, design_fn<Config> design) {
    if (pConfig == nullptr || pFilter == nullptr) return BV_INVALID_ARGS;
    const bv_biquad_config coefficients = design(*pConfig);
    return bv_biquad_reinit(&coefficients, &pFilter->bq);
}

template <class Filter>
bv_result second_order_process(Filter* pFilter, void* pFramesOut, const void* pFramesIn,
                               uint64_t frameCount) {
    if (pFilter == nullptr) return BV_INVALID_ARGS;
    return bv_biquad_process_pcm_frames(&pFilter->bq, pFramesOut, pFramesIn, frameCount);
}

template <class Filter> uint32_t second_order_latency(const Filter* pFilter) {
    return pFilter == nullptr ? 0 : bv_biquad_get_latency(&pFilter->bq);
}

} // namespace bv::filters
