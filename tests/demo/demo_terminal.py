"""The demo as a person meets it on a terminal: scripts/demo.sh under a pseudo-terminal, its
output collected, and the processes it started found under it."""
import os
import pty
import re
import select
import threading
import time


class Terminal:
    """The demo on a pseudo-terminal; everything it writes is collected by a reader thread."""

    def __init__(self, argv, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvpe(argv[0], argv, env)
        self.output = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                ready, _, _ = select.select([self.fd], [], [], 0.5)
                if ready:
                    data = os.read(self.fd, 65536)
                    if not data:
                        return
                    with self.lock:
                        self.output += data
            except OSError:
                return

    def text(self):
        with self.lock:
            return self.output.decode("utf-8", "replace")

    def wait_for(self, pattern, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            match = re.search(pattern, self.text(), re.S)
            if match:
                return match
            if self.exited() is not None:
                return re.search(pattern, self.text(), re.S)
            time.sleep(0.2)
        return None

    def exited(self):
        try:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
        except ChildProcessError:
            return self._status
        if pid == 0:
            return None
        self._status = os.waitstatus_to_exitcode(status)
        return self._status

    _status = None


def process_tree(root):
    """(pid, start time) of every living descendant of root."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            parents[int(entry)] = (int(fields[1]), fields[19])
        except (OSError, IndexError):
            continue
    found, frontier = set(), {root}
    while frontier:
        children = {pid for pid, (ppid, _) in parents.items() if ppid in frontier and pid not in found}
        found |= children
        frontier = children
    return {(pid, parents[pid][1]) for pid in found}


def alive(pid, started):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return fields[19] == started and fields[0] != "Z"
    except OSError:
        return False
