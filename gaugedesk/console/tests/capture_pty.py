#!/usr/bin/env python3
"""Runs a command in a pseudo-terminal of 80x24 with TERM=vt100, feeds it the given input and
writes everything the terminal received to standard output."""
import fcntl, os, pty, struct, sys, termios

def main():
    if len(sys.argv) < 3:
        sys.exit("usage: capture_pty.py INPUT COMMAND...")
    keys = sys.argv[1].encode("latin-1").decode("unicode_escape").encode("latin-1")
    pid, fd = pty.fork()
    if pid == 0:
        env = dict(os.environ, TERM="vt100", LC_ALL="C", INPUTRC="/dev/null", PS1="$ ", HOME="/tmp")
        os.execvpe(sys.argv[2], sys.argv[2:], env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    if keys:
        os.write(fd, keys)
    out = bytearray()
    while True:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        out += chunk
    os.waitpid(pid, 0)
    sys.stdout.buffer.write(out)

main()
