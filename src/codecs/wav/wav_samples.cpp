// Frames out of the data chunk: as stored, or converted to s16, f32 or s32; and seeking.
#include "codecs/wav/wav_adpcm.h"
#include "codecs/wav/wav_g711.h"
#include "codecs/wav/wavio.h"

#include <cstring>
#include <type_traits>

namespace {

constexpr size_t kScratchBytes = 4096; // stored samples, and bytes skipped by reading
constexpr size_t kAdpcmScratchSamples = 2048;

} // namespace

namespace bv::wav {

namespace {

constexpr uint64_t kMaxOffset = static_cast<uint64_t>(INT64_MAX);

// The absolute position that a data-chunk state with `remaining` bytes left stands for; false
// when it is no valid 64-bit offset, whatever the declared chunk size.
bool position_of(const wavio& w, uint64_t remaining, uint64_t* pPosition) {
    const uint64_t consumed = w.dataChunkSize - remaining;
    if (w.dataChunkPos > kMaxOffset || consumed > kMaxOffset - w.dataChunkPos) return false;
    *pPosition = w.dataChunkPos + consumed;
    return true;
}

bool seek_to_remaining(wavio& w, uint64_t remaining) {
    uint64_t position;
    return position_of(w, remaining, &position) &&
           w.onSeek(w.pUserData, static_cast<int64_t>(position), wavio_seek_origin_start);
}

// Bytes the input holds from the next data byte on, by its size; UINT64_MAX when not known.
uint64_t bytes_vouched(const wavio& w) {
    if (w.inputSizeInBytes == UINT64_MAX) return UINT64_MAX;
    uint64_t position;
    if (!position_of(w, w.bytesRemaining, &position)) return 0;
    return w.inputSizeInBytes > position ? w.inputSizeInBytes - position : 0;
}

// Forward by seeking (at most bytesRemaining), whether or not the input holds the bytes.
bool seek_forward(wavio& w, uint64_t bytes) {
    if (bytes == 0) return true;
    if (bytes > w.bytesRemaining) return false;
    uint64_t position;
    if (!position_of(w, w.bytesRemaining, &position) || bytes > kMaxOffset - position) return false;
    if (!w.onSeek(w.pUserData, static_cast<int64_t>(bytes), wavio_seek_origin_current)) {
        return false;
    }
    w.bytesRemaining -= bytes;
    return true;
}

// Consumes by reading, up to `bytes`, until the input runs out.
uint64_t read_forward(wavio& w, uint64_t bytes) {
    uint8_t scratch[kScratchBytes];
    uint64_t got = 0;
    while (got < bytes) {
        const size_t piece =
            bytes - got < sizeof(scratch) ? static_cast<size_t>(bytes - got) : sizeof(scratch);
        const size_t n = read_data(w, scratch, piece);
        got += n;
        if (n < piece) break;
    }
    return got;
}

} // namespace

size_t read_data(wavio& w, void* pBuffer, size_t bytes) {
    if (bytes > w.bytesRemaining) bytes = static_cast<size_t>(w.bytesRemaining);
    if (bytes == 0) return 0;
    size_t got = w.onRead(w.pUserData, pBuffer, bytes);
    if (got > bytes) got = bytes;
    w.bytesRemaining -= got;
    return got;
}

bool advance_data(wavio& w, uint64_t bytes) {
    if (bytes > w.bytesRemaining) return false;
    if (bytes == 0) return true;
    const uint64_t vouched = bytes_vouched(w);
    if (vouched != UINT64_MAX && bytes <= vouched) return seek_forward(w, bytes);

    // Past what the input's size vouches for (it may have grown since), or with no size at all,
    // the last byte of the skip decides: a seek past the end of a file succeeds and one on a
    // bounded input stops at its end, but neither finds a byte to read there.
    const uint64_t remaining = w.bytesRemaining;
    if (!seek_forward(w, bytes - 1)) return false;
    uint8_t last;
    if (read_data(w, &last, 1) == 1) return true;
    return_to_data(w, remaining);
    return false;
}

bool return_to_data(wavio& w, uint64_t remaining) {
    if (w.bytesRemaining == remaining) return true;
    if (seek_to_remaining(w, remaining)) {
        w.bytesRemaining = remaining;
        return true;
    }
    w.bytesRemaining = 0;
    return false;
}

uint64_t skip_data(wavio& w, uint64_t bytes) {
    if (bytes > w.bytesRemaining) bytes = w.bytesRemaining;
    if (advance_data(w, bytes)) return bytes;
    // The input ends inside the skip, or cannot seek. What its size vouches for is skipped by
    // seeking, the rest by reading, which stops where the input ends.
    uint64_t skipped = 0;
    const uint64_t vouched = bytes_vouched(w);
    if (vouched != UINT64_MAX && vouched > 0 && vouched < bytes && seek_forward(w, vouched)) {
        skipped = vouched;
    }
    return skipped + read_forward(w, bytes - skipped);
}

bool rewind_data(wavio& w) {
    if (!seek_to_remaining(w, w.dataChunkSize)) return false;
    std::memset(&w.msAdpcm, 0, sizeof(w.msAdpcm));
    std::memset(&w.imaAdpcm, 0, sizeof(w.imaAdpcm));
    w.bytesRemaining = w.dataChunkSize;
    w.readCursor = 0;
    return true;
}

} // namespace bv::wav

namespace {

using bv::wav::bytes_per_frame;

bool is_adpcm(uint16_t tag) {
    return tag == WAVIO_FORMAT_ADPCM || tag == WAVIO_FORMAT_DVI_ADPCM;
}

// How the stored samples of an uncompressed stream are read; `zero` for the sizes no rule covers.
enum class source { zero, u8, s16, s24, s32, s64, f32, f64, alaw, mulaw };

source source_of(const wavio& w) {
    const uint32_t bps = bytes_per_frame(w) / w.channels;
    switch (w.resolvedFormatTag) {
        case WAVIO_FORMAT_PCM:
            switch (bps) {
                case 1: return source::u8;
                case 2: return source::s16;
                case 3: return source::s24;
                case 4: return source::s32;
                case 5:
                case 6:
                case 7:
                case 8: return source::s64;
                default: return source::zero;
            }
        case WAVIO_FORMAT_IEEE_FLOAT:
            return bps == 4 ? source::f32 : (bps == 8 ? source::f64 : source::zero);
        case WAVIO_FORMAT_ALAW: return bps == 1 ? source::alaw : source::zero;
        case WAVIO_FORMAT_MULAW: return bps == 1 ? source::mulaw : source::zero;
        default: return source::zero;
    }
}

int16_t load_s16(const uint8_t* p) {
    int16_t x;
    std::memcpy(&x, p, sizeof(x));
    return x;
}
int32_t load_s24(const uint8_t* p) {
    const uint32_t u = (uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 24);
    return static_cast<int32_t>(u) >> 8;
}
int32_t load_s32(const uint8_t* p) {
    int32_t x;
    std::memcpy(&x, p, sizeof(x));
    return x;
}
// 5 to 8 bytes placed at the top of a 64-bit value, first byte lowest.
int64_t load_s64(const uint8_t* p, uint32_t bytes) {
    uint64_t u = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        u |= uint64_t{p[i]} << (8 * (8 - bytes + i));
    return static_cast<int64_t>(u);
}
float load_f32(const uint8_t* p) {
    float x;
    std::memcpy(&x, p, sizeof(x));
    return x;
}
double load_f64(const uint8_t* p) {
    double x;
    std::memcpy(&x, p, sizeof(x));
    return x;
}

// Clamped to [-1, 1] (NaN to 0), then floor((x + 1) × 32767.5) − 32768 in the source precision.
template <typename T> int16_t float_to_s16(T x) {
    const T c = x >= T(-1) ? (x <= T(1) ? x : T(1)) : (x < T(-1) ? T(-1) : T(0));
    const T scaled = (c + T(1)) * T(32767.5);
    auto whole = static_cast<int32_t>(scaled); // non-negative, so truncation is floor
    return static_cast<int16_t>(whole - 32768);
}

int32_t float_to_s32(double x) {
    const double d = x * 2147483648.0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return d == d ? static_cast<int32_t>(d) : 0;
}

// `count` samples packed at `bps` bytes each.
void convert(int16_t* dst, const uint8_t* src, size_t count, source kind, uint32_t bps) {
    switch (kind) {
        case source::zero: std::memset(dst, 0, count * sizeof(*dst)); break;
        case source::u8:
            for (size_t i = 0; i < count; ++i)
                dst[i] = static_cast<int16_t>((src[i] - 128) * 256);
            break;
        case source::s16: std::memcpy(dst, src, count * sizeof(*dst)); break;
        case source::s24:
            for (size_t i = 0; i < count; ++i)
                dst[i] = load_s16(src + 3 * i + 1);
            break;
        case source::s32:
            for (size_t i = 0; i < count; ++i)
                dst[i] = load_s16(src + 4 * i + 2);
            break;
        case source::s64:
            for (size_t i = 0; i < count; ++i) {
                dst[i] = static_cast<int16_t>(load_s64(src + bps * i, bps) >> 48);
            }
            break;
        case source::f32:
            for (size_t i = 0; i < count; ++i)
                dst[i] = float_to_s16(load_f32(src + 4 * i));
            break;
        case source::f64:
            for (size_t i = 0; i < count; ++i)
                dst[i] = float_to_s16(load_f64(src + 8 * i));
            break;
        case source::alaw:
            for (size_t i = 0; i < count; ++i)
                dst[i] = bv::wav::kG711.alaw[src[i]];
            break;
        case source::mulaw:
            for (size_t i = 0; i < count; ++i)
                dst[i] = bv::wav::kG711.mulaw[src[i]];
            break;
    }
}

// The hot path of 16-bit files: fixed blocks of 8 that the compiler turns into vector code at
// every optimisation level that vectorises straight-line code. x * 2^-15 is exactly x / 32768.
void s16_to_f32(float* dst, const uint8_t* src, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        int16_t x[8];
        std::memcpy(x, src + 2 * i, sizeof(x));
        for (size_t j = 0; j < 8; ++j)
            dst[i + j] = static_cast<float>(x[j]) * (1.0f / 32768);
    }
    for (; i < count; ++i)
        dst[i] = static_cast<float>(load_s16(src + 2 * i)) * (1.0f / 32768);
}

void convert(float* dst, const uint8_t* src, size_t count, source kind, uint32_t bps) {
    switch (kind) {
        case source::zero:
            for (size_t i = 0; i < count; ++i)
                dst[i] = 0.0f;
            break;
        case source::u8:
            // 0.007843138f is the single-precision value of 2/255.
            for (size_t i = 0; i < count; ++i)
                dst[i] = src[i] * 0.007843138f - 1.0f;
            break;
        case source::s16: s16_to_f32(dst, src, count); break;
        case source::s24:
            for (size_t i = 0; i < count; ++i) {
                dst[i] = static_cast<float>(load_s24(src + 3 * i)) * (1.0f / 8388608);
            }
            break;
        case source::s32:
            for (size_t i = 0; i < count; ++i) {
                dst[i] = static_cast<float>(load_s32(src + 4 * i) / 2147483648.0);
            }
            break;
        case source::s64:
            for (size_t i = 0; i < count; ++i) {
                dst[i] = static_cast<float>(load_s64(src + bps * i, bps)) * 0x1p-63f;
            }
            break;
        case source::f32: std::memcpy(dst, src, count * sizeof(*dst)); break;
        case source::f64:
            for (size_t i = 0; i < count; ++i)
                dst[i] = static_cast<float>(load_f64(src + 8 * i));
            break;
        case source::alaw:
            for (size_t i = 0; i < count; ++i) {
                dst[i] = bv::wav::kG711.alaw[src[i]] * (1.0f / 32768);
            }
            break;
        case source::mulaw:
            for (size_t i = 0; i < count; ++i) {
                dst[i] = bv::wav::kG711.mulaw[src[i]] * (1.0f / 32768);
            }
            break;
    }
}

void convert(int32_t* dst, const uint8_t* src, size_t count, source kind, uint32_t bps) {
    switch (kind) {
        case source::zero: std::memset(dst, 0, count * sizeof(*dst)); break;
        case source::u8:
            for (size_t i = 0; i < count; ++i)
                dst[i] = (src[i] - 128) * 16777216;
            break;
        case source::s16:
            for (size_t i = 0; i < count; ++i)
                dst[i] = load_s16(src + 2 * i) * 65536;
            break;
        case source::s24:
            for (size_t i = 0; i < count; ++i)
                dst[i] = load_s24(src + 3 * i) * 256;
            break;
        case source::s32: std::memcpy(dst, src, count * sizeof(*dst)); break;
        case source::s64:
            for (size_t i = 0; i < count; ++i) {
                dst[i] = static_cast<int32_t>(load_s64(src + bps * i, bps) >> 32);
            }
            break;
        case source::f32:
            for (size_t i = 0; i < count; ++i)
                dst[i] = float_to_s32(load_f32(src + 4 * i));
            break;
        case source::f64:
            for (size_t i = 0; i < count; ++i)
                dst[i] = float_to_s32(load_f64(src + 8 * i));
            break;
        case source::alaw:
            for (size_t i = 0; i < count; ++i)
                dst[i] = bv::wav::kG711.alaw[src[i]] * 65536;
            break;
        case source::mulaw:
            for (size_t i = 0; i < count; ++i)
                dst[i] = bv::wav::kG711.mulaw[src[i]] * 65536;
            break;
    }
}

// Uncompressed frames through the stored-sample scratch block.
template <typename Out> uint64_t read_converted(wavio& w, uint64_t frameCount, Out* pOut) {
    const uint32_t bpf = bytes_per_frame(w);
    const uint32_t channels = w.channels;
    const uint32_t bps = bpf / channels;
    const source kind = source_of(w);
    const bool packed = bpf == channels * bps;
    const uint64_t framesPerStep = kScratchBytes / bpf;
    if (framesPerStep == 0) return 0;

    alignas(8) uint8_t scratch[kScratchBytes];
    uint64_t total = 0;
    while (total < frameCount) {
        const uint64_t want =
            frameCount - total < framesPerStep ? frameCount - total : framesPerStep;
        const auto got = static_cast<size_t>(wavio_read_pcm_frames(&w, want, scratch));
        if (got == 0) break;
        if (packed) {
            convert(pOut, scratch, got * channels, kind, bps);
        } else {
            for (size_t f = 0; f < got; ++f) {
                convert(pOut + f * channels, scratch + f * bpf, channels, kind, bps);
            }
        }
        pOut += got * channels;
        total += got;
    }
    return total;
}

uint64_t adpcm_read_s16(wavio& w, uint64_t frameCount, int16_t* pOut) {
    return w.resolvedFormatTag == WAVIO_FORMAT_ADPCM
               ? bv::wav::ms_adpcm_read_s16(w, frameCount, pOut)
               : bv::wav::ima_adpcm_read_s16(w, frameCount, pOut);
}

// ADPCM to f32 or s32, through s16.
template <typename Out> uint64_t read_adpcm_converted(wavio& w, uint64_t frameCount, Out* pOut) {
    const uint32_t channels = w.channels;
    const uint64_t framesPerStep = kAdpcmScratchSamples / channels;
    int16_t scratch[kAdpcmScratchSamples];
    uint64_t total = 0;
    while (total < frameCount) {
        const uint64_t want =
            frameCount - total < framesPerStep ? frameCount - total : framesPerStep;
        const auto got = static_cast<size_t>(adpcm_read_s16(w, want, scratch));
        const size_t samples = got * channels;
        for (size_t i = 0; i < samples; ++i) {
            if constexpr (std::is_same_v<Out, float>) {
                pOut[i] = static_cast<float>(scratch[i]) * (1.0f / 32768);
            } else {
                pOut[i] = scratch[i] * 65536;
            }
        }
        pOut += samples;
        total += got;
        if (got < want) break;
    }
    return total;
}

bool readable(const wavio* pWav, uint64_t frameCount) {
    return pWav != nullptr && frameCount != 0 && pWav->onRead != nullptr;
}

// Samples already in the output's encoding (nativeTag at the output's size) are read as stored,
// straight into the caller's buffer; ADPCM decodes to s16 and converts from there.
template <typename Out>
uint64_t read_typed(wavio* pWav, uint64_t framesToRead, Out* pBufferOut, uint16_t nativeTag) {
    if (!readable(pWav, framesToRead)) return 0;
    wavio& w = *pWav;
    if (is_adpcm(w.resolvedFormatTag)) {
        if constexpr (std::is_same_v<Out, int16_t>) {
            return adpcm_read_s16(w, framesToRead, pBufferOut);
        } else {
            if (pBufferOut == nullptr) return adpcm_read_s16(w, framesToRead, nullptr);
            return read_adpcm_converted(w, framesToRead, pBufferOut);
        }
    }
    if (pBufferOut == nullptr ||
        (w.resolvedFormatTag == nativeTag && bytes_per_frame(w) == sizeof(Out) * w.channels)) {
        return wavio_read_pcm_frames(pWav, framesToRead, pBufferOut);
    }
    return read_converted(w, framesToRead, pBufferOut);
}

// Where a reader stands: the data-chunk state and the ADPCM decoders'.
struct reader_position {
    uint64_t bytesRemaining;
    uint64_t readCursor;
    decltype(wavio::msAdpcm) msAdpcm;
    decltype(wavio::imaAdpcm) imaAdpcm;
};

reader_position save_position(const wavio& w) {
    return {w.bytesRemaining, w.readCursor, w.msAdpcm, w.imaAdpcm};
}

void restore_position(wavio& w, const reader_position& p) {
    bv::wav::return_to_data(w, p.bytesRemaining);
    w.readCursor = p.readCursor;
    w.msAdpcm = p.msAdpcm;
    w.imaAdpcm = p.imaAdpcm;
}

bool seek_within_data(wavio& w, uint64_t targetFrameIndex) {
    if (is_adpcm(w.resolvedFormatTag)) {
        if (targetFrameIndex < w.readCursor && !bv::wav::rewind_data(w)) return false;
        const uint64_t framesPerStep = kAdpcmScratchSamples / w.channels;
        while (w.readCursor < targetFrameIndex) {
            const uint64_t left = targetFrameIndex - w.readCursor;
            const uint64_t want = left < framesPerStep ? left : framesPerStep;
            if (adpcm_read_s16(w, want, nullptr) != want) return false;
        }
        return true;
    }

    // Byte positions within the data chunk, never past its end.
    const uint64_t bpf = bytes_per_frame(w);
    const uint64_t here = w.dataChunkSize - w.bytesRemaining;
    const uint64_t target =
        targetFrameIndex > w.dataChunkSize / bpf ? w.dataChunkSize : targetFrameIndex * bpf;
    if (target >= here) {
        if (!bv::wav::advance_data(w, target - here)) return false;
    } else {
        if (!bv::wav::rewind_data(w) || !bv::wav::advance_data(w, target)) return false;
    }
    w.readCursor = targetFrameIndex;
    return true;
}

} // namespace

uint64_t wavio_read_pcm_frames(wavio* pWav, uint64_t framesToRead, void* pBufferOut) {
    if (!readable(pWav, framesToRead) || is_adpcm(pWav->resolvedFormatTag)) return 0;
    wavio& w = *pWav;
    const uint32_t bpf = bytes_per_frame(w);
    if (bpf == 0) return 0;

    // Multiplications instead of divisions: this runs once per block on the hottest path.
    uint64_t bytes;
    bool whole =
        !__builtin_mul_overflow(framesToRead, uint64_t{bpf}, &bytes) && bytes <= w.bytesRemaining;
    if (!whole) bytes = w.bytesRemaining;
    if constexpr (sizeof(size_t) < sizeof(uint64_t)) {
        if (bytes > SIZE_MAX) {
            bytes = SIZE_MAX / bpf * bpf;
            whole = false;
        }
    }
    const uint64_t got = pBufferOut != nullptr
                             ? bv::wav::read_data(w, pBufferOut, static_cast<size_t>(bytes))
                             : bv::wav::skip_data(w, bytes);
    const uint64_t frames = whole && got == bytes ? framesToRead : got / bpf;
    w.readCursor += frames;
    return frames;
}

uint64_t wavio_read_pcm_frames_s16(wavio* pWav, uint64_t framesToRead, int16_t* pBufferOut) {
    return read_typed(pWav, framesToRead, pBufferOut, WAVIO_FORMAT_PCM);
}

uint64_t wavio_read_pcm_frames_f32(wavio* pWav, uint64_t framesToRead, float* pBufferOut) {
    return read_typed(pWav, framesToRead, pBufferOut, WAVIO_FORMAT_IEEE_FLOAT);
}

uint64_t wavio_read_pcm_frames_s32(wavio* pWav, uint64_t framesToRead, int32_t* pBufferOut) {
    return read_typed(pWav, framesToRead, pBufferOut, WAVIO_FORMAT_PCM);
}

bool wavio_seek_to_pcm_frame(wavio* pWav, uint64_t targetFrameIndex) {
    if (pWav == nullptr || pWav->onSeek == nullptr || pWav->onWrite != nullptr) return false;
    wavio& w = *pWav;
    if (w.totalFrameCount == 0) return true;
    if (targetFrameIndex >= w.totalFrameCount) targetFrameIndex = w.totalFrameCount - 1;

    // A seek that cannot reach its frame (an input cut off before it, a failing seek) leaves the
    // reader where it was, so that its cursor still tells what the next read delivers.
    const reader_position before = save_position(w);
    if (seek_within_data(w, targetFrameIndex)) return true;
    restore_position(w, before);
    return false;
}
