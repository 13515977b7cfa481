// The DirectSound backend's entry for the registry (Windows builds only); no platform header
// needed.
#pragma once

#include "brivane.h"

namespace bv {
bv_result dsound_init_context(bv_context* pContext, const bv_context_config* pConfig,
                              bv_backend_ops* pCallbacks);
} // namespace bv
