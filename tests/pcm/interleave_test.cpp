// Interleaving and deinterleaving move samples between channel buffers and frames unchanged.
#include "brivane.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using interleave_fn = void (*)(void*, const void**, uint64_t, uint32_t);
using deinterleave_fn = void (*)(void**, const void*, uint64_t, uint32_t);

// Ties a format value to its two typed functions, so the round-trip test can send the same data
// through the typed call and the format-selected call and expect the same bytes from both.
struct typed_family {
    bv_format format;
    interleave_fn interleave;
    deinterleave_fn deinterleave;
};

const typed_family kFamilies[] = {
    {bv_format_u8, bv_pcm_interleave_u8, bv_pcm_deinterleave_u8},
    {bv_format_s16, bv_pcm_interleave_s16, bv_pcm_deinterleave_s16},
    {bv_format_s24, bv_pcm_interleave_s24, bv_pcm_deinterleave_s24},
    {bv_format_s32, bv_pcm_interleave_s32, bv_pcm_deinterleave_s32},
    {bv_format_f32, bv_pcm_interleave_f32, bv_pcm_deinterleave_f32},
};

// Channel buffers whose every byte says which channel, frame and byte it is, so that any sample
// landing in the wrong place, or any byte of it, shows.
std::vector<std::vector<unsigned char>> channel_buffers(uint32_t channels, uint64_t frames,
                                                        size_t bytes) {
    std::vector<std::vector<unsigned char>> c(channels);
    for (uint32_t ch = 0; ch < channels; ++ch) {
        c[ch].resize(frames * bytes);
        for (size_t i = 0; i < c[ch].size(); ++i) {
            // The sum is cut to its low eight bits. Channel 0 starts 1, 12, 23 and channel 1
            // starts 38, 49, 60. Both factors are odd, so a channel repeats a byte only after 256
            // positions, and at the same position up to 256 channels differ.
            c[ch][i] = static_cast<unsigned char>(ch * 37 + i * 11 + 1);
        }
    }
    return c;
}

} // namespace

TEST(Interleave, TwoChannelsOfThreeFrames) {
    const int16_t a[] = {10, 11, 12};
    const int16_t b[] = {20, 21, 22};
    const void* src[] = {a, b};
    int16_t frames[6] = {};
    bv_pcm_interleave_s16(frames, src, 3, 2);
    const int16_t expected[] = {10, 20, 11, 21, 12, 22};
    EXPECT_EQ(std::memcmp(frames, expected, sizeof expected), 0);

    // The other direction: even positions of the interleaved array go to fa and odd ones to fb.
    // The values are exact in binary and are only moved, so plain equality is the right check.
    float fa[3] = {}, fb[3] = {};
    const float interleaved[] = {0.5f, -1.0f, 0.25f, -0.5f, 1.0f, 0.0f};
    void* dst[] = {fa, fb};
    bv_pcm_deinterleave_f32(dst, interleaved, 3, 2);
    EXPECT_EQ(fa[0], 0.5f);
    EXPECT_EQ(fa[1], 0.25f);
    EXPECT_EQ(fa[2], 1.0f);
    EXPECT_EQ(fb[0], -1.0f);
    EXPECT_EQ(fb[1], -0.5f);
    EXPECT_EQ(fb[2], 0.0f);
}

// Typed and format-selected forms, every format, one to eight channels: the layout is
// frames[f * channels + ch] = channel[ch][f], and deinterleaving restores the channels.
TEST(Interleave, EveryFormatAndChannelCountRoundTrips) {
    // 13 is not a multiple of 2, 4 or 8, so code that works in blocks of those sizes also has a
    // remainder to move.
    constexpr uint64_t frames = 13;
    for (const typed_family& fam : kFamilies) {
        const size_t bytes = bv_get_bytes_per_sample(fam.format);
        for (uint32_t channels = 1; channels <= 8; ++channels) {
            const auto chans = channel_buffers(channels, frames, bytes);
            // Holds pointers into chans, which must stay alive and keep its size until the last
            // call below.
            std::vector<const void*> src;
            for (const auto& c : chans)
                src.push_back(c.data());
            for (int byFormat = 0; byFormat < 2; ++byFormat) {
                // One byte more than the samples need. For two channels of 16-bit samples that is
                // 13 * 2 * 2 = 52 bytes, with the marker at index 52, where a write past the end
                // would land.
                std::vector<unsigned char> interleaved(frames * channels * bytes + 1, 0xee);
                if (byFormat != 0) {
                    // The format-selected call takes channels before frames; the typed call below
                    // takes frames before channels. Both counts are integers, so swapping them
                    // would still compile.
                    bv_interleave_pcm_frames(fam.format, channels, frames, src.data(),
                                             interleaved.data());
                } else {
                    fam.interleave(interleaved.data(), src.data(), frames, channels);
                }
                for (uint64_t f = 0; f < frames; ++f) {
                    for (uint32_t ch = 0; ch < channels; ++ch) {
                        // With three channels of 3-byte samples, frame 2 of channel 1 is expected
                        // at byte (2 * 3 + 1) * 3 = 21 and comes from byte 6 of its channel. A
                        // mismatch ends the whole test, so later formats are not tried.
                        ASSERT_EQ(std::memcmp(&interleaved[(f * channels + ch) * bytes],
                                              &chans[ch][f * bytes], bytes),
                                  0)
                            << "format " << fam.format << ", " << channels << " channels, frame "
                            << f << ", channel " << ch;
                    }
                }
                EXPECT_EQ(interleaved.back(), 0xee);

                // Each channel gets its own marker byte, since an overrun in one would not show in
                // another.
                std::vector<std::vector<unsigned char>> back(
                    channels, std::vector<unsigned char>(frames * bytes + 1, 0xee));
                std::vector<void*> dst;
                for (auto& c : back)
                    dst.push_back(c.data());
                if (byFormat != 0) {
                    bv_deinterleave_pcm_frames(fam.format, channels, frames, interleaved.data(),
                                               dst.data());
                } else {
                    fam.deinterleave(dst.data(), interleaved.data(), frames, channels);
                }
                for (uint32_t ch = 0; ch < channels; ++ch) {
                    // Compares only the sample bytes, because back is one byte longer than chans.
                    EXPECT_EQ(std::memcmp(back[ch].data(), chans[ch].data(), frames * bytes), 0);
                    EXPECT_EQ(back[ch].back(), 0xee);
                }
            }
        }
    }
}

// The outputs start at 7, a value absent from the input, and are checked once after all the calls,
// so a copied sample or a cleared buffer shows.
TEST(Interleave, NullBuffersAndInvalidFormatsDoNothing) {
    const int16_t a[] = {1, 2};
    const void* src[] = {a};
    int16_t out[2] = {7, 7};
    int16_t chan[2] = {7, 7};
    void* dst[] = {chan};
    bv_interleave_pcm_frames(bv_format_s16, 1, 2, nullptr, out);
    // With no destination there is nothing to compare; returning normally is what this call has to
    // do.
    bv_interleave_pcm_frames(bv_format_s16, 1, 2, src, nullptr);
    bv_deinterleave_pcm_frames(bv_format_s16, 1, 2, nullptr, dst);
    bv_deinterleave_pcm_frames(bv_format_s16, 1, 2, a, nullptr);
    // The buffers are valid here, so the format alone must prevent the write. With one channel
    // both layouts are the same, which lets a serve as source in either direction.
    for (const int invalid : {int{bv_format_unknown}, int{bv_format_count}, 7}) {
        bv_interleave_pcm_frames(static_cast<bv_format>(invalid), 1, 2, src, out);
        bv_deinterleave_pcm_frames(static_cast<bv_format>(invalid), 1, 2, a, dst);
    }
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[1], 7);
    EXPECT_EQ(chan[0], 7);
    EXPECT_EQ(chan[1], 7);
}
