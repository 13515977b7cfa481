// Equalisers: notch, peaking and the two shelves, each a design on one biquad.
#include "filters/second_order.h"

namespace {
using namespace bv::filters;
} // namespace

extern "C" {

// Here q comes before frequency, the reverse of bv_bpf2_config_init, which takes the frequency
// first. Both are doubles, so the compiler accepts swapped arguments.
BV_API bv_notch2_config bv_notch2_config_init(bv_format format, uint32_t channels,
                                              uint32_t sampleRate, double q, double frequency) {
    // The initialiser is positional, so its order has to follow the field order of
    // bv_notch2_config. Only q passes through default_q; the other values are stored as given.
    return bv_notch2_config{format, channels, sampleRate, default_q(q), frequency};
}

BV_API bv_result bv_notch2_init(const bv_notch2_config* pConfig, bv_notch2* pFilter) {
    // The design function passed here is what makes this filter a notch; the set-up helper is
    // shared with the other second-order filters.
    return second_order_init(pConfig, pFilter, notch2_design);
}

BV_API bv_result bv_notch2_reinit(const bv_notch2_config* pConfig, bv_notch2* pFilter) {
    // Must name the same design as bv_notch2_init, or a reinit would turn the filter into a
    // different kind.
    return second_order_reinit(pConfig, pFilter, notch2_design);
}

BV_API bv_result bv_notch2_process_pcm_frames(bv_notch2* pFilter, void* pFramesOut,
                                              const void* pFramesIn, uint64_t frameCount) {
    // No design is passed: the coefficients were fixed by the last init or reinit, so processing
    // is the same call for each filter in this file.
    return second_order_process(pFilter, pFramesOut, pFramesIn, frameCount);
}

BV_API uint32_t bv_notch2_get_latency(const bv_notch2* pFilter) {
    return second_order_latency(pFilter);
}

BV_API bv_peak2_config bv_peak2_config_init(bv_format format, uint32_t channels,
                                            uint32_t sampleRate, double gainDB, double q,
                                            double frequency) {
    // gainDB is stored unchanged, so a gain of 0 stays 0, while q goes through default_q as it
    // does for the notch.
    return bv_peak2_config{format, channels, sampleRate, gainDB, default_q(q), frequency};
}

BV_API bv_result bv_peak2_init(const bv_peak2_config* pConfig, bv_peak2* pFilter) {
    // Differs from the notch set-up only in the design, which here also has a gainDB in its config
    // to work from.
    return second_order_init(pConfig, pFilter, peak2_design);
}

BV_API bv_result bv_peak2_reinit(const bv_peak2_config* pConfig, bv_peak2* pFilter) {
    // Changing the gain, q or frequency of an existing filter goes through here, with the design
    // used at init.
    return second_order_reinit(pConfig, pFilter, peak2_design);
}

BV_API bv_result bv_peak2_process_pcm_frames(bv_peak2* pFilter, void* pFramesOut,
                                             const void* pFramesIn, uint64_t frameCount) {
    return second_order_process(pFilter, pFramesOut, pFramesIn, frameCount);
}

BV_API uint32_t bv_peak2_get_latency(const bv_peak2* pFilter) {
    return second_order_latency(pFilter);
}

// The shelves take their slope as given: a slope of 0 is the caller's choice, not a default.
BV_API bv_loshelf2_config bv_loshelf2_config_init(bv_format format, uint32_t channels,
                                                  uint32_t sampleRate, double gainDB,
                                                  double shelfSlope, double frequency) {
    // gainDB, shelfSlope and frequency are adjacent doubles in a positional initialiser, so a
    // changed order would still compile but put values in the wrong fields.
    return bv_loshelf2_config{format, channels, sampleRate, gainDB, shelfSlope, frequency};
}

BV_API bv_result bv_loshelf2_init(const bv_loshelf2_config* pConfig, bv_loshelf2* pFilter) {
    // The low and high shelf configs are filled with the same values in the same order; the design
    // named here decides which side of the spectrum is shelved.
    return second_order_init(pConfig, pFilter, loshelf2_design);
}

BV_API bv_result bv_loshelf2_reinit(const bv_loshelf2_config* pConfig, bv_loshelf2* pFilter) {
    // Keep this design paired with the one in bv_loshelf2_init.
    return second_order_reinit(pConfig, pFilter, loshelf2_design);
}

BV_API bv_result bv_loshelf2_process_pcm_frames(bv_loshelf2* pFilter, void* pFramesOut,
                                                const void* pFramesIn, uint64_t frameCount) {
    return second_order_process(pFilter, pFramesOut, pFramesIn, frameCount);
}

BV_API uint32_t bv_loshelf2_get_latency(const bv_loshelf2* pFilter) {
    return second_order_latency(pFilter);
}

BV_API bv_hishelf2_config bv_hishelf2_config_init(bv_format format, uint32_t channels,
                                                  uint32_t sampleRate, double gainDB,
                                                  double shelfSlope, double frequency) {
    // As with the low shelf, the slope bypasses default_q, so a slope of 0 reaches the config as
    // 0.
    return bv_hishelf2_config{format, channels, sampleRate, gainDB, shelfSlope, frequency};
}

BV_API bv_result bv_hishelf2_init(const bv_hishelf2_config* pConfig, bv_hishelf2* pFilter) {
    // The high-shelf counterpart of bv_loshelf2_init, where only the types and the design change.
    return second_order_init(pConfig, pFilter, hishelf2_design);
}

BV_API bv_result bv_hishelf2_reinit(const bv_hishelf2_config* pConfig, bv_hishelf2* pFilter) {
    // Needs hishelf2_design, matching init, so that new parameters keep the shelf on the same
    // side.
    return second_order_reinit(pConfig, pFilter, hishelf2_design);
}

BV_API bv_result bv_hishelf2_process_pcm_frames(bv_hishelf2* pFilter, void* pFramesOut,
                                                const void* pFramesIn, uint64_t frameCount) {
    return second_order_process(pFilter, pFramesOut, pFramesIn, frameCount);
}

BV_API uint32_t bv_hishelf2_get_latency(const bv_hishelf2* pFilter) {
    return second_order_latency(pFilter);
}

} // extern "C"
