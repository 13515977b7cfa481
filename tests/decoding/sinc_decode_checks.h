// Checks shared by the tests of the decoder's sinc output conversion.
#pragma once

#include "brivane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sincdecode {

struct decoder_guard {
    bv_decoder decoder{};
    bool open = false;
    ~decoder_guard() {
        if (open) bv_decoder_uninit(&decoder);
    }
};

inline void open_decoder(decoder_guard& g, const std::vector<uint8_t>& file, bv_format format,
                         uint32_t channels, uint32_t rate, uint32_t level) {
    bv_decoder_config config = bv_decoder_config_init(format, channels, rate);
    config.resampling.algorithm = bv_resample_algorithm_sinc;
    config.resampling.sinc.quality = level;
    ASSERT_EQ(bv_decoder_init_memory(file.data(), file.size(), &config, &g.decoder), BV_SUCCESS);
    g.open = true;
}

// Everything from the cursor on, read in blocks of `chunk` frames until a short read.
template <typename T>
std::vector<T> read_rest(bv_decoder& decoder, uint32_t channels, uint64_t chunk) {
    std::vector<T> out;
    std::vector<T> block(chunk * channels);
    for (;;) {
        const uint64_t got = bv_decoder_read_pcm_frames(&decoder, block.data(), chunk);
        out.insert(out.end(), block.begin(),
                   block.begin() + static_cast<ptrdiff_t>(got * channels));
        if (got < chunk) break;
    }
    return out;
}

// After a seek the decoder gives the straight decode's frames from that frame on, bit for bit,
// in any order of seeks and for any block size of the reads.
template <typename T>
void check_seeks(const std::vector<uint8_t>& file, bv_format format, uint32_t channels,
                 uint32_t rate, uint32_t level) {
    decoder_guard g;
    open_decoder(g, file, format, channels, rate, level);
    const std::vector<T> straight = read_rest<T>(g.decoder, channels, 100000);
    const uint64_t length = straight.size() / channels;
    ASSERT_EQ(length, bv_decoder_get_length_in_pcm_frames(&g.decoder));

    for (const uint64_t chunk : {uint64_t{1}, uint64_t{333}, uint64_t{4096}}) {
        SCOPED_TRACE("blocks of " + std::to_string(chunk));
        decoder_guard other;
        open_decoder(other, file, format, channels, rate, level);
        ASSERT_TRUE(read_rest<T>(other.decoder, channels, chunk) == straight);
    }

    for (const uint64_t target : {length / 2, uint64_t{1}, length - 1, uint64_t{0}, length / 3 + 7,
                                  uint64_t{2}, length - 40, length, length + 5}) {
        SCOPED_TRACE("seek to " + std::to_string(target));
        ASSERT_EQ(bv_decoder_seek_to_pcm_frame(&g.decoder, target), BV_SUCCESS);
        uint64_t cursor = 0;
        EXPECT_EQ(bv_decoder_get_cursor_in_pcm_frames(&g.decoder, &cursor), BV_SUCCESS);
        EXPECT_EQ(cursor, target);
        const std::vector<T> rest = read_rest<T>(g.decoder, channels, 777);
        const uint64_t from = std::min(target, length) * channels;
        ASSERT_EQ(rest.size(), straight.size() - from);
        for (size_t i = 0; i < rest.size(); ++i)
            ASSERT_EQ(rest[i], straight[from + i]) << "sample " << i;
    }
}

} // namespace sincdecode
