#!/usr/bin/env python3
"""A TCP relay for tests between the desktop and a unit's link port that counts what the
unit sends. Relays one connection from a loopback port to 127.0.0.1:<target> and writes the
running count of unit-to-desktop bytes to <count file> after every chunk.

  count_relay.py TARGET COUNTFILE [--rate BYTES_PER_SECOND] [--stop-after BYTES]

--rate paces the unit-to-desktop stream; --stop-after stops forwarding it (the connection
stays open) once that many bytes went through. Prints "PORT <n>" once it listens."""
import select
import socket
import sys
import time


def main():
    target, count_file = int(sys.argv[1]), sys.argv[2]
    rate = stop_after = None
    args = sys.argv[3:]
    while args:
        if args[0] == '--rate':
            rate = int(args[1])
        elif args[0] == '--stop-after':
            stop_after = int(args[1])
        args = args[2:]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(('127.0.0.1', 0))
    server.listen(1)
    print('PORT %d' % server.getsockname()[1], flush=True)
    desktop, _ = server.accept()
    unit = socket.create_connection(('127.0.0.1', target))
    sent = 0
    started = time.monotonic()
    stalled = False
    while True:
        watched = [desktop] if stalled else [desktop, unit]
        ready, _, _ = select.select(watched, [], [], 1.0)
        for sock in ready:
            data = sock.recv(16384)
            if not data:
                return
            if sock is desktop:
                unit.sendall(data)
                continue
            if stop_after is not None and sent + len(data) >= stop_after:
                data = data[:max(0, stop_after - sent)]
                stalled = True
            if rate:
                due = started + (sent + len(data)) / rate
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
            desktop.sendall(data)
            sent += len(data)
            with open(count_file, 'w') as f:
                f.write('%d\n' % sent)


if __name__ == '__main__':
    main()
