// The WinMM backend on a stand-in driver behind the backend's substitute seam: capabilities no
// machine at hand has, registry names without a terminator, and a reset that hands headers back
// with fewer bytes than their length. The stand-in completes queued headers on a thread of its
// own, as a driver does, and signals the event the backend gave it.
#if defined(_WIN32)

#include "backends/winmm/winmm.h"

#include "backends/null_sinks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Must differ from kUnrecorded, because on_capture counts each sample with another value as one
// that was not recorded.
constexpr int16_t kRecorded = 1000;     // every sample the stand-in records
constexpr int16_t kUnrecorded = 0x7F7F; // what lies past the recorded bytes after a reset

// Capabilities that fill_caps reports for one device. SetUp builds these by position, so a new
// field belongs at the end or the initialisers there must change too.
struct fake_device {
    std::string name;
    DWORD formats = WAVE_FORMAT_48M16 | WAVE_FORMAT_48S16;
    WORD channels = 2;
    GUID nameGuid{};
};

// One open device. The handle the backend holds is a pointer to this record, made by open_wave and
// deleted by close_wave. The headers in the queue belong to the backend and are borrowed until
// they are completed or reset.
struct fake_wave {
    bool input;
    // Signalled on each completed header; the opener made it, so it is not closed here.
    HANDLE hEvent;
    WAVEFORMATEX format;
    bool started = false;
    std::deque<WAVEHDR*> queue;
};

// State shared by the API functions below, the worker thread and the tests. The lock guards the
// wave list, the queues and the counters; running is atomic, so the worker can test it without the
// lock.
struct fake_driver {
    std::mutex lock;
    std::vector<fake_device> outputs;
    std::vector<fake_device> inputs;
    std::string registryValue; // "Name" under every media category; empty: no key
    // Formats in the order they were opened. Entries stay after a close, so back() is the latest
    // open.
    std::vector<WAVEFORMATEX> opened;
    std::vector<fake_wave*> waves;
    int refusedCloses = 0;
    // Counts headers completed by run(); those handed back by reset() are left out, since they
    // were not played.
    uint64_t bytesPlayed = 0;
    std::atomic<bool> running{true};
    std::thread worker;

    // Completes the oldest queued header of each started wave, one per tick.
    void run() {
        while (running.load()) {
            // The sleep comes before the lock is taken, so API calls can get in between ticks.
            std::this_thread::sleep_for(2ms);
            std::lock_guard<std::mutex> hold(lock);
            for (fake_wave* pWave : waves) {
                // An input holds its headers until in_start is called. An output has no start call
                // and plays as soon as something is queued.
                if (pWave->queue.empty() || (pWave->input && !pWave->started)) continue;
                WAVEHDR* pHeader = pWave->queue.front();
                pWave->queue.pop_front();
                if (pWave->input) {
                    auto* pSamples = reinterpret_cast<int16_t*>(pHeader->lpData);
                    // Lengths are in bytes and a sample takes two, so 1920 bytes hold 960 samples.
                    // The buffer is filled as 16-bit whatever format was opened.
                    for (DWORD i = 0; i < pHeader->dwBufferLength / 2; ++i)
                        pSamples[i] = kRecorded;
                    pHeader->dwBytesRecorded = pHeader->dwBufferLength;
                } else {
                    bytesPlayed += pHeader->dwBufferLength;
                }
                complete(pWave, pHeader);
            }
        }
    }

    // The caller must hold the lock. The flags change before the event is signalled, so a thread
    // woken by it finds the header already done and out of the queue state, which unprepare
    // requires.
    static void complete(fake_wave* pWave, WAVEHDR* pHeader) {
        pHeader->dwFlags = (pHeader->dwFlags & ~static_cast<DWORD>(WHDR_INQUEUE)) | WHDR_DONE;
        SetEvent(pWave->hEvent);
    }

    // Hands every queued header back at once; recorded ones hold half their length.
    void reset(fake_wave* pWave) {
        // Takes the lock itself. The mutex is not recursive, so out_reset and in_reset call this
        // without holding it.
        std::lock_guard<std::mutex> hold(lock);
        for (WAVEHDR* pHeader : pWave->queue) {
            if (pWave->input) {
                auto* pSamples = reinterpret_cast<int16_t*>(pHeader->lpData);
                const DWORD samples = pHeader->dwBufferLength / 2;
                // A header of 1920 bytes has 960 samples: the first 480 get kRecorded, the other
                // 480 get kUnrecorded, and dwBytesRecorded becomes 960. A client that trusts the
                // buffer length instead of the recorded count picks up the marker.
                for (DWORD i = 0; i < samples; ++i)
                    pSamples[i] = i < samples / 2 ? kRecorded : kUnrecorded;
                pHeader->dwBytesRecorded = samples / 2 * 2;
            }
            complete(pWave, pHeader);
        }
        pWave->queue.clear();
        // Headers added to an input after a reset wait until it is started again.
        pWave->started = false;
    }
};

// The API functions carry no pointer of their own to the driver, so they reach it through this. It
// must be set before the backend makes its first call and stay set until its last.
fake_driver* gDriver = nullptr;

fake_wave* wave_of(void* handle) {
    return static_cast<fake_wave*>(handle);
}

// One body serves both directions, since the output and input records name these fields alike. The
// caller holds the lock.
template <typename Caps>
MMRESULT fill_caps(const std::vector<fake_device>& devices, UINT_PTR index, Caps* pCaps,
                   UINT size) {
    if (index >= devices.size()) return MMSYSERR_BADDEVICEID;
    // Callers must pass the size of the larger version 2 record; a smaller size is refused before
    // anything is written.
    if (size < sizeof(Caps)) return MMSYSERR_INVALPARAM;
    const fake_device& d = devices[index];
    // Clearing the record first also terminates the name: strncpy below copies at most 31
    // characters and leaves the last byte at zero.
    std::memset(pCaps, 0, sizeof(Caps));
    // Driver names are cut to 31 bytes, as the record holds.
    std::strncpy(pCaps->szPname, d.name.c_str(), MAXPNAMELEN - 1);
    pCaps->dwFormats = d.formats;
    pCaps->wChannels = d.channels;
    pCaps->NameGuid = d.nameGuid;
    return MMSYSERR_NOERROR;
}

UINT WINAPI out_count() {
    std::lock_guard<std::mutex> hold(gDriver->lock);
    return static_cast<UINT>(gDriver->outputs.size());
}
UINT WINAPI in_count() {
    std::lock_guard<std::mutex> hold(gDriver->lock);
    return static_cast<UINT>(gDriver->inputs.size());
}
MMRESULT WINAPI out_caps(UINT_PTR index, LPWAVEOUTCAPSA pCaps, UINT size) {
    // The signature names the basic record, but the buffer is filled as the version 2 one that
    // carries NameGuid. The size check in fill_caps comes before the first write.
    std::lock_guard<std::mutex> hold(gDriver->lock);
    return fill_caps(gDriver->outputs, index, reinterpret_cast<WAVEOUTCAPS2A*>(pCaps), size);
}
MMRESULT WINAPI in_caps(UINT_PTR index, LPWAVEINCAPSA pCaps, UINT size) {
    std::lock_guard<std::mutex> hold(gDriver->lock);
    return fill_caps(gDriver->inputs, index, reinterpret_cast<WAVEINCAPS2A*>(pCaps), size);
}

MMRESULT open_wave(bool input, void** pHandle, LPCWAVEFORMATEX pFormat, DWORD_PTR callback,
                   DWORD flags) {
    // Opening without a callback is refused, because complete() needs an event to signal. The
    // callback argument is then taken as that event's handle.
    if ((flags & CALLBACK_EVENT) == 0) return MMSYSERR_INVALFLAG;
    std::lock_guard<std::mutex> hold(gDriver->lock);
    auto* pWave = new fake_wave{input, reinterpret_cast<HANDLE>(callback), *pFormat, false, {}};
    gDriver->waves.push_back(pWave);
    gDriver->opened.push_back(*pFormat);
    *pHandle = pWave;
    return MMSYSERR_NOERROR;
}
// A wave with queued headers is not closed, so the backend must reset it first. A refusal is
// counted and the wave stays in the list, and TearDown checks both.
MMRESULT close_wave(void* handle) {
    std::lock_guard<std::mutex> hold(gDriver->lock);
    fake_wave* pWave = wave_of(handle);
    if (!pWave->queue.empty()) {
        ++gDriver->refusedCloses;
        return WAVERR_STILLPLAYING;
    }
    // Removed under the lock before it is deleted, so the worker cannot reach a freed wave.
    std::erase(gDriver->waves, pWave);
    delete pWave;
    return MMSYSERR_NOERROR;
}
MMRESULT prepare(void*, LPWAVEHDR pHeader, UINT) {
    pHeader->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}
MMRESULT unprepare(void*, LPWAVEHDR pHeader, UINT) {
    // A header still queued cannot be unprepared; it must first be completed by the worker or by a
    // reset.
    if ((pHeader->dwFlags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    pHeader->dwFlags &= ~static_cast<DWORD>(WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}
MMRESULT enqueue(void* handle, LPWAVEHDR pHeader, UINT) {
    if ((pHeader->dwFlags & WHDR_PREPARED) == 0) return WAVERR_UNPREPARED;
    std::lock_guard<std::mutex> hold(gDriver->lock);
    // Clearing WHDR_DONE matters for reused headers: left set, the flag from the last round would
    // make a header look finished while it is still queued.
    pHeader->dwFlags = (pHeader->dwFlags & ~static_cast<DWORD>(WHDR_DONE)) | WHDR_INQUEUE;
    wave_of(handle)->queue.push_back(pHeader);
    return MMSYSERR_NOERROR;
}

// The device index is ignored, so a device's entry shapes an open only through the capabilities
// the backend has read from it.
MMRESULT WINAPI out_open(LPHWAVEOUT p, UINT, LPCWAVEFORMATEX f, DWORD_PTR cb, DWORD_PTR, DWORD fl) {
    return open_wave(false, reinterpret_cast<void**>(p), f, cb, fl);
}
MMRESULT WINAPI out_close(HWAVEOUT h) {
    return close_wave(h);
}
MMRESULT WINAPI out_prepare(HWAVEOUT h, LPWAVEHDR p, UINT s) {
    return prepare(h, p, s);
}
MMRESULT WINAPI out_unprepare(HWAVEOUT h, LPWAVEHDR p, UINT s) {
    return unprepare(h, p, s);
}
MMRESULT WINAPI out_write(HWAVEOUT h, LPWAVEHDR p, UINT s) {
    return enqueue(h, p, s);
}
MMRESULT WINAPI out_reset(HWAVEOUT h) {
    gDriver->reset(wave_of(h));
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI in_open(LPHWAVEIN p, UINT, LPCWAVEFORMATEX f, DWORD_PTR cb, DWORD_PTR, DWORD fl) {
    return open_wave(true, reinterpret_cast<void**>(p), f, cb, fl);
}
MMRESULT WINAPI in_close(HWAVEIN h) {
    return close_wave(h);
}
MMRESULT WINAPI in_prepare(HWAVEIN h, LPWAVEHDR p, UINT s) {
    return prepare(h, p, s);
}
MMRESULT WINAPI in_unprepare(HWAVEIN h, LPWAVEHDR p, UINT s) {
    return unprepare(h, p, s);
}
MMRESULT WINAPI in_add(HWAVEIN h, LPWAVEHDR p, UINT s) {
    return enqueue(h, p, s);
}
MMRESULT WINAPI in_start(HWAVEIN h) {
    std::lock_guard<std::mutex> hold(gDriver->lock);
    wave_of(h)->started = true;
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI in_reset(HWAVEIN h) {
    gDriver->reset(wave_of(h));
    return MMSYSERR_NOERROR;
}

LSTATUS WINAPI reg_open(HKEY, LPCSTR pKey, DWORD, REGSAM, PHKEY pResult) {
    std::lock_guard<std::mutex> hold(gDriver->lock);
    // An empty value stands for a missing key. Otherwise any key under the media categories opens,
    // whatever GUID it names.
    if (gDriver->registryValue.empty() ||
        std::strncmp(pKey, "SYSTEM\\CurrentControlSet\\Control\\MediaCategories\\{", 49) != 0)
        return ERROR_FILE_NOT_FOUND;
    *pResult = reinterpret_cast<HKEY>(gDriver);
    return ERROR_SUCCESS;
}
// The key is just the driver's own address, so there is nothing to release.
LSTATUS WINAPI reg_close(HKEY) {
    return ERROR_SUCCESS;
}
// The value's bytes without a terminator; the rest of the caller's buffer is left as junk.
LSTATUS WINAPI reg_query(HKEY, LPCSTR pName, LPDWORD, LPDWORD, LPBYTE pData, LPDWORD pBytes) {
    std::lock_guard<std::mutex> hold(gDriver->lock);
    if (std::strcmp(pName, "Name") != 0) return ERROR_FILE_NOT_FOUND;
    const std::string& value = gDriver->registryValue;
    // On entry *pBytes is the buffer's capacity. A longer value fails without touching the buffer,
    // which is how the 600-character case ends up with the driver's text.
    if (value.size() > *pBytes) return ERROR_MORE_DATA;
    // Filling the whole buffer first means a reader that looks for a terminator instead of using
    // the returned size runs into the J bytes.
    std::memset(pData, 'J', *pBytes);
    std::memcpy(pData, value.data(), value.size());
    *pBytes = static_cast<DWORD>(value.size());
    return ERROR_SUCCESS;
}

// Filled by position, so the order must match the members of bv::winmm_functions. Several entries
// share a signature, such as prepare, unprepare and write, and swapping those would still compile.
const bv::winmm_functions kFake = {
    out_count, out_caps, out_open, out_close, out_prepare, out_unprepare, out_write,
    out_reset, in_count, in_caps,  in_open,   in_close,    in_prepare,    in_unprepare,
    in_add,    in_start, in_reset, reg_open,  reg_close,   reg_query,
};

constexpr GUID kNameGuid = {0x0A0B0C0D, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// Runs each test against a fresh driver and a context that sees only the WinMM backend. The driver
// and the substitute table are in place before the context is made and stay until it is gone.
class WinmmFake : public ::testing::Test {
  protected:
    void SetUp() override {
        gDriver = &driver_;
        // The first name is exactly 31 characters, cut inside its parenthesis as a real
        // capabilities record would cut it. It has a name GUID to look up; the second has neither
        // a parenthesis nor a GUID.
        driver_.outputs = {{"Speakers (Fake Audio Device Wit", WAVE_FORMAT_48S16, 2, kNameGuid},
                           {"Line Out", WAVE_FORMAT_2S08, 2, {}}};
        driver_.inputs = {{"Microphone", WAVE_FORMAT_48M16, 1, {}}};
        driver_.worker = std::thread([this] { driver_.run(); });
        bv::set_winmm_substitute(&kFake);
        const bv_backend backend = bv_backend_winmm;
        ASSERT_EQ(bv_context_init(&backend, 1, nullptr, &context_), BV_SUCCESS);
        // A failed assertion above leaves SetUp early, yet TearDown still runs; this flag keeps it
        // from releasing a context that was not initialised.
        ready_ = true;
    }
    void TearDown() override {
        if (ready_) bv_context_uninit(&context_);
        bv::set_winmm_substitute(nullptr);
        driver_.running.store(false);
        // Joined before the checks below, which read the driver's state without the lock, and
        // before driver_ is destroyed with its thread.
        driver_.worker.join();
        EXPECT_EQ(driver_.refusedCloses, 0) << "closed with headers still queued";
        EXPECT_TRUE(driver_.waves.empty()) << "devices left open";
        gDriver = nullptr;
    }

    bv_device_info info(bv_device_type type, uint32_t index) {
        bv_device_id id;
        std::memset(&id, 0, sizeof(id));
        id.winmm = index;
        bv_device_info result;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(bv_context_get_device_info(&context_, type, &id, bv_share_mode_shared, &result),
                  BV_SUCCESS);
        return result;
    }

    fake_driver driver_;
    bv_context context_{};
    bool ready_ = false;
};

TEST_F(WinmmFake, NamesComeWholeFromTheRegistryAndTerminated) {
    const struct {
        std::string value;
        std::string expected;
    } kCases[] = {
        {"Fake Audio Device With A Long Name", "Speakers (Fake Audio Device With A Long Name)"},
        {"Gr\xFCn", "Speakers (Gr\xC3\xBCn)"},   // system code page 1252 to UTF-8
        {"", "Speakers (Fake Audio Device Wit"}, // no key: the driver's text
        {std::string(600, 'x'), "Speakers (Fake Audio Device Wit"}, // too long to read
    };
    // All cases share one context, so the registry must be read again on each query for a changed
    // value to show.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.expected);
        driver_.registryValue = c.value;
        EXPECT_EQ(std::string(info(bv_device_type_playback, 0).name), c.expected);
    }
    // A value that fills the whole area is cut to the name's size, and still terminated.
    driver_.registryValue = std::string(512, 'y');
    const std::string name = info(bv_device_type_playback, 0).name;
    // One byte is kept for the terminator; 512 characters after the opening "Speakers (" are more
    // than the name can hold.
    EXPECT_EQ(name.size(), BV_DEVICE_NAME_SIZE - 1u);
    EXPECT_EQ(name.find('J'), std::string::npos);
    // A name without a parenthesis keeps the driver's text.
    EXPECT_STREQ(info(bv_device_type_playback, 1).name, "Line Out");
}

TEST_F(WinmmFake, EnumerationMarksDeviceZeroOfEachDirectionDefault) {
    bv_device_info* pPlayback = nullptr;
    bv_device_info* pCapture = nullptr;
    uint32_t playbackCount = 0;
    uint32_t captureCount = 0;
    ASSERT_EQ(
        bv_context_get_devices(&context_, &pPlayback, &playbackCount, &pCapture, &captureCount),
        BV_SUCCESS);
    ASSERT_EQ(playbackCount, 2u);
    ASSERT_EQ(captureCount, 1u);
    EXPECT_TRUE(pPlayback[0].isDefault);
    EXPECT_FALSE(pPlayback[1].isDefault);
    EXPECT_TRUE(pCapture[0].isDefault);
    EXPECT_EQ(pPlayback[1].id.winmm, 1u);
}

TEST_F(WinmmFake, FormatsFromTheCapabilities) {
    const struct {
        DWORD formats;
        WORD channels;
        bv_result result;
        bv_format format;
        uint32_t infoChannels;
        uint32_t rate;
    } kCases[] = {
        {WAVE_FORMAT_2S08, 2, BV_SUCCESS, bv_format_u8, 2, 22050},
        {WAVE_FORMAT_96S16 | WAVE_FORMAT_44S16, 6, BV_SUCCESS, bv_format_s16, 6, 44100},
        {WAVE_FORMAT_1M08 | WAVE_FORMAT_1S16, 1, BV_SUCCESS, bv_format_u8, 1, 11025},
        {WAVE_FORMAT_48S16, 40, BV_SUCCESS, bv_format_s16, 32, 48000}, // maps hold 32
        {WAVE_FORMAT_48M16, 2, BV_FORMAT_NOT_SUPPORTED, bv_format_unknown, 0, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.rate);
        // The second output is rewritten in place for each case, so its capabilities must be read
        // anew on every query and open.
        driver_.outputs[1].formats = c.formats;
        driver_.outputs[1].channels = c.channels;
        bv_device_id id;
        std::memset(&id, 0, sizeof(id));
        id.winmm = 1;
        bv_device_info result;
        ASSERT_EQ(bv_context_get_device_info(&context_, bv_device_type_playback, &id,
                                             bv_share_mode_shared, &result),
                  c.result);
        // After a failure the result holds nothing to check, and there is no format to open a
        // device with.
        if (c.result != BV_SUCCESS) continue;
        ASSERT_EQ(result.nativeFormatCount, 1u);
        EXPECT_EQ(result.nativeFormats[0].format, c.format);
        EXPECT_EQ(result.nativeFormats[0].channels, c.infoChannels);
        EXPECT_EQ(result.nativeFormats[0].sampleRate, c.rate);
        // Devices open with at most two channels.
        bv_device_config config = bv_device_config_init(bv_device_type_playback);
        config.playback.pDeviceID = &id;
        bv_device device;
        ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS);
        EXPECT_EQ(device.playback.internalFormat, c.format);
        // Six channels are reported as 6 but opened as 2; a mono device stays at 1.
        EXPECT_EQ(device.playback.internalChannels, c.infoChannels > 2 ? 2u : c.infoChannels);
        EXPECT_EQ(device.playback.internalSampleRate, c.rate);
        EXPECT_EQ(driver_.opened.back().nChannels, device.playback.internalChannels);
        bv_device_uninit(&device);
    }
}

TEST_F(WinmmFake, PeriodsAreAtLeastFortyMilliseconds) {
    driver_.outputs[0].formats = WAVE_FORMAT_44S16;
    bv_device_config config = bv_device_config_init(bv_device_type_playback);
    config.performanceProfile = bv_performance_profile_low_latency;
    bv_device device;
    ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS);
    // 44100 frames per second times 0.040 seconds is 1764 frames, even though the profile asks for
    // low latency.
    EXPECT_EQ(device.playback.internalPeriodSizeInFrames, 1764u);
    bv_device_uninit(&device);
    bv_device_config exclusive = bv_device_config_init(bv_device_type_playback);
    exclusive.playback.shareMode = bv_share_mode_exclusive;
    EXPECT_EQ(bv_device_init(&context_, &exclusive, &device), BV_SHARE_MODE_NOT_SUPPORTED);
    bv_device_config loopback = bv_device_config_init(bv_device_type_loopback);
    EXPECT_EQ(bv_device_init(&context_, &loopback, &device), BV_DEVICE_TYPE_NOT_SUPPORTED);
}

// Atomic because the data callback writes these while the test polls them.
struct capture_check {
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> unrecorded{0}; // samples that were never recorded
};

void on_capture(bv_device* pDevice, void*, const void* pInput, uint32_t frameCount) {
    auto* pCheck = static_cast<capture_check*>(pDevice->pUserData);
    const auto* pSamples = static_cast<const int16_t*>(pInput);
    // Samples are interleaved, so a block holds frames times channels of them.
    for (uint32_t i = 0; i < frameCount * pDevice->capture.channels; ++i) {
        if (pSamples[i] != kRecorded) pCheck->unrecorded.fetch_add(1);
    }
    // Added after the samples are checked, so frames the test has seen counted have already been
    // examined.
    pCheck->frames.fetch_add(frameCount);
}

// A reset hands the queued headers back holding half their length: none of it reaches the
// client, and the device runs again from its first header when started once more.
TEST_F(WinmmFake, HeadersShortAfterAResetAreNotDelivered) {
    capture_check check;
    bv_device_config config = bv_device_config_init(bv_device_type_capture);
    // on_capture reads its input as int16_t, so the client format must be fixed to match.
    config.capture.format = bv_format_s16;
    config.dataCallback = on_capture;
    config.pUserData = &check;
    bv_device device;
    ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS);
    // Each stop hands back half-filled headers, so the later runs show whether any of that leaks
    // into the next start.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const uint64_t before = check.frames.load();
        ASSERT_EQ(bv_device_start(&device), BV_SUCCESS);
        // Measured from this run's own starting count, so frames from earlier runs cannot satisfy
        // the wait.
        EXPECT_TRUE(bvtest::sinks::eventually([&] { return check.frames.load() > before + 4000; }));
        EXPECT_EQ(bv_device_stop(&device), BV_SUCCESS);
    }
    bv_device_uninit(&device);
    EXPECT_EQ(check.unrecorded.load(), 0u);
}

// Leaves the output buffer alone; the playback test looks at how many bytes were queued, not at
// what they contain.
void on_silence(bv_device*, void*, const void*, uint32_t) {}

TEST_F(WinmmFake, PlaybackQueuesWholeHeadersAndStops) {
    bv_device_config config = bv_device_config_init(bv_device_type_duplex);
    config.dataCallback = on_silence;
    bv_device device;
    ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS);
    ASSERT_EQ(bv_device_start(&device), BV_SUCCESS);
    // Bytes in one period: the first output is 16-bit stereo, so a frame takes 2 x 2 = 4 bytes.
    const uint64_t period = device.playback.internalPeriodSizeInFrames * 4u;
    EXPECT_TRUE(bvtest::sinks::eventually([&] {
        std::lock_guard<std::mutex> hold(driver_.lock);
        return driver_.bytesPlayed >= 3 * period;
    }));
    EXPECT_EQ(bv_device_stop(&device), BV_SUCCESS);
    {
        std::lock_guard<std::mutex> hold(driver_.lock);
        // Headers are added to bytesPlayed by their full length, so a remainder would mean that a
        // partly filled period had been queued. The lock is still needed here, as the worker runs
        // on until TearDown.
        EXPECT_EQ(driver_.bytesPlayed % period, 0u);
    }
    bv_device_uninit(&device);
}

} // namespace

#endif
