/*
 * Tests the context layer of the audio library: choosing a backend, enumerating devices, building
 * the device list, reporting errors and shutting down. A fixture owns a log, a config and a zeroed
 * context, and the config carries a table of fake backend functions whose results and endpoints
 * each test sets first. Calls into the library come back into those functions, which find their
 * state through the context's user data and record what they saw. Tests therefore change the
 * config or the fake before initialising, then compare the library's outputs with the recorded
 * calls. A flag tells the teardown whether a live context still has to be shut down, which must
 * happen before the log goes.
 */
#include "support/test_support.h"

#include "device/backend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Holds the text as a std::string, so a captured message does not depend on how long the log keeps
// its own buffer.
struct posted {
    uint32_t level;
    std::string message;
};

// The user data must be the fixture's vector of messages; it is cast back without a check.
void on_message(void* pUserData, uint32_t level, const char* pMessage) {
    static_cast<std::vector<posted>*>(pUserData)->push_back({level, pMessage});
}

struct endpoint {
    bv_device_type type;
    std::string name;
};

// A custom backend whose behaviour the test sets; found through the context's user data.
struct fake_backend {
    std::vector<endpoint> endpoints;
    // Returned by fake_init after it has recorded the call, so a failing init is still counted.
    bv_result initResult = BV_SUCCESS;
    // Returned once the endpoints have been reported, so an enumeration can deliver entries and
    // still fail.
    bv_result enumerateResult = BV_SUCCESS;
    int initCalls = 0;
    int uninitCalls = 0;
    // Endpoints offered in the latest enumeration, including the one at which the callback asked
    // to stop.
    size_t reported = 0;
    // Kept for its address only; the tests compare it with the config they passed in.
    const bv_context_config* pSeenConfig = nullptr;
    bv_backend_ops* pSeenCallbacks = nullptr;
};

// This works during fake_init only because the context already holds the config's user data when
// the backend's init is called.
fake_backend* fake_of(bv_context* pContext) {
    return static_cast<fake_backend*>(pContext->pUserData);
}

bv_result fake_init(bv_context* pContext, const bv_context_config* pConfig,
                    bv_backend_ops* pCallbacks) {
    fake_backend* fake = fake_of(pContext);
    fake->initCalls += 1;
    fake->pSeenConfig = pConfig;
    fake->pSeenCallbacks = pCallbacks;
    // Posting here checks that the context's log is usable before initialisation has finished.
    bv_log_post(bv_context_get_log(pContext), BV_LOG_LEVEL_INFO, "fake backend: init\n");
    return fake->initResult;
}

bv_result fake_uninit(bv_context* pContext) {
    fake_of(pContext)->uninitCalls += 1;
    return BV_SUCCESS;
}

bv_result fake_enumerate(bv_context* pContext, bv_device_enum_proc callback, void* pUserData) {
    fake_backend* fake = fake_of(pContext);
    // Restarts the count on every enumeration, so a test can run several on one context and check
    // each by itself.
    fake->reported = 0;
    for (const endpoint& e : fake->endpoints) {
        bv_device_info info;
        // Zeroing first, then copying at most one byte less than the array holds, keeps the name
        // terminated even when it is cut.
        std::memset(&info, 0, sizeof(info));
        std::strncpy(info.name, e.name.c_str(), sizeof(info.name) - 1);
        // Counted before the callback runs: if the second endpoint makes it return false, the
        // count is 2.
        fake->reported += 1;
        // Stopping early is no failure; the scripted result is returned either way.
        if (!callback(pContext, e.type, &info, pUserData)) break;
    }
    return fake->enumerateResult;
}

// Slots not assigned here stay null, which is how the tests get a backend without device info
// support.
bv_backend_ops fake_ops() {
    bv_backend_ops ops;
    std::memset(&ops, 0, sizeof(ops));
    ops.initContext = fake_init;
    ops.uninitContext = fake_uninit;
    ops.enumerateDevices = fake_enumerate;
    return ops;
}

// Looks at every byte, padding included, so it is stricter than comparing fields. A size of zero
// gives true.
bool all_zero(const void* p, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// Allocation callbacks that remember the size of every request, to watch the list grow.
struct sizing_allocator {
    std::vector<size_t> sizes;
    static void* on_malloc(size_t sz, void* pUserData) {
        static_cast<sizing_allocator*>(pUserData)->sizes.push_back(sz);
        return std::malloc(sz);
    }
    // Records the new total size, not the increase, in the same list as on_malloc. Growth
    // therefore reads the same whichever of the two callbacks serves it.
    static void* on_realloc(void* p, size_t sz, void* pUserData) {
        static_cast<sizing_allocator*>(pUserData)->sizes.push_back(sz);
        return std::realloc(p, sz);
    }
    static void on_free(void* p, void*) { std::free(p); }
};

class Context : public ::testing::Test {
  protected:
    // Only prepares the config; no context is initialised here, so a test can still alter the
    // config or the fake before calling init_custom.
    void SetUp() override {
        ASSERT_EQ(bv_log_init(nullptr, &log), BV_SUCCESS);
        ASSERT_EQ(bv_log_register_callback(&log, bv_log_callback_init(on_message, &messages)),
                  BV_SUCCESS);
        config = bv_context_config_init();
        config.pLog = &log;
        config.pUserData = &fake;
        config.custom = fake_ops();
        // The parentheses value-initialise the struct, so a test that never initialises it still
        // holds zeros rather than stray bytes.
        context.reset(new bv_context());
    }
    void TearDown() override {
        // The context goes first because it may still point at the fixture's log. A test that
        // shuts the context down itself must clear the flag, or it would be shut down a second
        // time here.
        if (initialised) bv_context_uninit(context.get());
        bv_log_uninit(&log);
    }
    // The lists name, beside Custom, only values that no build of the library contains (never
    // ALSA, PulseAudio or the others that have backends coming), so that they stay passed over.
    bv_result init_custom() {
        // The first entry cannot be used, so each success through this helper also shows that the
        // search moves on to the next one.
        const bv_backend list[] = {bv_backend_sndio, bv_backend_custom};
        const bv_result result = bv_context_init(list, 2, &config, context.get());
        // A failed init leaves the flag false, and the teardown then leaves the context alone.
        initialised = result == BV_SUCCESS;
        return result;
    }
    // Copies the names out, so a comparison does not depend on the list staying in place. A count
    // of zero never touches the pointer, which may then be null.
    std::vector<std::string> names(const bv_device_info* infos, uint32_t count) {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < count; ++i)
            out.emplace_back(infos[i].name);
        return out;
    }

    bv_log log;
    std::vector<posted> messages;
    fake_backend fake;
    bv_context_config config;
    std::unique_ptr<bv_context> context;
    bool initialised = false;
};

TEST_F(Context, ConfigInitIsAllZero) {
    const bv_context_config c = bv_context_config_init();
    EXPECT_TRUE(all_zero(&c, sizeof(c)));
    EXPECT_EQ(bv_context_sizeof(), sizeof(bv_context));
}

TEST_F(Context, RefusesNullContextAndUnusableAllocators) {
    EXPECT_EQ(bv_context_init(nullptr, 0, &config, nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_context_uninit(nullptr), BV_INVALID_ARGS);
    config.allocationCallbacks.onFree = sizing_allocator::on_free; // no way to allocate
    // The fixture's context starts out zeroed, so it is filled with a pattern first; finding zeros
    // afterwards proves that the failing init cleared it.
    std::memset(context.get(), 0xAB, sizeof(bv_context));
    EXPECT_EQ(init_custom(), BV_INVALID_ARGS);
    EXPECT_TRUE(all_zero(context.get(), sizeof(bv_context)));
    // The allocation callbacks are rejected before any backend is tried.
    EXPECT_EQ(fake.initCalls, 0);
}

TEST_F(Context, NoUsableCandidateLeavesTheContextZeroed) {
    bv_backend_ops noInit = fake_ops();
    noInit.initContext = nullptr;
    const struct {
        // Plain ints, because some entries are deliberately not enumerators; they are cast when
        // copied into the array below.
        std::vector<int> list;
        bool customHasInit;
        int expectedInitCalls;
    } cases[] = {
        {{bv_backend_coreaudio, bv_backend_sndio, bv_backend_webaudio}, true, 0},
        {{15, -1, 1000}, true, 0},
        {{}, true, 0},
        {{bv_backend_custom}, false, 0},
        {{bv_backend_aaudio, bv_backend_custom, bv_backend_oss}, false, 0},
    };
    for (const auto& c : cases) {
        // Without an init function the custom entry counts as unusable and is passed over, even
        // though its other slots are set.
        config.custom = c.customHasInit ? fake_ops() : noInit;
        fake.initCalls = 0;
        // A fixed array stays non-null for the empty list too: null would mean the default order.
        bv_backend list[8] = {};
        for (size_t i = 0; i < c.list.size(); ++i)
            list[i] = static_cast<bv_backend>(c.list[i]);
        // Refilled for each case, since the previous one has left the context zeroed.
        std::memset(context.get(), 0xAB, sizeof(bv_context));
        EXPECT_EQ(
            bv_context_init(list, static_cast<uint32_t>(c.list.size()), &config, context.get()),
            BV_NO_BACKEND)
            << c.list.size();
        EXPECT_TRUE(all_zero(context.get(), sizeof(bv_context))) << c.list.size();
        EXPECT_EQ(fake.initCalls, c.expectedInitCalls);
    }
}

// Each custom entry gets its own attempt: two of the three entries are custom, so init runs twice.
// The caller sees BV_NO_BACKEND, not the BV_ERROR that the backend returned.
TEST_F(Context, FailingCustomInitIsTriedPerEntryThenNoBackend) {
    fake.initResult = BV_ERROR;
    const bv_backend list[] = {bv_backend_custom, bv_backend_sndio, bv_backend_custom};
    EXPECT_EQ(bv_context_init(list, 3, &config, context.get()), BV_NO_BACKEND);
    EXPECT_EQ(fake.initCalls, 2);
    EXPECT_TRUE(all_zero(context.get(), sizeof(bv_context)));
}

TEST_F(Context, CustomBackendIsSelected) {
    // A lambda without captures converts to a plain function pointer, which lets the test compare
    // the stored callback by address.
    config.errorCallback = [](bv_context*, bv_device*, uint32_t, const char*) {};
    config.threadPriority = BV_THREAD_PRIORITY_LOW;
    config.threadStackSize = 65536;
    ASSERT_EQ(init_custom(), BV_SUCCESS);
    EXPECT_EQ(context->backend, bv_backend_custom);
    EXPECT_EQ(fake.initCalls, 1);
    // The backend receives the caller's own config, not a copy.
    EXPECT_EQ(fake.pSeenConfig, &config);
    // The table handed to the backend is the one inside the context, so what init writes there
    // takes effect directly.
    EXPECT_EQ(fake.pSeenCallbacks, &context->callbacks);
    // The application's table became the context's table.
    EXPECT_EQ(context->callbacks.enumerateDevices, fake_enumerate);
    EXPECT_EQ(context->callbacks.uninitContext, fake_uninit);
    EXPECT_EQ(context->pLog, &log);
    EXPECT_EQ(bv_context_get_log(context.get()), &log);
    EXPECT_EQ(context->errorCallback, config.errorCallback);
    EXPECT_EQ(context->threadPriority, BV_THREAD_PRIORITY_LOW);
    EXPECT_EQ(context->threadStackSize, 65536u);
    EXPECT_EQ(context->pUserData, &fake);
    EXPECT_FALSE(bv_context_is_loopback_supported(context.get()));
    // Both queries accept a null context and answer with false or null.
    EXPECT_FALSE(bv_context_is_loopback_supported(nullptr));
    EXPECT_EQ(bv_context_get_log(nullptr), nullptr);
    // The backend already posts through the context's log while it initialises.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].level, static_cast<uint32_t>(BV_LOG_LEVEL_INFO));
    EXPECT_EQ(messages[0].message, "fake backend: init\n");
}

// Init edits the context's table in place. If the config's table were copied in after init instead
// of before, the withdrawn slot would come back and this test would fail.
TEST_F(Context, SlotsSetByInitContextAreKept) {
    config.custom.initContext = [](bv_context* pContext, const bv_context_config*,
                                   bv_backend_ops* pCallbacks) {
        pCallbacks->enumerateDevices = nullptr; // withdraws a slot the table offered
        fake_of(pContext)->initCalls += 1;
        return BV_SUCCESS;
    };
    ASSERT_EQ(init_custom(), BV_SUCCESS);
    EXPECT_EQ(context->callbacks.enumerateDevices, nullptr);
    EXPECT_EQ(context->callbacks.uninitContext, fake_uninit);
}

// The fake still posts its init message, but to the log embedded in the context, so the fixture's
// callback sees nothing.
TEST_F(Context, OwnLogWithoutOneInTheConfig) {
    config.pLog = nullptr;
    ASSERT_EQ(init_custom(), BV_SUCCESS);
    EXPECT_EQ(context->pLog, &context->log);
    EXPECT_TRUE(messages.empty());
}

TEST_F(Context, EnumerationReportsEveryEndpointAndStopsWhenAsked) {
    fake.endpoints = {{bv_device_type_playback, "P1"},
                      {bv_device_type_capture, "C1"},
                      {bv_device_type_playback, "P2"},
                      {bv_device_type_capture, "C2"}};
    ASSERT_EQ(init_custom(), BV_SUCCESS);
    struct seen {
        std::vector<std::string> names;
        size_t stopAfter;
    };
    const auto collect = [](bv_context*, bv_device_type, const bv_device_info* pInfo,
                            void* pUserData) -> bv_bool32 {
        auto* s = static_cast<seen*>(pUserData);
        s->names.emplace_back(pInfo->name);
        // With stopAfter 2, P1 makes the size 1 and enumeration goes on; C1 makes it 2, which is
        // no longer below the limit, so it stops after two names.
        return s->names.size() < s->stopAfter ? BV_TRUE : BV_FALSE;
    };
    const struct {
        size_t stopAfter;
        std::vector<std::string> names;
    } cases[] = {
        {100, {"P1", "C1", "P2", "C2"}},
        {2, {"P1", "C1"}},
        {1, {"P1"}},
    };
    for (const auto& c : cases) {
        seen s{{}, c.stopAfter};
        EXPECT_EQ(bv_context_enumerate_devices(context.get(), collect, &s), BV_SUCCESS);
        EXPECT_EQ(s.names, c.names);
        // Shows that the request to stop reached the backend, rather than the library dropping the
        // later entries on its own.
        EXPECT_EQ(fake.reported, c.names.size());
    }
    // The backend's own failure code must come through unchanged.
    fake.enumerateResult = BV_NO_DEVICE;
    seen s{{}, 100};
    EXPECT_EQ(bv_context_enumerate_devices(context.get(), collect, &s), BV_NO_DEVICE);
    EXPECT_EQ(bv_context_enumerate_devices(context.get(), nullptr, nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_context_enumerate_devices(nullptr, collect, &s), BV_INVALID_ARGS);
}

// Room is added two entries at a time, when an entry no longer fits. Five endpoints thus cause
// requests at the first, third and fifth: 2, 4 and 6 entries. The exact comparison also shows that
// initialising the context requests nothing through these callbacks.
TEST_F(Context, DeviceListPutsPlaybackFirstInReportingOrder) {
    fake.endpoints = {{bv_device_type_playback, "P1"},
                      {bv_device_type_capture, "C1"},
                      {bv_device_type_playback, "P2"},
                      {bv_device_type_capture, "C2"},
                      {bv_device_type_playback, "P3"}};
    constexpr size_t kEntry = sizeof(bv_device_info);
    const struct {
        bool withRealloc;
        std::vector<size_t> sizes; // every request: growth by two entries
    } cases[] = {
        {true, {2 * kEntry, 4 * kEntry, 6 * kEntry}},
        {false, {2 * kEntry, 4 * kEntry, 6 * kEntry}},
    };
    for (const auto& c : cases) {
        sizing_allocator sizing;
        // Without a realloc callback the library has to grow through on_malloc, and the requested
        // sizes must not differ.
        config.allocationCallbacks = {&sizing, sizing_allocator::on_malloc,
                                      c.withRealloc ? sizing_allocator::on_realloc : nullptr,
                                      sizing_allocator::on_free};
        ASSERT_EQ(init_custom(), BV_SUCCESS);
        for (int round = 0; round < 2; ++round) {
            bv_device_info* playback = nullptr;
            bv_device_info* capture = nullptr;
            uint32_t playbackCount = 0, captureCount = 0;
            ASSERT_EQ(bv_context_get_devices(context.get(), &playback, &playbackCount, &capture,
                                             &captureCount),
                      BV_SUCCESS);
            EXPECT_EQ(names(playback, playbackCount), (std::vector<std::string>{"P1", "P2", "P3"}));
            EXPECT_EQ(names(capture, captureCount), (std::vector<std::string>{"C1", "C2"}));
            // Both outputs point into one array: the three playback entries come first and the
            // captures follow directly.
            EXPECT_EQ(capture, playback + 3);
            EXPECT_EQ(context->deviceListCapacity, 6u);
            // The second round reuses the array.
            EXPECT_EQ(sizing.sizes, c.sizes) << c.withRealloc << " round " << round;
        }
        // Shut down inside the loop because the context's callbacks point at the sizing object,
        // which ends with this iteration.
        ASSERT_EQ(bv_context_uninit(context.get()), BV_SUCCESS);
        initialised = false;
    }
}

// Each output may be null on its own. The capture endpoint is reported first here, so finding P1
// at index 0 shows the reordering, and reading on to index 1 reaches the capture part of the same
// array.
TEST_F(Context, DeviceListAcceptsMissingOutputs) {
    fake.endpoints = {{bv_device_type_capture, "C1"}, {bv_device_type_playback, "P1"}};
    ASSERT_EQ(init_custom(), BV_SUCCESS);
    uint32_t captureCount = 0;
    ASSERT_EQ(bv_context_get_devices(context.get(), nullptr, nullptr, nullptr, &captureCount),
              BV_SUCCESS);
    EXPECT_EQ(captureCount, 1u);
    bv_device_info* playback = nullptr;
    ASSERT_EQ(bv_context_get_devices(context.get(), &playback, nullptr, nullptr, nullptr),
              BV_SUCCESS);
    ASSERT_NE(playback, nullptr);
    EXPECT_STREQ(playback[0].name, "P1");
    EXPECT_STREQ(playback[1].name, "C1");
}

TEST_F(Context, DeviceListIsCutShortWhenItCannotGrow) {
    fake.endpoints = {{bv_device_type_playback, "P1"},
                      {bv_device_type_capture, "C1"},
                      {bv_device_type_playback, "P2"},
                      {bv_device_type_capture, "C2"}};
    const struct {
        // Number of allocations that succeed before they start to fail. With 0 the first endpoint
        // finds no room and enumeration stops at 1. With 1 there is room for P1 and C1, and the
        // third endpoint stops it. With 2 there is room for all four.
        size_t failFrom;
        std::vector<std::string> playback;
        std::vector<std::string> capture;
        size_t reported;
    } cases[] = {
        {0, {}, {}, 1},
        {1, {"P1"}, {"C1"}, 3},
        {2, {"P1", "P2"}, {"C1", "C2"}, 4},
    };
    for (const auto& c : cases) {
        bvtest::counting_allocator counter;
        counter.failFrom = c.failFrom;
        config.allocationCallbacks = counter.callbacks();
        ASSERT_EQ(init_custom(), BV_SUCCESS);
        bv_device_info* playback = nullptr;
        bv_device_info* capture = nullptr;
        // Start values other than zero show that the counts are written even when the list is
        // empty.
        uint32_t playbackCount = 9, captureCount = 9;
        EXPECT_EQ(bv_context_get_devices(context.get(), &playback, &playbackCount, &capture,
                                         &captureCount),
                  BV_SUCCESS)
            << c.failFrom;
        EXPECT_EQ(names(playback, playbackCount), c.playback) << c.failFrom;
        EXPECT_EQ(names(capture, captureCount), c.capture) << c.failFrom;
        EXPECT_EQ(fake.reported, c.reported) << c.failFrom;
        ASSERT_EQ(bv_context_uninit(context.get()), BV_SUCCESS);
        initialised = false;
        // Memory from a growth that failed halfway must not be left behind either.
        EXPECT_TRUE(counter.live.empty()) << c.failFrom;
    }
}

TEST_F(Context, DeviceListHandsOutNothingWhenTheBackendFails) {
    fake.endpoints = {{bv_device_type_playback, "P1"}};
    fake.enumerateResult = BV_NO_DEVICE;
    ASSERT_EQ(init_custom(), BV_SUCCESS);
    // Any non-null address will do, as it is never followed; it shows that the failing call resets
    // the output.
    bv_device_info* playback = reinterpret_cast<bv_device_info*>(&fake);
    uint32_t playbackCount = 9;
    // P1 was reported before the backend failed, yet the partial list is withheld and the
    // backend's code is returned.
    EXPECT_EQ(bv_context_get_devices(context.get(), &playback, &playbackCount, nullptr, nullptr),
              BV_NO_DEVICE);
    EXPECT_EQ(playback, nullptr);
    EXPECT_EQ(playbackCount, 0u);
}

TEST_F(Context, QueriesWithoutTheSlotsAreInvalidOperations) {
    config.custom.enumerateDevices = nullptr;
    ASSERT_EQ(init_custom(), BV_SUCCESS);
    const auto any = [](bv_context*, bv_device_type, const bv_device_info*, void*) -> bv_bool32 {
        return BV_TRUE;
    };
    EXPECT_EQ(bv_context_enumerate_devices(context.get(), any, nullptr), BV_INVALID_OPERATION);
    bv_device_info* playback = reinterpret_cast<bv_device_info*>(&fake);
    uint32_t captureCount = 9;
    EXPECT_EQ(bv_context_get_devices(context.get(), &playback, nullptr, nullptr, &captureCount),
              BV_INVALID_OPERATION);
    // Outputs are cleared before the missing slot is reported, so a caller that ignores the result
    // does not read stale values.
    EXPECT_EQ(playback, nullptr);
    EXPECT_EQ(captureCount, 0u);
    EXPECT_EQ(bv_context_get_devices(nullptr, &playback, nullptr, nullptr, nullptr),
              BV_INVALID_ARGS);
    bv_device_info info;
    std::memset(&info, 0x5A, sizeof(info));
    EXPECT_EQ(bv_context_get_device_info(context.get(), bv_device_type_playback, nullptr,
                                         bv_share_mode_shared, &info),
              BV_INVALID_OPERATION);
    // A missing output argument is detected before the missing slot, hence a different code from
    // the call above.
    EXPECT_EQ(bv_context_get_device_info(context.get(), bv_device_type_playback, nullptr,
                                         bv_share_mode_shared, nullptr),
              BV_INVALID_ARGS);
    EXPECT_EQ(bv_context_get_device_info(nullptr, bv_device_type_playback, nullptr,
                                         bv_share_mode_shared, &info),
              BV_INVALID_ARGS);
}

TEST_F(Context, UninitReleasesBackendAndList) {
    bvtest::counting_allocator counter;
    config.allocationCallbacks = counter.callbacks();
    config.pLog = nullptr;
    fake.endpoints = {{bv_device_type_playback, "P1"},
                      {bv_device_type_capture, "C1"},
                      {bv_device_type_capture, "C2"}};
    ASSERT_EQ(init_custom(), BV_SUCCESS);
    // Asking for no outputs still builds the list, which gives the shutdown something to release.
    ASSERT_EQ(bv_context_get_devices(context.get(), nullptr, nullptr, nullptr, nullptr),
              BV_SUCCESS);
    EXPECT_FALSE(counter.live.empty());
    EXPECT_EQ(bv_context_uninit(context.get()), BV_SUCCESS);
    initialised = false;
    EXPECT_EQ(fake.uninitCalls, 1);
    EXPECT_TRUE(counter.live.empty());
    // Three endpoints outgrow the first block of two entries, but the list is still a single block
    // at the end, released by one free.
    EXPECT_EQ(counter.freeCalls, 1u);
}

struct reported_error {
    bv_context* pContext;
    bv_device* pDevice;
    uint32_t level;
    std::string message;
};
// Global because the error callback must be a lambda without captures and the context's user data
// is already taken by the fake. It outlives a single test, so it is cleared before use.
std::vector<reported_error> g_errors;

TEST_F(Context, ReportedErrorsReachLogAndCallback) {
    g_errors.clear();
    config.errorCallback = [](bv_context* pContext, bv_device* pDevice, uint32_t level,
                              const char* message) {
        g_errors.push_back({pContext, pDevice, level, message});
    };
    ASSERT_EQ(init_custom(), BV_SUCCESS);
    // Drops the message posted during init, so the counts below cover the reported errors only.
    messages.clear();
    auto* device = reinterpret_cast<bv_device*>(&fake); // only passed through
    bv_report_error(context.get(), device, "device %s failed with %d", "P1", -3);
    bv_report_error(context.get(), nullptr, "no device yet");
    // With no context there is neither a log nor a callback to reach, so both lists stay at two
    // entries.
    bv_report_error(nullptr, device, "nowhere to go");

    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].level, static_cast<uint32_t>(BV_LOG_LEVEL_ERROR));
    // The text is formatted once its arguments are known, and the log and the callback receive the
    // same result.
    EXPECT_EQ(messages[0].message, "device P1 failed with -3");
    EXPECT_EQ(messages[1].message, "no device yet");
    ASSERT_EQ(g_errors.size(), 2u);
    EXPECT_EQ(g_errors[0].pContext, context.get());
    EXPECT_EQ(g_errors[0].pDevice, device);
    EXPECT_EQ(g_errors[0].level, static_cast<uint32_t>(BV_LOG_LEVEL_ERROR));
    EXPECT_EQ(g_errors[0].message, "device P1 failed with -3");
    EXPECT_EQ(g_errors[1].pDevice, nullptr);
    EXPECT_EQ(g_errors[1].message, "no device yet");
}

TEST_F(Context, ReportedErrorsWithoutCallbackGoToTheLogOnly) {
    ASSERT_EQ(init_custom(), BV_SUCCESS);
    messages.clear();
    bv_report_error(context.get(), nullptr, "%s", std::string(3000, 'x').c_str());
    // Longer than the formatting block: delivered truncated rather than dropped.
    ASSERT_EQ(messages.size(), 1u);
    // 1023 characters and the terminator fill a block of 1024 bytes.
    EXPECT_EQ(messages[0].message, std::string(1023, 'x'));
}

// On Windows, initialising a context loads the system libraries, resolves the functions needed
// from them and initialises COM. Elsewhere the same struct must stay entirely zero.
TEST_F(Context, PlatformLibrariesFollowTheSystem) {
    ASSERT_EQ(init_custom(), BV_SUCCESS);
    const auto& w = context->win32;
#if defined(_WIN32)
    EXPECT_NE(w.pOle32, nullptr);
    EXPECT_NE(w.pUser32, nullptr);
    EXPECT_NE(w.pAdvapi32, nullptr);
    EXPECT_NE(w.pCoInitializeEx, nullptr);
    EXPECT_NE(w.pCoUninitialize, nullptr);
    EXPECT_NE(w.pGetDesktopWindow, nullptr);
    EXPECT_NE(w.pRegQueryValueExA, nullptr);
    EXPECT_TRUE(w.comInitialized);
#else
    EXPECT_TRUE(all_zero(&w, sizeof(w)));
#endif
    // Nothing about the platform step reaches the log when it works.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, "fake backend: init\n");
}

} // namespace
