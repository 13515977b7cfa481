// Small WAV streams built byte by byte, independent of the library's writer.
#pragma once

#include "support/byte_writer.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace wavfixture {

using bvtest::put_id;
using bvtest::put_le16;
using bvtest::put_le32;

// A deterministic s16 signal that uses the whole range: frame f, channel c.
inline int16_t sample_s16(uint64_t f, uint32_t c) {
    const uint32_t x = static_cast<uint32_t>(f * 2654435761u + c * 40503u + 12345u);
    return static_cast<int16_t>(x >> 16);
}

inline std::vector<int16_t> signal_s16(uint64_t frames, uint32_t channels) {
    std::vector<int16_t> samples(frames * channels);
    for (uint64_t f = 0; f < frames; ++f)
        for (uint32_t c = 0; c < channels; ++c)
            samples[f * channels + c] = sample_s16(f, c);
    return samples;
}

// RIFF WAVE PCM of any whole-byte width, samples as stored, with a JUNK chunk before fmt and a
// LIST chunk after data.
inline std::vector<uint8_t> wav_pcm(const std::vector<uint8_t>& data, uint32_t channels,
                                    uint32_t sampleRate, uint32_t bitsPerSample) {
    std::vector<uint8_t> out;
    const uint32_t dataBytes = static_cast<uint32_t>(data.size());
    const uint32_t blockAlign = channels * bitsPerSample / 8;
    put_id(out, "RIFF");
    put_le32(out, 0); // patched below
    put_id(out, "WAVE");
    put_id(out, "JUNK");
    put_le32(out, 3);
    for (int i = 0; i < 4; ++i)
        out.push_back(0); // three bytes and the padding byte
    put_id(out, "fmt ");
    put_le32(out, 16);
    put_le16(out, 1);
    put_le16(out, channels);
    put_le32(out, sampleRate);
    put_le32(out, sampleRate * blockAlign);
    put_le16(out, blockAlign);
    put_le16(out, bitsPerSample);
    put_id(out, "data");
    put_le32(out, dataBytes);
    out.insert(out.end(), data.begin(), data.end());
    if (dataBytes % 2 != 0) out.push_back(0);
    put_id(out, "LIST");
    put_le32(out, 4);
    put_id(out, "INFO");
    const uint32_t riffSize = static_cast<uint32_t>(out.size() - 8);
    std::memcpy(out.data() + 4, &riffSize, 4);
    return out;
}

// RIFF WAVE, 16-bit PCM.
inline std::vector<uint8_t> wav_s16(const std::vector<int16_t>& samples, uint32_t channels,
                                    uint32_t sampleRate) {
    std::vector<uint8_t> data;
    for (int16_t s : samples)
        put_le16(data, static_cast<uint16_t>(s));
    return wav_pcm(data, channels, sampleRate, 16);
}

// RIFF WAVE IMA ADPCM, mono or stereo: a 20-byte fmt (with the samples per block), a fact chunk
// and `blocks` blocks of `blockAlign` bytes with valid headers and arbitrary nibbles (every nibble
// is a valid code). The data starts at byte 60.
inline std::vector<uint8_t> wav_ima_adpcm(uint32_t channels, uint32_t blockAlign, uint32_t blocks,
                                          uint32_t sampleRate) {
    const uint32_t framesPerBlock = 1 + (blockAlign - 4 * channels) * 2 / channels;
    std::vector<uint8_t> out;
    put_id(out, "RIFF");
    put_le32(out, 0); // patched below
    put_id(out, "WAVE");
    put_id(out, "fmt ");
    put_le32(out, 20);
    put_le16(out, 0x11);
    put_le16(out, channels);
    put_le32(out, sampleRate);
    put_le32(out, sampleRate * blockAlign / framesPerBlock);
    put_le16(out, blockAlign);
    put_le16(out, 4);
    put_le16(out, 2);
    put_le16(out, framesPerBlock);
    put_id(out, "fact");
    put_le32(out, 4);
    put_le32(out, framesPerBlock * blocks);
    put_id(out, "data");
    put_le32(out, blockAlign * blocks);
    uint32_t x = 12345;
    for (uint32_t b = 0; b < blocks; ++b) {
        for (uint32_t c = 0; c < channels; ++c) {
            put_le16(out, static_cast<uint16_t>(sample_s16(b, c)));
            out.push_back(static_cast<uint8_t>((7 * b + c) % 89)); // step index
            out.push_back(0);
        }
        for (uint32_t i = 4 * channels; i < blockAlign; ++i) {
            x = x * 1103515245u + 12345u;
            out.push_back(static_cast<uint8_t>(x >> 23));
        }
    }
    const uint32_t riffSize = static_cast<uint32_t>(out.size() - 8);
    std::memcpy(out.data() + 4, &riffSize, 4);
    return out;
}

} // namespace wavfixture
