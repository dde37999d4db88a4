#!/usr/bin/env python3
"""A TCP relay for tests between the desktop and a unit's link port that counts what the
unit sends. Relays one connection from a loopback port to 127.0.0.1:<target>, frame by
frame, and writes the running count of unit-to-desktop bytes to <count file>, each
forward counted before it is passed on.

  count_relay.py TARGET COUNTFILE [--rate BYTES_PER_SECOND] [--stop-after BYTES]
                 [--job NAME] [--storage PATH] [--version TEXT]

--rate paces the unit-to-desktop stream; --stop-after stops forwarding it (the connection
stays open) once that many bytes went through. --job and --storage answer the desktop's
job (0x1220) and storage-location (0x1210) requests in the unit's stead, for units that do
not answer them themselves. --version rewrites the firmware version in the unit's
system-information reply (0x1100), so that the desktop takes the unit for an older one.
Prints "PORT <n>" once it listens."""
import os
import select
import socket
import struct
import sys
import time


def frame(command, fmt, values):
    """A frame of 32-bit integers ("i") and texts ("S")."""
    body = struct.pack('<i', command) + fmt.encode('latin-1') + b'\0'
    for letter, value in zip(fmt, values):
        if letter == 'i':
            body += struct.pack('<i', value)
        else:
            data = value.encode('latin-1')
            body += struct.pack('<H', len(data)) + data + b'\0'
    head = struct.pack('<H', len(body) + 4) + body
    check = sum(head) & 0xFF
    return head + bytes([check, (~check) & 0xFF])


def with_version(f, version):
    """A system-information reply ("iSSS": id, serial, version, comments) naming another
    version; any other frame as it is."""
    if len(f) < 12 or struct.unpack_from('<i', f, 2)[0] != 0x1100 or f[6:11] != b'iSSS\0':
        return f
    at = 11
    system_id = struct.unpack_from('<i', f, at)[0]
    at += 4
    texts = []
    for _ in range(3):
        if at + 2 > len(f) - 2:
            return f
        n = struct.unpack_from('<H', f, at)[0]
        texts.append(f[at + 2:at + 2 + n].decode('latin-1'))
        at += 2 + n + 1
    if at != len(f) - 2:
        return f
    return frame(0x1100, 'iSSS', [system_id, texts[0], version, texts[2]])


def record_count(count_file, sent):
    """Replaces the count file whole, so that a reader never finds it half written."""
    working = count_file + '.part'
    with open(working, 'w') as f:
        f.write('%d\n' % sent)
    os.replace(working, count_file)


def take_frames(buffer):
    """Whole frames at the front of the buffer, and the rest."""
    frames = []
    while len(buffer) >= 2:
        length = struct.unpack_from('<H', buffer, 0)[0]
        if length < 8:
            length = 1  # not a frame: pass the byte on as it is
        if len(buffer) < length:
            break
        frames.append(buffer[:length])
        buffer = buffer[length:]
    return frames, buffer


def main():
    target, count_file = int(sys.argv[1]), sys.argv[2]
    rate = stop_after = None
    answers = {}
    version = None
    args = sys.argv[3:]
    while args:
        if args[0] == '--rate':
            rate = int(args[1])
        elif args[0] == '--stop-after':
            stop_after = int(args[1])
        elif args[0] == '--job':
            answers[0x1220] = args[1]
        elif args[0] == '--storage':
            answers[0x1210] = args[1]
        elif args[0] == '--version':
            version = args[1]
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
    from_desktop = b''
    from_unit = b''
    while True:
        watched = [desktop] if stalled else [desktop, unit]
        ready, _, _ = select.select(watched, [], [], 1.0)
        out = b''
        for sock in ready:
            data = sock.recv(65536)
            if not data:
                return
            if sock is desktop:
                from_desktop += data
                frames, from_desktop = take_frames(from_desktop)
                forward = b''
                for f in frames:
                    command = struct.unpack_from('<i', f, 2)[0] if len(f) >= 6 else None
                    if command in answers:
                        out += frame(command, 'S', [answers[command]])
                    else:
                        forward += f
                if forward:
                    unit.sendall(forward)
                continue
            from_unit += data
            frames, from_unit = take_frames(from_unit)
            if version is not None:
                frames = [with_version(f, version) for f in frames]
            out += b''.join(frames)
        if not out:
            continue
        if stop_after is not None and sent + len(out) >= stop_after:
            out = out[:max(0, stop_after - sent)]
            stalled = True
        if rate:
            due = started + (sent + len(out)) / rate
            delay = due - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        # Counted before it goes: the desktop may end, and the relay be killed, as soon as
        # the last bytes arrive.
        sent += len(out)
        record_count(count_file, sent)
        desktop.sendall(out)


if __name__ == '__main__':
    main()
