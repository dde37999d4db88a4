#!/usr/bin/env python3
"""How scripts/demo.sh ends, on a pseudo-terminal once its unit is up: what it says and what
it leaves (Ctrl-C without --keep is demo_session_test.py's end). One case per run:

  keep   --keep, then SIGTERM to the demo alone: "demo: ended; the unit root stays in ROOT",
         the root there
  unit   scada killed under the demo: "demo: the unit stopped publishing (logs in ROOT/log)",
         and that folder still there with scada's log

  demo_ends_test.py --build BUILD_DIR --case keep|unit

In every case nothing the demo started is left running. Exit status 0 when every check holds."""
import argparse
import os
import re
import shutil
import signal
import sys
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
from demo_terminal import Terminal, alive, process_tree

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))

CASES = {
    "keep": {
        "arguments": ["--keep"],
        "said": ["demo: ended; the unit root stays in {root}"],
        "unsaid": ["stopped publishing", "is removed"],
        "root_left": True,
        "status": 130,
    },
    "unit": {
        "arguments": [],
        "said": ["demo: the unit stopped publishing (logs in {root}/log)", "demo: the unit root stays in {root}"],
        "unsaid": ["demo: ended", "is removed"],
        "root_left": True,
        "status": 1,
    },
}


def program_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    args = parser.parse_args()
    case = CASES[args.case]
    problems = []
    env = dict(os.environ, DEMO_SKIP_BUILD="1", BUILD_DIR=os.path.abspath(args.build), TERM="xterm")
    demo = Terminal([os.path.join(TOP, "scripts", "demo.sh")] + case["arguments"], env)
    root = None
    try:
        up = demo.wait_for(r"demo: the simulated unit is up \(unit root (\S+)\)", 240)
        # The live values follow the block; the stop comes while they refresh.
        if not up or not demo.wait_for(r"\r\x1b\[K\d\d:\d\d:\d\d  G1P ", 60):
            print(demo.text()[-4000:])
            print("FAIL: the demo's unit did not come up")
            return 1
        root = up.group(1)
        started_here = process_tree(demo.pid)
        if args.case == "keep":
            os.kill(demo.pid, signal.SIGTERM)
        else:
            scada = [pid for pid, _ in started_here if program_name(pid) == "scada"]
            if len(scada) != 1:
                problems.append("found %d scada processes under the demo" % len(scada))
            for pid in scada:
                os.kill(pid, signal.SIGKILL)
        deadline = time.monotonic() + 60
        while demo.exited() is None and time.monotonic() < deadline:
            time.sleep(0.2)
        status = demo.exited()
        if status is None:
            problems.append("the demo did not end within 60 s")
        elif status != case["status"]:
            problems.append("the demo ended with status %d, not %d" % (status, case["status"]))
        # The terminal's last output is read once the demo has gone.
        demo.reader.join(5)
        ending = demo.text()[-3000:]
        print("the demo's last lines (status %s):\n%s" % (status, ending[-1000:]))
        for text in case["said"]:
            if text.format(root=root) not in ending:
                problems.append("not said: %s" % text.format(root=root))
        for text in case["unsaid"]:
            if text in ending:
                problems.append("said: %s" % text)
        if re.search(r"\x1b\[K[^\n]*demo: ", ending):
            problems.append("a closing line shares the line of live values")
        if os.path.exists(root) != case["root_left"]:
            problems.append("the unit root is %s" % ("gone" if case["root_left"] else "still there"))
        if args.case == "unit" and not os.path.isfile(os.path.join(root, "log", "scada.log")):
            problems.append("scada's log is not in the folder the demo named")
        deadline = time.monotonic() + 20
        left = [pid for pid, start in started_here if alive(pid, start)]
        while left and time.monotonic() < deadline:
            time.sleep(0.2)
            left = [pid for pid, start in started_here if alive(pid, start)]
        if left:
            problems.append("still running after the end: %s" % left)
    finally:
        if demo.exited() is None:
            os.kill(demo.pid, signal.SIGTERM)
            demo.exited()
        if root and os.path.isdir(root) and os.path.basename(root).startswith("scada-demo-"):
            shutil.rmtree(root, ignore_errors=True)
    for problem in problems:
        print("FAIL: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
