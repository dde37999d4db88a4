#!/usr/bin/env python3
"""Reads a gauge decoder's diagnostic capture (".rec") with struct alone and checks it.

  read_rec.py FILE

Prints "rec samples S transitions T first SEQ markers M events E" and one line per event
("event TYPE START END TEXT"). Exit status 0 for a well-formed file, 1 otherwise.
"""

import struct
import sys


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 20:
        print("short file (%d bytes)" % len(data))
        return 1
    mark, version, samples, transitions, first = struct.unpack_from("<iiiiI", data, 0)
    if mark != -1 or version != 1:
        print("bad layout mark %d version %d" % (mark, version))
        return 1
    if samples < 0 or samples > 100000 or transitions < 0 or transitions > 10000:
        print("bad counts %d %d" % (samples, transitions))
        return 1
    at = 20 + 4 * samples + transitions
    if at > len(data):
        print("file ends inside the samples")
        return 1
    words = struct.unpack_from("<%dI" % samples, data, 20)
    markers = sum(1 for w in words if w >= 0xFFFE0000)
    events = []
    while at < len(data):
        # DataEvent: int32 type, start, end and text length (little-endian), then Latin-1 text.
        if at + 16 > len(data):
            print("file ends inside an event head at byte %d" % at)
            return 1
        kind, start, end, length = struct.unpack_from("<iiii", data, at)
        at += 16
        if length < 0 or at + length > len(data):
            print("bad event text length %d at byte %d" % (length, at - 4))
            return 1
        events.append((kind, start, end, data[at:at + length].decode("latin-1")))
        at += length
    print("rec samples %d transitions %d first %d markers %d events %d" % (samples, transitions, first, markers,
                                                                         len(events)))
    for kind, start, end, text in events:
        print("event %d %d %d %s" % (kind, start, end, text))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
