// The PulseAudio backend's context: the client library loaded at run time, one threaded main
// loop and one server connection per context, enumeration and device information, and the
// backend's table.
#include "backends/common/loaded_library.h"
#include "backends/pulseaudio/pulse_backend.h"
#include "backends/pulseaudio/pulse_internal.h"
#include "core/memory.h"

#include <cstring>

#include <sys/time.h>

namespace {

using bv::pulse::api;
using bv::pulse::api_view;
using bv::pulse::context_state;
using bv::pulse::loop_lock;

// Binds the PulseAudio client library at run time and keeps one threaded main loop and one server
// connection in each context. Initialization loads the function table, starts the loop and waits
// for the connection; a failure on the way goes through the same release path as a normal
// teardown. Queries send a request under the loop's lock, and the reply callbacks, running on the
// loop's thread, fill a structure on the caller's stack and signal. The caller sleeps in
// wait_until, which gives up the lock while it waits, and tests its condition again after each
// wake-up. The wait helpers at the end also serve the device code.
constexpr const char* kLibraryName = "libpulse.so.0";
constexpr const char* kDefaultApplicationName = "brivane";

// The names expand from the same BV_PULSE_FUNCTIONS list that api() walks, so the name at position
// n must be the function that api() reads from slot n of the table.
constexpr const char* kProcNames[] = {
#define BV_PULSE_NAME(name) #name,
    BV_PULSE_FUNCTIONS(BV_PULSE_NAME)
#undef BV_PULSE_NAME
};
static_assert(sizeof(kProcNames) / sizeof(kProcNames[0]) == bv::pulse::kProcCount);
// load_symbols fills kProcCount slots of the array inside the context, so a list that outgrows the
// array has to stop the build.
static_assert(bv::pulse::kProcCount <= sizeof(bv_context::backendState.pulse.procs) /
                                           sizeof(bv_context::backendState.pulse.procs[0]));

bool load_symbols(bv_context* pContext) {
    auto& s = context_state(pContext);
    return bv::load_library_procs(pContext, s.pLibrary, kProcNames, bv::pulse::kProcCount, s.procs);
}

// Disconnects and releases the server connection, stops and frees the main loop, and drops the
// library; each part only when it was made.
void release_context(bv_context* pContext) {
    auto& s = context_state(pContext);
    // pMainloop is set only after load_symbols has succeeded, so a non-null value also tells that
    // the function pointers used below are loaded.
    if (s.pMainloop != nullptr) {
        const api_view pa = api(pContext);
        if (s.pPulseContext != nullptr) {
            {
                // The inner block ends the lock before the loop is stopped: stopping joins the
                // loop's thread, which needs the lock to finish, so holding it there would
                // deadlock.
                const loop_lock lock(pContext);
                auto* pServer = bv::pulse::server(pContext);
                // Removed before the disconnect, because disconnecting changes the connection's
                // state and would call on_context_state during teardown.
                pa.pa_context_set_state_callback(pServer, nullptr, nullptr);
                pa.pa_context_disconnect(pServer);
                pa.pa_context_unref(pServer);
            }
        }
        pa.pa_threaded_mainloop_stop(bv::pulse::mainloop(pContext));
        pa.pa_threaded_mainloop_free(bv::pulse::mainloop(pContext));
    }
    // The library goes last, since the calls above run code inside it.
    bv_dlclose(pContext, s.pLibrary);
    // Clears the function table along with the pointers, as they belong to the handle just closed.
    std::memset(&s, 0, sizeof(s));
}

// Carries no state itself: it wakes the thread in wait_until, which then reads the connection's
// state through connection_settled.
void on_context_state(pa_context*, void* pArg) {
    auto* pContext = static_cast<bv_context*>(pArg);
    api(pContext).pa_threaded_mainloop_signal(bv::pulse::mainloop(pContext), 0);
}

// Ends the wait on success and on final failure alike; the intermediate states of connecting,
// authorizing and setting the name keep it going. The caller has to check afterwards which of the
// two it was.
bool connection_settled(void* pArg) {
    auto* pContext = static_cast<bv_context*>(pArg);
    const pa_context_state_t state =
        api(pContext).pa_context_get_state(bv::pulse::server(pContext));
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}

// Connects to the configured (or the default) server without starting one; false when none
// answers within the bound.
bool connect_server(bv_context* pContext, const bv_context_config* pConfig) {
    auto& s = context_state(pContext);
    const api_view pa = api(pContext);
    auto* pLoop = pa.pa_threaded_mainloop_new();
    if (pLoop == nullptr) return false;
    // Stored before the start is tried, so that a failure from here on leaves the loop for
    // release_context to free.
    s.pMainloop = pLoop;
    if (pa.pa_threaded_mainloop_start(pLoop) < 0) return false;
    // From here on the loop's thread runs: everything on the connection goes under its lock.
    const loop_lock lock(pContext);
    const char* pName = pConfig->pulse.pApplicationName != nullptr ? pConfig->pulse.pApplicationName
                                                                   : kDefaultApplicationName;
    pa_context* pServer = pa.pa_context_new(pa.pa_threaded_mainloop_get_api(pLoop), pName);
    if (pServer == nullptr) return false;
    // Stored at once for the same reason: release_context disconnects and unrefs what it finds
    // here.
    s.pPulseContext = pServer;
    pa.pa_context_set_state_callback(pServer, on_context_state, pContext);
    // A null server name makes the library choose its default server.
    if (pa.pa_context_connect(pServer, pConfig->pulse.pServerName, PA_CONTEXT_NOAUTOSPAWN,
                              nullptr) < 0)
        return false;
    // The result can be ignored, because after a timeout the state is something other than READY
    // and the next line returns false.
    bv::pulse::wait_until(pContext, connection_settled, pContext, bv::pulse::kServerTimeoutMs);
    return pa.pa_context_get_state(pServer) == PA_CONTEXT_READY;
}

// ---------------------------------------------------------------------------------------------
// Endpoints

// What the server's information requests answer, collected on the main loop's thread and handed
// to the application after the lock is released.
struct endpoint_query {
    bv_context* pContext;
    bv_device_type type;
    // Filled by on_server_info before the first endpoint arrives; it stays empty when the server
    // reports no default.
    char defaultName[256];
    // Allocated with the context's allocation callbacks and owned by whoever made the query, who
    // releases it after failed queries too, since part of the list may have arrived.
    bv_device_info* pInfos;
    uint32_t count;
    uint32_t capacity;
    // Once set it stays set, and add_endpoint ignores the endpoints that follow, so a shortened
    // list is reported as an error and not as complete.
    bool outOfMemory;
};

// Expects a zeroed pInfo and a non-null pName. The strings are copied because the server's
// structure is valid only during its callback.
void fill_info(const char* pName, const char* pDescription, const pa_sample_spec& spec,
               const char* pDefaultName, bv_device_info* pInfo) {
    bv_strcpy_s(pInfo->id.pulse, sizeof(pInfo->id.pulse), pName);
    bv_strcpy_s(pInfo->name, sizeof(pInfo->name),
                pDescription != nullptr && pDescription[0] != 0 ? pDescription : pName);
    // Correct only when the default name was fetched first, which query_endpoints ensures by its
    // order of requests.
    pInfo->isDefault = std::strcmp(pName, pDefaultName) == 0 ? BV_TRUE : BV_FALSE;
    const uint32_t channels = spec.channels <= BV_MAX_CHANNELS ? spec.channels : BV_MAX_CHANNELS;
    bv_device_info_add_native_data_format(pInfo, bv::pulse::format_from_pulse(spec.format),
                                          channels, spec.rate, 0);
}

// Appends one entry and doubles the array when it is full: capacities run 8, 16, 32. The ninth
// endpoint finds count 8 equal to capacity 8, so 16 entries are allocated, 8 are copied and the
// old block is released.
void add_endpoint(endpoint_query* pQuery, const char* pName, const char* pDescription,
                  const pa_sample_spec& spec) {
    if (pName == nullptr || pQuery->outOfMemory) return;
    if (pQuery->count == pQuery->capacity) {
        const uint32_t grown = pQuery->capacity == 0 ? 8 : pQuery->capacity * 2;
        auto* pGrown = static_cast<bv_device_info*>(
            bv::allocate(pQuery->pContext->allocationCallbacks, sizeof(bv_device_info) * grown));
        // The old array and its count stay as they were, so the owner can still release it.
        if (pGrown == nullptr) {
            pQuery->outOfMemory = true;
            return;
        }
        if (pQuery->count != 0)
            std::memcpy(pGrown, pQuery->pInfos, sizeof(bv_device_info) * pQuery->count);
        bv::release(pQuery->pContext->allocationCallbacks, pQuery->pInfos);
        pQuery->pInfos = pGrown;
        pQuery->capacity = grown;
    }
    bv_device_info* pInfo = &pQuery->pInfos[pQuery->count++];
    std::memset(pInfo, 0, sizeof(*pInfo));
    fill_info(pName, pDescription, spec, pQuery->defaultName, pInfo);
}

// The second argument 0 means the signalling thread does not wait for the sleeper to acknowledge;
// the loop's thread must not block in its own callbacks.
void signal_loop(bv_context* pContext) {
    api(pContext).pa_threaded_mainloop_signal(bv::pulse::mainloop(pContext), 0);
}

// A null pInfo means the request failed. The signal is sent even then, as the waiting thread would
// otherwise sleep until its timer fires.
void on_server_info(pa_context*, const pa_server_info* pInfo, void* pArg) {
    auto* pQuery = static_cast<endpoint_query*>(pArg);
    if (pInfo != nullptr) {
        const char* pName = pQuery->type == bv_device_type_playback ? pInfo->default_sink_name
                                                                    : pInfo->default_source_name;
        if (pName != nullptr) bv_strcpy_s(pQuery->defaultName, sizeof(pQuery->defaultName), pName);
    }
    signal_loop(pQuery->pContext);
}

// Called once per sink with eol 0, then once more with a nonzero eol, positive at the end of the
// list and negative on an error. Only that last call ends the request, so only it signals.
void on_sink(pa_context*, const pa_sink_info* pInfo, int eol, void* pArg) {
    auto* pQuery = static_cast<endpoint_query*>(pArg);
    if (eol == 0 && pInfo != nullptr)
        add_endpoint(pQuery, pInfo->name, pInfo->description, pInfo->sample_spec);
    if (eol != 0) signal_loop(pQuery->pContext);
}

void on_source(pa_context*, const pa_source_info* pInfo, int eol, void* pArg) {
    auto* pQuery = static_cast<endpoint_query*>(pArg);
    if (eol == 0 && pInfo != nullptr)
        add_endpoint(pQuery, pInfo->name, pInfo->description, pInfo->sample_spec);
    if (eol != 0) signal_loop(pQuery->pContext);
}

// Asks for the default name and then the endpoints of one direction (all of them, or the one
// named); false when the server did not answer.
bool query_endpoints(endpoint_query* pQuery, const char* pName) {
    bv_context* pContext = pQuery->pContext;
    const api_view pa = api(pContext);
    pa_context* pServer = bv::pulse::server(pContext);
    const bool playback = pQuery->type == bv_device_type_playback;
    // Held across both requests. The reply callbacks can still run, because waiting on the loop
    // releases the lock for as long as the thread sleeps.
    const loop_lock lock(pContext);
    // The default name comes first, since fill_info compares each endpoint with it as the endpoint
    // arrives.
    if (!bv::pulse::wait_operation(pContext,
                                   pa.pa_context_get_server_info(pServer, on_server_info, pQuery)))
        return false;
    pa_operation* pOperation;
    if (pName == nullptr) {
        pOperation = playback ? pa.pa_context_get_sink_info_list(pServer, on_sink, pQuery)
                              : pa.pa_context_get_source_info_list(pServer, on_source, pQuery);
    } else {
        pOperation = playback
                         ? pa.pa_context_get_sink_info_by_name(pServer, pName, on_sink, pQuery)
                         : pa.pa_context_get_source_info_by_name(pServer, pName, on_source, pQuery);
    }
    // True means that the server answered, not that it found something: an unknown name gives a
    // negative eol and leaves count at 0, which get_device_info turns into BV_NO_DEVICE.
    return bv::pulse::wait_operation(pContext, pOperation);
}

bv_result uninit_context(bv_context* pContext) {
    if (pContext->backend != bv_backend_pulseaudio) return BV_INVALID_ARGS;
    release_context(pContext);
    return BV_SUCCESS;
}

// Runs one query for playback and one for capture, and calls the application only after
// query_endpoints has released the lock. A callback that returns BV_FALSE ends the enumeration
// with BV_SUCCESS, and go_on then keeps the second query from being sent.
bv_result enumerate_devices(bv_context* pContext, bv_device_enum_proc callback, void* pUserData) {
    bv_result result = BV_SUCCESS;
    bool go_on = true;
    for (const bv_device_type type : {bv_device_type_playback, bv_device_type_capture}) {
        endpoint_query query{};
        query.pContext = pContext;
        query.type = type;
        if (go_on && !query_endpoints(&query, nullptr)) {
            bv_report_error(pContext, nullptr, "%s", "[PulseAudio] Failed to list endpoints.");
            result = BV_ERROR;
        } else if (go_on && query.outOfMemory) {
            result = BV_OUT_OF_MEMORY;
        }
        for (uint32_t i = 0; go_on && result == BV_SUCCESS && i < query.count; ++i)
            go_on = callback(pContext, type, &query.pInfos[i], pUserData) != BV_FALSE;
        // Reached on the error paths too, so a partly filled list is not leaked before the break.
        bv::release(pContext->allocationCallbacks, query.pInfos);
        if (result != BV_SUCCESS) break;
    }
    return result;
}

bv_result get_device_info(bv_context* pContext, bv_device_type type, const bv_device_id* pDeviceID,
                          bv_device_info* pInfo) {
    if (type != bv_device_type_playback && type != bv_device_type_capture)
        return BV_DEVICE_TYPE_NOT_SUPPORTED;
    endpoint_query query{};
    query.pContext = pContext;
    query.type = type;
    // Names the server itself resolves to its current default, so the lookup by name also covers a
    // null device id.
    const char* pName = type == bv_device_type_playback ? "@DEFAULT_SINK@" : "@DEFAULT_SOURCE@";
    // sizeof does not evaluate its operand, so a null pDeviceID does no harm here.
    char named[sizeof(pDeviceID->pulse)];
    if (pDeviceID != nullptr) {
        // An id without a terminator names no endpoint.
        if (std::memchr(pDeviceID->pulse, 0, sizeof(pDeviceID->pulse)) == nullptr ||
            pDeviceID->pulse[0] == 0)
            return BV_NO_DEVICE;
        std::memcpy(named, pDeviceID->pulse, sizeof(named));
        pName = named;
    }
    const bool answered = query_endpoints(&query, pName);
    bv_result result = BV_SUCCESS;
    // Tested before the answer, because a query that ran out of memory can still finish normally
    // with its entry missing.
    if (query.outOfMemory) {
        result = BV_OUT_OF_MEMORY;
    } else if (!answered) {
        bv_report_error(pContext, nullptr, "%s", "[PulseAudio] Failed to query the endpoint.");
        result = BV_ERROR;
    } else if (query.count == 0) {
        result = BV_NO_DEVICE;
    } else {
        const bv_device_info& found = query.pInfos[0];
        // Fields are carried over one at a time, and the formats go through the add function,
        // because pInfo is the caller's structure and is not cleared here.
        pInfo->id = found.id;
        bv_strcpy_s(pInfo->name, sizeof(pInfo->name), found.name);
        pInfo->isDefault = found.isDefault;
        for (uint32_t i = 0; i < found.nativeFormatCount; ++i)
            bv_device_info_add_native_data_format(
                pInfo, found.nativeFormats[i].format, found.nativeFormats[i].channels,
                found.nativeFormats[i].sampleRate, found.nativeFormats[i].flags);
    }
    bv::release(pContext->allocationCallbacks, query.pInfos);
    return result;
}

// Callback-driven: the main loop's thread moves the audio in the streams' callbacks.
constexpr bv_backend_ops kPulseOps = {
    .initContext = bv::pulse_init_context,
    .uninitContext = uninit_context,
    .enumerateDevices = enumerate_devices,
    .getDeviceInfo = get_device_info,
    .initDevice = bv::pulse::init_device,
    .uninitDevice = bv::pulse::uninit_device,
    .startDevice = bv::pulse::start_device,
    .stopDevice = bv::pulse::stop_device,
    .readFrames = nullptr,
    .writeFrames = nullptr,
    .runDataLoop = nullptr,
    .wakeDataLoop = nullptr,
};

// Lives on wait_until's stack and is written by the timer callback. Both sides hold the loop's
// lock when they touch it, so a plain bool is enough.
struct wait_context {
    bv_context* pContext;
    bool expired;
};

void on_wait_expired(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* pArg) {
    auto* pWait = static_cast<wait_context*>(pArg);
    pWait->expired = true;
    signal_loop(pWait->pContext);
}

struct operation_wait {
    bv_context* pContext;
    pa_operation* pOperation;
};

// Anything but RUNNING ends the wait, which includes an operation cancelled because the connection
// was lost.
bool operation_done(void* pArg) {
    const auto* pWait = static_cast<const operation_wait*>(pArg);
    return api(pWait->pContext).pa_operation_get_state(pWait->pOperation) != PA_OPERATION_RUNNING;
}

} // namespace

namespace bv::pulse {

// Casts each slot of the untyped table back to the declared type of its function. The view is
// built anew on each call and returned by value, and its pointers are usable only after
// load_symbols has succeeded.
api_view api(bv_context* pContext) {
    const auto& s = context_state(pContext);
    api_view view;
#define BV_PULSE_VIEW_ASSIGN(name)                                                                 \
    view.name = reinterpret_cast<decltype(&::name)>(s.procs[k_##name]);
    BV_PULSE_FUNCTIONS(BV_PULSE_VIEW_ASSIGN)
#undef BV_PULSE_VIEW_ASSIGN
    return view;
}

// Must be called with the loop's lock held and from a thread other than the loop's own, which has
// to keep running to deliver the signals. A condition that already holds returns without creating
// a timer.
bool wait_until(bv_context* pContext, bool (*done)(void*), void* pArg, uint32_t timeoutMs) {
    if (done(pArg)) return true;
    const api_view pa = api(pContext);
    pa_threaded_mainloop* pLoop = mainloop(pContext);
    pa_mainloop_api* pLoopApi = pa.pa_threaded_mainloop_get_api(pLoop);
    struct timeval deadline;
    gettimeofday(&deadline, nullptr);
    // Splits the sum into seconds and microseconds so that tv_usec stays below one million. With
    // tv_usec 900000 and a timeout of 2200 ms, micros is 3100000, so tv_sec grows by 3 and tv_usec
    // becomes 100000.
    const uint64_t micros = static_cast<uint64_t>(deadline.tv_usec) + timeoutMs * 1000ull;
    deadline.tv_sec += static_cast<time_t>(micros / 1000000);
    deadline.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    wait_context wait{pContext, false};
    pa_time_event* pTimer = pLoopApi->time_new(pLoopApi, &deadline, on_wait_expired, &wait);
    // A loop is needed because one signal serves all waits on this main loop, so a wake-up may
    // concern something else. Without a timer it does not wait at all, as that sleep would have no
    // bound.
    while (!done(pArg) && !wait.expired && pTimer != nullptr)
        pa.pa_threaded_mainloop_wait(pLoop);
    // Freed before returning, since the timer holds a pointer to the local wait structure.
    if (pTimer != nullptr) pLoopApi->time_free(pTimer);
    // Tested once more, so a condition met together with the expiry counts as success.
    return done(pArg);
}

// Takes over the caller's reference to the operation and drops it whatever the outcome. Null
// stands for a request the library refused to send, which lets callers pass the result of a
// request straight in.
bool wait_operation(bv_context* pContext, pa_operation* pOperation, uint32_t timeoutMs) {
    if (pOperation == nullptr) return false;
    operation_wait wait{pContext, pOperation};
    wait_until(pContext, operation_done, &wait, timeoutMs);
    const api_view pa = api(pContext);
    // Only DONE counts; an operation still running after the timeout, or cancelled, gives false.
    const bool finished = pa.pa_operation_get_state(pOperation) == PA_OPERATION_DONE;
    pa.pa_operation_unref(pOperation);
    return finished;
}

// Expects the context, not the device, as its argument. The success flag is not looked at, so a
// wait that ends through this callback tells that the server answered, not that it agreed.
void signal_success(pa_stream*, int, void* pArg) {
    signal_loop(static_cast<bv_context*>(pArg));
}

} // namespace bv::pulse

namespace bv {

bv_result pulse_init_context(bv_context* pContext, const bv_context_config* pConfig,
                             bv_backend_ops* pCallbacks) {
    auto& s = pulse::context_state(pContext);
    // release_context decides from null pointers what there is to undo, so the state has to be
    // zeroed before the first step that can fail.
    std::memset(&s, 0, sizeof(s));
    s.pLibrary = bv_dlopen(pContext, kLibraryName);
    if (s.pLibrary == nullptr) return BV_NO_BACKEND;
    bv::keep_library_resident(kLibraryName);
    // A library without all of the functions is not one the backend can drive.
    if (!load_symbols(pContext) || !connect_server(pContext, pConfig)) {
        release_context(pContext);
        return BV_NO_BACKEND;
    }
    *pCallbacks = kPulseOps;
    // The backend's table is handed out on this path only; a failed initialization leaves
    // pCallbacks untouched.
    return BV_SUCCESS;
}

} // namespace bv
