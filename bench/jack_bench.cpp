// Latency and jitter of a JACK duplex stream, the library beside PortAudio's JACK host API on the
// same private server (the dummy driver at 48000 Hz and 256 frames, started and stopped here):
// the intervals between data callbacks (p50, p99, max) and the round trip jack_iodelay measures
// through the stream, whose callback copies its input to its output.
//
//   brivane_bench_jack [seconds per measurement, default 5]
#include "brivane.h"
#include "callback_timing.h"
#include "support/jack_server.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using bvbench::print_row;
using bvbench::summarise;
using bvbench::summary;
using bvbench::timeline;

// Rate and period configure the server and also size the timelines. One period lasts 256 / 48000
// s, or 5.333 ms, which is the callback interval to expect.
constexpr uint32_t kRate = 48000;
constexpr uint32_t kPeriod = 256;
constexpr uint32_t kChannels = 2;

// The ports of a client whose names contain `needle` and end in a given direction, as jack_lsp
// lists them (-p gives the properties).
std::vector<std::string> ports_of(const std::string& client, const char* direction) {
    std::string text;
    bvtest::run_command("jack_lsp -p", &text);
    std::vector<std::string> out;
    std::istringstream lines(text);
    std::string line, current;
    while (std::getline(lines, line)) {
        // jack_lsp prints a port name at the start of a line and its properties indented below.
        // The name is therefore remembered until a property line with the wanted direction
        // follows. Matching the client name together with its colon keeps "PortAudio" from also
        // matching a client called "PortAudio2".
        if (!line.empty() && line[0] != '\t' && line[0] != ' ') {
            current = line;
        } else if (current.rfind(client + ":", 0) == 0 &&
                   line.find(direction) != std::string::npos) {
            out.push_back(current);
        }
    }
    return out;
}

// Runs jack_iodelay through the stream's first capture and playback ports for `seconds`: the
// last round trip it reported, in frames, or -1.
double iodelay_through(const std::string& captureIn, const std::string& playbackOut,
                       double seconds) {
    // The process id keeps the logs of two simultaneous runs apart.
    const std::string log = (std::filesystem::temp_directory_path() /
                             ("brivane-bench-iodelay-" + std::to_string(getpid()) + ".txt"))
                                .string();
    // jack_iodelay runs until it is stopped, so timeout ends it one second after the measuring
    // time: 6 s for a 5 s measurement. stdbuf makes it write line by line, because output still
    // buffered when it is killed would be lost. The trailing & makes the shell return at once, so
    // a zero status doesn't prove that the tool started.
    const std::string command =
        "timeout " + std::to_string(seconds + 1.0) + " stdbuf -oL jack_iodelay >" + log + " 2>&1 &";
    if (std::system(command.c_str()) != 0) return -1;
    // Waits for the tool's ports, with 100 sleeps of 20 ms, or about 2 s, as the limit. Connecting
    // before they exist would fail.
    for (int i = 0; i < 100 && ports_of("jack_delay", "output").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The test signal enters the stream's capture side, is copied to playback by the callback and
    // returns to the tool, which closes the loop being measured.
    bvtest::run_command("jack_connect jack_delay:out '" + captureIn + "'");
    bvtest::run_command("jack_connect '" + playbackOut + "' jack_delay:in");
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Once the ports are gone the tool has exited and its log is complete. This wait is limited to
    // 200 sleeps, about 4 s.
    for (int i = 0; i < 200 && !ports_of("jack_delay", "output").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(log);
    const std::string output = text.str();
    // Captures the frame count from a line such as "512.000 frames 10.667 ms total roundtrip
    // latency". Other output is ignored.
    const std::regex measured(R"(([0-9]+\.[0-9]+) frames +[0-9.]+ ms total roundtrip latency)");
    double frames = -1;
    // Later matches overwrite earlier ones, so the last report wins. Without a match the result
    // stays -1.
    for (auto it = std::sregex_iterator(output.begin(), output.end(), measured);
         it != std::sregex_iterator(); ++it)
        frames = std::stod((*it)[1].str());
    return frames;
}

// ---------------------------------------------------------------------------------------------
// The library

void on_brivane_data(bv_device* pDevice, void* pOutput, const void* pInput, uint32_t frames) {
    // Both directions are f32 with two channels, so one copy serves: 256 frames are 2048 bytes.
    // The copy is what gives jack_iodelay a path through the stream.
    std::memcpy(pOutput, pInput, size_t{frames} * kChannels * sizeof(float));
    static_cast<timeline*>(pDevice->pUserData)->mark();
}

bool measure_brivane(double seconds, summary* pOut) {
    bv_context context;
    bv_context_config contextConfig = bv_context_config_init();
    contextConfig.jack.clientName = "brivane-bench";
    // JACK is the only backend offered, so the measurement can't fall back to another one. The
    // client name is also the prefix of the port names used below.
    const bv_backend jack = bv_backend_jack;
    if (bv_context_init(&jack, 1, &contextConfig, &context) != BV_SUCCESS) return false;
    // Twice the callbacks expected in the interval, plus a margin: for 5 s that is 1875 + 64 =
    // 1939 entries. Callbacks continue during the round-trip test, and mark ignores them once the
    // storage is full. The timeline is declared before the device because the callback writes to
    // it.
    timeline t(static_cast<size_t>(seconds * 2 * kRate / kPeriod) + 64);
    bv_device_config config = bv_device_config_init(bv_device_type_duplex);
    config.dataCallback = on_brivane_data;
    config.pUserData = &t;
    config.playback.format = config.capture.format = bv_format_f32;
    config.playback.channels = config.capture.channels = kChannels;
    bv_device device;
    bool ok = bv_device_init(&context, &config, &device) == BV_SUCCESS;
    if (ok && bv_device_start(&device) == BV_SUCCESS) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        // The intervals are taken before jack_iodelay connects, so its effect on the graph isn't
        // in them. Reading while the stream runs works because mark only appends, and entries
        // below the count no longer change.
        summarise(t, pOut);
        pOut->roundTrip =
            iodelay_through("brivane-bench:capture0", "brivane-bench:playback0", seconds);
        bv_device_stop(&device);
    } else {
        ok = false;
    }
    if (ok) bv_device_uninit(&device);
    bv_context_uninit(&context);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// PortAudio's JACK host API

int on_portaudio_data(const void* pInput, void* pOutput, unsigned long frames,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* pUserData) {
    // PortAudio may pass no input, and the output buffer must still be filled, so silence is
    // written.
    if (pInput != nullptr) {
        std::memcpy(pOutput, pInput, frames * kChannels * sizeof(float));
    } else {
        std::memset(pOutput, 0, frames * kChannels * sizeof(float));
    }
    static_cast<timeline*>(pUserData)->mark();
    return paContinue;
}

// Follows the same steps as measure_brivane: time the callbacks first, then the round trip. Once
// PortAudio is initialised, every path reaches Pa_Terminate.
bool measure_portaudio(double seconds, summary* pOut) {
    if (Pa_Initialize() != paNoError) return false;
    bool ok = false;
    const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(paJACK);
    // A negative index is an error code, for instance when this PortAudio has no JACK support, and
    // must not be used for a lookup. A missing default device is negative too.
    const PaHostApiInfo* pInfo = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
    if (pInfo != nullptr && pInfo->defaultInputDevice >= 0 && pInfo->defaultOutputDevice >= 0) {
        PaStreamParameters in{pInfo->defaultInputDevice, static_cast<int>(kChannels), paFloat32,
                              Pa_GetDeviceInfo(pInfo->defaultInputDevice)->defaultLowInputLatency,
                              nullptr};
        PaStreamParameters out{
            pInfo->defaultOutputDevice, static_cast<int>(kChannels), paFloat32,
            Pa_GetDeviceInfo(pInfo->defaultOutputDevice)->defaultLowOutputLatency, nullptr};
        timeline t(static_cast<size_t>(seconds * 2 * kRate / kPeriod) + 64);
        PaStream* pStream = nullptr;
        // The buffer size is left to the host API, so the callback can follow the server's period.
        // The stream is started only if opening it succeeded.
        if (Pa_OpenStream(&pStream, &in, &out, kRate, paFramesPerBufferUnspecified, paNoFlag,
                          on_portaudio_data, &t) == paNoError &&
            Pa_StartStream(pStream) == paNoError) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            summarise(t, pOut);
            // The host API's client is named after the program unless told otherwise.
            std::vector<std::string> inputs, outputs;
            // Tries both client names and keeps the first ports found in each direction.
            for (const char* client : {"PortAudio", "brivane_bench_jack"}) {
                if (inputs.empty()) inputs = ports_of(client, "input");
                if (outputs.empty()) outputs = ports_of(client, "output");
            }
            // Without ports the round trip stays at -1, but the run still counts, since the
            // callback intervals were measured.
            if (!inputs.empty() && !outputs.empty())
                pOut->roundTrip = iodelay_through(inputs[0], outputs[0], seconds);
            Pa_StopStream(pStream);
            ok = true;
        }
        // A stream that opened but didn't start still has to be closed, hence the test on the
        // pointer instead of ok.
        if (pStream != nullptr) Pa_CloseStream(pStream);
    }
    Pa_Terminate();
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    bvtest::jack_server server;
    std::string why;
    if (!server.start(kRate, kPeriod, {}, &why)) {
        std::fprintf(stderr, "brivane_bench_jack: no JACK server: %s\n", why.c_str());
        return 1;
    }
    summary ours, theirs;
    // The two streams run one after the other on the same server, so neither adds load to the
    // other's measurement.
    if (!measure_brivane(seconds, &ours)) {
        std::fprintf(stderr, "brivane_bench_jack: the library's duplex device did not run\n");
        return 1;
    }
    if (!measure_portaudio(seconds, &theirs)) {
        std::fprintf(stderr, "brivane_bench_jack: PortAudio's JACK stream did not run\n");
        return 1;
    }
    std::printf("JACK dummy server, %u Hz, %u frames (%.3f ms), %.1f s per measurement\n", kRate,
                kPeriod, 1000.0 * kPeriod / kRate, seconds);
    std::printf("%-28s %12s %12s %8s\n", "", "brivane", "PortAudio", "ratio");
    print_row("callbacks", static_cast<double>(ours.callbacks),
              static_cast<double>(theirs.callbacks), "");
    // The ratio is ours over theirs and these are times, so a value below 1 favours the library,
    // unlike in the throughput tables.
    print_row("callback interval p50", ours.p50, theirs.p50, "ms");
    print_row("callback interval p99", ours.p99, theirs.p99, "ms");
    print_row("callback interval max", ours.max, theirs.max, "ms");
    // A value of -1 means that no round trip was reported, so the ratio in this row has meaning
    // only when both values are positive.
    print_row("duplex round trip", ours.roundTrip, theirs.roundTrip, "frames (jack_iodelay)");
    return 0;
}
