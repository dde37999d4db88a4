#!/usr/bin/env python3
"""Runs vttest in a pseudo-terminal of 80x24 with TERM=vt100, walks the given main-menu choices
(Return at every "Push <RETURN>", then 0 to leave; a VT100's answer to the attribute query) and writes everything the terminal received
to standard output. Gives up after 60 seconds."""
import fcntl, os, pty, select, struct, sys, termios, time

def main():
    choices = sys.argv[1:] or ["1", "2"]
    pid, fd = pty.fork()
    if pid == 0:
        env = dict(os.environ, TERM="vt100", LC_ALL="C", HOME="/tmp")
        os.execvpe("vttest", ["vttest"], env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    out = bytearray()
    pending = bytearray()
    menus = list(choices) + ["0"]
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 1.0)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
        pending += chunk
        if b"\033[0c" in pending or b"\033[c" in pending:
            # Device attributes of a VT100 with the advanced video option.
            pending.clear()
            os.write(fd, b"\033[?1;2c")
        elif b"Push <RETURN>" in pending:
            pending.clear()
            os.write(fd, b"\r")
        elif b"Enter choice number" in pending and menus:
            pending.clear()
            os.write(fd, menus.pop(0).encode() + b"\r")
    try:
        os.kill(pid, 9)
    except OSError:
        pass
    os.waitpid(pid, 0)
    sys.stdout.buffer.write(out)

main()
