// The band-limited resampler: history, tables and the processing loop.
#include "conversion/sinc_resampler.h"

#include "conversion/sinc_design.h"
#include "conversion/sinc_planar.h"
#include "core/format.h"
#include "core/memory.h"

#include <cstring>
#include <type_traits>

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

// The table's rates: the input's reduced rates with the stage's factor on the input side. False
// when they do not fit 32 bits.
bool stage_rates(reduced rates, uint32_t factor, reduced* pOut) {
    const uint32_t g = bv::resample::gcd(factor, rates.out);
    const uint64_t in = uint64_t{rates.in} * (factor / g);
    if (in > UINT32_MAX) return false;
    pOut->in = static_cast<uint32_t>(in);
    pOut->out = rates.out / g;
    return true;
}

struct table_plan {
    uint32_t phases; // 0: exact
    uint32_t rows;
};

// Exact when the reduced output rate has no more phases than an interpolated table would; the
// bound on the coefficients holds for both (taps never exceed 624 x 256, so 17 rows fit).
// An interpolator after the low-pass is not smoother when it goes down, so its phases are the
// level's own.
table_plan plan_table(uint32_t quality, reduced rates, uint32_t taps, bool twoStage) {
    uint64_t phases = twoStage ? interpolated_phases(quality, 1, 1)
                               : interpolated_phases(quality, rates.in, rates.out);
    const uint64_t limit = kMaxTableFloats / taps - 1;
    if (phases > limit) phases = limit < 16 ? 16 : limit;
    if (rates.out <= phases) return {0, rates.out};
    return {static_cast<uint32_t>(phases), static_cast<uint32_t>(phases + 1)};
}

// Designs the table for the rates into the current buffer when it is large enough, else into a
// new one; on failure nothing has changed.
bv_result build_table(bv_sinc_resampler& r, reduced rates, const kernel& k) {
    const table_plan plan = plan_table(r.quality, rates, r.taps, r.pStage != nullptr);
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

// Moves the window (the last taps frames) back to the front of the history.
void slide_history(bv_sinc_resampler& r) {
    for (uint32_t c = 0; c < r.channels; ++c) {
        float* h = r.pHistory + static_cast<size_t>(c) * r.span;
        std::memmove(h, h + (r.fill - r.taps), sizeof(float) * r.taps);
    }
    r.fill = r.taps;
}

// Appends n frames (zeros for a null input), moving the window back to the front of the history
// whenever the history is full.
template <typename T> void push(bv_sinc_resampler& r, const T* in, uint64_t n) {
    const uint32_t channels = r.channels;
    while (n > 0) {
        if (r.fill == r.span) slide_history(r);
        const uint64_t room = r.span - r.fill;
        const auto m = static_cast<uint32_t>(n < room ? n : room);
        deinterleave(in, channels, m, r.pHistory + r.fill, r.span);
        r.fill += m;
        if (in != nullptr) in += static_cast<size_t>(m) * channels;
        n -= m;
    }
}

template <typename T> void output_frame(const bv_sinc_resampler& r, T* y) {
    const float* window = r.pHistory + (r.fill - r.ahead - r.taps);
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

// Output frames computed together from an exact table.
constexpr uint32_t kFrameRun = 64;

// With an exact table and at least two channels: the output frames (up to kFrameRun and `wanted`)
// that the history holds, as output_frame would give them, the channels in pairs through the
// kernel's run of frames. Returns the frames made.
template <typename T> uint32_t output_run(bv_sinc_resampler& r, T* out, uint64_t wanted) {
    uint32_t offsets[kFrameRun];
    const float* rows[kFrameRun];
    const uint32_t taps = r.taps;
    const uint32_t newest = r.fill - taps;
    const float* const table = r.pTable;
    const uint32_t limit = wanted < kFrameRun ? static_cast<uint32_t>(wanted) : kFrameRun;
    bv::resample::clock clock = r.clock;
    uint32_t ahead = r.ahead;
    uint32_t frames = 0;
    for (; frames < limit && clock.ti <= ahead; ++frames) {
        ahead -= clock.ti;
        clock.ti = 0;
        offsets[frames] = newest - ahead;
        rows[frames] = table + static_cast<size_t>(clock.tf) * taps;
        bv::resample::advance(clock, r.advanceInt, r.advanceFrac);
    }
    r.clock = clock;
    r.ahead = ahead;
    const uint32_t channels = r.channels;
    const size_t span = r.span;
    const bv::sinc::dot_kernels& k = *r.pDot;
    float scratch[std::is_same_v<T, float> ? 1 : kFrameRun * BV_MAX_CHANNELS];
    float* y = scratch;
    if constexpr (std::is_same_v<T, float>) y = out;
    uint32_t c = 0;
    for (; c + 1 < channels; c += 2)
        k.frames(r.pHistory + c * span, span, offsets, rows, taps, frames, y + c, channels);
    if (c < channels) {
        const float* x = r.pHistory + c * span;
        for (uint32_t f = 0; f < frames; ++f)
            y[f * channels + c] = k.dot(x + offsets[f], rows[f], taps);
    }
    if constexpr (!std::is_same_v<T, float>) {
        for (uint32_t i = 0; i < frames * channels; ++i)
            out[i] = from_float<T>(y[i]);
    }
    return frames;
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

// Stage frames that the input loaded so far gives and the history has not taken yet (fewer than
// the factor).
inline uint64_t stage_pending(const bv_sinc_resampler& r) {
    return r.pStage->next * r.factor - r.stagePushed;
}

// The two-stage loop: each input frame goes into the low-pass's block and gives `factor` stage
// frames. They go into the history in runs as long as the outputs asked for need (the history
// then runs `ahead` of the clock), and only input those outputs need is loaded.
template <typename T>
void run_two_stage(bv_sinc_resampler& r, const T* in, uint64_t available, T* out, uint64_t wanted,
                   uint64_t* pLoaded, uint64_t* pProduced) {
    fft_stage& stage = *r.pStage;
    const uint32_t channels = r.channels;
    uint64_t loaded = 0;
    uint64_t produced = 0;
    while (produced < wanted) {
        if (r.clock.ti > r.ahead) {
            r.clock.ti -= r.ahead;
            r.ahead = 0;
            const uint64_t needed = bv::resample::required_input(r.clock, wanted - produced);
            if (stage_pending(r) == 0) {
                if (loaded == available) break;
                uint64_t n = (needed - 1) / r.factor + 1;
                if (n > available - loaded) n = available - loaded;
                if (n > fft_stage_missing(stage)) n = fft_stage_missing(stage);
                loaded += fft_stage_load(stage, in != nullptr ? in + loaded * channels : nullptr, n,
                                         *r.pDot);
            }
            uint64_t m = stage_pending(r);
            if (m > needed) m = needed;
            if (m > kHistoryBlock) m = kHistoryBlock;
            if (r.fill + m > r.span) slide_history(r);
            const int64_t q = static_cast<int64_t>(r.stagePushed) - int64_t{r.stageLag};
            for (uint32_t c = 0; c < channels; ++c) {
                fft_stage_copy(stage, c, q, r.pHistory + static_cast<size_t>(c) * r.span + r.fill,
                               static_cast<uint32_t>(m));
            }
            r.fill += static_cast<uint32_t>(m);
            r.stagePushed += m;
            if (m < r.clock.ti) {
                r.clock.ti -= static_cast<uint32_t>(m);
                continue;
            }
            r.ahead = static_cast<uint32_t>(m);
        }
        if (out != nullptr && r.phases == 0 && channels >= 2) {
            produced += output_run<T>(r, out + produced * channels, wanted - produced);
            continue;
        }
        r.ahead -= r.clock.ti;
        r.clock.ti = 0;
        if (out != nullptr) output_frame<T>(r, out + produced * channels);
        bv::resample::advance(r.clock, r.advanceInt, r.advanceFrac);
        produced += 1;
    }
    r.position += loaded;
    *pLoaded = loaded;
    *pProduced = produced;
}

// The cost of a structure per output frame per channel, in multiply-adds of the inner product:
// an FFT of n points counts as n log2 n of them times kFftCost.
constexpr double kFftCost = 0.5;

double log2_of(uint32_t n) {
    double l = 0;
    for (; n > 1; n /= 2)
        l += 1;
    return l;
}

double table_cost(uint32_t quality, reduced rates, uint32_t taps, bool twoStage) {
    return plan_table(quality, rates, taps, twoStage).phases != 0 ? 2.0 * taps : taps;
}

// The low-pass's single-precision transforms leave their rounding at about -135 dB of the
// signal: the levels whose figures reach that deep keep one stage.
constexpr uint32_t kMaxTwoStageQuality = 3;
// Half the span (stage frames) of the low-pass's centre applied directly, by level: the
// transforms then take only the rest, a much smaller signal, so their rounding falls from about
// -135 dB to -138 (level 2, 6 frames) or -140 (level 3, 14 frames). The levels below have figures
// far above -135 dB.
constexpr uint32_t kCentreHalf[kMaxTwoStageQuality + 1] = {0, 0, 6, 14};

// The factor (1 or 2) whose two-stage structure is cheapest, or 0 when one stage is cheaper.
uint32_t choose_factor(uint32_t quality, reduced rates) {
    if (quality > kMaxTwoStageQuality) return 0;
    const double direct = table_cost(quality, rates, taps_for(quality, rates.in, rates.out), false);
    double best = direct;
    uint32_t chosen = 0;
    for (uint32_t factor = 1; factor <= 2; ++factor) {
        reduced stageRates{};
        if (!stage_rates(rates, factor, &stageRates)) continue;
        const uint32_t taps = prefilter_taps(quality, rates.in, rates.out, factor);
        if (!fft_stage_fits(factor, taps)) continue;
        const uint32_t window = fft_stage_block(factor, taps) + (taps - 1) / factor;
        const double points = static_cast<double>(window) * factor;
        const double perBlock =
            kFftCost * (window * log2_of(window) + points * log2_of(window * factor)) +
            2.0 * points;
        // The low-pass's direct part, per stage frame.
        const double centre = 2.0 * kCentreHalf[quality] + 1.0;
        const double perInput = perBlock / fft_stage_block(factor, taps) + centre;
        const double cost =
            perInput * rates.in / rates.out +
            table_cost(quality, stageRates, interpolator_taps(quality, rates.in, rates.out, factor),
                       true);
        if (cost < best) {
            best = cost;
            chosen = factor;
        }
    }
    return chosen;
}

// Sets up the low-pass and the interpolator's length for the chosen factor.
bv_result create_stage(bv_sinc_resampler& r, reduced rates, uint32_t factor) {
    const uint32_t taps = prefilter_taps(r.quality, rates.in, rates.out, factor);
    const bv_result result =
        fft_stage_create(r.channels, factor, taps, kCentreHalf[r.quality], &r.pStage);
    if (result != BV_SUCCESS) return result;
    r.factor = factor;
    r.stageDelay = (taps - 1) / 2;
    r.stageLag = factor * (r.pStage->block - 1);
    r.taps = interpolator_taps(r.quality, rates.in, rates.out, factor);
    return BV_SUCCESS;
}

// The table's kernel for the input's reduced rates, and with two stages the low-pass's.
two_stage_kernels kernels_for(const bv_sinc_resampler& r, reduced rates) {
    if (r.pStage == nullptr) return {{}, design(r.quality, rates.in, rates.out, r.taps)};
    return two_stage(r.quality, rates.in, rates.out, r.factor, r.pStage->taps, r.taps);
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
    r->factor = 1;
    r->taps = taps_for(r->quality, rates.in, rates.out);
    reduced tableRates = rates;
    if (const uint32_t factor = choose_factor(r->quality, rates); factor != 0) {
        const bv_result result = create_stage(*r, rates, factor);
        if (result != BV_SUCCESS) {
            destroy(r);
            return result;
        }
        stage_rates(rates, factor, &tableRates);
    }
    const two_stage_kernels k = kernels_for(*r, rates);
    if (r->pStage != nullptr) fft_stage_design(*r->pStage, k.prefilter.cutoff, k.prefilter.beta);
    r->span = r->taps + kHistoryBlock;
    r->fill = r->taps;
    const size_t historyBytes = sizeof(float) * r->span * size_t{r->channels};
    r->pHistory = static_cast<float*>(allocate(cb, historyBytes));
    if (r->pHistory == nullptr) {
        destroy(r);
        return BV_OUT_OF_MEMORY;
    }
    std::memset(r->pHistory, 0, historyBytes);
    const bv_result result = build_table(*r, tableRates, k.interpolator);
    if (result != BV_SUCCESS) {
        destroy(r);
        return result;
    }
    set_clock_rates(*r, tableRates);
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
    fft_stage_destroy(p->pStage);
    release(cb, p);
}

namespace {

template <typename T>
void process_as(bv_sinc_resampler& r, const T* in, uint64_t available, T* out, uint64_t wanted,
                uint64_t* pLoaded, uint64_t* pProduced) {
    if (r.pStage != nullptr) {
        run_two_stage<T>(r, in, available, out, wanted, pLoaded, pProduced);
    } else {
        run<T>(r, in, available, out, wanted, pLoaded, pProduced);
    }
}

} // namespace

bv_result process(bv_sinc_resampler& r, const void* pIn, uint64_t* pCountIn, void* pOut,
                  uint64_t* pCountOut) {
    const uint64_t available = *pCountIn;
    const uint64_t wanted = *pCountOut;
    *pCountIn = 0;
    *pCountOut = 0;
    if (wanted == 0) return BV_SUCCESS;
    switch (r.format) {
        case bv_format_f32:
            process_as(r, static_cast<const float*>(pIn), available, static_cast<float*>(pOut),
                       wanted, pCountIn, pCountOut);
            return BV_SUCCESS;
        case bv_format_s16:
            process_as(r, static_cast<const int16_t*>(pIn), available, static_cast<int16_t*>(pOut),
                       wanted, pCountIn, pCountOut);
            return BV_SUCCESS;
        default: return BV_INVALID_ARGS;
    }
}

bv_result set_rate(bv_sinc_resampler& r, uint32_t rateIn, uint32_t rateOut) {
    reduced rates{};
    if (!reduce(rateIn, rateOut, &rates)) return BV_INVALID_ARGS;
    reduced tableRates = rates;
    if (r.pStage != nullptr && !stage_rates(rates, r.factor, &tableRates)) return BV_INVALID_ARGS;
    const two_stage_kernels k = kernels_for(r, rates);
    const bv_result result = build_table(r, tableRates, k.interpolator);
    if (result != BV_SUCCESS) return result;
    if (r.pStage != nullptr) fft_stage_design(*r.pStage, k.prefilter.cutoff, k.prefilter.beta);
    set_clock_rates(r, tableRates);
    return BV_SUCCESS;
}

uint64_t required_input(const bv_sinc_resampler& r, uint64_t outputFrames) {
    if (outputFrames == 0) return 0;
    const uint64_t frames = bv::resample::required_input(r.clock, outputFrames);
    if (r.pStage == nullptr) return frames;
    const uint64_t pending = stage_pending(r);
    return frames <= pending ? 0 : (frames - pending - 1) / r.factor + 1;
}

uint64_t expected_output(const bv_sinc_resampler& r, uint64_t inputFrames) {
    if (r.pStage == nullptr) return bv::resample::expected_output(r.clock, inputFrames);
    const bv::resample::u128 frames =
        static_cast<bv::resample::u128>(inputFrames) * r.factor + stage_pending(r);
    return bv::resample::expected_output(r.clock, bv::resample::saturate(frames));
}

uint64_t input_latency(const bv_sinc_resampler& r) {
    return (r.taps / 2 + r.stageDelay + r.stageLag) / r.factor;
}

uint64_t output_latency(const bv_sinc_resampler& r) {
    return input_latency(r) * r.factor * r.clock.out / r.clock.in;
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
    return {t / r.clock.out + r.taps / 2 + r.stageDelay + r.stageLag,
            static_cast<uint32_t>(t % r.clock.out)};
}

// The first frame of that window (history or stage frames); frames before the stream's start are
// the history's zeros.
bv::resample::u128 window_start(const bv_sinc_resampler& r, const aligned_time& at) {
    return at.newest + 1 >= r.taps ? at.newest + 1 - r.taps : 0;
}

// With the low-pass: its block that holds the filtered frame of the window's first frame.
// Held below 2^62 stage frames (far beyond any stream), so that the stage's frame counts and
// positions cannot overflow.
uint64_t stage_block(const bv_sinc_resampler& r, const aligned_time& at) {
    const bv::resample::u128 first = window_start(r, at);
    const bv::resample::u128 q = first > r.stageLag ? first - r.stageLag : 0;
    const uint64_t frames = uint64_t{r.factor} * r.pStage->block;
    const uint64_t limit = (uint64_t{1} << 62) / frames - 1;
    const bv::resample::u128 block = q / frames;
    return block < limit ? static_cast<uint64_t>(block) : limit;
}

// The input frame the low-pass restarts at for that block: its window's first frame.
uint64_t stage_first_input(const bv_sinc_resampler& r, uint64_t block) {
    return fft_stage_window_start(*r.pStage, block);
}

} // namespace

uint64_t aligned_first_input(const bv_sinc_resampler& r, uint64_t outputIndex) {
    const aligned_time at = aligned_time_of(r, outputIndex);
    if (r.pStage == nullptr) return bv::resample::saturate(window_start(r, at));
    return stage_first_input(r, stage_block(r, at));
}

void align(bv_sinc_resampler& r, uint64_t outputIndex) {
    const aligned_time at = aligned_time_of(r, outputIndex);
    bv::resample::u128 first = window_start(r, at);
    if (r.pStage != nullptr) {
        // The low-pass restarts at the window of the block that holds the window's first
        // filtered frame; the stage frames of the input before it are silence in the history.
        const uint64_t block = stage_block(r, at);
        const uint64_t input = stage_first_input(r, block);
        fft_stage_restart(*r.pStage, input, block);
        r.position = input;
        r.stagePushed = input * r.factor;
        first = r.stagePushed;
    } else {
        r.position = bv::resample::saturate(first);
    }
    std::memset(r.pHistory, 0, sizeof(float) * r.span * size_t{r.channels});
    r.fill = r.taps;
    r.ahead = 0;
    // At most taps frames (with the low-pass, its lag and window too) to load: the count fits
    // the clock.
    r.clock.ti = static_cast<uint32_t>(at.newest + 1 - first);
    r.clock.tf = at.fraction;
    r.inputEnd = UINT64_MAX;
}

} // namespace bv::sinc
