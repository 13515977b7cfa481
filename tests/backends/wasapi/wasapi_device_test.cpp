// WASAPI devices through the public interface, on the Windows test stage's PulseAudio server
// behind Wine: two null sinks ("Null Output", "Second Output é", float stereo 48 kHz) and their
// monitors. Timing under Wine is loose, so these tests assert flow, formats and content, never
// rates; every wait is a bound on a hang, far above what the step needs.
#if defined(_WIN32)

#include "brivane.h"

#include "backends/null_sinks.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using namespace bvtest::sinks;

// Opens devices on a fresh context for each test and checks the formats they report, that their
// callbacks run and stop, that a tone arrives where it was sent, and that a device on a default
// endpoint moves with it. The callbacks reach their state through pUserData, while the test polls
// the atomics in that state with eventually(); the state must therefore outlive the running
// device. The content tests generate with on_tone, capture with on_record and judge the take with
// tone_share. The rerouting tests move the default through the registry, and default_restorer puts
// it back.
class WasapiDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        const bv_backend backend = bv_backend_wasapi;
        ASSERT_EQ(bv_context_init(&backend, 1, nullptr, &context_), BV_SUCCESS);
        // A fatal failure in SetUp skips the test body, but TearDown still runs. This flag keeps
        // it from uninitialising a context that was never created.
        ready_ = true;
    }
    void TearDown() override {
        if (ready_) bv_context_uninit(&context_);
    }

    bv_device_id id_of(bv_device_type type, const std::string& name) {
        return endpoint_id(&context_, type, name);
    }

    bv_context context_{};
    bool ready_ = false;
};

// ---- callbacks ----

struct counter {
    std::atomic<uint64_t> frames{0};
    std::atomic<uint32_t> calls{0};
    std::atomic<uint32_t> badCalls{0}; // buffers that do not fit the device type
};

// Checks the buffers against the device type: playback must get an output alone, capture an input
// alone, and duplex both. A call with zero frames is bad too. A bad call adds one to badCalls
// however many of these rules it breaks, and its frames and the call itself are counted all the
// same.
void on_count(bv_device* pDevice, void* pOutput, const void* pInput, uint32_t frameCount) {
    auto* pCounter = static_cast<counter*>(pDevice->pUserData);
    const bool wantOutput =
        pDevice->type == bv_device_type_playback || pDevice->type == bv_device_type_duplex;
    const bool wantInput = pDevice->type != bv_device_type_playback;
    if ((pOutput != nullptr) != wantOutput || (pInput != nullptr) != wantInput || frameCount == 0)
        pCounter->badCalls.fetch_add(1);
    pCounter->frames.fetch_add(frameCount);
    pCounter->calls.fetch_add(1);
}

// A sine in every channel of f32 output.
struct tone {
    double frequency = 1000.0;
    double amplitude = 0.5;
    // Only on_tone touches the phase, so unlike frames it need not be atomic.
    double phase = 0.0;
    std::atomic<uint64_t> frames{0};
};

// Writes f32 without looking at the device's format, so the config must ask for bv_format_f32. The
// step comes from the client rate, which keeps the pitch the same at any rate: 1000 Hz takes 48
// frames a period at 48000 and 44.1 at 44100.
void on_tone(bv_device* pDevice, void* pOutput, const void*, uint32_t frameCount) {
    auto* pTone = static_cast<tone*>(pDevice->pUserData);
    auto* pOut = static_cast<float*>(pOutput);
    const uint32_t channels = pDevice->playback.channels;
    const double step = 2.0 * kPi * pTone->frequency / pDevice->sampleRate;
    for (uint32_t i = 0; i < frameCount; ++i) {
        const auto value = static_cast<float>(pTone->amplitude * std::sin(pTone->phase));
        for (uint32_t c = 0; c < channels; ++c)
            pOut[i * channels + c] = value;
        // The phase is kept from one callback to the next, so the sine has no jump where two
        // buffers meet. Wrapping it at 2 pi keeps it small, so that it loses no precision over a
        // long run.
        pTone->phase = std::fmod(pTone->phase + step, 2.0 * kPi);
    }
    pTone->frames.fetch_add(frameCount);
}

// The first channel of f32 capture, into storage sized up front.
struct recording {
    explicit recording(size_t frames) : samples(frames) {}
    std::vector<float> samples;
    // The number of samples written so far. on_record stores it after the samples, so a reader
    // that loads it first finds everything below it complete.
    std::atomic<size_t> count{0};
};

// Once the storage is full, further frames are dropped and count stays at samples.size(), so a
// device may go on running after its take is complete. The input is read as f32 without a check,
// and for stereo every second value is taken.
void on_record(bv_device* pDevice, void*, const void* pInput, uint32_t frameCount) {
    auto* pRecording = static_cast<recording*>(pDevice->pUserData);
    const auto* pIn = static_cast<const float*>(pInput);
    const uint32_t channels = pDevice->capture.channels;
    size_t at = pRecording->count.load();
    for (uint32_t i = 0; i < frameCount && at < pRecording->samples.size(); ++i)
        pRecording->samples[at++] = pIn[i * channels];
    pRecording->count.store(at);
}

// Only the first count samples are passed on, since the rest of the storage still holds the zeros
// it was created with.
double tone_share(const recording& take) {
    return bvtest::sinks::tone_share(take.samples.data(), take.count.load());
}

// ---- formats ----

TEST_F(WasapiDevice, InfoAndInternalFormatAreTheEndpointsMixFormat) {
    // The monitor and both sinks share one format, so a single set of expected values serves all
    // the cases.
    const struct {
        bv_device_type type;
        std::string name;
    } kCases[] = {
        {bv_device_type_playback, kNullSink},
        {bv_device_type_capture, kMonitorPrefix + kNullSink},
        {bv_device_type_playback, kSecondSink},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const bv_device_id id = id_of(c.type, c.name);
        bv_device_info info;
        ASSERT_EQ(bv_context_get_device_info(&context_, c.type, &id, bv_share_mode_shared, &info),
                  BV_SUCCESS);
        ASSERT_GE(info.nativeFormatCount, 1u);
        EXPECT_EQ(info.nativeFormats[0].format, bv_format_f32);
        EXPECT_EQ(info.nativeFormats[0].channels, 2u);
        EXPECT_EQ(info.nativeFormats[0].sampleRate, kRate);
        // No flag means that BV_NATIVE_FORMAT_EXCLUSIVE is not set: the shared-mode format comes
        // first in the list.
        EXPECT_EQ(info.nativeFormats[0].flags, 0u);

        // No format, channel count or rate is asked for. That is what lets the client side come
        // out equal to the endpoint further down.
        bv_device_config config = bv_device_config_init(c.type);
        // Both sides get the id so that one setup serves either type; c.type then picks the side
        // that is checked.
        config.playback.pDeviceID = &id;
        config.capture.pDeviceID = &id;
        bv_device device;
        ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS);
        const bv_device_direction& side =
            c.type == bv_device_type_playback ? device.playback : device.capture;
        EXPECT_EQ(side.internalFormat, bv_format_f32);
        EXPECT_EQ(side.internalChannels, 2u);
        EXPECT_EQ(side.internalSampleRate, kRate);
        EXPECT_EQ(side.internalChannelMap[0], BV_CHANNEL_FRONT_LEFT);
        EXPECT_EQ(side.internalChannelMap[1], BV_CHANNEL_FRONT_RIGHT);
        EXPECT_GT(side.internalPeriodSizeInFrames, 0u);
        EXPECT_EQ(side.internalPeriods, 3u);
        // The client side takes the endpoint's format, and the device the endpoint's name and id.
        EXPECT_EQ(side.format, bv_format_f32);
        EXPECT_EQ(device.sampleRate, kRate);
        EXPECT_EQ(c.name, side.name);
        EXPECT_EQ(std::wcscmp(side.id.wasapi, id.wasapi), 0);
        bv_device_uninit(&device);
    }
}

// The client asks for 44100 Hz from endpoints that run at 48 kHz. By default the system converts,
// so the internal rate is already 44100 and the library's converter has no resampler. With
// noSystemResampling the internal rate stays at 48000 and the library has to resample. In both
// cases the client sees the 44100 it asked for.
TEST_F(WasapiDevice, SystemRateConversionUnlessTurnedOff) {
    const struct {
        bv_device_type type;
        std::string name;
        bool noSystemResampling;
        uint32_t internalRate;
        bool libraryResamples;
    } kCases[] = {
        {bv_device_type_playback, kNullSink, false, 44100, false},
        {bv_device_type_playback, kNullSink, true, 48000, true},
        {bv_device_type_capture, kMonitorPrefix + kNullSink, false, 44100, false},
        {bv_device_type_capture, kMonitorPrefix + kNullSink, true, 48000, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name + (c.noSystemResampling ? ", noSystemResampling" : ""));
        const bv_device_id id = id_of(c.type, c.name);
        bv_device_config config = bv_device_config_init(c.type);
        config.sampleRate = 44100;
        config.playback.pDeviceID = &id;
        config.capture.pDeviceID = &id;
        config.wasapi.noSystemResampling = c.noSystemResampling;
        counter count;
        config.dataCallback = on_count;
        config.pUserData = &count;
        bv_device device;
        ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS);
        const bv_device_direction& side =
            c.type == bv_device_type_playback ? device.playback : device.capture;
        EXPECT_EQ(side.internalSampleRate, c.internalRate);
        EXPECT_EQ(device.sampleRate, 44100u);
        EXPECT_EQ(side.converter.hasResampler != 0, c.libraryResamples);
        // The converted stream runs.
        ASSERT_EQ(bv_device_start(&device), BV_SUCCESS);
        // 4410 frames are 100 ms at the client rate.
        EXPECT_TRUE(eventually([&] { return count.frames.load() >= 4410; }));
        EXPECT_EQ(bv_device_stop(&device), BV_SUCCESS);
        bv_device_uninit(&device);
    }
}

// ---- flow ----

TEST_F(WasapiDevice, SharedDevicesDeliverCallbacksAndStop) {
    const bv_device_id sink = id_of(bv_device_type_playback, kNullSink);
    const bv_device_id monitor = id_of(bv_device_type_capture, kMonitorPrefix + kNullSink);
    const bv_device_type kTypes[] = {bv_device_type_playback, bv_device_type_capture,
                                     bv_device_type_duplex};
    for (const bv_device_type type : kTypes) {
        SCOPED_TRACE(static_cast<int>(type));
        bv_device_config config = bv_device_config_init(type);
        // The duplex case uses both ids and captures the monitor of the very sink it plays to.
        config.playback.pDeviceID = &sink;
        config.capture.pDeviceID = &monitor;
        counter count;
        config.dataCallback = on_count;
        config.pUserData = &count;
        bv_device device;
        ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS);
        // Twice: a stopped device starts again.
        for (int run = 0; run < 2; ++run) {
            // The counter is not reset between the runs, so each run is measured from its own
            // start. kRate / 10 frames are 100 ms, which is 4800 at 48 kHz.
            const uint64_t before = count.frames.load();
            ASSERT_EQ(bv_device_start(&device), BV_SUCCESS);
            EXPECT_TRUE(eventually([&] { return count.frames.load() >= before + kRate / 10; }))
                << "run " << run << ": " << count.frames.load() - before << " frames";
            // The loop's event waits last 5 s: a stop that had to wait one out was not woken.
            const auto stopStart = std::chrono::steady_clock::now();
            EXPECT_EQ(bv_device_stop(&device), BV_SUCCESS);
            EXPECT_LT(std::chrono::steady_clock::now() - stopStart, 4s);
            EXPECT_EQ(bv_device_get_state(&device), BV_STATE_STOPPED);
            // The count is taken after the stop has returned, and a callback that still arrives in
            // the next 100 ms changes it.
            const uint32_t calls = count.calls.load();
            std::this_thread::sleep_for(100ms);
            EXPECT_EQ(count.calls.load(), calls) << "callbacks after the stop";
        }
        EXPECT_EQ(count.badCalls.load(), 0u);
        bv_device_uninit(&device);
    }
}

// ---- content ----

// A tone played into one sink is heard on its monitor and not on the other sink's, also through
// the system's rate conversion.
TEST_F(WasapiDevice, ToneReachesTheChosenSinkOnly) {
    const struct {
        std::string sink;
        std::string other;
        uint32_t playbackRate;
    } kCases[] = {
        {kNullSink, kSecondSink, 48000},
        {kSecondSink, kNullSink, 48000},
        {kNullSink, kSecondSink, 44100},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.sink + " at " + std::to_string(c.playbackRate));
        const bv_device_id sinkId = id_of(bv_device_type_playback, c.sink);
        const bv_device_id heardId = id_of(bv_device_type_capture, kMonitorPrefix + c.sink);
        const bv_device_id quietId = id_of(bv_device_type_capture, kMonitorPrefix + c.other);

        // Room for four seconds, while the wait below asks for one. The monitor that gets ahead
        // can go on recording until the other has its second as well.
        recording heard(kRate * 4);
        recording quiet(kRate * 4);
        bv_device monitors[2];
        const bv_device_id* pIds[2] = {&heardId, &quietId};
        recording* pTakes[2] = {&heard, &quiet};
        for (int i = 0; i < 2; ++i) {
            bv_device_config config = bv_device_config_init(bv_device_type_capture);
            config.capture.pDeviceID = pIds[i];
            config.capture.format = bv_format_f32;
            config.sampleRate = kRate;
            config.dataCallback = on_record;
            config.pUserData = pTakes[i];
            ASSERT_EQ(bv_device_init(&context_, &config, &monitors[i]), BV_SUCCESS);
        }

        tone sine;
        bv_device_config config = bv_device_config_init(bv_device_type_playback);
        config.playback.pDeviceID = &sinkId;
        config.playback.format = bv_format_f32;
        config.sampleRate = c.playbackRate;
        config.dataCallback = on_tone;
        config.pUserData = &sine;
        bv_device player;
        ASSERT_EQ(bv_device_init(&context_, &config, &player), BV_SUCCESS);
        // This holds at 44100 too, which shows that the rate conversion in the third case is done
        // by the system and not by the library.
        EXPECT_EQ(player.playback.internalSampleRate, c.playbackRate);

        // The wait that follows is for a fifth of a second of tone: 9600 frames at 48000, 8820 at
        // 44100.
        ASSERT_EQ(bv_device_start(&player), BV_SUCCESS);
        // The monitors listen once the tone flows, for a second of it.
        EXPECT_TRUE(eventually([&] { return sine.frames.load() >= c.playbackRate / 5; }));
        for (bv_device& monitor : monitors)
            ASSERT_EQ(bv_device_start(&monitor), BV_SUCCESS);
        // The quiet monitor has to deliver a full second too. The low share asked of it below then
        // comes from captured signal and not from a monitor that never ran.
        EXPECT_TRUE(eventually(
            [&] { return heard.count.load() >= kRate && quiet.count.load() >= kRate; }, 20s))
            << heard.count.load() << " and " << quiet.count.load() << " frames captured";
        // The captures are stopped before the takes are analysed, so on_record no longer changes
        // them while tone_share reads.
        for (bv_device& monitor : monitors)
            bv_device_stop(&monitor);
        bv_device_stop(&player);

        EXPECT_GT(tone_share(heard), 0.5) << "the tone is missing from its sink's monitor";
        EXPECT_LT(tone_share(quiet), 0.02) << "the tone reached the other sink";
        for (bv_device& monitor : monitors)
            bv_device_uninit(&monitor);
        bv_device_uninit(&player);
    }
}

// One size serves both buffers, so the playback side must have as many channels as the capture
// side and the same format. For 480 stereo frames it copies 480 * 2 * 4 = 3840 bytes.
void on_pass_through(bv_device* pDevice, void* pOutput, const void* pInput, uint32_t frameCount) {
    // Same client format on both sides (f32, the endpoints' stereo).
    std::memcpy(pOutput, pInput,
                static_cast<size_t>(frameCount) * pDevice->capture.channels * sizeof(float));
    static_cast<counter*>(pDevice->pUserData)->frames.fetch_add(frameCount);
}

// A duplex device that copies its input to its output carries a tone from one sink's monitor to
// the other sink, through its capture and playback converters and the staging between them.
TEST_F(WasapiDevice, DuplexCarriesCaptureToPlayback) {
    const struct {
        uint32_t clientRate; // 44100: both converters resample in the library
    } kCases[] = {{48000}, {44100}};
    // The tone goes from the player into the null sink, is captured from that sink's monitor by
    // the duplex device, is played into the second sink and is recorded from the second monitor.
    // Nothing else in this test plays into the second sink, so a tone found there came through the
    // duplex device.
    const bv_device_id nullId = id_of(bv_device_type_playback, kNullSink);
    const bv_device_id secondId = id_of(bv_device_type_playback, kSecondSink);
    const bv_device_id nullMonitor = id_of(bv_device_type_capture, kMonitorPrefix + kNullSink);
    const bv_device_id secondMonitor = id_of(bv_device_type_capture, kMonitorPrefix + kSecondSink);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.clientRate);
        tone sine;
        bv_device_config config = bv_device_config_init(bv_device_type_playback);
        config.playback.pDeviceID = &nullId;
        config.playback.format = bv_format_f32;
        config.sampleRate = kRate;
        config.dataCallback = on_tone;
        config.pUserData = &sine;
        bv_device player;
        ASSERT_EQ(bv_device_init(&context_, &config, &player), BV_SUCCESS);

        counter passed;
        // The config is initialised anew for each device, so that no id, rate or callback of the
        // previous one carries over.
        config = bv_device_config_init(bv_device_type_duplex);
        config.capture.pDeviceID = &nullMonitor;
        config.playback.pDeviceID = &secondId;
        config.capture.format = bv_format_f32;
        config.playback.format = bv_format_f32;
        // Both counts are fixed at 2 because on_pass_through copies input to output with a single
        // size.
        config.capture.channels = 2;
        config.playback.channels = 2;
        config.sampleRate = c.clientRate;
        // Turned on only for 44100, where it leaves both conversions to the library: 48000 is
        // captured, the callback sees 44100, and 48000 is played. At 48000 neither side has
        // anything to resample.
        config.wasapi.noSystemResampling = c.clientRate != kRate;
        config.dataCallback = on_pass_through;
        config.pUserData = &passed;
        bv_device duplex;
        ASSERT_EQ(bv_device_init(&context_, &config, &duplex), BV_SUCCESS);
        EXPECT_EQ(duplex.capture.converter.hasResampler != 0, c.clientRate != kRate);
        EXPECT_EQ(duplex.playback.converter.hasResampler != 0, c.clientRate != kRate);

        recording heard(kRate * 4);
        config = bv_device_config_init(bv_device_type_capture);
        config.capture.pDeviceID = &secondMonitor;
        config.capture.format = bv_format_f32;
        config.sampleRate = kRate;
        config.dataCallback = on_record;
        config.pUserData = &heard;
        bv_device monitor;
        ASSERT_EQ(bv_device_init(&context_, &config, &monitor), BV_SUCCESS);

        // The devices start from the source onwards. The monitor joins only after the duplex
        // callback has passed a fifth of a second (8820 frames at 44100), so its take begins when
        // the chain already carries audio.
        ASSERT_EQ(bv_device_start(&player), BV_SUCCESS);
        ASSERT_EQ(bv_device_start(&duplex), BV_SUCCESS);
        EXPECT_TRUE(eventually([&] { return passed.frames.load() >= c.clientRate / 5; }));
        ASSERT_EQ(bv_device_start(&monitor), BV_SUCCESS);
        EXPECT_TRUE(eventually([&] { return heard.count.load() >= kRate; }, 20s))
            << heard.count.load() << " frames captured";
        // Stopped in the reverse order, so that the take ends while the tone is still flowing.
        bv_device_stop(&monitor);
        bv_device_stop(&duplex);
        bv_device_stop(&player);
        EXPECT_GT(tone_share(heard), 0.5) << "the tone did not come through the duplex device";
        bv_device_uninit(&monitor);
        bv_device_uninit(&duplex);
        bv_device_uninit(&player);
    }
}

// ---- rerouting ----

// Wine's audio driver takes its default endpoints from this registry value and announces a
// change to the registered notification clients.
const wchar_t* const kDriverKey = L"Software\\Wine\\Drivers\\winepulse.drv";

// Writes one of the driver's default values (DefaultOutput, DefaultInput); a null id removes it,
// leaving the choice to the driver.
bool set_default(const wchar_t* pValueName, const bv_device_id* pId) {
    HKEY key = nullptr;
    // Creates the key if it does not exist yet and opens it otherwise, so a fresh Wine prefix
    // needs no preparation.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kDriverKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LONG status;
    if (pId == nullptr) {
        status = RegDeleteValueW(key, pValueName);
        // A value that is already absent counts as removed, so a reset also succeeds when no
        // default was ever written.
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    } else {
        // The registry wants the size in bytes with the terminator included: an id of 10 units
        // gives (10 + 1) * 2 = 22.
        const auto bytes = static_cast<DWORD>((std::wcslen(pId->wasapi) + 1) * sizeof(wchar_t));
        status = RegSetValueExW(key, pValueName, 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(pId->wasapi), bytes);
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool set_default_output(const bv_device_id* pId) {
    return set_default(L"DefaultOutput", pId);
}

// Asks the library for the endpoint behind a null id, so a failure message shows which default the
// library sees and not merely what was written to the registry.
std::string default_output_name(bv_context* pContext) {
    bv_device_info info;
    if (bv_context_get_device_info(pContext, bv_device_type_playback, nullptr, bv_share_mode_shared,
                                   &info) != BV_SUCCESS)
        return "(none)";
    return info.name;
}

// Restores the driver's own choice of a default when the test ends, however it ends.
struct default_restorer {
    const wchar_t* pValueName;
    ~default_restorer() { set_default(pValueName, nullptr); }
};

// The device's playback id and name are written by the notification thread while it reroutes;
// they are read here only once the device is started again, i.e. after the reroute finished.
bool playing_on(bv_device& device, const bv_device_id& id, const std::string& name) {
    // The started check has to stay first: its short circuit is what keeps the id and name unread
    // while the device is not started.
    return bv_device_is_started(&device) &&
           std::wcscmp(device.playback.id.wasapi, id.wasapi) == 0 && name == device.playback.name;
}

// One test, so that no other test of this program moves the default output meanwhile.
TEST_F(WasapiDevice, PlaybackOnTheDefaultEndpointFollowsItAndAnExplicitOneStays) {
    const bv_device_id nullId = id_of(bv_device_type_playback, kNullSink);
    const bv_device_id secondId = id_of(bv_device_type_playback, kSecondSink);
    const default_restorer restorer{L"DefaultOutput"};
    ASSERT_TRUE(set_default_output(&nullId));

    counter followerCount;
    // No device id is set, which puts this device on the default endpoint and makes it follow.
    bv_device_config config = bv_device_config_init(bv_device_type_playback);
    config.dataCallback = on_count;
    config.pUserData = &followerCount;
    bv_device follower;
    ASSERT_EQ(bv_device_init(&context_, &config, &follower), BV_SUCCESS);
    EXPECT_EQ(kNullSink, follower.playback.name);

    counter stayerCount;
    // The rest of the config is reused, so the two devices differ only in their counter and in how
    // the endpoint was chosen. Both begin on the null sink.
    config.pUserData = &stayerCount;
    config.playback.pDeviceID = &nullId;
    bv_device stayer;
    ASSERT_EQ(bv_device_init(&context_, &config, &stayer), BV_SUCCESS);

    ASSERT_EQ(bv_device_start(&follower), BV_SUCCESS);
    ASSERT_EQ(bv_device_start(&stayer), BV_SUCCESS);
    // The system takes a moment to watch for changes after a client registers.
    std::this_thread::sleep_for(300ms);

    struct step {
        const bv_device_id* pId;
        const std::string* pName;
    };
    // The default starts on the null sink and each step names the other one, so each is a real
    // change. A step to the current endpoint would pass without any move.
    const step kSteps[] = {
        {&secondId, &kSecondSink}, {&nullId, &kNullSink}, {&secondId, &kSecondSink}};
    for (const step& s : kSteps) {
        SCOPED_TRACE(*s.pName);
        ASSERT_TRUE(set_default_output(s.pId));
        EXPECT_TRUE(eventually([&] { return playing_on(follower, *s.pId, *s.pName); }))
            << "the default-endpoint device did not follow: on \"" << follower.playback.name
            << "\", state " << bv_device_get_state(&follower);
        // Callbacks go on after the move.
        const uint64_t before = followerCount.frames.load();
        // The starting count was read after the move was seen, so these 100 ms of frames belong to
        // the new endpoint.
        EXPECT_TRUE(eventually([&] { return followerCount.frames.load() >= before + kRate / 10; }));
        // The device opened by id stays where it is, running.
        EXPECT_TRUE(playing_on(stayer, nullId, kNullSink));
        const uint64_t stayerBefore = stayerCount.frames.load();
        EXPECT_TRUE(
            eventually([&] { return stayerCount.frames.load() >= stayerBefore + kRate / 10; }));
    }

    // Moves while the application starts and stops the device: nothing hangs or breaks, and the
    // device still runs afterwards where the default ended up.
    std::atomic<bool> switching{true};
    // Makes 40 moves, ending on the second sink since i = 39 is odd. The pauses run 10, 17, 24,
    // 31, 38, 45, 12 ms and so on, between 10 and 49 ms and about 1.2 s in all. They drift against
    // the pauses of the loop below, so the moves meet the device at different points of its starts
    // and stops.
    std::thread mover([&] {
        for (int i = 0; i < 40; ++i) {
            set_default_output(i % 2 == 0 ? &nullId : &secondId);
            std::this_thread::sleep_for(std::chrono::milliseconds(10 + (i * 7) % 40));
        }
        // Set after the last write, so the loop below keeps cycling the device for as long as
        // moves are being made.
        switching = false;
    });
    int cycles = 0;
    while (switching.load()) {
        // The results of the stop and the start are not checked, since either call can meet a
        // reroute under way. What counts is that they return and that the device can be brought
        // back to running afterwards.
        bv_device_stop(&follower);
        std::this_thread::sleep_for(std::chrono::milliseconds(cycles % 20));
        bv_device_start(&follower);
        std::this_thread::sleep_for(std::chrono::milliseconds(cycles % 30));
        ++cycles;
    }
    // No ASSERT may stand between the start of the thread and this join: it would return from the
    // test, and destroying a std::thread that is still joinable ends the program.
    mover.join();
    EXPECT_GT(cycles, 0);
    // Wine watches the value again only after its clients have answered the last change, so a
    // write during an answer goes unseen: the last move comes once the answers are over.
    std::this_thread::sleep_for(500ms);
    // Going by way of the second sink makes the write of the null sink a change, whichever of the
    // two the driver saw last.
    ASSERT_TRUE(set_default_output(&secondId));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(set_default_output(&nullId));
    // The loop did not look at the result of its last start, so the device may be stopped here.
    if (!bv_device_is_started(&follower)) bv_device_start(&follower);
    EXPECT_TRUE(eventually([&] { return playing_on(follower, nullId, kNullSink); }))
        << "on \"" << follower.playback.name << "\", state " << bv_device_get_state(&follower)
        << ", default " << default_output_name(&context_);
    const uint64_t before = followerCount.frames.load();
    EXPECT_TRUE(eventually([&] { return followerCount.frames.load() >= before + kRate / 10; }));
    EXPECT_TRUE(playing_on(stayer, nullId, kNullSink));
    // The counter was never reset, so this covers the callbacks from before, during and after the
    // moves.
    EXPECT_EQ(followerCount.badCalls.load(), 0u);

    // The devices are closed before the restorer removes the value at the end of the scope, so
    // neither is open to react to that last change.
    bv_device_uninit(&follower);
    bv_device_uninit(&stayer);
}

// A capture device on the default input follows it between the two monitors, and records on.
TEST_F(WasapiDevice, CaptureOnTheDefaultEndpointFollowsIt) {
    const bv_device_id nullMonitor = id_of(bv_device_type_capture, kMonitorPrefix + kNullSink);
    const bv_device_id secondMonitor = id_of(bv_device_type_capture, kMonitorPrefix + kSecondSink);
    const default_restorer restorer{L"DefaultInput"};
    ASSERT_TRUE(set_default(L"DefaultInput", &nullMonitor));

    counter count;
    bv_device_config config = bv_device_config_init(bv_device_type_capture);
    config.dataCallback = on_count;
    config.pUserData = &count;
    bv_device follower;
    ASSERT_EQ(bv_device_init(&context_, &config, &follower), BV_SUCCESS);
    ASSERT_EQ(bv_device_start(&follower), BV_SUCCESS);
    // The same pause as in the playback test, to let the system begin watching for changes.
    std::this_thread::sleep_for(300ms);

    const std::string nullName = kMonitorPrefix + kNullSink;
    const std::string secondName = kMonitorPrefix + kSecondSink;
    struct step {
        const bv_device_id* pId;
        const std::string* pName;
    };
    // The device starts on the null sink's monitor, so both steps are real changes, and the second
    // one leads back to where it began.
    const step kSteps[] = {{&secondMonitor, &secondName}, {&nullMonitor, &nullName}};
    for (const step& s : kSteps) {
        SCOPED_TRACE(*s.pName);
        ASSERT_TRUE(set_default(L"DefaultInput", s.pId));
        // playing_on looks at the playback side, so the capture id and name are compared here,
        // again only once the device is started.
        EXPECT_TRUE(eventually([&] {
            return bv_device_is_started(&follower) &&
                   std::wcscmp(follower.capture.id.wasapi, s.pId->wasapi) == 0 &&
                   *s.pName == follower.capture.name;
        })) << "on \""
            << follower.capture.name << "\", state " << bv_device_get_state(&follower);
        const uint64_t before = count.frames.load();
        EXPECT_TRUE(eventually([&] { return count.frames.load() >= before + kRate / 10; }));
    }
    EXPECT_EQ(count.badCalls.load(), 0u);
    bv_device_uninit(&follower);
}

} // namespace

#endif
