#!/usr/bin/env python3
"""scripts/demo.sh as a person meets it on a terminal: the unit stays up under a pseudo-
terminal, the lines it prints are run exactly as printed from a second "terminal", its live
values refresh, and Ctrl-C ends everything it started, removes its unit root and says so.

  demo_session_test.py --build BUILD_DIR [--seconds 60]

Exit status 0 when every check holds; the failures are printed otherwise."""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
from demo_terminal import Terminal, alive, process_tree

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))


def written_below(folder):
    """The first files and folders below folder, as paths relative to it."""
    return sorted(os.path.relpath(os.path.join(d, name), folder)
                  for d, dirs, files in os.walk(folder) for name in files + dirs)[:10]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--seconds", type=int, default=60,
                        help="longest wait for the live values to refresh five times")
    args = parser.parse_args()
    problems = []
    home = tempfile.mkdtemp(prefix="demo-session-home-")
    demo_home = tempfile.mkdtemp(prefix="demo-session-demo-home-")
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.update(DEMO_SKIP_BUILD="1", BUILD_DIR=os.path.abspath(args.build), TERM="xterm", HOME=demo_home)
    demo = Terminal([os.path.join(TOP, "scripts", "demo.sh")], env)
    try:
        block = demo.wait_for(r"demo: ---- paste into a second terminal[^\n]*\n(.*?)demo: ----\r?\n", 240)
        if not block:
            print(demo.text()[-4000:])
            print("FAIL: the demo printed no block to paste")
            return 1
        lines = [line.strip() for line in block.group(1).splitlines() if line.strip()]
        print("the printed block:\n  " + "\n  ".join(lines))
        if not lines[0].startswith("cd "):
            problems.append("the block does not begin by changing into the desktop folder")
        folder = lines[0][3:]
        root = re.search(r"unit root (\S+)\)", demo.text()).group(1)
        commands = [line for line in lines[1:] if not line.startswith("#")]
        kinds = {
            "live values": [c for c in commands if " -liveonly " in c],
            "download": [c for c in commands if "gaugedesk-cli" in c and "-liveonly" not in c and "-nodownload" not in c],
            "export": [c for c in commands if " -nodownload " in c],
            "MODBUS": [c for c in commands if c.startswith("mbpoll ")],
        }
        for kind, found in kinds.items():
            if len(found) != 1:
                problems.append("%s: %d lines in the block" % (kind, len(found)))
        # A second terminal: each line as printed, in the folder the first line names, with a
        # home of its own that must stay empty (every file belongs in the demo's folder).
        second = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        second["HOME"] = home
        for kind in ("live values", "download", "export", "MODBUS"):
            if len(kinds[kind]) != 1:
                continue
            if kind == "MODBUS" and not shutil.which("mbpoll"):
                continue
            run = subprocess.run(["bash", "-c", kinds[kind][0]], cwd=folder, env=second, capture_output=True,
                                 timeout=180)
            print("%s: status %d\n%s" % (kind, run.returncode, run.stdout.decode("utf-8", "replace")[-1500:]))
            if run.returncode != 0:
                problems.append("%s ended with status %d: %s" % (kind, run.returncode,
                                                                 run.stderr.decode("utf-8", "replace")[-2000:]))
            if kind == "live values" and b"DATETIME,HXR33_PRESS,HXR33_TEMP,HXR34_PRESS,HXR34_TEMP" not in run.stdout:
                problems.append("live values: no header on standard output")
        if written_below(home):
            problems.append("the printed lines wrote outside the demo's folder, in the home: %s" %
                            ", ".join(written_below(home)))
        if not os.path.isdir(os.path.join(folder, "data", "SN_300")):
            problems.append("the printed lines left no data/SN_300 in the demo's folder")
        csv = os.path.join(folder, "export.csv")
        rows = open(csv, encoding="latin-1").read().splitlines() if os.path.exists(csv) else []
        days = {row[:10] for row in rows if re.match(r"\d\d/\d\d/\d{4} ", row)}
        print("export.csv: %d lines, days %s" % (len(rows), sorted(days)))
        if len(days) < 3 or len(rows) < 3 * 144:
            problems.append("export.csv holds %d lines over %d days" % (len(rows), len(days)))

        # The live values keep refreshing while the unit is up.
        deadline = time.monotonic() + args.seconds
        refreshes = re.findall(r"\r\x1b\[K(\d\d:\d\d:\d\d)  G1P ", demo.text())
        while len(set(refreshes)) < 5 and time.monotonic() < deadline:
            time.sleep(0.2)
            refreshes = re.findall(r"\r\x1b\[K(\d\d:\d\d:\d\d)  G1P ", demo.text())
        if len(set(refreshes)) < 5:
            problems.append("the live values refreshed %d times" % len(set(refreshes)))
        started_here = process_tree(demo.pid)
        print("processes of the demo before Ctrl-C: %d" % len(started_here))

        os.write(demo.fd, b"\x03")
        deadline = time.monotonic() + 60
        while demo.exited() is None and time.monotonic() < deadline:
            time.sleep(0.2)
        status = demo.exited()
        if status is None:
            problems.append("the demo did not end within 60 s of Ctrl-C")
        deadline = time.monotonic() + 20
        left = [pid for pid, start in started_here if alive(pid, start)]
        while left and time.monotonic() < deadline:
            time.sleep(0.2)
            left = [pid for pid, start in started_here if alive(pid, start)]
        if left:
            problems.append("still running after Ctrl-C: %s" % left)
        if os.path.exists(root):
            problems.append("the unit root %s is still there" % root)
        ending = demo.text()[-2000:]
        if "demo: ended; the unit root is removed" not in ending:
            problems.append("Ctrl-C did not say the demo ended")
        if "stopped publishing" in ending:
            problems.append("Ctrl-C was told as the unit's own stop")
        if written_below(demo_home):
            problems.append("the demo wrote into its home: %s" % ", ".join(written_below(demo_home)))
        print("after Ctrl-C: status %s\n%s" % (status, demo.text()[-600:]))
    finally:
        if demo.exited() is None:
            os.kill(demo.pid, signal.SIGTERM)
            demo.exited()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(demo_home, ignore_errors=True)
    for problem in problems:
        print("FAIL: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
