// The band-limited resampler: history, tables and the processing loop.
#include "conversion/sinc_resampler.h"

#include "conversion/sinc_design.h"
#include "core/format.h"
#include "core/memory.h"

#include <cstring>

namespace bv::sinc {
namespace {

// New frames the history takes between two moves of its window back to the front.
constexpr uint32_t kHistoryBlock = 1024;
// An interpolated table is held to 4 Mi coefficients (16 MiB); only a filter kept long across a
// rate change from far down to up would need more, and gets fewer phases instead.
constexpr uint64_t kMaxTableFloats = uint64_t{1} << 22;

struct reduced {
    uint32_t in;
    uint32_t out;
};

bool reduce(uint32_t rateIn, uint32_t rateOut, reduced* pOut) {
    if (rateIn == 0 || rateOut == 0) return false;
    const uint32_t g = bv::resample::gcd(rateIn, rateOut);
    pOut->in = rateIn / g;
    pOut->out = rateOut / g;
    return uint64_t{pOut->in} <= uint64_t{pOut->out} * kMaxDownsampling;
}

struct table_plan {
    uint32_t phases; // 0: exact
    uint32_t rows;
};

// Exact when the reduced output rate has no more phases than an interpolated table would; the
// bound on the coefficients holds for both (taps never exceed 624 x 256, so 17 rows fit).
table_plan plan_table(uint32_t quality, reduced rates, uint32_t taps) {
    uint64_t phases = interpolated_phases(quality, rates.in, rates.out);
    const uint64_t limit = kMaxTableFloats / taps - 1;
    if (phases > limit) phases = limit < 16 ? 16 : limit;
    if (rates.out <= phases) return {0, rates.out};
    return {static_cast<uint32_t>(phases), static_cast<uint32_t>(phases + 1)};
}

// Designs the table for the rates into the current buffer when it is large enough, else into a
// new one; on failure nothing has changed.
bv_result build_table(bv_sinc_resampler& r, reduced rates) {
    const table_plan plan = plan_table(r.quality, rates, r.taps);
    const kernel k = design(r.quality, rates.in, rates.out, r.taps);
    const uint64_t floats = uint64_t{plan.rows} * r.taps;
    const bv_allocation_callbacks cb = default_allocation_callbacks();
    float* pTable = r.pTable;
    if (floats > r.tableCapacity) {
        pTable = static_cast<float*>(allocate(cb, static_cast<size_t>(floats) * sizeof(float)));
        if (pTable == nullptr) return BV_OUT_OF_MEMORY;
    }
    if (!fill_table(k, plan.phases != 0 ? plan.phases : rates.out, plan.rows, pTable)) {
        if (pTable != r.pTable) release(cb, pTable);
        return BV_OUT_OF_MEMORY;
    }
    if (pTable != r.pTable) {
        release(cb, r.pTable);
        r.pTable = pTable;
        r.tableCapacity = floats;
    }
    r.phases = plan.phases;
    return BV_SUCCESS;
}

void set_clock_rates(bv_sinc_resampler& r, reduced rates) {
    const uint32_t oldOut = r.clock.out;
    r.clock.in = rates.in;
    r.clock.out = rates.out;
    r.advanceInt = rates.in / rates.out;
    r.advanceFrac = rates.in % rates.out;
    bv::resample::rescale(r.clock, oldOut, rates.out);
}

inline float to_float(float v) {
    return v;
}
inline float to_float(int16_t v) {
    return static_cast<float>(v);
}

template <typename T> T from_float(float y);
template <> inline float from_float<float>(float y) {
    return y;
}
// Rounded half away from zero and clamped to the s16 range.
template <> inline int16_t from_float<int16_t>(float y) {
    if (!(y > -32768.5f)) return -32768;
    if (!(y < 32767.5f)) return 32767;
    return static_cast<int16_t>(y >= 0.0f ? y + 0.5f : y - 0.5f);
}

// Appends n frames (zeros for a null input), moving the window back to the front of the history
// whenever the history is full.
template <typename T> void push(bv_sinc_resampler& r, const T* in, uint64_t n) {
    const uint32_t channels = r.channels;
    while (n > 0) {
        if (r.fill == r.span) {
            for (uint32_t c = 0; c < channels; ++c) {
                float* h = r.pHistory + static_cast<size_t>(c) * r.span;
                std::memmove(h, h + (r.span - r.taps), sizeof(float) * r.taps);
            }
            r.fill = r.taps;
        }
        const uint64_t room = r.span - r.fill;
        const auto m = static_cast<uint32_t>(n < room ? n : room);
        for (uint32_t c = 0; c < channels; ++c) {
            float* dst = r.pHistory + static_cast<size_t>(c) * r.span + r.fill;
            if (in == nullptr) {
                std::memset(dst, 0, sizeof(float) * m);
            } else {
                for (uint32_t k = 0; k < m; ++k)
                    dst[k] = to_float(in[static_cast<size_t>(k) * channels + c]);
            }
        }
        r.fill += m;
        if (in != nullptr) in += static_cast<size_t>(m) * channels;
        n -= m;
    }
}

template <typename T> void output_frame(const bv_sinc_resampler& r, T* y) {
    const float* window = r.pHistory + (r.fill - r.taps);
    const uint32_t taps = r.taps;
    const size_t span = r.span;
    const bv::sinc::dot_kernels& k = *r.pDot;
    float pair[2];
    if (r.phases == 0) {
        // Channels in pairs against the one row.
        const float* row = r.pTable + static_cast<size_t>(r.clock.tf) * taps;
        uint32_t c = 0;
        for (; c + 1 < r.channels; c += 2) {
            const float* w = window + c * span;
            k.dot2(w, row, w + span, row, taps, pair);
            y[c] = from_float<T>(pair[0]);
            y[c + 1] = from_float<T>(pair[1]);
        }
        if (c < r.channels) y[c] = from_float<T>(k.dot(window + c * span, row, taps));
        return;
    }
    // The fraction in units of 1 / phases: row index and the remainder as a blend weight.
    const uint64_t position = uint64_t{r.clock.tf} * r.phases;
    const auto index = static_cast<size_t>(position / r.clock.out);
    const float t = static_cast<float>(position % r.clock.out) / static_cast<float>(r.clock.out);
    const float* rowA = r.pTable + index * taps;
    const float* rowB = rowA + taps;
    for (uint32_t c = 0; c < r.channels; ++c) {
        const float* w = window + c * span;
        k.dot2(w, rowA, w, rowB, taps, pair);
        y[c] = from_float<T>((pair[1] - pair[0]) * t + pair[0]);
    }
}

template <typename T>
void run(bv_sinc_resampler& r, const T* in, uint64_t available, T* out, uint64_t wanted,
         uint64_t* pLoaded, uint64_t* pProduced) {
    const uint32_t channels = r.channels;
    uint64_t loaded = 0;
    uint64_t produced = 0;
    while (produced < wanted) {
        if (r.clock.ti > 0) {
            const uint64_t left = available - loaded;
            const uint64_t n = r.clock.ti < left ? r.clock.ti : left;
            push<T>(r, in != nullptr ? in + loaded * channels : nullptr, n);
            loaded += n;
            r.position += n;
            r.clock.ti -= static_cast<uint32_t>(n);
            if (r.clock.ti > 0) break;
        }
        if (out != nullptr) output_frame<T>(r, out + produced * channels);
        bv::resample::advance(r.clock, r.advanceInt, r.advanceFrac);
        produced += 1;
    }
    *pLoaded = loaded;
    *pProduced = produced;
}

} // namespace

bv_result create(const bv_resampler_config& config, bv_sinc_resampler** ppOut) {
    *ppOut = nullptr;
    reduced rates{};
    if (!bv::valid_channel_count(config.channels) || config.sincQuality > kMaxQuality ||
        !reduce(config.sampleRateIn, config.sampleRateOut, &rates)) {
        return BV_INVALID_ARGS;
    }
    const bv_allocation_callbacks cb = default_allocation_callbacks();
    auto* r = static_cast<bv_sinc_resampler*>(allocate(cb, sizeof(bv_sinc_resampler)));
    if (r == nullptr) return BV_OUT_OF_MEMORY;
    std::memset(r, 0, sizeof(*r));
    r->format = config.format;
    r->channels = config.channels;
    r->quality = config.sincQuality;
    r->taps = taps_for(r->quality, rates.in, rates.out);
    r->span = r->taps + kHistoryBlock;
    r->fill = r->taps;
    const size_t historyBytes = sizeof(float) * r->span * size_t{r->channels};
    r->pHistory = static_cast<float*>(allocate(cb, historyBytes));
    if (r->pHistory == nullptr) {
        destroy(r);
        return BV_OUT_OF_MEMORY;
    }
    std::memset(r->pHistory, 0, historyBytes);
    const bv_result result = build_table(*r, rates);
    if (result != BV_SUCCESS) {
        destroy(r);
        return result;
    }
    set_clock_rates(*r, rates);
    r->clock.ti = 1;
    r->clock.tf = 0;
    r->inputEnd = UINT64_MAX;
    r->pDot = &active_dot();
    *ppOut = r;
    return BV_SUCCESS;
}

void destroy(bv_sinc_resampler* p) {
    if (p == nullptr) return;
    const bv_allocation_callbacks cb = default_allocation_callbacks();
    release(cb, p->pTable);
    release(cb, p->pHistory);
    release(cb, p);
}

bv_result process(bv_sinc_resampler& r, const void* pIn, uint64_t* pCountIn, void* pOut,
                  uint64_t* pCountOut) {
    const uint64_t available = *pCountIn;
    const uint64_t wanted = *pCountOut;
    *pCountIn = 0;
    *pCountOut = 0;
    if (wanted == 0) return BV_SUCCESS;
    switch (r.format) {
        case bv_format_f32:
            run<float>(r, static_cast<const float*>(pIn), available, static_cast<float*>(pOut),
                       wanted, pCountIn, pCountOut);
            return BV_SUCCESS;
        case bv_format_s16:
            run<int16_t>(r, static_cast<const int16_t*>(pIn), available,
                         static_cast<int16_t*>(pOut), wanted, pCountIn, pCountOut);
            return BV_SUCCESS;
        default: return BV_INVALID_ARGS;
    }
}

bv_result set_rate(bv_sinc_resampler& r, uint32_t rateIn, uint32_t rateOut) {
    reduced rates{};
    if (!reduce(rateIn, rateOut, &rates)) return BV_INVALID_ARGS;
    const bv_result result = build_table(r, rates);
    if (result != BV_SUCCESS) return result;
    set_clock_rates(r, rates);
    return BV_SUCCESS;
}

uint64_t required_input(const bv_sinc_resampler& r, uint64_t outputFrames) {
    return outputFrames == 0 ? 0 : bv::resample::required_input(r.clock, outputFrames);
}

uint64_t expected_output(const bv_sinc_resampler& r, uint64_t inputFrames) {
    return bv::resample::expected_output(r.clock, inputFrames);
}

uint64_t input_latency(const bv_sinc_resampler& r) {
    return r.taps / 2;
}

uint64_t output_latency(const bv_sinc_resampler& r) {
    return input_latency(r) * r.clock.out / r.clock.in;
}

namespace {

// Where an aligned output frame k lies: the newest input frame of its window (the frame taps / 2
// past the whole part of its time k * in' / out') and the fraction past that whole part.
struct aligned_time {
    bv::resample::u128 newest;
    uint32_t fraction;
};

aligned_time aligned_time_of(const bv_sinc_resampler& r, uint64_t outputIndex) {
    const bv::resample::u128 t = static_cast<bv::resample::u128>(outputIndex) * r.clock.in;
    return {t / r.clock.out + r.taps / 2, static_cast<uint32_t>(t % r.clock.out)};
}

// The first frame of that window; frames before the stream's start are the history's zeros.
bv::resample::u128 window_start(const bv_sinc_resampler& r, const aligned_time& at) {
    return at.newest + 1 >= r.taps ? at.newest + 1 - r.taps : 0;
}

} // namespace

uint64_t aligned_first_input(const bv_sinc_resampler& r, uint64_t outputIndex) {
    return bv::resample::saturate(window_start(r, aligned_time_of(r, outputIndex)));
}

void align(bv_sinc_resampler& r, uint64_t outputIndex) {
    const aligned_time at = aligned_time_of(r, outputIndex);
    const bv::resample::u128 first = window_start(r, at);
    std::memset(r.pHistory, 0, sizeof(float) * r.span * size_t{r.channels});
    r.fill = r.taps;
    // At most taps frames to load, so the count fits the clock.
    r.clock.ti = static_cast<uint32_t>(at.newest + 1 - first);
    r.clock.tf = at.fraction;
    r.position = bv::resample::saturate(first);
    r.inputEnd = UINT64_MAX;
}

} // namespace bv::sinc
