/*
 * Converts interleaved PCM frames from one channel layout to another. Init checks the config,
 * copies it into the converter, picks at most one shortcut (plain copy, reorder, mono spread or
 * stereo average) and works out a weight for each input/output pair. Processing then follows the
 * chosen shortcut, and uses the weights only when there is none. The converter is only read while
 * processing, so no state passes between calls and a stream may be split into blocks of whatever
 * length. Init must run first, since processing relies on its flags, table and weights.
 */
#include "conversion/channel_map.h"
#include "core/format.h"

#include <cmath>
#include <cstring>

namespace {

// Weight 1.0 in Q12. mix_integer undoes this scale with a shift by 12, so the two must change
// together.
constexpr int kQ12One = 4096;

// Linear search of the first channels entries; a count of zero gives false, which build_shuffle
// relies on for its first channel.
bool contains(const bv_channel* map, uint32_t channels, bv_channel position) {
    for (uint32_t i = 0; i < channels; ++i) {
        if (map[i] == position) return true;
    }
    return false;
}

// Mono is accepted only as the sole channel of a map. build_weights can therefore treat a mono
// output as the whole output.
bool has_mono(const bv_channel* map, uint32_t channels) {
    return channels > 1 && contains(map, channels, BV_CHANNEL_MONO);
}

// Dot product of the two positions' plane ratios: the more the two share the same planes, the
// larger the weight, and positions with no plane in common give 0.
float plane_overlap(bv_channel a, bv_channel b) {
    const float* ra = bv::channel_plane_ratios(a);
    const float* rb = bv::channel_plane_ratios(b);
    float sum = 0;
    for (int plane = 0; plane < bv::kPlaneCount; ++plane)
        sum += ra[plane] * rb[plane];
    return sum;
}

// Float weight to Q12, truncating toward zero. Huge and non-finite weights saturate (NaN gives 0)
// instead of being undefined.
int32_t to_q12(float weight) {
    // Scaled in double so that the limits below compare exactly. Truncation loses a little: 1/3
    // becomes 1365 (from 1365.33), so three averaged full-scale inputs add up to 4095/4096 of full
    // scale.
    const double scaled = static_cast<double>(weight) * kQ12One;
    // Only NaN differs from itself. It has to be caught here, since it would pass both range tests
    // and reach the cast.
    if (!(scaled == scaled)) return 0;
    if (scaled >= 2147483647.0) return INT32_MAX;
    if (scaled <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(scaled);
}

// A shuffle must be a permutation: every input position distinct and present in the output, so
// that every output channel is written exactly once.
bool build_shuffle(const bv_channel_converter& c, uint8_t* table) {
    // table[i] receives the output index for input i: input L R C with output C L R gives 1, 2, 0.
    // On a false return the table may be partly filled, so it counts only when the result is true.
    if (c.channelsIn != c.channelsOut) return false;
    for (uint32_t i = 0; i < c.channelsIn; ++i) {
        // Searches only the entries before i, so a position is not compared with itself. With
        // equal counts, distinct inputs that are all found also prove that the output has no
        // repeats.
        if (contains(c.channelMapIn, i, c.channelMapIn[i])) return false; // repeated position
        bool found = false;
        for (uint32_t j = 0; j < c.channelsOut && !found; ++j) {
            if (c.channelMapOut[j] == c.channelMapIn[i]) {
                table[i] = static_cast<uint8_t>(j);
                found = true;
            }
        }
        if (!found) return false;
    }
    return true;
}

// Fills w[input][output] in three layers: the caller's weights, then the fixed rules, which
// overwrite them, then the mixing mode, which only fills zeros. The order matters, because each
// layer depends on what the earlier one left.
void build_weights(const bv_channel_converter_config& cfg, bv_channel_converter& c,
                   float (&w)[BV_MAX_CHANNELS][BV_MAX_CHANNELS]) {
    const uint32_t nIn = c.channelsIn;
    const uint32_t nOut = c.channelsOut;
    const bv_channel* mapIn = c.channelMapIn;
    const bv_channel* mapOut = c.channelMapOut;

    for (uint32_t i = 0; i < nIn; ++i) {
        for (uint32_t j = 0; j < nOut; ++j)
            w[i][j] = cfg.weights[i][j];
    }

    // Fixed rules: equal positions, mono spread to every spatial output, spatial inputs averaged
    // into a mono output.
    uint32_t spatialInputs = 0;
    for (uint32_t i = 0; i < nIn; ++i) {
        if (bv::is_spatial_position(mapIn[i])) spatialInputs += 1;
        for (uint32_t j = 0; j < nOut; ++j) {
            if (mapIn[i] == mapOut[j]) w[i][j] = 1;
            if (mapIn[i] == BV_CHANNEL_MONO && bv::is_spatial_position(mapOut[j])) w[i][j] = 1;
        }
    }
    // Guards the division. Each spatial input gets an equal share, so four of them weigh 0.25 each
    // (1024 in Q12) and their sum cannot exceed full scale. Non-spatial inputs keep the weight
    // they already have.
    if (spatialInputs > 0) {
        const float share = 1.0f / static_cast<float>(spatialInputs);
        for (uint32_t j = 0; j < nOut; ++j) {
            if (mapOut[j] != BV_CHANNEL_MONO) continue;
            for (uint32_t i = 0; i < nIn; ++i) {
                if (bv::is_spatial_position(mapIn[i])) w[i][j] = share;
            }
        }
    }

    // The mixing mode fills only what is still exactly zero.
    switch (c.mixingMode) {
        // Two passes: first, placed inputs without an output of their own are spread over the
        // placed outputs; then placed outputs without an input of their own are fed from the
        // placed inputs. A pair whose two positions both have a counterpart gets nothing here, so
        // matched channels do not bleed into each other.
        case bv_channel_mix_mode_spatial:
            for (uint32_t i = 0; i < nIn; ++i) {
                if (!bv::is_placed_position(mapIn[i]) || contains(mapOut, nOut, mapIn[i])) continue;
                for (uint32_t j = 0; j < nOut; ++j) {
                    if (bv::is_placed_position(mapOut[j]) && w[i][j] == 0) {
                        w[i][j] = plane_overlap(mapIn[i], mapOut[j]);
                    }
                }
            }
            for (uint32_t j = 0; j < nOut; ++j) {
                if (!bv::is_placed_position(mapOut[j]) || contains(mapIn, nIn, mapOut[j])) continue;
                for (uint32_t i = 0; i < nIn; ++i) {
                    if (bv::is_placed_position(mapIn[i]) && w[i][j] == 0) {
                        w[i][j] = plane_overlap(mapIn[i], mapOut[j]);
                    }
                }
            }
            break;
        // Pairs channels by index, whatever their positions. Inputs beyond the output count, or
        // outputs beyond the input count, gain no weight here.
        case bv_channel_mix_mode_plain:
            for (uint32_t i = 0; i < nIn && i < nOut; ++i) {
                if (w[i][i] == 0) w[i][i] = 1;
            }
            break;
        // Other modes add nothing: the caller's weights and the fixed rules stand alone, and a
        // pair left at zero stays silent.
        default: break;
    }
}

// Samples as integers in a common form for the integer paths.
inline int32_t read_s24(const uint8_t* p) {
    const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                       (static_cast<uint32_t>(p[2]) << 16);
    // Moving bit 23 up to the sign bit and shifting back extends the sign: bytes FF FF FF give
    // 0xFFFFFF00 and then -1.
    return static_cast<int32_t>(v << 8) >> 8;
}
// Stores the low 24 bits, low byte first. The value must already be within the 24-bit range, as
// the higher bits are dropped.
inline void write_s24(uint8_t* p, int64_t v) {
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
}
inline int64_t clamp64(int64_t v, int64_t lo, int64_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

void silence(void* out, bv_format format, uint64_t samples) {
    const uint32_t bps = bv_get_bytes_per_sample(format);
    // Unsigned 8-bit audio is centred on 128, so zero bytes would be full negative scale rather
    // than silence.
    std::memset(out, format == bv_format_u8 ? 128 : 0, static_cast<size_t>(samples * bps));
}

// Moves each sample to its table slot as raw bytes, so one loop serves all sample sizes. The
// buffers must not overlap, since a write could land on an input sample that has not been read
// yet.
void shuffle(const bv_channel_converter& c, uint8_t* out, const uint8_t* in, uint64_t frames,
             uint32_t bps) {
    const uint32_t n = c.channelsIn;
    for (uint64_t f = 0; f < frames; ++f) {
        for (uint32_t i = 0; i < n; ++i) {
            std::memcpy(out + (static_cast<size_t>(c.shuffleTable[i]) * bps), in + i * bps, bps);
        }
        in += static_cast<size_t>(n) * bps;
        out += static_cast<size_t>(n) * bps;
    }
}

// T only sets the width of the copy; the bits are moved unchanged. Going through memcpy means that
// neither buffer has to be aligned for T.
template <typename T> void spread(uint8_t* out, const uint8_t* in, uint64_t frames, uint32_t n) {
    if (n == 2) { // the common case, with a constant inner count
        for (uint64_t f = 0; f < frames; ++f) {
            T v;
            std::memcpy(&v, in + f * sizeof(T), sizeof(T));
            std::memcpy(out + 2 * f * sizeof(T), &v, sizeof(T));
            std::memcpy(out + (2 * f + 1) * sizeof(T), &v, sizeof(T));
        }
        return;
    }
    for (uint64_t f = 0; f < frames; ++f) {
        T v;
        std::memcpy(&v, in + f * sizeof(T), sizeof(T));
        for (uint32_t j = 0; j < n; ++j)
            std::memcpy(out + (f * n + j) * sizeof(T), &v, sizeof(T));
    }
}

// Copies the one input sample to every output channel without consulting the weights. Float to
// stereo has its own loop; other cases are chosen by sample size alone.
void mono_expansion(const bv_channel_converter& c, uint8_t* out, const uint8_t* in, uint64_t frames,
                    uint32_t bps) {
    const uint32_t n = c.channelsOut;
    if (c.format == bv_format_f32 && n == 2) {
        const auto* x = reinterpret_cast<const float*>(in);
        auto* y = reinterpret_cast<float*>(out);
        uint64_t f = 0;
        // Four frames per step; the loop after it finishes the remaining zero to three.
        for (; f + 4 <= frames; f += 4) {
            y[2 * f + 0] = x[f + 0];
            y[2 * f + 1] = x[f + 0];
            y[2 * f + 2] = x[f + 1];
            y[2 * f + 3] = x[f + 1];
            y[2 * f + 4] = x[f + 2];
            y[2 * f + 5] = x[f + 2];
            y[2 * f + 6] = x[f + 3];
            y[2 * f + 7] = x[f + 3];
        }
        for (; f < frames; ++f)
            y[2 * f] = y[2 * f + 1] = x[f];
        return;
    }
    switch (bps) {
        case 2: spread<int16_t>(out, in, frames, n); break;
        // Takes s32, and also f32 when the output is not stereo, because only the bits are copied.
        case 4: spread<int32_t>(out, in, frames, n); break;
        // The one-byte and three-byte formats, which have no integer type to carry a whole sample
        // in both cases.
        default:
            for (uint64_t f = 0; f < frames; ++f) {
                for (uint32_t j = 0; j < n; ++j)
                    std::memcpy(out + j * bps, in, bps);
                in += bps;
                out += static_cast<size_t>(n) * bps;
            }
            break;
    }
}

// Averages by adding first and halving once, which keeps bits a Q12 mix would lose: s16 samples 1
// and 1 give 1 here, but two weights of 2048 would round each product down to 0.
void stereo_to_mono(bv_format format, void* out, const void* in, uint64_t frames) {
    switch (format) {
        case bv_format_u8: {
            const auto* x = static_cast<const uint8_t*>(in);
            auto* y = static_cast<uint8_t*>(out);
            for (uint64_t f = 0; f < frames; ++f) {
                // Removing the 128 offset first makes the division truncate toward silence from
                // both sides: bytes 129 and 128 give 128, and so do 127 and 128.
                const int sum = (x[2 * f] - 128) + (x[2 * f + 1] - 128);
                y[f] = static_cast<uint8_t>(sum / 2 + 128);
            }
            break;
        }
        case bv_format_s16: {
            const auto* x = static_cast<const int16_t*>(in);
            auto* y = static_cast<int16_t*>(out);
            // The operands are promoted to int, so even -32768 + -32768 does not overflow, and its
            // half fits s16 again.
            for (uint64_t f = 0; f < frames; ++f)
                y[f] = static_cast<int16_t>((x[2 * f] + x[2 * f + 1]) / 2);
            break;
        }
        case bv_format_s24: {
            const auto* x = static_cast<const uint8_t*>(in);
            auto* y = static_cast<uint8_t*>(out);
            for (uint64_t f = 0; f < frames; ++f) {
                // A stereo frame takes six bytes, with the right sample three bytes in.
                const int64_t sum = int64_t{read_s24(x + 6 * f)} + read_s24(x + 6 * f + 3);
                write_s24(y + 3 * f, sum / 2);
            }
            break;
        }
        case bv_format_s32: {
            const auto* x = static_cast<const int32_t*>(in);
            auto* y = static_cast<int32_t*>(out);
            for (uint64_t f = 0; f < frames; ++f) {
                // Widened to 64 bits before adding, as two full-scale s32 samples do not fit in 32
                // bits. The halved sum always does.
                y[f] = static_cast<int32_t>((int64_t{x[2 * f]} + x[2 * f + 1]) / 2);
            }
            break;
        }
        case bv_format_f32: {
            const auto* x = static_cast<const float*>(in);
            auto* y = static_cast<float*>(out);
            uint64_t f = 0;
            for (; f + 4 <= frames; f += 4) {
                y[f + 0] = (x[2 * f + 0] + x[2 * f + 1]) * 0.5f;
                y[f + 1] = (x[2 * f + 2] + x[2 * f + 3]) * 0.5f;
                y[f + 2] = (x[2 * f + 4] + x[2 * f + 5]) * 0.5f;
                y[f + 3] = (x[2 * f + 6] + x[2 * f + 7]) * 0.5f;
            }
            for (; f < frames; ++f)
                y[f] = (x[2 * f] + x[2 * f + 1]) * 0.5f;
            break;
        }
        default: break;
    }
}

// Per output channel the contributions are added in input-channel order, each addition
// saturating by itself (so that order matters for integer formats); accumulating in a register is
// the same arithmetic as adding into a silenced output block. Four frames run side by side so
// that their independent chains overlap; each chain keeps its own order.
constexpr uint64_t kFramesAtOnce = 4;

// read returns a sample as a signed value centred on zero, and write stores one already clamped to
// lo..hi. Clamping at each step shows in the result: s16 inputs 30000, 30000, -30000 at weight 1
// go 30000, 32767, 2767, not 30000.
template <typename Read, typename Write>
void mix_integer(const bv_channel_converter& c, const uint8_t* in, uint8_t* out, uint64_t frames,
                 uint32_t bps, int64_t lo, int64_t hi, Read read, Write write) {
    const uint32_t nIn = c.channelsIn;
    const uint32_t nOut = c.channelsOut;
    const size_t strideIn = static_cast<size_t>(nIn) * bps;
    const size_t strideOut = static_cast<size_t>(nOut) * bps;
    uint64_t f = 0;
    for (; f + kFramesAtOnce <= frames; f += kFramesAtOnce) {
        for (uint32_t j = 0; j < nOut; ++j) {
            int64_t y[kFramesAtOnce] = {};
            for (uint32_t i = 0; i < nIn; ++i) {
                const int64_t w = c.weights.s16[i][j];
                for (uint64_t k = 0; k < kFramesAtOnce; ++k) {
                    // The 64-bit product holds a full-scale s32 sample times the largest Q12
                    // weight. The shift rounds down, not toward zero: at weight 2048 a sample of 1
                    // gives 0, while -1 gives -1.
                    y[k] = clamp64(y[k] + ((read(in + k * strideIn + i * bps) * w) >> 12), lo, hi);
                }
            }
            for (uint64_t k = 0; k < kFramesAtOnce; ++k)
                write(out + k * strideOut + j * bps, y[k]);
        }
        in += kFramesAtOnce * strideIn;
        out += kFramesAtOnce * strideOut;
    }
    // The last zero to three frames. The arithmetic must stay identical to the block loop, or the
    // output would depend on how the caller splits the stream.
    for (; f < frames; ++f) {
        for (uint32_t j = 0; j < nOut; ++j) {
            int64_t y = 0;
            for (uint32_t i = 0; i < nIn; ++i) {
                y = clamp64(y + ((read(in + i * bps) * c.weights.s16[i][j]) >> 12), lo, hi);
            }
            write(out + j * bps, y);
        }
        in += strideIn;
        out += strideOut;
    }
}

// Same layout as mix_integer, but without clamping, so sums may pass 1.0. Float rounding also
// depends on the order of additions, so both loops add inputs in the same order.
void mix_f32(const bv_channel_converter& c, const float* x, float* y, uint64_t frames) {
    const uint32_t nIn = c.channelsIn;
    const uint32_t nOut = c.channelsOut;
    uint64_t f = 0;
    for (; f + kFramesAtOnce <= frames; f += kFramesAtOnce) {
        for (uint32_t j = 0; j < nOut; ++j) {
            float acc[kFramesAtOnce] = {};
            for (uint32_t i = 0; i < nIn; ++i) {
                const float w = c.weights.f32[i][j];
                for (uint64_t k = 0; k < kFramesAtOnce; ++k)
                    acc[k] = x[k * nIn + i] * w + acc[k];
            }
            for (uint64_t k = 0; k < kFramesAtOnce; ++k)
                y[k * nOut + j] = acc[k];
        }
        x += kFramesAtOnce * nIn;
        y += kFramesAtOnce * nOut;
    }
    for (; f < frames; ++f) {
        for (uint32_t j = 0; j < nOut; ++j) {
            float acc = 0.0f;
            for (uint32_t i = 0; i < nIn; ++i)
                acc = x[i] * c.weights.f32[i][j] + acc;
            y[j] = acc;
        }
        x += nIn;
        y += nOut;
    }
}

// Supplies mix_integer with the sample size, limits and accessors of each format. The integer
// accessors go through bytes or memcpy and need no alignment; the f32 path reads floats directly
// and does.
void weighted_mix(const bv_channel_converter& c, void* out, const void* in, uint64_t frames) {
    const auto* x = static_cast<const uint8_t*>(in);
    auto* y = static_cast<uint8_t*>(out);
    switch (c.format) {
        case bv_format_f32:
            mix_f32(c, static_cast<const float*>(in), static_cast<float*>(out), frames);
            break;
        case bv_format_s16:
            mix_integer(
                c, x, y, frames, 2, -32768, 32767,
                [](const uint8_t* p) {
                    int16_t v;
                    std::memcpy(&v, p, 2);
                    return int64_t{v};
                },
                [](uint8_t* p, int64_t v) {
                    const auto s = static_cast<int16_t>(v);
                    std::memcpy(p, &s, 2);
                });
            break;
        case bv_format_s32:
            mix_integer(
                c, x, y, frames, 4, INT32_MIN, INT32_MAX,
                [](const uint8_t* p) {
                    int32_t v;
                    std::memcpy(&v, p, 4);
                    return int64_t{v};
                },
                [](uint8_t* p, int64_t v) {
                    const auto s = static_cast<int32_t>(v);
                    std::memcpy(p, &s, 4);
                });
            break;
        case bv_format_s24:
            mix_integer(
                c, x, y, frames, 3, -8388608, 8388607,
                [](const uint8_t* p) { return int64_t{read_s24(p)}; },
                [](uint8_t* p, int64_t v) { write_s24(p, v); });
            break;
        case bv_format_u8:
            // Samples are read as byte - 128 and stored as value + 128.
            mix_integer(
                c, x, y, frames, 1, -128, 127, [](const uint8_t* p) { return int64_t{*p} - 128; },
                [](uint8_t* p, int64_t v) { *p = static_cast<uint8_t>(v + 128); });
            break;
        default: break;
    }
}

// A range test, which relies on the sample formats being consecutive from u8 to f32.
bool known_format(bv_format format) {
    return format >= bv_format_u8 && format <= bv_format_f32;
}

} // namespace

extern "C" {

// Weights are left at zero, which build_weights takes as unset. A caller may fill some in before
// init, but an explicit zero cannot be told from an unset one and may be filled by the mixing
// mode.
BV_API bv_channel_converter_config bv_channel_converter_config_init(
    bv_format format, uint32_t channelsIn, const bv_channel* pChannelMapIn, uint32_t channelsOut,
    const bv_channel* pChannelMapOut, bv_channel_mix_mode mixingMode) {
    bv_channel_converter_config config;
    std::memset(&config, 0, sizeof(config));
    config.format = format;
    config.channelsIn = bv::clamp_channel_count(channelsIn);
    config.channelsOut = bv::clamp_channel_count(channelsOut);
    bv_channel_map_copy_or_default(config.channelMapIn, pChannelMapIn, config.channelsIn);
    bv_channel_map_copy_or_default(config.channelMapOut, pChannelMapOut, config.channelsOut);
    config.mixingMode = mixingMode;
    return config;
}

BV_API bv_result bv_channel_converter_init(const bv_channel_converter_config* pConfig,
                                           bv_channel_converter* pConverter) {
    if (pConverter == nullptr) return BV_INVALID_ARGS;
    // Cleared before the config is checked, so a failed init leaves a zeroed converter, and each
    // flag not set below stays false.
    std::memset(pConverter, 0, sizeof(*pConverter));
    if (pConfig == nullptr) return BV_INVALID_ARGS;
    const bv_channel_converter_config& cfg = *pConfig;
    if (!bv::valid_channel_count(cfg.channelsIn) || !bv::valid_channel_count(cfg.channelsOut) ||
        has_mono(cfg.channelMapIn, cfg.channelsIn) ||
        has_mono(cfg.channelMapOut, cfg.channelsOut)) {
        return BV_INVALID_ARGS;
    }

    bv_channel_converter& c = *pConverter;
    c.format = cfg.format;
    c.channelsIn = cfg.channelsIn;
    c.channelsOut = cfg.channelsOut;
    // The channel count serves as the byte count, which holds as long as bv_channel is one byte
    // wide.
    std::memcpy(c.channelMapIn, cfg.channelMapIn, cfg.channelsIn);
    std::memcpy(c.channelMapOut, cfg.channelMapOut, cfg.channelsOut);
    c.mixingMode = cfg.mixingMode;

    // With equal counts, matching maps or a blank map on either side mean a straight copy. The
    // mixing mode and the caller's weights then have no effect.
    c.passthrough = c.channelsIn == c.channelsOut &&
                    (std::memcmp(c.channelMapIn, c.channelMapOut, c.channelsIn) == 0 ||
                     bv_channel_map_blank(c.channelsIn, c.channelMapIn) ||
                     bv_channel_map_blank(c.channelsOut, c.channelMapOut));
    if (!c.passthrough) {
        // At most one of these three flags can be set: their channel counts exclude each other,
        // and one mono channel to the same position is already passthrough. An LFE channel rules
        // out both mono shortcuts, which would treat it like the others, and leaves the case to
        // the weights.
        c.monoExpansion = c.channelsIn == 1 && c.channelMapIn[0] == BV_CHANNEL_MONO &&
                          !contains(c.channelMapOut, c.channelsOut, BV_CHANNEL_LFE);
        c.stereoToMono = c.channelsOut == 1 && c.channelMapOut[0] == BV_CHANNEL_MONO &&
                         c.channelsIn == 2 && c.channelMapIn[0] != BV_CHANNEL_LFE &&
                         c.channelMapIn[1] != BV_CHANNEL_LFE;
        c.shuffle = build_shuffle(c, c.shuffleTable);
    }

    // Weights are worked out in float and fixed to Q12 once for the integer formats.
    float weights[BV_MAX_CHANNELS][BV_MAX_CHANNELS] = {};
    build_weights(cfg, c, weights);
    for (uint32_t i = 0; i < c.channelsIn; ++i) {
        for (uint32_t j = 0; j < c.channelsOut; ++j) {
            // Only the table for the configured format is filled, so the format must not change
            // after init.
            if (c.format == bv_format_f32) {
                c.weights.f32[i][j] = weights[i][j];
            } else {
                c.weights.s16[i][j] = to_q12(weights[i][j]);
            }
        }
    }
    return BV_SUCCESS;
}

// Nothing to release, as init allocates no memory.
BV_API void bv_channel_converter_uninit(bv_channel_converter* /*pConverter*/) {}

BV_API bv_result bv_channel_converter_process_pcm_frames(bv_channel_converter* pConverter,
                                                         void* pFramesOut, const void* pFramesIn,
                                                         uint64_t frameCount) {
    if (pConverter == nullptr || pFramesOut == nullptr) return BV_INVALID_ARGS;
    const bv_channel_converter& c = *pConverter;
    // Null input is a request for silence, sized by the output channel count.
    if (pFramesIn == nullptr) {
        silence(pFramesOut, c.format, frameCount * c.channelsOut);
        return BV_SUCCESS;
    }
    const uint32_t bps = bv_get_bytes_per_sample(c.format);
    if (c.passthrough) {
        std::memcpy(pFramesOut, pFramesIn, static_cast<size_t>(frameCount * c.channelsOut * bps));
        return BV_SUCCESS;
    }
    // Init accepts any format value, so an unknown one is turned away here, before the paths that
    // would otherwise write nothing and still report success.
    if (!known_format(c.format)) return BV_INVALID_OPERATION;
    auto* out = static_cast<uint8_t*>(pFramesOut);
    const auto* in = static_cast<const uint8_t*>(pFramesIn);
    if (c.shuffle) {
        shuffle(c, out, in, frameCount, bps);
    } else if (c.monoExpansion) {
        mono_expansion(c, out, in, frameCount, bps);
    } else if (c.stereoToMono) {
        stereo_to_mono(c.format, out, in, frameCount);
    } else {
        weighted_mix(c, out, in, frameCount);
    }
    return BV_SUCCESS;
}

} // extern "C"
