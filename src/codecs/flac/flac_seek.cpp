// Seeking to a PCM frame. FLAC frames can only be entered at their start, so every method brings
// the reader to a frame at or before the target and then decodes forward to it: a move inside the
// frame being delivered, the seek table, a search over byte positions guided by the compression
// ratio seen so far, a walk over frame headers, and for Ogg a walk over pages by granule.
//
// File contents steer all of this, so every loop is bounded by the data (each pass reads forward)
// or by a probe count, and no estimate divides by a term the stream can make zero.
#include "codecs/flac/flac.h"

#include "codecs/flac/flac_ogg.h"

#include <cstdint>

namespace {

constexpr uint64_t kPlaceholder = UINT64_MAX;
// The byte search halves its range at worst; well-behaved streams need a handful of probes.
constexpr uint32_t kMaxSearchProbes = 64;

// Below this distance decoding forward is cheaper than another probe: two maximum blocks.
uint64_t linear_threshold(const flacdec* pFlac) {
    return pFlac->maxBlockSize != 0 ? 2 * uint64_t{pFlac->maxBlockSize} : 4096;
}

// channels × bitsPerSample × frames / 8: the uncompressed size of that many frames.
uint64_t uncompressed_bytes(const flacdec* pFlac, uint64_t frames) {
    return uint64_t{pFlac->channels} * pFlac->bitsPerSample * frames / 8;
}

// The position estimates are single-precision, truncated; anything at or beyond the room left
// (a huge ratio or an overflow) lands on the upper end.
uint64_t advance_by_estimate(uint64_t from, float estimate, uint64_t upper) {
    if (from >= upper) return upper;
    if (!(estimate >= 0.0f)) return from;
    if (!(estimate < static_cast<float>(upper - from))) return upper;
    const auto step = static_cast<uint64_t>(estimate);
    return step < upper - from ? from + step : upper;
}

bool reposition_at_first_frame(flacdec* pFlac) {
    if (!flacdec_bs_seek_to_byte(&pFlac->bs, pFlac->firstFramePos)) return false;
    pFlac->currentFrame = flacdec_frame{};
    pFlac->currentPCMFrame = 0;
    return true;
}

// Reads and discards up to the target from currentPCMFrame; true when all frames were passed.
bool discard_to(flacdec* pFlac, uint64_t target) {
    if (pFlac->currentPCMFrame > target) return false;
    const uint64_t wanted = target - pFlac->currentPCMFrame;
    return flacdec_discard_pcm_frames(pFlac, wanted) == wanted;
}

// Walks frame headers from a loaded header to the frame holding the target. `position` is the
// first PCM frame of the loaded frame, or, when `decoded` is set, the current position inside a
// decoded frame that is being delivered.
bool linear_walk(flacdec* pFlac, uint64_t target, uint64_t position, bool decoded) {
    flacdec_frame& frame = pFlac->currentFrame;
    for (;;) {
        const uint64_t next =
            position + (decoded ? frame.pcmFramesRemaining : frame.header.blockSize);
        if (target < next) {
            if (!decoded) {
                const flacdec_result result = flacdec_decode_frame(pFlac);
                if (result == FLACDEC_CRC_MISMATCH) { // dropped, as reading drops it
                    if (!flacdec_read_next_frame_header(pFlac)) return false;
                    continue;
                }
                if (result != FLACDEC_SUCCESS) return false;
            }
            pFlac->currentPCMFrame = position;
            return discard_to(pFlac, target);
        }
        if (decoded) {
            frame.pcmFramesRemaining = 0;
            decoded = false;
        } else {
            const flacdec_result result = flacdec_skip_frame(pFlac);
            if (result == FLACDEC_CRC_MISMATCH) {
                if (!flacdec_read_next_frame_header(pFlac)) return false;
                continue;
            }
            if (result != FLACDEC_SUCCESS) return false;
        }
        if (target == pFlac->totalPCMFrameCount && next == target) {
            // The end of the stream. The frame walked over was not decoded: forget it, so that
            // no later seek takes its header for a frame whose samples are at hand.
            frame = flacdec_frame{};
            return true;
        }
        position = next;
        if (!flacdec_read_next_frame_header(pFlac)) return false;
    }
}

bool walk_from_first_frame(flacdec* pFlac, uint64_t target) {
    if (!reposition_at_first_frame(pFlac)) return false;
    if (!flacdec_read_next_frame_header(pFlac)) return false;
    return linear_walk(pFlac, target, 0, false);
}

bool seek_brute_force(flacdec* pFlac, uint64_t target) {
    if (target < pFlac->currentPCMFrame) return walk_from_first_frame(pFlac, target);
    if (pFlac->currentPCMFrame == 0 && pFlac->currentFrame.pcmFramesRemaining == 0) {
        if (!flacdec_read_next_frame_header(pFlac)) return false;
        return linear_walk(pFlac, target, 0, false);
    }
    return linear_walk(pFlac, target, pFlac->currentPCMFrame, true);
}

// Repositions at targetByte and decodes the first good frame after it; when nothing decodes
// from there, tries the lower half of the range.
bool seek_to_byte_and_decode(flacdec* pFlac, uint64_t targetByte, uint64_t rangeLo,
                             uint64_t rangeHi, uint64_t* pLastSuccessfulSeekOffset) {
    for (;;) {
        if (flacdec_bs_seek_to_byte(&pFlac->bs, targetByte)) {
            pFlac->currentFrame = flacdec_frame{};
            while (flacdec_read_next_frame_header(pFlac)) {
                const flacdec_result result = flacdec_decode_frame(pFlac);
                if (result == FLACDEC_SUCCESS) {
                    pFlac->currentPCMFrame = flacdec_first_pcm_frame_of_header(pFlac);
                    *pLastSuccessfulSeekOffset = targetByte;
                    return true;
                }
                if (result != FLACDEC_CRC_MISMATCH) break;
            }
        }
        rangeHi = rangeLo + (rangeHi - rangeLo) / 2;
        if (rangeHi == targetByte) return false;
        targetByte = rangeHi;
    }
}

bool seek_by_binary_search(flacdec* pFlac, uint64_t target, uint64_t lo, uint64_t hi) {
    if (hi < lo) hi = lo;
    uint64_t lastOffset = pFlac->firstFramePos;
    const uint64_t threshold = linear_threshold(pFlac);
    auto fail = [&] {
        reposition_at_first_frame(pFlac);
        return false;
    };
    auto finish = [&] { return discard_to(pFlac, target) || fail(); };

    // First guess: 0.6 of the uncompressed distance from the frame the reader is at.
    auto first_guess = [&](uint64_t from, uint64_t fromFrame, uint64_t upper) {
        const uint64_t distance =
            target > fromFrame ? uncompressed_bytes(pFlac, target - fromFrame) : 0;
        return advance_by_estimate(from, static_cast<float>(distance) * 0.6f, upper);
    };
    uint64_t previousFirst = pFlac->totalPCMFrameCount;
    if (!seek_to_byte_and_decode(pFlac, first_guess(lo, pFlac->currentPCMFrame, hi), lo, hi,
                                 &lastOffset)) {
        return fail();
    }
    for (uint32_t probe = 0;; ++probe) {
        const uint64_t first = flacdec_first_pcm_frame_of_header(pFlac);
        const uint64_t last = first + pFlac->currentFrame.header.blockSize - 1;
        if (first == previousFirst || probe == kMaxSearchProbes) {
            // No progress (or no end in sight): decode forward from the low end.
            if (!seek_to_byte_and_decode(pFlac, lo, lo, hi, &lastOffset)) return fail();
            return finish();
        }
        if (first <= target && target <= last) return finish();
        uint64_t newLo, newHi, guess;
        if (target < first) { // overshot
            newLo = lastOffset < lo ? lastOffset : lo;
            newHi = lastOffset;
            guess = newLo + (lastOffset - newLo) / 2;
        } else {
            if (target - first < threshold) return finish();
            newHi = lastOffset > hi ? lastOffset : hi;
            // The compression ratio observed so far; a stream that gives nothing to divide by
            // (the frame found is the first, or lies before the first frame's position) is
            // estimated like the first guess.
            const uint64_t passedBytes =
                lastOffset > pFlac->firstFramePos ? lastOffset - pFlac->firstFramePos : 0;
            const uint64_t passedUncompressed = uncompressed_bytes(pFlac, first);
            if (passedBytes == 0 || passedUncompressed == 0) {
                guess = first_guess(lastOffset, first, newHi);
            } else {
                const float ratio =
                    static_cast<float>(passedBytes) / static_cast<float>(passedUncompressed);
                const auto distance = static_cast<float>(uncompressed_bytes(pFlac, target - first));
                guess = advance_by_estimate(lastOffset, distance * ratio, newHi);
            }
            if (lo < lastOffset) lo = lastOffset;
            newLo = lastOffset;
        }
        if (!seek_to_byte_and_decode(pFlac, guess, newLo, newHi, &lastOffset)) return fail();
        previousFirst = first;
    }
}

bool seek_by_seek_table(flacdec* pFlac, uint64_t target) {
    if (pFlac->seekpointCount == 0 || pFlac->pSeekpoints == nullptr) return false;
    const flacdec_seekpoint* points = pFlac->pSeekpoints;
    uint32_t index = 0;
    while (index + 1 < pFlac->seekpointCount && points[index + 1].firstPCMFrame < target)
        ++index;
    const flacdec_seekpoint& point = points[index];
    if (point.firstPCMFrame == kPlaceholder || point.pcmFrameCount == 0 ||
        point.pcmFrameCount > pFlac->maxBlockSize ||
        point.byteOffset > UINT64_MAX - pFlac->firstFramePos) {
        return false;
    }
    const uint64_t rangeLo = pFlac->firstFramePos + point.byteOffset;
    const uint64_t total = pFlac->totalPCMFrameCount;
    if (total != 0) {
        if (point.firstPCMFrame > total) return false;
        uint64_t rangeHi = pFlac->firstFramePos + uncompressed_bytes(pFlac, total);
        if (index + 1 < pFlac->seekpointCount) {
            const flacdec_seekpoint& next = points[index + 1];
            if (next.byteOffset <= point.byteOffset || next.pcmFrameCount == 0) return false;
            if (next.firstPCMFrame != kPlaceholder &&
                next.byteOffset <= UINT64_MAX - pFlac->firstFramePos) {
                rangeHi = pFlac->firstFramePos + next.byteOffset - 1;
            }
        }
        if (flacdec_bs_seek_to_byte(&pFlac->bs, rangeLo)) {
            pFlac->currentFrame = flacdec_frame{};
            if (flacdec_read_next_frame_header(pFlac)) {
                pFlac->currentPCMFrame = flacdec_first_pcm_frame_of_header(pFlac);
                if (seek_by_binary_search(pFlac, target, rangeLo, rangeHi)) return true;
            }
        }
    }
    if (target < pFlac->currentPCMFrame || pFlac->currentPCMFrame < point.firstPCMFrame) {
        if (!flacdec_bs_seek_to_byte(&pFlac->bs, rangeLo)) return false;
        pFlac->currentFrame = flacdec_frame{};
        if (!flacdec_read_next_frame_header(pFlac)) return false;
        return linear_walk(pFlac, target, point.firstPCMFrame, false);
    }
    return seek_brute_force(pFlac, target);
}

// Ogg: pages are walked up to the one on which the target's frame ends. The walk over frames
// starts at the last page before it that begins with a frame of its own, and takes its position
// from that frame's header, so pages without a granule (no packet ends on them) and packets
// continued from earlier pages cannot mislead it.
bool seek_ogg(flacdec* pFlac, uint64_t target) {
    auto* pOggbs = static_cast<flacdec_oggbs*>(pFlac->pOggbs);
    const uint64_t remembered = pOggbs->currentBytePos;
    if (!flacdec_bs_seek_to_byte(&pFlac->bs, pFlac->firstFramePos)) return false;
    pFlac->currentFrame = flacdec_frame{};
    const flacdec_ogg_page_header& page = pOggbs->currentPageHeader;
    auto ends_past = [&](uint64_t granule) { return granule != kPlaceholder && granule >= target; };
    // The page that holds the first frame's start also holds the target: walk from there.
    if (pOggbs->pageBytesLeft > 0 && ends_past(page.granulePosition)) {
        return walk_from_first_frame(pFlac, target);
    }
    uint64_t startOfWalk = kPlaceholder;
    pOggbs->pageBytesLeft = 0;
    for (;;) {
        if (!flacdec_ogg_goto_next_page(pOggbs, flacdec_ogg_crc_resync)) {
            flacdec_ogg_seek_physical(pOggbs, remembered, flacdec_seek_origin_start);
            pOggbs->pageBytesLeft = 0;
            return false;
        }
        const uint8_t* body = pOggbs->pageData;
        if ((page.headerType & FLACDEC_OGG_CONTINUED_PACKET) == 0 && pOggbs->pageDataSize >= 2 &&
            body[0] == 0xFF && (body[1] & 0xFC) == 0xF8) {
            startOfWalk = flacdec_ogg_current_page_start(pOggbs);
        }
        if (ends_past(page.granulePosition)) break;
    }
    if (startOfWalk == kPlaceholder) return walk_from_first_frame(pFlac, target);
    if (!flacdec_ogg_seek_physical(pOggbs, startOfWalk, flacdec_seek_origin_start)) return false;
    if (!flacdec_ogg_goto_next_page(pOggbs, flacdec_ogg_crc_resync)) return false;
    // The reader continues with the bytes of the page just loaded.
    flacdec_bs_init(&pFlac->bs, pFlac->bs.onRead, pFlac->bs.onSeek, pFlac->bs.pUserData);
    pFlac->currentFrame = flacdec_frame{};
    if (!flacdec_read_next_frame_header(pFlac)) return false;
    const uint64_t position = flacdec_first_pcm_frame_of_header(pFlac);
    if (position > target) return walk_from_first_frame(pFlac, target);
    return linear_walk(pFlac, target, position, false);
}

// One attempt, without recovery.
bool seek_once(flacdec* pFlac, uint64_t target) {
    if (target == pFlac->currentPCMFrame) return true;
    if (target == 0) {
        const bool repositioned = flacdec_bs_seek_to_byte(&pFlac->bs, pFlac->firstFramePos);
        pFlac->currentFrame = flacdec_frame{};
        pFlac->currentPCMFrame = 0;
        return repositioned;
    }
    const uint64_t current = pFlac->currentPCMFrame;
    flacdec_frame& frame = pFlac->currentFrame;
    // Inside the decoded frame being delivered: only the counters move.
    if (frame.pcmFramesRemaining > 0) {
        const uint64_t delivered = frame.header.blockSize - frame.pcmFramesRemaining;
        if (target < current && current - target < delivered) {
            frame.pcmFramesRemaining += static_cast<uint32_t>(current - target);
            pFlac->currentPCMFrame = target;
            return true;
        }
        if (target > current && target - current < frame.pcmFramesRemaining) {
            frame.pcmFramesRemaining -= static_cast<uint32_t>(target - current);
            pFlac->currentPCMFrame = target;
            return true;
        }
    }

    bool found = false;
    if (pFlac->container == flacdec_container_ogg) {
        found = pFlac->pOggbs != nullptr && seek_ogg(pFlac, target);
    } else {
        found = seek_by_seek_table(pFlac, target);
        const uint64_t total = pFlac->totalPCMFrameCount;
        if (!found && total != 0 && reposition_at_first_frame(pFlac)) {
            if (target < linear_threshold(pFlac)) {
                found = discard_to(pFlac, target);
            } else {
                found =
                    seek_by_binary_search(pFlac, target, pFlac->firstFramePos,
                                          pFlac->firstFramePos + uncompressed_bytes(pFlac, total));
            }
        }
        if (!found) found = seek_brute_force(pFlac, target);
    }
    if (found) pFlac->currentPCMFrame = target;
    return found;
}

} // namespace

bool flacdec_seek_to_pcm_frame(flacdec* pFlac, uint64_t pcmFrameIndex) {
    if (pFlac == nullptr) return false;
    if (pcmFrameIndex == pFlac->currentPCMFrame) return true;
    if (pFlac->totalPCMFrameCount != 0 && pcmFrameIndex > pFlac->totalPCMFrameCount) {
        pcmFrameIndex = pFlac->totalPCMFrameCount;
    }
    const uint64_t current = pFlac->currentPCMFrame;
    if (seek_once(pFlac, pcmFrameIndex)) return true;
    // A failed method leaves the reader anywhere, whatever currentPCMFrame says: go back where
    // the decoder was by a seek from the first frame, else stay at the first frame. One attempt
    // each, so a stream on which every seek fails cannot recurse.
    if (!reposition_at_first_frame(pFlac) || !seek_once(pFlac, current)) {
        reposition_at_first_frame(pFlac);
    }
    return false;
}

bool flacdec_ogg_seek_to_pcm_frame(flacdec* pFlac, uint64_t pcmFrameIndex) {
    return pFlac != nullptr && pFlac->pOggbs != nullptr && seek_ogg(pFlac, pcmFrameIndex);
}
