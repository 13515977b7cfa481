// The loops of the vector inner products, shared by the files built for each instruction set.
// Only templates live here, instantiated there with that file's own register type (in an
// anonymous namespace), so nothing compiled for a wider instruction set can be shared with code
// that runs on every CPU.
//
// A Sums type holds the sixteen running sums of one inner product in registers and gives:
//   block           one block of kDotBlock coefficients in registers
//   load(h)         the block at h
//   add(x, block)   the products of the window block at x with it, added to the sums
//   load(h, r)      the first r coefficients of a block (r = 4, 8 or 12)
//   add(x, block, r) their products with the window's r values at x, added to sums 0 .. r
//   fold()          the sums folded in the documented order
//
// A partial block may leave the other lanes of its registers as zeros and add them: the sums
// start at +0 and can never become -0, so adding +0 leaves every sum as it is.
#pragma once

#include "conversion/sinc_dot.h"

#include <xmmintrin.h>

namespace bv::sinc {

template <class Sums> float dot_with(const float* x, const float* h, uint32_t n) {
    Sums s;
    const uint32_t whole = n / kDotBlock * kDotBlock;
    for (uint32_t i = 0; i < whole; i += kDotBlock)
        s.add(x + i, Sums::load(h + i));
    if (const uint32_t r = n - whole; r != 0) s.add(x + whole, Sums::load(h + whole, r), r);
    return s.fold();
}

template <class Sums>
void dot2_with(const float* xa, const float* ha, const float* xb, const float* hb, uint32_t n,
               float* out) {
    Sums a;
    Sums b;
    const uint32_t whole = n / kDotBlock * kDotBlock;
    const uint32_t r = n - whole;
    if (ha == hb) {
        // One row for two windows (two channels): each coefficient is loaded once.
        for (uint32_t i = 0; i < whole; i += kDotBlock) {
            const typename Sums::block h = Sums::load(ha + i);
            a.add(xa + i, h);
            b.add(xb + i, h);
        }
        if (r != 0) {
            const typename Sums::block h = Sums::load(ha + whole, r);
            a.add(xa + whole, h, r);
            b.add(xb + whole, h, r);
        }
    } else {
        for (uint32_t i = 0; i < whole; i += kDotBlock) {
            a.add(xa + i, Sums::load(ha + i));
            b.add(xb + i, Sums::load(hb + i));
        }
        if (r != 0) {
            a.add(xa + whole, Sums::load(ha + whole, r), r);
            b.add(xb + whole, Sums::load(hb + whole, r), r);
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
// of fold(). Length N when it is not 0 (the loops then unroll), else n.
template <class Sums, uint32_t N>
void frames_of(const float* x, size_t span, const uint32_t* offsets, const float* const* rows,
               uint32_t n, uint32_t frames, float* out, size_t stride) {
    if constexpr (N != 0) n = N;
    const uint32_t whole = n / kDotBlock * kDotBlock;
    const uint32_t r = n - whole;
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
        for (uint32_t i = 0; i < whole; i += kDotBlock) {
            const typename Sums::block h = Sums::load(ha + i);
            a.add(xa + i, h);
            b.add(xa + span + i, h);
            const typename Sums::block g = Sums::load(hc + i);
            c.add(xc + i, g);
            d.add(xc + span + i, g);
        }
        if (r != 0) {
            const typename Sums::block h = Sums::load(ha + whole, r);
            a.add(xa + whole, h, r);
            b.add(xa + span + whole, h, r);
            const typename Sums::block g = Sums::load(hc + whole, r);
            c.add(xc + whole, g, r);
            d.add(xc + span + whole, g, r);
        }
        float folded[4];
        Sums::fold4(a, b, c, d, folded);
        float* y = out + f * stride;
        y[0] = folded[0];
        y[1] = folded[1];
        y[stride] = folded[2];
        y[stride + 1] = folded[3];
    }
    if (f < frames) {
        const float* xa = x + offsets[f];
        dot2_with<Sums>(xa, rows[f], xa + span, rows[f], n, out + f * stride);
    }
}

// The short lengths: four frames a pass, each frame's row loaded once for its two channels, the
// eight sums folded together (Sums::fold8: s[0..7] into out[0..7], each in the order of fold()).
// Stereo, the eight results are the run's next eight samples.
template <class Sums, uint32_t N>
void frames_short(const float* x, size_t span, const uint32_t* offsets, const float* const* rows,
                  uint32_t frames, float* out, size_t stride) {
    constexpr uint32_t whole = N / kDotBlock * kDotBlock;
    constexpr uint32_t r = N - whole;
    uint32_t f = 0;
    for (; f + 4 <= frames; f += 4) {
        Sums s[8];
        for (uint32_t k = 0; k < 4; ++k) {
            const float* xa = x + offsets[f + k];
            const float* xb = xa + span;
            const float* h = rows[f + k];
            for (uint32_t i = 0; i < whole; i += kDotBlock) {
                const typename Sums::block b = Sums::load(h + i);
                s[2 * k].add(xa + i, b);
                s[2 * k + 1].add(xb + i, b);
            }
            if constexpr (r != 0) {
                const typename Sums::block b = Sums::load(h + whole, r);
                s[2 * k].add(xa + whole, b, r);
                s[2 * k + 1].add(xb + whole, b, r);
            }
        }
        float* y = out + f * stride;
        if (stride == 2) {
            Sums::fold8(s, y);
        } else {
            float folded[8];
            Sums::fold8(s, folded);
            for (uint32_t k = 0; k < 4; ++k) {
                y[k * stride] = folded[2 * k];
                y[k * stride + 1] = folded[2 * k + 1];
            }
        }
    }
    if (f < frames) {
        frames_of<Sums, N>(x, span, offsets + f, rows + f, N, frames - f, out + f * stride, stride);
    }
}

// The interpolators' usual lengths get loops of their own.
template <class Sums>
void frames_with(const float* x, size_t span, const uint32_t* offsets, const float* const* rows,
                 uint32_t n, uint32_t frames, float* out, size_t stride) {
    switch (n) {
        case 16: return frames_short<Sums, 16>(x, span, offsets, rows, frames, out, stride);
        case 20: return frames_short<Sums, 20>(x, span, offsets, rows, frames, out, stride);
        case 24: return frames_short<Sums, 24>(x, span, offsets, rows, frames, out, stride);
        case 32: return frames_short<Sums, 32>(x, span, offsets, rows, frames, out, stride);
        default: return frames_of<Sums, 0>(x, span, offsets, rows, n, frames, out, stride);
    }
}

// A Lanes type holds `width` floats in a register and gives zero(), set1(v), load(p), store(p, r),
// add(a, b), mul(a, b), and interleave(a, b, lo, hi): lo holds a0 b0 a1 b1 ... of the first half
// of the lanes, hi of the second.
//
// The short filters: four registers of inputs at a time, each tap broadcast over them (with two
// phases, each input register serves both rows: eight chains of adds keep the adders busy), then
// one register at a time, then the scalar form.
template <class Lanes>
void centre_with(const float* x, const float* h, uint32_t taps, uint32_t phases, float* y,
                 uint32_t n) {
    using reg = decltype(Lanes::zero());
    constexpr uint32_t w = Lanes::width;
    uint32_t i = 0;
    if (phases == 2) {
        const float* h1 = h + taps;
        const auto put = [](float* out, reg even, reg odd) {
            reg lo;
            reg hi;
            Lanes::interleave(even, odd, lo, hi);
            Lanes::store(out, Lanes::add(Lanes::load(out), lo));
            Lanes::store(out + w, Lanes::add(Lanes::load(out + w), hi));
        };
        for (; i + 4 * w <= n; i += 4 * w) {
            reg e[4] = {Lanes::zero(), Lanes::zero(), Lanes::zero(), Lanes::zero()};
            reg o[4] = {Lanes::zero(), Lanes::zero(), Lanes::zero(), Lanes::zero()};
            for (uint32_t t = 0; t < taps; ++t) {
                const reg c0 = Lanes::set1(h[t]);
                const reg c1 = Lanes::set1(h1[t]);
                const float* p = x + i + t;
                for (uint32_t k = 0; k < 4; ++k) {
                    const reg v = Lanes::load(p + k * w);
                    e[k] = Lanes::add(e[k], Lanes::mul(c0, v));
                    o[k] = Lanes::add(o[k], Lanes::mul(c1, v));
                }
            }
            for (uint32_t k = 0; k < 4; ++k)
                put(y + 2 * (i + k * w), e[k], o[k]);
        }
        for (; i + w <= n; i += w) {
            reg e = Lanes::zero();
            reg o = Lanes::zero();
            for (uint32_t t = 0; t < taps; ++t) {
                const reg v = Lanes::load(x + i + t);
                e = Lanes::add(e, Lanes::mul(Lanes::set1(h[t]), v));
                o = Lanes::add(o, Lanes::mul(Lanes::set1(h1[t]), v));
            }
            put(y + 2 * i, e, o);
        }
    } else {
        for (; i + 4 * w <= n; i += 4 * w) {
            reg s[4] = {Lanes::zero(), Lanes::zero(), Lanes::zero(), Lanes::zero()};
            for (uint32_t t = 0; t < taps; ++t) {
                const reg c = Lanes::set1(h[t]);
                for (uint32_t k = 0; k < 4; ++k)
                    s[k] = Lanes::add(s[k], Lanes::mul(c, Lanes::load(x + i + t + k * w)));
            }
            for (uint32_t k = 0; k < 4; ++k)
                Lanes::store(y + i + k * w, Lanes::add(Lanes::load(y + i + k * w), s[k]));
        }
        for (; i + w <= n; i += w) {
            reg s = Lanes::zero();
            for (uint32_t t = 0; t < taps; ++t)
                s = Lanes::add(s, Lanes::mul(Lanes::set1(h[t]), Lanes::load(x + i + t)));
            Lanes::store(y + i, Lanes::add(Lanes::load(y + i), s));
        }
    }
    centre_tail(x, h, taps, phases, y, i, n);
}

} // namespace bv::sinc
