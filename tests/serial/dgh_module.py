#!/usr/bin/env python3
"""A DGH D5251 current-input module on a serial device, speaking the module's ASCII
protocol: requests "#", address, command, carriage return; answers "*", address, text,
two hex checksum digits (8-bit sum from the "*" on), carriage return.

Commands: RB (readings), RMX (maximum scale factor), WE (write enable), WMX<value>.
Events on standard output: "RX <request>" for each request, "FACTOR <value>" after a write.
"""
import argparse
import os
import select

from serialport import event, open_raw, write_all


def checksum(text):
    return "%02X" % (sum(text.encode("latin-1")) & 0xFF)


def frame(address, text, bad=False, lower=False):
    body = "*" + address + text
    digits = checksum(body)
    if bad:
        digits = "%02X" % ((int(digits, 16) + 1) & 0xFF)
    if lower:
        digits = digits.lower()
    return (body + digits + "\r").encode("latin-1")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("device")
    parser.add_argument("--channels", default="4.0",
                        help="comma-separated mA per channel; empty entries do not answer")
    parser.add_argument("--rmx", type=float, default=25000.0, help="maximum scale factor")
    parser.add_argument("--bad-checksum", action="store_true", help="every reading answer has a wrong checksum")
    parser.add_argument("--lower", action="store_true", help="checksums in lower-case hex")
    parser.add_argument("--no-write-enable", action="store_true", help="never answers WE")
    parser.add_argument("--silent", action="store_true", help="answers nothing")
    parser.add_argument("--raw-reading", default=None, help="value text of channel 0, as sent (e.g. -99999.99)")
    parser.add_argument("--stranger", type=float, default=None,
                        help="a reading in mA answered last from the address after the four channels")
    args = parser.parse_args()

    channels = [None if c.strip() == "" else float(c) for c in args.channels.split(",")]
    factor = args.rmx
    fd = open_raw(args.device)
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
        while b"\r" in pending:
            line, pending = pending.split(b"\r", 1)
            start = line.find(b"#")
            if start < 0 or len(line) < start + 2:
                continue
            request = line[start:].decode("latin-1")
            event("RX " + request)
            if args.silent:
                continue
            address = request[1]
            command = request[2:]
            answer = b""
            if command.upper() == "RB":
                for index, value in enumerate(channels):
                    if value is None:
                        continue
                    text = "%+09.2f" % (value * 1000.0)
                    if index == 0 and args.raw_reading is not None:
                        text = args.raw_reading
                    answer += frame(chr(ord(address) + index), "RB" + text, args.bad_checksum, args.lower)
                if args.stranger is not None:
                    answer += frame(chr(ord(address) + 4), "RB" + "%+09.2f" % (args.stranger * 1000.0),
                                    args.bad_checksum, args.lower)
            elif command.upper() == "RMX":
                answer = frame(address, "RMX%+09.2f" % factor, lower=args.lower)
            elif command.upper() == "WE":
                if not args.no_write_enable:
                    answer = frame(address, "WE", lower=args.lower)
            elif command.upper().startswith("WMX"):
                factor = float(command[3:])
                event("FACTOR %.2f" % factor)
                answer = frame(address, command, lower=args.lower)
            if answer:
                write_all(fd, answer)


if __name__ == "__main__":
    main()
