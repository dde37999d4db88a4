#!/usr/bin/env python3
"""numpy (float64) oracles of the capture filters and the correlation templates.

    filter_oracle.py template BITS              taps, one a line
    filter_oracle.py correlate SIGNAL KERNEL    numpy.correlate(signal, kernel, 'valid'), one a line
    filter_oracle.py response TAPS F...         sum, symmetry error, |H(0)| and |H(f)| per f, peak and its f (JSON)
Files hold one number a line.
"""
import json
import sys

import numpy as np


def load(path):
    return np.loadtxt(path, dtype=np.float64, ndmin=1)


def template(bits):
    samples = []
    previous = '0'
    for c in bits:
        c = '0' if c == '0' else '1'
        level = -1.0 if c == '0' else 1.0
        if c == previous:
            samples += [level] * 53
            continue
        previous = c
        phase = 1.5707963 if c == '0' else -1.5707963
        for _ in range(13):
            samples.append(np.sin(phase))
            phase += 0.23570072111072782
        samples += [level] * 40
    s = np.array(samples)
    taps = np.trunc((s - s.mean()) * 16384).astype(np.int64)
    return taps[::-1]


def response(taps, f):
    k = np.arange(len(taps))
    return float(abs(np.sum(taps * np.exp(-2j * np.pi * f * k))))


def main():
    what = sys.argv[1]
    if what == 'template':
        print('\n'.join(str(t) for t in template(sys.argv[2])))
    elif what == 'correlate':
        print('\n'.join(repr(float(v)) for v in np.correlate(load(sys.argv[2]), load(sys.argv[3]), 'valid')))
    elif what == 'response':
        taps = load(sys.argv[2])
        grid = np.linspace(0, 0.5, 5001)
        gains = [response(taps, f) for f in grid]
        best = int(np.argmax(gains))
        print(json.dumps({'sum': float(taps.sum()), 'asymmetry': float(np.max(np.abs(taps - taps[::-1]))),
                          'dc': response(taps, 0.0), 'peak': gains[best], 'peakAt': float(grid[best]),
                          'at': [response(taps, float(f)) for f in sys.argv[3:]]}))


if __name__ == '__main__':
    main()
