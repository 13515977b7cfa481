// White, pink and brownian noise from the object's own generator. Pink noise sums 16 rows of held
// random values, row k being redrawn every 2^(k+1) samples (the row is the count of trailing zero
// bits of a running counter), plus one fresh value per sample; brownian noise is a leaky
// integrator of white noise. Values are drawn frame by frame and, within a frame, channel by
// channel, so the output depends only on the seed and the sequence of reads.
#include "core/format.h"
#include "generators/sample_sink.h"
#include "pcm/lcg.h"

#include <bit>
#include <cstring>

namespace {

// Each generator works on a copy of the object's generator state, stored back once per read, so
// the loops keep it in a register whatever the output pointer may alias.
struct white_noise {
    bv_lcg lcg;
    double amplitude;
    double next(uint32_t /*channel*/) { return bv_lcg_rand_f64(&lcg) * amplitude; }
};

struct pink_noise {
    bv_lcg lcg;
    double amplitude;
    double (*bin)[16];
    double* accumulation;
    uint32_t* counter;
    double next(uint32_t channel) {
        // A counter of 0 has 32 trailing zeros, which lands on row 0 like every odd count.
        const auto row = static_cast<uint32_t>(std::countr_zero(counter[channel])) & 15u;
        const double held = bv_lcg_rand_f64(&lcg);
        accumulation[channel] += held - bin[channel][row];
        bin[channel][row] = held;
        counter[channel] += 1;
        const double fresh = bv_lcg_rand_f64(&lcg);
        return (fresh + accumulation[channel]) / 10.0 * amplitude;
    }
};

struct brownian_noise {
    bv_lcg lcg;
    double amplitude;
    double* accumulation;
    double next(uint32_t channel) {
        accumulation[channel] = (bv_lcg_rand_f64(&lcg) + accumulation[channel]) / 1.005;
        return accumulation[channel] / 20.0 * amplitude;
    }
};

template <bool Duplicate, typename Noise, typename Sink>
void run(Noise& noise, Sink& sink, uint64_t frameCount, uint32_t channels) {
    for (uint64_t i = 0; i < frameCount; ++i) {
        if constexpr (Duplicate) {
            sink.put_repeated(noise.next(0), channels);
        } else {
            for (uint32_t c = 0; c < channels; ++c)
                sink.put(noise.next(c));
        }
    }
    sink.finish();
}

template <typename Noise, typename Sink>
void run_mode(const bv_noise& n, Noise& noise, Sink& sink, uint64_t frameCount) {
    if (n.config.duplicateChannels) {
        run<true>(noise, sink, frameCount, n.config.channels);
    } else {
        run<false>(noise, sink, frameCount, n.config.channels);
    }
}

template <typename Noise>
void generate(bv_noise* n, Noise noise, void* pFramesOut, uint64_t frameCount) {
    switch (n->config.format) {
        case bv_format_f32: {
            bv::f32_sink sink{static_cast<float*>(pFramesOut)};
            run_mode(*n, noise, sink, frameCount);
            break;
        }
        case bv_format_s16: {
            bv::s16_sink sink{static_cast<int16_t*>(pFramesOut)};
            run_mode(*n, noise, sink, frameCount);
            break;
        }
        default: {
            // Unknown formats are converted to nothing, yet the generator moves on as it would.
            bv::converting_sink sink(pFramesOut, n->config.format);
            run_mode(*n, noise, sink, frameCount);
            break;
        }
    }
    n->lcg = noise.lcg;
}

bv_noise* as_noise(bv_data_source* pDataSource) {
    return static_cast<bv_noise*>(pDataSource);
}

bv_result on_read(bv_data_source* pDataSource, void* pFramesOut, uint64_t frameCount,
                  uint64_t* pFramesRead) {
    const uint64_t read = bv_noise_read_pcm_frames(as_noise(pDataSource), pFramesOut, frameCount);
    if (pFramesRead != nullptr) *pFramesRead = read;
    return read == 0 ? BV_AT_END : BV_SUCCESS;
}

// Noise has no position: every frame index is as good as the current one.
bv_result on_seek(bv_data_source* /*pDataSource*/, uint64_t /*frameIndex*/) {
    return BV_SUCCESS;
}

// Noise has no sample rate of its own.
bv_result on_get_data_format(bv_data_source* pDataSource, bv_format* pFormat, uint32_t* pChannels,
                             uint32_t* pSampleRate) {
    const bv_noise* n = as_noise(pDataSource);
    if (pFormat != nullptr) *pFormat = n->config.format;
    if (pChannels != nullptr) *pChannels = n->config.channels;
    if (pSampleRate != nullptr) *pSampleRate = 0;
    return BV_SUCCESS;
}

constexpr bv_data_source_ops kNoiseOps = {
    on_read, on_seek, nullptr, nullptr, on_get_data_format, nullptr, nullptr,
};

} // namespace

extern "C" {

BV_API bv_noise_config bv_noise_config_init(bv_format format, uint32_t channels, bv_noise_type type,
                                            int32_t seed, double amplitude) {
    bv_noise_config config;
    std::memset(&config, 0, sizeof(config));
    config.format = format;
    config.channels = channels;
    config.type = type;
    config.seed = seed != 0 ? seed : BV_DEFAULT_LCG_SEED;
    config.amplitude = amplitude;
    config.duplicateChannels = BV_FALSE;
    return config;
}

BV_API bv_result bv_noise_init(const bv_noise_config* pConfig, bv_noise* pNoise) {
    if (pNoise == nullptr) return BV_INVALID_ARGS;
    std::memset(pNoise, 0, sizeof(*pNoise));
    if (pConfig == nullptr || !bv::valid_channel_count(pConfig->channels)) return BV_INVALID_ARGS;
    bv_data_source_config dsConfig = bv_data_source_config_init();
    dsConfig.pOps = &kNoiseOps;
    const bv_result result = bv_data_source_init(&dsConfig, &pNoise->ds);
    if (result != BV_SUCCESS) return result;
    pNoise->config = *pConfig;
    bv_lcg_seed(&pNoise->lcg, pConfig->seed);
    // The counters lie past the brownian accumulators, so both states are ready whatever the type.
    for (uint32_t& counter : pNoise->state.pink.counter)
        counter = 1;
    return BV_SUCCESS;
}

BV_API void bv_noise_uninit(bv_noise* /*pNoise*/) {}

BV_API uint64_t bv_noise_read_pcm_frames(bv_noise* pNoise, void* pFramesOut, uint64_t frameCount) {
    if (pNoise == nullptr) return 0;
    const bv_noise_type type = pNoise->config.type;
    if (type != bv_noise_type_white && type != bv_noise_type_pink &&
        type != bv_noise_type_brownian) {
        return 0;
    }
    if (pFramesOut == nullptr) return frameCount;
    const double amplitude = pNoise->config.amplitude;
    switch (type) {
        case bv_noise_type_white:
            generate(pNoise, white_noise{pNoise->lcg, amplitude}, pFramesOut, frameCount);
            break;
        case bv_noise_type_pink: {
            auto& s = pNoise->state.pink;
            generate(pNoise, pink_noise{pNoise->lcg, amplitude, s.bin, s.accumulation, s.counter},
                     pFramesOut, frameCount);
            break;
        }
        case bv_noise_type_brownian:
            generate(pNoise,
                     brownian_noise{pNoise->lcg, amplitude, pNoise->state.brownian.accumulation},
                     pFramesOut, frameCount);
            break;
    }
    return frameCount;
}

BV_API bv_result bv_noise_set_amplitude(bv_noise* pNoise, double amplitude) {
    if (pNoise == nullptr) return BV_INVALID_ARGS;
    pNoise->config.amplitude = amplitude;
    return BV_SUCCESS;
}

BV_API bv_result bv_noise_set_seed(bv_noise* pNoise, int32_t seed) {
    if (pNoise == nullptr) return BV_INVALID_ARGS;
    pNoise->lcg.state = seed;
    return BV_SUCCESS;
}

BV_API bv_result bv_noise_set_type(bv_noise* pNoise, bv_noise_type type) {
    if (pNoise == nullptr) return BV_INVALID_ARGS;
    pNoise->config.type = type;
    return BV_SUCCESS;
}

} // extern "C"
