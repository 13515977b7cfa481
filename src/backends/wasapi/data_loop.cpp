// The data loop of a WASAPI device, on its worker thread: event-driven transfers between the
// endpoint buffers and the device data path, for playback, capture, loopback and duplex.
// Nothing here allocates or takes a lock; staging is on the stack.
#include "backends/wasapi/wasapi.h"
#include "device/backend.h"

#include <cstring>

namespace {

using bv::wasapi_device;

// An event that stays away this long means the stream has stopped flowing.
constexpr DWORD kEventTimeoutMs = 5000;

// Moves audio between WASAPI endpoint buffers and the device's data path until the device leaves
// the started state or a transfer fails. wasapi_run_data_loop picks the loop by device type.
// Playback fills the free room and then waits for its event; capture and loopback wait first and
// then drain packets. Duplex is driven by the playback buffer: it pulls capture packets through
// the client until that buffer is full, keeping surplus output staged. A capture packet passes
// through map_packet, packet_frames and release_packet, and its memory may be used only until the
// release.
uint32_t min_u32(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

bool is_started(const bv_device* pDevice) {
    return bv::device_state(pDevice) == BV_STATE_STARTED;
}

bool wait_for(HANDLE hEvent) {
    // A timeout and a failed wait both give false; the calling loop decides whether that ends the
    // stream.
    return WaitForSingleObject(hEvent, kEventTimeoutMs) == WAIT_OBJECT_0;
}

// The frame counts of a capture discontinuity, at debug level: the first line announces it, the
// second follows a resynchronisation.
void post_discontinuity(bv_context* pContext, bool resynchronised, uint32_t available,
                        uint32_t mapped) {
    if (pContext->pLog == nullptr) return;
    const int a = static_cast<int>(available);
    const int m = static_cast<int>(mapped);
    if (resynchronised) {
        bv_log_postf(pContext->pLog, BV_LOG_LEVEL_DEBUG,
                     "framesAvailableCapture=%d, mappedBufferSizeInFramesCapture=%d\n", a, m);
    } else {
        bv_log_postf(pContext->pLog, BV_LOG_LEVEL_DEBUG,
                     "[WASAPI] Data discontinuity (possible overrun). framesAvailableCapture=%d, "
                     "mappedBufferSizeInFramesCapture=%d\n",
                     a, m);
    }
}

// Frames that can move now: exclusive streams offer their whole buffer; shared playback the room
// left, shared capture what is waiting.
bv_result frames_available(IAudioClient* pClient, bool exclusive, bool playback,
                           uint32_t bufferFrames, uint32_t* pFrames) {
    *pFrames = 0;
    // No padding query is made here, so for exclusive capture this count does not prove that data
    // is waiting; get_packet finds that out.
    if (exclusive) {
        *pFrames = bufferFrames;
        return BV_SUCCESS;
    }
    UINT32 padding = 0;
    const bv_result result = bv_result_from_hresult(pClient->GetCurrentPadding(&padding));
    if (result != BV_SUCCESS) return result;
    // Padding is the number of frames queued in the endpoint buffer. For playback, a buffer of
    // 1056 with 480 queued leaves 576; the comparison keeps the unsigned subtraction from wrapping
    // below zero.
    if (playback) {
        *pFrames = padding < bufferFrames ? bufferFrames - padding : 0;
    } else {
        *pFrames = padding;
    }
    return BV_SUCCESS;
}

// The pointers the transfer functions share, bundled with error reporting and the two availability
// queries. It owns none of them.
struct loop {
    bv_device* pDevice;
    bv_context* pContext;
    wasapi_device* pState;

    // Reports the message and returns a failure in every case: if the HRESULT translates to
    // success, BV_ERROR takes its place, so callers can return the result directly and the loop
    // ends.
    bv_result fail(HRESULT hr, const char* pMessage) const {
        bv_report_error(pContext, pDevice, "%s", pMessage);
        return bv_result_from_hresult(hr) != BV_SUCCESS ? bv_result_from_hresult(hr) : BV_ERROR;
    }
    bv_result capture_available(uint32_t* pFrames) const {
        return frames_available(pState->pAudioClientCapture,
                                pDevice->capture.shareMode == bv_share_mode_exclusive, false,
                                pState->bufferFramesCapture, pFrames);
    }
    bv_result playback_available(uint32_t* pFrames) const {
        return frames_available(pState->pAudioClientPlayback,
                                pDevice->playback.shareMode == bv_share_mode_exclusive, true,
                                pState->bufferFramesPlayback, pFrames);
    }
};

constexpr const char* kCaptureMapMessage = "[WASAPI] Failed to retrieve internal buffer from "
                                           "capture device in preparation for writing to the "
                                           "device.";
constexpr const char* kCaptureReleaseMessage =
    "[WASAPI] Failed to release internal buffer from capture device after reading from the device.";

// One mapped capture packet.
struct capture_packet {
    BYTE* pData = nullptr;
    // Size of the whole packet, which is also the count handed back on release, however much of it
    // was read.
    UINT32 frames = 0;
    // Progress of the duplex loop through the packet, which may need several client calls. Plain
    // capture keeps its own offset in push_packet.
    uint32_t consumed = 0;
    DWORD flags = 0;
    bool mapped = false;
};

bv_result release_packet(const loop& l, capture_packet& packet) {
    if (!packet.mapped) return BV_SUCCESS;
    // Cleared before the call, so a release that fails is not tried again by a later cleanup.
    packet.mapped = false;
    const HRESULT hr = l.pState->pCaptureClient->ReleaseBuffer(packet.frames);
    return FAILED(hr) ? l.fail(hr, kCaptureReleaseMessage) : BV_SUCCESS;
}

// GetBuffer of the next packet; none mapped when the buffer is empty.
bv_result get_packet(const loop& l, capture_packet& packet) {
    // Forgets the previous packet, which must already have been released, or its mapping would be
    // lost.
    packet = capture_packet{};
    const HRESULT hr = l.pState->pCaptureClient->GetBuffer(&packet.pData, &packet.frames,
                                                           &packet.flags, nullptr, nullptr);
    // A success code, so FAILED would not catch it; the packet stays unmapped and callers must
    // test mapped before reading data.
    if (hr == AUDCLNT_S_BUFFER_EMPTY) return BV_SUCCESS;
    if (FAILED(hr)) return l.fail(hr, kCaptureMapMessage);
    packet.mapped = true;
    return BV_SUCCESS;
}

// Maps the next packet. After an overrun (a discontinuity with the whole buffer waiting) the
// stale packets are skipped until at most one period is left, so capture resumes close to now.
bv_result map_packet(const loop& l, capture_packet& packet, uint32_t available) {
    bv_result result = get_packet(l, packet);
    if (result != BV_SUCCESS || !packet.mapped) return result;
    if ((packet.flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) == 0) return BV_SUCCESS;
    post_discontinuity(l.pContext, false, available, packet.frames);
    // A gap without a full buffer is only logged, and the packet is delivered as usual.
    if (available < l.pState->bufferFramesCapture) return BV_SUCCESS;
    if (l.pContext->pLog != nullptr)
        bv_log_post(l.pContext->pLog, BV_LOG_LEVEL_DEBUG,
                    "[WASAPI] Synchronizing capture stream. ");
    // With a buffer of 1920, a period of 480 and packets of 480 frames, the count falls from 1920
    // to 1440, 960 and 480. Three packets are dropped and the fourth stays mapped for the caller.
    // If the buffer runs empty first, the loop ends with nothing mapped.
    while (packet.mapped) {
        result = l.capture_available(&available);
        if (result != BV_SUCCESS) return result;
        if (available <= l.pState->periodSizeInFramesCapture) break;
        // The current packet must go back before the next GetBuffer, as WASAPI allows one
        // outstanding capture buffer at a time.
        result = release_packet(l, packet);
        if (result == BV_SUCCESS) result = get_packet(l, packet);
        if (result != BV_SUCCESS) return result;
    }
    post_discontinuity(l.pContext, true, available, packet.frames);
    return BV_SUCCESS;
}

// The packet's internal frames from `offset`, at most *pCount of them; a packet flagged silent
// reads as silence, through pSilence (4096 bytes), so then fewer may come.
const void* packet_frames(const bv_device* pDevice, const capture_packet& packet, uint32_t offset,
                          uint32_t* pCount, void* pSilence) {
    const bv_format format = pDevice->capture.internalFormat;
    const uint32_t channels = pDevice->capture.internalChannels;
    const uint32_t frameBytes = bv::frame_bytes(format, channels);
    // Sound is read straight from the endpoint buffer without a copy, so the returned pointer dies
    // with the packet's release.
    if ((packet.flags & AUDCLNT_BUFFERFLAGS_SILENT) == 0)
        return packet.pData + static_cast<size_t>(offset) * frameBytes;
    *pCount = min_u32(*pCount, bv::kStagingBufferSize / frameBytes);
    bv_silence_pcm_frames(pSilence, *pCount, format, channels);
    return pSilence;
}

void push_packet(bv_device* pDevice, const capture_packet& packet) {
    alignas(16) uint8_t silence[bv::kStagingBufferSize];
    uint32_t offset = 0;
    // Advances by the count packet_frames actually granted. A silent packet of 1000 frames at 8
    // bytes each goes out as 512 and then 488; one with sound goes out in a single push.
    while (offset < packet.frames) {
        uint32_t count = packet.frames - offset;
        const void* pFrames = packet_frames(pDevice, packet, offset, &count, silence);
        bv::device_push_capture_frames(pDevice, count, pFrames);
        offset += count;
    }
}

bv_result run_playback(const loop& l) {
    wasapi_device* pState = l.pState;
    while (is_started(l.pDevice)) {
        uint32_t available = 0;
        bv_result result = l.playback_available(&available);
        if (result != BV_SUCCESS) return result;
        // Shared playback waits until at least one period fits and then fills all the room. The
        // test for zero matters when the period itself is 0.
        if (available >= pState->periodSizeInFramesPlayback && available > 0) {
            BYTE* pBuffer = nullptr;
            HRESULT hr = pState->pRenderClient->GetBuffer(available, &pBuffer);
            if (FAILED(hr)) {
                return l.fail(hr, "[WASAPI] Failed to retrieve internal buffer from playback "
                                  "device in preparation for writing to the device.");
            }
            // Writes directly into the endpoint buffer, which is valid only between GetBuffer and
            // ReleaseBuffer.
            bv::device_pull_playback_frames(l.pDevice, available, pBuffer);
            hr = pState->pRenderClient->ReleaseBuffer(available, 0);
            if (FAILED(hr)) {
                return l.fail(hr, "[WASAPI] Failed to release internal buffer from playback "
                                  "device after writing to the device.");
            }
            // The client is started after the first buffer has been handed over, so the stream
            // begins with data. The flag keeps later passes from starting it again.
            if (bv::load_running(pState->playbackRunning) == 0) {
                hr = pState->pAudioClientPlayback->Start();
                if (FAILED(hr))
                    return l.fail(hr, "[WASAPI] Failed to start internal playback device.");
                bv::store_running(pState->playbackRunning, 1);
            }
        }
        // A missing event ends playback without an error: the function still returns BV_SUCCESS.
        if (!wait_for(pState->hEventPlayback)) break;
    }
    return BV_SUCCESS;
}

// Capture and loopback. Each wake takes every whole period waiting, so a late wake does not
// leave a backlog that grows into an overrun. A loopback stream gets no events while nothing
// plays, so its waits never end the loop.
bv_result run_capture(const loop& l, bool loopback) {
    wasapi_device* pState = l.pState;
    while (is_started(l.pDevice)) {
        if (!wait_for(pState->hEventCapture)) {
            if (loopback) continue;
            break;
        }
        // The state is checked again between packets, so a stop takes effect without draining the
        // whole backlog.
        while (is_started(l.pDevice)) {
            uint32_t available = 0;
            bv_result result = l.capture_available(&available);
            if (result != BV_SUCCESS) return result;
            // Less than a period stays in the endpoint buffer until a later wake.
            if (available < pState->periodSizeInFramesCapture || available == 0) break;
            capture_packet packet;
            result = map_packet(l, packet, available);
            if (result != BV_SUCCESS) return result;
            // This is what ends the drain for exclusive capture, whose available count is the full
            // buffer size each time.
            if (!packet.mapped) break;
            // Must come before the release, since the frames are read from the mapped packet.
            push_packet(l.pDevice, packet);
            result = release_packet(l, packet);
            if (result != BV_SUCCESS) return result;
        }
    }
    return BV_SUCCESS;
}

// Duplex: every capture packet goes through the client at once, and the client's output fills
// the mapped playback buffer; output that does not fit waits in a staging buffer for the next.
class duplex_loop {
  public:
    explicit duplex_loop(const loop& l) : l_(l) {
        const bv_device* pDevice = l.pDevice;
        captureClientBytes_ = bv::frame_bytes(pDevice->capture.format, pDevice->capture.channels);
        playbackClientBytes_ =
            bv::frame_bytes(pDevice->playback.format, pDevice->playback.channels);
        playbackInternalBytes_ =
            bv::frame_bytes(pDevice->playback.internalFormat, pDevice->playback.internalChannels);
        // One client call handles the same number of frames in both directions, so the chunk must
        // fit both staging buffers. With 4096 bytes each, 8-byte capture frames allow 512 and
        // 2-byte playback frames 2048, giving 512.
        clientChunk_ = min_u32(bv::kStagingBufferSize / captureClientBytes_,
                               bv::kStagingBufferSize / playbackClientBytes_);
    }

    bv_result run() {
        bv_result result = BV_SUCCESS;
        while (result == BV_SUCCESS && is_started(l_.pDevice))
            result = pass();
        // Runs after an error as well as after a stop, so no buffer stays mapped. The loop's own
        // error takes precedence over one from the release.
        const bv_result released = release_all();
        return result != BV_SUCCESS ? result : released;
    }

  private:
    // One round: map playback room if none is held, fill it, hand it over, start playback if due,
    // then wait for the playback event.
    bv_result pass() {
        wasapi_device* pState = l_.pState;
        if (pPlayback_ == nullptr) {
            bv_result result = map_playback();
            if (result != BV_SUCCESS) return result;
        }
        // Each step makes one small move, so a stop is noticed between steps. A buffer left partly
        // filled by a stop is handed back in release_all.
        while (pPlayback_ != nullptr && playbackFilled_ < playbackMapped_ &&
               is_started(l_.pDevice)) {
            const bv_result result = fill_step();
            if (result != BV_SUCCESS) return result;
        }
        if (pPlayback_ != nullptr && playbackFilled_ == playbackMapped_) {
            const HRESULT hr = pState->pRenderClient->ReleaseBuffer(playbackMapped_, 0);
            // Cleared whether or not the release worked, so release_all does not release the same
            // buffer twice.
            pPlayback_ = nullptr;
            if (FAILED(hr)) {
                return l_.fail(hr, "[WASAPI] Failed to release internal buffer from playback "
                                   "device after writing to the device.");
            }
            framesWritten_ += playbackMapped_;
        }
        // Shared playback starts once a period has been written, or the whole buffer if that is
        // smaller: with a buffer of 1056 and a period of 480, at 480 frames. Exclusive playback
        // does not wait for the count.
        if (bv::load_running(pState->playbackRunning) == 0 &&
            (l_.pDevice->playback.shareMode == bv_share_mode_exclusive ||
             framesWritten_ >= min_u32(pState->bufferFramesPlayback,
                                       l_.pDevice->playback.internalPeriodSizeInFrames))) {
            const HRESULT hr = pState->pAudioClientPlayback->Start();
            if (FAILED(hr)) {
                // Capture is stopped and emptied too, so a duplex device is not left running in
                // one direction only.
                pState->pAudioClientCapture->Stop();
                pState->pAudioClientCapture->Reset();
                bv::store_running(pState->captureRunning, 0);
                return l_.fail(hr, "[WASAPI] Failed to start internal playback device.");
            }
            bv::store_running(pState->playbackRunning, 1);
        }
        if (!is_started(l_.pDevice)) return BV_SUCCESS;
        // Unlike plain playback, duplex treats a missing playback event as an error.
        return wait_for(pState->hEventPlayback) ? BV_SUCCESS : BV_ERROR;
    }

    bv_result map_playback() {
        uint32_t available = 0;
        const bv_result result = l_.playback_available(&available);
        if (result != BV_SUCCESS) return result;
        // Shared playback is filled one period at a time, so a single pass does not have to gather
        // captured input for the whole free buffer. An exclusive buffer is mapped whole.
        if (l_.pDevice->playback.shareMode != bv_share_mode_exclusive)
            available = min_u32(available, l_.pState->periodSizeInFramesPlayback);
        // No room is not an error: pPlayback_ stays null and pass goes on to wait for the playback
        // event.
        if (available == 0) return BV_SUCCESS;
        const HRESULT hr = l_.pState->pRenderClient->GetBuffer(available, &pPlayback_);
        if (FAILED(hr)) {
            pPlayback_ = nullptr;
            return l_.fail(hr, "[WASAPI] Failed to retrieve internal buffer from playback device "
                               "in preparation for writing to the device.");
        }
        playbackMapped_ = available;
        playbackFilled_ = 0;
        return BV_SUCCESS;
    }

    // One step towards a full playback buffer: write staged client output, or run the next
    // captured frames through the client.
    bv_result fill_step() {
        // Staged output goes first because run_client overwrites clientPlayback_ and its counters.
        // Calling the client earlier would lose frames that have not been played.
        if (stagingConsumed_ < stagingCount_) return write_staged();
        if (!packet_.mapped) return next_packet();
        if (packet_.consumed >= packet_.frames) return release_packet(l_, packet_);
        return run_client();
    }

    bv_result write_staged() {
        // Both counts go in as limits and come back as what was used. With 300 staged, 100
        // consumed, 480 mapped and 400 filled, 200 frames are offered for 80 of room. If 80 are
        // taken and 80 given, the buffer is full and 120 frames wait for the next one.
        uint64_t in = stagingCount_ - stagingConsumed_;
        uint64_t out = playbackMapped_ - playbackFilled_;
        const bv_result result = bv_data_converter_process_pcm_frames(
            &l_.pDevice->playback.converter,
            clientPlayback_ + static_cast<size_t>(stagingConsumed_) * playbackClientBytes_, &in,
            pPlayback_ + static_cast<size_t>(playbackFilled_) * playbackInternalBytes_, &out);
        if (result != BV_SUCCESS) return result;
        // A converter that takes and gives nothing would hold the loop: the rest is dropped.
        if (in == 0 && out == 0) {
            stagingConsumed_ = stagingCount_;
            return BV_SUCCESS;
        }
        stagingConsumed_ += static_cast<uint32_t>(in);
        playbackFilled_ += static_cast<uint32_t>(out);
        return BV_SUCCESS;
    }

    bv_result next_packet() {
        uint32_t available = 0;
        bv_result result = l_.capture_available(&available);
        if (result != BV_SUCCESS) return result;
        // Even with frames reported, map_packet may end without a packet, so only a mapped one
        // skips the wait below.
        if (available > 0) {
            result = map_packet(l_, packet_, available);
            if (result != BV_SUCCESS || packet_.mapped) return result;
        }
        // Nothing captured yet: wait for the next packet.
        return wait_for(l_.pState->hEventCapture) || !is_started(l_.pDevice) ? BV_SUCCESS
                                                                             : BV_ERROR;
    }

    bv_result run_client() {
        bv_device* pDevice = l_.pDevice;
        alignas(16) uint8_t silence[bv::kStagingBufferSize];
        uint32_t count = packet_.frames - packet_.consumed;
        const void* pInternal = packet_frames(pDevice, packet_, packet_.consumed, &count, silence);
        const void* pClientIn = pInternal;
        uint32_t produced = 0;
        // Without conversion the client reads the packet, or the silence buffer, in place. The
        // packet stays mapped through the call, as its release comes in a later fill_step.
        if (pDevice->capture.converter.isPassthrough) {
            produced = min_u32(count, clientChunk_);
            packet_.consumed += produced;
        } else {
            // The converter may use fewer frames than offered; consumed then moves only that far,
            // and the next call resumes inside the same packet.
            uint64_t in = count;
            uint64_t out = clientChunk_;
            const bv_result result = bv_data_converter_process_pcm_frames(
                &pDevice->capture.converter, pInternal, &in, clientCapture_, &out);
            if (result != BV_SUCCESS) return result;
            pClientIn = clientCapture_;
            produced = static_cast<uint32_t>(out);
            // A converter that takes and gives nothing would hold the loop: drop the packet.
            packet_.consumed =
                in == 0 && out == 0 ? packet_.frames : packet_.consumed + static_cast<uint32_t>(in);
        }
        // The converter can absorb input before it gives output. The client is not called for zero
        // frames, and a later step brings more input.
        if (produced == 0) return BV_SUCCESS;
        bv::device_call_client(pDevice, clientPlayback_, pClientIn, produced);
        // The client's output now counts as staged, so the next fill_step writes it to the
        // playback buffer.
        stagingCount_ = produced;
        stagingConsumed_ = 0;
        return BV_SUCCESS;
    }

    bv_result release_all() {
        bv_result result = BV_SUCCESS;
        if (pPlayback_ != nullptr) {
            // Only what was written plays; the rest of the mapped room is given back.
            const HRESULT hr = l_.pState->pRenderClient->ReleaseBuffer(playbackFilled_, 0);
            pPlayback_ = nullptr;
            if (FAILED(hr)) {
                result = l_.fail(hr, "[WASAPI] Failed to release internal buffer from playback "
                                     "device after writing to the device.");
            }
        }
        const bv_result released = release_packet(l_, packet_);
        return result != BV_SUCCESS ? result : released;
    }

    // A reference, not a copy: the loop object must outlive this one, as it does in
    // wasapi_run_data_loop.
    const loop& l_;
    uint32_t captureClientBytes_ = 0;
    uint32_t playbackClientBytes_ = 0;
    uint32_t playbackInternalBytes_ = 0;
    uint32_t clientChunk_ = 0;
    BYTE* pPlayback_ = nullptr;
    uint32_t playbackMapped_ = 0;
    uint32_t playbackFilled_ = 0;
    capture_packet packet_;
    // Frames handed to the endpoint so far, used to decide when shared playback starts.
    uint64_t framesWritten_ = 0;
    uint32_t stagingCount_ = 0;
    uint32_t stagingConsumed_ = 0;
    alignas(16) uint8_t clientPlayback_[bv::kStagingBufferSize];
    alignas(16) uint8_t clientCapture_[bv::kStagingBufferSize];
};

} // namespace

namespace bv {

// Blocks the calling thread until the stream stops or fails; an unknown device type returns
// BV_INVALID_ARGS at once.
bv_result wasapi_run_data_loop(bv_device* pDevice) {
    const loop l{pDevice, pDevice->pContext, wasapi_device_state(pDevice)};
    switch (pDevice->type) {
        case bv_device_type_playback: return run_playback(l);
        case bv_device_type_capture: return run_capture(l, false);
        case bv_device_type_loopback: return run_capture(l, true);
        case bv_device_type_duplex: {
            // Holds both client staging buffers, so they live on this thread's stack for the whole
            // run.
            duplex_loop duplex(l);
            return duplex.run();
        }
        default: return BV_INVALID_ARGS;
    }
}

} // namespace bv
