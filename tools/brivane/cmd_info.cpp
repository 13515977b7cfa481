// brivane info FILE: what a file holds, as stored.
#include "common.h"
#include "identify.h"

#include <cstdio>

namespace bvcli {

namespace {

// Opens a file with the decoder only to describe it, and prints its container, encoding, channels,
// rate and length without decoding any audio for output. Everything shown after the path comes
// from a single stream info query, with small helpers that turn enum values and absent names into
// printable text.
const char* encoding_format_name(bv_encoding_format format) {
    switch (format) {
        case bv_encoding_format_wav: return "WAV";
        case bv_encoding_format_flac: return "FLAC";
        case bv_encoding_format_mp3: return "MP3";
        case bv_encoding_format_vorbis: return "Vorbis";
        default: return "unknown";
    }
}

const char* or_unknown(const char* text) {
    // The null test must come first, as it guards the read of text[0]. Callers can hand the result
    // straight to printf, where a null for %s would be undefined.
    return text != nullptr && text[0] != '\0' ? text : "unknown";
}

int run_info(const std::string& path) {
    decoder_owner owner;
    // The default configuration is enough: the values printed below describe the stored stream,
    // not the decoder's output format.
    const bv_decoder_config config = bv_decoder_config_init_default();
    bv_result result = bv_decoder_init_file(path.c_str(), &config, owner.decoder.get());
    if (result != BV_SUCCESS) return fail_to_open(path, result);
    // Set only after a successful init, so the early return above leaves the owner with nothing to
    // uninitialise.
    owner.ready = true;

    bv_decoder_stream_info info;
    result = bv_decoder_get_stream_info(owner.decoder.get(), &info);
    if (result != BV_SUCCESS) return fail(path, result);

    std::printf("file:       %s\n", path.c_str());
    std::printf("container:  %s (%s)\n", encoding_format_name(info.encodingFormat),
                or_unknown(info.pContainerName));
    // A bitrate takes precedence over a sample width: a stream reporting both 128 kbps and 16 bits
    // shows only the bitrate. With neither, the encoding name stands alone.
    if (info.bitrateInKbps != 0) {
        std::printf("encoding:   %s, %u kbps\n", or_unknown(info.pEncodingName),
                    info.bitrateInKbps);
    } else if (info.bitsPerSample != 0) {
        std::printf("encoding:   %s, %u bits per sample\n", or_unknown(info.pEncodingName),
                    info.bitsPerSample);
    } else {
        std::printf("encoding:   %s\n", or_unknown(info.pEncodingName));
    }
    std::printf("channels:   %u\n", info.channels);
    std::printf("rate:       %u Hz\n", info.sampleRate);
    // 0 also stands for "unknown"; WAV streams always know their length.
    std::printf("length:     %llu frames, %s\n",
                static_cast<unsigned long long>(info.lengthInPCMFrames),
                format_duration(info.lengthInPCMFrames, info.sampleRate).c_str());
    // Said only when the data cannot hold the declared length (counted for uncompressed data).
    if (info.storedLengthInPCMFrames < info.lengthInPCMFrames) {
        // For example, 96000 declared frames with 48000 present at 48000 Hz print a second line
        // for one second of audio. Equal counts print nothing extra.
        std::printf("stored:     %llu frames, %s (the file ends before its declared length)\n",
                    static_cast<unsigned long long>(info.storedLengthInPCMFrames),
                    format_duration(info.storedLengthInPCMFrames, info.sampleRate).c_str());
    }
    return kExitOk;
}

} // namespace

command add_info(CLI::App& parent) {
    // The parser stores the path after this function returns; the lambda's copy of the pointer
    // keeps the string alive until the command runs.
    auto path = std::make_shared<std::string>();
    CLI::App* app = parent.add_subcommand("info", "Show a file's container, encoding and length");
    app->add_option("FILE", *path, "Audio file")->required();
    return {app, [path] { return run_info(*path); }};
}

} // namespace bvcli
