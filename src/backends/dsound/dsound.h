// The DirectSound backend: looping secondary and capture buffers driven by a polling data loop.
// This header is the backend's inside, shared by its files and its tests; the device core reaches
// the backend only through bv::dsound_init_context and the table it fills.
#pragma once

#include "backends/dsound/dsound_backend.h"
#include "brivane.h"

#include <windows.h>

#include <dsound.h>
#include <mmreg.h>

#include <cstdint>

namespace bv {

// The dsound.dll entry points the backend calls.
using dsound_create_proc = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);
using dsound_enumerate_proc = HRESULT(WINAPI*)(LPDSENUMCALLBACKA, LPVOID);
using dsound_capture_create_proc = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUNDCAPTURE*, LPUNKNOWN);

struct dsound_functions {
    dsound_create_proc DirectSoundCreate;
    dsound_enumerate_proc DirectSoundEnumerateA;
    dsound_capture_create_proc DirectSoundCaptureCreate;
    dsound_enumerate_proc DirectSoundCaptureEnumerateA;
};

// A seam for the tests' stand-in DirectSound (internal, never exported): while set, every context
// made afterwards calls these in place of the functions it looked up in dsound.dll, which is
// loaded and unloaded as usual. Null restores the library's own. Set it only while no context is
// being initialised; the table must outlive the contexts that use it.
void set_dsound_substitute(const dsound_functions* pFunctions);

// The backend's state in the context (inside bv_context::backendState).
struct dsound_context {
    void* hDSoundDLL;
    dsound_functions functions;
};

static_assert(sizeof(dsound_context) <= sizeof(bv_context::backendState));

inline dsound_context* dsound_context_state(bv_context* pContext) {
    return reinterpret_cast<dsound_context*>(pContext->backendState.reserved);
}

// The backend's state in a device (inside bv_device::backendState).
struct dsound_device {
    IDirectSound* pPlayback;
    IDirectSoundBuffer* pPlaybackPrimaryBuffer;
    IDirectSoundBuffer* pPlaybackBuffer;
    IDirectSoundCapture* pCapture;
    IDirectSoundCaptureBuffer* pCaptureBuffer;
};

static_assert(sizeof(dsound_device) <= sizeof(bv_device::backendState));

inline dsound_device* dsound_device_state(bv_device* pDevice) {
    return reinterpret_cast<dsound_device*>(pDevice->backendState.reserved);
}

// The standard rates, in the order they are tried.
inline constexpr uint32_t kDsoundStandardRates[] = {48000, 44100, 32000,  24000,  22050,
                                                    88200, 96000, 176400, 192000, 16000,
                                                    11025, 8000,  352800, 384000};

// Playback and capture objects of an endpoint (null id or zero GUID: the default). Both report
// their failure and return its result; the object is null then.
bv_result dsound_open_playback(bv_context* pContext, const bv_device_id* pId,
                               bv_share_mode shareMode, IDirectSound** ppPlayback);
bv_result dsound_open_capture(bv_context* pContext, const bv_device_id* pId,
                              bv_share_mode shareMode, IDirectSoundCapture** ppCapture);

// Channels, and the speaker mask, of a playback object's speaker configuration.
uint32_t dsound_playback_channels(IDirectSound* pPlayback, const DSCAPS& caps, DWORD* pChannelMask);
// Channels, bits and rate a capture object offers; a failing GetCaps is reported.
bv_result dsound_capture_caps(bv_context* pContext, IDirectSoundCapture* pCapture, WORD* pChannels,
                              WORD* pBits, DWORD* pSampleRate);

// The period for a rate: at least 20 ms, the descriptor's request (or the profile's default)
// otherwise.
uint32_t dsound_period_size(const bv_device_descriptor* pDescriptor, uint32_t nativeRate,
                            bv_performance_profile profile);

// The backend's constant table; initContext copies it into the context.
extern const bv_backend_ops kDsoundOps;

bv_result dsound_enumerate_devices(bv_context* pContext, bv_device_enum_proc callback,
                                   void* pUserData);
bv_result dsound_get_device_info(bv_context* pContext, bv_device_type deviceType,
                                 const bv_device_id* pDeviceID, bv_device_info* pInfo);
bv_result dsound_init_device(bv_device* pDevice, const bv_device_config* pConfig,
                             bv_device_descriptor* pDescriptorPlayback,
                             bv_device_descriptor* pDescriptorCapture);
bv_result dsound_uninit_device(bv_device* pDevice);
bv_result dsound_run_data_loop(bv_device* pDevice);

} // namespace bv
