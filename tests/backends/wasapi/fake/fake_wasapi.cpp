// A WASAPI context on the stand-in COM layer.
#include "backends/wasapi/fake/fake_wasapi.h"

#include <algorithm>

namespace fake {

// Sets up a log and then a WASAPI context that posts to it, so that a test can open devices and
// read back what the backend reported. on_message appends each posted message under mutex_, and
// messages(), errors() and clear_messages() take the same lock, so they can be called while
// devices run. The callback is registered before the context is created, so messages posted during
// a failing creation are kept as well. ready_ turns true only once the context exists, and open()
// and the destructor depend on it.
wasapi_context::wasapi_context(com_system&) {
    if (bv_log_init(nullptr, &log_) != BV_SUCCESS) {
        ADD_FAILURE() << "no log";
        return;
    }
    bv_log_register_callback(&log_, bv_log_callback_init(on_message, this));
    bv_context_config config = bv_context_config_init();
    config.pLog = &log_;
    // The context loads its platform libraries through the seam the system has set.
    const bv_backend backend = bv_backend_wasapi;
    const bv_result result = bv_context_init(&backend, 1, &config, &context_);
    EXPECT_EQ(result, BV_SUCCESS);
    ready_ = result == BV_SUCCESS;
}

wasapi_context::~wasapi_context() {
    // The context goes before the log, because its config was given a pointer to log_.
    if (ready_) bv_context_uninit(&context_);
    bv_log_uninit(&log_);
}

::testing::AssertionResult wasapi_context::open(const bv_device_config& config,
                                                bv_device* pDevice) {
    if (!ready_) return ::testing::AssertionFailure() << "no context";
    const bv_result result = bv_device_init(&context_, &config, pDevice);
    if (result == BV_SUCCESS) return ::testing::AssertionSuccess();
    // errors() covers everything since the last clear_messages(), so the text can include errors
    // posted by earlier calls.
    return ::testing::AssertionFailure() << "bv_device_init: " << bv_result_description(result)
                                         << "; posted:" << joined(errors());
}

void wasapi_context::on_message(void* pUserData, uint32_t level, const char* pMessage) {
    auto* pSelf = static_cast<wasapi_context*>(pUserData);
    std::lock_guard<std::mutex> guard(pSelf->mutex_);
    pSelf->messages_.push_back({level, pMessage});
}

std::vector<message> wasapi_context::messages() {
    std::lock_guard<std::mutex> guard(mutex_);
    return messages_;
}

std::vector<std::string> wasapi_context::errors() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> texts;
    for (const message& m : messages_)
        if (m.level == BV_LOG_LEVEL_ERROR) texts.push_back(m.text);
    return texts;
}

void wasapi_context::clear_messages() {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.clear();
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& t : texts)
        all += "\n  " + t;
    return all;
}

} // namespace fake
