#!/usr/bin/env python3
"""Writes scripts/test-costs.txt, the order scripts/test.sh starts the tests in, from the
output of a scripts/test.sh run that ran every test (best one on 2 cores):

    scripts/test.sh 2>&1 | tee test.log; scripts/update-test-costs.py test.log

ctest starts the costliest test first. The desktop's end-to-end runs (label "gui") run one at
a time, each taking several of ctest's slots, which it gets only when they are free at once:
when the one before it ends. So each outranks every other test (the longest of those plus
the time of the chain from it to the last of them): the chain starts at once and runs
without a gap, and the other tests fill the slots beside it. Tests faster than half a second
are left out (they start last, in the order they are defined), and so are names with spaces,
which ctest cannot read back from this file.
"""
import pathlib
import re
import subprocess
import sys

top = pathlib.Path(__file__).resolve().parent.parent
build = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else top / "build")
finished = re.compile(r"Test +#\d+: (\S+) \.+\**\s*(?:Passed|\*\*\*Failed|Failed)[^0-9]*([0-9.]+) sec")

costs = {}
for line in open(sys.argv[1], errors="replace"):
    m = finished.search(line)
    if m:
        costs[m.group(1)] = float(m.group(2))

listing = subprocess.run(["ctest", "-N", "-L", "gui"], cwd=build, check=True,
                         capture_output=True, text=True).stdout
desktop = {line.split(": ", 1)[1].strip() for line in listing.splitlines()
           if line.strip().startswith("Test") and ": " in line}
chain = sorted((name for name in costs if name in desktop), key=lambda name: costs[name])
remaining = max(cost for name, cost in costs.items() if name not in desktop)
for name in chain:
    remaining += costs[name]
    costs[name] = remaining

out = top / "scripts" / "test-costs.txt"
with out.open("w") as f:
    for name, cost in sorted(costs.items(), key=lambda item: -item[1]):
        if cost >= 0.5:
            f.write(f"{name} 1 {cost:.1f}\n")
print(f"{out}: {sum(1 for _ in out.open())} tests")
