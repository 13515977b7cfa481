// brivane: the command-line program. Parses the command line, then runs the chosen subcommand.
#include "common.h"

#include <exception>
#include <string>
#include <vector>

namespace {

constexpr const char* kFooter =
    "Exit status: 0 success, 1 failure (one line on stderr says why), 2 usage error, "
    "130 stopped by Ctrl-C.";

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"brivane: play, record, decode and describe audio files", "brivane"};
    // On Windows CLI11 would read "/music/x.wav" as the option "music"; options begin with "-"
    // everywhere. Subcommands take the setting over when they are added.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "brivane " + std::string(bv_version_string()),
                         "Print the version");
    app.footer(kFooter);
    app.require_subcommand(0, 1);

    const std::vector<bvcli::command> commands = {bvcli::add_play(app),   bvcli::add_decode(app),
                                                  bvcli::add_info(app),   bvcli::add_devices(app),
                                                  bvcli::add_record(app), bvcli::add_tone(app)};
    for (const bvcli::command& command : commands)
        command.app->footer(kFooter);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // CLI11 would add a second line pointing at --help; errors stay on one line.
        bvcli::print_error_line(e.what());
        return bvcli::kExitUsage;
    }

    try {
        for (const bvcli::command& command : commands) {
            if (command.app->parsed()) return command.run();
        }
    } catch (const std::exception& e) {
        // Only the C++ library throws here (out of memory, mostly): still one line, no crash.
        bvcli::print_error_line(e.what());
        return bvcli::kExitFailure;
    }
    bvcli::print_error_line(
        "a subcommand is required: play, decode, info, devices, record or tone (see --help)");
    return bvcli::kExitUsage;
}
