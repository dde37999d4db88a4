#!/usr/bin/env python3
"""A fake unit on the desktop link that first behaves and then turns hostile.

  hostile_unit.py --port-file F [--seed N] [--steps K] [--flood M] [--log L]

Listens on 127.0.0.1 (a free port, written to F) and serves one desktop at a time. It answers
the handshake (no login needed), the system information, job, network and SNMP requests (a
network change is taken) and reports a card list that gives the desktop every kind of card
page. Signals steer it:

  SIGUSR1  closes the current link at once;
  SIGUSR2  plays what the file PORT-FILE.play names (and removes it), on the current link
           without closing it: "unasked" sends a Wi-Fi status (0x2A82) and a notification count
           (0x16C0) as "c" 0, which nobody asked for, then the notification "after the
           unasked replies"; "floods N" sends, twice, N notifications (0x16C1) with a
           notification count nobody asked for (0x16C0 "i" 64) after every eighth and then
           the job name "Flood1" or "Flood2" (0x1220), reading nothing from the desktop, and
           waits for the next SIGUSR2 after each. Each play ends with 0x1291, whose answer
           (the desktop's version) writes "played WORD" to the log.
           Without the file it starts a hostile round on the current link: for every kind of message the desktop
           reads (taken from platform/message/LinkCommandTable.h with their formats) it sends,
           in a random order drawn from the seed and the round number, a reply of the right
           format with random values, a random and a truncated format, oversized fields, a
           reply nobody asked for and a short flood, long floods (M messages) of notifications,
           gauge frames of new sources and two kinds more, then K random ones more, and closes
           the link after the last or at a random point (now and then in the middle of a frame).

Every round writes one line to the log ("round R seed S steps K closed-after C of N"); the
rounds' seeds follow from --seed, so the same --seed plays the same rounds again in the same
order. Standard library only.
"""

import argparse
import os
import random
import re
import select
import signal
import socket
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "link"))
import linkclient  # noqa: E402  (the shared codec)

COMMANDS_HEADER = os.path.join(HERE, "..", "..", "platform", "message", "LinkCommandTable.h")
LETTERS = "csifSBA"
# The largest frame the link carries.
MAX_FRAME = 65535

# Slots of the card list below: every kind of card page.
CARDS = [
    0x00000B01,  # slot 1 gauge driver
    0x00FFFB01,  # slot 2 gauge simulator
    0x70000003,  # slot 3 sensor hub
    0x70000012,  # slot 4 MODBUS master
    0x74200001,  # slot 5 DGH D5251
    0xD0010B01,  # slot 6 wireless board
    0x70000002,  # slot 7 Morningstar RD-1
    0xDFFF0002,  # slot 8 VKD inputs and outputs
    0xDFFF0101,  # slot 9 VKD relays
    0xD0D00B01,  # slot 10 display
]


def unit_commands():
    """(name, number, format) of every command the header documents with a format."""
    kinds = []
    pattern = re.compile(r'^\s*(\w+)\s*=\s*(0x[0-9A-Fa-f]+),\s*//\s*(.*)$')
    with open(COMMANDS_HEADER, encoding="latin-1") as f:
        for line in f:
            match = pattern.match(line)
            if not match:
                continue
            name, number, note = match.group(1), int(match.group(2), 16), match.group(3)
            reply = re.search(r'reply "([csifSBA]*)"', note) or re.search(r'"([csifSBA]*)"', note)
            kinds.append((name, number, reply.group(1) if reply else ""))
    return kinds


class Link:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.pending_play = None  # a play whose end the desktop has yet to answer

    def send(self, command, fmt="", values=()):
        try:
            frame = linkclient.encode(command, fmt, values)
        except (ValueError, struct.error, OverflowError):
            return True
        try:
            self.sock.sendall(frame)
            return True
        except OSError:
            return False

    def frames(self):
        """Whole frames received so far (a damaged one ends the link)."""
        try:
            data = self.sock.recv(65536)
        except BlockingIOError:
            return []
        except OSError:
            return None
        if not data:
            return None
        self.buffer += data
        out = []
        while len(self.buffer) >= 2:
            length = struct.unpack_from("<H", self.buffer)[0]
            if length < 9:
                return None
            if len(self.buffer) < length:
                break
            frame, self.buffer = self.buffer[:length], self.buffer[length:]
            try:
                out.append(linkclient.decode(frame))
            except ValueError:
                return None
        return out


def answer(link, command, fmt, values):
    """The calm unit's replies."""
    if command == 0x1005:
        link.send(0x1005, "S", [values[0] if values else ""])
    elif command == 0x1003:
        link.send(0x1003, "SS", ["p3.32", "v3.32"])
    elif command == 0x1100:
        link.send(0x1100, "iSSS", [7, "300", "v3.32", "Hostile unit"])
    elif command == 0x1013:
        link.send(0x1013, "c", [0])
    elif command == 0x1220:
        link.send(0x1220, "S", ["Default"])
    elif command == 0x1102:
        link.send(0x1102, "i", [int(time.time())])
    elif command == 0x1101:
        link.send(0x1101, "ffifc", [40.0, 25.0, 50000, 3.0, 1])
    elif command == 0x1110:
        link.send(0x1110, "A", [[t - (1 << 32) if t >= 1 << 31 else t for t in CARDS]])
    elif command == 0x1201:
        record = struct.pack("<6I", 0, 0x0200000A, 0x00FFFFFF, 0xFF00000A, 0x0100000A, 0x0100000A)
        link.send(0x1201, "B", [record])
    elif command == 0x1202:
        link.send(0x1202, "c", [1])
    elif command == 0x1260:
        link.send(0x1260, "cccS", [1, 1, 1, "SNMP is enabled"])
    elif command == 0x1012 and values:
        link.send(0x1012, "Si", [values[0], 1])
    elif command == 0x2100 and values and values[0] in (1, 2, 4):
        link.send(0x2100, "cA", [values[0], [33, 34]])


def random_value(rng, letter, big=False):
    if letter == "c":
        return rng.choice([0, 1, 2, 4, 6, -1, 127, -128, rng.randint(-128, 127)])
    if letter == "s":
        return rng.choice([0, 33, 34, -1, 32767, -32768, rng.randint(-32768, 32767)])
    if letter == "i":
        return rng.choice([0, 1, -1, 2**31 - 1, -2**31, int(time.time()), rng.randint(-2**31, 2**31 - 1)])
    if letter == "f":
        return rng.choice([0.0, -1.0, 1e38, -1e38, float("nan"), float("inf"), rng.uniform(-1e6, 1e6)])
    if letter == "S":
        n = 20000 if big else rng.choice([0, 1, 8, 64, 300])
        return "".join(chr(rng.randint(1, 255)) for _ in range(n))
    if letter == "B":
        n = 30000 if big else rng.choice([0, 1, 12, 24, 384, 2000])
        return bytes(rng.getrandbits(8) for _ in range(n))
    if letter == "A":
        n = 7000 if big else rng.choice([0, 1, 2, 21, 300])
        return [rng.randint(-2**31, 2**31 - 1) for _ in range(n)]
    raise ValueError(letter)


def values_for(rng, fmt, big=False):
    return [random_value(rng, letter, big) for letter in fmt]


# Replies that open a box when a page waits for them: sent unasked.
UNASKED = [
    (0x1262, "c", [1]), (0x1262, "c", [0]),
    (0x2481, "cc", [3, 0]), (0x2481, "cc", [3, 1]),
    (0x2411, "csS", [4, 0x0101, "Calibration written"]),
    (0x2141, "cS", [1, ""]), (0x2141, "cS", [1, "/mmc/capture/line1.rec"]),
    (0x1520, "", []),
    (0x1013, "c", [0]), (0x1011, "c", [1]), (0x1011, "c", [0]),
    (0x1010, "B", [b"\x01" * 20]),
    (0x1003, "SS", ["p3.32", ""]),
]


def flood(link, rng, command, fmt, count):
    """`count` messages of one kind with distinct ids, addresses and names."""
    for i in range(count):
        if command in (0x16C1, 0x16C0):
            ok = link.send(0x16C1, "iiiSSiii", [rng.randint(1, 1 << 30), i, int(time.time()), "proc",
                                                "note %d" % i, 1, 0, 0])
        elif command == 0x2200:
            ok = link.send(0x2200, "csiffcisccciscc",
                           [rng.randint(1, 10), i, int(time.time()), rng.uniform(0, 1e4), rng.uniform(-50, 200),
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0])
        elif fmt and fmt[0] == "c":
            vals = values_for(rng, fmt)
            vals[0] = rng.randint(1, 10)
            if len(fmt) > 1 and fmt[1] == "s":
                vals[1] = i
            ok = link.send(command, fmt, vals)
        else:
            ok = link.send(command, fmt, values_for(rng, fmt))
        if not ok:
            return False
    return True


def hostile_message(link, rng, command, fmt, variant, long_flood):
    """Sends one hostile message (or flood) of the kind; False once the link is gone."""
    if variant == "long flood":
        return flood(link, rng, command, fmt, long_flood)
    if variant == 0:  # the right format, random values
        return link.send(command, fmt, values_for(rng, fmt))
    if variant == 1:  # a random format
        random_fmt = "".join(rng.choice(LETTERS) for _ in range(rng.randint(0, 12)))
        return link.send(command, random_fmt, values_for(rng, random_fmt))
    if variant == 2:  # truncated
        short = fmt[: rng.randint(0, max(0, len(fmt) - 1))]
        return link.send(command, short, values_for(rng, short))
    if variant == 3:  # oversized fields
        return link.send(command, fmt + "B", values_for(rng, fmt, big=True) + [b"\xff" * 1000])
    if variant == 4:  # a reply nobody asked for
        return link.send(*rng.choice(UNASKED))
    return flood(link, rng, command, fmt, 20)


VARIANTS = 6


def hostile_round(link, rng, steps, long_flood, log):
    """Every kind of message the desktop reads, in every variant, in a shuffled order, then
    `steps` random picks; the link closes after the last, or at a random point of the round
    (then, now and then, in the middle of a frame)."""
    kinds = unit_commands()
    plan = [(command, fmt, variant) for _, command, fmt in kinds for variant in range(VARIANTS)]
    # Long floods past every cap the desktop keeps: notifications, gauge frames of new sources,
    # and two kinds more.
    for command, fmt in [(0x16C1, "iiiSSiii"), (0x2200, "csiffcisccciscc")] + [k[1:] for k in rng.sample(kinds, 2)]:
        plan.append((command, fmt, "long flood"))
    rng.shuffle(plan)
    for _ in range(steps):
        _, command, fmt = rng.choice(kinds)
        plan.append((command, fmt, rng.randrange(VARIANTS)))
    close_at = len(plan) if rng.random() < 0.5 else rng.randint(0, len(plan))
    sent = 0
    for command, fmt, variant in plan[:close_at]:
        if not hostile_message(link, rng, command, fmt, variant, long_flood):
            break
        sent += 1
        # Take in what the desktop sends meanwhile, so neither side stalls on a full buffer.
        readable, _, _ = select.select([link.sock], [], [], 0)
        if readable and link.frames() is None:
            break
    torn = sent == close_at and rng.random() < 0.5
    if torn:
        frame = linkclient.encode(0x1100, "iSSS", [7, "300", "v3.32", "torn"])
        try:
            link.sock.sendall(frame[: rng.randint(1, len(frame) - 1)])
        except OSError:
            pass
    log.write("closed-after %d of %d%s\n" % (sent, len(plan), " mid-frame" if torn else ""))
    log.flush()


def play(link, word, wait_for_go, flood_seed):
    """A named play on an open link; returns without closing it. `wait_for_go` returns at the
    next SIGUSR2."""
    parts = word.split()
    if parts[:1] == ["unasked"]:
        link.send(0x2A82, "c", [0])
        link.send(0x16C0, "c", [0])
        # A notification after them: once the strip shows it, they have been handled.
        link.send(0x16C1, "iiiSSiii", [4242, 1, int(time.time()), "marker", "after the unasked replies", 1, 0, 0])
    elif parts[:1] == ["floods"] and len(parts) == 2:
        count = int(parts[1])
        stamp = int(time.time())
        # As a hostile round floods: nothing is read from the desktop until both floods are
        # over, so whatever it sends in answer piles up on its side.
        for flood_number in (1, 2):
            flood_rng = random.Random(flood_seed)
            for i in range(count):
                if not link.send(0x16C1, "iiiSSiii",
                                 [flood_rng.randint(1, 1 << 30), i, stamp, "proc", "note %d" % i, 1, 0, 0]):
                    return
                if i % 8 == 0 and not link.send(0x16C0, "i", [64]):
                    return
            # The job's name in the window tells the test that the desktop has handled the flood.
            link.send(0x1220, "S", ["Flood%d" % flood_number])
            wait_for_go()
    link.send(0x1291)
    link.pending_play = parts[0] if parts else ""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--steps", type=int, default=400)
    parser.add_argument("--flood", type=int, default=1500, help="messages of each long flood")
    parser.add_argument("--log", default=None)
    args = parser.parse_args()

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    log = open(args.log, "a") if args.log else sys.stderr
    requests = {"close": False, "hostile": False}
    signal.signal(signal.SIGUSR1, lambda *_: requests.__setitem__("close", True))
    signal.signal(signal.SIGUSR2, lambda *_: requests.__setitem__("hostile", True))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    temporary = args.port_file + ".part"
    with open(temporary, "w") as f:
        f.write("%d\n" % server.getsockname()[1])
    os.rename(temporary, args.port_file)

    def wait_for_go():
        while not requests["hostile"] and not requests["close"]:
            time.sleep(0.05)
        requests["hostile"] = False

    rounds = 0
    while True:
        try:
            sock, _ = server.accept()
        except InterruptedError:
            continue
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        link = Link(sock)
        requests["close"] = requests["hostile"] = False
        while True:
            if requests["close"]:
                break
            if requests["hostile"]:
                requests["hostile"] = False
                play_file = args.port_file + ".play"
                if os.path.exists(play_file):
                    with open(play_file) as f:
                        word = f.read().strip()
                    os.remove(play_file)
                    play(link, word, wait_for_go, args.seed)
                    continue
                rounds += 1
                seed = args.seed * 1000 + rounds
                log.write("round %d seed %d steps %d " % (rounds, seed, args.steps))
                log.flush()
                hostile_round(link, random.Random(seed), args.steps, args.flood, log)
                break
            try:
                readable, _, _ = select.select([sock], [], [], 0.1)
            except InterruptedError:
                continue
            if not readable:
                continue
            frames = link.frames()
            if frames is None:
                break
            for command, fmt, values in frames:
                if command == 0x1003 and link.pending_play is not None:
                    log.write("played %s\n" % link.pending_play)
                    log.flush()
                    link.pending_play = None
                answer(link, command, fmt, values)
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()


if __name__ == "__main__":
    main()
