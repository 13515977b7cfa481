/*
 * Keeps a fixed-capacity list of message callbacks and passes accepted messages to them. Formatted
 * text goes from the variadic entry to the va_list one, which formats into a stack buffer, or a
 * heap block for long text, before delivery. One mutex in the log guards the list during
 * registration, removal and delivery, so bv_log_init must succeed before the log is used.
 */
#include "memory.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kStackMessageSize = 1024;

// Callbacks run on the posting thread with the lock held. Messages from several threads therefore
// do not overlap and the list cannot change during the loop, but a callback must not post to or
// register with the same log, whose lock is already taken.
void deliver(bv_log* pLog, uint32_t level, const char* pMessage) {
    bv_mutex_lock(&pLog->lock);
    for (uint32_t i = 0; i < pLog->callbackCount; ++i) {
        const bv_log_callback& cb = pLog->callbacks[i];
        if (cb.onMessage != nullptr) cb.onMessage(cb.pUserData, level, pMessage);
    }
    bv_mutex_unlock(&pLog->lock);
}

} // namespace

extern "C" {

BV_API const char* bv_log_level_to_string(uint32_t logLevel) {
    switch (logLevel) {
        case BV_LOG_LEVEL_DEBUG: return "DEBUG";
        case BV_LOG_LEVEL_INFO: return "INFO";
        case BV_LOG_LEVEL_WARNING: return "WARNING";
        default: return "ERROR";
    }
}

BV_API bv_log_callback bv_log_callback_init(bv_log_message_proc onMessage, void* pUserData) {
    bv_log_callback cb;
    cb.onMessage = onMessage;
    cb.pUserData = pUserData;
    return cb;
}

BV_API bv_result bv_log_init(const bv_allocation_callbacks* pAllocationCallbacks, bv_log* pLog) {
    if (pLog == nullptr) return BV_INVALID_ARGS;
    std::memset(pLog, 0, sizeof(*pLog));
    // An invalid record leaves the copy empty: long messages then fail with BV_OUT_OF_MEMORY.
    bv::copy_allocation_callbacks(pAllocationCallbacks, &pLog->allocationCallbacks);
    return bv_mutex_init(&pLog->lock);
}

BV_API void bv_log_uninit(bv_log* pLog) {
    if (pLog == nullptr) return;
    bv_mutex_uninit(&pLog->lock);
}

BV_API bv_result bv_log_register_callback(bv_log* pLog, bv_log_callback callback) {
    if (pLog == nullptr || callback.onMessage == nullptr) return BV_INVALID_ARGS;
    bv_result result = BV_SUCCESS;
    bv_mutex_lock(&pLog->lock);
    if (pLog->callbackCount == BV_LOG_CALLBACK_CAPACITY) {
        result = BV_OUT_OF_MEMORY;
    } else {
        pLog->callbacks[pLog->callbackCount] = callback;
        pLog->callbackCount += 1;
    }
    bv_mutex_unlock(&pLog->lock);
    return result;
}

// Matches on onMessage alone: pUserData is ignored, so every entry with that function goes. With
// functions A, B, A registered, removing A moves B to slot 0 and leaves kept = 1; the entries that
// stay keep their order.
BV_API bv_result bv_log_unregister_callback(bv_log* pLog, bv_log_callback callback) {
    if (pLog == nullptr) return BV_INVALID_ARGS;
    bv_mutex_lock(&pLog->lock);
    uint32_t kept = 0;
    for (uint32_t i = 0; i < pLog->callbackCount; ++i) {
        if (pLog->callbacks[i].onMessage != callback.onMessage) {
            pLog->callbacks[kept++] = pLog->callbacks[i];
        }
    }
    for (uint32_t i = kept; i < pLog->callbackCount; ++i)
        pLog->callbacks[i] = bv_log_callback{};
    pLog->callbackCount = kept;
    bv_mutex_unlock(&pLog->lock);
    return BV_SUCCESS;
}

BV_API bv_result bv_log_post(bv_log* pLog, uint32_t level, const char* pMessage) {
    if (pLog == nullptr || pMessage == nullptr || level == BV_LOG_LEVEL_DEBUG) {
        return BV_INVALID_ARGS;
    }
    deliver(pLog, level, pMessage);
    return BV_SUCCESS;
}

BV_API bv_result bv_log_postv(bv_log* pLog, uint32_t level, const char* pFormat, va_list args) {
    if (pLog == nullptr || pFormat == nullptr || level == BV_LOG_LEVEL_DEBUG) {
        return BV_INVALID_ARGS;
    }
    char stackBuffer[kStackMessageSize];
    va_list copy;
    // The first vsnprintf consumes args, so a second pass needs its own copy, and each return path
    // below has to end it.
    va_copy(copy, args);
    const int length = std::vsnprintf(stackBuffer, sizeof(stackBuffer), pFormat, args);
    if (length < 0) {
        va_end(copy);
        return BV_INVALID_OPERATION;
    }
    // The length excludes the terminator: 1023 characters still fit the stack buffer, while 1024
    // need a heap block of 1025 bytes.
    if (static_cast<size_t>(length) < kStackMessageSize) {
        va_end(copy);
        return bv_log_post(pLog, level, stackBuffer);
    }
    const size_t size = static_cast<size_t>(length) + 1;
    auto* heapBuffer = static_cast<char*>(bv::allocate(pLog->allocationCallbacks, size));
    if (heapBuffer == nullptr) {
        va_end(copy);
        return BV_OUT_OF_MEMORY;
    }
    const int again = std::vsnprintf(heapBuffer, size, pFormat, copy);
    va_end(copy);
    if (again < 0) {
        bv::release(pLog->allocationCallbacks, heapBuffer);
        return BV_INVALID_OPERATION;
    }
    deliver(pLog, level, heapBuffer);
    // The text dies here, so a callback that wants to keep it must copy it.
    bv::release(pLog->allocationCallbacks, heapBuffer);
    return BV_SUCCESS;
}

BV_API bv_result bv_log_postf(bv_log* pLog, uint32_t level, const char* pFormat, ...) {
    if (pLog == nullptr || pFormat == nullptr || level == BV_LOG_LEVEL_DEBUG) {
        return BV_INVALID_ARGS;
    }
    va_list args;
    va_start(args, pFormat);
    const bv_result result = bv_log_postv(pLog, level, pFormat, args);
    va_end(args);
    return result;
}

} // extern "C"
