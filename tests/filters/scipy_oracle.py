#!/usr/bin/python3
"""Independent check of the filter library's f32 designs and processing.

Usage: scipy_oracle.py DIR

DIR/cases.txt has one case per line:  name type channels frames sampleRate params...
  biquad            b0 b1 b2 a0 a1 a2
  lpf1 hpf1         cutoff
  lpf2 hpf2 bpf2    cutoff q
  notch2            q frequency
  peak2             gainDB q frequency
  loshelf2 hishelf2 gainDB slope frequency
  lpf hpf bpf       cutoff order
and for each case DIR/<name>.sections (the library's coefficients, one section per line:
"biquad b0 b1 b2 a1 a2", "lpf1 a" or "hpf1 a", C hex floats), DIR/<name>.in.f32 and
DIR/<name>.out.f32 (interleaved little-endian float32).

Writes DIR/results.txt, one line per case:
  name coef_rel scipy_rel butter_db snr_db noise_gain_db
coef_rel   worst relative error of the library's coefficients against the design formulas evaluated
           here in double precision
scipy_rel  worst relative error against a design scipy derives on its own: the bilinear transform
           (scipy.signal.bilinear) of the analog prototype prewarped to the design frequency for
           second-order sections, the zero-order-hold discretisation (scipy.signal.cont2discrete) of
           an analog one-pole for the one-pole sections
butter_db  for low/high-pass cascades, worst difference in dB between the response of the
           library's sections and scipy.signal.butter of that order: for even orders from 10 Hz to
           0.499 fs wherever butter is above -100 dB; for odd orders over the passband and the
           first octave of the transition (up to 2 fc for a low-pass, from fc / 2 for a
           high-pass), because their one-pole section has the pole exp(-2 pi fc / fs) rather than
           the bilinear transform's, and the low-pass one no zero at Nyquist
snr_db     worst channel's signal-to-error ratio of the library's f32 output against the same
           sections run in double precision by scipy.signal.sosfilt
noise_gain_db  the power gain from the sections' states to the output (for each section, its
           poles alone, 1/A(z), followed by every later section, summed): the f32 rounding noise
           of the states reaches the output amplified by this much
"-" marks a column that does not apply. The thresholds live in the C++ test.
"""

import math
import os
import sys

try:
    import numpy as np
    import scipy.signal as sig
except ImportError as e:  # the C++ test turns this into a failure naming the missing module
    sys.stderr.write("scipy_oracle: missing Python module (%s); install python3-numpy and "
                     "python3-scipy\n" % e)
    sys.exit(2)

TWO_PI = 6.283185307179586
HALF_PI = 1.5707963267948966
PI = 3.141592653589793


def second_order_formula(kind, fs, f, q=None, gain=None, slope=None):
    """The library's documented second-order designs, un-normalised (b, a), double precision."""
    if kind in ("lpf2", "hpf2", "bpf2") and (fs == 0 or f >= fs / 2):
        return ([1.0, 0, 0], [1.0, 0, 0]) if kind == "lpf2" else ([0.0, 0, 0], [1.0, 0, 0])
    w = TWO_PI * f / fs
    s, c = math.sin(w), math.sin(HALF_PI - w)
    if kind in ("lpf2", "hpf2", "bpf2", "notch2", "peak2"):
        alpha = s / (2 * q)
    if kind == "lpf2":
        return [(1 - c) / 2, 1 - c, (1 - c) / 2], [1 + alpha, -2 * c, 1 - alpha]
    if kind == "hpf2":
        return [(1 + c) / 2, -(1 + c), (1 + c) / 2], [1 + alpha, -2 * c, 1 - alpha]
    if kind == "bpf2":
        return [q * alpha, 0.0, -q * alpha], [1 + alpha, -2 * c, 1 - alpha]
    if kind == "notch2":
        return [1.0, -2 * c, 1.0], [1 + alpha, -2 * c, 1 - alpha]
    A = 10 ** (gain / 40)
    if kind == "peak2":
        return [1 + alpha * A, -2 * c, 1 - alpha * A], [1 + alpha / A, -2 * c, 1 - alpha / A]
    e = (1 / slope - 1) * (1 / A + A) + 2
    k = math.sqrt(e) * (s * 0.5) * (2 * math.sqrt(A))
    p, m = A + 1, (A - 1) * c
    if kind == "loshelf2":
        return ([(p - m + k) * A, (A - 1 - p * c) * 2 * A, (p - m - k) * A],
                [m + p + k, (p * c + (A - 1)) * -2, m + p - k])
    if kind == "hishelf2":
        return ([(m + p + k) * A, (p * c + (A - 1)) * (-2 * A), (m + p - k) * A],
                [p - m + k, (A - 1 - p * c) * 2, p - m - k])
    raise ValueError(kind)


def second_order_bilinear(kind, fs, f, q=None, gain=None, slope=None):
    """The same designs derived by scipy: analog prototypes in s, prewarped so that the digital
    design frequency lands on f, through scipy.signal.bilinear."""
    if kind in ("lpf2", "hpf2", "bpf2") and (fs == 0 or f >= fs / 2):
        return None
    wc = 2 * fs * math.tan(math.pi * f / fs)
    if kind == "lpf2":
        b, a = [wc * wc], [1, wc / q, wc * wc]
    elif kind == "hpf2":
        b, a = [1, 0, 0], [1, wc / q, wc * wc]
    elif kind == "bpf2":  # constant skirt gain: the peak gain is q
        b, a = [wc, 0], [1, wc / q, wc * wc]
    elif kind == "notch2":
        b, a = [1, 0, wc * wc], [1, wc / q, wc * wc]
    else:
        A = 10 ** (gain / 40)
        if kind == "peak2":
            b, a = [1, wc * A / q, wc * wc], [1, wc / (A * q), wc * wc]
        else:
            inv_q = math.sqrt((A + 1 / A) * (1 / slope - 1) + 2)
            r = math.sqrt(A) * inv_q * wc
            if kind == "loshelf2":
                b, a = [A, A * r, A * A * wc * wc], [A, r, wc * wc]
            else:
                b, a = [A * A, A * r, A * wc * wc], [1, r, A * wc * wc]
    bz, az = sig.bilinear(b, a, fs=fs)
    bz = np.concatenate([np.zeros(3 - len(bz)), bz]) if len(bz) < 3 else bz
    return list(bz / az[0]), list(az / az[0])


def butterworth_qs(order):
    qs = []
    for i in range(order // 2):
        if order % 2 == 1:
            theta = PI / order * (i + 1)
        else:
            theta = PI / (2 * order) * (2 * i + 1)
        qs.append(1 / (2 * math.sin(HALF_PI - theta)))
    return qs


def one_pole(fs, cutoff, lowpass):
    if fs == 0:
        return 0.0
    if lowpass and cutoff >= fs / 2:
        return 0.0
    return math.exp(-TWO_PI * cutoff / fs)


def one_pole_zoh(fs, cutoff):
    wc = 2 * math.pi * cutoff
    _, den, _ = sig.cont2discrete(([wc], [1, wc]), 1 / fs, method="zoh")
    return -den[1]


def expected_sections(kind, fs, params):
    """Per section: (type, formula coefficients, scipy-derived coefficients or None).
    Coefficients are normalised [b0, b1, b2, a1, a2], or [a] for a one-pole."""
    out = []

    def second(k, f, q=None, gain=None, slope=None):
        b, a = second_order_formula(k, fs, f, q, gain, slope)
        formula = [b[0] / a[0], b[1] / a[0], b[2] / a[0], a[1] / a[0], a[2] / a[0]]
        bl = second_order_bilinear(k, fs, f, q, gain, slope)
        scipy_design = None if bl is None else [bl[0][0], bl[0][1], bl[0][2], bl[1][1], bl[1][2]]
        out.append(("biquad", formula, scipy_design))

    def first(lowpass, cutoff):
        formula = [one_pole(fs, cutoff, lowpass)]
        zoh = None if formula[0] == 0 else [one_pole_zoh(fs, cutoff)]
        out.append(("lpf1" if lowpass else "hpf1", formula, zoh))

    if kind == "biquad":
        b0, b1, b2, a0, a1, a2 = params
        out.append(("biquad", [b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0], None))
    elif kind in ("lpf1", "hpf1"):
        first(kind == "lpf1", params[0])
    elif kind in ("lpf2", "hpf2", "bpf2"):
        second(kind, params[0], q=params[1])
    elif kind == "notch2":
        second(kind, params[1], q=params[0])
    elif kind == "peak2":
        second(kind, params[2], q=params[1], gain=params[0])
    elif kind in ("loshelf2", "hishelf2"):
        second(kind, params[2], gain=params[0], slope=params[1])
    elif kind in ("lpf", "hpf"):
        cutoff, order = params[0], int(params[1])
        if order % 2 == 1:
            first(kind == "lpf", cutoff)
        for q in butterworth_qs(order):
            second(kind + "2", cutoff, q=q)
    elif kind == "bpf":
        for _ in range(int(params[1]) // 2):
            second("bpf2", params[0], q=0.707107)
    else:
        raise ValueError(kind)
    return out


def read_sections(path):
    sections = []
    with open(path) as f:
        for line in f:
            fields = line.split()
            if fields:
                sections.append((fields[0], [float.fromhex(v) for v in fields[1:]]))
    return sections


def sos_row(kind, coefs):
    """The recurrence the library runs, as a second-order row in double precision. The one-pole
    gains are formed in float32 as the library forms them."""
    one = np.float32(1)
    if kind == "biquad":
        b0, b1, b2, a1, a2 = coefs
        return [b0, b1, b2, 1.0, a1, a2]
    a = np.float32(coefs[0])
    if kind == "lpf1":
        return [float(one - a), 0.0, 0.0, 1.0, -float(a), 0.0]
    g = np.float32(0.5) * (one + a)
    return [float(g), -float(g), 0.0, 1.0, -float(a), 0.0]


def rel_error(got, want):
    worst = 0.0
    for g, w in zip(got, want):
        err = abs(g - w) / abs(w) if w != 0 else abs(g)
        worst = max(worst, err)
    return worst


def fmt(v):
    if v is None:
        return "-"
    if math.isinf(v):
        return "inf"
    return "%.6g" % v


def run_case(directory, fields):
    name, kind = fields[0], fields[1]
    channels, frames, fs = int(fields[2]), int(fields[3]), int(fields[4])
    params = [float(v) for v in fields[5:]]

    lib = read_sections(os.path.join(directory, name + ".sections"))
    want = expected_sections(kind, fs, params)
    if len(lib) != len(want) or any(l[0] != w[0] for l, w in zip(lib, want)):
        raise RuntimeError("%s: section layout %s, expected %s"
                           % (name, [l[0] for l in lib], [w[0] for w in want]))

    coef_rel = max(rel_error(l[1], w[1]) for l, w in zip(lib, want))
    scipy_errs = [rel_error(l[1], w[2]) for l, w in zip(lib, want) if w[2] is not None]
    scipy_rel = max(scipy_errs) if scipy_errs else None

    sos = np.array([sos_row(k, c) for k, c in lib], dtype=np.float64)

    butter_db = None
    if kind in ("lpf", "hpf") and int(params[1]) > 0 and params[0] < fs / 2:
        order, cutoff, low = int(params[1]), params[0], kind == "lpf"
        ref = sig.butter(order, cutoff, btype="low" if low else "high", fs=fs, output="sos")
        grid = np.linspace(10, 0.499 * fs, 2000)
        if order % 2 == 1:
            grid = grid[grid <= 2 * cutoff] if low else grid[grid >= cutoff / 2]
        _, h_lib = sig.sosfreqz(sos, worN=grid, fs=fs)
        _, h_ref = sig.sosfreqz(ref, worN=grid, fs=fs)
        keep = np.abs(h_ref) > 1e-5
        butter_db = float(np.max(np.abs(20 * np.log10(np.abs(h_lib[keep]))
                                        - 20 * np.log10(np.abs(h_ref[keep])))))

    impulse = np.zeros(1 << 17)
    impulse[0] = 1
    noise_gain = 0.0
    for k in range(len(sos)):
        h = sig.lfilter([1.0], sos[k, 3:], impulse)
        if k + 1 < len(sos):
            h = sig.sosfilt(sos[k + 1:], h)
        noise_gain += float(np.sum(h * h))

    x = np.fromfile(os.path.join(directory, name + ".in.f32"), dtype="<f4")
    y = np.fromfile(os.path.join(directory, name + ".out.f32"), dtype="<f4")
    x = x.reshape(frames, channels).astype(np.float64)
    y = y.reshape(frames, channels).astype(np.float64)
    snr = math.inf
    for c in range(channels):
        ref = sig.sosfilt(sos, x[:, c])
        noise = np.sum((y[:, c] - ref) ** 2)
        power = np.sum(ref ** 2)
        if noise > 0:
            snr = min(snr, 10 * math.log10(power / noise))
    return "%s %s %s %s %s %s" % (name, fmt(coef_rel), fmt(scipy_rel), fmt(butter_db), fmt(snr),
                                  fmt(10 * math.log10(noise_gain)))


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: scipy_oracle.py DIR\n")
        return 1
    directory = sys.argv[1]
    lines = []
    with open(os.path.join(directory, "cases.txt")) as f:
        for line in f:
            fields = line.split()
            if fields:
                lines.append(run_case(directory, fields))
    with open(os.path.join(directory, "results.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
