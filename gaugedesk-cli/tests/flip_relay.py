#!/usr/bin/env python3
"""A TCP relay for tests that flips one byte of what the unit sends: relays one
connection from a loopback port to 127.0.0.1:<target>, inverting byte <offset> of the
unit-to-desktop stream. Prints "PORT <n>" once it listens."""
import select
import socket
import sys


def main():
    target, offset = int(sys.argv[1]), int(sys.argv[2])
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(('127.0.0.1', 0))
    server.listen(1)
    print('PORT %d' % server.getsockname()[1], flush=True)
    desktop, _ = server.accept()
    unit = socket.create_connection(('127.0.0.1', target))
    seen = 0
    while True:
        ready, _, _ = select.select([desktop, unit], [], [])
        for sock in ready:
            data = sock.recv(65536)
            if not data:
                return
            if sock is unit:
                if seen <= offset < seen + len(data):
                    at = offset - seen
                    data = data[:at] + bytes([data[at] ^ 0xFF]) + data[at + 1:]
                seen += len(data)
                desktop.sendall(data)
            else:
                unit.sendall(data)


if __name__ == '__main__':
    main()
