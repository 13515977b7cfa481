// DirectSound devices: the capture buffer, the primary and secondary playback buffers, and what
// the descriptors receive.
#include "backends/dsound/dsound.h"
#include "backends/wasapi/wasapi.h"
#include "device/backend.h"

#include <cstring>

namespace {

// The sample format, channels, rate and map of a buffer's actual format into a descriptor.
bool answer_format(const WAVEFORMATEX* pFormat, bv_device_descriptor* pDescriptor) {
    // A copy in the larger structure lets plain and extensible formats be read in the same way.
    WAVEFORMATEXTENSIBLE wf;
    bv::copy_wave_format(pFormat, &wf);
    const bv_format format = bv::format_from_wave_format(&wf.Format);
    // Returns before the descriptor is touched, so a refused format leaves the request as it was.
    if (format == bv_format_unknown || wf.Format.nChannels == 0) return false;
    // Only the extensible form carries a speaker mask. For the others, 0 leaves the choice of map
    // to the conversion function.
    const DWORD mask = wf.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? wf.dwChannelMask : 0;
    pDescriptor->format = format;
    // The count is taken from the function that fills the map, so the two agree.
    pDescriptor->channels =
        bv::channel_map_from_channel_mask(mask, wf.Format.nChannels, pDescriptor->channelMap);
    pDescriptor->sampleRate = wf.Format.nSamplesPerSec;
    return true;
}

// The wave format a descriptor asks for: no channels means 2, no rate 48000, the unknown format
// f32.
bool descriptor_wave_format(const bv_device_descriptor* pDescriptor, WAVEFORMATEXTENSIBLE* pWF) {
    const bv_format format =
        pDescriptor->format == bv_format_unknown ? bv_format_f32 : pDescriptor->format;
    const uint32_t channels = pDescriptor->channels == 0 ? 2 : pDescriptor->channels;
    const uint32_t rate = pDescriptor->sampleRate == 0 ? 48000 : pDescriptor->sampleRate;
    // Without a channel count the descriptor's map describes nothing, so none is passed. An empty
    // descriptor thus asks for f32, 2 channels and 48000 Hz, at 8 bytes a frame.
    const bv_channel* pMap = pDescriptor->channels == 0 ? nullptr : pDescriptor->channelMap;
    return bv::make_wave_format(format, channels, rate, pMap, pWF);
}

// Reports no error itself, because init_capture calls it twice and words the two failures
// differently.
bv_result create_capture_buffer(bv::dsound_device* pState, WAVEFORMATEXTENSIBLE* pWF,
                                DWORD bufferBytes) {
    DSCBUFFERDESC desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    desc.dwBufferBytes = bufferBytes;
    desc.lpwfxFormat = &pWF->Format;
    const HRESULT hr =
        pState->pCapture->CreateCaptureBuffer(&desc, &pState->pCaptureBuffer, nullptr);
    if (FAILED(hr)) {
        // Nulled so that dsound_uninit_device finds nothing to release here.
        pState->pCaptureBuffer = nullptr;
        return bv_result_from_hresult(hr);
    }
    return BV_SUCCESS;
}

// Capture runs in the device's own format, not the requested one. Whatever has been created by the
// time of a failure stays in the device's state, and dsound_init_device releases it.
bv_result init_capture(bv_device* pDevice, const bv_device_config* pConfig,
                       bv_device_descriptor* pDescriptor) {
    bv_context* pContext = pDevice->pContext;
    bv::dsound_device* pState = bv::dsound_device_state(pDevice);
    WAVEFORMATEXTENSIBLE wf;
    // Fails for a format that cannot be expressed before any device is opened. Channels, bits and
    // rate are replaced below by what the device offers.
    if (!descriptor_wave_format(pDescriptor, &wf)) return BV_FORMAT_NOT_SUPPORTED;
    bv_result result = bv::dsound_open_capture(pContext, pDescriptor->pDeviceID,
                                               pDescriptor->shareMode, &pState->pCapture);
    if (result != BV_SUCCESS) return result;
    WORD channels = 0;
    WORD bits = 0;
    DWORD rate = 0;
    result = bv::dsound_capture_caps(pContext, pState->pCapture, &channels, &bits, &rate);
    if (result != BV_SUCCESS) return result;
    // Zero channels would make the frame size 0, and with it the buffer size.
    if (channels == 0) return BV_FORMAT_NOT_SUPPORTED;
    wf.Format.nChannels = channels;
    wf.Format.wBitsPerSample = bits;
    wf.Format.nSamplesPerSec = rate;
    // These two follow from the fields above and must be recomputed with them. Two channels of 16
    // bits at 48000 Hz give 4 bytes a frame and 192000 bytes a second.
    wf.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    wf.Format.nAvgBytesPerSec = wf.Format.nBlockAlign * rate;
    wf.Samples.wValidBitsPerSample = bits;
    bv_channel map[BV_MAX_CHANNELS];
    bv_get_standard_channel_map(bv_standard_channel_map_microsoft, channels, map);
    // The mask must describe the device's channel count, since the one from the request may belong
    // to another count.
    wf.dwChannelMask = bv::channel_mask_from_channel_map(map, channels);
    WAVEFORMATEXTENSIBLE pcm;
    bv::make_wave_format(bv_format_s16, channels, rate, map, &pcm);
    // The request may have been for float samples, but the depth taken from the capabilities is
    // integer PCM. The subformat is therefore borrowed from an s16 format.
    wf.SubFormat = pcm.SubFormat;

    const uint32_t period = bv::dsound_period_size(pDescriptor, rate, pConfig->performanceProfile);
    // Three periods unless the client asks for another count.
    const uint32_t periods = pDescriptor->periodCount == 0 ? 3 : pDescriptor->periodCount;
    // The size is in bytes: 3 periods of 960 frames at 4 bytes a frame make 11520.
    result = create_capture_buffer(pState, &wf, periods * wf.Format.nBlockAlign * period);
    if (result != BV_SUCCESS) {
        bv_report_error(pContext, nullptr,
                        "[DirectSound] IDirectSoundCapture_CreateCaptureBuffer() failed for "
                        "capture device.");
        return result;
    }
    // GetFormat may write more than the basic structure, so the space is generous, and it is
    // aligned to be read as an extensible format.
    alignas(WAVEFORMATEXTENSIBLE) unsigned char actual[1024];
    std::memset(actual, 0, sizeof(actual));
    const HRESULT hr = pState->pCaptureBuffer->GetFormat(reinterpret_cast<WAVEFORMATEX*>(actual),
                                                         sizeof(actual), nullptr);
    // On success this overwrites the requested format, channels, map and rate with those of the
    // buffer.
    if (FAILED(hr) || !answer_format(reinterpret_cast<WAVEFORMATEX*>(actual), pDescriptor)) {
        bv_report_error(pContext, nullptr,
                        "[DirectSound] Failed to retrieve the actual format of the capture "
                        "device's buffer.");
        // A failed call passes on its own code; a format that was read but cannot be used becomes
        // BV_FORMAT_NOT_SUPPORTED.
        return FAILED(hr) ? bv_result_from_hresult(hr) : BV_FORMAT_NOT_SUPPORTED;
    }
    // The driver may have chosen another format: the buffer must still hold whole periods of it.
    const uint32_t actualFrameBytes = bv::frame_bytes(pDescriptor->format, pDescriptor->channels);
    const DWORD bufferBytes = periods * wf.Format.nBlockAlign * period;
    // Works back from bytes to frames in a period. If 11520 bytes were asked for at 4 bytes a
    // frame and the driver uses 8, then 11520 / 8 / 3 is 480 and not 960, so the buffer is made
    // again with 23040 bytes.
    if (bufferBytes / actualFrameBytes / periods != period) {
        pState->pCaptureBuffer->Release();
        // Cleared before the second attempt, so that the released buffer cannot be released again.
        pState->pCaptureBuffer = nullptr;
        WAVEFORMATEXTENSIBLE actualFormat;
        bv::copy_wave_format(reinterpret_cast<WAVEFORMATEX*>(actual), &actualFormat);
        result = create_capture_buffer(pState, &actualFormat, periods * actualFrameBytes * period);
        if (result != BV_SUCCESS) {
            bv_report_error(pContext, nullptr,
                            "[DirectSound] Second attempt at "
                            "IDirectSoundCapture_CreateCaptureBuffer() failed for capture "
                            "device.");
            return result;
        }
    }
    // Written last: dsound_period_size has to see the client's request, and the data loop has to
    // see the values the buffer was made with.
    pDescriptor->periodSizeInFrames = period;
    pDescriptor->periodCount = periods;
    return BV_SUCCESS;
}

// The rate a playback device without a requested rate runs at.
DWORD default_playback_rate(const DSCAPS& caps) {
    // Without a continuous range the device's maximum secondary rate is taken.
    if ((caps.dwFlags & DSCAPS_CONTINUOUSRATE) == 0) return caps.dwMaxSecondarySampleRate;
    // The device's limits are narrowed to 8000 to 384000, so a range of 100 to 200000 is searched
    // from 8000 to 200000.
    const DWORD low = caps.dwMinSecondarySampleRate < 8000 ? 8000 : caps.dwMinSecondarySampleRate;
    const DWORD high =
        caps.dwMaxSecondarySampleRate > 384000 ? 384000 : caps.dwMaxSecondarySampleRate;
    // A device with a single rate gets that rate even if it is not in the standard table.
    if (low == high) return high;
    for (const uint32_t rate : bv::kDsoundStandardRates) {
        // The first match wins, so the order of the table is the order of preference.
        if (rate >= low && rate <= high) return rate;
    }
    return 0;
}

// The primary buffer settles the format first, and the secondary buffer, which the data loop
// writes to, is then made to fit. As with capture, dsound_init_device releases what a failure
// leaves behind.
bv_result init_playback(bv_device* pDevice, const bv_device_config* pConfig,
                        bv_device_descriptor* pDescriptor) {
    bv_context* pContext = pDevice->pContext;
    bv::dsound_device* pState = bv::dsound_device_state(pDevice);
    WAVEFORMATEXTENSIBLE wf;
    if (!descriptor_wave_format(pDescriptor, &wf)) return BV_FORMAT_NOT_SUPPORTED;
    bv_result result = bv::dsound_open_playback(pContext, pDescriptor->pDeviceID,
                                                pDescriptor->shareMode, &pState->pPlayback);
    if (result != BV_SUCCESS) return result;

    DSBUFFERDESC desc;
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    // DirectSound wants no size and no format for a primary buffer at creation, so those fields
    // stay zero and the format is set afterwards with SetFormat.
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME;
    HRESULT hr =
        pState->pPlayback->CreateSoundBuffer(&desc, &pState->pPlaybackPrimaryBuffer, nullptr);
    if (FAILED(hr)) {
        pState->pPlaybackPrimaryBuffer = nullptr;
        bv_report_error(pContext, nullptr,
                        "[DirectSound] IDirectSound_CreateSoundBuffer() failed for playback "
                        "device's primary buffer.");
        return bv_result_from_hresult(hr);
    }
    DSCAPS caps;
    std::memset(&caps, 0, sizeof(caps));
    caps.dwSize = sizeof(caps);
    hr = pState->pPlayback->GetCaps(&caps);
    if (FAILED(hr)) {
        bv_report_error(pContext, nullptr,
                        "[DirectSound] IDirectSound_GetCaps() failed for playback device.");
        return bv_result_from_hresult(hr);
    }
    // Only a count the client left open is taken from the speaker setup. Frame size and byte rate
    // must follow: 6 channels of f32 at 48000 Hz give 24 bytes a frame and 1152000 bytes a second.
    if (pDescriptor->channels == 0) {
        DWORD mask = 0;
        const uint32_t channels = bv::dsound_playback_channels(pState->pPlayback, caps, &mask);
        wf.Format.nChannels = static_cast<WORD>(channels);
        wf.Format.nBlockAlign = static_cast<WORD>(channels * wf.Format.wBitsPerSample / 8);
        wf.Format.nAvgBytesPerSec = wf.Format.nBlockAlign * wf.Format.nSamplesPerSec;
        wf.dwChannelMask = mask;
    }
    if (pDescriptor->sampleRate == 0) {
        wf.Format.nSamplesPerSec = default_playback_rate(caps);
        // Comes after the channel step because it needs the final frame size.
        wf.Format.nAvgBytesPerSec = wf.Format.nBlockAlign * wf.Format.nSamplesPerSec;
    }
    // This is only a request, and the device may settle on something near it. The format is
    // therefore read back below instead of being assumed.
    hr = pState->pPlaybackPrimaryBuffer->SetFormat(&wf.Format);
    if (FAILED(hr)) {
        bv_report_error(pContext, nullptr,
                        "[DirectSound] Failed to set format of playback device's primary buffer.");
        return bv_result_from_hresult(hr);
    }
    alignas(WAVEFORMATEXTENSIBLE) unsigned char actual[1024];
    std::memset(actual, 0, sizeof(actual));
    hr = pState->pPlaybackPrimaryBuffer->GetFormat(reinterpret_cast<WAVEFORMATEX*>(actual),
                                                   sizeof(actual), nullptr);
    // From here on the descriptor holds the actual format, and everything below is computed from
    // it.
    if (FAILED(hr) || !answer_format(reinterpret_cast<WAVEFORMATEX*>(actual), pDescriptor)) {
        bv_report_error(pContext, nullptr,
                        "[DirectSound] Failed to retrieve the actual format of the playback "
                        "device's primary buffer.");
        return FAILED(hr) ? bv_result_from_hresult(hr) : BV_FORMAT_NOT_SUPPORTED;
    }
    // Uses the answered rate, so the period is counted in frames the device really plays.
    const uint32_t period =
        bv::dsound_period_size(pDescriptor, pDescriptor->sampleRate, pConfig->performanceProfile);
    const uint32_t periods = pDescriptor->periodCount == 0 ? 3 : pDescriptor->periodCount;
    // The secondary buffer is written in the format the primary buffer took.
    WAVEFORMATEXTENSIBLE secondary;
    bv::make_wave_format(pDescriptor->format, pDescriptor->channels, pDescriptor->sampleRate,
                         pDescriptor->channelMap, &secondary);
    // The structure still holds the primary buffer's flags, so it is cleared before it is used
    // again.
    std::memset(&desc, 0, sizeof(desc));
    desc.dwSize = sizeof(desc);
    // Global focus keeps the sound audible when another window is in front. The second position
    // flag gives a more exact play cursor, which the data loop relies on.
    desc.dwFlags = DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    // The loop's playback_ring works out the same size from the device's internal format, period
    // and count, so the two calculations must stay alike.
    desc.dwBufferBytes =
        bv::frame_bytes(pDescriptor->format, pDescriptor->channels) * periods * period;
    desc.lpwfxFormat = &secondary.Format;
    hr = pState->pPlayback->CreateSoundBuffer(&desc, &pState->pPlaybackBuffer, nullptr);
    if (FAILED(hr)) {
        // Nulled for the same reason as the primary buffer: the clean-up releases every pointer
        // that is not null.
        pState->pPlaybackBuffer = nullptr;
        bv_report_error(pContext, nullptr,
                        "[DirectSound] IDirectSound_CreateSoundBuffer() failed for playback "
                        "device's secondary buffer.");
        return bv_result_from_hresult(hr);
    }
    pDescriptor->periodSizeInFrames = period;
    pDescriptor->periodCount = periods;
    return BV_SUCCESS;
}

// Takes the pointer by reference and clears it, so releasing twice does nothing the second time.
template <typename T> void release(T*& p) {
    if (p != nullptr) p->Release();
    p = nullptr;
}

} // namespace

namespace bv {

bv_result dsound_init_device(bv_device* pDevice, const bv_device_config* pConfig,
                             bv_device_descriptor* pDescriptorPlayback,
                             bv_device_descriptor* pDescriptorCapture) {
    // Must come before the first failure path. The clean-up then finds each pointer either null or
    // owned.
    std::memset(dsound_device_state(pDevice), 0, sizeof(dsound_device));
    const bv_device_type type = pConfig->deviceType;
    if (type == bv_device_type_loopback) return BV_DEVICE_TYPE_NOT_SUPPORTED;
    // Duplex goes through both branches, capture first.
    if (type == bv_device_type_capture || type == bv_device_type_duplex) {
        const bv_result result = init_capture(pDevice, pConfig, pDescriptorCapture);
        if (result != BV_SUCCESS) {
            dsound_uninit_device(pDevice);
            return result;
        }
    }
    if (type == bv_device_type_playback || type == bv_device_type_duplex) {
        const bv_result result = init_playback(pDevice, pConfig, pDescriptorPlayback);
        if (result != BV_SUCCESS) {
            // For duplex this also releases the capture side that has already been opened.
            dsound_uninit_device(pDevice);
            return result;
        }
    }
    return BV_SUCCESS;
}

bv_result dsound_uninit_device(bv_device* pDevice) {
    dsound_device* pState = dsound_device_state(pDevice);
    // Each buffer goes before the object that created it. Null pointers are skipped, so this also
    // serves a device that was only partly initialised.
    release(pState->pCaptureBuffer);
    release(pState->pCapture);
    release(pState->pPlaybackBuffer);
    release(pState->pPlaybackPrimaryBuffer);
    release(pState->pPlayback);
    return BV_SUCCESS;
}

} // namespace bv
