// What the parts of the device core share beyond what backends see (device/backend.h): state
// changes, the volume, the default loop and the marks of the device's callback threads.
#pragma once

#include "core/os.h"
#include "device/backend.h"

#include <atomic>
#include <cstdint>

namespace bv {

inline void set_device_state(bv_device* pDevice, uint32_t state) {
    std::atomic_ref<uint32_t>(pDevice->state).store(state, std::memory_order_seq_cst);
}
// Moves the state from `expected` to `desired` only if it still is `expected`.
inline bool swap_device_state(bv_device* pDevice, uint32_t expected, uint32_t desired) {
    return std::atomic_ref<uint32_t>(pDevice->state)
        .compare_exchange_strong(expected, desired, std::memory_order_seq_cst);
}
inline float master_volume(const bv_device* pDevice) {
    return std::atomic_ref<const float>(pDevice->masterVolume).load(std::memory_order_seq_cst);
}

inline bool is_worker_driven(const bv_backend_ops& ops) {
    return ops.readFrames != nullptr || ops.writeFrames != nullptr || ops.runDataLoop != nullptr;
}

// Slots of bv_device::callbackThreads.
enum callback_thread : uint32_t {
    kWorkerThread = 0,
    kCaptureThread = 1,
    kPlaybackThread = 2,
    kStopCallbackThread = 3,
};

static_assert(std::atomic_ref<uint64_t>::is_always_lock_free);

inline std::atomic_ref<uint64_t> callback_thread_slot(bv_device* pDevice, callback_thread slot) {
    return std::atomic_ref<uint64_t>(pDevice->callbackThreads[slot]);
}

// Marks the calling thread as inside the device's callbacks for the scope's life. Only the
// marked thread ever finds its own id in a slot, so relaxed order is enough; lock-free and
// allocation-free, for the audio thread.
class callback_scope {
  public:
    callback_scope(bv_device* pDevice, callback_thread slot) : pDevice_(pDevice), slot_(slot) {
        // A nested scope of the same thread leaves the mark to the outer one.
        const uint64_t self = os::current_thread_id();
        nested_ =
            callback_thread_slot(pDevice_, slot_).exchange(self, std::memory_order_relaxed) == self;
    }
    ~callback_scope() {
        if (!nested_) callback_thread_slot(pDevice_, slot_).store(0, std::memory_order_relaxed);
    }
    callback_scope(const callback_scope&) = delete;
    callback_scope& operator=(const callback_scope&) = delete;

  private:
    bv_device* pDevice_;
    callback_thread slot_;
    bool nested_ = false;
};

// True on a thread inside the device's callbacks, where starting, stopping or uninitialising
// the device would wait for that very thread.
inline bool inside_device_callbacks(bv_device* pDevice) {
    const uint64_t self = os::current_thread_id();
    for (uint32_t slot = kWorkerThread; slot <= kStopCallbackThread; ++slot) {
        if (callback_thread_slot(pDevice, static_cast<callback_thread>(slot))
                .load(std::memory_order_relaxed) == self)
            return true;
    }
    return false;
}

// The default read/write loop of worker-driven backends without a loop of their own
// (data_path.cpp).
bv_result device_read_write_loop(bv_device* pDevice);

} // namespace bv
