// Cascades of sections: the Butterworth low- and high-pass set-up and the block loop shared with
// the band-pass cascade.
#pragma once

#include "core/format.h"
#include "filters/biquad_chain.h"
#include "filters/filter_design.h"

#include <cstring>

namespace bv::filters {

// Small enough that a chunk stays in L1 while every stage passes over it.
inline constexpr uint32_t kCascadeChunkBytes = 8192;

// Runs stages 0..stageCount-1, in order, in place over the output. The stages are causal per
// sample, so handing them the buffer chunk by chunk gives the same result as frame by frame while
// each stage still gets a run of frames to itself.
template <class RunStage>
bv_result run_cascade(uint32_t stageCount, uint32_t bytesPerFrame, void* pFramesOut,
                      const void* pFramesIn, uint64_t frameCount, RunStage runStage) {
    auto* pOut = static_cast<unsigned char*>(pFramesOut);
    const auto* pIn = static_cast<const unsigned char*>(pFramesIn);
    const bool inPlace = pFramesOut == pFramesIn;
    const uint64_t chunkFrames =
        bytesPerFrame >= kCascadeChunkBytes ? 1 : kCascadeChunkBytes / bytesPerFrame;
    for (uint64_t done = 0; done < frameCount;) {
        const uint64_t frames = frameCount - done < chunkFrames ? frameCount - done : chunkFrames;
        unsigned char* pChunk = pOut + done * bytesPerFrame;
        if (!inPlace) std::memcpy(pChunk, pIn + done * bytesPerFrame, frames * bytesPerFrame);
        for (uint32_t i = 0; i < stageCount; ++i) {
            const bv_result result = runStage(i, pChunk, frames);
            if (result != BV_SUCCESS) return result;
        }
        done += frames;
    }
    return BV_SUCCESS;
}

// Null checks and the stored layout of a cascade before processing.
template <class Filter>
bv_result cascade_check_process(const Filter* pFilter, const void* pOut, const void* pIn) {
    if (pFilter == nullptr || pOut == nullptr || pIn == nullptr) return BV_INVALID_ARGS;
    if (!is_supported_format(pFilter->format) || !is_supported_channel_count(pFilter->channels)) {
        return BV_INVALID_OPERATION;
    }
    return BV_SUCCESS;
}

// Traits describe one Butterworth family (low- or high-pass): its object, its one-pole and its
// second-order section types and their set-up functions.
template <class Traits>
bv_result butterworth_setup(const typename Traits::config* pConfig,
                            typename Traits::filter* pFilter, bool isNew) {
    if (pConfig == nullptr || pFilter == nullptr) return BV_INVALID_ARGS;
    const bv_result layout =
        check_layout(pConfig->format, pConfig->channels, pFilter->format, pFilter->channels);
    if (layout != BV_SUCCESS) return layout;
    if (pConfig->order > kMaxOrder) return BV_INVALID_ARGS;

    const uint32_t firstCount = pConfig->order % 2;
    const uint32_t secondCount = pConfig->order / 2;
    if (!isNew && (firstCount != Traits::first_count(*pFilter) ||
                   secondCount != Traits::second_count(*pFilter))) {
        return BV_INVALID_OPERATION;
    }

    if (firstCount == 1) {
        const typename Traits::first_config config{
            pConfig->format, pConfig->channels, pConfig->sampleRate, pConfig->cutoffFrequency, 0.5};
        typename Traits::first* pSection = Traits::first_sections(*pFilter);
        const bv_result result =
            isNew ? Traits::first_init(&config, pSection) : Traits::first_reinit(&config, pSection);
        if (result != BV_SUCCESS) return result;
    }
    for (uint32_t i = 0; i < secondCount; ++i) {
        const typename Traits::second_config config{pConfig->format, pConfig->channels,
                                                    pConfig->sampleRate, pConfig->cutoffFrequency,
                                                    butterworth_section_q(pConfig->order, i)};
        typename Traits::second* pSection = Traits::second_sections(*pFilter) + i;
        const bv_result result = isNew ? Traits::second_init(&config, pSection)
                                       : Traits::second_reinit(&config, pSection);
        if (result != BV_SUCCESS) return result;
    }

    Traits::first_count(*pFilter) = firstCount;
    Traits::second_count(*pFilter) = secondCount;
    pFilter->format = pConfig->format;
    pFilter->channels = pConfig->channels;
    pFilter->sampleRate = pConfig->sampleRate;
    return BV_SUCCESS;
}

template <class Traits>
bv_result butterworth_init(const typename Traits::config* pConfig,
                           typename Traits::filter* pFilter) {
    if (pFilter == nullptr) return BV_INVALID_ARGS;
    std::memset(pFilter, 0, sizeof(*pFilter));
    if (pConfig == nullptr) return BV_INVALID_ARGS;
    return butterworth_setup<Traits>(pConfig, pFilter, true);
}

template <class Traits>
bv_result butterworth_process(typename Traits::filter* pFilter, void* pFramesOut,
                              const void* pFramesIn, uint64_t frameCount) {
    const bv_result check = cascade_check_process(pFilter, pFramesOut, pFramesIn);
    if (check != BV_SUCCESS) return check;
    const uint32_t firstCount = Traits::first_count(*pFilter);
    const uint32_t secondCount = Traits::second_count(*pFilter);
    if (firstCount > 1 || secondCount > kMaxOrder / 2) return BV_INVALID_OPERATION;
    bv_biquad* chain[kMaxOrder / 2];
    for (uint32_t i = 0; i < secondCount; ++i) {
        chain[i] = &Traits::second_sections(*pFilter)[i].bq;
    }
    // The one-pole is a stage of its own; the second-order sections run together as one.
    const uint32_t stages = firstCount + (secondCount > 0 ? 1 : 0);
    return run_cascade(stages, bv_get_bytes_per_frame(pFilter->format, pFilter->channels),
                       pFramesOut, pFramesIn, frameCount,
                       [&](uint32_t stage, void* pChunk, uint64_t frames) {
                           return stage < firstCount
                                      ? Traits::first_process(Traits::first_sections(*pFilter),
                                                              pChunk, pChunk, frames)
                                      : process_biquad_chain(chain, secondCount, pChunk, frames);
                       });
}

template <class Traits> uint32_t butterworth_latency(const typename Traits::filter* pFilter) {
    if (pFilter == nullptr) return 0;
    return Traits::first_count(*pFilter) + 2 * Traits::second_count(*pFilter);
}

} // namespace bv::filters
