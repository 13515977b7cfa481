// What the ALSA backend's files share: typed access to the loaded library, the format
// translation, and the device half of the table.
#pragma once

#include "backends/alsa/alsa_api.h"
#include "device/backend.h"

namespace bv::alsa {

inline auto& context_state(bv_context* pContext) {
    return pContext->backendState.alsa;
}
inline auto& device_state_of(bv_device* pDevice) {
    return pDevice->backendState.alsa;
}

// The loaded library's functions, typed: api(pContext).snd_pcm_prepare(pPcm).
struct api_view {
#define BV_ALSA_VIEW_MEMBER(name) decltype(&::name) name;
    BV_ALSA_FUNCTIONS(BV_ALSA_VIEW_MEMBER)
#undef BV_ALSA_VIEW_MEMBER
};
api_view api(bv_context* pContext);

// The formats the backend offers, in the library's priority order.
inline constexpr bv_format kFormatsByPriority[] = {bv_format_s16, bv_format_f32, bv_format_s32,
                                                   bv_format_s24, bv_format_u8};
snd_pcm_format_t format_to_alsa(bv_format format);

// The PCM name of an id (null: "default"); null when the id names nothing.
const char* pcm_name(const bv_device_id* pDeviceID);

bv_result init_device(bv_device* pDevice, const bv_device_config* pConfig,
                      bv_device_descriptor* pPlayback, bv_device_descriptor* pCapture);
bv_result uninit_device(bv_device* pDevice);
bv_result start_device(bv_device* pDevice);
bv_result stop_device(bv_device* pDevice);
bv_result read_frames(bv_device* pDevice, void* pFrames, uint32_t frameCount,
                      uint32_t* pFramesRead);
bv_result write_frames(bv_device* pDevice, const void* pFrames, uint32_t frameCount,
                       uint32_t* pFramesWritten);
bv_result wake_data_loop(bv_device* pDevice);

} // namespace bv::alsa
