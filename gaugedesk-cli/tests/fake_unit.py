#!/usr/bin/env python3
"""A small unit peer for tests: speaks the desktop link frame on a loopback TCP port and
answers the handshake, login, unit information, card list, gauge list and gauge info, and
sends gauge frames. Its replies, names and faults come from a JSON file.

Prints "PORT <n>" on standard output once it listens; serves one connection at a time
until killed.
"""
import hashlib
import json
import os
import select
import socket
import struct
import sys
import time


def encode(command, fmt, *values):
    body = struct.pack('<i', command) + fmt.encode() + b'\0'
    for letter, value in zip(fmt, values):
        if letter == 'c':
            body += struct.pack('<b', value if value < 128 else value - 256)
        elif letter == 's':
            body += struct.pack('<h', value)
        elif letter == 'i':
            body += struct.pack('<i', value)
        elif letter == 'f':
            body += struct.pack('<f', value)
        elif letter == 'S':
            text = value if isinstance(value, bytes) else value.encode('latin-1')
            body += struct.pack('<H', len(text)) + text + b'\0'
        elif letter == 'B':
            body += struct.pack('<H', len(value)) + value
        elif letter == 'A':
            body += struct.pack('<H', len(value)) + b''.join(struct.pack('<i', v) for v in value)
    frame = struct.pack('<H', len(body) + 4) + body
    check = sum(frame) & 0xFF
    return frame + bytes([check, (~check) & 0xFF])


def decode(frame):
    command = struct.unpack_from('<i', frame, 2)[0]
    end = frame.index(b'\0', 6)
    fmt = frame[6:end].decode()
    at = end + 1
    values = []
    for letter in fmt:
        if letter == 'c':
            values.append(struct.unpack_from('<b', frame, at)[0]); at += 1
        elif letter == 's':
            values.append(struct.unpack_from('<h', frame, at)[0]); at += 2
        elif letter == 'i':
            values.append(struct.unpack_from('<i', frame, at)[0]); at += 4
        elif letter == 'f':
            values.append(struct.unpack_from('<f', frame, at)[0]); at += 4
        elif letter == 'S':
            n = struct.unpack_from('<H', frame, at)[0]
            values.append(frame[at + 2:at + 2 + n]); at += 3 + n
        elif letter == 'B':
            n = struct.unpack_from('<H', frame, at)[0]
            values.append(frame[at + 2:at + 2 + n]); at += 2 + n
        elif letter == 'A':
            n = struct.unpack_from('<H', frame, at)[0]
            values.append(list(struct.unpack_from('<%di' % n, frame, at + 2))); at += 2 + 4 * n
    return command, fmt, values


def login_answer(password, challenge):
    raw = password.encode('latin-1')[:511]
    n = min((len(password) + 7) // 8 * 8, 512)
    block = (raw + b'\0' * 512)[:n]
    return hashlib.sha1(block + challenge).digest()


def text(value):
    """Config texts may be given as {"hex": "..."} to carry any bytes."""
    if isinstance(value, dict):
        return bytes.fromhex(value['hex'])
    return value.encode('latin-1')


class Session:
    def __init__(self, sock, config, log):
        self.sock = sock
        self.config = config
        self.log = log
        self.buffer = b''
        self.admitted = False
        self.challenge = b''
        self.sent_bytes = 0
        self.closed = False

    def send(self, frame):
        self.sock.sendall(frame)
        self.sent_bytes += len(frame)

    def gauges(self, slot):
        return self.config.get('gauges', {}).get(str(slot), [])

    def admit(self):
        self.admitted = True
        if self.config.get('close_after_login'):
            self.closed = True

    def handle(self, command, fmt, values):
        c = self.config
        self.log.write('got 0x%04X %s\n' % (command, fmt))
        if command == 0x1005:
            self.send(encode(0x1005, 'S', values[0]))
        elif command == 0x1003:
            self.send(encode(0x1003, 'S', c.get('version', 'v3.32')))
        elif command == 0x1100:
            self.send(encode(0x1100, 'iSSS', c.get('system_id', 7), text(c.get('serial', '1234')),
                             c.get('version', 'v3.32'), text(c.get('comments', 'test unit'))))
        elif command in (0x1013, 0x1010):
            if 'user' not in c:
                if command == 0x1013:
                    self.send(encode(0x1013, 'c', 0))
                    self.admit()
            else:
                self.challenge = hashlib.sha1(str(time.time()).encode()).digest()
                self.send(encode(0x1010, 'B', self.challenge))
        elif command == 0x1011:
            if c.get('no_login_verdict'):
                return
            user, answer = values
            ok = user == c['user'].encode('latin-1') and answer == login_answer(c['password'], self.challenge)
            self.send(encode(0x1011, 'c', 1 if ok else 0))
            if ok:
                self.admit()
        elif not self.admitted:
            return
        elif command == 0x1220:
            self.send(encode(0x1220, 'S', text(c.get('job', 'job1'))))
        elif command == 0x1102:
            self.send(encode(0x1102, 'i', int(time.time())))
        elif command == 0x1101:
            self.send(encode(0x1101, 'ffifc', 40.0, 30.0, 1000, 0.5, 1))
        elif command == 0x1130:
            name = values[0]
            value = c.get('properties', {}).get(name.decode('latin-1'))
            self.send(encode(0x1130, 'SB', name, bytes.fromhex(value) if value is not None else b''))
            for extra in c.get('extra_properties', []):
                self.send(encode(0x1130, 'SB', text(extra['name']), bytes.fromhex(extra['value'])))
            c['extra_properties'] = []
        elif command == 0x1110:
            cards = c.get('cards', [])
            self.send(encode(0x1110, 'A', (cards + [0] * 20)[:20]))
        elif command == 0x2100:
            slot = values[0]
            self.send(encode(0x2100, 'cA', slot, [g['address'] for g in self.gauges(slot)]))
        elif command == 0x2110:
            slot, address = values
            for g in self.gauges(slot):
                if g['address'] == address:
                    self.send(encode(0x2110, 'cscSSSiiiiiciS', slot, address, 1, text(g['name']), b'', b'coe',
                                     1, 1, 3, 3, 1800, 1, g.get('index', 0), b'SN1'))

    def send_frames(self):
        if not self.admitted:
            return
        now = int(time.time())
        for slot, gauges in self.config.get('gauges', {}).items():
            for g in gauges:
                if g.get('silent') or self.config.get('silent'):
                    continue
                self.send(encode(0x2200, 'csiffcisccciscc', int(slot), g['address'], now, g['pressure'],
                                 g['temperature'], 1, 2, 3, 4, 0, 1, 2, 3, 4, 0))

    def feed(self, data):
        self.buffer += data
        while len(self.buffer) >= 2:
            length = struct.unpack_from('<H', self.buffer, 0)[0]
            if length < 9:
                self.buffer = self.buffer[1:]
                continue
            if len(self.buffer) < length:
                return
            frame, self.buffer = self.buffer[:length], self.buffer[length:]
            self.handle(*decode(frame))


def main():
    config = json.load(open(sys.argv[1]))
    log = open(os.devnull, 'w') if len(sys.argv) < 3 else open(sys.argv[2], 'w', buffering=1)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(('127.0.0.1', 0))
    server.listen(4)
    print('PORT %d' % server.getsockname()[1], flush=True)
    interval = config.get('frame_interval', 0.2)
    while True:
        sock, _ = server.accept()
        session = Session(sock, config, log)
        next_frames = time.time() + interval
        try:
            while not session.closed:
                ready, _, _ = select.select([sock], [], [], max(0.0, next_frames - time.time()))
                if ready:
                    data = sock.recv(65536)
                    if not data:
                        break
                    session.feed(data)
                if time.time() >= next_frames:
                    session.send_frames()
                    next_frames = time.time() + interval
        except (ConnectionError, OSError):
            pass
        sock.close()


if __name__ == '__main__':
    main()
