// Band-pass filters: the second-order bv_bpf2 (peak gain q at the centre frequency) and the
// cascade bv_bpf of identical sections.
#include "filters/cascade.h"
#include "filters/second_order.h"

#include <cstring>

namespace {

using namespace bv::filters;

// Shared body of bv_bpf_init and bv_bpf_reinit: isNew selects which section call is made and
// whether the section count may differ from the stored one.
bv_result bpf_setup(const bv_bpf_config* pConfig, bv_bpf* pBPF, bool isNew) {
    if (pConfig == nullptr || pBPF == nullptr) return BV_INVALID_ARGS;
    const bv_result layout =
        check_layout(pConfig->format, pConfig->channels, pBPF->format, pBPF->channels);
    if (layout != BV_SUCCESS) return layout;
    // Each section accounts for two orders, so an odd order has no matching layout and is refused.
    // Order 0 passes and gives a filter with no sections.
    if (pConfig->order > kMaxOrder || pConfig->order % 2 != 0) return BV_INVALID_ARGS;

    const uint32_t count = pConfig->order / 2;
    // A reinit must keep the section count: a filter set up with order 4 holds 2 sections, so a
    // config of order 6 (count 3) returns BV_INVALID_OPERATION before any section is touched.
    if (!isNew && count != pBPF->bpf2Count) return BV_INVALID_OPERATION;

    // One config serves every section, with the same frequency and kDefaultQ, whereas the
    // Butterworth set-up computes a separate q for each section.
    const bv_bpf2_config config{pConfig->format, pConfig->channels, pConfig->sampleRate,
                                pConfig->cutoffFrequency, kDefaultQ};
    for (uint32_t i = 0; i < count; ++i) {
        const bv_result result =
            isNew ? bv_bpf2_init(&config, &pBPF->bpf2[i]) : bv_bpf2_reinit(&config, &pBPF->bpf2[i]);
        if (result != BV_SUCCESS) return result;
    }

    // Stored only after every section has succeeded, so a failed init leaves the count and layout
    // zeroed.
    pBPF->bpf2Count = count;
    pBPF->format = pConfig->format;
    pBPF->channels = pConfig->channels;
    return BV_SUCCESS;
}

} // namespace

extern "C" {

BV_API bv_bpf2_config bv_bpf2_config_init(bv_format format, uint32_t channels, uint32_t sampleRate,
                                          double cutoffFrequency, double q) {
    return bv_bpf2_config{format, channels, sampleRate, cutoffFrequency, default_q(q)};
}

BV_API bv_result bv_bpf2_init(const bv_bpf2_config* pConfig, bv_bpf2* pBPF) {
    return second_order_init(pConfig, pBPF, bpf2_design);
}

BV_API bv_result bv_bpf2_reinit(const bv_bpf2_config* pConfig, bv_bpf2* pBPF) {
    return second_order_reinit(pConfig, pBPF, bpf2_design);
}

BV_API bv_result bv_bpf2_process_pcm_frames(bv_bpf2* pBPF, void* pFramesOut, const void* pFramesIn,
                                            uint64_t frameCount) {
    return second_order_process(pBPF, pFramesOut, pFramesIn, frameCount);
}

BV_API uint32_t bv_bpf2_get_latency(const bv_bpf2* pBPF) {
    return second_order_latency(pBPF);
}

BV_API bv_bpf_config bv_bpf_config_init(bv_format format, uint32_t channels, uint32_t sampleRate,
                                        double cutoffFrequency, uint32_t order) {
    // The order is capped at kMaxOrder but not rounded to even; an odd value below the cap is
    // stored as given and refused later by bpf_setup.
    return bv_bpf_config{format, channels, sampleRate, cutoffFrequency,
                         order < kMaxOrder ? order : kMaxOrder};
}

BV_API bv_result bv_bpf_init(const bv_bpf_config* pConfig, bv_bpf* pBPF) {
    if (pBPF == nullptr) return BV_INVALID_ARGS;
    // Cleared before the config is checked, so a null config still leaves a zeroed object.
    // bpf_setup also reads the stored format and channels, which must not be indeterminate.
    std::memset(pBPF, 0, sizeof(*pBPF));
    if (pConfig == nullptr) return BV_INVALID_ARGS;
    return bpf_setup(pConfig, pBPF, true);
}

BV_API bv_result bv_bpf_reinit(const bv_bpf_config* pConfig, bv_bpf* pBPF) {
    // No memset here: bpf_setup needs the stored layout and section count to compare with the new
    // config.
    return bpf_setup(pConfig, pBPF, false);
}

BV_API bv_result bv_bpf_process_pcm_frames(bv_bpf* pBPF, void* pFramesOut, const void* pFramesIn,
                                           uint64_t frameCount) {
    const bv_result check = cascade_check_process(pBPF, pFramesOut, pFramesIn);
    if (check != BV_SUCCESS) return check;
    // Keeps the loop below within the bounds of chain, which has kMaxOrder / 2 entries.
    if (pBPF->bpf2Count > kMaxOrder / 2) return BV_INVALID_OPERATION;
    bv_biquad* chain[kMaxOrder / 2];
    for (uint32_t i = 0; i < pBPF->bpf2Count; ++i) {
        chain[i] = &pBPF->bpf2[i].bq;
    }
    // All sections form a single stage, so process_biquad_chain sees the whole chain and can fuse
    // it. With no sections there are no stages, and run_cascade just copies the input to the
    // output unless both are the same buffer.
    return run_cascade(pBPF->bpf2Count > 0 ? 1 : 0,
                       bv_get_bytes_per_frame(pBPF->format, pBPF->channels), pFramesOut, pFramesIn,
                       frameCount, [&](uint32_t, void* pChunk, uint64_t frames) {
                           return process_biquad_chain(chain, pBPF->bpf2Count, pChunk, frames);
                       });
}

BV_API uint32_t bv_bpf_get_latency(const bv_bpf* pBPF) {
    // Two frames per section, as bv_biquad_get_latency reports for one biquad: order 4 has 2
    // sections and returns 4.
    return pBPF == nullptr ? 0 : 2 * pBPF->bpf2Count;
}

} // extern "C"
