#!/usr/bin/env python3
"""Writes a gauge line capture in one of four forms and, beside it, what a reader must get
from it (JSON: points, transitions, events, flags).

    make_capture.py FORM OUT SEED      FORM: unversioned | versioned | sampler | blocks
"""
import json
import random
import struct
import sys

VOLTS = 2 * 3.52 / 4095 * 17.15508885298869
MILLIAMPS = 2 * 3.52 / 4095 / 50 * 10


def point(word):
    low, high = word & 0xFFFF, word >> 16
    current = 63.9990234375 if high == 0xFFFF else max(high * MILLIAMPS, 0.0)
    return [low * VOLTS, current]


def event(etype, start, end, text):
    raw = text.encode('latin-1')
    return struct.pack('<iiii', etype, start, end, len(raw)) + raw


def words(rng, n):
    out = [rng.randrange(0, 4096) | rng.randrange(0, 4096) << 16 for _ in range(n)]
    for i in range(3, n, 97):
        out[i] = 0xFFFF0000 | rng.randrange(0, 4096)
    return out


def events(rng, first, n):
    """Serialized events and the ones a reader keeps, shifted to point indexes."""
    body, kept = b'', []
    cases = [(2, first + 10, -1, ''), (17, first + 20, first + 28, ''), (201, first + n - 1, first + n - 1, 'crc'),
             (0, first - 5, first + 3, 'before'), (1, first + n, -1, 'past'), (3, first + 5, first + n + 2, 'end past'),
             (18, first + 30, first + 41, 'A'), (250, first + rng.randrange(0, n), -1, 'odd type \xe9')]
    for etype, start, end, text in cases:
        body += event(etype, start, end, text)
        s = start - first if start >= 0 else start
        e = end - first if end >= 0 else end
        if 0 <= s < n and (e < 0 or e < n):
            kept.append([etype, s, e, text])
    return body, kept


def smooth_and_expand(blocks):
    """The block capture's transition runs as synthetic sample words (quartz gauge)."""
    x = y = 0
    level = False
    out = []
    for runs in blocks:
        for b in runs:
            if b == 255:
                y = x
                r = 255
            else:
                if x == 255:
                    x = y = b
                r = (b + 2 * x + y) // 4
                y, x = x, b
            if r == 255:
                out += [0x03E80000] * 1024
                level = False
            else:
                level = not level
                out += [(r << 20) if r < 70 else 0] * r
    return out


def main():
    form, path, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
    rng = random.Random(seed)
    expect = {'versioned': False, 'hasTransitions': False, 'transitions': [], 'events': []}
    if form in ('unversioned', 'versioned'):
        n = rng.randrange(3000, 6000)
        first = rng.randrange(0, 1 << 30)
        samples = words(rng, n)
        body, kept = events(rng, first, n)
        trans = bytes(rng.randrange(0, 256) for _ in range(40)) if form == 'versioned' else b''
        if form == 'versioned':
            head = struct.pack('<iiiii', -1, 1, n, len(trans), first)
        else:
            head = struct.pack('<ii', n, first)
        data = head + struct.pack('<%dI' % n, *samples) + trans + body
        points = [point(w) for w in samples]
        if trans:
            for i in range(0, n - 1, 2):
                points[i + 1][1] = points[i][1]
        expect.update(versioned=form == 'versioned', hasTransitions=bool(trans), transitions=list(trans), events=kept)
    elif form == 'sampler':
        samples = words(rng, rng.randrange(2000, 5000))
        data = struct.pack('<%dI' % len(samples), *samples) + b'\x01\x02'
        points = [point(w) for w in samples]
    elif form == 'blocks':
        data = struct.pack('<I', 0xDBDBDB02)
        runs_blocks = []
        for k in range(4):
            raw = words(rng, rng.randrange(10, 50))
            data += struct.pack('<Bi', 0, len(raw)) + struct.pack('<%dI' % len(raw), *raw)
            runs = bytes(rng.choice([5, 9, 10, 40, 69, 70, 80, 255]) for _ in range(4 * rng.randrange(5, 20)))
            runs_blocks.append(runs)
            data += struct.pack('<Bi', 1 + k, len(runs) // 4) + runs
        points = [point(w) for w in smooth_and_expand(runs_blocks)]
    else:
        sys.exit('unknown form ' + form)
    expect['points'] = points
    with open(path, 'wb') as f:
        f.write(data)
    with open(path + '.json', 'w') as f:
        json.dump(expect, f)


if __name__ == '__main__':
    main()
