#!/usr/bin/env python3
"""Independent placement of day files into a monthly thumbnail file.

usage: thumbnail_placement.py DEFAULT_TYPE OUT.gdt DAYFILE [DAYFILE...]

Each day file (named .../<yyyy-MM-dd>/<source>/<file>.gdf) is added in the order given.
"""
import os
import struct
import sys
import calendar

BUILTIN_PAYLOAD = {5: 9, 90: 12, 100: 11, 20: 8, 103: 4, 255: 17}


def slot_table(header, default_type):
    count = struct.unpack_from("<I", header, 76)[0]
    table, offset = [], 0
    if 1 <= count <= 7:
        for i in range(count):
            type_id = header[80 + 1024 * i + 31]
            stored = header[80 + 1024 * i + 32]
            length = 17 if (type_id == 100 and stored <= 19) else stored + 5
            if length > 124:
                continue
            table.append((type_id, length, offset))
            offset += length
    else:
        length = BUILTIN_PAYLOAD[default_type] + 6
        table.append((default_type, length, 0))
        offset = length
    return {t: (l, o) for t, l, o in table}, offset


def records(data, header_length, lengths):
    at = header_length
    while at < len(data):
        type_id = data[at]
        if type_id == 0:
            at += 1
            continue
        length = {1: 5, 2: 2, 3: 3}.get(type_id, lengths.get(type_id, 1))
        if at + length > len(data):
            return
        yield data[at:at + length]
        at += length


def main():
    default_type, out_path, days = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    thumb = bytearray(open(out_path, "rb").read()) if os.path.exists(out_path) else None
    for day_path in days:
        day = os.path.basename(os.path.dirname(os.path.dirname(day_path)))
        data = open(day_path, "rb").read()
        header_length = struct.unpack_from("<I", data, 8)[0]
        month_start = calendar.timegm((int(day[0:4]), int(day[5:7]), 1, 0, 0, 0))
        day_index = int(day[8:10]) - 1
        if thumb is None:
            thumb = bytearray(data[:header_length])
            struct.pack_into("<I", thumb, 4, month_start)
        h = struct.unpack_from("<I", thumb, 8)[0]
        table, slot = slot_table(bytes(thumb[:h]), default_type)
        count = struct.unpack_from("<I", data, 76)[0]
        lengths = {data[80 + 1024 * i + 31]: data[80 + 1024 * i + 32] for i in range(count)}
        t = struct.unpack_from("<I", data, 4)[0]
        last, window, wanted = 0, False, set()
        for record in records(data, header_length, lengths):
            if window:
                window, wanted = False, set(table)
            type_id = record[0]
            if type_id in table:
                if type_id in wanted:
                    wanted.discard(type_id)
                    if 0 <= t - (month_start + 86400 * day_index) < 86400:
                        length, offset = table[type_id]
                        place = h + (t - month_start) // 900 * slot + offset
                        body = bytes([1]) + struct.pack("<I", t) + record[:length - 5]
                        body += bytes(length - len(body))
                        if len(thumb) < place:
                            thumb += bytes(place - len(thumb))
                        thumb[place:place + length] = body
            elif type_id in (1, 2, 3):
                if type_id == 1:
                    t = struct.unpack_from("<I", record, 1)[0]
                elif type_id == 2:
                    t = (t + struct.unpack_from("<b", record, 1)[0]) & 0xFFFFFFFF
                else:
                    t = (t + struct.unpack_from("<h", record, 1)[0]) & 0xFFFFFFFF
                if last == 0 or ((t - last) % 2**32 >= 900 and (last - t) % 2**32 > 5184000):
                    window, last = True, t
    open(out_path, "wb").write(thumb)


if __name__ == "__main__":
    main()
