/*
 * Tests the data converter, which changes sample format, channel layout and rate in one call,
 * against the same work done step by step. A table of conversions feeds most tests: each row
 * becomes a config, a repeatable signal is generated in its input format, and the converter's
 * output is compared byte for byte with separate format, channel and resampling calls on whole
 * buffers. Other tests check which stages are switched on at init, whether the predicted frame
 * counts come true, and how null input, rate changes and bad arguments are answered. Dithered
 * comparisons depend on shared generator state, which has to be put back before each converter
 * run.
 */
#include "pcm/lcg.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// One row of the conversion table. With defaultMaps set, both sides get the default channel order
// for their count; otherwise the maps stay as the config initializer left them.
struct conversion {
    const char* name;
    bv_format formatIn, formatOut;
    uint32_t channelsIn, channelsOut, rateIn, rateOut;
    bool defaultMaps;
};

bv_data_converter_config config_of(const conversion& c) {
    bv_data_converter_config cfg = bv_data_converter_config_init(
        c.formatIn, c.formatOut, c.channelsIn, c.channelsOut, c.rateIn, c.rateOut);
    if (c.defaultMaps) {
        bv_get_standard_channel_map(bv_standard_channel_map_default, c.channelsIn,
                                    cfg.channelMapIn);
        bv_get_standard_channel_map(bv_standard_channel_map_default, c.channelsOut,
                                    cfg.channelMapOut);
    }
    // by_hand copies this order into its own resampler config, so both sides of the comparison
    // filter alike.
    cfg.resampling.linear.lpfOrder = 4;
    return cfg;
}

// A deterministic signal in any format: a sine per channel plus a little noise.
bytes signal(bv_format format, uint32_t channels, uint64_t frames, uint32_t seed) {
    std::vector<float> f(frames * channels);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (uint64_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            // Each channel has its own frequency, c + 1 times the first, so swapped or wrongly
            // mixed channels change the bytes. The peak is at most 0.8 + 0.05 = 0.85, which stays
            // clear of clipping in integer formats.
            f[i * channels + c] =
                0.8f * static_cast<float>(std::sin(0.01 * static_cast<double>(i) * (c + 1))) +
                noise(rng);
        }
    }
    bytes out(frames * channels * bv_get_bytes_per_sample(format));
    // No dither here, so making the input takes nothing from the shared dither generator.
    bv_pcm_convert(out.data(), format, f.data(), bv_format_f32, frames * channels,
                   bv_dither_mode_none);
    return out;
}

// Picks the format the middle stages run in: the output format if it is s16 or f32, else the input
// format under the same test, else f32. For example f32 to s16 works in s16, u8 to f32 in f32, and
// s24 to s32 in f32.
bv_format dc_working_format(const conversion& c) {
    if (c.formatOut == bv_format_s16 || c.formatOut == bv_format_f32) return c.formatOut;
    if (c.formatIn == bv_format_s16 || c.formatIn == bv_format_f32) return c.formatIn;
    return bv_format_f32;
}

// The chain done by hand on whole buffers, in the order the converter promises: format in, then
// channels and resampling (resampling first only when the channel count grows), then format out.
bytes by_hand(const bv_data_converter_config& cfg, const bytes& in, uint64_t frames) {
    // Only the two formats are read by the helper; the remaining fields are fillers.
    const bv_format w = dc_working_format({"", cfg.formatIn, cfg.formatOut, 0, 0, 0, 0, false});
    const uint32_t bpsW = bv_get_bytes_per_sample(w);
    bytes work(frames * cfg.channelsIn * bpsW);
    bv_pcm_convert(work.data(), w, in.data(), cfg.formatIn, frames * cfg.channelsIn,
                   cfg.ditherMode);

    bv_channel_converter_config ccc =
        bv_channel_converter_config_init(w, cfg.channelsIn, cfg.channelMapIn, cfg.channelsOut,
                                         cfg.channelMapOut, cfg.channelMixMode);
    bv_channel_converter cc;
    EXPECT_EQ(bv_channel_converter_init(&ccc, &cc), BV_SUCCESS);
    // Converts n frames from the input to the output channel layout in the working format; the
    // frame count doesn't change.
    auto channels = [&](const bytes& src, uint64_t n) {
        bytes dst(n * cfg.channelsOut * bpsW);
        EXPECT_EQ(bv_channel_converter_process_pcm_frames(&cc, dst.data(), src.data(), n),
                  BV_SUCCESS);
        return dst;
    };
    const bool resampling = cfg.sampleRateIn != cfg.sampleRateOut;
    // For s32 to s24 the working format would be f32, so going through it would make two
    // conversions where the converter makes one. The result computed in work is dropped in this
    // case.
    if (cc.passthrough && !resampling) {
        // Nothing but formats to change: one direct conversion, not through the working format.
        bytes out(frames * cfg.channelsOut * bv_get_bytes_per_sample(cfg.formatOut));
        bv_pcm_convert(out.data(), cfg.formatOut, in.data(), cfg.formatIn, frames * cfg.channelsIn,
                       cfg.ditherMode);
        return out;
    }
    uint64_t n = frames;
    // Resamples n frames of ch channels with a fresh resampler. It captures n by reference and
    // replaces it with the number of frames produced, so whatever runs afterwards must use the new
    // n.
    auto resample = [&](const bytes& src, uint32_t ch) {
        bv_resampler_config rc = bv_resampler_config_init(
            w, ch, cfg.sampleRateIn, cfg.sampleRateOut, bv_resample_algorithm_linear);
        rc.linear.lpfOrder = cfg.resampling.linear.lpfOrder;
        bv_resampler r;
        EXPECT_EQ(bv_resampler_init(&rc, &r), BV_SUCCESS);
        uint64_t outFrames = bv_resampler_get_expected_output_frame_count(&r, n);
        // The extra byte keeps the buffer non-empty even when no output frames are expected; the
        // resize below removes it.
        bytes dst(outFrames * ch * bpsW + 1);
        uint64_t inFrames = n;
        EXPECT_EQ(
            bv_resampler_process_pcm_frames(&r, src.data(), &inFrames, dst.data(), &outFrames),
            BV_SUCCESS);
        n = outFrames;
        dst.resize(outFrames * ch * bpsW);
        return dst;
    };
    // Resampling runs on the smaller channel count. Mono to stereo is resampled as one channel and
    // then widened, while 7.1 to mono is mixed down first and then resampled as one channel. Equal
    // counts take the second branch.
    if (cfg.channelsIn < cfg.channelsOut) {
        if (resampling) work = resample(work, cfg.channelsIn);
        work = channels(work, n);
    } else {
        work = channels(work, n);
        if (resampling) work = resample(work, cfg.channelsOut);
    }
    // By now n counts output frames, not the frames passed in.
    bytes out(n * cfg.channelsOut * bv_get_bytes_per_sample(cfg.formatOut));
    bv_pcm_convert(out.data(), cfg.formatOut, work.data(), w, n * cfg.channelsOut, cfg.ditherMode);
    return out;
}

// StagesChosenAtInit picks rows 0 to 3 and 9 by index, so new rows belong at the end unless those
// indices are changed too.
const conversion kConversions[] = {
    {"s16 2ch 48k passthrough", bv_format_s16, bv_format_s16, 2, 2, 48000, 48000, false},
    {"s32>s24 format only", bv_format_s32, bv_format_s24, 2, 2, 44100, 44100, false},
    {"u8 mono 22050 > f32 stereo 44100", bv_format_u8, bv_format_f32, 1, 2, 22050, 44100, true},
    {"f32 5.1 48k > s16 stereo 44.1k", bv_format_f32, bv_format_s16, 6, 2, 48000, 44100, true},
    {"s16 stereo 44.1k > f32 stereo 48k", bv_format_s16, bv_format_f32, 2, 2, 44100, 48000, false},
    {"s24 stereo 96k > s32 stereo 44.1k", bv_format_s24, bv_format_s32, 2, 2, 96000, 44100, false},
    {"f32 stereo 48k > f32 stereo 44.1k", bv_format_f32, bv_format_f32, 2, 2, 48000, 44100, false},
    {"s16 mono > s16 5.1 same rate", bv_format_s16, bv_format_s16, 1, 6, 48000, 48000, true},
    {"u8 5.1 > u8 stereo same rate", bv_format_u8, bv_format_u8, 6, 2, 48000, 48000, true},
    {"s24 quad 8k > u8 7.1 48k", bv_format_s24, bv_format_u8, 4, 8, 8000, 48000, true},
    {"s32 7.1 44.1k > s24 mono 8k", bv_format_s32, bv_format_s24, 8, 1, 44100, 8000, true},
    {"f32 blank 3ch > f32 blank 2ch", bv_format_f32, bv_format_f32, 3, 2, 48000, 48000, false},
};

} // namespace

// Checks that init switches on exactly the stages a conversion needs, reading the flags straight
// from the converter.
TEST(DataConverter, StagesChosenAtInit) {
    struct expectation {
        conversion c;
        // Expected flags, in order: conversion into the working format, conversion out of it,
        // channel converter, resampler, and passthrough, which is set only in the row where
        // nothing changes.
        bool pre, post, channels, resampler, passthrough;
    };
    const expectation cases[] = {
        {kConversions[0], false, false, false, false, true},
        {kConversions[1], false, true, false, false, false},
        {kConversions[2], true, false, true, true, false},
        {kConversions[3], true, false, true, true, false},
        {{"swapped maps", bv_format_f32, bv_format_f32, 2, 2, 44100, 48000, false},
         false,
         false,
         true,
         true,
         false},
    };
    for (const auto& e : cases) {
        bv_data_converter_config cfg = config_of(e.c);
        // The table row can only ask for default maps, so this case is recognised by its name and
        // given its maps by hand. The counts are equal, yet the differing order alone must switch
        // the channel converter on.
        if (std::string(e.c.name) == "swapped maps") {
            cfg.channelMapIn[0] = BV_CHANNEL_FRONT_LEFT,
            cfg.channelMapIn[1] = BV_CHANNEL_FRONT_RIGHT;
            cfg.channelMapOut[0] = BV_CHANNEL_FRONT_RIGHT,
            cfg.channelMapOut[1] = BV_CHANNEL_FRONT_LEFT;
        }
        bv_data_converter dc;
        ASSERT_EQ(bv_data_converter_init(&cfg, &dc), BV_SUCCESS) << e.c.name;
        EXPECT_EQ(dc.hasPreFormatConversion != 0, e.pre) << e.c.name;
        EXPECT_EQ(dc.hasPostFormatConversion != 0, e.post) << e.c.name;
        EXPECT_EQ(dc.hasChannelConverter != 0, e.channels) << e.c.name;
        EXPECT_EQ(dc.hasResampler != 0, e.resampler) << e.c.name;
        EXPECT_EQ(dc.isPassthrough != 0, e.passthrough) << e.c.name;
        // The stored config must report a variable rate exactly when a resampler is present.
        EXPECT_EQ(dc.config.resampling.variableRate != 0, e.resampler) << e.c.name;
    }
    // Working formats: s16 out picks s16, u8/s24 on both sides pick f32.
    bv_data_converter dc;
    bv_data_converter_config cfg = config_of(kConversions[3]);
    ASSERT_EQ(bv_data_converter_init(&cfg, &dc), BV_SUCCESS);
    EXPECT_EQ(dc.channelConverter.format, bv_format_s16);
    // 5.1 to stereo is mixed down before resampling, so the resampler sees 2 channels. The quad to
    // 7.1 row below is resampled before widening and so sees 4.
    EXPECT_EQ(dc.resampler.config.channels, 2u);
    cfg = config_of(kConversions[9]);
    ASSERT_EQ(bv_data_converter_init(&cfg, &dc), BV_SUCCESS);
    EXPECT_EQ(dc.channelConverter.format, bv_format_f32);
    EXPECT_EQ(dc.resampler.config.channels, 4u);
}

// Runs the conversions with and without dither, and requires the converter to give the by-hand
// bytes both in a single call and in randomly sized pieces.
TEST(DataConverter, EqualsTheStepsDoneByHand) {
    for (const conversion& c : kConversions) {
        for (bv_dither_mode dither : {bv_dither_mode_none, bv_dither_mode_triangle}) {
            bv_data_converter_config cfg = config_of(c);
            cfg.ditherMode = dither;
            const uint64_t frames = 5000;
            const bytes in = signal(c.formatIn, c.channelsIn, frames, 5);

            // Dithering draws from the process-wide generator in sample order, so each run starts
            // from the same generator state. A dithering conversion into the working format may
            // convert some input frames twice (when the resampler leaves them for the next block),
            // so only conversions that dither on the way out are compared dithered.
            const bv_format w = dc_working_format(c);
            // True when samples wider than two bytes are reduced to an s16 working format. In the
            // table that is only the f32 5.1 to s16 stereo row, which is therefore compared
            // without dither only.
            const bool preDithers = w == bv_format_s16 && bv_get_bytes_per_sample(c.formatIn) > 2;
            if (dither != bv_dither_mode_none && preDithers) continue;
            const bv_lcg start = bv::dither_lcg_take();

            const bytes expected = by_hand(cfg, in, frames);
            // The by-hand run may have advanced the generator, so the saved state goes back before
            // the converter runs, and again before the run in pieces.
            bv::dither_lcg_store(start);
            bv_data_converter dc;
            ASSERT_EQ(bv_data_converter_init(&cfg, &dc), BV_SUCCESS) << c.name;
            const uint32_t bpfOut = bv_get_bytes_per_sample(c.formatOut) * c.channelsOut;
            // One call, and many calls of odd sizes: the same bytes.
            bytes once(expected.size() + 64 * bpfOut);
            uint64_t nIn = frames, nOut = once.size() / bpfOut;
            ASSERT_EQ(
                bv_data_converter_process_pcm_frames(&dc, in.data(), &nIn, once.data(), &nOut),
                BV_SUCCESS);
            once.resize(nOut * bpfOut);
            EXPECT_EQ(nIn, frames) << c.name;
            EXPECT_EQ(once, expected) << c.name;

            bv::dither_lcg_store(start);
            // A new converter is needed because the first one carries resampler history from the
            // single call.
            bv_data_converter pieces;
            ASSERT_EQ(bv_data_converter_init(&cfg, &pieces), BV_SUCCESS);
            bytes joined;
            std::mt19937 rng(3);
            uint64_t done = 0;
            for (;;) {
                // Both counts are requests going in and actual amounts coming back, and either may
                // be 0. Input is offered only up to the end of the signal.
                uint64_t in_n = std::min<uint64_t>(rng() % 300, frames - done);
                uint64_t out_n = rng() % 300;
                bytes block(out_n * bpfOut + 1);
                ASSERT_EQ(bv_data_converter_process_pcm_frames(
                              &pieces,
                              in.data() + done * bv_get_bytes_per_sample(c.formatIn) * c.channelsIn,
                              &in_n, block.data(), &out_n),
                          BV_SUCCESS);
                // Moves on by the frames consumed, not those offered, so input the converter left
                // behind is offered again in the next call.
                done += in_n;
                // Appends just the frames written, leaving out unused room and the spare byte.
                joined.insert(joined.end(), block.begin(),
                              block.begin() + static_cast<long>(out_n * bpfOut));
                if (done == frames && out_n == 0) break;
            }
            EXPECT_EQ(joined, expected) << c.name << " in pieces";
        }
    }
}

// Checks the two frame count queries against what processing then does, from many different
// resampler positions.
TEST(DataConverter, AnswersMatchWhatItDoes) {
    for (const conversion& c : kConversions) {
        const bv_data_converter_config cfg = config_of(c);
        bv_data_converter dc;
        ASSERT_EQ(bv_data_converter_init(&cfg, &dc), BV_SUCCESS);
        const uint32_t bpfOut = bv_get_bytes_per_sample(c.formatOut) * c.channelsOut;
        const bytes in = signal(c.formatIn, c.channelsIn, 20000, 9);
        std::mt19937 rng(17);
        uint64_t offset = 0;
        for (int step = 0; step < 20 && offset < 15000; ++step) {
            const uint64_t m = 1 + rng() % 700;
            const uint64_t expected = bv_data_converter_get_expected_output_frame_count(&dc, m);
            // The prediction is tried on a copy, so the original keeps the state that the next
            // query is asked about. This relies on a struct copy carrying the full converter
            // state.
            bv_data_converter probe = dc;
            // The 100 spare frames make the input, not the output room, limit the count, so an
            // estimate that is too low is caught as well.
            bytes out((expected + 100) * bpfOut);
            uint64_t nIn = m, nOut = expected + 100;
            ASSERT_EQ(
                bv_data_converter_process_pcm_frames(&probe, in.data(), &nIn, out.data(), &nOut),
                BV_SUCCESS);
            EXPECT_EQ(nOut, expected) << c.name << " m=" << m;

            const uint64_t n = 1 + rng() % 700;
            // The answer must be enough for n frames and be used up completely. The steepest row,
            // 44100 to 8000, needs about 700 * 44100 / 8000 = 3859 input frames at most, well
            // within the 20000 generated.
            const uint64_t need = bv_data_converter_get_required_input_frame_count(&dc, n);
            probe = dc;
            bytes out2(n * bpfOut);
            nIn = need, nOut = n;
            ASSERT_EQ(
                bv_data_converter_process_pcm_frames(&probe, in.data(), &nIn, out2.data(), &nOut),
                BV_SUCCESS);
            EXPECT_EQ(nOut, n) << c.name << " n=" << n;
            EXPECT_EQ(nIn, need) << c.name << " n=" << n;

            // Move the real converter on by a random amount.
            uint64_t adv = rng() % 300, want = 10000;
            // Room for 10000 frames never holds the input back: at most 299 frames go in, and the
            // largest increase, 8000 to 48000, makes about 1794 of them. The samples always come
            // from the start of the signal, since only counts matter here.
            bytes sink(want * bpfOut);
            ASSERT_EQ(
                bv_data_converter_process_pcm_frames(&dc, in.data(), &adv, sink.data(), &want),
                BV_SUCCESS);
            offset += adv;
        }
    }
}

TEST(DataConverter, PassthroughAndSilence) {
    bv_data_converter_config cfg =
        bv_data_converter_config_init(bv_format_u8, bv_format_u8, 2, 2, 48000, 48000);
    bv_data_converter dc;
    ASSERT_EQ(bv_data_converter_init(&cfg, &dc), BV_SUCCESS);
    ASSERT_TRUE(dc.isPassthrough);
    uint8_t out[20];
    std::memset(out, 1, sizeof(out));
    // Passthrough handles the smaller of the two counts, so 7 in and 5 out both come back as 5.
    uint64_t nIn = 7, nOut = 5;
    ASSERT_EQ(bv_data_converter_process_pcm_frames(&dc, nullptr, &nIn, out, &nOut), BV_SUCCESS);
    EXPECT_EQ(nIn, 5u);
    EXPECT_EQ(nOut, 5u);
    // Null input produces silence, which is 128 in unsigned 8-bit. Five stereo frames fill 10
    // bytes, and the byte after them keeps its marker value 1.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(out[i], 128);
    EXPECT_EQ(out[10], 1);
    // Null count pointers count as 0.
    ASSERT_EQ(bv_data_converter_process_pcm_frames(&dc, out, nullptr, out, &nOut), BV_SUCCESS);
    // With no input count nothing is converted, so the 5 left in nOut from the call above is
    // overwritten with 0.
    EXPECT_EQ(nOut, 0u);
}

TEST(DataConverter, RateChangesAndOneShotConversion) {
    bv_data_converter_config cfg =
        bv_data_converter_config_init(bv_format_f32, bv_format_f32, 2, 2, 48000, 48000);
    bv_data_converter dc;
    ASSERT_EQ(bv_data_converter_init(&cfg, &dc), BV_SUCCESS);
    // With equal rates and variableRate off there is no resampler, so the rate can't be changed
    // later. Input then maps one to one to output, with no latency.
    EXPECT_EQ(bv_data_converter_set_rate(&dc, 44100, 48000), BV_INVALID_OPERATION);
    EXPECT_EQ(bv_data_converter_set_rate_ratio(&dc, 1.1f), BV_INVALID_OPERATION);
    EXPECT_EQ(bv_data_converter_get_required_input_frame_count(&dc, 77), 77u);
    EXPECT_EQ(bv_data_converter_get_input_latency(&dc), 0u);
    // Asking for a variable rate creates the resampler even though both rates are 48000, which
    // makes the later rate changes possible.
    cfg.resampling.variableRate = BV_TRUE;
    ASSERT_EQ(bv_data_converter_init(&cfg, &dc), BV_SUCCESS);
    EXPECT_TRUE(dc.hasResampler);
    EXPECT_EQ(bv_data_converter_set_rate(&dc, 0, 48000), BV_INVALID_ARGS);
    EXPECT_EQ(bv_data_converter_set_rate(&dc, 44100, 48000), BV_SUCCESS);
    // 147 * 48000 / 44100 = 160 exactly, so the new rate must be in effect.
    EXPECT_EQ(bv_data_converter_get_expected_output_frame_count(&dc, 147), 160u);
    EXPECT_EQ(bv_data_converter_set_rate_ratio(&dc, 0.0001f), BV_INVALID_ARGS);
    EXPECT_EQ(bv_data_converter_get_input_latency(&dc), 2u); // default order 1 and one frame
    EXPECT_EQ(bv_data_converter_set_rate(nullptr, 1, 1), BV_INVALID_ARGS);

    // With a null output the one-shot call only reports the frames it would produce: one second at
    // 44100 becomes 48000 frames. Equal rates return the input count, and zero input or null
    // configs return 0.
    EXPECT_EQ(bv_convert_frames(nullptr, 0, bv_format_f32, 2, 48000, nullptr, 44100, bv_format_s16,
                                2, 44100),
              48000u);
    EXPECT_EQ(bv_convert_frames(nullptr, 0, bv_format_f32, 2, 44100, nullptr, 44100, bv_format_s16,
                                2, 44100),
              44100u);
    EXPECT_EQ(
        bv_convert_frames(nullptr, 0, bv_format_f32, 2, 44100, nullptr, 0, bv_format_s16, 2, 44100),
        0u);
    EXPECT_EQ(bv_convert_frames_ex(nullptr, 0, nullptr, 10, nullptr), 0u);
    // 441 input frames are three times 147, so they give three times 160 = 480 output frames,
    // exactly the room provided.
    const std::vector<int16_t> in(2 * 441, 1000);
    std::vector<float> out(2 * 480);
    EXPECT_EQ(bv_convert_frames(out.data(), 480, bv_format_f32, 2, 48000, in.data(), 441,
                                bv_format_s16, 2, 44100),
              480u);
}

TEST(DataConverter, Misuse) {
    bv_data_converter dc;
    EXPECT_EQ(bv_data_converter_init(nullptr, &dc), BV_INVALID_ARGS);
    bv_data_converter_config cfg =
        bv_data_converter_config_init(bv_format_s16, bv_format_f32, 2, 2, 44100, 48000);
    EXPECT_EQ(bv_data_converter_init(&cfg, nullptr), BV_INVALID_ARGS);
    // Values that are no accepted sample format must be refused on either side. Each attempt
    // starts from a fresh copy of the good config, so a failure points to the one field changed.
    for (int format : {0, 6, 99}) {
        bv_data_converter_config bad = cfg;
        bad.formatIn = static_cast<bv_format>(format);
        EXPECT_EQ(bv_data_converter_init(&bad, &dc), BV_INVALID_ARGS) << format;
        bad = cfg;
        bad.formatOut = static_cast<bv_format>(format);
        EXPECT_EQ(bv_data_converter_init(&bad, &dc), BV_INVALID_ARGS) << format;
    }
    bv_data_converter_config bad = cfg;
    bad.channelsIn = 0;
    EXPECT_EQ(bv_data_converter_init(&bad, &dc), BV_INVALID_ARGS);
    bad = cfg;
    // One above the limit of 32. It is set directly because the config initializer clamps larger
    // counts, as the check with 50 channels below shows.
    bad.channelsOut = 33;
    EXPECT_EQ(bv_data_converter_init(&bad, &dc), BV_INVALID_ARGS);
    bad = cfg;
    bad.resampling.algorithm = bv_resample_algorithm_external;
    // The external algorithm is a recognised choice with nothing to run it here, so it has its own
    // error code and not the invalid argument one.
    EXPECT_EQ(bv_data_converter_init(&bad, &dc), BV_NO_BACKEND);
    bad = cfg;
    bad.resampling.linear.lpfOrder = 9;
    EXPECT_EQ(bv_data_converter_init(&bad, &dc), BV_INVALID_ARGS);
    EXPECT_EQ(bv_data_converter_config_init(bv_format_s16, bv_format_s16, 40, 50, 1, 1).channelsOut,
              32u);
    EXPECT_EQ(bv_data_converter_process_pcm_frames(nullptr, nullptr, nullptr, nullptr, nullptr),
              BV_INVALID_ARGS);
    // This query returns a count and has no error code, so a null converter gives 0.
    EXPECT_EQ(bv_data_converter_get_expected_output_frame_count(nullptr, 5), 0u);
}
