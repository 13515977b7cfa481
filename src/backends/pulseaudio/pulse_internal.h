// What the PulseAudio backend's files share: typed access to the loaded library, the waits on
// the context's main loop, the format and channel-map translations, and the device half of the
// table.
#pragma once

#include "backends/pulseaudio/pulse_api.h"
#include "device/backend.h"

#include <cstdint>

namespace bv::pulse {

inline auto& context_state(bv_context* pContext) {
    return pContext->backendState.pulse;
}
inline auto& device_state_of(bv_device* pDevice) {
    return pDevice->backendState.pulse;
}

// The loaded library's functions, typed: api(pContext).pa_stream_cork(...).
struct api_view {
#define BV_PULSE_VIEW_MEMBER(name) decltype(&::name) name;
    BV_PULSE_FUNCTIONS(BV_PULSE_VIEW_MEMBER)
#undef BV_PULSE_VIEW_MEMBER
};
api_view api(bv_context* pContext);

inline pa_threaded_mainloop* mainloop(bv_context* pContext) {
    return static_cast<pa_threaded_mainloop*>(context_state(pContext).pMainloop);
}
inline pa_context* server(bv_context* pContext) {
    return static_cast<pa_context*>(context_state(pContext).pPulseContext);
}

// Holds the main loop's lock for a scope (application threads only).
class loop_lock {
  public:
    explicit loop_lock(bv_context* pContext) : pContext_(pContext) {
        api(pContext_).pa_threaded_mainloop_lock(mainloop(pContext_));
    }
    ~loop_lock() { api(pContext_).pa_threaded_mainloop_unlock(mainloop(pContext_)); }
    loop_lock(const loop_lock&) = delete;
    loop_lock& operator=(const loop_lock&) = delete;

  private:
    bv_context* pContext_;
};

// How long the application waits for the server at most: a connection, a stream becoming ready,
// one request.
inline constexpr uint32_t kServerTimeoutMs = 2000;

// With the main loop's lock held: waits, through the main loop's signal, until done(pArg) is
// true or timeoutMs have passed; answers done(pArg). Every callback that changes what done
// looks at signals the loop.
bool wait_until(bv_context* pContext, bool (*done)(void*), void* pArg, uint32_t timeoutMs);
// With the lock held: waits (bounded) for the operation to finish and releases it; whether it
// finished. A null operation (the request was refused) answers false.
bool wait_operation(bv_context* pContext, pa_operation* pOperation,
                    uint32_t timeoutMs = kServerTimeoutMs);
// Callbacks that only wake the waiting application thread; the userdata is the context.
void signal_success(pa_stream* pStream, int success, void* pContext);

bv_format format_from_pulse(pa_sample_format_t format);
pa_sample_format_t format_to_pulse(bv_format format);
bv_channel channel_from_pulse(pa_channel_position_t position);
pa_channel_position_t channel_to_pulse(bv_channel channel);

// The device slots of the table (pulse_device.cpp).
bv_result init_device(bv_device* pDevice, const bv_device_config* pConfig,
                      bv_device_descriptor* pPlayback, bv_device_descriptor* pCapture);
bv_result uninit_device(bv_device* pDevice);
bv_result start_device(bv_device* pDevice);
bv_result stop_device(bv_device* pDevice);

} // namespace bv::pulse
