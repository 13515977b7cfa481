// What the encoder writes, the WAV backend reads back exactly: every sample format the encoder
// takes, at 1, 2 and 6 channels.
#include "brivane.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A growable memory file behind the two encoder callbacks. position is kept apart from the size of
// bytes, so a write after a seek back overwrites what is there instead of appending.
struct sink {
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

size_t sink_write(bv_encoder* pEncoder, const void* pData, size_t size) {
    auto* s = static_cast<sink*>(pEncoder->pUserData);
    // Grows only when the write runs past the current end: with 100 bytes held, 10 bytes at
    // position 40 leave the size at 100, and at position 95 make it 105.
    if (s->position + size > s->bytes.size()) s->bytes.resize(s->position + size);
    std::memcpy(s->bytes.data() + s->position, pData, size);
    s->position += size;
    return size;
}

bv_bool32 sink_seek(bv_encoder* pEncoder, int32_t offset, bv_seek_origin origin) {
    auto* s = static_cast<sink*>(pEncoder->pUserData);
    // Every origin other than current counts from the start.
    const int64_t base = origin == bv_seek_origin_current ? static_cast<int64_t>(s->position) : 0;
    const int64_t target = base + offset;
    // The end itself is a valid target, since that is where appending resumes. A refused seek
    // leaves position as it was.
    if (target < 0 || target > static_cast<int64_t>(s->bytes.size())) return BV_FALSE;
    s->position = static_cast<size_t>(target);
    return BV_TRUE;
}

// Raw frames of a format, and what the backend's s32 (f32 for float) output must be for them.
struct payload {
    // Interleaved sample bytes, packed without padding, as the encoder takes them.
    std::vector<uint8_t> raw;
    // Filled for the integer formats only; for float it stays empty and asF32 holds the
    // expectation.
    std::vector<int32_t> asS32;
    std::vector<float> asF32;
};

payload make_payload(bv_format format, uint64_t samples) {
    payload p;
    // A fixed seed gives the same samples on each run, and the unsigned step wraps modulo 2^32 by
    // definition.
    uint32_t state = 0x1234567u;
    for (uint64_t i = 0; i < samples; ++i) {
        state = state * 1664525u + 1013904223u;
        switch (format) {
            case bv_format_u8: {
                const auto x = static_cast<uint8_t>(state >> 24);
                p.raw.push_back(x);
                // 8-bit samples are unsigned with their zero at 128: 0 becomes -2^31, 128 becomes
                // 0 and 255 becomes 127 * 2^24.
                p.asS32.push_back((static_cast<int32_t>(x) - 128) * (1 << 24));
                break;
            }
            case bv_format_s16: {
                // The high half is used because the low bits of such a generator repeat after
                // short periods.
                const auto x = static_cast<int16_t>(state >> 16);
                p.raw.resize(p.raw.size() + 2);
                std::memcpy(p.raw.data() + p.raw.size() - 2, &x, 2);
                // The extremes still fit in 32 bits: -32768 * 65536 is exactly -2^31.
                p.asS32.push_back(x * 65536);
                break;
            }
            case bv_format_s24: {
                // The shift keeps the sign, so x lies in -8388608..8388607.
                const int32_t x = static_cast<int32_t>(state) >> 8;
                // Low byte first, three bytes a sample: -2 is stored as FE FF FF.
                for (int b = 0; b < 3; ++b)
                    p.raw.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * b)));
                p.asS32.push_back(x * 256);
                break;
            }
            case bv_format_s32: {
                const auto x = static_cast<int32_t>(state);
                p.raw.resize(p.raw.size() + 4);
                std::memcpy(p.raw.data() + p.raw.size() - 4, &x, 4);
                p.asS32.push_back(x);
                break;
            }
            default: {
                // The conversion to float rounds to 24 significant bits before the value is
                // stored, so raw and asF32 hold the same rounded number and can be compared for
                // equality.
                const float x = static_cast<float>(static_cast<int32_t>(state)) / 2147483648.0f;
                p.raw.resize(p.raw.size() + 4);
                std::memcpy(p.raw.data() + p.raw.size() - 4, &x, 4);
                p.asF32.push_back(x);
                break;
            }
        }
    }
    return p;
}

TEST(EncoderRoundTrip, EveryFormatReadsBackExactly) {
    const uint64_t frames = 1001; // odd, so 8-bit mono needs the padding byte
    for (bv_format format :
         {bv_format_u8, bv_format_s16, bv_format_s24, bv_format_s32, bv_format_f32}) {
        for (uint32_t channels : {1u, 2u, 6u}) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", " << channels << " ch");
            // The count is in samples, not frames: six channels need 6006.
            const payload p = make_payload(format, frames * channels);
            const bv_encoder_config config =
                bv_encoder_config_init(bv_encoding_format_wav, format, channels, 32000);
            sink out;
            bv_encoder encoder;
            ASSERT_EQ(bv_encoder_init(sink_write, sink_seek, &out, &config, &encoder), BV_SUCCESS);
            // In two pieces, to cover appending.
            const uint32_t frameBytes = bv_get_bytes_per_sample(format) * channels;
            EXPECT_EQ(bv_encoder_write_pcm_frames(&encoder, p.raw.data(), 400), 400u);
            EXPECT_EQ(bv_encoder_write_pcm_frames(&encoder, p.raw.data() + 400 * frameBytes,
                                                  frames - 400),
                      frames - 400);
            // The encoder must be finished before the reader gets a raw pointer into out.bytes,
            // because a later write could resize the vector and move its storage.
            bv_encoder_uninit(&encoder);

            const bool isFloat = format == bv_format_f32;
            // s32 holds each of the integer formats without loss, so one expected array serves
            // them all.
            const bv_decoding_backend_config backendConfig =
                bv_decoding_backend_config_init(isFloat ? bv_format_f32 : bv_format_s32);
            bv_wav wav;
            ASSERT_EQ(bv_wav_init_memory(out.bytes.data(), out.bytes.size(), &backendConfig,
                                         nullptr, &wav),
                      BV_SUCCESS);
            uint64_t length = 0;
            bv_wav_get_length_in_pcm_frames(&wav, &length);
            EXPECT_EQ(length, frames);
            uint32_t gotChannels = 0, gotRate = 0;
            bv_wav_get_data_format(&wav, nullptr, &gotChannels, &gotRate, nullptr, 0);
            EXPECT_EQ(gotChannels, channels);
            EXPECT_EQ(gotRate, 32000u);

            uint64_t read = 0;
            if (isFloat) {
                // There is room for one frame more than was written, and that many are asked for,
                // so a surplus frame would show in read.
                std::vector<float> back((frames + 1) * channels);
                bv_wav_read_pcm_frames(&wav, back.data(), frames + 1, &read);
                back.resize(read * channels);
                EXPECT_EQ(back, p.asF32);
            } else {
                std::vector<int32_t> back((frames + 1) * channels);
                bv_wav_read_pcm_frames(&wav, back.data(), frames + 1, &read);
                // Cut to what was delivered, the vector comparison checks the length as well as
                // the values.
                back.resize(read * channels);
                EXPECT_EQ(back, p.asS32);
            }
            EXPECT_EQ(read, frames);
            bv_wav_uninit(&wav, nullptr);
        }
    }
}

} // namespace
