#!/usr/bin/env python3
"""A small NTP server for tests: answers every client request on 127.0.0.1 with this machine's
time (stratum 2). Binds a free UDP port and prints it on the first line of standard output."""
import socket
import struct
import sys
import time

NTP_UNIX_OFFSET = 2208988800


def stamp(value):
    seconds = int(value)
    return struct.pack("!II", seconds & 0xFFFFFFFF, int((value - seconds) * 4294967296.0) & 0xFFFFFFFF)


def main():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    print(sock.getsockname()[1], flush=True)
    while True:
        request, client = sock.recvfrom(512)
        received = time.time() + NTP_UNIX_OFFSET
        if len(request) < 48 or (request[0] & 0x07) != 3:
            continue
        reply = bytearray(48)
        reply[0] = (request[0] & 0x38) | 0x04  # leap 0, the client's version, server mode
        reply[1] = 2
        reply[2] = request[2]
        reply[3] = 0xEC
        reply[12:16] = b"LOCL"
        reply[16:24] = stamp(received)
        reply[24:32] = request[40:48]
        reply[32:40] = stamp(received)
        reply[40:48] = stamp(time.time() + NTP_UNIX_OFFSET)
        sock.sendto(bytes(reply), client)


if __name__ == "__main__":
    sys.exit(main())
