// brivane tone OUT.wav: a waveform or noise from the generators, written as WAV.
#include "common.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace bvcli {

namespace {

// Writes a generated waveform or noise to a WAV file of an exact frame count. The wave name
// selects which of two generators is initialised, and a common data source pointer then hides the
// difference from the loop that fills a buffer and passes it to the encoder. The generator is made
// before the output is opened, so a refused setting ends the run first. The initial values of the
// options also supply the defaults shown in the help.
struct tone_options {
    std::string path;
    std::string wave = "sine";
    double frequency = 440.0;
    double seconds = 1.0;
    double amplitude = 0.5;
    std::string format = "s16";
    uint32_t channels = 2;
    uint32_t rate = 48000;
};

// Waveforms and noise are both data sources, so the loop below reads whichever was made through
// that one interface.
struct generator {
    bv_waveform waveform{};
    bv_noise noise{};
    bv_data_source* pSource = nullptr; // set once one of the two is initialised
    generator() = default;
    // Not copyable, because pSource points into the object itself: a copy would refer to the
    // original's member.
    generator(const generator&) = delete;
    generator& operator=(const generator&) = delete;
    ~generator() {
        // pSource tells which member was initialised. If neither was, it is still null and both
        // tests fail, so nothing is uninitialised.
        if (pSource == &waveform) bv_waveform_uninit(&waveform);
        if (pSource == &noise) bv_noise_uninit(&noise);
    }
    uint64_t read(void* pFrames, uint64_t frameCount) {
        uint64_t made = 0;
        // The result code is not used; a failed or short read shows up as a count below the
        // request, which the caller checks.
        bv_data_source_read_pcm_frames(pSource, pFrames, frameCount, &made, BV_FALSE);
        return made;
    }
};

const std::vector<std::string>& wave_names() {
    // The order is relied on: the first four names line up with waves[] and the last three with
    // noises[] in make_generator. A new name needs its entry at the same place there, and the
    // split at 4 adjusted if it is a waveform.
    static const std::vector<std::string> names = {"sine",  "square", "triangle", "sawtooth",
                                                   "white", "pink",   "brownian"};
    return names;
}

// Initialises the generator for the options; false with the error line written.
bool make_generator(const tone_options& o, bv_format format, generator& made) {
    const bv_waveform_type waves[] = {bv_waveform_type_sine, bv_waveform_type_square,
                                      bv_waveform_type_triangle, bv_waveform_type_sawtooth};
    const bv_noise_type noises[] = {bv_noise_type_white, bv_noise_type_pink,
                                    bv_noise_type_brownian};
    size_t index = 0;
    // Has no end test: o.wave must be one of the listed names, which the membership check on
    // --wave ensures.
    while (wave_names()[index] != o.wave)
        ++index;
    bv_result result;
    // "triangle" has index 2 and uses waves[2]; "pink" has index 5 and uses noises[5 - 4], the
    // second noise type.
    if (index < 4) {
        const bv_waveform_config config = bv_waveform_config_init(
            format, o.channels, o.rate, waves[index], o.amplitude, o.frequency);
        result = bv_waveform_init(&config, &made.waveform);
        if (result == BV_SUCCESS) made.pSource = &made.waveform;
    } else {
        // Noise takes neither a rate nor a frequency, so --freq has no effect here, while --rate
        // still sets the frame count and the WAV header.
        const bv_noise_config config =
            bv_noise_config_init(format, o.channels, noises[index - 4], 0, o.amplitude);
        result = bv_noise_init(&config, &made.noise);
        if (result == BV_SUCCESS) made.pSource = &made.noise;
    }
    if (result != BV_SUCCESS) {
        fail(o.wave + " generator", result);
        return false;
    }
    return true;
}

int run_tone(const tone_options& o) {
    const bv_format format = format_from_name(o.format);
    // Rounded, as a product just below a whole number would lose a frame in a plain cast. 0.5 s at
    // 44100 Hz gives 22050 frames; 0.00001 s at 48000 Hz rounds to 0, and the loop below never
    // runs.
    const auto totalFrames = static_cast<uint64_t>(std::llround(o.seconds * o.rate));
    generator source;
    if (!make_generator(o, format, source)) return kExitFailure;

    encoder_owner output;
    if (!open_wav_output(o.path, format, o.channels, o.rate, output)) return kExitFailure;

    constexpr uint64_t kChunkFrames = 4096;
    std::vector<unsigned char> buffer(kChunkFrames * o.channels * bv_get_bytes_per_sample(format));
    for (uint64_t done = 0; done < totalFrames;) {
        // The last chunk is cut to fit: 48000 frames are 11 chunks of 4096 and one of 2944.
        const uint64_t want = std::min(kChunkFrames, totalFrames - done);
        const uint64_t made = source.read(buffer.data(), want);
        // A generator has no natural end, so a short read is an error here and not the end of the
        // data.
        if (made != want) return fail(o.wave + " generator", BV_ERROR);
        if (bv_encoder_write_pcm_frames(output.encoder.get(), buffer.data(), made) != made)
            return fail(o.path, BV_IO_ERROR);
        done += made;
    }
    return kExitOk;
}

} // namespace

command add_tone(CLI::App& parent) {
    auto o = std::make_shared<tone_options>();
    CLI::App* app = parent.add_subcommand("tone", "Write a test tone or noise to a WAV file");
    app->add_option("OUT", o->path, "Output WAV file")->required();
    // The defaults shown are the option values before parsing.
    const auto shown = [](double value) {
        char text[32];
        // %g drops trailing zeros, so the help shows 440 and 0.5 where std::to_string would give
        // 440.000000.
        std::snprintf(text, sizeof(text), "%g", value);
        return " (default: " + std::string(text) + ")";
    };
    app->add_option("--wave", o->wave, "Waveform or noise colour (default: " + o->wave + ")")
        ->check(CLI::IsMember(wave_names()))
        ->option_text("sine|square|triangle|sawtooth|white|pink|brownian");
    app->add_option("--freq", o->frequency, "Frequency in Hz" + shown(o->frequency))
        ->check(number_in(0.0, BV_MAX_SAMPLE_RATE, true));
    app->add_option("--seconds", o->seconds, "Length in seconds" + shown(o->seconds))
        ->check(number_in(0.0, 86400.0, true));
    app->add_option("--amplitude", o->amplitude, "Peak amplitude" + shown(o->amplitude))
        ->check(number_in(0.0, 1.0));
    // No input or device can supply missing values here, so concrete defaults are passed on as the
    // help text.
    add_format_options(app, o->format, o->channels, o->rate,
                       {o->format, std::to_string(o->channels), std::to_string(o->rate)});
    return {app, [o] { return run_tone(*o); }};
}

} // namespace bvcli
