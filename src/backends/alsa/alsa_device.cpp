// An ALSA device: one PCM per direction, opened non-blocking with interleaved read/write access,
// moved by the device's worker thread. A transfer that would block waits in poll() on the PCM's
// descriptors and the device's wake descriptor, so a stop never waits on a blocked read or
// write; an underrun or overrun is recovered, counted, and the transfer goes on.
#include "backends/alsa/alsa_internal.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using bv::alsa::api;
using bv::alsa::api_view;
using bv::alsa::device_state_of;

// Room for the PCM's own descriptors; wait_ready sizes its array one larger, because slot 0 holds
// the wake descriptor.
constexpr int kMaxPollDescriptors = 16;
// A backstop for a poll that nothing wakes: the state is looked at again at least this often.
constexpr int kPollTimeoutMs = 100;

// Null when the device has no PCM in that direction, which start_device and stop_device use to
// skip the unused side.
snd_pcm_t* pcm_of(bv_device* pDevice, bool capture) {
    auto& s = device_state_of(pDevice);
    return static_cast<snd_pcm_t*>(capture ? s.pCapturePcm : s.pPlaybackPcm);
}

// Asked again before each attempt to move frames, so a state change ends a transfer at its next
// turn.
bool started(const bv_device* pDevice) {
    return bv::device_state(pDevice) == BV_STATE_STARTED;
}

// Picks the requested format when the PCM takes it, else the first it takes by the library's
// priority; unknown when it takes none of them.
bv_format pick_format(const api_view& alsa, snd_pcm_t* pPcm, snd_pcm_hw_params_t* pParams,
                      bv_format requested) {
    // Testing leaves pParams unchanged; configure narrows it afterwards with the format returned
    // here. An unknown request goes straight to the priority list, since it has no ALSA
    // counterpart to test.
    if (requested != bv_format_unknown &&
        alsa.snd_pcm_hw_params_test_format(pPcm, pParams, bv::alsa::format_to_alsa(requested)) == 0)
        return requested;
    for (const bv_format format : bv::alsa::kFormatsByPriority) {
        if (alsa.snd_pcm_hw_params_test_format(pPcm, pParams, bv::alsa::format_to_alsa(format)) ==
            0)
            return format;
    }
    return bv_format_unknown;
}

// Hardware parameters near the request, then software parameters (wake-up at a period; playback
// starts once a period is queued, capture at the first read). Fills the descriptor with what
// the PCM took.
bv_result configure(bv_device* pDevice, snd_pcm_t* pPcm, bool capture,
                    bv_device_descriptor* pDescriptor, bv_performance_profile profile) {
    // The hardware steps depend on their order: each call narrows pHw, so later values are chosen
    // among what the earlier ones left possible. The near calls write the value they settled on
    // back into channels, rate, period and periods. Asking a stereo-only PCM for 6 channels, for
    // example, leaves 2 in channels.
    bv_context* pContext = pDevice->pContext;
    const api_view alsa = api(pContext);
    snd_pcm_hw_params_t* pHw = nullptr;
    if (alsa.snd_pcm_hw_params_malloc(&pHw) != 0) return BV_OUT_OF_MEMORY;
    // Failure is assumed until the last hardware step succeeds. pStep names the step for the log,
    // and the format step alone replaces the result code.
    bv_result result = BV_FAILED_TO_OPEN_BACKEND_DEVICE;
    const char* pStep = "hardware parameters";
    bv_format format = bv_format_unknown;
    // Zero in the descriptor means no preference: stereo, 48000 Hz and 3 periods are then the
    // starting points.
    unsigned int channels = pDescriptor->channels != 0 ? pDescriptor->channels : 2;
    unsigned int rate = pDescriptor->sampleRate != 0 ? pDescriptor->sampleRate : 48000;
    snd_pcm_uframes_t period = 0;
    unsigned int periods = pDescriptor->periodCount != 0 ? pDescriptor->periodCount : 3;
    int dir = 0;
    if (alsa.snd_pcm_hw_params_any(pPcm, pHw) < 0) {
        pStep = "hardware parameters";
    } else if (alsa.snd_pcm_hw_params_set_access(pPcm, pHw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) {
        pStep = "interleaved access";
    } else if ((format = pick_format(alsa, pPcm, pHw, pDescriptor->format)) == bv_format_unknown ||
               alsa.snd_pcm_hw_params_set_format(pPcm, pHw, bv::alsa::format_to_alsa(format)) < 0) {
        pStep = "format";
        result = BV_FORMAT_NOT_SUPPORTED;
    } else if (alsa.snd_pcm_hw_params_set_channels_near(pPcm, pHw, &channels) < 0 ||
               channels == 0 || channels > BV_MAX_CHANNELS) {
        pStep = "channels";
    } else if (alsa.snd_pcm_hw_params_set_rate_near(pPcm, pHw, &rate, &dir) < 0) {
        pStep = "rate";
    } else {
        // The period is computed from the rate the PCM granted, not the one requested, so this
        // must follow set_rate_near. If the calculation gives 0, a hundredth of a second is used:
        // at 48000 Hz, 48000 / 100 = 480 frames, or 10 ms.
        period = bv_calculate_buffer_size_in_frames_from_descriptor(pDescriptor, rate, profile);
        if (period == 0) period = rate / 100;
        // The library both reads dir as a rounding direction and writes it back, so it is cleared
        // before each further near call, lest the rounding of the previous value steer the next.
        dir = 0;
        if (alsa.snd_pcm_hw_params_set_period_size_near(pPcm, pHw, &period, &dir) < 0) {
            pStep = "period size";
        } else if ((dir = 0, alsa.snd_pcm_hw_params_set_periods_near(pPcm, pHw, &periods, &dir)) <
                   0) {
            pStep = "period count";
        } else if (alsa.snd_pcm_hw_params(pPcm, pHw) < 0) {
            pStep = "hardware parameters";
        } else {
            result = BV_SUCCESS;
        }
    }
    // Freed ahead of the result check so that success and failure both release it. The PCM keeps
    // the configuration installed by snd_pcm_hw_params.
    alsa.snd_pcm_hw_params_free(pHw);
    if (result != BV_SUCCESS) {
        bv_report_error(pContext, pDevice, "[ALSA] Failed to set the %s.", pStep);
        return result;
    }

    snd_pcm_sw_params_t* pSw = nullptr;
    if (alsa.snd_pcm_sw_params_malloc(&pSw) != 0) return BV_OUT_OF_MEMORY;
    // These need the hardware setup installed first, and use the granted period. With 480 frames,
    // poll reports the PCM ready once 480 can be moved, and playback begins by itself when 480 are
    // queued. The chain stops at the first failing call.
    const bool swSet =
        alsa.snd_pcm_sw_params_current(pPcm, pSw) >= 0 &&
        alsa.snd_pcm_sw_params_set_avail_min(pPcm, pSw, period) >= 0 &&
        alsa.snd_pcm_sw_params_set_start_threshold(pPcm, pSw, capture ? 1 : period) >= 0 &&
        alsa.snd_pcm_sw_params(pPcm, pSw) >= 0;
    alsa.snd_pcm_sw_params_free(pSw);
    if (!swSet) {
        bv_report_error(pContext, pDevice, "%s", "[ALSA] Failed to set the software parameters.");
        return BV_FAILED_TO_OPEN_BACKEND_DEVICE;
    }

    // Written after both parameter sets are in place, so a failed configure leaves the caller's
    // request untouched. The channel map follows the granted channel count and uses ALSA's speaker
    // order.
    pDescriptor->format = format;
    pDescriptor->channels = channels;
    pDescriptor->sampleRate = rate;
    bv_get_standard_channel_map(bv_standard_channel_map_alsa, channels, pDescriptor->channelMap);
    pDescriptor->periodSizeInFrames = static_cast<uint32_t>(period);
    pDescriptor->periodCount = periods;
    return BV_SUCCESS;
}

bv_result open_pcm(bv_device* pDevice, bool capture, bv_device_descriptor* pDescriptor,
                   bv_performance_profile profile) {
    bv_context* pContext = pDevice->pContext;
    const char* pName = bv::alsa::pcm_name(pDescriptor->pDeviceID);
    if (pName == nullptr) return BV_NO_DEVICE;
    snd_pcm_t* pPcm = nullptr;
    // SND_PCM_NONBLOCK makes a busy device fail here instead of waiting for it. It also stays in
    // force for later reads and writes, which return -EAGAIN where they would block; transfer
    // depends on that.
    const int opened = api(pContext).snd_pcm_open(
        &pPcm, pName, capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (opened < 0) {
        bv_report_error(pContext, pDevice, "[ALSA] Failed to open %s: %s", pName,
                        api(pContext).snd_strerror(opened));
        // A PCM that does not exist is told apart from one that cannot be opened now: -ENOENT
        // gives BV_NO_DEVICE, -EBUSY gives BV_FAILED_TO_OPEN_BACKEND_DEVICE.
        return opened == -ENOENT || opened == -ENODEV ? BV_NO_DEVICE
                                                      : BV_FAILED_TO_OPEN_BACKEND_DEVICE;
    }
    (capture ? device_state_of(pDevice).pCapturePcm : device_state_of(pDevice).pPlaybackPcm) = pPcm;
    // The handle is already stored in the device state, so if this fails, init_device closes the
    // PCM through release_device.
    return configure(pDevice, pPcm, capture, pDescriptor, profile);
}

// Handles a partly initialised device: null PCMs and a negative descriptor are skipped. Everything
// closed is reset to those values, so a repeated call closes nothing twice.
void release_device(bv_device* pDevice) {
    auto& s = device_state_of(pDevice);
    const api_view alsa = api(pDevice->pContext);
    for (void*& pPcm : {std::ref(s.pPlaybackPcm), std::ref(s.pCapturePcm)}) {
        if (pPcm != nullptr) alsa.snd_pcm_close(static_cast<snd_pcm_t*>(pPcm));
        pPcm = nullptr;
    }
    if (s.wakeFd >= 0) close(s.wakeFd);
    s.wakeFd = -1;
}

void clear_wake(bv_device* pDevice) {
    uint64_t count = 0;
    // One read returns the eventfd's whole count and resets it to zero; the next fails with EAGAIN
    // and ends the loop. On a blocking descriptor that second read would hang, hence EFD_NONBLOCK
    // in init_device.
    while (read(device_state_of(pDevice).wakeFd, &count, sizeof(count)) > 0) {
    }
}

// Waits until the PCM can move frames, the device is woken, or the backstop passes.
void wait_ready(bv_device* pDevice, snd_pcm_t* pPcm) {
    const api_view alsa = api(pDevice->pContext);
    pollfd fds[kMaxPollDescriptors + 1];
    // The wake count is not consumed here. It stays readable until clear_wake at the next start,
    // so a wake written just before this poll is not lost.
    fds[0] = {device_state_of(pDevice).wakeFd, POLLIN, 0};
    const int count = alsa.snd_pcm_poll_descriptors(pPcm, fds + 1, kMaxPollDescriptors);
    // If the PCM supplies no descriptors, the wake descriptor is polled alone, and the wait ends
    // by a wake, the timeout or a poll error.
    const int total = 1 + (count > 0 ? count : 0);
    // Timeout and interruption need no separate handling: transfer checks the state and tries the
    // move again.
    if (poll(fds, static_cast<nfds_t>(total), kPollTimeoutMs) <= 0) return;
    if (fds[0].revents != 0) return; // woken: the caller looks at the state
    // The translated events are not examined. The next read or write tells whether frames can
    // move, and returns the error if the PCM has failed.
    unsigned short events = 0;
    // Plugins translate their descriptors' events (and clear them) here.
    alsa.snd_pcm_poll_descriptors_revents(pPcm, fds + 1, static_cast<unsigned int>(count), &events);
}

// After an error of a transfer: recovers an underrun, overrun or suspend (counted) and answers
// true to go on, false for an error that ends the run.
bool recover(bv_device* pDevice, snd_pcm_t* pPcm, long error, bool capture) {
    // -EPIPE is an underrun or overrun, -ESTRPIPE a suspended stream. Other errors end the
    // transfer with BV_IO_ERROR.
    if (error != -EPIPE && error != -ESTRPIPE) return false;
    const api_view alsa = api(pDevice->pContext);
    if (alsa.snd_pcm_recover(pPcm, static_cast<int>(error), 1) < 0) return false;
    // Counted after the recovery succeeded. Relaxed order is enough, as the count publishes no
    // other data.
    std::atomic_ref<uint32_t>(device_state_of(pDevice).xrunsRecovered)
        .fetch_add(1, std::memory_order_relaxed);
    // Recovery from an overrun leaves the PCM prepared but not running, so capture is started
    // again here. Playback restarts itself once the writes reach its start threshold.
    if (capture) alsa.snd_pcm_start(pPcm);
    return true;
}

// Moves frameCount frames through the PCM in either direction.
template <typename Transfer>
bv_result transfer(bv_device* pDevice, bool capture, uint32_t frameCount, uint32_t* pDone,
                   Transfer move) {
    snd_pcm_t* pPcm = pcm_of(pDevice, capture);
    uint32_t done = 0;
    bv_result result = BV_SUCCESS;
    // For 480 frames, a move of 300 followed by -EAGAIN waits, then asks for the remaining 180 at
    // offset 300. If the device leaves the started state in between, the loop ends with BV_SUCCESS
    // and 300 done, so callers must look at the count as well as the result.
    while (done < frameCount && started(pDevice)) {
        const snd_pcm_sframes_t moved = move(pPcm, done, frameCount - done);
        if (moved > 0) {
            done += static_cast<uint32_t>(moved);
        } else if (moved == -EAGAIN || moved == 0) {
            wait_ready(pDevice, pPcm);
        } else if (!recover(pDevice, pPcm, moved, capture)) {
            bv_report_error(pDevice->pContext, pDevice, "[ALSA] %s failed: %s",
                            capture ? "Reading" : "Writing",
                            api(pDevice->pContext).snd_strerror(static_cast<int>(moved)));
            result = BV_IO_ERROR;
            break;
        }
    }
    // Frames moved before an error are still reported.
    if (pDone != nullptr) *pDone = done;
    return result;
}

} // namespace

namespace bv::alsa {

bv_result init_device(bv_device* pDevice, const bv_device_config* pConfig,
                      bv_device_descriptor* pPlayback, bv_device_descriptor* pCapture) {
    auto& s = device_state_of(pDevice);
    std::memset(&s, 0, sizeof(s));
    // Zero is a valid descriptor, so the cleared state needs -1 to mean that none is open.
    s.wakeFd = -1;
    const bv_device_type type = pConfig->deviceType;
    if (type == bv_device_type_loopback) return BV_DEVICE_TYPE_NOT_SUPPORTED;
    const bool capture = type == bv_device_type_capture || type == bv_device_type_duplex;
    const bool playback = type == bv_device_type_playback || type == bv_device_type_duplex;
    // Created before the PCMs, because each wait in a transfer polls it.
    s.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s.wakeFd < 0) return BV_ERROR;
    bv_result result = BV_SUCCESS;
    if (capture) result = open_pcm(pDevice, true, pCapture, pConfig->performanceProfile);
    if (result == BV_SUCCESS && playback)
        result = open_pcm(pDevice, false, pPlayback, pConfig->performanceProfile);
    // In a duplex device a playback failure also closes the capture PCM opened just before.
    if (result != BV_SUCCESS) release_device(pDevice);
    return result;
}

bv_result uninit_device(bv_device* pDevice) {
    release_device(pDevice);
    return BV_SUCCESS;
}

bv_result start_device(bv_device* pDevice) {
    const api_view alsa = api(pDevice->pContext);
    // Clears wakes left from the previous run; otherwise every wait of the new run would return at
    // once and the transfer would spin.
    clear_wake(pDevice);
    for (const bool capture : {true, false}) {
        snd_pcm_t* pPcm = pcm_of(pDevice, capture);
        if (pPcm == nullptr) continue;
        // Needed on each start, since snd_pcm_drop in stop_device leaves the PCM stopped and
        // unable to transfer until it is prepared again.
        const int prepared = alsa.snd_pcm_prepare(pPcm);
        if (prepared < 0) {
            bv_report_error(pDevice->pContext, pDevice, "[ALSA] Failed to prepare the PCM: %s",
                            alsa.snd_strerror(prepared));
            return BV_FAILED_TO_START_BACKEND_DEVICE;
        }
        // Capture has to run before there is anything to read. Playback is only prepared, and
        // begins when write_frames has queued a period.
        if (capture && alsa.snd_pcm_start(pPcm) < 0) {
            bv_report_error(pDevice->pContext, pDevice, "%s", "[ALSA] Failed to start capture.");
            return BV_FAILED_TO_START_BACKEND_DEVICE;
        }
    }
    return BV_SUCCESS;
}

bv_result stop_device(bv_device* pDevice) {
    const api_view alsa = api(pDevice->pContext);
    // Stopping drops what is queued.
    for (const bool capture : {true, false}) {
        snd_pcm_t* pPcm = pcm_of(pDevice, capture);
        // Dropping returns without playing out the queue, where draining would wait for it.
        if (pPcm != nullptr) alsa.snd_pcm_drop(pPcm);
    }
    return BV_SUCCESS;
}

bv_result read_frames(bv_device* pDevice, void* pFrames, uint32_t frameCount,
                      uint32_t* pFramesRead) {
    const api_view alsa = api(pDevice->pContext);
    const uint32_t frameBytes =
        bv::frame_bytes(pDevice->capture.internalFormat, pDevice->capture.internalChannels);
    auto* pBytes = static_cast<unsigned char*>(pFrames);
    return transfer(pDevice, true, frameCount, pFramesRead,
                    [&](snd_pcm_t* pPcm, uint32_t done, uint32_t left) {
                        // ALSA counts in frames, the buffer in bytes: with 4-byte frames and 300
                        // done, reading resumes at byte 1200. Widening done to size_t first keeps
                        // the product from wrapping at 32 bits.
                        return alsa.snd_pcm_readi(pPcm, pBytes + size_t{done} * frameBytes, left);
                    });
}

bv_result write_frames(bv_device* pDevice, const void* pFrames, uint32_t frameCount,
                       uint32_t* pFramesWritten) {
    const api_view alsa = api(pDevice->pContext);
    const uint32_t frameBytes =
        bv::frame_bytes(pDevice->playback.internalFormat, pDevice->playback.internalChannels);
    const auto* pBytes = static_cast<const unsigned char*>(pFrames);
    return transfer(pDevice, false, frameCount, pFramesWritten,
                    [&](snd_pcm_t* pPcm, uint32_t done, uint32_t left) {
                        // The offset skips frames the PCM already accepted, so a partial write
                        // neither repeats nor loses any.
                        return alsa.snd_pcm_writei(pPcm, pBytes + size_t{done} * frameBytes, left);
                    });
}

// Ends a wait in poll but does not stop a transfer by itself: the loop in transfer leaves only
// when the device state is no longer started, so the state has to change before the wake.
bv_result wake_data_loop(bv_device* pDevice) {
    const uint64_t one = 1;
    // A full counter is already a wake-up.
    if (write(device_state_of(pDevice).wakeFd, &one, sizeof(one)) < 0 && errno != EAGAIN)
        return BV_ERROR;
    return BV_SUCCESS;
}

} // namespace bv::alsa
