#!/usr/bin/env python3
"""A babbling device: one byte every PERIOD milliseconds (0: as fast as the line takes
them), for ever, whatever it is sent (a faulty device that never lets the line fall
silent). Usage: babbler.py DEVICE [PERIOD_MS]. Prints "ready" once the device is open."""
import os
import select
import sys
import time

from serialport import event, open_raw, write_all


def main():
    device = open_raw(sys.argv[1])
    period = (int(sys.argv[2]) if len(sys.argv) > 2 else 30) / 1000.0
    event("ready")
    due = time.monotonic()
    while True:
        if period > 0:
            readable, writable, _ = select.select([device], [], [], max(0.0, due - time.monotonic()))
        else:
            readable, writable, _ = select.select([device], [device], [])
        if readable:
            try:
                if not os.read(device, 512):
                    return
            except OSError:
                return
        if period == 0 and writable:
            write_all(device, b"\x55" * 64)
        elif period > 0 and time.monotonic() >= due:
            write_all(device, b"\x55")
            due += period


if __name__ == "__main__":
    main()
