// The loops of the FFT's vector passes, shared by the files built for each instruction set.
// The butterflies and bin pairs are forced inline: called out of line they return their
// registers through memory, which cost a fifth of a transform.
// Only templates live here, instantiated there with that file's own register type (in an
// anonymous namespace), so nothing compiled for a wider instruction set can be shared with code
// that runs on every CPU. Each loop computes every output with the operations, in the order, that
// fft_kernels.h gives and fft_scalar.cpp performs; sizes too small for one register fall back to
// the scalar passes.
//
// A V type gives, for its register type reg of V::kWidth floats:
//   load(p), store(p, v), set1(x), add, sub, mul, negate(v) (the sign flipped, zeros too),
//   reverse(v) (lanes in the opposite order)
//   load_split(p, even, odd)     the 2 kWidth floats at p, even and odd positions apart
//   store_join(p, re, im)        the opposite: re and im interleaved into 2 kWidth floats at p
//   load_twiddle(t, s)           lane l gets t[l / s] (s < kWidth, the strides a radix-4 stage
//                                meets below the register's width)
//   store_groups(p, y0, y1, y2, y3, s)  lane l of yr to p[4 s (l / s) + r s + l % s]
//   kFuse                        whether the fused passes (below) run faster than the passes
//                                they replace
#pragma once

#include "conversion/fft_kernels.h"

#include <utility>

namespace bv::fft {

template <class V> struct vcplx {
    typename V::reg r;
    typename V::reg i;
};

// w * t as (wr tr - wi ti, wr ti + wi tr).
template <class V>
[[gnu::always_inline]] inline vcplx<V> vmul(typename V::reg wr, typename V::reg wi,
                                            typename V::reg tr, typename V::reg ti) {
    const auto a = V::mul(wr, tr);
    const auto b = V::mul(wi, ti);
    const auto c = V::mul(wr, ti);
    const auto d = V::mul(wi, tr);
    return {V::sub(a, b), V::add(c, d)};
}

// One float as a register of one lane, for the odd column the fused passes do apart; a template
// of the file's own register type, so that it stays private to that file too.
template <class V> struct one_lane {
    using reg = float;
    static constexpr uint32_t kWidth = 1;
    static reg load(const float* p) { return *p; }
    static void store(float* p, reg v) { *p = v; }
    static reg set1(float x) { return x; }
    static reg add(reg a, reg b) { return a + b; }
    static reg sub(reg a, reg b) { return a - b; }
    static reg mul(reg a, reg b) { return a * b; }
    static reg negate(reg v) { return -v; }
    static reg reverse(reg v) { return v; }
    static void load_split(const float* p, reg& even, reg& odd) {
        even = p[0];
        odd = p[1];
    }
    static void store_join(float* p, reg re, reg im) {
        p[0] = re;
        p[1] = im;
    }
};

template <class V> vcplx<V> reversed(const vcplx<V>& v) {
    return {V::reverse(v.r), V::reverse(v.i)};
}

template <class V> vcplx<V> swapped(const vcplx<V>& v) {
    return {v.i, v.r};
}

template <class V> vcplx<V> load_joined(const float* p) {
    vcplx<V> v;
    V::load_split(p, v.r, v.i);
    return v;
}

template <class V> void store_joined(float* p, const vcplx<V>& v) {
    V::store_join(p, v.r, v.i);
}

// A pair of bins and its partner: X[k], X[m - k] of the real spectrum from A = Z[k],
// B = Z[m - k] of the complex one and w = e^(-2 pi i k / n) (the post pass's formula), or
// Z[k], Z[m - k] from A = X[k], B = X[m - k] (the pre pass's).
template <class V> struct bin_pair {
    vcplx<V> lo;
    vcplx<V> hi;
};

template <class V>
[[gnu::always_inline]] inline bin_pair<V> post_pair(const vcplx<V>& a, const vcplx<V>& b,
                                                    typename V::reg wr, typename V::reg wi) {
    const auto half = V::set1(0.5f);
    const auto er = V::mul(V::add(a.r, b.r), half);
    const auto ei = V::mul(V::sub(a.i, b.i), half);
    const auto orr = V::mul(V::add(a.i, b.i), half);
    const auto oi = V::mul(V::sub(b.r, a.r), half);
    const vcplx<V> t = vmul<V>(wr, wi, orr, oi);
    return {{V::add(er, t.r), V::add(ei, t.i)}, {V::sub(er, t.r), V::sub(t.i, ei)}};
}

template <class V>
[[gnu::always_inline]] inline bin_pair<V> pre_pair(const vcplx<V>& a, const vcplx<V>& b,
                                                   typename V::reg wr, typename V::reg wi) {
    const auto sr = V::add(a.r, b.r);
    const auto si = V::sub(a.i, b.i);
    const auto dr = V::sub(a.r, b.r);
    const auto di = V::add(a.i, b.i);
    const auto ur = V::add(V::mul(wr, dr), V::mul(wi, di));
    const auto ui = V::sub(V::mul(wr, di), V::mul(wi, dr));
    return {{V::sub(sr, ui), V::add(si, ur)}, {V::add(sr, ui), V::sub(ur, si)}};
}

template <class V> struct radix4_out { vcplx<V> y[4]; };

// The butterfly of one radix-4 stage; twiddles applied unless w is null.
template <class V>
[[gnu::always_inline]] inline radix4_out<V> butterfly4(const vcplx<V>& a, const vcplx<V>& b,
                                                       const vcplx<V>& c, const vcplx<V>& d,
                                                       const typename V::reg* w) {
    const auto apcr = V::add(a.r, c.r), apci = V::add(a.i, c.i);
    const auto amcr = V::sub(a.r, c.r), amci = V::sub(a.i, c.i);
    const auto bpdr = V::add(b.r, d.r), bpdi = V::add(b.i, d.i);
    const auto bmdr = V::sub(b.r, d.r), bmdi = V::sub(b.i, d.i);
    radix4_out<V> o;
    o.y[0] = {V::add(apcr, bpdr), V::add(apci, bpdi)};
    o.y[1] = {V::add(amcr, bmdi), V::sub(amci, bmdr)};
    o.y[2] = {V::sub(apcr, bpdr), V::sub(apci, bpdi)};
    o.y[3] = {V::sub(amcr, bmdi), V::add(amci, bmdr)};
    if (w != nullptr)
        for (uint32_t r = 1; r < 4; ++r)
            o.y[r] = vmul<V>(w[2 * r - 2], w[2 * r - 1], o.y[r].r, o.y[r].i);
    return o;
}

template <class V> vcplx<V> load_cplx(const float* xr, const float* xi, uint32_t i) {
    return {V::load(xr + i), V::load(xi + i)};
}

template <class V> void store_cplx(float* yr, float* yi, uint32_t i, const vcplx<V>& v) {
    V::store(yr + i, v.r);
    V::store(yi + i, v.i);
}

// The butterfly on x at i + r * spacing, r = 0..3.
template <class V>
[[gnu::always_inline]] inline radix4_out<V> butterfly4_at(const float* xr, const float* xi,
                                                          uint32_t i, uint32_t spacing,
                                                          const typename V::reg* w) {
    return butterfly4<V>(load_cplx<V>(xr, xi, i), load_cplx<V>(xr, xi, i + spacing),
                         load_cplx<V>(xr, xi, i + 2 * spacing),
                         load_cplx<V>(xr, xi, i + 3 * spacing), w);
}

// The six twiddles of p in a stage's table (n1 entries each), one per lane.
template <class V>
void broadcast_twiddles(const float* tw, uint32_t n1, uint32_t p, typename V::reg* w) {
    for (uint32_t j = 0; j < 6; ++j)
        w[j] = V::set1(tw[j * n1 + p]);
}

template <class V>
void radix4_with(const float* xr, const float* xi, float* yr, float* yi, uint32_t m, uint32_t s,
                 const float* tw) {
    constexpr uint32_t W = V::kWidth;
    const uint32_t quarter = m / 4;
    if (quarter < W) {
        kScalarKernels.radix4(xr, xi, yr, yi, m, s, tw);
        return;
    }
    const uint32_t n1 = quarter / s;
    if (s >= W) {
        for (uint32_t p = 0; p < n1; ++p) {
            typename V::reg w[6];
            if (n1 > 1) broadcast_twiddles<V>(tw, n1, p, w);
            for (uint32_t q = 0; q < s; q += W) {
                const radix4_out<V> o =
                    butterfly4_at<V>(xr, xi, q + s * p, quarter, n1 > 1 ? w : nullptr);
                const uint32_t at = q + 4 * s * p;
                for (uint32_t r = 0; r < 4; ++r) {
                    V::store(yr + at + r * s, o.y[r].r);
                    V::store(yi + at + r * s, o.y[r].i);
                }
            }
        }
        return;
    }
    // Below the register's width the lanes span several p: the twiddles spread to match, and the
    // outputs, 4 W consecutive floats per block, are regrouped.
    for (uint32_t i = 0; i < quarter; i += W) {
        typename V::reg w[6];
        for (uint32_t j = 0; j < 6; ++j)
            w[j] = V::load_twiddle(tw + j * n1 + i / s, s);
        const radix4_out<V> o = butterfly4_at<V>(xr, xi, i, quarter, w);
        V::store_groups(yr + 4 * i, o.y[0].r, o.y[1].r, o.y[2].r, o.y[3].r, s);
        V::store_groups(yi + 4 * i, o.y[0].i, o.y[1].i, o.y[2].i, o.y[3].i, s);
    }
}

// Two radix-4 stages at strides s and 4s in one pass (s >= W): for each p' of the second stage
// and each block of q, the four butterflies of the first stage it needs (p = p' + r' l / 16) are
// kept in registers (or on the stack) instead of memory.
template <class V>
void radix4x4_with(const float* xr, const float* xi, float* yr, float* yi, uint32_t m, uint32_t s,
                   const float* twA, const float* twB) {
    constexpr uint32_t W = V::kWidth;
    const uint32_t quarter = m / 4;
    const uint32_t n1 = quarter / s; // the first stage's p count, l / 4
    const uint32_t n1b = n1 / 4;     // the second's
    const uint32_t sb = 4 * s;
    for (uint32_t pb = 0; pb < n1b; ++pb) {
        typename V::reg wb[6];
        if (n1b > 1) broadcast_twiddles<V>(twB, n1b, pb, wb);
        for (uint32_t q = 0; q < s; q += W) {
            radix4_out<V> t[4];
            for (uint32_t rb = 0; rb < 4; ++rb) {
                const uint32_t p = pb + rb * n1b;
                typename V::reg w[6];
                broadcast_twiddles<V>(twA, n1, p, w);
                t[rb] = butterfly4_at<V>(xr, xi, q + s * p, quarter, w);
            }
            for (uint32_t r = 0; r < 4; ++r) {
                const radix4_out<V> o = butterfly4<V>(t[0].y[r], t[1].y[r], t[2].y[r], t[3].y[r],
                                                      n1b > 1 ? wb : nullptr);
                const uint32_t at = q + s * r + 4 * sb * pb;
                for (uint32_t ro = 0; ro < 4; ++ro)
                    store_cplx<V>(yr, yi, at + ro * sb, o.y[ro]);
            }
        }
    }
}

// The radix-4 stage of length 8 (s = m / 8 >= W) and the final radix-2 stage in one pass.
template <class V>
void radix4x2_with(const float* xr, const float* xi, float* yr, float* yi, uint32_t m, uint32_t s,
                   const float* tw) {
    constexpr uint32_t W = V::kWidth;
    const uint32_t quarter = m / 4;
    typename V::reg w0[6], w1[6];
    broadcast_twiddles<V>(tw, 2, 0, w0);
    broadcast_twiddles<V>(tw, 2, 1, w1);
    const uint32_t half = m / 2;
    for (uint32_t q = 0; q < s; q += W) {
        const radix4_out<V> t0 = butterfly4_at<V>(xr, xi, q, quarter, w0);
        const radix4_out<V> t1 = butterfly4_at<V>(xr, xi, q + s, quarter, w1);
        for (uint32_t r = 0; r < 4; ++r) {
            const vcplx<V>& a = t0.y[r];
            const vcplx<V>& b = t1.y[r];
            store_cplx<V>(yr, yi, q + s * r, {V::add(a.r, b.r), V::add(a.i, b.i)});
            store_cplx<V>(yr, yi, q + s * r + half, {V::sub(a.r, b.r), V::sub(a.i, b.i)});
        }
    }
}

// The first radix-4 stage (s = 1) reading z[j] = in[2j] + i in[2j + 1] straight from the
// interleaved input, which saves the pass that splits it (m / 4 >= W).
template <class V>
void radix4_split_with(const float* in, float* yr, float* yi, uint32_t m, const float* tw) {
    constexpr uint32_t W = V::kWidth;
    const uint32_t quarter = m / 4;
    for (uint32_t i = 0; i < quarter; i += W) {
        typename V::reg w[6];
        for (uint32_t j = 0; j < 6; ++j)
            w[j] = V::load(tw + j * quarter + i);
        vcplx<V> v[4];
        for (uint32_t r = 0; r < 4; ++r)
            V::load_split(in + 2 * (i + r * quarter), v[r].r, v[r].i);
        const radix4_out<V> o = butterfly4<V>(v[0], v[1], v[2], v[3], w);
        V::store_groups(yr + 4 * i, o.y[0].r, o.y[1].r, o.y[2].r, o.y[3].r, 1);
        V::store_groups(yi + 4 * i, o.y[0].i, o.y[1].i, o.y[2].i, o.y[3].i, 1);
    }
}

// The last stage of the inverse transform, which runs on swapped parts, written interleaved as
// out[2j] = yi[j], out[2j + 1] = yr[j]: the radix-4 stage of length 4 (s = m / 4 >= W) or the
// radix-2 stage (s = m / 2 >= W).
template <class V> void radix4_join_with(const float* xr, const float* xi, float* out, uint32_t m) {
    constexpr uint32_t W = V::kWidth;
    const uint32_t s = m / 4;
    for (uint32_t q = 0; q < s; q += W) {
        const radix4_out<V> o = butterfly4_at<V>(xr, xi, q, s, nullptr);
        for (uint32_t r = 0; r < 4; ++r)
            V::store_join(out + 2 * (q + r * s), o.y[r].i, o.y[r].r);
    }
}

template <class V> void radix2_join_with(const float* xr, const float* xi, float* out, uint32_t m) {
    constexpr uint32_t W = V::kWidth;
    const uint32_t s = m / 2;
    for (uint32_t q = 0; q < s; q += W) {
        const auto ar = V::load(xr + q), ai = V::load(xi + q);
        const auto br = V::load(xr + q + s), bi = V::load(xi + q + s);
        V::store_join(out + 2 * q, V::add(ai, bi), V::add(ar, br));
        V::store_join(out + 2 * (q + s), V::sub(ai, bi), V::sub(ar, br));
    }
}

template <class V>
void radix2_with(const float* xr, const float* xi, float* yr, float* yi, uint32_t m) {
    constexpr uint32_t W = V::kWidth;
    const uint32_t s = m / 2;
    if (s < W) {
        kScalarKernels.radix2(xr, xi, yr, yi, m);
        return;
    }
    for (uint32_t q = 0; q < s; q += W) {
        const auto ar = V::load(xr + q), ai = V::load(xi + q);
        const auto br = V::load(xr + q + s), bi = V::load(xi + q + s);
        V::store(yr + q, V::add(ar, br));
        V::store(yi + q, V::add(ai, bi));
        V::store(yr + q + s, V::sub(ar, br));
        V::store(yi + q + s, V::sub(ai, bi));
    }
}

template <class V> void split_with(const float* in, float* zr, float* zi, uint32_t m) {
    constexpr uint32_t W = V::kWidth;
    if (m < W) {
        kScalarKernels.split(in, zr, zi, m);
        return;
    }
    for (uint32_t j = 0; j < m; j += W) {
        typename V::reg re, im;
        V::load_split(in + 2 * j, re, im);
        V::store(zr + j, re);
        V::store(zi + j, im);
    }
}

template <class V> void join_with(const float* zr, const float* zi, float* out, uint32_t m) {
    constexpr uint32_t W = V::kWidth;
    if (m < W) {
        kScalarKernels.join(zr, zi, out, m);
        return;
    }
    for (uint32_t j = 0; j < m; j += W)
        V::store_join(out + 2 * j, V::load(zr + j), V::load(zi + j));
}

// k runs over blocks of W from 1 to m / 2; the partner bins m - k, loaded and stored in reverse,
// are stored after the block's own (as the scalar pass does, which matters at k = m / 2).
template <class V>
void post_with(const float* zr, const float* zi, const float* wr, const float* wi, float* out,
               uint32_t m) {
    constexpr uint32_t W = V::kWidth;
    if (m / 2 < W) {
        kScalarKernels.post(zr, zi, wr, wi, out, m);
        return;
    }
    const float dc = zr[0] + zi[0];
    const float nyquist = zr[0] - zi[0];
    for (uint32_t k = 1; k <= m / 2; k += W) {
        const uint32_t partner = m - k - (W - 1); // the lowest of the block's partners
        const bin_pair<V> x =
            post_pair<V>(load_cplx<V>(zr, zi, k), reversed<V>(load_cplx<V>(zr, zi, partner)),
                         V::load(wr + k - 1), V::load(wi + k - 1));
        store_joined<V>(out + 2 * k, x.lo);
        store_joined<V>(out + 2 * partner, reversed<V>(x.hi));
    }
    out[0] = dc;
    out[1] = nyquist;
}

template <class V>
void pre_with(const float* in, const float* wr, const float* wi, float* zr, float* zi, uint32_t m) {
    constexpr uint32_t W = V::kWidth;
    if (m / 2 < W) {
        kScalarKernels.pre(in, wr, wi, zr, zi, m);
        return;
    }
    zr[0] = in[0] + in[1];
    zi[0] = in[0] - in[1];
    for (uint32_t k = 1; k <= m / 2; k += W) {
        const uint32_t partner = m - k - (W - 1);
        const bin_pair<V> z =
            pre_pair<V>(load_joined<V>(in + 2 * k), reversed<V>(load_joined<V>(in + 2 * partner)),
                        V::load(wr + k - 1), V::load(wi + k - 1));
        store_cplx<V>(zr, zi, k, z.lo);
        store_cplx<V>(zr, zi, partner, reversed<V>(z.hi));
    }
}

// The last stage of the forward transform (R = 4: the radix-4 stage of length 4; R = 2: the
// radix-2 stage; neither has twiddles) and the post pass in one. With t = m / R, the stage turns
// column q (x[q + r t], r < R) into Z[q + r t]; the partners m - k of column q's bins lie in
// column t - q, so columns q and t - q, 1 <= q <= t / 2, are done together (column t / 2 twice,
// to the same values), in blocks of W, and column 0 alone. Each pair is taken from its lower bin,
// as the post pass does.
template <class V, uint32_t R> struct column { vcplx<V> z[R]; };

template <class V, uint32_t R>
[[gnu::always_inline]] inline column<V, R> last_column(const float* xr, const float* xi, uint32_t q,
                                                       uint32_t t) {
    column<V, R> c;
    if constexpr (R == 4) {
        const radix4_out<V> o = butterfly4_at<V>(xr, xi, q, t, nullptr);
        for (uint32_t r = 0; r < 4; ++r)
            c.z[r] = o.y[r];
    } else {
        const vcplx<V> a = load_cplx<V>(xr, xi, q), b = load_cplx<V>(xr, xi, q + t);
        c.z[0] = {V::add(a.r, b.r), V::add(a.i, b.i)};
        c.z[1] = {V::sub(a.r, b.r), V::sub(a.i, b.i)};
    }
    return c;
}

template <class V, uint32_t R>
void last_post_with(const float* xr, const float* xi, const float* wr, const float* wi, float* out,
                    uint32_t m) {
    constexpr uint32_t W = V::kWidth;
    const uint32_t t = m / R;
    {
        // Column 0: Z[0] gives DC and Nyquist; Z[r t] pairs with Z[(R - r) t] (Z[m / 2] with
        // itself, its partner written last as the post pass does).
        using L = one_lane<V>;
        const column<L, R> c = last_column<L, R>(xr, xi, 0, t);
        out[0] = c.z[0].r + c.z[0].i;
        out[1] = c.z[0].r - c.z[0].i;
        for (uint32_t r = 1; r <= R / 2; ++r) {
            const uint32_t k = r * t;
            const bin_pair<L> x = post_pair<L>(c.z[r], c.z[R - r], wr[k - 1], wi[k - 1]);
            store_joined<L>(out + 2 * k, x.lo);
            store_joined<L>(out + 2 * (m - k), x.hi);
        }
    }
    for (uint32_t q = 1; q <= t / 2; q += W) {
        const uint32_t qm = t - q - (W - 1); // the lowest of the partner columns
        const column<V, R> a = last_column<V, R>(xr, xi, q, t);
        column<V, R> b = last_column<V, R>(xr, xi, qm, t);
        for (uint32_t r = 0; r < R; ++r)
            b.z[r] = reversed<V>(b.z[r]); // lane l: column t - q - l
        for (uint32_t r = 0; r < R / 2; ++r) {
            // Column q's bin q + r t is the lower one of its pair.
            const uint32_t k = q + r * t;
            const bin_pair<V> x =
                post_pair<V>(a.z[r], b.z[R - 1 - r], V::load(wr + k - 1), V::load(wi + k - 1));
            store_joined<V>(out + 2 * k, x.lo);
            store_joined<V>(out + 2 * (m - k - (W - 1)), reversed<V>(x.hi));
            // The partner column's bin (t - q) + r t is the lower one of its pair.
            const uint32_t km = qm + r * t; // lane W - 1's bin
            const bin_pair<V> y =
                post_pair<V>(b.z[r], a.z[R - 1 - r], V::reverse(V::load(wr + km - 1)),
                             V::reverse(V::load(wi + km - 1)));
            store_joined<V>(out + 2 * km, reversed<V>(y.lo));
            store_joined<V>(out + 2 * (m - km - (W - 1)), y.hi);
        }
    }
}

// The pre pass and the first stage of the inverse transform (the radix-4 stage at s = 1, run on
// swapped parts like every stage of the inverse) in one: with t = m / 4 the stage reads column i
// (Z[i + r t], r < 4), whose bins pair with column t - i's; columns i and t - i are made from
// their bins and transformed together.
template <class V>
void pre_first_with(const float* in, const float* wr, const float* wi, float* yr, float* yi,
                    uint32_t m, const float* tw) {
    constexpr uint32_t W = V::kWidth;
    const uint32_t t = m / 4;
    {
        // Column 0: Z[0] from DC and Nyquist; Z[t] and Z[3t] from X[t], X[3t]; Z[2t] from X[2t]
        // paired with itself (its partner's value kept, as the pre pass does).
        using L = one_lane<V>;
        column<L, 4> c;
        c.z[0] = {in[0] + in[1], in[0] - in[1]};
        for (uint32_t r = 1; r <= 2; ++r) {
            const uint32_t k = r * t;
            const bin_pair<L> z = pre_pair<L>(
                load_joined<L>(in + 2 * k), load_joined<L>(in + 2 * (m - k)), wr[k - 1], wi[k - 1]);
            c.z[r] = z.lo;
            c.z[4 - r] = z.hi;
        }
        typename L::reg w[6];
        for (uint32_t j = 0; j < 6; ++j)
            w[j] = tw[j * t];
        const radix4_out<L> o = butterfly4<L>(swapped<L>(c.z[0]), swapped<L>(c.z[1]),
                                              swapped<L>(c.z[2]), swapped<L>(c.z[3]), w);
        for (uint32_t r = 0; r < 4; ++r)
            store_cplx<L>(yr, yi, r, o.y[r]);
    }
    for (uint32_t i = 1; i <= t / 2; i += W) {
        const uint32_t im = t - i - (W - 1); // the lowest of the partner columns
        column<V, 4> a, b;                   // b in ascending order too
        for (uint32_t r = 0; r < 2; ++r) {
            const uint32_t k = i + r * t;
            const bin_pair<V> z = pre_pair<V>(
                load_joined<V>(in + 2 * k), reversed<V>(load_joined<V>(in + 2 * (m - k - (W - 1)))),
                V::load(wr + k - 1), V::load(wi + k - 1));
            a.z[r] = z.lo;
            b.z[3 - r] = reversed<V>(z.hi);
            const uint32_t km = im + r * t;
            const bin_pair<V> y =
                pre_pair<V>(load_joined<V>(in + 2 * km),
                            reversed<V>(load_joined<V>(in + 2 * (m - km - (W - 1)))),
                            V::load(wr + km - 1), V::load(wi + km - 1));
            b.z[r] = y.lo;
            a.z[3 - r] = reversed<V>(y.hi);
        }
        for (const auto& [c, at] : {std::pair{&a, i}, std::pair{&b, im}}) {
            typename V::reg w[6];
            for (uint32_t j = 0; j < 6; ++j)
                w[j] = V::load(tw + j * t + at);
            const radix4_out<V> o = butterfly4<V>(swapped<V>(c->z[0]), swapped<V>(c->z[1]),
                                                  swapped<V>(c->z[2]), swapped<V>(c->z[3]), w);
            V::store_groups(yr + 4 * at, o.y[0].r, o.y[1].r, o.y[2].r, o.y[3].r, 1);
            V::store_groups(yi + 4 * at, o.y[0].i, o.y[1].i, o.y[2].i, o.y[3].i, 1);
        }
    }
}

// Whole blocks of W bins in registers, the rest one by one with the same formula; DC and Nyquist
// (the first block's first two floats) are set last, from products taken before anything is
// stored, since out may alias a or b.
template <class V> void multiply_with(const float* a, const float* b, float* out, uint32_t n) {
    constexpr uint32_t W = V::kWidth;
    const float dc = a[0] * b[0];
    const float nyquist = a[1] * b[1];
    uint32_t k = 0;
    for (; k + 2 * W <= n; k += 2 * W) {
        typename V::reg ar, ai, br, bi;
        V::load_split(a + k, ar, ai);
        V::load_split(b + k, br, bi);
        const vcplx<V> p = vmul<V>(ar, ai, br, bi);
        V::store_join(out + k, p.r, p.i);
    }
    for (; k < n; k += 2) {
        const float pr = a[k] * b[k];
        const float qr = a[k + 1] * b[k + 1];
        const float pi = a[k] * b[k + 1];
        const float qi = a[k + 1] * b[k];
        out[k] = pr - qr;
        out[k + 1] = pi + qi;
    }
    out[0] = dc;
    out[1] = nyquist;
}

// Bins j = 1 .. n/2 - 1 of a in blocks of W with their mirrors n - j (stored reversed), the few
// left over one by one with the same formula.
template <class V>
void multiply_repeated_with(const float* a, const float* b, float* out, uint32_t n) {
    constexpr uint32_t W = V::kWidth;
    const float dc = a[0] * b[0];
    const float top = a[0] * b[1];
    const float nyquist = a[1];
    const auto product = [&]<class L>(L, uint32_t j) {
        const vcplx<L> x = load_joined<L>(a + 2 * j);
        const vcplx<L> p = load_joined<L>(b + 2 * j);
        const uint32_t mirror = n - j - (L::kWidth - 1); // the lowest of the mirror bins
        const vcplx<L> q = reversed<L>(load_joined<L>(b + 2 * mirror));
        store_joined<L>(out + 2 * j, vmul<L>(x.r, x.i, p.r, p.i));
        store_joined<L>(out + 2 * mirror, reversed<L>(vmul<L>(x.r, L::negate(x.i), q.r, q.i)));
    };
    uint32_t j = 1;
    for (; j + W <= n / 2; j += W)
        product(V{}, j);
    for (; j < n / 2; ++j)
        product(one_lane<V>{}, j);
    const vcplx<one_lane<V>> mid = vmul<one_lane<V>>(nyquist, 0.0f, b[n], b[n + 1]);
    out[n] = mid.r;
    out[n + 1] = mid.i;
    out[0] = dc;
    out[1] = top;
}

// The passes that fuse stages with each other or with the real pre/post-processing are offered
// only when V::kFuse says they pay off on that instruction set.
template <class V> constexpr kernels kernels_with() {
    kernels k = {.width = V::kWidth,
                 .split = split_with<V>,
                 .join = join_with<V>,
                 .radix4 = radix4_with<V>,
                 .radix2 = radix2_with<V>,
                 .radix4x4 = nullptr,
                 .radix4x2 = nullptr,
                 .radix4Split = radix4_split_with<V>,
                 .radix4Join = radix4_join_with<V>,
                 .radix2Join = radix2_join_with<V>,
                 .lastPost4 = nullptr,
                 .lastPost2 = nullptr,
                 .preFirst = nullptr,
                 .post = post_with<V>,
                 .pre = pre_with<V>,
                 .multiply = multiply_with<V>,
                 .multiplyRepeated = multiply_repeated_with<V>};
    if constexpr (V::kFuse) {
        k.radix4x4 = radix4x4_with<V>;
        k.radix4x2 = radix4x2_with<V>;
        k.lastPost4 = last_post_with<V, 4>;
        k.lastPost2 = last_post_with<V, 2>;
        k.preFirst = pre_first_with<V>;
    }
    return k;
}

} // namespace bv::fft
