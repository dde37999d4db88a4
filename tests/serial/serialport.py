"""Opening a pseudo-terminal end in raw mode, and line-buffered event output, for the
instruments of the serial tests (standard library only)."""
import os
import sys
import termios
import tty


def open_raw(path):
    """Opens a serial device read-write in raw mode, without becoming its controlling terminal."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)
    attrs = termios.tcgetattr(fd)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return fd


def event(text):
    """One line for the test that watches this instrument."""
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def write_all(fd, data):
    while data:
        count = os.write(fd, data)
        data = data[count:]
