// Moving frames between a backend (internal formats) and the data callback (client formats).
// Everything here runs on the audio thread: staging lives on the stack, nothing allocates and
// nothing locks.
#include "device/device_internal.h"

#include <cstring>

namespace {

using bv::frame_bytes;
using bv::kStagingBufferSize;

// The bytes are used as samples of varying formats, float included, which a plain byte array would
// not be aligned for. Users divide the size by a frame size and round down: if it were 4096 bytes,
// 12-byte frames would give 341 frames and leave 4 bytes unused.
struct alignas(16) staging_buffer {
    unsigned char bytes[kStagingBufferSize];
};

// Client sizes describe what the data callback sees, internal sizes what the backend moves. They
// may differ, as with 4 bytes for stereo s16 and 8 for stereo f32, so each pointer has to advance
// by the size of its own side.
uint32_t client_playback_bpf(const bv_device* pDevice) {
    return frame_bytes(pDevice->playback.format, pDevice->playback.channels);
}
uint32_t client_capture_bpf(const bv_device* pDevice) {
    return frame_bytes(pDevice->capture.format, pDevice->capture.channels);
}
uint32_t internal_playback_bpf(const bv_device* pDevice) {
    return frame_bytes(pDevice->playback.internalFormat, pDevice->playback.internalChannels);
}
uint32_t internal_capture_bpf(const bv_device* pDevice) {
    return frame_bytes(pDevice->capture.internalFormat, pDevice->capture.internalChannels);
}

// Compares in 64 bits and narrows afterwards. For 2^32 + 10 and 512 the result is 512, where
// narrowing first would give 10. One argument must fit 32 bits.
uint32_t min_u32(uint64_t a, uint64_t b) {
    return static_cast<uint32_t>(a < b ? a : b);
}

// Asks for the state anew on each call, which is how the loops below notice a stop.
bool is_started(const bv_device* pDevice) {
    return bv::device_state(pDevice) == BV_STATE_STARTED;
}

// Without a resampler frames map one to one. With one the converter has to be asked: going from
// 44100 to 48000 Hz, 480 output frames take about 441 input frames.
uint64_t required_client_frames(const bv_data_converter* pConverter, uint64_t outputFrames) {
    if (!pConverter->hasResampler) return outputFrames;
    return bv_data_converter_get_required_input_frame_count(pConverter, outputFrames);
}

} // namespace

namespace bv {

// The data callback is invoked from here alone, with frames in client formats. Playback passes no
// input, capture no output and duplex both. Volume goes onto the input when there is one and
// otherwise onto the output, and clipping comes last.
void device_call_client(bv_device* pDevice, void* pFramesOut, const void* pFramesIn,
                        uint32_t frameCount) {
    // Read once, so that a volume change from another thread cannot split a block.
    const float volume = master_volume(pDevice);
    const bv_format outFormat = pDevice->playback.format;
    const uint32_t outChannels = pDevice->playback.channels;
    if (pDevice->dataCallback == nullptr) {
        // Nobody will write the output: whatever the backend's buffer held must not play.
        if (pFramesOut != nullptr)
            bv_silence_pcm_frames(pFramesOut, frameCount, outFormat, outChannels);
        return;
    }
    // Lets a callback write fewer frames than asked, or mix into the buffer. With noOutputPreClear
    // set, the callback has to fill the whole buffer itself.
    if (pFramesOut != nullptr && !pDevice->noOutputPreClear)
        bv_silence_pcm_frames(pFramesOut, frameCount, outFormat, outChannels);

    // The input is const and may be the backend's own memory, so it is scaled into a copy. The
    // copy's size can split a block: 1000 frames with room for 512 reach the callback as 512 and
    // 488.
    if (pFramesIn != nullptr && volume < 1.0f) {
        staging_buffer scaled;
        const bv_format inFormat = pDevice->capture.format;
        const uint32_t inChannels = pDevice->capture.channels;
        const uint32_t capacity = kStagingBufferSize / frame_bytes(inFormat, inChannels);
        uint32_t done = 0;
        while (done < frameCount) {
            const uint32_t chunk = min_u32(frameCount - done, capacity);
            bv_copy_and_apply_volume_factor_pcm_frames(
                scaled.bytes, bv_offset_pcm_frames_const_ptr(pFramesIn, done, inFormat, inChannels),
                chunk, inFormat, inChannels, volume);
            // The output advances with the input, so that both pointers of one call describe the
            // same stretch of frames.
            void* pOut = pFramesOut != nullptr
                             ? bv_offset_pcm_frames_ptr(pFramesOut, done, outFormat, outChannels)
                             : nullptr;
            pDevice->dataCallback(pDevice, pOut, scaled.bytes, chunk);
            done += chunk;
        }
    } else {
        pDevice->dataCallback(pDevice, pFramesOut, pFramesIn, frameCount);
    }

    if (pFramesOut != nullptr) {
        // With input present the volume was applied before the callback. Applying it again here
        // would turn a factor of 0.5 into 0.25 for a callback that passes its input through.
        if (volume < 1.0f && pFramesIn == nullptr)
            bv_apply_volume_factor_pcm_frames(pFramesOut, frameCount, outFormat, outChannels,
                                              volume);
        // After the volume, so that a sample of 1.5 at volume 0.5 becomes 0.75 instead of being
        // cut to 1.0 first. Integer formats cannot hold values beyond full scale.
        if (!pDevice->noOutputClip && outFormat == bv_format_f32)
            bv_clip_samples_f32(static_cast<float*>(pFramesOut),
                                static_cast<uint64_t>(frameCount) * outChannels);
    }
}

// Fills the backend's buffer by asking the client for frames and converting them. A passthrough
// converter means both formats agree, so the client writes straight into that buffer and no
// staging is needed.
void device_pull_playback_frames(bv_device* pDevice, uint32_t frameCount, void* pFramesOut) {
    bv_data_converter* pConverter = &pDevice->playback.converter;
    if (pConverter->isPassthrough) {
        device_call_client(pDevice, pFramesOut, nullptr, frameCount);
        return;
    }
    staging_buffer client;
    const uint32_t capacity = kStagingBufferSize / client_playback_bpf(pDevice);
    const uint32_t outBpf = internal_playback_bpf(pDevice);
    unsigned char* pOut = static_cast<unsigned char*>(pFramesOut);
    uint32_t produced = 0;
    while (produced < frameCount) {
        const uint32_t remaining = frameCount - produced;
        // Bounded by the staging buffer, so a large block takes several rounds: 1024 frames with
        // room for 512 and no resampler take two. A request of 0 means the converter needs no new
        // input, and the callback is skipped.
        const uint32_t request = min_u32(capacity, required_client_frames(pConverter, remaining));
        if (request > 0) device_call_client(pDevice, client.bytes, nullptr, request);
        // Both counts go in as what is available and come back as what was used and written.
        uint64_t in = request;
        uint64_t out = remaining;
        if (bv_data_converter_process_pcm_frames(pConverter, client.bytes, &in, pOut, &out) !=
            BV_SUCCESS)
            break;
        pOut += out * outBpf;
        produced += static_cast<uint32_t>(out);
        // Without progress in either direction another round would change nothing, and the audio
        // thread would spin here.
        if (in == 0 && out == 0) break;
    }
}

// The reverse of device_pull_playback_frames: backend frames are converted in pieces and each
// non-empty piece goes to the client.
void device_push_capture_frames(bv_device* pDevice, uint32_t frameCountInDeviceFormat,
                                const void* pFramesInDeviceFormat) {
    bv_data_converter* pConverter = &pDevice->capture.converter;
    if (pConverter->isPassthrough) {
        device_call_client(pDevice, nullptr, pFramesInDeviceFormat, frameCountInDeviceFormat);
        return;
    }
    staging_buffer client;
    const uint32_t capacity = kStagingBufferSize / client_capture_bpf(pDevice);
    const uint32_t inBpf = internal_capture_bpf(pDevice);
    const unsigned char* pIn = static_cast<const unsigned char*>(pFramesInDeviceFormat);
    uint32_t left = frameCountInDeviceFormat;
    // The end is not tied to left reaching 0, so that output the converter can still give after
    // the last input is also delivered. For 1000 frames, room for 512 and no resampler, the rounds
    // give 512, 488 and then 0, which ends the loop.
    for (;;) {
        uint64_t in = left;
        uint64_t out = capacity;
        if (bv_data_converter_process_pcm_frames(pConverter, pIn, &in, client.bytes, &out) !=
            BV_SUCCESS)
            break;
        // A resampler can take input without completing an output frame. The client is not called
        // for such a round.
        if (out > 0) device_call_client(pDevice, nullptr, client.bytes, static_cast<uint32_t>(out));
        pIn += in * inBpf;
        left -= static_cast<uint32_t>(in);
        if (in == 0 && out == 0) break;
    }
}

// Capture half of callback-driven duplex. Frames are converted to the capture client format
// directly into the ring's memory. The data callback does not run here but in
// device_duplex_ring_to_playback, when the playback side asks for frames.
bv_result device_duplex_capture_to_ring(bv_device* pDevice, uint32_t frameCountInDeviceFormat,
                                        const void* pFramesInDeviceFormat, bv_pcm_rb* pRB) {
    bv_data_converter* pConverter = &pDevice->capture.converter;
    const uint32_t capacity = kStagingBufferSize / client_capture_bpf(pDevice);
    const uint32_t inBpf = internal_capture_bpf(pDevice);
    const unsigned char* pIn = static_cast<const unsigned char*>(pFramesInDeviceFormat);
    uint32_t left = frameCountInDeviceFormat;
    for (;;) {
        // Goes in as the wish and comes back as the room in the acquired region, which may be
        // smaller. The loop acquires again for the rest.
        uint32_t space = capacity;
        void* pRegion = nullptr;
        bv_result result = bv_pcm_rb_acquire_write(pRB, &space, &pRegion);
        if (result != BV_SUCCESS) {
            bv_report_error(pDevice->pContext, pDevice, "%s",
                            "Failed to acquire capture PCM frames from ring buffer.");
            return result;
        }
        // A full ring drops the rest of this block: the consumer is behind.
        if (space == 0 && bv_pcm_rb_available_write(pRB) == 0) return BV_SUCCESS;
        uint64_t in = left;
        uint64_t out = space;
        result = bv_data_converter_process_pcm_frames(pConverter, pIn, &in, pRegion, &out);
        if (result != BV_SUCCESS) return result;
        // Commits what the converter wrote, not what was acquired; otherwise the reader would get
        // frames that were never filled. BV_AT_END is accepted as a normal outcome.
        result = bv_pcm_rb_commit_write(pRB, static_cast<uint32_t>(out), pRegion);
        if (result != BV_SUCCESS && result != BV_AT_END) {
            bv_report_error(pDevice->pContext, pDevice, "%s",
                            "Failed to commit capture PCM frames to ring buffer.");
            return result;
        }
        pIn += in * inBpf;
        left -= static_cast<uint32_t>(in);
        if (in == 0 && out == 0) return BV_SUCCESS;
    }
}

// Playback half of callback-driven duplex. Captured frames from the ring are the callback's input,
// and its output is converted into the backend's buffer. Whatever cannot be produced is filled
// with silence.
bv_result device_duplex_ring_to_playback(bv_device* pDevice, uint32_t frameCount,
                                         void* pFramesInInternalFormat, bv_pcm_rb* pRB) {
    const bv_format captureFormat = pDevice->capture.format;
    const uint32_t captureChannels = pDevice->capture.channels;
    const uint32_t captureBpf = client_capture_bpf(pDevice);
    const uint32_t playbackBpf = client_playback_bpf(pDevice);
    const uint32_t outBpf = internal_playback_bpf(pDevice);
    bv_data_converter* pConverter = &pDevice->playback.converter;

    // Silence in the capture client format: 128 for u8, not zero bytes.
    staging_buffer silence;
    bv_silence_pcm_frames(silence.bytes, kStagingBufferSize / captureBpf, captureFormat,
                          captureChannels);
    staging_buffer client;

    // Counted in client frames, as is handled, while produced counts backend frames. With a
    // resampler the two advance at different rates and must not be mixed.
    const uint64_t needed = required_client_frames(pConverter, frameCount);
    // The input is read in place from the ring, so only the callback's output has to fit a staging
    // buffer.
    const uint32_t readCapacity = kStagingBufferSize / playbackBpf;
    // Here input and output both sit in staging buffers, so the larger frame decides. If they held
    // 4096 bytes, with 2-byte capture and 8-byte playback frames, the limit would be 512; the 2048
    // that fit the silence would overrun the output.
    const uint32_t silenceFrames =
        kStagingBufferSize / (captureBpf > playbackBpf ? captureBpf : playbackBpf);
    unsigned char* pOut = static_cast<unsigned char*>(pFramesInInternalFormat);
    uint32_t produced = 0;
    uint64_t handled = 0;
    while (handled < needed && is_started(pDevice)) {
        uint32_t frames = min_u32(needed - handled, readCapacity);
        void* pRegion = nullptr;
        uint32_t clientFrames = 0;
        // When the ring cannot be read, the callback still runs, with silence as its input, so
        // that its own output goes on.
        if (bv_pcm_rb_acquire_read(pRB, &frames, &pRegion) != BV_SUCCESS) {
            clientFrames = silenceFrames;
            device_call_client(pDevice, client.bytes, silence.bytes, clientFrames);
        } else {
            if (frames > 0) {
                device_call_client(pDevice, client.bytes, pRegion, frames);
            } else if (bv_pcm_rb_pointer_distance(pRB) == 0) {
                // The ring is empty: the callback is not called, and the rest of the block becomes
                // silence below.
                break;
            }
            clientFrames = frames;
            // Must follow the callback, which reads the region in place. Once committed, the space
            // may be overwritten by the capture side.
            const bv_result result = bv_pcm_rb_commit_read(pRB, frames, pRegion);
            if (result != BV_SUCCESS && result != BV_AT_END) break;
        }
        uint64_t in = clientFrames;
        uint64_t out = frameCount - produced;
        if (out == 0) break;
        if (bv_data_converter_process_pcm_frames(pConverter, client.bytes, &in,
                                                 pOut + static_cast<size_t>(produced) * outBpf,
                                                 &out) != BV_SUCCESS)
            break;
        produced += static_cast<uint32_t>(out);
        handled += clientFrames;
        if (clientFrames == 0) break;
    }
    // Frames not produced would otherwise replay whatever the backend's buffer held last.
    if (produced < frameCount) {
        // In the backend's format, since it bypasses the converter. With 300 of 480 frames
        // produced, the last 180 are silenced.
        bv_silence_pcm_frames(pOut + static_cast<size_t>(produced) * outBpf, frameCount - produced,
                              pDevice->playback.internalFormat, pDevice->playback.internalChannels);
    }
    return BV_SUCCESS;
}

namespace {

// Produces one period for a backend that is driven through writeFrames. The staging buffer belongs
// to device_read_write_loop and is reused from period to period.
bv_result playback_period(bv_device* pDevice, const bv_backend_ops& ops, staging_buffer& device) {
    const uint32_t period = pDevice->playback.internalPeriodSizeInFrames;
    const uint32_t capacity = kStagingBufferSize / internal_playback_bpf(pDevice);
    uint32_t written = 0;
    while (written < period) {
        const uint32_t chunk = min_u32(period - written, capacity);
        device_pull_playback_frames(pDevice, chunk, device.bytes);
        uint32_t frames = 0;
        const bv_result result = ops.writeFrames(pDevice, device.bytes, chunk, &frames);
        if (result != BV_SUCCESS) return result;
        // A successful write of nothing returns to the outer loop, which looks at the device state
        // again, instead of retrying here without end.
        if (frames == 0) break;
        written += frames;
    }
    return BV_SUCCESS;
}

// Reads one period in pieces that fit the staging buffer and passes them on as they arrive.
bv_result capture_period(bv_device* pDevice, const bv_backend_ops& ops, staging_buffer& device) {
    const uint32_t period = pDevice->capture.internalPeriodSizeInFrames;
    const uint32_t capacity = kStagingBufferSize / internal_capture_bpf(pDevice);
    uint32_t done = 0;
    while (done < period) {
        const uint32_t chunk = min_u32(period - done, capacity);
        uint32_t frames = 0;
        const bv_result result = ops.readFrames(pDevice, device.bytes, chunk, &frames);
        if (result != BV_SUCCESS) return result;
        if (frames == 0) break;
        // Takes the count that was read, not the chunk asked for: the bytes behind it are left
        // over from earlier reads.
        device_push_capture_frames(pDevice, frames, device.bytes);
        done += frames;
    }
    return BV_SUCCESS;
}

// Duplex on a single thread, without a ring: read, convert to the client format, run the callback,
// convert its output, write. Each stage can yield more frames than the next buffer holds, hence
// the nested loops.
bv_result duplex_period(bv_device* pDevice, const bv_backend_ops& ops) {
    staging_buffer captured;
    staging_buffer devicePlayback;
    staging_buffer clientPlayback;
    staging_buffer clientCapture;
    // The shorter period sets the pace: with 480 capture and 441 playback frames, one pass covers
    // 441.
    const uint32_t period = min_u32(pDevice->capture.internalPeriodSizeInFrames,
                                    pDevice->playback.internalPeriodSizeInFrames);
    const uint32_t captureCapacity = kStagingBufferSize / internal_capture_bpf(pDevice);
    const uint32_t playbackCapacity = kStagingBufferSize / internal_playback_bpf(pDevice);
    const uint32_t captureBpf = internal_capture_bpf(pDevice);
    const uint32_t clientPlaybackBpf = client_playback_bpf(pDevice);
    // One callback reads one client buffer and fills the other with the same number of frames, so
    // the count has to fit both.
    const uint32_t clientCapacity = min_u32(kStagingBufferSize / client_capture_bpf(pDevice),
                                            kStagingBufferSize / clientPlaybackBpf);

    uint32_t processed = 0;
    while (processed < period) {
        uint32_t read = 0;
        bv_result result = ops.readFrames(pDevice, captured.bytes,
                                          min_u32(captureCapacity, period - processed), &read);
        if (result != BV_SUCCESS) return result;
        uint32_t consumed = 0;
        // Drains one read completely. If 512 frames are resampled to twice the rate and the client
        // buffers hold 512, the callback runs at least twice for them.
        for (;;) {
            uint64_t in = read - consumed;
            uint64_t out = clientCapacity;
            result = bv_data_converter_process_pcm_frames(
                &pDevice->capture.converter,
                captured.bytes + static_cast<size_t>(consumed) * captureBpf, &in,
                clientCapture.bytes, &out);
            if (result != BV_SUCCESS) return result;
            consumed += static_cast<uint32_t>(in);
            // No output although input was taken means the converter is still gathering, so it
            // gets another round. Neither means that this read is used up.
            if (out == 0) {
                if (in == 0) break;
                continue;
            }
            const uint32_t clientFrames = static_cast<uint32_t>(out);
            device_call_client(pDevice, clientPlayback.bytes, clientCapture.bytes, clientFrames);

            uint32_t clientConsumed = 0;
            // The callback's output can also grow in conversion, so it is converted and written in
            // pieces until it is consumed.
            while (clientConsumed < clientFrames) {
                uint64_t pin = clientFrames - clientConsumed;
                uint64_t pout = playbackCapacity;
                result = bv_data_converter_process_pcm_frames(
                    &pDevice->playback.converter,
                    clientPlayback.bytes + static_cast<size_t>(clientConsumed) * clientPlaybackBpf,
                    &pin, devicePlayback.bytes, &pout);
                if (result != BV_SUCCESS) return result;
                if (pout > 0) {
                    // The written count is not asked for here, unlike in playback_period, so a
                    // backend's writeFrames has to accept a null count pointer.
                    result = ops.writeFrames(pDevice, devicePlayback.bytes,
                                             static_cast<uint32_t>(pout), nullptr);
                    if (result != BV_SUCCESS) return result;
                }
                clientConsumed += static_cast<uint32_t>(pin);
                if (pin == 0 && pout == 0) break;
            }
        }
        if (read == 0) break;
        processed += read;
    }
    return BV_SUCCESS;
}

} // namespace

// Drives a backend that offers readFrames and writeFrames, one period at a time. The state is
// checked between periods, so a stop takes effect once the current one returns. Ending through a
// stop gives BV_SUCCESS, while a failed read or write ends the loop with its own result.
bv_result device_read_write_loop(bv_device* pDevice) {
    const bv_backend_ops& ops = pDevice->pContext->callbacks;
    const bv_device_type type = pDevice->type;
    const bool captures = type == bv_device_type_capture || type == bv_device_type_duplex ||
                          type == bv_device_type_loopback;
    const bool plays = type == bv_device_type_playback || type == bv_device_type_duplex;
    // Checked once up front, because the period functions call these slots without testing them.
    // Loopback reads like capture and needs no writeFrames.
    if ((captures && ops.readFrames == nullptr) || (plays && ops.writeFrames == nullptr))
        return BV_NOT_IMPLEMENTED;

    staging_buffer device;
    bv_result result = BV_SUCCESS;
    while (result == BV_SUCCESS && is_started(pDevice)) {
        if (type == bv_device_type_duplex) {
            result = duplex_period(pDevice, ops);
        } else if (plays) {
            result = playback_period(pDevice, ops, device);
        } else {
            result = capture_period(pDevice, ops, device);
        }
    }
    return result;
}

} // namespace bv

// Entry point for backends that are called by the system with buffers instead of reading and
// writing themselves. The device type decides which pointer is required; for a one-way device the
// other one is ignored.
BV_API bv_result bv_device_handle_backend_data_callback(bv_device* pDevice, void* pOutput,
                                                        const void* pInput, uint32_t frameCount) {
    if (pDevice == nullptr || (pOutput == nullptr && pInput == nullptr)) return BV_INVALID_ARGS;
    // The calling thread is the device's audio thread for that direction until this returns, so
    // that a start, stop or uninit from the data callback is refused rather than deadlocked.
    switch (pDevice->type) {
        case bv_device_type_capture:
        case bv_device_type_loopback: {
            if (pInput == nullptr) return BV_INVALID_ARGS;
            const bv::callback_scope capture(pDevice, bv::kCaptureThread);
            bv::device_push_capture_frames(pDevice, frameCount, pInput);
            break;
        }
        case bv_device_type_playback: {
            if (pOutput == nullptr) return BV_INVALID_ARGS;
            const bv::callback_scope playback(pDevice, bv::kPlaybackThread);
            bv::device_pull_playback_frames(pDevice, frameCount, pOutput);
            break;
        }
        case bv_device_type_duplex:
            // Capture comes first, so that when one call carries both directions, the new frames
            // are in the ring before the playback half reads it. Either pointer may be null, which
            // lets a backend serve the directions in separate calls.
            if (pInput != nullptr) {
                const bv::callback_scope capture(pDevice, bv::kCaptureThread);
                bv::device_duplex_capture_to_ring(pDevice, frameCount, pInput,
                                                  &pDevice->duplexRing.rb);
            }
            if (pOutput != nullptr) {
                // Each scope has its own block, so the capture mark is gone before the playback
                // mark is set.
                const bv::callback_scope playback(pDevice, bv::kPlaybackThread);
                bv::device_duplex_ring_to_playback(pDevice, frameCount, pOutput,
                                                   &pDevice->duplexRing.rb);
            }
            break;
        default: return BV_INVALID_ARGS;
    }
    return BV_SUCCESS;
}
