/*
 * Checks how a device info record is filled: native formats appended one at a time, and the
 * summary of formats, channel range and rate range that bv_context_get_device_info derives from
 * them. The fixture opens a context on a custom backend that replies from an `answer` object,
 * reached through the context's user data. A test sets the formats or result in that object, calls
 * query(), then reads the record and, where it matters, what the backend saw on entry. The append
 * test needs no context and calls the library's helper directly.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// An unknown format, 0 channels or a rate of 0 stands for "any"; the summary cases below rely on
// this.
bv_device_native_format native(bv_format format, uint32_t channels, uint32_t sampleRate) {
    return bv_device_native_format{format, channels, sampleRate, 0};
}

// What the custom backend below answers; found through the context's user data.
struct answer {
    std::vector<bv_device_native_format> formats;
    bv_result result = BV_SUCCESS;
    bool sawNullId = false;
    // Keeps its previous value when a query passes no id, so read it together with sawNullId.
    bv_device_id seenId{};
    uint32_t seenInfoIdWord = 0;
};

bv_result answer_init(bv_context*, const bv_context_config*, bv_backend_ops*) {
    return BV_SUCCESS;
}

bv_result answer_get_info(bv_context* pContext, bv_device_type, const bv_device_id* pDeviceID,
                          bv_device_info* pInfo) {
    auto* a = static_cast<answer*>(pContext->pUserData);
    a->sawNullId = pDeviceID == nullptr;
    if (pDeviceID != nullptr) a->seenId = *pDeviceID;
    // Read before the backend writes anything, so it shows what the library had already put in the
    // record.
    a->seenInfoIdWord = pInfo->id.winmm;
    std::strcpy(pInfo->name, "Answering endpoint");
    for (const auto& f : a->formats) {
        bv_device_info_add_native_data_format(pInfo, f.format, f.channels, f.sampleRate, f.flags);
    }
    // Returned after the record is filled, so a failing result still comes with a name and formats
    // to inspect.
    return a->result;
}

class DeviceInfo : public ::testing::Test {
  protected:
    void SetUp() override {
        bv_context_config config = bv_context_config_init();
        // The context holds a pointer to the fixture's member, so a test can change the answer
        // after SetUp and the next query sees it.
        config.pUserData = &backend;
        config.custom.initContext = answer_init;
        config.custom.getDeviceInfo = answer_get_info;
        const bv_backend list[] = {bv_backend_custom};
        context.reset(new bv_context());
        ASSERT_EQ(bv_context_init(list, 1, &config, context.get()), BV_SUCCESS);
    }
    void TearDown() override { bv_context_uninit(context.get()); }

    bv_result query(bv_device_info* pInfo, const bv_device_id* pId = nullptr) {
        std::memset(pInfo, 0xA5, sizeof(*pInfo)); // stale contents must not survive
        return bv_context_get_device_info(context.get(), bv_device_type_playback, pId,
                                          bv_share_mode_exclusive, pInfo);
    }

    answer backend;
    std::unique_ptr<bv_context> context;
};

// Three more entries are offered than fit. The first BV_MAX_NATIVE_FORMATS must stay as written
// and the extras be dropped; i = 1, for example, leaves 2 channels, 1000 Hz and no flags at index
// 1.
TEST(DeviceInfoNativeFormats, AppendUntilFull) {
    auto info = std::make_unique<bv_device_info>();
    for (uint32_t i = 0; i < BV_MAX_NATIVE_FORMATS + 3; ++i) {
        bv_device_info_add_native_data_format(info.get(), bv_format_s16, i + 1, 1000 * i,
                                              i % 2 == 0 ? BV_NATIVE_FORMAT_EXCLUSIVE : 0);
    }
    ASSERT_EQ(info->nativeFormatCount, static_cast<uint32_t>(BV_MAX_NATIVE_FORMATS));
    for (uint32_t i = 0; i < BV_MAX_NATIVE_FORMATS; ++i) {
        EXPECT_EQ(info->nativeFormats[i].format, bv_format_s16);
        EXPECT_EQ(info->nativeFormats[i].channels, i + 1);
        EXPECT_EQ(info->nativeFormats[i].sampleRate, 1000 * i);
        EXPECT_EQ(info->nativeFormats[i].flags, i % 2 == 0 ? BV_NATIVE_FORMAT_EXCLUSIVE : 0u);
    }
    // A null record must be tolerated; returning without a crash is the whole check.
    bv_device_info_add_native_data_format(nullptr, bv_format_f32, 2, 48000, 0);
}

// Formats are listed in the order first reported, while channels and rates become the smallest
// range covering all entries. "two fixed" reports 2 channels at 48000 and 6 at 44100, giving 2 to
// 6 and 44100 to 48000. Limits are clamped, so 40 channels becomes 32 and 4000 Hz becomes 8000.
// With nothing reported the maxima stay 0, below the minima, which marks an empty range.
TEST_F(DeviceInfo, SummaryIsDerivedFromNativeFormats) {
    const std::vector<bv_format> all = {bv_format_u8, bv_format_s16, bv_format_s24, bv_format_s32,
                                        bv_format_f32};
    const struct {
        const char* what;
        std::vector<bv_device_native_format> natives;
        std::vector<bv_format> formats;
        uint32_t minChannels, maxChannels, minRate, maxRate;
    } cases[] = {
        {"anything", {native(bv_format_unknown, 0, 0)}, all, 1, 32, 8000, 384000},
        {"two fixed",
         {native(bv_format_f32, 2, 48000), native(bv_format_s16, 6, 44100)},
         {bv_format_f32, bv_format_s16},
         2,
         6,
         44100,
         48000},
        {"nothing reported", {}, {}, 1, 0, 8000, 0},
        {"duplicates listed once",
         {native(bv_format_s16, 2, 48000), native(bv_format_s16, 2, 48000)},
         {bv_format_s16},
         2,
         2,
         48000,
         48000},
        {"any format replaces the list",
         {native(bv_format_s32, 4, 96000), native(bv_format_unknown, 4, 96000),
          native(bv_format_f32, 4, 96000)},
         all,
         4,
         4,
         96000,
         96000},
        {"any count and rate widen fully",
         {native(bv_format_f32, 0, 96000), native(bv_format_s16, 2, 0)},
         {bv_format_f32, bv_format_s16},
         1,
         32,
         8000,
         384000},
        {"rates clamped to the library's range",
         {native(bv_format_u8, 1, 4000), native(bv_format_u8, 2, 768000)},
         {bv_format_u8},
         1,
         2,
         8000,
         384000},
        {"channels clamped to the library's range",
         {native(bv_format_s24, 40, 22050), native(bv_format_s24, 8, 22050)},
         {bv_format_s24},
         8,
         32,
         22050,
         22050},
    };
    auto info = std::make_unique<bv_device_info>();
    for (const auto& c : cases) {
        backend.formats = c.natives;
        ASSERT_EQ(query(info.get()), BV_SUCCESS) << c.what;
        EXPECT_STREQ(info->name, "Answering endpoint") << c.what;
        EXPECT_EQ(info->nativeFormatCount, c.natives.size()) << c.what;
        // Comparing whole vectors checks count, order and absence of duplicates together.
        EXPECT_EQ(std::vector<bv_format>(info->formats, info->formats + info->formatCount),
                  c.formats)
            << c.what;
        EXPECT_EQ(info->minChannels, c.minChannels) << c.what;
        EXPECT_EQ(info->maxChannels, c.maxChannels) << c.what;
        EXPECT_EQ(info->minSampleRate, c.minRate) << c.what;
        EXPECT_EQ(info->maxSampleRate, c.maxRate) << c.what;
    }
}

TEST_F(DeviceInfo, FormatsOutsideTheTableCannotOverrunTheList) {
    // The unknown format lists the five known ones first, so value 9 lands at index 5. Value 10 is
    // reported too, yet the count must stop at bv_format_count.
    backend.formats = {native(bv_format_unknown, 2, 48000),
                       native(static_cast<bv_format>(9), 2, 48000),
                       native(static_cast<bv_format>(10), 2, 48000)};
    auto info = std::make_unique<bv_device_info>();
    ASSERT_EQ(query(info.get()), BV_SUCCESS);
    ASSERT_EQ(info->formatCount, static_cast<uint32_t>(bv_format_count));
    EXPECT_EQ(info->formats[5], static_cast<bv_format>(9));
}

TEST_F(DeviceInfo, BackendSeesTheIdAndAZeroedRecord) {
    auto info = std::make_unique<bv_device_info>();
    bv_device_id id;
    std::memset(&id, 0, sizeof(id));
    id.winmm = 7;
    ASSERT_EQ(query(info.get(), &id), BV_SUCCESS);
    EXPECT_FALSE(backend.sawNullId);
    EXPECT_EQ(backend.seenId.winmm, 7u);
    EXPECT_EQ(backend.seenInfoIdWord, 7u); // copied in before the backend runs
    EXPECT_EQ(info->id.winmm, 7u);

    // The same record is queried again without an id: neither the earlier 7 nor the 0xA5 fill may
    // show through. The backend doesn't set isDefault, so its value comes from the library's
    // clearing.
    ASSERT_EQ(query(info.get()), BV_SUCCESS);
    EXPECT_TRUE(backend.sawNullId);
    EXPECT_EQ(backend.seenInfoIdWord, 0u);
    EXPECT_EQ(info->id.winmm, 0u);
    EXPECT_EQ(info->isDefault, BV_FALSE);
}

// The backend's error code reaches the caller unchanged, and the summary is still derived from the
// one format it added before failing.
TEST_F(DeviceInfo, ResultIsWrittenAlsoWhenTheBackendFails) {
    backend.result = BV_NO_DEVICE;
    backend.formats = {native(bv_format_f32, 2, 48000)};
    auto info = std::make_unique<bv_device_info>();
    EXPECT_EQ(query(info.get()), BV_NO_DEVICE);
    EXPECT_STREQ(info->name, "Answering endpoint");
    ASSERT_EQ(info->formatCount, 1u);
    EXPECT_EQ(info->formats[0], bv_format_f32);
    EXPECT_EQ(info->minSampleRate, 48000u);
}

} // namespace
