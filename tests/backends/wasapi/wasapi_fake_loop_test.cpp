// The WASAPI data loop and stream rerouting on the stand-in COM layer: a loopback stream outlasts
// five seconds without an event, a capture stream does not, and a direction whose stream cannot
// be re-created after a route change stays stopped, detached and released, and says so.
#if defined(_WIN32)

#include "backends/wasapi/fake/fake_com.h"
#include "backends/wasapi/fake/fake_wasapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using fake::contains;
using fake::eventually;
using fake::joined;

struct callbacks {
    std::atomic<int> data{0};
    std::atomic<int> stops{0};
};

void count_data(bv_device* pDevice, void*, const void*, uint32_t) {
    ++static_cast<callbacks*>(pDevice->pUserData)->data;
}

void count_stop(bv_device* pDevice) {
    ++static_cast<callbacks*>(pDevice->pUserData)->stops;
}

bv_device_config config_of(bv_device_type type, callbacks* pCallbacks) {
    bv_device_config config = bv_device_config_init(type);
    config.dataCallback = count_data;
    config.stopCallback = count_stop;
    config.pUserData = pCallbacks;
    config.periodSizeInMilliseconds = 10;
    return config;
}

// The loop waits five seconds for an event; a little more shows what it does after the wait.
constexpr auto kPastTheEventWait = std::chrono::milliseconds(6000);

TEST(WasapiFakeLoop, LoopbackKeepsWaitingWithoutEventsUntilStopped) {
    fake::com_system system;
    fake::endpoint& out = system.add_endpoint(eRender, L"out", L"Speakers");
    callbacks seen;
    {
        fake::wasapi_context wasapi(system);
        const bv_device_config config = config_of(bv_device_type_loopback, &seen);
        bv_device device;
        ASSERT_TRUE(wasapi.open(config, &device));
        // Loopback captures what the render endpoint plays.
        const std::vector<fake::initialize_call> calls = system.initialize_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_NE(calls[0].flags & AUDCLNT_STREAMFLAGS_LOOPBACK, 0u);

        ASSERT_EQ(bv_device_start(&device), BV_SUCCESS);
        std::this_thread::sleep_for(kPastTheEventWait);
        EXPECT_EQ(bv_device_get_state(&device), BV_STATE_STARTED);
        EXPECT_EQ(seen.stops, 0);
        EXPECT_EQ(seen.data, 0) << "nothing was played";

        // Still serving: a period played now reaches the callback.
        {
            auto guard = system.lock();
            out.padding = 480;
        }
        HANDLE event = system.event_of(L"out");
        ASSERT_NE(event, nullptr);
        SetEvent(event);
        EXPECT_TRUE(eventually([&] { return seen.data > 0; }, std::chrono::seconds(5)))
            << "the loop no longer waited for its event";

        EXPECT_EQ(bv_device_stop(&device), BV_SUCCESS);
        EXPECT_EQ(bv_device_get_state(&device), BV_STATE_STOPPED);
        EXPECT_EQ(seen.stops, 1);
        EXPECT_TRUE(wasapi.errors().empty()) << joined(wasapi.errors());
        bv_device_uninit(&device);
    }
    EXPECT_EQ(system.live_objects(), 0);
    EXPECT_EQ(system.live_blocks(), 0);
}

TEST(WasapiFakeLoop, CaptureStopsWhenNoEventComesForFiveSeconds) {
    fake::com_system system;
    system.add_endpoint(eCapture, L"in", L"Microphone");
    callbacks seen;
    {
        fake::wasapi_context wasapi(system);
        const bv_device_config config = config_of(bv_device_type_capture, &seen);
        bv_device device;
        ASSERT_TRUE(wasapi.open(config, &device));
        ASSERT_EQ(bv_device_start(&device), BV_SUCCESS);
        // Well inside the five seconds it still waits (a wait only ever ends late).
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_EQ(bv_device_get_state(&device), BV_STATE_STARTED);
        EXPECT_EQ(seen.stops, 0);
        // The stop callback comes once the state reads stopped.
        ASSERT_TRUE(eventually([&] { return seen.stops == 1; }, std::chrono::seconds(15)))
            << "the capture loop kept waiting";
        EXPECT_EQ(bv_device_get_state(&device), BV_STATE_STOPPED);
        // The stream was stopped and reset on the way out.
        const fake::counters counts = system.count();
        EXPECT_GE(counts.stops, 1u);
        EXPECT_GE(counts.resets, 1u);
        // The loop ended as it should, not as a failure.
        EXPECT_TRUE(wasapi.errors().empty()) << joined(wasapi.errors());
        // The run ended by itself: a stop request finds nothing to stop.
        EXPECT_EQ(bv_device_stop(&device), BV_INVALID_OPERATION);
        // And the device starts again.
        ASSERT_EQ(bv_device_start(&device), BV_SUCCESS);
        EXPECT_EQ(bv_device_stop(&device), BV_SUCCESS);
        bv_device_uninit(&device);
    }
    EXPECT_EQ(system.live_objects(), 0);
    EXPECT_EQ(system.live_blocks(), 0);
}

const std::string kRerouteFailed = "[WASAPI] Reinitializing device after route change failed.";

// Calls a notification method on a thread of its own, as the system does, and waits for it.
template <typename Call> HRESULT notify(fake::com_system& system, Call call) {
    IMMNotificationClient* pClient = system.notification_client();
    if (pClient == nullptr) {
        ADD_FAILURE() << "no notification client registered";
        return E_POINTER;
    }
    HRESULT hr = E_FAIL;
    std::thread systemThread([&] { hr = call(pClient); });
    systemThread.join();
    return hr;
}

// What keeps the new stream from being made.
struct reinit_failure {
    const char* what;
    void (*apply)(fake::endpoint&);
};

const reinit_failure kReinitFailures[] = {
    {"no audio client", [](fake::endpoint& e) { e.activateResult = E_OUTOFMEMORY; }},
    {"the stream refused",
     [](fake::endpoint& e) { e.initializeAnswers = {AUDCLNT_E_DEVICE_IN_USE}; }},
    {"no render client", [](fake::endpoint& e) { e.serviceResult = AUDCLNT_E_DEVICE_INVALIDATED; }},
};

// After the failed re-creation: stopped, the direction marked detached, the failure reported
// and no client of either endpoint kept.
void expect_detached(fake::com_system& system, fake::wasapi_context& wasapi, bv_device* pDevice) {
    EXPECT_EQ(bv_device_get_state(pDevice), BV_STATE_STOPPED);
    const bv::wasapi_device* pState = bv::wasapi_device_state(pDevice);
    EXPECT_TRUE(pState->playbackDetached);
    EXPECT_EQ(pState->pAudioClientPlayback, nullptr) << "a released client kept";
    EXPECT_EQ(pState->pRenderClient, nullptr);
    EXPECT_TRUE(contains(wasapi.errors(), kRerouteFailed)) << "posted:" << joined(wasapi.errors());
    EXPECT_EQ(system.live_clients(L"one"), 0) << "the dropped client was not released";
    EXPECT_EQ(system.live_clients(L"two"), 0);
}

// The control for the failures below: a new default that works is followed.
TEST(WasapiFakeReroute, DefaultChangeIsFollowedWhenTheNewEndpointWorks) {
    fake::com_system system;
    system.add_endpoint(eRender, L"one", L"First");
    system.add_endpoint(eRender, L"two", L"Second");
    callbacks seen;
    {
        fake::wasapi_context wasapi(system);
        const bv_device_config config = config_of(bv_device_type_playback, &seen);
        bv_device device;
        ASSERT_TRUE(wasapi.open(config, &device));
        ASSERT_EQ(bv_device_start(&device), BV_SUCCESS);
        system.set_default(eRender, L"two");
        EXPECT_EQ(notify(system,
                         [](IMMNotificationClient* p) {
                             return p->OnDefaultDeviceChanged(eRender, eConsole, L"two");
                         }),
                  S_OK);
        EXPECT_EQ(bv_device_get_state(&device), BV_STATE_STARTED);
        EXPECT_FALSE(bv::wasapi_device_state(&device)->playbackDetached);
        EXPECT_EQ(std::wstring(device.playback.id.wasapi), L"two");
        EXPECT_STREQ(device.playback.name, "Second");
        EXPECT_EQ(system.live_clients(L"one"), 0) << "the dropped client was not released";
        EXPECT_EQ(system.live_clients(L"two"), 1);
        // The new stream's event drives the loop: the next period reaches the callback.
        const int before = seen.data;
        HANDLE event = system.event_of(L"two");
        ASSERT_NE(event, nullptr);
        SetEvent(event);
        EXPECT_TRUE(eventually([&] { return seen.data > before; }, std::chrono::seconds(5)));
        EXPECT_TRUE(wasapi.errors().empty()) << joined(wasapi.errors());
        bv_device_uninit(&device);
    }
    EXPECT_EQ(system.live_objects(), 0);
    EXPECT_EQ(system.live_blocks(), 0);
}

// A playback device on endpoint "one", started; then either the default moves to "two", whose
// stream cannot be made, or "one" drops off and comes back unable to make its stream again.
void fail_reroute(bool defaultChange, const reinit_failure& failure) {
    fake::com_system system;
    fake::endpoint& first = system.add_endpoint(eRender, L"one", L"First");
    fake::endpoint& second = system.add_endpoint(eRender, L"two", L"Second");
    callbacks seen;
    {
        fake::wasapi_context wasapi(system);
        const bv_device_config config = config_of(bv_device_type_playback, &seen);
        bv_device device;
        ASSERT_TRUE(wasapi.open(config, &device));
        ASSERT_EQ(bv_device_start(&device), BV_SUCCESS);
        ASSERT_TRUE(eventually([&] { return seen.data > 0; }, std::chrono::seconds(5)));

        if (defaultChange) {
            {
                auto guard = system.lock();
                failure.apply(second);
            }
            system.set_default(eRender, L"two");
            EXPECT_EQ(notify(system,
                             [](IMMNotificationClient* p) {
                                 return p->OnDefaultDeviceChanged(eRender, eConsole, L"two");
                             }),
                      S_OK);
        } else {
            // Unplugged: the device stops and waits for its endpoint.
            {
                auto guard = system.lock();
                first.state = DEVICE_STATE_UNPLUGGED;
            }
            EXPECT_EQ(notify(system,
                             [](IMMNotificationClient* p) {
                                 return p->OnDeviceStateChanged(L"one", DEVICE_STATE_UNPLUGGED);
                             }),
                      S_OK);
            EXPECT_EQ(bv_device_get_state(&device), BV_STATE_STOPPED);
            EXPECT_TRUE(bv::wasapi_device_state(&device)->playbackDetached);
            // Back, but its stream cannot be made again.
            {
                auto guard = system.lock();
                first.state = DEVICE_STATE_ACTIVE;
                failure.apply(first);
            }
            EXPECT_EQ(notify(system,
                             [](IMMNotificationClient* p) {
                                 return p->OnDeviceStateChanged(L"one", DEVICE_STATE_ACTIVE);
                             }),
                      S_OK);
        }
        expect_detached(system, wasapi, &device);
        bv_device_uninit(&device);
    }
    EXPECT_EQ(system.live_objects(), 0);
    EXPECT_EQ(system.live_blocks(), 0);
}

TEST(WasapiFakeReroute, AStreamThatCannotBeMadeAgainLeavesTheDeviceDetached) {
    for (const bool defaultChange : {true, false}) {
        for (const reinit_failure& failure : kReinitFailures) {
            SCOPED_TRACE(std::string(defaultChange ? "default change, " : "endpoint back, ") +
                         failure.what);
            fail_reroute(defaultChange, failure);
        }
    }
}

} // namespace

#endif // _WIN32
