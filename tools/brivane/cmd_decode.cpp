// brivane decode IN OUT.wav: any input the decoder reads, converted and written as WAV.
#include "common.h"
#include "identify.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

namespace bvcli {

namespace {

// Converts one audio input into a WAV file. Parsed options become a decoder configuration; the
// decoder is opened first, because the WAV output takes its format, channel count and rate from
// what the decoder settled on. Without a requested format the decoder is opened once to learn how
// the samples are stored, and opened again if its own choice differs. Frames then pass through one
// buffer in chunks until a read returns none or Ctrl-C is seen.
struct decode_options {
    std::string input;
    std::string output;
    std::string format;
    uint32_t channels = 0;
    uint32_t rate = 0;
    std::string dither = "none";
    std::string resampler = "sinc";
    uint32_t quality = 2;
};

// Without --format the output keeps the stored sample format where WAV can hold it, rather than
// the decoder's own choice (f32 for every WAV input).
bv_format stored_format(const bv_decoder_stream_info& info) {
    // A std::string must not be built from a null pointer, so a missing name becomes empty text;
    // it matches no name below and ends up as s16.
    const std::string encoding = info.pEncodingName != nullptr ? info.pEncodingName : "";
    // Decided by name alone, before the width is looked at, so float data of any stored width
    // becomes f32.
    if (encoding == "IEEE float") return bv_format_f32;
    // Companded and ADPCM streams widen to 16 bits; PCM and lossless FLAC keep their width.
    if (encoding != "PCM" && encoding != "FLAC") return bv_format_s16;
    switch (info.bitsPerSample) {
        case 8: return bv_format_u8;
        case 16: return bv_format_s16;
        case 24: return bv_format_s24;
        case 32: return bv_format_s32;
        // Odd widths go to a container that is wide enough: 12 bits become s16, 20 bits become
        // s32.
        default: return info.bitsPerSample < 16 ? bv_format_s16 : bv_format_s32;
    }
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    // Compares the files themselves, not the spelling, so a relative path or a link to the input
    // is recognised. An output that does not exist yet gives false, which lets a new file through.
    return std::filesystem::equivalent(a, b, error) && !error;
}

// Inputs longer than this get a progress bar (on a terminal); shorter ones finish too fast to
// need one.
constexpr uint64_t kProgressSeconds = 10;

std::string bar(uint64_t done, uint64_t total) {
    constexpr int kWidth = 40;
    // A total of 0 counts as complete, which avoids dividing by zero. With done 120000 of 480000
    // this gives 10 of 40 cells and 25 percent. The caller must keep done at or below total, or
    // the padding width below turns negative and its cast to size_t becomes huge.
    const auto filled = static_cast<int>(total == 0 ? kWidth : done * kWidth / total);
    const auto percent = static_cast<int>(total == 0 ? 100 : done * 100 / total);
    return "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(kWidth - filled), ' ') + "] " + std::to_string(percent) +
           "%";
}

int run_decode(const decode_options& o) {
    // Must come before the output is opened, since the input is still being read while the output
    // is written.
    if (same_file(o.input, o.output)) {
        print_error_line(o.output + ": is the input file; choose another output");
        return kExitFailure;
    }
    bv_decoder_config config =
        bv_decoder_config_init(format_from_name(o.format), o.channels, o.rate);
    config.ditherMode = dither_from_name(o.dither);
    // Files are converted band-limited by default; linear is the devices' cheap interpolator.
    config.resampling.algorithm =
        o.resampler == "linear" ? bv_resample_algorithm_linear : bv_resample_algorithm_sinc;
    config.resampling.sinc.quality = o.quality;

    decoder_owner decoder;
    bv_result result = bv_decoder_init_file(o.input.c_str(), &config, decoder.decoder.get());
    if (result != BV_SUCCESS) return fail_to_open(o.input, result);
    decoder.ready = true;
    if (o.format.empty()) {
        bv_decoder_stream_info info;
        result = bv_decoder_get_stream_info(decoder.decoder.get(), &info);
        if (result != BV_SUCCESS) return fail(o.input, result);
        // The stored format is known only from an open stream, so this choice cannot go into the
        // first init. The other settings in config carry over unchanged to the second one.
        config.format = stored_format(info);
        if (config.format != decoder.decoder->outputFormat) {
            bv_decoder_uninit(decoder.decoder.get());
            // Cleared before the second init: if that fails, the owner must not treat the already
            // uninitialised decoder as live.
            decoder.ready = false;
            result = bv_decoder_init_file(o.input.c_str(), &config, decoder.decoder.get());
            if (result != BV_SUCCESS) return fail(o.input, result);
            decoder.ready = true;
        }
    }
    bv_decoder* pDecoder = decoder.decoder.get();
    // Taken from the decoder and not from the options, where an empty format or a 0 means the
    // input's own.
    const bv_format format = pDecoder->outputFormat;
    const uint32_t channels = pDecoder->outputChannels;
    const uint32_t rate = pDecoder->outputSampleRate;

    encoder_owner output;
    if (!open_wav_output(o.output, format, channels, rate, output)) return kExitFailure;

    // Ctrl-C ends the output early, still with a valid header.
    install_interrupt_handler();
    // Asked before the first read, because counting a compressed stream's length can walk the
    // stream.
    const uint64_t total = bv_decoder_get_length_in_pcm_frames(pDecoder);
    progress_line progress;
    // At 48000 Hz the total must exceed 480000 frames. A length reported as 0 shows no bar.
    const bool showProgress = progress.enabled() && total > kProgressSeconds * rate;
    auto lastDrawn = std::chrono::steady_clock::now();

    constexpr uint64_t kChunkFrames = 4096;
    // Sized for a full chunk in the output format: stereo s16 needs 4096 * 2 * 2 = 16384 bytes.
    std::vector<unsigned char> buffer(kChunkFrames * channels * bv_get_bytes_per_sample(format));
    uint64_t done = 0;
    for (;;) {
        if (interrupted()) return kExitInterrupted;
        const uint64_t got = bv_decoder_read_pcm_frames(pDecoder, buffer.data(), kChunkFrames);
        if (got == 0) break;
        if (bv_encoder_write_pcm_frames(output.encoder.get(), buffer.data(), got) != got)
            return fail(o.output, BV_IO_ERROR);
        done += got;
        const auto now = std::chrono::steady_clock::now();
        if (showProgress && now - lastDrawn > std::chrono::milliseconds(100)) {
            // The clamp keeps bar() within its range if more frames are decoded than the reported
            // length.
            progress.show(bar(std::min(done, total), total));
            lastDrawn = now;
        }
    }
    // The timed redraw may have skipped the last chunks, so the full bar is drawn once explicitly.
    if (showProgress) progress.show(bar(total, total));
    progress.finish();
    // What was there is written; a cut-off input is worth a word, not a failure.
    warn_if_cut_off(o.input, pDecoder);
    return kExitOk;
}

} // namespace

command add_decode(CLI::App& parent) {
    // The parser fills these fields after this function has returned, so the options live on the
    // heap and the returned lambda's copy of the pointer keeps them alive until the run.
    auto o = std::make_shared<decode_options>();
    CLI::App* app = parent.add_subcommand(
        "decode", "Decode a file into a WAV file, converting format, channels and rate");
    app->add_option("IN", o->input, "Input audio file")->required();
    app->add_option("OUT", o->output, "Output WAV file")->required();
    add_format_options(app, o->format, o->channels, o->rate,
                       {"the input's own", "the input's own", "the input's own"});
    app->add_option("--dither", o->dither, "Dither when narrowing to u8 or s16 (default: none)")
        ->check(CLI::IsMember(dither_names()))
        ->option_text("none|rectangle|triangle");
    app->add_option("--resampler", o->resampler,
                    "Rate conversion: band-limited sinc or linear interpolation (default: sinc)")
        ->check(CLI::IsMember({"linear", "sinc"}))
        ->option_text("linear|sinc");
    app->add_option("--quality", o->quality,
                    "Sinc quality from 0 (fastest) to 4 (best) (default: 2)")
        ->check(CLI::Range(0u, 4u))
        ->option_text("0..4");
    return {app, [o] { return run_decode(*o); }};
}

} // namespace bvcli
