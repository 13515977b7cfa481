// The PulseAudio backend: the sinks and sources of a PulseAudio server, driven by the stream
// callbacks of one threaded main loop per context.
#pragma once

#include "brivane.h"

namespace bv {
bv_result pulse_init_context(bv_context* pContext, const bv_context_config* pConfig,
                             bv_backend_ops* pCallbacks);
} // namespace bv
