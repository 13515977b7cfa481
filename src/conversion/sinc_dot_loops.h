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

// A Lanes type holds `width` floats in a register and gives zero(), set1(v), load(p), store(p, r),
// add(a, b) and mul(a, b): two registers of outputs at a time, each tap broadcast over them.
template <class Lanes>
void fir_with(const float* x, const float* h, uint32_t taps, float* y, uint32_t n) {
    constexpr uint32_t w = Lanes::width;
    uint32_t i = 0;
    for (; i + 2 * w <= n; i += 2 * w) {
        auto s0 = Lanes::zero();
        auto s1 = Lanes::zero();
        for (uint32_t t = 0; t < taps; ++t) {
            const auto c = Lanes::set1(h[t]);
            s0 = Lanes::add(s0, Lanes::mul(c, Lanes::load(x + i + t)));
            s1 = Lanes::add(s1, Lanes::mul(c, Lanes::load(x + i + t + w)));
        }
        Lanes::store(y + i, s0);
        Lanes::store(y + i + w, s1);
    }
    fir_tail(x, h, taps, y, i, n);
}

} // namespace bv::sinc
