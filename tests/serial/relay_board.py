#!/usr/bin/env python3
"""A two-relay VKD relay board on a serial device. Commands are two bytes each: "cA"/"ca"
relay 0 on/off, "cB"/"cb" relay 1 on/off. After each command it reports its state with a
status line "VKDRA a<0|1> b<0|1>" ended by carriage return and line feed.

Events on standard output: "CMD <command>" per command, "STATE a<n> b<n>" after it.
"""
import argparse
import os
import select
import time

from serialport import event, open_raw, write_all


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("device")
    parser.add_argument("--garbage", action="store_true",
                        help="puts noise, a wrong-prefix line and a status prefix without line feed before each status line")
    parser.add_argument("--silent", action="store_true", help="never sends status lines")
    args = parser.parse_args()

    fd = open_raw(args.device)
    relays = [0, 0]
    event("ready")
    pending = b""
    while True:
        readable, _, _ = select.select([fd], [], [], 1.0)
        if not readable:
            continue
        try:
            data = os.read(fd, 256)
        except OSError:
            return
        if not data:
            return
        pending += data
        while len(pending) >= 2:
            start = pending.find(b"c")
            if start < 0:
                pending = b""
                break
            pending = pending[start:]
            if len(pending) < 2:
                break
            command, pending = pending[:2].decode("latin-1"), pending[2:]
            if command[1] not in "AaBb":
                continue
            relay = 0 if command[1] in "Aa" else 1
            relays[relay] = 1 if command[1].isupper() else 0
            event("CMD " + command)
            event("STATE a%d b%d" % (relays[0], relays[1]))
            if args.silent:
                continue
            if args.garbage:
                # Noise, a line of another prefix, then a status prefix run on without a line feed.
                write_all(fd, b"\x00zz\x13VKDRB a0 b0\r\n")
                time.sleep(0.05)
                write_all(fd, b"VKDRA" + b"x" * 70)
                time.sleep(0.05)
            write_all(fd, ("VKDRA a%d b%d\r\n" % (relays[0], relays[1])).encode("latin-1"))


if __name__ == "__main__":
    main()
