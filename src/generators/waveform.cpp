// Periodic waveforms driven by an unwrapped phase in cycles. The phase is never reduced, so a
// seek is a single multiplication and frequency changes continue from where the wave stands.
#include "generators/sample_sink.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A zero rate or frequency is not rejected; IEEE arithmetic turns it into an advance of 0 or
// infinity instead of a trap.
static_assert(std::numeric_limits<double>::is_iec559);

// The result is in cycles per frame: 48000 Hz at 480 Hz is 100 frames per cycle, so the advance is
// 0.01. A frequency of 0 gives 1/infinity, which is 0 and holds the phase still; a rate of 0 with
// a nonzero frequency gives 1/0, which is infinite.
double advance_for(uint32_t sampleRate, double frequency) {
    return 1.0 / (static_cast<double>(sampleRate) / frequency);
}

// Truncation goes toward zero, so the result keeps the sign of t: 2.75 gives 0.75, but -2.75 gives
// -0.75. The phase turns negative when the frequency is negative.
double fraction(double t) {
    return t - std::trunc(t);
}

// The sine takes the whole unwrapped phase, since std::sin is periodic by itself; the other shapes
// go through fraction().
struct sine_shape {
    static double at(double t, double a) { return std::sin(t * 6.283185307179586) * a; }
};
struct square_shape {
    static double at(double t, double a) { return fraction(t) < 0.5 ? a : -a; }
};
struct triangle_shape {
    static double at(double t, double a) { return (4.0 * std::fabs(fraction(t) - 0.5) - 1.0) * a; }
};
// A cycle climbs from -a at phase 0 through 0 at phase 0.5 to just under a, then drops back to -a.
struct sawtooth_shape {
    static double at(double t, double a) { return (fraction(t) - 0.5) * 2.0 * a; }
};

template <typename Shape, typename Sink>
void generate(bv_waveform* w, Sink& sink, uint64_t frameCount) {
    const double amplitude = w->config.amplitude;
    const double advance = w->advance;
    const uint32_t channels = w->config.channels;
    // The phase runs in a local and is stored back once after the loop. Each frame is computed
    // before the advance is added, so the first frame lies exactly at the stored phase and the
    // next read starts one advance after the last frame.
    double time = w->time;
    for (uint64_t i = 0; i < frameCount; ++i) {
        sink.put_repeated(Shape::at(time, amplitude), channels);
        time += advance;
    }
    // The converting sink may still hold a block that is not full; without this call those last
    // samples would never be written.
    sink.finish();
    w->time = time;
}

// The format is decided here once per read, so generate is instantiated for each pair of shape and
// sink and its loop has no branch on either.
template <typename Shape>
void generate_into(bv_waveform* w, void* pFramesOut, uint64_t frameCount) {
    switch (w->config.format) {
        case bv_format_f32: {
            bv::f32_sink sink{static_cast<float*>(pFramesOut)};
            generate<Shape>(w, sink, frameCount);
            break;
        }
        case bv_format_s16: {
            bv::s16_sink sink{static_cast<int16_t*>(pFramesOut)};
            generate<Shape>(w, sink, frameCount);
            break;
        }
        default: {
            // u8, s24 and s32 convert from f32; other formats write nothing but still move on.
            bv::converting_sink sink(pFramesOut, w->config.format);
            generate<Shape>(w, sink, frameCount);
            break;
        }
    }
}

// Reads use this as their gate: a type outside the four makes them return 0 before any output is
// written or the phase moves.
bool known_type(bv_waveform_type type) {
    return type == bv_waveform_type_sine || type == bv_waveform_type_square ||
           type == bv_waveform_type_triangle || type == bv_waveform_type_sawtooth;
}

bv_waveform* as_waveform(bv_data_source* pDataSource) {
    return static_cast<bv_waveform*>(pDataSource);
}

bv_result on_read(bv_data_source* pDataSource, void* pFramesOut, uint64_t frameCount,
                  uint64_t* pFramesRead) {
    const uint64_t read =
        bv_waveform_read_pcm_frames(as_waveform(pDataSource), pFramesOut, frameCount);
    if (pFramesRead != nullptr) *pFramesRead = read;
    // A waveform has no end of its own, so BV_AT_END appears only when the read yields nothing: a
    // null object, an unknown type or a request for 0 frames.
    return read == 0 ? BV_AT_END : BV_SUCCESS;
}

bv_result on_seek(bv_data_source* pDataSource, uint64_t frameIndex) {
    return bv_waveform_seek_to_pcm_frame(as_waveform(pDataSource), frameIndex);
}

bv_result on_get_data_format(bv_data_source* pDataSource, bv_format* pFormat, uint32_t* pChannels,
                             uint32_t* pSampleRate) {
    const bv_waveform* w = as_waveform(pDataSource);
    if (pFormat != nullptr) *pFormat = w->config.format;
    if (pChannels != nullptr) *pChannels = w->config.channels;
    if (pSampleRate != nullptr) *pSampleRate = w->config.sampleRate;
    return BV_SUCCESS;
}

bv_result on_get_cursor(bv_data_source* pDataSource, uint64_t* pCursor) {
    const bv_waveform* w = as_waveform(pDataSource);
    // A zero frequency or rate makes the quotient 0/0 or infinite; such positions, and negative
    // ones, have no frame index, and past 2^64 the conversion would be undefined.
    const double frames = w->time / w->advance;
    uint64_t cursor = 0;
    if (std::isfinite(frames) && frames >= 0.0) {
        cursor = frames < 18446744073709551616.0 ? static_cast<uint64_t>(frames) : UINT64_MAX;
    }
    *pCursor = cursor;
    return BV_SUCCESS;
}

constexpr bv_data_source_ops kWaveformOps = {
    on_read, on_seek, nullptr, nullptr, on_get_data_format, on_get_cursor, nullptr,
};

} // namespace

extern "C" {

BV_API bv_waveform_config bv_waveform_config_init(bv_format format, uint32_t channels,
                                                  uint32_t sampleRate, bv_waveform_type type,
                                                  double amplitude, double frequency) {
    bv_waveform_config config;
    std::memset(&config, 0, sizeof(config));
    config.format = format;
    config.channels = channels;
    config.sampleRate = sampleRate;
    config.type = type;
    config.amplitude = amplitude;
    config.frequency = frequency;
    return config;
}

BV_API bv_result bv_waveform_init(const bv_waveform_config* pConfig, bv_waveform* pWaveform) {
    if (pWaveform == nullptr || pConfig == nullptr) return BV_INVALID_ARGS;
    // The data source base is set up first; if that fails, the configuration, phase and advance
    // are left unwritten. Format, type, rate and frequency are not checked here.
    bv_data_source_config dsConfig = bv_data_source_config_init();
    dsConfig.pOps = &kWaveformOps;
    const bv_result result = bv_data_source_init(&dsConfig, &pWaveform->ds);
    if (result != BV_SUCCESS) return result;
    pWaveform->config = *pConfig;
    pWaveform->time = 0.0;
    pWaveform->advance = advance_for(pConfig->sampleRate, pConfig->frequency);
    return BV_SUCCESS;
}

BV_API void bv_waveform_uninit(bv_waveform* /*pWaveform*/) {}

BV_API uint64_t bv_waveform_read_pcm_frames(bv_waveform* pWaveform, void* pFramesOut,
                                            uint64_t frameCount) {
    if (pWaveform == nullptr || !known_type(pWaveform->config.type)) return 0;
    // A null output skips ahead. The phase moves in one multiplication instead of frameCount
    // additions, so its last bits can differ from those after rendering the same frames.
    if (pFramesOut == nullptr) {
        pWaveform->time += static_cast<double>(frameCount) * pWaveform->advance;
        return frameCount;
    }
    switch (pWaveform->config.type) {
        case bv_waveform_type_sine:
            generate_into<sine_shape>(pWaveform, pFramesOut, frameCount);
            break;
        case bv_waveform_type_square:
            generate_into<square_shape>(pWaveform, pFramesOut, frameCount);
            break;
        case bv_waveform_type_triangle:
            generate_into<triangle_shape>(pWaveform, pFramesOut, frameCount);
            break;
        case bv_waveform_type_sawtooth:
            generate_into<sawtooth_shape>(pWaveform, pFramesOut, frameCount);
            break;
    }
    return frameCount;
}

// The new phase counts from frame 0 at the current advance, so phase built up under an earlier
// frequency or rate is discarded.
BV_API bv_result bv_waveform_seek_to_pcm_frame(bv_waveform* pWaveform, uint64_t frameIndex) {
    if (pWaveform == nullptr) return BV_INVALID_ARGS;
    pWaveform->time = static_cast<double>(frameIndex) * pWaveform->advance;
    return BV_SUCCESS;
}

BV_API bv_result bv_waveform_set_amplitude(bv_waveform* pWaveform, double amplitude) {
    if (pWaveform == nullptr) return BV_INVALID_ARGS;
    pWaveform->config.amplitude = amplitude;
    return BV_SUCCESS;
}

// The phase stays as it is, which avoids a jump in the wave. The frequency must be stored along
// with the new advance, because a later change of sample rate derives the advance from it again.
BV_API bv_result bv_waveform_set_frequency(bv_waveform* pWaveform, double frequency) {
    if (pWaveform == nullptr) return BV_INVALID_ARGS;
    pWaveform->config.frequency = frequency;
    pWaveform->advance = advance_for(pWaveform->config.sampleRate, frequency);
    return BV_SUCCESS;
}

BV_API bv_result bv_waveform_set_type(bv_waveform* pWaveform, bv_waveform_type type) {
    if (pWaveform == nullptr) return BV_INVALID_ARGS;
    pWaveform->config.type = type;
    return BV_SUCCESS;
}

BV_API bv_result bv_waveform_set_sample_rate(bv_waveform* pWaveform, uint32_t sampleRate) {
    if (pWaveform == nullptr) return BV_INVALID_ARGS;
    pWaveform->config.sampleRate = sampleRate;
    // The counterpart of set_frequency: the stored frequency is combined with the new rate, and
    // the phase is kept.
    pWaveform->advance = advance_for(sampleRate, pWaveform->config.frequency);
    return BV_SUCCESS;
}

} // extern "C"
