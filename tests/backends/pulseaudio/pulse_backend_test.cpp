// The PulseAudio backend against a real server: each test starts its own server with a null
// sink (tests/support/pulse_server.h), reached only through its private address, and drives the
// library as an application does; the server's own tools (pactl, pacat) look on from outside.
#include "support/test_support.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include "backends/device_probe.h"
#include "backends/pulseaudio/pulse_backend.h"
#include "backends/pulseaudio/pulse_internal.h"
#include "support/host_tools.h"
#include "support/pulse_server.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using bvtest::clock_type;
using bvtest::dominant_frequency;
using bvtest::observed;
using bvtest::on_data;
using bvtest::on_stop;
using bvtest::seconds_since;
using bvtest::tone_power;
using bvtest::wait_for;

#define BVTEST_REQUIRE_PULSE_TOOLS()                                                               \
    do {                                                                                           \
        for (const char* tool : {"pulseaudio", "pactl", "pacat"}) {                                \
            if (bvtest::find_tool(tool).empty())                                                   \
                FAIL() << "missing " << tool                                                       \
                       << ": install pulseaudio and pulseaudio-utils (the test command does)";     \
        }                                                                                          \
    } while (0)

// Builds an id from the server's own name for a sink or source, such as "nullsink.monitor", not
// from the description shown to users. The id is zeroed first so that no byte of it is left
// undefined.
bv_device_id endpoint(const char* pName) {
    bv_device_id id;
    std::memset(&id, 0, sizeof(id));
    bv_strcpy_s(id.pulse, sizeof(id.pulse), pName);
    return id;
}

// Gives each test its own server and a context connected to it. contextOpen_ tells whether
// context_ has to be closed: a test that closes the context itself must clear the flag, or
// TearDown would close it a second time.
class PulseBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        // A missing tool fails the test here and returns from SetUp; GoogleTest then skips the
        // test body but still runs TearDown.
        BVTEST_REQUIRE_PULSE_TOOLS();
        std::string why;
        ASSERT_TRUE(server_.start(&why)) << why;
        ASSERT_EQ(open_context(&context_), BV_SUCCESS);
        contextOpen_ = true;
    }
    void TearDown() override {
        // The context goes first, while its server is still running.
        if (contextOpen_) bv_context_uninit(&context_);
        server_.stop();
    }

    // Names PulseAudio as the only backend, so a server that cannot be reached shows up as an
    // error and not as a context on something else. The result is returned unchecked, for the
    // caller to assert on.
    bv_result open_context(bv_context* pContext) {
        bv_context_config config = bv_context_config_init();
        config.pulse.pServerName = server_.address().c_str();
        config.pulse.pApplicationName = "brivane tests";
        const bv_backend pulse = bv_backend_pulseaudio;
        return bv_context_init(&pulse, 1, &config, pContext);
    }

    // The settings shared by the device tests. pSeen becomes the callbacks' user data and so must
    // live until the device is uninitialised. A period of 10 ms, 480 frames at 48000 Hz, makes
    // callbacks come often.
    bv_device_config device_config(bv_device_type type, observed* pSeen) {
        bv_device_config config = bv_device_config_init(type);
        config.dataCallback = on_data;
        config.stopCallback = on_stop;
        config.pUserData = pSeen;
        config.periodSizeInMilliseconds = 10;
        return config;
    }

    bvtest::pulse_server server_;
    bv_context context_{};
    bool contextOpen_ = false;
};

// ---------------------------------------------------------------------------------------------

TEST_F(PulseBackend, ListsTheNullSinkAndItsMonitorWithTheServersDefaults) {
    // A second sink lets the default move, so each endpoint can be checked both with and without
    // the default flag.
    ASSERT_EQ(server_.pactl("load-module module-null-sink sink_name=othersink"), 0);
    struct expectation {
        const char* defaultSink;
        const char* defaultSource;
    };
    // The first round makes nullsink and its monitor the defaults, the second othersink and its
    // monitor. A flag that was fixed, or remembered from the first round, would fail in the
    // second.
    for (const expectation& e : {expectation{"nullsink", "nullsink.monitor"},
                                 expectation{"othersink", "othersink.monitor"}}) {
        SCOPED_TRACE(e.defaultSink);
        ASSERT_EQ(server_.pactl(std::string("set-default-sink ") + e.defaultSink), 0);
        ASSERT_EQ(server_.pactl(std::string("set-default-source ") + e.defaultSource), 0);
        bv_device_info* pPlayback = nullptr;
        bv_device_info* pCapture = nullptr;
        uint32_t playbackCount = 0;
        uint32_t captureCount = 0;
        ASSERT_EQ(
            bv_context_get_devices(&context_, &pPlayback, &playbackCount, &pCapture, &captureCount),
            BV_SUCCESS);
        struct listed {
            const bv_device_info* pInfos;
            uint32_t count;
            const char* pName;
            const char* pDefault;
        };
        // Each row is one endpoint that has to be listed, together with the name that should carry
        // the default flag on its side.
        for (const listed& side :
             {listed{pPlayback, playbackCount, "nullsink", e.defaultSink},
              listed{pPlayback, playbackCount, "othersink", e.defaultSink},
              listed{pCapture, captureCount, "nullsink.monitor", e.defaultSource},
              listed{pCapture, captureCount, "othersink.monitor", e.defaultSource}}) {
            const bv_device_info* pFound = nullptr;
            for (uint32_t i = 0; i < side.count; ++i) {
                if (std::strcmp(side.pInfos[i].id.pulse, side.pName) == 0) pFound = &side.pInfos[i];
            }
            ASSERT_NE(pFound, nullptr) << side.pName;
            // Both sides of the comparison are bools, so this checks the flag's absence as well as
            // its presence. In the second round, for instance, nullsink must be listed without it.
            EXPECT_EQ(pFound->isDefault != 0, std::strcmp(side.pName, side.pDefault) == 0)
                << side.pName;
            // The description, not the name.
            EXPECT_STRNE(pFound->name, side.pName);
            EXPECT_GT(std::strlen(pFound->name), 0u);
        }
        // Sinks are playback endpoints only, sources (monitors too) capture endpoints only.
        for (uint32_t i = 0; i < playbackCount; ++i)
            EXPECT_EQ(std::strstr(pPlayback[i].id.pulse, ".monitor"), nullptr);
        // Two sinks with one monitor each give exactly two endpoints a side. A monitor listed for
        // playback, or an endpoint listed twice, would raise a count.
        EXPECT_EQ(playbackCount, 2u);
        EXPECT_EQ(captureCount, 2u);
    }
}

TEST_F(PulseBackend, DeviceInformationGivesTheSinksNativeFormat) {
    struct query {
        bv_device_type type;
        const char* pName; // null: the default endpoint
        const char* pExpected;
    };
    // Each direction is asked for twice, by a null id and by name. Both must lead to the same
    // endpoint, and both must report it as the default.
    for (const query& q : {query{bv_device_type_playback, nullptr, "nullsink"},
                           query{bv_device_type_playback, "nullsink", "nullsink"},
                           query{bv_device_type_capture, nullptr, "nullsink.monitor"},
                           query{bv_device_type_capture, "nullsink.monitor", "nullsink.monitor"}}) {
        SCOPED_TRACE(q.pExpected);
        const bv_device_id id = q.pName != nullptr ? endpoint(q.pName) : bv_device_id{};
        bv_device_info info;
        ASSERT_EQ(bv_context_get_device_info(&context_, q.type, q.pName != nullptr ? &id : nullptr,
                                             bv_share_mode_shared, &info),
                  BV_SUCCESS);
        EXPECT_STREQ(info.id.pulse, q.pExpected);
        EXPECT_TRUE(info.isDefault);
        ASSERT_EQ(info.nativeFormatCount, 1u);
        EXPECT_EQ(info.nativeFormats[0].format, bv_format_f32);
        EXPECT_EQ(info.nativeFormats[0].channels, 2u);
        EXPECT_EQ(info.nativeFormats[0].sampleRate, 48000u);
    }
    // An unknown name has to be reported as missing. Falling back to the default endpoint would
    // hide that the chosen device is gone.
    const bv_device_id missing = endpoint("no-such-sink");
    bv_device_info info;
    EXPECT_EQ(bv_context_get_device_info(&context_, bv_device_type_playback, &missing,
                                         bv_share_mode_shared, &info),
              BV_NO_DEVICE);
}

// A 1 kHz tone played into the sink comes back, by its frequency, from its monitor: through the
// library both ways, and through the server's own player into the library's capture.
TEST_F(PulseBackend, AToneFoundAgainOnTheMonitor) {
    // In the first round the library is at both ends; in the second pacat plays and only the
    // capture is the library's. A failure in the first round alone therefore points to playback.
    for (const bool ownPlayer : {true, false}) {
        SCOPED_TRACE(ownPlayer ? "played by the library" : "played by pacat");
        observed capture;
        // Room for one second of mono at 48000 Hz; it is cut down to the samples really taken
        // before the analysis.
        capture.captured.resize(48000);
        const bv_device_id monitor = endpoint("nullsink.monitor");
        bv_device_config config = device_config(bv_device_type_capture, &capture);
        config.capture.pDeviceID = &monitor;
        config.capture.format = bv_format_f32;
        config.capture.channels = 1;
        config.sampleRate = 48000;
        bv_device recorder;
        ASSERT_EQ(bv_device_init(&context_, &config, &recorder), BV_SUCCESS);
        // The recorder runs before any player does, but samples are wanted only from the point
        // where record is set below.
        ASSERT_EQ(bv_device_start(&recorder), BV_SUCCESS);

        observed playback;
        bv_device player;
        pid_t pacat = -1;
        if (ownPlayer) {
            const bv_device_id sink = endpoint("nullsink");
            bv_device_config out = device_config(bv_device_type_playback, &playback);
            out.playback.pDeviceID = &sink;
            out.playback.format = bv_format_f32;
            out.playback.channels = 2;
            out.sampleRate = 48000;
            ASSERT_EQ(bv_device_init(&context_, &out, &player), BV_SUCCESS);
            ASSERT_EQ(bv_device_start(&player), BV_SUCCESS);
        } else {
            // A tone made by sox, raw f32 at 48000 Hz stereo, played by the server's own client.
            BVTEST_REQUIRE_TOOL("sox");
            const std::string raw = server_.log_path() + ".tone.raw";
            // Three seconds of tone cover the 300 ms pause and the take of about one second that
            // follow.
            ASSERT_TRUE(bvtest::run_tool("sox -n -r 48000 -c 2 -b 32 -e floating-point " +
                                         bvtest::shell_quote(raw) + " synth 3 sine 1000 vol 0.5"));
            // The shell puts pacat in the background and echo $! prints its process id. pacat's
            // own output is discarded, so the id is all that is left to parse, and it is needed
            // later to end the player.
            const std::string command = "pacat -s " + bvtest::shell_quote(server_.address()) +
                                        " -d nullsink --format=float32le --rate=48000 "
                                        "--channels=2 --raw " +
                                        bvtest::shell_quote(raw) + " >/dev/null 2>&1 & echo $!";
            std::string output;
            ASSERT_EQ(bvtest::run_command(command, &output), 0) << output;
            pacat = static_cast<pid_t>(std::stol(output));
        }
        // Past the start, a second of the tone.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Set only after the pause, which keeps the silence before the tone out of the take.
        capture.record = true;
        // 43200 samples, 0.9 s of tone, are enough; the test does not insist on a full buffer.
        ASSERT_TRUE(wait_for([&] { return capture.capturedCount.load() >= 48000 - 4800; }, 5.0));
        capture.record = false;
        // The recorder is stopped before the buffer is resized and read below, so no callback is
        // still using it.
        EXPECT_EQ(bv_device_stop(&recorder), BV_SUCCESS);
        if (ownPlayer) {
            EXPECT_EQ(bv_device_stop(&player), BV_SUCCESS);
            bv_device_uninit(&player);
        } else {
            ::kill(pacat, SIGTERM);
        }
        bv_device_uninit(&recorder);

        // Drops the unused tail. Its zeros would lower the measured power although the tone was
        // captured correctly.
        capture.captured.resize(capture.capturedCount.load());
        EXPECT_NEAR(dominant_frequency(capture.captured, 48000.0), 1000.0, 10.0);
        // A tone of amplitude 0.5 has the power 0.0625 at its frequency in this measure.
        EXPECT_GT(tone_power(capture.captured, 1000.0, 48000.0), 0.03);
    }
}

// Devices at 44100 on the 48000 Hz sink keep the requested format and rate on the endpoint
// side (the server converts) and deliver data, for every format the backend translates.
TEST_F(PulseBackend, RequestedFormatsAndRatesAreKeptAndDeliverData) {
    struct request {
        bv_device_type type;
        bv_format format;
        uint32_t rate;
    };
    // The sink runs at 48000 Hz in f32, so most rows differ from it in rate, format or both. A
    // backend that simply took over the sink's own settings would fail the checks on the internal
    // format and rate.
    for (const request& r : {request{bv_device_type_playback, bv_format_f32, 44100},
                             request{bv_device_type_playback, bv_format_s16, 44100},
                             request{bv_device_type_capture, bv_format_f32, 44100},
                             request{bv_device_type_capture, bv_format_s16, 44100},
                             request{bv_device_type_playback, bv_format_s24, 48000},
                             request{bv_device_type_playback, bv_format_s32, 22050},
                             request{bv_device_type_capture, bv_format_u8, 8000}}) {
        SCOPED_TRACE(std::string(r.type == bv_device_type_playback ? "playback " : "capture ") +
                     bv_get_format_name(r.format) + " " + std::to_string(r.rate));
        observed seen;
        bv_device_config config = device_config(r.type, &seen);
        // A reference into config, so the settings made through it reach the side that the type
        // uses.
        bv_device_direction_config& side =
            r.type == bv_device_type_playback ? config.playback : config.capture;
        side.format = r.format;
        side.channels = 2;
        config.sampleRate = r.rate;
        bv_device device;
        ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS);
        const bv_device_direction& used =
            r.type == bv_device_type_playback ? device.playback : device.capture;
        // The internal fields describe the endpoint side of the device. Their matching the request
        // shows that the library has not put a conversion of its own between client and server.
        EXPECT_EQ(used.internalFormat, r.format);
        EXPECT_EQ(used.internalSampleRate, r.rate);
        EXPECT_EQ(used.internalChannels, 2u);
        EXPECT_EQ(used.internalChannelMap[0], BV_CHANNEL_FRONT_LEFT);
        EXPECT_EQ(used.internalChannelMap[1], BV_CHANNEL_FRONT_RIGHT);
        EXPECT_GT(used.internalPeriodSizeInFrames, 0u);
        ASSERT_EQ(bv_device_start(&device), BV_SUCCESS);
        std::atomic<uint64_t>& frames =
            r.type == bv_device_type_playback ? seen.playbackFrames : seen.captureFrames;
        // A quarter of a second at the requested rate: 11025 frames at 44100 Hz, 2000 at 8000 Hz.
        // Scaling by the rate makes the rows wait for the same length of audio.
        EXPECT_TRUE(wait_for([&] { return frames.load() >= r.rate / 4; }, 5.0));
        EXPECT_EQ(bv_device_stop(&device), BV_SUCCESS);
        bv_device_uninit(&device);
        // One explicit stop gives one stop callback, and uninitialising the stopped device must
        // not add another.
        EXPECT_EQ(seen.stops.load(), 1u);
    }
}

// A requested channel map reaches the server as its positions, and comes back translated.
TEST_F(PulseBackend, ChannelMapsAreTranslatedBothWays) {
    observed seen;
    bv_device_config config = device_config(bv_device_type_playback, &seen);
    config.playback.format = bv_format_f32;
    config.playback.channels = 4;
    const bv_channel map[4] = {BV_CHANNEL_FRONT_LEFT, BV_CHANNEL_FRONT_RIGHT, BV_CHANNEL_BACK_LEFT,
                               BV_CHANNEL_BACK_RIGHT};
    // Fills the first four entries, as many as there are channels; the others stay as the config's
    // init left them.
    std::memcpy(config.playback.channelMap, map, sizeof(map));
    bv_device device;
    ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS);
    EXPECT_EQ(device.playback.internalChannels, 4u);
    for (uint32_t c = 0; c < 4; ++c)
        EXPECT_EQ(device.playback.internalChannelMap[c], map[c]) << c;
    std::string inputs;
    // Asks the server itself, since a map that was wrong on the way out and again on the way back
    // could still look right from inside. The device was never started: its stream has to exist
    // from init on.
    EXPECT_EQ(server_.pactl("list sink-inputs", &inputs), 0);
    EXPECT_NE(inputs.find("front-left,front-right,rear-left,rear-right"), std::string::npos)
        << inputs;
    bv_device_uninit(&device);

    // Every position both ways.
    for (int c = BV_CHANNEL_MONO; c < BV_CHANNEL_POSITION_COUNT; ++c) {
        const auto channel = static_cast<bv_channel>(c);
        const pa_channel_position_t position = bv::pulse::channel_to_pulse(channel);
        // Checked separately from the round trip so that a channel without a counterpart on the
        // server is reported as such.
        EXPECT_NE(position, PA_CHANNEL_POSITION_INVALID) << c;
        // The way back must give the same channel. If two channels shared one server position, at
        // least one of them would fail here.
        EXPECT_EQ(bv::pulse::channel_from_pulse(position), channel) << c;
    }
}

// Captures from the sink's monitor and plays to the default endpoint, and waits until each
// direction has passed 24000 frames, half a second at 48000 Hz. Both counts are required, so one
// stalled direction fails the test.
TEST_F(PulseBackend, DuplexPassesFrames) {
    observed seen;
    bv_device_config config = device_config(bv_device_type_duplex, &seen);
    const bv_device_id monitor = endpoint("nullsink.monitor");
    config.capture.pDeviceID = &monitor;
    config.capture.format = bv_format_f32;
    config.playback.format = bv_format_f32;
    bv_device device;
    ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS);
    ASSERT_EQ(bv_device_start(&device), BV_SUCCESS);
    EXPECT_TRUE(wait_for(
        [&] { return seen.playbackFrames.load() >= 24000 && seen.captureFrames.load() >= 24000; },
        5.0))
        << seen.playbackFrames.load() << " " << seen.captureFrames.load();
    EXPECT_EQ(bv_device_stop(&device), BV_SUCCESS);
    bv_device_uninit(&device);
}

// Each cycle is bounded (a hang guard, not a measure of speed).
TEST_F(PulseBackend, HundredStartStopAndTwentyInitUninitCycles) {
    observed seen;
    bv_device_config config = device_config(bv_device_type_playback, &seen);
    bv_device device;
    ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS);
    // The first part restarts one and the same device, so anything a stop leaves behind meets the
    // next start.
    for (int i = 0; i < 100; ++i) {
        const auto start = clock_type::now();
        ASSERT_EQ(bv_device_start(&device), BV_SUCCESS) << i;
        ASSERT_EQ(bv_device_stop(&device), BV_SUCCESS) << i;
        ASSERT_LT(seconds_since(start), 5.0) << i;
    }
    bv_device_uninit(&device);
    // One callback for each of the 100 stops, and none from uninitialising a device that is
    // already stopped.
    EXPECT_EQ(seen.stops.load(), 100u);

    for (const bv_device_type type :
         {bv_device_type_playback, bv_device_type_capture, bv_device_type_duplex}) {
        for (int i = 0; i < 20; ++i) {
            const auto start = clock_type::now();
            // Declared inside the loop, yet it outlives the device's use of it, because the uninit
            // comes before the end of the iteration.
            observed cycle;
            bv_device_config c = device_config(type, &cycle);
            ASSERT_EQ(bv_device_init(&context_, &c, &device), BV_SUCCESS) << i;
            ASSERT_EQ(bv_device_start(&device), BV_SUCCESS) << i;
            // There is no stop before this on purpose: uninit has to end a running device by
            // itself.
            bv_device_uninit(&device);
            ASSERT_LT(seconds_since(start), 5.0) << i;
        }
    }
    // After 60 more devices the server must list no playback stream. One left over would mean that
    // an uninit had not released its stream.
    std::string inputs;
    EXPECT_EQ(server_.pactl("list short sink-inputs", &inputs), 0);
    EXPECT_EQ(inputs, "");
}

// Playback stops once what was written has played: the tone's last period reaches the monitor.
TEST_F(PulseBackend, StopPlaysOutWhatWasWritten) {
    observed seen;
    bv_device_config config = device_config(bv_device_type_playback, &seen);
    // Four periods of 50 ms ask for a 200 ms buffer, long enough for the time spent playing it out
    // to be measurable.
    config.periodSizeInMilliseconds = 50;
    config.periods = 4;
    bv_device device;
    ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS);
    ASSERT_EQ(bv_device_start(&device), BV_SUCCESS);
    // Without this wait the stop could come before the client had supplied any audio, and there
    // would be nothing to play out.
    ASSERT_TRUE(wait_for([&] { return seen.playbackFrames.load() > 0; }, 5.0));
    const auto start = clock_type::now();
    ASSERT_EQ(bv_device_stop(&device), BV_SUCCESS);
    const double took = seconds_since(start);
    // The buffer's length in seconds, from the sizes actually granted: 2400 frames times 4 periods
    // at 48000 Hz would be 0.2 s. The cast comes first so that the division is not done in
    // integers.
    const double buffered = static_cast<double>(device.playback.internalPeriodSizeInFrames) *
                            device.playback.internalPeriods / device.playback.internalSampleRate;
    // Waited for at least part of the buffer, and never much more than all of it.
    EXPECT_GT(took, 0.02) << buffered;
    // The extra second leaves room for a slow machine while still catching a stop that hangs.
    EXPECT_LT(took, buffered + 1.0);
    bv_device_uninit(&device);
}

// The index of the sink the server plays the library's only stream into, or -1.
int sink_of_our_stream(const bvtest::pulse_server& server) {
    std::string inputs;
    if (server.pactl("list short sink-inputs", &inputs) != 0) return -1;
    // "<input index>\t<sink index>\t<client>\t..." per line.
    const size_t tab = inputs.find('\t');
    // Skips the first field and reads the second, as atoi stops at the next tab: "7\t1\t12" gives
    // 1. A listing without a tab holds no stream and gives -1.
    return tab == std::string::npos ? -1 : std::atoi(inputs.c_str() + tab + 1);
}

// Looks up a sink's number by its name, or gives -1. The tabs around the name make it match a
// whole field, so "nullsink" is not found inside a longer name. From the match it goes back to the
// start of the line, where the index stands; on the first line there is no earlier newline and
// reading begins at 0.
int sink_index(const bvtest::pulse_server& server, const std::string& name) {
    std::string sinks;
    if (server.pactl("list short sinks", &sinks) != 0) return -1;
    const size_t at = sinks.find("\t" + name + "\t");
    if (at == std::string::npos) return -1;
    const size_t line = sinks.rfind('\n', at);
    return std::atoi(sinks.c_str() + (line == std::string::npos ? 0 : line + 1));
}

// A device on the default endpoint goes where the server's default goes, and stays playing.
TEST_F(PulseBackend, ADefaultDeviceFollowsTheServersDefault) {
    // Loaded before the device opens, so that the sink the default moves to already exists.
    ASSERT_EQ(server_.pactl("load-module module-null-sink sink_name=othersink"), 0);
    observed seen;
    // No endpoint id is set for this device, and that is what makes it follow the default.
    bv_device_config config = device_config(bv_device_type_playback, &seen);
    bv_device device;
    ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS);
    ASSERT_EQ(bv_device_start(&device), BV_SUCCESS);
    EXPECT_EQ(sink_of_our_stream(server_), sink_index(server_, "nullsink"));
    ASSERT_EQ(server_.pactl("set-default-sink othersink"), 0);
    // Polled because the stream may move only some time after pactl has returned.
    EXPECT_TRUE(wait_for(
        [&] { return sink_of_our_stream(server_) == sink_index(server_, "othersink"); }, 5.0));
    // The count is taken after the move, so the further 4800 frames show that audio still flows on
    // the new sink.
    const uint64_t frames = seen.playbackFrames.load();
    EXPECT_TRUE(wait_for([&] { return seen.playbackFrames.load() > frames + 4800; }, 5.0));
    EXPECT_TRUE(bv_device_is_started(&device));
    EXPECT_EQ(bv_device_stop(&device), BV_SUCCESS);
    bv_device_uninit(&device);
}

TEST_F(PulseBackend, KillingTheServerStopsThePlayingDeviceOnce) {
    for (const bv_device_type type : {bv_device_type_playback, bv_device_type_duplex}) {
        SCOPED_TRACE(type);
        // The first round uses the server and context from SetUp. It ends with both gone, so the
        // second round has to start its own.
        if (!contextOpen_) {
            std::string why;
            ASSERT_TRUE(server_.start(&why)) << why;
            ASSERT_EQ(open_context(&context_), BV_SUCCESS);
            contextOpen_ = true;
        }
        observed seen;
        bv_device_config config = device_config(type, &seen);
        bv_device device;
        ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS);
        ASSERT_EQ(bv_device_start(&device), BV_SUCCESS);
        // Makes sure the device is really playing, more than 4800 frames in, before the server
        // goes away.
        ASSERT_TRUE(wait_for([&] { return seen.playbackFrames.load() > 4800; }, 5.0));
        // SIGKILL leaves the server no chance to close its connections in an orderly way, so the
        // library has to notice the loss by itself.
        server_.kill_with(SIGKILL);
        EXPECT_TRUE(wait_for([&] { return seen.stops.load() > 0; }, 5.0));
        EXPECT_EQ(bv_device_get_state(&device), static_cast<uint32_t>(BV_STATE_STOPPED));
        // Times the calls made after the loss. Stop, the start that must fail, and uninit together
        // get three seconds, so none of them may wait for an answer from the dead server.
        const auto start = clock_type::now();
        bv_device_stop(&device);
        EXPECT_NE(bv_device_start(&device), BV_SUCCESS);
        bv_device_uninit(&device);
        EXPECT_LT(seconds_since(start), 3.0);
        // The loss was reported once, and the later stop, failed start and uninit must not report
        // it again.
        EXPECT_EQ(seen.stops.load(), 1u);
        // This context belongs to the killed server and is of no further use. Clearing the flag
        // afterwards tells both the next round and TearDown that it is closed.
        bv_context_uninit(&context_);
        contextOpen_ = false;
    }
}

// Without a server answering, context init passes PulseAudio over at once, and the default order
// goes on to another backend.
TEST(PulseBackendWithoutServer, PassedOverQuickly) {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the six X characters
    // in place.
    char pattern[] = "/tmp/bvpulse-none-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The directory is new and empty, so no socket exists at this path and nothing can answer
    // there.
    const std::string address = std::string("unix:") + pattern + "/native";
    bv_context_config config = bv_context_config_init();
    config.pulse.pServerName = address.c_str();
    const bv_backend pulse = bv_backend_pulseaudio;
    bv_context context;
    const auto start = clock_type::now();
    EXPECT_EQ(bv_context_init(&pulse, 1, &config, &context), BV_NO_BACKEND);
    EXPECT_LT(seconds_since(start), 0.5);
    // The same config again, but a null list selects the default order. PulseAudio still has the
    // dead address, so the context must end up on another backend.
    ASSERT_EQ(bv_context_init(nullptr, 0, &config, &context), BV_SUCCESS);
    EXPECT_NE(context.backend, bv_backend_pulseaudio);
    bv_context_uninit(&context);
    // rmdir removes only an empty directory, which this one is as long as nothing was created in
    // it.
    rmdir(pattern);
}

// Runs the probe as a separate process, because the dynamic loader takes LD_LIBRARY_PATH from the
// environment a process starts with; setting it here would come too late.
TEST(PulseBackendWithoutServer, ALibraryMissingFunctionsIsPassedOver) {
    std::string output;
    const std::string command = "LD_LIBRARY_PATH=" + bvtest::shell_quote(BVTEST_PULSE_STANDIN_DIR) +
                                " " + bvtest::shell_quote(BVTEST_BACKEND_PROBE) + " PulseAudio";
    const int rc = bvtest::run_command(command, &output);
    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("stand-in loaded"), std::string::npos) << output;
    // The warning has to name the function that could not be found, so that a user can tell why
    // the backend was passed over.
    EXPECT_NE(output.find("warning: Failed to load symbol: pa_stream_peek"), std::string::npos)
        << output;
    EXPECT_NE(output.find("pulseaudio only: " + std::to_string(BV_NO_BACKEND)), std::string::npos)
        << output;
}

} // namespace

#endif // __linux__
