// A WASAPI context on the stand-in COM layer, with the messages it posts, for the backend's
// device tests.
#pragma once

#include "backends/wasapi/fake/fake_com.h"
#include "backends/wasapi/wasapi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake {

struct message {
    uint32_t level;
    std::string text;
};

// Made on a running system, which must outlive it. Messages are collected from every thread.
class wasapi_context {
  public:
    explicit wasapi_context(com_system& system);
    ~wasapi_context();
    wasapi_context(const wasapi_context&) = delete;
    wasapi_context& operator=(const wasapi_context&) = delete;

    bool ready() const { return ready_; }
    bv_context* get() { return &context_; }
    bv::wasapi_context* state() { return bv::wasapi_context_state(&context_); }

    // bv_device_init on this context (which must be ready); a failure carries the errors posted.
    ::testing::AssertionResult open(const bv_device_config& config, bv_device* pDevice);

    std::vector<message> messages();
    // The texts posted at error level, in order.
    std::vector<std::string> errors();
    void clear_messages();

  private:
    static void on_message(void* pUserData, uint32_t level, const char* pMessage);

    bv_log log_{};
    bv_context context_{};
    bool ready_ = false;
    std::mutex mutex_;
    std::vector<message> messages_;
};

bool contains(const std::vector<std::string>& texts, const std::string& text);
// The texts one per line, for a failure message.
std::string joined(const std::vector<std::string>& texts);

// Polls until the condition holds; false when it has not within the limit.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace fake
