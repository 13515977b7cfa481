// WASAPI endpoints on the stand-in COM layer: what the system hands out is read exactly as far
// as it reaches (task memory ends at an unreadable page), ids that do not fit stay empty, and
// every object and block handed out comes back.
#if defined(_WIN32)

#include "backends/wasapi/endpoints.h"
#include "backends/wasapi/fake/fake_com.h"
#include "backends/wasapi/fake/fake_wasapi.h"
#include "backends/wasapi/wasapi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// Gives the backend endpoints with chosen ids and formats through the fake COM system and checks
// what enumeration and device queries report about them. The endpoint tests build a new system for
// each case, add the endpoints and then open a wasapi_context in an inner block. The context is
// thus gone before expect_all_released looks for leftovers, and before the system itself is
// destroyed. The backend's operations are called directly through the context's callbacks, and
// collect gathers what the enumeration delivers.
struct listed {
    bv_device_type type;
    bv_device_info info;
};

// Copies the info, so the entries can be read after the enumeration has ended.
bv_bool32 collect(bv_context*, bv_device_type type, const bv_device_info* pInfo, void* pUserData) {
    static_cast<std::vector<listed>*>(pUserData)->push_back({type, *pInfo});
    return BV_TRUE;
}

// Everything the backend took from the fake has been given back.
void expect_all_released(fake::com_system& system) {
    EXPECT_EQ(system.live_objects(), 0) << "COM objects not released";
    EXPECT_EQ(system.live_blocks(), 0) << "task memory not freed";
    const fake::counters counts = system.count();
    // COM counts initialisations, so each successful one needs its own uninitialise call; the
    // totals must match.
    EXPECT_EQ(counts.coInitializeCalls, counts.coUninitializeCalls);
}

// The fixture itself: the byte after a handed-out block cannot be read.
TEST(WasapiFakeEndpoints, TaskMemoryEndsAtAnUnreadablePage) {
    fake::com_system system;
    // The sizes lie below, at and above one page of 4096 bytes. The end of the block has to fall
    // on a page border each time, so 5000 bytes span two pages and start 8192 - 5000 = 3192 bytes
    // into the first.
    for (const size_t bytes : {size_t{1}, size_t{18}, size_t{40}, size_t{4096}, size_t{5000}}) {
        auto guard = system.lock();
        auto* p = static_cast<uint8_t*>(fake::guarded_alloc(bytes));
        guard.unlock();
        ASSERT_NE(p, nullptr);
        MEMORY_BASIC_INFORMATION last{};
        MEMORY_BASIC_INFORMATION past{};
        // VirtualQuery reports the protection of a page without touching it, so the test can ask
        // about the byte past the end without faulting.
        ASSERT_NE(VirtualQuery(p + bytes - 1, &last, sizeof(last)), 0u);
        ASSERT_NE(VirtualQuery(p + bytes, &past, sizeof(past)), 0u);
        EXPECT_EQ(last.Protect, static_cast<DWORD>(PAGE_READWRITE)) << bytes;
        EXPECT_EQ(past.Protect, static_cast<DWORD>(PAGE_NOACCESS)) << bytes;
        fake::guarded_free(p);
    }
    EXPECT_EQ(system.live_blocks(), 0);
}

TEST(WasapiFakeEndpoints, IdsOfSixtyFourUnitsOrMoreAreLeftEmpty) {
    struct id_case {
        size_t units;
        bool fits;
    };
    // An id also needs room for its terminator: 63 units take 64 and still fit, while 64 would
    // take 65. An id that is too long is dropped whole and not cut short, as a shortened one would
    // name no endpoint.
    constexpr id_case kCases[] = {{1, true}, {63, true}, {64, false}, {200, false}};
    for (const id_case& c : kCases) {
        SCOPED_TRACE(c.units);
        fake::com_system system;
        const std::wstring id(c.units, L'i');
        // The accented letter checks the conversion of names to UTF-8: U+00E9 is expected back as
        // the two bytes C3 A9.
        system.add_endpoint(eRender, id, L"Speakers \u00e9");
        system.add_endpoint(eCapture, L"mic", L"Microphone");
        {
            fake::wasapi_context wasapi(system);
            ASSERT_TRUE(wasapi.ready());
            const bv_backend_ops& ops = wasapi.get()->callbacks;
            std::vector<listed> list;
            ASSERT_EQ(ops.enumerateDevices(wasapi.get(), collect, &list), BV_SUCCESS);
            ASSERT_EQ(list.size(), 2u);
            EXPECT_EQ(list[0].type, bv_device_type_playback);
            EXPECT_STREQ(list[0].info.name, "Speakers \xC3\xA9");
            EXPECT_EQ(std::wstring(list[0].info.id.wasapi), c.fits ? id : std::wstring());
            // Without an id it cannot be recognised as the default.
            EXPECT_EQ(list[0].info.isDefault, c.fits ? BV_TRUE : BV_FALSE);
            EXPECT_EQ(list[1].type, bv_device_type_capture);
            EXPECT_EQ(std::wstring(list[1].info.id.wasapi), L"mic");
            EXPECT_EQ(list[1].info.isDefault, BV_TRUE);

            bv_device_info info;
            // The operation is called directly, so the test clears the structure itself.
            std::memset(&info, 0, sizeof(info));
            // A null id asks for the default endpoint, here the only render one. The query
            // succeeds and gives the name even when the id has to stay empty.
            ASSERT_EQ(ops.getDeviceInfo(wasapi.get(), bv_device_type_playback, nullptr, &info),
                      BV_SUCCESS);
            EXPECT_EQ(std::wstring(info.id.wasapi), c.fits ? id : std::wstring());
            EXPECT_STREQ(info.name, "Speakers \xC3\xA9");
        }
        expect_all_released(system);
    }
}

// Each format block is as long as its own structure. Reading a plain 18-byte WAVEFORMATEX as the
// longer extensible form would run into the unreadable page behind it.
TEST(WasapiFakeEndpoints, MixFormatsAreReadAsFarAsTheyReach) {
    struct format_case {
        const char* what;
        std::vector<uint8_t> bytes;
        bv_format format;
        uint32_t channels;
        uint32_t rate;
    };
    const format_case kCases[] = {
        {"18-byte WAVEFORMATEX", fake::plain_pcm_format(16, 2, 44100), bv_format_s16, 2, 44100},
        {"18-byte WAVEFORMATEX, 8 bits mono", fake::plain_pcm_format(8, 1, 8000), bv_format_u8, 1,
         8000},
        {"extensible float", fake::extensible_format(true, 32, 2, 48000), bv_format_f32, 2, 48000},
        {"extensible 24 in 24", fake::extensible_format(false, 24, 6, 96000), bv_format_s24, 6,
         96000},
    };
    for (const format_case& c : kCases) {
        SCOPED_TRACE(c.what);
        fake::com_system system;
        fake::endpoint& speakers = system.add_endpoint(eRender, L"out", L"Speakers");
        // The mix format and the device format get the same bytes, so the two native formats
        // reported below match and differ in their flags: shared first, exclusive second.
        speakers.mixFormat = c.bytes;
        speakers.deviceFormat = c.bytes;
        {
            fake::wasapi_context wasapi(system);
            ASSERT_TRUE(wasapi.ready());
            const bv_backend_ops& ops = wasapi.get()->callbacks;
            bv_device_info info;
            std::memset(&info, 0, sizeof(info));
            ASSERT_EQ(ops.getDeviceInfo(wasapi.get(), bv_device_type_playback, nullptr, &info),
                      BV_SUCCESS);
            ASSERT_EQ(info.nativeFormatCount, 2u);
            EXPECT_EQ(info.nativeFormats[0].format, c.format);
            EXPECT_EQ(info.nativeFormats[0].channels, c.channels);
            EXPECT_EQ(info.nativeFormats[0].sampleRate, c.rate);
            EXPECT_EQ(info.nativeFormats[0].flags, 0u);
            // The device format, accepted in exclusive mode.
            EXPECT_EQ(info.nativeFormats[1].format, c.format);
            EXPECT_EQ(info.nativeFormats[1].flags,
                      static_cast<uint32_t>(BV_NATIVE_FORMAT_EXCLUSIVE));
        }
        expect_all_released(system);
    }
}

} // namespace

#endif // _WIN32
