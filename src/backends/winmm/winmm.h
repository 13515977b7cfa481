// The WinMM backend: the waveform audio functions of winmm.dll, one ring of period-sized headers
// per direction. This header is the backend's inside, shared by its files and its tests; the
// device core reaches the backend only through bv::winmm_init_context and the table it fills.
#pragma once

#include "backends/winmm/winmm_backend.h"
#include "brivane.h"

#include <windows.h>

#include <mmreg.h>
#include <mmsystem.h>

#include <cstdint>

namespace bv {

// The winmm.dll entry points the backend calls, and the registry functions that complete the
// device names.
struct winmm_functions {
    UINT(WINAPI* waveOutGetNumDevs)();
    MMRESULT(WINAPI* waveOutGetDevCapsA)(UINT_PTR, LPWAVEOUTCAPSA, UINT);
    MMRESULT(WINAPI* waveOutOpen)(LPHWAVEOUT, UINT, LPCWAVEFORMATEX, DWORD_PTR, DWORD_PTR, DWORD);
    MMRESULT(WINAPI* waveOutClose)(HWAVEOUT);
    MMRESULT(WINAPI* waveOutPrepareHeader)(HWAVEOUT, LPWAVEHDR, UINT);
    MMRESULT(WINAPI* waveOutUnprepareHeader)(HWAVEOUT, LPWAVEHDR, UINT);
    MMRESULT(WINAPI* waveOutWrite)(HWAVEOUT, LPWAVEHDR, UINT);
    MMRESULT(WINAPI* waveOutReset)(HWAVEOUT);
    UINT(WINAPI* waveInGetNumDevs)();
    MMRESULT(WINAPI* waveInGetDevCapsA)(UINT_PTR, LPWAVEINCAPSA, UINT);
    MMRESULT(WINAPI* waveInOpen)(LPHWAVEIN, UINT, LPCWAVEFORMATEX, DWORD_PTR, DWORD_PTR, DWORD);
    MMRESULT(WINAPI* waveInClose)(HWAVEIN);
    MMRESULT(WINAPI* waveInPrepareHeader)(HWAVEIN, LPWAVEHDR, UINT);
    MMRESULT(WINAPI* waveInUnprepareHeader)(HWAVEIN, LPWAVEHDR, UINT);
    MMRESULT(WINAPI* waveInAddBuffer)(HWAVEIN, LPWAVEHDR, UINT);
    MMRESULT(WINAPI* waveInStart)(HWAVEIN);
    MMRESULT(WINAPI* waveInReset)(HWAVEIN);
    // From the context's advapi32; a substitute may leave them null to keep those.
    LSTATUS(WINAPI* RegOpenKeyExA)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);
    LSTATUS(WINAPI* RegCloseKey)(HKEY);
    LSTATUS(WINAPI* RegQueryValueExA)(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
};

// A seam for the tests' stand-in driver (internal, never exported): while set, every context made
// afterwards calls these in place of what it looked up, winmm.dll being loaded and unloaded as
// usual. Null restores the library's own. Set it only while no context is being initialised; the
// table must outlive the contexts that use it.
void set_winmm_substitute(const winmm_functions* pFunctions);

// The backend's state in the context (inside bv_context::backendState).
struct winmm_context {
    void* hWinMM;
    winmm_functions functions;
};

static_assert(sizeof(winmm_context) <= sizeof(bv_context::backendState));

inline winmm_context* winmm_context_state(bv_context* pContext) {
    return reinterpret_cast<winmm_context*>(pContext->backendState.reserved);
}

// The backend's state in a device (inside bv_device::backendState). A header's dwUser is 1 while
// it is queued to the driver and 0 while the library owns it.
struct winmm_device {
    HWAVEOUT hWaveOut;
    HWAVEIN hWaveIn;
    HANDLE hEventPlayback; // manual reset, created signalled; the driver's completion callback
    HANDLE hEventCapture;
    uint32_t playbackHeaderIndex;
    uint32_t captureHeaderIndex;
    uint32_t playbackHeaderFramesUsed;
    uint32_t captureHeaderFramesUsed;
    WAVEHDR* playbackHeaders; // one per period
    WAVEHDR* captureHeaders;
    uint8_t* playbackStaging; // the headers' data
    uint8_t* captureStaging;
    void* pHeaderMemory;          // the one allocation holding all of them
    uint32_t playbackHeaderCount; // prepared headers, unprepared again at uninit
    uint32_t captureHeaderCount;
};

static_assert(sizeof(winmm_device) <= sizeof(bv_device::backendState));

inline winmm_device* winmm_device_state(bv_device* pDevice) {
    return reinterpret_cast<winmm_device*>(pDevice->backendState.reserved);
}

// What the backend reads from a device's capabilities (output and input records alike).
struct winmm_caps {
    char name[MAXPNAMELEN + 1]; // terminated within the record's 32 bytes
    GUID nameGuid;
    DWORD formats;
    WORD channels;
};

// The capabilities of output (playback) or input device `index`; false when the call fails.
bool winmm_device_caps(bv_context* pContext, bool playback, UINT index, winmm_caps* pCaps);
// MMRESULT to the library's result.
bv_result winmm_result(MMRESULT result);
// The period for a rate: at least 40 ms, the descriptor's request (or the profile's default)
// otherwise.
uint32_t winmm_period_size(const bv_device_descriptor* pDescriptor, uint32_t nativeRate,
                           bv_performance_profile profile);

extern const bv_backend_ops kWinmmOps;

bv_result winmm_init_device(bv_device* pDevice, const bv_device_config* pConfig,
                            bv_device_descriptor* pDescriptorPlayback,
                            bv_device_descriptor* pDescriptorCapture);
bv_result winmm_uninit_device(bv_device* pDevice);
bv_result winmm_start_device(bv_device* pDevice);
bv_result winmm_stop_device(bv_device* pDevice);
bv_result winmm_read_frames(bv_device* pDevice, void* pFrames, uint32_t frameCount,
                            uint32_t* pFramesRead);
bv_result winmm_write_frames(bv_device* pDevice, const void* pFrames, uint32_t frameCount,
                             uint32_t* pFramesWritten);

} // namespace bv
