#!/usr/bin/env python3
"""Runs a program in a pseudo-terminal of 80x24 with TERM=vt100 and writes everything the
terminal received to standard output.

  capture_pty.py INPUT COMMAND...   feeds INPUT (with backslash escapes) at the start
  capture_pty.py --vttest CHOICE... walks vttest's main-menu choices: Return at every
                                    "Push <RETURN>", a VT100's answer to the attribute query,
                                    0 to leave; gives up after 60 seconds"""
import fcntl, os, pty, select, struct, sys, termios, time


def start(argv, env):
    pid, fd = pty.fork()
    if pid == 0:
        os.execvpe(argv[0], argv, dict(os.environ, TERM="vt100", LC_ALL="C", HOME="/tmp", **env))
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    return pid, fd


def pump(pid, fd, respond=None, seconds=300):
    """Everything the terminal receives until the program ends (or the time is up); respond
    sees what came since its last answer and returns how much of it to forget."""
    out = bytearray()
    pending = bytearray()
    deadline = time.monotonic() + seconds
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
        if respond and respond(fd, bytes(pending)):
            pending.clear()
    try:
        os.kill(pid, 9)
    except OSError:
        pass
    os.waitpid(pid, 0)
    return out


def capture(keys, argv):
    pid, fd = start(argv, {"INPUTRC": "/dev/null", "PS1": "$ "})
    if keys:
        os.write(fd, keys)
    return pump(pid, fd)


def vttest(choices):
    pid, fd = start(["vttest"], {})
    menus = list(choices) + ["0"]

    def respond(fd, pending):
        if b"\033[0c" in pending or b"\033[c" in pending:
            # Device attributes of a VT100 with the advanced video option.
            os.write(fd, b"\033[?1;2c")
        elif b"Push <RETURN>" in pending:
            os.write(fd, b"\r")
        elif b"Enter choice number" in pending and menus:
            os.write(fd, menus.pop(0).encode() + b"\r")
        else:
            return False
        return True

    return pump(pid, fd, respond, 60)


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--vttest":
        out = vttest(sys.argv[2:] or ["1", "2"])
    elif len(sys.argv) >= 3:
        keys = sys.argv[1].encode("latin-1").decode("unicode_escape").encode("latin-1")
        out = capture(keys, sys.argv[2:])
    else:
        sys.exit("usage: capture_pty.py INPUT COMMAND... | capture_pty.py --vttest CHOICE...")
    sys.stdout.buffer.write(out)


main()
