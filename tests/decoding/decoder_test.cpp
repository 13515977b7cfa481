// The decoder over WAV input: every input form, backend selection, output conversion, seeking,
// queries and whole-stream decoding.
#include "brivane.h"
#include "conversion/sinc_resampler.h"
#include "decoding/wav_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using wavfixture::signal_s16;
using wavfixture::wav_s16;

namespace {

// A channel count or rate of 0 leaves that property to the stream, as WholeStreamDecoding shows
// when a 0, 0 config comes back filled with 2 channels and 8000 Hz.
bv_decoder_config config_for(bv_format format, uint32_t channels = 0, uint32_t rate = 0) {
    return bv_decoder_config_init(format, channels, rate);
}

// Reads until a call returns fewer frames than asked, which is taken as the end. 3001 frames in
// chunks of 777 give three full reads (2331 frames) and one of 670; a length that is an exact
// multiple of the chunk costs one more read that returns 0. The chunk must not be 0, as the loop
// would then never see a short read.
std::vector<int16_t> read_all_s16(bv_decoder* pDecoder, uint32_t channels, size_t chunk = 777) {
    std::vector<int16_t> out;
    std::vector<int16_t> block(chunk * channels);
    for (;;) {
        const uint64_t got = bv_decoder_read_pcm_frames(pDecoder, block.data(), chunk);
        // Only the frames read are appended. The block keeps samples of the previous read beyond
        // them, so copying it whole would repeat old data at the end.
        out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(got * channels));
        if (got < chunk) break;
    }
    return out;
}

TEST(DecoderConfig, InitForms) {
    // Asks for 64 channels on purpose: the init function clamps the count to 32 instead of
    // failing, so the caller gets a usable config back.
    const bv_decoder_config config = bv_decoder_config_init(bv_format_s16, 64, 44100);
    EXPECT_EQ(config.channels, 32u);
    EXPECT_EQ(config.resampling.linear.lpfOrder, 4u);
    EXPECT_EQ(config.resampling.externalQuality, 3);
    EXPECT_EQ(config.resampling.algorithm, bv_resample_algorithm_linear);
    EXPECT_EQ(config.resampling.sinc.quality, 2u);
    EXPECT_EQ(config.encodingFormat, bv_encoding_format_unknown);

    const bv_decoder_config defaults = bv_decoder_config_init_default();
    EXPECT_EQ(defaults.format, bv_format_unknown);
    EXPECT_EQ(defaults.channels, 0u);
    EXPECT_EQ(defaults.resampling.linear.lpfOrder, 4u);

    // Copying from null gives an all-zero config, not the defaults: the low-pass order is 0 here
    // where both init functions set 4.
    const bv_decoder_config zero = bv_decoder_config_init_copy(nullptr);
    EXPECT_EQ(zero.resampling.linear.lpfOrder, 0u);
    EXPECT_EQ(zero.resampling.externalQuality, 0);
    const bv_decoder_config copy = bv_decoder_config_init_copy(&config);
    // memcmp looks at the whole struct, padding included, so the copy has to be made byte for byte
    // and not field by field.
    EXPECT_EQ(std::memcmp(&copy, &config, sizeof(config)), 0);
}

TEST(Decoder, StreamFormatByDefaultAndExactS16) {
    const auto samples = signal_s16(3001, 2);
    const auto file = wav_s16(samples, 2, 22050);

    // No config: the backend's own format (f32 for WAV), channels and rate.
    bv_decoder decoder;
    ASSERT_EQ(bv_decoder_init_memory(file.data(), file.size(), nullptr, &decoder), BV_SUCCESS);
    EXPECT_EQ(decoder.outputFormat, bv_format_f32);
    EXPECT_EQ(decoder.outputChannels, 2u);
    EXPECT_EQ(decoder.outputSampleRate, 22050u);
    EXPECT_EQ(bv_decoder_get_length_in_pcm_frames(&decoder), 3001u);
    std::vector<float> f32(3001 * 2);
    ASSERT_EQ(bv_decoder_read_pcm_frames(&decoder, f32.data(), 4000), 3001u);
    // Exact float comparison is valid here: a 16-bit integer fits in a float's 24-bit significand
    // and dividing by 32768, a power of two, adds no rounding.
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(f32[i], samples[i] / 32768.0f) << i;
    // A read at the end of the stream returns 0 frames and is no error, which loops such as
    // read_all_s16 rely on.
    EXPECT_EQ(bv_decoder_read_pcm_frames(&decoder, f32.data(), 10), 0u);
    bv_decoder_uninit(&decoder);

    // s16 asked for: the stored samples, read straight through.
    const bv_decoder_config config = config_for(bv_format_s16);
    ASSERT_EQ(bv_decoder_init_memory(file.data(), file.size(), &config, &decoder), BV_SUCCESS);
    // With the stored format, channels and rate all equal to the output there is nothing to
    // convert, so the samples can be compared for equality without a tolerance.
    EXPECT_TRUE(decoder.converter.isPassthrough);
    EXPECT_EQ(read_all_s16(&decoder, 2), samples);
    uint64_t cursor = 0;
    EXPECT_EQ(bv_decoder_get_cursor_in_pcm_frames(&decoder, &cursor), BV_SUCCESS);
    EXPECT_EQ(cursor, 3001u);
    bv_decoder_uninit(&decoder);
}

// Each stored width decoded to itself: random sample bytes with both extremes and zero, read in
// uneven pieces across the conversion loop's blocks, come back byte for byte. s24 and u8 are
// asked of the WAV backend as s32 and s16 (its f32 would move them by a step).
TEST(Decoder, IntegerStreamsKeepEverySampleAtTheirOwnWidth) {
    // The output format names what the caller receives, the backend format what the WAV reader is
    // asked for. Both wider backend formats hold each value of the narrower one, so the way there
    // and back loses nothing.
    const struct {
        uint32_t bits;
        bv_format format;
        bv_format backendFormat;
    } cases[] = {
        {8, bv_format_u8, bv_format_s16},
        {16, bv_format_s16, bv_format_s16},
        {24, bv_format_s24, bv_format_s32},
        {32, bv_format_s32, bv_format_s32},
    };
    constexpr uint32_t kChannels = 3;
    constexpr uint64_t kFrames = 5003;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        const uint32_t width = c.bits / 8;
        std::vector<uint8_t> data(kFrames * kChannels * width);
        // Start value of a 32-bit xorshift generator. It is fixed, so each run and each width sees
        // the same byte sequence, and it must not be 0, because xorshift never leaves a zero
        // state.
        uint32_t x = 2463534242u;
        for (uint8_t& byte : data) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            byte = static_cast<uint8_t>(x >> 24);
        }
        // Each seventh sample is replaced by an extreme or zero. As 7k % 3 equals k % 3, the kind
        // follows the channel: samples 0, 7 and 14 are the largest on channel 0, the smallest on
        // channel 1 and zero on channel 2.
        for (size_t sample = 0; sample < data.size() / width; sample += 7) {
            uint8_t* p = &data[sample * width];
            const size_t kind = sample / 7 % 3; // largest, smallest, zero
            for (uint32_t b = 0; b < width; ++b) {
                // WAV samples are little-endian, so the last byte holds the sign bit.
                const bool top = b + 1 == width;
                if (width == 1) {
                    // 8-bit WAV samples are unsigned: the range runs from 0x00 to 0xFF and silence
                    // is 0x80, not 0.
                    p[b] = kind == 0 ? 0xFF : (kind == 1 ? 0x00 : 0x80);
                } else {
                    // For 16 bits this writes FF 7F (32767), 00 80 (-32768) or 00 00; wider
                    // samples get more FF or 00 bytes below the top one.
                    p[b] = kind == 0 ? (top ? 0x7F : 0xFF) : (kind == 1 && top ? 0x80 : 0x00);
                }
            }
        }
        const auto file = wavfixture::wav_pcm(data, kChannels, 44100, c.bits);

        const bv_decoder_config config = config_for(c.format);
        bv_decoder decoder;
        ASSERT_EQ(bv_decoder_init_memory(file.data(), file.size(), &config, &decoder), BV_SUCCESS);
        // Asks the backend itself, beneath the decoder's converter, so a wrong intermediate format
        // is caught even if the output bytes happen to match.
        bv_format backendFormat = bv_format_unknown;
        ASSERT_EQ(
            bv_data_source_get_data_format(decoder.pBackend, &backendFormat, nullptr, nullptr),
            BV_SUCCESS);
        EXPECT_EQ(backendFormat, c.backendFormat);
        EXPECT_EQ(decoder.outputFormat, c.format);

        std::vector<uint8_t> out(data.size() + 64 * kChannels * width);
        uint64_t done = 0;
        // The piece sizes run 1, 6, 31, 156, 781, 1907, 1540, 1704. The first seven add up to 4422
        // frames, so the eighth read gets the last 581 and ends the loop as a short read.
        for (uint64_t piece = 1;; piece = piece * 5 % 1999 + 1) {
            const uint64_t got =
                bv_decoder_read_pcm_frames(&decoder, &out[done * kChannels * width], piece);
            done += got;
            if (got < piece) break;
        }
        // Released before the assertions below, because a failing ASSERT returns from the test at
        // once and would skip the cleanup.
        bv_decoder_uninit(&decoder);
        // Must come before the byte comparison: a short decode would otherwise show up as
        // mismatching zero bytes instead of a wrong frame count.
        ASSERT_EQ(done, kFrames);
        out.resize(data.size());
        for (size_t i = 0; i < data.size(); ++i)
            ASSERT_EQ(out[i], data[i]) << "byte " << i;
    }
}

TEST(Decoder, StreamInfoDescribesTheStoredStream) {
    const auto file = wav_s16(signal_s16(1234, 2), 2, 22050);
    // The output differs from the stream in format, channels and rate, so a query that reported
    // the output side would fail the checks below. The length too is in stored frames: 1234, not
    // the roughly 2686 that 48000 Hz would give.
    const bv_decoder_config config = config_for(bv_format_f32, 1, 48000);
    bv_decoder decoder;
    ASSERT_EQ(bv_decoder_init_memory(file.data(), file.size(), &config, &decoder), BV_SUCCESS);
    bv_decoder_stream_info info;
    ASSERT_EQ(bv_decoder_get_stream_info(&decoder, &info), BV_SUCCESS);
    EXPECT_EQ(info.encodingFormat, bv_encoding_format_wav);
    EXPECT_STREQ(info.pContainerName, "RIFF");
    EXPECT_STREQ(info.pEncodingName, "PCM");
    EXPECT_EQ(info.bitsPerSample, 16u);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.sampleRate, 22050u);
    EXPECT_EQ(info.lengthInPCMFrames, 1234u);
    bv_decoder_uninit(&decoder);

    // The info still holds the values of the successful call, so an empty container name
    // afterwards proves that the struct is reset even when the decoder is null.
    EXPECT_EQ(bv_decoder_get_stream_info(nullptr, &info), BV_INVALID_ARGS);
    EXPECT_STREQ(info.pContainerName, "");
    // A zero-filled decoder has no backend to ask. That is reported as an invalid operation, apart
    // from the invalid argument of a null decoder.
    bv_decoder empty{};
    EXPECT_EQ(bv_decoder_get_stream_info(&empty, &info), BV_INVALID_OPERATION);
}

// Both resampling algorithms give the predicted length; the linear one gives the frames of one
// converter fed the whole stream, while the sinc one is aligned and flushed (its frames are held
// to a straight decode in decoder_sinc_alignment_test.cpp).
TEST(Decoder, OutputConversionLengthAndSeek) {
    for (const bv_resample_algorithm algorithm :
         {bv_resample_algorithm_linear, bv_resample_algorithm_sinc}) {
        SCOPED_TRACE(algorithm == bv_resample_algorithm_sinc ? "sinc" : "linear");
        // Two seconds plus 123 frames, so the length is no round multiple of the rate ratio: 88323
        // * 160 / 147 is about 96133.9, which brings the rounding of the prediction into play.
        const uint64_t frames = 44100 * 2 + 123;
        const auto file = wav_s16(signal_s16(frames, 2), 2, 44100);
        bv_decoder_config config = config_for(bv_format_f32, 1, 48000);
        config.resampling.algorithm = algorithm;
        config.resampling.sinc.quality = 1;
        bv_decoder decoder;
        ASSERT_EQ(bv_decoder_init_memory(file.data(), file.size(), &config, &decoder), BV_SUCCESS);

        // Uses the library's own prediction as the reference, so the decoder's length, its
        // available count and the frames really delivered are all held to the same rounding.
        const uint64_t expected = bv_calculate_frame_count_after_resampling(48000, 44100, frames);
        EXPECT_EQ(bv_decoder_get_length_in_pcm_frames(&decoder), expected);
        uint64_t available = 0;
        EXPECT_EQ(bv_decoder_get_available_frames(&decoder, &available), BV_SUCCESS);
        EXPECT_EQ(available, expected);

        // Every predicted frame comes out, then nothing.
        std::vector<float> out(expected + 1000);
        // The buffer has 1000 frames more than expected, so each read may ask for a full 1000, the
        // last one that returns 0 included.
        uint64_t total = 0;
        for (uint64_t got;
             (got = bv_decoder_read_pcm_frames(&decoder, out.data() + total, 1000)) > 0;)
            total += got;
        EXPECT_EQ(total, expected);

        // The same frames as one data converter fed the whole stream at once: the decoder's
        // block-by-block feeding loses and repeats nothing.
        if (algorithm == bv_resample_algorithm_linear) {
            // Rebuilds by hand the conversion the decoder sets up: f32 stereo at 44100 in, f32
            // mono at 48000 out. Settings that shape the result must agree with the decoder's or
            // the exact comparison fails.
            const auto samples = signal_s16(frames, 2);
            bv_data_converter_config converterConfig =
                bv_data_converter_config_init(bv_format_f32, bv_format_f32, 2, 1, 44100, 48000);
            // Matches the low-pass order that bv_decoder_config_init puts into the decoder's
            // config; another order would change the filtered samples.
            converterConfig.resampling.linear.lpfOrder = 4;
            converterConfig.resampling.algorithm = algorithm;
            converterConfig.resampling.sinc.quality = 1;
            // The channel maps take part in the stereo to mono mix, so they have to be given on
            // both sides for the weights to match the decoder's.
            bv_get_standard_channel_map(bv_standard_channel_map_microsoft, 2,
                                        converterConfig.channelMapIn);
            bv_get_standard_channel_map(bv_standard_channel_map_microsoft, 1,
                                        converterConfig.channelMapOut);
            bv_data_converter converter;
            ASSERT_EQ(bv_data_converter_init(&converterConfig, &converter), BV_SUCCESS);
            // Scaled just as the WAV backend delivers f32, sample / 32768, so both converters
            // start from identical input.
            std::vector<float> input(samples.size());
            for (size_t i = 0; i < samples.size(); ++i)
                input[i] = samples[i] / 32768.0f;
            std::vector<float> reference(expected + 1000);
            // Both counts go in as capacities and come back as the frames consumed and produced,
            // so they need variables of their own.
            uint64_t inFrames = frames;
            uint64_t outFrames = reference.size();
            ASSERT_EQ(bv_data_converter_process_pcm_frames(&converter, input.data(), &inFrames,
                                                           reference.data(), &outFrames),
                      BV_SUCCESS);
            // The converter may give more frames than the decoder, which stops at the predicted
            // length; only the decoder's frames are compared.
            ASSERT_GE(outFrames, expected);
            for (uint64_t i = 0; i < total; ++i)
                ASSERT_EQ(out[i], reference[i]) << i;
            bv_data_converter_uninit(&converter);
        }

        // Output frame 48000 is backend frame 44100; the sinc resampler restarts from the first
        // input frame its filter needs for it (with one stage the first of its window around
        // it, taps / 2 - 1 frames before; with the FFT low-pass the first of that block's
        // transform, earlier still).
        const uint64_t latency = bv_data_converter_get_input_latency(&decoder.converter);
        // Holds as it stands for the linear resampler: 48000 * 44100 / 48000 = 44100.
        uint64_t backendTarget = 44100;
        if (algorithm == bv_resample_algorithm_sinc) {
            // Reaches into the decoder's converter for the live resampler, since the first input
            // frame depends on the filter that was really built.
            const bv_sinc_resampler& sinc = *decoder.converter.resampler.pSinc;
            backendTarget = bv::sinc::aligned_first_input(sinc, 48000);
            // Without a further stage the window alone decides the start. With 64 taps, for
            // example, the latency would be 32 and the start 44100 - 32 + 1 = 44069, which is 31
            // frames before the target.
            if (sinc.pStage == nullptr) {
                EXPECT_EQ(backendTarget, 44100 - latency + 1);
            }
            // Starting at the target itself would leave the filter without its earlier input, and
            // the first frames after a seek would differ from a straight decode.
            EXPECT_LT(backendTarget, 44100u);
        }
        ASSERT_EQ(bv_decoder_seek_to_pcm_frame(&decoder, 48000), BV_SUCCESS);
        // The decoder's cursor counts output frames, the backend's counts stored frames; the seek
        // has to leave each at its own position.
        uint64_t cursor = 0;
        EXPECT_EQ(bv_decoder_get_cursor_in_pcm_frames(&decoder, &cursor), BV_SUCCESS);
        EXPECT_EQ(cursor, 48000u);
        // Read before any further decoding, as the next read would pull input and move the backend
        // on.
        uint64_t backendCursor = 0;
        EXPECT_EQ(bv_data_source_get_cursor_in_pcm_frames(decoder.pBackend, &backendCursor),
                  BV_SUCCESS);
        EXPECT_EQ(backendCursor, backendTarget);
        EXPECT_EQ(bv_decoder_get_available_frames(&decoder, &available), BV_SUCCESS);
        EXPECT_EQ(available, expected - 48000);
        bv_decoder_uninit(&decoder);
    }
}

TEST(Decoder, SeekAndSkipMatchSequentialReads) {
    const uint64_t frames = 5000;
    const auto samples = signal_s16(frames, 2);
    const auto file = wav_s16(samples, 2, 8000);
    const bv_decoder_config config = config_for(bv_format_s16, 2);

    bv_decoder decoder;
    ASSERT_EQ(bv_decoder_init_memory(file.data(), file.size(), &config, &decoder), BV_SUCCESS);
    // The targets jump forwards and backwards, so a decoder that could only move ahead would fail.
    // A target past the end is no error: 99999 lands on the last frame, 4999, and the read after
    // it still gives one frame.
    const struct {
        uint64_t target;
        uint64_t expectFirst; // first frame read after the seek
    } cases[] = {{0, 0}, {1, 1}, {4999, 4999}, {2500, 2500}, {17, 17}, {99999, 4999}};
    for (const auto& c : cases) {
        ASSERT_EQ(bv_decoder_seek_to_pcm_frame(&decoder, c.target), BV_SUCCESS) << c.target;
        int16_t frame[2] = {};
        ASSERT_EQ(bv_decoder_read_pcm_frames(&decoder, frame, 1), 1u) << c.target;
        EXPECT_EQ(frame[0], samples[c.expectFirst * 2]) << c.target;
        EXPECT_EQ(frame[1], samples[c.expectFirst * 2 + 1]) << c.target;
    }

    // A null output skips frames in the backend.
    ASSERT_EQ(bv_decoder_seek_to_pcm_frame(&decoder, 0), BV_SUCCESS);
    EXPECT_EQ(bv_decoder_read_pcm_frames(&decoder, nullptr, 1234), 1234u);
    // The cursor shows that the backend really moved by the skipped count, and the read after it
    // that the decoder carries on at frame 1234 with nothing dropped or repeated.
    uint64_t backendCursor = 0;
    bv_data_source_get_cursor_in_pcm_frames(decoder.pBackend, &backendCursor);
    EXPECT_EQ(backendCursor, 1234u);
    int16_t frame[2];
    ASSERT_EQ(bv_decoder_read_pcm_frames(&decoder, frame, 1), 1u);
    EXPECT_EQ(frame[0], samples[1234 * 2]);
    bv_decoder_uninit(&decoder);
}

TEST(Decoder, ChannelMixAndStreamsWithoutUsableFormat) {
    // Stereo into mono averages the two channels.
    std::vector<int16_t> stereo = {1000, 3000, -2000, -4000};
    const auto file = wav_s16(stereo, 2, 8000);
    const bv_decoder_config mono = config_for(bv_format_s16, 1);
    bv_decoder decoder;
    ASSERT_EQ(bv_decoder_init_memory(file.data(), file.size(), &mono, &decoder), BV_SUCCESS);
    int16_t out[2] = {};
    ASSERT_EQ(bv_decoder_read_pcm_frames(&decoder, out, 2), 2u);
    // (1000 + 3000) / 2 = 2000 for the first frame and (-2000 - 4000) / 2 = -3000 for the second.
    EXPECT_EQ(out[0], 2000);
    EXPECT_EQ(out[1], -3000);
    bv_decoder_uninit(&decoder);

    // The reader takes 33 channels, the decoder does not.
    const auto wide = wav_s16(signal_s16(10, 33), 33, 8000);
    // The stream is at fault here, so the result is invalid data; the same count asked for by the
    // caller, below, is an invalid argument.
    EXPECT_EQ(bv_decoder_init_memory(wide.data(), wide.size(), nullptr, &decoder), BV_INVALID_DATA);

    // More than 32 output channels asked for.
    bv_decoder_config tooMany = config_for(bv_format_s16);
    // Set directly on the struct, because bv_decoder_config_init would clamp the count to 32 and
    // the check would never be reached.
    tooMany.channels = 33;
    EXPECT_EQ(bv_decoder_init_memory(file.data(), file.size(), &tooMany, &decoder),
              BV_INVALID_ARGS);
}

TEST(Decoder, ArgumentErrors) {
    const auto file = wav_s16(signal_s16(10, 1), 1, 8000);
    bv_decoder decoder;
    EXPECT_EQ(bv_decoder_init_memory(file.data(), file.size(), nullptr, nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_decoder_init_memory(nullptr, 10, nullptr, &decoder), BV_INVALID_ARGS);
    EXPECT_EQ(bv_decoder_init_memory(file.data(), 0, nullptr, &decoder), BV_INVALID_ARGS);
    EXPECT_EQ(bv_decoder_init(nullptr, nullptr, nullptr, nullptr, &decoder), BV_INVALID_ARGS);
    EXPECT_EQ(bv_decoder_init_file(nullptr, nullptr, &decoder), BV_INVALID_ARGS);
    EXPECT_EQ(bv_decoder_init_file("", nullptr, &decoder), BV_INVALID_ARGS);
    EXPECT_EQ(bv_decoder_init_file_w(L"", nullptr, &decoder), BV_INVALID_ARGS);

    bvtest::counting_allocator allocator;
    bv_decoder_config halfCallbacks = config_for(bv_format_s16);
    halfCallbacks.allocationCallbacks = allocator.callbacks();
    // Leaves a set that can allocate but not free. Init has to refuse it up front, as memory taken
    // through it could not be given back.
    halfCallbacks.allocationCallbacks.onFree = nullptr;
    EXPECT_EQ(bv_decoder_init_memory(file.data(), file.size(), &halfCallbacks, &decoder),
              BV_INVALID_ARGS);

    EXPECT_EQ(bv_decoder_uninit(nullptr), BV_INVALID_ARGS);
    // This function and the length query return a count, not a result code, so a null decoder
    // shows up as 0 frames.
    EXPECT_EQ(bv_decoder_read_pcm_frames(nullptr, nullptr, 10), 0u);
    EXPECT_EQ(bv_decoder_seek_to_pcm_frame(nullptr, 0), BV_INVALID_ARGS);
    EXPECT_EQ(bv_decoder_get_length_in_pcm_frames(nullptr), 0u);
    // A value other than 0 beforehand, so the checks prove that the output is cleared on failure
    // and not merely left alone.
    uint64_t value = 99;
    EXPECT_EQ(bv_decoder_get_cursor_in_pcm_frames(nullptr, &value), BV_INVALID_ARGS);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(bv_decoder_get_cursor_in_pcm_frames(&decoder, nullptr), BV_INVALID_ARGS);
    value = 99;
    EXPECT_EQ(bv_decoder_get_available_frames(nullptr, &value), BV_INVALID_ARGS);
    EXPECT_EQ(value, 0u);
}

TEST(Decoder, UnrecognisedInputAndForcedFormats) {
    EXPECT_TRUE(bv_is_decoding_backend_enabled(bv_encoding_format_wav));
    // Covers the unknown format, a known one without a backend, and numbers outside the
    // enumeration on both sides.
    for (int format : {int{bv_encoding_format_unknown}, int{bv_encoding_format_vorbis}, 99, -1}) {
        EXPECT_FALSE(bv_is_decoding_backend_enabled(static_cast<bv_encoding_format>(format)))
            << format;
    }

    std::vector<uint8_t> garbage(1000, 0x5A);
    bv_decoder decoder;
    // With no format forced, a stream that no backend accepts is an invalid file. The forced forms
    // below report BV_NO_BACKEND for the same bytes, and for valid WAV data sent to the wrong
    // backend.
    EXPECT_EQ(bv_decoder_init_memory(garbage.data(), garbage.size(), nullptr, &decoder),
              BV_INVALID_FILE);

    const auto file = wav_s16(signal_s16(100, 2), 2, 8000);
    EXPECT_EQ(bv_decoder_init_memory_wav(file.data(), file.size(), nullptr, &decoder), BV_SUCCESS);
    bv_decoder_uninit(&decoder);
    EXPECT_EQ(bv_decoder_init_memory_flac(file.data(), file.size(), nullptr, &decoder),
              BV_NO_BACKEND);
    EXPECT_EQ(bv_decoder_init_memory_mp3(file.data(), file.size(), nullptr, &decoder),
              BV_NO_BACKEND);
    EXPECT_EQ(bv_decoder_init_memory_wav(garbage.data(), garbage.size(), nullptr, &decoder),
              BV_NO_BACKEND);
    bv_decoder_config vorbis = config_for(bv_format_s16);
    vorbis.encodingFormat = bv_encoding_format_vorbis;
    EXPECT_EQ(bv_decoder_init_memory(file.data(), file.size(), &vorbis, &decoder), BV_NO_BACKEND);

    // The Vorbis forms touch nothing.
    bv_decoder untouched;
    // A pattern that is neither zero nor a plausible state, so that clearing the struct would show
    // as well as filling it.
    std::memset(&untouched, 0xAB, sizeof(untouched));
    std::vector<uint8_t> before(sizeof(untouched));
    std::memcpy(before.data(), &untouched, sizeof(untouched));
    EXPECT_EQ(bv_decoder_init_memory_vorbis(file.data(), file.size(), nullptr, &untouched),
              BV_NO_BACKEND);
    // Null callbacks, and below a null file system, still give BV_NO_BACKEND: the missing backend
    // is reported ahead of any argument check.
    EXPECT_EQ(bv_decoder_init_vorbis(nullptr, nullptr, nullptr, nullptr, &untouched),
              BV_NO_BACKEND);
    EXPECT_EQ(bv_decoder_init_file_vorbis("x.ogg", nullptr, &untouched), BV_NO_BACKEND);
    EXPECT_EQ(bv_decoder_init_vfs_vorbis_w(nullptr, L"x.ogg", nullptr, &untouched), BV_NO_BACKEND);
    EXPECT_EQ(std::memcmp(before.data(), &untouched, sizeof(untouched)), 0);
}

// Callback input over a block the test owns; counts seeks.
struct callback_input {
    // Not owned: the vector and this struct both have to outlive the decoder, which keeps a
    // pointer to the struct and calls back through it.
    const std::vector<uint8_t>* bytes;
    size_t position = 0;
    int seeks = 0;
};

size_t input_read(bv_decoder* pDecoder, void* pBufferOut, size_t bytesToRead) {
    auto* in = static_cast<callback_input*>(pDecoder->pUserData);
    // Cannot wrap around, because input_seek never lets the position pass the size. At the end the
    // result is 0, and near it a short count.
    const size_t n = std::min(bytesToRead, in->bytes->size() - in->position);
    std::memcpy(pBufferOut, in->bytes->data() + in->position, n);
    in->position += n;
    return n;
}

bv_bool32 input_seek(bv_decoder* pDecoder, int64_t offset, bv_seek_origin origin) {
    auto* in = static_cast<callback_input*>(pDecoder->pUserData);
    ++in->seeks;
    // An origin that is neither current nor end counts from the start. In a block of 100 bytes,
    // offset -4 from the end gives 96.
    const int64_t base = origin == bv_seek_origin_current ? static_cast<int64_t>(in->position)
                         : origin == bv_seek_origin_end   ? static_cast<int64_t>(in->bytes->size())
                                                          : 0;
    const int64_t target = base + offset;
    // A target equal to the size is allowed, and the next read then returns 0 bytes. A refused
    // seek leaves the position where it was.
    if (target < 0 || target > static_cast<int64_t>(in->bytes->size())) return BV_FALSE;
    in->position = static_cast<size_t>(target);
    return BV_TRUE;
}

TEST(Decoder, CallbackInput) {
    const auto samples = signal_s16(2000, 1);
    const auto file = wav_s16(samples, 1, 16000);
    callback_input in{&file};
    const bv_decoder_config config = config_for(bv_format_s16);
    bv_decoder decoder;
    ASSERT_EQ(bv_decoder_init(input_read, input_seek, &in, &config, &decoder), BV_SUCCESS);
    // The callbacks find their input through this field. Init already reads the header with them,
    // so it has to be set before the first callback runs.
    EXPECT_EQ(decoder.pUserData, &in);
    EXPECT_EQ(read_all_s16(&decoder, 1, 300), samples);
    // Reading has run to the end by now, so this seek also shows that a finished stream can be
    // taken up again.
    ASSERT_EQ(bv_decoder_seek_to_pcm_frame(&decoder, 1500), BV_SUCCESS);
    int16_t one = 0;
    ASSERT_EQ(bv_decoder_read_pcm_frames(&decoder, &one, 1), 1u);
    EXPECT_EQ(one, samples[1500]);
    bv_decoder_uninit(&decoder);
}

// A custom backend for streams that begin with "TONE": 100 frames of mono s16 counting up.
struct tone_backend {
    // Has to stay the first member: the same pointer is handed around as a data source and cast
    // back to tone_backend.
    bv_data_source_base ds;
    uint64_t cursor;
};

// Shared by the tone callbacks through pUserData, so the test can see which were called; assigning
// {} resets it between cases.
struct custom_log {
    int inits = 0;
    int uninits = 0;
    int channelMaps = 0;
    bv_format preferred = bv_format_count; // what the last init was asked for
};

// The cursor never passes 100, so the subtraction cannot wrap. A request for 120 frames from the
// start yields 100 with the values 0 to 99, and the next call returns 0 frames and BV_AT_END. A
// null output still advances the cursor, which makes it a skip.
bv_result tone_read(bv_data_source* p, void* out, uint64_t count, uint64_t* read) {
    auto* t = static_cast<tone_backend*>(p);
    uint64_t n = std::min<uint64_t>(count, 100 - t->cursor);
    for (uint64_t i = 0; i < n && out != nullptr; ++i)
        static_cast<int16_t*>(out)[i] = static_cast<int16_t>(t->cursor + i);
    t->cursor += n;
    *read = n;
    return n == 0 ? BV_AT_END : BV_SUCCESS;
}
bv_result tone_seek(bv_data_source* p, uint64_t index) {
    // Clamps to the end, which keeps the cursor within the range tone_read needs; a seek past the
    // end succeeds.
    static_cast<tone_backend*>(p)->cursor = std::min<uint64_t>(index, 100);
    return BV_SUCCESS;
}
bv_result tone_format(bv_data_source*, bv_format* f, uint32_t* c, uint32_t* r) {
    // Each output is optional, so a caller may ask for just one of the properties.
    if (f) *f = bv_format_s16;
    if (c) *c = 1;
    if (r) *r = 1000;
    return BV_SUCCESS;
}
bv_result tone_length(bv_data_source*, uint64_t* length) {
    *length = 100;
    return BV_SUCCESS;
}
// Filled by position, so the functions must stay in the order of the fields in bv_data_source_ops;
// the null entries are operations this source does not offer.
const bv_data_source_ops kToneOps = {tone_read,   tone_seek, nullptr,    nullptr,
                                     tone_format, nullptr,   tone_length};

bv_result tone_init(void* pUserData, bv_read_proc onRead, bv_seek_proc, bv_tell_proc, void* pStream,
                    const bv_decoding_backend_config* pConfig, const bv_allocation_callbacks*,
                    bv_data_source** ppBackend) {
    // Counted before the stream is looked at, so refused streams count as well. The test relies on
    // this to tell a backend that declined from one that was never asked.
    static_cast<custom_log*>(pUserData)->inits++;
    static_cast<custom_log*>(pUserData)->preferred = pConfig->preferredFormat;
    char magic[4] = {};
    size_t got = 0;
    onRead(pStream, magic, 4, &got);
    // got starts at 0, so a read that fails or comes up short is refused just like a wrong
    // signature. The bytes read are not put back here; rewinding for the next backend is left to
    // the decoder.
    if (got != 4 || std::memcmp(magic, "TONE", 4) != 0) return BV_INVALID_FILE;
    // Value-initialised, so the cursor starts at 0. The object passes to the decoder on success
    // and comes back to tone_uninit, whose delete matches this new.
    auto* t = new tone_backend{};
    bv_data_source_config dsConfig = bv_data_source_config_init();
    dsConfig.pOps = &kToneOps;
    bv_data_source_init(&dsConfig, &t->ds);
    *ppBackend = t;
    return BV_SUCCESS;
}
void tone_uninit(void* pUserData, bv_data_source* p, const bv_allocation_callbacks*) {
    static_cast<custom_log*>(pUserData)->uninits++;
    delete static_cast<tone_backend*>(p);
}
bv_result tone_channel_map(void* pUserData, bv_data_source*, bv_channel* map, size_t cap) {
    static_cast<custom_log*>(pUserData)->channelMaps++;
    if (cap > 0) map[0] = BV_CHANNEL_MONO;
    return BV_SUCCESS;
}

TEST(Decoder, CustomBackends) {
    custom_log log;
    // Only the first of the init entries is set, so even input from memory reaches this backend
    // through the read callback.
    bv_decoding_backend_ops tone = {tone_init, nullptr,     nullptr,
                                    nullptr,   tone_uninit, tone_channel_map};
    bv_decoding_backend_ops empty = {};
    // The null entry and the one without functions come first on purpose: both have to be passed
    // over without a crash before the tone backend gets its turn.
    bv_decoding_backend_ops* list[] = {nullptr, &empty, &tone};
    bv_decoder_config config = config_for(bv_format_s16);
    config.ppCustomBackendOps = list;
    config.customBackendCount = 3;
    config.pCustomBackendUserData = &log;

    // The signature is the entire stream; the 100 frames are computed by tone_read and not stored.
    const std::vector<uint8_t> toneStream = {'T', 'O', 'N', 'E'};
    bv_decoder decoder;
    ASSERT_EQ(bv_decoder_init_memory(toneStream.data(), toneStream.size(), &config, &decoder),
              BV_SUCCESS);
    EXPECT_EQ(decoder.pBackendUserData, &log);
    EXPECT_EQ(log.channelMaps, 1);
    bv_decoder_stream_info info;
    ASSERT_EQ(bv_decoder_get_stream_info(&decoder, &info), BV_SUCCESS);
    // A custom backend has no built-in encoding, so the format is unknown and the name is an empty
    // string, not null, while rate and length come from the backend's own callbacks.
    EXPECT_EQ(info.encodingFormat, bv_encoding_format_unknown);
    EXPECT_STREQ(info.pEncodingName, "");
    EXPECT_EQ(info.sampleRate, 1000u);
    EXPECT_EQ(info.lengthInPCMFrames, 100u);
    int16_t out[120];
    ASSERT_EQ(bv_decoder_read_pcm_frames(&decoder, out, 120), 100u);
    EXPECT_EQ(out[99], 99);
    ASSERT_EQ(bv_decoder_uninit(&decoder), BV_SUCCESS);
    EXPECT_EQ(log.uninits, 1);

    // A stream the custom backend refuses is rewound and found by the WAV backend.
    const auto samples = signal_s16(50, 1);
    const auto wav = wav_s16(samples, 1, 8000);
    log = {};
    ASSERT_EQ(bv_decoder_init_memory(wav.data(), wav.size(), &config, &decoder), BV_SUCCESS);
    // One init call shows that custom backends are tried before the built-in ones, even for a
    // stream that WAV can read.
    EXPECT_EQ(log.inits, 1);
    EXPECT_EQ(read_all_s16(&decoder, 1), samples);
    bv_decoder_uninit(&decoder);
    // The decoder belongs to the WAV backend here, so the custom uninit must not run; it would
    // delete an object that tone_init never made.
    EXPECT_EQ(log.uninits, 0);

    // A custom backend is asked for the output format itself, s24 included.
    log = {};
    config.format = bv_format_s24;
    ASSERT_EQ(bv_decoder_init_memory(toneStream.data(), toneStream.size(), &config, &decoder),
              BV_SUCCESS);
    // The WAV backend is asked for s32 in this case. The tone backend still delivers s16, so the
    // preferred format is a request and the decoder converts the rest.
    EXPECT_EQ(log.preferred, bv_format_s24);
    bv_decoder_uninit(&decoder);

    // A forced format goes to its own backend only.
    log = {};
    config.encodingFormat = bv_encoding_format_wav;
    EXPECT_EQ(bv_decoder_init_memory(toneStream.data(), toneStream.size(), &config, &decoder),
              BV_NO_BACKEND);
    // The custom backend would have accepted this stream, so zero init calls show that forcing a
    // format bypasses custom backends altogether.
    EXPECT_EQ(log.inits, 0);
}

TEST(Decoder, WholeStreamDecoding) {
    const auto samples = signal_s16(10000, 2);
    const auto file = wav_s16(samples, 2, 8000);
    bvtest::counting_allocator allocator;
    bv_decoder_config config = config_for(bv_format_s16);
    config.allocationCallbacks = allocator.callbacks();
    uint64_t frames = 0;
    void* pFrames = nullptr;
    // The config is input and output at once: on success it holds the format, channels, rate and
    // channel map of the decoded frames.
    ASSERT_EQ(bv_decode_memory(file.data(), file.size(), &config, &frames, &pFrames), BV_SUCCESS);
    EXPECT_EQ(frames, 10000u);
    ASSERT_NE(pFrames, nullptr);
    EXPECT_EQ(std::memcmp(pFrames, samples.data(), samples.size() * 2), 0);
    EXPECT_EQ(config.format, bv_format_s16);
    EXPECT_EQ(config.channels, 2u);
    EXPECT_EQ(config.sampleRate, 8000u);
    EXPECT_EQ(config.channelMap[0], BV_CHANNEL_FRONT_LEFT);
    EXPECT_EQ(config.channelMap[1], BV_CHANNEL_FRONT_RIGHT);
    // 4096, 8192, 16384 frames: three growths of the block.
    EXPECT_EQ(allocator.reallocCalls, 3u);
    // The block belongs to the caller and must be released with the callbacks it was allocated
    // through. The empty live set also shows that the backend object was freed inside the call.
    allocator.callbacks().onFree(pFrames, &allocator);
    EXPECT_TRUE(allocator.live.empty());

    // Growth by malloc, copy and free gives the same frames.
    bvtest::counting_allocator plain;
    // The config still carries the 2 channels and 8000 Hz filled in by the first call; they equal
    // the stream's, so the result is unchanged.
    config.allocationCallbacks = plain.callbacks_without_realloc();
    ASSERT_EQ(bv_decode_memory(file.data(), file.size(), &config, &frames, &pFrames), BV_SUCCESS);
    EXPECT_EQ(std::memcmp(pFrames, samples.data(), samples.size() * 2), 0);
    plain.callbacks().onFree(pFrames, &plain);
    EXPECT_TRUE(plain.live.empty());

    // A failed growth frees everything.
    bvtest::counting_allocator failing;
    config.allocationCallbacks = failing.callbacks();
    failing.failFrom = 2; // the backend object and the first block succeed, growing fails
    EXPECT_EQ(bv_decode_memory(file.data(), file.size(), &config, &frames, &pFrames),
              BV_OUT_OF_MEMORY);
    // Both outputs held values from the previous call, a freed block and 10000 frames, so null and
    // 0 prove that they are cleared on failure.
    EXPECT_EQ(pFrames, nullptr);
    EXPECT_EQ(frames, 0u);
    EXPECT_TRUE(failing.live.empty());

    EXPECT_EQ(bv_decode_memory(nullptr, 1, nullptr, &frames, &pFrames), BV_INVALID_ARGS);
}

TEST(Decoder, AsDataSource) {
    const auto samples = signal_s16(300, 1);
    const auto file = wav_s16(samples, 1, 8000);
    const bv_decoder_config config = config_for(bv_format_s16);
    bv_decoder decoder;
    ASSERT_EQ(bv_decoder_init_memory(file.data(), file.size(), &config, &decoder), BV_SUCCESS);
    bv_format format;
    uint32_t channels, rate;
    // The decoder is passed as a data source without any wrapper, and the format reported is that
    // of its output.
    ASSERT_EQ(bv_data_source_get_data_format(&decoder, &format, &channels, &rate), BV_SUCCESS);
    EXPECT_EQ(format, bv_format_s16);
    EXPECT_EQ(channels, 1u);
    EXPECT_EQ(rate, 8000u);
    uint64_t length = 0;
    EXPECT_EQ(bv_data_source_get_length_in_pcm_frames(&decoder, &length), BV_SUCCESS);
    EXPECT_EQ(length, 300u);

    // Looping reads wrap around to frame 0.
    std::vector<int16_t> out(450);
    uint64_t read = 0;
    // BV_TRUE turns on looping: the request for 450 frames takes all 300, goes back to the start
    // and takes 150 more, so output 449 is sample 149.
    bv_data_source_read_pcm_frames(&decoder, out.data(), 450, &read, BV_TRUE);
    EXPECT_EQ(read, 450u);
    EXPECT_EQ(out[299], samples[299]);
    EXPECT_EQ(out[300], samples[0]);
    EXPECT_EQ(out[449], samples[149]);
    bv_decoder_uninit(&decoder);
}

} // namespace
