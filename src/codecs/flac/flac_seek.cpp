// Seeking. For now a seek goes back to the first frame when needed and decodes forward to the
// target; the seek table and byte-position search replace this walk.
#include "codecs/flac/flac.h"

bool flacdec_seek_to_pcm_frame(flacdec* pFlac, uint64_t pcmFrameIndex) {
    if (pFlac == nullptr) return false;
    if (pcmFrameIndex == pFlac->currentPCMFrame) return true;
    if (pFlac->totalPCMFrameCount != 0 && pcmFrameIndex > pFlac->totalPCMFrameCount) {
        pcmFrameIndex = pFlac->totalPCMFrameCount;
    }
    if (pcmFrameIndex < pFlac->currentPCMFrame) {
        if (!flacdec_bs_seek_to_byte(&pFlac->bs, pFlac->firstFramePos)) return false;
        pFlac->currentFrame = flacdec_frame{};
        pFlac->currentPCMFrame = 0;
    }
    const uint64_t wanted = pcmFrameIndex - pFlac->currentPCMFrame;
    return flacdec_discard_pcm_frames(pFlac, wanted) == wanted ||
           pcmFrameIndex == pFlac->totalPCMFrameCount;
}

// Ogg encapsulation is not read yet: an "OggS" stream does not open.
bool flacdec_ogg_open(flacdec_open_info* /*pInfo*/) {
    return false;
}

size_t flacdec_ogg_state_size() {
    return 0;
}

size_t flacdec__on_read_ogg(void* /*pUserData*/, void* /*pBufferOut*/, size_t /*bytesToRead*/) {
    return 0;
}

bool flacdec__on_seek_ogg(void* /*pUserData*/, int32_t /*offset*/, flacdec_seek_origin /*origin*/) {
    return false;
}

bool flacdec_ogg_seek_to_pcm_frame(flacdec* /*pFlac*/, uint64_t /*pcmFrameIndex*/) {
    return false;
}
