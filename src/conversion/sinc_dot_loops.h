// The loops of the vector inner products, shared by the files built for each instruction set.
// Only templates live here, instantiated there with that file's own register type (in an
// anonymous namespace), so nothing compiled for a wider instruction set can be shared with code
// that runs on every CPU.
//
// A Sums type holds the sixteen running sums of one inner product in registers and gives:
//   block           one block of kDotBlock coefficients in registers
//   load(h)         the block at h
//   add(x, block)   the products of the window block at x with it, added to the sums
//   fold()          the sums folded in the documented order
#pragma once

#include "conversion/sinc_dot.h"

#include <xmmintrin.h>

namespace bv::sinc {

template <class Sums> float dot_with(const float* x, const float* h, uint32_t n) {
    Sums s;
    for (const float* const end = x + n; x != end; x += kDotBlock, h += kDotBlock)
        s.add(x, Sums::load(h));
    return s.fold();
}

template <class Sums>
void dot2_with(const float* xa, const float* ha, const float* xb, const float* hb, uint32_t n,
               float* out) {
    Sums a;
    Sums b;
    const float* const end = xa + n;
    if (ha == hb) {
        // One row for two windows (two channels): each coefficient is loaded once.
        for (; xa != end; xa += kDotBlock, xb += kDotBlock, ha += kDotBlock) {
            const typename Sums::block h = Sums::load(ha);
            a.add(xa, h);
            b.add(xb, h);
        }
    } else {
        for (; xa != end; xa += kDotBlock, xb += kDotBlock, ha += kDotBlock, hb += kDotBlock) {
            a.add(xa, Sums::load(ha));
            b.add(xb, Sums::load(hb));
        }
    }
    out[0] = a.fold();
    out[1] = b.fold();
}

// Four folds at once from each one's partial() (lane j: (sum j + sum j + 8) + (sum j + 4 +
// sum j + 12), as fold() adds them): pairs of lanes (w0 + w2, w1 + w3) of two sums side by side,
// then each pair added, into out[0..3].
template <class Sums>
void fold4_with(const Sums& a, const Sums& b, const Sums& c, const Sums& d, float* out) {
    const __m128 wa = a.partial();
    const __m128 wb = b.partial();
    const __m128 wc = c.partial();
    const __m128 wd = d.partial();
    const __m128 ab = _mm_add_ps(_mm_shuffle_ps(wa, wb, _MM_SHUFFLE(1, 0, 1, 0)),
                                 _mm_shuffle_ps(wa, wb, _MM_SHUFFLE(3, 2, 3, 2)));
    const __m128 cd = _mm_add_ps(_mm_shuffle_ps(wc, wd, _MM_SHUFFLE(1, 0, 1, 0)),
                                 _mm_shuffle_ps(wc, wd, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm_storeu_ps(out, _mm_add_ps(_mm_shuffle_ps(ab, cd, _MM_SHUFFLE(2, 0, 2, 0)),
                                  _mm_shuffle_ps(ab, cd, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Sums also gives fold4(a, b, c, d, out): the four sums' folds into out[0..3], each in the order
// of fold().
template <class Sums>
void frames_with(const float* x, size_t span, const uint32_t* offsets, const float* const* rows,
                 uint32_t n, uint32_t frames, float* out, size_t stride) {
    uint32_t f = 0;
    for (; f + 2 <= frames; f += 2) {
        const float* xa = x + offsets[f];
        const float* xc = x + offsets[f + 1];
        const float* ha = rows[f];
        const float* hc = rows[f + 1];
        Sums a;
        Sums b;
        Sums c;
        Sums d;
        for (uint32_t i = 0; i < n; i += kDotBlock) {
            const typename Sums::block h = Sums::load(ha + i);
            a.add(xa + i, h);
            b.add(xa + span + i, h);
            const typename Sums::block g = Sums::load(hc + i);
            c.add(xc + i, g);
            d.add(xc + span + i, g);
        }
        float r[4];
        Sums::fold4(a, b, c, d, r);
        float* y = out + f * stride;
        y[0] = r[0];
        y[1] = r[1];
        y[stride] = r[2];
        y[stride + 1] = r[3];
    }
    if (f < frames) {
        const float* xa = x + offsets[f];
        dot2_with<Sums>(xa, rows[f], xa + span, rows[f], n, out + f * stride);
    }
}

// A Lanes type holds `width` floats in a register and gives zero(), set1(v), load(p), store(p, r),
// add(a, b) and mul(a, b): four registers of outputs at a time (four chains of adds keep the adder
// busy), each tap broadcast over them, then one register at a time.
template <class Lanes>
void fir_with(const float* x, const float* h, uint32_t taps, float* y, uint32_t n) {
    constexpr uint32_t w = Lanes::width;
    uint32_t i = 0;
    for (; i + 4 * w <= n; i += 4 * w) {
        auto s0 = Lanes::zero();
        auto s1 = Lanes::zero();
        auto s2 = Lanes::zero();
        auto s3 = Lanes::zero();
        for (uint32_t t = 0; t < taps; ++t) {
            const auto c = Lanes::set1(h[t]);
            const float* p = x + i + t;
            s0 = Lanes::add(s0, Lanes::mul(c, Lanes::load(p)));
            s1 = Lanes::add(s1, Lanes::mul(c, Lanes::load(p + w)));
            s2 = Lanes::add(s2, Lanes::mul(c, Lanes::load(p + 2 * w)));
            s3 = Lanes::add(s3, Lanes::mul(c, Lanes::load(p + 3 * w)));
        }
        Lanes::store(y + i, s0);
        Lanes::store(y + i + w, s1);
        Lanes::store(y + i + 2 * w, s2);
        Lanes::store(y + i + 3 * w, s3);
    }
    for (; i + w <= n; i += w) {
        auto s0 = Lanes::zero();
        for (uint32_t t = 0; t < taps; ++t)
            s0 = Lanes::add(s0, Lanes::mul(Lanes::set1(h[t]), Lanes::load(x + i + t)));
        Lanes::store(y + i, s0);
    }
    fir_tail(x, h, taps, y, i, n);
}

} // namespace bv::sinc
