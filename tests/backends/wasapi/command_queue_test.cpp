// The WASAPI context's command thread on the stand-in COM layer: service clients are made on
// the command thread, which enters and leaves COM itself; a full queue makes the next poster wait
// for room without holding the queue's lock, and commands run in the order they were queued.
#if defined(_WIN32)

#include "backends/wasapi/command_queue.h"
#include "backends/wasapi/fake/fake_com.h"
#include "backends/wasapi/fake/fake_wasapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using fake::eventually;

// One poster's create-service command and what came back.
struct service_request {
    // A request either owns this reference, and release_service gives it back, or borrows a client
    // shared by many posts, as in the last test.
    IAudioClient* pClient = nullptr;
    unsigned serial = 0;
    void* pService = nullptr;
    // Both results start as errors, so a command that writes nothing back cannot pass for a
    // success.
    bv_result result = BV_ERROR;
    bv_result posted = BV_ERROR;
    // Set after the post has returned; atomic because the test thread reads it while the posters
    // are still waiting.
    std::atomic<bool> done{false};
};

// Posts one command and keeps the outcome. The command carries the addresses of pService and
// result inside the request, so the request must neither move nor die before the post returns. The
// tests read both fields straight afterwards, which relies on wasapi_post_command waiting until
// the command has run.
void post_create_service(bv::wasapi_context* pState, bv_device_type type,
                         service_request* pRequest) {
    bv::wasapi_command command{};
    command.code = bv::kWasapiCommandCreateService;
    command.data.createService.deviceType = type;
    command.data.createService.pAudioClient = pRequest->pClient;
    command.data.createService.ppService = &pRequest->pService;
    command.data.createService.pResult = &pRequest->result;
    pRequest->posted = bv::wasapi_post_command(pState, command);
    pRequest->done = true;
}

// Gives back the service and the client, skipping a null pointer such as the service of a failed
// command. The pointers are not cleared, so a request may go through here only once.
void release_service(service_request* pRequest) {
    if (pRequest->pService != nullptr) static_cast<IUnknown*>(pRequest->pService)->Release();
    if (pRequest->pClient != nullptr) pRequest->pClient->Release();
}

TEST(WasapiCommandQueue, ServicesAreMadeOnTheCommandThreadWhichOwnsItsCom) {
    fake::com_system system;
    fake::endpoint& speakers = system.add_endpoint(eRender, L"out", L"Speakers");
    fake::endpoint& microphone = system.add_endpoint(eCapture, L"in", L"Microphone");
    std::mutex mutex;
    std::vector<DWORD> serviceThreads;
    // The hook runs on whichever thread calls GetService, hence the mutex around the vector.
    const auto record = [&](unsigned) {
        std::lock_guard<std::mutex> guard(mutex);
        serviceThreads.push_back(GetCurrentThreadId());
    };
    speakers.onGetService = record;
    microphone.onGetService = record;
    // The fake calls the hook before it looks at serviceResult, so the failing capture request
    // still records its thread and the list ends up with two entries.
    microphone.serviceResult = AUDCLNT_E_DEVICE_INVALIDATED;
    {
        fake::wasapi_context wasapi(system);
        ASSERT_TRUE(wasapi.ready());

        struct service_case {
            const wchar_t* endpoint;
            bv_device_type type;
            REFIID expected;
            bv_result result;
        };
        const service_case kCases[] = {
            {L"out", bv_device_type_playback, __uuidof(IAudioRenderClient), BV_SUCCESS},
            {L"in", bv_device_type_capture, __uuidof(IAudioCaptureClient), BV_UNAVAILABLE},
        };
        for (const service_case& c : kCases) {
            service_request request;
            // The client comes back initialized, which the fake demands before it makes a service,
            // and with one reference that belongs to the request.
            request.pClient = system.new_audio_client(c.endpoint, &request.serial);
            ASSERT_NE(request.pClient, nullptr);
            post_create_service(wasapi.state(), c.type, &request);
            // The post and the service have separate results: in the capture case the post
            // succeeds although the service could not be made.
            EXPECT_EQ(request.posted, BV_SUCCESS);
            EXPECT_EQ(request.result, c.result);
            if (c.result == BV_SUCCESS) {
                // The interface asked for, and no other.
                ASSERT_NE(request.pService, nullptr);
                void* pSame = nullptr;
                auto* pService = static_cast<IUnknown*>(request.pService);
                // The fake's service objects answer only to IUnknown and their own interface, so a
                // service of the wrong kind fails this query. A successful query adds a reference,
                // which is dropped at once to keep live_objects exact.
                EXPECT_EQ(pService->QueryInterface(c.expected, &pSame), S_OK);
                if (pSame != nullptr) static_cast<IUnknown*>(pSame)->Release();
            } else {
                EXPECT_EQ(request.pService, nullptr);
            }
            release_service(&request);
        }
    }
    // Checked after the context's scope has closed, since the matching exit from COM is expected
    // only then. The size is asserted because the next lines index the vector.
    ASSERT_EQ(serviceThreads.size(), 2u);
    EXPECT_EQ(serviceThreads[0], serviceThreads[1]);
    EXPECT_NE(serviceThreads[0], GetCurrentThreadId());
    const fake::counters counts = system.count();
    // The lists hold the id of every thread that went through the fake's COM functions, so only
    // the command thread's entries are counted.
    const auto entered = std::count(counts.coInitializeThreads.begin(),
                                    counts.coInitializeThreads.end(), serviceThreads[0]);
    const auto left = std::count(counts.coUninitializeThreads.begin(),
                                 counts.coUninitializeThreads.end(), serviceThreads[0]);
    EXPECT_EQ(entered, 1) << "the command thread enters COM once";
    EXPECT_EQ(left, 1) << "and leaves it when the context goes";
    EXPECT_EQ(system.live_objects(), 0);
    EXPECT_EQ(system.live_blocks(), 0);
}

TEST(WasapiCommandQueue, AFullQueueMakesTheNextPosterWaitAndKeepsTheOrder) {
    fake::com_system system;
    fake::endpoint& speakers = system.add_endpoint(eRender, L"out", L"Speakers");

    // The first GetService holds the command thread until the gate opens.
    std::mutex mutex;
    std::condition_variable changed;
    bool gateOpen = false;
    bool firstEntered = false;
    std::vector<unsigned> executed;
    // The wait lets go of the mutex while the gate is shut, so the test thread can take it to see
    // firstEntered and later to open the gate. Once the gate is open, the remaining commands pass
    // straight through.
    speakers.onGetService = [&](unsigned serial) {
        std::unique_lock<std::mutex> guard(mutex);
        executed.push_back(serial);
        firstEntered = true;
        changed.notify_all();
        changed.wait(guard, [&] { return gateOpen; });
    };

    // With a capacity of 4 this makes 6: request 0 runs, requests 1 to 4 fill the queue and
    // request 5 waits for room.
    constexpr size_t kPosters = bv::kWasapiCommandCapacity + 2; // one running, four queued, one
    {
        fake::wasapi_context wasapi(system);
        ASSERT_TRUE(wasapi.ready());
        bv::wasapi_context* pState = wasapi.state();

        // Sized once and never resized: the posters hold pointers to the elements, and the atomic
        // member makes them impossible to move.
        std::vector<service_request> requests(kPosters);
        for (service_request& request : requests) {
            // A new system numbers its clients from 1, so requests 0 to 5 get serials 1 to 6, the
            // order expected at the end.
            request.pClient = system.new_audio_client(L"out", &request.serial);
            ASSERT_NE(request.pClient, nullptr);
        }
        std::vector<std::thread> posters;
        // The first is taken by the command thread and blocks inside GetService.
        posters.emplace_back(post_create_service, pState, bv_device_type_playback, &requests[0]);
        {
            std::unique_lock<std::mutex> guard(mutex);
            ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] {
                return firstEntered;
            })) << "the command thread never ran the first command";
        }
        // The next four fill the queue, one after another so that their order is known.
        for (uint32_t i = 1; i <= bv::kWasapiCommandCapacity; ++i) {
            posters.emplace_back(post_create_service, pState, bv_device_type_playback,
                                 &requests[i]);
            // The running command is not counted: after poster 1 the count is 1, after poster 4 it
            // is 4. Starting the next poster only once the count has moved fixes the order without
            // relying on the scheduler.
            ASSERT_TRUE(eventually([&] { return bv::wasapi_commands_pending(pState) == i; }))
                << "poster " << i << " never queued its command";
        }
        // The sixth finds no room. Reading the count takes the queue's lock: it answers only
        // because the waiting poster does not hold it. A poster that did would hang everything
        // from here on, so a watchdog ends the process with the reason instead.
        posters.emplace_back(post_create_service, pState, bv_device_type_playback,
                             &requests[kPosters - 1]);
        // A poster waiting for room does not change the count, so there is nothing to poll for;
        // the pause gives it time to reach its wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::atomic<bool> answered{false};
        std::thread watchdog([&answered] {
            if (eventually([&answered] { return answered.load(); })) return;
            std::fprintf(stderr, "the queue's lock stayed taken while a poster waited for "
                                 "room: deadlock\n");
            std::fflush(stderr);
            std::_Exit(1);
        });
        EXPECT_EQ(bv::wasapi_commands_pending(pState), bv::kWasapiCommandCapacity);
        answered = true;
        watchdog.join();
        // The gate is still shut, so not even the first command has finished and no post may have
        // returned.
        for (const service_request& request : requests)
            EXPECT_FALSE(request.done) << "a poster returned before its command ran";

        {
            // Changed under the mutex, so the command thread cannot find the gate shut, miss the
            // change and then sleep through the notification.
            std::lock_guard<std::mutex> guard(mutex);
            gateOpen = true;
        }
        changed.notify_all();
        for (std::thread& poster : posters)
            poster.join();

        EXPECT_EQ(bv::wasapi_commands_pending(pState), 0u);
        std::vector<unsigned> posted;
        for (service_request& request : requests) {
            posted.push_back(request.serial);
            EXPECT_EQ(request.posted, BV_SUCCESS);
            EXPECT_EQ(request.result, BV_SUCCESS);
            EXPECT_NE(request.pService, nullptr);
            release_service(&request);
        }
        // The hook filled executed in the order of running, and posted follows the order of
        // posting, so equal vectors also show that the poster that had to wait came last.
        std::lock_guard<std::mutex> guard(mutex);
        EXPECT_EQ(executed, posted) << "commands ran out of order";
    }
    EXPECT_EQ(system.live_objects(), 0);
}

// Many posters at once, more than the queue holds: every command runs once, on the command
// thread, and nothing is left queued.
TEST(WasapiCommandQueue, ManyPostersAtOnceAllGetTheirCommandsRun) {
    fake::com_system system;
    fake::endpoint& speakers = system.add_endpoint(eRender, L"out", L"Speakers");
    std::mutex mutex;
    std::vector<unsigned> executed;
    std::vector<DWORD> threads;
    speakers.onGetService = [&](unsigned serial) {
        std::lock_guard<std::mutex> guard(mutex);
        executed.push_back(serial);
        threads.push_back(GetCurrentThreadId());
    };
    constexpr int kPosters = 8;
    constexpr int kPostsEach = 100;
    {
        fake::wasapi_context wasapi(system);
        ASSERT_TRUE(wasapi.ready());
        std::vector<service_request> clients(kPosters);
        for (service_request& client : clients) {
            client.pClient = system.new_audio_client(L"out", &client.serial);
            ASSERT_NE(client.pClient, nullptr);
        }
        // The posters only count their failures; the test thread checks the total once it has
        // joined them.
        std::atomic<int> failures{0};
        std::vector<std::thread> posters;
        for (service_request& client : clients) {
            posters.emplace_back([&, pClient = &client] {
                for (int i = 0; i < kPostsEach; ++i) {
                    // Each post has its own request but borrows the poster's client. Only the
                    // service is released in this loop: release_service would drop the client too,
                    // which the next round still needs.
                    service_request request;
                    request.pClient = pClient->pClient;
                    post_create_service(wasapi.state(), bv_device_type_playback, &request);
                    if (request.posted != BV_SUCCESS || request.result != BV_SUCCESS ||
                        request.pService == nullptr) {
                        ++failures;
                    }
                    if (request.pService != nullptr)
                        static_cast<IUnknown*>(request.pService)->Release();
                }
            });
        }
        for (std::thread& poster : posters)
            poster.join();
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(bv::wasapi_commands_pending(wasapi.state()), 0u);
        for (service_request& client : clients)
            release_service(&client);
    }
    std::lock_guard<std::mutex> guard(mutex);
    // Eight posters with 100 posts each give 800 hook calls; a lost command makes the number
    // smaller, a repeated one larger.
    ASSERT_EQ(executed.size(), static_cast<size_t>(kPosters * kPostsEach));
    for (const DWORD thread : threads)
        EXPECT_EQ(thread, threads[0]) << "a service was made off the command thread";
    // Every poster's commands all ran, each once.
    std::map<unsigned, int> perClient;
    // A lost command of one client could be hidden in the total by a repeated one of another, so
    // the runs are also counted per serial.
    for (const unsigned serial : executed)
        ++perClient[serial];
    ASSERT_EQ(perClient.size(), static_cast<size_t>(kPosters));
    for (const auto& [serial, count] : perClient)
        EXPECT_EQ(count, kPostsEach) << "client " << serial;
    EXPECT_EQ(system.live_objects(), 0);
}

} // namespace

#endif // _WIN32
