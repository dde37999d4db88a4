#!/usr/bin/env python3
"""Waits on the desktop link for a gauge's frame data items (0x220A) and checks the stream.

  frame_items_watch.py --port P --address A [--seconds S]

Connects like a desktop (tests/link/linkclient.py's session), waits for a 0x220A message of
the gauge address, reads its item stream with struct alone (version 1, big-endian, floats
as 8-byte doubles, strings as UTF-16 with a 32-bit byte count) and prints one line per item:

  item NAME TYPE VALUE "DESCRIPTION" FLAGS UNITS

Exit status: 0 found and well formed; 5 none within the time; 1 a malformed stream.
"""

import argparse
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "link"))
import linkclient  # noqa: E402


class Stream:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.at + size > len(self.data):
            raise ValueError("stream ends inside a value")
        value = struct.unpack_from(fmt, self.data, self.at)
        self.at += size
        return value[0] if len(value) == 1 else value

    def string(self):
        n = self.take(">I")
        if n == 0xFFFFFFFF:
            return None
        if n % 2 or self.at + n > len(self.data):
            raise ValueError("bad string length %d" % n)
        text = self.data[self.at:self.at + n].decode("utf-16-be")
        self.at += n
        return text


def read_items(data):
    s = Stream(data)
    version = s.take(">i")
    if version != 1:
        raise ValueError("version %d" % version)
    count = s.take(">i")
    if count < 0 or count > 1000:
        raise ValueError("count %d" % count)
    items = []
    for _ in range(count):
        name = s.string()
        kind = s.take(">i")
        if kind == 1:
            value = s.take(">i")
        elif kind == 2:
            s.take(">i")
            value = s.string()
        else:
            value = s.take(">d")
        desc = s.string()
        flags = s.take(">i")
        if flags & ~0x3F0FF:
            raise ValueError("unknown flag bits 0x%x" % flags)
        units = s.string() if flags & 0x1000 else ""
        if flags & 0x4000:
            s.string()
        if flags & 0x8000:
            s.take(">B")
        if flags & 0x10000:
            s.string()
        if flags & 0x20000:
            s.take(">i")
        items.append((name, kind, value, desc, flags, units))
    if s.at != len(data):
        raise ValueError("%d bytes after the items" % (len(data) - s.at))
    return items


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--address", type=int, required=True)
    parser.add_argument("--seconds", type=float, default=60)
    args = parser.parse_args(argv)
    session = argparse.Namespace(host=args.host, port=args.port, timeout=10.0, customer=None, user=None,
                                 password=None)
    deadline = time.monotonic() + args.seconds
    link = None
    while link is None:
        try:
            link = linkclient.open_session(session)
        except (OSError, linkclient.Failure):
            if time.monotonic() > deadline:
                return 5
            time.sleep(0.5)
    print("connected", flush=True)
    while True:
        message = link.frame(deadline)
        if message is None:
            return 5
        command, fmt, values = message
        if command != 0x220A:
            continue
        if fmt != "csB":
            print("format %r" % fmt)
            return 1
        slot, address, data = values
        if address != args.address:
            continue
        try:
            items = read_items(data)
        except ValueError as error:
            print("malformed: %s (%s)" % (error, data.hex()))
            return 1
        print("items slot %d address %d count %d" % (slot, address, len(items)))
        for name, kind, value, desc, flags, units in items:
            print('item %s %d %s "%s" 0x%x %s' % (name, kind, value, desc, flags, units))
        return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
