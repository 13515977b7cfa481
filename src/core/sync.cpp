// The exported synchronisation primitives: argument checks in front of the platform layer.
#include "os.h"

namespace {

// Spin-wait hint: PAUSE on x86 and YIELD on 64-bit ARM. On other targets the body is empty and the
// waiting loop simply spins.
inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The exchange writes 1 and returns the old value, so reading back 0 means this caller took the
// lock. While it is held, the inner loop waits with plain loads, which spares the cache line the
// repeated writes of an exchange. Seeing the lock free proves nothing yet, since another thread
// may get there first, so the outer loop must exchange again.
template <bool Yield> bv_result spinlock_lock(volatile bv_spinlock* pSpinlock) {
    if (pSpinlock == nullptr) return BV_INVALID_ARGS;
    for (;;) {
        if (__atomic_exchange_n(pSpinlock, 1u, __ATOMIC_SEQ_CST) == 0) return BV_SUCCESS;
        while (__atomic_load_n(pSpinlock, __ATOMIC_SEQ_CST) == 1) {
            // A processor hint only: the thread is not handed back to the scheduler in either
            // variant.
            if constexpr (Yield) cpu_pause();
        }
    }
}

} // namespace

extern "C" {

BV_API bv_result bv_spinlock_lock(volatile bv_spinlock* pSpinlock) {
    return spinlock_lock<true>(pSpinlock);
}

BV_API bv_result bv_spinlock_lock_noyield(volatile bv_spinlock* pSpinlock) {
    return spinlock_lock<false>(pSpinlock);
}

// Ownership is not checked: whoever calls this frees the lock.
BV_API bv_result bv_spinlock_unlock(volatile bv_spinlock* pSpinlock) {
    if (pSpinlock == nullptr) return BV_INVALID_ARGS;
    __atomic_exchange_n(pSpinlock, 0u, __ATOMIC_SEQ_CST);
    return BV_SUCCESS;
}

BV_API bv_result bv_mutex_init(bv_mutex* pMutex) {
    if (pMutex == nullptr) return BV_INVALID_ARGS;
    return bv::os::mutex_init(pMutex);
}
// With no result to return, the void functions skip a null object silently.
BV_API void bv_mutex_uninit(bv_mutex* pMutex) {
    if (pMutex != nullptr) bv::os::mutex_uninit(pMutex);
}
BV_API void bv_mutex_lock(bv_mutex* pMutex) {
    if (pMutex != nullptr) bv::os::mutex_lock(pMutex);
}
BV_API void bv_mutex_unlock(bv_mutex* pMutex) {
    if (pMutex != nullptr) bv::os::mutex_unlock(pMutex);
}

BV_API bv_result bv_event_init(bv_event* pEvent) {
    if (pEvent == nullptr) return BV_INVALID_ARGS;
    return bv::os::event_init(pEvent);
}
BV_API void bv_event_uninit(bv_event* pEvent) {
    if (pEvent != nullptr) bv::os::event_uninit(pEvent);
}
BV_API bv_result bv_event_wait(bv_event* pEvent) {
    if (pEvent == nullptr) return BV_INVALID_ARGS;
    return bv::os::event_wait(pEvent);
}
BV_API bv_result bv_event_signal(bv_event* pEvent) {
    if (pEvent == nullptr) return BV_INVALID_ARGS;
    return bv::os::event_signal(pEvent);
}

// A negative starting count is refused here, and the platform call takes the two arguments in the
// opposite order.
BV_API bv_result bv_semaphore_init(int initialValue, bv_semaphore* pSemaphore) {
    if (pSemaphore == nullptr || initialValue < 0) return BV_INVALID_ARGS;
    return bv::os::semaphore_init(pSemaphore, initialValue);
}
BV_API void bv_semaphore_uninit(bv_semaphore* pSemaphore) {
    if (pSemaphore != nullptr) bv::os::semaphore_uninit(pSemaphore);
}
BV_API bv_result bv_semaphore_wait(bv_semaphore* pSemaphore) {
    if (pSemaphore == nullptr) return BV_INVALID_ARGS;
    return bv::os::semaphore_wait(pSemaphore);
}
BV_API bv_result bv_semaphore_release(bv_semaphore* pSemaphore) {
    if (pSemaphore == nullptr) return BV_INVALID_ARGS;
    return bv::os::semaphore_release(pSemaphore);
}

} // extern "C"
