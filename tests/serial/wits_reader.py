#!/usr/bin/env python3
"""A WITS level-0 receiver on a serial device: a block opens with the line "&&", carries
one line per item (four-digit code, then the value as a decimal number) and closes with
"!!"; lines end with carriage return and line feed. Prints "ITEM <code> <value>" per item
and "BLOCK <n>" at the end of each block; malformed lines print "BAD <line>"."""
import os
import re
import select
import sys

from serialport import event, open_raw

ITEM = re.compile(r"^(\d{2})(\d{2})(.+)$")
NUMBER = re.compile(r"^[+-]?\d+(\.\d+)?$")


def main():
    fd = open_raw(sys.argv[1])
    event("ready")
    pending = b""
    in_block = False
    items = 0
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
            if line == "&&":
                in_block, items = True, 0
            elif line == "!!":
                if in_block:
                    event("BLOCK %d" % items)
                in_block = False
            elif in_block and ITEM.match(line) and NUMBER.match(ITEM.match(line).group(3)):
                record, item, value = ITEM.match(line).groups()
                items += 1
                event("ITEM %s%s %s" % (record, item, value))
            else:
                event("BAD " + line)


if __name__ == "__main__":
    main()
