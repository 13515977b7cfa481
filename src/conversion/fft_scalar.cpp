// The scalar passes of the real FFT: the reference every vector form matches bit for bit.
#include "conversion/fft_kernels.h"

namespace bv::fft {
namespace {

// Computes a real FFT by treating 2m real samples as m complex ones, with even samples as real
// parts and odd samples as imaginary parts. The radix passes transform that half-length signal out
// of place, and the post step untangles the result into the spectrum of the real signal. The pre
// step turns a spectrum back into the half-length form. Spectra are interleaved pairs, except that
// slots 0 and 1 hold the two purely real bins, DC and Nyquist, and the multiply functions rely on
// that packing. The table at the end publishes the passes to callers.
void split_scalar(const float* in, float* zr, float* zi, uint32_t m) {
    for (uint32_t j = 0; j < m; ++j) {
        zr[j] = in[2 * j];
        zi[j] = in[2 * j + 1];
    }
}

void join_scalar(const float* zr, const float* zi, float* out, uint32_t m) {
    for (uint32_t j = 0; j < m; ++j) {
        out[2 * j] = zr[j];
        out[2 * j + 1] = zi[j];
    }
}

struct cplx {
    float r;
    float i;
};

// Each product is a named value of its own, rounded before the add or subtract. A fused
// multiply-add would skip that rounding and could change the last bit, breaking the match with the
// vector forms.
cplx mul(float wr, float wi, cplx t) {
    const float a = wr * t.r;
    const float b = wi * t.i;
    const float c = wr * t.i;
    const float d = wi * t.r;
    return {a - b, c + d};
}

// One self-sorting pass: the output order changes as it goes, so no bit reversal is needed, but x
// and y must not overlap. With m = 16 and s = 1, p = 1 reads 1, 5, 9, 13 and writes 4, 5, 6, 7. m
// must be a multiple of 4 * s, or the truncating divisions leave a tail unprocessed.
void radix4_scalar(const float* xr, const float* xi, float* yr, float* yi, uint32_t m, uint32_t s,
                   const float* tw) {
    const uint32_t quarter = m / 4;
    const uint32_t n1 = quarter / s;
    for (uint32_t p = 0; p < n1; ++p) {
        for (uint32_t q = 0; q < s; ++q) {
            const uint32_t i = q + s * p;
            const float ar = xr[i], ai = xi[i];
            const float br = xr[i + quarter], bi = xi[i + quarter];
            const float cr = xr[i + 2 * quarter], ci = xi[i + 2 * quarter];
            const float dr = xr[i + 3 * quarter], di = xi[i + 3 * quarter];
            const cplx apc = {ar + cr, ai + ci};
            const cplx amc = {ar - cr, ai - ci};
            const cplx bpd = {br + dr, bi + di};
            const cplx bmd = {br - dr, bi - di};
            const cplx y0 = {apc.r + bpd.r, apc.i + bpd.i};
            // t1 is amc - i * bmd and t3 is amc + i * bmd. Multiplying by i only swaps the parts
            // and flips a sign, so it costs no multiplication. Exchanging the two would reverse
            // the direction of the transform.
            const cplx t1 = {amc.r + bmd.i, amc.i - bmd.r};
            const cplx t2 = {apc.r - bpd.r, apc.i - bpd.i};
            const cplx t3 = {amc.r - bmd.i, amc.i + bmd.r};
            const uint32_t o = q + 4 * s * p;
            yr[o] = y0.r;
            yi[o] = y0.i;
            // The stage of length 4 has only p = 0, whose twiddles are 1: none applied.
            const bool twiddled = n1 > 1;
            // tw holds six runs of n1 floats: the real then the imaginary parts of the factors for
            // y1, then the same for y2 and y3.
            const cplx y1 = twiddled ? mul(tw[p], tw[n1 + p], t1) : t1;
            const cplx y2 = twiddled ? mul(tw[2 * n1 + p], tw[3 * n1 + p], t2) : t2;
            const cplx y3 = twiddled ? mul(tw[4 * n1 + p], tw[5 * n1 + p], t3) : t3;
            yr[o + s] = y1.r;
            yi[o + s] = y1.i;
            yr[o + 2 * s] = y2.r;
            yi[o + 2 * s] = y2.i;
            yr[o + 3 * s] = y3.r;
            yi[o + 3 * s] = y3.i;
        }
    }
}

// The closing stage has stride m / 2, so its twiddles are all 1 and only a sum and a difference
// remain.
void radix2_scalar(const float* xr, const float* xi, float* yr, float* yi, uint32_t m) {
    const uint32_t s = m / 2;
    for (uint32_t q = 0; q < s; ++q) {
        const float ar = xr[q], ai = xi[q];
        const float br = xr[q + s], bi = xi[q + s];
        yr[q] = ar + br;
        yi[q] = ai + bi;
        yr[q + s] = ar - br;
        yi[q + s] = ai - bi;
    }
}

void post_scalar(const float* zr, const float* zi, const float* wr, const float* wi, float* out,
                 uint32_t m) {
    // Bin 0 of the half-length transform holds the sum of the even samples in zr and of the odd
    // ones in zi. For the input 1, 2, 3, 4 these are 4 and 6, giving DC 10 and Nyquist -2.
    out[0] = zr[0] + zi[0];
    out[1] = zr[0] - zi[0];
    // Each step solves bins k and m - k together from the same two inputs. At k = m / 2 both are
    // the same bin, so the second pair of stores is the one that stands.
    for (uint32_t k = 1; k <= m / 2; ++k) {
        const float ar = zr[k], ai = zi[k];
        const float br = zr[m - k], bi = zi[m - k];
        const float er = (ar + br) * 0.5f;
        const float ei = (ai - bi) * 0.5f;
        // er, ei are the even samples' bin and o the odd samples' bin, separated by conjugate
        // symmetry. The twiddle tables begin at k = 1, hence the index k - 1.
        const cplx o = {(ai + bi) * 0.5f, (br - ar) * 0.5f};
        const cplx t = mul(wr[k - 1], wi[k - 1], o);
        out[2 * k] = er + t.r;
        out[2 * k + 1] = ei + t.i;
        out[2 * (m - k)] = er - t.r;
        out[2 * (m - k) + 1] = t.i - ei;
    }
}

void pre_scalar(const float* in, const float* wr, const float* wi, float* zr, float* zi,
                uint32_t m) {
    // Undoes post_scalar without its halving, so the values come out doubled: 10 and -2 give 8 and
    // 12, not 4 and 6. The scaling of the inverse has to account for this factor.
    zr[0] = in[0] + in[1];
    zi[0] = in[0] - in[1];
    for (uint32_t k = 1; k <= m / 2; ++k) {
        const float ar = in[2 * k], ai = in[2 * k + 1];
        const float br = in[2 * (m - k)], bi = in[2 * (m - k) + 1];
        const float sr = ar + br;
        const float si = ai - bi;
        const float dr = ar - br;
        const float di = ai + bi;
        // Multiplies by the conjugate of the twiddle that post_scalar applied, which takes that
        // rotation back.
        const float ur = wr[k - 1] * dr + wi[k - 1] * di;
        const float ui = wr[k - 1] * di - wi[k - 1] * dr;
        zr[k] = sr - ui;
        zi[k] = si + ur;
        zr[m - k] = sr + ui;
        zi[m - k] = ur - si;
    }
}

void multiply_scalar(const float* a, const float* b, float* out, uint32_t n) {
    // Both real bins are read before the loop and stored after it. As each complex bin is also
    // read before it is written, out may be the same array as a or b.
    const float dc = a[0] * b[0];
    const float nyquist = a[1] * b[1];
    for (uint32_t k = 2; k < n; k += 2) {
        const cplx p = mul(a[k], a[k + 1], {b[k], b[k + 1]});
        out[k] = p.r;
        out[k + 1] = p.i;
    }
    out[0] = dc;
    out[1] = nyquist;
}

// Multiplies b, a spectrum of 2n packed floats, by a, one of n floats whose bins are taken as
// repeating with period n. Bin n - j therefore uses the conjugate of a's bin j: with n = 8, output
// bin 5 uses bin 3.
void multiply_repeated_scalar(const float* a, const float* b, float* out, uint32_t n) {
    const float dc = a[0] * b[0];
    // Bin n of the repeated spectrum is a's DC again, so b's Nyquist value is scaled by a[0].
    const float top = a[0] * b[1];
    const float nyquist = a[1];
    for (uint32_t j = 1; j < n / 2; ++j) {
        const float xr = a[2 * j], xi = a[2 * j + 1];
        const cplx p = mul(xr, xi, {b[2 * j], b[2 * j + 1]});
        const cplx q = mul(xr, -xi, {b[2 * (n - j)], b[2 * (n - j) + 1]});
        out[2 * j] = p.r;
        out[2 * j + 1] = p.i;
        out[2 * (n - j)] = q.r;
        out[2 * (n - j) + 1] = q.i;
    }
    // The middle bin, n / 2, is a's Nyquist bin. It is real in a but an ordinary complex bin in b
    // and out.
    const cplx mid = mul(nyquist, 0.0f, {b[n], b[n + 1]});
    out[n] = mid.r;
    out[n + 1] = mid.i;
    out[0] = dc;
    out[1] = top;
}

} // namespace

// A null entry is a pass that this set does not provide, so callers have to test for it before
// calling.
const kernels kScalarKernels = {.width = 1,
                                .split = split_scalar,
                                .join = join_scalar,
                                .radix4 = radix4_scalar,
                                .radix2 = radix2_scalar,
                                .radix4x4 = nullptr,
                                .radix4x2 = nullptr,
                                .radix4Split = nullptr,
                                .radix4Join = nullptr,
                                .radix2Join = nullptr,
                                .lastPost4 = nullptr,
                                .lastPost2 = nullptr,
                                .preFirst = nullptr,
                                .post = post_scalar,
                                .pre = pre_scalar,
                                .multiply = multiply_scalar,
                                .multiplyRepeated = multiply_repeated_scalar};

} // namespace bv::fft
