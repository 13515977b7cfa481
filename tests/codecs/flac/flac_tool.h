// FLAC streams made at test time by the reference encoder, and their samples as the reference
// decoder gives them. Native only: the Windows build cannot start the host's tools.
#pragma once

#ifndef _WIN32

#include "support/byte_writer.h"
#include "support/host_tools.h"
#include "support/test_support.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bvtest::flac {

enum class content { music, silence, noise, quiet_noise, wasted16 };

// Deterministic samples of the given width (1 to 32 bits) in frame order: music is two sines and
// some noise at about half scale, mostly common to all channels, silence is zero (CONSTANT
// subframes), noise is full-scale uniform (VERBATIM subframes), quiet_noise is uniform within +-100
// (order-0 residuals), wasted16 is 16-bit music shifted to the top of the width.
inline std::vector<int32_t> make_signal(content kind, uint32_t bits, uint32_t channels,
                                        uint32_t frames, uint32_t seed = 1) {
    std::vector<int32_t> v(size_t{frames} * channels);
    uint32_t x = seed * 2654435761u + 12345u;
    const double peak = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1.0;
    for (size_t i = 0; i < v.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        const double noise = static_cast<double>(x) / 4294967296.0 - 0.5;
        const double t = static_cast<double>(i / channels);
        const double ch = static_cast<double>(i % channels);
        // Channels share most of the signal, so that stereo decorrelation pays.
        const double music =
            0.35 * std::sin(t * 0.031) + 0.1 * std::sin(t * 0.0047 + ch) + 0.02 * noise;
        switch (kind) {
            case content::music: v[i] = static_cast<int32_t>(std::lround(music * peak)); break;
            case content::silence: v[i] = 0; break;
            case content::noise: {
                // The full range, both extremes included.
                const int64_t lo = -static_cast<int64_t>(peak) - 1;
                const uint64_t span = static_cast<uint64_t>(peak) * 2 + 2;
                const uint64_t r = (uint64_t{x} << 32 | (x * 2246822519u)) % span;
                v[i] = static_cast<int32_t>(lo + static_cast<int64_t>(r));
                break;
            }
            case content::quiet_noise: v[i] = static_cast<int32_t>((x >> 8) % 201) - 100; break;
            case content::wasted16: {
                const int32_t s16 = static_cast<int32_t>(std::lround(music * 32767.0));
                v[i] = static_cast<int32_t>(static_cast<uint32_t>(s16) << (bits - 16));
                break;
            }
        }
    }
    return v;
}

inline uint32_t container_bytes(uint32_t bits) {
    return (bits + 7) / 8;
}

// Little-endian signed samples of container_bytes(bits) each.
inline std::vector<uint8_t> pack(const std::vector<int32_t>& samples, uint32_t bits) {
    const uint32_t bytes = container_bytes(bits);
    std::vector<uint8_t> out(samples.size() * bytes);
    for (size_t i = 0; i < samples.size(); ++i) {
        const uint32_t u = static_cast<uint32_t>(samples[i]);
        for (uint32_t b = 0; b < bytes; ++b)
            out[i * bytes + b] = static_cast<uint8_t>(u >> (8 * b));
    }
    return out;
}

inline std::vector<int32_t> unpack(const uint8_t* p, size_t size, uint32_t bits) {
    const uint32_t bytes = container_bytes(bits);
    std::vector<int32_t> out(size / bytes);
    for (size_t i = 0; i < out.size(); ++i) {
        uint32_t u = 0;
        for (uint32_t b = 0; b < bytes; ++b)
            u |= uint32_t{p[i * bytes + b]} << (8 * b);
        const uint32_t shift = 32 - 8 * bytes;
        out[i] = static_cast<int32_t>(u << shift) >> shift;
    }
    return out;
}

// A WAVE_FORMAT_EXTENSIBLE file whose valid bits (12, 20) are less than its container: the raw
// input of the reference encoder takes 8, 16, 24 and 32 bits only.
inline std::vector<uint8_t> extensible_wav(const std::vector<int32_t>& samples, uint32_t bits,
                                           uint32_t channels, uint32_t rate) {
    const uint32_t bytes = container_bytes(bits);
    std::vector<int32_t> shifted(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        shifted[i] = static_cast<int32_t>(static_cast<uint32_t>(samples[i]) << (8 * bytes - bits));
    }
    const std::vector<uint8_t> data = pack(shifted, 8 * bytes);
    constexpr size_t kHeader = 12 + 8 + 40 + 8;
    std::vector<uint8_t> f;
    put_id(f, "RIFF");
    put_le32(f, static_cast<uint32_t>(kHeader + data.size() - 8));
    put_id(f, "WAVE");
    put_id(f, "fmt ");
    put_le32(f, 40);
    put_le16(f, 0xFFFE);
    put_le16(f, channels);
    put_le32(f, rate);
    put_le32(f, rate * channels * bytes);
    put_le16(f, channels * bytes);
    put_le16(f, 8 * bytes);
    put_le16(f, 22);
    put_le16(f, bits);
    put_le32(f, 0);
    const uint8_t pcmGuid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    f.insert(f.end(), pcmGuid, pcmGuid + 16);
    put_id(f, "data");
    put_le32(f, static_cast<uint32_t>(data.size()));
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// Encodes the samples with the reference encoder and the given options into dir/name.
inline bool encode(const scratch_dir& dir, const std::string& name,
                   const std::vector<int32_t>& samples, uint32_t bits, uint32_t channels,
                   const std::string& options, uint32_t rate = 44100) {
    const std::string out = dir.path(name);
    std::string command = "flac -s -f " + options + " -o " + shell_quote(out) + " ";
    if (bits % 8 == 0) {
        const std::string raw = dir.path(name + ".in.raw");
        if (!write_file(raw, pack(samples, bits))) return false;
        command += "--force-raw-format --endian=little --sign=signed --channels=" +
                   std::to_string(channels) + " --bps=" + std::to_string(bits) +
                   " --sample-rate=" + std::to_string(rate) + " " + shell_quote(raw);
    } else {
        const std::string wav = dir.path(name + ".in.wav");
        if (!write_file(wav, extensible_wav(samples, bits, channels, rate))) return false;
        command += "--channel-map=none " + shell_quote(wav);
    }
    return run_tool(command);
}

// The reference decoder's samples of a file (right-aligned, interleaved). Raw little-endian
// signed output where the decoder writes it (8, 16, 24, 32 bits); for 12 and 20 bits it writes
// only WAV, whose container samples are left-aligned.
inline bool reference_decode(const scratch_dir& dir, const std::string& name, uint32_t bits,
                             std::vector<int32_t>* pSamples) {
    const std::string in = shell_quote(dir.path(name));
    if (bits % 8 == 0) {
        const std::string raw = dir.path(name + ".ref.raw");
        if (!run_tool("flac -s -d -f --force-raw-format --endian=little --sign=signed -o " +
                      shell_quote(raw) + " " + in)) {
            return false;
        }
        const std::vector<uint8_t> b = read_file(raw);
        *pSamples = unpack(b.data(), b.size(), bits);
        return true;
    }
    const std::string wav = dir.path(name + ".ref.wav");
    if (!run_tool("flac -s -d -f -o " + shell_quote(wav) + " " + in)) return false;
    const std::vector<uint8_t> b = read_file(wav);
    // The data chunk of the decoder's own output: the last chunk, after a fixed header.
    size_t pos = 12;
    while (pos + 8 <= b.size() && std::memcmp(&b[pos], "data", 4) != 0) {
        uint32_t size;
        std::memcpy(&size, &b[pos + 4], 4);
        pos += 8 + size + (size & 1);
    }
    if (pos + 8 > b.size()) return false;
    const uint32_t container = 8 * container_bytes(bits);
    *pSamples = unpack(&b[pos + 8], b.size() - pos - 8, container);
    for (int32_t& s : *pSamples)
        s >>= container - bits;
    return true;
}

} // namespace bvtest::flac

#endif // _WIN32
