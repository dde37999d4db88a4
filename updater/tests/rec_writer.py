#!/usr/bin/env python3
"""Writes an old-layout diagnostic capture for tests: N sample words, then events.

  rec_writer.py OUT N EVENTS...    EVENTS: a type number, or TYPE:TEXT for an event with text,
                                    or "frame" for a FrameStart and 44 Bit1 events,
                                    or "raw:HEX" for bytes appended as they are.
"""
import struct
import sys


def event(kind, text=b""):
    return struct.pack("<iiii", kind, 0, 0, len(text)) + text


def main(argv):
    out, count = argv[0], int(argv[1])
    data = struct.pack("<ii", count, 0) + struct.pack("<i", 7) * max(count, 0)
    for item in argv[2:]:
        if item == "frame":
            data += event(2) + event(17) * 44
        elif item.startswith("raw:"):
            data += bytes.fromhex(item[4:])
        elif ":" in item:
            kind, text = item.split(":", 1)
            data += event(int(kind), text.encode("latin-1"))
        else:
            data += event(int(item))
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1:])
