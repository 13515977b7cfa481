#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(Registry, NameOfEveryValue) {
    const struct {
        int value;
        const char* name;
    } cases[] = {
        {0, "WASAPI"},   {1, "DirectSound"}, {2, "WinMM"},      {3, "Core Audio"}, {4, "sndio"},
        {5, "audio(4)"}, {6, "OSS"},         {7, "PulseAudio"}, {8, "ALSA"},       {9, "JACK"},
        {10, "AAudio"},  {11, "OpenSL|ES"},  {12, "Web Audio"}, {13, "Custom"},    {14, "Null"},
        {15, "Unknown"}, {-1, "Unknown"},    {1000, "Unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(bv_get_backend_name(static_cast<bv_backend>(c.value)), c.name) << c.value;
    }
}

// The backends this build contains, in ascending order: each platform backend joins this list,
// for the systems it is built for, when it lands.
// One line per backend, under the condition of its systems.
// clang-format off
const std::vector<bv_backend> kBuiltHere = {
#if defined(_WIN32)
    bv_backend_wasapi,
    bv_backend_dsound,
    bv_backend_winmm,
#endif
#if defined(__linux__)
    bv_backend_pulseaudio,
    bv_backend_alsa,
#endif
#if defined(__linux__) || defined(_WIN32)
    bv_backend_jack,
#endif
    bv_backend_custom,
    bv_backend_null,
};
// clang-format on

TEST(Registry, EnabledAreTheBackendsThisBuildContains) {
    for (int value = -2; value <= BV_BACKEND_COUNT + 1; ++value) {
        const bool expected =
            std::find(kBuiltHere.begin(), kBuiltHere.end(), value) != kBuiltHere.end();
        EXPECT_EQ(bv_is_backend_enabled(static_cast<bv_backend>(value)) != 0, expected) << value;
    }
}

TEST(Registry, EnabledListFillsByCapacity) {
    const size_t all = kBuiltHere.size();
    const struct {
        size_t capacity;
        bv_result result;
        size_t count;
    } cases[] = {
        {0, BV_NO_SPACE, 0},
        {all - 1, BV_NO_SPACE, all - 1},
        {all, BV_SUCCESS, all},
        {BV_BACKEND_COUNT, BV_SUCCESS, all},
    };
    constexpr auto kUntouched = static_cast<bv_backend>(0x5A5A);
    for (const auto& c : cases) {
        std::vector<bv_backend> out(c.capacity + 2, kUntouched);
        size_t count = 99;
        EXPECT_EQ(bv_get_enabled_backends(out.data(), c.capacity, &count), c.result) << c.capacity;
        ASSERT_EQ(count, c.count) << c.capacity;
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(out[i], kBuiltHere[i]) << c.capacity << ":" << i;
        // Nothing beyond the capacity is written.
        EXPECT_EQ(out[c.capacity], kUntouched) << c.capacity;
        EXPECT_EQ(out[c.capacity + 1], kUntouched) << c.capacity;
    }
}

// What the registry calls enabled is what a context can be made on: every other value is passed
// over. (Custom needs a table from the config and is covered by the context tests.)
TEST(Registry, ContextInitPassesOverEveryValueThatIsNotEnabled) {
    for (int value = 0; value < BV_BACKEND_COUNT; ++value) {
        const auto backend = static_cast<bv_backend>(value);
        if (backend == bv_backend_custom) continue;
        bv_context context;
        const bv_result result = bv_context_init(&backend, 1, nullptr, &context);
        // A platform service may be missing on this machine; Null is always there.
        if (!bv_is_backend_enabled(backend)) {
            EXPECT_EQ(result, BV_NO_BACKEND) << bv_get_backend_name(backend);
        } else if (backend == bv_backend_null) {
            EXPECT_EQ(result, BV_SUCCESS);
        }
        if (result == BV_SUCCESS) {
            EXPECT_EQ(context.backend, backend);
            bv_context_uninit(&context);
        }
    }
}

TEST(Registry, EnabledListRefusesMissingOutputs) {
    size_t count = 99;
    EXPECT_EQ(bv_get_enabled_backends(nullptr, 3, &count), BV_INVALID_ARGS);
    EXPECT_EQ(count, 0u);
    bv_backend out[6];
    EXPECT_EQ(bv_get_enabled_backends(out, 6, nullptr), BV_INVALID_ARGS);
    // No array and no room is a request that simply cannot be served.
    EXPECT_EQ(bv_get_enabled_backends(nullptr, 0, &count), BV_NO_SPACE);
    EXPECT_EQ(count, 0u);
}

TEST(Registry, LoopbackOnlyOnWasapi) {
    for (int value = -1; value <= BV_BACKEND_COUNT; ++value) {
        EXPECT_EQ(bv_is_loopback_supported(static_cast<bv_backend>(value)) != 0, value == 0)
            << value;
    }
}

TEST(Registry, FormatPriorityIndex) {
    const struct {
        int format;
        uint32_t index;
    } cases[] = {
        {bv_format_s16, 0},
        {bv_format_f32, 1},
        {bv_format_s32, 2},
        {bv_format_s24, 3},
        {bv_format_u8, 4},
        {bv_format_unknown, 0xFFFFFFFFu},
        {bv_format_count, 0xFFFFFFFFu},
        {-1, 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bv_get_format_priority_index(static_cast<bv_format>(c.format)), c.index)
            << c.format;
    }
}

TEST(Registry, FormatPriorityPicksTheLowestIndex) {
    // How a backend chooses among what an endpoint offers.
    const struct {
        std::vector<bv_format> offered;
        bv_format best;
    } cases[] = {
        {{bv_format_u8, bv_format_s24, bv_format_s32, bv_format_f32, bv_format_s16}, bv_format_s16},
        {{bv_format_u8, bv_format_f32, bv_format_s32}, bv_format_f32},
        {{bv_format_u8, bv_format_s24}, bv_format_s24},
        {{bv_format_unknown, bv_format_u8}, bv_format_u8},
    };
    for (const auto& c : cases) {
        const auto best =
            *std::min_element(c.offered.begin(), c.offered.end(), [](bv_format a, bv_format b) {
                return bv_get_format_priority_index(a) < bv_get_format_priority_index(b);
            });
        EXPECT_EQ(best, c.best);
    }
}

} // namespace
