// Linear interpolation with exact integer time-keeping. The position of the next output frame is
// inTimeInt whole input frames still to load plus inTimeFrac / out' of the way from x0 to x1,
// where out' is the output rate reduced by the greatest common divisor of the two rates.
#include "conversion/resample_clock.h"
#include "core/format.h"

#include <cmath>
#include <cstring>

namespace {

// Converts the sample rate of interleaved f32 or s16 frames by drawing a line between two
// remembered input frames, x0 and x1. A low-pass filter runs at the higher of the two rates: on
// the input before interpolation when downsampling, otherwise on the output after it. The
// position, both frames and the filter live in the resampler, so a stream can be fed in pieces of
// varying size. Initialisation must succeed before processing, and a later rate change keeps the
// frames and rescales the position.
constexpr size_t kScratchBytes = 4096;

// Returns a snapshot by value, so a change to the clock has no effect until it is copied back, as
// setup_rates does.
bv::resample::clock clock_of(const bv_linear_resampler& r) {
    return {r.config.sampleRateIn, r.config.sampleRateOut, r.inTimeInt, r.inTimeFrac};
}

// Equal rates do not count as downsampling, so the filter then runs on the output.
bool is_downsampling(const bv_linear_resampler& r) {
    return r.config.sampleRateOut < r.config.sampleRateIn;
}

uint64_t required_input(const bv_linear_resampler& r, uint64_t n) {
    return bv::resample::required_input(clock_of(r), n);
}

uint64_t expected_output(const bv_linear_resampler& r, uint64_t m) {
    return bv::resample::expected_output(clock_of(r), m);
}

// Rates and filter change together; nothing is stored unless every step can succeed.
bv_result setup_rates(bv_linear_resampler* r, uint32_t rateIn, uint32_t rateOut, bool newFilter) {
    if (r == nullptr || rateIn == 0 || rateOut == 0) return BV_INVALID_ARGS;
    if (r->config.lpfOrder > 8) return BV_INVALID_ARGS;
    const uint32_t g = bv::resample::gcd(rateIn, rateOut);
    const uint32_t in = rateIn / g;
    const uint32_t out = rateOut / g;

    // The filter runs at the higher rate and cuts off at half the lower one, times the configured
    // scale. Reduced rates serve as well as real ones because only their proportion matters: 48000
    // to 44100 becomes 160 to 147, and 73.5 / 160 equals 22050 / 48000.
    const uint32_t filterRate = in > out ? in : out;
    const double cutoff = (in < out ? in : out) * 0.5 * r->config.lpfCutoffScale;
    const bv_lpf_config lpfConfig = bv_lpf_config_init(r->config.format, r->config.channels,
                                                       filterRate, cutoff, r->config.lpfOrder);
    // Work goes into a copy, so a failure returns with the resampler's own filter, rates and
    // position unchanged.
    bv_lpf filter = r->lpf;
    const bv_result result =
        newFilter ? bv_lpf_init(&lpfConfig, &filter) : bv_lpf_reinit(&lpfConfig, &filter);
    if (result != BV_SUCCESS) return result;

    // inTimeFrac counts in units of 1 / sampleRateOut, so the old rate must be saved before it is
    // overwritten to convert the fraction to the new unit.
    const uint32_t oldOut = r->config.sampleRateOut;
    r->lpf = filter;
    r->config.sampleRateIn = in;
    r->config.sampleRateOut = out;
    // The step per output frame, split into whole input frames and a remainder over the output
    // rate. 160 to 147 gives 1 and 13.
    r->inAdvanceInt = in / out;
    r->inAdvanceFrac = in % out;
    bv::resample::clock c = clock_of(*r);
    bv::resample::rescale(c, oldOut, out);
    r->inTimeInt = c.ti;
    r->inTimeFrac = c.tf;
    return BV_SUCCESS;
}

// Lets run pick the history buffer by sample type. Only float and int16_t have a definition, so
// another type would fail to link.
template <typename T> T* samples(bv_resampler_frame& f);
template <> float* samples<float>(bv_resampler_frame& f) {
    return f.f32;
}
template <> int16_t* samples<int16_t>(bv_resampler_frame& f) {
    return f.s16;
}

// f32: a = tf / out' in single precision; y = (x1 - x0) * a + x0.
template <uint32_t N>
inline void interpolate(const float* x0, const float* x1, float* y, uint32_t channels, uint32_t tf,
                        uint32_t outRate) {
    // tf = 0 gives a = 0 and therefore x0, not x1, which is why the output trails the newest
    // loaded frame by up to one frame.
    const float a = static_cast<float>(tf) / static_cast<float>(outRate);
    const uint32_t n = N != 0 ? N : channels;
    for (uint32_t c = 0; c < n; ++c)
        y[c] = (x1[c] - x0[c]) * a + x0[c];
}

// s16: a = tf * 4096 / out' (0..4096; 64 bits keep large coprime rates exact);
// y = (x0 * (4096 - a) + a * x1) >> 12.
template <uint32_t N>
inline void interpolate(const int16_t* x0, const int16_t* x1, int16_t* y, uint32_t channels,
                        uint32_t tf, uint32_t outRate) {
    // For tf = 73 and an output rate of 147 this is 299008 / 147, truncated to 2034.
    const auto a = static_cast<int32_t>(static_cast<uint64_t>(tf) * 4096u / outRate);
    const uint32_t n = N != 0 ? N : channels;
    // The weights add up to 4096, so the result stays between x0 and x1 and fits 16 bits, and the
    // sum fits 32 bits. With a = 2034, samples 100 and 200 give 613000 >> 12 = 149. The shift
    // rounds down, for negative values too.
    for (uint32_t c = 0; c < n; ++c)
        y[c] = static_cast<int16_t>((x0[c] * (4096 - a) + a * x1[c]) >> 12);
}

// Produces up to `wanted` frames from `available` input frames (null: zeros) that are already
// filtered when downsampling; reports what was loaded and produced. N is the channel count when
// it is known at compile time (the common mono and stereo cases), else 0.
template <typename T, uint32_t N>
void run(bv_linear_resampler& r, const T* in, uint64_t available, T* out, uint64_t wanted,
         uint64_t* pLoaded, uint64_t* pProduced) {
    const uint32_t channels = N != 0 ? N : r.config.channels;
    const uint32_t outRate = r.config.sampleRateOut;
    const uint32_t advanceInt = r.inAdvanceInt;
    const uint32_t advanceFrac = r.inAdvanceFrac;
    uint32_t ti = r.inTimeInt;
    uint32_t tf = r.inTimeFrac;
    // Local copies: the output cannot alias them, so the compiler keeps small frames in
    // registers.
    T x0[N != 0 ? N : BV_MAX_CHANNELS];
    T x1[N != 0 ? N : BV_MAX_CHANNELS];
    std::memcpy(x0, samples<T>(r.x0), sizeof(T) * channels);
    std::memcpy(x1, samples<T>(r.x1), sizeof(T) * channels);
    uint64_t loaded = 0;
    uint64_t produced = 0;
    while (produced < wanted) {
        // Loads the frames still owed before anything is interpolated. When several are due, they
        // all pass through x1, so the last two end up in x0 and x1.
        while (ti > 0 && loaded < available) {
            const T* src = in != nullptr ? in + loaded * channels : nullptr;
            for (uint32_t c = 0; c < channels; ++c) {
                x0[c] = x1[c];
                x1[c] = src != nullptr ? src[c] : T(0);
            }
            ti -= 1;
            loaded += 1;
        }
        // Input ran out while frames are still owed. The remaining ti is saved below, and the next
        // call carries on from there.
        if (ti > 0) break;
        // With no output buffer the frame is skipped, but the clock advances and the frame still
        // counts as produced.
        if (out != nullptr)
            interpolate<N>(x0, x1, out + produced * channels, channels, tf, outRate);
        ti += advanceInt;
        tf += advanceFrac;
        // Both terms are below outRate, so one subtraction is enough to bring tf back into range.
        // With 147, 140 + 13 = 153 becomes 6 and one more input frame is owed.
        if (tf >= outRate) {
            tf -= outRate;
            ti += 1;
        }
        produced += 1;
    }
    // Stores the history and position together, since tf has meaning only for this pair of frames.
    std::memcpy(samples<T>(r.x0), x0, sizeof(T) * channels);
    std::memcpy(samples<T>(r.x1), x1, sizeof(T) * channels);
    r.inTimeInt = ti;
    r.inTimeFrac = tf;
    *pLoaded = loaded;
    *pProduced = produced;
}

template <typename T>
void run_any(bv_linear_resampler& r, const T* in, uint64_t available, T* out, uint64_t wanted,
             uint64_t* pLoaded, uint64_t* pProduced) {
    switch (r.config.channels) {
        case 1: run<T, 1>(r, in, available, out, wanted, pLoaded, pProduced); break;
        case 2: run<T, 2>(r, in, available, out, wanted, pLoaded, pProduced); break;
        default: run<T, 0>(r, in, available, out, wanted, pLoaded, pProduced); break;
    }
}

template <typename T>
bv_result process(bv_linear_resampler& r, const void* pIn, uint64_t available, void* pOut,
                  uint64_t wanted, uint64_t* pConsumed, uint64_t* pProduced) {
    const uint32_t channels = r.config.channels;
    const size_t frameBytes = sizeof(T) * channels;
    const auto* in = static_cast<const T*>(pIn);
    auto* out = static_cast<T*>(pOut);
    uint64_t consumed = 0;
    uint64_t produced = 0;

    if (is_downsampling(r)) {
        // The filter runs on every input frame as it is loaded. Exactly the frames that will be
        // loaded are known in advance, so they are filtered block by block in scratch space
        // first, with the same result as one frame at a time.
        const uint64_t toLoad =
            available < required_input(r, wanted) ? available : required_input(r, wanted);
        // Filtering happens in this copy because the caller's input is const. The alignment also
        // lets the bytes be read as samples of T.
        alignas(16) unsigned char scratch[kScratchBytes];
        // Stereo f32 frames take 8 bytes, which makes blocks of 512 frames.
        const uint64_t blockFrames = kScratchBytes / frameBytes;
        while (produced < wanted) {
            const uint64_t left = toLoad - consumed;
            const uint64_t block = left < blockFrames ? left : blockFrames;
            if (in != nullptr) {
                std::memcpy(scratch, in + consumed * channels,
                            static_cast<size_t>(block * frameBytes));
            } else {
                std::memset(scratch, 0, static_cast<size_t>(block * frameBytes));
            }
            // The filter's state moves past the whole block here, so each of its frames must also
            // be loaded by run_any. Filtering more than toLoad frames would put the filter ahead
            // of the interpolator.
            const bv_result fr = bv_lpf_process_pcm_frames(&r.lpf, scratch, scratch, block);
            if (fr != BV_SUCCESS) return fr;
            uint64_t loaded = 0;
            uint64_t made = 0;
            // Only the filtered block is offered, and the output pointer and the remaining count
            // move on by what earlier blocks produced.
            run_any<T>(r, reinterpret_cast<const T*>(scratch), block,
                       out == nullptr ? nullptr : out + produced * channels, wanted - produced,
                       &loaded, &made);
            consumed += loaded;
            produced += made;
            // An empty block can still yield output if no input frame is owed, so the loop ends on
            // one only when nothing was made. Without this test it would spin once the input is
            // used up.
            if (loaded < block || (block == 0 && made == 0)) break;
        }
    } else {
        // The filter runs on every written output frame, so it can run over each written block.
        uint64_t loaded = 0;
        run_any<T>(r, in, available, out, wanted, &loaded, &produced);
        consumed = loaded;
        // A null output leaves no samples to filter, so only the clock and the history frames have
        // moved.
        if (out != nullptr && produced > 0) {
            const bv_result fr = bv_lpf_process_pcm_frames(&r.lpf, out, out, produced);
            if (fr != BV_SUCCESS) return fr;
        }
    }
    *pConsumed = consumed;
    *pProduced = produced;
    return BV_SUCCESS;
}

} // namespace

extern "C" {

BV_API bv_linear_resampler_config bv_linear_resampler_config_init(bv_format format,
                                                                  uint32_t channels,
                                                                  uint32_t sampleRateIn,
                                                                  uint32_t sampleRateOut) {
    bv_linear_resampler_config config;
    std::memset(&config, 0, sizeof(config));
    config.format = format;
    config.channels = channels;
    config.sampleRateIn = sampleRateIn;
    config.sampleRateOut = sampleRateOut;
    config.lpfOrder = 4;
    // A scale of 1.0 puts the cutoff at half the lower rate, and smaller values lower it.
    config.lpfCutoffScale = 1.0;
    return config;
}

BV_API bv_result bv_linear_resampler_init(const bv_linear_resampler_config* pConfig,
                                          bv_linear_resampler* pResampler) {
    if (pResampler == nullptr) return BV_INVALID_ARGS;
    // Clearing comes before the configuration is checked, so a rejected one still leaves a zeroed
    // struct. It also makes the history frames start as silence.
    std::memset(pResampler, 0, sizeof(*pResampler));
    if (pConfig == nullptr || !bv::valid_channel_count(pConfig->channels)) {
        return BV_INVALID_ARGS;
    }
    pResampler->config = *pConfig;
    // The rates are cleared because setup_rates takes the stored output rate as the previous one,
    // and a new resampler has none. The requested rates are passed as arguments and stored there
    // in reduced form.
    pResampler->config.sampleRateIn = 0;
    pResampler->config.sampleRateOut = 0;
    const bv_result result =
        setup_rates(pResampler, pConfig->sampleRateIn, pConfig->sampleRateOut, true);
    if (result != BV_SUCCESS) return result;
    // Must follow setup_rates, which writes the position itself. With one frame owed, the first
    // output waits for one input frame and then returns x0, which is still silence.
    pResampler->inTimeInt = 1;
    pResampler->inTimeFrac = 0;
    return BV_SUCCESS;
}

BV_API void bv_linear_resampler_uninit(bv_linear_resampler* /*pResampler*/) {}

BV_API bv_result bv_linear_resampler_process_pcm_frames(bv_linear_resampler* pResampler,
                                                        const void* pFramesIn,
                                                        uint64_t* pFrameCountIn, void* pFramesOut,
                                                        uint64_t* pFrameCountOut) {
    if (pResampler == nullptr || pFrameCountIn == nullptr || pFrameCountOut == nullptr) {
        return BV_INVALID_ARGS;
    }
    // The capacities are read before the counts are cleared. A later failure thus reports 0 frames
    // in both directions.
    const uint64_t available = *pFrameCountIn;
    const uint64_t wanted = *pFrameCountOut;
    *pFrameCountIn = 0;
    *pFrameCountOut = 0;
    // Asking for no output consumes no input either, even when frames are owed.
    if (wanted == 0) return BV_SUCCESS;
    switch (pResampler->config.format) {
        case bv_format_f32:
            return process<float>(*pResampler, pFramesIn, available, pFramesOut, wanted,
                                  pFrameCountIn, pFrameCountOut);
        case bv_format_s16:
            return process<int16_t>(*pResampler, pFramesIn, available, pFramesOut, wanted,
                                    pFrameCountIn, pFrameCountOut);
        default: return BV_INVALID_ARGS;
    }
}

BV_API bv_result bv_linear_resampler_set_rate(bv_linear_resampler* pResampler,
                                              uint32_t sampleRateIn, uint32_t sampleRateOut) {
    // Passing false reinitialises the existing filter instead of building a new one. x0 and x1 are
    // untouched, so the stream continues from the same frames.
    return setup_rates(pResampler, sampleRateIn, sampleRateOut, false);
}

BV_API bv_result bv_linear_resampler_set_rate_ratio(bv_linear_resampler* pResampler, float ratio) {
    if (pResampler == nullptr) return BV_INVALID_ARGS;
    // The ratio is input over output, expressed as n over 1000. n = 1500 reduces to 3 to 2, or one
    // and a half input frames per output frame.
    uint32_t n = 0;
    if (!bv::resample::ratio_to_rate(ratio, &n)) return BV_INVALID_ARGS;
    return bv_linear_resampler_set_rate(pResampler, n, 1000);
}

BV_API uint64_t bv_linear_resampler_get_required_input_frame_count(
    const bv_linear_resampler* pResampler, uint64_t outputFrameCount) {
    // Zero output frames need no input, matching the early return in the process call.
    if (pResampler == nullptr || outputFrameCount == 0) return 0;
    return required_input(*pResampler, outputFrameCount);
}

BV_API uint64_t bv_linear_resampler_get_expected_output_frame_count(
    const bv_linear_resampler* pResampler, uint64_t inputFrameCount) {
    if (pResampler == nullptr) return 0;
    return expected_output(*pResampler, inputFrameCount);
}

BV_API uint64_t bv_linear_resampler_get_input_latency(const bv_linear_resampler* pResampler) {
    if (pResampler == nullptr) return 0;
    // The extra frame is the interpolator's own delay, as it starts from x0, the older of its two
    // frames.
    return uint64_t{bv_lpf_get_latency(&pResampler->lpf)} + 1;
}

BV_API uint64_t bv_linear_resampler_get_output_latency(const bv_linear_resampler* pResampler) {
    if (pResampler == nullptr) return 0;
    // Multiplying before dividing keeps the precision until the final truncation: 5 input frames
    // at 160 to 147 give 735 / 160, reported as 4. The reduced rates have the same ratio as the
    // real ones.
    return bv_linear_resampler_get_input_latency(pResampler) * pResampler->config.sampleRateOut /
           pResampler->config.sampleRateIn;
}

} // extern "C"
