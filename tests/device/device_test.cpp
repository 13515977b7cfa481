/*
 * Exercises device configuration, validation, start and stop, volume, naming and conversion,
 * mostly against the Null backend. Tests built on logged_context get a log whose errors and
 * warnings are gathered in memory, so they can check both the returned code and the text posted.
 * Tests that need a known endpoint plug in a small custom backend fixed at f32 stereo 48000, which
 * makes the conversion stages predictable. A device that was initialized is uninitialized before
 * the context it was made on goes away.
 */
#include "support/test_support.h"

#include "core/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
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

// Installed as the context's error callback and ignores what it gets; the tests read failures from
// the log sink instead.
void on_error(bv_context*, bv_device*, uint32_t level, const char* pMessage) {
    (void)level;
    (void)pMessage;
}

void on_log(void* pUserData, uint32_t level, const char* pMessage) {
    auto* sink = static_cast<message_sink*>(pUserData);
    // emplace_back builds a std::string, so the sink keeps its own copy and nothing depends on the
    // log's buffer after the call. Levels other than error and warning are dropped.
    if (level == BV_LOG_LEVEL_ERROR) sink->errors.emplace_back(pMessage);
    if (level == BV_LOG_LEVEL_WARNING) sink->warnings.emplace_back(pMessage);
}

// A context on one backend whose log messages land in a sink.
struct logged_context {
    bv_context context{};
    bv_log log{};
    message_sink sink;
    // True only once bv_context_init has succeeded. The destructor reads it so that a context that
    // never came up is not uninitialized.
    bool ready = false;

    // Only one backend is offered, so there is no falling back to another. The checks are EXPECT
    // because the fatal ASSERT macros return from the function and cannot be used in a
    // constructor.
    explicit logged_context(bv_backend backend, const bv_backend_ops* pCustom = nullptr,
                            void* pUserData = nullptr) {
        EXPECT_EQ(bv_log_init(nullptr, &log), BV_SUCCESS);
        // The callback holds the address of the sink member, so a logged_context has to stay where
        // it was built. Registering before bv_context_init lets messages from the context's own
        // setup reach the sink too.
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
        // The context goes first because it was given a pointer to the log; the other order would
        // tear the context down with a dead log.
        if (ready) bv_context_uninit(&context);
        bv_log_uninit(&log);
    }
};

// Matches by substring, so a case may give only part of a message. For example "Capture channel
// count cannot exceed 32." is found inside the longer text that starts with the function name. An
// empty list gives false.
bool has_message(const std::vector<std::string>& messages, const std::string& text) {
    for (const std::string& m : messages) {
        if (m.find(text) != std::string::npos) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Configuration and validation

TEST(DeviceConfig, InitSetsTypeAndResamplingDefaultsOnly) {
    const bv_device_config config = bv_device_config_init(bv_device_type_duplex);
    EXPECT_EQ(config.deviceType, bv_device_type_duplex);
    EXPECT_EQ(config.resampling.linear.lpfOrder, 4u);
    EXPECT_EQ(config.resampling.externalQuality, 3u);
    EXPECT_EQ(config.resampling.algorithm, bv_resample_algorithm_linear);
    EXPECT_EQ(config.resampling.sinc.quality, 2u);
    bv_device_config expected;
    // memset rather than member-wise setup, because the memcmp below also compares padding bytes.
    // The algorithm is not set here, so equality also requires bv_resample_algorithm_linear to be
    // zero.
    std::memset(&expected, 0, sizeof(expected));
    expected.deviceType = bv_device_type_duplex;
    expected.resampling.linear.lpfOrder = 4;
    expected.resampling.externalQuality = 3;
    expected.resampling.sinc.quality = 2;
    EXPECT_EQ(std::memcmp(&config, &expected, sizeof(config)), 0);
    // Pins the size of the reserved block, so a change to it shows up here.
    EXPECT_EQ(sizeof(config.reserved), 60u);
}

// One row per config. The type is an int so that values outside the enum, such as 0 and 5, can be
// listed. A null message marks a config that must be accepted.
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
    // The channel limit is 32, so 33 is the first count refused, and it is checked on whichever
    // sides the device type uses. A map that names a channel twice, such as {1,1}, is refused,
    // while {0,0} counts as blank and passes although its entries are equal. Order does not
    // matter: {3,2} is accepted. A filled map with a channel count of 0 is refused.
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
        // A fresh context and sink for each case, so an error left by an earlier row cannot
        // satisfy a later one.
        logged_context ctx(bv_backend_null);
        bv_device_config config = bv_device_config_init(static_cast<bv_device_type>(c.type));
        config.capture.channels = c.captureChannels;
        config.playback.channels = c.playbackChannels;
        // The 2 is a byte count, which covers both entries as long as bv_channel is one byte wide.
        // The rest of the map stays as bv_device_config_init left it.
        std::memcpy(config.capture.channelMap, c.captureMap, 2);
        std::memcpy(config.playback.channelMap, c.playbackMap, 2);
        // Bytes that an over-long copy of the playback map would carry into the device record.
        config.playback.channelMixMode = bv_channel_mix_mode_weighted;
        auto device = std::make_unique<bv_device>();
        EXPECT_EQ(bv_device_init(&ctx.context, &config, device.get()), c.expected);
        // A refused device must still answer bv_device_get_state, reporting uninitialized, and it
        // gets no uninit. An accepted one starts out stopped.
        if (c.message != nullptr) {
            EXPECT_TRUE(has_message(ctx.sink.errors, c.message));
            EXPECT_EQ(bv_device_get_state(device.get()), BV_STATE_UNINITIALIZED);
        } else {
            EXPECT_EQ(bv_device_get_state(device.get()), BV_STATE_STOPPED);
            // A capture device leaves its playback side unset: even the row that asks for 100
            // playback channels must end with unknown format and 0 channels.
            if (c.type == bv_device_type_capture) {
                EXPECT_EQ(device->playback.internalFormat, bv_format_unknown);
                EXPECT_EQ(device->playback.internalChannels, 0u);
            }
            bv_device_uninit(device.get());
        }
    }
}

TEST(DeviceValidation, NullArguments) {
    logged_context ctx(bv_backend_null);
    bv_device_config config = bv_device_config_init(bv_device_type_playback);
    // The context is valid in both calls, so the refusal can be posted to its log even when there
    // is no device record to report through.
    EXPECT_EQ(bv_device_init(&ctx.context, &config, nullptr), BV_INVALID_ARGS);
    EXPECT_TRUE(has_message(ctx.sink.errors,
                            "bv_device_init() called with invalid arguments (pDevice == NULL)."));
    auto device = std::make_unique<bv_device>();
    EXPECT_EQ(bv_device_init(&ctx.context, nullptr, device.get()), BV_INVALID_ARGS);
    EXPECT_TRUE(has_message(ctx.sink.errors,
                            "bv_device_init() called with invalid arguments (pConfig == NULL)."));
}

// ---------------------------------------------------------------------------------------------
// Lifecycle, volume and the information block, on the Null backend where an endpoint will do

TEST(Device, MisuseGivesWarningsAndResults) {
    // Takes one capture device through stop, start, start, stop, uninit, and the order matters
    // because each result depends on the state the previous call left. A redundant call is refused
    // with a warning, not an error, and changes nothing: after the second start the device still
    // counts as started.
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

    // The record's storage outlives the uninit, so start and stop can tell that the device is not
    // initialized. That result is kept apart from BV_INVALID_ARGS, which is for a null pointer.
    EXPECT_EQ(bv_device_start(device.get()), BV_DEVICE_NOT_INITIALIZED);
    EXPECT_EQ(bv_device_stop(device.get()), BV_DEVICE_NOT_INITIALIZED);
    EXPECT_EQ(bv_device_start(nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_device_stop(nullptr), BV_INVALID_ARGS);
    EXPECT_FALSE(bv_device_is_started(nullptr));
    EXPECT_EQ(bv_device_get_state(nullptr), 0u);
    EXPECT_EQ(bv_device_get_context(nullptr), nullptr);
    EXPECT_EQ(bv_device_get_log(nullptr), nullptr);
    // Uninitializing null, or the same device a second time, must do nothing. There is no result
    // to check; getting past these calls is the test.
    bv_device_uninit(nullptr);
    bv_device_uninit(device.get());
}

TEST(Device, MasterVolumeAndGain) {
    logged_context ctx(bv_backend_null);
    bv_device_config config = bv_device_config_init(bv_device_type_playback);
    auto device = std::make_unique<bv_device>();
    ASSERT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_SUCCESS);
    // The device has no log of its own and reports the one its context was given.
    EXPECT_EQ(bv_device_get_log(device.get()), &ctx.log);
    struct volume_case {
        float volume;
        bv_result expected;
    };
    // The accepted range is 0 to 1 with both ends included. NaN has its own row because it
    // compares false with everything, so a check written only as "below 0 or above 1" would let it
    // through.
    const volume_case cases[] = {{0.0f, BV_SUCCESS},       {0.25f, BV_SUCCESS},
                                 {1.0f, BV_SUCCESS},       {1.5f, BV_INVALID_ARGS},
                                 {-0.1f, BV_INVALID_ARGS}, {std::nanf(""), BV_INVALID_ARGS}};
    float volume = 0.0f;
    for (const volume_case& c : cases) {
        // Back to 0.75, a value that is not in the table, so that a refused call can be seen to
        // leave the old volume alone. After 1.5 is refused, for instance, the volume read back
        // must still be 0.75.
        ASSERT_EQ(bv_device_set_master_volume(device.get(), 0.75f), BV_SUCCESS);
        EXPECT_EQ(bv_device_set_master_volume(device.get(), c.volume), c.expected);
        ASSERT_EQ(bv_device_get_master_volume(device.get(), &volume), BV_SUCCESS);
        EXPECT_EQ(volume, c.expected == BV_SUCCESS ? c.volume : 0.75f);
    }
    // Gain maps to volume as 10^(dB/20). One decibel would be about 1.122, above the limit of 1,
    // so it is refused; -6 dB gives about 0.501.
    EXPECT_EQ(bv_device_set_master_gain_db(device.get(), 1.0f), BV_INVALID_ARGS);
    EXPECT_EQ(bv_device_set_master_gain_db(device.get(), -6.0f), BV_SUCCESS);
    ASSERT_EQ(bv_device_get_master_volume(device.get(), &volume), BV_SUCCESS);
    EXPECT_NEAR(volume, 0.501f, 0.001f);
    float gain = 0.0f;
    EXPECT_EQ(bv_device_get_master_gain_db(device.get(), &gain), BV_SUCCESS);
    EXPECT_NEAR(gain, -6.0f, 1e-4f);
    ASSERT_EQ(bv_device_set_master_volume(device.get(), 0.0f), BV_SUCCESS);
    EXPECT_EQ(bv_device_get_master_gain_db(device.get(), &gain), BV_SUCCESS);
    // Volume 0 has no finite gain: its logarithm is minus infinity, and the call still succeeds.
    EXPECT_TRUE(std::isinf(gain) && gain < 0);
    // Starts at 9 to show that the failing call writes 0 to the output instead of leaving it
    // untouched.
    volume = 9.0f;
    EXPECT_EQ(bv_device_get_master_volume(nullptr, &volume), BV_INVALID_ARGS);
    EXPECT_EQ(volume, 0.0f);
    EXPECT_EQ(bv_device_get_master_volume(device.get(), nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_device_set_master_volume(nullptr, 0.5f), BV_INVALID_ARGS);
    bv_device_uninit(device.get());
}

TEST(Device, InitExOwnsItsContextAndNamesFallBack) {
    const bv_backend backends[] = {bv_backend_null};
    bv_device_config config = bv_device_config_init(bv_device_type_duplex);
    // Counts what the context and device allocate. The live list must be empty after uninit, and
    // the allocation count must be above zero, since otherwise the empty list would prove nothing.
    bvtest::counting_allocator allocator;
    bv_context_config contextConfig = bv_context_config_init();
    contextConfig.allocationCallbacks = allocator.callbacks();
    auto device = std::make_unique<bv_device>();
    ASSERT_EQ(bv_device_init_ex(backends, 1, &contextConfig, &config, device.get()), BV_SUCCESS);
    // No context is passed in, so the device makes one itself and bv_device_uninit has to release
    // that as well.
    EXPECT_TRUE(device->ownsContext);
    EXPECT_STREQ(device->capture.name, "NULL Capture Device");
    bv_device_uninit(device.get());
    EXPECT_TRUE(allocator.live.empty());
    EXPECT_GT(allocator.allocations(), 0u);

    // An empty backend list leaves nothing to try, which is BV_NO_BACKEND and not an argument
    // error. A null context config is fine; a null device config is not.
    EXPECT_EQ(bv_device_init_ex(backends, 0, nullptr, &config, device.get()), BV_NO_BACKEND);
    EXPECT_EQ(bv_device_init_ex(backends, 1, nullptr, nullptr, device.get()), BV_INVALID_ARGS);

    // An id the Null backend does not know: the info query fails and the fallback name is used.
    logged_context ctx(bv_backend_null);
    bv_device_id unknown;
    std::memset(&unknown, 0, sizeof(unknown));
    unknown.nullbackend = 1;
    config = bv_device_config_init(bv_device_type_playback);
    // The config stores only a pointer, so unknown must stay alive until bv_device_init has
    // returned. An id the backend does not know costs the device its name but does not stop it
    // from opening.
    config.playback.pDeviceID = &unknown;
    ASSERT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_SUCCESS);
    EXPECT_STREQ(device->playback.name, "Playback Device");
    bv_device_uninit(device.get());
}

// A playback endpoint fixed at f32 stereo 48000 with 480-frame periods, whatever the client asks,
// so that a client format puts every conversion stage on the path.
bv_result fixed_endpoint_init_context(bv_context*, const bv_context_config*, bv_backend_ops*) {
    return BV_SUCCESS;
}

// Overwrites the descriptor with the endpoint's real settings, and the device builds its converter
// between those and the client's. Only the playback descriptor is filled, so this backend serves
// playback devices alone. The period count is left as it came in; the information block test
// expects it to be 3.
bv_result fixed_endpoint_init_device(bv_device*, const bv_device_config*,
                                     bv_device_descriptor* pPlayback, bv_device_descriptor*) {
    pPlayback->format = bv_format_f32;
    pPlayback->channels = 2;
    pPlayback->sampleRate = 48000;
    bv_get_standard_channel_map(bv_standard_channel_map_default, 2, pPlayback->channelMap);
    pPlayback->periodSizeInFrames = 480;
    return BV_SUCCESS;
}

bv_result fixed_endpoint_info(bv_context*, bv_device_type, const bv_device_id*,
                              bv_device_info* pInfo) {
    // snprintf cuts the name to the size of the field and terminates it.
    std::snprintf(pInfo->name, sizeof(pInfo->name), "%s", "Fixed Playback Device");
    return BV_SUCCESS;
}

bv_backend_ops fixed_endpoint_ops() {
    // Value-initialized, so operations that are not assigned here stay null. The tests that use
    // this table initialize and uninitialize a device but do not start it.
    bv_backend_ops custom{};
    custom.initContext = fixed_endpoint_init_context;
    custom.initDevice = fixed_endpoint_init_device;
    custom.getDeviceInfo = fixed_endpoint_info;
    return custom;
}

TEST(Device, InformationBlockDescribesTheConversion) {
    const bv_backend_ops custom = fixed_endpoint_ops();
    logged_context ctx(bv_backend_custom, &custom);
    std::vector<std::string> info;
    // The sink keeps only errors and warnings, so info lines need a callback of their own. The
    // lambda captures nothing, which lets it convert to a plain function pointer; the vector
    // reaches it through pUserData.
    bv_log_register_callback(
        &ctx.log,
        bv_log_callback_init(
            [](void* pUserData, uint32_t level, const char* pText) {
                if (level == BV_LOG_LEVEL_INFO)
                    static_cast<std::vector<std::string>*>(pUserData)->emplace_back(pText);
            },
            &info));
    bv_device_config config = bv_device_config_init(bv_device_type_playback);
    // The client side is s16 mono at 44100 against f32 stereo at 48000, so format, channel count
    // and rate all differ.
    config.sampleRate = 44100;
    config.playback.format = bv_format_s16;
    config.playback.channels = 1;
    auto device = std::make_unique<bv_device>();
    ASSERT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_SUCCESS);
    bv_device_uninit(device.get());
    // Samples go from s16 to f32 ahead of the other stages, and f32 is what the endpoint takes, so
    // no conversion is needed at the end. The buffer line is 480 frames times 3 periods, 1440 in
    // all.
    const std::vector<std::string> expected = {
        std::string("[") + bv_get_backend_name(bv_backend_custom) + "]\n",
        "  Fixed Playback Device (Playback)\n",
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
    // Fatal on purpose: with fewer than the 12 expected lines, the subtraction below would point
    // before the start of the vector.
    ASSERT_GE(info.size(), expected.size());
    // Only the last 12 lines are compared, so lines ahead of the block do not matter, but nothing
    // at info level may follow it, uninit included.
    const std::vector<std::string> tail(info.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                        info.end());
    EXPECT_EQ(tail, expected);
}

// The device builds its converter with the resampling settings it is given, sinc included, and
// releases the resampler's memory at uninit (the sanitizer stage's leak check).
TEST(Device, ConverterTakesTheSincAlgorithm) {
    const bv_backend_ops custom = fixed_endpoint_ops();
    logged_context ctx(bv_backend_custom, &custom);
    bv_device_config config = bv_device_config_init(bv_device_type_playback);
    config.sampleRate = 44100;
    // Format and channels equal the endpoint's, so the rate, 44100 to 48000, is the only
    // difference and the reason for a resampler.
    config.playback.format = bv_format_f32;
    config.playback.channels = 2;
    config.resampling.algorithm = bv_resample_algorithm_sinc;
    config.resampling.sinc.quality = 3;
    auto device = std::make_unique<bv_device>();
    ASSERT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_SUCCESS);
    // A reference into the device record, so it may be read only until the uninit below.
    const bv_data_converter& converter = device->playback.converter;
    ASSERT_TRUE(converter.hasResampler);
    ASSERT_NE(converter.resampler.pSinc, nullptr);
    EXPECT_EQ(converter.resampler.config.sincQuality, 3u);
    // Level 3 from 44100 to 48000: the FFT low-pass's delay and block and the interpolator's.
    EXPECT_EQ(bv_data_converter_get_input_latency(&converter), 1856u);
    bv_device_uninit(device.get());

    // The only change from the accepted config is the sinc quality, so the refusal can come from
    // nothing else.
    config.resampling.sinc.quality = 5;
    auto refused = std::make_unique<bv_device>();
    EXPECT_EQ(bv_device_init(&ctx.context, &config, refused.get()), BV_INVALID_ARGS);
}

TEST(Device, TinyConfiguredStackIsRaisedToTheAudioThreadMinimum) {
    bv_context_config contextConfig = bv_context_config_init();
    contextConfig.threadStackSize = 4096; // far too small for the staging buffers
    const bv_backend backend = bv_backend_null;
    bv_context context;
    ASSERT_EQ(bv_context_init(&backend, 1, &contextConfig, &context), BV_SUCCESS);
    // Atomic because the data callback runs on the device's audio thread, not on the thread of the
    // test.
    std::atomic<uint64_t> frames{0};
    bv_device_config config = bv_device_config_init(bv_device_type_duplex);
    config.dataCallback = [](bv_device* pDevice, void*, const void*, uint32_t frameCount) {
        static_cast<std::atomic<uint64_t>*>(pDevice->pUserData)->fetch_add(frameCount);
    };
    config.pUserData = &frames;
    auto device = std::make_unique<bv_device>();
    ASSERT_EQ(bv_device_init(&context, &config, device.get()), BV_SUCCESS);
    ASSERT_EQ(bv_device_start(device.get()), BV_SUCCESS);
    // Gives the audio thread 100 ms to run its callback; a stack left at 4096 bytes would fail
    // here.
    bv_sleep(100);
    EXPECT_EQ(bv_device_stop(device.get()), BV_SUCCESS);
    bv_device_uninit(device.get());
    bv_context_uninit(&context);
    // Read after stop and uninit, when no callback can add to it. The exact count depends on
    // timing, so only progress is checked.
    EXPECT_GT(frames.load(), 0u);
}

} // namespace
