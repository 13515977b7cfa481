// The DirectSound backend on a stand-in for dsound.dll's objects, reached through the backend's
// substitute seam: cursors that move in steps of their own size, capture buffers whose format is
// not the one asked for, and capabilities no machine at hand has.
#if defined(_WIN32)

#include "backends/dsound/dsound.h"

#include "backends/null_sinks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the stand-in offers and what it saw. One exists at a time; every object locks it.
struct fake_system {
    // Not recursive, so a method holding it must not call another that takes it. The playback test
    // also takes it to read the counters while a device is running.
    std::mutex lock;
    // Playback.
    DSCAPS caps{};
    DWORD speakerConfig = DSSPEAKER_STEREO;
    // The default is 480 frames of 8 bytes, which is half of the 960-frame period and a sixth of
    // the 23040-byte buffer the stop test expects.
    DWORD playStep = 3840; // bytes the play cursor moves per position query while playing
    // Set by SetFormat on a primary buffer and handed back by GetFormat, so the caller reads back
    // the format it set.
    WAVEFORMATEXTENSIBLE primaryFormat{};
    // Grows with each secondary buffer and is not cleared between loop passes, so a test looks at
    // back() for the latest.
    std::vector<DWORD> secondaryBytes; // buffer sizes created
    // Runs on without wrapping at the buffer's end, as does absoluteWritten, so the two can be
    // compared after several laps. The cursor a caller sees is this total modulo the buffer size.
    uint64_t absolutePlay = 0;         // bytes played since the start
    uint64_t absoluteWritten = 0;      // bytes unlocked since the start
    // Copies of the two totals taken inside Stop, so the test judges the moment of stopping and
    // not some later state.
    uint64_t playAtStop = 0;
    uint64_t writtenAtStop = 0;
    bool stopped = false;
    bool rewound = false;
    int plays = 0;
    // Capture.
    DSCCAPS captureCaps{};
    bool changeCaptureFormat = false; // the buffer takes 2-channel s32 whatever is asked
    // One entry per buffer created, holding the size requested. The number of entries therefore
    // shows whether the buffer was made again.
    std::vector<DWORD> captureBufferBytes;
    std::vector<WORD> captureChannels;
};

// Points at the running fixture's system_. The objects use it without a null check, so it has to
// be set before the first one is created and stay set until the last one has been released.
fake_system* gSystem = nullptr;

// ---- objects ----

std::atomic<int> gLiveObjects{0};

// One piece of a buffer; the stand-in never hands out a second one.
HRESULT lock_region(std::vector<unsigned char>& data, DWORD offset, DWORD bytes, LPVOID* pp1,
                    LPDWORD p1, LPVOID* pp2, LPDWORD p2) {
    // The sum is done in size_t because a DWORD sum could wrap where size_t is 64 bits: 0xFFFFFFF0
    // + 0x20 would become 0x10 and pass. A region running over the end is refused, not split, so
    // callers must lock up to the end and then again from 0.
    if (size_t{offset} + bytes > data.size()) return DSERR_INVALIDPARAM;
    *pp1 = data.data() + offset;
    *p1 = bytes;
    // The second region is reported as empty, and both of its out pointers may be null.
    if (pp2 != nullptr) *pp2 = nullptr;
    if (p2 != nullptr) *p2 = 0;
    return DS_OK;
}

// IUnknown for an interface; the interface is a private base, since the objects are deleted only
// by their own Release, never through an interface pointer (which has no virtual destructor).
template <typename Interface> class counted : private Interface {
  public:
    // Counts every object built from this template, whatever its interface, so that TearDown can
    // tell whether all were released.
    counted() { ++gLiveObjects; }
    // Has to be virtual: Release deletes through this class, and the derived destructor must run
    // to free members such as the sample vector.
    virtual ~counted() { --gLiveObjects; }
    counted(const counted&) = delete;
    counted& operator=(const counted&) = delete;
    // The private base can be converted only from inside the class, so this is how a factory
    // obtains the pointer it hands out. It adds no reference.
    Interface* as_interface() { return this; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // The decremented value is kept in a local because refs_ is gone after the delete. As the
    // decrement is atomic, only one of several concurrent callers sees zero and deletes.
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

  private:
    // Starts at one, which is the creator's reference. The factories pass it on to the caller, so
    // a single Release without any AddRef destroys the object.
    std::atomic<ULONG> refs_{1};
};

// Serves as both primary and secondary buffer. Whether it plays is its own state, but the position
// and the totals live in gSystem and are shared by all instances, so they mean something only
// while one buffer plays at a time.
class fake_buffer : public counted<IDirectSoundBuffer> {
  public:
    // DirectSound wants a size of zero in a primary buffer's description. One byte is allocated
    // then, so that the modulo in GetCurrentPosition does not divide by zero.
    fake_buffer(bool primary, DWORD bytes) : primary_(primary), data_(bytes == 0 ? 1 : bytes) {}
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD pPlay, LPDWORD pWrite) override {
        std::lock_guard<std::mutex> hold(gSystem->lock);
        // Queries move the cursor, not the clock, and the move comes before the answer. With a
        // 23040-byte buffer and steps of 3840, the first query gives 3840 and the sixth gives 0.
        // With steps of 5000, the fifth gives 25000 - 23040 = 1960.
        if (playing_) gSystem->absolutePlay += gSystem->playStep;
        const DWORD play = static_cast<DWORD>(gSystem->absolutePlay % data_.size());
        if (pPlay != nullptr) *pPlay = play;
        // Both cursors are reported at the same place, so there is no gap between them.
        if (pWrite != nullptr) *pWrite = play;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX pFormat, DWORD size, LPDWORD) override {
        std::lock_guard<std::mutex> hold(gSystem->lock);
        if (size < sizeof(WAVEFORMATEXTENSIBLE)) return DSERR_INVALIDPARAM;
        std::memcpy(pFormat, &gSystem->primaryFormat, sizeof(WAVEFORMATEXTENSIBLE));
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetVolume(LPLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPan(LPLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Initialize(LPDIRECTSOUND, LPCDSBUFFERDESC) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* pp1, LPDWORD p1, LPVOID* pp2,
                                   LPDWORD p2, DWORD) override {
        // Works without the system lock, since it touches only this buffer's own bytes. data_ is
        // not resized after construction, so the pointers given out hold until the buffer is
        // destroyed.
        return lock_region(data_, offset, bytes, pp1, p1, pp2, p2);
    }
    HRESULT STDMETHODCALLTYPE Play(DWORD, DWORD, DWORD) override {
        std::lock_guard<std::mutex> hold(gSystem->lock);
        playing_ = true;
        ++gSystem->plays;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD position) override {
        std::lock_guard<std::mutex> hold(gSystem->lock);
        // Only notes the request. absolutePlay is left as it is, so the running total is not
        // disturbed by a rewind.
        if (position == 0) gSystem->rewound = true;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX pFormat) override {
        std::lock_guard<std::mutex> hold(gSystem->lock);
        if (!primary_) return DSERR_INVALIDCALL;
        // cbSize counts the bytes after the basic 18-byte header. A plain format with 0 copies 18
        // bytes and leaves the rest zero from the memset, while an extensible one with 22 copies
        // all 40. A larger cbSize is cut to 40 so that the copy stays inside primaryFormat.
        const size_t bytes = sizeof(WAVEFORMATEX) + pFormat->cbSize;
        std::memset(&gSystem->primaryFormat, 0, sizeof(gSystem->primaryFormat));
        std::memcpy(&gSystem->primaryFormat, pFormat,
                    bytes < sizeof(WAVEFORMATEXTENSIBLE) ? bytes : sizeof(WAVEFORMATEXTENSIBLE));
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetVolume(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPan(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetFrequency(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop() override {
        std::lock_guard<std::mutex> hold(gSystem->lock);
        playing_ = false;
        gSystem->stopped = true;
        // Taken under the same lock that guards the updates, so the two values belong to the same
        // instant. With playing_ now false, later queries no longer move the cursor.
        gSystem->playAtStop = gSystem->absolutePlay;
        gSystem->writtenAtStop = gSystem->absoluteWritten;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock(LPVOID, DWORD bytes, LPVOID, DWORD) override {
        std::lock_guard<std::mutex> hold(gSystem->lock);
        // Bytes count as written when they are unlocked, not when they are locked. The second
        // region's size can be ignored because lock_region leaves it empty.
        gSystem->absoluteWritten += bytes;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Restore() override { return DS_OK; }

  private:
    bool primary_;
    bool playing_ = false;
    std::vector<unsigned char> data_;
};

class fake_playback : public counted<IDirectSound> {
  public:
    HRESULT STDMETHODCALLTYPE CreateSoundBuffer(LPCDSBUFFERDESC pDesc,
                                                LPLPDIRECTSOUNDBUFFER ppBuffer,
                                                ::IUnknown*) override {
        const bool primary = (pDesc->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0;
        // Primary buffers are left out of the list, so back() is the size of the buffer that
        // carries the audio.
        if (!primary) {
            std::lock_guard<std::mutex> hold(gSystem->lock);
            gSystem->secondaryBytes.push_back(pDesc->dwBufferBytes);
        }
        *ppBuffer = (new fake_buffer(primary, pDesc->dwBufferBytes))->as_interface();
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCAPS pCaps) override {
        // The capabilities are copied afresh on each call, so a test may change them after the
        // context has been opened and see the effect on the next query.
        std::lock_guard<std::mutex> hold(gSystem->lock);
        *pCaps = gSystem->caps;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER,
                                                   LPLPDIRECTSOUNDBUFFER) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD) override { return DS_OK; }
    HRESULT STDMETHODCALLTYPE Compact() override { return DS_OK; }
    HRESULT STDMETHODCALLTYPE GetSpeakerConfig(LPDWORD pConfig) override {
        std::lock_guard<std::mutex> hold(gSystem->lock);
        *pConfig = gSystem->speakerConfig;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Initialize(LPCGUID) override { return DS_OK; }
};

class fake_capture_buffer : public counted<IDirectSoundCaptureBuffer> {
  public:
    fake_capture_buffer(const WAVEFORMATEXTENSIBLE& format, DWORD bytes)
        : format_(format), data_(bytes == 0 ? 1 : bytes) {}
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCBCAPS) override { return E_NOTIMPL; }
    // The step is 100 frames in whatever format the buffer took: 200 bytes for mono s16, 800 for
    // stereo s32. In a buffer of 2880 frames the 29th query wraps to frame 20. Step and buffer are
    // both whole frames there, so the cursor stays on a frame boundary.
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD pCapture, LPDWORD pRead) override {
        // Whatever is asked, the cursor moves by one block per query while started.
        if (started_) read_ = (read_ + format_.Format.nBlockAlign * 100u) % size();
        if (pCapture != nullptr) *pCapture = read_;
        if (pRead != nullptr) *pRead = read_;
        return DS_OK;
    }
    // Reports the format the buffer really has, which is how a caller can find out that it differs
    // from the one requested.
    HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX pFormat, DWORD size, LPDWORD) override {
        if (size < sizeof(WAVEFORMATEXTENSIBLE)) return DSERR_INVALIDPARAM;
        std::memcpy(pFormat, &format_, sizeof(format_));
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Initialize(LPDIRECTSOUNDCAPTURE, LPCDSCBUFFERDESC) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* pp1, LPDWORD p1, LPVOID* pp2,
                                   LPDWORD p2, DWORD) override {
        return lock_region(data_, offset, bytes, pp1, p1, pp2, p2);
    }
    HRESULT STDMETHODCALLTYPE Start(DWORD) override {
        started_ = true;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        started_ = false;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DS_OK; }

  private:
    DWORD size() const { return static_cast<DWORD>(data_.size()); }
    WAVEFORMATEXTENSIBLE format_;
    std::vector<unsigned char> data_;
    DWORD read_ = 0;
    bool started_ = false;
};

class fake_capture : public counted<IDirectSoundCapture> {
  public:
    HRESULT STDMETHODCALLTYPE CreateCaptureBuffer(LPCDSCBUFFERDESC pDesc,
                                                  LPDIRECTSOUNDCAPTUREBUFFER* ppBuffer,
                                                  LPUNKNOWN) override {
        std::lock_guard<std::mutex> hold(gSystem->lock);
        // Size and channel count are recorded as requested, before any change of format below.
        gSystem->captureBufferBytes.push_back(pDesc->dwBufferBytes);
        gSystem->captureChannels.push_back(pDesc->lpwfxFormat->nChannels);
        WAVEFORMATEXTENSIBLE format{};
        const size_t bytes = sizeof(WAVEFORMATEX) + pDesc->lpwfxFormat->cbSize;
        std::memcpy(&format, pDesc->lpwfxFormat,
                    bytes < sizeof(WAVEFORMATEXTENSIBLE) ? bytes : sizeof(WAVEFORMATEXTENSIBLE));
        // The format changes but the byte size does not. A request for 5760 bytes, meant as 2880
        // frames of mono s16, holds just 720 frames of 8 bytes, less than one 960-frame period.
        // That is why the buffer has to be made again.
        if (gSystem->changeCaptureFormat) {
            format.Format.nChannels = 2;
            format.Format.wBitsPerSample = 32;
            format.Samples.wValidBitsPerSample = 32;
            // Two channels of 4 bytes each. The byte rate on the next line must agree with it: 8 *
            // 48000 = 384000.
            format.Format.nBlockAlign = 8;
            format.Format.nAvgBytesPerSec = 8 * format.Format.nSamplesPerSec;
            format.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        }
        *ppBuffer = (new fake_capture_buffer(format, pDesc->dwBufferBytes))->as_interface();
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCaps(LPDSCCAPS pCaps) override {
        std::lock_guard<std::mutex> hold(gSystem->lock);
        *pCaps = gSystem->captureCaps;
        return DS_OK;
    }
    HRESULT STDMETHODCALLTYPE Initialize(LPCGUID) override { return DS_OK; }
};

// ---- entry points ----

GUID kSecondGuid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

// The device GUID is ignored: whichever device is opened, the new object answers from the same
// gSystem.
HRESULT WINAPI fake_create(LPCGUID, LPDIRECTSOUND* pp, LPUNKNOWN) {
    *pp = (new fake_playback)->as_interface();
    return DS_OK;
}
HRESULT WINAPI fake_capture_create(LPCGUID, LPDIRECTSOUNDCAPTURE* pp, LPUNKNOWN) {
    *pp = (new fake_capture)->as_interface();
    return DS_OK;
}
// A primary device and a second one whose description is in the system code page.
HRESULT WINAPI fake_enumerate(LPDSENUMCALLBACKA callback, LPVOID pData) {
    // A null GUID marks the primary device. A callback that returns zero ends the enumeration, so
    // the second device is then not reported.
    if (!callback(nullptr, "Primary Sound Driver", "", pData)) return DS_OK;
    callback(&kSecondGuid, "Speakers \xE9", "", pData); // e acute in code page 1252
    return DS_OK;
}

// The same enumerator appears twice, so playback and capture list the same two devices and the
// names test can hold both to one set of expectations.
const bv::dsound_functions kFakeFunctions = {fake_create, fake_enumerate, fake_capture_create,
                                             fake_enumerate};

class DsoundFake : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must come before the context is opened, since any object created from then on reads
        // gSystem.
        gSystem = &system_;
        system_.caps.dwSize = sizeof(DSCAPS);
        system_.caps.dwFlags = DSCAPS_PRIMARYSTEREO;
        // Equal limits leave 48000 as the one rate on offer until a test widens them.
        system_.caps.dwMinSecondarySampleRate = 48000;
        system_.caps.dwMaxSecondarySampleRate = 48000;
        system_.captureCaps.dwSize = sizeof(DSCCAPS);
        system_.captureCaps.dwChannels = 1;
        // 48 kHz, mono, 16 bits: together with the single channel above, this is why the capture
        // test expects one s16 channel when the format is left unchanged.
        system_.captureCaps.dwFormats = WAVE_FORMAT_48M16;
        // Has to be in place before bv_context_init, or the context would not be built on these
        // functions.
        bv::set_dsound_substitute(&kFakeFunctions);
        const bv_backend backend = bv_backend_dsound;
        ASSERT_EQ(bv_context_init(&backend, 1, nullptr, &context_), BV_SUCCESS);
        // Reached only if the assertion above held. GoogleTest runs TearDown even after a fatal
        // failure in SetUp, and the flag keeps it from closing a context that was not opened.
        ready_ = true;
    }
    void TearDown() override {
        // The context goes first, while gSystem is still valid for the objects it releases. The
        // live count is meaningful only after that.
        if (ready_) bv_context_uninit(&context_);
        bv::set_dsound_substitute(nullptr);
        EXPECT_EQ(gLiveObjects.load(), 0) << "objects the backend did not release";
        gSystem = nullptr;
    }

    fake_system system_;
    bv_context context_{};
    bool ready_ = false;
};

// Leaves the output untouched: these tests look at sizes, cursors and counters, not at samples.
void on_silence(bv_device*, void*, const void*, uint32_t) {}

TEST_F(DsoundFake, NamesAreUtf8AndThePrimaryDeviceIsTheDefault) {
    bv_device_info* pPlayback = nullptr;
    bv_device_info* pCapture = nullptr;
    uint32_t playbackCount = 0;
    uint32_t captureCount = 0;
    ASSERT_EQ(
        bv_context_get_devices(&context_, &pPlayback, &playbackCount, &pCapture, &captureCount),
        BV_SUCCESS);
    ASSERT_EQ(playbackCount, 2u);
    ASSERT_EQ(captureCount, 2u);
    for (const bv_device_info* pInfos : {pPlayback, pCapture}) {
        EXPECT_STREQ(pInfos[0].name, "Primary Sound Driver");
        EXPECT_TRUE(pInfos[0].isDefault);
        // Wine's system code page here is 1252: 0xE9 is U+00E9.
        EXPECT_STREQ(pInfos[1].name, "Speakers \xC3\xA9");
        EXPECT_FALSE(pInfos[1].isDefault);
        // 16 is the size of a GUID, so the whole identifier is compared.
        EXPECT_EQ(std::memcmp(pInfos[1].id.dsound, &kSecondGuid, 16), 0);
    }
}

TEST_F(DsoundFake, NativeFormatsFollowTheCapabilities) {
    // With DSCAPS_CONTINUOUSRATE there is one format for each rate the library lists within the
    // limits, so raising the maximum from 192000 to 384000 adds two. Without it there is a single
    // format at the maximum rate. Channels follow the speaker setup, except that without
    // DSCAPS_PRIMARYSTEREO the device is mono even with stereo speakers.
    const struct {
        DWORD flags;
        DWORD minRate;
        DWORD maxRate;
        DWORD speakers;
        uint32_t count;
        uint32_t channels;
    } kCases[] = {
        {DSCAPS_PRIMARYSTEREO | DSCAPS_CONTINUOUSRATE, 8000, 192000, DSSPEAKER_5POINT1, 12, 6},
        {DSCAPS_PRIMARYSTEREO | DSCAPS_CONTINUOUSRATE, 8000, 384000, DSSPEAKER_7POINT1, 14, 8},
        {DSCAPS_PRIMARYSTEREO, 8000, 44100, DSSPEAKER_QUAD, 1, 4},
        {0, 8000, 22050, DSSPEAKER_STEREO, 1, 1},
        {DSCAPS_PRIMARYSTEREO, 8000, 44100, DSSPEAKER_HEADPHONE, 1, 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.count);
        system_.caps.dwFlags = c.flags;
        system_.caps.dwMinSecondarySampleRate = c.minRate;
        system_.caps.dwMaxSecondarySampleRate = c.maxRate;
        system_.speakerConfig = c.speakers;
        bv_device_info info;
        ASSERT_EQ(bv_context_get_device_info(&context_, bv_device_type_playback, nullptr,
                                             bv_share_mode_shared, &info),
                  BV_SUCCESS);
        // Asking with a null id gives the library's generic name, whereas enumeration gives the
        // driver's own description for the primary device.
        EXPECT_STREQ(info.name, "Default Playback Device");
        ASSERT_EQ(info.nativeFormatCount, c.count);
        for (uint32_t i = 0; i < info.nativeFormatCount; ++i) {
            EXPECT_EQ(info.nativeFormats[i].channels, c.channels);
            EXPECT_GE(info.nativeFormats[i].sampleRate, c.minRate);
            EXPECT_LE(info.nativeFormats[i].sampleRate, c.maxRate);
        }
        if (c.count == 1) {
            EXPECT_EQ(info.nativeFormats[0].sampleRate, c.maxRate);
        }
    }
}

TEST_F(DsoundFake, UnsupportedRequestsFailWithTheirResults) {
    // Both refused devices are left without an uninit, and the object count in TearDown would show
    // anything the failed inits had kept.
    bv_device_config loopback = bv_device_config_init(bv_device_type_loopback);
    bv_device device;
    EXPECT_EQ(bv_device_init(&context_, &loopback, &device), BV_DEVICE_TYPE_NOT_SUPPORTED);
    bv_device_config exclusive = bv_device_config_init(bv_device_type_capture);
    exclusive.capture.shareMode = bv_share_mode_exclusive;
    EXPECT_EQ(bv_device_init(&context_, &exclusive, &device), BV_SHARE_MODE_NOT_SUPPORTED);
}

// The device takes 2-channel s32 whatever it is asked for: the buffer is made again for the
// format it took, so the period in frames still fits it whole.
TEST_F(DsoundFake, CaptureBufferIsRemadeForTheFormatTheDeviceTook) {
    for (const bool changes : {false, true}) {
        SCOPED_TRACE(changes);
        system_.changeCaptureFormat = changes;
        // Cleared on each pass so that the count checked below covers this device alone.
        system_.captureBufferBytes.clear();
        bv_device_config config = bv_device_config_init(bv_device_type_capture);
        config.performanceProfile = bv_performance_profile_low_latency;
        config.capture.format = bv_format_f32;
        config.dataCallback = on_silence;
        bv_device device;
        ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS);
        EXPECT_EQ(device.capture.internalPeriodSizeInFrames, 960u); // 20 ms minimum at 48 kHz
        EXPECT_EQ(device.capture.internalPeriods, 3u);
        // Two s32 channels take 2 * 4 = 8 bytes, one s16 channel takes 2. The last buffer must
        // therefore be 23040 or 5760 bytes for the same 2880 frames.
        const uint32_t frameBytes = changes ? 8 : 2;
        EXPECT_EQ(device.capture.internalChannels, changes ? 2u : 1u);
        EXPECT_EQ(device.capture.internalFormat, changes ? bv_format_s32 : bv_format_s16);
        // The second buffer is expected only when the format was changed. When the device took
        // what was asked, the first one has to be kept.
        ASSERT_EQ(system_.captureBufferBytes.size(), changes ? 2u : 1u);
        EXPECT_EQ(system_.captureBufferBytes.back(), 3u * 960u * frameBytes);
        // It runs on the buffer it has.
        ASSERT_EQ(bv_device_start(&device), BV_SUCCESS);
        // Gives the device time to query and lock the buffer. Nothing is measured here; the check
        // is that start and stop both succeed.
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(bv_device_stop(&device), BV_SUCCESS);
        bv_device_uninit(&device);
    }
}

// The play cursor moves in steps that seldom land on the write position: the stop waits until
// the cursor has reached or passed what was written, and no longer than a buffer more.
TEST_F(DsoundFake, StopDrainsUntilTheCursorPassesTheWritePosition) {
    // 3840 divides the 23040-byte buffer and the 7680-byte period evenly, so the cursor can land
    // exactly on a period's end. 1000 and 5000 divide neither, so a wait for equality could miss
    // the write position.
    for (const DWORD step : {DWORD{3840}, DWORD{1000}, DWORD{5000}}) {
        SCOPED_TRACE(step);
        {
            // Both totals restart from zero together. Otherwise the wait below would be satisfied
            // at once by the previous pass's bytes.
            std::lock_guard<std::mutex> hold(system_.lock);
            system_.playStep = step;
            system_.absolutePlay = 0;
            system_.absoluteWritten = 0;
            system_.stopped = false;
            system_.rewound = false;
            system_.plays = 0;
        }
        bv_device_config config = bv_device_config_init(bv_device_type_playback);
        config.performanceProfile = bv_performance_profile_low_latency;
        config.playback.format = bv_format_f32;
        config.playback.channels = 2;
        config.sampleRate = 48000;
        config.dataCallback = on_silence;
        bv_device device;
        ASSERT_EQ(bv_device_init(&context_, &config, &device), BV_SUCCESS);
        // Three periods of 960 frames, each frame two f32 channels: 23040 bytes.
        const uint32_t bufferBytes = 3 * 960 * 8;
        ASSERT_EQ(system_.secondaryBytes.back(), bufferBytes);
        ASSERT_EQ(bv_device_start(&device), BV_SUCCESS);
        // Past the first lap of the buffer, so that the cursors have wrapped.
        ASSERT_TRUE(bvtest::sinks::eventually(
            [&] {
                // Held for one look at a time and released between polls, because the device needs
                // the same lock to query its cursor and to unlock what it wrote.
                std::lock_guard<std::mutex> hold(system_.lock);
                return system_.absoluteWritten > 2 * bufferBytes;
            },
            30s));
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(bv_device_stop(&device), BV_SUCCESS);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 5s); // a hang, not a rate
        {
            std::lock_guard<std::mutex> hold(system_.lock);
            EXPECT_TRUE(system_.stopped);
            EXPECT_TRUE(system_.rewound);
            // Both are unwrapped totals, so this means that every byte written had been played
            // when Stop was called.
            EXPECT_GE(system_.playAtStop, system_.writtenAtStop);
            // The cursor is seen only once per step, so it may overshoot by up to a step beyond
            // the extra buffer allowed. For steps of 5000 the limit is 28040 bytes past the last
            // write.
            EXPECT_LT(system_.playAtStop, system_.writtenAtStop + bufferBytes + step);
        }
        bv_device_uninit(&device);
    }
}

} // namespace

#endif
