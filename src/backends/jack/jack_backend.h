// The JACK backend: the system's physical ports of a JACK server, one device per direction,
// driven by the server's process thread.
#pragma once

#include "brivane.h"

namespace bv {
bv_result jack_init_context(bv_context* pContext, const bv_context_config* pConfig,
                            bv_backend_ops* pCallbacks);
} // namespace bv
