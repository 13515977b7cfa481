/*
 * Runs the flac command-line tool to turn streams into samples and samples into streams, passing
 * data through files. Decoding from memory first writes the bytes to a scratch directory, then
 * takes the same path as decoding a file. Samples are interleaved, right-justified, sign-extended
 * 32-bit values in both directions. A failed tool run shows up as an empty result, so callers must
 * check for it.
 */
#ifndef _WIN32

#include "codecs/flac/flac_reference.h"

#include "support/host_tools.h"

#include <algorithm>
#include <cstring>

namespace flactest {

std::vector<int32_t> reference_decode_file(const std::string& path, unsigned bits) {
    // Raw output holds (bits + 7) / 8 little-endian bytes per sample; sizes that are not whole
    // bytes only come as WAV, left-justified in their container.
    const bool wav = bits % 8 != 0;
    const std::string out = path + (wav ? ".ref.wav" : ".ref.raw");
    const std::string raw = wav ? "" : "--force-raw-format --endian=little --sign=signed ";
    if (!bvtest::run_tool("flac -s -d -f " + raw + "-o " + bvtest::shell_quote(out) + " " +
                          bvtest::shell_quote(path)))
        return {};
    const std::vector<uint8_t> data = bvtest::read_file(out);
    size_t start = 0;
    if (wav) { // the samples follow the "data" chunk header
        // The chunk walk starts after the 12-byte RIFF/WAVE header and steps over each chunk's
        // 8-byte header plus its payload.
        for (start = 12; start + 8 <= data.size() && std::memcmp(&data[start], "data", 4) != 0;)
            start += 8 + (data[start + 4] | data[start + 5] << 8 | data[start + 6] << 16);
        start += 8;
    }
    const unsigned width = (bits + 7) / 8;
    // With no "data" chunk, start ends up beyond the file; the min keeps the unsigned subtraction
    // from wrapping, giving no samples.
    std::vector<int32_t> samples((data.size() - std::min(start, data.size())) / width);
    for (size_t i = 0; i < samples.size(); ++i) {
        uint32_t u = 0;
        for (unsigned b = 0; b < width; ++b)
            u |= uint32_t{data[start + i * width + b]} << (8 * b);
        // Moves the container's top bit to bit 31, then shifts back arithmetically, which extends
        // the sign and drops padding: 12-bit 0xFFF0 becomes 0xFFF00000, then -1.
        samples[i] = static_cast<int32_t>(u << (32 - 8 * width)) >> (32 - bits);
    }
    return samples;
}

std::vector<int32_t> reference_decode(const bvtest::scratch_dir& dir, const std::string& name,
                                      const std::vector<uint8_t>& bytes, unsigned bits) {
    return reference_decode_file(dir.write(name, bytes), bits);
}

std::string reference_encode(const bvtest::scratch_dir& dir, const std::string& name,
                             const std::vector<int32_t>& samples, unsigned channels, unsigned bits,
                             uint32_t sampleRate, const std::string& options) {
    // Needs bits to be a multiple of 8, since the raw input has no padding bits.
    const unsigned width = bits / 8;
    std::vector<uint8_t> raw(samples.size() * width);
    for (size_t i = 0; i < samples.size(); ++i) {
        for (unsigned b = 0; b < width; ++b)
            raw[i * width + b] = static_cast<uint8_t>(static_cast<uint32_t>(samples[i]) >> (8 * b));
    }
    const std::string in = dir.write(name + ".raw", raw);
    const std::string out = dir.path(name);
    const std::string command = "flac -s -f --force-raw-format --endian=little --sign=signed "
                                "--channels=" +
                                std::to_string(channels) + " --bps=" + std::to_string(bits) +
                                " --sample-rate=" + std::to_string(sampleRate) + " " + options +
                                " -o " + bvtest::shell_quote(out) + " " + bvtest::shell_quote(in);
    // Returns the encoded file's path, or an empty string when the tool fails.
    return bvtest::run_tool(command) ? out : std::string();
}

} // namespace flactest

#endif // _WIN32
