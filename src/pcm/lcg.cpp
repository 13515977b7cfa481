/*
 * Keeps one process-wide dither state in an atomic; callers take a copy and later store it back.
 */
#include "lcg.h"

#include <atomic>

namespace {
std::atomic<int32_t> g_ditherState{BV_DEFAULT_LCG_SEED};
} // namespace

namespace bv {

bv_lcg dither_lcg_take() {
    return bv_lcg{g_ditherState.load(std::memory_order_relaxed)};
}

void dither_lcg_store(const bv_lcg& lcg) {
    g_ditherState.store(lcg.state, std::memory_order_relaxed);
}

} // namespace bv
