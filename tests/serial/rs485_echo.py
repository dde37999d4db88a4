#!/usr/bin/env python3
"""The half-duplex RS-485 line between a unit port and a device: every byte the unit
sends comes back to it as echo and goes on to the device; the device's bytes go to the
unit. Usage: rs485_echo.py UNIT_SIDE DEVICE_SIDE. Prints "ready" once both are open."""
import os
import select
import sys

from serialport import event, open_raw, write_all


def main():
    unit = open_raw(sys.argv[1])
    device = open_raw(sys.argv[2])
    event("ready")
    while True:
        readable, _, _ = select.select([unit, device], [], [])
        for fd in readable:
            try:
                data = os.read(fd, 512)
            except OSError:
                return
            if not data:
                return
            if fd == unit:
                write_all(unit, data)
                write_all(device, data)
            else:
                write_all(unit, data)


if __name__ == "__main__":
    main()
