// brivane devices: the backend in use and its playback and capture endpoints.
#include "common.h"

#include <cstdio>
#include <vector>

namespace bvcli {

namespace {

// Prints the backend in use, then its playback and capture endpoints with the formats each one
// reports. One enumeration yields both lists; they are copied, and each group is then printed with
// a further query per device. Numbering restarts at 0 in each group, and the play and record
// commands refer to these indices for their device option.
std::string native_format_text(const bv_device_native_format& f) {
    // An unknown format or a 0 is a wildcard: unknown, 0 and 48000 read "any format, any channel
    // count, 48000 Hz".
    std::string text = f.format == bv_format_unknown ? "any format" : format_short_name(f.format);
    text += ", ";
    text += f.channels == 0 ? "any channel count" : std::to_string(f.channels) + " ch";
    text += ", ";
    text += f.sampleRate == 0 ? "any rate" : std::to_string(f.sampleRate) + " Hz";
    if ((f.flags & BV_NATIVE_FORMAT_EXCLUSIVE) != 0) text += " (exclusive mode only)";
    return text;
}

void print_group(bv_context* pContext, bv_device_type type, const char* title,
                 const std::vector<bv_device_info>& list) {
    std::printf("%s devices:\n", title);
    if (list.empty()) std::printf("  (none)\n");
    for (size_t i = 0; i < list.size(); ++i) {
        std::printf("  %zu: %s%s\n", i, list[i].name, list[i].isDefault ? " (default)" : "");
        // The enumeration names the endpoints; their formats come from the detailed query.
        bv_device_info details{};
        const bv_result result =
            bv_context_get_device_info(pContext, type, &list[i].id, bv_share_mode_shared, &details);
        if (result != BV_SUCCESS) {
            std::printf("     formats: unknown (%s)\n", bv_result_description(result));
            // One endpoint that cannot be queried does not end the listing; its error is printed
            // in place of the formats.
            continue;
        }
        // The second bound keeps the loop inside the fixed-size array even if the reported count
        // is larger.
        for (uint32_t k = 0; k < details.nativeFormatCount && k < BV_MAX_NATIVE_FORMATS; ++k)
            std::printf("     format: %s\n", native_format_text(details.nativeFormats[k]).c_str());
    }
}

int run_devices(const std::string& backend) {
    context_owner context;
    if (!open_context(backend, context)) return kExitFailure;
    bv_context* pContext = context.context.get();
    bv_device_info* playback = nullptr;
    bv_device_info* capture = nullptr;
    uint32_t playbackCount = 0;
    uint32_t captureCount = 0;
    const bv_result result =
        bv_context_get_devices(pContext, &playback, &playbackCount, &capture, &captureCount);
    // Fetched before the result is checked because the error message uses it too.
    const std::string backendName = bv_get_backend_name(pContext->backend);
    if (result != BV_SUCCESS) return fail(backendName + " backend", result);
    // Copies: the context's arrays are only valid until its next query.
    const std::vector<bv_device_info> playbackList(playback, playback + playbackCount);
    // A count of 0 makes an empty range even if the pointer is still null, and the group then
    // prints "(none)".
    const std::vector<bv_device_info> captureList(capture, capture + captureCount);

    std::printf("backend: %s\n", backendName.c_str());
    // Printing runs a detail query per device, and the first of these may already invalidate the
    // enumerated arrays; both copies must therefore exist before this call.
    print_group(pContext, bv_device_type_playback, "playback", playbackList);
    print_group(pContext, bv_device_type_capture, "capture", captureList);
    return kExitOk;
}

} // namespace

command add_devices(CLI::App& parent) {
    // Shared with the lambda because the parser writes the name after this function returns.
    auto backend = std::make_shared<std::string>();
    CLI::App* app = parent.add_subcommand("devices", "List the playback and capture devices");
    add_backend_option(app, *backend);
    return {app, [backend] { return run_devices(*backend); }};
}

} // namespace bvcli
