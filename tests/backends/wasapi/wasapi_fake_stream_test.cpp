// WASAPI stream initialisation on the stand-in COM layer, through bv_device_init: the
// exclusive-mode retries (the period doubled up to half a second, the aligned buffer on a new
// client), the failure texts and results of both share modes, the low-latency shared path of
// IAudioClient3, and formats as the system hands them out.
#if defined(_WIN32)

#include "backends/wasapi/fake/fake_com.h"
#include "backends/wasapi/fake/fake_wasapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fake::contains;
using fake::joined;

// Does nothing, because the tests here open devices and never start them. They look at how the
// stream was asked for, not at what it plays.
void silence(bv_device*, void*, const void*, uint32_t) {}

// Each caller gives the period in one unit and leaves the other at 0. A sample rate of 0 takes the
// endpoint's own rate, so with 48000 Hz endpoints 10 ms become 480 frames.
bv_device_config playback_config(bv_share_mode shareMode, uint32_t periodFrames,
                                 uint32_t periodMilliseconds, uint32_t sampleRate = 0) {
    bv_device_config config = bv_device_config_init(bv_device_type_playback);
    config.dataCallback = silence;
    config.playback.shareMode = shareMode;
    config.periodSizeInFrames = periodFrames;
    config.periodSizeInMilliseconds = periodMilliseconds;
    config.sampleRate = sampleRate;
    return config;
}

constexpr HRESULT kInvalidPeriod = AUDCLNT_E_INVALID_DEVICE_PERIOD;
constexpr HRESULT kNotAligned = AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED;
// These two strings must stay above the tables that build on them. They are initialised at run
// time, and within one source file that happens in order of definition, so a table placed earlier
// would join text onto a string that doesn't exist yet.
const std::string kExclusiveFailed = "[WASAPI] Failed to initialize device in exclusive mode.";
const std::string kSharedFailed = "[WASAPI] Failed to initialize device.";

// One row is a script for the endpoint together with the trace it must leave. Once the answers run
// out, Initialize succeeds: two refusals and three durations mean that the third call was
// accepted. The row of seven refusals needs all seven, since an eighth call would be accepted and
// turn the expected failure into a success.
struct initialize_case {
    const char* what;
    bv_share_mode shareMode;
    std::vector<HRESULT> answers; // of Initialize, in order
    // The buffer size the endpoint offers after refusing an unaligned one. It stays 0 in rows that
    // never reach that answer. 512 frames at 48000 Hz turn into the 106667 units of the second
    // call.
    UINT32 alignedFrames;
    bv_result expected;
    // Every Initialize call: its buffer duration and the serial of the client it went to.
    std::vector<REFERENCE_TIME> durations;
    // A repeated serial means the same client was asked again, as when the period is doubled. A
    // step from 1 to 2 means the first client was given up and another activated, which WASAPI
    // requires after an unaligned buffer size.
    std::vector<unsigned> clients;
    std::string message;                // the error text, empty on success
    // Stands last with a default so that rows can leave it out; the one row that sets it fails
    // before any Initialize call and so expects empty durations and clients.
    HRESULT deviceFormatSupport = S_OK; // IsFormatSupported of the device format, exclusive
};

// 10 ms at 48000 Hz: 480 frames, 10000 microseconds, 100000 units of 100 ns.
const initialize_case kInitializeCases[] = {
    {"exclusive, accepted at once", bv_share_mode_exclusive, {}, 0, BV_SUCCESS, {100000}, {1}, ""},
    {"exclusive, the period doubled twice",
     bv_share_mode_exclusive,
     {kInvalidPeriod, kInvalidPeriod},
     0,
     BV_SUCCESS,
     {100000, 200000, 400000},
     {1, 1, 1},
     ""},
    {"exclusive, no period up to half a second",
     bv_share_mode_exclusive,
     std::vector<HRESULT>(7, kInvalidPeriod),
     0,
     BV_INVALID_ARGS,
     {100000, 200000, 400000, 800000, 1600000, 3200000, 6400000},
     {1, 1, 1, 1, 1, 1, 1},
     kExclusiveFailed},
    // 10000000 / 48000 * 512 + 0.5 = 106667.2
    {"exclusive, buffer size not aligned",
     bv_share_mode_exclusive,
     {kNotAligned},
     512,
     BV_SUCCESS,
     {100000, 106667},
     {1, 2},
     ""},
    {"exclusive, not aligned and then access denied",
     bv_share_mode_exclusive,
     {kNotAligned, E_ACCESSDENIED},
     512,
     BV_PERMISSION_DENIED,
     {100000, 106667},
     {1, 2},
     kExclusiveFailed + " Access denied."},
    {"exclusive, access denied",
     bv_share_mode_exclusive,
     {E_ACCESSDENIED},
     0,
     BV_PERMISSION_DENIED,
     {100000},
     {1},
     kExclusiveFailed + " Access denied."},
    {"exclusive, device in use",
     bv_share_mode_exclusive,
     {AUDCLNT_E_DEVICE_IN_USE},
     0,
     BV_BUSY,
     {100000},
     {1},
     kExclusiveFailed + " Device in use."},
    {"exclusive, another failure",
     bv_share_mode_exclusive,
     {AUDCLNT_E_UNSUPPORTED_FORMAT},
     0,
     BV_FORMAT_NOT_SUPPORTED,
     {100000},
     {1},
     kExclusiveFailed},
    {"exclusive, the device format refused",
     bv_share_mode_exclusive,
     {},
     0,
     BV_SHARE_MODE_NOT_SUPPORTED,
     {},
     {},
     "[WASAPI] Failed to find best device mix format.",
     AUDCLNT_E_UNSUPPORTED_FORMAT},
    // Shared: three periods of buffer.
    {"shared, access denied",
     bv_share_mode_shared,
     {E_ACCESSDENIED},
     0,
     BV_PERMISSION_DENIED,
     {300000},
     {1},
     kSharedFailed + " Access denied."},
    {"shared, device in use",
     bv_share_mode_shared,
     {AUDCLNT_E_DEVICE_IN_USE},
     0,
     BV_BUSY,
     {300000},
     {1},
     kSharedFailed + " Device in use."},
    {"shared, another failure",
     bv_share_mode_shared,
     {AUDCLNT_E_ENDPOINT_CREATE_FAILED},
     0,
     BV_FAILED_TO_OPEN_BACKEND_DEVICE,
     {300000},
     {1},
     kSharedFailed},
};

// Runs each row through bv_device_init and compares the recorded Initialize calls, the result, the
// posted errors and what is still alive afterwards.
TEST(WasapiFakeStream, InitializeRetriesResultsAndMessages) {
    for (const initialize_case& c : kInitializeCases) {
        SCOPED_TRACE(c.what);
        // A new system for each row starts the client serials at 1 again and empties the call
        // record, which the expected lists count on.
        fake::com_system system;
        fake::endpoint& speakers = system.add_endpoint(eRender, L"out", L"Speakers");
        // The endpoint is scripted before the context and the device exist, so its answers are in
        // place when the first client is activated.
        speakers.initializeAnswers = c.answers;
        speakers.alignedBufferFrames = c.alignedFrames;
        speakers.exclusiveSupport = c.deviceFormatSupport;
        {
            fake::wasapi_context wasapi(system);
            ASSERT_TRUE(wasapi.ready());
            const bv_device_config config = playback_config(c.shareMode, 0, 10);
            bv_device device;
            // Called directly rather than through the helper the other tests use, because a failed
            // open is the expected outcome of many rows and its exact result is compared.
            const bv_result result = bv_device_init(wasapi.get(), &config, &device);
            EXPECT_EQ(result, c.expected);

            // Refused calls are recorded as well as accepted ones. With three periods of buffer a
            // shared row shows 3 * 100000 = 300000 units, where an exclusive row starts at 100000.
            const std::vector<fake::initialize_call> calls = system.initialize_calls();
            std::vector<REFERENCE_TIME> durations;
            std::vector<unsigned> clients;
            for (const fake::initialize_call& call : calls) {
                durations.push_back(call.bufferDuration);
                clients.push_back(call.client);
                const bool exclusive = c.shareMode == bv_share_mode_exclusive;
                EXPECT_EQ(call.shareMode,
                          exclusive ? AUDCLNT_SHAREMODE_EXCLUSIVE : AUDCLNT_SHAREMODE_SHARED);
                // Exclusive streams are paced by one period; shared ones by the engine.
                EXPECT_EQ(call.periodicity, exclusive ? call.bufferDuration : 0);
                EXPECT_NE(call.flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0u);
                EXPECT_EQ(call.format.Format.nSamplesPerSec, 48000u);
            }
            // Comparing whole lists checks number, order and values at once, so a missing or an
            // additional retry fails here even when the final result is right.
            EXPECT_EQ(durations, c.durations);
            EXPECT_EQ(clients, c.clients);

            const std::vector<std::string> errors = wasapi.errors();
            // Rows that succeed after a refusal must post nothing either: a retry that works out
            // is not reported as an error.
            if (c.message.empty()) {
                EXPECT_TRUE(errors.empty()) << joined(errors);
            } else {
                EXPECT_TRUE(contains(errors, c.message)) << "posted:" << joined(errors);
            }
            // Goes by the actual result, not the expected one, so a device that opened against
            // expectation is still closed before it leaves scope.
            if (result == BV_SUCCESS) {
                // A client that was given up is gone; the stream's own is the only one left.
                EXPECT_EQ(system.live_clients(L"out"), 1);
                bv_device_uninit(&device);
            }
            // Holds for both outcomes: a failed init must have released its clients by itself, as
            // no uninit follows it.
            EXPECT_EQ(system.live_clients(L"out"), 0);
            // Counted while the context is still open, so the context by itself may hold no COM
            // object between devices. The memory blocks are counted after it has closed.
            EXPECT_EQ(system.live_objects(), 0);
        }
        EXPECT_EQ(system.live_blocks(), 0);
    }
}

// A row tells which of two paths the backend takes: the IAudioClient3 stream or the plain
// Initialize. One of lowLatencyPeriod and duration is 0 in all rows but the one where the
// low-latency stream is refused; there both calls are expected, one after the other.
struct low_latency_case {
    const char* what;
    uint32_t periodFrames;
    uint32_t periodMilliseconds;
    uint32_t sampleRate;
    HRESULT enginePeriod;
    HRESULT sharedStream;
    // InitializeSharedAudioStream's period, or 0 when it must not be called.
    UINT32 lowLatencyPeriod;
    // The plain Initialize's buffer duration, or 0 when it must not be called.
    REFERENCE_TIME duration;
    DWORD initializeFlags; // beside the event flag
    // Tells the paths apart from the outside: 480 is the period given to the engine, 500 is a
    // third of the 1500-frame buffer.
    uint32_t internalPeriod;
};

// Both flags go together: the first has the shared engine convert the stream's format, the second
// picks the better of its rate converters. They are expected only where the asked rate differs
// from the endpoint's.
constexpr DWORD kConversionFlags =
    AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;

// An engine of fundamental period 480 frames and limits 144 to 480; the plain path's buffer holds
// 1500 frames, 500 per period.
const low_latency_case kLowLatencyCases[] = {
    {"10 ms at the endpoint's rate", 0, 10, 0, S_OK, S_OK, 480, 0, 0, 480},
    {"480 frames, the endpoint's rate asked for", 480, 0, 48000, S_OK, S_OK, 480, 0, 0, 480},
    // Rounded down to 480, smaller than asked for.
    {"500 frames", 500, 0, 0, S_OK, S_OK, 0, 3 * 10416 * 10, 0, 500},
    // Rounded down to 0, raised to the minimum 144, smaller than asked for.
    {"5 ms", 0, 5, 0, S_OK, S_OK, 0, 3 * 5000 * 10, 0, 500},
    {"20 ms, above the maximum", 0, 20, 0, S_OK, S_OK, 0, 3 * 20000 * 10, 0, 500},
    {"no engine period", 0, 10, 0, E_NOTIMPL, S_OK, 0, 3 * 10000 * 10, 0, 500},
    {"the low-latency stream refused", 0, 10, 0, S_OK, E_INVALIDARG, 480, 3 * 10000 * 10, 0, 500},
    // The system converts the rate: the engine's own period does not apply.
    {"10 ms at 44100 Hz", 0, 10, 44100, S_OK, S_OK, 0, 3 * 10000 * 10, kConversionFlags, 500},
};

// Shows that the low-latency path is taken only when the engine can give the wanted period. The
// two call records are read together, since a stream on the wrong path could still open and play.
TEST(WasapiFakeStream, LowLatencyClientWhereTheEnginePeriodFits) {
    for (const low_latency_case& c : kLowLatencyCases) {
        SCOPED_TRACE(c.what);
        fake::com_system system;
        fake::endpoint& speakers = system.add_endpoint(eRender, L"out", L"Speakers");
        speakers.offersClient3 = true;
        speakers.fundamentalPeriod = 480;
        // The minimum lies below 240 frames on purpose of the 5 ms row: 240 rounds down to 0 and
        // rises to 144, still less than asked for, so the plain path is taken. With a minimum of
        // 480 the raised period would be long enough.
        speakers.minPeriod = 144;
        speakers.maxPeriod = 480;
        speakers.enginePeriodResult = c.enginePeriod;
        speakers.sharedStreamResult = c.sharedStream;
        // Chosen so that a third of the buffer, 500 frames, differs from the engine's 480;
        // otherwise the internal period couldn't show which path made the stream.
        speakers.bufferFrames = 1500;
        {
            fake::wasapi_context wasapi(system);
            const bv_device_config config = playback_config(bv_share_mode_shared, c.periodFrames,
                                                            c.periodMilliseconds, c.sampleRate);
            bv_device device;
            // Each row must open, including those where the engine period or the low-latency
            // stream is refused, since the plain path takes over.
            ASSERT_TRUE(wasapi.open(config, &device));

            const std::vector<fake::shared_stream_call> lowLatency = system.shared_stream_calls();
            if (c.lowLatencyPeriod == 0) {
                EXPECT_TRUE(lowLatency.empty());
            } else {
                ASSERT_EQ(lowLatency.size(), 1u);
                EXPECT_EQ(lowLatency[0].periodInFrames, c.lowLatencyPeriod);
                // The engine runs at its own rate: no conversion asked for.
                EXPECT_EQ(lowLatency[0].flags,
                          static_cast<DWORD>(AUDCLNT_STREAMFLAGS_EVENTCALLBACK));
            }
            const std::vector<fake::initialize_call> plain = system.initialize_calls();
            if (c.duration == 0) {
                EXPECT_TRUE(plain.empty());
            } else {
                ASSERT_EQ(plain.size(), 1u);
                EXPECT_EQ(plain[0].shareMode, AUDCLNT_SHAREMODE_SHARED);
                // The period passes through whole microseconds: 500 frames at 48000 Hz are 10416
                // of them, the fraction dropped. Ten units each and three periods give 312480, not
                // the 312500 of exact arithmetic.
                EXPECT_EQ(plain[0].bufferDuration, c.duration);
                // WASAPI takes a periodicity only for exclusive streams; in shared mode it has to
                // be 0.
                EXPECT_EQ(plain[0].periodicity, 0);
                EXPECT_EQ(plain[0].flags, static_cast<DWORD>(AUDCLNT_STREAMFLAGS_EVENTCALLBACK) |
                                              c.initializeFlags);
            }
            EXPECT_EQ(device.playback.internalPeriodSizeInFrames, c.internalPeriod);
            // With conversion the stream runs at the rate asked for, so 44100 is reported although
            // the endpoint mixes at 48000.
            EXPECT_EQ(device.playback.internalSampleRate,
                      c.sampleRate == 0 ? 48000u : c.sampleRate);
            bv_device_uninit(&device);
        }
        EXPECT_EQ(system.live_objects(), 0);
        EXPECT_EQ(system.live_blocks(), 0);
    }
}

TEST(WasapiFakeStream, EighteenByteMixFormatOpensAsItIs) {
    fake::com_system system;
    fake::endpoint& speakers = system.add_endpoint(eRender, L"out", L"Speakers");
    // A bare WAVEFORMATEX of 16 bits, 2 channels and 44100 Hz, with no extensible part behind it.
    // Code that took the extensible size for granted would read past the block.
    speakers.mixFormat = fake::plain_pcm_format(16, 2, 44100);
    {
        fake::wasapi_context wasapi(system);
        const bv_device_config config = playback_config(bv_share_mode_shared, 441, 0);
        bv_device device;
        ASSERT_TRUE(wasapi.open(config, &device));
        EXPECT_EQ(device.playback.internalFormat, bv_format_s16);
        EXPECT_EQ(device.playback.internalChannels, 2u);
        EXPECT_EQ(device.playback.internalSampleRate, 44100u);
        // The plain form carries no speaker mask, so left and right come from the default for two
        // channels.
        EXPECT_EQ(device.playback.internalChannelMap[0], BV_CHANNEL_FRONT_LEFT);
        EXPECT_EQ(device.playback.internalChannelMap[1], BV_CHANNEL_FRONT_RIGHT);
        const std::vector<fake::initialize_call> calls = system.initialize_calls();
        ASSERT_EQ(calls.size(), 1u);
        // The 18 bytes handed out, and nothing read or made up past them.
        EXPECT_EQ(calls[0].format.Format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(calls[0].format.Format.cbSize, 0);
        EXPECT_EQ(calls[0].format.Format.nChannels, 2);
        EXPECT_EQ(calls[0].format.Format.nSamplesPerSec, 44100u);
        EXPECT_EQ(calls[0].format.Format.wBitsPerSample, 16);
        bv_device_uninit(&device);
    }
    EXPECT_EQ(system.live_objects(), 0);
    EXPECT_EQ(system.live_blocks(), 0);
}

// An id of 64 units leaves no room for its terminator, as the device id holds 63. That must not
// keep the device from opening, since no id was asked for and the endpoint was already found.
TEST(WasapiFakeStream, EndpointIdTooLongToKeepLeavesTheDeviceIdEmpty) {
    fake::com_system system;
    system.add_endpoint(eRender, std::wstring(64, L'x'), L"Speakers");
    {
        fake::wasapi_context wasapi(system);
        const bv_device_config config = playback_config(bv_share_mode_shared, 0, 10);
        bv_device device;
        ASSERT_TRUE(wasapi.open(config, &device));
        // Left empty rather than cut to 63 units, because a shortened id would no longer name this
        // endpoint.
        EXPECT_EQ(device.playback.id.wasapi[0], 0);
        EXPECT_STREQ(device.playback.name, "Speakers");
        bv_device_uninit(&device);
    }
    EXPECT_EQ(system.live_objects(), 0);
    EXPECT_EQ(system.live_blocks(), 0);
}

} // namespace

#endif // _WIN32
