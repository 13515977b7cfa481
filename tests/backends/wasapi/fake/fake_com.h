// A stand-in for the system's COM audio layer, for the WASAPI backend's tests: the endpoint
// enumerator, endpoints, their property stores and audio clients (with the low-latency
// interface), render and capture clients, and the ole32 functions the library calls, written
// against the SDK's interface declarations. The library reaches it through its ole32 seam
// (bv::set_ole32_substitute), so the backend runs unchanged on it.
//
// One fake::com_system exists at a time; tests script it before the call they concern and read
// what the backend did afterwards. Every method may be called from any thread (application,
// command, worker): the system serialises them under one lock.
//
// Memory the fake hands out through CoTaskMem ends exactly at a page that cannot be read, so a
// read past a returned block (a mix format, an endpoint id) faults at once.
#pragma once

#include "device/context.h"

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fake {

// An Initialize call as the audio client saw it.
struct initialize_call {
    unsigned client; // serial number of the audio client, from 1 in activation order
    AUDCLNT_SHAREMODE shareMode;
    DWORD flags;
    REFERENCE_TIME bufferDuration;
    REFERENCE_TIME periodicity;
    WAVEFORMATEXTENSIBLE format; // the first 18 + cbSize bytes (at most 40) of what was passed
};

// An IAudioClient3::InitializeSharedAudioStream call.
struct shared_stream_call {
    unsigned client;
    DWORD flags;
    UINT32 periodInFrames;
};

// An endpoint and how its audio clients answer. Tests change the fields before the call they
// concern (under com_system::lock() once the backend may be running).
struct endpoint {
    std::wstring id;
    std::wstring name;
    EDataFlow flow = eRender;
    DWORD state = DEVICE_STATE_ACTIVE;

    HRESULT activateResult = S_OK;
    // What GetMixFormat hands out, byte for byte (an 18-byte WAVEFORMATEX is allowed).
    std::vector<uint8_t> mixFormat;
    HRESULT mixFormatResult = S_OK;
    // The PKEY_AudioEngine_DeviceFormat blob; empty: the property is missing.
    std::vector<uint8_t> deviceFormat;
    // IsFormatSupported in exclusive mode.
    HRESULT exclusiveSupport = S_OK;

    // The next Initialize calls (over all clients of the endpoint) answer these, one each, in
    // order; once they are used up Initialize succeeds.
    std::vector<HRESULT> initializeAnswers;
    // GetBufferSize after a successful Initialize, and after one that answered
    // AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED (the aligned size the system proposes).
    UINT32 bufferFrames = 1440;
    UINT32 alignedBufferFrames = 0;

    // IAudioClient3 and its engine period; without it QueryInterface refuses the interface.
    bool offersClient3 = false;
    HRESULT enginePeriodResult = S_OK;
    UINT32 defaultPeriod = 480;
    UINT32 fundamentalPeriod = 480;
    UINT32 minPeriod = 144;
    UINT32 maxPeriod = 480;
    HRESULT sharedStreamResult = S_OK;

    HRESULT serviceResult = S_OK; // GetService
    // Runs at the start of every GetService, outside the system's lock, with the serial number
    // of the audio client asked (set it before the backend may call GetService).
    std::function<void(unsigned client)> onGetService;
    HRESULT startResult = S_OK; // Start
    // GetCurrentPadding: frames queued (playback) or waiting (capture).
    UINT32 padding = 0;
    // Capture packets carry this flag set (0 or AUDCLNT_BUFFERFLAGS_*).
    DWORD captureFlags = 0;
};

// Counts of what the backend did; read under lock() or after the device is gone.
struct counters {
    unsigned activations = 0;
    unsigned enumeratorsCreated = 0;
    unsigned starts = 0;
    unsigned stops = 0;
    unsigned resets = 0;
    unsigned paddingQueries = 0;
    unsigned captureBuffers = 0; // capture packets handed out
    unsigned renderFrames = 0;   // frames released to render clients
    unsigned coInitializeCalls = 0;
    unsigned coUninitializeCalls = 0;
    // The threads that entered and left COM, one entry per call.
    std::vector<DWORD> coInitializeThreads;
    std::vector<DWORD> coUninitializeThreads;
};

class com_system {
  public:
    com_system();
    ~com_system();
    com_system(const com_system&) = delete;
    com_system& operator=(const com_system&) = delete;

    // Adds an endpoint with a float stereo 48 kHz mix and device format; the first of a flow is
    // its default. The reference stays valid for the system's life.
    endpoint& add_endpoint(EDataFlow flow, const std::wstring& id, const std::wstring& name);
    void set_default(EDataFlow flow, const std::wstring& id);

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }

    std::vector<initialize_call> initialize_calls();
    std::vector<shared_stream_call> shared_stream_calls();
    counters count();
    // The notification client the backend registered last (null when none is registered).
    IMMNotificationClient* notification_client();
    // The event handle the newest audio client of an endpoint was given (null before).
    HANDLE event_of(const std::wstring& endpointId);
    // COM objects and CoTaskMem blocks still alive: both 0 once the backend released everything.
    int live_objects();
    int live_blocks();
    // Audio clients of an endpoint that are still referenced.
    int live_clients(const std::wstring& endpointId);

    // An audio client of an endpoint, initialised in shared mode on its mix format, as the
    // backend would hold one; its serial number goes to *pSerial.
    IAudioClient* new_audio_client(const std::wstring& endpointId, unsigned* pSerial);

    // Implementation side, for the fake objects.
    struct state;
    state& inner() { return *state_; }

  private:
    std::mutex mutex_;
    std::unique_ptr<state> state_;
};

// The system the ole32 stand-ins serve (the one alive).
com_system* current();

// Format bytes for an endpoint: an extensible float or PCM format, and the plain 18-byte
// WAVEFORMATEX of a PCM format.
std::vector<uint8_t> extensible_format(bool isFloat, WORD bits, WORD channels, DWORD rate);
std::vector<uint8_t> plain_pcm_format(WORD bits, WORD channels, DWORD rate);

// CoTaskMem blocks that end at an unreadable page.
void* guarded_alloc(size_t bytes);
void guarded_free(void* p);

} // namespace fake
