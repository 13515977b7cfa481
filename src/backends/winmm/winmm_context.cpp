// The WinMM backend's context: winmm.dll, device capabilities and names (completed from the
// registry), enumeration, device information and the backend's table.
#include "backends/wasapi/wasapi.h"
#include "backends/winmm/winmm.h"
#include "core/os.h"
#include "device/backend.h"

#include <atomic>
#include <cstring>

namespace {

// Read once by winmm_init_context, which copies the table's entries into the context, so a later
// change affects only contexts initialised after it. Atomic because the setter and an
// initialisation may run on different threads.
std::atomic<const bv::winmm_functions*> gSubstitute{nullptr};

using string_from_guid2_proc = int(WINAPI*)(REFGUID, LPOLESTR, int);

// Proc is deduced from the destination field, so the pointer takes that field's signature without
// it being written out again. The step through void (*)() is the usual way to convert between
// unrelated function pointer types without a compiler warning.
template <typename Proc>
void look_up(bv_context* pContext, void* pLibrary, const char* pName, Proc* pProc) {
    *pProc =
        reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(bv_dlsym(pContext, pLibrary, pName)));
}

// The same conversion for a symbol the context already holds as a void pointer.
template <typename Proc> void take_from_context(void* pSymbol, Proc* pProc) {
    *pProc = reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(pSymbol));
}

// The extended capability record of one direction, into the backend's view of it.
template <typename Record, typename Pointer, typename Proc>
bool read_caps(Proc getDevCaps, UINT index, bv::winmm_caps* pCaps) {
    // Record is the longer "2" form of the structure, while Pointer is the type the function is
    // declared with; the size passed tells the driver which form it has.
    Record caps;
    // Cleared first so that a driver filling only the shorter record leaves NameGuid null, which
    // info_from_caps takes as having no registry name.
    std::memset(&caps, 0, sizeof(caps));
    if (getDevCaps(index, reinterpret_cast<Pointer>(&caps), sizeof(caps)) != MMSYSERR_NOERROR)
        return false;
    // The whole array is copied and a terminator put after it, so a name that fills the field is
    // still a valid string.
    std::memcpy(pCaps->name, caps.szPname, MAXPNAMELEN);
    pCaps->name[MAXPNAMELEN] = '\0';
    pCaps->nameGuid = caps.NameGuid;
    pCaps->formats = caps.dwFormats;
    pCaps->channels = caps.wChannels;
    return true;
}

bool is_null_guid(const GUID& guid) {
    static const GUID kNull{};
    return std::memcmp(&guid, &kNull, sizeof(GUID)) == 0;
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
void cut_utf8(char* pText, size_t limit) {
    // The byte at the cut is the first one dropped. While it is a continuation byte (10xxxxxx) the
    // cut moves back to the start of that character. With a limit of 4, "abc" followed by a
    // two-byte character would be cut in its middle, so the cut moves to 3 and leaves "abc".
    size_t length = std::strlen(pText);
    if (length <= limit) return;
    length = limit;
    while (length > 0 && (static_cast<unsigned char>(pText[length]) & 0xC0) == 0x80)
        --length;
    pText[length] = '\0';
}

// The full name of a device from the media categories under its name GUID, in UTF-8; false when
// there is none.
bool registry_name(bv_context* pContext, const GUID& nameGuid, char* pName, size_t nameSize) {
    // Every failure here just returns false, and the caller then keeps the driver's shorter name.
    const bv::winmm_functions& f = bv::winmm_context_state(pContext)->functions;
    const auto stringFromGuid2 = reinterpret_cast<string_from_guid2_proc>(
        reinterpret_cast<void (*)()>(pContext->win32.pStringFromGUID2));
    // These pointers are not part of the completeness check in winmm_init_context, so they may be
    // null in a working context.
    if (stringFromGuid2 == nullptr || f.RegOpenKeyExA == nullptr || f.RegQueryValueExA == nullptr ||
        f.RegCloseKey == nullptr)
        return false;
    wchar_t guidText[64];
    if (stringFromGuid2(nameGuid, guidText, 64) == 0) return false;
    char key[160] = "SYSTEM\\CurrentControlSet\\Control\\MediaCategories\\";
    const size_t prefix = std::strlen(key);
    // The GUID text, braces included, is appended directly after the prefix to form the key path.
    if (bv::os::wide_to_utf8(guidText, key + prefix, sizeof(key) - prefix) == SIZE_MAX)
        return false;
    HKEY hKey = nullptr;
    if (f.RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return false;
    // The value need not end in a terminator: one is put after the bytes it holds.
    char value[513];
    // One byte less than the buffer, which keeps room for the terminator. The query replaces it
    // with the number of bytes stored; a longer value fails the query, and so gives no name.
    DWORD bytes = 512;
    const LSTATUS status =
        f.RegQueryValueExA(hKey, "Name", nullptr, nullptr, reinterpret_cast<LPBYTE>(value), &bytes);
    // Closed before the status is looked at, so the key is released on both outcomes.
    f.RegCloseKey(hKey);
    if (status != ERROR_SUCCESS) return false;
    value[bytes < 512 ? bytes : 512] = '\0';
    bv::os::system_code_page_to_utf8(value, pName, nameSize);
    return true;
}

// Name and native format of a device from its capabilities.
bv_result info_from_caps(bv_context* pContext, const bv::winmm_caps& caps, bv_device_info* pInfo) {
    bv::os::system_code_page_to_utf8(caps.name, pInfo->name, sizeof(pInfo->name));
    if (!is_null_guid(caps.nameGuid)) {
        // The driver's name is cut to 31 characters; the registry holds the whole of what
        // follows its last parenthesis.
        char full[BV_DEVICE_NAME_SIZE];
        char* pParen = std::strrchr(pInfo->name, '(');
        if (pParen != nullptr && registry_name(pContext, caps.nameGuid, full, sizeof(full))) {
            // Twice the name size is exactly enough: the head and the registry name hold at most
            // BV_DEVICE_NAME_SIZE - 1 bytes each, plus the closing parenthesis and the terminator.
            char joined[BV_DEVICE_NAME_SIZE * 2];
            // The head includes the parenthesis itself. "Microphone (Studio Audio Interf" keeps
            // "Microphone (", and with "Studio Audio Interface" from the registry becomes
            // "Microphone (Studio Audio Interface)".
            const size_t head = static_cast<size_t>(pParen + 1 - pInfo->name);
            std::memcpy(joined, pInfo->name, head);
            joined[head] = '\0';
            std::strcat(joined, full);
            std::strcat(joined, ")");
            // Shortens the joined text to what pInfo->name can hold, which the copy below relies
            // on.
            cut_utf8(joined, BV_DEVICE_NAME_SIZE - 1);
            std::strcpy(pInfo->name, joined);
        }
    }
    WORD bits = 0;
    DWORD rate = 0;
    // The flags distinguish only mono and stereo, so a device with more than two channels is
    // judged by its stereo flags.
    if (!bv::format_from_capability_flags(caps.formats, caps.channels != 1, &bits, &rate))
        return BV_FORMAT_NOT_SUPPORTED;
    const uint32_t channels = caps.channels > BV_MAX_CHANNELS ? BV_MAX_CHANNELS : caps.channels;
    bv_device_info_add_native_data_format(pInfo, bits == 16 ? bv_format_s16 : bv_format_u8,
                                          channels, rate, 0);
    return BV_SUCCESS;
}

// Reports playback devices first, then capture devices. A callback returning BV_FALSE ends both
// loops, and that counts as success.
bv_result winmm_enumerate_devices(bv_context* pContext, bv_device_enum_proc callback,
                                  void* pUserData) {
    const bv::winmm_functions& f = bv::winmm_context_state(pContext)->functions;
    for (const bool playback : {true, false}) {
        const UINT count = playback ? f.waveOutGetNumDevs() : f.waveInGetNumDevs();
        for (UINT i = 0; i < count; ++i) {
            bv::winmm_caps caps;
            // A device whose capabilities cannot be read is skipped without renumbering the rest:
            // the id stays the driver's index, which winmm_get_device_info passes back to the
            // driver.
            if (!bv::winmm_device_caps(pContext, playback, i, &caps)) continue;
            bv_device_info info;
            std::memset(&info, 0, sizeof(info));
            info.id.winmm = i;
            info.isDefault = i == 0 ? BV_TRUE : BV_FALSE;
            // The result is not used: a device without a recognised format is still reported, with
            // its name but no native format.
            info_from_caps(pContext, caps, &info);
            const bv_device_type type = playback ? bv_device_type_playback : bv_device_type_capture;
            if (callback(pContext, type, &info, pUserData) == BV_FALSE) return BV_SUCCESS;
        }
    }
    return BV_SUCCESS;
}

bv_result winmm_get_device_info(bv_context* pContext, bv_device_type deviceType,
                                const bv_device_id* pDeviceID, bv_device_info* pInfo) {
    // No id means the default device, index 0, matching what enumeration marks as default. For
    // other indexes isDefault keeps the value the caller put there.
    const UINT index = pDeviceID == nullptr ? 0 : pDeviceID->winmm;
    pInfo->id.winmm = index;
    if (index == 0) pInfo->isDefault = BV_TRUE;
    bv::winmm_caps caps;
    if (!bv::winmm_device_caps(pContext, deviceType == bv_device_type_playback, index, &caps))
        return BV_NO_DEVICE;
    return info_from_caps(pContext, caps, pInfo);
}

// The library was loaded even when a substitute is in use, so it is released in both cases.
// Function pointers looked up in it must not be called afterwards.
bv_result winmm_uninit_context(bv_context* pContext) {
    bv_dlclose(pContext, bv::winmm_context_state(pContext)->hWinMM);
    return BV_SUCCESS;
}

} // namespace

namespace bv {

void set_winmm_substitute(const winmm_functions* pFunctions) {
    gSubstitute.store(pFunctions);
}

// The output is cleared before the call, so after a failure it holds zeros and an empty name.
bool winmm_device_caps(bv_context* pContext, bool playback, UINT index, winmm_caps* pCaps) {
    const winmm_functions& f = winmm_context_state(pContext)->functions;
    std::memset(pCaps, 0, sizeof(*pCaps));
    return playback ? read_caps<WAVEOUTCAPS2A, LPWAVEOUTCAPSA>(f.waveOutGetDevCapsA, index, pCaps)
                    : read_caps<WAVEINCAPS2A, LPWAVEINCAPSA>(f.waveInGetDevCapsA, index, pCaps);
}

// Codes without a case of their own, such as the wave-specific WAVERR_BADFORMAT, become BV_ERROR.
bv_result winmm_result(MMRESULT result) {
    switch (result) {
        case MMSYSERR_NOERROR: return BV_SUCCESS;
        case MMSYSERR_BADDEVICEID:
        case MMSYSERR_INVALHANDLE:
        case MMSYSERR_INVALFLAG:
        case MMSYSERR_INVALPARAM: return BV_INVALID_ARGS;
        case MMSYSERR_NOMEM: return BV_OUT_OF_MEMORY;
        case MMSYSERR_HANDLEBUSY: return BV_BUSY;
        default: return BV_ERROR;
    }
}

uint32_t winmm_period_size(const bv_device_descriptor* pDescriptor, uint32_t nativeRate,
                           bv_performance_profile profile) {
    // The minimum is in milliseconds: 40 ms is 1920 frames at 48000 Hz.
    return period_with_minimum(pDescriptor, nativeRate, profile, 40);
}

// The header's extern declaration gives this const table external linkage. Audio moves through
// readFrames and writeFrames, and the data loop entries stay null.
const bv_backend_ops kWinmmOps = {
    .initContext = winmm_init_context,
    .uninitContext = winmm_uninit_context,
    .enumerateDevices = winmm_enumerate_devices,
    .getDeviceInfo = winmm_get_device_info,
    .initDevice = winmm_init_device,
    .uninitDevice = winmm_uninit_device,
    .startDevice = winmm_start_device,
    .stopDevice = winmm_stop_device,
    .readFrames = winmm_read_frames,
    .writeFrames = winmm_write_frames,
    .runDataLoop = nullptr,
    .wakeDataLoop = nullptr,
};

// Loads the library, fills the function table in the context and checks it. pCallbacks is written
// only on success; both failures return BV_NO_BACKEND with no library left loaded.
bv_result winmm_init_context(bv_context* pContext, const bv_context_config*,
                             bv_backend_ops* pCallbacks) {
    winmm_context* pState = winmm_context_state(pContext);
    // Must come before the table is filled: the registry entries count as unset below only because
    // they are null.
    std::memset(pState, 0, sizeof(*pState));
    pState->hWinMM = bv_dlopen(pContext, "winmm.dll");
    if (pState->hWinMM == nullptr) return BV_NO_BACKEND;
    // A reference into the context's state, so the assignments below fill the stored table
    // directly.
    winmm_functions& f = pState->functions;
    if (const winmm_functions* pSubstitute = gSubstitute.load()) {
        f = *pSubstitute;
    } else {
        void* h = pState->hWinMM;
        look_up(pContext, h, "waveOutGetNumDevs", &f.waveOutGetNumDevs);
        look_up(pContext, h, "waveOutGetDevCapsA", &f.waveOutGetDevCapsA);
        look_up(pContext, h, "waveOutOpen", &f.waveOutOpen);
        look_up(pContext, h, "waveOutClose", &f.waveOutClose);
        look_up(pContext, h, "waveOutPrepareHeader", &f.waveOutPrepareHeader);
        look_up(pContext, h, "waveOutUnprepareHeader", &f.waveOutUnprepareHeader);
        look_up(pContext, h, "waveOutWrite", &f.waveOutWrite);
        look_up(pContext, h, "waveOutReset", &f.waveOutReset);
        look_up(pContext, h, "waveInGetNumDevs", &f.waveInGetNumDevs);
        look_up(pContext, h, "waveInGetDevCapsA", &f.waveInGetDevCapsA);
        look_up(pContext, h, "waveInOpen", &f.waveInOpen);
        look_up(pContext, h, "waveInClose", &f.waveInClose);
        look_up(pContext, h, "waveInPrepareHeader", &f.waveInPrepareHeader);
        look_up(pContext, h, "waveInUnprepareHeader", &f.waveInUnprepareHeader);
        look_up(pContext, h, "waveInAddBuffer", &f.waveInAddBuffer);
        look_up(pContext, h, "waveInStart", &f.waveInStart);
        look_up(pContext, h, "waveInReset", &f.waveInReset);
    }
    // Fills only what is still null: a substitute's own registry functions are kept, and after the
    // normal lookup these three are always taken from the context.
    if (f.RegOpenKeyExA == nullptr)
        take_from_context(pContext->win32.pRegOpenKeyExA, &f.RegOpenKeyExA);
    if (f.RegCloseKey == nullptr) take_from_context(pContext->win32.pRegCloseKey, &f.RegCloseKey);
    if (f.RegQueryValueExA == nullptr)
        take_from_context(pContext->win32.pRegQueryValueExA, &f.RegQueryValueExA);
    // The registry functions are left out on purpose of this test, since without them device names
    // merely stay short, while playback and capture need the others.
    const bool complete = f.waveOutGetNumDevs && f.waveOutGetDevCapsA && f.waveOutOpen &&
                          f.waveOutClose && f.waveOutPrepareHeader && f.waveOutUnprepareHeader &&
                          f.waveOutWrite && f.waveOutReset && f.waveInGetNumDevs &&
                          f.waveInGetDevCapsA && f.waveInOpen && f.waveInClose &&
                          f.waveInPrepareHeader && f.waveInUnprepareHeader && f.waveInAddBuffer &&
                          f.waveInStart && f.waveInReset;
    if (!complete) {
        // Uninitialisation is not relied on after a failed start, so the library is released here
        // and the handle cleared.
        bv_dlclose(pContext, pState->hWinMM);
        pState->hWinMM = nullptr;
        return BV_NO_BACKEND;
    }
    *pCallbacks = kWinmmOps;
    return BV_SUCCESS;
}

} // namespace bv
