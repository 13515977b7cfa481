// The ALSA backend without sound hardware: its PCMs are user-space plugins configured privately
// per test (the pulse PCM of libasound2-plugins, pointed at a private PulseAudio server with a
// null sink, tests/support/pulse_server.h), and the library is driven as an application does.
#include "support/test_support.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include "backends/device_probe.h"
#include "support/host_tools.h"
#include "support/pulse_server.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

using bvtest::observed;
using bvtest::seconds_since;
using bvtest::wait_for;
using clock_type = bvtest::clock_type;

// The device state's recovery count, read while the worker writes it.
uint32_t xruns_recovered(bv_device* pDevice) {
    return std::atomic_ref<uint32_t>(pDevice->backendState.alsa.xrunsRecovered)
        .load(std::memory_order_relaxed);
}

bv_device_id pcm(const char* pName) {
    bv_device_id id;
    std::memset(&id, 0, sizeof(id));
    bv_strcpy_s(id.alsa, sizeof(id.alsa), pName);
    return id;
}

class AlsaBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"pulseaudio", "pactl"}) {
            if (bvtest::find_tool(tool).empty())
                FAIL() << "missing " << tool << ": install pulseaudio and pulseaudio-utils";
        }
        if (!std::ifstream("/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pulse.so"))
            FAIL() << "missing ALSA's pulse PCM: install libasound2-plugins";
        std::string why;
        ASSERT_TRUE(server_.start(&why)) << why;
        ASSERT_EQ(server_.pactl("set-default-source nullsink.monitor"), 0);
        // The server's home is this process's HOME while it runs: its .asoundrc is ALSA's.
        std::ofstream(server_.home() + "/.asoundrc")
            << "pcm.!default { type pulse }\nctl.!default { type pulse }\n"
               "pcm.testnull { type pulse hint { show on description \"test null sink\" } }\n";
        const bv_backend alsa = bv_backend_alsa;
        ASSERT_EQ(bv_context_init(&alsa, 1, nullptr, &context_), BV_SUCCESS);
        contextOpen_ = true;
    }
    void TearDown() override {
        if (contextOpen_) bv_context_uninit(&context_);
        server_.stop();
    }

    bv_device_config device_config(bv_device_type type, observed* pSeen) {
        bv_device_config config = bv_device_config_init(type);
        config.dataCallback = bvtest::on_data;
        config.stopCallback = bvtest::on_stop;
        config.pUserData = pSeen;
        config.sampleRate = 48000;
        config.periodSizeInMilliseconds = 10;
        config.playback.format = config.capture.format = bv_format_f32;
        config.playback.channels = 2;
        config.capture.channels = 1;
        return config;
    }

    bvtest::pulse_server server_;
    bv_context context_{};
    bool contextOpen_ = false;
};

TEST_F(AlsaBackend, ListsTheDefaultAndHintedPcms) {
    bv_device_info* pPlayback = nullptr;
    bv_device_info* pCapture = nullptr;
    uint32_t playbackCount = 0;
    uint32_t captureCount = 0;
    ASSERT_EQ(
        bv_context_get_devices(&context_, &pPlayback, &playbackCount, &pCapture, &captureCount),
        BV_SUCCESS);
    struct side {
        const bv_device_info* pInfos;
        uint32_t count;
    };
    for (const side& s : {side{pPlayback, playbackCount}, side{pCapture, captureCount}}) {
        const bv_device_info* pDefault = nullptr;
        const bv_device_info* pHinted = nullptr;
        for (uint32_t i = 0; i < s.count; ++i) {
            if (std::strcmp(s.pInfos[i].id.alsa, "default") == 0) pDefault = &s.pInfos[i];
            if (std::strcmp(s.pInfos[i].id.alsa, "testnull") == 0) pHinted = &s.pInfos[i];
            // Hardware PCMs are listed only on request.
            EXPECT_NE(std::strncmp(s.pInfos[i].id.alsa, "hw:", 3), 0) << s.pInfos[i].id.alsa;
        }
        ASSERT_NE(pDefault, nullptr);
        EXPECT_TRUE(pDefault->isDefault);
        ASSERT_NE(pHinted, nullptr);
        EXPECT_STREQ(pHinted->name, "test null sink");
        EXPECT_FALSE(pHinted->isDefault);
    }
    const bv_device_id id = pcm("testnull");
    bv_device_info info;
    ASSERT_EQ(bv_context_get_device_info(&context_, bv_device_type_playback, &id,
                                         bv_share_mode_shared, &info),
              BV_SUCCESS);
    EXPECT_GT(info.nativeFormatCount, 0u);
    const bv_device_id missing = pcm("no-such-pcm");
    EXPECT_EQ(bv_context_get_device_info(&context_, bv_device_type_playback, &missing,
                                         bv_share_mode_shared, &info),
              BV_NO_DEVICE);
}

// A 1 kHz tone written to the default PCM (the null sink) comes back, by its frequency, from the
// capture PCM (its monitor).
TEST_F(AlsaBackend, AToneRoundTripThroughThePulsePcm) {
    // Three seconds are recorded and the last one is judged: a null sink without a low-latency
    // stream wakes in blocks of about two seconds, so on a loaded machine the tone can reach the
    // monitor well after the streams start.
    observed capture;
    capture.captured.resize(3 * 48000);
    bv_device_config config = device_config(bv_device_type_capture, &capture);
    bv_device recorder;
    ASSERT_EQ(bv_device_init(&context_, &config, &recorder), BV_SUCCESS);
    EXPECT_EQ(recorder.capture.internalFormat, bv_format_f32);
    EXPECT_EQ(recorder.capture.internalSampleRate, 48000u);
    ASSERT_EQ(bv_device_start(&recorder), BV_SUCCESS);

    observed playback;
    bv_device_config out = device_config(bv_device_type_playback, &playback);
    bv_device player;
    ASSERT_EQ(bv_device_init(&context_, &out, &player), BV_SUCCESS);
    ASSERT_EQ(bv_device_start(&player), BV_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    capture.record = true;
    ASSERT_TRUE(wait_for([&] { return capture.capturedCount.load() >= 3 * 48000 - 4800; }, 20.0))
        << capture.capturedCount.load();
    capture.record = false;
    EXPECT_EQ(bv_device_stop(&player), BV_SUCCESS);
    EXPECT_EQ(bv_device_stop(&recorder), BV_SUCCESS);
    bv_device_uninit(&player);
    bv_device_uninit(&recorder);
    capture.captured.resize(capture.capturedCount.load());
    const std::vector<float> lastSecond(capture.captured.end() - 48000, capture.captured.end());
    EXPECT_NEAR(bvtest::dominant_frequency(lastSecond, 48000.0), 1000.0, 10.0);
    EXPECT_GT(bvtest::tone_power(lastSecond, 1000.0, 48000.0), 0.03);
}

// Each cycle is bounded (a hang guard, not a measure of speed); a stop never waits on a blocked
// transfer.
TEST_F(AlsaBackend, HundredStartStopAndTwentyInitUninitCycles) {
    for (const bv_device_type type : {bv_device_type_playback, bv_device_type_capture}) {
        SCOPED_TRACE(type);
        observed seen;
        bv_device_config config = device_config(type, &seen);
        bv_device device;
        ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS);
        for (int i = 0; i < 100; ++i) {
            const auto start = clock_type::now();
            ASSERT_EQ(bv_device_start(&device), BV_SUCCESS) << i;
            ASSERT_EQ(bv_device_stop(&device), BV_SUCCESS) << i;
            ASSERT_LT(seconds_since(start), 5.0) << i;
        }
        bv_device_uninit(&device);
        EXPECT_EQ(seen.stops.load(), 100u);
        for (int i = 0; i < 20; ++i) {
            const auto start = clock_type::now();
            observed cycle;
            bv_device_config c = device_config(type, &cycle);
            ASSERT_EQ(bv_device_init(&context_, &c, &device), BV_SUCCESS) << i;
            ASSERT_EQ(bv_device_start(&device), BV_SUCCESS) << i;
            bv_device_uninit(&device);
            ASSERT_LT(seconds_since(start), 5.0) << i;
        }
    }
}

// A callback slower than the whole buffer underruns the PCM: the backend recovers, counts it,
// and the stream goes on.
struct slow_once {
    bvtest::observed seen;
    std::atomic<bool> slept{false};
};

void on_slow_data(bv_device* pDevice, void* pOutput, const void* pInput, uint32_t frameCount) {
    auto* pSlow = static_cast<slow_once*>(pDevice->pUserData);
    if (pSlow->seen.playbackFrames.load() > 9600 && !pSlow->slept.exchange(true))
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    pDevice->pUserData = &pSlow->seen;
    bvtest::on_data(pDevice, pOutput, pInput, frameCount);
    pDevice->pUserData = pSlow;
}

TEST_F(AlsaBackend, AnUnderrunIsRecoveredAndCounted) {
    slow_once slow;
    bv_device_config config = device_config(bv_device_type_playback, &slow.seen);
    config.dataCallback = on_slow_data;
    config.stopCallback = nullptr;
    config.pUserData = &slow;
    bv_device device;
    ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS);
    ASSERT_EQ(bv_device_start(&device), BV_SUCCESS);
    ASSERT_TRUE(wait_for([&] { return slow.slept.load(); }, 10.0));
    const uint64_t framesAfterSleep = slow.seen.playbackFrames.load();
    EXPECT_TRUE(wait_for([&] { return xruns_recovered(&device) > 0; }, 5.0));
    // The stream goes on after the recovery.
    EXPECT_TRUE(
        wait_for([&] { return slow.seen.playbackFrames.load() > framesAfterSleep + 9600; }, 5.0));
    EXPECT_TRUE(bv_device_is_started(&device));
    EXPECT_EQ(bv_device_stop(&device), BV_SUCCESS);
    bv_device_uninit(&device);
}

TEST(AlsaBackendWithoutPcms, ALibraryMissingFunctionsIsPassedOver) {
    std::string output;
    const std::string command = "LD_LIBRARY_PATH=" + bvtest::shell_quote(BVTEST_ALSA_STANDIN_DIR) +
                                " " + bvtest::shell_quote(BVTEST_BACKEND_PROBE) + " ALSA";
    const int rc = bvtest::run_command(command, &output);
    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("stand-in loaded"), std::string::npos) << output;
    EXPECT_NE(output.find("warning: Failed to load symbol: snd_pcm_hw_params_any"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("alsa only: " + std::to_string(BV_NO_BACKEND)), std::string::npos)
        << output;
}

// With no configuration beyond the system's and no sound hardware the default PCM opens in
// neither direction: context init passes ALSA over at once.
TEST(AlsaBackendWithoutPcms, NoUsablePcmIsPassedOver) {
    char pattern[] = "/tmp/bvalsa-home-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string command = "HOME=" + bvtest::shell_quote(pattern) + " " +
                                bvtest::shell_quote(BVTEST_BACKEND_PROBE) + " ALSA";
    std::string output;
    const auto start = clock_type::now();
    bvtest::run_command(command, &output);
    EXPECT_LT(seconds_since(start), 2.0);
    rmdir(pattern);
    EXPECT_NE(output.find("alsa only: " + std::to_string(BV_NO_BACKEND)), std::string::npos)
        << output;
    EXPECT_EQ(output.find("ALSA lib"), std::string::npos) << output;
}

} // namespace

#endif // __linux__
