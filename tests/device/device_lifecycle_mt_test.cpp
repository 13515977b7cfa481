// Lifecycle under stress on the Null backend: many start/stop and init/uninit cycles, and start
// and stop racing from two application threads. Run under ThreadSanitizer too.
#include "core/thread.h"
#include "device/backend.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

struct counters {
    std::atomic<uint64_t> frames{0};
    std::atomic<int> stops{0};
};

void on_data(bv_device* pDevice, void* pOutput, const void*, uint32_t frameCount) {
    static_cast<counters*>(pDevice->pUserData)->frames.fetch_add(frameCount);
    if (pOutput != nullptr) static_cast<float*>(pOutput)[0] = 0.5f;
}

void on_stop(bv_device* pDevice) {
    static_cast<counters*>(pDevice->pUserData)->stops.fetch_add(1);
}

struct null_context {
    bvtest::counting_allocator allocator;
    bv_context context{};

    null_context() {
        bv_context_config config = bv_context_config_init();
        config.allocationCallbacks = allocator.callbacks();
        const bv_backend backend = bv_backend_null;
        EXPECT_EQ(bv_context_init(&backend, 1, &config, &context), BV_SUCCESS);
    }
    ~null_context() { bv_context_uninit(&context); }
};

// Every type the Null backend opens.
constexpr bv_device_type kTypes[] = {bv_device_type_playback, bv_device_type_capture,
                                     bv_device_type_duplex};

bv_device_config config_for(bv_device_type type, counters* pCounters) {
    bv_device_config config = bv_device_config_init(type);
    config.dataCallback = on_data;
    config.stopCallback = on_stop;
    config.pUserData = pCounters;
    return config;
}

TEST(DeviceLifecycleStress, ThousandStartStopCycles) {
    for (bv_device_type type : kTypes) {
        SCOPED_TRACE(type);
        null_context ctx;
        counters c;
        const bv_device_config config = config_for(type, &c);
        auto device = std::make_unique<bv_device>();
        ASSERT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_SUCCESS);
        const int cycles = type == bv_device_type_playback ? 1000 : 100;
        for (int i = 0; i < cycles; ++i) {
            ASSERT_EQ(bv_device_start(device.get()), BV_SUCCESS) << "cycle " << i;
            ASSERT_EQ(bv_device_stop(device.get()), BV_SUCCESS) << "cycle " << i;
        }
        EXPECT_EQ(c.stops.load(), cycles);
        EXPECT_EQ(bv_device_get_state(device.get()), BV_STATE_STOPPED);
        bv_device_uninit(device.get());
    }
}

TEST(DeviceLifecycleStress, HundredInitUninitCyclesLeakNothing) {
    null_context ctx;
    counters c;
    for (int i = 0; i < 100; ++i) {
        const bv_device_type type = static_cast<bv_device_type>(1 + i % 3);
        const bv_device_config config = config_for(type, &c);
        auto device = std::make_unique<bv_device>();
        ASSERT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_SUCCESS);
        // Every other device is torn down while running.
        if (i % 2 == 0) {
            ASSERT_EQ(bv_device_start(device.get()), BV_SUCCESS);
        }
        bv_device_uninit(device.get());
        EXPECT_EQ(bv_device_get_state(device.get()), BV_STATE_UNINITIALIZED);
    }
    // Only the context's own blocks remain; the devices' thread records were all returned.
    const size_t contextBlocks = ctx.allocator.live_blocks();
    bv_context_uninit(&ctx.context);
    EXPECT_EQ(ctx.allocator.live_blocks(), 0u) << contextBlocks;
    const bv_backend backend = bv_backend_null;
    bv_context_config config = bv_context_config_init();
    config.allocationCallbacks = ctx.allocator.callbacks();
    ASSERT_EQ(bv_context_init(&backend, 1, &config, &ctx.context), BV_SUCCESS);
}

TEST(DeviceLifecycleStress, StartAndStopRaceFromTwoThreads) {
    null_context ctx;
    counters c;
    const bv_device_config config = config_for(bv_device_type_playback, &c);
    auto device = std::make_unique<bv_device>();
    ASSERT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_SUCCESS);
    std::atomic<int> unexpected{0};
    std::atomic<int> successfulStarts{0};
    std::atomic<int> successfulStops{0};
    auto hammer = [&](bool startFirst) {
        for (int i = 0; i < 200; ++i) {
            const bool start = ((i & 1) == 0) == startFirst;
            const bv_result result =
                start ? bv_device_start(device.get()) : bv_device_stop(device.get());
            if (result == BV_SUCCESS) {
                (start ? successfulStarts : successfulStops).fetch_add(1);
            } else if (result != BV_INVALID_OPERATION) {
                unexpected.fetch_add(1);
            }
        }
    };
    std::thread a(hammer, true);
    std::thread b(hammer, false);
    a.join();
    b.join();
    EXPECT_EQ(unexpected.load(), 0);
    if (bv_device_is_started(device.get())) {
        EXPECT_EQ(bv_device_stop(device.get()), BV_SUCCESS);
        successfulStops.fetch_add(1);
    }
    // Every successful start was matched by exactly one stop, and each stop called back once.
    EXPECT_EQ(successfulStarts.load(), successfulStops.load());
    EXPECT_EQ(c.stops.load(), successfulStops.load());
    EXPECT_EQ(bv_device_get_state(device.get()), BV_STATE_STOPPED);
    bv_device_uninit(device.get());
}

// A device whose callbacks start, stop and uninit it: each call must come back at once with a
// refusal, leaving the device as it was.
struct reentry {
    std::atomic<bool> dataDone{false};
    std::atomic<bool> stopDone{false};
    std::atomic<uint64_t> framesAfter{0};
    // start, stop, then the state after uninit: from the data callback, then the stop callback.
    bv_result dataResults[2] = {BV_SUCCESS, BV_SUCCESS};
    uint32_t dataStateAfterUninit = 0;
    bv_result stopResults[2] = {BV_SUCCESS, BV_SUCCESS};
    uint32_t stopStateAfterUninit = 0;
};

void reenter_from_data(bv_device* pDevice, void*, const void*, uint32_t frameCount) {
    auto* r = static_cast<reentry*>(pDevice->pUserData);
    if (r->dataDone.load()) {
        r->framesAfter.fetch_add(frameCount);
        return;
    }
    r->dataResults[0] = bv_device_start(pDevice);
    r->dataResults[1] = bv_device_stop(pDevice);
    bv_device_uninit(pDevice);
    r->dataStateAfterUninit = bv_device_get_state(pDevice);
    r->dataDone.store(true);
}

void reenter_from_stop(bv_device* pDevice) {
    auto* r = static_cast<reentry*>(pDevice->pUserData);
    r->stopResults[0] = bv_device_start(pDevice);
    r->stopResults[1] = bv_device_stop(pDevice);
    bv_device_uninit(pDevice);
    r->stopStateAfterUninit = bv_device_get_state(pDevice);
    r->stopDone.store(true);
}

// Polls for up to ten seconds; a call that hangs fails the test instead of the whole run.
bool wait_for(const std::atomic<bool>& flag) {
    for (int i = 0; i < 10000 && !flag.load(); ++i)
        bv_sleep(1);
    return flag.load();
}

TEST(DeviceLifecycleStress, StartStopAndUninitFromTheWorkersCallbacksAreRefused) {
    for (bv_device_type type : kTypes) {
        SCOPED_TRACE(type);
        null_context ctx;
        reentry r;
        bv_device_config config = bv_device_config_init(type);
        config.dataCallback = reenter_from_data;
        config.stopCallback = reenter_from_stop;
        config.pUserData = &r;
        auto device = std::make_unique<bv_device>();
        ASSERT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_SUCCESS);
        ASSERT_EQ(bv_device_start(device.get()), BV_SUCCESS);
        if (!wait_for(r.dataDone)) {
            // The worker is stuck inside the device: leave it rather than hang in teardown.
            device.release();
            FAIL() << "a call from the data callback did not return";
        }
        EXPECT_EQ(r.dataResults[0], BV_INVALID_OPERATION);
        EXPECT_EQ(r.dataResults[1], BV_INVALID_OPERATION);
        EXPECT_EQ(r.dataStateAfterUninit, BV_STATE_STARTED);
        // The device kept running through it.
        while (r.framesAfter.load() == 0)
            bv_sleep(1);
        EXPECT_TRUE(bv_device_is_started(device.get()));

        ASSERT_EQ(bv_device_stop(device.get()), BV_SUCCESS);
        ASSERT_TRUE(r.stopDone.load());
        EXPECT_EQ(r.stopResults[0], BV_INVALID_OPERATION);
        EXPECT_EQ(r.stopResults[1], BV_INVALID_OPERATION);
        EXPECT_EQ(r.stopStateAfterUninit, BV_STATE_STOPPED);
        // From the application's thread everything works as usual.
        EXPECT_EQ(bv_device_get_state(device.get()), BV_STATE_STOPPED);
        r.stopDone.store(false);
        ASSERT_EQ(bv_device_start(device.get()), BV_SUCCESS);
        ASSERT_EQ(bv_device_stop(device.get()), BV_SUCCESS);
        EXPECT_TRUE(r.stopDone.load());
        bv_device_uninit(device.get());
        EXPECT_EQ(bv_device_get_state(device.get()), BV_STATE_UNINITIALIZED);
    }
}

// A backend's own thread (as endpoint notifications are) that stops and restarts the device as
// one step under its transition lock, while the application starts and stops it: inside the lock
// the device is always at rest and every locked step succeeds.
TEST(DeviceLifecycleStress, LockedStepsOfABackendThreadInterleaveWithTheApplication) {
    null_context ctx;
    counters c;
    const bv_device_config config = config_for(bv_device_type_playback, &c);
    auto device = std::make_unique<bv_device>();
    ASSERT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_SUCCESS);
    std::atomic<int> steps{0};
    std::atomic<int> unexpected{0};
    std::thread rerouter([&] {
        for (int i = 0; i < 200; ++i) {
            if (!bv::device_lock_transitions(device.get())) {
                unexpected.fetch_add(1);
                continue;
            }
            const bool started = bv_device_is_started(device.get()) != 0;
            const bv_result first = started ? bv::device_stop_locked(device.get())
                                            : bv::device_start_locked(device.get());
            const bv_result second = started ? bv::device_start_locked(device.get())
                                             : bv::device_stop_locked(device.get());
            if (first != BV_SUCCESS || second != BV_SUCCESS ||
                bv_device_is_started(device.get()) != (started ? 1u : 0u))
                unexpected.fetch_add(1);
            bv::device_unlock_transitions(device.get());
            steps.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i) {
        const bv_result result =
            (i & 1) == 0 ? bv_device_start(device.get()) : bv_device_stop(device.get());
        if (result != BV_SUCCESS && result != BV_INVALID_OPERATION) unexpected.fetch_add(1);
    }
    rerouter.join();
    EXPECT_EQ(steps.load(), 200);
    EXPECT_EQ(unexpected.load(), 0);
    // A locked stop of a stopped device is refused, as bv_device_stop's is.
    if (bv_device_is_started(device.get())) {
        ASSERT_EQ(bv_device_stop(device.get()), BV_SUCCESS);
    }
    ASSERT_TRUE(bv::device_lock_transitions(device.get()));
    EXPECT_EQ(bv::device_stop_locked(device.get()), BV_INVALID_OPERATION);
    bv::device_unlock_transitions(device.get());
    bv_device_uninit(device.get());
}

// Uninit waits for a locked step that is under way, and stops what that step started, so that
// the step's start is answered rather than left waiting on a worker that has gone.
TEST(DeviceLifecycleStress, UninitWaitsForALockedStepAndStopsWhatItStarted) {
    null_context ctx;
    counters c;
    const bv_device_config config = config_for(bv_device_type_playback, &c);
    auto device = std::make_unique<bv_device>();
    ASSERT_EQ(bv_device_init(&ctx.context, &config, device.get()), BV_SUCCESS);
    std::atomic<bool> held{false};
    std::atomic<bool> stepDone{false};
    bv_result stepResult = BV_ERROR;
    std::thread rerouter([&] {
        ASSERT_TRUE(bv::device_lock_transitions(device.get()));
        held.store(true);
        bv_sleep(50); // uninit begins meanwhile
        stepResult = bv::device_start_locked(device.get());
        bv::device_unlock_transitions(device.get());
        stepDone.store(true);
    });
    ASSERT_TRUE(wait_for(held));
    bv_device_uninit(device.get());
    EXPECT_TRUE(stepDone.load()) << "uninit did not wait for the locked step";
    rerouter.join();
    EXPECT_EQ(stepResult, BV_SUCCESS);
    // The device the step started was stopped by uninit, which called back once.
    EXPECT_EQ(c.stops.load(), 1);
    EXPECT_EQ(bv_device_get_state(device.get()), BV_STATE_UNINITIALIZED);
    // Once uninitialised, a backend thread finds nothing to lock.
    EXPECT_FALSE(bv::device_lock_transitions(device.get()));
}

} // namespace
