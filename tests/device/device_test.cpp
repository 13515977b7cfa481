#include "support/test_support.h"

#include "core/thread.h"
#include "device/device_internal.h"
#include "device/null_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

struct message_sink {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

void on_error(bv_context*, bv_device*, uint32_t level, const char* pMessage) {
    (void)level;
    (void)pMessage;
}

void on_log(void* pUserData, uint32_t level, const char* pMessage) {
    auto* sink = static_cast<message_sink*>(pUserData);
    if (level == BV_LOG_LEVEL_ERROR) sink->errors.emplace_back(pMessage);
    if (level == BV_LOG_LEVEL_WARNING) sink->warnings.emplace_back(pMessage);
}

// A context on one backend whose log messages land in a sink.
struct logged_context {
    bv_context context{};
    bv_log log{};
    message_sink sink;
    bool ready = false;

    explicit logged_context(bv_backend backend, const bv_backend_ops* pCustom = nullptr,
                            void* pUserData = nullptr) {
        EXPECT_EQ(bv_log_init(nullptr, &log), BV_SUCCESS);
        bv_log_register_callback(&log, bv_log_callback_init(on_log, &sink));
        bv_context_config config = bv_context_config_init();
        config.pLog = &log;
        config.errorCallback = on_error;
        config.pUserData = pUserData;
        if (pCustom != nullptr) config.custom = *pCustom;
        ready = bv_context_init(&backend, 1, &config, &context) == BV_SUCCESS;
        EXPECT_TRUE(ready);
    }
    ~logged_context() {
        if (ready) bv_context_uninit(&context);
        bv_log_uninit(&log);
    }
};

bool has_message(const std::vector<std::string>& messages, const std::string& text) {
    for (const std::string& m : messages) {
        if (m.find(text) != std::string::npos) return true;
    }
    return false;
}

// Timing under the Windows build runs through Wine, whose clock and scheduling are looser.
#if defined(_WIN32)
constexpr double kRateTolerance = 0.20;
#else
constexpr double kRateTolerance = 0.05;
#endif

// ---------------------------------------------------------------------------------------------
// Configuration and validation

TEST(DeviceConfig, InitSetsTypeAndResamplingDefaultsOnly) {
    const bv_device_config config = bv_device_config_init(bv_device_type_duplex);
    EXPECT_EQ(config.deviceType, bv_device_type_duplex);
    EXPECT_EQ(config.resampling.linear.lpfOrder, 4u);
    EXPECT_EQ(config.resampling.externalQuality, 3u);
    bv_device_config expected;
    std::memset(&expected, 0, sizeof(expected));
    expected.deviceType = bv_device_type_duplex;
    expected.resampling.linear.lpfOrder = 4;
    expected.resampling.externalQuality = 3;
    EXPECT_EQ(std::memcmp(&config, &expected, sizeof(config)), 0);
    EXPECT_EQ(sizeof(config.reserved), 60u);
}

struct validation_case {
    const char* name;
    int type;
    uint32_t captureChannels;
    uint32_t playbackChannels;
    bv_channel captureMap[2];
    bv_channel playbackMap[2];
    bv_result expected;
    const char* message;
};

TEST(DeviceValidation, BadConfigsGiveTheirMessages) {
    const validation_case cases[] = {
        {"type 0",
         0,
         0,
         0,
         {0, 0},
         {0, 0},
         BV_INVALID_DEVICE_CONFIG,
         "bv_device_init() called with an invalid config. Device type is invalid. Make sure the "
         "device type has been set in the config."},
        {"type 5",
         5,
         0,
         0,
         {0, 0},
         {0, 0},
         BV_INVALID_DEVICE_CONFIG,
         "bv_device_init() called with an invalid config. Device type is invalid."},
        {"capture 33",
         bv_device_type_capture,
         33,
         0,
         {0, 0},
         {0, 0},
         BV_INVALID_DEVICE_CONFIG,
         "bv_device_init() called with an invalid config. Capture channel count cannot exceed 32."},
        {"loopback capture 33",
         bv_device_type_loopback,
         33,
         0,
         {0, 0},
         {0, 0},
         BV_INVALID_DEVICE_CONFIG,
         "Capture channel count cannot exceed 32."},
        {"duplex playback 33",
         bv_device_type_duplex,
         2,
         33,
         {0, 0},
         {0, 0},
         BV_INVALID_DEVICE_CONFIG,
         "bv_device_init() called with an invalid config. Playback channel count cannot exceed "
         "32."},
        {"capture map {1,1}",
         bv_device_type_capture,
         2,
         0,
         {1, 1},
         {0, 0},
         BV_INVALID_DEVICE_CONFIG,
         "bv_device_init() called with invalid config. Capture channel map is invalid."},
        {"playback map {2,2}",
         bv_device_type_playback,
         0,
         2,
         {0, 0},
         {2, 2},
         BV_INVALID_DEVICE_CONFIG,
         "bv_device_init() called with invalid config. Playback channel map is invalid."},
        {"map without channels",
         bv_device_type_playback,
         0,
         0,
         {0, 0},
         {1, 2},
         BV_INVALID_DEVICE_CONFIG,
         "Playback channel map is invalid."},
        // The unused side is not validated, and its count must not overrun the 32-entry map.
        {"capture with playback 100",
         bv_device_type_capture,
         0,
         100,
         {0, 0},
         {1, 2},
         BV_SUCCESS,
         nullptr},
        {"blank map always accepted",
         bv_device_type_playback,
         0,
         2,
         {0, 0},
         {0, 0},
         BV_SUCCESS,
         nullptr},
        {"distinct map", bv_device_type_playback, 0, 2, {0, 0}, {3, 2}, BV_SUCCESS, nullptr},
    };
    for (const validation_case& c : cases) {
        SCOPED_TRACE(c.name);
        logged_context ctx(bv_backend_null);
        bv_device_config config = bv_device_config_init(static_cast<bv_device_type>(c.type));
        config.capture.channels = c.captureChannels;
        config.playback.channels = c.playbackChannels;
        std::memcpy(config.capture.channelMap, c.captureMap, 2);
        std::memcpy(config.playback.channelMap, c.playbackMap, 2);
        // Bytes that an over-long copy of the playback map would carry into the device record.
        config.playback.channelMixMode = bv_channel_mix_mode_weighted;
        auto device = std::make_unique<bv_device>();
        EXPECT_EQ(bv_device_init(&ctx.context, &config, device.get()), c.expected);
        if (c.message != nullptr) {
            EXPECT_TRUE(has_message(ctx.sink.errors, c.message));
            EXPECT_EQ(bv_device_get_state(device.get()), BV_STATE_UNINITIALIZED);
        } else {
            EXPECT_EQ(bv_device_get_state(device.get()), BV_STATE_STOPPED);
            if (c.type == bv_device_type_capture) {
                EXPECT_EQ(device->playback.internalFormat, bv_format_unknown);
                EXPECT_EQ(device->playback.internalChannels, 0u);
            }
            bv_device_uninit(device.get());
        }
    }
}

TEST(DeviceValidation, NullArgumentsAndLoopbackOnNull) {
    logged_context ctx(bv_backend_null);
    bv_device_config config = bv_device_config_init(bv_device_type_playback);
    EXPECT_EQ(bv_device_init(&ctx.context, &config, nullptr), BV_INVALID_ARGS);
    EXPECT_TRUE(has_message(ctx.sink.errors,
                            "bv_device_init() called with invalid arguments (pDevice == NULL)."));
    auto device = std::make_unique<bv_device>();
    EXPECT_EQ(bv_device_init(&ctx.context, nullptr, device.get()), BV_INVALID_ARGS);
    EXPECT_TRUE(has_message(ctx.sink.errors,
                            "bv_device_init() called with invalid arguments (pConfig == NULL)."));
    config = bv_device_config_init(bv_device_type_loopback);
    EXPECT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_DEVICE_TYPE_NOT_SUPPORTED);
    EXPECT_EQ(bv_device_get_state(device.get()), BV_STATE_UNINITIALIZED);
}

// ---------------------------------------------------------------------------------------------
// Null backend: formats, lifecycle, misuse

TEST(NullDevice, DefaultsAreF32StereoAt48000With480FramePeriods) {
    struct profile_case {
        bv_performance_profile profile;
        uint32_t periodFrames;
    };
    const profile_case cases[] = {{bv_performance_profile_low_latency, 480},
                                  {bv_performance_profile_relaxed, 4800}};
    for (const profile_case& c : cases) {
        logged_context ctx(bv_backend_null);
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

TEST(NullDevice, MisuseGivesWarningsAndResults) {
    logged_context ctx(bv_backend_null);
    bv_device_config config = bv_device_config_init(bv_device_type_capture);
    auto device = std::make_unique<bv_device>();
    ASSERT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_SUCCESS);
    EXPECT_EQ(bv_device_stop(device.get()), BV_INVALID_OPERATION);
    EXPECT_TRUE(has_message(ctx.sink.warnings,
                            "bv_device_stop() called when the device is already stopped."));
    EXPECT_EQ(bv_device_start(device.get()), BV_SUCCESS);
    EXPECT_EQ(bv_device_start(device.get()), BV_INVALID_OPERATION);
    EXPECT_TRUE(has_message(ctx.sink.warnings,
                            "bv_device_start() called when the device is already started."));
    EXPECT_TRUE(bv_device_is_started(device.get()));
    EXPECT_EQ(bv_device_stop(device.get()), BV_SUCCESS);
    EXPECT_EQ(bv_device_get_state(device.get()), BV_STATE_STOPPED);
    bv_device_uninit(device.get());

    EXPECT_EQ(bv_device_start(device.get()), BV_DEVICE_NOT_INITIALIZED);
    EXPECT_EQ(bv_device_stop(device.get()), BV_DEVICE_NOT_INITIALIZED);
    EXPECT_EQ(bv_device_start(nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_device_stop(nullptr), BV_INVALID_ARGS);
    EXPECT_FALSE(bv_device_is_started(nullptr));
    EXPECT_EQ(bv_device_get_state(nullptr), 0u);
    EXPECT_EQ(bv_device_get_context(nullptr), nullptr);
    EXPECT_EQ(bv_device_get_log(nullptr), nullptr);
    bv_device_uninit(nullptr);
    bv_device_uninit(device.get());
}

TEST(NullDevice, MasterVolumeAndGain) {
    logged_context ctx(bv_backend_null);
    bv_device_config config = bv_device_config_init(bv_device_type_playback);
    auto device = std::make_unique<bv_device>();
    ASSERT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_SUCCESS);
    EXPECT_EQ(bv_device_get_log(device.get()), &ctx.log);
    struct volume_case {
        float volume;
        bv_result expected;
    };
    const volume_case cases[] = {{0.0f, BV_SUCCESS},       {0.25f, BV_SUCCESS},
                                 {1.0f, BV_SUCCESS},       {1.5f, BV_INVALID_ARGS},
                                 {-0.1f, BV_INVALID_ARGS}, {std::nanf(""), BV_INVALID_ARGS}};
    float volume = 0.0f;
    for (const volume_case& c : cases) {
        ASSERT_EQ(bv_device_set_master_volume(device.get(), 0.75f), BV_SUCCESS);
        EXPECT_EQ(bv_device_set_master_volume(device.get(), c.volume), c.expected);
        ASSERT_EQ(bv_device_get_master_volume(device.get(), &volume), BV_SUCCESS);
        EXPECT_EQ(volume, c.expected == BV_SUCCESS ? c.volume : 0.75f);
    }
    EXPECT_EQ(bv_device_set_master_gain_db(device.get(), 1.0f), BV_INVALID_ARGS);
    EXPECT_EQ(bv_device_set_master_gain_db(device.get(), -6.0f), BV_SUCCESS);
    ASSERT_EQ(bv_device_get_master_volume(device.get(), &volume), BV_SUCCESS);
    EXPECT_NEAR(volume, 0.501f, 0.001f);
    float gain = 0.0f;
    EXPECT_EQ(bv_device_get_master_gain_db(device.get(), &gain), BV_SUCCESS);
    EXPECT_NEAR(gain, -6.0f, 1e-4f);
    ASSERT_EQ(bv_device_set_master_volume(device.get(), 0.0f), BV_SUCCESS);
    EXPECT_EQ(bv_device_get_master_gain_db(device.get(), &gain), BV_SUCCESS);
    EXPECT_TRUE(std::isinf(gain) && gain < 0);
    volume = 9.0f;
    EXPECT_EQ(bv_device_get_master_volume(nullptr, &volume), BV_INVALID_ARGS);
    EXPECT_EQ(volume, 0.0f);
    EXPECT_EQ(bv_device_get_master_volume(device.get(), nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_device_set_master_volume(nullptr, 0.5f), BV_INVALID_ARGS);
    bv_device_uninit(device.get());
}

TEST(NullDevice, InitExOwnsItsContextAndNamesFallBack) {
    const bv_backend backends[] = {bv_backend_null};
    bv_device_config config = bv_device_config_init(bv_device_type_duplex);
    bvtest::counting_allocator allocator;
    bv_context_config contextConfig = bv_context_config_init();
    contextConfig.allocationCallbacks = allocator.callbacks();
    auto device = std::make_unique<bv_device>();
    ASSERT_EQ(bv_device_init_ex(backends, 1, &contextConfig, &config, device.get()), BV_SUCCESS);
    EXPECT_TRUE(device->ownsContext);
    EXPECT_STREQ(device->capture.name, "NULL Capture Device");
    bv_device_uninit(device.get());
    EXPECT_TRUE(allocator.live.empty());
    EXPECT_GT(allocator.allocations(), 0u);

    EXPECT_EQ(bv_device_init_ex(backends, 0, nullptr, &config, device.get()), BV_NO_BACKEND);
    EXPECT_EQ(bv_device_init_ex(backends, 1, nullptr, nullptr, device.get()), BV_INVALID_ARGS);

    // An id the Null backend does not know: the info query fails and the fallback name is used.
    logged_context ctx(bv_backend_null);
    bv_device_id unknown;
    std::memset(&unknown, 0, sizeof(unknown));
    unknown.nullbackend = 1;
    config = bv_device_config_init(bv_device_type_playback);
    config.playback.pDeviceID = &unknown;
    ASSERT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_SUCCESS);
    EXPECT_STREQ(device->playback.name, "Playback Device");
    bv_device_uninit(device.get());
}

// ---------------------------------------------------------------------------------------------
// Null backend: data at the configured rate, with conversion and resampling on the path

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
    logged_context ctx(bv_backend_custom, &custom);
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
    logged_context ctx(bv_backend_null);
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

TEST(NullDevice, InformationBlockDescribesTheConversion) {
    bv_backend_ops custom{};
    custom.initContext = fixed_null_init_context;
    logged_context ctx(bv_backend_custom, &custom);
    std::vector<std::string> info;
    bv_log_register_callback(
        &ctx.log,
        bv_log_callback_init(
            [](void* pUserData, uint32_t level, const char* pText) {
                if (level == BV_LOG_LEVEL_INFO)
                    static_cast<std::vector<std::string>*>(pUserData)->emplace_back(pText);
            },
            &info));
    bv_device_config config = bv_device_config_init(bv_device_type_playback);
    config.sampleRate = 44100;
    config.playback.format = bv_format_s16;
    config.playback.channels = 1;
    auto device = std::make_unique<bv_device>();
    ASSERT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_SUCCESS);
    bv_device_uninit(device.get());
    const std::vector<std::string> expected = {
        std::string("[") + bv_get_backend_name(bv_backend_custom) + "]\n",
        "  NULL Playback Device (Playback)\n",
        std::string("    Format:      ") + bv_get_format_name(bv_format_s16) + " -> " +
            bv_get_format_name(bv_format_f32) + "\n",
        "    Channels:    1 -> 2\n",
        "    Sample Rate: 44100 -> 48000\n",
        "    Buffer Size: 480*3 (1440)\n",
        "    Conversion:\n",
        "      Pre Format Conversion:    YES\n",
        "      Post Format Conversion:   NO\n",
        "      Channel Routing:          YES\n",
        "      Resampling:               YES\n",
        "      Passthrough:              NO\n",
    };
    ASSERT_GE(info.size(), expected.size());
    const std::vector<std::string> tail(info.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                        info.end());
    EXPECT_EQ(tail, expected);
}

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
    logged_context ctx(bv_backend_null);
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

TEST(NullDevice, TinyConfiguredStackIsRaisedToTheAudioThreadMinimum) {
    bv_context_config contextConfig = bv_context_config_init();
    contextConfig.threadStackSize = 4096; // far too small for the staging buffers
    const bv_backend backend = bv_backend_null;
    bv_context context;
    ASSERT_EQ(bv_context_init(&backend, 1, &contextConfig, &context), BV_SUCCESS);
    rate_probe probe;
    bv_device_config config = bv_device_config_init(bv_device_type_duplex);
    config.dataCallback = [](bv_device* pDevice, void*, const void*, uint32_t frameCount) {
        static_cast<rate_probe*>(pDevice->pUserData)->frames.fetch_add(frameCount);
    };
    config.pUserData = &probe;
    auto device = std::make_unique<bv_device>();
    ASSERT_EQ(bv_device_init(&context, &config, device.get()), BV_SUCCESS);
    ASSERT_EQ(bv_device_start(device.get()), BV_SUCCESS);
    bv_sleep(100);
    EXPECT_EQ(bv_device_stop(device.get()), BV_SUCCESS);
    bv_device_uninit(device.get());
    bv_context_uninit(&context);
    EXPECT_GT(probe.frames.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Types, NullDeviceRate,
                         ::testing::Values(bv_device_type_playback, bv_device_type_capture,
                                           bv_device_type_duplex));

} // namespace
