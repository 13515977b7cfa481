// Microsoft and IMA ADPCM to s16, block by block. Bytes come from the data chunk only, so a frame
// count that promises more than the chunk holds ends with the chunk instead of decoding whatever
// follows it. Data bytes are fetched in runs, as many as the frames asked for need.
#include "codecs/wav/wav_adpcm.h"

#include <cstring>

namespace {

using bv::wav::read_data;
using bv::wav::skip_data;

// Both decoders run the same loop. drain first hands out frames left in pendingFrames; once that
// is empty, the loop either reads a block header, when blockBytesLeft is 0, or fetches a run of
// bytes and decodes it nibble by nibble, draining as it goes. Predictor, history, pending frames
// and block position live in the wavio, so a call can stop inside a byte or group and the next one
// carries on there. Pending frames sit at the end of their array, which lets drain find the oldest
// one from the count alone.
constexpr int32_t kMsCoeff1[7] = {256, 512, 0, 192, 240, 460, 392};
// Used with kMsCoeff1 under the same index, both in units of 1/256: set 1 predicts 2 × newer -
// older, the straight line through the last two samples.
constexpr int32_t kMsCoeff2[7] = {0, -256, 0, 64, 0, -208, -232};
// Indexed by the raw nibble, 256 meaning unchanged: small steps (0 to 3, and 13 to 15 for -3 to
// -1) shrink delta to 230/256, and nibble 8 (-8) triples it.
constexpr int32_t kMsAdaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                       768, 614, 512, 409, 307, 230, 230, 230};

constexpr int32_t kImaSteps[] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
static_assert(sizeof(kImaSteps) / sizeof(kImaSteps[0]) == 89);
constexpr int32_t kImaIndexSteps[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr size_t kRunBytes = 512; // a multiple of every IMA group size (4 or 8 bytes)

// Copied by memcpy because the fields need not be aligned: in a mono MS header the delta starts at
// offset 1.
int16_t le_s16(const uint8_t* p) {
    int16_t x;
    std::memcpy(&x, p, sizeof(x));
    return x;
}

int32_t clamp_s16(int64_t x) {
    return static_cast<int32_t>(x < -32768 ? -32768 : (x > 32767 ? 32767 : x));
}

// Hands pending frames to the caller while it wants them and the stream has them.
template <size_t Size>
void drain(wavio& w, int32_t (&pending)[Size], uint32_t& pendingCount, uint32_t channels,
           uint64_t frameCount, uint64_t& delivered, int16_t*& pOut) {
    while (pendingCount > 0 && delivered < frameCount && w.readCursor < w.totalFrameCount) {
        // The oldest pending frame: with Size 4 and stereo, two pending frames start at 0 and one
        // at 2.
        const int32_t* frame = pending + (Size - channels * pendingCount);
        if (pOut != nullptr) {
            for (uint32_t c = 0; c < channels; ++c)
                *pOut++ = static_cast<int16_t>(frame[c]);
        }
        --pendingCount;
        ++delivered;
        ++w.readCursor;
    }
}

// The frames still to be delivered in this call.
uint64_t frames_wanted(const wavio& w, uint64_t frameCount, uint64_t delivered) {
    // Neither subtraction can wrap, as both callers leave their loop once delivered reaches
    // frameCount or readCursor reaches totalFrameCount.
    const uint64_t byRequest = frameCount - delivered;
    const uint64_t byStream = w.totalFrameCount - w.readCursor;
    return byRequest < byStream ? byRequest : byStream;
}

// Predicts from the channel's last two samples and adds the signed nibble times delta. With set 0,
// newer 100, delta 16 and nibble 15, the sample is 100 - 16 = 84, and delta becomes 3680 >> 8 =
// 14, raised to 16.
int32_t ms_decode_nibble(wavio& w, uint32_t channel, uint32_t nibble) {
    auto& s = w.msAdpcm;
    const uint32_t set = s.coeffIndex[channel];
    const int64_t older = s.history[channel][0];
    const int64_t newer = s.history[channel][1];
    const int64_t predicted = (newer * kMsCoeff1[set] + older * kMsCoeff2[set]) >> 8;
    const int64_t signedNibble = nibble >= 8 ? int64_t{nibble} - 16 : int64_t{nibble};
    const int32_t sample = clamp_s16(predicted + signedNibble * s.delta[channel]);
    // 64-bit, and bounded above, so crafted data cannot overflow; valid streams stay far below.
    int64_t delta = (int64_t{s.delta[channel]} * kMsAdaptation[nibble]) >> 8;
    // A delta of 0 would stay 0 under multiplication; the floor also lifts a zero or negative
    // delta from a block header after its first sample.
    if (delta < 16) delta = 16;
    if (delta > INT32_MAX) delta = INT32_MAX;
    s.delta[channel] = static_cast<int32_t>(delta);
    s.history[channel][0] = static_cast<int32_t>(newer);
    s.history[channel][1] = sample;
    return sample;
}

// Builds the difference from shifted steps instead of a product. At index 0 the step is 7, so
// nibble 7 adds 0 + 1 + 3 + 7 = 11 and moves the index to 8.
int32_t ima_decode_nibble(wavio& w, uint32_t channel, uint32_t nibble) {
    auto& s = w.imaAdpcm;
    const int32_t step = kImaSteps[s.stepIndex[channel]];
    int32_t diff = step >> 3;
    if ((nibble & 1) != 0) diff += step >> 2;
    if ((nibble & 2) != 0) diff += step >> 1;
    if ((nibble & 4) != 0) diff += step;
    const int32_t predictor =
        (nibble & 8) != 0 ? s.predictor[channel] - diff : s.predictor[channel] + diff;
    s.predictor[channel] = clamp_s16(predictor);
    const int32_t index = s.stepIndex[channel] + kImaIndexSteps[nibble];
    s.stepIndex[channel] = index < 0 ? 0 : (index > 88 ? 88 : index);
    return s.predictor[channel];
}

} // namespace

namespace bv::wav {

uint64_t ms_adpcm_read_s16(wavio& w, uint64_t frameCount, int16_t* pOut) {
    auto& s = w.msAdpcm;
    const uint32_t channels = w.channels;
    const uint32_t headerSize = ms_adpcm_header_size(channels);
    uint64_t delivered = 0;
    for (;;) {
        drain(w, s.pendingFrames, s.pendingCount, channels, frameCount, delivered, pOut);
        if (delivered == frameCount || w.readCursor >= w.totalFrameCount) break;

        if (s.blockBytesLeft == 0) {
            uint8_t h[14];
            if (read_data(w, h, headerSize) != headerSize) break;
            // Fields are grouped by kind, then by channel: in stereo the set indices are at 0, the
            // deltas at 2, the newer samples at 6 and the older at 10.
            const uint8_t* coeff = h;
            const uint8_t* delta = h + channels;
            const uint8_t* sample1 = h + 3 * channels;
            const uint8_t* sample2 = h + 5 * channels;
            bool valid = true;
            for (uint32_t c = 0; c < channels; ++c)
                valid = valid && coeff[c] <= 6;
            if (!valid) {
                // No coefficient set to decode with: the block is passed over and the call ends.
                skip_data(w, w.fmt.blockAlign - headerSize);
                s.blockBytesLeft = 0;
                break;
            }
            for (uint32_t c = 0; c < channels; ++c) {
                s.coeffIndex[c] = coeff[c];
                s.delta[c] = le_s16(delta + 2 * c);
                s.history[c][0] = le_s16(sample2 + 2 * c);
                s.history[c][1] = le_s16(sample1 + 2 * c);
                // The header's samples are themselves the block's first two frames, the older one
                // first; mono fills slots 2 and 3, stereo all four.
                s.pendingFrames[4 - 2 * channels + c] = s.history[c][0];
                s.pendingFrames[4 - channels + c] = s.history[c][1];
            }
            s.pendingCount = 2;
            s.blockBytesLeft = w.fmt.blockAlign - headerSize;
            continue;
        }

        // Mono bytes carry two frames, stereo bytes one.
        const uint64_t frames = frames_wanted(w, frameCount, delivered);
        // Five mono frames need 3 bytes; the sixth frame then stays pending for the next call.
        uint64_t want = channels == 1 ? (frames + 1) / 2 : frames;
        if (want > s.blockBytesLeft) want = s.blockBytesLeft;
        if (want > kRunBytes) want = kRunBytes;
        uint8_t run[kRunBytes];
        const size_t got = read_data(w, run, static_cast<size_t>(want));
        s.blockBytesLeft -= static_cast<uint32_t>(got);
        for (size_t i = 0; i < got; ++i) {
            const uint32_t high = run[i] >> 4;
            const uint32_t low = run[i] & 0x0Fu;
            if (channels == 1) {
                // In mono the high nibble is the earlier frame; in stereo it is channel 0 and the
                // low nibble channel 1.
                s.pendingFrames[2] = ms_decode_nibble(w, 0, high);
                s.pendingFrames[3] = ms_decode_nibble(w, 0, low);
                s.pendingCount = 2;
            } else {
                s.pendingFrames[2] = ms_decode_nibble(w, 0, high);
                s.pendingFrames[3] = ms_decode_nibble(w, 1, low);
                s.pendingCount = 1;
            }
            drain(w, s.pendingFrames, s.pendingCount, channels, frameCount, delivered, pOut);
        }
        if (got < want) break;
    }
    return delivered;
}

uint64_t ima_adpcm_read_s16(wavio& w, uint64_t frameCount, int16_t* pOut) {
    auto& s = w.imaAdpcm;
    const uint32_t channels = w.channels;
    const uint32_t headerSize = ima_adpcm_header_size(channels);
    const uint32_t groupSize = 4 * channels; // 8 frames
    uint64_t delivered = 0;
    for (;;) {
        drain(w, s.pendingFrames, s.pendingCount, channels, frameCount, delivered, pOut);
        if (delivered == frameCount || w.readCursor >= w.totalFrameCount) break;

        if (s.blockBytesLeft == 0) {
            uint8_t h[8];
            if (read_data(w, h, headerSize) != headerSize) break;
            bool valid = true;
            // A step index above 88 would read past kImaSteps.
            for (uint32_t c = 0; c < channels; ++c)
                valid = valid && h[4 * c + 2] <= 88;
            if (!valid) {
                skip_data(w, w.fmt.blockAlign - headerSize);
                s.blockBytesLeft = 0;
                break;
            }
            for (uint32_t c = 0; c < channels; ++c) {
                s.predictor[c] = le_s16(h + 4 * c);
                s.stepIndex[c] = h[4 * c + 2];
                // The starting predictor is also the block's first frame, placed in the last slot
                // or slots.
                s.pendingFrames[16 - channels + c] = s.predictor[c];
            }
            s.pendingCount = 1;
            s.blockBytesLeft = w.fmt.blockAlign - headerSize;
            continue;
        }

        if (s.blockBytesLeft < groupSize) {
            // A block align that leaves less than a whole group: those bytes end the block.
            uint8_t tail[8];
            const uint32_t tailSize = s.blockBytesLeft;
            const size_t got = read_data(w, tail, tailSize);
            s.blockBytesLeft = 0;
            if (got < tailSize) break;
            continue;
        }

        // Groups are decoded whole: for 9 frames two are fetched, and 7 frames stay pending.
        const uint64_t groups = (frames_wanted(w, frameCount, delivered) + 7) / 8;
        uint64_t want = groups * groupSize; // at most 1 + a byte count, no overflow
        const uint32_t wholeGroups = s.blockBytesLeft / groupSize * groupSize;
        if (want > wholeGroups) want = wholeGroups;
        if (want > kRunBytes) want = kRunBytes;
        uint8_t run[kRunBytes];
        const size_t got = read_data(w, run, static_cast<size_t>(want));
        s.blockBytesLeft -= static_cast<uint32_t>(got);
        // A short run loses its incomplete group: nothing of it is pending.
        for (size_t g = 0; g + groupSize <= got; g += groupSize) {
            int32_t* frames = s.pendingFrames + (16 - 8 * channels);
            for (uint32_t c = 0; c < channels; ++c) {
                // A group holds four bytes of channel 0, then in stereo four of channel 1, low
                // nibble first. Interleaving puts byte 1 of channel 1 at slots 5 and 7.
                const uint8_t* bytes = run + g + 4 * c;
                for (uint32_t j = 0; j < 4; ++j) {
                    frames[(2 * j) * channels + c] = ima_decode_nibble(w, c, bytes[j] & 0x0Fu);
                    frames[(2 * j + 1) * channels + c] = ima_decode_nibble(w, c, bytes[j] >> 4);
                }
            }
            s.pendingCount = 8;
            drain(w, s.pendingFrames, s.pendingCount, channels, frameCount, delivered, pOut);
        }
        // The data chunk or the input has run out; frames already drained still count.
        if (got < want) break;
    }
    return delivered;
}

} // namespace bv::wav
