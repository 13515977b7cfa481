// The WASAPI backend's foundation: status translation, wave formats, and the endpoints Wine shows
// for the private PulseAudio server of the Windows test stage (two null sinks, "Null Output" and
// "Second Output é", float 48 kHz, and their monitors).
#if defined(_WIN32)

#include "backends/wasapi/endpoints.h"
#include "backends/wasapi/wasapi.h"

#include <gtest/gtest.h>

#include <ks.h>
#include <ksmedia.h>

#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

namespace {

// ---- status translation ----

struct translation_case {
    // Unsigned, because statuses from 0x80000000 up don't fit the signed HRESULT and would be
    // rejected as narrowing in a braced constant. The test casts them back.
    uint32_t hr;
    bv_result expected;
};

// Every listed status one by one, ranges spelt out, and the neighbours of the ranges.
constexpr translation_case kTranslations[] = {
    {0x00000000u, BV_SUCCESS},
    {0x0878000Au, BV_SUCCESS},
    {0x08890001u, BV_NO_SPACE},
    {0x887800B4u, BV_NO_SPACE},
    {0x08890002u, BV_ALREADY_EXISTS},
    {0x80004001u, BV_NOT_IMPLEMENTED},
    {0x80004002u, BV_API_NOT_FOUND},
    {0x80004003u, BV_INVALID_ARGS},
    {0x80070006u, BV_INVALID_ARGS},
    {0x80070057u, BV_INVALID_ARGS},
    {0x887800D2u, BV_INVALID_ARGS},
    {0x88890003u, BV_INVALID_ARGS},
    {0x88890009u, BV_INVALID_ARGS},
    {0x88890011u, BV_INVALID_ARGS},
    {0x88890013u, BV_INVALID_ARGS},
    {0x88890014u, BV_INVALID_ARGS},
    {0x88890015u, BV_INVALID_ARGS},
    {0x88890016u, BV_INVALID_ARGS},
    {0x88890019u, BV_INVALID_ARGS},
    {0x88890020u, BV_INVALID_ARGS},
    {0x88890021u, BV_INVALID_ARGS},
    {0x80070005u, BV_PERMISSION_DENIED},
    {0x887800A0u, BV_PERMISSION_DENIED},
    {0x8007000Eu, BV_OUT_OF_MEMORY},
    {0x88890023u, BV_OUT_OF_MEMORY},
    {0x8878000Au, BV_ALREADY_IN_USE},
    {0x8878001Eu, BV_INVALID_OPERATION},
    {0x88780032u, BV_INVALID_OPERATION},
    {0x88780046u, BV_INVALID_OPERATION},
    {0x887800BEu, BV_INVALID_OPERATION},
    {0x88890007u, BV_INVALID_OPERATION},
    {0x8889000Bu, BV_INVALID_OPERATION},
    {0x8889000Du, BV_INVALID_OPERATION},
    {0x88890022u, BV_INVALID_OPERATION},
    {0x88890024u, BV_INVALID_OPERATION},
    {0x88890025u, BV_INVALID_OPERATION},
    {0x88890027u, BV_INVALID_OPERATION},
    {0x88890028u, BV_INVALID_OPERATION},
    {0x88890029u, BV_INVALID_OPERATION},
    {0x88890030u, BV_INVALID_OPERATION},
    {0x88890040u, BV_INVALID_OPERATION},
    {0x88780064u, BV_FORMAT_NOT_SUPPORTED},
    {0x88890008u, BV_FORMAT_NOT_SUPPORTED},
    {0x88780078u, BV_FAILED_TO_INIT_BACKEND},
    {0x88780082u, BV_DEVICE_ALREADY_INITIALIZED},
    {0x88890002u, BV_DEVICE_ALREADY_INITIALIZED},
    {0x88780096u, BV_UNAVAILABLE},
    {0x887800DCu, BV_UNAVAILABLE},
    {0x88890004u, BV_UNAVAILABLE},
    {0x887800AAu, BV_DEVICE_NOT_INITIALIZED},
    {0x88890001u, BV_DEVICE_NOT_INITIALIZED},
    {0x887800C8u, BV_DEADLOCK},
    {0x88781161u, BV_NO_DEVICE},
    {0x88890005u, BV_DEVICE_NOT_STOPPED},
    {0x88890006u, BV_TOO_LARGE},
    {0x8889000Au, BV_BUSY},
    {0x8889000Cu, BV_DOES_NOT_EXIST},
    {0x8889000Eu, BV_SHARE_MODE_NOT_SUPPORTED},
    {0x88890012u, BV_SHARE_MODE_NOT_SUPPORTED},
    {0x8889000Fu, BV_FAILED_TO_OPEN_BACKEND_DEVICE},
    {0x88890010u, BV_NOT_CONNECTED},
    {0x88890026u, BV_INVALID_DATA},
    // Neighbours and strangers: no result of their own.
    {0x00000001u, BV_ERROR},
    {0x12345678u, BV_ERROR},
    {0x80004005u, BV_ERROR},
    {0x88890017u, BV_ERROR},
    {0x88890018u, BV_ERROR},
    {0x8889001Au, BV_ERROR},
    {0x8889001Fu, BV_ERROR},
    {0x88890031u, BV_ERROR},
    {0x8889002Au, BV_ERROR},
    {0x8878000Bu, BV_ERROR},
    {0x08890003u, BV_ERROR},
    {0xFFFFFFFFu, BV_ERROR},
};

// The translation goes by the exact value, not by the sign of the status: 0x00000001 counts as
// success in COM terms and still gives BV_ERROR, while 0x08890001 gives BV_NO_SPACE. A status
// added to the translation needs its row here, and a neighbour turned into a listed value has to
// leave the BV_ERROR rows.
TEST(WasapiResult, EveryStatusTranslatesAsListed) {
    for (const translation_case& c : kTranslations) {
        EXPECT_EQ(bv_result_from_hresult(static_cast<HRESULT>(c.hr)), c.expected)
            << std::hex << "0x" << c.hr;
    }
}

// ---- wave formats ----

constexpr GUID kPcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// Differs from the PCM identifier in the first field only, so the field has to be compared: with
// 32 valid bits one gives s32 and the other f32.
constexpr GUID kFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// Neither PCM nor float. Its row uses 16 bits, which would be s16 under PCM, to show that the
// sample size alone doesn't settle the format.
constexpr GUID kOther = {
    0x00000006, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

struct wave_case {
    WORD tag;
    WORD bits;
    WORD validBits; // extensible only
    // Bytes following the 18-byte head. The extensible part takes 22 of them, and without that
    // many the valid bits and the subformat must not be used.
    WORD cbSize;
    // Null for the plain tags, which leaves the subformat zeroed.
    const GUID* pSubFormat;
    bv_format expected;
};

// In the extensible rows a format is found only when valid bits and container size agree. 24 valid
// bits in 32 are unknown because s24 is three packed bytes, and taking the samples for s32 would
// claim more precision than they have.
constexpr wave_case kWaveCases[] = {
    {WAVE_FORMAT_PCM, 8, 0, 0, nullptr, bv_format_u8},
    {WAVE_FORMAT_PCM, 16, 0, 0, nullptr, bv_format_s16},
    {WAVE_FORMAT_PCM, 24, 0, 0, nullptr, bv_format_s24},
    {WAVE_FORMAT_PCM, 32, 0, 0, nullptr, bv_format_s32},
    {WAVE_FORMAT_PCM, 12, 0, 0, nullptr, bv_format_unknown},
    {WAVE_FORMAT_IEEE_FLOAT, 32, 0, 0, nullptr, bv_format_f32},
    {WAVE_FORMAT_IEEE_FLOAT, 64, 0, 0, nullptr, bv_format_unknown},
    {WAVE_FORMAT_ALAW, 8, 0, 0, nullptr, bv_format_unknown},
    {WAVE_FORMAT_EXTENSIBLE, 8, 8, 22, &kPcm, bv_format_u8},
    {WAVE_FORMAT_EXTENSIBLE, 16, 16, 22, &kPcm, bv_format_s16},
    {WAVE_FORMAT_EXTENSIBLE, 24, 24, 22, &kPcm, bv_format_s24},
    {WAVE_FORMAT_EXTENSIBLE, 32, 24, 22, &kPcm, bv_format_unknown}, // 24 in 32: no packed s24
    {WAVE_FORMAT_EXTENSIBLE, 24, 20, 22, &kPcm, bv_format_unknown},
    {WAVE_FORMAT_EXTENSIBLE, 32, 32, 22, &kPcm, bv_format_s32},
    {WAVE_FORMAT_EXTENSIBLE, 32, 32, 22, &kFloat, bv_format_f32},
    {WAVE_FORMAT_EXTENSIBLE, 64, 64, 22, &kFloat, bv_format_unknown},
    {WAVE_FORMAT_EXTENSIBLE, 16, 16, 22, &kOther, bv_format_unknown},
    {WAVE_FORMAT_EXTENSIBLE, 16, 16, 0, &kPcm, bv_format_unknown}, // no extensible part
};

TEST(WasapiWaveFormat, FormatFromEveryTagAndSubFormat) {
    for (const wave_case& c : kWaveCases) {
        WAVEFORMATEXTENSIBLE wf;
        // Clears the fields a row doesn't set, so that the result can't hang on leftover stack
        // contents.
        std::memset(&wf, 0, sizeof(wf));
        wf.Format.wFormatTag = c.tag;
        wf.Format.nChannels = 2;
        wf.Format.wBitsPerSample = c.bits;
        wf.Format.cbSize = c.cbSize;
        wf.Samples.wValidBitsPerSample = c.validBits;
        if (c.pSubFormat != nullptr) wf.SubFormat = *c.pSubFormat;
        // Only the head is passed, as the system does it; the function has to reach the extensible
        // part through it and may do so only if cbSize covers it. The last row has a valid PCM
        // subformat in memory but a cbSize of 0, and must still come out unknown.
        EXPECT_EQ(bv::format_from_wave_format(&wf.Format), c.expected)
            << "tag " << c.tag << " bits " << c.bits << " valid " << c.validBits << " cbSize "
            << c.cbSize;
    }
}

// The length copied is the head plus cbSize, held to the size of the target: 18 + 4 = 22 bytes for
// a short extra part, and 40 rather than 318 for a cbSize of 300.
TEST(WasapiWaveFormat, CopyTakesHeadAndExtraBytesOnlyAndZeroesTheRest) {
    struct copy_case {
        WORD cbSize;
        size_t copied;
    };
    // The plain 18-byte form, a short extra part, the extensible form, and a claim past it.
    constexpr copy_case kCases[] = {{0, 18}, {4, 22}, {22, 40}, {300, 40}};
    for (const copy_case& c : kCases) {
        // Larger than the 40 bytes that may be read, and filled with values from 0xA0 to 0xDF.
        // None of them is zero, so past the head a copied byte can't be mistaken for a cleared
        // one.
        uint8_t source[64];
        for (size_t i = 0; i < sizeof(source); ++i)
            source[i] = static_cast<uint8_t>(0xA0 + i);
        WAVEFORMATEX head{};
        head.wFormatTag = WAVE_FORMAT_PCM;
        head.nChannels = 2;
        head.cbSize = c.cbSize;
        // Laid over the first 18 bytes only; the pattern stays behind it and plays the extra
        // bytes.
        std::memcpy(source, &head, sizeof(head));
        WAVEFORMATEXTENSIBLE copy;
        // A value that occurs in neither the pattern nor the cleared rest, so a byte the function
        // leaves alone shows up. With cbSize 4, bytes 22 to 39 must turn from 0x5A to 0.
        std::memset(&copy, 0x5A, sizeof(copy));
        bv::copy_wave_format(reinterpret_cast<const WAVEFORMATEX*>(source), &copy);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&copy);
        // The expected lengths rest on the Windows headers packing these structures: 18 for the
        // head, 2 for the samples field, 4 for the mask and 16 for the subformat.
        ASSERT_EQ(sizeof(copy), 40u);
        for (size_t i = 0; i < sizeof(copy); ++i) {
            EXPECT_EQ(bytes[i], i < c.copied ? source[i] : 0)
                << "cbSize " << c.cbSize << " byte " << i;
        }
    }
}

// The length of the expected list doubles as the expected return value. It equals the channel
// count in each row, even where the mask names fewer speakers, because the remaining channels are
// filled with BV_CHANNEL_NONE.
struct mask_case {
    DWORD mask;
    uint32_t channels;
    std::vector<bv_channel> expected;
};

// Set bits are handed to the channels from the lowest up. One channel is special: an empty mask,
// or one containing the front centre, gives mono, while front left alone stays front left. An
// empty mask for two channels gives the usual stereo pair.
TEST(WasapiWaveFormat, ChannelMapFromMask) {
    const mask_case kCases[] = {
        {0, 1, {BV_CHANNEL_MONO}},
        {SPEAKER_FRONT_CENTER, 1, {BV_CHANNEL_MONO}},
        {SPEAKER_FRONT_LEFT | SPEAKER_FRONT_CENTER, 1, {BV_CHANNEL_MONO}},
        {SPEAKER_FRONT_LEFT, 1, {BV_CHANNEL_FRONT_LEFT}},
        {0, 2, {BV_CHANNEL_FRONT_LEFT, BV_CHANNEL_FRONT_RIGHT}},
        {SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY,
         2,
         {BV_CHANNEL_FRONT_CENTER, BV_CHANNEL_LFE}},
        {KSAUDIO_SPEAKER_5POINT1,
         6,
         {BV_CHANNEL_FRONT_LEFT, BV_CHANNEL_FRONT_RIGHT, BV_CHANNEL_FRONT_CENTER, BV_CHANNEL_LFE,
          BV_CHANNEL_BACK_LEFT, BV_CHANNEL_BACK_RIGHT}},
        {KSAUDIO_SPEAKER_7POINT1_SURROUND,
         8,
         {BV_CHANNEL_FRONT_LEFT, BV_CHANNEL_FRONT_RIGHT, BV_CHANNEL_FRONT_CENTER, BV_CHANNEL_LFE,
          BV_CHANNEL_BACK_LEFT, BV_CHANNEL_BACK_RIGHT, BV_CHANNEL_SIDE_LEFT,
          BV_CHANNEL_SIDE_RIGHT}},
        // More speakers than channels: the lowest bits win.
        {KSAUDIO_SPEAKER_5POINT1,
         3,
         {BV_CHANNEL_FRONT_LEFT, BV_CHANNEL_FRONT_RIGHT, BV_CHANNEL_FRONT_CENTER}},
        // The last named bit, then bits past it: no position.
        {SPEAKER_TOP_BACK_RIGHT | (DWORD{1} << 18) | 0x80000000u,
         3,
         {BV_CHANNEL_TOP_BACK_RIGHT, BV_CHANNEL_NONE, BV_CHANNEL_NONE}},
        // Fewer speakers than channels.
        {SPEAKER_FRONT_LEFT, 3, {BV_CHANNEL_FRONT_LEFT, BV_CHANNEL_NONE, BV_CHANNEL_NONE}},
    };
    for (const mask_case& c : kCases) {
        // Filled with a value the expected lists don't contain, so an entry that was counted but
        // never written fails the comparison.
        std::vector<bv_channel> map(BV_MAX_CHANNELS, 0xEE);
        EXPECT_EQ(bv::channel_map_from_channel_mask(c.mask, c.channels, map.data()),
                  c.expected.size());
        // Cuts off the unused tail; only the entries the call reports are compared.
        map.resize(c.expected.size());
        EXPECT_EQ(map, c.expected) << "mask 0x" << std::hex << c.mask;
    }
}

// Guards the upper limit of 32 channels, both when reading a mask and when building a format.
TEST(WasapiWaveFormat, FortyChannelsWriteAtMostThirtyTwoEntries) {
    // Eight entries longer than the limit, so that a write past it lands inside the array and is
    // seen by the last loop instead of damaging the stack.
    bv_channel map[40];
    std::memset(map, 0xEE, sizeof(map));
    EXPECT_EQ(bv::channel_map_from_channel_mask(0xFFFFFFFFu, 40, map), 32u);
    // With all bits set, bit i goes to channel i. The 18 named speakers follow each other in
    // bv_channel in the same order as their bits, which lets the test count up from front left.
    for (uint32_t i = 0; i < 18; ++i)
        EXPECT_EQ(map[i], BV_CHANNEL_FRONT_LEFT + i) << i;
    // Bits 18 to 31 are set but name no speaker, so they use up a channel each without giving it a
    // position.
    for (uint32_t i = 18; i < 32; ++i)
        EXPECT_EQ(map[i], BV_CHANNEL_NONE) << i;
    for (uint32_t i = 32; i < 40; ++i)
        EXPECT_EQ(map[i], 0xEE) << "written past 32 at " << i;

    // Building a 40-channel format keeps to 32 channels too.
    WAVEFORMATEXTENSIBLE wf;
    ASSERT_TRUE(bv::make_wave_format(bv_format_s16, 40, 48000, nullptr, &wf));
    // The block size must follow the reduced count: 32 channels of 2 bytes make 64, where 40 would
    // make 80 and disagree with the channel field.
    EXPECT_EQ(wf.Format.nChannels, 32);
    EXPECT_EQ(wf.Format.nBlockAlign, 64);
}

// The way back from positions to speaker bits. It doesn't fully undo the other direction: mono and
// front centre both give the front centre bit, which a single channel then reads as mono. The
// order of the map is lost too, since a mask only says which speakers are present.
TEST(WasapiWaveFormat, MaskFromMap) {
    struct map_case {
        std::vector<bv_channel> map;
        DWORD expected;
    };
    const map_case kCases[] = {
        {{BV_CHANNEL_MONO}, SPEAKER_FRONT_CENTER},
        {{BV_CHANNEL_FRONT_CENTER}, SPEAKER_FRONT_CENTER},
        {{BV_CHANNEL_FRONT_LEFT, BV_CHANNEL_FRONT_RIGHT}, KSAUDIO_SPEAKER_STEREO},
        {{BV_CHANNEL_FRONT_LEFT, BV_CHANNEL_FRONT_RIGHT, BV_CHANNEL_FRONT_CENTER, BV_CHANNEL_LFE,
          BV_CHANNEL_BACK_LEFT, BV_CHANNEL_BACK_RIGHT},
         KSAUDIO_SPEAKER_5POINT1},
        {{BV_CHANNEL_TOP_BACK_RIGHT}, SPEAKER_TOP_BACK_RIGHT},
        // Positions without a speaker bit add nothing.
        {{BV_CHANNEL_NONE, BV_CHANNEL_AUX_0, BV_CHANNEL_AUX_31, BV_CHANNEL_FRONT_LEFT},
         SPEAKER_FRONT_LEFT},
    };
    for (const map_case& c : kCases) {
        EXPECT_EQ(
            bv::channel_mask_from_channel_map(c.map.data(), static_cast<uint32_t>(c.map.size())),
            c.expected);
    }
}

// The size fields have to agree with each other, as the system may refuse a format whose fields
// don't. For s24 with 6 channels: 3 * 6 = 18 bytes per frame, 18 * 44100 = 793800 per second and
// 24 valid bits.
TEST(WasapiWaveFormat, BuiltFormatsDescribeThemselves) {
    constexpr bv_format kFormats[] = {bv_format_u8, bv_format_s16, bv_format_s24, bv_format_s32,
                                      bv_format_f32};
    for (const bv_format format : kFormats) {
        WAVEFORMATEXTENSIBLE wf;
        // A null map asks for the standard order of the channel count, from which the speaker mask
        // below is made.
        ASSERT_TRUE(bv::make_wave_format(format, 6, 44100, nullptr, &wf));
        const uint32_t bytes = bv_get_bytes_per_sample(format);
        EXPECT_EQ(wf.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        EXPECT_EQ(wf.Format.cbSize, 22);
        EXPECT_EQ(wf.Format.nBlockAlign, bytes * 6);
        EXPECT_EQ(wf.Format.nAvgBytesPerSec, bytes * 6 * 44100);
        EXPECT_EQ(wf.Samples.wValidBitsPerSample, bytes * 8);
        // The standard six-channel order puts the surround pair at the sides.
        EXPECT_EQ(wf.dwChannelMask, static_cast<DWORD>(KSAUDIO_SPEAKER_5POINT1_SURROUND));
        // The sizes can't tell s32 from f32, both being 4 bytes; reading the format back can,
        // because it goes through the subformat.
        EXPECT_EQ(bv::format_from_wave_format(&wf.Format), format);
    }
    WAVEFORMATEXTENSIBLE wf;
    // An unknown format has no sample size to fill the fields with, so building it must fail
    // instead of giving a format of zero-byte frames.
    EXPECT_FALSE(bv::make_wave_format(bv_format_unknown, 2, 48000, nullptr, &wf));
}

// Tests the limit from both sides: 63 units fit with their terminator, 64 are refused.
TEST(WasapiEndpointId, CopiesUpToSixtyThreeUnits) {
    std::wstring fits(63, L'x');
    bv_device_id id;
    std::memset(&id, 0, sizeof(id));
    // Fatal on failure, since the next line reads the id as a terminated string.
    ASSERT_EQ(bv::wasapi::copy_endpoint_id(fits.c_str(), &id), BV_SUCCESS);
    EXPECT_EQ(std::wstring(id.wasapi), fits);

    std::wstring tooLong(64, L'y');
    // Cleared again, or the id from the first copy would still be there and hide what the refused
    // copy leaves.
    std::memset(&id, 0, sizeof(id));
    EXPECT_EQ(bv::wasapi::copy_endpoint_id(tooLong.c_str(), &id), BV_ERROR);
    EXPECT_EQ(id.wasapi[0], 0);
}

// ---- endpoints of the test stage's PulseAudio server, through Wine ----

const std::string kSecondName = "Second Output \xC3\xA9";
// Added to the messages of checks that fail when the sound server isn't set up. The last character
// of the second name is two UTF-8 bytes; a hex escape swallows all hex digits after it, so text
// following it must not begin with one.
const char* const kServerHint =
    " (the Windows test stage's PulseAudio server with the sinks \"Null Output\" and \"Second "
    "Output \xC3\xA9\" must be running: scripts/test.sh windows)";

// A context on the WASAPI backend, and the table its initContext filled.
struct wasapi_context {
    bv_context context{};
    bv_backend_ops ops{};
    // Set only after a successful init. Tests check it first, because the table is empty and the
    // context unusable without it.
    bool ready = false;

    // Records the outcome instead of stopping, since a fatal gtest check can't be used in a
    // constructor. The test then has to assert ready itself.
    wasapi_context() {
        // The list holds this one backend, so init can't fall back to another and let the tests
        // pass on it.
        const bv_backend backend = bv_backend_wasapi;
        bv_context_config config = bv_context_config_init();
        const bv_result result = bv_context_init(&backend, 1, &config, &context);
        EXPECT_EQ(result, BV_SUCCESS);
        ready = result == BV_SUCCESS;
        if (ready) ops = context.callbacks;
    }
    // Uninit belongs to a successful init only. It runs on early returns as well, so a fatal check
    // in a test doesn't leave the context open.
    ~wasapi_context() {
        if (ready) bv_context_uninit(&context);
    }
};

// Holds a copy of the information, which therefore stays usable after the enumeration callback has
// returned.
struct endpoint {
    bv_device_type type;
    bv_device_info info;
};

struct enumeration {
    std::vector<endpoint> endpoints;
    // Nonzero makes the callback ask for a stop at each playback device; capture devices are
    // always let through.
    int stopAfterFirstPlayback = 0;
};

// Appends before deciding, so the device at which the enumeration is stopped is still in the list.
bv_bool32 collect(bv_context*, bv_device_type type, const bv_device_info* pInfo, void* pUserData) {
    auto* pList = static_cast<enumeration*>(pUserData);
    pList->endpoints.push_back({type, *pInfo});
    return pList->stopAfterFirstPlayback != 0 && type == bv_device_type_playback ? BV_FALSE
                                                                                 : BV_TRUE;
}

// Returns the first entry of that direction and name, or null. The pointer leads into the list's
// vector, so it is good only until another endpoint is added.
const endpoint* find(const enumeration& list, bv_device_type type, const std::string& name) {
    for (const endpoint& e : list.endpoints) {
        if (e.type == type && name == e.info.name) return &e;
    }
    return nullptr;
}

TEST(WasapiEndpoints, TableRunsItsOwnDataLoop) {
    wasapi_context wasapi;
    ASSERT_TRUE(wasapi.ready);
    EXPECT_EQ(wasapi.context.backend, bv_backend_wasapi);
    // Ties the table to this backend before its slots are looked at.
    EXPECT_EQ(wasapi.ops.initContext, &bv::wasapi_init_context);
    const bv_backend_ops& ops = wasapi.ops;
    const bool filled[] = {
        ops.uninitContext != nullptr, ops.enumerateDevices != nullptr, ops.getDeviceInfo != nullptr,
        ops.initDevice != nullptr,    ops.uninitDevice != nullptr,     ops.startDevice != nullptr,
        ops.stopDevice != nullptr,    ops.runDataLoop != nullptr,      ops.wakeDataLoop != nullptr};
    // The byte size serves as the element count because a bool takes one byte here; another
    // element type would need a division.
    for (size_t i = 0; i < sizeof(filled); ++i)
        EXPECT_TRUE(filled[i]) << "slot " << i;
    // Worker-driven through its own loop: no blocking transfers.
    EXPECT_EQ(wasapi.ops.readFrames, nullptr);
    EXPECT_EQ(wasapi.ops.writeFrames, nullptr);
}

TEST(WasapiEndpoints, BothSinksAndTheirMonitorsWithOneDefaultPerDirection) {
    wasapi_context wasapi;
    ASSERT_TRUE(wasapi.ready);
    enumeration list;
    ASSERT_EQ(wasapi.ops.enumerateDevices(&wasapi.context, collect, &list), BV_SUCCESS);

    // Fatal, and checked first: without this sink the server is not the expected one, and the
    // remaining failures would only hide that.
    ASSERT_NE(find(list, bv_device_type_playback, "Null Output"), nullptr) << kServerHint;
    EXPECT_NE(find(list, bv_device_type_playback, kSecondName), nullptr) << kServerHint;
    EXPECT_NE(find(list, bv_device_type_capture, "Monitor of Null Output"), nullptr);
    EXPECT_NE(find(list, bv_device_type_capture, "Monitor of " + kSecondName), nullptr);

    // One set for both directions, so a sink and its monitor may not share an id either.
    std::set<std::wstring> ids;
    // Playback is counted at index 0 and capture at index 1. Both must end at exactly 1: none
    // means the default was not recognised, two that the comparison is too loose.
    int defaults[2] = {0, 0};
    for (const endpoint& e : list.endpoints) {
        const std::wstring id(e.info.id.wasapi);
        EXPECT_FALSE(id.empty()) << e.info.name;
        EXPECT_TRUE(ids.insert(id).second) << "repeated id of " << e.info.name;
        EXPECT_NE(e.info.name[0], '\0');
        // Formats are left to getDeviceInfo, so a caller must not take an enumerated entry for a
        // complete description.
        EXPECT_EQ(e.info.nativeFormatCount, 0u) << "enumeration reports no formats";
        if (e.info.isDefault) ++defaults[e.type == bv_device_type_playback ? 0 : 1];
    }
    EXPECT_EQ(defaults[0], 1);
    EXPECT_EQ(defaults[1], 1);
}

// A BV_FALSE from the callback ends the current direction, not the whole enumeration. With two
// sinks the list must hold the first one and then nothing but capture endpoints.
TEST(WasapiEndpoints, StoppingPlaybackStillListsCapture) {
    wasapi_context wasapi;
    ASSERT_TRUE(wasapi.ready);
    enumeration list;
    list.stopAfterFirstPlayback = 1;
    ASSERT_EQ(wasapi.ops.enumerateDevices(&wasapi.context, collect, &list), BV_SUCCESS);
    // One playback and at least one capture entry. It also guards the access to the first element
    // and keeps the loop below from passing without having checked anything.
    ASSERT_GE(list.endpoints.size(), 2u) << kServerHint;
    EXPECT_EQ(list.endpoints[0].type, bv_device_type_playback);
    for (size_t i = 1; i < list.endpoints.size(); ++i) {
        EXPECT_EQ(list.endpoints[i].type, bv_device_type_capture) << list.endpoints[i].info.name;
    }
}

// A failed fatal check leaves only this helper, so the caller goes on with its next endpoint. Such
// a check also requires the helper to return void.
void expect_mix_format(const bv_device_info& info) {
    // Comes first because the lines after it read entry 0, the shared-mode mix format, which
    // carries no flags.
    ASSERT_GE(info.nativeFormatCount, 1u) << info.name;
    EXPECT_EQ(info.nativeFormats[0].format, bv_format_f32) << info.name;
    EXPECT_EQ(info.nativeFormats[0].channels, 2u) << info.name;
    EXPECT_EQ(info.nativeFormats[0].sampleRate, 48000u) << info.name;
    EXPECT_EQ(info.nativeFormats[0].flags, 0u) << info.name;
    // Anything after the mix format is an exclusive-mode format.
    for (uint32_t i = 1; i < info.nativeFormatCount; ++i) {
        EXPECT_EQ(info.nativeFormats[i].flags, static_cast<uint32_t>(BV_NATIVE_FORMAT_EXCLUSIVE));
    }
}

// Asks for information in both ways, by id and by a null id for the default, and holds the answers
// against the enumeration, so that the two calls can't describe the same endpoint differently.
TEST(WasapiEndpoints, InformationByIdAndForTheDefault) {
    wasapi_context wasapi;
    ASSERT_TRUE(wasapi.ready);
    enumeration list;
    ASSERT_EQ(wasapi.ops.enumerateDevices(&wasapi.context, collect, &list), BV_SUCCESS);

    // Both pointers stay valid because the list is not enumerated into again.
    const endpoint* pSecond = find(list, bv_device_type_playback, kSecondName);
    const endpoint* pMonitor = find(list, bv_device_type_capture, "Monitor of " + kSecondName);
    ASSERT_NE(pSecond, nullptr) << kServerHint;
    ASSERT_NE(pMonitor, nullptr) << kServerHint;
    for (const endpoint* pEndpoint : {pSecond, pMonitor}) {
        bv_device_info info;
        std::memset(&info, 0, sizeof(info));
        info.id = pEndpoint->info.id;
        ASSERT_EQ(
            wasapi.ops.getDeviceInfo(&wasapi.context, pEndpoint->type, &pEndpoint->info.id, &info),
            BV_SUCCESS);
        EXPECT_STREQ(info.name, pEndpoint->info.name);
        EXPECT_EQ(std::wstring(info.id.wasapi), std::wstring(pEndpoint->info.id.wasapi));
        // Compared with the enumerated flag rather than a fixed value, as the server's choice of
        // default is not known here.
        EXPECT_EQ(info.isDefault, pEndpoint->info.isDefault);
        expect_mix_format(info);
    }

    for (const bv_device_type type : {bv_device_type_playback, bv_device_type_capture}) {
        bv_device_info info;
        std::memset(&info, 0, sizeof(info));
        // No id goes in, so the name, the id and the default flag checked next can only come from
        // the call itself.
        ASSERT_EQ(wasapi.ops.getDeviceInfo(&wasapi.context, type, nullptr, &info), BV_SUCCESS);
        EXPECT_EQ(info.isDefault, BV_TRUE) << info.name;
        EXPECT_NE(info.id.wasapi[0], 0);
        expect_mix_format(info);
        // The default is one of the listed endpoints of its direction.
        EXPECT_NE(find(list, type, info.name), nullptr) << info.name;
    }
}

TEST(WasapiEndpoints, UnknownIdIsAnError) {
    wasapi_context wasapi;
    ASSERT_TRUE(wasapi.ready);
    bv_device_id id;
    std::memset(&id, 0, sizeof(id));
    // Shaped like an endpoint id and, at 35 units, short enough for the field, so it is the lookup
    // that must fail and not the copy.
    std::wcscpy(id.wasapi, L"{0.0.0.00000000}.{no-such-endpoint}");
    bv_device_info info;
    std::memset(&info, 0, sizeof(info));
    // Asks only for a failure, since the exact result depends on the status the system gives for
    // an id it doesn't know.
    EXPECT_NE(wasapi.ops.getDeviceInfo(&wasapi.context, bv_device_type_playback, &id, &info),
              BV_SUCCESS);
}

} // namespace

#endif // _WIN32
