// Set-up shared by the one-pole sections (bv_lpf1, bv_hpf1): the two differ only in how the pole
// is derived and in their recurrence.
#pragma once

#include "filters/filter_design.h"

#include <cstring>

namespace bv::filters {

template <class Filter, class Config>
bv_result first_order_reinit(const Config* pConfig, Filter* pFilter,
                             double (*pole)(uint32_t sampleRate, double cutoff)) {
    if (pConfig == nullptr || pFilter == nullptr) return BV_INVALID_ARGS;
    const bv_result layout =
        check_layout(pConfig->format, pConfig->channels, pFilter->format, pFilter->channels);
    if (layout != BV_SUCCESS) return layout;

    const double a = pole(pConfig->sampleRate, pConfig->cutoffFrequency);
    pFilter->format = pConfig->format;
    pFilter->channels = pConfig->channels;
    if (pConfig->format == bv_format_f32) {
        pFilter->a.f32 = static_cast<float>(a);
    } else {
        pFilter->a.s32 = to_q14(a);
    }
    return BV_SUCCESS;
}

template <class Filter, class Config>
bv_result first_order_init(const Config* pConfig, Filter* pFilter,
                           double (*pole)(uint32_t sampleRate, double cutoff)) {
    if (pFilter == nullptr) return BV_INVALID_ARGS;
    std::memset(pFilter, 0, sizeof(*pFilter));
    if (pConfig == nullptr || !is_supported_channel_count(pConfig->channels)) {
        return BV_INVALID_ARGS;
    }
    return first_order_reinit(pConfig, pFilter, pole);
}

// Null checks and the layout of an unconfigured object, before any sample is touched.
template <class Filter>
bv_result first_order_check_process(const Filter* pFilter, const void* pOut, const void* pIn) {
    if (pFilter == nullptr || pOut == nullptr || pIn == nullptr) return BV_INVALID_ARGS;
    if (!is_supported_format(pFilter->format) || !is_supported_channel_count(pFilter->channels)) {
        return BV_INVALID_OPERATION;
    }
    return BV_SUCCESS;
}

} // namespace bv::filters
