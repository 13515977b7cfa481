#!/usr/bin/python3
"""Reference spectra for the real FFT's tests, by numpy in double precision.

Usage: fft_oracle.py DIR

For every DIR/signal_<n>.f32 (n float32 samples) writes DIR/rfft_<n>.f64: numpy.fft.rfft of it,
n / 2 + 1 complex bins as interleaved float64 (re, im).
For every DIR/spectrum_<n>.f32 (a packed real spectrum: [0] = X[0], [1] = X[n/2], [2k], [2k+1] =
re, im of X[k]) writes DIR/irfft_<n>.f64: n * numpy.fft.irfft of it, n float64 samples.
All files little-endian.
"""

import os
import re
import sys

try:
    import numpy as np
except ImportError as e:  # the C++ test turns this into a failure naming the missing module
    sys.stderr.write("fft_oracle: missing Python module (%s); install python3-numpy\n" % e)
    sys.exit(2)


def main():
    d = sys.argv[1]
    for name in sorted(os.listdir(d)):
        m = re.fullmatch(r"(signal|spectrum)_(\d+)\.f32", name)
        if not m:
            continue
        n = int(m.group(2))
        v = np.fromfile(os.path.join(d, name), dtype="<f4").astype(np.float64)
        if len(v) != n:
            sys.stderr.write("fft_oracle: %s has %d samples\n" % (name, len(v)))
            sys.exit(1)
        if m.group(1) == "signal":
            x = np.fft.rfft(v)
            out = np.empty(2 * len(x))
            out[0::2] = x.real
            out[1::2] = x.imag
            out.astype("<f8").tofile(os.path.join(d, "rfft_%d.f64" % n))
        else:
            x = np.empty(n // 2 + 1, dtype=np.complex128)
            x[0] = v[0]
            x[n // 2] = v[1]
            x[1 : n // 2] = v[2:n:2] + 1j * v[3:n:2]
            (np.fft.irfft(x, n) * n).astype("<f8").tofile(os.path.join(d, "irfft_%d.f64" % n))


main()
