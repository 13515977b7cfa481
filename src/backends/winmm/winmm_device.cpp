// WinMM devices: opening each direction, the one block of headers and data, and the transfers
// through the header rings.
#include "backends/wasapi/wasapi.h"
#include "backends/winmm/winmm.h"
#include "device/backend.h"

#include <atomic>
#include <cstring>

namespace {

// Drives playback and capture through the Windows waveform audio API. Initialising opens the
// needed directions, then cuts the headers and sample data of both out of one allocation. A
// direction works as a ring: a header is filled or emptied by the transfer calls, handed to the
// driver, and taken back once the driver has set WHDR_DONE and signalled that direction's event.
// The dwUser field of a header records which side holds it, and the index and frames-used fields
// of the device state mark where the next transfer continues. Capture headers are queued by
// starting the device, while playback begins with the first full period written.
constexpr DWORD_PTR kQueued = 1;
// The program holds the header, so its data may be copied and it may be submitted. Under kQueued
// the driver has it, and the data must be left alone until WHDR_DONE appears. The value is kept in
// dwUser, which the API leaves to the application.
constexpr DWORD_PTR kOwned = 0;

// A duplex device passes both this test and the next, so callers use two separate ifs rather than
// an else.
bool uses_capture(bv_device_type type) {
    return type == bv_device_type_capture || type == bv_device_type_duplex;
}
bool uses_playback(bv_device_type type) {
    return type == bv_device_type_playback || type == bv_device_type_duplex;
}

uint32_t min_u32(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// Opens one direction and answers its descriptor; the step's message on failure is the caller's.
bv_result open_side(bv_device* pDevice, const bv_device_config* pConfig, bool playback,
                    bv_device_descriptor* pDescriptor, const char** ppMessage) {
    bv_context* pContext = pDevice->pContext;
    const bv::winmm_functions& f = bv::winmm_context_state(pContext)->functions;
    bv::winmm_device* pState = bv::winmm_device_state(pDevice);
    // Manual reset and signalled from the start: a completion that arrives while nobody waits
    // stays visible until ResetEvent is called.
    HANDLE hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (hEvent == nullptr) {
        *ppMessage = playback ? "[WinMM] Failed to create event for fragment enqueing for the "
                                "playback device."
                              : "[WinMM] Failed to create event for fragment enqueing for the "
                                "capture device.";
        return BV_ERROR;
    }
    (playback ? pState->hEventPlayback : pState->hEventCapture) = hEvent;
    // From here on a failure needs no clean-up in this function: the event is already in the
    // device state, and winmm_init_device answers a failure with winmm_uninit_device. Without a
    // device ID, index 0 is opened.
    const UINT index = pDescriptor->pDeviceID == nullptr ? 0 : pDescriptor->pDeviceID->winmm;
    bv::winmm_caps caps;
    if (!bv::winmm_device_caps(pContext, playback, index, &caps)) {
        *ppMessage = "[WinMM] Failed to retrieve internal device caps.";
        return BV_FORMAT_NOT_SUPPORTED;
    }
    WAVEFORMATEX wf;
    std::memset(&wf, 0, sizeof(wf));
    wf.wFormatTag = WAVE_FORMAT_PCM;
    // A device reporting 8 channels is opened with 2; a count of 0 passes through and is refused
    // just below.
    wf.nChannels = caps.channels > 2 ? 2 : caps.channels;
    // Sample width and rate come from the capability flags, not from the format requested in the
    // descriptor, which is overwritten with the result further down.
    if (wf.nChannels == 0 ||
        !bv::format_from_capability_flags(caps.formats, caps.channels != 1, &wf.wBitsPerSample,
                                          &wf.nSamplesPerSec)) {
        *ppMessage = "[WinMM] Could not find appropriate format for internal device.";
        return BV_FORMAT_NOT_SUPPORTED;
    }
    // Bytes per frame, then bytes per second: 2 channels of 16 bits give 2 * 16 / 8 = 4, and at
    // 48000 Hz that makes 4 * 48000 = 192000.
    wf.nBlockAlign = static_cast<WORD>(wf.nChannels * wf.wBitsPerSample / 8);
    wf.nAvgBytesPerSec = wf.nBlockAlign * wf.nSamplesPerSec;
    // CALLBACK_EVENT makes the callback argument an event handle. The event does not tell which
    // header finished, so the waiting code has to look at WHDR_DONE as well.
    const DWORD flags = CALLBACK_EVENT | WAVE_ALLOWSYNC;
    const auto callback = reinterpret_cast<DWORD_PTR>(hEvent);
    const auto instance = reinterpret_cast<DWORD_PTR>(pDevice);
    const MMRESULT opened =
        playback ? f.waveOutOpen(&pState->hWaveOut, index, &wf, callback, instance, flags)
                 : f.waveInOpen(&pState->hWaveIn, index, &wf, callback, instance, flags);
    if (opened != MMSYSERR_NOERROR) {
        // winmm_uninit_device takes a non-null handle for an open device and would reset and close
        // it, so a failed open has to leave null.
        if (playback) pState->hWaveOut = nullptr;
        if (!playback) pState->hWaveIn = nullptr;
        *ppMessage = playback ? "[WinMM] Failed to open playback device."
                              : "[WinMM] Failed to open capture device.";
        return BV_FAILED_TO_OPEN_BACKEND_DEVICE;
    }
    // What was really opened goes back into the descriptor, because make_headers takes its sizes
    // from there. The period size follows last, since winmm_period_size is handed this same
    // descriptor.
    pDescriptor->format = bv::format_from_wave_format(&wf);
    pDescriptor->channels = wf.nChannels;
    pDescriptor->sampleRate = wf.nSamplesPerSec;
    bv_get_standard_channel_map(bv_standard_channel_map_default, wf.nChannels,
                                pDescriptor->channelMap);
    pDescriptor->periodSizeInFrames =
        bv::winmm_period_size(pDescriptor, wf.nSamplesPerSec, pConfig->performanceProfile);
    // Zero leaves the choice to this backend. The count must not stay zero, as the transfer calls
    // use it as the divisor when they advance the ring index.
    if (pDescriptor->periodCount == 0) pDescriptor->periodCount = 3;
    return BV_SUCCESS;
}

// Carves the headers and their data out of one zeroed block and prepares every header.
bv_result make_headers(bv_device* pDevice, const bv_device_descriptor* pPlayback,
                       const bv_device_descriptor* pCapture) {
    bv_context* pContext = pDevice->pContext;
    const bv::winmm_functions& f = bv::winmm_context_state(pContext)->functions;
    bv::winmm_device* pState = bv::winmm_device_state(pDevice);
    // The handles decide which sides take part: one that was not opened gets zero headers, zero
    // bytes and null pointers.
    const bool capture = pState->hWaveIn != nullptr;
    const bool playback = pState->hWaveOut != nullptr;
    const uint32_t captureHeaders = capture ? pCapture->periodCount : 0;
    const uint32_t playbackHeaders = playback ? pPlayback->periodCount : 0;
    const uint64_t capturePeriodBytes =
        capture ? uint64_t{pCapture->periodSizeInFrames} *
                      bv::frame_bytes(pCapture->format, pCapture->channels)
                : 0;
    const uint64_t playbackPeriodBytes =
        playback ? uint64_t{pPlayback->periodSizeInFrames} *
                       bv::frame_bytes(pPlayback->format, pPlayback->channels)
                 : 0;
    // The block holds capture headers, playback headers, capture data and playback data, in that
    // order. Take 3 periods of 480 frames at 4 bytes per frame on both sides: a period is 1920
    // bytes. In a 64-bit build, where WAVEHDR takes 48 bytes, the headers fill 6 * 48 = 288 bytes,
    // capture data starts at 288, playback data at 288 + 5760 = 6048, and the total is 11808.
    const uint64_t headerBytes = sizeof(WAVEHDR) * uint64_t{captureHeaders + playbackHeaders};
    const uint64_t total =
        headerBytes + capturePeriodBytes * captureHeaders + playbackPeriodBytes * playbackHeaders;
    // One period has to fit the 32-bit dwBufferLength of its header, and the whole block is held
    // below 2 GiB.
    if (capturePeriodBytes > 0xFFFFFFFFu || playbackPeriodBytes > 0xFFFFFFFFu ||
        total > 0x7FFFFFFFu)
        return BV_OUT_OF_MEMORY;
    void* pBlock = bv_malloc(static_cast<size_t>(total), &pContext->allocationCallbacks);
    if (pBlock == nullptr) return BV_OUT_OF_MEMORY;
    // The API expects dwFlags to be zero when a header is prepared.
    std::memset(pBlock, 0, static_cast<size_t>(total));
    // Stored before any header is prepared, so that the uninit path can free the block if a later
    // step fails.
    pState->pHeaderMemory = pBlock;
    auto* pHeaders = static_cast<WAVEHDR*>(pBlock);
    pState->captureHeaders = capture ? pHeaders : nullptr;
    pState->playbackHeaders = playback ? pHeaders + captureHeaders : nullptr;
    auto* pData = static_cast<uint8_t*>(pBlock) + headerBytes;
    pState->captureStaging = capture ? pData : nullptr;
    pData += capturePeriodBytes * captureHeaders;
    pState->playbackStaging = playback ? pData : nullptr;
    for (uint32_t i = 0; i < captureHeaders; ++i) {
        WAVEHDR& h = pState->captureHeaders[i];
        h.lpData = reinterpret_cast<LPSTR>(pState->captureStaging + capturePeriodBytes * i);
        h.dwBufferLength = static_cast<DWORD>(capturePeriodBytes);
        const MMRESULT r = f.waveInPrepareHeader(pState->hWaveIn, &h, sizeof(WAVEHDR));
        if (r != MMSYSERR_NOERROR) return bv::winmm_result(r);
        h.dwUser = kOwned;
        // Counted after the prepare has succeeded, because uninit unprepares exactly this many. If
        // the third header fails, the count stands at 2 and the third is left out.
        ++pState->captureHeaderCount;
    }
    for (uint32_t i = 0; i < playbackHeaders; ++i) {
        WAVEHDR& h = pState->playbackHeaders[i];
        h.lpData = reinterpret_cast<LPSTR>(pState->playbackStaging + playbackPeriodBytes * i);
        h.dwBufferLength = static_cast<DWORD>(playbackPeriodBytes);
        const MMRESULT r = f.waveOutPrepareHeader(pState->hWaveOut, &h, sizeof(WAVEHDR));
        if (r != MMSYSERR_NOERROR) return bv::winmm_result(r);
        h.dwUser = kOwned;
        ++pState->playbackHeaderCount;
    }
    return BV_SUCCESS;
}

// Waits for a queued header to come back; false when the wait itself fails. The event is reset
// before the header is looked at again, so a completion that arrives in between still wakes the
// wait, and an earlier completion does not turn the wait into a spin.
bool header_done(const WAVEHDR& header) {
    // The driver sets the flag outside this thread's control, so each check has to load it from
    // memory again.
    return (std::atomic_ref<const DWORD>(header.dwFlags).load() & WHDR_DONE) != 0;
}

// True after a wait means that the event fired, possibly for another header, which is why the
// transfer loops call header_done once more. The wait has no time limit, so the header must really
// be with the driver.
bool wait_for_header(HANDLE hEvent, const WAVEHDR& header) {
    if (header_done(header)) return true;
    ResetEvent(hEvent);
    if (header_done(header)) return true;
    return WaitForSingleObject(hEvent, INFINITE) == WAIT_OBJECT_0;
}

} // namespace

namespace bv {

bv_result winmm_init_device(bv_device* pDevice, const bv_device_config* pConfig,
                            bv_device_descriptor* pDescriptorPlayback,
                            bv_device_descriptor* pDescriptorCapture) {
    winmm_device* pState = winmm_device_state(pDevice);
    // Null handles and zero counts from the start let winmm_uninit_device run after a failure at a
    // later step and touch just what exists by then.
    std::memset(pState, 0, sizeof(*pState));
    const bv_device_type type = pConfig->deviceType;
    if (type == bv_device_type_loopback) return BV_DEVICE_TYPE_NOT_SUPPORTED;
    // The descriptor of an unused direction is not looked at, so its share mode cannot cause a
    // refusal.
    if ((uses_capture(type) && pDescriptorCapture->shareMode == bv_share_mode_exclusive) ||
        (uses_playback(type) && pDescriptorPlayback->shareMode == bv_share_mode_exclusive))
        return BV_SHARE_MODE_NOT_SUPPORTED;
    const char* pMessage = nullptr;
    bv_result result = BV_SUCCESS;
    // Capture opens before playback, and headers are made after both, since make_headers reads the
    // handles and descriptors that open_side fills in.
    if (uses_capture(type))
        result = open_side(pDevice, pConfig, false, pDescriptorCapture, &pMessage);
    if (result == BV_SUCCESS && uses_playback(type))
        result = open_side(pDevice, pConfig, true, pDescriptorPlayback, &pMessage);
    if (result == BV_SUCCESS) {
        result = make_headers(pDevice, pDescriptorPlayback, pDescriptorCapture);
        if (result != BV_SUCCESS)
            pMessage = "[WinMM] Failed to allocate memory for the intermediary buffer.";
    }
    if (result != BV_SUCCESS) {
        winmm_uninit_device(pDevice);
        if (pMessage != nullptr) bv_report_error(pDevice->pContext, pDevice, "%s", pMessage);
    }
    return result;
}

bv_result winmm_uninit_device(bv_device* pDevice) {
    bv_context* pContext = pDevice->pContext;
    const winmm_functions& f = winmm_context_state(pContext)->functions;
    winmm_device* pState = winmm_device_state(pDevice);
    // Reset first: a device with headers still queued refuses to close, and a queued header
    // cannot be unprepared.
    if (pState->hWaveIn != nullptr) {
        f.waveInReset(pState->hWaveIn);
        for (uint32_t i = 0; i < pState->captureHeaderCount; ++i)
            f.waveInUnprepareHeader(pState->hWaveIn, &pState->captureHeaders[i], sizeof(WAVEHDR));
        f.waveInClose(pState->hWaveIn);
    }
    // The event is closed after the device, which was opened with this handle as its callback.
    if (pState->hEventCapture != nullptr) CloseHandle(pState->hEventCapture);
    if (pState->hWaveOut != nullptr) {
        f.waveOutReset(pState->hWaveOut);
        for (uint32_t i = 0; i < pState->playbackHeaderCount; ++i)
            f.waveOutUnprepareHeader(pState->hWaveOut, &pState->playbackHeaders[i],
                                     sizeof(WAVEHDR));
        f.waveOutClose(pState->hWaveOut);
    }
    if (pState->hEventPlayback != nullptr) CloseHandle(pState->hEventPlayback);
    // Headers and sample data of both directions live in this block, so it has to outlast the
    // unprepare and close calls above.
    bv_free(pState->pHeaderMemory, &pContext->allocationCallbacks);
    std::memset(pState, 0, sizeof(*pState));
    return BV_SUCCESS;
}

// Starts capture alone. A device without hWaveIn succeeds at once, because output begins when
// winmm_write_frames submits its first full period.
bv_result winmm_start_device(bv_device* pDevice) {
    const winmm_functions& f = winmm_context_state(pDevice->pContext)->functions;
    winmm_device* pState = winmm_device_state(pDevice);
    if (pState->hWaveIn == nullptr) return BV_SUCCESS;
    ResetEvent(pState->hEventCapture);
    // The driver fills the headers in the order they are queued: reading starts at the first.
    pState->captureHeaderIndex = 0;
    pState->captureHeaderFramesUsed = 0;
    for (uint32_t i = 0; i < pState->captureHeaderCount; ++i) {
        WAVEHDR& h = pState->captureHeaders[i];
        // waveInReset sets WHDR_DONE on the headers it gives back. Left in place, the flag from an
        // earlier run would make the reader take a header for filled before the driver has
        // recorded into it.
        h.dwUser = kQueued;
        h.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
        const MMRESULT r = f.waveInAddBuffer(pState->hWaveIn, &h, sizeof(WAVEHDR));
        if (r != MMSYSERR_NOERROR) {
            h.dwUser = kOwned;
            // Takes back the headers queued by earlier passes of this loop, so that a later start
            // can queue them again.
            f.waveInReset(pState->hWaveIn);
            bv_report_error(pDevice->pContext, pDevice,
                            "[WinMM] Failed to attach input buffers to capture device in "
                            "preparation for capture.");
            return winmm_result(r);
        }
    }
    const MMRESULT r = f.waveInStart(pState->hWaveIn);
    if (r != MMSYSERR_NOERROR) {
        f.waveInReset(pState->hWaveIn);
        bv_report_error(pDevice->pContext, pDevice, "[WinMM] Failed to start backend device.");
        return winmm_result(r);
    }
    return BV_SUCCESS;
}

// A direction that the device type calls for but that has no handle gives BV_INVALID_ARGS. A
// failed reset is just reported, and the stop still succeeds.
bv_result winmm_stop_device(bv_device* pDevice) {
    const winmm_functions& f = winmm_context_state(pDevice->pContext)->functions;
    winmm_device* pState = winmm_device_state(pDevice);
    const bv_device_type type = pDevice->type;
    if (uses_capture(type)) {
        if (pState->hWaveIn == nullptr) return BV_INVALID_ARGS;
        if (f.waveInReset(pState->hWaveIn) != MMSYSERR_NOERROR) {
            bv_report_error(pDevice->pContext, pDevice,
                            "[WinMM] WARNING: Failed to reset capture device.");
        }
    }
    if (uses_playback(type)) {
        if (pState->hWaveOut == nullptr) return BV_INVALID_ARGS;
        for (uint32_t i = 0; i < pState->playbackHeaderCount; ++i) {
            WAVEHDR& h = pState->playbackHeaders[i];
            // No completion would come for a header the driver does not hold, and the wait has no
            // time limit.
            if (h.dwUser != kQueued) continue;
            if (!wait_for_header(pState->hEventPlayback, h)) break;
            h.dwUser = kOwned;
        }
        if (f.waveOutReset(pState->hWaveOut) != MMSYSERR_NOERROR) {
            bv_report_error(pDevice->pContext, pDevice,
                            "[WinMM] WARNING: Failed to reset playback device.");
        }
    }
    return BV_SUCCESS;
}

// Gathers the caller's frames in the current header and submits it once a full period is in. With
// periods of 480 frames and calls of 300, the first call leaves 300 in the header; the second adds
// 180, submits, and puts the remaining 120 into the next header.
bv_result winmm_write_frames(bv_device* pDevice, const void* pFrames, uint32_t frameCount,
                             uint32_t* pFramesWritten) {
    const winmm_functions& f = winmm_context_state(pDevice->pContext)->functions;
    winmm_device* pState = winmm_device_state(pDevice);
    const uint32_t frameBytes =
        frame_bytes(pDevice->playback.internalFormat, pDevice->playback.internalChannels);
    // The header data was sized from the descriptors at init, so this must be the same period
    // size; a larger one would make the copy run past the header's data.
    const uint32_t periodFrames = pDevice->playback.internalPeriodSizeInFrames;
    const auto* pIn = static_cast<const uint8_t*>(pFrames);
    uint32_t written = 0;
    bv_result result = BV_SUCCESS;
    while (written < frameCount) {
        WAVEHDR& h = pState->playbackHeaders[pState->playbackHeaderIndex];
        if (h.dwUser == kQueued) {
            if (!wait_for_header(pState->hEventPlayback, h)) {
                result = BV_ERROR;
                break;
            }
            // The wake-up may belong to another header. Ownership changes when this header's own
            // flag is set; otherwise the loop comes round and waits again.
            if (header_done(h)) {
                h.dwUser = kOwned;
                pState->playbackHeaderFramesUsed = 0;
            }
            // Leaving the started state ends the call early with BV_SUCCESS and a short count, so
            // callers must compare the written frames with what they asked for.
            if (device_state(pDevice) != BV_STATE_STARTED) break;
            continue;
        }
        const uint32_t n =
            min_u32(frameCount - written, periodFrames - pState->playbackHeaderFramesUsed);
        std::memcpy(h.lpData + size_t{pState->playbackHeaderFramesUsed} * frameBytes,
                    pIn + size_t{written} * frameBytes, size_t{n} * frameBytes);
        pState->playbackHeaderFramesUsed += n;
        written += n;
        if (pState->playbackHeaderFramesUsed == periodFrames) {
            // Flag and event are cleared before the submit, because the driver may finish the
            // header at any moment after it and a later clear would wipe out that completion.
            // Resetting the event hides no other header, since wait_for_header looks at the flag
            // first.
            h.dwUser = kQueued;
            h.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
            ResetEvent(pState->hEventPlayback);
            const MMRESULT r = f.waveOutWrite(pState->hWaveOut, &h, sizeof(WAVEHDR));
            if (r != MMSYSERR_NOERROR) {
                // Index and fill level stay as they are, so the header remains full: the next call
                // with frames to write copies zero frames into it and submits it again. Its frames
                // are already counted as written.
                h.dwUser = kOwned;
                bv_report_error(pDevice->pContext, pDevice, "[WinMM] waveOutWrite() failed.");
                result = winmm_result(r);
                break;
            }
            pState->playbackHeaderFramesUsed = 0;
            // Wraps at the end of the ring: with 3 headers the index runs 0, 1, 2, 0.
            pState->playbackHeaderIndex =
                (pState->playbackHeaderIndex + 1) % pState->playbackHeaderCount;
        }
    }
    if (pFramesWritten != nullptr) *pFramesWritten = written;
    return result;
}

// The counterpart of winmm_write_frames: it copies out of the oldest header and gives it back to
// the driver once a whole period has been taken. A call may stop inside a period, and
// captureHeaderFramesUsed remembers where the next one goes on.
bv_result winmm_read_frames(bv_device* pDevice, void* pFrames, uint32_t frameCount,
                            uint32_t* pFramesRead) {
    const winmm_functions& f = winmm_context_state(pDevice->pContext)->functions;
    winmm_device* pState = winmm_device_state(pDevice);
    const uint32_t frameBytes =
        frame_bytes(pDevice->capture.internalFormat, pDevice->capture.internalChannels);
    const uint32_t periodFrames = pDevice->capture.internalPeriodSizeInFrames;
    auto* pOut = static_cast<uint8_t*>(pFrames);
    uint32_t read = 0;
    bv_result result = BV_SUCCESS;
    while (read < frameCount) {
        WAVEHDR& h = pState->captureHeaders[pState->captureHeaderIndex];
        if (h.dwUser == kQueued) {
            if (!wait_for_header(pState->hEventCapture, h)) {
                result = BV_ERROR;
                break;
            }
            // Once the header is back, reading starts at its first frame; a wake-up for another
            // header leads to another wait.
            if (header_done(h)) {
                h.dwUser = kOwned;
                pState->captureHeaderFramesUsed = 0;
            }
            if (device_state(pDevice) != BV_STATE_STARTED) break;
            continue;
        }
        const uint32_t n =
            min_u32(frameCount - read, periodFrames - pState->captureHeaderFramesUsed);
        std::memcpy(pOut + size_t{read} * frameBytes,
                    h.lpData + size_t{pState->captureHeaderFramesUsed} * frameBytes,
                    size_t{n} * frameBytes);
        pState->captureHeaderFramesUsed += n;
        read += n;
        if (pState->captureHeaderFramesUsed == periodFrames) {
            // The header goes back after its last frame has been copied out, as the driver may
            // overwrite the data from then on. Flag and event are cleared first so that the next
            // completion is not erased.
            h.dwUser = kQueued;
            h.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
            ResetEvent(pState->hEventCapture);
            const MMRESULT r = f.waveInAddBuffer(pState->hWaveIn, &h, sizeof(WAVEHDR));
            if (r != MMSYSERR_NOERROR) {
                // The used-up header stays current, so the next call that wants frames copies none
                // from it and tries to queue it again.
                h.dwUser = kOwned;
                bv_report_error(pDevice->pContext, pDevice, "[WinMM] waveInAddBuffer() failed.");
                result = winmm_result(r);
                break;
            }
            pState->captureHeaderFramesUsed = 0;
            pState->captureHeaderIndex =
                (pState->captureHeaderIndex + 1) % pState->captureHeaderCount;
        }
    }
    // Filled in on errors too, so the caller learns how many frames were copied before the
    // failure.
    if (pFramesRead != nullptr) *pFramesRead = read;
    return result;
}

} // namespace bv
