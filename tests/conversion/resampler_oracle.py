#!/usr/bin/python3
"""Independent measurement of band-limited resampling, by numpy.

Usage: resampler_oracle.py DIR

DIR/cases.txt has one case per line:  name kind rateIn rateOut latency params...
  impulse  spacing passband support
      DIR/<name>.out.f32 is the resampler's output for an input of unit impulses at frames
      spacing/2 + k * spacing (k = 0, 1, ...). Output frame j is taken to lie at input time
      j * rateIn / rateOut - latency, so the impulse at n0 gives h(j * rateIn / rateOut -
      latency - n0) of the resampler's continuous kernel h; spacings prime to the reduced input
      rate put these samples, over all impulses, on the whole grid of 1 / (reduced output rate)
      frames, whose Fourier transform is the kernel's frequency response. The kernel is taken
      to vanish beyond support input frames from its centre (spacing > 2 x support).
  tone     frequency amplitude frames
      DIR/<name>.out.f32 is the output for amplitude * sin(2 pi frequency n / rateIn), n = 0 ..
      frames - 1. The ideal band-limited resampling of it is the same sine at the output times
      j / rateOut - latency / rateIn when the frequency lies below the lower Nyquist frequency
      and silence otherwise; it is compared with the output away from both ends (one second,
      i.e. rateOut frames, is skipped at each end).
All files are interleaved little-endian float32, one channel.

Writes DIR/results.txt, one line per case:
  impulse:  name ripple_db stopband_db edge
    ripple_db    peak-to-peak response in dB from 0 to passband x the lower Nyquist frequency
    stopband_db  the largest response from the lower Nyquist frequency up (negative dB)
    edge         where the response first falls 0.01 dB below its value at 0 Hz, as a fraction
                 of the lower Nyquist frequency
  tone:     name gain_db error_db
    gain_db      least-squares amplitude of the output at the tone's frequency against the input
                 amplitude (in dB; "-" for a tone above the lower Nyquist frequency)
    error_db     power of (output - ideal) against the input tone's power, in dB: images, aliases
                 and the passband's gain error together
The thresholds live in the C++ test.
"""

import math
import os
import sys

try:
    import numpy as np
except ImportError as e:  # the C++ test turns this into a failure naming the missing module
    sys.stderr.write("resampler_oracle: missing Python module (%s); install python3-numpy\n" % e)
    sys.exit(2)


def load(path):
    return np.fromfile(path, dtype="<f4").astype(np.float64)


def impulse_case(y, rate_in, rate_out, latency, spacing, passband, support):
    g = math.gcd(rate_in, rate_out)
    i, o = rate_in // g, rate_out // g
    # Samples of h on the grid of 1/o frames: index = tau * o + half * o.
    half = support
    size = 2 * half * o + 1
    grid = np.zeros(size)
    seen = np.zeros(size, dtype=bool)
    j = np.arange(len(y), dtype=np.int64)
    frames = int(math.ceil(len(y) * rate_in / rate_out)) + spacing
    for n0 in range(spacing // 2, frames, spacing):
        t = j * i - (latency + n0) * o
        m = (t > -half * o) & (t < half * o)
        grid[t[m] + half * o] = y[m]
        seen[t[m] + half * o] = True
    if not seen[1:-1].all():
        raise ValueError("%s: the impulses did not reach every grid point" % rate_in)
    h = grid / o
    n = 1 << int(math.ceil(math.log2(size * 8)))
    response = np.abs(np.fft.rfft(h, n))
    freq = np.arange(len(response)) * (o / n)  # cycles per input frame
    db = 20 * np.log10(np.maximum(response, 1e-300))
    nyquist = 0.5 * min(1.0, rate_out / rate_in)
    band = freq <= passband * nyquist
    ripple = db[band].max() - db[band].min()
    stopband = db[freq >= nyquist].max()
    below = np.nonzero(db < db[0] - 0.01)[0]
    edge = freq[below[0]] / nyquist if len(below) else float("inf")
    return "%.7f %.3f %.5f" % (ripple, stopband, edge)


def tone_case(y, rate_in, rate_out, latency, frequency, amplitude, frames):
    nyquist = 0.5 * min(rate_in, rate_out)
    count = min(len(y), int(frames * rate_out // rate_in))
    j = np.arange(rate_out, count - rate_out, dtype=np.float64)
    t = j / rate_out - latency / rate_in
    w = 2 * math.pi * frequency
    if frequency < nyquist:
        ideal = amplitude * np.sin(w * t)
    else:
        ideal = np.zeros(len(j))
    seg = y[rate_out:count - rate_out]
    error_db = 10 * math.log10(max(np.mean((seg - ideal) ** 2), 1e-300) / (amplitude ** 2 / 2))
    if frequency < nyquist:
        basis = np.stack([np.sin(w * t), np.cos(w * t)], axis=1)
        coef, *_ = np.linalg.lstsq(basis, seg, rcond=None)
        gain = "%.7f" % (20 * math.log10(math.hypot(coef[0], coef[1]) / amplitude))
    else:
        gain = "-"
    return "%s %.3f" % (gain, error_db)


def main():
    d = sys.argv[1]
    out = []
    with open(os.path.join(d, "cases.txt")) as f:
        for line in f:
            p = line.split()
            if not p:
                continue
            name, kind = p[0], p[1]
            rate_in, rate_out, latency = int(p[2]), int(p[3]), int(p[4])
            y = load(os.path.join(d, name + ".out.f32"))
            if kind == "impulse":
                r = impulse_case(y, rate_in, rate_out, latency, int(p[5]), float(p[6]),
                                 int(p[7]))
            else:
                r = tone_case(y, rate_in, rate_out, latency, float(p[5]), float(p[6]), int(p[7]))
            out.append("%s %s\n" % (name, r))
    with open(os.path.join(d, "results.txt"), "w") as f:
        f.writelines(out)


if __name__ == "__main__":
    main()
