#!/usr/bin/env python3
"""A receiver of the serial value stream: lines "name:value" ended by carriage return and
line feed. Prints "LINE <name> <value>" per line and "BAD <line>" for lines without a colon."""
import os
import select
import sys

from serialport import event, open_raw


def main():
    fd = open_raw(sys.argv[1])
    event("ready")
    pending = b""
    while True:
        readable, _, _ = select.select([fd], [], [], 1.0)
        if not readable:
            continue
        try:
            data = os.read(fd, 512)
        except OSError:
            return
        if not data:
            return
        pending += data
        while b"\r\n" in pending:
            raw, pending = pending.split(b"\r\n", 1)
            line = raw.decode("latin-1")
            name, colon, value = line.partition(":")
            if not colon or not name:
                event("BAD " + line)
            else:
                event("LINE %s %s" % (name, value))


if __name__ == "__main__":
    main()
