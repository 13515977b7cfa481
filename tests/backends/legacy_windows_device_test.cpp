// DirectSound and WinMM devices through the public interface, on the Windows test stage's
// PulseAudio server behind Wine: the null sinks "Null Output" and "Second Output é" and their
// monitors.
// Timing under Wine is loose, so these tests assert flow and content, never rates; every wait is
// a bound on a hang, far above what the step needs.
#if defined(_WIN32)

#include "brivane.h"

#include "backends/null_sinks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using namespace bvtest::sinks;

// Runs the same device tests once per Windows backend, with the test parameter choosing which. The
// fixture opens a context on that backend alone; each test finds its endpoints by name in the
// context's device lists and opens devices on them. The data callbacks reach their state through
// pUserData: a frame counter, a tone phase or a recording buffer. The test thread follows progress
// by polling the atomics in that state, so the state has to outlive the device that points to it.
const std::string kNullMonitor = "Monitor of Null Output";

class LegacyDevice : public ::testing::TestWithParam<bv_backend> {
  protected:
    void SetUp() override {
        const bv_backend backend = GetParam();
        // The list holds a single backend, so there is nothing to fall back to: success means the
        // parameter's own backend opened.
        ASSERT_EQ(bv_context_init(&backend, 1, nullptr, &context_), BV_SUCCESS);
        // Reached only when the assertion above held, since a failed ASSERT returns from SetUp.
        // GoogleTest still calls TearDown then, and the flag keeps it from closing a context that
        // never opened.
        ready_ = true;
    }
    void TearDown() override {
        if (ready_) bv_context_uninit(&context_);
    }

    std::vector<std::string> names(bv_device_type type) {
        bv_device_info* pPlayback = nullptr;
        bv_device_info* pCapture = nullptr;
        uint32_t playbackCount = 0;
        uint32_t captureCount = 0;
        EXPECT_EQ(
            bv_context_get_devices(&context_, &pPlayback, &playbackCount, &pCapture, &captureCount),
            BV_SUCCESS);
        const bool playback = type == bv_device_type_playback;
        std::vector<std::string> out;
        // The names are copied into strings, so the result does not depend on the arrays the
        // context handed out.
        for (uint32_t i = 0; i < (playback ? playbackCount : captureCount); ++i)
            out.emplace_back((playback ? pPlayback : pCapture)[i].name);
        return out;
    }

    bv_device_id id_of(bv_device_type type, const std::string& name) {
        return endpoint_id(&context_, type, name);
    }

    bv_context context_{};
    bool ready_ = false;
};

// Atomic because the data callback adds to it while the test thread reads it.
struct counter {
    std::atomic<uint64_t> frames{0};
};

void on_count(bv_device* pDevice, void*, const void*, uint32_t frameCount) {
    static_cast<counter*>(pDevice->pUserData)->frames.fetch_add(frameCount);
}

struct tone {
    double phase = 0.0;
};

// Writes a 1000 Hz sine of amplitude 0.5, the same value in each channel of a frame. The phase
// lives in the tone, not in the callback, so one block continues where the last ended and no jump
// spoils the frequency check.
void on_tone(bv_device* pDevice, void* pOutput, const void*, uint32_t frameCount) {
    auto* pTone = static_cast<tone*>(pDevice->pUserData);
    auto* pOut = static_cast<float*>(pOutput);
    const uint32_t channels = pDevice->playback.channels;
    // At 48000 Hz this is about 0.131 radians per frame, so one cycle takes 48 frames.
    const double step = 2.0 * kPi * 1000.0 / pDevice->sampleRate;
    for (uint32_t i = 0; i < frameCount; ++i) {
        const auto value = static_cast<float>(0.5 * std::sin(pTone->phase));
        for (uint32_t c = 0; c < channels; ++c)
            pOut[i * channels + c] = value;
        pTone->phase = std::fmod(pTone->phase + step, 2.0 * kPi);
    }
}

// Holds 192000 samples, four seconds of one channel at 48000 Hz. The buffer has its full size from
// the start, so the callback never reallocates it under a reader.
struct recording {
    std::vector<float> samples = std::vector<float>(48000 * 4);
    std::atomic<size_t> count{0};
};

// Keeps the first channel of each frame, and drops further frames once the buffer is full.
void on_record(bv_device* pDevice, void*, const void* pInput, uint32_t frameCount) {
    auto* pRecording = static_cast<recording*>(pDevice->pUserData);
    const auto* pIn = static_cast<const float*>(pInput);
    size_t at = pRecording->count.load();
    for (uint32_t i = 0; i < frameCount && at < pRecording->samples.size(); ++i)
        pRecording->samples[at++] = pIn[i * pDevice->capture.channels];
    // Stored after the samples are written, so a thread that reads this count finds the samples
    // below it in place.
    pRecording->count.store(at);
}

TEST_P(LegacyDevice, EnumerationNamesTheSinksInUtf8) {
    const std::vector<std::string> playback = names(bv_device_type_playback);
    const std::vector<std::string> capture = names(bv_device_type_capture);
    // The second name ends in a character that takes two bytes in UTF-8, so a name returned in
    // another encoding would not be found.
    for (const std::string& name : {kNullSink, kSecondSink}) {
        EXPECT_NE(std::find(playback.begin(), playback.end(), name), playback.end())
            << name << kServerHint;
    }
    EXPECT_NE(std::find(capture.begin(), capture.end(), kNullMonitor), capture.end())
        << kServerHint;
    bv_device_info info;
    const bv_device_id id = id_of(bv_device_type_playback, kSecondSink);
    ASSERT_EQ(bv_context_get_device_info(&context_, bv_device_type_playback, &id,
                                         bv_share_mode_shared, &info),
              BV_SUCCESS);
    EXPECT_EQ(std::string(info.name), kSecondSink);
    EXPECT_GE(info.nativeFormatCount, 1u);
}

// Every device type delivers callbacks and stops promptly, a hundred times over.
TEST_P(LegacyDevice, EachTypeRunsAndStopsAHundredTimes) {
    const bv_device_id playbackId = id_of(bv_device_type_playback, kNullSink);
    const bv_device_id captureId = id_of(bv_device_type_capture, kNullMonitor);
    for (const bv_device_type type :
         {bv_device_type_playback, bv_device_type_capture, bv_device_type_duplex}) {
        SCOPED_TRACE(static_cast<int>(type));
        counter count;
        bv_device_config config = bv_device_config_init(type);
        // Both sides get an endpoint whatever the type, which lets one block of settings serve
        // playback, capture and duplex.
        config.playback.pDeviceID = &playbackId;
        config.capture.pDeviceID = &captureId;
        config.dataCallback = on_count;
        config.pUserData = &count;
        const auto begin = std::chrono::steady_clock::now();
        for (int cycle = 0; cycle < 100; ++cycle) {
            bv_device device;
            ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS) << cycle;
            ASSERT_EQ(bv_device_start(&device), BV_SUCCESS) << cycle;
            // Only the first cycle waits for data, more than 4800 frames (0.1 s at 48000 Hz). The
            // other 99 stop right after starting, which tests a stop that comes early in a run.
            if (cycle == 0) {
                EXPECT_TRUE(eventually([&] { return count.frames.load() > 4800; }));
            }
            EXPECT_EQ(bv_device_stop(&device), BV_SUCCESS) << cycle;
            bv_device_uninit(&device);
        }
        EXPECT_GT(count.frames.load(), 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 100s); // a hang, not a rate
    }
}

// A tone played into the null sink comes back from its monitor, both through the backend.
TEST_P(LegacyDevice, ToneReachesTheMonitor) {
    const bv_device_id sinkId = id_of(bv_device_type_playback, kNullSink);
    const bv_device_id monitorId = id_of(bv_device_type_capture, kNullMonitor);
    tone source;
    bv_device_config playConfig = bv_device_config_init(bv_device_type_playback);
    playConfig.playback.pDeviceID = &sinkId;
    playConfig.playback.format = bv_format_f32;
    playConfig.sampleRate = 48000;
    playConfig.dataCallback = on_tone;
    playConfig.pUserData = &source;
    recording take;
    bv_device_config recordConfig = bv_device_config_init(bv_device_type_capture);
    recordConfig.capture.pDeviceID = &monitorId;
    recordConfig.capture.format = bv_format_f32;
    recordConfig.sampleRate = 48000;
    recordConfig.dataCallback = on_record;
    recordConfig.pUserData = &take;
    bv_device player;
    bv_device recorder;
    ASSERT_EQ(bv_device_init(&context_, &playConfig, &player), BV_SUCCESS);
    ASSERT_EQ(bv_device_init(&context_, &recordConfig, &recorder), BV_SUCCESS);
    ASSERT_EQ(bv_device_start(&player), BV_SUCCESS);
    // Gives the tone time to reach the sink, so that the recording does not open with silence.
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(bv_device_start(&recorder), BV_SUCCESS);
    // The take needs four seconds of audio, hence a longer limit than the default ten seconds.
    EXPECT_TRUE(eventually([&] { return take.count.load() >= take.samples.size(); }, 20s));
    // The recorder stops before the player, so the tone lasts for the whole take.
    bv_device_stop(&recorder);
    bv_device_stop(&player);
    bv_device_uninit(&recorder);
    bv_device_uninit(&player);
    // A full take splits into 400 blocks of 480 samples, and more than 200 of them must hold the
    // tone. Gaps in delivery may therefore spoil some blocks without failing the test.
    EXPECT_GT(tone_share(take.samples.data(), take.count.load()), 0.5)
        << "the tone is missing from the sink's monitor";
}

INSTANTIATE_TEST_SUITE_P(Backends, LegacyDevice,
                         ::testing::Values(bv_backend_dsound, bv_backend_winmm),
                         [](const ::testing::TestParamInfo<bv_backend>& param) {
                             return param.param == bv_backend_dsound ? "DirectSound" : "WinMM";
                         });

} // namespace

#endif
