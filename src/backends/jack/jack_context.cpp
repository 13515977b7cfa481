// The JACK backend's context: the client library loaded at run time, the server test, the two
// endpoints and their information, and the backend's table.
#include "backends/jack/jack_backend.h"
#include "backends/jack/jack_internal.h"
#include "core/memory.h"

#include <cstring>
#include <type_traits>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace {

using bv::jack::context_state;

using jack_context_state = std::remove_reference_t<decltype(context_state(nullptr))>;

struct named_symbol {
    const char* name;
    void* jack_context_state::*slot;
};

constexpr named_symbol kSymbols[] = {
#define BV_JACK_SYMBOL(name, type) {#name, &jack_context_state::name},
    BV_JACK_FUNCTIONS(BV_JACK_SYMBOL)
#undef BV_JACK_SYMBOL
};

#if defined(_WIN32)
constexpr const char* kLibraryNames[] = {"libjack.dll", "libjack64.dll"};
#else
constexpr const char* kLibraryNames[] = {"libjack.so.0", "libjack.so"};
#endif

constexpr const char* kDefaultClientName = "brivane";
constexpr const char* kPlaybackName = "Default Playback Device";
constexpr const char* kCaptureName = "Default Capture Device";

// The client library allocates process-wide state when it loads and never frees it; unloaded
// with the context it would lose that memory at every context init on a machine without a
// server. It stays loaded once loaded (the context's close only drops its reference).
void keep_resident(const char* pName) {
#if !defined(_WIN32)
    void* pinned = dlopen(pName, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (pinned != nullptr) dlclose(pinned);
#else
    (void)pName;
#endif
}

// Looks every function up; false when one is missing (each miss is logged by bv_dlsym).
bool load_symbols(bv_context* pContext) {
    auto& s = context_state(pContext);
    bool complete = true;
    for (const named_symbol& symbol : kSymbols) {
        s.*symbol.slot = bv_dlsym(pContext, s.pLibrary, symbol.name);
        if (s.*symbol.slot == nullptr) complete = false;
    }
    return complete;
}

void release_context(bv_context* pContext) {
    auto& s = context_state(pContext);
    bv::release(pContext->allocationCallbacks, s.clientName);
    bv_dlclose(pContext, s.pLibrary);
    std::memset(&s, 0, sizeof(s));
}

// Without a server the library prints its diagnostics to stderr, once per failed open, which
// every application without JACK would show. The backend reports its own failures through the
// context's log; the library's are dropped. (Optional: a library without these just talks.)
void quiet_library_diagnostics(bv_context* pContext) {
    using message_proc = void (*)(const char*);
    using set_message_proc = void (*)(message_proc);
    const message_proc silent = [](const char*) {};
    for (const char* pName : {"jack_set_error_function", "jack_set_info_function"}) {
        void* pSymbol = bv_dlsym(pContext, context_state(pContext).pLibrary, pName);
        if (pSymbol != nullptr) reinterpret_cast<set_message_proc>(pSymbol)(silent);
    }
}

bv_result copy_client_name(bv_context* pContext, const char* pName) {
    if (pName == nullptr) return BV_SUCCESS;
    const size_t bytes = std::strlen(pName) + 1;
    char* pCopy = static_cast<char*>(bv::allocate(pContext->allocationCallbacks, bytes));
    if (pCopy == nullptr) return BV_OUT_OF_MEMORY;
    std::memcpy(pCopy, pName, bytes);
    context_state(pContext).clientName = pCopy;
    return BV_SUCCESS;
}

bv_result uninit_context(bv_context* pContext) {
    if (pContext->backend != bv_backend_jack) return BV_INVALID_ARGS;
    release_context(pContext);
    return BV_SUCCESS;
}

bv_result enumerate_devices(bv_context* pContext, bv_device_enum_proc callback, void* pUserData) {
    bv_device_info info;
    std::memset(&info, 0, sizeof(info));
    bv_strcpy_s(info.name, sizeof(info.name), kPlaybackName);
    info.isDefault = BV_TRUE;
    if (!callback(pContext, bv_device_type_playback, &info, pUserData)) return BV_SUCCESS;
    std::memset(&info, 0, sizeof(info));
    bv_strcpy_s(info.name, sizeof(info.name), kCaptureName);
    info.isDefault = BV_TRUE;
    callback(pContext, bv_device_type_capture, &info, pUserData);
    return BV_SUCCESS;
}

bv_result get_device_info(bv_context* pContext, bv_device_type type, const bv_device_id* pDeviceID,
                          bv_device_info* pInfo) {
    if (pDeviceID != nullptr && pDeviceID->jack != 0) return BV_NO_DEVICE;
    const bool playback = type == bv_device_type_playback;
    bv_strcpy_s(pInfo->name, sizeof(pInfo->name), playback ? kPlaybackName : kCaptureName);
    pInfo->isDefault = BV_TRUE;

    const bv::jack::api_view jack = bv::jack::api(pContext);
    bv::jack::client* pClient = bv::jack::open_client(pContext);
    if (pClient == nullptr) {
        bv_report_error(pContext, nullptr, "%s", "[JACK] Failed to open client.");
        return BV_FAILED_TO_OPEN_BACKEND_DEVICE;
    }
    const uint32_t sampleRate = jack.jack_get_sample_rate(pClient);
    const char** ppPorts = bv::jack::physical_ports(
        pContext, pClient, playback ? bv::jack::kPortIsInput : bv::jack::kPortIsOutput);
    if (ppPorts == nullptr) {
        jack.jack_client_close(pClient);
        bv_report_error(pContext, nullptr, "%s", "[JACK] Failed to query physical ports.");
        return BV_FAILED_TO_OPEN_BACKEND_DEVICE;
    }
    // A device registers a port for at most BV_MAX_CHANNELS of them.
    uint32_t channels = 0;
    while (channels < BV_MAX_CHANNELS && ppPorts[channels] != nullptr)
        ++channels;
    jack.jack_free(static_cast<void*>(ppPorts));
    jack.jack_client_close(pClient);
    bv_device_info_add_native_data_format(pInfo, bv_format_f32, channels, sampleRate, 0);
    return BV_SUCCESS;
}

// Callback-driven: the server's process thread moves the audio, so the transfer, loop and wake
// slots stay empty.
constexpr bv_backend_ops kJackOps = {
    .initContext = bv::jack_init_context,
    .uninitContext = uninit_context,
    .enumerateDevices = enumerate_devices,
    .getDeviceInfo = get_device_info,
    .initDevice = bv::jack::init_device,
    .uninitDevice = bv::jack::uninit_device,
    .startDevice = bv::jack::start_device,
    .stopDevice = bv::jack::stop_device,
    .readFrames = nullptr,
    .writeFrames = nullptr,
    .runDataLoop = nullptr,
    .wakeDataLoop = nullptr,
};

} // namespace

namespace bv::jack {

api_view api(bv_context* pContext) {
    const auto& s = context_state(pContext);
    api_view view;
#define BV_JACK_VIEW_ASSIGN(name, type) view.name = reinterpret_cast<name##_proc>(s.name);
    BV_JACK_FUNCTIONS(BV_JACK_VIEW_ASSIGN)
#undef BV_JACK_VIEW_ASSIGN
    return view;
}

client* open_client(bv_context* pContext) {
    const auto& s = context_state(pContext);
    const api_view jack = api(pContext);
    // jack_client_name_size() counts the terminator, but a server refuses a name of exactly one
    // character less (64 of 65), so one more goes; never more than 255 either way.
    char name[256];
    const char* pName = s.clientName != nullptr ? s.clientName : kDefaultClientName;
    size_t limit = sizeof(name) - 1;
    const int nameSize = jack.jack_client_name_size();
    if (nameSize > 2 && static_cast<size_t>(nameSize) - 2 < limit)
        limit = static_cast<size_t>(nameSize) - 2;
    bv_strncpy_s(name, sizeof(name), pName, limit);
    status openStatus = 0;
    return jack.jack_client_open(name, s.allowServerStart ? kNullOption : kNoStartServer,
                                 &openStatus);
}

const char** physical_ports(bv_context* pContext, client* pClient, unsigned long direction) {
    return api(pContext).jack_get_ports(pClient, nullptr, kPortType, kPortIsPhysical | direction);
}

} // namespace bv::jack

namespace bv {

bv_result jack_init_context(bv_context* pContext, const bv_context_config* pConfig,
                            bv_backend_ops* pCallbacks) {
    auto& s = jack::context_state(pContext);
    std::memset(&s, 0, sizeof(s));
    for (const char* pName : kLibraryNames) {
        s.pLibrary = bv_dlopen(pContext, pName);
        if (s.pLibrary != nullptr) {
            keep_resident(pName);
            break;
        }
    }
    if (s.pLibrary == nullptr) return BV_NO_BACKEND;
    // A library without all of the functions is not one the backend can drive.
    if (!load_symbols(pContext)) {
        release_context(pContext);
        return BV_NO_BACKEND;
    }
    const bv_result copied = copy_client_name(pContext, pConfig->jack.clientName);
    if (copied != BV_SUCCESS) {
        release_context(pContext);
        return copied;
    }
    s.allowServerStart = pConfig->jack.allowServerStart;
    quiet_library_diagnostics(pContext);

    jack::client* pClient = jack::open_client(pContext);
    if (pClient == nullptr) {
        release_context(pContext);
        return BV_NO_BACKEND;
    }
    jack::api(pContext).jack_client_close(pClient);
    *pCallbacks = kJackOps;
    return BV_SUCCESS;
}

} // namespace bv
