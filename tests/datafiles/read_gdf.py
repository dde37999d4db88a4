#!/usr/bin/env python3
"""Independent reader of the unit's data files (.gdf), templates (.gdft) and data-event
captures, written with struct alone. Runs the sample writer into a temporary folder,
decodes what it wrote and compares the result with what the data library read back.
With --check-export it checks the gauge cells of a CSV export against the data files."""

import argparse
import calendar
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import time

# Payload bytes after the type byte for ids a file's own entries do not describe.
BUILT_IN = {}
for length, ids in [(0, [11]), (1, [2, 220]), (2, [3, 106, 111]), (4, [1, 103, 104, 121, 123, 124, 125, 126]),
                    (5, [114, 117, 122]), (7, [110, 120, 215, 217]), (8, [20, 96, 97, 99, 181, 186, 240]),
                    (9, [4, 5, 116]), (10, [115, 216]), (11, [100]), (12, [6, 90, 98, 210, 211, 251, 254]),
                    (13, [180, 185, 200]), (15, [252]), (17, [255]), (20, [9]), (22, [190, 218]), (30, [107]),
                    (32, [105, 195]), (37, [101]), (48, [102]), (127, [10, 253]), (252, [8]), (255, [7])]:
    for i in ids:
        BUILT_IN[i] = length

EVENT_NAMES = {0: "Message", 1: "SyncFound", 2: "FrameStart", 3: "BitWindow", 16: "Bit0", 17: "Bit1",
               200: "ErrorFrame", 201: "ErrorCRC", 202: "ErrorQuality", 203: "ErrorCalibration"}


def text(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


def read_gdf(path):
    data = open(path, "rb").read()
    version, created, header_length, source, count = struct.unpack_from("<III64sI", data, 0)
    lines = [f"gdf version {version} created {created} headerLength {header_length} types {count} "
             f"source {text(source)}"]
    entry_length = {}
    for i in range(count):
        base = 80 + 1024 * i
        name, type_id, length, fields = struct.unpack_from("<31sBBB", data, base)
        names = [text(data[base + 34 + 16 * f: base + 50 + 16 * f]) for f in range(fields)]
        kinds = data[base + 914: base + 914 + fields]
        widths = data[base + 969: base + 969 + fields]
        assert length == 1 + sum(widths), (text(name), length, list(widths))
        entry_length.setdefault(type_id, length)
        lines.append(f"type {text(name)} id {type_id} length {length} fields" +
                     "".join(f" {n}:{k}:{w}" for n, k, w in zip(names, kinds, widths)))
    pos, now = header_length, created
    while pos < len(data):
        type_id = data[pos]
        if type_id == 1 and version == 0:
            # Version-0 files hold the low 24 bits: the time nearest the clock with them.
            low = int.from_bytes(data[pos + 1: pos + 4], "little")
            t = (now & ~0xFFFFFF) | low
            if t - now > 0x800000:
                t -= 0x1000000
            elif now - t > 0x800000:
                t += 0x1000000
            now = t if t >= 0 else low
            pos += 4
            continue
        if type_id in (1, 2, 3):
            fmt = {1: "<I", 2: "<b", 3: "<h"}[type_id]
            (value,) = struct.unpack_from(fmt, data, pos + 1)
            now = value if type_id == 1 else (now + value) & 0xFFFFFFFF
            pos += 1 + struct.calcsize(fmt)
            continue
        if type_id == 0:
            payload = 0
        elif type_id != 100 and type_id in entry_length:
            payload = entry_length[type_id] - 1
        else:
            payload = BUILT_IN.get(type_id, 0)
        assert pos + 1 + payload <= len(data), f"record cut short at {pos}"
        lines.append(f"record {now} {type_id} {data[pos + 1: pos + 1 + payload].hex()}")
        pos += 1 + payload
    lines.append(f"md5 {hashlib.md5(data).hexdigest()}")
    return lines, data


def read_template(path):
    data = open(path, "rb").read()
    version, name, owner, types, conversions, groups = struct.unpack_from("<I65siHHH", data, 0)
    assert version == 1 and owner == 0, (version, owner)
    lines = [f"template {text(name)} types {types} groups {groups} conversions {conversions}"]
    pos = 79
    for _ in range(types):
        tname, tid, payload, fields = struct.unpack_from("<65sBHH", data, pos)
        pos += 70
        lines.append(f"ttype {text(tname)} {tid} {payload} {fields}")
        total = 0
        for _ in range(fields):
            fname, desc, kind, count, units, group, bits = struct.unpack_from("<65s127sBH65s65si", data, pos)
            pos += 329
            total += {2: 2, 3: 2, 4: 1, 5: 1}.get(kind, 4) * max(count, 1)
            lines.append(f"tfield {text(fname)}|{text(desc)}|{kind}|{count}|{text(units)}|{text(group)}|{bits}")
        assert total == payload, (text(tname), total, payload)
    for _ in range(groups):
        (gname, units, auto_scale, lower, upper, delta, column, top, bottom, auto_colour, fc,
         bc) = struct.unpack_from("<65s65sBdddHBBBII", data, pos)
        pos += 168
        lines.append(f"tgroup {text(gname)}|{text(units)}|{auto_scale}|{lower!r}|{upper!r}|{delta!r}|"
                     f"{column}|{top}|{bottom}|{auto_colour}|{fc}|{bc}")
    pos += 304 * conversions
    assert pos == len(data), (path, pos, len(data))
    return lines


def read_events(path):
    data = open(path, "rb").read()
    lines, pos = [], 0
    while pos + 16 <= len(data):
        kind, start, end, length = struct.unpack_from("<iiii", data, pos)
        raw = data[pos + 16: pos + 16 + length]
        pos += 16 + length
        name = EVENT_NAMES.get(kind, f"?({kind})")
        lines.append(f"event {kind} {start} {end} {raw.hex()} {name}")
    assert pos == len(data)
    return lines


def same(ours, theirs):
    """Lines agree token by token; numbers compare by value."""
    a, b = ours.replace("|", " ").split(" "), theirs.replace("|", " ").split(" ")
    if len(a) != len(b):
        return False
    for x, y in zip(a, b):
        if x == y:
            continue
        try:
            if float(x) != float(y):
                return False
        except ValueError:
            return False
    return True


def calc_records(path):
    """(creation time, [(time, pressure), ...]) of the "Calc" records of a data file."""
    lines, _ = read_gdf(path)
    created = int(lines[0].split()[4])
    records = []
    for line in lines:
        parts = line.split()
        if parts[0] == "record" and parts[2] == "5":
            pressure, _temperature = struct.unpack("<ff", bytes.fromhex(parts[3])[:8])
            records.append((int(parts[1]), pressure))
    return created, records


def check_export(csv_path, job, interval, gauges):
    """Every gauge pressure cell of an export whose times are UTC equals, as "%.10g", the
    first "Calc" record at or after the row time within the interval (the last record of
    the day while it is within the interval); an empty cell has no such record."""
    rows = open(csv_path, encoding="latin-1").read().splitlines()
    header_at = next(i for i, row in enumerate(rows) if row.startswith("DATETIME"))
    header = rows[header_at].split(",")
    columns = {key: header.index(prefix + "_PRESS") for prefix, key in gauges.items()}
    cache, problems, checked = {}, [], 0
    for row in rows[header_at + 1:]:
        cells = row.split(",")
        t = calendar.timegm(time.strptime(cells[0], "%m/%d/%Y %H:%M:%S"))
        day = time.strftime("%Y-%m-%d", time.gmtime(t))
        for key, column in columns.items():
            path = os.path.join(job, "gauges", day, key, "calcData.gdf")
            if path not in cache:
                cache[path] = calc_records(path) if os.path.exists(path) else (0, [])
            _created, records = cache[path]
            after = [r for r in records if r[0] >= t]
            if after:
                record = after[0] if after[0][0] - t <= interval else None
            else:
                record = records[-1] if records and t - records[-1][0] <= interval else None
            expected = "%.10g" % record[1] if record else ""
            cell = cells[column]
            if cell != expected:
                problems.append(f"{cells[0]} {key}: export {cell!r}, records {expected!r}")
            checked += 1
    if problems:
        print("\n".join(problems[:20]))
        return 1
    print(f"export agrees with the data files on {checked} gauge cells")
    return 0 if checked else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--check-export", metavar="CSV", help="check an export (UTC times) against a job folder")
    parser.add_argument("--job", help="the local job folder of --check-export")
    parser.add_argument("--interval", type=int, default=60, help="the export's sample interval")
    parser.add_argument("--gauge", action="append", default=[], metavar="PREFIX=KEY",
                        help="a gauge's column prefix and folder name")
    parser.add_argument("--writer", help="the sample writer program")
    parser.add_argument("--file", help="print the decoded lines of one data file and stop")
    args = parser.parse_args()
    if args.check_export:
        gauges = dict(g.split("=", 1) for g in args.gauge)
        return check_export(args.check_export, args.job, args.interval, gauges)
    if args.file:
        print("\n".join(read_gdf(args.file)[0]))
        return 0
    if not args.writer:
        parser.error("--writer or --file is needed")
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([args.writer, folder], check=True)
        gdf_lines, data = read_gdf(os.path.join(folder, "sample.gdf"))
        ours = list(gdf_lines)
        for name in ("System", "Zenith", "HXR", "HXRVib"):
            ours += read_template(os.path.join(folder, "templates", name + ".gdft"))
        ours += read_events(os.path.join(folder, "events.bin"))
        theirs = open(os.path.join(folder, "library.txt"), encoding="utf-8").read().splitlines()

        # Facts the writer put in, checked without the library's help.
        assert gdf_lines[0] == ("gdf version 2 created 1767225600 headerLength 3152 types 3 "
                                "source slt2_adr1"), gdf_lines[0]
        records = [l for l in gdf_lines if l.startswith("record ")]
        calc = [l.split() for l in records if l.split()[2] == "5"]
        times = [int(r[1]) for r in calc]
        steps = [0, 1, 1, 0, 90, -128, 127, 128, -20000, 32767, 32768, -40000, 3]
        expected, t = [], 1767225600
        for s in steps:
            t += s
            expected.append(t)
        assert times == expected, (times, expected)
        pressure, temperature = struct.unpack("<ff", bytes.fromhex(calc[2][3])[:8])
        assert (pressure, temperature) == (1002.25, -38.5), (pressure, temperature)
        assert sum(1 for l in records if l.split()[2] == "11") == 1
        assert ours[-4].startswith("event 1 100 120 616263 SyncFound"), ours[-4]

        problems = []
        if len(ours) != len(theirs):
            problems.append(f"line counts differ: reader {len(ours)}, library {len(theirs)}")
        for i, (a, b) in enumerate(zip(ours, theirs)):
            if not same(a, b):
                problems.append(f"line {i + 1}:\n  reader:  {a}\n  library: {b}")
        if problems:
            print("\n".join(problems[:20]))
            return 1
        print(f"reader and library agree on {len(ours)} lines "
              f"({len(records)} records, {len(data)} bytes of data file)")
        return 0


if __name__ == "__main__":
    sys.exit(main())
