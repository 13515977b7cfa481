// The Null backend: its endpoints, the formats it completes, and pacing by the clock, through
// the device as an application uses it.
#include "backends/null/null_backend.h"
#include "core/thread.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A context on one backend, released when the test ends.
struct context_on {
    bv_context context{};
    bool ready = false;

    explicit context_on(bv_backend backend, const bv_backend_ops* pCustom = nullptr) {
        bv_context_config config = bv_context_config_init();
        if (pCustom != nullptr) config.custom = *pCustom;
        ready = bv_context_init(&backend, 1, &config, &context) == BV_SUCCESS;
        EXPECT_TRUE(ready);
    }
    ~context_on() {
        if (ready) bv_context_uninit(&context);
    }
};

// Timing under the Windows build runs through Wine, whose clock and scheduling are looser. The
// native bound leaves room for a loaded two-core machine and the sanitizers' slowdown; the faults
// it guards against (starvation, runaway pacing) are off by far more.
#if defined(_WIN32)
constexpr double kRateTolerance = 0.20;
#else
constexpr double kRateTolerance = 0.10;
#endif

// ---------------------------------------------------------------------------------------------
// Endpoints and formats

bv_bool32 stop_after_first(bv_context*, bv_device_type type, const bv_device_info* pInfo,
                           void* pUserData) {
    static_cast<std::vector<std::string>*>(pUserData)->push_back(
        std::string(type == bv_device_type_playback ? "playback:" : "capture:") + pInfo->name);
    return BV_FALSE;
}

bv_bool32 keep_going(bv_context*, bv_device_type type, const bv_device_info* pInfo,
                     void* pUserData) {
    stop_after_first(nullptr, type, pInfo, pUserData);
    return BV_TRUE;
}

TEST(NullBackend, EnumerationAndDeviceInfo) {
    context_on ctx(bv_backend_null);
    std::vector<std::string> seen;
    EXPECT_EQ(bv_context_enumerate_devices(&ctx.context, keep_going, &seen), BV_SUCCESS);
    EXPECT_EQ(seen, (std::vector<std::string>{"playback:NULL Playback Device",
                                              "capture:NULL Capture Device"}));
    seen.clear();
    EXPECT_EQ(bv_context_enumerate_devices(&ctx.context, stop_after_first, &seen), BV_SUCCESS);
    EXPECT_EQ(seen, (std::vector<std::string>{"playback:NULL Playback Device"}));

    bv_device_info info;
    bv_device_id id;
    std::memset(&id, 0, sizeof(id));
    EXPECT_EQ(bv_context_get_device_info(&ctx.context, bv_device_type_capture, &id,
                                         bv_share_mode_shared, &info),
              BV_SUCCESS);
    EXPECT_STREQ(info.name, "NULL Capture Device");
    EXPECT_TRUE(info.isDefault);
    ASSERT_EQ(info.nativeFormatCount, 1u);
    EXPECT_EQ(info.nativeFormats[0].format, bv_format_unknown);
    EXPECT_EQ(info.nativeFormats[0].channels, 0u);
    id.nullbackend = 1;
    EXPECT_EQ(bv_context_get_device_info(&ctx.context, bv_device_type_capture, &id,
                                         bv_share_mode_shared, &info),
              BV_NO_DEVICE);
}

TEST(NullBackend, LoopbackIsNotSupported) {
    context_on ctx(bv_backend_null);
    const bv_device_config config = bv_device_config_init(bv_device_type_loopback);
    auto device = std::make_unique<bv_device>();
    EXPECT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(bv_device_get_state(device.get()), BV_STATE_UNINITIALIZED);
}

TEST(NullBackend, DefaultsAreF32StereoAt48000With480FramePeriods) {
    struct profile_case {
        bv_performance_profile profile;
        uint32_t periodFrames;
    };
    const profile_case cases[] = {{bv_performance_profile_low_latency, 480},
                                  {bv_performance_profile_relaxed, 4800}};
    for (const profile_case& c : cases) {
        context_on ctx(bv_backend_null);
        bv_device_config config = bv_device_config_init(bv_device_type_playback);
        config.performanceProfile = c.profile;
        auto device = std::make_unique<bv_device>();
        ASSERT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_SUCCESS);
        const bv_device_direction& p = device->playback;
        EXPECT_EQ(p.internalFormat, bv_format_f32);
        EXPECT_EQ(p.format, bv_format_f32);
        EXPECT_EQ(p.internalChannels, 2u);
        EXPECT_EQ(p.channels, 2u);
        EXPECT_EQ(p.internalSampleRate, 48000u);
        EXPECT_EQ(device->sampleRate, 48000u);
        EXPECT_EQ(p.internalPeriodSizeInFrames, c.periodFrames);
        EXPECT_EQ(p.internalPeriods, 3u);
        EXPECT_EQ(p.channelMap[0], BV_CHANNEL_FRONT_LEFT);
        EXPECT_EQ(p.channelMap[1], BV_CHANNEL_FRONT_RIGHT);
        EXPECT_TRUE(p.converter.isPassthrough);
        EXPECT_STREQ(p.name, "NULL Playback Device");
        bv_device_uninit(device.get());
    }
}

// ---------------------------------------------------------------------------------------------
// Pacing: data at the configured rate, with conversion and resampling on the path

struct rate_probe {
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> badInput{0};
};

void count_frames(bv_device* pDevice, void* pOutput, const void* pInput, uint32_t frameCount) {
    auto* probe = static_cast<rate_probe*>(pDevice->pUserData);
    probe->frames.fetch_add(frameCount);
    if (pInput != nullptr) {
        const int16_t* in = static_cast<const int16_t*>(pInput);
        for (uint32_t i = 0; i < frameCount; ++i) {
            if (in[i] != 0) probe->badInput.fetch_add(1);
        }
    }
    if (pOutput != nullptr) {
        int16_t* out = static_cast<int16_t*>(pOutput);
        for (uint32_t i = 0; i < frameCount; ++i)
            out[i] = 1000;
    }
}

// The Null endpoints with a fixed native format (f32 stereo at 48000), whatever the client asks:
// the Null backend itself honours a requested format, which would leave conversion off the path.
bv_backend_ops g_nullOps;

bv_result fixed_null_init_device(bv_device* pDevice, const bv_device_config* pConfig,
                                 bv_device_descriptor* pPlayback, bv_device_descriptor* pCapture) {
    for (bv_device_descriptor* d : {pPlayback, pCapture}) {
        d->format = bv_format_f32;
        d->channels = 2;
        d->sampleRate = 48000;
        std::memset(d->channelMap, 0, sizeof(d->channelMap));
    }
    return g_nullOps.initDevice(pDevice, pConfig, pPlayback, pCapture);
}

bv_result fixed_null_uninit_context(bv_context*) {
    return BV_SUCCESS;
}

bv_result fixed_null_init_context(bv_context* pContext, const bv_context_config* pConfig,
                                  bv_backend_ops* pCallbacks) {
    const bv_result result = bv::null_init_context(pContext, pConfig, pCallbacks);
    g_nullOps = *pCallbacks;
    pCallbacks->initDevice = fixed_null_init_device;
    pCallbacks->uninitContext = fixed_null_uninit_context;
    return result;
}

class NullDeviceRate : public ::testing::TestWithParam<bv_device_type> {};

TEST_P(NullDeviceRate, DeliversFramesAtTheClientRate) {
    bv_backend_ops custom{};
    custom.initContext = fixed_null_init_context;
    context_on ctx(bv_backend_custom, &custom);
    bv_device_config config = bv_device_config_init(GetParam());
    config.sampleRate = 44100;
    config.playback.format = bv_format_s16;
    config.playback.channels = 1;
    config.capture.format = bv_format_s16;
    config.capture.channels = 1;
    config.dataCallback = count_frames;
    rate_probe probe;
    config.pUserData = &probe;
    auto device = std::make_unique<bv_device>();
    ASSERT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_SUCCESS);
    // The endpoint stays f32 stereo at 48000: conversion and resampling are on the path.
    if (GetParam() != bv_device_type_capture) {
        EXPECT_TRUE(device->playback.converter.hasResampler);
        EXPECT_EQ(device->playback.internalFormat, bv_format_f32);
    }
    if (GetParam() != bv_device_type_playback) {
        EXPECT_TRUE(device->capture.converter.hasResampler);
        EXPECT_EQ(device->capture.internalChannels, 2u);
    }

    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(bv_device_start(device.get()), BV_SUCCESS);
    bv_sleep(2000);
    const uint64_t frames = probe.frames.load();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(bv_device_stop(device.get()), BV_SUCCESS);
    bv_device_uninit(device.get());

    const double expected = 44100.0 * seconds;
    EXPECT_NEAR(static_cast<double>(frames), expected, expected * kRateTolerance)
        << "frames " << frames << " over " << seconds << " s";
    EXPECT_EQ(probe.badInput.load(), 0u);
}

// Short runs must not push the simulated position ahead of the clock: each stop cuts a pacing
// wait short, and a period that was waited for but never elapsed must not be counted.
class NullDeviceQuickRestarts : public ::testing::TestWithParam<bv_device_type> {};

TEST_P(NullDeviceQuickRestarts, FiftyShortRunsLeaveTheNominalRate) {
    context_on ctx(bv_backend_null);
    rate_probe probe;
    bv_device_config config = bv_device_config_init(GetParam());
    config.periodSizeInMilliseconds = 100;
    config.dataCallback = [](bv_device* pDevice, void*, const void*, uint32_t frameCount) {
        static_cast<rate_probe*>(pDevice->pUserData)->frames.fetch_add(frameCount);
    };
    config.pUserData = &probe;
    auto device = std::make_unique<bv_device>();
    ASSERT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_SUCCESS);
    const bool plays = GetParam() != bv_device_type_capture;
    const bv_device_direction& side = plays ? device->playback : device->capture;
    const double rate = side.internalSampleRate;
    const uint32_t period = side.internalPeriodSizeInFrames;
    ASSERT_EQ(period, 4800u);
    using clock = std::chrono::steady_clock;

    constexpr int kCycles = 50;
    const auto cyclesBegin = clock::now();
    for (int i = 0; i < kCycles; ++i) {
        ASSERT_EQ(bv_device_start(device.get()), BV_SUCCESS) << "cycle " << i;
        bv_sleep(2);
        ASSERT_EQ(bv_device_stop(device.get()), BV_SUCCESS) << "cycle " << i;
    }
    const double cyclesSeconds = std::chrono::duration<double>(clock::now() - cyclesBegin).count();
    // The simulated clock ran only while the device did, so within the cycles' wall time (10 ms
    // allowed for the two clocks' readings). Capture delivers what has elapsed; playback may also
    // take the one period it leads by and, at each stop, the chunks pulled from the client that
    // the stop kept from being written (512 frames of f32 stereo, at most two per stop).
    const double allowance = 0.010 * rate + (plays ? period + kCycles * 2 * 512.0 : 0.0);
    EXPECT_LE(static_cast<double>(probe.frames.load()), cyclesSeconds * rate + allowance)
        << "over " << cyclesSeconds << " s";

    // From the next start on, frames flow at the nominal rate: within a period or two of it over
    // a second, with room for a loaded machine.
    const uint64_t before = probe.frames.load();
    const auto begin = clock::now();
    ASSERT_EQ(bv_device_start(device.get()), BV_SUCCESS);
    bv_sleep(1200);
    const uint64_t frames = probe.frames.load() - before;
    const double seconds = std::chrono::duration<double>(clock::now() - begin).count();
    EXPECT_EQ(bv_device_stop(device.get()), BV_SUCCESS);
    bv_device_uninit(device.get());
    const double expected = seconds * rate;
    EXPECT_GE(static_cast<double>(frames), 0.75 * expected - period)
        << frames << " frames over " << seconds << " s";
    EXPECT_LE(static_cast<double>(frames), 1.25 * expected + 2.0 * period)
        << frames << " frames over " << seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(Types, NullDeviceQuickRestarts,
                         ::testing::Values(bv_device_type_playback, bv_device_type_capture,
                                           bv_device_type_duplex));

INSTANTIATE_TEST_SUITE_P(Types, NullDeviceRate,
                         ::testing::Values(bv_device_type_playback, bv_device_type_capture,
                                           bv_device_type_duplex));

} // namespace
