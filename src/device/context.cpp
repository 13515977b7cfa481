// The context: backend selection, its own log, enumeration into the device list and device
// information queries.
#include "device/context.h"

#include "core/memory.h"
#include "device/backend.h"

#include <cstdio>
#include <cstring>

namespace {

using bv::init_context_proc;

// The candidate's initialiser, or null when it is passed over. For Custom the application's table
// becomes the context's table before its initContext runs, so that a backend filling only some
// slots in initContext keeps the others.
init_context_proc pick_init(bv_context* pContext, const bv_context_config* pConfig,
                            bv_backend backend) {
    // Null comes back for a disabled backend, for a Custom entry without an initContext and for a
    // backend that builtin_backend_init does not know. bv_context_init treats the cases alike: it
    // logs the failure and goes on to the next candidate.
    if (!bv_is_backend_enabled(backend)) return nullptr;
    if (backend == bv_backend_custom) {
        pContext->callbacks = pConfig->custom;
        return pConfig->custom.initContext;
    }
    return bv::builtin_backend_init(backend);
}

// Ownership is decided by address. A log taken from the config, or a null pLog after a failed
// bv_log_init, compares unequal and is left alone. A context must therefore stay where it was
// initialised: in a byte copy pLog would still point into the old struct and the copy would disown
// its log.
bool owns_log(const bv_context* pContext) {
    return pContext->pLog == &pContext->log;
}

// Releases what init set up before the backend: the platform libraries and the own log.
void release_setup(bv_context* pContext) {
    bv::unload_platform_libraries(pContext);
    if (owns_log(pContext)) bv_log_uninit(&pContext->log);
    // Zeroing comes last because the calls above still read the context. A failed init thus leaves
    // the caller's struct empty instead of holding pointers to released things.
    std::memset(pContext, 0, sizeof(*pContext));
}

// Enumeration callback behind bv_context_get_devices, run while that function holds
// enumerationLock. One array holds both directions, playback entries first and capture entries
// directly behind them, so the capture part starts at index playbackDeviceCount. The return value
// tells the backend whether to go on.
bv_bool32 on_list_device(bv_context* pContext, bv_device_type deviceType,
                         const bv_device_info* pInfo, void*) {
    // Only the two directions have a place in the list.
    if (deviceType != bv_device_type_playback && deviceType != bv_device_type_capture) {
        return BV_TRUE;
    }
    const uint32_t total = pContext->playbackDeviceCount + pContext->captureDeviceCount;
    // Room is added two entries at a time: with 2 entries in a list of capacity 2, the third
    // device grows it to 4. The array outlives the call, so a later enumeration of the same size
    // needs no memory.
    if (total >= pContext->deviceListCapacity) {
        const uint32_t newCapacity = pContext->deviceListCapacity + 2;
        void* grown = bv::resize(pContext->allocationCallbacks, pContext->pDeviceList,
                                 sizeof(bv_device_info) * pContext->deviceListCapacity,
                                 sizeof(bv_device_info) * newCapacity);
        // Out of memory ends the enumeration; what was gathered is still handed out.
        if (grown == nullptr) return BV_FALSE;
        // Pointer and capacity change together and after the null check, so that a failed resize
        // leaves the pair describing the old array.
        pContext->pDeviceList = static_cast<bv_device_info*>(grown);
        pContext->deviceListCapacity = newCapacity;
    }
    bv_device_info* list = pContext->pDeviceList;
    if (deviceType == bv_device_type_playback) {
        const uint32_t at = pContext->playbackDeviceCount;
        // Opens a gap between the two parts. With P0 P1 C0 in the list, C0 moves from index 2 to 3
        // and the new playback entry lands at 2. With two or more capture entries source and
        // target overlap, hence memmove.
        std::memmove(&list[at + 1], &list[at],
                     sizeof(bv_device_info) * pContext->captureDeviceCount);
        list[at] = *pInfo;
        pContext->playbackDeviceCount += 1;
    } else {
        list[total] = *pInfo;
        pContext->captureDeviceCount += 1;
    }
    return BV_TRUE;
}

} // namespace

// Formats once on the stack, then hands the same text to the log and to the application's error
// callback. At most 1023 characters survive, since the terminator takes the last byte. A negative
// length means the formatting itself failed, and then nothing is reported.
void bv_report_error(bv_context* pContext, bv_device* pDevice, const char* pFormat, ...) {
    if (pContext == nullptr || pFormat == nullptr) return;
    char message[1024];
    va_list args;
    va_start(args, pFormat);
    const int length = std::vsnprintf(message, sizeof(message), pFormat, args);
    va_end(args);
    // A message that does not fit arrives truncated rather than not at all: reporting must not
    // itself need memory.
    if (length < 0) return;
    bv_log_post(pContext->pLog, BV_LOG_LEVEL_ERROR, message);
    // Runs on the reporting thread, which for errors raised in the data path is the audio thread.
    // The message lives in this stack frame, so a callback that wants to keep it must copy it.
    if (pContext->errorCallback != nullptr) {
        pContext->errorCallback(pContext, pDevice, BV_LOG_LEVEL_ERROR, message);
    }
}

extern "C" {

// All zero is a usable default: no log means the context makes its own, and an empty custom table
// makes pick_init pass Custom over.
BV_API bv_context_config bv_context_config_init(void) {
    bv_context_config config;
    std::memset(&config, 0, sizeof(config));
    return config;
}

BV_API size_t bv_context_sizeof(void) {
    return sizeof(bv_context);
}

BV_API bv_result bv_context_init(const bv_backend* pBackends, uint32_t backendCount,
                                 const bv_context_config* pConfig, bv_context* pContext) {
    if (pContext == nullptr) return BV_INVALID_ARGS;
    // Later steps rely on null meaning "not set up", for instance for pLog, the backend's slots
    // and the device list. Calling this on a live context would lose everything it owns.
    std::memset(pContext, 0, sizeof(*pContext));
    const bv_context_config zeroConfig = bv_context_config_init();
    // The substitute is a local of this function, so a backend's initContext must not keep the
    // config pointer it receives.
    if (pConfig == nullptr) pConfig = &zeroConfig;

    // Comes before the log, which is given the address of the context's copy. Nothing else is set
    // up yet, so clearing the struct is enough on failure.
    if (!bv::copy_allocation_callbacks(&pConfig->allocationCallbacks,
                                       &pContext->allocationCallbacks)) {
        std::memset(pContext, 0, sizeof(*pContext));
        return BV_INVALID_ARGS;
    }
    if (pConfig->pLog != nullptr) {
        pContext->pLog = pConfig->pLog;
    } else if (bv_log_init(&pContext->allocationCallbacks, &pContext->log) == BV_SUCCESS) {
        pContext->pLog = &pContext->log;
    }
    pContext->errorCallback = pConfig->errorCallback;
    pContext->threadPriority = pConfig->threadPriority;
    pContext->threadStackSize = pConfig->threadStackSize;
    pContext->pUserData = pConfig->pUserData;

    // Done once for all candidates. A failure here ends the init without trying a single backend.
    if (bv::load_platform_libraries(pContext) != BV_SUCCESS) {
        release_setup(pContext);
        return BV_FAILED_TO_INIT_BACKEND;
    }

    // Without a list backendCount is ignored and the enum values from 0 to BV_BACKEND_COUNT - 1
    // are tried in order. A list with a count of 0 runs no round and ends in BV_NO_BACKEND.
    const uint32_t candidateCount = pBackends != nullptr ? backendCount : BV_BACKEND_COUNT;
    for (uint32_t i = 0; i < candidateCount; ++i) {
        const bv_backend backend = pBackends != nullptr ? pBackends[i] : static_cast<bv_backend>(i);
        // A candidate may have filled some slots before it failed. Left in place, its
        // uninitContext could later be called for a different backend.
        std::memset(&pContext->callbacks, 0, sizeof(pContext->callbacks));
        const init_context_proc initContext = pick_init(pContext, pConfig, backend);
        const char* name = bv_get_backend_name(backend);
        bv_log_postf(pContext->pLog, BV_LOG_LEVEL_DEBUG, "Attempting to initialize %s backend...\n",
                     name);
        if (initContext == nullptr ||
            initContext(pContext, pConfig, &pContext->callbacks) != BV_SUCCESS) {
            bv_log_postf(pContext->pLog, BV_LOG_LEVEL_DEBUG, "Failed to initialize %s backend.\n",
                         name);
            continue;
        }

        // A context whose locks could not be made would race on its device lists: give the
        // backend back and fail rather than return a half-made context.
        bv_result result = bv_mutex_init(&pContext->enumerationLock);
        // If the second lock fails, the first is undone here, so the check below finds either both
        // locks or neither.
        if (result == BV_SUCCESS) {
            result = bv_mutex_init(&pContext->deviceListLock);
            if (result != BV_SUCCESS) bv_mutex_uninit(&pContext->enumerationLock);
        }
        if (result != BV_SUCCESS) {
            bv_log_post(pContext->pLog, BV_LOG_LEVEL_ERROR,
                        "Failed to initialize the context's device list locks.\n");
            // The backend did start, so it has to be shut down before release_setup unloads the
            // libraries and wipes the table holding this function.
            if (pContext->callbacks.uninitContext != nullptr) {
                pContext->callbacks.uninitContext(pContext);
            }
            release_setup(pContext);
            return result;
        }
        pContext->backend = backend;
        return BV_SUCCESS;
    }

    release_setup(pContext);
    return BV_NO_BACKEND;
}

BV_API bv_result bv_context_uninit(bv_context* pContext) {
    if (pContext == nullptr) return BV_INVALID_ARGS;
    // The backend goes first, while its libraries, the locks and the log still exist.
    if (pContext->callbacks.uninitContext != nullptr) pContext->callbacks.uninitContext(pContext);
    bv_mutex_uninit(&pContext->enumerationLock);
    bv_mutex_uninit(&pContext->deviceListLock);
    // The arrays handed out by bv_context_get_devices point into this block and end with it.
    bv::release(pContext->allocationCallbacks, pContext->pDeviceList);
    pContext->pDeviceList = nullptr;
    pContext->deviceListCapacity = 0;
    pContext->playbackDeviceCount = 0;
    pContext->captureDeviceCount = 0;
    bv::unload_platform_libraries(pContext);
    if (owns_log(pContext)) bv_log_uninit(&pContext->log);
    return BV_SUCCESS;
}

BV_API bv_log* bv_context_get_log(bv_context* pContext) {
    return pContext != nullptr ? pContext->pLog : nullptr;
}

BV_API bv_bool32 bv_context_is_loopback_supported(bv_context* pContext) {
    return pContext != nullptr ? bv_is_loopback_supported(pContext->backend) : BV_FALSE;
}

BV_API bv_result bv_context_enumerate_devices(bv_context* pContext, bv_device_enum_proc callback,
                                              void* pUserData) {
    if (pContext == nullptr || callback == nullptr) return BV_INVALID_ARGS;
    if (pContext->callbacks.enumerateDevices == nullptr) return BV_INVALID_OPERATION;
    // The application's callback runs with the lock held. It must not enumerate or list devices on
    // the same context, which would take the lock again.
    bv_mutex_lock(&pContext->enumerationLock);
    const bv_result result = pContext->callbacks.enumerateDevices(pContext, callback, pUserData);
    bv_mutex_unlock(&pContext->enumerationLock);
    return result;
}

BV_API bv_result bv_context_get_devices(bv_context* pContext,
                                        bv_device_info** ppPlaybackDeviceInfos,
                                        uint32_t* pPlaybackDeviceCount,
                                        bv_device_info** ppCaptureDeviceInfos,
                                        uint32_t* pCaptureDeviceCount) {
    // Cleared before the checks, so that an error return leaves null and 0 in whatever outputs
    // were passed. Any of the four may be null.
    if (ppPlaybackDeviceInfos != nullptr) *ppPlaybackDeviceInfos = nullptr;
    if (pPlaybackDeviceCount != nullptr) *pPlaybackDeviceCount = 0;
    if (ppCaptureDeviceInfos != nullptr) *ppCaptureDeviceInfos = nullptr;
    if (pCaptureDeviceCount != nullptr) *pCaptureDeviceCount = 0;
    if (pContext == nullptr) return BV_INVALID_ARGS;
    if (pContext->callbacks.enumerateDevices == nullptr) return BV_INVALID_OPERATION;

    bv_mutex_lock(&pContext->enumerationLock);
    // Only the counts are reset; new entries overwrite the old array and may move it. Results of
    // an earlier call are therefore no longer valid once this one starts.
    pContext->playbackDeviceCount = 0;
    pContext->captureDeviceCount = 0;
    const bv_result result =
        pContext->callbacks.enumerateDevices(pContext, on_list_device, nullptr);
    if (result == BV_SUCCESS) {
        // The caller gets pointers into the context's array, not copies. With 2 playback and 3
        // capture devices, the capture pointer is the list plus 2.
        if (ppPlaybackDeviceInfos != nullptr) *ppPlaybackDeviceInfos = pContext->pDeviceList;
        if (pPlaybackDeviceCount != nullptr) *pPlaybackDeviceCount = pContext->playbackDeviceCount;
        if (ppCaptureDeviceInfos != nullptr) {
            // An empty list has no array; pointer arithmetic on null is not allowed.
            *ppCaptureDeviceInfos = pContext->pDeviceList != nullptr
                                        ? pContext->pDeviceList + pContext->playbackDeviceCount
                                        : nullptr;
        }
        if (pCaptureDeviceCount != nullptr) *pCaptureDeviceCount = pContext->captureDeviceCount;
    }
    bv_mutex_unlock(&pContext->enumerationLock);
    return result;
}

BV_API bv_result bv_context_get_device_info(bv_context* pContext, bv_device_type deviceType,
                                            const bv_device_id* pDeviceID, bv_share_mode shareMode,
                                            bv_device_info* pDeviceInfo) {
    (void)shareMode;
    if (pContext == nullptr || pDeviceInfo == nullptr) return BV_INVALID_ARGS;
    bv_device_info info;
    // Fields the backend does not fill read as zero. The id is preset from the caller, and stays
    // zero for a null pDeviceID unless the backend writes it.
    std::memset(&info, 0, sizeof(info));
    if (pDeviceID != nullptr) info.id = *pDeviceID;
    if (pContext->callbacks.getDeviceInfo == nullptr) return BV_INVALID_OPERATION;

    // This is not the lock held during enumeration, so an enumeration callback can query a device
    // without waiting on its own thread.
    bv_mutex_lock(&pContext->deviceListLock);
    const bv_result result =
        pContext->callbacks.getDeviceInfo(pContext, deviceType, pDeviceID, &info);
    bv_mutex_unlock(&pContext->deviceListLock);

    // Needs the native formats, so it follows the backend's call. The info is copied out even when
    // that call failed, so callers must look at the result before the contents.
    bv::derive_device_info_summary(&info);
    *pDeviceInfo = info;
    return result;
}

} // extern "C"
