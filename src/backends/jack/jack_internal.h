// What the JACK backend's files share: typed access to the loaded library, the client open, and
// the device half of the table.
#pragma once

#include "backends/jack/jack_api.h"
#include "device/backend.h"

namespace bv::jack {

inline auto& context_state(bv_context* pContext) {
    return pContext->backendState.jack;
}
inline auto& device_state_of(bv_device* pDevice) {
    return pDevice->backendState.jack;
}

// The loaded library's functions, typed: api(pContext).jack_activate(pClient).
struct api_view {
#define BV_JACK_VIEW_MEMBER(name, type) name##_proc name;
    BV_JACK_FUNCTIONS(BV_JACK_VIEW_MEMBER)
#undef BV_JACK_VIEW_MEMBER
};
api_view api(bv_context* pContext);

// A client of the configured name (or the default) on the server; null when none answers.
client* open_client(bv_context* pContext);

// The physical ports whose flags include `direction` (kPortIsInput: the system's playback
// ports; kPortIsOutput: its capture ports), as the library lists them; release with jack_free.
const char** physical_ports(bv_context* pContext, client* pClient, unsigned long direction);

// The device slots of the table (jack_device.cpp).
bv_result init_device(bv_device* pDevice, const bv_device_config* pConfig,
                      bv_device_descriptor* pPlayback, bv_device_descriptor* pCapture);
bv_result uninit_device(bv_device* pDevice);
bv_result start_device(bv_device* pDevice);
bv_result stop_device(bv_device* pDevice);

} // namespace bv::jack
