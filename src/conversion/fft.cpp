// Plans of the real FFT (twiddle tables computed in double and rounded once), the transforms'
// order of passes, and the choice of the vector form.
#include "conversion/fft.h"

#include "conversion/fft_kernels.h"
#include "core/memory.h"
#include "pcm/convert_simd.h"

#include <cmath>
#include <cstddef>
#include <new>
#include <numbers>

namespace bv::fft {

struct real_plan {
    uint32_t n;
    uint32_t m;      // complex points, n / 2
    uint32_t half;   // floats from a scratch array of real parts to its imaginary parts
    uint32_t radix4; // radix-4 stages, then one radix-2 stage when log2(m) is odd
    bool radix2;
    const float* stageTwiddles[8]; // per radix-4 stage; null for the last when its length is 4
    const float* postRe;           // e^(-2 pi i k / n), k = 1 .. m / 2
    const float* postIm;
};

namespace {

constexpr size_t kTableAlign = 32;
// Power-of-two distances between the arrays a pass reads and writes make them share cache sets:
// the imaginary parts start 256 bytes past the real parts' end, and the second buffer as far
// past the first's.
constexpr uint32_t kScratchPad = 64;
// A fused pair of stages reads sixteen streams and writes sixteen; beyond this stride they
// collide in the cache and two separate passes run faster.
constexpr uint32_t kMaxFusedStride = 64;

// cos and sin of 2 pi k / n, from the first octant by symmetry so that the multiples of pi / 4
// come out exact (cos pi / 2 is 0, not 6e-17).
void unit_root(uint64_t k, uint64_t n, double* c, double* s) {
    // The angle is (pi / 4) * j / n with j in [0, 8n).
    uint64_t j = (8 * k) % (8 * n);
    double sign = 1.0;
    if (j >= 4 * n) { // theta - pi
        j -= 4 * n;
        sign = -1.0;
    }
    bool swapped = false; // theta - pi / 2: cos = -sin, sin = cos
    if (j >= 2 * n) {
        j -= 2 * n;
        swapped = true;
    }
    double co, si;
    if (j > n) { // pi / 2 - phi
        const double phi =
            std::numbers::pi / 4 * static_cast<double>(2 * n - j) / static_cast<double>(n);
        co = std::sin(phi);
        si = std::cos(phi);
    } else {
        const double phi = std::numbers::pi / 4 * static_cast<double>(j) / static_cast<double>(n);
        co = std::cos(phi);
        si = std::sin(phi);
    }
    if (swapped) {
        const double t = co;
        co = -si;
        si = t;
    }
    *c = sign * co;
    *s = sign * si;
}

// e^(-2 pi i k / n) rounded to float.
void twiddle(uint64_t k, uint64_t n, float* re, float* im) {
    double c, s;
    unit_root(k, n, &c, &s);
    *re = static_cast<float>(c);
    *im = static_cast<float>(-s);
}

uint32_t stage_table_floats(uint32_t length) {
    return length > 4 ? 6 * (length / 4) : 0;
}

const kernels& choose() {
    if (bv::pcm::cpu_supports_avx512f() && avx512_kernels_built() != nullptr)
        return *avx512_kernels_built();
    if (bv::pcm::cpu_supports_avx2() && avx2_kernels_built() != nullptr)
        return *avx2_kernels_built();
    if (sse2_kernels_built() != nullptr) return *sse2_kernels_built();
    return kScalarKernels;
}

// One pass over the scratch buffers: a radix-4 stage, two fused, or the radix-2 stage.
struct pass {
    enum kind_t { radix4, radix4x4, radix4x2, radix2 } kind;
    uint32_t stage; // the first radix-4 stage it runs
    uint32_t s;     // its stride
};

// The passes of the complex transform: adjacent stages fused where the kernels allow it.
uint32_t schedule(const kernels& k, const real_plan& plan, pass* passes) {
    uint32_t count = 0;
    uint32_t s = 1;
    bool radix2Done = !plan.radix2;
    for (uint32_t st = 0; st < plan.radix4;) {
        const bool fusable = s >= k.width && s <= kMaxFusedStride;
        if (fusable && k.radix4x4 != nullptr && st + 1 < plan.radix4) {
            passes[count++] = {pass::radix4x4, st, s};
            s *= 16;
            st += 2;
        } else if (fusable && k.radix4x2 != nullptr && st + 1 == plan.radix4 && !radix2Done) {
            passes[count++] = {pass::radix4x2, st, s};
            radix2Done = true;
            ++st;
        } else {
            passes[count++] = {pass::radix4, st, s};
            s *= 4;
            ++st;
        }
    }
    if (!radix2Done) passes[count++] = {pass::radix2, plan.radix4, s};
    return count;
}

constexpr uint32_t kMaxPasses = 16;

// The complex transform's passes run on the split arrays of two scratch buffers, each pass from x
// to y, then the two exchanged; swap runs them on (im, re), which makes the transform the inverse
// one (unscaled).
struct complex_run {
    const kernels& k;
    const real_plan& plan;
    float* x;
    float* y;
    bool swap;

    float* re(float* p) const { return swap ? p + plan.half : p; }
    float* im(float* p) const { return swap ? p : p + plan.half; }
    void run(const pass& p) {
        const uint32_t m = plan.m;
        const float* tw = plan.stageTwiddles[p.stage];
        switch (p.kind) {
            case pass::radix4: k.radix4(re(x), im(x), re(y), im(y), m, p.s, tw); break;
            case pass::radix4x4:
                k.radix4x4(re(x), im(x), re(y), im(y), m, p.s, tw, plan.stageTwiddles[p.stage + 1]);
                break;
            case pass::radix4x2: k.radix4x2(re(x), im(x), re(y), im(y), m, p.s, tw); break;
            case pass::radix2: k.radix2(re(x), im(x), re(y), im(y), m); break;
        }
        exchange();
    }
    // After a pass from x into y.
    void exchange() {
        float* t = x;
        x = y;
        y = t;
    }
};

} // namespace

bv_result create(uint32_t n, real_plan** ppOut) {
    if (ppOut == nullptr) return BV_INVALID_ARGS;
    *ppOut = nullptr;
    if (n < kMinSize || n > kMaxSize || (n & (n - 1)) != 0) return BV_INVALID_ARGS;
    const uint32_t m = n / 2;
    uint32_t log2m = 0;
    while ((1u << log2m) < m)
        ++log2m;
    size_t floats = m; // the post-processing twiddles, m / 2 each of re and im
    for (uint32_t length = m; length >= 4; length /= 4)
        floats += stage_table_floats(length);
    const size_t header = (sizeof(real_plan) + kTableAlign - 1) / kTableAlign * kTableAlign;
    const bv_allocation_callbacks cb = default_allocation_callbacks();
    void* block = allocate(cb, header + kTableAlign + floats * sizeof(float));
    if (block == nullptr) return BV_OUT_OF_MEMORY;
    real_plan* plan = new (block) real_plan{};
    plan->n = n;
    plan->m = m;
    plan->half = m + kScratchPad;
    plan->radix4 = log2m / 2;
    plan->radix2 = (log2m & 1) != 0;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block) + header;
    float* table = reinterpret_cast<float*>((start + kTableAlign - 1) / kTableAlign * kTableAlign);
    uint32_t length = m;
    for (uint32_t st = 0; st < plan->radix4; ++st, length /= 4) {
        const uint32_t n1 = length / 4;
        if (length == 4) {
            plan->stageTwiddles[st] = nullptr;
            continue;
        }
        plan->stageTwiddles[st] = table;
        for (uint32_t p = 0; p < n1; ++p)
            for (uint32_t r = 1; r <= 3; ++r)
                twiddle(uint64_t{r} * p, length, &table[(2 * r - 2) * n1 + p],
                        &table[(2 * r - 1) * n1 + p]);
        table += 6 * n1;
    }
    float* postRe = table;
    float* postIm = table + m / 2;
    for (uint32_t k = 1; k <= m / 2; ++k)
        twiddle(k, n, &postRe[k - 1], &postIm[k - 1]);
    plan->postRe = postRe;
    plan->postIm = postIm;
    *ppOut = plan;
    return BV_SUCCESS;
}

void destroy(real_plan* p) {
    if (p == nullptr) return;
    p->~real_plan();
    release(default_allocation_callbacks(), p);
}

uint32_t size(const real_plan& plan) {
    return plan.n;
}

uint32_t scratch_floats(const real_plan& plan) {
    return 4 * plan.half; // two buffers of m complex points in split form, padded
}

void forward_with(const kernels& k, const real_plan& plan, const float* in, float* out,
                  float* scratch) {
    pass passes[kMaxPasses];
    const uint32_t count = schedule(k, plan, passes);
    complex_run c{k, plan, scratch, scratch + 2 * plan.half, false};
    uint32_t i = 0;
    if (k.radix4Split != nullptr && passes[0].kind == pass::radix4 && plan.m / 4 >= k.width) {
        // The first pass is always the radix-4 stage at stride 1.
        k.radix4Split(in, c.y, c.y + plan.half, plan.m, plan.stageTwiddles[0]);
        c.exchange();
        i = 1;
    } else {
        k.split(in, c.x, c.x + plan.half, plan.m);
    }
    // The last pass makes the spectrum itself when it is a lone stage without twiddles.
    const pass& last = passes[count - 1];
    last_post_proc post = nullptr;
    if (last.kind == pass::radix2 && plan.m / 4 >= k.width) post = k.lastPost2;
    if (last.kind == pass::radix4 && last.s == plan.m / 4 && plan.m / 8 >= k.width)
        post = k.lastPost4;
    for (; i + (post != nullptr ? 1 : 0) < count; ++i)
        c.run(passes[i]);
    if (post != nullptr)
        post(c.x, c.x + plan.half, plan.postRe, plan.postIm, out, plan.m);
    else
        k.post(c.x, c.x + plan.half, plan.postRe, plan.postIm, out, plan.m);
}

void inverse_with(const kernels& k, const real_plan& plan, const float* in, float* out,
                  float* scratch) {
    pass passes[kMaxPasses];
    const uint32_t count = schedule(k, plan, passes);
    complex_run c{k, plan, scratch, scratch + 2 * plan.half, true};
    uint32_t i = 0;
    if (k.preFirst != nullptr && passes[0].kind == pass::radix4 && plan.m / 8 >= k.width) {
        // The first pass, the radix-4 stage at stride 1, on swapped parts.
        k.preFirst(in, plan.postRe, plan.postIm, c.re(c.y), c.im(c.y), plan.m,
                   plan.stageTwiddles[0]);
        c.exchange();
        i = 1;
    } else {
        k.pre(in, plan.postRe, plan.postIm, c.x, c.x + plan.half, plan.m);
    }
    // The last pass writes the output itself when it is a lone radix-2 stage or the radix-4 stage
    // of length 4 (no twiddles), wide enough for the kernels.
    const pass& last = passes[count - 1];
    last_join_proc join = nullptr;
    if (last.kind == pass::radix2 && plan.m / 2 >= k.width) join = k.radix2Join;
    if (last.kind == pass::radix4 && last.s == plan.m / 4 && last.s >= k.width) join = k.radix4Join;
    for (; i + (join != nullptr ? 1 : 0) < count; ++i)
        c.run(passes[i]);
    if (join != nullptr)
        join(c.re(c.x), c.im(c.x), out, plan.m);
    else
        k.join(c.x, c.x + plan.half, out, plan.m);
}

void forward(const real_plan& plan, const float* in, float* out, float* scratch) {
    forward_with(active_kernels(), plan, in, out, scratch);
}

void inverse(const real_plan& plan, const float* in, float* out, float* scratch) {
    inverse_with(active_kernels(), plan, in, out, scratch);
}

void multiply(const float* a, const float* b, float* out, uint32_t n) {
    active_kernels().multiply(a, b, out, n);
}

void multiply_repeated(const float* a, const float* b, float* out, uint32_t n) {
    active_kernels().multiplyRepeated(a, b, out, n);
}

const kernels& active_kernels() {
    static const kernels& chosen = choose();
    return chosen;
}

} // namespace bv::fft
