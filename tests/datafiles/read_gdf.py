#!/usr/bin/env python3
"""Independent reader of the unit's data files (.gdf), templates (.gdft) and data-event
captures, written with struct alone. Runs the sample writer into a temporary folder,
decodes what it wrote and compares the result with what the data library read back.
With --check-export it checks the gauge cells of a CSV export against the data files."""

import argparse
import calendar
import hashlib
import os
import shutil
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


def gdf_header(data):
    """(version, creation time, header length, source, [(name, id, length, [(field, kind, width)])])."""
    version, created, header_length, source, count = struct.unpack_from("<III64sI", data, 0)
    types = []
    for i in range(count):
        base = 80 + 1024 * i
        name, type_id, length, fields = struct.unpack_from("<31sBBB", data, base)
        names = [text(data[base + 34 + 16 * f: base + 50 + 16 * f]) for f in range(fields)]
        kinds = data[base + 914: base + 914 + fields]
        widths = data[base + 969: base + 969 + fields]
        types.append((text(name), type_id, length, list(zip(names, kinds, widths))))
    return version, created, header_length, text(source), types


def walk_records(data):
    """Yields (offset after the record, time, type id, payload or None for a time record)."""
    version, created, header_length, _source, types = gdf_header(data)
    entry_length = {}
    for _name, type_id, length, _fields in types:
        entry_length.setdefault(type_id, length)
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
            yield pos, now, type_id, None
            continue
        if type_id in (1, 2, 3):
            fmt = {1: "<I", 2: "<b", 3: "<h"}[type_id]
            (value,) = struct.unpack_from(fmt, data, pos + 1)
            now = value if type_id == 1 else (now + value) & 0xFFFFFFFF
            pos += 1 + struct.calcsize(fmt)
            yield pos, now, type_id, None
            continue
        if type_id == 0:
            payload = 0
        elif type_id != 100 and type_id in entry_length:
            payload = entry_length[type_id] - 1
        else:
            payload = BUILT_IN.get(type_id, 0)
        assert pos + 1 + payload <= len(data), f"record cut short at {pos}"
        yield pos + 1 + payload, now, type_id, data[pos + 1: pos + 1 + payload]
        pos += 1 + payload


def read_gdf(path):
    data = open(path, "rb").read()
    version, created, header_length, source, types = gdf_header(data)
    lines = [f"gdf version {version} created {created} headerLength {header_length} types {len(types)} "
             f"source {source}"]
    for name, type_id, length, fields in types:
        assert length == 1 + sum(w for _n, _k, w in fields), (name, length, fields)
        lines.append(f"type {name} id {type_id} length {length} fields" +
                     "".join(f" {n}:{k}:{w}" for n, k, w in fields))
    for _end, now, type_id, payload in walk_records(data):
        if payload is not None:
            lines.append(f"record {now} {type_id} {payload.hex()}")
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


FIELD_FORMATS = {0: "<i", 1: "<I", 2: "<h", 3: "<H", 4: "<b", 5: "<B", 6: "<f"}


def float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def explorer_time_index(data, overview):
    """The explorer's time index of a data file: the offset after a time record and its time,
    one entry per time record of a thumbnail file, else when 600 s or more passed since the last
    entry (or the time stepped back), and a last entry for the final time."""
    created = gdf_header(data)[1]
    entries, last, now, after, seen = [], (created + 0x7FFFFFFF) & 0xFFFFFFFF, created, 0, False
    for end, t, _type_id, payload in walk_records(data):
        if payload is not None:
            continue
        seen, now, after = True, t, end
        if overview or ((now - last) & 0xFFFFFFFF) >= 600:
            entries.append((after, now))
            last = now
    if seen and last != now:
        entries.append((after, now))
    return entries


def explorer_samples(data, suffixes):
    """(suffix "Type:Field", time, value as "%.9g") of every field the explorer reads from a file."""
    _version, _created, _length, _source, types = gdf_header(data)
    layout = {}
    for name, type_id, _length, fields in types:
        offset, readable = 0, []
        for field, kind, width in fields:
            size = {2: 2, 3: 2, 4: 1, 5: 1}.get(kind, 4)
            key = f"{name}:{field}"
            if not ((kind in (4, 5) and width > 1) or key == "Gaug:Raw") and kind in FIELD_FORMATS and key in suffixes:
                readable.append((key, offset, kind, width // size, size))
            offset += width
        layout.setdefault(type_id, readable)
    out = []
    for _end, now, type_id, payload in walk_records(data):
        if payload is None:
            continue
        for key, offset, kind, count, size in layout.get(type_id, []):
            for i in range(count):
                at = offset + i * size
                if at + size > len(payload):
                    break
                (value,) = struct.unpack_from(FIELD_FORMATS[kind], payload, at)
                out.append((key, now, "%.9g" % float32(float(value))))
    return out


def read_index(path):
    """The records of an explorer index file: (name, mtime, size, hash, type bytes, time entries, full)."""
    image = open(path, "rb").read()
    records, pos = [], 0
    while pos + 40 <= len(image):
        size, name_length, mtime, file_size, count, time_at, header_hash, types, types_at = struct.unpack_from(
            "<IIIIIIIIq", image, pos)
        assert size > 40 and pos + size <= len(image), (path, pos, size)
        name = image[pos + 40: pos + 40 + name_length].split(b"\0", 1)[0].decode("latin-1")
        entries = [struct.unpack_from("<II", image, pos + time_at + 8 * i) for i in range(count)]
        type_bytes = image[types_at: types_at + 1024 * types]
        records.append((name, mtime, file_size, header_hash, type_bytes, entries, types_at >= pos))
        pos += size
    assert pos == len(image), (path, pos, len(image))
    return records


def run_dump(dump, job, first, last, extra, trace=None):
    command = [dump, job, first, last] + extra
    if trace:
        command = ["strace", "-f", "-e", "trace=openat", "-o", trace] + command
    result = subprocess.run(command, check=True, capture_output=True, text=True)
    return result.stdout.splitlines()


def opened_gdf(trace):
    names = set()
    for line in open(trace, encoding="latin-1"):
        if "openat(" in line and ('.gdf"' in line or '.gdt"' in line) and "= -1" not in line:
            names.add(line.split('"')[1])
    return names


def check_index(dump, job, first, last):
    """The explorer's fragments, time indexes, index files and range reads of a job against the
    files themselves; reopening an unchanged job reads no data file and leaves the index files as
    they are; a grown file is the only one read again."""
    problems = []
    for overview, ext in ((False, ".gdf"), (True, ".gdt")):
        mode = ["--overview"] if overview else []
        lines = run_dump(dump, job, first, last, mode + ["--range", "0", "4294967295"])
        fragments = [l.split() for l in lines if l.startswith("fragment ")]
        index = {}
        for l in lines:
            if l.startswith("timeindex "):
                _, rel, offset, t = l.split()
                index.setdefault(rel, []).append((int(offset), int(t)))
        samples = sorted(tuple(l.split()[1:]) for l in lines if l.startswith("sample "))
        files = sorted(f[1] for f in fragments)
        if not files or any(not f.endswith(ext) for f in files):
            problems.append(f"{ext}: fragments {files[:5]}")
            continue
        owned = {}
        for l in lines:
            if l.startswith("mnemonic "):
                _, rel, mnemonic = l.split()
                owned.setdefault(rel, {})[mnemonic.split(":", 1)[1]] = mnemonic
        expected = []
        for rel in files:
            data = open(os.path.join(job, rel), "rb").read()
            computed = explorer_time_index(data, overview)
            if computed != index.get(rel, []):
                differ = [(a, b) for a, b in zip(computed, index.get(rel, [])) if a != b][:2]
                problems.append(f"time index of {rel}: {len(index.get(rel, []))} entries read, {len(computed)} "
                                f"in the file; first differences {differ}")
            mine = owned.get(rel, {})
            expected += [(mine[key], str(t), value) for key, t, value in explorer_samples(data, set(mine))]
        if sorted(expected) != samples:
            extra = sorted(set(samples) - set(expected))[:3]
            missing = sorted(set(expected) - set(samples))[:3]
            problems.append(f"{ext} samples: {len(samples)} read, {len(expected)} in the files; "
                            f"only read {extra}, only in files {missing}")
        # Index records: size, modification time, header hash (MD5 of the record-type entries)
        # and time entries as the files give them.
        for idx in sorted(os.listdir(os.path.join(job, "indexes"))):
            if ("T-" in idx) != overview or not idx.endswith(".idx"):
                continue
            for name, mtime, size, header_hash, type_bytes, entries, _full in read_index(
                    os.path.join(job, "indexes", idx)):
                path = os.path.join(job, name)
                data = open(path, "rb").read()
                types = gdf_header(data)[4]
                if type_bytes != data[80: 80 + 1024 * len(types)]:
                    problems.append(f"{idx}: record-type entries of {name} differ from the file's")
                if header_hash != struct.unpack("<I", hashlib.md5(type_bytes).digest()[:4])[0]:
                    problems.append(f"{idx}: header hash of {name} is not MD5's")
                if size != len(data) or mtime != int(os.stat(path).st_mtime):
                    problems.append(f"{idx}: size or time of {name}")
                if [tuple(e) for e in entries] != explorer_time_index(data, overview):
                    problems.append(f"{idx}: time entries of {name}")
    # Reopening: no data file read, each index file identical (cmp) to its copy from before.
    with tempfile.TemporaryDirectory() as scratch:
        indexes = os.path.join(job, "indexes")
        trace = os.path.join(scratch, "trace")

        def keep():
            copies = os.path.join(scratch, "copies")
            shutil.rmtree(copies, ignore_errors=True)
            shutil.copytree(indexes, copies)
            return copies

        def changed(copies):
            return sorted(n for n in os.listdir(indexes)
                          if subprocess.run(["cmp", "-s", os.path.join(copies, n), os.path.join(indexes, n)]).returncode)

        copies = keep()
        fragments = [l.split()[1] for l in run_dump(dump, job, first, last, [], trace) if l.startswith("fragment ")]
        if opened_gdf(trace):
            problems.append(f"reopening read {sorted(opened_gdf(trace))[:3]}")
        if changed(copies):
            problems.append(f"reopening rewrote {changed(copies)}")
        # A day file grows by one record: it is the only data file read, its index file the only
        # one written.
        grown = sorted(f for f in fragments if f.endswith("calcData.gdf"))[0]
        path = os.path.join(job, grown)
        _name, type_id, length, _fields = gdf_header(open(path, "rb").read())[4][0]
        with open(path, "ab") as f:
            f.write(bytes([2, 1, type_id]) + bytes(length - 1))
        copies = keep()
        run_dump(dump, job, first, last, [], trace)
        if opened_gdf(trace) != {path}:
            problems.append(f"after growing {grown}: read {sorted(opened_gdf(trace))[:4]}")
        # Its month's index file and the summary file beside it, no other.
        stems = {os.path.splitext(n)[0] for n in changed(copies)}
        if len(stems) != 1 or not any(n.endswith(".idx") for n in changed(copies)):
            problems.append(f"after growing {grown}: index files changed {changed(copies)}")
    if problems:
        print("\n".join(problems[:20]))
        return 1
    print(f"explorer index agrees with the files of {job}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--check-export", metavar="CSV", help="check an export (UTC times) against a job folder")
    parser.add_argument("--job", help="the local job folder of --check-export")
    parser.add_argument("--interval", type=int, default=60, help="the export's sample interval")
    parser.add_argument("--gauge", action="append", default=[], metavar="PREFIX=KEY",
                        help="a gauge's column prefix and folder name")
    parser.add_argument("--writer", help="the sample writer program")
    parser.add_argument("--file", help="print the decoded lines of one data file and stop")
    parser.add_argument("--check-index", metavar="JOB", help="check the explorer's reading of a job folder")
    parser.add_argument("--dump", help="explorer_job_dump, for --check-index")
    parser.add_argument("--first", help="the first day of --check-index")
    parser.add_argument("--last", help="the last day of --check-index")
    args = parser.parse_args()
    if args.check_export:
        gauges = dict(g.split("=", 1) for g in args.gauge)
        return check_export(args.check_export, args.job, args.interval, gauges)
    if args.check_index:
        return check_index(args.dump, args.check_index, args.first, args.last)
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
