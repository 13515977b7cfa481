// The Null backend: simulated endpoints paced by the clock.
#pragma once

#include "brivane.h"

namespace bv {
bv_result null_init_context(bv_context* pContext, const bv_context_config* pConfig,
                            bv_backend_ops* pCallbacks);
} // namespace bv
