// Test streams for the MP3 decoder tests: a signal with tones, noise and transients (the bursts
// make encoders switch to short blocks), WAV files of it for the encoders, a frame-by-frame decode
// of a whole MP3 in memory with the Layer III block kinds it met, and the oracles' output read
// back.
#pragma once

#include "codecs/mp3/mp3.h"
#include "codecs/mp3/mp3_layer3_internal.h"
#include "support/byte_writer.h"
#include "support/test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace bvtest::mp3 {

struct decoded_stream {
    std::vector<int16_t> pcm; // interleaved, `channels` wide
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t samplesPerFrame = 0;
    uint32_t frames = 0;
    // Layer III granules by block kind.
    uint32_t longGranules = 0;
    uint32_t shortGranules = 0;
    uint32_t mixedGranules = 0;
};

struct comparison {
    bool lengthsAgree = false;
    bool leadingSilence = true; // the frame the reference left out (if any) decoded as silence
    double rmsSteps = 0;        // in s16 steps
    double maxSteps = 0;
    size_t compared = 0;
    std::string describe() const;
};

// Interleaved s16: sines below half scale, a little noise and a burst every 0.3 s; channels
// differ.
inline std::vector<int16_t> test_signal(uint32_t sampleRate, uint32_t channels, double seconds) {
    const size_t frames = static_cast<size_t>(seconds * sampleRate);
    std::vector<int16_t> out(frames * channels);
    uint32_t seed = 0x1234567u;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    };
    const double pi = 3.14159265358979323846;
    const size_t burstEvery = static_cast<size_t>(0.3 * sampleRate);
    const size_t burstLength = sampleRate / 200;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        for (uint32_t ch = 0; ch < channels; ++ch) {
            double x = 0.22 * std::sin(2 * pi * (440.0 + 220.0 * ch) * t) +
                       0.08 * std::sin(2 * pi * (3100.0 - 600.0 * ch) * t + ch) + 0.02 * noise();
            const size_t inBurst = (i + burstEvery / 3) % burstEvery;
            if (inBurst < burstLength) x += 0.3 * noise();
            out[i * channels + ch] = static_cast<int16_t>(std::lround(x * 32767.0));
        }
    }
    return out;
}

inline bool write_wav_s16(const std::string& path, uint32_t sampleRate, uint32_t channels,
                          const std::vector<int16_t>& samples) {
    std::vector<uint8_t> b;
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    put_id(b, "RIFF");
    put_le32(b, 36 + dataBytes);
    put_id(b, "WAVE");
    put_id(b, "fmt ");
    put_le32(b, 16);
    put_le16(b, 1);
    put_le16(b, channels);
    put_le32(b, sampleRate);
    put_le32(b, sampleRate * channels * 2);
    put_le16(b, channels * 2);
    put_le16(b, 16);
    put_id(b, "data");
    put_le32(b, dataBytes);
    for (int16_t s : samples)
        put_le16(b, static_cast<uint16_t>(s));
    return write_file(path, b);
}

// Decodes every frame of the bytes with mp3dec_decode_frame, as a memory stream does.
inline decoded_stream decode_stream(const std::vector<uint8_t>& bytes) {
    decoded_stream out;
    static mp3dec_decoder decoder; // large; one test thread at a time uses it
    std::memset(&decoder, 0, sizeof decoder);
    std::vector<int16_t> pcm(MP3_MAX_SAMPLES_PER_FRAME * MP3_MAX_CHANNELS);
    size_t pos = 0;
    while (pos < bytes.size()) {
        mp3dec_frame_info info;
        const int32_t left = static_cast<int32_t>(std::min<size_t>(bytes.size() - pos, 1u << 30));
        const int samples =
            mp3dec_decode_frame(&decoder, bytes.data() + pos, left, pcm.data(), &info);
        if (samples == 0) {
            if (info.frameBytes <= 0) break;
            pos += static_cast<size_t>(info.frameBytes);
            continue;
        }
        const uint32_t length = mp3_frame_length(decoder.lastHeader, decoder.freeFormatBytes);
        const uint8_t* frame = bytes.data() + pos + static_cast<size_t>(info.frameBytes) - length;
        pos += static_cast<size_t>(info.frameBytes);
        if (out.frames == 0) {
            out.channels = info.channels;
            out.sampleRate = info.sampleRate;
            out.samplesPerFrame = static_cast<uint32_t>(samples);
        }
        ++out.frames;
        out.pcm.insert(out.pcm.end(), pcm.begin(),
                       pcm.begin() + static_cast<ptrdiff_t>(samples) * info.channels);
        if (info.layer != 3) continue;
        const bv::mp3::l3_frame facts = bv::mp3::layer3_frame_facts(frame);
        const uint32_t start = facts.crc ? 6 : 4;
        bv::mp3::l3_side_info side;
        if (!bv::mp3::layer3_read_side_info(
                frame + start, bv::mp3::layer3_side_info_bytes(facts.mpeg1, facts.channels), facts,
                &side))
            continue;
        for (uint32_t gr = 0; gr < side.granules; ++gr)
            for (uint32_t ch = 0; ch < facts.channels; ++ch) {
                const bv::mp3::l3_granule_side& g = side.gr[gr][ch];
                if (g.blockType != 2)
                    ++out.longGranules;
                else if (g.mixedBlock)
                    ++out.mixedGranules;
                else
                    ++out.shortGranules;
            }
    }
    return out;
}

// What a tool wrote: raw little-endian f32, or s32 scaled to ±1.
inline std::vector<float> load_f32(const std::string& path) {
    const std::vector<uint8_t> b = read_file(path);
    std::vector<float> v(b.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * 4);
    return v;
}

inline std::vector<float> load_s32_as_float(const std::string& path) {
    const std::vector<uint8_t> b = read_file(path);
    std::vector<float> v(b.size() / 4);
    for (size_t i = 0; i < v.size(); ++i) {
        int32_t s;
        std::memcpy(&s, b.data() + 4 * i, 4);
        v[i] = static_cast<float>(s / 2147483648.0);
    }
    return v;
}

inline std::string comparison::describe() const {
    std::ostringstream s;
    s << "compared " << compared << " samples: rms " << rmsSteps << " steps, max " << maxSteps
      << " steps" << (lengthsAgree ? "" : ", lengths disagree")
      << (leadingSilence ? "" : ", the first frame is not silent");
    return s.str();
}

// Ours against a float reference clamped to the s16 range. The reference may leave out the
// informational first frame (frameSamples interleaved samples), which ours decodes as silence.
inline comparison compare_to_reference(const std::vector<int16_t>& ours,
                                       const std::vector<float>& ref, size_t frameSamples) {
    comparison c;
    size_t skip = 0;
    if (ours.size() == ref.size() + frameSamples) {
        skip = frameSamples;
        for (size_t i = 0; i < skip; ++i)
            c.leadingSilence = c.leadingSilence && ours[i] == 0;
    }
    c.lengthsAgree = ours.size() - skip == ref.size();
    const size_t n = std::min(ours.size() - skip, ref.size());
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double r = std::clamp(static_cast<double>(ref[i]) * 32768.0, -32768.0, 32767.0);
        const double d = std::fabs(ours[skip + i] - r);
        sum += d * d;
        c.maxSteps = std::max(c.maxSteps, d);
    }
    c.compared = n;
    c.rmsSteps = n ? std::sqrt(sum / static_cast<double>(n)) : 0;
    return c;
}

} // namespace bvtest::mp3
