/*
 * Turns option text into library values, reports errors as single stderr lines, and opens and
 * releases library objects for the commands. The name tables feed both the option checks and the
 * later conversions, so a name that passed its check is found again. The functions that open a
 * context or a WAV output write their own error line and set the owner's ready flag only after a
 * successful init; the owner's destructor reads that flag to decide whether to uninitialise.
 * Ctrl-C is passed on through one atomic flag, which sleep_ms polls and which stays set once
 * raised.
 */
#include "common.h"
#include "terminal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <thread>

namespace bvcli {

namespace {

template <typename T> struct named {
    const char* name;
    T value;
};

// A new entry here reaches the accepted names and both directions of lookup, but the option_text
// in add_format_options is written out separately and has to be extended too.
constexpr named<bv_format> kFormats[] = {{"u8", bv_format_u8},
                                         {"s16", bv_format_s16},
                                         {"s24", bv_format_s24},
                                         {"s32", bv_format_s32},
                                         {"f32", bv_format_f32}};
constexpr named<bv_dither_mode> kDithers[] = {{"none", bv_dither_mode_none},
                                              {"rectangle", bv_dither_mode_rectangle},
                                              {"triangle", bv_dither_mode_triangle}};
constexpr named<bv_backend> kBackends[] = {
    {"null", bv_backend_null},     {"pulseaudio", bv_backend_pulseaudio},
    {"jack", bv_backend_jack},     {"wasapi", bv_backend_wasapi},
    {"dsound", bv_backend_dsound}, {"winmm", bv_backend_winmm}};

// The array size is deduced from the table, so no count has to be kept in step, and the names come
// out in table order.
template <typename T, size_t N> std::vector<std::string> names_of(const named<T> (&table)[N]) {
    std::vector<std::string> names;
    for (const named<T>& entry : table)
        names.emplace_back(entry.name);
    return names;
}

// Option values reach these only after CLI11 has checked them against the same tables.
template <typename T, size_t N>
T value_of(const named<T> (&table)[N], const std::string& name, T fallback) {
    // A linear scan with exact, case-sensitive comparison; a name that is not in the table, the
    // empty one included, gives the fallback.
    for (const named<T>& entry : table) {
        if (name == entry.name) return entry.value;
    }
    return fallback;
}

// Lock-free, so that the handler may store to it; atomic, because on Windows the handler runs on
// a thread of its own.
std::atomic<int> gInterrupted{0};
// A lock taken inside a signal handler could deadlock against the code it interrupted, so a
// platform without a lock-free atomic int is refused at compile time.
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_interrupt(int) {
    gInterrupted.store(1);
}

} // namespace

void print_error_line(std::string_view text) {
    std::string line = "brivane: ";
    // The whole line is assembled first and written with one call, so its parts are not separate
    // writes to stderr.
    line += text;
    // Messages from CLI11 or file names could carry line breaks; errors stay on one line.
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    line += '\n';
    // Pushes out buffered normal output first, so that the error appears after it when both
    // streams go to the same place.
    std::fflush(stdout);
    std::fputs(line.c_str(), stderr);
}

// Returns the exit status so that a command can report and leave in one statement; callers that
// return bool ignore it.
int fail(std::string_view subject, bv_result result, std::string_view detail) {
    std::string text(subject);
    text += ": ";
    text += bv_result_description(result);
    if (!detail.empty()) {
        text += " (";
        text += detail;
        text += ")";
    }
    print_error_line(text);
    return kExitFailure;
}

const std::vector<std::string>& format_names() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::string> names = names_of(kFormats);
    return names;
}

bv_format format_from_name(const std::string& name) {
    return value_of(kFormats, name, bv_format_unknown);
}

const char* format_short_name(bv_format format) {
    // The reverse of format_from_name over the same table, so "s24" converts to its value and back
    // to "s24".
    for (const named<bv_format>& entry : kFormats) {
        if (entry.value == format) return entry.name;
    }
    return "any";
}

const std::vector<std::string>& dither_names() {
    static const std::vector<std::string> names = names_of(kDithers);
    return names;
}

bv_dither_mode dither_from_name(const std::string& name) {
    return value_of(kDithers, name, bv_dither_mode_none);
}

const std::vector<std::string>& backend_names() {
    static const std::vector<std::string> names = names_of(kBackends);
    return names;
}

bv_backend backend_from_name(const std::string& name) {
    // A name outside the table would select the null backend, so callers have to pass a checked
    // name and handle the empty one themselves, as open_context does.
    return value_of(kBackends, name, bv_backend_null);
}

// Builds a check that CLI11 runs on the raw option text. For example, number_in(0, 4, true)
// describes its range as "(0, 4]", rejects 0 and accepts 4.
CLI::Validator number_in(double low, double high, bool lowExclusive) {
    const std::string range = (lowExclusive ? "(" : "[") + CLI::detail::to_string(low) + ", " +
                              CLI::detail::to_string(high) + "]";
    // The lambda captures copies, because the validator is used after this function has returned.
    return CLI::Validator(
        [low, high, lowExclusive, range](std::string& input) -> std::string {
            double value = 0;
            // Text that does not convert is reported separately from a number outside the range.
            if (!CLI::detail::lexical_cast(input, value)) return input + " is not a number";
            const bool belowLow = lowExclusive ? !(value > low) : !(value >= low);
            // Written so that NaN fails both tests.
            if (!std::isfinite(value) || belowLow || !(value <= high)) {
                return input + " is not in " + range;
            }
            // An empty string is how a CLI11 validator says that the value is accepted.
            return {};
        },
        "NUMBER in " + range);
}

// The defaults appear only in the help text and are not stored in the variables, so a command can
// still tell an option that was left out. CLI11 keeps references to the variables, which therefore
// have to outlive the parsing.
void add_format_options(CLI::App* app, std::string& format, uint32_t& channels, uint32_t& rate,
                        const format_defaults& defaults) {
    app->add_option("--format", format, "Sample format (default: " + defaults.format + ")")
        ->check(CLI::IsMember(format_names()))
        ->option_text("u8|s16|s24|s32|f32");
    app->add_option("--channels", channels, "Channel count (default: " + defaults.channels + ")")
        ->check(CLI::Range(1u, static_cast<uint32_t>(BV_MAX_CHANNELS)))
        ->option_text("1..32");
    app->add_option("--rate", rate, "Sample rate in Hz (default: " + defaults.rate + ")")
        ->check(CLI::Range(static_cast<uint32_t>(BV_MIN_SAMPLE_RATE),
                           static_cast<uint32_t>(BV_MAX_SAMPLE_RATE)))
        ->option_text("8000..384000");
}

void add_backend_option(CLI::App* app, std::string& backend) {
    app->add_option("--backend", backend, "Audio backend (default: the first one that works)")
        ->check(CLI::IsMember(backend_names()))
        ->option_text("null|pulseaudio|alsa|jack|wasapi|dsound|winmm");
}

std::string format_duration(uint64_t frames, uint32_t rate) {
    // Also keeps the divisions below from dividing by zero.
    if (rate == 0) return "?";
    // Whole milliseconds, rounded down, so that a position never shows past the length.
    const uint64_t ms = frames / rate * 1000 + frames % rate * 1000 / rate;
    // Each unit is taken from the total and reduced modulo the next larger one, except hours,
    // which have no upper limit: 3723004 ms becomes "1:02:03.004".
    const uint64_t hours = ms / 3600000;
    const uint64_t minutes = ms / 60000 % 60;
    const uint64_t seconds = ms / 1000 % 60;
    char text[64];
    if (hours > 0) {
        std::snprintf(
            text, sizeof(text), "%llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(hours),
            static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(seconds),
            static_cast<unsigned long long>(ms % 1000));
    } else {
        std::snprintf(
            text, sizeof(text), "%llu:%02llu.%03llu", static_cast<unsigned long long>(minutes),
            static_cast<unsigned long long>(seconds), static_cast<unsigned long long>(ms % 1000));
    }
    return text;
}

// Stays silent when there is nothing to compare: no stream information, a declared length of 0, or
// no cursor. With 48000 frames declared and 30000 read it warns; with 48000 read it does not.
void warn_if_cut_off(const std::string& path, bv_decoder* pDecoder) {
    bv_decoder_stream_info info;
    uint64_t read = 0;
    // The backend's cursor counts the stream's own frames, whatever rate the output has.
    if (bv_decoder_get_stream_info(pDecoder, &info) != BV_SUCCESS || info.lengthInPCMFrames == 0 ||
        bv_data_source_get_cursor_in_pcm_frames(pDecoder->pBackend, &read) != BV_SUCCESS ||
        read >= info.lengthInPCMFrames) {
        return;
    }
    print_error_line("warning: " + path + " ends after " + std::to_string(read) + " of " +
                     std::to_string(info.lengthInPCMFrames) + " frames");
}

progress_line::progress_line() : enabled_(stdout_is_terminal()) {}

// Ends a line still on screen when a command leaves early; after an explicit finish this does
// nothing.
progress_line::~progress_line() {
    finish();
}

void progress_line::show(const std::string& text) {
    if (!enabled_) return;
    // The carriage return moves to the start of the line without erasing it, so whatever the new
    // text does not cover would remain visible.
    std::string line = "\r" + text;
    // Blanks over the rest of a longer previous line.
    if (text.size() < width_) line.append(width_ - text.size(), ' ');
    // Stores the length without the padding, since the padded part is already blank. After 12
    // characters a text of 9 gets 3 blanks, and the next text of 9 gets none.
    width_ = text.size();
    std::fputs(line.c_str(), stdout);
    // Without a newline a line-buffered stdout would hold the text back.
    std::fflush(stdout);
    drawn_ = true;
}

void progress_line::finish() {
    // Prevents a stray empty line when nothing was shown, and makes repeated calls harmless.
    if (!drawn_) return;
    std::fputs("\n", stdout);
    std::fflush(stdout);
    drawn_ = false;
    // The next show starts on a fresh line, with no older text to cover.
    width_ = 0;
}

void install_interrupt_handler() {
    std::signal(SIGINT, on_interrupt);
}

bool interrupted() {
    return gInterrupted.load() != 0;
}

void sleep_ms(uint32_t milliseconds) {
    // Counts nominal 10 ms steps, not measured time, so a request is rounded up: 25 takes three
    // steps. An interrupt that has already arrived skips the sleep altogether.
    for (uint32_t slept = 0; slept < milliseconds && !interrupted(); slept += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

context_owner::~context_owner() {
    // The pointer is set even when init failed or was not tried, so ready, not the pointer, tells
    // whether there is something to uninitialise. The memory itself is freed after this body has
    // run.
    if (ready) bv_context_uninit(context.get());
}

device_owner::~device_owner() {
    if (!ready) return;
    // Stopping comes first, while the device is still initialised.
    if (bv_device_is_started(device.get())) bv_device_stop(device.get());
    bv_device_uninit(device.get());
}

decoder_owner::~decoder_owner() {
    if (ready) bv_decoder_uninit(decoder.get());
}

encoder_owner::~encoder_owner() {
    if (ready) bv_encoder_uninit(encoder.get());
}

bool open_context(const std::string& backendName, context_owner& owner) {
    bv_context_config config = bv_context_config_init();
    bv_result result = BV_SUCCESS;
    if (backendName.empty()) {
        // With no list of backends the library tries its own default order.
        result = bv_context_init(nullptr, 0, &config, owner.context.get());
        if (result != BV_SUCCESS) {
            fail("no audio backend", result);
            return false;
        }
    } else {
        const bv_backend backend = backend_from_name(backendName);
        const std::string subject = std::string(bv_get_backend_name(backend)) + " backend";
        // Asked before init so that a backend left out of the library gets its own explanation,
        // distinct from one that is included but fails to start.
        if (!bv_is_backend_enabled(backend)) {
            fail(subject, BV_NO_BACKEND, "not part of this library");
            return false;
        }
        // A list of one keeps the library from falling back to a backend the user did not ask for.
        result = bv_context_init(&backend, 1, &config, owner.context.get());
        if (result != BV_SUCCESS) {
            fail(subject, result, "not available in this build or on this system");
            return false;
        }
    }
    // From here on the owner's destructor uninitialises the context; the failure paths above leave
    // ready false.
    owner.ready = true;
    return true;
}

bool pick_device(bv_context* pContext, bv_device_type type, int index, bv_device_id* pID) {
    // Handled before the devices are listed, so the default endpoint needs no enumeration, and the
    // cast to unsigned below sees no negative index.
    if (index < 0) return true;
    bv_device_info* playback = nullptr;
    bv_device_info* capture = nullptr;
    uint32_t playbackCount = 0;
    uint32_t captureCount = 0;
    const bv_result result =
        bv_context_get_devices(pContext, &playback, &playbackCount, &capture, &captureCount);
    const char* direction = type == bv_device_type_playback ? "playback" : "capture";
    const std::string subject = std::string(direction) + " device " + std::to_string(index);
    if (result != BV_SUCCESS) {
        fail(subject, result);
        return false;
    }
    // Indexes count separately for playback and capture; a type other than playback uses the
    // capture list.
    const bv_device_info* list = type == bv_device_type_playback ? playback : capture;
    const uint32_t count = type == bv_device_type_playback ? playbackCount : captureCount;
    // Indexes start at 0, so with two devices only 0 and 1 pass, and an empty list refuses every
    // index.
    if (static_cast<uint32_t>(index) >= count) {
        fail(subject, BV_NO_DEVICE, "see brivane devices");
        return false;
    }
    *pID = list[index].id;
    return true;
}

bool open_wav_output(const std::string& path, bv_format format, uint32_t channels, uint32_t rate,
                     encoder_owner& owner) {
    const bv_encoder_config config =
        bv_encoder_config_init(bv_encoding_format_wav, format, channels, rate);
    const bv_result result = bv_encoder_init_file(path.c_str(), &config, owner.encoder.get());
    if (result != BV_SUCCESS) {
        fail(path, result);
        return false;
    }
    // Makes the owner's destructor finish the file, so the owner has to live until the last frame
    // is written.
    owner.ready = true;
    return true;
}

} // namespace bvcli
