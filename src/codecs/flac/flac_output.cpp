// Reading: decoding frames as they are needed, undoing the channel decorrelation, and delivering
// interleaved s32, s16 (s32 >> 16) or f32 (s32 * 2^-31).
#include "codecs/flac/flac.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Delivers decoded audio to the caller in interleaved form. The public readers share one template
// loop, which loads a frame when currentFrame.pcmFramesRemaining is zero and otherwise hands out
// as much of the frame as fits the request. Delivery shifts samples up to fill 32 bits, undoes the
// stereo decorrelation and converts to the output type, through a 32-bit path for stereo of up to
// 24 bits and a 64-bit path for the rest. Discarding runs the same loop without output.
// pcmFramesRemaining and currentPCMFrame carry the position between calls, so reads of different
// formats and discards can be mixed.
constexpr uint32_t kLeftSide = 8;
constexpr uint32_t kRightSide = 9;
constexpr uint32_t kMidSide = 10;

// The value of sample j of subframe k, wherever it was decoded.
inline int64_t sample_at(const flacdec_subframe& sub, uint32_t j) {
    // A subframe with a 64-bit buffer is read from there; the others use the 32-bit one.
    return sub.pSamplesS64 != nullptr ? sub.pSamplesS64[j] : sub.pSamplesS32[j];
}

// x << shift kept to its low 32 bits; shifts up to 63 are defined.
inline int32_t shl32(int64_t x, uint32_t shift) {
    // Shifting as unsigned avoids undefined behaviour for negative values: -1 shifted by 16 gives
    // 0xFFFF0000, which is -65536.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(x) << shift));
}

template <typename Out> Out convert(int32_t value);
template <> inline int32_t convert<int32_t>(int32_t value) {
    return value;
}
template <> inline int16_t convert<int16_t>(int32_t value) {
    // The low bits are cut off without rounding or dither, so small negative values become -1, not
    // 0.
    return static_cast<int16_t>(value >> 16);
}
template <> inline float convert<float>(int32_t value) {
    // Yields -1.0 up to and including 1.0: values near INT32_MAX round up to 2^31 when converted.
    // Samples of 24 bits or fewer, shifted to the top, convert exactly.
    return static_cast<float>(value) * (1.0f / 2147483648.0f);
}

// Adds modulo 2^32, since signed overflow would be undefined and damaged input can cause it.
inline int32_t add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Two channels of at most 24 bits: 32-bit arithmetic is exact for every valid stream there (the
// mid/side sums need 26 bits), and wraps without undefined behaviour for corrupt ones.
template <typename Out>
void deliver_stereo_narrow(const flacdec_frame& frame, uint32_t c, uint32_t start, uint32_t n,
                           Out* out) {
    const int32_t* a = frame.subframes[0].pSamplesS32 + start;
    const int32_t* b = frame.subframes[1].pSamplesS32 + start;
    // Wasted bits are low zero bits the encoder left out of a subframe. They are restored per
    // subframe, as the two channels may have different counts.
    const uint32_t w0 = frame.subframes[0].wastedBitsPerSample;
    const uint32_t w1 = frame.subframes[1].wastedBitsPerSample;
    switch (frame.header.channelAssignment) {
        case kLeftSide:
            for (uint32_t j = 0; j < n; ++j) {
                // Shifting before subtracting gives the same low 32 bits as the other order. For
                // 16-bit audio c is 16: left 1000 and side 300 give 1000 * 65536 and 700 * 65536.
                const int32_t left = shl32(a[j], c + w0);
                out[2 * j] = convert<Out>(left);
                out[2 * j + 1] = convert<Out>(sub32(left, shl32(b[j], c + w1)));
            }
            break;
        case kRightSide:
            for (uint32_t j = 0; j < n; ++j) {
                // Here the first subframe is the side channel and the second is the right one, so
                // left is right plus side.
                const int32_t right = shl32(b[j], c + w1);
                out[2 * j] = convert<Out>(add32(right, shl32(a[j], c + w0)));
                out[2 * j + 1] = convert<Out>(right);
            }
            break;
        case kMidSide:
            for (uint32_t j = 0; j < n; ++j) {
                const int32_t side = shl32(b[j], w1);
                // The encoder halved left + right, and the lost low bit equals that of the side.
                // For left 7 and right 4, side is 3 and mid is 5; 5 * 2 | 1 = 11, then (11 + 3) /
                // 2 = 7 and (11 - 3) / 2 = 4.
                const int32_t mid = static_cast<int32_t>(
                    static_cast<uint32_t>(shl32(a[j], w0 + 1)) | (static_cast<uint32_t>(side) & 1));
                // c is applied after the halving; applied earlier, it would push the top bits of
                // the sum out before they were used.
                out[2 * j] = convert<Out>(shl32(add32(mid, side) >> 1, c));
                out[2 * j + 1] = convert<Out>(shl32(sub32(mid, side) >> 1, c));
            }
            break;
        default:
            for (uint32_t j = 0; j < n; ++j) {
                out[2 * j] = convert<Out>(shl32(a[j], c + w0));
                out[2 * j + 1] = convert<Out>(shl32(b[j], c + w1));
            }
            break;
    }
}

// Any frame, in 64-bit arithmetic: the 33-bit side channel of 32-bit audio, and the mid/side
// sums that overflow 32 bits there.
template <typename Out>
void deliver_general(const flacdec_frame& frame, uint32_t channels, uint32_t c, uint32_t start,
                     uint32_t n, Out* out) {
    const uint32_t assignment = frame.header.channelAssignment;
    if (assignment < kLeftSide) {
        for (uint32_t k = 0; k < channels; ++k) {
            const flacdec_subframe& sub = frame.subframes[k];
            const uint32_t shift = c + sub.wastedBitsPerSample;
            for (uint32_t j = 0; j < n; ++j) {
                // Channels are written one after another, each with a stride of channels, so
                // channel k fills slots k, k + channels and so on.
                out[size_t{j} * channels + k] =
                    convert<Out>(shl32(sample_at(sub, start + j), shift));
            }
        }
        return;
    }
    const flacdec_subframe& s0 = frame.subframes[0];
    const flacdec_subframe& s1 = frame.subframes[1];
    for (uint32_t j = 0; j < n; ++j) {
        const int64_t a = sample_at(s0, start + j);
        const int64_t b = sample_at(s1, start + j);
        int32_t left, right;
        if (assignment == kLeftSide) {
            // The low 32 bits are enough even for a 33-bit side. Left 2147483647 and right
            // -2147483648 have side 4294967295; 0x7FFFFFFF - 0xFFFFFFFF wraps to 0x80000000, the
            // right sample.
            left = shl32(a, c + s0.wastedBitsPerSample);
            right =
                static_cast<int32_t>(static_cast<uint32_t>(left) -
                                     static_cast<uint32_t>(shl32(b, c + s1.wastedBitsPerSample)));
        } else if (assignment == kRightSide) {
            right = shl32(b, c + s1.wastedBitsPerSample);
            left =
                static_cast<int32_t>(static_cast<uint32_t>(right) +
                                     static_cast<uint32_t>(shl32(a, c + s0.wastedBitsPerSample)));
        } else {
            const int64_t side =
                static_cast<int64_t>(static_cast<uint64_t>(b) << s1.wastedBitsPerSample);
            const int64_t mid =
                static_cast<int64_t>(((static_cast<uint64_t>(a) << s0.wastedBitsPerSample) << 1) |
                                     (static_cast<uint64_t>(side) & 1));
            // The sums are formed unsigned so that damaged input wraps, then made signed again so
            // that the halving keeps the sign. At 32 bits per sample they need more than 32 bits,
            // hence the 64-bit types.
            const uint64_t sum = static_cast<uint64_t>(mid) + static_cast<uint64_t>(side);
            const uint64_t difference = static_cast<uint64_t>(mid) - static_cast<uint64_t>(side);
            left = shl32(static_cast<int64_t>(sum) >> 1, c);
            right = shl32(static_cast<int64_t>(difference) >> 1, c);
        }
        out[2 * j] = convert<Out>(left);
        out[2 * j + 1] = convert<Out>(right);
    }
}

#if defined(__SSE2__)
// Four frames of two channels at a time. The vector shifts give 0 for counts of 32 and more, as
// shl32 does, so the results are those of the scalar loop for every stream.
inline void store4(int32_t* out, __m128i left, __m128i right) {
    // The low unpack yields L0 R0 L1 R1 and the high one L2 R2 L3 R3, which is the interleaved
    // order.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(left, right));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi32(left, right));
}

inline void store4(int16_t* out, __m128i left, __m128i right) {
    // The arithmetic shift leaves 16-bit values, which the saturating pack keeps as they are.
    const __m128i l = _mm_srai_epi32(left, 16);
    const __m128i r = _mm_srai_epi32(right, 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r)));
}

// Interleaves first, then scales by the same factor as the scalar float conversion.
inline void store4(float* out, __m128i left, __m128i right) {
    const __m128 scale = _mm_set1_ps(1.0f / 2147483648.0f);
    _mm_storeu_ps(out, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi32(left, right)), scale));
    _mm_storeu_ps(out + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi32(left, right)), scale));
}

inline __m128i shift_count(uint32_t bits) {
    // The vector shifts take their count from the low 64 bits of a register; this sets them and
    // clears the rest.
    return _mm_cvtsi32_si128(static_cast<int>(bits));
}

// Returns the frames done; the caller finishes the rest with the scalar loop.
template <typename Out>
uint32_t deliver_stereo_sse2(const flacdec_frame& frame, uint32_t c, uint32_t start, uint32_t n,
                             Out* out) {
    const int32_t* a = frame.subframes[0].pSamplesS32 + start;
    const int32_t* b = frame.subframes[1].pSamplesS32 + start;
    const uint32_t w0 = frame.subframes[0].wastedBitsPerSample;
    const uint32_t w1 = frame.subframes[1].wastedBitsPerSample;
    const __m128i shift0 = shift_count(c + w0);
    const __m128i shift1 = shift_count(c + w1);
    // Only whole groups of four are handled: for n = 4095 this does 4092 frames and leaves 3.
    const uint32_t blocks = n / 4;
    const uint32_t assignment = frame.header.channelAssignment;
    for (uint32_t k = 0; k < blocks; ++k) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * k));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4 * k));
        __m128i left, right;
        if (assignment == kLeftSide) {
            left = _mm_sll_epi32(va, shift0);
            right = _mm_sub_epi32(left, _mm_sll_epi32(vb, shift1));
        } else if (assignment == kRightSide) {
            right = _mm_sll_epi32(vb, shift1);
            left = _mm_add_epi32(right, _mm_sll_epi32(va, shift0));
        } else if (assignment == kMidSide) {
            const __m128i side = _mm_sll_epi32(vb, shift_count(w1));
            // Same steps as the scalar mid/side case: double mid, restore its low bit from the
            // side, halve the sum and difference, and only then shift by c.
            const __m128i mid = _mm_or_si128(_mm_sll_epi32(va, shift_count(w0 + 1)),
                                             _mm_and_si128(side, _mm_set1_epi32(1)));
            left = _mm_sll_epi32(_mm_srai_epi32(_mm_add_epi32(mid, side), 1), shift_count(c));
            right = _mm_sll_epi32(_mm_srai_epi32(_mm_sub_epi32(mid, side), 1), shift_count(c));
        } else {
            left = _mm_sll_epi32(va, shift0);
            right = _mm_sll_epi32(vb, shift1);
        }
        store4(out + 8 * size_t{k}, left, right);
    }
    return blocks * 4;
}
#endif

template <typename Out> void deliver(const flacdec* pFlac, uint32_t start, uint32_t n, Out* out) {
    const flacdec_frame& frame = pFlac->currentFrame;
    // The shift that moves a sample to the top of 32 bits: 16 for 16-bit audio, 8 for 24-bit, 0
    // for 32-bit.
    const uint32_t c = 32u - pFlac->bitsPerSample;
    // Both depths are tested, since c comes from the stream's while the frame header carries one
    // of its own.
    const bool narrowStereo =
        pFlac->channels == 2 && pFlac->bitsPerSample <= 24 && frame.header.bitsPerSample <= 24;
    if (narrowStereo) {
        uint32_t done = 0;
#if defined(__SSE2__)
        if (flacdec_cpu().sse2) done = deliver_stereo_sse2(frame, c, start, n, out);
#endif
        // Finishes what the vector loop left over, or does the whole range when done is 0.
        deliver_stereo_narrow(frame, c, start + done, n - done, out + 2 * size_t{done});
    } else {
        deliver_general(frame, pFlac->channels, c, start, n, out);
    }
}

// Loads and decodes the next frame, dropping frames whose CRC-16 fails. False at the end of the
// data or on a frame that cannot be decoded.
bool load_next_frame(flacdec* pFlac) {
    for (;;) {
        if (!flacdec_read_next_frame_header(pFlac)) return false;
        const flacdec_result result = flacdec_decode_frame(pFlac);
        if (result == FLACDEC_SUCCESS) return true;
        // Only a CRC mismatch moves on to the next frame; other errors end the load. A dropped
        // frame is not replaced by silence here, so the output simply continues with the next good
        // one.
        if (result != FLACDEC_CRC_MISMATCH) return false;
    }
}

template <typename Out>
uint64_t read_frames(flacdec* pFlac, uint64_t framesToRead, Out* pBufferOut) {
    if (pFlac == nullptr || framesToRead == 0) return 0;
    // A null buffer turns the read into a discard, which still advances the position. Otherwise
    // the buffer must hold framesToRead times the channel count in samples.
    if (pBufferOut == nullptr) return flacdec_discard_pcm_frames(pFlac, framesToRead);
    uint64_t delivered = 0;
    while (delivered < framesToRead) {
        flacdec_frame& frame = pFlac->currentFrame;
        // The count is checked again after a load, so nothing is delivered until a frame reports
        // samples. When loading fails, the frames delivered so far are returned.
        if (frame.pcmFramesRemaining == 0) {
            if (!load_next_frame(pFlac)) break;
            continue;
        }
        const uint64_t wanted = framesToRead - delivered;
        // The comparison is made in 64 bits, and wanted is narrowed only when it is no larger than
        // the 32-bit remainder.
        const uint32_t n = frame.pcmFramesRemaining < wanted ? frame.pcmFramesRemaining
                                                             : static_cast<uint32_t>(wanted);
        // Derived from the remainder instead of being stored: a block of 4096 with 1096 left
        // resumes at sample 3000.
        const uint32_t start = frame.header.blockSize - frame.pcmFramesRemaining;
        deliver(pFlac, start, n, pBufferOut + delivered * pFlac->channels);
        delivered += n;
        pFlac->currentPCMFrame += n;
        frame.pcmFramesRemaining -= n;
    }
    return delivered;
}

} // namespace

uint64_t flacdec_read_pcm_frames_s32(flacdec* pFlac, uint64_t framesToRead, int32_t* pBufferOut) {
    return read_frames(pFlac, framesToRead, pBufferOut);
}

uint64_t flacdec_read_pcm_frames_s16(flacdec* pFlac, uint64_t framesToRead, int16_t* pBufferOut) {
    return read_frames(pFlac, framesToRead, pBufferOut);
}

uint64_t flacdec_read_pcm_frames_f32(flacdec* pFlac, uint64_t framesToRead, float* pBufferOut) {
    return read_frames(pFlac, framesToRead, pBufferOut);
}

uint64_t flacdec_discard_pcm_frames(flacdec* pFlac, uint64_t pcmFramesToDiscard) {
    if (pFlac == nullptr) return 0;
    uint64_t passed = 0;
    while (passed < pcmFramesToDiscard) {
        flacdec_frame& frame = pFlac->currentFrame;
        // Frames are fully decoded even though their samples are dropped, so discarding costs
        // about as much decoding as reading.
        if (frame.pcmFramesRemaining == 0) {
            if (!load_next_frame(pFlac)) break;
            continue;
        }
        const uint64_t wanted = pcmFramesToDiscard - passed;
        const uint32_t n = frame.pcmFramesRemaining < wanted ? frame.pcmFramesRemaining
                                                             : static_cast<uint32_t>(wanted);
        // Lowering the remainder is enough to skip samples, because the next read works out its
        // start from it.
        frame.pcmFramesRemaining -= n;
        passed += n;
    }
    // Added once after the loop, so it also counts the frames passed when the stream ended early.
    pFlac->currentPCMFrame += passed;
    return passed;
}
