// The data path through backends written here: a worker-driven one whose transfers are scripted
// and a callback-driven one that the test drives itself, so that every frame can be checked.
#include "support/test_support.h"

#include "core/thread.h"
#include "device/device_internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct script {
    // Endpoint side the backend answers with.
    bv_format format = bv_format_f32;
    uint32_t channels = 2;
    uint32_t sampleRate = 48000;
    uint32_t periodFrames = 1000;
    bool workerDriven = true;
    bool hasRead = true;
    bool hasWrite = true;
    // Transfers: calls numbered from 0; this call and later ones fail, ending the loop.
    uint32_t failTransferFrom = UINT32_MAX;
    bv_result startResult = BV_SUCCESS;
    bool answerNoFormat = false; // initDevice succeeds but leaves the format unset
    // With ownLoop the backend runs its own data loop, which returns loopResult at once (a
    // device lost) or, for BV_SUCCESS, once the device leaves the started state.
    bool ownLoop = false;
    bv_result loopResult = BV_SUCCESS;
    std::atomic<int> uninitCalls{0};

    std::atomic<uint32_t> transferCalls{0};
    std::atomic<int> startCalls{0};
    std::atomic<int> stopCalls{0};
    std::vector<uint32_t> chunks;
    std::vector<uint8_t> written; // bytes of the frames handed to writeFrames
    int16_t nextRead = 1000;      // s16 ramp that readFrames produces

    // What the worker did at the end of each run, in order: "error: <text>" for every error
    // reported with the device, "stop in state <n>" for every stop callback.
    std::vector<std::string> events;
};

script* script_of(bv_device* pDevice) {
    return static_cast<script*>(pDevice->pContext->pUserData);
}

bv_result fake_init_context(bv_context*, const bv_context_config*, bv_backend_ops*) {
    return BV_SUCCESS;
}
bv_result fake_uninit_context(bv_context*) {
    return BV_SUCCESS;
}

bv_result fake_init_device(bv_device* pDevice, const bv_device_config*,
                           bv_device_descriptor* pPlayback, bv_device_descriptor* pCapture) {
    script* s = script_of(pDevice);
    for (bv_device_descriptor* d : {pPlayback, pCapture}) {
        d->format = s->format;
        d->channels = s->channels;
        d->sampleRate = s->sampleRate;
        bv_get_standard_channel_map(bv_standard_channel_map_default, s->channels, d->channelMap);
        d->periodSizeInFrames = s->periodFrames;
        if (s->answerNoFormat) d->format = bv_format_unknown;
    }
    return BV_SUCCESS;
}
bv_result fake_uninit_device(bv_device* pDevice) {
    script_of(pDevice)->uninitCalls += 1;
    return BV_SUCCESS;
}
bv_result fake_start(bv_device* pDevice) {
    script_of(pDevice)->startCalls += 1;
    return script_of(pDevice)->startResult;
}
bv_result fake_stop(bv_device* pDevice) {
    script_of(pDevice)->stopCalls += 1;
    return BV_SUCCESS;
}

bv_result fake_write(bv_device* pDevice, const void* pFrames, uint32_t frameCount,
                     uint32_t* pWritten) {
    script* s = script_of(pDevice);
    if (s->transferCalls.fetch_add(1) >= s->failTransferFrom) return BV_ERROR;
    bv_sleep(1); // an endpoint takes time to consume; keeps an unscripted run from racing
    const uint32_t bpf =
        bv::frame_bytes(pDevice->playback.internalFormat, pDevice->playback.internalChannels);
    const uint8_t* p = static_cast<const uint8_t*>(pFrames);
    s->written.insert(s->written.end(), p, p + static_cast<size_t>(frameCount) * bpf);
    s->chunks.push_back(frameCount);
    if (pWritten != nullptr) *pWritten = frameCount;
    return BV_SUCCESS;
}

bv_result fake_loop(bv_device* pDevice) {
    script* s = script_of(pDevice);
    if (s->loopResult != BV_SUCCESS) return s->loopResult;
    while (bv::device_state(pDevice) == BV_STATE_STARTED)
        bv_sleep(1);
    return BV_SUCCESS;
}

bv_result fake_read(bv_device* pDevice, void* pFrames, uint32_t frameCount, uint32_t* pRead) {
    script* s = script_of(pDevice);
    if (s->transferCalls.fetch_add(1) >= s->failTransferFrom) return BV_ERROR;
    int16_t* p = static_cast<int16_t*>(pFrames);
    for (uint32_t i = 0; i < frameCount * pDevice->capture.internalChannels; ++i)
        p[i] = s->nextRead++;
    s->chunks.push_back(frameCount);
    *pRead = frameCount;
    return BV_SUCCESS;
}

// Application side: what the callback writes and what it saw.
struct client {
    std::atomic<int> stopCallbacks{0};
    std::vector<uint32_t> calls;
    std::vector<int16_t> seenInput;
    float outputValue = 0.0f;
    int16_t outputS16 = 0;
    bool writeOutput = true;
    bool echo = false; // copy the input to the output (same format and channels)
    // Each callback calls start, stop and uninit on its own device and notes the two results
    // and the state after the uninit.
    bool reenter = false;
    std::vector<std::string> reentered;
};

void reenter_device(bv_device* pDevice, const char* pFrom) {
    client* c = static_cast<client*>(pDevice->pUserData);
    const bv_result started = bv_device_start(pDevice);
    const bv_result stopped = bv_device_stop(pDevice);
    bv_device_uninit(pDevice);
    c->reentered.push_back(std::string(pFrom) + ": " + std::to_string(started) + " " +
                           std::to_string(stopped) + " state " +
                           std::to_string(bv_device_get_state(pDevice)));
}

void on_data(bv_device* pDevice, void* pOutput, const void* pInput, uint32_t frameCount) {
    client* c = static_cast<client*>(pDevice->pUserData);
    c->calls.push_back(frameCount);
    if (c->reenter) reenter_device(pDevice, "data");
    const uint32_t outSamples = frameCount * pDevice->playback.channels;
    if (c->echo) {
        std::memcpy(pOutput, pInput,
                    static_cast<size_t>(frameCount) *
                        bv::frame_bytes(pDevice->capture.format, pDevice->capture.channels));
        return;
    }
    if (pInput != nullptr && pDevice->capture.format == bv_format_s16) {
        const int16_t* in = static_cast<const int16_t*>(pInput);
        c->seenInput.insert(c->seenInput.end(), in, in + frameCount * pDevice->capture.channels);
    }
    if (pOutput != nullptr && c->writeOutput) {
        if (pDevice->playback.format == bv_format_f32) {
            float* out = static_cast<float*>(pOutput);
            for (uint32_t i = 0; i < outSamples; ++i)
                out[i] = (i & 1) ? -c->outputValue : c->outputValue;
        } else if (pDevice->playback.format == bv_format_s16) {
            int16_t* out = static_cast<int16_t*>(pOutput);
            for (uint32_t i = 0; i < outSamples; ++i)
                out[i] = c->outputS16;
        }
    }
}

void on_stop(bv_device* pDevice) {
    script_of(pDevice)->events.push_back("stop in state " +
                                         std::to_string(bv_device_get_state(pDevice)));
    client* c = static_cast<client*>(pDevice->pUserData);
    if (c->reenter) reenter_device(pDevice, "stop");
    c->stopCallbacks += 1;
}

// Errors reported with a device land among the run's events; others are not expected here.
void on_error(bv_context* pContext, bv_device* pDevice, uint32_t level, const char* pMessage) {
    script* s = static_cast<script*>(pContext->pUserData);
    if (pDevice != nullptr && level == BV_LOG_LEVEL_ERROR)
        s->events.push_back(std::string("error: ") + pMessage);
}

struct rig {
    script s;
    client app;
    bv_context context{};
    bv_device device{};
    bv_log log{};
    std::vector<std::string> warnings;

    static void on_log(void* pUserData, uint32_t level, const char* pMessage) {
        if (level == BV_LOG_LEVEL_WARNING)
            static_cast<rig*>(pUserData)->warnings.emplace_back(pMessage);
    }

    bv_result init(bv_device_type type, bv_device_config config) {
        bv_backend_ops ops{};
        ops.initContext = fake_init_context;
        ops.uninitContext = fake_uninit_context;
        ops.initDevice = fake_init_device;
        ops.uninitDevice = fake_uninit_device;
        ops.startDevice = fake_start;
        ops.stopDevice = fake_stop;
        if (s.workerDriven) {
            if (s.hasRead) ops.readFrames = fake_read;
            if (s.hasWrite) ops.writeFrames = fake_write;
            if (s.ownLoop) ops.runDataLoop = fake_loop;
        }
        EXPECT_EQ(bv_log_init(nullptr, &log), BV_SUCCESS);
        bv_log_register_callback(&log, bv_log_callback_init(on_log, this));
        bv_context_config contextConfig = bv_context_config_init();
        contextConfig.custom = ops;
        contextConfig.pUserData = &s;
        contextConfig.pLog = &log;
        contextConfig.errorCallback = on_error;
        const bv_backend backend = bv_backend_custom;
        EXPECT_EQ(bv_context_init(&backend, 1, &contextConfig, &context), BV_SUCCESS);
        config.deviceType = type;
        config.dataCallback = on_data;
        config.stopCallback = on_stop;
        config.pUserData = &app;
        return bv_device_init(&context, &config, &device);
    }
    ~rig() {
        bv_device_uninit(&device);
        bv_context_uninit(&context);
        bv_log_uninit(&log);
    }
    // The worker stops by itself once a transfer fails; the stop callback follows the state
    // change, so wait for it to have run `stopCallbacks` times in all.
    bool wait_until_stopped(int stopCallbacks = 1) {
        for (int i = 0; i < 5000; ++i) {
            if (app.stopCallbacks.load() >= stopCallbacks &&
                bv_device_get_state(&device) == BV_STATE_STOPPED)
                return true;
            bv_sleep(1);
        }
        return false;
    }
};

std::vector<float> as_floats(const std::vector<uint8_t>& bytes) {
    std::vector<float> f(bytes.size() / sizeof(float));
    std::memcpy(f.data(), bytes.data(), f.size() * sizeof(float));
    return f;
}

// ---------------------------------------------------------------------------------------------
// Worker-driven

TEST(WorkerDataPath, PlaybackChunksVolumeAndClipping) {
    struct clip_case {
        float volume;
        bool noClip;
        float written;
        float expected;
    };
    const clip_case cases[] = {
        {1.0f, false, 1.5f, 1.0f},  {1.0f, true, 1.5f, 1.5f}, {0.5f, false, 0.5f, 0.25f},
        {0.5f, false, 1.5f, 0.75f}, {0.5f, true, 4.0f, 2.0f}, {1.0f, false, 0.3f, 0.3f},
    };
    for (const clip_case& c : cases) {
        SCOPED_TRACE(c.written);
        rig r;
        r.s.failTransferFrom = 4; // two periods of 1000 frames, in chunks of 512 + 488
        r.app.outputValue = c.written;
        bv_device_config config = bv_device_config_init(bv_device_type_playback);
        config.noOutputClip = c.noClip;
        ASSERT_EQ(r.init(bv_device_type_playback, config), BV_SUCCESS);
        ASSERT_EQ(bv_device_set_master_volume(&r.device, c.volume), BV_SUCCESS);
        ASSERT_EQ(bv_device_start(&r.device), BV_SUCCESS);
        ASSERT_TRUE(r.wait_until_stopped());
        EXPECT_EQ(r.s.chunks, (std::vector<uint32_t>{512, 488, 512, 488}));
        // The chunk whose write fails has been pulled from the client already.
        EXPECT_EQ(r.app.calls, (std::vector<uint32_t>{512, 488, 512, 488, 512}));
        const std::vector<float> out = as_floats(r.s.written);
        ASSERT_EQ(out.size(), 4000u);
        for (size_t i = 0; i < out.size(); ++i) {
            const float expected = (i & 1) ? -c.expected : c.expected;
            ASSERT_EQ(out[i], expected) << "sample " << i;
        }
    }
}

TEST(WorkerDataPath, LoopThatEndsByItselfLeavesTheDeviceRestartable) {
    rig r;
    r.s.failTransferFrom = 2;
    ASSERT_EQ(r.init(bv_device_type_playback, bv_device_config_init(bv_device_type_playback)),
              BV_SUCCESS);
    std::vector<std::string> events;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(bv_device_start(&r.device), BV_SUCCESS);
        ASSERT_TRUE(r.wait_until_stopped(round));
        EXPECT_EQ(r.s.stopCalls.load(), round);
        EXPECT_EQ(r.app.stopCallbacks.load(), round);
        // The failure is reported with the device, then the stop callback sees it stopped.
        events.push_back("error: The device's data loop failed: Unknown error (-1).");
        events.push_back("stop in state 1");
        EXPECT_EQ(r.s.events, events);
        // Nothing is left running: a stop only warns, and the next start works.
        EXPECT_EQ(bv_device_stop(&r.device), BV_INVALID_OPERATION);
        EXPECT_EQ(bv_device_get_state(&r.device), BV_STATE_STOPPED);
    }
    EXPECT_EQ(r.s.startCalls.load(), 3);
    // The self-ended runs left no stop signal behind: this stop returns only once the worker
    // has stopped the backend and called back.
    r.s.failTransferFrom = UINT32_MAX;
    ASSERT_EQ(bv_device_start(&r.device), BV_SUCCESS);
    bv_sleep(5);
    EXPECT_EQ(bv_device_stop(&r.device), BV_SUCCESS);
    EXPECT_EQ(r.app.stopCallbacks.load(), 4);
    EXPECT_EQ(r.s.stopCalls.load(), 4);
    EXPECT_EQ(bv_device_get_state(&r.device), BV_STATE_STOPPED);
    // A requested stop is no failure; its stop callback too sees the device stopped.
    events.push_back("stop in state 1");
    EXPECT_EQ(r.s.events, events);
    ASSERT_FALSE(r.warnings.empty());
    EXPECT_EQ(r.warnings.back(), "bv_device_stop() called when the device is already stopped.");
}

TEST(WorkerDataPath, EveryWayARunFailsIsReportedBeforeTheStopCallback) {
    struct ending_case {
        const char* name;
        bool ownLoop;
        bool hasWrite;
        uint32_t failTransferFrom;
        bv_result loopResult;
        const char* error;
    };
    const ending_case cases[] = {
        {"first write fails", false, true, 0, BV_SUCCESS,
         "The device's data loop failed: Unknown error (-1)."},
        {"no writeFrames", false, false, UINT32_MAX, BV_SUCCESS,
         "The device's data loop failed: Not implemented (-29)."},
        {"own loop loses the device", true, true, UINT32_MAX, BV_NO_DEVICE,
         "The device's data loop failed: No device (-104)."},
    };
    for (const ending_case& c : cases) {
        SCOPED_TRACE(c.name);
        rig r;
        r.s.ownLoop = c.ownLoop;
        r.s.hasWrite = c.hasWrite;
        r.s.failTransferFrom = c.failTransferFrom;
        r.s.loopResult = c.loopResult;
        ASSERT_EQ(r.init(bv_device_type_playback, bv_device_config_init(bv_device_type_playback)),
                  BV_SUCCESS);
        ASSERT_EQ(bv_device_start(&r.device), BV_SUCCESS);
        ASSERT_TRUE(r.wait_until_stopped());
        EXPECT_EQ(r.s.events,
                  (std::vector<std::string>{std::string("error: ") + c.error, "stop in state 1"}));
        EXPECT_EQ(r.s.stopCalls.load(), 1);
    }
    // An own loop that returns because the device was stopped reports nothing.
    rig r;
    r.s.ownLoop = true;
    ASSERT_EQ(r.init(bv_device_type_playback, bv_device_config_init(bv_device_type_playback)),
              BV_SUCCESS);
    ASSERT_EQ(bv_device_start(&r.device), BV_SUCCESS);
    EXPECT_EQ(bv_device_stop(&r.device), BV_SUCCESS);
    EXPECT_EQ(r.s.events, (std::vector<std::string>{"stop in state 1"}));
}

TEST(WorkerDataPath, FailedBackendStartLeavesTheDeviceStopped) {
    rig r;
    r.s.startResult = BV_ERROR;
    ASSERT_EQ(r.init(bv_device_type_playback, bv_device_config_init(bv_device_type_playback)),
              BV_SUCCESS);
    EXPECT_EQ(bv_device_start(&r.device), BV_ERROR);
    EXPECT_EQ(bv_device_get_state(&r.device), BV_STATE_STOPPED);
    EXPECT_EQ(r.app.stopCallbacks.load(), 0);
    EXPECT_EQ(r.s.stopCalls.load(), 0);
    r.s.startResult = BV_SUCCESS;
    EXPECT_EQ(bv_device_start(&r.device), BV_SUCCESS);
    EXPECT_EQ(bv_device_stop(&r.device), BV_SUCCESS);
    EXPECT_EQ(bv_device_get_state(&r.device), BV_STATE_STOPPED);
    EXPECT_EQ(r.app.stopCallbacks.load(), 1);
    EXPECT_EQ(r.s.stopCalls.load(), 1);
}

TEST(WorkerDataPath, MissingWriteFramesIsNotImplemented) {
    rig r;
    r.s.hasWrite = false;
    ASSERT_EQ(r.init(bv_device_type_playback, bv_device_config_init(bv_device_type_playback)),
              BV_SUCCESS);
    EXPECT_EQ(bv::device_read_write_loop(&r.device), BV_NOT_IMPLEMENTED);
    EXPECT_EQ(r.s.transferCalls.load(), 0u);
    // Run by the worker, the loop returns at once and the device stops by itself.
    ASSERT_EQ(bv_device_start(&r.device), BV_SUCCESS);
    ASSERT_TRUE(r.wait_until_stopped());
    EXPECT_EQ(r.app.stopCallbacks.load(), 1);
    EXPECT_TRUE(r.app.calls.empty());
}

TEST(WorkerDataPath, CaptureInputIsScaledByTheVolumeBeforeTheCallback) {
    rig r;
    r.s.format = bv_format_s16;
    r.s.channels = 1;
    r.s.periodFrames = 3000; // capacity 2048 s16 mono frames: chunks 2048 + 952
    r.s.failTransferFrom = 2;
    ASSERT_EQ(r.init(bv_device_type_capture, bv_device_config_init(bv_device_type_capture)),
              BV_SUCCESS);
    ASSERT_EQ(bv_device_set_master_volume(&r.device, 0.5f), BV_SUCCESS);
    ASSERT_EQ(bv_device_start(&r.device), BV_SUCCESS);
    ASSERT_TRUE(r.wait_until_stopped());
    EXPECT_EQ(r.s.chunks, (std::vector<uint32_t>{2048, 952}));
    ASSERT_EQ(r.app.seenInput.size(), 3000u);
    for (size_t i = 0; i < r.app.seenInput.size(); ++i) {
        ASSERT_EQ(r.app.seenInput[i], static_cast<int16_t>((1000 + static_cast<int>(i)) / 2))
            << "frame " << i;
    }
}

TEST(WorkerDataPath, UnusableBackendAnswerTearsTheBackendDeviceDown) {
    rig r;
    r.s.answerNoFormat = true;
    EXPECT_EQ(r.init(bv_device_type_capture, bv_device_config_init(bv_device_type_capture)),
              BV_INVALID_ARGS);
    EXPECT_EQ(r.s.uninitCalls.load(), 1);
    EXPECT_EQ(bv_device_get_state(&r.device), BV_STATE_UNINITIALIZED);
}

// ---------------------------------------------------------------------------------------------
// Callback-driven

TEST(CallbackDataPath, OutputIsClearedUnlessPreClearIsOff) {
    struct preclear_case {
        const char* name;
        bool callback;
        bool noPreClear;
        float expected;
    };
    const preclear_case cases[] = {
        {"cleared", true, false, 0.0f},
        {"kept", true, true, 0.25f},
        // Without a callback nothing would overwrite the backend's buffer.
        {"no callback", false, true, 0.0f},
        {"no callback, clear on", false, false, 0.0f},
    };
    for (const preclear_case& c : cases) {
        SCOPED_TRACE(c.name);
        rig r;
        r.s.workerDriven = false;
        r.app.writeOutput = false;
        bv_device_config config = bv_device_config_init(bv_device_type_playback);
        config.noOutputPreClear = c.noPreClear;
        ASSERT_EQ(r.init(bv_device_type_playback, config), BV_SUCCESS);
        if (!c.callback) r.device.dataCallback = nullptr;
        std::vector<float> buffer(2 * 480, 0.25f);
        ASSERT_EQ(bv_device_handle_backend_data_callback(&r.device, buffer.data(), nullptr, 480),
                  BV_SUCCESS);
        for (float v : buffer)
            ASSERT_EQ(v, c.expected);
    }
}

TEST(CallbackDataPath, ClientCallsAreChunkedByTheStagingCapacity) {
    rig r;
    r.s.workerDriven = false;
    r.app.outputS16 = 16384;
    bv_device_config config = bv_device_config_init(bv_device_type_playback);
    config.playback.format = bv_format_s16; // 4 bytes per client frame: 1024 per call
    ASSERT_EQ(r.init(bv_device_type_playback, config), BV_SUCCESS);
    ASSERT_FALSE(r.device.playback.converter.isPassthrough);
    std::vector<float> buffer(2 * 2000, 9.0f);
    ASSERT_EQ(bv_device_handle_backend_data_callback(&r.device, buffer.data(), nullptr, 2000),
              BV_SUCCESS);
    EXPECT_EQ(r.app.calls, (std::vector<uint32_t>{1024, 976}));
    for (float v : buffer)
        ASSERT_EQ(v, 0.5f);
}

TEST(CallbackDataPath, ArgumentChecks) {
    rig r;
    r.s.workerDriven = false;
    ASSERT_EQ(r.init(bv_device_type_playback, bv_device_config_init(bv_device_type_playback)),
              BV_SUCCESS);
    float frames[2 * 4] = {};
    EXPECT_EQ(bv_device_handle_backend_data_callback(&r.device, nullptr, frames, 4),
              BV_INVALID_ARGS);
    EXPECT_EQ(bv_device_handle_backend_data_callback(&r.device, nullptr, nullptr, 4),
              BV_INVALID_ARGS);
    EXPECT_EQ(bv_device_handle_backend_data_callback(nullptr, frames, nullptr, 4), BV_INVALID_ARGS);
    // Callback-driven start and stop go straight to the backend.
    EXPECT_EQ(bv_device_start(&r.device), BV_SUCCESS);
    EXPECT_EQ(r.s.startCalls.load(), 1);
    EXPECT_EQ(bv_device_stop(&r.device), BV_SUCCESS);
    EXPECT_EQ(r.s.stopCalls.load(), 1);
    EXPECT_EQ(r.s.events, (std::vector<std::string>{"stop in state 1"}));
}

TEST(CallbackDataPath, StartStopAndUninitFromTheCallbacksAreRefused) {
    // The thread delivering audio, here the test's own, is inside the device only while it is in
    // bv_device_handle_backend_data_callback; the stop callback runs under the transition lock.
    const std::string refused =
        std::to_string(BV_INVALID_OPERATION) + " " + std::to_string(BV_INVALID_OPERATION);
    const bv_device_type types[] = {bv_device_type_playback, bv_device_type_capture,
                                    bv_device_type_duplex};
    for (bv_device_type type : types) {
        SCOPED_TRACE(type);
        rig r;
        r.s.workerDriven = false;
        ASSERT_EQ(r.init(type, bv_device_config_init(type)), BV_SUCCESS);
        ASSERT_EQ(bv_device_start(&r.device), BV_SUCCESS);
        r.app.reenter = true;
        std::vector<float> frames(2 * 64, 0.0f);
        const bool captures = type == bv_device_type_capture;
        ASSERT_EQ(bv_device_handle_backend_data_callback(&r.device,
                                                         captures ? nullptr : frames.data(),
                                                         captures ? frames.data() : nullptr, 64),
                  BV_SUCCESS);
        ASSERT_FALSE(r.app.reentered.empty());
        EXPECT_EQ(r.app.reentered.back(), "data: " + refused + " state 2");
        EXPECT_TRUE(bv_device_is_started(&r.device));
        r.app.reentered.clear();
        EXPECT_EQ(bv_device_stop(&r.device), BV_SUCCESS);
        EXPECT_EQ(r.app.reentered, (std::vector<std::string>{"stop: " + refused + " state 1"}));
        EXPECT_EQ(r.s.stopCalls.load(), 1);
        EXPECT_EQ(r.s.startCalls.load(), 1);
        // Out of the callbacks the same thread drives the device as usual.
        r.app.reenter = false;
        EXPECT_EQ(bv_device_start(&r.device), BV_SUCCESS);
        EXPECT_EQ(bv_device_stop(&r.device), BV_SUCCESS);
    }
}

TEST(CallbackDataPath, DuplexRingCarriesCaptureToPlaybackWithU8Silence) {
    rig r;
    r.s.workerDriven = false;
    r.s.format = bv_format_u8;
    r.s.channels = 1;
    r.s.periodFrames = 4;
    r.app.echo = true;
    ASSERT_EQ(r.init(bv_device_type_duplex, bv_device_config_init(bv_device_type_duplex)),
              BV_SUCCESS);
    ASSERT_EQ(bv_device_start(&r.device), BV_SUCCESS);
    const uint8_t captured[4] = {10, 20, 30, 40};
    ASSERT_EQ(bv_device_handle_backend_data_callback(&r.device, nullptr, captured, 4), BV_SUCCESS);

    // Two periods of priming silence (128 for u8), then the captured frames, then a ring that
    // has run dry: the frames not produced are silenced rather than left as they were.
    const std::vector<uint8_t> expected[] = {
        {128, 128, 128, 128}, {128, 128, 128, 128}, {10, 20, 30, 40}, {128, 128, 128, 128}};
    for (const std::vector<uint8_t>& want : expected) {
        std::vector<uint8_t> out(4, 77);
        ASSERT_EQ(bv_device_handle_backend_data_callback(&r.device, out.data(), nullptr, 4),
                  BV_SUCCESS);
        EXPECT_EQ(out, want);
    }
    EXPECT_EQ(bv_device_stop(&r.device), BV_SUCCESS);
}

// A callback-driven stream that ends by itself (its server gone): the backend's own thread moves
// the device to stopped and the stop callback runs once, there, refusing re-entry; the backend's
// stop is not called, and a later stop only warns.
TEST(CallbackDataPath, AStreamEndingByItselfIsReportedOnce) {
    rig r;
    r.s.workerDriven = false;
    ASSERT_EQ(r.init(bv_device_type_playback, bv_device_config_init(bv_device_type_playback)),
              BV_SUCCESS);
    // Not started: nothing to report.
    EXPECT_FALSE(bv::device_report_stopped(&r.device));
    EXPECT_EQ(r.app.stopCallbacks.load(), 0);
    ASSERT_EQ(bv_device_start(&r.device), BV_SUCCESS);
    r.app.reenter = true;
    bool first = false;
    bool second = true;
    std::thread backendThread([&] {
        first = bv::device_report_stopped(&r.device);
        second = bv::device_report_stopped(&r.device);
    });
    backendThread.join();
    r.app.reenter = false;
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(r.app.stopCallbacks.load(), 1);
    EXPECT_EQ(r.s.events, (std::vector<std::string>{"stop in state 1"}));
    const std::string refused =
        std::to_string(BV_INVALID_OPERATION) + " " + std::to_string(BV_INVALID_OPERATION);
    EXPECT_EQ(r.app.reentered, (std::vector<std::string>{"stop: " + refused + " state 1"}));
    EXPECT_EQ(bv_device_get_state(&r.device), static_cast<uint32_t>(BV_STATE_STOPPED));
    EXPECT_EQ(bv_device_stop(&r.device), BV_INVALID_OPERATION);
    EXPECT_EQ(r.s.stopCalls.load(), 0);
    EXPECT_EQ(r.app.stopCallbacks.load(), 1);
    // And it can start again.
    EXPECT_EQ(bv_device_start(&r.device), BV_SUCCESS);
    EXPECT_EQ(bv_device_stop(&r.device), BV_SUCCESS);
}

// A period change replaces the duplex ring with one of five new periods, primed with two of
// them; a failed allocation keeps the old ring.
TEST(CallbackDataPath, DuplexRingIsRebuiltForANewPeriod) {
    rig r;
    r.s.workerDriven = false;
    r.s.format = bv_format_s16;
    r.s.channels = 1;
    r.s.periodFrames = 4;
    r.app.echo = true;
    ASSERT_EQ(r.init(bv_device_type_duplex, bv_device_config_init(bv_device_type_duplex)),
              BV_SUCCESS);
    EXPECT_EQ(r.device.duplexRing.rb.rb.subbufferSizeInBytes, 5u * 4u * 2u);
    ASSERT_EQ(bv::device_rebuild_duplex_ring(&r.device, 16), BV_SUCCESS);
    EXPECT_EQ(r.device.duplexRing.rb.rb.subbufferSizeInBytes, 5u * 16u * 2u);
    EXPECT_EQ(bv_pcm_rb_pointer_distance(&r.device.duplexRing.rb), 32u);

    ASSERT_EQ(bv_device_start(&r.device), BV_SUCCESS);
    std::vector<int16_t> captured(16);
    for (size_t i = 0; i < captured.size(); ++i)
        captured[i] = static_cast<int16_t>(100 + i);
    ASSERT_EQ(bv_device_handle_backend_data_callback(&r.device, nullptr, captured.data(), 16),
              BV_SUCCESS);
    // Two new periods of silence, then what was captured.
    for (int period = 0; period < 3; ++period) {
        std::vector<int16_t> out(16, 77);
        ASSERT_EQ(bv_device_handle_backend_data_callback(&r.device, out.data(), nullptr, 16),
                  BV_SUCCESS);
        EXPECT_EQ(out, period < 2 ? std::vector<int16_t>(16, 0) : captured) << period;
    }
    EXPECT_EQ(bv_device_stop(&r.device), BV_SUCCESS);

    // A ring too large to describe is refused, and the old one stays in use.
    void* const before = r.device.duplexRing.rb.rb.pBuffer;
    EXPECT_NE(bv::device_rebuild_duplex_ring(&r.device, 0xFFFFFFFFu), BV_SUCCESS);
    EXPECT_EQ(r.device.duplexRing.rb.rb.pBuffer, before);
    EXPECT_EQ(r.device.duplexRing.rb.rb.subbufferSizeInBytes, 5u * 16u * 2u);
}

} // namespace
