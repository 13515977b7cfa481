// The ALSA backend: PCMs of the ALSA library (hardware and plugin devices), driven by the
// device's worker thread through blocking reads and writes.
#pragma once

#include "brivane.h"

namespace bv {
bv_result alsa_init_context(bv_context* pContext, const bv_context_config* pConfig,
                            bv_backend_ops* pCallbacks);
} // namespace bv
