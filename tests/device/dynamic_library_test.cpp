/*
 * Opens shared libraries, looks up symbols and closes handles through bv_dlopen, bv_dlsym and
 * bv_dlclose, checking that a failed open or lookup gives null and one log message at the right
 * level. The fixture sets up a log that records what it delivers and a context that carries just
 * that log. The tests compare the number of recorded messages exactly, so an unexpected extra
 * message fails them too.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct posted {
    uint32_t level;
    std::string message;
};

void on_message(void* pUserData, uint32_t level, const char* pMessage) {
    static_cast<std::vector<posted>*>(pUserData)->push_back({level, pMessage});
}

#if defined(_WIN32)
// These libraries belong to the system itself, so the successful cases need nothing installed.
constexpr const char* kRealLibrary = "kernel32.dll";
constexpr const char* kRealSymbol = "GetTickCount";
constexpr const char* kMissingLibrary = "brivane-no-such-library.dll";
#else
constexpr const char* kRealLibrary = "libc.so.6";
constexpr const char* kRealSymbol = "strlen";
constexpr const char* kMissingLibrary = "libbrivane-no-such-library.so";
#endif

class DynamicLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs with a
        // half-made log.
        ASSERT_EQ(bv_log_init(nullptr, &log), BV_SUCCESS);
        ASSERT_EQ(bv_log_register_callback(&log, bv_log_callback_init(on_message, &messages)),
                  BV_SUCCESS);
        // Only the context's log is consulted, so a bare record with a log will do.
        context.reset(new bv_context());
        context->pLog = &log;
    }
    void TearDown() override { bv_log_uninit(&log); }

    bv_log log;
    std::unique_ptr<bv_context> context;
    std::vector<posted> messages;
};

TEST_F(DynamicLibrary, MissingLibraryIsNullAndPostedAtInfo) {
    EXPECT_EQ(bv_dlopen(context.get(), kMissingLibrary), nullptr);
    // The debug line before the attempt is refused by the log, so only the failure arrives.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].level, static_cast<uint32_t>(BV_LOG_LEVEL_INFO));
    EXPECT_EQ(messages[0].message,
              std::string("Failed to load library: ") + kMissingLibrary + "\n");
}

TEST_F(DynamicLibrary, MissingSymbolIsNullAndPostedAsWarning) {
    void* handle = bv_dlopen(context.get(), kRealLibrary);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(bv_dlsym(context.get(), handle, "brivane_no_such_symbol"), nullptr);
    // One message in total also shows that the successful open before it posted nothing.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].level, static_cast<uint32_t>(BV_LOG_LEVEL_WARNING));
    EXPECT_EQ(messages[0].message, "Failed to load symbol: brivane_no_such_symbol\n");
    // Closed only after the lookup, because the handle must stay valid while symbols are resolved
    // from it.
    bv_dlclose(context.get(), handle);
}

TEST_F(DynamicLibrary, RealLibraryAndSymbolLoadQuietly) {
    void* handle = bv_dlopen(context.get(), kRealLibrary);
    ASSERT_NE(handle, nullptr);
    void* address = bv_dlsym(context.get(), handle, kRealSymbol);
    ASSERT_NE(address, nullptr);
#if !defined(_WIN32)
    // The address is the function itself, callable with its own signature.
    const auto length = reinterpret_cast<size_t (*)(const char*)>(address);
    EXPECT_EQ(length("brivane"), 7u);
#endif
    EXPECT_TRUE(messages.empty());
    bv_dlclose(context.get(), handle);
}

TEST_F(DynamicLibrary, NullArgumentsFailWithoutCrashing) {
    EXPECT_EQ(bv_dlopen(nullptr, kMissingLibrary), nullptr);
    EXPECT_EQ(bv_dlopen(context.get(), nullptr), nullptr);
    EXPECT_EQ(bv_dlsym(context.get(), nullptr, kRealSymbol), nullptr);
    // Closing a null handle does nothing and posts nothing, with or without a context, so the
    // count below stays at the two earlier failures.
    bv_dlclose(context.get(), nullptr);
    bv_dlclose(nullptr, nullptr);
    // A null context has no log; the two failures with a context were posted.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message, "Failed to load library: (null)\n");
    EXPECT_EQ(messages[1].message, std::string("Failed to load symbol: ") + kRealSymbol + "\n");
}

} // namespace
