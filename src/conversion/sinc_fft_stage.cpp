// The FFT overlap-save low-pass of the two-stage band-limited resampler.
#include "conversion/sinc_fft_stage.h"

#include "conversion/sinc_design.h"
#include "conversion/sinc_planar.h"
#include "core/memory.h"

#include <cmath>
#include <cstring>

namespace bv::sinc {
namespace {

constexpr uint32_t kMinWindow = 256;
constexpr uint32_t kMaxPoints = 65536;
constexpr size_t kAlign = 32;
constexpr double kPi = 3.14159265358979323846;

// Input frames before a block's new ones that its filtered frames reach back to.
uint32_t overlap(uint32_t factor, uint32_t taps) {
    return (taps - 1) / factor;
}

uint64_t window_for(uint32_t factor, uint32_t taps) {
    const uint64_t need = uint64_t{overlap(factor, taps)} * 4;
    uint64_t w = kMinWindow;
    while (w < need)
        w *= 2;
    return w;
}

size_t rounded(size_t floats) {
    return (floats * sizeof(float) + kAlign - 1) / kAlign * kAlign;
}

// The direct part for the block's filtered frames: frame n of the window (zero-stuffed, stage
// frames) takes the window's input frames up to (n - delay + centreHalf) / factor, every phase
// from the same inputs, added to the transforms' frames.
void add_centre(const fft_stage& s, const float* x, float* y, const dot_kernels& k) {
    const uint32_t delay = (s.taps - 1) / 2;
    const uint32_t newest = s.window - s.block - (delay - s.centreHalf) / s.factor;
    const float* base = x + (newest + 1 - s.centreRow);
    k.centre(base, s.pCentre, s.centreRow, s.factor, y, s.block);
}

void filter_block(fft_stage& s, const dot_kernels& k) {
    const uint32_t points = s.factor * s.window;
    const uint32_t frames = s.factor * s.block;
    // The block's transform lands in the buffer of its parity; the other keeps the one before.
    const uint64_t parity = (s.blockEnd / s.block - 1) % 2;
    for (uint32_t c = 0; c < s.channels; ++c) {
        float* x = s.pInput + static_cast<size_t>(c) * s.window;
        float* y = s.pOutput + (static_cast<size_t>(c) * 2 + parity) * points;
        bv::fft::forward(*s.pForward, x, s.pWork, s.pScratch);
        // Zero-stuffed to twice the rate, the window's spectrum is its own twice over.
        if (s.factor == 2) {
            bv::fft::multiply_repeated(s.pWork, s.pResponse, s.pWork, s.window);
        } else {
            bv::fft::multiply(s.pWork, s.pResponse, s.pWork, points);
        }
        bv::fft::inverse(*s.pInverse, s.pWork, y, s.pScratch);
        if (s.centreRow != 0) add_centre(s, x, y + (points - frames), k);
        std::memmove(x, x + s.block, sizeof(float) * (s.window - s.block));
    }
    s.validTo = static_cast<int64_t>(s.blockEnd) * s.factor;
}

template <typename T>
uint64_t load(fft_stage& s, const T* in, uint64_t n, const dot_kernels& kernels) {
    const uint64_t missing = s.blockEnd - s.next;
    const auto m = static_cast<uint32_t>(n < missing ? n : missing);
    const uint32_t at = s.window - static_cast<uint32_t>(missing);
    deinterleave(in, s.channels, m, s.pInput + at, s.window);
    s.next += m;
    if (s.next == s.blockEnd) {
        filter_block(s, kernels);
        s.blockEnd += s.block;
    }
    return m;
}

} // namespace

bool fft_stage_fits(uint32_t factor, uint32_t taps) {
    return window_for(factor, taps) * factor <= kMaxPoints;
}

uint32_t fft_stage_block(uint32_t factor, uint32_t taps) {
    return static_cast<uint32_t>(window_for(factor, taps)) - overlap(factor, taps);
}

bv_result fft_stage_create(uint32_t channels, uint32_t factor, uint32_t taps, uint32_t centreHalf,
                           fft_stage** ppOut) {
    *ppOut = nullptr;
    if ((factor != 1 && factor != 2) || !fft_stage_fits(factor, taps)) return BV_INVALID_ARGS;
    const bv_allocation_callbacks cb = default_allocation_callbacks();
    auto* s = static_cast<fft_stage*>(allocate(cb, sizeof(fft_stage)));
    if (s == nullptr) return BV_OUT_OF_MEMORY;
    std::memset(s, 0, sizeof(*s));
    s->channels = channels;
    s->factor = factor;
    s->taps = taps;
    s->window = static_cast<uint32_t>(window_for(factor, taps));
    s->block = s->window - overlap(factor, taps);
    const uint32_t points = factor * s->window;
    bv_result result = bv::fft::create(s->window, &s->pForward);
    if (result == BV_SUCCESS) {
        s->pInverse = s->pForward;
        if (factor != 1) result = bv::fft::create(points, &s->pInverse);
    }
    if (result != BV_SUCCESS) {
        fft_stage_destroy(s);
        return result;
    }
    uint32_t scratch = bv::fft::scratch_floats(*s->pForward);
    const uint32_t inverseScratch = bv::fft::scratch_floats(*s->pInverse);
    if (inverseScratch > scratch) scratch = inverseScratch;
    // The direct part: centreHalf a multiple of the factor, and its reach inside the overlap.
    const uint32_t delay = (taps - 1) / 2;
    s->centreHalf = centreHalf / factor * factor;
    s->centreRow = 2 * s->centreHalf / factor + 1;
    if (s->centreHalf == 0 || delay < s->centreHalf + factor * s->centreRow) {
        s->centreHalf = 0;
        s->centreRow = 0;
    }
    const size_t sizes[] = {rounded(points),
                            rounded(size_t{channels} * s->window),
                            rounded(size_t{channels} * 2 * points),
                            rounded(points),
                            rounded(scratch),
                            rounded(size_t{factor} * s->centreRow)};
    size_t bytes = kAlign;
    for (const size_t b : sizes)
        bytes += b;
    s->pMemory = allocate(cb, bytes);
    if (s->pMemory == nullptr) {
        fft_stage_destroy(s);
        return BV_OUT_OF_MEMORY;
    }
    std::memset(s->pMemory, 0, bytes);
    auto base = reinterpret_cast<uintptr_t>(s->pMemory);
    base = (base + kAlign - 1) / kAlign * kAlign;
    float** targets[] = {&s->pResponse, &s->pInput,   &s->pOutput,
                         &s->pWork,     &s->pScratch, &s->pCentre};
    for (size_t k = 0; k < 6; ++k) {
        *targets[k] = reinterpret_cast<float*>(base);
        base += sizes[k];
    }
    fft_stage_restart(*s, 0, 0);
    *ppOut = s;
    return BV_SUCCESS;
}

void fft_stage_destroy(fft_stage* p) {
    if (p == nullptr) return;
    const bv_allocation_callbacks cb = default_allocation_callbacks();
    if (p->pInverse != p->pForward) bv::fft::destroy(p->pInverse);
    bv::fft::destroy(p->pForward);
    release(cb, p->pMemory);
    release(cb, p);
}

void fft_stage_design(fft_stage& s, double cutoff, double beta) {
    const uint32_t points = s.factor * s.window;
    kaiser_sinc(cutoff, beta, s.taps, s.pWork);
    double sum = 0.0;
    for (uint32_t i = 0; i < s.taps; ++i)
        sum += s.pWork[i];
    // Gain `factor`; the direct part is the centre under a raised-cosine taper and the
    // transforms take the rest, with the inverse transform's factor of `points` taken out.
    const double gain = sum != 0.0 ? s.factor / sum : 0.0;
    const uint32_t delay = (s.taps - 1) / 2;
    std::memset(s.pCentre, 0, sizeof(float) * s.factor * s.centreRow);
    for (uint32_t i = 0; i < s.taps; ++i) {
        const float h = static_cast<float>(s.pWork[i] * gain);
        float rest = h;
        const uint32_t offset = i + s.centreHalf - delay; // wraps for taps before the centre
        if (s.centreRow != 0 && offset <= 2 * s.centreHalf) {
            const double u = (static_cast<double>(offset) - s.centreHalf) / (s.centreHalf + 1);
            const auto centre = static_cast<float>(h * 0.5 * (1.0 + std::cos(kPi * u)));
            rest = h - centre;
            // Row offset % factor, input frame offset / factor before the newest.
            const uint32_t back = offset / s.factor;
            s.pCentre[static_cast<size_t>(offset % s.factor) * s.centreRow + s.centreRow - 1 -
                      back] = centre;
        }
        s.pWork[i] = static_cast<float>(rest / static_cast<double>(points));
    }
    // The response in double: the taps are symmetric about the delay d, so bin k is
    // A(k) e^(-2 pi i k d / points) with A(k) = h[d] + 2 sum h[d + j] cos(2 pi k j / points)
    // real. A float transform would leave its rounding (about -138 dB) in the stopband.
    const uint32_t d = delay;
    for (uint32_t k = 0; k <= points / 2; ++k) {
        const double theta = 2.0 * kPi * k / points;
        const double step = 2.0 * std::cos(theta);
        double previous = 1.0; // cos(0 theta)
        double current = std::cos(theta);
        double a = s.pWork[d];
        for (uint32_t j = 1; j <= d; ++j) {
            a += 2.0 * s.pWork[d + j] * current;
            const double next = step * current - previous;
            previous = current;
            current = next;
        }
        const double phase = 2.0 * kPi * static_cast<double>((uint64_t{k} * d) % points) / points;
        const double re = a * std::cos(phase);
        const double im = -a * std::sin(phase);
        if (k == 0) {
            s.pResponse[0] = static_cast<float>(re);
        } else if (k == points / 2) {
            s.pResponse[1] = static_cast<float>(re);
        } else {
            s.pResponse[2 * k] = static_cast<float>(re);
            s.pResponse[2 * k + 1] = static_cast<float>(im);
        }
    }
}

uint64_t fft_stage_window_start(const fft_stage& s, uint64_t index) {
    const uint64_t end = (index + 1) * s.block;
    return end >= s.window ? end - s.window : 0;
}

void fft_stage_restart(fft_stage& s, uint64_t first, uint64_t index) {
    std::memset(s.pInput, 0, sizeof(float) * s.window * size_t{s.channels});
    std::memset(s.pOutput, 0, sizeof(float) * 2 * s.factor * s.window * size_t{s.channels});
    s.next = first;
    s.blockEnd = (index + 1) * s.block;
    s.validFrom = static_cast<int64_t>(index * s.block) * s.factor;
    s.validTo = s.validFrom;
}

void fft_stage_copy(const fft_stage& s, uint32_t c, int64_t q, float* dst, uint32_t n) {
    const int64_t frames = int64_t{s.factor} * s.block;
    const size_t points = size_t{s.factor} * s.window;
    const int64_t kept = s.validTo - 2 * frames;
    const int64_t from = s.validFrom > kept ? s.validFrom : kept;
    // Block b's frames [b x frames, (b + 1) x frames) end its transform's buffer, of b's parity.
    const float* y = s.pOutput + static_cast<size_t>(c) * 2 * points + (points - frames);
    for (uint32_t i = 0; i < n;) {
        const int64_t at = q + i;
        if (at < from || at >= s.validTo) {
            dst[i++] = 0.0f;
            continue;
        }
        const int64_t offset = at % frames;
        int64_t run = frames - offset;
        if (run > n - i) run = n - i;
        const float* block = y + static_cast<size_t>((at / frames) % 2) * points;
        std::memcpy(dst + i, block + offset, sizeof(float) * static_cast<size_t>(run));
        i += static_cast<uint32_t>(run);
    }
}

uint64_t fft_stage_load(fft_stage& s, const float* in, uint64_t n, const dot_kernels& k) {
    return load(s, in, n, k);
}

uint64_t fft_stage_load(fft_stage& s, const int16_t* in, uint64_t n, const dot_kernels& k) {
    return load(s, in, n, k);
}

} // namespace bv::sinc
