// The data converter: format conversion into a working format (s16 or f32), channel conversion,
// resampling, and format conversion out, with the resampler always on the smaller channel count.
// Every call works through its input in 4096-byte scratch blocks on the stack.
#include "core/format.h"

#include <cstring>

namespace {

constexpr uint64_t kScratchBytes = 4096;

// The bytes start out uninitialized; a stage has to fill a block before the next one reads it.
struct scratch {
    alignas(16) unsigned char bytes[kScratchBytes];
};

// Whole frames that fit one scratch block: stereo f32 gives 4096 / (4 * 2) = 512, stereo s16 gives
// 1024. Format and channel count must be valid to avoid dividing by zero, and a frame has to fit
// in 4096 bytes, since a result of 0 would keep the block loops from advancing.
uint64_t block_frames(bv_format format, uint32_t channels) {
    return kScratchBytes / (uint64_t{bv_get_bytes_per_sample(format)} * channels);
}

uint64_t min(uint64_t a, uint64_t b) {
    return a < b ? a : b;
}

// Relies on the sample formats being numbered without a gap from u8 to f32.
bool is_pcm_format(bv_format f) {
    return f >= bv_format_u8 && f <= bv_format_f32;
}

// The output format is preferred, which saves the conversion at the end; the input format comes
// next, which saves the one at the start. So s24 to s16 works in s16, s16 to f32 works in f32, and
// u8 to s24 works in f32 with a conversion on both sides.
bv_format working_format(const bv_data_converter_config& c) {
    if (c.formatOut == bv_format_s16 || c.formatOut == bv_format_f32) return c.formatOut;
    if (c.formatIn == bv_format_s16 || c.formatIn == bv_format_f32) return c.formatIn;
    return bv_format_f32;
}

// Null stays null at any frame offset, so the loops can still recognize a missing buffer in later
// blocks.
const void* offset(const void* p, uint64_t frames, bv_format format, uint32_t channels) {
    return p == nullptr ? nullptr
                        : static_cast<const unsigned char*>(p) +
                              frames * bv_get_bytes_per_frame(format, channels);
}
void* offset(void* p, uint64_t frames, bv_format format, uint32_t channels) {
    return p == nullptr
               ? nullptr
               : static_cast<unsigned char*>(p) + frames * bv_get_bytes_per_frame(format, channels);
}

void silence(void* p, uint64_t frames, bv_format format, uint32_t channels) {
    // Unsigned 8-bit samples are centered on 128; for the other formats silence is all zero bytes.
    std::memset(p, format == bv_format_u8 ? 128 : 0,
                static_cast<size_t>(frames * bv_get_bytes_per_frame(format, channels)));
}

// Shorthand for the stages, bound to one converter.
struct chain {
    // The members are initialized in this order, and cfg and w both read from c, so c has to stay
    // first. The converter must outlive the chain, which holds only references to it and its
    // config.
    bv_data_converter& c;
    const bv_data_converter_config& cfg = c.config;
    // The channel converter is set up in the working format even when it has nothing to convert,
    // so its format can be read in every path.
    const bv_format w = c.channelConverter.format;

    // Uses the input channel count and convert_out the output count, so this one belongs before
    // the channel conversion and convert_out after it.
    void convert_in(void* dst, const void* src, uint64_t frames) const {
        bv_convert_pcm_frames_format(dst, w, src, cfg.formatIn, frames, cfg.channelsIn,
                                     cfg.ditherMode);
    }
    void convert_out(void* dst, const void* src, uint64_t frames) const {
        bv_convert_pcm_frames_format(dst, cfg.formatOut, src, w, frames, cfg.channelsOut,
                                     cfg.ditherMode);
    }
    // Both counts go in as limits, frames offered and room for output, and come back as the frames
    // really consumed and produced. The loops advance by the returned values.
    bv_result resample(const void* in, uint64_t* pIn, void* out, uint64_t* pOut) const {
        return bv_resampler_process_pcm_frames(&c.resampler, in, pIn, out, pOut);
    }
    bv_result channels(void* out, const void* in, uint64_t frames) const {
        return bv_channel_converter_process_pcm_frames(&c.channelConverter, out, in, frames);
    }
};

bv_result passthrough(const chain& k, const void* in, uint64_t available, void* out,
                      uint64_t wanted, uint64_t* pConsumed, uint64_t* pProduced) {
    // One frame in gives one frame out, so the shorter side decides. The frames count as consumed
    // and produced even when out is null and nothing is written.
    const uint64_t n = min(available, wanted);
    if (out != nullptr) {
        if (in != nullptr) {
            bv_copy_pcm_frames(out, in, n, k.cfg.formatOut, k.cfg.channelsOut);
        } else {
            silence(out, n, k.cfg.formatOut, k.cfg.channelsOut);
        }
    }
    *pConsumed = *pProduced = n;
    return BV_SUCCESS;
}

bv_result format_only(const chain& k, const void* in, uint64_t available, void* out,
                      uint64_t wanted, uint64_t* pConsumed, uint64_t* pProduced) {
    const uint64_t n = min(available, wanted);
    if (out != nullptr) {
        if (in != nullptr) {
            // Converts straight from the caller's input to the caller's output in one call,
            // without scratch blocks. It counts samples rather than frames and takes the channel
            // count to be the same on both sides.
            bv_pcm_convert(out, k.cfg.formatOut, in, k.cfg.formatIn, n * k.cfg.channelsIn,
                           k.cfg.ditherMode);
        } else {
            silence(out, n, k.cfg.formatOut, k.cfg.channelsOut);
        }
    }
    *pConsumed = *pProduced = n;
    return BV_SUCCESS;
}

bv_result channels_only(const chain& k, const void* in, uint64_t available, void* out,
                        uint64_t wanted, uint64_t* pConsumed, uint64_t* pProduced) {
    const bv_data_converter& c = k.c;
    const uint64_t n = min(available, wanted);
    *pConsumed = *pProduced = n;
    if (out == nullptr) return BV_SUCCESS; // the channel converter keeps no state
    // With the working format on both sides, the channel converter can run over the caller's
    // buffers in one call.
    if (!c.hasPreFormatConversion && !c.hasPostFormatConversion) return k.channels(out, in, n);

    const uint32_t chIn = k.cfg.channelsIn;
    const uint32_t chOut = k.cfg.channelsOut;
    // A block has to fit each scratch buffer in use: s1 holds input-wide frames and s2 output-wide
    // ones. For u8 with 6 channels to s24 with 2, working in f32, s1 fits 4096 / 24 = 170 frames
    // and s2 fits 512, so blocks are 170 frames long.
    uint64_t block = c.hasPreFormatConversion ? block_frames(k.w, chIn) : block_frames(k.w, chOut);
    if (c.hasPreFormatConversion && c.hasPostFormatConversion) {
        block = min(block, block_frames(k.w, chOut));
    }
    scratch s1, s2;
    for (uint64_t done = 0; done < n;) {
        const uint64_t frames = min(block, n - done);
        const void* src = offset(in, done, k.cfg.formatIn, chIn);
        if (c.hasPreFormatConversion) {
            if (src != nullptr) {
                k.convert_in(s1.bytes, src, frames);
            } else {
                // The silence is made in the working format, because the conversion that would
                // produce that format is skipped for a null input.
                silence(s1.bytes, frames, k.w, chIn);
            }
            src = s1.bytes;
        }
        // Without a conversion at the end the output is already in the working format, so the
        // channel converter writes directly to its final place.
        void* dst =
            c.hasPostFormatConversion ? s2.bytes : offset(out, done, k.cfg.formatOut, chOut);
        const bv_result r = k.channels(dst, src, frames);
        // The counts were set before the loop, but the public function passes them on only after
        // success.
        if (r != BV_SUCCESS) return r;
        if (c.hasPostFormatConversion) {
            k.convert_out(offset(out, done, k.cfg.formatOut, chOut), s2.bytes, frames);
        }
        done += frames;
    }
    return BV_SUCCESS;
}

// No channel conversion: the resampler runs on the working format between optional conversions.
bv_result resample_with_format(const chain& k, const void* in, uint64_t available, void* out,
                               uint64_t wanted, uint64_t* pConsumed, uint64_t* pProduced) {
    // The resampler keeps state between calls, so it runs even when out is null. If wanted is 0
    // the loop does not run and no input is consumed.
    const bv_data_converter& c = k.c;
    const uint32_t ch = k.cfg.channelsIn;
    const uint64_t block = block_frames(k.w, ch);
    scratch s1, s2;
    uint64_t consumed = 0, produced = 0;
    while (produced < wanted) {
        // Without a conversion in front, all remaining input is offered at once; with one, no more
        // than s1 can hold.
        uint64_t inFrames = available - consumed;
        const void* src = offset(in, consumed, k.cfg.formatIn, ch);
        if (c.hasPreFormatConversion) {
            inFrames = min(inFrames, block);
            if (src != nullptr) {
                k.convert_in(s1.bytes, src, inFrames);
            } else {
                // A missing input is resampled as silence, block by block, and still counts as
                // consumed.
                silence(s1.bytes, inFrames, k.w, ch);
            }
            src = s1.bytes;
        }
        uint64_t outFrames = wanted - produced;
        void* dst = offset(out, produced, k.cfg.formatOut, ch);
        if (c.hasPostFormatConversion) {
            outFrames = min(outFrames, block);
            // A null output stays null instead of being pointed at s2, so the resampler is told
            // that there is nowhere to write.
            if (dst != nullptr) dst = s2.bytes;
        }
        // From here on inFrames and outFrames hold what was really moved, which may be less than
        // what was offered.
        const bv_result r = k.resample(src, &inFrames, dst, &outFrames);
        if (r != BV_SUCCESS) return r;
        if (c.hasPostFormatConversion && out != nullptr) {
            k.convert_out(offset(out, produced, k.cfg.formatOut, ch), s2.bytes, outFrames);
        }
        // Advancing by the consumed count means that frames converted into s1 but left by the
        // resampler are read and converted again in the next round.
        consumed += inFrames;
        produced += outFrames;
        // A block that moves nothing means the input is used up.
        if (inFrames == 0 && outFrames == 0) break;
    }
    *pConsumed = consumed;
    *pProduced = produced;
    return BV_SUCCESS;
}

// Upmixing: resample on the input's channel count, then convert channels.
bv_result resample_then_channels(const chain& k, const void* in, uint64_t available, void* out,
                                 uint64_t wanted, uint64_t* pConsumed, uint64_t* pProduced) {
    const bv_data_converter& c = k.c;
    const uint32_t chIn = k.cfg.channelsIn;
    const uint32_t chOut = k.cfg.channelsOut;
    // Unlike channels_then_resample, this path does not turn a missing input into silence; it
    // fails before any state changes, even when no output is wanted.
    if (in == nullptr) return BV_INVALID_ARGS;
    scratch s1, s2, s3;
    uint64_t consumed = 0, produced = 0;
    while (produced < wanted) {
        uint64_t inFrames = available - consumed;
        if (c.hasPreFormatConversion) inFrames = min(inFrames, block_frames(k.w, chIn));
        // The resampler writes input-wide frames to s2, and s3 takes output-wide ones if a format
        // conversion follows. From mono to stereo in f32, s2 fits 1024 frames and s3 fits 512, so
        // with that conversion a round makes at most 512.
        uint64_t outFrames = min(wanted - produced, block_frames(k.w, chIn));
        if (c.hasPostFormatConversion) outFrames = min(outFrames, block_frames(k.w, chOut));
        // Offers no more input than this round's output needs, so a large remainder is not
        // converted only to be left over.
        inFrames =
            min(inFrames, bv_resampler_get_required_input_frame_count(&c.resampler, outFrames));

        const void* src = offset(in, consumed, k.cfg.formatIn, chIn);
        if (c.hasPreFormatConversion) {
            k.convert_in(s1.bytes, src, inFrames);
            src = s1.bytes;
        }
        bv_result r = k.resample(src, &inFrames, s2.bytes, &outFrames);
        if (r != BV_SUCCESS) return r;
        // Without an output the resampler has still advanced and the counts still grow; only the
        // channel and format stages are skipped, since nothing would receive their result.
        if (out != nullptr) {
            void* dst = offset(out, produced, k.cfg.formatOut, chOut);
            // When the working format is also the output format, the channel converter writes into
            // the caller's buffer and s3 stays unused.
            r = k.channels(c.hasPostFormatConversion ? s3.bytes : dst, s2.bytes, outFrames);
            if (r != BV_SUCCESS) return r;
            if (c.hasPostFormatConversion) k.convert_out(dst, s3.bytes, outFrames);
        }
        consumed += inFrames;
        produced += outFrames;
        if (inFrames == 0 && outFrames == 0) break;
    }
    *pConsumed = consumed;
    *pProduced = produced;
    return BV_SUCCESS;
}

// Downmixing or equal channel counts: convert channels, then resample on the output's count.
// Channel-converted frames that the resampler leaves are converted again in the next block.
bv_result channels_then_resample(const chain& k, const void* in, uint64_t available, void* out,
                                 uint64_t wanted, uint64_t* pConsumed, uint64_t* pProduced) {
    const bv_data_converter& c = k.c;
    const uint32_t chIn = k.cfg.channelsIn;
    const uint32_t chOut = k.cfg.channelsOut;
    // Limits both the channel-converted frames in s2 and the converted output in s3, as both are
    // output-wide.
    const uint64_t outBlock = block_frames(k.w, chOut);
    scratch s1, s2, s3;
    uint64_t consumed = 0, produced = 0;
    while (produced < wanted) {
        uint64_t inFrames = available - consumed;
        // s1 holds input-wide frames, which are at least as wide as the output's, so this is
        // usually the tighter limit: from 6 to 2 channels in f32 it is 170 frames against 512.
        if (c.hasPreFormatConversion) inFrames = min(inFrames, block_frames(k.w, chIn));
        inFrames = min(inFrames, outBlock);
        uint64_t outFrames = min(wanted - produced, outBlock);
        if (c.hasPostFormatConversion) {
            // As the output of a round is capped at one block here, input beyond what that block
            // needs would be channel-converted for nothing.
            inFrames =
                min(inFrames, bv_resampler_get_required_input_frame_count(&c.resampler, outFrames));
        }

        const void* src = offset(in, consumed, k.cfg.formatIn, chIn);
        // A null source is passed on as it is, since there is nothing to convert from.
        if (c.hasPreFormatConversion && src != nullptr) {
            k.convert_in(s1.bytes, src, inFrames);
            src = s1.bytes;
        }
        bv_result r = k.channels(s2.bytes, src, inFrames); // silence for a null input
        if (r != BV_SUCCESS) return r;
        void* dst = offset(out, produced, k.cfg.formatOut, chOut);
        // s3 stands in only for a real output; a null one reaches the resampler as null, which
        // then advances without writing samples.
        if (c.hasPostFormatConversion && dst != nullptr) dst = s3.bytes;
        r = k.resample(s2.bytes, &inFrames, dst, &outFrames);
        if (r != BV_SUCCESS) return r;
        if (c.hasPostFormatConversion && out != nullptr) {
            k.convert_out(offset(out, produced, k.cfg.formatOut, chOut), s3.bytes, outFrames);
        }
        // inFrames now counts what the resampler took from s2. The channel conversion keeps the
        // frame count, so the same number applies to the caller's input.
        consumed += inFrames;
        produced += outFrames;
        if (inFrames == 0 && outFrames == 0) break;
    }
    *pConsumed = consumed;
    *pProduced = produced;
    return BV_SUCCESS;
}

} // namespace

extern "C" {

// Formats, channel counts, sample rates, channel maps and weights stay zero and are left for the
// caller to fill in.
BV_API bv_data_converter_config bv_data_converter_config_init_default(void) {
    bv_data_converter_config config;
    std::memset(&config, 0, sizeof(config));
    config.ditherMode = bv_dither_mode_none;
    config.channelMixMode = bv_channel_mix_mode_spatial;
    config.resampling.algorithm = bv_resample_algorithm_linear;
    config.resampling.linear.lpfOrder = 1;
    config.resampling.linear.lpfCutoffScale = 1.0;
    config.resampling.externalQuality = 3;
    config.resampling.sinc.quality = 2;
    return config;
}

// Channel counts are clamped rather than rejected, so the config may hold other counts than the
// ones passed in; code that sizes maps or buffers from it should read the counts back.
BV_API bv_data_converter_config
bv_data_converter_config_init(bv_format formatIn, bv_format formatOut, uint32_t channelsIn,
                              uint32_t channelsOut, uint32_t sampleRateIn, uint32_t sampleRateOut) {
    bv_data_converter_config config = bv_data_converter_config_init_default();
    config.formatIn = formatIn;
    config.formatOut = formatOut;
    config.channelsIn = bv::clamp_channel_count(channelsIn);
    config.channelsOut = bv::clamp_channel_count(channelsOut);
    config.sampleRateIn = sampleRateIn;
    config.sampleRateOut = sampleRateOut;
    return config;
}

BV_API bv_result bv_data_converter_init(const bv_data_converter_config* pConfig,
                                        bv_data_converter* pConverter) {
    if (pConverter == nullptr) return BV_INVALID_ARGS;
    // Clearing comes before the remaining checks, so after a failed init hasResampler is 0 and
    // bv_data_converter_uninit does nothing.
    std::memset(pConverter, 0, sizeof(*pConverter));
    if (pConfig == nullptr) return BV_INVALID_ARGS;
    bv_data_converter& c = *pConverter;
    // The converter works on its own copy, and the change to variableRate below does not reach the
    // caller's config.
    c.config = *pConfig;
    bv_data_converter_config& cfg = c.config;
    if (!bv::valid_channel_count(cfg.channelsIn) || !bv::valid_channel_count(cfg.channelsOut)) {
        return BV_INVALID_ARGS;
    }
    // Without a real format nothing could be converted, yet frames would be reported.
    if (!is_pcm_format(cfg.formatIn) || !is_pcm_format(cfg.formatOut)) return BV_INVALID_ARGS;

    const bv_format w = working_format(cfg);
    bv_channel_converter_config ccConfig =
        bv_channel_converter_config_init(w, cfg.channelsIn, cfg.channelMapIn, cfg.channelsOut,
                                         cfg.channelMapOut, cfg.channelMixMode);
    // The config initializer takes no weights, so they are copied separately. The channel counts
    // checked above bound both loops.
    for (uint32_t i = 0; i < cfg.channelsIn; ++i) {
        for (uint32_t j = 0; j < cfg.channelsOut; ++j) {
            ccConfig.weights[i][j] = cfg.channelWeights[i][j];
        }
    }
    bv_result result = bv_channel_converter_init(&ccConfig, &c.channelConverter);
    if (result != BV_SUCCESS) return result;
    // The channel converter itself reports whether it has anything to do. It is initialized in
    // either case, because chain reads the working format from it.
    c.hasChannelConverter = !c.channelConverter.passthrough;

    // Differing rates always need a resampler. With equal rates one is created only if the caller
    // asked for variableRate, and without it the rate can't be changed later: 48000 to 48000 with
    // the flag set still gets a resampler.
    if (!cfg.resampling.variableRate)
        cfg.resampling.variableRate = cfg.sampleRateIn != cfg.sampleRateOut;
    if (cfg.resampling.variableRate) {
        // The channel count chosen here has to agree with the order of stages in the process
        // function: the input's count when resampling comes before upmixing, otherwise the
        // output's.
        bv_resampler_config rsConfig = bv_resampler_config_init(
            w, cfg.channelsIn < cfg.channelsOut ? cfg.channelsIn : cfg.channelsOut,
            cfg.sampleRateIn, cfg.sampleRateOut, cfg.resampling.algorithm);
        rsConfig.linear.lpfOrder = cfg.resampling.linear.lpfOrder;
        rsConfig.linear.lpfCutoffScale = cfg.resampling.linear.lpfCutoffScale;
        rsConfig.externalQuality = cfg.resampling.externalQuality;
        rsConfig.sincQuality = cfg.resampling.sinc.quality;
        result = bv_resampler_init(&rsConfig, &c.resampler);
        if (result != BV_SUCCESS) return result;
        // Set only once the resampler is ready, since the other functions take this flag as
        // permission to use it.
        c.hasResampler = 1;
    }

    if (!c.hasChannelConverter && !c.hasResampler) {
        // With formats alone to change, format_only converts directly and the working format plays
        // no part, so this counts as one conversion at the end. u8 to s24 takes a single step
        // here, but with a resampler it goes through f32 and sets both flags.
        c.hasPreFormatConversion = 0;
        c.hasPostFormatConversion = cfg.formatIn != cfg.formatOut;
    } else {
        c.hasPreFormatConversion = cfg.formatIn != w;
        c.hasPostFormatConversion = cfg.formatOut != w;
    }
    c.isPassthrough = !c.hasPreFormatConversion && !c.hasPostFormatConversion &&
                      !c.hasChannelConverter && !c.hasResampler;
    return BV_SUCCESS;
}

BV_API void bv_data_converter_uninit(bv_data_converter* pConverter) {
    if (pConverter == nullptr || !pConverter->hasResampler) return;
    bv_resampler_uninit(&pConverter->resampler);
    // Clearing the flag makes a second call harmless and makes later rate changes fail with
    // BV_INVALID_OPERATION.
    pConverter->hasResampler = 0;
}

BV_API bv_result bv_data_converter_process_pcm_frames(bv_data_converter* pConverter,
                                                      const void* pFramesIn,
                                                      uint64_t* pFrameCountIn, void* pFramesOut,
                                                      uint64_t* pFrameCountOut) {
    if (pConverter == nullptr) return BV_INVALID_ARGS;
    bv_data_converter& c = *pConverter;
    // A null count pointer is taken as 0 frames, so leaving out either one makes the paths that
    // use these values move nothing.
    const uint64_t available = pFrameCountIn != nullptr ? *pFrameCountIn : 0;
    const uint64_t wanted = pFrameCountOut != nullptr ? *pFrameCountOut : 0;
    const chain k{c};
    uint64_t consumed = 0, produced = 0;
    bv_result result;

    if (c.isPassthrough) {
        result = passthrough(k, pFramesIn, available, pFramesOut, wanted, &consumed, &produced);
    } else if (c.config.channelsIn < c.config.channelsOut) {
        // Tested ahead of the other cases because the resampler was set up with the input's
        // channel count here and must see the frames before they are widened.
        result = c.hasResampler ? resample_then_channels(k, pFramesIn, available, pFramesOut,
                                                         wanted, &consumed, &produced)
                                : channels_only(k, pFramesIn, available, pFramesOut, wanted,
                                                &consumed, &produced);
    } else if (c.hasChannelConverter) {
        // The input has at least as many channels as the output, as in 6 to 2 or a reordering of
        // equal counts, and the resampler expects frames in the output's count.
        result = c.hasResampler ? channels_then_resample(k, pFramesIn, available, pFramesOut,
                                                         wanted, &consumed, &produced)
                                : channels_only(k, pFramesIn, available, pFramesOut, wanted,
                                                &consumed, &produced);
    } else if (!c.hasResampler) {
        result = format_only(k, pFramesIn, available, pFramesOut, wanted, &consumed, &produced);
    } else if (c.hasPreFormatConversion || c.hasPostFormatConversion) {
        result =
            resample_with_format(k, pFramesIn, available, pFramesOut, wanted, &consumed, &produced);
    } else {
        // The resampler alone, with its own argument rules.
        return bv_resampler_process_pcm_frames(&c.resampler, pFramesIn, pFrameCountIn, pFramesOut,
                                               pFrameCountOut);
    }
    // On failure the caller's counts keep their old values, although earlier blocks may already
    // have written output and moved the resampler on.
    if (result != BV_SUCCESS) return result;
    if (pFrameCountIn != nullptr) *pFrameCountIn = consumed;
    if (pFrameCountOut != nullptr) *pFrameCountOut = produced;
    return BV_SUCCESS;
}

BV_API bv_result bv_data_converter_set_rate(bv_data_converter* pConverter, uint32_t sampleRateIn,
                                            uint32_t sampleRateOut) {
    if (pConverter == nullptr) return BV_INVALID_ARGS;
    // A converter with equal rates has a resampler only when it was initialized with variableRate.
    // The rates stored in the config are not updated by this call.
    if (!pConverter->hasResampler) return BV_INVALID_OPERATION;
    if (sampleRateIn == 0 || sampleRateOut == 0) return BV_INVALID_ARGS;
    return bv_resampler_set_rate(&pConverter->resampler, sampleRateIn, sampleRateOut);
}

BV_API bv_result bv_data_converter_set_rate_ratio(bv_data_converter* pConverter, float ratio) {
    if (pConverter == nullptr) return BV_INVALID_ARGS;
    if (!pConverter->hasResampler) return BV_INVALID_OPERATION;
    // The ratio goes on unchecked; accepting or refusing it is up to the resampler.
    return bv_resampler_set_rate_ratio(&pConverter->resampler, ratio);
}

BV_API uint64_t bv_data_converter_get_required_input_frame_count(
    const bv_data_converter* pConverter, uint64_t outputFrameCount) {
    if (pConverter == nullptr) return 0;
    // Without a resampler frames map one to one. With one, the answer comes from the resampler's
    // current state, so it can differ between calls for the same count.
    if (!pConverter->hasResampler) return outputFrameCount;
    return bv_resampler_get_required_input_frame_count(&pConverter->resampler, outputFrameCount);
}

BV_API uint64_t bv_data_converter_get_expected_output_frame_count(
    const bv_data_converter* pConverter, uint64_t inputFrameCount) {
    if (pConverter == nullptr) return 0;
    // The counterpart for output, also one to one without a resampler.
    if (!pConverter->hasResampler) return inputFrameCount;
    return bv_resampler_get_expected_output_frame_count(&pConverter->resampler, inputFrameCount);
}

BV_API uint64_t bv_data_converter_get_input_latency(const bv_data_converter* pConverter) {
    // Only the resampler contributes to the latency; format and channel conversion work frame by
    // frame and hold nothing back.
    if (pConverter == nullptr || !pConverter->hasResampler) return 0;
    return bv_resampler_get_input_latency(&pConverter->resampler);
}

BV_API uint64_t bv_data_converter_get_output_latency(const bv_data_converter* pConverter) {
    if (pConverter == nullptr || !pConverter->hasResampler) return 0;
    return bv_resampler_get_output_latency(&pConverter->resampler);
}

BV_API uint64_t bv_convert_frames(void* pOut, uint64_t frameCountOut, bv_format formatOut,
                                  uint32_t channelsOut, uint32_t sampleRateOut, const void* pIn,
                                  uint64_t frameCountIn, bv_format formatIn, uint32_t channelsIn,
                                  uint32_t sampleRateIn) {
    bv_data_converter_config config = bv_data_converter_config_init(
        formatIn, formatOut, channelsIn, channelsOut, sampleRateIn, sampleRateOut);
    // The maps are made for the counts in the config, which may have been clamped, and not for the
    // arguments.
    bv_get_standard_channel_map(bv_standard_channel_map_default, config.channelsIn,
                                config.channelMapIn);
    bv_get_standard_channel_map(bv_standard_channel_map_default, config.channelsOut,
                                config.channelMapOut);
    // Raises the filter order from the default of 1 for this one-off conversion.
    config.resampling.linear.lpfOrder = 4;
    return bv_convert_frames_ex(pOut, frameCountOut, pIn, frameCountIn, &config);
}

// Converts with a temporary converter and returns the frames written, or 0 on failure. With a null
// pOut it only returns the expected output count for frameCountIn; pIn and frameCountOut are then
// ignored, so a caller can size its buffer first.
BV_API uint64_t bv_convert_frames_ex(void* pOut, uint64_t frameCountOut, const void* pIn,
                                     uint64_t frameCountIn,
                                     const bv_data_converter_config* pConfig) {
    if (frameCountIn == 0 || pConfig == nullptr) return 0;
    bv_data_converter converter;
    if (bv_data_converter_init(pConfig, &converter) != BV_SUCCESS) return 0;
    uint64_t out = 0;
    if (pOut == nullptr) {
        out = bv_data_converter_get_expected_output_frame_count(&converter, frameCountIn);
    } else {
        // The consumed count ends up in this local and is dropped, so a caller whose output buffer
        // is too small is not told how much input was left.
        uint64_t in = frameCountIn;
        out = frameCountOut;
        if (bv_data_converter_process_pcm_frames(&converter, pIn, &in, pOut, &out) != BV_SUCCESS)
            out = 0;
    }
    // Both branches come through here, so the resampler is released after a failed conversion as
    // well.
    bv_data_converter_uninit(&converter);
    return out;
}

} // extern "C"
