/*
 * Checks the bv_log functions: level names, registering and removing callbacks, delivery to them,
 * refused arguments, and the memory used for formatting. The two callbacks append what they get to
 * one global list, which the tests then compare with what was posted. The fixture empties that
 * list and sets up a fresh log before each of its tests. The plain tests that use a log set it up
 * and release it themselves, and must clear the list first if they read it.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct received {
    void* pUserData;
    uint32_t level;
    std::string message;
};

std::vector<received> g_received;

void on_message_a(void* pUserData, uint32_t level, const char* pMessage) {
    g_received.push_back({pUserData, level, pMessage});
}
// Adds 100 to the level so that a record shows which callback made it: a warning, level 2, is
// stored as 102.
void on_message_b(void* pUserData, uint32_t level, const char* pMessage) {
    g_received.push_back({pUserData, level + 100, pMessage});
}

class Log : public ::testing::Test {
  protected:
    void SetUp() override {
        g_received.clear();
        ASSERT_EQ(bv_log_init(nullptr, &log), BV_SUCCESS);
    }
    void TearDown() override { bv_log_uninit(&log); }
    bv_log log;
};

// Turns variable arguments into the va_list that bv_log_postv needs, so tests can call that entry
// point directly. The result is kept in r because va_end has to run before returning.
bv_result post_formatted(bv_log* pLog, uint32_t level, const char* pFormat, ...) {
    va_list args;
    va_start(args, pFormat);
    const bv_result r = bv_log_postv(pLog, level, pFormat, args);
    va_end(args);
    return r;
}

} // namespace

TEST(LogLevel, Names) {
    EXPECT_STREQ(bv_log_level_to_string(BV_LOG_LEVEL_DEBUG), "DEBUG");
    EXPECT_STREQ(bv_log_level_to_string(BV_LOG_LEVEL_INFO), "INFO");
    EXPECT_STREQ(bv_log_level_to_string(BV_LOG_LEVEL_WARNING), "WARNING");
    EXPECT_STREQ(bv_log_level_to_string(BV_LOG_LEVEL_ERROR), "ERROR");
    // Numbers outside the named levels are expected to fall back to "ERROR" rather than to a null
    // pointer or an empty name.
    EXPECT_STREQ(bv_log_level_to_string(0), "ERROR");
    EXPECT_STREQ(bv_log_level_to_string(99), "ERROR");
}

TEST_F(Log, PostWithoutCallbacksSucceeds) {
    EXPECT_EQ(bv_log_post(&log, BV_LOG_LEVEL_INFO, "nobody listens"), BV_SUCCESS);
    EXPECT_TRUE(g_received.empty());
}

TEST_F(Log, FanOutInRegistrationOrder) {
    int a = 1, b = 2;
    ASSERT_EQ(bv_log_register_callback(&log, bv_log_callback_init(on_message_a, &a)), BV_SUCCESS);
    ASSERT_EQ(bv_log_register_callback(&log, bv_log_callback_init(on_message_b, &b)), BV_SUCCESS);
    EXPECT_EQ(bv_log_post(&log, BV_LOG_LEVEL_WARNING, "hello\n"), BV_SUCCESS);
    ASSERT_EQ(g_received.size(), 2u);
    EXPECT_EQ(g_received[0].pUserData, &a);
    EXPECT_EQ(g_received[0].level, 2u);
    EXPECT_EQ(g_received[0].message, "hello\n"); // no prefix, no added line end
    EXPECT_EQ(g_received[1].pUserData, &b);
    EXPECT_EQ(g_received[1].level, 102u);
}

TEST_F(Log, CapacityAndUnregistration) {
    // Just the addresses of these elements matter, as distinct user data that identifies each
    // registration; their values are never read.
    int u[5];
    for (int i = 0; i < 4; ++i) {
        // Fills all four slots, with on_message_b in slot 1 alone, so that removing on_message_a
        // later has to close gaps on both sides of it.
        ASSERT_EQ(bv_log_register_callback(
                      &log, bv_log_callback_init(i == 1 ? on_message_b : on_message_a, &u[i])),
                  BV_SUCCESS);
    }
    EXPECT_EQ(bv_log_register_callback(&log, bv_log_callback_init(on_message_a, &u[4])),
              BV_OUT_OF_MEMORY);
    EXPECT_EQ(log.callbackCount, 4u);

    // Every entry with that function goes, whatever its user data; order is kept.
    EXPECT_EQ(bv_log_unregister_callback(&log, bv_log_callback_init(on_message_a, nullptr)),
              BV_SUCCESS);
    ASSERT_EQ(log.callbackCount, 1u);
    // Slots 0, 2 and 3 are gone, and the entry from slot 1 has moved down to slot 0.
    EXPECT_EQ(log.callbacks[0].pUserData, &u[1]);
    // Removal must make the slots usable again: the registration refused above now succeeds and
    // lands right behind the survivor.
    EXPECT_EQ(bv_log_register_callback(&log, bv_log_callback_init(on_message_a, &u[4])),
              BV_SUCCESS);
    EXPECT_EQ(log.callbacks[1].pUserData, &u[4]);
    // Unregistering a null function counts as success but matches nothing, so both entries stay.
    EXPECT_EQ(bv_log_unregister_callback(&log, bv_log_callback_init(nullptr, nullptr)), BV_SUCCESS);
    EXPECT_EQ(log.callbackCount, 2u);
}

TEST_F(Log, DebugAndBadArgumentsAreRefused) {
    // A listener is needed here. Without one, the empty list checked below would not show that
    // refused messages are held back.
    ASSERT_EQ(bv_log_register_callback(&log, bv_log_callback_init(on_message_a, nullptr)),
              BV_SUCCESS);
    // Debug messages are expected to be refused by all three posting functions, not silently
    // dropped with a success code.
    EXPECT_EQ(bv_log_post(&log, BV_LOG_LEVEL_DEBUG, "x"), BV_INVALID_ARGS);
    EXPECT_EQ(bv_log_postf(&log, BV_LOG_LEVEL_DEBUG, "%s", "x"), BV_INVALID_ARGS);
    EXPECT_EQ(post_formatted(&log, BV_LOG_LEVEL_DEBUG, "%s", "x"), BV_INVALID_ARGS);
    EXPECT_TRUE(g_received.empty());

    EXPECT_EQ(bv_log_post(nullptr, BV_LOG_LEVEL_INFO, "x"), BV_INVALID_ARGS);
    EXPECT_EQ(bv_log_post(&log, BV_LOG_LEVEL_INFO, nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_log_postf(nullptr, BV_LOG_LEVEL_INFO, "x"), BV_INVALID_ARGS);
    EXPECT_EQ(bv_log_postf(&log, BV_LOG_LEVEL_INFO, nullptr), BV_INVALID_ARGS);
    EXPECT_EQ(bv_log_register_callback(nullptr, bv_log_callback_init(on_message_a, nullptr)),
              BV_INVALID_ARGS);
    EXPECT_EQ(bv_log_register_callback(&log, bv_log_callback_init(nullptr, nullptr)),
              BV_INVALID_ARGS);
    EXPECT_EQ(bv_log_unregister_callback(nullptr, bv_log_callback_init(on_message_a, nullptr)),
              BV_INVALID_ARGS);
    EXPECT_EQ(bv_log_init(nullptr, nullptr), BV_INVALID_ARGS);
    bv_log_uninit(nullptr);
    EXPECT_TRUE(g_received.empty());
}

TEST(LogFormatting, StackAndHeapBoundary) {
    bvtest::counting_allocator a;
    bv_allocation_callbacks cb = a.callbacks();
    bv_log log;
    ASSERT_EQ(bv_log_init(&cb, &log), BV_SUCCESS);
    // No fixture runs for this test, so records left by an earlier one would upset the counts and
    // indexes below.
    g_received.clear();
    ASSERT_EQ(bv_log_register_callback(&log, bv_log_callback_init(on_message_a, nullptr)),
              BV_SUCCESS);

    const std::string fits(1023, 'x');
    EXPECT_EQ(bv_log_postf(&log, BV_LOG_LEVEL_INFO, "%s", fits.c_str()), BV_SUCCESS);
    EXPECT_EQ(a.allocations(), 0u); // 1023 characters and the terminator fill the stack buffer

    // At 1024 characters plus the terminator this needs 1025 bytes, one more than the stack buffer
    // holds. The differing last character would expose a message cut at 1023.
    const std::string longer = std::string(1023, 'y') + "z";
    EXPECT_EQ(bv_log_postf(&log, BV_LOG_LEVEL_ERROR, "%s", longer.c_str()), BV_SUCCESS);
    // One malloc matched by one free, with nothing left live, shows that the heap buffer lasts no
    // longer than the post itself.
    EXPECT_EQ(a.mallocCalls, 1u);
    EXPECT_EQ(a.freeCalls, 1u);
    EXPECT_TRUE(a.live.empty());
    ASSERT_EQ(g_received.size(), 2u);
    EXPECT_EQ(g_received[0].message, fits);
    EXPECT_EQ(g_received[1].message, longer); // arrives whole
    EXPECT_EQ(g_received[1].level, BV_LOG_LEVEL_ERROR);

    EXPECT_EQ(post_formatted(&log, BV_LOG_LEVEL_INFO, "%d-%s", 42, "v"), BV_SUCCESS);
    EXPECT_EQ(g_received.back().message, "42-v");

    // Set to the count so far, so that the next allocation is the one to fail.
    a.failFrom = a.allocations();
    EXPECT_EQ(bv_log_postf(&log, BV_LOG_LEVEL_INFO, "%s", longer.c_str()), BV_OUT_OF_MEMORY);
    // Still the three earlier records: when the buffer can't be allocated, the callback gets
    // nothing, not even a shortened message.
    EXPECT_EQ(g_received.size(), 3u);
    bv_log_uninit(&log);
}

TEST(LogFormatting, InvalidCallbacksGiveAnEmptyRecord) {
    bvtest::counting_allocator a;
    bv_allocation_callbacks cb = a.callbacks();
    cb.onFree = nullptr; // invalid: no way to release
    bv_log log;
    // Init succeeds even with an unusable set of callbacks, but stores an empty record in its
    // place, so onMalloc reads null although the caller supplied one.
    ASSERT_EQ(bv_log_init(&cb, &log), BV_SUCCESS);
    EXPECT_EQ(log.allocationCallbacks.onMalloc, nullptr);
    const std::string longer(2000, 'q');
    // 2000 characters don't fit the stack buffer, and the empty record offers no way to get a
    // larger one. The post fails although no callback is registered, and the zero count proves
    // that the rejected onMalloc was not called.
    EXPECT_EQ(bv_log_postf(&log, BV_LOG_LEVEL_INFO, "%s", longer.c_str()), BV_OUT_OF_MEMORY);
    EXPECT_EQ(a.allocations(), 0u);
    bv_log_uninit(&log);
}
