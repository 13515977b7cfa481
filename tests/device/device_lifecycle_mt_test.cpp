// Lifecycle under stress on the Null backend: many start/stop and init/uninit cycles, and start
// and stop racing from two application threads. Run under ThreadSanitizer too.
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

bv_device_config config_for(bv_device_type type, counters* pCounters) {
    bv_device_config config = bv_device_config_init(type);
    config.dataCallback = on_data;
    config.stopCallback = on_stop;
    config.pUserData = pCounters;
    return config;
}

TEST(DeviceLifecycleStress, ThousandStartStopCycles) {
    const bv_device_type types[] = {bv_device_type_playback, bv_device_type_capture,
                                    bv_device_type_duplex};
    for (bv_device_type type : types) {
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

} // namespace
