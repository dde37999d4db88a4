#!/usr/bin/env python3
"""The half-duplex RS-485 line between a unit port and a device: every byte the unit
sends comes back to it as echo and goes on to the device; the device's bytes go to the
unit. Usage: rs485_echo.py UNIT_SIDE DEVICE_SIDE [CONTROL_FIFO]. The FIFO takes lines
"dead 1" (the line carries nothing either way, echo included) and "dead 0". Prints
"ready" once both are open."""
import os
import select
import sys

from serialport import event, open_raw, write_all


def main():
    unit = open_raw(sys.argv[1])
    device = open_raw(sys.argv[2])
    control = os.open(sys.argv[3], os.O_RDWR | os.O_NONBLOCK) if len(sys.argv) > 3 else None
    dead = False
    pending = b""
    event("ready")
    while True:
        sources = [unit, device] + ([control] if control is not None else [])
        readable, _, _ = select.select(sources, [], [])
        for fd in readable:
            try:
                data = os.read(fd, 512)
            except OSError:
                return
            if fd == control:
                pending += data
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    if line.startswith(b"dead "):
                        dead = line.split()[1] == b"1"
                        event("dead %d" % dead)
                continue
            if not data:
                return
            if dead:
                continue
            if fd == unit:
                write_all(unit, data)
                write_all(device, data)
            else:
                write_all(unit, data)


if __name__ == "__main__":
    main()
