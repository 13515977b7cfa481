// The WASAPI backend: endpoints of the MMDevice API, streams of IAudioClient. This header is the
// backend's inside, shared by its files and its tests; the device core reaches the backend only
// through bv::wasapi_init_context and the table it fills.
#pragma once

#include "brivane.h"

#include <windows.h>

#include <mmreg.h>

#include <cstdint>

// Translates a COM or audio-client status into the library's result (also used by the
// DirectSound backend).
bv_result bv_result_from_hresult(HRESULT hr);

namespace bv {

// The backend's constant table; initContext copies it into the context.
extern const bv_backend_ops kWasapiOps;

bv_result wasapi_init_context(bv_context* pContext, const bv_context_config* pConfig,
                              bv_backend_ops* pCallbacks);

// Wave formats (also used by the DirectSound backend).
// The sample format a WAVEFORMATEX or WAVEFORMATEXTENSIBLE describes; bv_format_unknown for any
// other. An extensible tag counts only when cbSize holds the extensible part.
bv_format format_from_wave_format(const WAVEFORMATEX* pWF);
// Copies a format into an extensible record: 18 + cbSize bytes at most, the rest zeroed.
void copy_wave_format(const WAVEFORMATEX* pSrc, WAVEFORMATEXTENSIBLE* pDst);
// The channel positions of a speaker mask for `channels` channels, capped at BV_MAX_CHANNELS
// entries; returns the number of entries written.
uint32_t channel_map_from_channel_mask(DWORD channelMask, uint32_t channels, bv_channel* pMap);
// The speaker mask of a channel map.
DWORD channel_mask_from_channel_map(const bv_channel* pMap, uint32_t channels);
// An extensible format for a sample format, channel count (capped at BV_MAX_CHANNELS), rate and
// map (null: the standard Microsoft order). False for a format it cannot describe.
bool make_wave_format(bv_format format, uint32_t channels, uint32_t sampleRate,
                      const bv_channel* pMap, WAVEFORMATEXTENSIBLE* pWF);

} // namespace bv
