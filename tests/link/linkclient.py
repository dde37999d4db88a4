#!/usr/bin/env python3
"""A small desktop-link client for tests and for looking at a unit by hand.

It speaks the frame and body layout documented in platform/message/Message.h and reads the
customer word from platform/message/LinkConstants.h; it uses the standard library only.

  linkclient.py [--host H] [--port P] [--user U --password W] discover [--broadcast A] [--force-ip]
  linkclient.py ... create-user NAME PASSWORD [--admin]
  linkclient.py ... info | status | time | cards | mnemonics  (several may follow each other)
  linkclient.py ... call CMD [FORMAT VALUE...]       (B values in hex, A values comma-separated)
  linkclient.py ... send CMD [FORMAT VALUE...]       (prints whatever arrives within --wait s)
  linkclient.py ... shell CMDLINE [--columns C --rows R] [--input TEXT]
                                                     (the shell's output until it ends)
  linkclient.py ... snmp-password AUTH PRIV [--salt S] (masked with a fresh nonce)
  linkclient.py ... waveform SLOT [--skip N] [--frames K] (line data, LZF decoded)

Replies print as: 0x1102 "i" 1734567890 (an empty reply as: 0x1102 "").
Exit status: 0 done; 2 usage; 3 customer word refused; 4 login refused or needed;
5 missing reply; 6 turned away by the unit; 7 no unit found; 1 other failure.
"""

import argparse
import hashlib
import os
import re
import socket
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CONSTANTS = os.path.join(HERE, "..", "..", "platform", "message", "LinkConstants.h")
LETTERS = "csifSBA"


def header_text(name):
    """A text constant of the link constants header."""
    with open(CONSTANTS, encoding="latin-1") as f:
        match = re.search(r'constexpr const char \*%s = "([^"]*)"' % re.escape(name), f.read())
    if not match:
        raise SystemExit("linkclient: %s not found in %s" % (name, CONSTANTS))
    return match.group(1)


# ---- the codec -----------------------------------------------------------------------

def encode(command, fmt="", values=()):
    if len(fmt) != len(values):
        raise ValueError("format %r needs %d values" % (fmt, len(fmt)))
    body = struct.pack("<i", command) + fmt.encode("latin-1") + b"\0"
    for letter, value in zip(fmt, values):
        if letter == "c":
            body += struct.pack("<b", value if value < 128 else value - 256)
        elif letter == "s":
            body += struct.pack("<h", value if value < 32768 else value - 65536)
        elif letter == "i":
            body += struct.pack("<i", value if value < 2**31 else value - 2**32)
        elif letter == "f":
            body += struct.pack("<f", value)
        elif letter == "S":
            data = value.encode("latin-1") if isinstance(value, str) else bytes(value)
            body += struct.pack("<H", len(data)) + data + b"\0"
        elif letter == "B":
            body += struct.pack("<H", len(value)) + bytes(value)
        elif letter == "A":
            body += struct.pack("<H", len(value)) + b"".join(struct.pack("<i", v) for v in value)
        else:
            raise ValueError("unknown format letter %r" % letter)
    length = 2 + len(body) + 2
    if length > 65535:
        raise ValueError("message too large")
    frame = struct.pack("<H", length) + body
    check = sum(frame) & 0xFF
    return frame + bytes([check, check ^ 0xFF])


def decode(frame):
    """(command, format, values) of one whole frame; ValueError when damaged."""
    if len(frame) < 9 or struct.unpack_from("<H", frame)[0] != len(frame):
        raise ValueError("bad length")
    check = sum(frame[:-2]) & 0xFF
    if frame[-2] != check or frame[-1] != check ^ 0xFF:
        raise ValueError("bad check bytes")
    end = len(frame) - 2
    command = struct.unpack_from("<i", frame, 2)[0]
    zero = frame.index(b"\0", 6, end)
    fmt = frame[6:zero].decode("latin-1")
    at = zero + 1
    values = []
    for letter in fmt:
        if letter == "c":
            values.append(struct.unpack_from("<b", frame, at)[0]); at += 1
        elif letter == "s":
            values.append(struct.unpack_from("<h", frame, at)[0]); at += 2
        elif letter == "i":
            values.append(struct.unpack_from("<i", frame, at)[0]); at += 4
        elif letter == "f":
            values.append(struct.unpack_from("<f", frame, at)[0]); at += 4
        elif letter == "S":
            n = struct.unpack_from("<H", frame, at)[0]; at += 2
            values.append(frame[at:at + n].decode("latin-1")); at += n + 1
        elif letter == "B":
            n = struct.unpack_from("<H", frame, at)[0]; at += 2
            values.append(bytes(frame[at:at + n])); at += n
        elif letter == "A":
            n = struct.unpack_from("<H", frame, at)[0]; at += 2
            values.append(list(struct.unpack_from("<%di" % n, frame, at))); at += 4 * n
        else:
            raise ValueError("unknown format letter")
        if at > end:
            raise ValueError("fields overrun the frame")
    if at != end:
        raise ValueError("fields do not fill the frame")
    return command, fmt, values


def show(command, fmt, values):
    parts = ["0x%04X" % command, '"%s"' % fmt]
    for letter, value in zip(fmt, values):
        if letter == "S":
            parts.append('"%s"' % value.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n"))
        elif letter == "B":
            parts.append(value.hex())
        elif letter == "A":
            parts.append("[%s]" % ",".join(str(v) for v in value))
        elif letter == "f":
            parts.append("%g" % value)
        else:
            parts.append(str(value))
    return " ".join(parts)


# ---- the session ---------------------------------------------------------------------

class Failure(Exception):
    def __init__(self, status, text):
        super().__init__(text)
        self.status = status


class Link:
    def __init__(self, host, port, timeout):
        self.timeout = timeout
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.pending = b""

    def send(self, command, fmt="", values=()):
        self.sock.sendall(encode(command, fmt, values))

    def frame(self, deadline):
        while True:
            if len(self.pending) >= 2:
                length = struct.unpack_from("<H", self.pending)[0]
                if length >= 9 and len(self.pending) >= length:
                    frame, self.pending = self.pending[:length], self.pending[length:]
                    return decode(frame)
                if length < 9:
                    raise Failure(1, "damaged frame from the unit")
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return None
            except OSError:
                data = b""
            if not data:
                raise ConnectionError("the unit closed the connection")
            self.pending += data

    def reply(self, command):
        """The next message with this command number; unasked messages are skipped."""
        deadline = time.monotonic() + self.timeout
        while True:
            message = self.frame(deadline)
            if message is None:
                raise Failure(5, "no reply to 0x%04X" % command)
            if message[0] == command:
                return message
            if message[0] == 0x8001 and message[2] and message[2][0] == "NetworkManager":
                raise Failure(6, "turned away: %s" % message[2][1])

    def request(self, command, fmt="", values=()):
        self.send(command, fmt, values)
        return self.reply(command)


def padded(password):
    data = password.encode("latin-1")[:511]
    return data + b"\0" * (-len(data) % 8)


def open_session(args):
    link = Link(args.host, args.port, args.timeout)
    word = args.customer or header_text("CustomerWord")
    try:
        reply = link.request(0x1005, "S", [word])
    except ConnectionError:
        raise Failure(3, "customer word %r refused" % word)
    if reply[2] != [word]:
        raise Failure(3, "customer word %r refused" % word)
    reply = link.send(0x1013)
    deadline = time.monotonic() + args.timeout
    while True:
        message = link.frame(deadline)
        if message is None:
            raise Failure(5, "no reply to 0x1013")
        if message[0] == 0x1013:
            return link  # no login needed
        if message[0] == 0x1010:
            break
    if args.user is None:
        raise Failure(4, "the unit requires a login (--user, --password)")
    challenge = message[2][0]
    response = hashlib.sha1(padded(args.password or "") + challenge).digest()
    reply = link.request(0x1011, "SB", [args.user, response])
    if reply[2] != [1]:
        raise Failure(4, "login refused for %r" % args.user)
    return link


def parse_value(letter, text):
    if letter in "csi":
        return int(text, 0)
    if letter == "f":
        return float(text)
    if letter == "S":
        return text
    if letter == "B":
        return bytes.fromhex(text)
    if letter == "A":
        return [int(v, 0) for v in text.split(",") if v]
    raise Failure(2, "unknown format letter %r" % letter)


def discover(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    text = b"SCADA SEARCH" + (b" FORCE IP" if args.force_ip else b"")
    sock.sendto(text, (args.broadcast, args.port))
    deadline = time.monotonic() + args.timeout
    found = 0
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        sock.settimeout(left)
        try:
            data, source = sock.recvfrom(4096)
        except socket.timeout:
            break
        found += 1
        print("unit at %s:" % source[0])
        print(data.decode("latin-1"))
        if not args.all:
            break
    if not found:
        raise Failure(7, "no unit answered")


# ---- shells, SNMP passwords, waveforms -------------------------------------------------

def run_shell(link, args, command_line):
    """Launches a shell, prints its output as it comes, returns its handle's end."""
    handle = link.request(0x1300, "S", [command_line])[2]
    if not handle or handle[0] == -1:
        raise Failure(6, "shell refused or not started")
    handle = handle[0]
    if args.columns and args.rows:
        link.send(0x1304, "iii", [handle, args.columns, args.rows])
    if args.input is not None:
        link.send(0x1302, "iB", [handle, args.input.encode("latin-1")])
    out = sys.stdout.buffer
    deadline = time.monotonic() + args.timeout
    while True:
        message = link.frame(deadline)
        if message is None:
            raise Failure(5, "the shell did not end in time")
        command, fmt, values = message
        if command == 0x1303 and fmt == "iBB" and values[0] == handle:
            out.write(values[1] + values[2])
            out.flush()
            deadline = time.monotonic() + args.timeout
        elif command == 0x1301 and values and values[0] == handle:
            return 0


def snmp_mask(nonce, salt, password):
    digest = hashlib.sha1(nonce + salt).digest()
    data = bytearray(password)
    for i in range(min(len(data), 20)):
        data[i] ^= digest[i]
    return bytes(data)


_LZF = None


def lzf_decompress(data, limit):
    """Decompresses with Debian's liblzf."""
    global _LZF
    import ctypes
    if _LZF is None:
        _LZF = ctypes.CDLL("liblzf.so.1")
        _LZF.lzf_decompress.restype = ctypes.c_uint
        _LZF.lzf_decompress.argtypes = [ctypes.c_char_p, ctypes.c_uint, ctypes.c_void_p, ctypes.c_uint]
    out = ctypes.create_string_buffer(limit)
    n = _LZF.lzf_decompress(data, len(data), out, limit)
    if n == 0:
        raise Failure(1, "undecodable LZF block")
    return out.raw[:n]


def waveform_words(message):
    """(slot, words) of a 0x2000 or 0x2002 line-data message."""
    command, fmt, values = message
    if command == 0x2000 and fmt == "cA":
        return values[0], list(values[1])
    if command == 0x2002 and fmt == "cB":
        raw = lzf_decompress(values[1], 2000 * 4)
        return values[0], list(struct.unpack("<%di" % (len(raw) // 4), raw))
    return None


NAMED = {"info": 0x1100, "status": 0x1101, "time": 0x1102, "cards": 0x1110, "mnemonics": 0x1180}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=int(os.environ.get("SCADA_LINK_PORT", "1102")))
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--customer", help="customer word (default: the unit's own)")
    parser.add_argument("--timeout", type=float, default=5.0)
    parser.add_argument("--broadcast", default="255.255.255.255")
    parser.add_argument("--force-ip", action="store_true")
    parser.add_argument("--all", action="store_true", help="discover: wait for every answer")
    parser.add_argument("--admin", action="store_true")
    parser.add_argument("--wait", type=float, default=1.0, help="send: seconds to collect messages")
    parser.add_argument("--columns", type=int)
    parser.add_argument("--rows", type=int)
    parser.add_argument("--input", help="shell: text written to the shell after its start")
    parser.add_argument("--salt", help="snmp-password: mask salt (default: the unit's shared one)")
    parser.add_argument("--nonce", help="snmp-password: nonce in hex (default: 16 random bytes)")
    parser.add_argument("--skip", type=int, default=0)
    parser.add_argument("--frames", type=int, default=1)
    parser.add_argument("--version-first", action="store_true", help="report a desktop version first")
    parser.add_argument("mode")
    parser.add_argument("rest", nargs="*")
    args = parser.parse_args(argv)

    try:
        if args.mode == "discover":
            discover(args)
            return 0
        if args.mode == "create-user":
            if len(args.rest) != 2:
                raise Failure(2, "create-user NAME PASSWORD [--admin]")
            link = open_session(args)
            reply = link.request(0x1020, "SSc", [args.rest[0], args.rest[1], 1 if args.admin else 0])
            print(show(*reply))
            if reply[2] != [1]:
                raise Failure(4, "user not created")
            return 0
        if args.mode in ("call", "send"):
            if not args.rest:
                raise Failure(2, "%s CMD [FORMAT VALUE...]" % args.mode)
            command = int(args.rest[0], 0)
            fmt = args.rest[1] if len(args.rest) > 1 else ""
            texts = args.rest[2:]
            if len(texts) != len(fmt):
                raise Failure(2, "format %r needs %d values" % (fmt, len(fmt)))
            values = [parse_value(letter, text) for letter, text in zip(fmt, texts)]
            link = open_session(args)
            if args.mode == "call":
                print(show(*link.request(command, fmt, values)))
                return 0
            link.send(command, fmt, values)
            deadline = time.monotonic() + args.wait
            while True:
                message = link.frame(deadline)
                if message is None:
                    return 0
                print(show(*message))
        if args.mode == "shell":
            if len(args.rest) != 1:
                raise Failure(2, "shell CMDLINE")
            link = open_session(args)
            return run_shell(link, args, args.rest[0])
        if args.mode == "snmp-password":
            if len(args.rest) != 2:
                raise Failure(2, "snmp-password AUTH PRIV")
            salt = (args.salt or header_text("SnmpMaskSaltDefault")).encode("latin-1")
            nonce = bytes.fromhex(args.nonce) if args.nonce else os.urandom(16)
            auth, priv = (p.encode("latin-1") for p in args.rest)
            link = open_session(args)
            reply = link.request(0x1262, "BBB", [nonce, snmp_mask(nonce, salt, auth), snmp_mask(nonce, salt, priv)])
            print(show(*reply))
            return 0 if reply[2] == [1] else 6
        if args.mode == "waveform":
            if len(args.rest) != 1:
                raise Failure(2, "waveform SLOT")
            slot = int(args.rest[0], 0)
            link = open_session(args)
            if args.version_first:
                link.request(0x1003, "S", ["linkclient"])
            link.send(0x2104, "cci", [slot, 1, args.skip])
            deadline = time.monotonic() + args.timeout
            got = 0
            while got < args.frames:
                message = link.frame(deadline)
                if message is None:
                    raise Failure(5, "no line data for slot %d" % slot)
                if message[0] in (0x2104, 0x2005):
                    print(show(*message))
                    continue
                decoded = waveform_words(message)
                if decoded is None or decoded[0] != slot:
                    continue
                got += 1
                print("0x%04X words %s" % (message[0], ",".join(str(w) for w in decoded[1])))
            link.request(0x2104, "cc", [slot, 0])
            return 0
        modes = [args.mode] + args.rest
        for mode in modes:
            if mode not in NAMED:
                raise Failure(2, "unknown mode %r" % mode)
        link = open_session(args)
        for mode in modes:
            reply = link.request(NAMED[mode])
            if mode == "mnemonics" and len(reply[2]) == 3:
                names = [n.decode("utf-8", "replace") for n in reply[2][0].split(b"\0")[:-1]]
                print(show(reply[0], reply[1], []) + " %d mnemonics" % len(names))
                for name, kind in zip(names, reply[2][2]):
                    print("  %s %d" % (name, kind))
            else:
                print(show(*reply))
        return 0
    except Failure as failure:
        print("linkclient: %s" % failure, file=sys.stderr)
        return failure.status
    except ConnectionError as error:
        print("linkclient: %s" % error, file=sys.stderr)
        return 1
    except OSError as error:
        print("linkclient: %s" % error, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
