// What the subcommands share: error lines, option values and their names, durations, the progress
// line, Ctrl-C, and owners that release library objects on every path out of a command.
#pragma once

#include <brivane.h>

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bvcli {

// Exit statuses: documented in --help.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;       // the library refused: missing file, bad data, no device...
constexpr int kExitUsage = 2;         // unknown option, bad value
constexpr int kExitInterrupted = 130; // Ctrl-C: 128 + SIGINT, as shells report it

// A parsed subcommand and the work it does once the whole command line has been accepted.
struct command {
    CLI::App* app = nullptr;
    std::function<int()> run;
};

command add_play(CLI::App& parent);
command add_decode(CLI::App& parent);
command add_info(CLI::App& parent);
command add_devices(CLI::App& parent);
command add_record(CLI::App& parent);
command add_tone(CLI::App& parent);

// Writes "brivane: SUBJECT: DESCRIPTION (DETAIL)" (one line, stderr; no parentheses without a
// detail) and returns kExitFailure.
int fail(std::string_view subject, bv_result result, std::string_view detail = {});
// One line on stderr, "brivane: TEXT".
void print_error_line(std::string_view text);

// Option values. Each name table is what the option accepts, in the order help shows.
const std::vector<std::string>& format_names();      // u8 s16 s24 s32 f32
bv_format format_from_name(const std::string& name); // bv_format_unknown for an empty name
const char* format_short_name(bv_format format);     // "u8".."f32", "any" for unknown
const std::vector<std::string>& dither_names();
bv_dither_mode dither_from_name(const std::string& name);
const std::vector<std::string>& backend_names(); // null jack wasapi dsound winmm
bv_backend backend_from_name(const std::string& name);

// A finite number in [low, high] (low itself excluded when lowExclusive).
CLI::Validator number_in(double low, double high, bool lowExclusive = false);
// What --help shows as the defaults of the three format options.
struct format_defaults {
    std::string format;
    std::string channels;
    std::string rate;
};
// Adds --format, --channels and --rate bound to the given variables (0 / "" mean "not given").
void add_format_options(CLI::App* app, std::string& format, uint32_t& channels, uint32_t& rate,
                        const format_defaults& defaults);
void add_backend_option(CLI::App* app, std::string& backend);

// "m:ss.mmm", or "h:mm:ss.mmm" from one hour on; frames at rate (rate 0 gives "?").
std::string format_duration(uint64_t frames, uint32_t rate);

// Once a decoder has delivered all it could: when its stream ended before the declared length,
// says so on stderr ("brivane: warning: PATH ends after N of M frames", in the stream's frames).
void warn_if_cut_off(const std::string& path, bv_decoder* pDecoder);

// A line redrawn in place with "\r" on a terminal; does nothing when stdout is not one.
class progress_line {
  public:
    progress_line();
    ~progress_line();
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;
    bool enabled() const { return enabled_; }
    void show(const std::string& text);
    // Ends the line so that what follows starts on a fresh one.
    void finish();

  private:
    bool enabled_;
    bool drawn_ = false;
    size_t width_ = 0;
};

// Ctrl-C sets a flag that the main thread polls; nothing else happens in the handler.
void install_interrupt_handler();
bool interrupted();
// Sleeps in short steps, returning early on Ctrl-C.
void sleep_ms(uint32_t milliseconds);

// Owners: each releases its object once, only when its init succeeded. The objects are large and
// are kept on the heap.
struct context_owner {
    std::unique_ptr<bv_context> context = std::make_unique<bv_context>();
    bool ready = false;
    context_owner() = default;
    context_owner(const context_owner&) = delete;
    context_owner& operator=(const context_owner&) = delete;
    ~context_owner();
};

struct device_owner {
    std::unique_ptr<bv_device> device = std::make_unique<bv_device>();
    bool ready = false;
    device_owner() = default;
    device_owner(const device_owner&) = delete;
    device_owner& operator=(const device_owner&) = delete;
    ~device_owner(); // stops the device if needed, then uninitialises it
};

struct decoder_owner {
    std::unique_ptr<bv_decoder> decoder = std::make_unique<bv_decoder>();
    bool ready = false;
    decoder_owner() = default;
    decoder_owner(const decoder_owner&) = delete;
    decoder_owner& operator=(const decoder_owner&) = delete;
    ~decoder_owner();
};

struct encoder_owner {
    std::unique_ptr<bv_encoder> encoder = std::make_unique<bv_encoder>();
    bool ready = false;
    encoder_owner() = default;
    encoder_owner(const encoder_owner&) = delete;
    encoder_owner& operator=(const encoder_owner&) = delete;
    ~encoder_owner(); // patches the WAV header's sizes
};

// Initialises a context on the named backend, or on the default order when the name is empty.
// On failure the error line is written and false returned.
bool open_context(const std::string& backendName, context_owner& owner);

// The endpoint at an index of `brivane devices`, copied into *pID; -1 means the default endpoint
// (pID untouched). On failure the error line is written and false returned.
bool pick_device(bv_context* pContext, bv_device_type type, int index, bv_device_id* pID);

// Opens FILE for writing WAV frames in this format; writes the error line on failure.
bool open_wav_output(const std::string& path, bv_format format, uint32_t channels, uint32_t rate,
                     encoder_owner& owner);

} // namespace bvcli
