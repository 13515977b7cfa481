// The DirectSound data loop: virtual cursors over the looping buffers, 1 ms polling, playback
// started on the first period, and the drain at stop.
#include "backends/dsound/dsound.h"
#include "backends/wasapi/wasapi.h"
#include "core/os.h"
#include "device/backend.h"

#include <cstring>
#include <optional>

namespace {

// The loop has no events to wait on, so this pause sets how often the cursors and the device state
// are looked at.
void sleep_a_little() {
    bv::os::sleep_ms(1);
}

uint32_t min_u32(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// The caller returns 0 free bytes after this, so the message is the only trace of an underrun. The
// cursors are cast to long to match %ld.
void post_debug_cursors(bv_context* pContext, bool duplex, bool sameLoop, DWORD play, DWORD write) {
    if (pContext->pLog == nullptr) return;
    const char* pSide = duplex ? "(Duplex/Playback)" : "(Playback)";
    const long p = static_cast<long>(play);
    const long w = static_cast<long>(write);
    if (sameLoop) {
        bv_log_postf(pContext->pLog, BV_LOG_LEVEL_DEBUG,
                     "[DirectSound] %s WARNING: Play cursor has moved in front of the write "
                     "cursor (same loop iterations). physicalPlayCursorInBytes=%ld, "
                     "virtualWriteCursorInBytes=%ld.\n",
                     pSide, p, w);
    } else {
        bv_log_postf(pContext->pLog, BV_LOG_LEVEL_DEBUG,
                     "[DirectSound] %s WARNING: Write cursor has moved behind the play cursor "
                     "(different loop iterations). physicalPlayCursorInBytes=%ld, "
                     "virtualWriteCursorInBytes=%ld.\n",
                     pSide, p, w);
    }
}

// The secondary buffer as the loop sees it: where it writes next, where the device plays, and
// which lap of the buffer each is on.
class playback_ring {
  public:
    // The members are initialised in the order of their declaration, and each size builds on the
    // one before. With 4 bytes a frame, 960 frames and 3 periods they are 4, 3840 and 11520.
    playback_ring(bv_device* pDevice, IDirectSoundBuffer* pBuffer, bool duplex)
        : pDevice_(pDevice), pBuffer_(pBuffer), duplex_(duplex),
          frameBytes_(bv::frame_bytes(pDevice->playback.internalFormat,
                                      pDevice->playback.internalChannels)),
          periodBytes_(pDevice->playback.internalPeriodSizeInFrames * frameBytes_),
          bufferBytes_(periodBytes_ * pDevice->playback.internalPeriods) {}

    uint32_t frame_bytes() const { return frameBytes_; }
    DWORD period_bytes() const { return periodBytes_; }
    DWORD buffer_bytes() const { return bufferBytes_; }
    bool playing() const { return playing_; }
    // One bit for each cursor is enough, because the writer is never more than one lap ahead of
    // the player.
    bool same_loop() const { return physicalLoop_ == virtualLoop_; }
    DWORD write_cursor() const { return virtualWrite_; }
    uint64_t bytes_written() const { return written_; }

    // Reads the play cursor, turning the physical lap over when it has wrapped.
    bool read_play_cursor(DWORD* pPlay) {
        // This must be the only way the play cursor is read, since it also keeps the lap. A failed
        // read changes nothing.
        DWORD play = 0;
        if (FAILED(pBuffer_->GetCurrentPosition(&play, nullptr))) return false;
        // A smaller position than last time means the cursor has wrapped, for example from 9000 to
        // 500. This holds only while the cursor is read at least once in each lap.
        if (play < previousPlay_) physicalLoop_ = !physicalLoop_;
        previousPlay_ = play;
        *pPlay = play;
        return true;
    }

    // The bytes free for writing; 0 when the cursors disagree (an underrun).
    DWORD available(DWORD play) const {
        // On the same lap the writer is ahead and the queued bytes lie between the cursors. With a
        // buffer of 11520, play at 1920 and write at 7680, 5760 bytes are free. At the very start
        // both are 0 and the whole buffer is free.
        if (same_loop()) {
            if (virtualWrite_ < play) {
                post_debug_cursors(pDevice_->pContext, duplex_, true, play, virtualWrite_);
                return 0;
            }
            return bufferBytes_ + play - virtualWrite_;
        }
        // On different laps the writer has wrapped and must stay behind the player. With play at
        // 7680 and write at 1920, 5760 bytes are free; equal cursors mean a full buffer.
        if (play < virtualWrite_) {
            post_debug_cursors(pDevice_->pContext, duplex_, false, play, virtualWrite_);
            return 0;
        }
        return play - virtualWrite_;
    }

    // The bytes from the write cursor that can be locked in one piece.
    DWORD lockable(DWORD play) const {
        // A lock that crossed the end would come back in two pieces. On the same lap with write at
        // 7680 of 11520 only 3840 bytes are given, and the rest follows on the next turn. Call it
        // only after available() has reported room.
        return same_loop() ? bufferBytes_ - virtualWrite_ : play - virtualWrite_;
    }

    // The callers never pass more than lockable() allowed, so one subtraction is enough. Landing
    // exactly on the end also counts as a wrap.
    void advance(DWORD bytes) {
        virtualWrite_ += bytes;
        written_ += bytes;
        if (virtualWrite_ >= bufferBytes_) {
            virtualWrite_ -= bufferBytes_;
            virtualLoop_ = !virtualLoop_;
        }
    }

    // The flag is set only after Play has succeeded, since the steps use it to decide between
    // waiting and starting.
    bv_result play() {
        const HRESULT hr = pBuffer_->Play(0, 0, DSBPLAY_LOOPING);
        if (FAILED(hr)) {
            bv_report_error(pDevice_->pContext, pDevice_,
                            "[DirectSound] IDirectSoundBuffer_Play() failed.");
            return bv_result_from_hresult(hr);
        }
        playing_ = true;
        return BV_SUCCESS;
    }

    // Waits until everything written has been played, then stops the buffer and rewinds it.
    // The play cursor moves in steps of the system's own size and may pass the write position
    // between two polls, so the drain counts what the cursor has moved over rather than waiting
    // for it to stand on the write position; it never waits longer than one buffer's duration.
    void drain_and_stop() {
        if (playing_) {
            DWORD play = 0;
            if (read_play_cursor(&play)) {
                const DWORD free = available(play);
                // What is not free is still to be played. An empty buffer gives 0 and the wait is
                // skipped.
                const uint64_t queued = free >= bufferBytes_ ? 0 : bufferBytes_ - free;
                const uint64_t frequency = bv::os::clock_frequency();
                const uint32_t rate = pDevice_->playback.internalSampleRate;
                const uint64_t bufferFrames = bufferBytes_ / frameBytes_;
                // The time one buffer lasts, in clock ticks and rounded up. At 48000 Hz, 2880
                // frames with a clock of 10000000 ticks a second give 600000 ticks, which is 60
                // ms. A rate of 0 gives no waiting time instead of a division by zero.
                const uint64_t limit = rate == 0 ? 0 : (bufferFrames * frequency + rate - 1) / rate;
                const uint64_t start = bv::os::clock_ticks();
                uint64_t played = 0;
                DWORD previous = play;
                while (played < queued && bv::os::clock_ticks() - start <= limit) {
                    sleep_a_little();
                    if (!read_play_cursor(&play)) break;
                    // Adding the buffer size before the remainder handles a wrap: from 11000 to
                    // 500 in a buffer of 11520 the cursor has moved 1020 bytes.
                    played += (play + bufferBytes_ - previous) % bufferBytes_;
                    previous = play;
                }
            }
        }
        // Done whether or not playback ever started. A failure is reported, but the rewind still
        // follows.
        if (FAILED(pBuffer_->Stop())) {
            bv_report_error(pDevice_->pContext, pDevice_,
                            "[DirectSound] IDirectSoundBuffer_Stop() failed.");
        }
        // The next run of the data loop builds a new ring whose cursors start at 0, so the buffer
        // has to start there too.
        pBuffer_->SetCurrentPosition(0);
        playing_ = false;
    }

  private:
    bv_device* pDevice_;
    IDirectSoundBuffer* pBuffer_;
    // Only chooses the label in the debug messages.
    bool duplex_;
    uint32_t frameBytes_;
    DWORD periodBytes_;
    DWORD bufferBytes_;
    // Stays below bufferBytes_; advance() keeps it so.
    DWORD virtualWrite_ = 0;
    bool virtualLoop_ = false;
    // The last position seen, against which read_play_cursor detects a wrap.
    DWORD previousPlay_ = 0;
    bool physicalLoop_ = false;
    bool playing_ = false;
    // Counts everything written since the ring was built and does not wrap with the buffer. It
    // decides when there is enough to start playing.
    uint64_t written_ = 0;
};

// The capture buffer as the loop sees it: where it reads next.
class capture_ring {
  public:
    // The sizes build on one another as in the playback ring, but from the capture side's internal
    // format.
    capture_ring(bv_device* pDevice, IDirectSoundCaptureBuffer* pBuffer)
        : pDevice_(pDevice), pBuffer_(pBuffer),
          frameBytes_(
              bv::frame_bytes(pDevice->capture.internalFormat, pDevice->capture.internalChannels)),
          periodBytes_(pDevice->capture.internalPeriodSizeInFrames * frameBytes_),
          bufferBytes_(periodBytes_ * pDevice->capture.internalPeriods) {}

    uint32_t frame_bytes() const { return frameBytes_; }

    // The bytes readable in one piece from the read cursor, whole periods only when asked (0 on
    // a failed cursor read, which *pFailed tells).
    DWORD readable(bool wholePeriods, bool* pFailed) {
        // Only the read position is used, since data up to there is ready; the capture position
        // may be ahead of it, over bytes that are still being filled.
        DWORD captured = 0;
        DWORD read = 0;
        *pFailed = FAILED(pBuffer_->GetCurrentPosition(&captured, &read));
        // Equal cursors mean nothing new has arrived.
        if (*pFailed || read == virtualRead_ || read >= bufferBytes_) return 0;
        // When the device has wrapped, only the piece up to the buffer's end is offered. With a
        // buffer of 11520, our cursor at 7680 and the device at 2000, that is 3840 bytes, and the
        // other 2000 come on the next call.
        DWORD bytes = read > virtualRead_ ? read - virtualRead_ : bufferBytes_ - virtualRead_;
        // Whole periods keep the read cursor on period boundaries, so the piece before the
        // buffer's end is never shorter than a period.
        if (wholePeriods) bytes -= bytes % periodBytes_;
        return bytes;
    }

    DWORD period_bytes() const { return periodBytes_; }

    // The bytes should come from readable(), which never crosses the buffer's end. The second
    // piece is therefore not used.
    bool lock(DWORD bytes, void** ppData, DWORD* pLocked) {
        void* pSecond = nullptr;
        DWORD secondBytes = 0;
        if (FAILED(
                pBuffer_->Lock(virtualRead_, bytes, ppData, pLocked, &pSecond, &secondBytes, 0))) {
            bv_report_error(pDevice_->pContext, pDevice_,
                            "[DirectSound] Failed to map buffer from capture device in preparation "
                            "for writing to the device.");
            return false;
        }
        return true;
    }

    // The count is what was consumed, and it moves the read cursor. Callers pass whole frames, so
    // bytes of an incomplete frame are offered again next time. After a failure the cursor stays
    // where it was.
    bool unlock(void* pData, DWORD locked) {
        if (FAILED(pBuffer_->Unlock(pData, locked, nullptr, 0))) {
            bv_report_error(pDevice_->pContext, pDevice_,
                            "[DirectSound] Failed to unlock internal buffer from capture device "
                            "after reading from the device.");
            return false;
        }
        virtualRead_ += locked;
        if (virtualRead_ >= bufferBytes_) virtualRead_ -= bufferBytes_;
        return true;
    }

  private:
    bv_device* pDevice_;
    IDirectSoundCaptureBuffer* pBuffer_;
    uint32_t frameBytes_;
    DWORD periodBytes_;
    DWORD bufferBytes_;
    DWORD virtualRead_ = 0;
};

// Tested before each step, so the loops end by themselves once the device leaves the started
// state.
bool started(bv_device* pDevice) {
    return bv::device_state(pDevice) == BV_STATE_STARTED;
}

// One turn of the playback loop: wait, start the buffer or fill one piece. Only an error ends the
// loop, so waiting also returns success.
bv_result playback_step(bv_device* pDevice, playback_ring& ring, IDirectSoundBuffer* pBuffer) {
    DWORD play = 0;
    // A failed cursor read is not treated as an error; the next turn tries again.
    if (!ring.read_play_cursor(&play)) {
        sleep_a_little();
        return BV_SUCCESS;
    }
    const DWORD free = ring.available(play);
    if (free < ring.period_bytes()) {
        // While the buffer plays, room will appear, so waiting is enough. This also covers an
        // underrun, where available() gives 0.
        if (free > 0 || ring.playing()) {
            sleep_a_little();
            return BV_SUCCESS;
        }
        return ring.play(); // full and silent: start it
    }
    void* pData = nullptr;
    DWORD locked = 0;
    // Asks for one piece only, so no second pointer is needed.
    const HRESULT hr = pBuffer->Lock(ring.write_cursor(), ring.lockable(play), &pData, &locked,
                                     nullptr, nullptr, 0);
    if (FAILED(hr)) {
        bv_report_error(pDevice->pContext, pDevice,
                        "[DirectSound] Failed to map buffer from playback device in preparation "
                        "for writing to the device.");
        return bv_result_from_hresult(hr);
    }
    const uint32_t frames = locked / ring.frame_bytes();
    // The frames are written straight into the locked part of the buffer, without a copy in
    // between.
    if (frames > 0) bv::device_pull_playback_frames(pDevice, frames, pData);
    // Must come before the ring advances: DirectSound takes the data over only on unlock.
    if (FAILED(pBuffer->Unlock(pData, locked, nullptr, 0))) {
        bv_report_error(pDevice->pContext, pDevice,
                        "[DirectSound] Failed to unlock internal buffer from playback device "
                        "after writing to the device.");
        return BV_ERROR;
    }
    if (frames == 0) {
        // Keeps the loop from spinning when the locked piece is smaller than a frame.
        sleep_a_little();
        return BV_SUCCESS;
    }
    ring.advance(frames * ring.frame_bytes());
    // Playback starts once a full period is queued, so the device does not begin on an empty
    // buffer.
    if (!ring.playing() && ring.bytes_written() >= ring.period_bytes()) return ring.play();
    return BV_SUCCESS;
}

bv_result capture_step(bv_device* pDevice, capture_ring& ring) {
    bool failed = false;
    // Asking for whole periods means the result is either 0 or at least one period. With periods
    // of 3840, 5000 waiting bytes give 3840 now, and the rest stays for later.
    const DWORD bytes = ring.readable(true, &failed);
    if (failed) return BV_ERROR;
    if (bytes < ring.period_bytes()) {
        sleep_a_little();
        return BV_SUCCESS;
    }
    void* pData = nullptr;
    DWORD locked = 0;
    if (!ring.lock(bytes, &pData, &locked)) return BV_ERROR;
    const uint32_t frames = locked / ring.frame_bytes();
    if (frames > 0) bv::device_push_capture_frames(pDevice, frames, pData);
    // Unlocks by whole frames, which is also how far the read cursor moves.
    if (!ring.unlock(pData, frames * ring.frame_bytes())) return BV_ERROR;
    return BV_SUCCESS;
}

// Duplex: each piece of capture goes through the client at once, and the playback it gives is
// written into the secondary buffer as room appears.
class duplex_step {
  public:
    duplex_step(bv_device* pDevice, playback_ring& playback, capture_ring& capture,
                IDirectSoundBuffer* pPlaybackBuffer, IDirectSoundCaptureBuffer* pCaptureBuffer)
        : pDevice_(pDevice), playback_(playback), capture_(capture),
          pPlaybackBuffer_(pPlaybackBuffer), pCaptureBuffer_(pCaptureBuffer) {
        // These are the client's frame sizes, not the device's, because the staging buffers hold
        // client data.
        const uint32_t captureBpf =
            bv::frame_bytes(pDevice->capture.format, pDevice->capture.channels);
        const uint32_t playbackBpf =
            bv::frame_bytes(pDevice->playback.format, pDevice->playback.channels);
        // One chunk has to fit both staging buffers, so the larger frame decides. If they held
        // 4096 bytes, frames of 4 and 8 bytes would give 1024 and 512, and the chunk would be 512.
        chunkFrames_ =
            min_u32(bv::kStagingBufferSize / captureBpf, bv::kStagingBufferSize / playbackBpf);
    }

    bv_result run() {
        bool failed = false;
        // Takes whatever has arrived without waiting for a whole period, which keeps the delay
        // between capture and playback short.
        const DWORD bytes = capture_.readable(false, &failed);
        if (failed) return BV_ERROR;
        if (bytes < capture_.frame_bytes()) {
            sleep_a_little();
            return BV_SUCCESS;
        }
        void* pData = nullptr;
        DWORD locked = 0;
        if (!capture_.lock(bytes, &pData, &locked)) return BV_ERROR;
        const uint32_t frames = locked / capture_.frame_bytes();
        bv_result result = BV_SUCCESS;
        const auto* pIn = static_cast<const unsigned char*>(pData);
        uint32_t left = frames;
        // The captured piece may be larger than one chunk, so it is worked off in turns. An error
        // or a stop ends this early.
        while (left > 0 && result == BV_SUCCESS && started(pDevice_)) {
            uint64_t in = left;
            uint64_t out = chunkFrames_;
            // The counts go in as limits and come back as what was used and produced. If both are
            // 0 no progress is possible, and the loop must end.
            if (bv_data_converter_process_pcm_frames(&pDevice_->capture.converter, pIn, &in,
                                                     clientCapture_, &out) != BV_SUCCESS ||
                (in == 0 && out == 0))
                break;
            pIn += in * capture_.frame_bytes();
            left -= static_cast<uint32_t>(in);
            // The converter may take input without giving output yet; there is then nothing to
            // hand to the client.
            if (out == 0) continue;
            // The client reads the captured chunk and fills the playback chunk with the same
            // number of frames.
            bv::device_call_client(pDevice_, clientPlayback_, clientCapture_,
                                   static_cast<uint32_t>(out));
            result = write_playback(static_cast<uint32_t>(out));
        }
        // The lock must be given back on every path from here, including a stop or an error. All
        // the frames count as read, and an earlier error is kept over an unlock failure.
        if (!capture_.unlock(pData, frames * capture_.frame_bytes()) && result == BV_SUCCESS)
            result = BV_ERROR;
        return result;
    }

  private:
    // Writes client playback frames through the playback converter into the secondary buffer.
    bv_result write_playback(uint32_t clientFrames) {
        const uint32_t clientBpf =
            bv::frame_bytes(pDevice_->playback.format, pDevice_->playback.channels);
        const unsigned char* pClient = clientPlayback_;
        const uint32_t frameBytes = playback_.frame_bytes();
        // If the device is stopped while this waits for room, the remaining client frames are
        // dropped.
        while (clientFrames > 0 && started(pDevice_)) {
            DWORD play = 0;
            if (!playback_.read_play_cursor(&play)) {
                sleep_a_little();
                continue;
            }
            const DWORD free = playback_.available(play);
            if (free < frameBytes) {
                // With the buffer playing, room will come. If it is full and silent no room would
                // ever appear, so it has to be started first.
                if (playback_.playing()) {
                    sleep_a_little();
                    continue;
                }
                const bv_result result = playback_.play();
                if (result != BV_SUCCESS) {
                    // Playback cannot go on, so capture is stopped at once; the error then ends
                    // the data loop.
                    pCaptureBuffer_->Stop();
                    return result;
                }
                continue;
            }
            void* pData = nullptr;
            DWORD locked = 0;
            if (FAILED(pPlaybackBuffer_->Lock(playback_.write_cursor(), playback_.lockable(play),
                                              &pData, &locked, nullptr, nullptr, 0))) {
                bv_report_error(pDevice_->pContext, pDevice_,
                                "[DirectSound] Failed to map buffer from playback device in "
                                "preparation for writing to the device.");
                return BV_ERROR;
            }
            auto* pOut = static_cast<unsigned char*>(pData);
            // Counted in device frames, which may differ from client frames in both size and rate.
            uint32_t room = locked / frameBytes;
            uint32_t silence = 0;
            // What the device still has to play. With a buffer of 11520, periods of 3840 and 9600
            // bytes free, 1920 are queued; at 4 bytes a frame, up to (7680 - 1920) / 4 = 1440
            // frames of silence are added.
            const DWORD queued = playback_.buffer_bytes() - free;
            if (playback_.playing() && queued < playback_.period_bytes()) {
                // Starved: pad with silence up to two periods so that the next write is in time.
                silence = min_u32(room, (2 * playback_.period_bytes() - queued) / frameBytes);
                if (pDevice_->pContext->pLog != nullptr) {
                    bv_log_postf(pDevice_->pContext->pLog, BV_LOG_LEVEL_DEBUG,
                                 "[DirectSound] (Duplex/Playback) Playback buffer starved. "
                                 "availableBytesPlayback=%ld, silentPaddingInBytes=%ld\n",
                                 static_cast<long>(free), static_cast<long>(silence * frameBytes));
                }
                bv_silence_pcm_frames(pOut, silence, pDevice_->playback.internalFormat,
                                      pDevice_->playback.internalChannels);
                // The client's audio goes behind the silence, in what is left of the same lock.
                pOut += silence * frameBytes;
                room -= silence;
            }
            uint64_t in = clientFrames;
            uint64_t out = room;
            // Converts directly into the locked buffer. A failure counts as nothing taken and
            // nothing produced, so the lock is still returned below.
            if (room > 0 &&
                bv_data_converter_process_pcm_frames(&pDevice_->playback.converter, pClient, &in,
                                                     pOut, &out) != BV_SUCCESS) {
                in = 0;
                out = 0;
            }
            // The silence may have filled the whole piece. The client frames are then kept for the
            // next turn.
            if (room == 0) {
                in = 0;
                out = 0;
            }
            // Silence and audio both count, since the write cursor has to pass over both.
            const DWORD written = (silence + static_cast<uint32_t>(out)) * frameBytes;
            if (FAILED(pPlaybackBuffer_->Unlock(pData, locked, nullptr, 0))) {
                bv_report_error(pDevice_->pContext, pDevice_,
                                "[DirectSound] Failed to unlock internal buffer from playback "
                                "device after writing to the device.");
                return BV_ERROR;
            }
            playback_.advance(written);
            // Moves by what the converter took, not by what it produced; the two differ when it
            // resamples.
            pClient += in * clientBpf;
            clientFrames -= static_cast<uint32_t>(in);
            // Duplex waits for two periods where plain playback waits for one, because each write
            // here depends on capture arriving first.
            if (!playback_.playing() && playback_.bytes_written() >= 2 * playback_.period_bytes()) {
                const bv_result result = playback_.play();
                if (result != BV_SUCCESS) {
                    pCaptureBuffer_->Stop();
                    return result;
                }
            }
            // A converter that takes nothing would hold the loop: the rest is dropped.
            if (in == 0 && silence == 0) break;
        }
        return BV_SUCCESS;
    }

    bv_device* pDevice_;
    // Both rings belong to dsound_run_data_loop and must outlive this object.
    playback_ring& playback_;
    capture_ring& capture_;
    IDirectSoundBuffer* pPlaybackBuffer_;
    IDirectSoundCaptureBuffer* pCaptureBuffer_;
    uint32_t chunkFrames_;
    // Holds captured frames after conversion to the client's format; the one below takes what the
    // client gives back. They are part of the object, so the loop allocates nothing while it runs.
    alignas(16) unsigned char clientCapture_[bv::kStagingBufferSize];
    alignas(16) unsigned char clientPlayback_[bv::kStagingBufferSize];
};

} // namespace

namespace bv {

// Starts the device, runs steps until the state changes or one fails, then stops the device.
// Everything happens within this call, which needs the buffers made by dsound_init_device.
bv_result dsound_run_data_loop(bv_device* pDevice) {
    dsound_device* pState = dsound_device_state(pDevice);
    const bv_device_type type = pDevice->type;
    const bool usesCapture = type == bv_device_type_capture || type == bv_device_type_duplex;
    const bool usesPlayback = type == bv_device_type_playback || type == bv_device_type_duplex;
    // Capture starts here, but playback is left to the steps, which start it only once enough has
    // been written.
    if (usesCapture && FAILED(pState->pCaptureBuffer->Start(DSCBSTART_LOOPING))) {
        bv_report_error(pDevice->pContext, pDevice,
                        "[DirectSound] IDirectSoundCaptureBuffer_Start() failed.");
        return BV_FAILED_TO_START_BACKEND_DEVICE;
    }
    // The rings only read the device; built here, after init has answered the formats.
    std::optional<playback_ring> playback;
    std::optional<capture_ring> capture;
    // Only the rings the device type uses are built. The branches below read an optional only
    // under the same condition.
    if (usesPlayback)
        playback.emplace(pDevice, pState->pPlaybackBuffer, type == bv_device_type_duplex);
    if (usesCapture) capture.emplace(pDevice, pState->pCaptureBuffer);

    bv_result result = BV_SUCCESS;
    if (type == bv_device_type_duplex) {
        duplex_step duplex(pDevice, *playback, *capture, pState->pPlaybackBuffer,
                           pState->pCaptureBuffer);
        // The first result other than success ends the loop and is returned after the clean-up.
        while (result == BV_SUCCESS && started(pDevice))
            result = duplex.run();
    } else if (usesPlayback) {
        while (result == BV_SUCCESS && started(pDevice))
            result = playback_step(pDevice, *playback, pState->pPlaybackBuffer);
    } else {
        while (result == BV_SUCCESS && started(pDevice))
            result = capture_step(pDevice, *capture);
    }

    // Reached after an error as well as after a normal stop. A failure here is only reported and
    // does not replace the loop's result.
    if (usesCapture && FAILED(pState->pCaptureBuffer->Stop())) {
        bv_report_error(pDevice->pContext, pDevice,
                        "[DirectSound] IDirectSoundCaptureBuffer_Stop() failed.");
    }
    // Comes after capture has stopped, since the drain may wait for as long as one buffer lasts.
    if (usesPlayback) playback->drain_and_stop();
    return result;
}

} // namespace bv
