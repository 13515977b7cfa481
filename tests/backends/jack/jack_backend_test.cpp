// The JACK backend against a real server: each test starts its own dummy-driver server under a
// name unique to the test process (tests/support/jack_server.h) and drives the library as an
// application does; a JACK client of the test's own (jack_observer.h) looks on from outside.
// Under the Windows build there is no server: the backend must be passed over cleanly.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include "backends/jack/jack_internal.h"
#include "backends/jack/jack_observer.h"
#include "support/host_tools.h"
#include "support/jack_server.h"

#include <jack/jack.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <set>
#include <type_traits>
#endif

namespace {

#if defined(_WIN32)

// No JACK library and no server under Wine: context init passes the backend over and goes on to
// the next one asked for.
TEST(JackBackend, PassedOverWithoutALibrary) {
    const bv_backend jack = bv_backend_jack;
    bv_context context;
    EXPECT_EQ(bv_context_init(&jack, 1, nullptr, &context), BV_NO_BACKEND);
    const bv_backend jackThenNull[] = {bv_backend_jack, bv_backend_null};
    ASSERT_EQ(bv_context_init(jackThenNull, 2, nullptr, &context), BV_SUCCESS);
    EXPECT_EQ(context.backend, bv_backend_null);
    bv_context_uninit(&context);
}

#elif defined(__linux__)

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// ---------------------------------------------------------------------------------------------
// The declarations the backend uses match the library's own, so that every call through a
// looked-up address has the right arity and argument sizes.

template <typename T> constexpr size_t size_of = sizeof(T);
template <> constexpr size_t size_of<void> = 0;

template <typename F> struct signature;
template <typename R, typename... A> struct signature<R (*)(A...)> {
    static constexpr size_t arity = sizeof...(A);
    static constexpr bool variadic = false;
    static constexpr size_t sizes[] = {size_of<R>, sizeof(A)...};
};
template <typename R, typename... A> struct signature<R (*)(A..., ...)> {
    static constexpr size_t arity = sizeof...(A);
    static constexpr bool variadic = true;
    static constexpr size_t sizes[] = {size_of<R>, sizeof(A)...};
};
template <typename R> struct signature<R (*)()> {
    static constexpr size_t arity = 0;
    static constexpr bool variadic = false;
    static constexpr size_t sizes[] = {size_of<R>};
};

template <typename Ours, typename Theirs> constexpr bool same_shape() {
    using a = signature<Ours>;
    using b = signature<Theirs>;
    if (a::arity != b::arity || a::variadic != b::variadic) return false;
    for (size_t i = 0; i <= a::arity; ++i) {
        if (a::sizes[i] != b::sizes[i]) return false;
    }
    return true;
}

#define BVTEST_SAME_SHAPE(name, type)                                                              \
    static_assert(same_shape<bv::jack::name##_proc, decltype(&::name)>(), #name);
BV_JACK_FUNCTIONS(BVTEST_SAME_SHAPE)
#undef BVTEST_SAME_SHAPE

static_assert(bv::jack::kPortIsInput == JackPortIsInput);
static_assert(bv::jack::kPortIsOutput == JackPortIsOutput);
static_assert(bv::jack::kPortIsPhysical == JackPortIsPhysical);
static_assert(bv::jack::kNoStartServer == JackNoStartServer);
static_assert(bv::jack::kNullOption == JackNullOption);

// ---------------------------------------------------------------------------------------------
// Helpers

#define BVTEST_REQUIRE_JACK_TOOLS()                                                                \
    do {                                                                                           \
        for (const char* tool : {"jackd", "jack_lsp"}) {                                           \
            if (bvtest::find_tool(tool).empty())                                                   \
                FAIL() << "missing " << tool                                                       \
                       << ": install jackd2 (the test command does: apt-get install jackd2)";      \
        }                                                                                          \
    } while (0)

constexpr uint32_t kRate = 48000;
constexpr uint32_t kPeriod = 256;
// JACK names a client's socket after the client, whatever the server: a name of this process
// only, so that parallel tests on their own servers do not collide.
const std::string kClientName = "bvtest-" + std::to_string(getpid());

// What the callbacks saw, read by the test thread while the server's threads write.
struct observed {
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> frames{0};
    std::atomic<uint32_t> lastFrameCount{0};
    std::atomic<uint32_t> largestFrameCount{0};
    std::atomic<uint32_t> stopCalls{0};
    std::atomic<uint32_t> stopStateSeen{0};
    std::atomic<bool> inputPresent{true};
};

void on_data(bv_device* pDevice, void* pOutput, const void* pInput, uint32_t frameCount) {
    auto* o = static_cast<observed*>(pDevice->pUserData);
    // Duplex: what came in goes out.
    if (pOutput != nullptr && pInput != nullptr)
        std::memcpy(pOutput, pInput, size_t{frameCount} * pDevice->capture.channels * 4);
    if (pDevice->type != bv_device_type_playback && pInput == nullptr) o->inputPresent = false;
    o->calls.fetch_add(1);
    o->frames.fetch_add(frameCount);
    o->lastFrameCount.store(frameCount);
    uint32_t largest = o->largestFrameCount.load();
    while (frameCount > largest &&
           !o->largestFrameCount.compare_exchange_weak(largest, frameCount)) {
    }
}

void on_stop(bv_device* pDevice) {
    auto* o = static_cast<observed*>(pDevice->pUserData);
    o->stopStateSeen.store(bv_device_get_state(pDevice));
    o->stopCalls.fetch_add(1);
}

// Polls a condition for at most `seconds`.
template <typename Condition> bool eventually(double seconds, Condition condition) {
    const auto start = clock_type::now();
    while (!condition()) {
        if (seconds_since(start) > seconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Port -> the ports it is connected to, as a client of the test's own sees them.
std::map<std::string, std::set<std::string>> connections() {
    bvtest::jack_observer observer;
    EXPECT_TRUE(observer.ready());
    return observer.connections();
}

bool set_buffer_size(uint32_t frames) {
    bvtest::jack_observer observer;
    return observer.ready() && observer.set_buffer_size(frames);
}

std::string own_port(const char* side, uint32_t index) {
    return kClientName + ":" + side + std::to_string(index);
}
std::string system_port(const char* side, uint32_t index) {
    return std::string("system:") + side + "_" + std::to_string(index + 1);
}

// A context on the JACK backend only, and a device on it, released in order.
struct jack_device {
    bvtest::counting_allocator allocator;
    bv_context context{};
    std::unique_ptr<bv_device> device = std::make_unique<bv_device>();
    observed seen;
    bool contextReady = false;
    bool deviceReady = false;

    std::mutex errorsLock;
    std::vector<std::string> errors;

    static void on_error(bv_context* pContext, bv_device*, uint32_t, const char* pMessage) {
        auto* self = static_cast<jack_device*>(pContext->pUserData);
        std::lock_guard<std::mutex> guard(self->errorsLock);
        self->errors.push_back(pMessage);
    }
    std::vector<std::string> errors_so_far() {
        std::lock_guard<std::mutex> guard(errorsLock);
        return errors;
    }

    const char* clientName = kClientName.c_str();

    bv_result open_context(bv_bool32 allowServerStart = BV_FALSE) {
        bv_context_config config = bv_context_config_init();
        config.pUserData = this;
        config.errorCallback = on_error;
        config.allocationCallbacks = allocator.callbacks();
        config.jack.clientName = clientName;
        config.jack.allowServerStart = allowServerStart;
        const bv_backend backend = bv_backend_jack;
        const bv_result result = bv_context_init(&backend, 1, &config, &context);
        contextReady = result == BV_SUCCESS;
        return result;
    }
    bv_result open(bv_device_type type) {
        if (!contextReady) {
            const bv_result result = open_context();
            if (result != BV_SUCCESS) return result;
        }
        bv_device_config config = bv_device_config_init(type);
        config.dataCallback = on_data;
        config.stopCallback = on_stop;
        config.pUserData = &seen;
        const bv_result result = bv_device_init(&context, &config, device.get());
        deviceReady = result == BV_SUCCESS;
        return result;
    }
    auto& state() { return device->backendState.jack; }
    ~jack_device() {
        if (deviceReady) bv_device_uninit(device.get());
        if (contextReady) bv_context_uninit(&context);
    }
};

class JackServer : public ::testing::Test {
  protected:
    void start_server(const std::vector<std::string>& extra = {}) {
        std::string why;
        ASSERT_TRUE(server_.start(kRate, kPeriod, extra, &why)) << why;
    }
    void SetUp() override {
        BVTEST_REQUIRE_JACK_TOOLS();
        start_server();
    }
    bvtest::jack_server server_;
};

const char* type_name(bv_device_type type) {
    switch (type) {
        case bv_device_type_playback: return "playback";
        case bv_device_type_capture: return "capture";
        default: return "duplex";
    }
}

const bv_device_type kTypes[] = {bv_device_type_playback, bv_device_type_capture,
                                 bv_device_type_duplex};

// ---------------------------------------------------------------------------------------------
// Endpoints and devices

TEST_F(JackServer, EnumerationAndDeviceInfo) {
    jack_device d;
    ASSERT_EQ(d.open_context(), BV_SUCCESS);
    bv_device_info* pPlayback = nullptr;
    bv_device_info* pCapture = nullptr;
    uint32_t playbackCount = 0;
    uint32_t captureCount = 0;
    ASSERT_EQ(
        bv_context_get_devices(&d.context, &pPlayback, &playbackCount, &pCapture, &captureCount),
        BV_SUCCESS);
    ASSERT_EQ(playbackCount, 1u);
    ASSERT_EQ(captureCount, 1u);
    EXPECT_STREQ(pPlayback[0].name, "Default Playback Device");
    EXPECT_STREQ(pCapture[0].name, "Default Capture Device");
    EXPECT_TRUE(pPlayback[0].isDefault);
    EXPECT_TRUE(pCapture[0].isDefault);

    for (const bv_device_type type : {bv_device_type_playback, bv_device_type_capture}) {
        bv_device_info info;
        ASSERT_EQ(
            bv_context_get_device_info(&d.context, type, nullptr, bv_share_mode_shared, &info),
            BV_SUCCESS);
        ASSERT_EQ(info.nativeFormatCount, 1u);
        EXPECT_EQ(info.nativeFormats[0].format, bv_format_f32);
        EXPECT_EQ(info.nativeFormats[0].channels, 2u);
        EXPECT_EQ(info.nativeFormats[0].sampleRate, kRate);
        bv_device_id id;
        std::memset(&id, 0, sizeof(id));
        id.jack = 1;
        EXPECT_EQ(bv_context_get_device_info(&d.context, type, &id, bv_share_mode_shared, &info),
                  BV_NO_DEVICE);
    }
}

// A name longer than the server takes is cut to what it accepts (one character short of its
// stated size, which the server itself refuses) rather than refused; the copy is the context's
// own (the application's string may go once init returns).
TEST_F(JackServer, LongClientNamesAreCut) {
    std::string name = kClientName + "-" + std::string(300, 'x');
    jack_device d;
    d.clientName = name.c_str();
    ASSERT_EQ(d.open_context(), BV_SUCCESS);
    std::fill(name.begin(), name.end(), '?');
    ASSERT_EQ(d.open(bv_device_type_playback), BV_SUCCESS);
    ASSERT_EQ(bv_device_start(d.device.get()), BV_SUCCESS);
    const std::string expected =
        (kClientName + "-" + std::string(300, 'x')).substr(0, size_t(jack_client_name_size() - 2));
    EXPECT_EQ(connections().count(expected + ":playback0"), 1u) << expected;
    EXPECT_EQ(bv_device_stop(d.device.get()), BV_SUCCESS);
}

TEST_F(JackServer, RefusedConfigurations) {
    bv_device_id other;
    std::memset(&other, 0, sizeof(other));
    other.jack = 1;
    const struct {
        bv_device_type type;
        bool exclusive;
        const bv_device_id* pID;
        bv_result expected;
    } cases[] = {
        {bv_device_type_loopback, false, nullptr, BV_DEVICE_TYPE_NOT_SUPPORTED},
        {bv_device_type_playback, true, nullptr, BV_SHARE_MODE_NOT_SUPPORTED},
        {bv_device_type_duplex, true, nullptr, BV_SHARE_MODE_NOT_SUPPORTED},
        {bv_device_type_capture, false, &other, BV_NO_DEVICE},
        {bv_device_type_duplex, false, &other, BV_NO_DEVICE},
    };
    jack_device d;
    ASSERT_EQ(d.open_context(), BV_SUCCESS);
    const size_t liveBefore = d.allocator.live_blocks();
    for (const auto& c : cases) {
        bv_device_config config = bv_device_config_init(c.type);
        config.playback.shareMode = c.exclusive ? bv_share_mode_exclusive : bv_share_mode_shared;
        config.capture.shareMode = config.playback.shareMode;
        config.playback.pDeviceID = c.pID;
        config.capture.pDeviceID = c.pID;
        bv_device device;
        EXPECT_EQ(bv_device_init(&d.context, &config, &device), c.expected) << type_name(c.type);
    }
    // Nothing of the refused devices is left behind.
    EXPECT_EQ(d.allocator.live_blocks(), liveBefore);
}

// Rate, channels, map and period are the server's; the own ports are connected to the physical
// ones while the device runs, and the callback sees one period per call.
TEST_F(JackServer, DevicesRunAtTheServersFormatAndPeriod) {
    for (const bv_device_type type : kTypes) {
        SCOPED_TRACE(type_name(type));
        jack_device d;
        ASSERT_EQ(d.open(type), BV_SUCCESS);
        const bool plays = type != bv_device_type_capture;
        const bool captures = type != bv_device_type_playback;
        for (const bv_device_direction* side : {&d.device->playback, &d.device->capture}) {
            const bool used = side == &d.device->playback ? plays : captures;
            if (!used) continue;
            EXPECT_EQ(side->internalFormat, bv_format_f32);
            EXPECT_EQ(side->internalChannels, 2u);
            EXPECT_EQ(side->internalSampleRate, kRate);
            EXPECT_EQ(side->internalChannelMap[0], BV_CHANNEL_FRONT_LEFT);
            EXPECT_EQ(side->internalChannelMap[1], BV_CHANNEL_FRONT_RIGHT);
            EXPECT_EQ(side->internalPeriodSizeInFrames, kPeriod);
            EXPECT_EQ(side->internalPeriods, 1u);
            EXPECT_EQ(side->format, bv_format_f32);
            EXPECT_EQ(side->channels, 2u);
        }
        EXPECT_EQ(d.device->sampleRate, kRate);

        const auto start = clock_type::now();
        ASSERT_EQ(bv_device_start(d.device.get()), BV_SUCCESS);
        auto links = connections();
        for (uint32_t i = 0; i < 2; ++i) {
            if (captures) {
                EXPECT_EQ(links[own_port("capture", i)],
                          std::set<std::string>{system_port("capture", i)});
            }
            if (plays) {
                EXPECT_EQ(links[own_port("playback", i)],
                          std::set<std::string>{system_port("playback", i)});
            }
        }
        EXPECT_EQ(links.count(own_port(captures ? "capture" : "playback", 2)), 0u);
        EXPECT_EQ(links.count(own_port("capture", 0)) != 0, captures);
        EXPECT_EQ(links.count(own_port("playback", 0)) != 0, plays);

        std::this_thread::sleep_for(std::chrono::seconds(2));
        const uint64_t calls = d.seen.calls.load();
        const double elapsed = seconds_since(start);
        ASSERT_EQ(bv_device_stop(d.device.get()), BV_SUCCESS);
        EXPECT_EQ(d.seen.stopCalls.load(), 1u);
        EXPECT_EQ(d.seen.stopStateSeen.load(), static_cast<uint32_t>(BV_STATE_STOPPED));

        // No resampling or channel change: one client call per period of the server. (A duplex
        // device's ring hands the period over in chunks of at most 512 frames, so one call too.)
        EXPECT_EQ(d.seen.largestFrameCount.load(), kPeriod);
        EXPECT_EQ(d.seen.lastFrameCount.load(), kPeriod);
        EXPECT_TRUE(d.seen.inputPresent.load());
        // The flow, not the timing: the dummy driver's clock runs the cycles, so the periods
        // delivered are those of the elapsed time, give or take a loaded machine.
        const double expected = elapsed * kRate / kPeriod;
        EXPECT_GT(static_cast<double>(calls), 0.5 * expected) << calls << " in " << elapsed;
        EXPECT_LT(static_cast<double>(calls), expected + 8) << calls << " in " << elapsed;

        // Stopped: the ports are idle and disconnected, and nothing more is delivered.
        const uint64_t after = d.seen.calls.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(d.seen.calls.load(), after);
        links = connections();
        EXPECT_TRUE(links[own_port(captures ? "capture" : "playback", 0)].empty());

        // And it starts again.
        ASSERT_EQ(bv_device_start(d.device.get()), BV_SUCCESS);
        EXPECT_TRUE(eventually(5, [&] { return d.seen.calls.load() > after + 10; }));
        EXPECT_EQ(bv_device_stop(d.device.get()), BV_SUCCESS);
        EXPECT_EQ(d.seen.stopCalls.load(), 2u);
    }
}

// ---------------------------------------------------------------------------------------------
// Duplex through the ring, measured from outside: a client of the test's own sends impulses into
// the device's capture port and listens on its playback port. The callback copies input to
// output, so the impulses come back two primed ring periods and one graph cycle later. On a loaded
// machine one of the two clients can be a cycle late while the measurement starts, which adds one
// cycle (seen once in a full parallel run); anything else is a fault of the ring.

// Whether a measured round trip is the ring's two periods plus one or two graph cycles.
bool is_ring_round_trip(long frames, long period) {
    return frames == 3 * period || frames == 4 * period;
}

// The delay, in frames, of the test client's impulses through the device's first channel.
long measure_round_trip(double seconds) {
    bvtest::jack_observer observer;
    EXPECT_TRUE(observer.ready());
    return observer.round_trip(own_port("capture", 0), own_port("playback", 0), seconds);
}

TEST_F(JackServer, DuplexPassesCapturedFramesToItsOutput) {
    jack_device d;
    ASSERT_EQ(d.open(bv_device_type_duplex), BV_SUCCESS);
    ASSERT_EQ(bv_device_start(d.device.get()), BV_SUCCESS);
    const long roundTrip = measure_round_trip(1.0);
    EXPECT_PRED2(is_ring_round_trip, roundTrip, long{kPeriod});
    EXPECT_EQ(bv_device_stop(d.device.get()), BV_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// Buffer-size changes while running

TEST_F(JackServer, BufferSizeChangesReallocateAndAudioKeepsFlowing) {
    for (const bv_device_type type : kTypes) {
        SCOPED_TRACE(type_name(type));
        jack_device d;
        ASSERT_EQ(d.open(type), BV_SUCCESS);
        ASSERT_EQ(bv_device_start(d.device.get()), BV_SUCCESS);
        const bool plays = type != bv_device_type_capture;
        const bool captures = type != bv_device_type_playback;
        for (const uint32_t period : {512u, 2048u}) {
            SCOPED_TRACE(period);
            ASSERT_TRUE(set_buffer_size(period));
            ASSERT_TRUE(eventually(5, [&] {
                const uint32_t inside =
                    std::atomic_ref<uint32_t>(captures ? d.state().captureStagingFrames
                                                       : d.state().playbackStagingFrames)
                        .load();
                return inside == period;
            }));
            const uint64_t before = d.seen.frames.load();
            // Several periods at the new size reach the client.
            EXPECT_TRUE(eventually(5, [&] { return d.seen.frames.load() >= before + 8 * period; }));
            if (plays) {
                EXPECT_EQ(
                    std::atomic_ref<uint32_t>(d.device->playback.internalPeriodSizeInFrames).load(),
                    period);
            }
            if (captures) {
                EXPECT_EQ(
                    std::atomic_ref<uint32_t>(d.device->capture.internalPeriodSizeInFrames).load(),
                    period);
            }
            if (type == bv_device_type_playback) {
                EXPECT_EQ(d.seen.lastFrameCount.load(), period);
            }
        }
        const auto& ring = d.device->duplexRing.rb;
        if (type == bv_device_type_duplex) {
            // Five periods of the new size at the client rate.
            EXPECT_EQ(ring.rb.subbufferSizeInBytes, 5u * 2048u * 8u);
        }
        EXPECT_EQ(bv_device_stop(d.device.get()), BV_SUCCESS);
        EXPECT_TRUE(d.seen.inputPresent.load());
    }
}

TEST_F(JackServer, DuplexRoundTripFollowsABufferSizeChange) {
    jack_device d;
    ASSERT_EQ(d.open(bv_device_type_duplex), BV_SUCCESS);
    ASSERT_EQ(bv_device_start(d.device.get()), BV_SUCCESS);
    ASSERT_TRUE(set_buffer_size(1024));
    ASSERT_TRUE(eventually(5, [&] {
        return std::atomic_ref<uint32_t>(d.state().captureStagingFrames).load() == 1024;
    }));
    // The rebuilt ring is primed with two periods of the new size.
    const long roundTrip = measure_round_trip(1.0);
    EXPECT_PRED2(is_ring_round_trip, roundTrip, 1024L);
    EXPECT_EQ(bv_device_stop(d.device.get()), BV_SUCCESS);
}

// A growth whose allocation fails keeps the old buffers: the process call must stay inside
// them and give the ports' remaining frames silence, and the device keeps running.
TEST_F(JackServer, FailedGrowthKeepsWithinTheOldBuffers) {
    for (const bv_device_type type : kTypes) {
        SCOPED_TRACE(type_name(type));
        jack_device d;
        ASSERT_EQ(d.open(type), BV_SUCCESS);
        ASSERT_EQ(bv_device_start(d.device.get()), BV_SUCCESS);
        ASSERT_TRUE(eventually(5, [&] { return d.seen.calls.load() > 4; }));
        {
            std::lock_guard<std::mutex> guard(d.allocator.lock);
            d.allocator.failFrom = d.allocator.allocations();
        }
        ASSERT_TRUE(set_buffer_size(2048));
        const uint64_t before = d.seen.frames.load();
        EXPECT_TRUE(eventually(5, [&] { return d.seen.frames.load() >= before + 16 * kPeriod; }));
        EXPECT_EQ(std::atomic_ref<uint32_t>(d.state().playbackStagingFrames).load(),
                  type == bv_device_type_capture ? 0u : kPeriod);
        EXPECT_EQ(std::atomic_ref<uint32_t>(d.state().captureStagingFrames).load(),
                  type == bv_device_type_playback ? 0u : kPeriod);
        EXPECT_LE(d.seen.largestFrameCount.load(), kPeriod);
        EXPECT_EQ(bv_device_stop(d.device.get()), BV_SUCCESS);
        {
            std::lock_guard<std::mutex> guard(d.allocator.lock);
            d.allocator.failFrom = SIZE_MAX;
        }
        // Back to the size the buffers hold, for the next case's server.
        ASSERT_TRUE(set_buffer_size(kPeriod));
    }
}

// ---------------------------------------------------------------------------------------------
// The server going away

std::atomic<int> g_deactivations{0};
int count_deactivation(bv::jack::client*) {
    g_deactivations.fetch_add(1);
    return 0;
}

class JackServerLoss : public JackServer, public ::testing::WithParamInterface<int> {};

TEST_P(JackServerLoss, StopsTheDeviceAndCallsTheStopCallbackOnce) {
    const int signal = GetParam();
    for (const bv_device_type type : kTypes) {
        SCOPED_TRACE(type_name(type));
        if (!server_.answers()) start_server();
        jack_device d;
        ASSERT_EQ(d.open(type), BV_SUCCESS);
        ASSERT_EQ(bv_device_start(d.device.get()), BV_SUCCESS);
        ASSERT_TRUE(eventually(5, [&] { return d.seen.calls.load() > 4; }));

        // The dead client is never deactivated: count the calls that would reach the library.
        auto& library = d.context.backendState.jack;
        void* const realDeactivate = library.jack_deactivate;
        library.jack_deactivate = reinterpret_cast<void*>(count_deactivation);
        g_deactivations = 0;

        server_.kill_with(signal);
        ASSERT_TRUE(eventually(10, [&] { return d.seen.stopCalls.load() > 0; }));
        EXPECT_EQ(d.seen.stopStateSeen.load(), static_cast<uint32_t>(BV_STATE_STOPPED));
        EXPECT_EQ(bv_device_get_state(d.device.get()), static_cast<uint32_t>(BV_STATE_STOPPED));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(d.seen.stopCalls.load(), 1u);

        // Neither a stop nor an uninit waits on the dead client, nor calls the callback again.
        // The bound only catches a hang.
        const auto start = clock_type::now();
        EXPECT_EQ(bv_device_stop(d.device.get()), BV_INVALID_OPERATION);
        EXPECT_EQ(bv_device_start(d.device.get()), BV_FAILED_TO_START_BACKEND_DEVICE);
        bv_device_uninit(d.device.get());
        d.deviceReady = false;
        EXPECT_LT(seconds_since(start), 5.0);
        EXPECT_EQ(d.seen.stopCalls.load(), 1u);
        EXPECT_EQ(g_deactivations.load(), 0);
        library.jack_deactivate = realDeactivate;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, JackServerLoss, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& instance) {
                             return std::string(instance.param == SIGKILL ? "Killed"
                                                                          : "Terminated");
                         });

// A server gone between context init and device init: the device is refused with the reason,
// and nothing of it is left behind.
TEST_F(JackServer, DeviceInitWithoutTheServerFails) {
    for (const bv_device_type type : kTypes) {
        SCOPED_TRACE(type_name(type));
        if (!server_.answers()) start_server();
        jack_device d;
        ASSERT_EQ(d.open_context(), BV_SUCCESS);
        const size_t liveBefore = d.allocator.live_blocks();
        server_.stop();
        EXPECT_EQ(d.open(type), BV_FAILED_TO_OPEN_BACKEND_DEVICE);
        const auto errors = d.errors_so_far();
        EXPECT_NE(std::find(errors.begin(), errors.end(), "[JACK] Failed to open client."),
                  errors.end());
        EXPECT_EQ(d.allocator.live_blocks(), liveBefore);
    }
}

// ---------------------------------------------------------------------------------------------
// More physical ports than a device has channels

class JackManyPorts : public JackServer {
  protected:
    void SetUp() override {
        BVTEST_REQUIRE_JACK_TOOLS();
        start_server({"-C", "40", "-P", "40"});
    }
};

TEST_F(JackManyPorts, DevicesHaveAtMost32Channels) {
    {
        jack_device d;
        ASSERT_EQ(d.open_context(), BV_SUCCESS);
        bv_device_info info;
        ASSERT_EQ(bv_context_get_device_info(&d.context, bv_device_type_capture, nullptr,
                                             bv_share_mode_shared, &info),
                  BV_SUCCESS);
        EXPECT_EQ(info.maxChannels, 32u);
        EXPECT_EQ(info.nativeFormats[0].channels, 32u);
    }
    for (const bv_device_type type : kTypes) {
        SCOPED_TRACE(type_name(type));
        jack_device d;
        ASSERT_EQ(d.open(type), BV_SUCCESS);
        if (type != bv_device_type_capture) {
            EXPECT_EQ(d.device->playback.internalChannels, 32u);
        }
        if (type != bv_device_type_playback) {
            EXPECT_EQ(d.device->capture.internalChannels, 32u);
            bv_channel expected[BV_MAX_CHANNELS];
            bv_get_standard_channel_map(bv_standard_channel_map_alsa, 32, expected);
            EXPECT_EQ(std::memcmp(d.device->capture.internalChannelMap, expected, 32), 0);
        }
        ASSERT_EQ(bv_device_start(d.device.get()), BV_SUCCESS);
        EXPECT_TRUE(eventually(5, [&] { return d.seen.calls.load() > 20; }));
        const auto links = connections();
        const char* side = type == bv_device_type_capture ? "capture" : "playback";
        EXPECT_EQ(links.at(own_port(side, 31)), std::set<std::string>{system_port(side, 31)});
        EXPECT_EQ(links.count(own_port(side, 32)), 0u);
        EXPECT_TRUE(links.at(system_port(side, 32)).empty());
        EXPECT_EQ(bv_device_stop(d.device.get()), BV_SUCCESS);
    }
}

// Ports that vanished between init and start: the connections stop at the end of the list the
// server gives at start. The list is replaced by a shorter one, on the way to the library.
const char** one_port_list(bv::jack::client*, const char*, const char*, unsigned long flags) {
    static const char* capture[] = {"system:capture_1", nullptr};
    static const char* playback[] = {"system:playback_1", nullptr};
    return (flags & bv::jack::kPortIsOutput) != 0 ? capture : playback;
}
void free_nothing(void*) {}

TEST_F(JackServer, StartConnectsNoMorePortsThanTheServerLists) {
    jack_device d;
    ASSERT_EQ(d.open(bv_device_type_duplex), BV_SUCCESS);
    auto& s = d.context.backendState.jack;
    void* const realGetPorts = s.jack_get_ports;
    void* const realFree = s.jack_free;
    s.jack_get_ports = reinterpret_cast<void*>(one_port_list);
    s.jack_free = reinterpret_cast<void*>(free_nothing);
    const bv_result started = bv_device_start(d.device.get());
    auto links = connections();
    EXPECT_EQ(bv_device_stop(d.device.get()), BV_SUCCESS);
    s.jack_get_ports = realGetPorts;
    s.jack_free = realFree;
    ASSERT_EQ(started, BV_SUCCESS);
    EXPECT_EQ(links[own_port("capture", 0)], std::set<std::string>{system_port("capture", 0)});
    EXPECT_EQ(links[own_port("playback", 0)], std::set<std::string>{system_port("playback", 0)});
    EXPECT_TRUE(links[own_port("capture", 1)].empty());
    EXPECT_TRUE(links[own_port("playback", 1)].empty());
}

// ---------------------------------------------------------------------------------------------
// No server, a server started on demand, and a library that lacks functions

// A server name nobody runs, for this test only.
struct no_server {
    bvtest::jack_server names; // sets the environment; never started
};

TEST(JackBackend, WithoutAServerTheBackendIsPassedOver) {
    BVTEST_REQUIRE_JACK_TOOLS();
    no_server none;
    jack_device d;
    const auto start = clock_type::now();
    EXPECT_EQ(d.open_context(), BV_NO_BACKEND);
    const double elapsed = seconds_since(start);
    // Milliseconds in practice; the bound only catches a wait for a server.
    EXPECT_LT(elapsed, 2.0);
    std::printf("context init without a server: %.1f ms\n", elapsed * 1000);
    EXPECT_FALSE(none.names.answers()); // and none was started
    EXPECT_EQ(d.allocator.live_blocks(), 0u);

    // The default order goes on to Null.
    bv_context context;
    ASSERT_EQ(bv_context_init(nullptr, 0, nullptr, &context), BV_SUCCESS);
    EXPECT_EQ(context.backend, bv_backend_null);
    bv_context_uninit(&context);
}

TEST(JackBackend, AllowServerStartStartsTheConfiguredServer) {
    BVTEST_REQUIRE_JACK_TOOLS();
    no_server none;
    bvtest::scratch_dir home;
    const std::string jackd = bvtest::find_tool("jackd");
    const std::string jackdrc = jackd + " -d dummy -r 44100 -p 512\n";
    ASSERT_TRUE(bvtest::write_file(home.path(".jackdrc"), jackdrc.data(), jackdrc.size()));
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    setenv("HOME", home.path().c_str(), 1);
    {
        jack_device d;
        EXPECT_EQ(d.open_context(BV_FALSE), BV_NO_BACKEND);
        EXPECT_FALSE(none.names.answers());
    }
    {
        // The server test of context init starts the server to reach it.
        jack_device d;
        EXPECT_EQ(d.open_context(BV_TRUE), BV_SUCCESS);
    }
    // The server started on demand is temporary: it ends with its last client.
    EXPECT_TRUE(eventually(10, [&] { return !none.names.answers(); }));
    bvtest::jack_server::remove_files_naming(none.names.name());
    if (oldHome != nullptr) {
        setenv("HOME", savedHome.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

// The stand-in libjack.so.0 (tests/backends/jack/standin) lacks two functions and aborts in the
// others; the probe program opens a context with it first on the library path.
TEST(JackBackend, ALibraryMissingFunctionsIsPassedOver) {
    std::string output;
    const std::string command = "LD_LIBRARY_PATH=" + bvtest::shell_quote(BVTEST_JACK_STANDIN_DIR) +
                                " " + bvtest::shell_quote(BVTEST_BACKEND_PROBE);
    const int rc = bvtest::run_command(command, &output);
    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("stand-in loaded"), std::string::npos) << output;
    EXPECT_NE(output.find("warning: Failed to load symbol: jack_port_get_buffer"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("warning: Failed to load symbol: jack_free"), std::string::npos)
        << output;
    EXPECT_NE(output.find("jack only: " + std::to_string(BV_NO_BACKEND)), std::string::npos)
        << output;
    EXPECT_NE(output.find("default order: Null"), std::string::npos) << output;
}

#endif

} // namespace
